/*
 * Tests update checks against a local release server and installations against program trees in
 * temporary folders. `Feed` joins a server, an `UpdateState` and two lists of announcements: a
 * test publishes a package and its manifest, runs a check, then looks at what is held, what was
 * announced and what the server was asked for. The installation tests put a `Ready` straight into
 * an `UpdateState`, so they need no server, and most pass a callback in place of the real exec.
 * The last tests drive the loop, the choice of distribution and the thread start through injected
 * functions, without waiting or touching real folders.
 */
#include "quorel_desktop_lib/updater.hpp"

#include "quorel_desktop_lib/commands.hpp"
#include "update_support.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace quorel_desktop_lib::updater {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using testing::credentials;
using testing::ReleaseServer;
using testing::SignatureKind;
using testing::TarEntry;
using testing::TempFolder;
using update_component::FailureKind;

// The version the checks compare against: "1.2.0" counts as newer, and publishing this same
// version must hold nothing.
constexpr const char* RUNNING = "1.1.1";
// Used both to build the endpoint and to count lines of the server's log, so it has to match the
// logged path exactly.
constexpr const char* MANIFEST = "/quorel/latest.json";
const std::string NOT_PUBLISHED = "No updates have been published yet.";
const std::string UNREACHABLE = "Couldn't reach the update server. Check your internet connection.";
const std::string BAD_SIGNATURE = "An update was found, but its signature didn't match, so it wasn't downloaded.";

// The mode matters for the program, which has to be executable; the other files keep the default.
TarEntry file(std::string name, std::string content, unsigned mode = 0644) {
    return {.name = std::move(name), .content = std::move(content), .type = '0', .mode = mode};
}
TarEntry folder(std::string name) { return {.name = std::move(name), .content = "", .type = '5', .mode = 0755}; }
// The target travels in `content`, which `testing::tar` writes into the link name field. `type` is
// '2' for a symbolic link and '1' for a hard one.
TarEntry link(std::string name, std::string target, char type) {
    return {.name = std::move(name), .content = std::move(target), .type = type, .mode = 0777};
}

// The program tree's file list naming `files` and itself.
std::string file_list(std::vector<std::string> files) {
    // The list is a file of the tree too, so it names itself, last. For {"bin/quorel"} the text is
    // "bin/quorel" and then the list's own path, each ended by a newline.
    files.emplace_back(update_component::FILE_LIST);
    std::string text;
    for (const std::string& name : files) text += name + "\n";
    return text;
}

// The program is a script that writes its own path to the file named by QUOREL_STUB_OUT, so a test
// can see that it ran and from where. `marker` becomes the content of the release file and tells
// the new tree from the old, which says "old". Its first two entries are the folder and the
// program; a test below flips a byte by its offset and relies on that order.
Bytes release_package(const std::string& marker = "new") {
    return testing::tar({folder("bin/"), file("bin/quorel", "#!/bin/sh\necho \"$0\" > \"$QUOREL_STUB_OUT\"\n", 0755),
                         file("share/quorel/release", marker),
                         file(std::string(update_component::FILE_LIST),
                              file_list({"bin/quorel", "share/quorel/release"}))});
}

// The signature covers this comment, so its "version:" field ties the package to one version: a
// manifest that offers another one is refused.
std::string trusted_comment(const std::string& version) {
    return "timestamp:1800000000 file:quorel-" + version + ".tar version:" + version;
}

// A release server over HTTPS with the test CA, and a check's parts aimed at it.
struct Feed {
    // `value()` throws when the server did not start, so the test fails here rather than at some
    // later check.
    ReleaseServer server = ReleaseServer::start(credentials().server_cert, credentials().server_key).value();
    UpdateState state;
    std::vector<std::string> shown;
    std::vector<std::string> sent;

    // Built anew at each call, so a test can change one field of its copy and leave the rest
    // valid.
    update_component::Settings settings() const {
        return {.endpoint = server.origin() + MANIFEST,
                .pubkey = credentials().pubkey,
                .require_signed_version = true,
                .ca_file = credentials().ca};
    }
    // The callbacks hold `this`, so the Feed must stay in place for as long as they may be called.
    Announce announce() {
        return {.show_update = [this](const std::string& v) { shown.push_back(v); },
                .update_ready = [this](const std::string& v) { sent.push_back(v); }};
    }
    // The name has to be qualified: inside Feed a plain `check` finds this member and not the
    // function of the namespace.
    std::expected<std::optional<std::string>, Failure> check() { return updater::check(state, settings(), RUNNING, announce()); }

    // Publishes `package` as `version` with the signature file text `signature`.
    void publish(const std::string& version, const Bytes& package, const std::string& signature_b64) {
        // Must come before the manifest is written, because this call also creates the "quorel"
        // folder that the stream below needs.
        testing::write_bytes(server.root() / "quorel" / ("quorel-" + version + ".tar"), package);
        nlohmann::ordered_json manifest{{"version", version},
                                        {"url", server.origin() + "/quorel/quorel-" + version + ".tar"},
                                        {"signature", signature_b64}};
        // The stream is a temporary and is closed by the end of the statement, so a check that
        // follows reads a complete manifest.
        std::ofstream(server.root() / "quorel" / "latest.json") << manifest.dump();
    }
    void publish_signed(const std::string& version, const Bytes& package,
                        SignatureKind kind = SignatureKind::Prehashed) {
        // Signs the very bytes that are served, with the key whose public half is in `settings()`.
        // The whole text of the signature file is then encoded once more for the manifest.
        publish(version, package, testing::base64(testing::sign(package, credentials().secret, trusted_comment(version), kind)));
    }
    // Counts requests for the manifest path alone; those for packages or other paths are in the
    // same log and are left out.
    long manifest_requests() const {
        const std::vector<std::string> requests = server.requests();
        return std::count(requests.begin(), requests.end(), MANIFEST);
    }
};

// --- the feed ------------------------------------------------------------------

TEST(UpdateCheck, HoldsAVerifiedReleaseAndAnswersLaterChecksWithoutARequest) {
    // Both signature kinds must be taken. A new Feed for each round starts the request count and
    // the announcements from zero.
    for (const SignatureKind kind : {SignatureKind::Prehashed, SignatureKind::Legacy}) {
        Feed feed;
        const Bytes package = release_package();
        feed.publish_signed("1.2.0", package, kind);
        const auto first = feed.check();
        ASSERT_TRUE(first.has_value()) << first.error().description;
        EXPECT_EQ(*first, std::optional<std::string>("1.2.0"));
        EXPECT_EQ(feed.state.version(), std::optional<std::string>("1.2.0"));
        EXPECT_EQ(feed.shown, std::vector<std::string>{"1.2.0"});
        EXPECT_EQ(feed.sent, std::vector<std::string>{"1.2.0"});
        EXPECT_EQ(feed.manifest_requests(), 1);

        // The second check has to answer from `state`: the request count stays at 1 and neither
        // callback runs again.
        const auto second = feed.check();
        ASSERT_TRUE(second.has_value());
        EXPECT_EQ(*second, std::optional<std::string>("1.2.0"));
        EXPECT_EQ(feed.manifest_requests(), 1) << "a held update needs no request";
        EXPECT_EQ(feed.shown.size(), 1U);
        EXPECT_EQ(feed.sent.size(), 1U);

        // Comparing the bytes shows that the download is held unchanged, not just its version.
        std::optional<Ready> held = feed.state.take();
        ASSERT_TRUE(held.has_value());
        EXPECT_EQ(held->bytes, package);
    }
}

TEST(UpdateCheck, GetUpdateAnswersTheHeldVersion) {
    Feed feed;
    commands::Services services;
    // The command reads the same state that `check` fills, so the answer changes without the
    // services being told.
    services.ready_version = [&feed] { return feed.state.version(); };
    const auto get_update = [&services] {
        // The reply must have arrived by the time `invoke` returns. If the callback did not run,
        // the outer `value()` throws; the inner one throws if the command failed.
        std::optional<commands::Result> reply;
        framework::Invoke call{.command = "get_update",
                               .arguments = nlohmann::ordered_json::object(),
                               .window = "settings",
                               .reply = [&reply](commands::Result result) { reply = std::move(result); }};
        EXPECT_TRUE(commands::invoke(services, call));
        return reply.value().value().dump();
    };
    EXPECT_EQ(get_update(), R"({"ready":null})");
    feed.publish_signed("1.2.0", release_package());
    ASSERT_TRUE(feed.check().has_value());
    EXPECT_EQ(get_update(), R"({"ready":"1.2.0"})");
}

TEST(UpdateCheck, NoNewerReleaseHoldsNothing) {
    Feed feed;
    // A signed release of the running version is not newer. The check succeeds with an empty
    // optional, which is different from a failure.
    feed.publish_signed(RUNNING, release_package());
    const auto checked = feed.check();
    ASSERT_TRUE(checked.has_value());
    EXPECT_EQ(*checked, std::nullopt);
    EXPECT_EQ(feed.state.version(), std::nullopt);
    EXPECT_TRUE(feed.shown.empty());
}

TEST(UpdateCheck, FollowsHttpsRedirects) {
    Feed feed;
    feed.publish_signed("1.2.0", release_package());
    // The manifest moves to another path, and a ".redirect" file beside the old one holds its new
    // address. That address is HTTPS on the same server, so the certificate is still the right
    // one.
    fs::rename(feed.server.root() / "quorel" / "latest.json", feed.server.root() / "moved.json");
    std::ofstream(feed.server.root() / "quorel" / "latest.json.redirect") << feed.server.origin() << "/moved.json";
    const auto checked = feed.check();
    ASSERT_TRUE(checked.has_value()) << checked.error().description;
    EXPECT_EQ(*checked, std::optional<std::string>("1.2.0"));
}

TEST(UpdateCheck, NoManifestMeansNothingPublished) {
    // The server runs but has no manifest. This must be told apart from a server that cannot be
    // reached, since the user sees another text.
    Feed feed;
    const auto checked = feed.check();
    ASSERT_FALSE(checked.has_value());
    EXPECT_EQ(checked.error().kind, FailureKind::NotPublished);
    EXPECT_EQ(describe(checked.error()), NOT_PUBLISHED);
}

TEST(UpdateCheck, ServerDownCannotBeReachedAndIsLogged) {
    Feed feed;
    // The key and the CA stay valid; the endpoint is the one field that changes.
    update_component::Settings settings = feed.settings();
    // A port nothing listens on: the test server's own, once it is gone.
    {
        // Destroyed at the end of the block, while its endpoint text has been copied out.
        Feed gone;
        settings.endpoint = gone.settings().endpoint;
    }
    ::testing::internal::CaptureStderr();
    // `check_for_update` is the layer above `check`: it returns the text meant for the user and
    // writes the technical reason to standard error. The next lines test both halves.
    const auto status = check_for_update(feed.state, settings, RUNNING, feed.announce());
    const std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(status.has_value());
    EXPECT_EQ(status.error(), UNREACHABLE);
    // The logged line opens with the full endpoint, so the log tells which address failed, and it
    // is one complete line.
    EXPECT_TRUE(log.starts_with("updater: " + settings.endpoint + ": ")) << log;
    EXPECT_TRUE(log.ends_with("\n"));
}

TEST(UpdateCheck, RefusesPlainHttpUntrustedCertificatesAndWrongHosts) {
    // A plain HTTP endpoint, and an HTTPS one that redirects to plain HTTP.
    {
        Feed feed;
        ReleaseServer plain = ReleaseServer::start().value();
        update_component::Settings settings = feed.settings();
        settings.endpoint = plain.origin() + MANIFEST;
        // The plain endpoint is passed to `check` directly, past the reading of settings, so the
        // check itself has to refuse it.
        const auto direct = check(feed.state, settings, RUNNING, feed.announce());
        ASSERT_FALSE(direct.has_value());
        std::ofstream(feed.server.root() / "quorel" / "latest.json.redirect") << plain.origin() << MANIFEST;
        const auto redirected = feed.check();
        ASSERT_FALSE(redirected.has_value());
        EXPECT_EQ(feed.manifest_requests(), 1);
        EXPECT_TRUE(plain.requests().empty());
        // Settings that name a plain HTTP endpoint are already refused when they are read.
        const nlohmann::ordered_json object = nlohmann::ordered_json::parse(
            R"({"endpoints":["http://127.0.0.1/quorel/latest.json"],"pubkey":"k","requireSignedVersion":true})");
        EXPECT_FALSE(update_component::settings_from(&object).has_value());
    }
    struct Server {
        fs::path cert;
        fs::path key;
    };
    // Each server fails one test of the certificate. The first has the right address but is signed
    // by itself; the second is signed by the trusted CA but for another host.
    for (const Server& bad : {Server{credentials().untrusted_cert, credentials().untrusted_key},
                              Server{credentials().wrong_host_cert, credentials().wrong_host_key}}) {
        Feed feed;
        ReleaseServer other = ReleaseServer::start(bad.cert, bad.key).value();
        // The settings still trust the test CA, so the wrong host is not refused for lack of
        // trust.
        update_component::Settings settings = feed.settings();
        settings.endpoint = other.origin() + MANIFEST;
        const auto checked = check(feed.state, settings, RUNNING, feed.announce());
        ASSERT_FALSE(checked.has_value()) << bad.cert;
        EXPECT_EQ(describe(checked.error()), UNREACHABLE) << checked.error().description;
        // The connection ends in the TLS handshake, before a request is sent, so the log stays
        // empty.
        EXPECT_TRUE(other.requests().empty()) << bad.cert;
    }
}

TEST(UpdateCheck, ManifestOverTheSizeCapIsRefused) {
    Feed feed;
    // Nothing has been published in this test, so the folder has to be made here; the stream would
    // not create it.
    fs::create_directories(feed.server.root() / "quorel");
    // One byte over the limit: 65537 spaces against 65536.
    std::ofstream(feed.server.root() / "quorel" / "latest.json")
        << std::string(update_component::MANIFEST_LIMIT + 1, ' ');
    const auto checked = feed.check();
    ASSERT_FALSE(checked.has_value());
    // Spaces alone are not a manifest either, so the test also looks for the size in the message,
    // to be sure which rule refused it.
    EXPECT_EQ(checked.error().kind, FailureKind::Other);
    EXPECT_NE(checked.error().description.find("larger than 65536 bytes"), std::string::npos);
}

// A download that ends before its announced length is a failed request:
// nothing is held, nothing announced.
TEST(UpdateCheck, ATruncatedDownloadHoldsNothing) {
    Feed feed;
    feed.publish_signed("1.2.0", release_package());
    // An empty file of this name beside the package makes the server end the download early. The
    // package and its signature stay as published, so the broken transfer is the only fault.
    testing::write_bytes(feed.server.root() / "quorel" / "quorel-1.2.0.tar.truncate", Bytes{});
    const auto checked = feed.check();
    ASSERT_FALSE(checked.has_value());
    // The user is told that the server could not be reached, not that the signature was bad.
    EXPECT_EQ(describe(checked.error()), UNREACHABLE) << checked.error().description;
    EXPECT_EQ(feed.state.version(), std::nullopt);
    EXPECT_TRUE(feed.shown.empty());
    EXPECT_TRUE(feed.sent.empty());
    // The same package whole is taken.
    fs::remove(feed.server.root() / "quorel" / "quorel-1.2.0.tar.truncate");
    // The same Feed is used again: a failed check must leave nothing behind that stops the next
    // one.
    const auto again = feed.check();
    ASSERT_TRUE(again.has_value()) << again.error().description;
    EXPECT_EQ(feed.state.version(), std::optional<std::string>("1.2.0"));
}

// A manifest is read like every JSON the program reads: nested at most 128
// deep.
TEST(UpdateCheck, AManifestNestedDeeperThanTheFilesMayBeIsRefused) {
    Feed feed;
    feed.publish_signed("1.2.0", release_package());
    const fs::path manifest = feed.server.root() / "quorel" / "latest.json";
    // Parsed once, so each variant below starts from the same published manifest and not from the
    // one before.
    nlohmann::ordered_json published = nlohmann::ordered_json::parse(*testing::read_text(manifest.string()));
    // The manifest object is the first level, so `levels - 1` arrays go inside it. For 3 levels
    // the text ends in `,"extra":[[]]}`. The closing brace is taken off first and put back at the
    // end; `levels` must be at least 1.
    const auto with_extra = [&](std::size_t levels) {
        std::string text = published.dump();
        text.pop_back();
        text += R"(,"extra":)" + std::string(levels - 1, '[') + std::string(levels - 1, ']') + "}";
        std::ofstream(manifest) << text;
    };
    // One level too many: the object and 128 arrays in it.
    with_extra(129);
    const auto refused = feed.check();
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().description, feed.server.origin() + MANIFEST + ": not a release manifest");
    EXPECT_EQ(feed.state.version(), std::nullopt);
    // Exactly at the limit, which is still allowed. It also shows that a key the updater does not
    // know is no reason to refuse a manifest.
    with_extra(128);
    const auto taken = feed.check();
    ASSERT_TRUE(taken.has_value()) << taken.error().description;
    EXPECT_EQ(*taken, std::optional<std::string>("1.2.0"));
}

// --- signatures -------------------------------------------------------------

std::string flip_bit_of_line(const std::string& signature, std::size_t line, std::string_view replacement) {
    // Replaces a whole line, counted from 0, and gives each line a newline again. `at` throws if
    // the signature has no such line.
    std::vector<std::string> lines;
    std::istringstream in(signature);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    lines.at(line) = std::string(replacement);
    std::string out;
    for (const std::string& l : lines) out += l + "\n";
    return out;
}

TEST(UpdateCheck, RefusesEveryBadSignatureAndHoldsNothing) {
    const Bytes package = release_package();
    Bytes flipped = package;
    // Offset 600 lies in the second header block, at 600 - 512 = 88, in the unused end of the
    // program's name field. A zero byte becomes 4: the file contents stay the same, yet the
    // signature must fail.
    flipped[600] ^= 0x04;
    const std::string good = testing::sign(package, credentials().secret, trusted_comment("1.2.0"));
    const std::string legacy = testing::sign(package, credentials().secret, trusted_comment("1.2.0"), SignatureKind::Legacy);
    // The two kinds: "ED" (prehashed) and "Ed" (legacy) open the signature line.
    const auto line_of = [](const std::string& text, int wanted) {
        // Counts lines from 0: the untrusted comment, the signature, then the trusted comment.
        std::istringstream lines(text);
        std::string line;
        for (int i = 0; i <= wanted; ++i) std::getline(lines, line);
        return line;
    };
    // The first two bytes show through the base64. "ED" is 0x45 0x44, whose leading groups of six
    // bits are 17 and 20, so "RU"; "Ed" is 0x45 0x64 with 17 and 22, so "RW". These assertions
    // also confirm the line numbers that the cases below replace.
    ASSERT_TRUE(line_of(good, 1).starts_with("RU"));
    ASSERT_TRUE(line_of(legacy, 1).starts_with("RW"));
    ASSERT_TRUE(line_of(good, 2).starts_with("trusted comment: "));
    // `served` may differ from the bytes that were signed, and `name` only labels a failure.
    struct Case {
        const char* name;
        Bytes served;
        std::string signature_b64;
    };
    // The edited comment still names version 1.2.0, so it must fail on the signature over the
    // comment and not on the version. The last two cases are the reverse: their signatures are
    // valid, and they are refused because the comment names another version or none, which
    // `require_signed_version` forbids.
    const std::vector<Case> cases{
        {"a flipped bit, prehashed", flipped, testing::base64(good)},
        {"a flipped bit, legacy", flipped, testing::base64(legacy)},
        {"an edited trusted comment", package,
         testing::base64(flip_bit_of_line(good, 2, "trusted comment: timestamp:1800000000 file:other version:1.2.0"))},
        {"another key", package,
         testing::base64(testing::sign(package, credentials().other_secret, trusted_comment("1.2.0")))},
        {"garbled base64", package, "%%not*base64%%"},
        {"garbled base64 inside", package, testing::base64(flip_bit_of_line(good, 1, "RUQ!!!!"))},
        {"an empty signature", package, ""},
        {"not text", package, testing::base64("untrusted comment: \xff\xfe\n")},
        {"another version named", package,
         testing::base64(testing::sign(package, credentials().secret, trusted_comment("1.3.0")))},
        {"no version named", package,
         testing::base64(testing::sign(package, credentials().secret, "timestamp:1800000000 file:quorel-1.2.0.tar"))},
    };
    for (const Case& bad : cases) {
        Feed feed;
        // Offered as 1.2.0 in each case, which is newer than the running version, so the check
        // does not stop before the signature.
        feed.publish("1.2.0", bad.served, bad.signature_b64);
        const auto checked = feed.check();
        ASSERT_FALSE(checked.has_value()) << bad.name;
        // The kind is tested as well, because a refusal for another reason would show that the
        // signature was not what stopped it. Text that cannot be decoded and an empty signature
        // count as signature failures too.
        EXPECT_EQ(checked.error().kind, FailureKind::Signature) << bad.name << ": " << checked.error().description;
        EXPECT_EQ(describe(checked.error()), BAD_SIGNATURE) << bad.name;
        EXPECT_EQ(feed.state.version(), std::nullopt) << bad.name;
        EXPECT_TRUE(feed.shown.empty() && feed.sent.empty()) << bad.name;
    }
}

TEST(UpdateCheck, SignedVersionIsOnlyRequiredWhenTheSettingsSaySo) {
    Feed feed;
    const Bytes package = release_package();
    // A valid signature whose comment names no version, as in the last case above. With the
    // requirement switched off it is taken.
    feed.publish("1.2.0", package,
                 testing::base64(testing::sign(package, credentials().secret, "timestamp:1800000000")));
    update_component::Settings settings = feed.settings();
    settings.require_signed_version = false;
    const auto checked = check(feed.state, settings, RUNNING, feed.announce());
    ASSERT_TRUE(checked.has_value()) << checked.error().description;
    EXPECT_EQ(*checked, std::optional<std::string>("1.2.0"));
}

TEST(UpdateDescribe, NamesEachKindOfFailure) {
    // The first three kinds have fixed texts that leave the description out, so "x" must not show
    // up. The kind `Other` puts its description in brackets.
    EXPECT_EQ(describe({FailureKind::NotPublished, "x"}), NOT_PUBLISHED);
    EXPECT_EQ(describe({FailureKind::Unreachable, "x"}), UNREACHABLE);
    EXPECT_EQ(describe({FailureKind::Signature, "x"}), BAD_SIGNATURE);
    EXPECT_EQ(describe({FailureKind::Other, "pubkey: no key"}), "Couldn't check for updates (pubkey: no key).");
}

// --- installation -----------------------------------------------------------

// An installed program tree "app" with its program, in a fresh folder, and
// the marker in a state folder beside it.
struct Installed {
    // The order of these members matters: `base` is made from `temporary`, and `where` and
    // `marker` from `base`.
    TempFolder temporary;
    fs::path base = temporary.path();
    update_component::Installation where{.tree = base / "app", .program = "bin/quorel"};
    // The folders above the marker are not made here; installing has to create them.
    fs::path marker = base / "state" / "quorel" / "show-whats-new";

    // Builds a tree that counts as the program's own: the files in it are the listed ones and the
    // list itself. The content "old" lets tests see whether the tree was replaced.
    Installed() {
        testing::write_bytes(where.tree / "bin" / "quorel", Bytes{'o', 'l', 'd'});
        fs::permissions(where.tree / "bin" / "quorel", fs::perms::owner_all);
        testing::write_bytes(where.tree / "share" / "quorel" / "release", Bytes{'o', 'l', 'd'});
        const std::string list = file_list({"bin/quorel", "share/quorel/release"});
        testing::write_bytes(where.tree / update_component::FILE_LIST, Bytes(list.begin(), list.end()));
    }
    // Names of files and folders under `base`, so that comparing two listings shows what was added
    // or removed. It does not see changed contents, which the tests read separately.
    std::set<std::string> listing() const {
        std::set<std::string> names;
        for (const auto& entry : fs::recursive_directory_iterator(base)) names.insert(entry.path().string());
        return names;
    }
};

// Skips the download and the check of its signature. Installing works on the held bytes, and the
// tests below install with this empty signature.
Ready ready(const Bytes& package, const std::string& version = "1.2.0") {
    return Ready{.update = {.version = version, .url = "https://127.0.0.1/x.tar", .signature = ""}, .bytes = package};
}

// For tests where installation must fail before the restart. ADD_FAILURE records the failure
// without ending the test, so a text still has to be returned, as after a failed exec.
std::string refuse_exec(const fs::path&) {
    ADD_FAILURE() << "no program may start";
    return "not started";
}

TEST(UpdateInstall, WithNothingHeldNoUpdateIsReady) {
    Installed installed;
    UpdateState state;
    // With nothing held, the call ends before the marker is written, so the next start has nothing
    // new to show.
    const auto done = install(state, installed.marker, installed.where, refuse_exec);
    ASSERT_FALSE(done.has_value());
    EXPECT_EQ(done.error(), "No update is ready.");
    EXPECT_FALSE(fs::exists(installed.marker));
}

TEST(UpdateInstall, RefusesPackagesThatLeaveTheirFolderAndWritesNothingOutside) {
    // The first entry is what each case is about, and its name labels failures. In the last two,
    // the part that leaves the folder sits in the prefix field alone: "../", 50 letters, "/" and
    // 90 letters make 144 bytes, split at index 53. A reader that looked at the name field only
    // would see 90 harmless letters.
    const std::vector<std::vector<TarEntry>> packages{
        {file("../x", "out")},
        {file("bin/../../x", "out")},
        {file("/tmp/quorel-escape-x", "out")},
        {link("bin/link", "../../x", '2')},
        {link("bin/hard", "../x", '1')},
        // A sound archive without the program.
        {file("share/quorel/release", "new")},
        // Names that leave through the ustar prefix field.
        {file("../" + std::string(50, 'a') + "/" + std::string(90, 'b'), "out")},
        {file("/tmp/quorel-escape-" + std::string(40, 'c') + "/" + std::string(80, 'd'), "out")},
    };
    for (const std::vector<TarEntry>& entries : packages) {
        Installed installed;
        // Put first so that a package is not refused merely for lacking the program; the case
        // about just that takes it out again.
        std::vector<TarEntry> full{file("bin/quorel", "#!/bin/sh\n", 0755)};
        if (entries[0].name.starts_with("share")) full.clear();
        full.insert(full.end(), entries.begin(), entries.end());
        UpdateState state;
        state.store(ready(testing::tar(full)));
        // Taken before the installation, to be compared with what is there after it.
        const std::set<std::string> before = installed.listing();
        const auto done = install(state, installed.marker, installed.where, refuse_exec);
        ASSERT_FALSE(done.has_value()) << entries[0].name;
        EXPECT_FALSE(fs::exists(installed.marker)) << entries[0].name;
        // The update leaves the state even though installing failed, so the same package is not
        // tried a second time from memory.
        EXPECT_EQ(state.version(), std::nullopt);
        std::set<std::string> after = installed.listing();
        // The marker's folder was made for the marker.
        after.erase((installed.base / "state").string());
        // Only the folders are taken out of the comparison; a marker file left in them would still
        // show up as a difference.
        after.erase((installed.base / "state" / "quorel").string());
        EXPECT_EQ(after, before) << entries[0].name << ": " << done.error();
        // This path lies outside `base`, where the listing cannot see it.
        EXPECT_FALSE(fs::exists("/tmp/quorel-escape-x"));
        EXPECT_EQ(*testing::read_text((installed.where.tree / "share" / "quorel" / "release").string()), "old");
    }
}

TEST(UpdateInstall, AMarkerThatCannotBeWrittenIsToldAndTheInstallGoesOn) {
    Installed installed;
    // A folder where the marker belongs.
    fs::create_directories(installed.marker);
    UpdateState state;
    state.store(ready(release_package("new"), "1.2.0"));
    // Collects the paths handed to the callback, to show that the restart was tried exactly once
    // and with the program in the installed tree.
    std::vector<fs::path> started;
    ::testing::internal::CaptureStderr();
    const auto done = install(state, installed.marker, installed.where, [&](const fs::path& program) {
        started.push_back(program);
        // An exec that works does not come back, so returning a text stands for a failed one.
        // `install` passes it on behind "restart: ".
        return std::string("not started");
    });
    const std::string errors = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(done.has_value());
    EXPECT_EQ(done.error(), "restart: not started");
    EXPECT_EQ(started, std::vector<fs::path>{installed.where.tree / "bin" / "quorel"});
    // The tree was swapped before the restart was tried, and a failed restart does not bring the
    // old one back.
    EXPECT_EQ(testing::read_text((installed.where.tree / "share" / "quorel" / "release").string()), "new");
    // Opening a folder for writing fails with this system message. It goes to standard error and
    // is not part of the result.
    EXPECT_NE(errors.find("failed to write " + installed.marker.string() + ": Is a directory\n"), std::string::npos)
        << errors;
}

TEST(UpdateInstall, SwapsTheTreeWritesTheMarkerAndExecutesTheNewProgram) {
    Installed installed;
    const fs::path out = installed.base / "stub-ran";
    UpdateState state;
    state.store(ready(release_package("new"), "1.2.0"));
    ::setenv("QUOREL_STUB_OUT", out.c_str(), 1);
    // A real exec replaces the process, so the installation runs in a child and the parent looks
    // at the outcome. The variable is set before the fork, so the child inherits it.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // On success this does not return: the script takes over the child and ends with status 0.
        // If it does return, the child leaves through `_exit`, without the destructors and exit
        // handlers that belong to the parent, and the status 3 fails the test.
        const auto done = install(state, installed.marker, installed.where, exec_program);
        std::fprintf(stderr, "install returned: %s\n", done ? "" : done.error().c_str());
        ::_exit(3);
    }
    int status = 0;
    // Waiting first means that the script has finished writing before its output is read.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::unsetenv("QUOREL_STUB_OUT");
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The script wrote the path it was started by. It has to be the usual place in the tree and
    // not the folder the package was unpacked in; the newline comes from `echo`.
    EXPECT_EQ(testing::read_text(out.string()), (installed.where.tree / "bin" / "quorel").string() + "\n");
    // The marker holds the bare version, without a newline.
    EXPECT_EQ(testing::read_text(installed.marker.string()), "1.2.0");
    EXPECT_EQ(testing::read_text((installed.where.tree / "share" / "quorel" / "release").string()), "new");
    // Nothing is left beside the tree: the old one is gone.
    std::set<std::string> top;
    // Looks one level deep only, enough to find an unpacked or set-aside folder beside "app".
    for (const auto& entry : fs::directory_iterator(installed.base)) top.insert(entry.path().filename().string());
    EXPECT_EQ(top, (std::set<std::string>{"app", "state", "stub-ran"}));
}

// A package's name longer than the name field comes in two parts, the ustar
// prefix field and the name field, and lands where the whole name says.
TEST(UpdateInstall, ALongNameFromThePrefixFieldLandsInItsPlace) {
    Installed installed;
    // 13 + 60 + 1 + 80 + 5 = 159 bytes. The split falls on the slash at index 73, leaving 73 bytes
    // for the prefix and 85 for the name.
    const std::string long_name = "share/quorel/" + std::string(60, 'l') + "/" + std::string(80, 'm') + ".json";
    ASSERT_GT(long_name.size(), 100u);
    const Bytes package = testing::tar({file("bin/quorel", "#!/bin/sh\n", 0755), file(long_name, "long"),
                                        file(std::string(update_component::FILE_LIST),
                                             file_list({"bin/quorel", long_name}))});
    // The helper did split it: the name field alone holds no "share/".
    ASSERT_EQ(std::string(reinterpret_cast<const char*>(package.data()) + 512 * 2 + 345, 12), "share/quorel");
    // Calls the component directly, so no state, marker or restart takes part.
    const auto installed_ok = update_component::install(package, installed.where);
    ASSERT_TRUE(installed_ok.has_value()) << installed_ok.error();
    EXPECT_EQ(testing::read_text((installed.where.tree / long_name).string()), "long");
}

// A tree to install into, as a table: the path of each file in it (a link
// when the content starts with "->").
void lay_out(const fs::path& root, const std::vector<std::pair<std::string, std::string>>& files) {
    // The text after "->" is the link's target as written, so a relative one counts from the
    // folder of the link. Parent folders are made as needed, and an existing file is overwritten.
    for (const auto& [name, content] : files) {
        fs::create_directories((root / name).parent_path());
        if (content.starts_with("->")) fs::create_symlink(content.substr(2), root / name);
        else testing::write_bytes(root / name, Bytes(content.begin(), content.end()));
    }
    // Comes after the loop because both calls follow links: where "bin/quorel" is a link, its
    // target has to exist by then, and it is the target that becomes executable.
    if (fs::exists(root / "bin" / "quorel")) fs::permissions(root / "bin" / "quorel", fs::perms::owner_all);
}

// Paths relative to `root`. Folders are left out, but a link to a folder is kept; the second test
// is needed because `is_directory` follows links.
std::set<std::string> files_under(const fs::path& root) {
    std::set<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (!entry.is_directory() || entry.is_symlink()) names.insert(entry.path().lexically_relative(root).string());
    return names;
}

// The program installed into a prefix the user shares with other programs
// (~/.local, /usr/local): a signed update replaces only the program's own
// tree, and every other file under the prefix is still there afterwards.
TEST(UpdateInstall, SharedPrefixKeepsEveryUnrelatedFile) {
    TempFolder temporary;
    const fs::path prefix = fs::path(temporary.path()) / "local";
    // Names the program's files relative to its own tree in lib/quorel, not to the prefix.
    const std::string list = file_list({"bin/quorel", "share/quorel/release"});
    lay_out(prefix, {
                        {"lib/quorel/bin/quorel", "old"},
                        {"lib/quorel/share/quorel/release", "old"},
                        {"lib/quorel/" + std::string(update_component::FILE_LIST), list},
                        {"bin/quorel", "->../lib/quorel/bin/quorel"},
                        {"bin/other-program", "other"},
                        {"lib/other/library.so", "other"},
                        {"share/applications/com.kelvro.quorel.desktop", "entry"},
                        {"share/quorel/library/overrides/koi-pond.json", "{}"},
                        {"state/quorel/pond-memory.json", "{}"},
                        {"state/quorel/log.txt", "log"},
                    });
    const std::set<std::string> before = files_under(prefix);

    // The program as the process sees it: the link resolved.
    const std::optional<update_component::Installation> where =
        installation_of(fs::canonical(prefix / "bin" / "quorel"));
    ASSERT_TRUE(where);
    // The tree is what remains when "bin/quorel" is taken off the resolved path. Taken from the
    // unresolved link, it would have been the whole prefix.
    EXPECT_EQ(where->tree, fs::canonical(prefix / "lib" / "quorel"));
    ASSERT_TRUE(update_component::owned_tree(*where)) << update_component::owned_tree(*where).error();
    UpdateState state;
    state.store(ready(release_package("new")));
    // Without a marker path no marker is written. The callback returns, so the test can go on to
    // look at the files.
    const auto done = install(state, std::nullopt, where, [](const fs::path&) { return std::string("not started"); });
    ASSERT_FALSE(done.has_value());
    EXPECT_EQ(done.error(), "restart: not started");
    EXPECT_EQ(testing::read_text((prefix / "lib/quorel/share/quorel/release").string()), "new");
    // Read through the link in bin/, which was not touched: it names a path, so it now leads to
    // the new program.
    EXPECT_EQ(testing::read_text((prefix / "bin/quorel").string()), "#!/bin/sh\necho \"$0\" > \"$QUOREL_STUB_OUT\"\n");
    // Compares names only. The package has the same three files as the old tree, so the sets must
    // be equal, and the loop below reads the contents of three unrelated files.
    EXPECT_EQ(files_under(prefix), before);
    for (const std::string name : {"bin/other-program", "lib/other/library.so", "state/quorel/log.txt"})
        EXPECT_EQ(testing::read_text((prefix / name).string()), name.starts_with("state") ? "log" : "other");
}

// The program copied straight into a shared prefix's bin/ (an older layout,
// or by hand): its tree would be the prefix itself, which is never replaced,
// whatever the update; nothing under it is touched.
TEST(UpdateInstall, APrefixThatIsNotTheProgramsAloneIsNeverReplaced) {
    TempFolder temporary;
    const fs::path prefix = fs::path(temporary.path()) / "local";
    const std::vector<std::pair<std::string, std::string>> shared{
        {"bin/quorel", "old"},
        {"bin/other-program", "other"},
        {"share/quorel/library/defaults.json", "{}"},
        {"state/quorel/pond-memory.json", "{}"},
    };
    // With no list, and with a list that names only the program's files.
    for (const bool listed : {false, true}) {
        // Starts each round from nothing; in the first round there is nothing to remove, which is
        // not an error.
        fs::remove_all(prefix);
        lay_out(prefix, shared);
        if (listed) {
            // The list is sound and names the program, but other files in the prefix are not on
            // it, and that alone has to rule the tree out.
            const std::string list = file_list({"bin/quorel", "share/quorel/library/defaults.json"});
            lay_out(prefix, {{std::string(update_component::FILE_LIST), list}});
        }
        const std::set<std::string> before = files_under(prefix);
        // Here the program is a real file in bin/, so the tree found is the prefix itself.
        const std::optional<update_component::Installation> where = installation_of(prefix / "bin" / "quorel");
        ASSERT_TRUE(where);
        EXPECT_FALSE(update_component::owned_tree(*where));
        UpdateState state;
        state.store(ready(release_package("new")));
        const auto done = install(state, std::nullopt, where, refuse_exec);
        ASSERT_FALSE(done.has_value());
        // The message opens with the tree and closes with the outcome. The reason between them is
        // left open, since the two rounds may fail for different ones.
        EXPECT_TRUE(done.error().starts_with(prefix.string() + ": ")) << done.error();
        EXPECT_TRUE(done.error().ends_with("; it is not replaced")) << done.error();
        EXPECT_EQ(files_under(prefix), before);
        EXPECT_EQ(testing::read_text((prefix / "bin/other-program").string()), "other");
        // Nothing was unpacked beside it either.
        EXPECT_EQ(std::distance(fs::directory_iterator(temporary.path()), fs::directory_iterator()), 1);
    }
}

TEST(UpdateInstall, OnlyATreeOfListedFilesIsTheProgramsOwn) {
    const std::string list = file_list({"bin/quorel", "share/quorel/release"});
    const std::string list_path(update_component::FILE_LIST);
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files;
        bool owned;
    };
    // A listed file may be missing, but nothing may be there that is not listed. A listed name
    // must also be a file and not a link, and the list has to name the program and stay inside the
    // tree.
    const std::vector<Case> cases{
        {"listed files only", {{"bin/quorel", "p"}, {"share/quorel/release", "r"}, {list_path, list}}, true},
        {"a listed file missing", {{"bin/quorel", "p"}, {list_path, list}}, true},
        {"no list", {{"bin/quorel", "p"}, {"share/quorel/release", "r"}}, false},
        {"a file not listed", {{"bin/quorel", "p"}, {list_path, list}, {"bin/other", "o"}}, false},
        {"a folder not listed", {{"bin/quorel", "p"}, {list_path, list}, {"lib/x/y", "o"}}, false},
        {"a link in place of a listed file",
         {{"bin/quorel", "p"}, {list_path, list}, {"share/quorel/release", "->/etc/passwd"}},
         false},
        {"a list without the program", {{"bin/quorel", "p"}, {list_path, file_list({"share/quorel/release"})}}, false},
        {"a list naming what lies outside",
         {{"bin/quorel", "p"}, {list_path, file_list({"bin/quorel", "../x"})}},
         false},
        {"a link as the list", {{"bin/quorel", "p"}, {list_path, "->../../../outside-list"}}, false},
    };
    for (const Case& c : cases) {
        TempFolder temporary;
        const fs::path tree = fs::path(temporary.path()) / "quorel";
        // The file that the last case's link points to. It has the text of a good list and lies
        // outside the tree.
        lay_out(fs::path(temporary.path()), {{"outside-list", list}});
        lay_out(tree, c.files);
        const auto owned = update_component::owned_tree({.tree = tree, .program = "bin/quorel"});
        EXPECT_EQ(owned.has_value(), c.owned) << c.name << ": " << (owned ? "owned" : owned.error());
    }
    // A tree that is itself a link is not one.
    TempFolder temporary;
    // Uses the files of the first case, which are accepted under their real path, so the link is
    // the only difference. That case has to stay first in the table.
    const fs::path real = fs::path(temporary.path()) / "real";
    lay_out(real, cases[0].files);
    fs::create_symlink(real, fs::path(temporary.path()) / "quorel");
    EXPECT_FALSE(
        update_component::owned_tree({.tree = fs::path(temporary.path()) / "quorel", .program = "bin/quorel"}));
}

// A package without the file list would leave a tree no later update could
// replace: it is refused, and the installed tree stays.
TEST(UpdateInstall, APackageWithoutItsFileListIsRefused) {
    Installed installed;
    // Has the same program and release file as `release_package`, without the list.
    const Bytes package = testing::tar({file("bin/quorel", "#!/bin/sh\n", 0755), file("share/quorel/release", "new")});
    const auto done = update_component::install(package, installed.where);
    ASSERT_FALSE(done.has_value());
    EXPECT_EQ(done.error(), "package: no file list " + std::string(update_component::FILE_LIST));
    EXPECT_EQ(testing::read_text((installed.where.tree / "share/quorel/release").string()), "old");
}

// What installations stopped midway left beside the tree (unpacked folders,
// a folder set aside) goes before the next installation, and at start.
TEST(UpdateInstall, LeftoversOfEarlierTriesAreRemoved) {
    Installed installed;
    // Lays out two folders that have to go, the ones beside the tree whose names start with
    // ".app.new-". The others each miss one condition: deeper down, a file, named after another
    // tree, or a link to a folder.
    const auto leave = [&] {
        lay_out(installed.base, {{".app.new-a1b2c3/bin/quorel", "half"},
                                 {".app.new-x9y8z7.old/share/big", std::string(4096, 'x')},
                                 {"keep/.app.new-inner/x", "not beside the tree"},
                                 {".app.new-note", "a file, not a folder"},
                                 {".other.new-a1b2c3/x", "another tree's"}});
        fs::create_directories(installed.base / "elsewhere");
        // The second call finds the link already there; the error code takes that failure, where
        // the other overload would throw.
        std::error_code there;
        fs::create_directory_symlink(installed.base / "elsewhere", installed.base / ".app.new-link", there);
    };
    // Names directly beside the tree, without looking into the folders.
    const auto beside = [&] {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(installed.base)) names.insert(entry.path().filename().string());
        return names;
    };
    const std::set<std::string> kept{"app", "keep", ".app.new-note", ".other.new-a1b2c3", "elsewhere", ".app.new-link"};
    leave();
    update_component::remove_leftovers(installed.where);
    EXPECT_EQ(beside(), kept);
    // The link was left alone and what it points to is still there.
    EXPECT_TRUE(fs::exists(installed.base / "elsewhere"));

    // Puts back the two folders that the first half removed, so that the installation has to
    // remove them by itself.
    leave();
    const auto done = update_component::install(release_package("new"), installed.where);
    ASSERT_TRUE(done.has_value()) << done.error();
    EXPECT_EQ(beside(), kept);
}

// --- the loop and the distribution ------------------------------------------

TEST(UpdateLoop, ChecksAfterAMinuteThenADayAfterEachCheckAndGoesOnAfterFailures) {
    std::vector<std::string> events;
    int checks = 0;
    // The event is recorded before the size is tested. Four sleeps and three checks make 7 events,
    // so the fourth sleep answers false and ends the loop.
    const Sleep sleep = [&events](std::chrono::seconds time) {
        events.push_back("sleep " + std::to_string(time.count()));
        return events.size() < 7;
    };
    ::testing::internal::CaptureStderr();
    update_loop(sleep, [&]() -> std::expected<std::optional<std::string>, Failure> {
        events.emplace_back("check");
        // The second check fails. The third one still runs, after the same 86400 seconds (24 * 60
        // * 60) as after a success.
        if (++checks == 2) return std::unexpected(Failure{FailureKind::Unreachable, "host: refused"});
        return std::optional<std::string>();
    });
    // Only the failure is logged; checks that find no update write nothing.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "updater: host: refused\n");
    EXPECT_EQ(events, (std::vector<std::string>{"sleep 60", "check", "sleep 86400", "check", "sleep 86400", "check", "sleep 86400"}));
}

TEST(UpdateDistribution, PackageManagerInstallsAreStoreSourceBuildsSourceAndNeitherStartsAThread) {
    // Worked out from the path alone, so nothing has to exist under /opt: the last two parts are
    // the program, the rest is the tree.
    const auto where = installation_of("/opt/quorel/bin/quorel");
    ASSERT_TRUE(where.has_value());
    EXPECT_EQ(where->tree, fs::path("/opt/quorel"));
    EXPECT_EQ(where->program, fs::path("bin/quorel"));
    // A build folder has no bin/ above the program, so there is no tree to replace.
    EXPECT_EQ(installation_of("/home/u/build/app/quorel"), std::nullopt);

    // These answer in place of the file system. One refuses the tree and the other its parent,
    // since both have to be writable before the program may replace itself.
    const Writable anything = [](const fs::path&) { return true; };
    const Writable not_tree = [](const fs::path& p) { return p != fs::path("/opt/quorel"); };
    const Writable not_parent = [](const fs::path& p) { return p != fs::path("/opt"); };
    // With true as the first argument the answer is Store, whether or not a tree was found and
    // even where everything is writable.
    EXPECT_EQ(distribution(true, where, anything), Distribution::Store);
    EXPECT_EQ(distribution(true, std::nullopt, anything), Distribution::Store);
    // Built from source: run from the build folder, or from a tree it cannot replace.
    EXPECT_EQ(distribution(false, std::nullopt, anything), Distribution::Source);
    EXPECT_EQ(distribution(false, where, not_tree), Distribution::Source);
    EXPECT_EQ(distribution(false, where, not_parent), Distribution::Source);
    EXPECT_EQ(distribution(false, where, anything), Distribution::Direct);
    EXPECT_EQ(distribution_text(Distribution::Store), "store");
    EXPECT_EQ(distribution_text(Distribution::Source), "source");
    EXPECT_EQ(distribution_text(Distribution::Direct), "direct");

    for (const Distribution kind : {Distribution::Store, Distribution::Source}) {
        // The function passed to `start` holds a second reference. A count back at 1 shows that it
        // was destroyed and not kept by a thread, and the value 0 that it did not run.
        auto witness = std::make_shared<int>(0);
        EXPECT_FALSE(start(kind, [witness] { ++*witness; }));
        EXPECT_EQ(witness.use_count(), 1) << "the loop was dropped unrun";
        EXPECT_EQ(*witness, 0);
    }

    std::promise<void> ran;
    // The promise is set from the function that `start` runs. The wait below has a limit, so a
    // function that does not run fails the test instead of hanging it.
    EXPECT_TRUE(start(Distribution::Direct, [&ran] { ran.set_value(); }));
    EXPECT_EQ(ran.get_future().wait_for(testing::patience), std::future_status::ready);
}

TEST(UpdateMarker, LiesInTheStateFolder) {
    folders::Folders folders;
    // The state folder already ends in the program's own name, so the marker adds just a file
    // name.
    folders.state = fs::path("/s/quorel");
    EXPECT_EQ(marker(folders), fs::path("/s/quorel/show-whats-new"));
    // Without a state folder there is no marker, and `install` accepts the empty optional, as the
    // shared prefix tests show.
    EXPECT_EQ(marker(folders::Folders{}), std::nullopt);
}

} // namespace
} // namespace quorel_desktop_lib::updater
