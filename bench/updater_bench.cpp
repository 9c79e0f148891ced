// Verifying a downloaded 10 MB package against the release key, as a check
// does before it holds an update: the key id, the signature over the package
// (`VerifyPackage/prehashed`: over its BLAKE2b-512 hash, minisign's default;
// `VerifyPackage/legacy`: over the bytes themselves), the global signature
// over signature and trusted comment, and the version the comment names.

#include "run_status.hpp"

#include "quorel_desktop_lib/update_component.hpp"

#include <benchmark/benchmark.h>
#include <sodium.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using quorel_desktop_lib::update_component::Bytes;

std::string to_base64(const std::uint8_t* data, std::size_t size) {
    // The libsodium length macro counts a terminating zero: 3 input bytes give a length of 5, and
    // the resize below leaves the 4 characters of text.
    std::string text(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), data, size, sodium_base64_VARIANT_ORIGINAL);
    text.resize(text.size() - 1); // the terminating zero
    return text;
}
std::string to_base64(const std::string& text) {
    return to_base64(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

// A release key, a 10 MB package and its signature, in the feed's forms.
struct Release {
    Bytes package;
    std::string pubkey;
    std::string signature;

    explicit Release(bool prehashed) {
        // sodium_init returns 1 when the library is already initialised, as on a second Release,
        // so only a negative result is a failure. The three members then stay empty.
        if (sodium_init() < 0) return;
        package.resize(10 * 1024 * 1024);
        // The fixed start value gives the same package on every run. Unsigned overflow wraps
        // modulo 2^32, and the top byte is used because the lowest byte of such a generator
        // repeats every 256 steps.
        std::uint32_t state = 12345;
        for (std::uint8_t& byte : package) {
            state = state * 1664525U + 1013904223U;
            byte = static_cast<std::uint8_t>(state >> 24);
        }
        std::array<std::uint8_t, crypto_sign_SEEDBYTES> seed{};
        // A constant seed yields the same key pair each time, so both benchmarks use one key.
        seed.fill(7);
        std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> public_key{};
        std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> secret_key{};
        crypto_sign_seed_keypair(public_key.data(), secret_key.data(), seed.data());
        // The same id goes into the key line and the signature line, so change it in one place
        // only. Read as a little-endian number, these bytes are the 0807060504030201 in the key's
        // comment.
        const std::array<std::uint8_t, 8> id{1, 2, 3, 4, 5, 6, 7, 8};

        // The key line is 2 + 8 + 32 = 42 bytes. It is encoded by itself, then encoded again
        // together with its comment line.
        Bytes key_line{'E', 'd'};
        key_line.insert(key_line.end(), id.begin(), id.end());
        key_line.insert(key_line.end(), public_key.begin(), public_key.end());
        pubkey = to_base64("untrusted comment: minisign public key 0807060504030201\n" +
                           to_base64(key_line.data(), key_line.size()) + "\n");

        std::array<std::uint8_t, crypto_sign_BYTES> sig{};
        // Prehashed, the signature covers a 64-byte unkeyed hash; otherwise it covers all
        // 10,485,760 package bytes.
        if (prehashed) {
            std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash{};
            crypto_generichash(hash.data(), hash.size(), package.data(), package.size(), nullptr, 0);
            crypto_sign_detached(sig.data(), nullptr, hash.data(), hash.size(), secret_key.data());
        } else {
            crypto_sign_detached(sig.data(), nullptr, package.data(), package.size(), secret_key.data());
        }
        // The second letter has to agree with the branch above: 'D' for a signature over the hash,
        // 'd' for one over the package itself.
        Bytes sig_line{'E', static_cast<std::uint8_t>(prehashed ? 'D' : 'd')};
        sig_line.insert(sig_line.end(), id.begin(), id.end());
        sig_line.insert(sig_line.end(), sig.begin(), sig.end());
        // The version here matches the "1.2.0" that verify_package passes to verify; change both
        // together.
        const std::string comment = "timestamp:1800000000 file:quorel-1.2.0.tar version:1.2.0";
        // The global signature covers the 64 raw signature bytes followed by the comment text,
        // without the "trusted comment: " prefix, the algorithm letters or the key id.
        Bytes global_part(sig.begin(), sig.end());
        global_part.insert(global_part.end(), comment.begin(), comment.end());
        std::array<std::uint8_t, crypto_sign_BYTES> global{};
        crypto_sign_detached(global.data(), nullptr, global_part.data(), global_part.size(), secret_key.data());
        signature = to_base64("untrusted comment: signature from minisign secret key\n" +
                              to_base64(sig_line.data(), sig_line.size()) + "\ntrusted comment: " + comment + "\n" +
                              to_base64(global.data(), global.size()) + "\n");
    }
};

void verify_package(benchmark::State& state, bool prehashed) {
    // Built before the loop, so generating the package and signing it are not timed.
    const Release release(prehashed);
    for (auto _ : state) {
        const auto verified = quorel_desktop_lib::update_component::verify(release.package, release.pubkey,
                                                                           release.signature, "1.2.0");
        if (!verified) {
            state.SkipWithError(("the package did not verify: " + verified.error().description).c_str());
            quorel_bench::fail_run("VerifyPackage: " + verified.error().description);
            return;
        }
    }
    // Each iteration counts the full 10,485,760 bytes, in both variants, so their reported
    // throughputs compare directly.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * release.package.size()));
}

void VerifyPackagePrehashed(benchmark::State& state) { verify_package(state, true); }
void VerifyPackageLegacy(benchmark::State& state) { verify_package(state, false); }

} // namespace

BENCHMARK(VerifyPackagePrehashed)->Name("VerifyPackage/prehashed")->Unit(benchmark::kMillisecond);
BENCHMARK(VerifyPackageLegacy)->Name("VerifyPackage/legacy")->Unit(benchmark::kMillisecond);
