#pragma once
// A pair of library folders (the user's and the shipped one) in a fresh
// temporary folder, removed again when the test ends.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace pond_settings::test_support {

class LibraryFolders {
public:
    LibraryFolders() {
        std::string pattern = (std::filesystem::temp_directory_path() / "quorel-library-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "cannot make a temporary folder";
        base_ = pattern;
        std::filesystem::create_directories(user());
        std::filesystem::create_directories(shipped());
    }
    ~LibraryFolders() {
        std::error_code error;
        std::filesystem::remove_all(base_, error);
    }
    LibraryFolders(const LibraryFolders&) = delete;
    LibraryFolders& operator=(const LibraryFolders&) = delete;

    std::filesystem::path base() const { return base_; }
    std::filesystem::path user() const { return base_ / "user"; }
    std::filesystem::path shipped() const { return base_ / "shipped"; }

    // Writes `content` to `relative` under `root`, making its folders.
    static void write(const std::filesystem::path& root, std::string_view relative, std::string_view content) {
        const auto file = root / relative;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
        if (!out) ADD_FAILURE() << "cannot write " << relative;
    }

private:
    std::filesystem::path base_;
};

} // namespace pond_settings::test_support
