// The built-in application context. The release host and the public key of
// the update feed are build settings (QUOREL_RELEASE_HOST,
// QUOREL_UPDATER_PUBKEY); the icon's pixels come from the build too.

#include "quorel_desktop_lib/context.hpp"
#include "quorel_desktop_lib/run.hpp"

#include "pond_settings/stop.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <string>
#include <utility>

namespace quorel_desktop_lib {

namespace framework {

bool PageGrant::covers(std::string_view label) const { return std::ranges::find(windows, label) != windows.end(); }

} // namespace framework

namespace {

// The application icon at 32 × 32: two koi on a rounded green square.
constexpr std::uint8_t WINDOW_ICON[] = {
#include "window_icon.inc"
};
static_assert(sizeof WINDOW_ICON == 32 * 32 * 4, "the window icon is 32 x 32 RGBA");

// The origin the pages are served from, through the web view's own scheme.
constexpr std::string_view PAGE_ORIGIN = "quorel://localhost";

std::string security_policy() {
    const std::array<std::pair<std::string_view, std::string>, 11> directives{{
        {"default-src", "'self'"},
        {"script-src", "'self'"},
        {"style-src", "'self' 'unsafe-inline'"},
        {"img-src", "'self' data:"},
        {"font-src", "'self' data:"},
        {"media-src", "'self'"},
        {"connect-src", "ipc: " + std::string(PAGE_ORIGIN)},
        {"object-src", "'none'"},
        {"base-uri", "'none'"},
        {"form-action", "'none'"},
        {"frame-src", "'none'"},
    }};
    std::string policy;
    for (const auto& [name, sources] : directives) {
        if (!policy.empty()) policy += "; ";
        policy += name;
        policy += ' ';
        policy += sources;
    }
    return policy;
}

} // namespace

framework::Context run::generated_context(assets::Assets assets) {
    framework::Context context;
    context.identity = framework::Identity{
        .product_name = "Quorel",
        .version = QUOREL_VERSION,
        .semver = {},
        .identifier = std::string(IDENTIFIER),
        .package_name = "quorel-desktop",
        .description = "Quorel koi pond live wallpaper",
        .authors = "",
    };
    const std::optional<framework::Version> version = framework::parse_version(context.identity.version);
    if (!version) pond_settings::stop("the built-in version is not a semantic version: " QUOREL_VERSION);
    context.identity.semver = *version;
    context.security_policy = security_policy();
    context.plugins["updater"] = nlohmann::ordered_json{
        {"endpoints", nlohmann::ordered_json::array({"https://" QUOREL_RELEASE_HOST "/quorel/latest.json"})},
        {"pubkey", QUOREL_UPDATER_PUBKEY},
        {"requireSignedVersion", true},
    };
    context.default_window_icon = framework::Icon{.width = 32, .height = 32, .rgba = WINDOW_ICON};
    context.grant = framework::PageGrant{.windows = {"settings", "onboarding"}, .own_pages_only = true};
    context.assets = assets;
    return context;
}

} // namespace quorel_desktop_lib
