#pragma once
// A fresh temporary folder for one test, removed with everything in it
// when the test ends (folders a test made read-only included).

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <unistd.h>

namespace pond_host::test_support {

class TempFolder {
public:
    // A new folder in `base`.
    explicit TempFolder(const std::filesystem::path& base = std::filesystem::temp_directory_path()) {
        std::string pattern = (base / "quorel-host-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "cannot make a temporary folder";
        path_ = pattern;
    }
    ~TempFolder() {
        std::error_code error;
        for (auto it = std::filesystem::recursive_directory_iterator(path_, error);
             !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error))
            if (it->is_directory(error))
                std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                             std::filesystem::perm_options::add, error);
        std::filesystem::remove_all(path_, error);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// A folder in memory when the system has one, else the temporary folder:
// for tests that save many times, whose files a killed or racing writer
// leaves there as on a disk, and whose flushes to the disk then cost
// nothing, however busy the disk is.
inline std::filesystem::path memory_backed_base() {
    const std::filesystem::path shared_memory = "/dev/shm";
    if (::access(shared_memory.c_str(), W_OK | X_OK) == 0) return shared_memory;
    return std::filesystem::temp_directory_path();
}

// The whole content of a file, or "<missing>" when it cannot be opened.
inline std::string read_file(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return "<missing>";
    std::ostringstream text;
    text << in.rdbuf();
    return std::move(text).str();
}

// Writes (creating or replacing) a whole file, making its folders.
inline void write_file(const std::filesystem::path& file, std::string_view text) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    if (!out) ADD_FAILURE() << "cannot write " << file;
}

} // namespace pond_host::test_support
