#pragma once
// What the updater's tests need: certificates and minisign keys made at
// test time, packages (tar archives) built in memory, signatures, and a
// release server on 127.0.0.1 with a log of the paths asked for.

#include "linux/support.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quorel_desktop_lib::testing {

using Bytes = std::vector<std::uint8_t>;

// One entry of a package: a regular file ('0'), a folder ('5'), a symbolic
// ('2') or hard ('1') link to `content`. A name of more than 100 bytes goes
// into the ustar prefix and name fields, split at a "/".
struct TarEntry {
    std::string name;
    std::string content;
    char type = '0';
    unsigned mode = 0644;
};
Bytes tar(const std::vector<TarEntry>& entries);

// Made once per test process: a CA and, signed by it, a certificate for
// 127.0.0.1 and one for the host "wrong.example"; a self-signed certificate
// for 127.0.0.1 no one trusts; two minisign key pairs.
struct Credentials {
    std::filesystem::path folder;
    std::filesystem::path ca;
    std::filesystem::path server_cert, server_key;
    std::filesystem::path wrong_host_cert, wrong_host_key;
    std::filesystem::path untrusted_cert, untrusted_key;
    std::filesystem::path secret, other_secret;
    std::string pubkey;       // base64 of the first public key file
    std::string other_pubkey; // of the second
};
const Credentials& credentials();

enum class SignatureKind { Prehashed, Legacy };

// The minisign signature file of `bytes` with `trusted_comment`, made by
// minisign with `secret`; its text.
std::string sign(const Bytes& bytes, const std::filesystem::path& secret, const std::string& trusted_comment,
                 SignatureKind kind = SignatureKind::Prehashed);
std::string base64(const std::string& text);
void write_bytes(const std::filesystem::path& path, const Bytes& bytes);

// A release server over a fresh folder: HTTPS with a certificate and key,
// plain HTTP without.
class ReleaseServer {
public:
    static std::expected<ReleaseServer, std::string> start(const std::optional<std::filesystem::path>& cert = std::nullopt,
                                                            const std::optional<std::filesystem::path>& key = std::nullopt);
    const std::filesystem::path& root() const { return root_; }
    // "https://127.0.0.1:<port>" (or "http://…").
    std::string origin() const;
    // The paths asked for so far, in order.
    std::vector<std::string> requests() const;

private:
    ReleaseServer(std::unique_ptr<TempFolder> folder, Process process, int port, bool secure);
    std::unique_ptr<TempFolder> folder_;
    std::filesystem::path root_;
    Process process_;
    int port_ = 0;
    bool secure_ = true;
};

} // namespace quorel_desktop_lib::testing
