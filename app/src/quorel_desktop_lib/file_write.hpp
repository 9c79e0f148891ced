#pragma once
// Writing the application's small files: whole, and for a file a reader may
// open at any moment, never half-written.
//
// Both answer with the error number of the first failed step, or 0. Any thread.

#include "pond_settings/file_replace.hpp"

#include <filesystem>
#include <string_view>

namespace quorel_desktop_lib::file_write {

// Creates or truncates `file` (mode 0666 less the umask) and writes `bytes`
// in place; with `sync` they are on the disk before it returns.
[[nodiscard]] int write_bytes(const std::filesystem::path& file, std::string_view bytes, bool sync);

using pond_settings::file_replace::Durability;

// Replaces `file` whole: the bytes go to a new file beside it whose name no
// other writer uses, are synced and renamed over it, then the folder is
// synced so that the rename lasts (less with a lower `durability`). A failed
// step leaves `file` as it was and no temporary file.
[[nodiscard]] int replace(const std::filesystem::path& file, std::string_view bytes,
                          Durability durability = Durability::BytesAndName);

} // namespace quorel_desktop_lib::file_write
