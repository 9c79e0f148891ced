#pragma once
// The frame log: one row of timings per display-link callback, kept in
// memory and written as a CSV file when the host shuts down. A measurement
// aid, made only when the host options name a file.
//
// Room for every row (216,000: an hour at 60 callbacks a second) is taken
// when the log is made, so recording never allocates; callbacks beyond that
// are counted, not recorded, and the count is printed after the file is
// written ("frame log: <n> callbacks beyond the 216000-row buffer were not
// recorded").
//
// Single-threaded: it belongs to one pond's host, on the main thread.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace pond_host::framelog {

inline constexpr std::size_t capacity = 216'000;

inline constexpr std::string_view header =
    "callback_seconds,fps,steps,rendered,acquire_ms,prepare_ms,submit_ms,present_ms,surface_unavailable";

// One display-link callback.
struct FrameRow {
    double callback_seconds = 0; // from the log's start to the callback's beginning
    std::uint32_t fps = 0;       // the rate handed back to the link
    std::uint32_t steps = 0;     // simulation steps taken
    bool rendered = false;       // whether a frame was drawn
    float acquire_ms = 0;        // always 0
    float prepare_ms = 0;
    float submit_ms = 0;
    float present_ms = 0;        // always 0
    bool surface_unavailable = false; // the next buffer was still on screen
    bool operator==(const FrameRow&) const = default;
};

// The CSV line of a row, without the line feed, the same in every locale:
// "12.016667,30,1,true,0.0000,1.2500,0.3125,0.0000,false".
std::string csv_line(const FrameRow& row);

class FrameLog {
public:
    // Keeps `path`, starts the clock now and reserves every row.
    explicit FrameLog(std::filesystem::path path);

    // Begins the callback's row: every column 0 or false, callback_seconds
    // the monotonic seconds since the log was made.
    void start_row();
    // The row of the current callback, to be filled.
    FrameRow& row() { return current_; }
    // Appends the current row, or counts it as dropped when the log is full.
    void record();

    // Writes the header and every row to the file (created or truncated,
    // mode 0666 before the umask) through an 8 KiB buffer; the system's
    // error text on failure, the file then holding what was written. After
    // a successful write, prints the dropped line when callbacks were
    // dropped.
    [[nodiscard]] std::expected<void, std::string> write() const;

    const std::filesystem::path& path() const { return path_; }
    const std::vector<FrameRow>& rows() const { return rows_; }
    std::uint64_t dropped() const { return dropped_; }

private:
    std::filesystem::path path_;
    std::vector<FrameRow> rows_;
    std::chrono::steady_clock::time_point start_;
    FrameRow current_;
    std::uint64_t dropped_ = 0;
};

} // namespace pond_host::framelog
