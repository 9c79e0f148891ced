// An update package: any bytes are unpacked as a downloaded package is, into
// a fresh folder; nothing lands outside it, and nothing but folders and
// regular files is made.

#include "fuzz_support.hpp"

#include "quorel_desktop_lib/update_component.hpp"

namespace fs = std::filesystem;
namespace update = quorel_desktop_lib::update_component;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fs::path folder = quorel_fuzz::scratch() / "package";
    const fs::path beside = quorel_fuzz::scratch() / "beside";
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    fs::create_directories(folder);
    fs::create_directories(beside);
    (void)update::unpack({data, size}, folder);
    for (const auto& entry : fs::recursive_directory_iterator(folder, ignored)) {
        const fs::file_status status = entry.symlink_status(ignored);
        quorel_fuzz::require(fs::is_directory(status) || fs::is_regular_file(status), "only folders and files");
    }
    quorel_fuzz::require(fs::is_empty(beside, ignored), "nothing outside the folder");
    std::size_t top = 0;
    for (const auto& entry : fs::directory_iterator(quorel_fuzz::scratch(), ignored)) {
        (void)entry;
        ++top;
    }
    quorel_fuzz::require(top == 2, "nothing beside the folder");
    return 0;
}
