#pragma once
// The update component: the release feed, the signature check and the
// replacement of the program tree.
//
// The feed. The endpoint serves the release manifest, a JSON object:
//
//   {"version": "1.2.0",                  the release, "major.minor.patch"
//    "url": "https://…/quorel-1.2.0.tar", its package
//    "signature": "<base64>"}             the base64 of the package's minisign signature file
//
// (other members are ignored). A release is newer when its version is higher
// than the running one. Every request is HTTPS, redirects included, with the
// certificate and the host name checked, time-outs and a size cap.
//
// The signature is minisign's: the key id must be the public key's, the
// signature over the package ("Ed", or "ED" over its BLAKE2b-512 hash) and
// the global signature over signature and trusted comment must both verify.
// When a signed version is required, the trusted comment holds the field
// "version:<version>" (fields are separated by blanks) naming the version the
// manifest announces.
//
// The package is a POSIX tar archive (ustar, uncompressed) of the whole
// program tree, its file list included: folders and regular files only,
// relative paths with no ".." in them. It is unpacked into a new folder
// beside the installed tree, which then takes the tree's place by one
// rename. The tree is a folder of the program's own (the install rules put
// it at <prefix>/lib/quorel): a tree shared with other programs' files is
// never replaced.
//
// Does not: keep anything between calls, retry, or report progress.
//
// Threads: any; the calls share nothing.

#include "quorel_desktop_lib/context.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorel_desktop_lib::update_component {

using Bytes = std::vector<std::uint8_t>;

// The largest manifest and the largest package a request takes.
inline constexpr std::size_t MANIFEST_LIMIT = 64 * 1024;
inline constexpr std::size_t PACKAGE_LIMIT = 256 * 1024 * 1024;

// What went wrong, by kind; `description` is the component's own text.
enum class FailureKind : std::uint8_t {
    // The endpoint answered without a manifest (an unsuccessful status).
    NotPublished,
    // A request did not complete, its answer could not be read, or the
    // package's download was refused.
    Unreachable,
    // The signature did not verify, was not valid base64 or not valid text.
    Signature,
    Other,
};

struct Failure {
    FailureKind kind = FailureKind::Other;
    std::string description;
};

// The updater settings: the context's "updater" object, plus a CA bundle
// the tests trust instead of the system's (never read from the context).
struct Settings {
    std::string endpoint;
    std::string pubkey;
    bool require_signed_version = true;
    std::optional<std::filesystem::path> ca_file;
};

// Reads the "updater" object: "endpoints" a list of one "https://" address,
// "pubkey" a text, "requireSignedVersion" a switch.
[[nodiscard]] std::expected<Settings, std::string> settings_from(const nlohmann::ordered_json* object);

// A newer release the manifest announced: the update record.
struct Update {
    std::string version;
    std::string url;
    std::string signature; // the manifest's base64 text
};

// Checks `signature` (base64 of a minisign signature file) of `package`
// against `pubkey` (base64 of a minisign public key file). With a version,
// the trusted comment must name it.
[[nodiscard]] std::expected<void, Failure> verify(std::span<const std::uint8_t> package, std::string_view pubkey,
                                                  std::string_view signature,
                                                  std::optional<std::string_view> version);

// The release manifest `body` fetched from `url`: the release when it is
// newer than `running`, none otherwise; a body that is no manifest (not
// JSON, nested deeper than the program's JSON may be, a member missing or
// not a text, a version that is none) fails, kind Unreachable.
[[nodiscard]] std::expected<std::optional<Update>, Failure> read_manifest(std::span<const std::uint8_t> body,
                                                                          const std::string& url,
                                                                          const framework::Version& running);

// Unpacks the ustar archive `package` into the empty folder `folder`. Only
// folders and regular files are made, never outside `folder`; the first
// problem is the failure, and what was unpacked until then stays.
[[nodiscard]] std::expected<void, std::string> unpack(std::span<const std::uint8_t> package,
                                                      const std::filesystem::path& folder);

class Updater {
public:
    // Fails (kind Other) when the endpoint is not an HTTPS address, the
    // public key cannot be read or `running` is not a version.
    static std::expected<Updater, Failure> create(Settings settings, std::string running);

    // Fetches the manifest: the release when it is newer than the running
    // version, none otherwise.
    [[nodiscard]] std::expected<std::optional<Update>, Failure> check() const;
    // Fetches the release's package and verifies its signature; the bytes
    // only when it holds.
    [[nodiscard]] std::expected<Bytes, Failure> download(const Update& update) const;

private:
    Updater(Settings settings, std::string running) : settings_(std::move(settings)), running_(std::move(running)) {}
    Settings settings_;
    std::string running_;
};

// Where the program is installed: the tree that an update replaces and the
// program's path inside it.
struct Installation {
    std::filesystem::path tree;
    std::filesystem::path program; // relative to `tree`
};

// The program tree's list of its files, which the install rules write into
// the tree: one path a line, relative to the tree, "/" between its parts.
inline constexpr std::string_view FILE_LIST = "share/quorel/installed-files";

// Whether `where.tree` is provably the program's alone, so that replacing it
// whole takes nothing else with it: a folder (not a link) holding the file
// list, the list naming the program, and nothing in the tree but the files
// the list names and the folders above them (no link, no other file). A
// shared prefix such as ~/.local or /usr/local, whose bin/ holds other
// programs, never passes. The reason otherwise, beginning with the tree's
// path.
[[nodiscard]] std::expected<void, std::string> owned_tree(const Installation& where);

// Removes what earlier installations left beside the tree when they were
// stopped midway (the folders ".<tree name>.new-…"); what cannot be removed
// stays.
void remove_leftovers(const Installation& where);

// Unpacks `package` into a new folder beside `where.tree` (named
// ".<tree name>.new-…"), which must hold the program at the same place and
// pass `owned_tree` itself, and swaps the two folders by one rename; the old
// tree is removed. Only a tree that passes `owned_tree` is replaced, and the
// leftovers of earlier installations go first. On failure the installed
// tree is as it was and the new folder is gone.
[[nodiscard]] std::expected<void, std::string> install(std::span<const std::uint8_t> package,
                                                       const Installation& where);

} // namespace quorel_desktop_lib::update_component
