#pragma once
// The pond memory store: one pond's memory on disk, the file
// "pond-memory.json" in the pond's memory folder. It reads the file once
// when the pond is built and writes it whenever the host saves; the content
// (what the koi remember) is the school's, handed over as a record or as
// text.
//
// A write never leaves a half-written file: the text goes to a new file in
// the same folder whose name no other writer uses (pond_settings::
// file_replace), is flushed to the disk and is then renamed over the file. A write never lets an older save replace a
// newer one: every save takes a sequence number from the store's save order
// and a save whose number is lower than the last one written is skipped. A
// write refuses a text over 262,144 bytes or one that is not exactly one
// JSON value, and then leaves the file on disk as it was. Reading never
// takes more than those 262,144 bytes: a larger file is a damaged one.
//
// Does not: interpret the content (`parse` only turns the text into a JSON
// value), decide when to save, or print anything but the failure of a
// background save ("memory: <error>").
//
// Threads: `load` and `write` run on the calling thread; the host calls them
// on the main thread (load at start, write for the final save).
// `save_in_background` starts one detached writer thread per save, which
// ends after its one write. A store may be copied: the copy has the same
// folders and shares the save order, whose lock every write of the pond's
// file holds from the folder's creation to the rename, so two writes never
// overlap. Different ponds have different stores and never meet.

#include "pond_sim/life_memory.hpp"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace pond_host::memory {

// The most a saved memory may hold, and so the most that is ever read.
inline constexpr std::size_t max_bytes = 262'144;

inline constexpr std::string_view file_name = "pond-memory.json";
// The temporary file of earlier versions, which shared one name; a write
// removes one that a stop left behind.
inline constexpr std::string_view old_temporary_name = "pond-memory.json.tmp";

// Where a loaded memory came from: the pond's own folder or the shipped one.
enum class Source : std::uint8_t {
    Own = 0,
    Shipped = 1,
};

// "Own" or "Shipped", as diagnostics write it.
std::string_view name(Source source);

struct Loaded {
    std::string text;
    Source source = Source::Own;
    bool operator==(const Loaded&) const = default;
};

// The order of one pond's saves, shared by its store and every copy a
// writer thread holds; it lives as long as the last of them.
struct SaveOrder {
    // The last sequence number handed out; numbers start at 1.
    std::atomic<std::uint64_t> counter{0};
    // Held for the whole of every write; guards `last_written`.
    std::mutex mutex;
    // The sequence number of the newest file written, 0 before any.
    std::uint64_t last_written = 0;

    // Background saves started and not yet finished, so that a caller can
    // wait for the disk to settle (tests, an orderly exit).
    std::mutex pending_mutex;
    std::condition_variable settled;
    std::size_t pending = 0;
};

class MemoryStore {
public:
    // `folder` holds the pond's own "pond-memory.json"; the file in
    // `shipped`, when given, stands in for a missing own file.
    explicit MemoryStore(std::filesystem::path folder, std::optional<std::filesystem::path> shipped = std::nullopt);

    // The saved text and where it came from, or nothing: when the own file
    // is missing, the shipped file; an own file that cannot be read, is
    // larger than max_bytes or is not exactly one JSON value gives nothing
    // (the shipped file does not replace a damaged own one). Never an error
    // line.
    [[nodiscard]] std::optional<Loaded> load() const;

    // The next save's sequence number (an atomic increment).
    std::uint64_t next_sequence() const;

    // Writes `text` as the pond's file unless a save numbered higher than
    // `sequence` is already on disk (then: success, the disk untouched).
    // Errors: "pond memory is larger than 256 KiB", "pond memory is not
    // valid JSON", or the system's text for a folder that cannot be made or
    // a file that cannot be written, flushed or moved into place; the
    // temporary file is then removed and the old file stays as it was.
    [[nodiscard]] std::expected<void, std::string> write(std::uint64_t sequence, std::string_view text) const;

    // Takes the next sequence number and writes `text` on a detached thread
    // of its own, which prints "memory: <error>" when the write fails.
    void save_in_background(std::string text) const;

    // Waits until every background save started through this store or a
    // copy of it has finished.
    void wait_for_background_saves() const;

    const std::filesystem::path& folder() const { return folder_; }
    // The pond's file: <folder>/pond-memory.json.
    std::filesystem::path file() const { return folder_ / file_name; }
    SaveOrder& order() const { return *order_; }

private:
    std::filesystem::path folder_;
    std::optional<std::filesystem::path> shipped_;
    std::shared_ptr<SaveOrder> order_;
};

// The record as the compact text of "pond-memory.json": keys "version",
// "savedAt", "koi" (one {"hungryAt": n} per entry), "feeding" and
// "greeting" ({"lastGreetedAt", "lastSeenAt"}) in that order, no white
// space, no final line feed, NaN and infinities written null. Fails with
// the JSON writer's text (a text in the feeding memory that is not UTF-8).
[[nodiscard]] std::expected<std::string, std::string> to_json(const pond_sim::life_memory::PondMemoryFile& record);

// The saved text as a JSON value, or the parser's description of why it is
// none ("syntax error while parsing value - … at line 1, column 1 …"), so
// that a pond starting fresh says what was wrong with its memory.
[[nodiscard]] std::expected<pond_settings::Json, std::string> parse(std::string_view text);

// Whether `bytes` hold exactly one JSON value of any kind with nothing but
// JSON white space (blank, tab, line feed, carriage return) around it.
// A NUL byte, a byte-order mark, a second value, a number too large for a
// 64-bit float or text that is not UTF-8 give false.
bool valid_json(std::string_view bytes);

} // namespace pond_host::memory
