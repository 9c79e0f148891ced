#include "pond_host/framelog.hpp"

#include "diagnostics.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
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

// The longest line: a 309-digit double with 6 decimals, four floats of up
// to 39 digits with 4 decimals, two 10-digit counts, two flags, 8 commas.
constexpr std::size_t max_line = 320 + 4 * 45 + 2 * 10 + 2 * 5 + 8;

// Writes the CSV line of `row` (without the line feed) at `out`, which has
// room for max_line characters; returns its end.
char* format_line(char* out, const FrameRow& row) {
    char* const end = out + max_line;
    const auto flag = [&out](bool on) {
        const std::string_view word = on ? "true" : "false";
        out = std::copy(word.begin(), word.end(), out);
    };
    out = std::to_chars(out, end, row.callback_seconds, std::chars_format::fixed, 6).ptr;
    *out++ = ',';
    out = std::to_chars(out, end, row.fps).ptr;
    *out++ = ',';
    out = std::to_chars(out, end, row.steps).ptr;
    *out++ = ',';
    flag(row.rendered);
    for (const float ms : {row.acquire_ms, row.prepare_ms, row.submit_ms, row.present_ms}) {
        *out++ = ',';
        out = std::to_chars(out, end, static_cast<double>(ms), std::chars_format::fixed, 4).ptr;
    }
    *out++ = ',';
    flag(row.surface_unavailable);
    return out;
}

} // namespace

std::string csv_line(const FrameRow& row) {
    char line[max_line];
    return std::string(line, format_line(line, row));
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
    char line[max_line + 1];
    for (const FrameRow& row : rows_) {
        char* end = format_line(line, row);
        *end++ = '\n';
        out.put({line, end});
    }
    if (const int error = out.flush()) return std::unexpected(std::generic_category().message(error));
    if (dropped_ != 0)
        diagnostics::print("frame log: " + std::to_string(dropped_) + " callbacks beyond the " +
                           std::to_string(capacity) + "-row buffer were not recorded");
    return {};
}

} // namespace pond_host::framelog
