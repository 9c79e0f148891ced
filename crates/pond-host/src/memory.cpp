#include "pond_host/memory.hpp"

#include "diagnostics.hpp"

#include "pond_settings/file_replace.hpp"
#include "pond_settings/files.hpp"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <utility>

namespace pond_host::memory {

namespace fs = std::filesystem;
using pond_settings::file_replace::Durability;

namespace {

std::string errno_text(int error) {
    return std::generic_category().message(error);
}

// Closes a descriptor when its owner goes.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }

private:
    int fd_;
};

enum class Outcome {
    Read,
    Missing, // the file does not exist
    Failed,  // any other read error, or more than max_bytes
};

struct Reading {
    Outcome outcome;
    std::string text;
};

// Reads at most max_bytes of `path`: one byte more, at the size check or
// while reading (a file that grows, or a device that never ends), and the
// file counts as damaged without being read on.
Reading read_capped(const fs::path& path) {
    // Non-blocking, so that a named pipe put in place of the file gives an
    // error or an end instead of a wait for a writer.
    Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (file.get() < 0) return {errno == ENOENT ? Outcome::Missing : Outcome::Failed, {}};
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) return {Outcome::Failed, {}};
    if (S_ISREG(info.st_mode) && info.st_size > static_cast<off_t>(max_bytes)) return {Outcome::Failed, {}};

    std::string text(max_bytes + 1, '\0');
    std::size_t filled = 0;
    while (filled < text.size()) {
        const ssize_t got = ::read(file.get(), text.data() + filled, text.size() - filled);
        if (got < 0) {
            if (errno == EINTR) continue;
            return {Outcome::Failed, {}};
        }
        if (got == 0) break;
        filled += static_cast<std::size_t>(got);
    }
    if (filled > max_bytes) return {Outcome::Failed, {}};
    text.resize(filled);
    return {Outcome::Read, std::move(text)};
}

} // namespace

std::string_view name(Source source) {
    return source == Source::Shipped ? "Shipped" : "Own";
}

MemoryStore::MemoryStore(fs::path folder, std::optional<fs::path> shipped)
    : folder_(std::move(folder)), shipped_(std::move(shipped)), order_(std::make_shared<SaveOrder>()) {}

std::optional<Loaded> MemoryStore::load() const {
    auto own = read_capped(file());
    if (own.outcome == Outcome::Read) {
        if (valid_json(own.text)) return Loaded{std::move(own.text), Source::Own};
        return std::nullopt;
    }
    if (own.outcome == Outcome::Failed || !shipped_) return std::nullopt;
    auto shipped = read_capped(*shipped_ / file_name);
    if (shipped.outcome == Outcome::Read && valid_json(shipped.text))
        return Loaded{std::move(shipped.text), Source::Shipped};
    return std::nullopt;
}

std::uint64_t MemoryStore::next_sequence() const {
    return order_->counter.fetch_add(1) + 1;
}

std::expected<void, std::string> MemoryStore::write(std::uint64_t sequence, std::string_view text) const {
    std::lock_guard lock(order_->mutex);
    if (sequence < order_->last_written) return {};
    if (text.size() > max_bytes) return std::unexpected("pond memory is larger than 256 KiB");
    if (!valid_json(text)) return std::unexpected("pond memory is not valid JSON");

    std::error_code made;
    fs::create_directories(folder_, made);
    if (made) return std::unexpected(made.message());

    if (const int error = pond_settings::file_replace::replace(file(), text, Durability::Bytes))
        return std::unexpected(errno_text(error));
    // What a stop between the temporary file and the rename left under the
    // one name the store used before every write had a name of its own.
    ::unlink((folder_ / old_temporary_name).c_str());
    order_->last_written = sequence;
    return {};
}

void MemoryStore::save_in_background(std::string text) const {
    const std::uint64_t sequence = next_sequence();
    {
        std::lock_guard lock(order_->pending_mutex);
        ++order_->pending;
    }
    auto settle = [](SaveOrder& order) {
        std::lock_guard lock(order.pending_mutex);
        --order.pending;
        order.settled.notify_all();
    };
    try {
        std::thread([store = *this, sequence, text = std::move(text), settle] {
            if (auto written = store.write(sequence, text); !written)
                diagnostics::print("memory: " + written.error());
            settle(*store.order_);
        }).detach();
    } catch (const std::system_error& error) {
        settle(*order_);
        diagnostics::print(std::string("memory: ") + error.what());
    }
}

void MemoryStore::wait_for_background_saves() const {
    std::unique_lock lock(order_->pending_mutex);
    order_->settled.wait(lock, [this] { return order_->pending == 0; });
}

std::expected<std::string, std::string> to_json(const pond_sim::life_memory::PondMemoryFile& record) {
    using pond_settings::Json;
    try {
        Json koi = Json::array();
        for (const double hungry_at : record.koi) {
            Json entry = Json::object();
            entry["hungryAt"] = hungry_at;
            koi.push_back(std::move(entry));
        }
        Json greeting = Json::object();
        greeting["lastGreetedAt"] = record.last_greeted_at;
        greeting["lastSeenAt"] = record.last_seen_at;

        Json value = Json::object();
        value["version"] = static_cast<std::uint64_t>(record.version);
        value["savedAt"] = record.saved_at;
        value["koi"] = std::move(koi);
        value["feeding"] = record.feeding;
        value["greeting"] = std::move(greeting);
        // Compact; the writer puts null for a NaN or an infinity.
        return value.dump();
    } catch (const Json::exception& error) {
        return std::unexpected(error.what());
    }
}

std::expected<pond_settings::Json, std::string> parse(std::string_view text) {
    using pond_settings::Json;
    try {
        return Json::parse(text);
    } catch (const Json::exception& error) {
        // The parser's texts begin with its own tag, "[json.exception.…] ".
        std::string_view reason = error.what();
        if (const auto close = reason.find("] "); reason.starts_with('[') && close != reason.npos)
            reason.remove_prefix(close + 2);
        return std::unexpected(std::string(reason));
    }
}

bool valid_json(std::string_view bytes) {
    // The JSON library takes a NUL byte for the end of its input and skips
    // a byte-order mark at the start; neither is JSON.
    if (bytes.find('\0') != std::string_view::npos) return false;
    if (bytes.starts_with("\xEF\xBB\xBF")) return false;
    // A value nested deeper than the settings files may be is damage, and
    // copying or freeing it would run out of stack.
    if (pond_settings::files::too_deep_at(bytes)) return false;
    try {
        return nlohmann::json::accept(bytes);
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace pond_host::memory
