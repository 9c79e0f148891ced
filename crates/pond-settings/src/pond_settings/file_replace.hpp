#pragma once
// Replacing a small file whole, so that a reader never meets it half-written:
// the bytes go to a new file in the same folder, which is then renamed over
// the file. The new file has a name no other writer uses at the same time,
// so two writers of one file (two processes, say) never write into each
// other's bytes: the last rename wins with a whole file.
//
// Where the file system allows, the new file has no name at all until its
// bytes are written (O_TMPFILE), so a writer stopped midway leaves nothing
// behind; elsewhere it is "<file>.tmp-XXXXXX", removed when a step fails.
//
// Does not: make the folder, follow a link in the file's place (a link is
// replaced by the file), or keep the old content.
//
// Threads: any; two calls share nothing but the folder.

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace pond_settings::file_replace {

// How far a replacement is on the disk when it returns: not forced at all,
// its bytes (before the rename, so the file never shows unwritten bytes
// after a power cut), or also the rename itself (the folder synced).
enum class Durability : std::uint8_t {
    None,
    Bytes,
    BytesAndName,
};

// Replaces `file` with `bytes` (mode 0666 less the umask). The error number
// of the first failed step, or 0; after a failure `file` is as it was and no
// temporary file is left.
[[nodiscard]] int replace(const std::filesystem::path& file, std::string_view bytes, Durability durability);

// Writes all of `bytes` to the open `descriptor`, going on after an
// interruption; the error number, or 0.
[[nodiscard]] int write_all(int descriptor, std::string_view bytes);

} // namespace pond_settings::file_replace
