#pragma once
// Screenshots of the pond: where each picture of a screenshot or a burst
// goes.
//
// Plain path arithmetic; touches no file. Any thread may call it.

#include <cstdint>
#include <filesystem>

namespace pond_host::shot {

// The file of the shot numbered `taken` (counting from 0) of a burst of
// `burst` shots on the configured `path`. A burst of 0 or 1 writes `path`
// itself. Otherwise the file name is replaced by the stem, "-", the number
// with at least three digits and ".png": "pond.png" gives "pond-000.png",
// then "pond-001.png". The stem is the file name without its last
// extension (".hidden" keeps its whole name), or "shot" when the path has
// no file name (it ends in a separator, "." or "..", where the name is
// added instead of replaced) or the stem is not UTF-8.
std::filesystem::path burst_file(const std::filesystem::path& path, std::uint32_t burst, std::uint32_t taken);

} // namespace pond_host::shot
