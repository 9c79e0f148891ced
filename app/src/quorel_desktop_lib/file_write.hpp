#pragma once
// Writing the application's small files: whole, and for a file a reader may
// open at any moment, never half-written.
//
// Both answer with the error number of the first failed step, or 0. Any thread.

#include <filesystem>
#include <string_view>

namespace quorel_desktop_lib::file_write {

// Creates or truncates `file` (mode 0666 less the umask) and writes `bytes`
// in place; with `sync` they are on the disk before it returns.
[[nodiscard]] int write_bytes(const std::filesystem::path& file, std::string_view bytes, bool sync);

// Replaces `file` whole: the bytes go to `file` + ".tmp" beside it, are
// synced and renamed over it, then the folder is synced so that the rename
// lasts. A failed step removes the temporary file and leaves `file` as it was.
[[nodiscard]] int replace(const std::filesystem::path& file, std::string_view bytes);

} // namespace quorel_desktop_lib::file_write
