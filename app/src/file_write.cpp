/*
 * Writes whole files and answers with an error number, 0 for success; write_bytes overwrites in
 * place, while replace hands the work on.
 */
#include "quorel_desktop_lib/file_write.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace quorel_desktop_lib::file_write {

namespace {

// Syncs a descriptor and closes it: the error number of the first failure, or 0.
int sync_and_close(int descriptor) {
    // errno is saved at once, as close may overwrite it.
    int error = ::fsync(descriptor) == 0 ? 0 : errno;
    if (::close(descriptor) != 0 && error == 0 && errno != EINTR) error = errno;
    return error;
}

} // namespace

int write_bytes(const std::filesystem::path& file, std::string_view bytes, bool sync) {
    // Truncates on opening, so a write that fails midway leaves a partial file.
    const int descriptor = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (descriptor < 0) return errno;
    int error = pond_settings::file_replace::write_all(descriptor, bytes);
    if (error == 0 && sync) return sync_and_close(descriptor);
    // A write error takes precedence over one from close.
    if (::close(descriptor) != 0 && error == 0 && errno != EINTR) error = errno;
    return error;
}

int replace(const std::filesystem::path& file, std::string_view bytes, Durability durability) {
    return pond_settings::file_replace::replace(file, bytes, durability);
}

} // namespace quorel_desktop_lib::file_write
