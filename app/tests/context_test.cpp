/*
 * Checks the values built into the application's context: identity, content policy, updater
 * settings, window icon and the windows whose pages are granted access. It then hands the updater
 * settings to the updater plugin, first as they are and then with one key spoiled at a time, and
 * ends with the version parser. Tests that do not look at assets pass an empty set, and one passes
 * the shared fixture to see it carried through.
 */
#include "quorel_desktop_lib/context.hpp"
#include "quorel_desktop_lib/run.hpp"
#include "quorel_desktop_lib/updater.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace quorel_desktop_lib_tests {
// Declared by hand in its own namespace, so the name and namespace must match the definition or
// the test program will not link.
const quorel_desktop_lib::assets::Assets& fixture();
}

namespace quorel_desktop_lib::framework {
namespace {

// Gathers six bits per character and emits a byte once eight are held. For "RWQ", 17 and 22 give
// 1110, and 1110 >> 4 is 69, "E". Adding 16 leaves ten bits, whose top eight are 100, "d".
std::string base64_decode(const std::string& text) {
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string bytes;
    unsigned bits = 0;
    int count = 0;
    for (const char c : text) {
        if (c == '=') break;
        const std::size_t value = alphabet.find(c);
        // A line break also ends up here, so callers must cut it off first. The marker text makes
        // the later checks fail with a readable value.
        if (value == std::string::npos) return "<not base64>";
        bits = (bits << 6) | static_cast<unsigned>(value);
        count += 6;
        if (count >= 8) {
            count -= 8;
            // Used bits are never cleared from the unsigned buffer. They shift upwards, and the
            // mask keeps them out of the byte.
            bytes.push_back(static_cast<char>((bits >> count) & 0xFF));
        }
    }
    return bytes;
}

TEST(BuiltInContext, NamesTheProduct) {
    const Context context = run::generated_context({});
    EXPECT_EQ(context.identity.product_name, "Quorel");
    EXPECT_EQ(context.identity.version, "1.1.1");
    EXPECT_EQ(context.identity.semver, (Version{1, 1, 1}));
    EXPECT_EQ(context.identity.identifier, "com.kelvro.quorel");
    EXPECT_EQ(context.identity.package_name, "quorel-desktop");
    EXPECT_EQ(context.identity.description, "Quorel koi pond live wallpaper");
    EXPECT_EQ(context.identity.authors, "");
}

TEST(BuiltInContext, SecurityPolicyIsElevenDirectives) {
    EXPECT_EQ(run::generated_context({}).security_policy,
              "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
              "font-src 'self' data:; media-src 'self'; connect-src ipc: quorel://localhost; object-src 'none'; "
              "base-uri 'none'; form-action 'none'; frame-src 'none'");
}

TEST(BuiltInContext, UpdaterSettingsAreTheOnlyPluginSettings) {
    const Context context = run::generated_context({});
    ASSERT_EQ(context.plugins.size(), 1u);
    const nlohmann::ordered_json& updater = context.plugins.at("updater");
    const std::string key = updater.at("pubkey").get<std::string>();
    // The key is copied from the settings into the expected text, so this line fixes the other
    // values and the key order but proves nothing about the key. The checks below do that.
    EXPECT_EQ(updater.dump(), std::string(R"({"endpoints":["https://)") + QUOREL_RELEASE_HOST +
                                  R"(/quorel/latest.json"],"pubkey":")" + key + R"(","requireSignedVersion":true})");

    // The base64 of a minisign public key file: a comment line, then the key
    // line (Ed25519: "Ed", an 8-byte key id and the 32-byte key).
    EXPECT_EQ(key.size(), 152u);
    const std::string file = base64_decode(key);
    const std::size_t line_end = file.find('\n');
    ASSERT_NE(line_end, std::string::npos) << file;
    EXPECT_TRUE(file.starts_with("untrusted comment: ")) << file;
    ASSERT_TRUE(file.ends_with("\n")) << file;
    // Takes what lies between the first line break and the final one. With a size of 10 and
    // line_end 4, five characters follow and the last is the break, so the length is 10 - 4 - 2 =
    // 4.
    const std::string key_bytes = base64_decode(file.substr(line_end + 1, file.size() - line_end - 2));
    EXPECT_EQ(key_bytes.size(), 42u);
    EXPECT_TRUE(key_bytes.starts_with("Ed"));
}

TEST(BuiltInContext, DefaultWindowIconIsTheApplicationIcon) {
    const Icon& icon = run::generated_context({}).default_window_icon;
    EXPECT_EQ(icon.width, 32u);
    EXPECT_EQ(icon.height, 32u);
    ASSERT_EQ(icon.rgba.size(), 4096u);
    std::ifstream in(QUOREL_ICONS "/icon-32x32.rgba", std::ios::binary);
    // If the icon file cannot be opened this is empty, and the comparison below fails because it
    // also compares lengths.
    const std::vector<unsigned char> file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_TRUE(std::equal(icon.rgba.begin(), icon.rgba.end(), file.begin(), file.end()));
    // Four bytes per pixel with alpha last, 32 pixels per row: (16, 1) is at (1 * 32 + 16) * 4 + 3
    // = 195.
    const auto alpha = [&](unsigned x, unsigned y) { return icon.rgba[(y * 32 + x) * 4 + 3]; };
    // Transparent corners, an opaque square.
    EXPECT_EQ(alpha(0, 0), 0);
    EXPECT_EQ(alpha(31, 31), 0);
    EXPECT_EQ(alpha(16, 1), 255);
    EXPECT_EQ(alpha(16, 16), 255);
}

TEST(BuiltInContext, GrantCoversTheTwoPageWindowsOnly) {
    const PageGrant grant = run::generated_context({}).grant;
    EXPECT_TRUE(grant.own_pages_only);
    EXPECT_TRUE(grant.covers("settings"));
    EXPECT_TRUE(grant.covers("onboarding"));
    // Labels must match exactly, so another case or a trailing space is refused, and the wallpaper
    // windows get no grant.
    for (const char* other : {"wallpaper-0", "wallpaper", "Settings", "settings ", ""}) {
        EXPECT_FALSE(grant.covers(other)) << other;
    }
}

TEST(BuiltInContext, CarriesTheAssetsItIsGiven) {
    const Context context = run::generated_context(quorel_desktop_lib_tests::fixture());
    EXPECT_EQ(context.assets.paths(), quorel_desktop_lib_tests::fixture().paths());
    EXPECT_TRUE(context.assets.contains("/settings.html"));
}

TEST(UpdaterPlugin, TakesTheBuiltInSettingsAndRefusesOthers) {
    Plugin plugin = updater::plugin();
    EXPECT_EQ(plugin.name, "updater");
    const Context context = run::generated_context({});
    EXPECT_TRUE(plugin.setup(&context.plugins.at("updater")));

    // A plugin entry that is absent arrives as a null pointer and must give an error.
    EXPECT_EQ(plugin.setup(nullptr).error(), "no settings");
    const nlohmann::ordered_json good = context.plugins.at("updater");
    struct Case {
        const char* key;
        nlohmann::ordered_json value;
        const char* error;
    };
    const Case cases[] = {
        {"endpoints", nlohmann::ordered_json::array(), "endpoints: not one https address"},
        {"endpoints", {"http://example.com/quorel/latest.json"}, "endpoints: not one https address"},
        {"pubkey", "", "pubkey: no key"},
        {"requireSignedVersion", "yes", "requireSignedVersion: not a switch"},
    };
    for (const Case& c : cases) {
        // Starts from a good copy each time, so the error can come only from the one key replaced.
        nlohmann::ordered_json settings = good;
        settings[c.key] = c.value;
        const auto done = plugin.setup(&settings);
        ASSERT_FALSE(done) << c.key;
        EXPECT_EQ(done.error(), c.error);
    }
}

TEST(Version, ParsesSemanticVersionsOnly) {
    EXPECT_EQ(parse_version("1.1.1"), (Version{1, 1, 1}));
    EXPECT_EQ(parse_version("0.10.200"), (Version{0, 10, 200}));
    // Prerelease and build suffixes are valid in semantic versioning but refused here, as are
    // leading zeros. The last entry's first number exceeds what 32 bits can hold.
    for (const char* bad : {"", "1", "1.1", "1.1.1.1", "01.1.1", "1.1.1-beta", "1.1.1+build", "v1.1.1", "1..1",
                            "1.1.a", "99999999999.0.0"}) {
        EXPECT_EQ(parse_version(bad), std::nullopt) << bad;
    }
}

} // namespace
} // namespace quorel_desktop_lib::framework
