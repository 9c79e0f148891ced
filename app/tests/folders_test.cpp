/*
 * Checks how the four base directories are resolved from environment variables, using a map in
 * place of the real environment so that cases cannot affect each other. An absolute XDG base wins;
 * otherwise the default below HOME applies, and without HOME the folder is absent.
 */
#include "quorel_desktop_lib/folders.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace quorel_desktop_lib::folders {
namespace {

using Variables = std::map<std::string, std::string>;

// Returns null for an unset name but an empty string for one set to nothing, a difference the HOME
// cases depend on. The pointers lead into the map, which outlives the call.
Folders resolve_with(const Variables& variables) {
    return resolve([&](const char* name) -> const char* {
        const auto it = variables.find(name);
        return it == variables.end() ? nullptr : it->second.c_str();
    });
}

// The expected folders are listed by position: config, state, data, cache.
struct Case {
    const char* name;
    Variables variables;
    Folders expected;
};

// "~/cache" counts as relative because the tilde is not expanded. An empty HOME still counts as
// set and yields relative paths.
TEST(Folders, FollowTheBaseDirectories) {
    const Case cases[] = {
        {"home only",
         {{"HOME", "/home/ana"}},
         {"/home/ana/.config/quorel", "/home/ana/.local/state/quorel", "/home/ana/.local/share/quorel",
          "/home/ana/.cache/quorel"}},
        {"every base set",
         {{"HOME", "/home/ana"},
          {"XDG_CONFIG_HOME", "/c"},
          {"XDG_STATE_HOME", "/s"},
          {"XDG_DATA_HOME", "/d"},
          {"XDG_CACHE_HOME", "/k"}},
         {"/c/quorel", "/s/quorel", "/d/quorel", "/k/quorel"}},
        {"relative and empty bases count as unset",
         {{"HOME", "/home/ana"},
          {"XDG_CONFIG_HOME", "relative/config"},
          {"XDG_STATE_HOME", ""},
          {"XDG_DATA_HOME", "./data"},
          {"XDG_CACHE_HOME", "~/cache"}},
         {"/home/ana/.config/quorel", "/home/ana/.local/state/quorel", "/home/ana/.local/share/quorel",
          "/home/ana/.cache/quorel"}},
        {"no home: only absolute bases",
         {{"XDG_STATE_HOME", "/s"}, {"XDG_DATA_HOME", "relative"}},
         {std::nullopt, "/s/quorel", std::nullopt, std::nullopt}},
        {"neither", {{"XDG_STATE_HOME", "relative/state"}}, {}},
        {"home with a trailing separator",
         {{"HOME", "/home/ana/"}},
         {"/home/ana/.config/quorel", "/home/ana/.local/state/quorel", "/home/ana/.local/share/quorel",
          "/home/ana/.cache/quorel"}},
        {"empty home is used as it is",
         {{"HOME", ""}},
         {".config/quorel", ".local/state/quorel", ".local/share/quorel", ".cache/quorel"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(resolve_with(c.variables), c.expected) << c.name;
    }
}

} // namespace
} // namespace quorel_desktop_lib::folders
