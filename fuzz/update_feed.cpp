// The release feed: any answer the endpoint can give is read as the release
// manifest; a release it announces is newer than the running version.

#include "fuzz_support.hpp"

#include "quorel_desktop_lib/update_component.hpp"

#include <tuple>

namespace update = quorel_desktop_lib::update_component;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const quorel_desktop_lib::framework::Version running{.major = 1, .minor = 1, .patch = 1};
    const auto read = update::read_manifest({data, size}, "https://releases.invalid/quorel/latest.json", running);
    if (read && *read) {
        const auto version = quorel_desktop_lib::framework::parse_version((*read)->version);
        quorel_fuzz::require(version.has_value(), "an announced release has a version");
        const auto order = [](const quorel_desktop_lib::framework::Version& v) {
            return std::tie(v.major, v.minor, v.patch);
        };
        quorel_fuzz::require(order(*version) > order(running), "an announced release is newer");
    }
    return 0;
}
