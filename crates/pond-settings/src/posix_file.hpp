#pragma once
// Small file-system helpers of the library's sources (not part of the API).

#include <unistd.h>

#include <filesystem>
#include <system_error>
#include <utility>

namespace pond_settings::posix_file {

// A file descriptor closed when its owner goes; moved, never copied.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }

private:
    int fd_;
};

// A regular file, links followed; false on any error.
inline bool is_file(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::is_regular_file(std::filesystem::status(path, error));
}

} // namespace pond_settings::posix_file
