#include "pond_host/framelog.hpp"

#include "diagnostics.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace pond_host::framelog {

namespace {

// Writes through a buffer of 8 KiB to a descriptor it owns; the first
// failure sticks and ends the writing.
class BufferedFile {
public:
    explicit BufferedFile(int fd) : fd_(fd) {}
    BufferedFile(const BufferedFile&) = delete;
    BufferedFile& operator=(const BufferedFile&) = delete;
    ~BufferedFile() {
        if (fd_ >= 0) ::close(fd_);
    }

    void put(std::string_view text) {
        while (!text.empty() && error_ == 0) {
            if (filled_ == sizeof buffer_) drain();
            const std::size_t room = std::min(text.size(), sizeof buffer_ - filled_);
            std::copy_n(text.data(), room, buffer_ + filled_);
            filled_ += room;
            text.remove_prefix(room);
        }
    }
    // Writes out what the buffer holds; the system's error number, or 0.
    int flush() {
        drain();
        return error_;
    }

private:
    void drain() {
        std::size_t done = 0;
        while (done < filled_ && error_ == 0) {
            const ssize_t put = ::write(fd_, buffer_ + done, filled_ - done);
            if (put < 0) {
                if (errno != EINTR) error_ = errno;
                continue;
            }
            done += static_cast<std::size_t>(put);
        }
        filled_ = 0;
    }

    int fd_;
    char buffer_[8192];
    std::size_t filled_ = 0;
    int error_ = 0;
};

} // namespace

std::string csv_line(const FrameRow& row) {
    char text[256];
    std::snprintf(text, sizeof text, "%.6f,%u,%u,%s,%.4f,%.4f,%.4f,%.4f,%s", row.callback_seconds,
                  static_cast<unsigned>(row.fps), static_cast<unsigned>(row.steps), row.rendered ? "true" : "false",
                  static_cast<double>(row.acquire_ms), static_cast<double>(row.prepare_ms),
                  static_cast<double>(row.submit_ms), static_cast<double>(row.present_ms),
                  row.surface_unavailable ? "true" : "false");
    return text;
}

FrameLog::FrameLog(std::filesystem::path path) : path_(std::move(path)), start_(std::chrono::steady_clock::now()) {
    rows_.reserve(capacity);
}

void FrameLog::start_row() {
    current_ = FrameRow{};
    current_.callback_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

void FrameLog::record() {
    if (rows_.size() < capacity)
        rows_.push_back(current_);
    else
        dropped_ += 1;
}

std::expected<void, std::string> FrameLog::write() const {
    const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return std::unexpected(std::generic_category().message(errno));
    BufferedFile out(fd);
    out.put(header);
    out.put("\n");
    for (const FrameRow& row : rows_) {
        out.put(csv_line(row));
        out.put("\n");
    }
    if (const int error = out.flush()) return std::unexpected(std::generic_category().message(error));
    if (dropped_ != 0)
        diagnostics::print("frame log: " + std::to_string(dropped_) + " callbacks beyond the " +
                           std::to_string(capacity) + "-row buffer were not recorded");
    return {};
}

} // namespace pond_host::framelog
