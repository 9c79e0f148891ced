#include "pond_settings/file_replace.hpp"

#include "posix_file.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <string>

namespace pond_settings::file_replace {

namespace fs = std::filesystem;
using posix_file::Fd;

namespace {

// Tries at most this many names before giving up on EEXIST.
constexpr int max_attempts = 64;

// "<file>.tmp-" and six letters or digits, drawn anew on every call.
fs::path temporary_beside(const fs::path& file) {
    static constexpr std::string_view letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    static std::atomic<std::uint64_t> counter{0};
    std::array<unsigned char, 6> random{};
    if (::getrandom(random.data(), random.size(), GRND_NONBLOCK) != static_cast<ssize_t>(random.size())) {
        // Without the kernel's randomness: the process and a count, which
        // O_EXCL still keeps apart from every other writer's name.
        std::uint64_t mixed = (static_cast<std::uint64_t>(::getpid()) << 20) ^ counter.fetch_add(1);
        for (unsigned char& byte : random) {
            byte = static_cast<unsigned char>(mixed);
            mixed >>= 6;
        }
    }
    std::string suffix = ".tmp-";
    for (const unsigned char byte : random) suffix += letters[byte % letters.size()];
    fs::path temporary = file;
    temporary += suffix;
    return temporary;
}

// Writes, syncs when asked, and closes `descriptor`; the first error
// number, or 0.
int fill_and_close(int descriptor, std::string_view bytes, Durability durability) {
    int error = write_all(descriptor, bytes);
    if (error == 0 && durability != Durability::None && ::fsync(descriptor) != 0) error = errno;
    // After EINTR the descriptor is gone on Linux.
    if (::close(descriptor) != 0 && error == 0 && errno != EINTR) error = errno;
    return error;
}

fs::path folder_of(const fs::path& file) { return file.has_parent_path() ? file.parent_path() : fs::path("."); }

// The bytes in a file without a name, which is then given a unique name
// beside `file`. Fails with EOPNOTSUPP-like errors where the file system (or
// a missing /proc) does not allow it; the caller then takes a named file.
int write_unnamed(const fs::path& file, std::string_view bytes, Durability durability, fs::path& named) {
    const int descriptor = ::open(folder_of(file).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (descriptor < 0) return errno;
    // Kept open until it has a name: closing it first would free it.
    const Fd held(::dup(descriptor));
    if (const int error = fill_and_close(descriptor, bytes, durability)) return error;
    if (held.get() < 0) return ENOSYS;
    char proc[64];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", held.get());
    for (int attempt = 0; attempt < max_attempts; ++attempt) {
        named = temporary_beside(file);
        if (::linkat(AT_FDCWD, proc, AT_FDCWD, named.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
        const int error = errno;
        named.clear();
        if (error != EEXIST) return error;
    }
    return EEXIST;
}

int write_named(const fs::path& file, std::string_view bytes, Durability durability, fs::path& named) {
    for (int attempt = 0; attempt < max_attempts; ++attempt) {
        named = temporary_beside(file);
        const int descriptor = ::open(named.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (descriptor >= 0) return fill_and_close(descriptor, bytes, durability);
        const int error = errno;
        named.clear();
        if (error != EEXIST) return error;
    }
    return EEXIST;
}

// An error of O_TMPFILE or of the link that says "not here", not "failed".
bool unsupported(int error) {
    return error == EOPNOTSUPP || error == EISDIR || error == EINVAL || error == ENOENT || error == EXDEV ||
           error == EPERM || error == ENOSYS;
}

} // namespace

int write_all(int descriptor, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t wrote = ::write(descriptor, bytes.data(), bytes.size());
        if (wrote < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        bytes.remove_prefix(static_cast<std::size_t>(wrote));
    }
    return 0;
}

int replace(const fs::path& file, std::string_view bytes, Durability durability) {
    fs::path temporary;
    int error = write_unnamed(file, bytes, durability, temporary);
    if (error != 0 && temporary.empty() && unsupported(error)) error = write_named(file, bytes, durability, temporary);
    if (error == 0 && ::rename(temporary.c_str(), file.c_str()) != 0) error = errno;
    if (error != 0) {
        if (!temporary.empty()) ::unlink(temporary.c_str());
        return error;
    }
    if (durability != Durability::BytesAndName) return 0;
    const Fd folder(::open(folder_of(file).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0) return errno;
    return ::fsync(folder.get()) == 0 ? 0 : errno;
}

} // namespace pond_settings::file_replace
