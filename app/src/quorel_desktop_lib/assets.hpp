#pragma once
// Embedded web assets: files compiled into the program at build time, keyed by
// their path ("/settings.html", "/assets/…"), each stored compressed in the
// Brotli format and decompressed when it is served.
//
// The build makes a set from a folder with `quorel_embed_assets` (app's
// CMakeLists): a function returning `const Assets&` whose files are that
// folder's, every path being "/" followed by the file's path in the folder.
//
// Does not: read files at run time, guess content from bytes, or serve
// anything itself (the pages' web view asks `get`). Read-only; any thread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace quorel_desktop_lib::assets {

// One embedded file as the build writes it.
struct EmbeddedFile {
    std::string_view path;       // "/" and the path in the folder, '/'-separated
    std::string_view compressed; // the Brotli stream
    std::size_t size;            // bytes once decompressed
};

// One file as it is served.
struct Asset {
    std::vector<std::uint8_t> bytes;
    std::string_view content_type;
};

class Assets {
public:
    Assets() = default; // no files
    // The files must outlive the set (the build's are static).
    explicit Assets(std::span<const EmbeddedFile> files) : files_(files) {}

    // The file at `path`, decompressed, with its content type; none for a
    // path that is not embedded (matched exactly, byte for byte). Damaged
    // embedded data stops the program: it was checked when it was built.
    [[nodiscard]] std::optional<Asset> get(std::string_view path) const;

    [[nodiscard]] bool contains(std::string_view path) const;
    [[nodiscard]] std::size_t size() const { return files_.size(); }
    // The embedded paths, in the order of the build (sorted).
    [[nodiscard]] std::vector<std::string_view> paths() const;

private:
    const EmbeddedFile* find(std::string_view path) const;

    std::span<const EmbeddedFile> files_;
};

// The content type a page is served with, from the path's extension (letter
// case ignored): text types carry "; charset=utf-8"; an unknown extension
// gives "application/octet-stream".
[[nodiscard]] std::string_view content_type(std::string_view path);

} // namespace quorel_desktop_lib::assets

namespace quorel_desktop_lib::assets {

// The settings and onboarding pages of this build, embedded from the folder
// the build names (QUOREL_WEB_PAGES; no file when it does not exist).
[[nodiscard]] const Assets& pages();

} // namespace quorel_desktop_lib::assets
