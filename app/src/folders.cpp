/*
 * Finds the program's four folders from environment variables, falling back to fixed places under
 * HOME; the lookup is passed in, so resolve itself does not depend on the process environment.
 */
#include "quorel_desktop_lib/folders.hpp"

#include <cstdlib>

namespace quorel_desktop_lib::folders {

namespace {

std::optional<std::filesystem::path> folder(const Environment& environment, const char* variable,
                                            const char* under_home) {
    const char* base = environment(variable);
    // Only an absolute path counts; an empty or relative value falls through to HOME. With HOME=/h
    // the state folder lies under /h/.local/state.
    if (base != nullptr && base[0] == '/') return std::filesystem::path(base) / NAME;
    const char* home = environment("HOME");
    if (home == nullptr) return std::nullopt;
    return std::filesystem::path(home) / under_home / NAME;
}

} // namespace

Folders resolve(const Environment& environment) {
    return Folders{
        .config = folder(environment, "XDG_CONFIG_HOME", ".config"),
        .state = folder(environment, "XDG_STATE_HOME", ".local/state"),
        .data = folder(environment, "XDG_DATA_HOME", ".local/share"),
        .cache = folder(environment, "XDG_CACHE_HOME", ".cache"),
    };
}

Folders from_process() {
    return resolve([](const char* name) -> const char* { return std::getenv(name); });
}

} // namespace quorel_desktop_lib::folders
