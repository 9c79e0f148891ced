/*
 * Runs the openssl, minisign and python3 programs and assembles tar archives in memory, so that
 * tests can publish signed packages over real TLS. `credentials` makes its certificates and keys
 * on the first call and keeps them for the rest of the process; `sign` takes one of those secret
 * keys, and its text is passed through `base64` before it goes into a manifest.
 * `ReleaseServer::start` launches a Python server over a folder of its own, waits until it is
 * ready and then reads back its port. Files put under `root()` are what it serves. A failing tool
 * aborts the process, while a server that does not start is returned as an error.
 */
#include "update_support.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>

namespace quorel_desktop_lib::testing {

namespace fs = std::filesystem;

namespace {

// The tool's own output is discarded, so the command line printed here is the one trace of a
// failure. The text goes through the shell, which is why callers quote paths with `shell_word`.
void run(const std::string& command) {
    if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) {
        std::fprintf(stderr, "failed: %s\n", command.c_str());
        std::abort();
    }
}

// Single quotes keep spaces and `$` literal; the text itself must hold no single quote.
std::string shell_word(const std::string& text) { return "'" + text + "'"; }
std::string shell_word(const fs::path& path) { return shell_word(path.string()); }

// A file that cannot be opened reads as an empty string.
std::string slurp(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// Copies at most `width` bytes and leaves the rest of the field as it was, which is zeros in a
// fresh block. The field must lie inside the block.
void put(Bytes& block, std::size_t at, std::size_t width, const std::string& text) {
    std::copy_n(text.begin(), std::min(width, text.size()), block.begin() + static_cast<std::ptrdiff_t>(at));
}

// Pads to `width - 1` digits, so the last byte of the field stays free for a terminator:
// `octal(0755, 8)` gives "0000755".
std::string octal(std::uint64_t value, std::size_t width) {
    char text[32];
    std::snprintf(text, sizeof text, "%0*llo", static_cast<int>(width - 1), static_cast<unsigned long long>(value));
    return text;
}

// A certificate signed by the CA, for the subject alternative name `name`.
void issue(const Credentials& made, const fs::path& cert, const fs::path& key, const std::string& name) {
    // Both scratch files are overwritten by the next call, so certificates have to be issued one
    // after the other.
    const fs::path request = made.folder / "request.csr";
    const fs::path extensions = made.folder / "extensions.cnf";
    // The temporary stream is closed at the end of this statement, so openssl finds the whole
    // file.
    std::ofstream(extensions) << "subjectAltName=" << name << "\n";
    run("openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout " + shell_word(key) + " -out " +
        shell_word(request) + " -subj /CN=release-server");
    run("openssl x509 -req -in " + shell_word(request) + " -CA " + shell_word(made.ca) + " -CAkey " +
        shell_word(made.folder / "ca.key") + " -CAcreateserial -days 2 -out " + shell_word(cert) + " -extfile " +
        shell_word(extensions));
}

} // namespace

Bytes tar(const std::vector<TarEntry>& entries) {
    Bytes archive;
    for (const TarEntry& entry : entries) {
        Bytes block(512, 0);
        // A name longer than the name field is split at a "/" into the
        // ustar prefix field and the name field, as tar does.
        std::string name = entry.name;
        if (name.size() > 100) {
            // A slash at index 155 at most keeps the prefix within its 155 bytes. The slash itself
            // is dropped, because a reader puts it back between the two fields.
            const std::size_t cut = name.rfind('/', 155);
            if (cut != std::string::npos && name.size() - cut - 1 <= 100) {
                put(block, 345, 155, name.substr(0, cut));
                name = name.substr(cut + 1);
            }
        }
        put(block, 0, 100, name);
        put(block, 100, 8, octal(entry.mode, 8));
        put(block, 108, 8, octal(0, 8));
        put(block, 116, 8, octal(0, 8));
        // Only a regular file carries data blocks. For the other types the size is 0 and `content`
        // goes into the link name field.
        const bool data = entry.type == '0';
        put(block, 124, 12, octal(data ? entry.content.size() : 0, 12));
        put(block, 136, 12, octal(0, 12));
        block[156] = static_cast<std::uint8_t>(entry.type);
        if (!data) put(block, 157, 100, entry.content);
        // The explicit length keeps the NUL that belongs to the magic value.
        put(block, 257, 6, std::string("ustar\0", 6));
        put(block, 263, 2, "00");
        // The checksum is taken with its own field counted as eight spaces, so the fill must come
        // before the sum. The largest sum, 512 * 255 = 130560, is 377000 in octal and fits the six
        // digits.
        std::fill_n(block.begin() + 148, 8, ' ');
        unsigned sum = 0;
        for (std::uint8_t byte : block) sum += byte;
        put(block, 148, 7, octal(sum, 7));
        block[155] = 0;
        archive.insert(archive.end(), block.begin(), block.end());
        if (data) {
            archive.insert(archive.end(), entry.content.begin(), entry.content.end());
            // Rounds up to a whole block: 512 header bytes and 3 of content make 515, which
            // becomes 1024. Empty content adds nothing.
            archive.resize((archive.size() + 511) / 512 * 512, 0);
        }
    }
    // Two zero blocks mark the end of a tar archive.
    archive.resize(archive.size() + 1024, 0);
    return archive;
}

const Credentials& credentials() {
    // Declared before `made`, so the folder exists when the initializer runs and is destroyed
    // after it.
    static const TempFolder folder;
    static const Credentials made = [] {
        Credentials c;
        c.folder = folder.path();
        c.ca = c.folder / "ca.pem";
        // The two extensions mark the certificate as one that may sign others; without them a
        // verifier can reject the chain.
        run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout " +
            shell_word(c.folder / "ca.key") + " -out " + shell_word(c.ca) + " -days 2 -subj '/CN=Test release CA'" +
            " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign");
        c.server_cert = c.folder / "server.pem";
        c.server_key = c.folder / "server.key";
        // The clients connect to a literal address, which TLS matches against an IP entry and not
        // a DNS one.
        issue(c, c.server_cert, c.server_key, "IP:127.0.0.1");
        c.wrong_host_cert = c.folder / "wrong.pem";
        c.wrong_host_key = c.folder / "wrong.key";
        // Same CA, other name: a refusal can come only from the host check.
        issue(c, c.wrong_host_cert, c.wrong_host_key, "DNS:wrong.example");
        c.untrusted_cert = c.folder / "untrusted.pem";
        c.untrusted_key = c.folder / "untrusted.key";
        // Right address, but signed by itself: here the missing trust is the one thing wrong.
        run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout " +
            shell_word(c.untrusted_key) + " -out " + shell_word(c.untrusted_cert) +
            " -days 2 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1");
        c.secret = c.folder / "release.key";
        c.other_secret = c.folder / "other.key";
        // `-W` makes a key without a password, so that signing does not stop at a prompt.
        run("minisign -G -W -p " + shell_word(c.folder / "release.pub") + " -s " + shell_word(c.secret));
        run("minisign -G -W -p " + shell_word(c.folder / "other.pub") + " -s " + shell_word(c.other_secret));
        c.pubkey = base64(slurp(c.folder / "release.pub"));
        c.other_pubkey = base64(slurp(c.folder / "other.pub"));
        return c;
    }();
    return made;
}

std::string sign(const Bytes& bytes, const fs::path& secret, const std::string& trusted_comment, SignatureKind kind) {
    // A folder for each call keeps signatures apart. The text is read back before the folder is
    // destroyed on return.
    TempFolder folder;
    const fs::path file = fs::path(folder.path()) / "package";
    write_bytes(file, bytes);
    run("minisign -S " + std::string(kind == SignatureKind::Legacy ? "-l " : "") + "-s " + shell_word(secret) + " -m " +
        shell_word(file) + " -t " + shell_word(trusted_comment));
    return slurp(file.string() + ".minisig");
}

std::string base64(const std::string& text) {
    static constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    // Three bytes become four characters: "ABC" is 0x414243 and gives "QUJD". Adding to `i` rather
    // than subtracting from the size keeps texts shorter than two bytes from wrapping around. The
    // casts stop bytes from 0x80 up from being sign-extended.
    for (; i + 2 < text.size(); i += 3) {
        const unsigned v = (static_cast<unsigned char>(text[i]) << 16) | (static_cast<unsigned char>(text[i + 1]) << 8) |
                           static_cast<unsigned char>(text[i + 2]);
        out += ALPHABET[(v >> 18) & 63];
        out += ALPHABET[(v >> 12) & 63];
        out += ALPHABET[(v >> 6) & 63];
        out += ALPHABET[v & 63];
    }
    // One byte left over gives two characters and two pads ("A" becomes "QQ=="), two bytes give
    // three and one ("AB" becomes "QUI=").
    if (i + 1 == text.size()) {
        const unsigned v = static_cast<unsigned char>(text[i]) << 16;
        out += ALPHABET[(v >> 18) & 63];
        out += ALPHABET[(v >> 12) & 63];
        out += "==";
    } else if (i + 2 == text.size()) {
        const unsigned v = (static_cast<unsigned char>(text[i]) << 16) | (static_cast<unsigned char>(text[i + 1]) << 8);
        out += ALPHABET[(v >> 18) & 63];
        out += ALPHABET[(v >> 12) & 63];
        out += ALPHABET[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

void write_bytes(const fs::path& path, const Bytes& bytes) {
    // A stream does not create folders, so the parents come first.
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

// Members are initialized in the order the class declares them, so `folder_` is set before `root_`
// reads it. Being declared later, `process_` is destroyed before the folder it serves from.
ReleaseServer::ReleaseServer(std::unique_ptr<TempFolder> folder, Process process, int port, bool secure)
    : folder_(std::move(folder)), root_(fs::path(folder_->path()) / "root"), process_(std::move(process)), port_(port),
      secure_(secure) {}

std::expected<ReleaseServer, std::string> ReleaseServer::start(const std::optional<fs::path>& cert,
                                                               const std::optional<fs::path>& key) {
    // Held by pointer, so the folder object stays where it is when the server is moved. Pass both
    // a certificate and a key, or neither.
    auto folder = std::make_unique<TempFolder>();
    const fs::path base = folder->path();
    fs::create_directories(base / "root");
    std::ofstream(base / "log").flush();
    std::vector<std::string> arguments{QUOREL_UPDATE_SERVER, "--root", (base / "root").string(), "--log",
                                       (base / "log").string(), "--port-file", (base / "port").string()};
    if (cert && key) {
        arguments.insert(arguments.end(), {"--cert", cert->string(), "--key", key->string()});
    }
    std::expected<Process, std::string> process = Process::spawn("/usr/bin/python3", arguments, Environment::current());
    if (!process) return std::unexpected(process.error());
    // The port file is read only after this line has arrived, since the port is not known before
    // the server runs.
    if (!process->wait_for_line("ready")) return std::unexpected(std::string("the release server did not start"));
    const std::optional<std::string> port = read_text((base / "port").string());
    if (!port) return std::unexpected(std::string("the release server wrote no port"));
    return ReleaseServer(std::move(folder), std::move(*process), std::stoi(*port), cert.has_value());
}

std::string ReleaseServer::origin() const {
    return std::string(secure_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

// Reads the log afresh at each call, so the result is a snapshot.
std::vector<std::string> ReleaseServer::requests() const {
    std::vector<std::string> lines;
    std::istringstream log(slurp(fs::path(folder_->path()) / "log"));
    for (std::string line; std::getline(log, line);) lines.push_back(line);
    return lines;
}

} // namespace quorel_desktop_lib::testing
