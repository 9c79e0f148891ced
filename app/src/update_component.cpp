/*
 * Finds a newer release over HTTPS, proves its minisign signature and replaces the installed
 * program tree with it. Updater::create vets the settings first, because check and download rely
 * on them. check fetches the manifest and hands it to read_manifest, which yields an Update only
 * for a higher version. download fetches that package and runs verify before giving out the bytes.
 * install takes the bytes as given, unpacks them into a sibling folder, tests the result and swaps
 * it with the old tree as its last step. Problems travel back as std::expected errors.
 */
#include "quorel_desktop_lib/update_component.hpp"

#include "quorel_desktop_lib/context.hpp"

#include "pond_settings/files.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <system_error>
#include <tuple>

namespace quorel_desktop_lib::update_component {

namespace fs = std::filesystem;

namespace {

// Returns a bare std::unexpected, which converts to whichever expected type the caller returns, so
// one helper serves results of every kind.
std::unexpected<Failure> fail(FailureKind kind, std::string description) {
    return std::unexpected(Failure{.kind = kind, .description = std::move(description)});
}

// --- requests ---------------------------------------------------------------

void initialise_once() {
    // The flag is shared by all threads: the first caller does the work and others arriving
    // meanwhile wait until it is finished. Both fetch and verify call this, since either may be
    // the first to need a library.
    static std::once_flag once;
    std::call_once(once, [] {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        // sodium_init gives 0 the first time and 1 when it was already done, so only a negative
        // value is a failure. No signature could be relied on then, hence the abort.
        if (sodium_init() < 0) std::abort();
    });
}

// The status stays 0 when no HTTP response arrived. The body is kept for error statuses as well.
struct Answer {
    long status = 0;
    Bytes body;
};

// What take needs to know about one transfer. The body is borrowed from fetch's Answer and has to
// outlive the request; too_big lets fetch tell a refusal by take from other write errors.
struct Sink {
    Bytes* body;
    std::size_t limit;
    bool too_big = false;
};

// libcurl's write callback, called once per chunk. Returning fewer bytes than were offered makes
// libcurl stop the transfer. With a limit of 10 and 8 bytes held, a chunk of 3 would make 11, so
// nothing is appended and 0 goes back.
std::size_t take(char* data, std::size_t size, std::size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    const std::size_t length = size * count;
    if (sink->body->size() + length > sink->limit) {
        sink->too_big = true;
        return 0;
    }
    sink->body->insert(sink->body->end(), data, data + length);
    return length;
}

// One GET over HTTPS only, redirects included, with the peer's certificate
// and host name checked; whatever the status.
std::expected<Answer, Failure> fetch(const Settings& settings, const std::string& url, std::size_t limit,
                                     long time_limit) {
    initialise_once();
    CURL* curl = curl_easy_init();
    if (curl == nullptr) return fail(FailureKind::Other, "cannot make a request");
    Answer answer;
    Sink sink{.body = &answer.body, .limit = limit};
    // Zeroed so that an empty string means libcurl left no message. It must stay alive while the
    // handle may write to it.
    std::array<char, CURL_ERROR_SIZE> error{};
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // The first address and the redirect targets have separate protocol lists, so both are set;
    // with only the first, a redirect could lead to plain HTTP.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    // 2 is the value that demands a certificate matching the host name; the peer check above only
    // covers the chain of trust.
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (settings.ca_file) curl_easy_setopt(curl, CURLOPT_CAINFO, settings.ca_file->c_str());
    // Keeps libcurl from using signals for its timeouts, which would disturb a program with
    // several threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 30L);
    // Counted in seconds and covering the whole request, connecting and redirects included.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, time_limit);
    // A stalled transfer ends well before the whole time is up.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 60L);
    // Stops early when the server announces a length over the limit. A server may announce none,
    // and then the count kept in take is what holds the limit.
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limit));
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "quorel-updater");
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, take);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error.data());
    const CURLcode code = curl_easy_perform(curl);
    // Read before the cleanup, which frees the handle.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
    curl_easy_cleanup(curl);
    // An HTTP error status such as 404 also ends here, as a completed transfer, so callers must
    // test the status themselves.
    if (code == CURLE_OK) return answer;
    if (sink.too_big || code == CURLE_FILESIZE_EXCEEDED)
        return fail(FailureKind::Other, url + ": larger than " + std::to_string(limit) + " bytes");
    // The buffer holds the more detailed reason; the general text for the code is used when it is
    // empty.
    const std::string reason = error[0] != '\0' ? std::string(error.data()) : curl_easy_strerror(code);
    // A scheme other than https fails whatever the state of the network, so it is not reported as
    // Unreachable.
    const FailureKind kind = code == CURLE_UNSUPPORTED_PROTOCOL ? FailureKind::Other : FailureKind::Unreachable;
    return fail(kind, url + ": " + reason);
}

// Redirects were already followed in fetch, so a 3xx status that is left over counts as a failure.
bool successful(long status) { return status >= 200 && status < 300; }

// --- signatures -------------------------------------------------------------

std::optional<Bytes> decode_base64(std::string_view text) {
    // Four characters carry three bytes, and the extra 3 makes up for the division rounding down:
    // 10 characters give 7 + 3 = 10 bytes of room. The real length is set after decoding.
    Bytes bytes(text.size() * 3 / 4 + 3);
    std::size_t length = 0;
    // With no characters to ignore and no end pointer, the whole text must be base64 with its
    // padding. A space or a line break anywhere makes it fail, so callers pass single lines
    // without their ending.
    if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0) {
        return std::nullopt;
    }
    bytes.resize(length);
    return bytes;
}

// Strict check that also refuses overlong forms, surrogates and points above 0x10FFFF. Empty text
// is valid.
bool valid_utf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t extra = 0;
        std::uint32_t point = 0;
        if (lead < 0x80) {
            ++i;
            continue;
        }
        // The high bits of the lead byte tell how many bytes follow, and the remaining bits start
        // the code point. A continuation byte in this place matches no case and is refused.
        if ((lead & 0xE0) == 0xC0) {
            extra = 1;
            point = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            extra = 2;
            point = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            extra = 3;
            point = lead & 0x07;
        } else {
            return false;
        }
        // The last byte of the sequence is at i + extra, so this catches text that ends in the
        // middle of a character before the loop reads past it.
        if (i + extra >= text.size()) return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            // Each following byte adds six bits. For E2 82 AC the point goes from 0x2 to 0x82 and
            // then to 0x20AC.
            point = (point << 6) | (next & 0x3F);
        }
        constexpr std::array<std::uint32_t, 4> smallest{0, 0x80, 0x800, 0x10000};
        // The table is indexed by the number of following bytes and holds the least point that
        // needs that many. C0 80 decodes to 0, below 0x80, and is refused as overlong.
        if (point < smallest[extra] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return false;
        i += extra + 1;
    }
    return true;
}

// Splits at line feeds and drops one carriage return before each. The views point into the text,
// which must outlive them. "a\r\n\nb\n" gives "a", "" and "b": blank lines are kept, but a final
// line feed adds no empty line.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

constexpr std::string_view UNTRUSTED = "untrusted comment:";
// Ends with a space, unlike the prefix above, because verify cuts off exactly this length to get
// the comment bytes that were signed.
constexpr std::string_view TRUSTED = "trusted comment: ";

// The id only tells which key a signature claims to come from; the key bytes do the actual
// checking.
struct PublicKey {
    std::array<std::uint8_t, 8> id{};
    std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> key{};
};

// Two layers of base64: the setting encodes the whole text of a minisign key file, and the second
// line of that text encodes the key itself.
std::expected<PublicKey, std::string> read_public_key(std::string_view base64) {
    const std::optional<Bytes> file = decode_base64(base64);
    if (!file) return std::unexpected(std::string("pubkey: not valid base64"));
    const std::vector<std::string_view> lines = lines_of(std::string_view(
        reinterpret_cast<const char*>(file->data()), file->size()));
    if (lines.size() < 2 || !lines[0].starts_with(UNTRUSTED))
        return std::unexpected(std::string("pubkey: not a minisign public key"));
    const std::optional<Bytes> raw = decode_base64(lines[1]);
    // The layout is the two letters "Ed", 8 bytes of id and 32 bytes of key, 42 in all. The size
    // is tested first, so the indexing and the copies below stay within the data.
    if (!raw || raw->size() != 2 + 8 + crypto_sign_PUBLICKEYBYTES || (*raw)[0] != 'E' || (*raw)[1] != 'd')
        return std::unexpected(std::string("pubkey: not a minisign Ed25519 public key"));
    PublicKey key;
    std::copy_n(raw->begin() + 2, 8, key.id.begin());
    std::copy_n(raw->begin() + 10, key.key.size(), key.key.begin());
    return key;
}

std::string hex(std::span<const std::uint8_t> bytes) {
    // minisign writes key ids as the little-endian number in capitals.
    static constexpr char DIGITS[] = "0123456789ABCDEF";
    std::string text;
    // Walks from the last byte to the first, so the bytes 01 AB come out as "AB01".
    for (auto it = bytes.rbegin(); it != bytes.rend(); ++it) {
        text += DIGITS[*it >> 4];
        text += DIGITS[*it & 15];
    }
    return text;
}

// Looks for "version:" and the number as a whole word between blanks or tabs. A plain substring
// search would let "version:1.2.30" pass for 1.2.3.
bool names_version(std::string_view comment, std::string_view version) {
    const std::string wanted = "version:" + std::string(version);
    std::size_t at = 0;
    while (at < comment.size()) {
        const std::size_t start = comment.find_first_not_of(" \t", at);
        if (start == std::string_view::npos) break;
        // The last word has no blank after it, and the search then gives npos; min turns that into
        // the end of the comment.
        const std::size_t end = std::min(comment.find_first_of(" \t", start), comment.size());
        if (comment.substr(start, end - start) == wanted) return true;
        at = end;
    }
    return false;
}

// --- packages ---------------------------------------------------------------

constexpr std::size_t BLOCK = 512;

// Reads a tar number: optional spaces, octal digits, then nothing but spaces or NULs. "0000644"
// followed by a NUL gives 6*64 + 4*8 + 4 = 420. Any other byte makes the field invalid.
std::optional<std::uint64_t> octal(std::span<const std::uint8_t> field) {
    std::uint64_t value = 0;
    std::size_t i = 0;
    while (i < field.size() && field[i] == ' ') ++i;
    bool digits = false;
    for (; i < field.size() && field[i] >= '0' && field[i] <= '7'; ++i) {
        // Checked before multiplying: a value of at most 2^60 times 8 plus 7 still fits in 64
        // bits, so the sum cannot wrap round to a small number.
        if (value > (std::uint64_t{1} << 60)) return std::nullopt;
        value = value * 8 + (field[i] - '0');
        digits = true;
    }
    for (; i < field.size(); ++i) {
        if (field[i] != ' ' && field[i] != '\0') return std::nullopt;
    }
    // A field of blanks or NULs holds no number, which must not be taken for zero.
    if (!digits) return std::nullopt;
    return value;
}

// A tar text field that fills its whole width has no closing NUL; the search then stops at the end
// of the field.
std::string text_field(std::span<const std::uint8_t> field) {
    const auto end = std::find(field.begin(), field.end(), std::uint8_t{0});
    return std::string(field.begin(), end);
}

// The entry's path as relative components; none when it would leave the
// folder (absolute, or with "..").
std::optional<fs::path> inside_path(std::string_view name) {
    if (name.starts_with('/')) return std::nullopt;
    fs::path path;
    while (!name.empty()) {
        const std::size_t end = name.find('/');
        const std::string_view part = name.substr(0, end);
        if (part == "..") return std::nullopt;
        // Empty and "." parts are dropped, so "./a//b/" becomes "a/b" and "./" becomes an empty
        // path. Callers decide what an empty path means to them.
        if (!part.empty() && part != ".") path /= part;
        if (end == std::string_view::npos) break;
        name.remove_prefix(end + 1);
    }
    return path;
}

std::expected<void, std::string> write_file(const fs::path& path, std::span<const std::uint8_t> bytes,
                                            mode_t mode) {
    // O_EXCL makes the call fail when the name already exists, so a package that lists a file
    // twice is refused instead of overwriting it. The process umask may still take bits from the
    // mode.
    const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (file < 0) return std::unexpected(path.string() + ": " + std::strerror(errno));
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t wrote = ::write(file, bytes.data() + done, bytes.size() - done);
        // A signal before any byte was written is no error; the same piece is tried again.
        if (wrote < 0 && errno == EINTR) continue;
        // A write of zero bytes counts as a failure too, or the loop could run forever.
        if (wrote <= 0) {
            // Saved before close, which may change errno.
            const int error = errno;
            ::close(file);
            return std::unexpected(path.string() + ": " + std::strerror(error));
        }
        done += static_cast<std::size_t>(wrote);
    }
    // The new tree replaces the working one: its files are on disk first.
    const bool synced = ::fsync(file) == 0;
    const int error = errno;
    ::close(file);
    if (!synced) return std::unexpected(path.string() + ": " + std::strerror(error));
    return {};
}

// `update_component::unpack`.
std::expected<void, std::string> unpack_into(std::span<const std::uint8_t> package, const fs::path& folder) {
    // Offset of the next header. Entries are a 512-byte header followed by the contents padded to
    // whole blocks, so it stays a multiple of 512. On an error the files written so far remain,
    // and removing them is up to the caller.
    std::size_t at = 0;
    while (at + BLOCK <= package.size()) {
        const std::span<const std::uint8_t> header = package.subspan(at, BLOCK);
        // A block of zeros marks the end of the archive; whatever follows it is not read.
        if (std::all_of(header.begin(), header.end(), [](std::uint8_t byte) { return byte == 0; })) return {};
        const std::string magic = text_field(header.subspan(257, 6));
        // POSIX archives have a NUL after "ustar", which text_field cuts off, while GNU ones have
        // a space, which it keeps.
        if (magic != "ustar" && magic != "ustar ") return std::unexpected(std::string("package: not a tar archive"));
        unsigned sum = 0;
        // The header checksum is the sum of its bytes with the eight bytes of the checksum field
        // itself counted as spaces.
        for (std::size_t i = 0; i < BLOCK; ++i) sum += (i >= 148 && i < 156) ? ' ' : header[i];
        const std::optional<std::uint64_t> recorded = octal(header.subspan(148, 8));
        if (!recorded || *recorded != sum) return std::unexpected(std::string("package: a damaged tar header"));
        std::string name = text_field(header.subspan(0, 100));
        const std::string prefix = text_field(header.subspan(345, 155));
        // Paths too long for the 100-byte name field are split, with the leading folders in the
        // prefix field.
        if (!prefix.empty()) name = prefix + "/" + name;
        const std::optional<std::uint64_t> size = octal(header.subspan(124, 12));
        const std::optional<std::uint64_t> mode = octal(header.subspan(100, 8));
        if (!size || !mode) return std::unexpected("package: \"" + name + "\": a damaged tar header");
        at += BLOCK;
        // The header fitted, so the offset is at most the package size and the subtraction cannot
        // wrap. Adding the size to the offset instead could overflow.
        if (*size > package.size() - at) return std::unexpected("package: \"" + name + "\": cut short");
        const std::optional<fs::path> relative = inside_path(name);
        if (!relative) return std::unexpected("package: \"" + name + "\" leaves the folder");
        const char type = static_cast<char>(header[156]);
        if (type == '5') {
            std::error_code error;
            // An entry such as "./" stands for the target folder, which needs no creating; the
            // error code then stays clear. Folder modes in the package are not applied.
            if (!relative->empty()) fs::create_directories(folder / *relative, error);
            if (error) return std::unexpected((folder / *relative).string() + ": " + error.message());
        } else if (type == '0' || type == '\0') {
            if (relative->empty()) return std::unexpected("package: \"" + name + "\" is not a file name");
            std::error_code error;
            // A file may come before the entry of its folder, or have none, so the folders above
            // it are made here.
            fs::create_directories((folder / *relative).parent_path(), error);
            if (error) return std::unexpected((folder / *relative).parent_path().string() + ": " + error.message());
            // Drops set-id bits and write access for group and others, and always lets the owner
            // read and write: 0777 becomes 0755 and 0444 becomes 0644.
            const auto permissions = static_cast<mode_t>((*mode & 0755) | 0600);
            if (auto wrote = write_file(folder / *relative, package.subspan(at, *size), permissions); !wrote)
                return wrote;
        } else {
            // Links end up here, so an unpacked tree has none that a later entry could be written
            // through. Extended tar headers are refused as well.
            return std::unexpected("package: \"" + name + "\" is neither a folder nor a regular file");
        }
        // Rounds the contents up to whole blocks: 0 stays 0, 1 becomes 512 and 513 becomes 1024.
        at += (*size + BLOCK - 1) / BLOCK * BLOCK;
    }
    // Reached when no zero block was found. Ending exactly after an entry is accepted, while
    // missing padding or a partial header is not. An empty package passes too; install then stops
    // because the program is missing.
    if (at != package.size()) return std::unexpected(std::string("package: cut short"));
    return {};
}

// On success the new tree is at `tree` and the old one normally at `fresh`, where the caller can
// delete it.
std::expected<void, std::string> swap_folders(const fs::path& fresh, const fs::path& tree) {
    // Exchanges the two names in one step, so there is no moment without a folder at `tree`. Both
    // must be on the same file system.
    if (::renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, tree.c_str(), RENAME_EXCHANGE) == 0) return {};
    // These two codes say that exchanging is not supported; for other errors two plain renames are
    // not attempted.
    if (errno != EINVAL && errno != ENOSYS) return std::unexpected(tree.string() + ": " + std::strerror(errno));
    // A file system without exchange: two renames, undone when the second fails.
    const fs::path aside = fresh.string() + ".old";
    // The name put aside still begins with leftover_prefix, so remove_leftovers finds the folder
    // in a later run if it is left behind.
    if (::rename(tree.c_str(), aside.c_str()) != 0) return std::unexpected(tree.string() + ": " + std::strerror(errno));
    if (::rename(fresh.c_str(), tree.c_str()) != 0) {
        const int error = errno;
        (void)::rename(aside.c_str(), tree.c_str());
        return std::unexpected(tree.string() + ": " + std::strerror(error));
    }
    // The old tree goes where the caller expects it. If that fails it is deleted here, as the
    // caller only knows `fresh`. The new tree is already in place, so this is no failure.
    if (::rename(aside.c_str(), fresh.c_str()) != 0) {
        std::error_code ignored;
        fs::remove_all(aside, ignored);
    }
    return {};
}

// --- the program tree ---------------------------------------------------------

// The most entries a program tree may hold, and the largest file list read.
constexpr std::size_t MAX_TREE_ENTRIES = 100'000;
constexpr std::size_t MAX_FILE_LIST_BYTES = 4 * 1024 * 1024;

// Shared by install, which makes such folders, and remove_leftovers, which deletes them. For
// /opt/app it gives ".app.new-", a hidden name beside the tree.
std::string leftover_prefix(const fs::path& tree) { return "." + tree.filename().string() + ".new-"; }

// The file list of `tree`: the listed paths, and every folder above one.
struct Listed {
    // Both sets hold paths relative to the tree with forward slashes, the same form that
    // owned_tree builds for the entries it finds.
    std::set<std::string> files;
    std::set<std::string> folders;
};

std::expected<Listed, std::string> read_file_list(const fs::path& tree) {
    const fs::path path = tree / FILE_LIST;
    struct stat info {};
    // lstat does not follow links, so a link in place of the list counts as no list. The size is
    // tested before the file is read into memory.
    if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::unexpected(tree.string() + ": no file list " + std::string(FILE_LIST));
    if (static_cast<std::size_t>(info.st_size) > MAX_FILE_LIST_BYTES)
        return std::unexpected(tree.string() + ": " + std::string(FILE_LIST) + " is too large");
    std::ifstream file(path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    Listed listed;
    for (const std::string_view line : lines_of(text)) {
        if (line.empty()) continue;
        const std::optional<fs::path> relative = inside_path(line);
        if (!relative || relative->empty())
            return std::unexpected(tree.string() + ": " + std::string(FILE_LIST) + " names \"" + std::string(line) +
                                   "\", outside the tree");
        listed.files.insert(relative->generic_string());
        // Climbs until the relative path is used up: "a/b/c" adds "a/b" and then "a".
        for (fs::path folder = relative->parent_path(); !folder.empty(); folder = folder.parent_path())
            listed.folders.insert(folder.generic_string());
    }
    return listed;
}

} // namespace

// Succeeds only when everything found in the tree is named in its file list, the list itself
// included. The reverse is not required: a listed file may be missing. install applies this to the
// old tree before deleting it and to the new one before using it.
std::expected<void, std::string> owned_tree(const Installation& where) {
    const fs::path tree = where.tree.lexically_normal();
    struct stat info {};
    if (::lstat(tree.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return std::unexpected(tree.string() + ": not a folder");
    std::expected<Listed, std::string> listed = read_file_list(tree);
    if (!listed) return std::unexpected(listed.error());
    if (!listed->files.contains(where.program.generic_string()))
        return std::unexpected(tree.string() + ": " + std::string(FILE_LIST) + " does not name " +
                               where.program.generic_string());
    std::error_code error;
    fs::recursive_directory_iterator entries(tree, fs::directory_options::none, error);
    std::size_t seen = 0;
    // A failure to open or advance ends the loop and is reported after it, so a tree that was only
    // partly read is never taken for owned.
    for (; !error && entries != fs::recursive_directory_iterator(); entries.increment(error)) {
        if (++seen > MAX_TREE_ENTRIES) return std::unexpected(tree.string() + ": too many files");
        const std::string name = entries->path().lexically_relative(tree).generic_string();
        // Looks at the entry itself, not at a link's target. A link is neither a folder nor a
        // regular file here, so one link is enough to refuse the tree.
        const fs::file_status status = entries->symlink_status(error);
        if (error) break;
        // A folder passes only when a listed file lies somewhere below it, so even an empty extra
        // folder is refused.
        const bool ours = fs::is_directory(status) ? listed->folders.contains(name)
                                                    : fs::is_regular_file(status) && listed->files.contains(name);
        if (!ours)
            return std::unexpected(tree.string() + ": holds \"" + name + "\", which " + std::string(FILE_LIST) +
                                   " does not name");
    }
    if (error) return std::unexpected(tree.string() + ": " + error.message());
    return {};
}

// Clears folders from installs that ended before their own cleanup. Deletion errors are ignored,
// since a leftover does not stop a new install. Run one install per tree at a time: the working
// folder of another would match the prefix too.
void remove_leftovers(const Installation& where) {
    const fs::path tree = where.tree.lexically_normal();
    const std::string prefix = leftover_prefix(tree);
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(tree.parent_path(), error)) {
        const std::string name = entry.path().filename().string();
        std::error_code ignored;
        // Only folders of that name: a link there is not followed.
        if (!name.starts_with(prefix) || !entry.is_directory(ignored) || entry.is_symlink(ignored)) continue;
        fs::remove_all(entry.path(), ignored);
    }
}

// A missing or mistyped setting is an error, with no default put in its place. The key is only
// tested for being present; Updater::create decodes it.
std::expected<Settings, std::string> settings_from(const nlohmann::ordered_json* object) {
    if (object == nullptr || !object->is_object()) return std::unexpected(std::string("no settings"));
    const auto endpoints = object->find("endpoints");
    // The tests run from left to right, so the element is looked at only once the array is known
    // to have exactly one, and read as text only once it is a string.
    if (endpoints == object->end() || !endpoints->is_array() || endpoints->size() != 1 ||
        !(*endpoints)[0].is_string() || !(*endpoints)[0].get_ref<const std::string&>().starts_with("https://")) {
        return std::unexpected(std::string("endpoints: not one https address"));
    }
    const auto key = object->find("pubkey");
    if (key == object->end() || !key->is_string() || key->get_ref<const std::string&>().empty()) {
        return std::unexpected(std::string("pubkey: no key"));
    }
    const auto signed_version = object->find("requireSignedVersion");
    if (signed_version == object->end() || !signed_version->is_boolean()) {
        return std::unexpected(std::string("requireSignedVersion: not a switch"));
    }
    // The certificate file is not read from the object, so fetch uses libcurl's own default unless
    // the caller fills it in.
    return Settings{.endpoint = (*endpoints)[0].get<std::string>(),
                    .pubkey = key->get<std::string>(),
                    .require_signed_version = signed_version->get<bool>(),
                    .ca_file = std::nullopt};
}

// Checks two signatures by the same key: one over the package and one that ties the trusted
// comment to the first. The version is compared last, as the comment proves nothing before that.
// Without a version that comparison is skipped.
std::expected<void, Failure> verify(std::span<const std::uint8_t> package, std::string_view pubkey,
                                    std::string_view signature, std::optional<std::string_view> version) {
    initialise_once();
    const std::expected<PublicKey, std::string> key = read_public_key(pubkey);
    if (!key) return fail(FailureKind::Other, key.error());
    const std::optional<Bytes> file = decode_base64(signature);
    if (!file) return fail(FailureKind::Signature, "signature: not valid base64");
    const std::string_view text(reinterpret_cast<const char*>(file->data()), file->size());
    if (!valid_utf8(text)) return fail(FailureKind::Signature, "signature: not valid text");
    const std::vector<std::string_view> lines = lines_of(text);
    // The four lines are an untrusted comment, the signature, the trusted comment and the global
    // signature. The untrusted comment is covered by neither signature, and only its prefix is
    // looked at.
    if (lines.size() < 4 || !lines[0].starts_with(UNTRUSTED) || !lines[2].starts_with(TRUSTED))
        return fail(FailureKind::Signature, "signature: not a minisign signature");
    const std::optional<Bytes> raw = decode_base64(lines[1]);
    const std::optional<Bytes> global = decode_base64(lines[3]);
    if (!raw || !global) return fail(FailureKind::Signature, "signature: not valid base64");
    // Two letters, 8 bytes of id and a 64-byte signature make 74 bytes; the global signature is 64
    // bytes alone. The fixed offsets below depend on this.
    if (raw->size() != 2 + 8 + crypto_sign_BYTES || global->size() != crypto_sign_BYTES)
        return fail(FailureKind::Signature, "signature: not a minisign signature");
    // "ED" signs a hash of the package and "Ed" the package itself. The two need different input,
    // so the letters choose the branch below.
    const bool prehashed = (*raw)[0] == 'E' && (*raw)[1] == 'D';
    const bool legacy = (*raw)[0] == 'E' && (*raw)[1] == 'd';
    if (!prehashed && !legacy) return fail(FailureKind::Signature, "signature: unknown algorithm");
    const std::span<const std::uint8_t> id(raw->data() + 2, 8);
    // The id is compared first so that the message can name both keys; a match alone proves
    // nothing about the package.
    if (!std::equal(id.begin(), id.end(), key->id.begin()))
        return fail(FailureKind::Signature,
                    "signature: made with key " + hex(id) + ", not with the release key " + hex(key->id));
    const std::uint8_t* sig = raw->data() + 10;
    int checked = -1;
    if (prehashed) {
        // minisign uses the 64-byte BLAKE2b hash, which is the longest this function makes;
        // another length would give a different hash and no match.
        std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash{};
        crypto_generichash(hash.data(), hash.size(), package.data(), package.size(), nullptr, 0);
        checked = crypto_sign_verify_detached(sig, hash.data(), hash.size(), key->key.data());
    } else {
        checked = crypto_sign_verify_detached(sig, package.data(), package.size(), key->key.data());
    }
    if (checked != 0) return fail(FailureKind::Signature, "signature: does not match the package");
    const std::string_view comment = lines[2].substr(TRUSTED.size());
    // The global signature covers the 64 signature bytes followed by the comment text. A comment
    // moved over from another package's signature therefore fails here.
    Bytes signed_part(sig, sig + crypto_sign_BYTES);
    signed_part.insert(signed_part.end(), comment.begin(), comment.end());
    if (crypto_sign_verify_detached(global->data(), signed_part.data(), signed_part.size(), key->key.data()) != 0)
        return fail(FailureKind::Signature, "signature: the trusted comment does not match");
    // A package with a genuine signature for 1.2.0 is refused when it is offered as 1.3.0.
    if (version && !names_version(comment, *version))
        return fail(FailureKind::Signature, "signature: the trusted comment does not name version " +
                                                std::string(*version));
    return {};
}

// Can fail with part of the files already written, so give it a folder that may be thrown away.
std::expected<void, std::string> unpack(std::span<const std::uint8_t> package, const fs::path& folder) {
    return unpack_into(package, folder);
}

std::expected<std::optional<Update>, Failure> read_manifest(std::span<const std::uint8_t> body, const std::string& url,
                                                            const framework::Version& running) {
    // Nested no deeper than any JSON the program reads, so that the value
    // made from it is never too deep to copy or free.
    const std::string_view text(reinterpret_cast<const char*>(body.data()), body.size());
    if (pond_settings::files::too_deep_at(text))
        return fail(FailureKind::Unreachable, url + ": not a release manifest");
    // Parsing without exceptions: bad JSON gives a discarded value, which is not an object, so the
    // members below come out as null and the manifest is refused.
    const nlohmann::json manifest = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
    // The pointers lead into the manifest and are good only while it lives; the Update at the end
    // takes copies.
    const auto member = [&manifest](const char* key) -> const std::string* {
        if (!manifest.is_object()) return nullptr;
        const auto found = manifest.find(key);
        return found != manifest.end() && found->is_string() ? &found->get_ref<const std::string&>() : nullptr;
    };
    const std::string* version = member("version");
    const std::string* package = member("url");
    const std::string* signature = member("signature");
    if (version == nullptr || package == nullptr || signature == nullptr)
        return fail(FailureKind::Unreachable, url + ": not a release manifest");
    const std::optional<framework::Version> release = framework::parse_version(*version);
    if (!release) return fail(FailureKind::Unreachable, url + ": \"" + *version + "\" is not a version");
    // Compares the parts as numbers from left to right, so 1.10.0 comes after 1.9.5, which a
    // comparison of the texts would get wrong.
    const auto order = [](const framework::Version& v) { return std::tuple(v.major, v.minor, v.patch); };
    // The same or an older version is a success with nothing to install, not an error.
    if (order(*release) <= order(running)) return std::optional<Update>();
    // The package address is passed on as it stands; fetch refuses it during the download if it is
    // not https.
    return std::optional<Update>(Update{.version = *version, .url = *package, .signature = *signature});
}

// Tests everything that can be tested without the network, so mistakes in the settings show up
// before the first request. The parsed key is dropped here, and verify reads it again.
std::expected<Updater, Failure> Updater::create(Settings settings, std::string running) {
    if (!settings.endpoint.starts_with("https://"))
        return fail(FailureKind::Other, settings.endpoint + ": not an https address");
    if (auto key = read_public_key(settings.pubkey); !key) return fail(FailureKind::Other, key.error());
    if (!framework::parse_version(running)) return fail(FailureKind::Other, running + ": not a version");
    return Updater(std::move(settings), std::move(running));
}

std::expected<std::optional<Update>, Failure> Updater::check() const {
    const std::string& url = settings_.endpoint;
    std::expected<Answer, Failure> answer = fetch(settings_, url, MANIFEST_LIMIT, 60);
    if (!answer) return std::unexpected(answer.error());
    // An answer with an error status gets a kind of its own, apart from a server that could not be
    // reached.
    if (!successful(answer->status))
        return fail(FailureKind::NotPublished, url + ": the server answered " + std::to_string(answer->status));
    // Dereferenced without a test because create has already parsed the same text successfully.
    return read_manifest(answer->body, url, *framework::parse_version(running_));
}

std::expected<Bytes, Failure> Updater::download(const Update& update) const {
    std::expected<Answer, Failure> answer = fetch(settings_, update.url, PACKAGE_LIMIT, 600);
    if (!answer) return std::unexpected(answer.error());
    if (!successful(answer->status))
        return fail(FailureKind::Unreachable, update.url + ": the server answered " + std::to_string(answer->status));
    // The view points into the caller's update, which outlives the verification. An empty value
    // tells verify to leave the version out.
    const std::optional<std::string_view> version =
        settings_.require_signed_version ? std::optional<std::string_view>(update.version) : std::nullopt;
    // The bytes go to the caller only after this has passed.
    if (auto verified = verify(answer->body, settings_.pubkey, update.signature, version); !verified)
        return std::unexpected(verified.error());
    // The body is a part of a local object, so without the move it would be copied, and it may be
    // large.
    return std::move(answer->body);
}

// Builds and tests the new tree beside the old one, which keeps its place until the swap.
// Leftovers aside, a failure before that leaves the installation as it was.
std::expected<void, std::string> install(std::span<const std::uint8_t> package, const Installation& where) {
    const fs::path tree = where.tree.lexically_normal();
    struct stat installed {};
    // stat follows a link, but owned_tree below refuses a tree that is one. The mode is kept for
    // the new folder.
    if (::stat(tree.c_str(), &installed) != 0 || !S_ISDIR(installed.st_mode))
        return std::unexpected(tree.string() + ": not a folder");
    // Replacing the tree whole must take nothing but the program with it.
    if (std::expected<void, std::string> owned = owned_tree(where); !owned)
        return std::unexpected(owned.error() + "; it is not replaced");
    remove_leftovers(where);
    // The new folder lies in the same parent folder as the tree, because a rename cannot cross
    // file systems.
    std::string pattern = (tree.parent_path() / (leftover_prefix(tree) + "XXXXXX")).string();
    // mkdtemp writes the chosen name over the X characters and creates the folder for the owner
    // alone, with mode 0700.
    if (::mkdtemp(pattern.data()) == nullptr) return std::unexpected(pattern + ": " + std::strerror(errno));
    const fs::path fresh = pattern;
    const auto discard = [&fresh] {
        std::error_code ignored;
        fs::remove_all(fresh, ignored);
    };
    std::expected<void, std::string> done = unpack_into(package, fresh);
    if (done) {
        struct stat program {};
        const fs::path path = fresh / where.program;
        // The program has to be a regular file its owner may run; a link or a file without that
        // bit would leave an installation that cannot start.
        if (::lstat(path.c_str(), &program) != 0 || !S_ISREG(program.st_mode) || (program.st_mode & S_IXUSR) == 0)
            done = std::unexpected("package: no program at " + where.program.string());
    }
    // The new tree must prove itself the program's too, or no later update
    // could replace it.
    if (done) {
        // Errors from owned_tree begin with the path of the tree and ": ". Cutting that length
        // plus 2 hides the temporary name from the message.
        if (std::expected<void, std::string> owned = owned_tree({.tree = fresh, .program = where.program}); !owned)
            done = std::unexpected("package: " + owned.error().substr(fresh.string().size() + 2));
    }
    // Without this the installed folder would keep the private mode from mkdtemp and other users
    // could no longer enter it. The mask leaves out the file type bits.
    if (done && ::chmod(fresh.c_str(), installed.st_mode & 07777) != 0)
        done = std::unexpected(fresh.string() + ": " + std::strerror(errno));
    // The only step that touches the installed tree, and it runs only when everything above
    // succeeded.
    if (done) done = swap_folders(fresh, tree);
    // After a swap this is the old tree.
    discard();
    return done;
}

} // namespace quorel_desktop_lib::update_component
