#pragma once
// The program's folders, after the XDG base directories: "quorel" in
// $XDG_CONFIG_HOME (preferences), $XDG_STATE_HOME (the log, the pond memory),
// $XDG_DATA_HOME (the user's scene library, web-view storage) and
// $XDG_CACHE_HOME (caches).
//
// A variable that is unset, empty or not an absolute path counts as unset; the
// folder is then the usual one under HOME (".config", ".local/state",
// ".local/share", ".cache"). HOME is used as it is set, even when empty. With
// neither, the folder is none, and whatever lives there is not kept.
//
// Does not: create, check or watch any folder. Pure; any thread.

#include <filesystem>
#include <functional>
#include <optional>

namespace quorel_desktop_lib::folders {

// The folder of every program file under a base directory.
inline constexpr const char* NAME = "quorel";

struct Folders {
    std::optional<std::filesystem::path> config;
    std::optional<std::filesystem::path> state;
    std::optional<std::filesystem::path> data;
    std::optional<std::filesystem::path> cache;

    bool operator==(const Folders&) const = default;
};

// Reads an environment variable: its value, or null when it is unset.
using Environment = std::function<const char*(const char* name)>;

// The folders as `environment` gives them.
[[nodiscard]] Folders resolve(const Environment& environment);

// The folders of this process's environment.
[[nodiscard]] Folders from_process();

} // namespace quorel_desktop_lib::folders
