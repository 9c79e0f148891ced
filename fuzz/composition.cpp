// The composition of a scene with the user's files and their imports: the
// input, cut at NUL bytes, is the user's scene "fuzz", its overrides and a
// shared file "common/fuzz.json" (each may import the others, itself or the
// shipped library's files). Composing never fails by throwing, and a
// composed scene reads.

#include "fuzz_support.hpp"

#include "pond_settings/lib.hpp"

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>

namespace {

namespace fs = std::filesystem;

const pond_settings::Library& library() {
    static const pond_settings::Library opened = [] {
        for (const char* folder : {"scenes", "overrides", "common"})
            fs::create_directories(quorel_fuzz::scratch() / folder);
        auto made = pond_settings::Library::open(quorel_fuzz::scratch(), QUOREL_LIBRARY_DIR);
        if (!made) std::abort();
        return std::move(*made);
    }();
    return opened;
}

void put(const char* relative, std::string_view text) {
    std::ofstream(quorel_fuzz::scratch() / relative, std::ios::binary | std::ios::trunc) << text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const pond_settings::Library& shipped = library();
    std::string_view rest = quorel_fuzz::text_of(data, size);
    const char* files[] = {"scenes/fuzz.json", "overrides/fuzz.json", "common/fuzz.json"};
    for (const char* file : files) {
        const std::size_t end = rest.find('\0');
        put(file, rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
    const auto composed = shipped.compose("fuzz", shipped.theme_at("fuzz", "auto", 600));
    if (composed) quorel_fuzz::require(composed->value != nullptr, "a composed scene keeps its settings");
    return 0;
}
