#pragma once
// The application context: the configuration fixed when the program is built
// and handed whole to the framework's builder (identity, the pages' security
// policy, plug-in settings, the default window icon, the pages' grant and the
// embedded web assets). `generated_context` makes the program's.
//
// Windows are made in code, so the context declares none.
//
// Read-only once built; any thread.

#include "quorel_desktop_lib/assets.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorel_desktop_lib::framework {

// A semantic version without pre-release or build parts.
struct Version {
    unsigned major = 0;
    unsigned minor = 0;
    unsigned patch = 0;

    bool operator==(const Version&) const = default;
};

struct Identity {
    std::string product_name;
    std::string version; // as written, e.g. "1.1.1"
    Version semver;      // the same, parsed
    std::string identifier;
    std::string package_name;
    std::string description;
    std::string authors;
};

// 8-bit RGBA pixels, rows from the top, straight alpha.
struct Icon {
    unsigned width = 0;
    unsigned height = 0;
    std::span<const std::uint8_t> rgba; // width × height × 4 bytes, static
};

// Which windows' pages may call the framework's own commands. The pages'
// bridge checks every such call against it: a call from a window whose label
// is not listed exactly, or from a page that is not one of the program's own
// (served from the embedded assets), is refused. Listed windows may query the
// framework (the application's version, window and display queries, the
// maximize toggle), close their own window and start dragging it; they can
// neither move, resize, hide, show nor create windows, nor call the update
// component. The program's own commands are not the grant's business.
struct PageGrant {
    std::vector<std::string> windows; // exact labels
    bool own_pages_only = true;

    [[nodiscard]] bool covers(std::string_view label) const;
};

struct Context {
    Identity identity;
    // The Content-Security-Policy every page from the assets is served with.
    std::string security_policy;
    // Settings of the plug-ins, keyed by plug-in name, in order.
    nlohmann::ordered_json plugins = nlohmann::ordered_json::object();
    Icon default_window_icon;
    PageGrant grant;
    assets::Assets assets;
};

// Parses "major.minor.patch" (decimal, no sign, no leading zero but in "0");
// none for anything else.
[[nodiscard]] std::optional<Version> parse_version(std::string_view text);

} // namespace quorel_desktop_lib::framework

namespace quorel_desktop_lib {

// The application id: the D-Bus name, the desktop file's, the icon's and the
// windows' class; the built-in context's identifier.
inline constexpr std::string_view IDENTIFIER = "com.kelvro.quorel";

// The built-in application context, with `assets` as its web assets.
[[nodiscard]] framework::Context generated_context(assets::Assets assets);

} // namespace quorel_desktop_lib
