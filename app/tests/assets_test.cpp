/*
 * Compares the table of embedded assets with the folder of fixture files on disk, in both
 * directions, and pins down how exact a lookup has to be. The content types are tested separately,
 * as a function of the path alone.
 */
#include "quorel_desktop_lib/assets.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace quorel_desktop_lib_tests {
const quorel_desktop_lib::assets::Assets& fixture();
}

namespace quorel_desktop_lib::assets {
namespace {

namespace fs = std::filesystem;

// Read as binary for an exact comparison. A file that can't be opened gives an empty vector, just
// like an empty file.
std::vector<std::uint8_t> read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(EmbeddedAssets, EveryFileIsFoundWithItsBytesAndContentType) {
    const Assets& assets = quorel_desktop_lib_tests::fixture();
    const fs::path folder = QUOREL_FIXTURE_ASSETS;
    std::size_t files = 0;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        ++files;
        // Builds the table's key from the disk path: a leading slash, then the relative path with
        // forward slashes.
        const std::string path = "/" + fs::relative(entry.path(), folder).generic_string();
        const std::optional<Asset> asset = assets.get(path);
        ASSERT_TRUE(asset) << path;
        EXPECT_EQ(asset->bytes, read_bytes(entry.path())) << path;
        EXPECT_EQ(asset->content_type, content_type(path)) << path;
    }
    // The loop proves that each file is in the table; equal counts prove that the table holds
    // nothing more.
    EXPECT_EQ(assets.size(), files);
    EXPECT_EQ(assets.get("/settings.html")->content_type, "text/html; charset=utf-8");
    // The extension is matched whatever its case.
    EXPECT_EQ(assets.get("/assets/app-icon-Ic0nPNG1.PNG")->content_type, "image/png");
    // An empty file is still found: the lookup succeeds with zero bytes, unlike that of an unknown
    // path.
    EXPECT_TRUE(assets.get("/assets/empty.woff2")->bytes.empty());
}

TEST(EmbeddedAssets, PathsAreSortedAndRooted) {
    const std::vector<std::string_view> paths = quorel_desktop_lib_tests::fixture().paths();
    EXPECT_TRUE(std::ranges::is_sorted(paths));
    for (const std::string_view path : paths) EXPECT_TRUE(path.starts_with("/")) << path;
}

TEST(EmbeddedAssets, AnUnknownPathIsNotFound) {
    const Assets& assets = quorel_desktop_lib_tests::fixture();
    // Lookups compare the whole path as written: no case folding, no added or dropped slashes, no
    // resolving of "..", and no entries for folders.
    for (const char* path : {"/missing.html", "settings.html", "/SETTINGS.HTML", "/settings.html/", "", "/",
                             "/assets", "/assets/../settings.html", "//settings.html"}) {
        EXPECT_FALSE(assets.get(path)) << path;
        EXPECT_FALSE(assets.contains(path)) << path;
    }
    EXPECT_FALSE(Assets{}.get("/settings.html"));
    EXPECT_EQ(Assets{}.size(), 0u);
}

// Only the last extension counts, so "archive.tar.gz" is judged by "gz", and the dot in the folder
// "/assets.d" is not taken for one. Anything unknown gets the generic binary type.
TEST(ContentType, FollowsTheExtension) {
    const std::pair<const char*, const char*> cases[] = {
        {"/settings.html", "text/html; charset=utf-8"},
        {"/assets/settings-BUdCs95w.js", "text/javascript; charset=utf-8"},
        {"/assets/settings-DQD8muVW.css", "text/css; charset=utf-8"},
        {"/favicon.svg", "image/svg+xml"},
        {"/licenses.txt", "text/plain; charset=utf-8"},
        {"/assets/geist-latin-wght-normal-BgDaEnEv.woff2", "font/woff2"},
        {"/assets/koi-pond-soxBLjij.jpg", "image/jpeg"},
        {"/assets/app-icon-BoPXECMm.png", "image/png"},
        {"/assets/food-BF5qfvUB.mp4", "video/mp4"},
        {"/assets/DATA.JSON", "application/json"},
        {"/assets/no-extension", "application/octet-stream"},
        {"/assets/archive.tar.gz", "application/octet-stream"},
        {"/assets.d/file", "application/octet-stream"},
        {"", "application/octet-stream"},
    };
    for (const auto& [path, type] : cases) EXPECT_EQ(content_type(path), type) << path;
}

} // namespace
} // namespace quorel_desktop_lib::assets
