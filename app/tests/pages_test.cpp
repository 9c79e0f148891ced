#include "quorel_desktop_lib/assets.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>

namespace quorel_desktop_lib::assets {
namespace {

std::string text_of(const Assets& assets, std::string_view path) {
    const std::optional<Asset> asset = assets.get(path);
    if (!asset) return {};
    return {asset->bytes.begin(), asset->bytes.end()};
}

bool any_with_type(const Assets& assets, std::string_view type) {
    return std::ranges::any_of(assets.paths(), [&](std::string_view path) { return content_type(path) == type; });
}

// The program carries the settings pages the build made: the page, its
// script and stylesheet, its own fonts and the licence list.
TEST(EmbeddedPages, CarryTheBuiltSettingsPage) {
    const Assets& assets = pages();
    const std::string page = text_of(assets, "/settings.html");
    EXPECT_NE(page.find("<title>Quorel Settings</title>"), std::string::npos);
    EXPECT_NE(page.find("<div id=\"root\"></div>"), std::string::npos);
    EXPECT_TRUE(any_with_type(assets, "text/javascript; charset=utf-8"));
    EXPECT_TRUE(any_with_type(assets, "text/css; charset=utf-8"));
    EXPECT_TRUE(any_with_type(assets, "font/woff2"));
    EXPECT_NE(text_of(assets, "/licenses.txt").find("Preact"), std::string::npos);
}

// Every file the page names is embedded under that path.
TEST(EmbeddedPages, EveryFileThePageNamesIsThere) {
    const Assets& assets = pages();
    const std::string page = text_of(assets, "/settings.html");
    std::size_t named = 0;
    for (std::size_t at = page.find("=\"/"); at != std::string::npos; at = page.find("=\"/", at + 1)) {
        const std::size_t end = page.find('"', at + 2);
        const std::string path = page.substr(at + 2, end - at - 2);
        EXPECT_TRUE(assets.contains(path)) << path;
        ++named;
    }
    EXPECT_GE(named, 2U);
}

} // namespace
} // namespace quorel_desktop_lib::assets
