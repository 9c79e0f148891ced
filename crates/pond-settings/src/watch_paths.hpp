#pragma once
// Which changed paths wake the library watcher. Internal to the watcher;
// separate so that the rule can be tested without the file system.

#include <string_view>

namespace pond_settings::watch {

// True when the last component of `path` has the extension "json", exactly:
// the part after its last ".". A component without ".", one whose only "."
// leads it (".json") and ".." have no extension.
constexpr bool has_json_extension(std::string_view path) {
    std::string_view name = path.substr(path.rfind('/') + 1);
    if (name == "..") return false;
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return false;
    return name.substr(dot + 1) == "json";
}

} // namespace pond_settings::watch
