#pragma once
// Screenshots of the pond: where each picture of a screenshot or a burst
// goes, and reading a frame back from the GPU into a PNG file.
//
// `burst_file` is plain path arithmetic and touches no file; any thread may
// call it. `save_bgra` blocks its thread until the GPU has finished the copy
// and the file is written: screenshots are a measurement aid, never part of
// the normal frame loop. It runs on the thread that owns the GPU device.

#include "pond_render/gpu.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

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

// Where the buffer-map callback leaves its result for the waiting reader:
// none until it ran, then success or the GPU API's text. Shared, so that a
// callback running after the reader gave up writes into a live channel.
struct MapChannel {
    std::optional<std::expected<void, std::string>> result;
};

// The buffer-map callback of `save_bgra`. `userdata1` is a heap-held
// `std::shared_ptr<MapChannel>`, which the callback takes over and
// releases; whether the reader still waits does not matter.
void map_done(WGPUMapAsyncStatus status, WGPUStringView message, void* userdata1, void* userdata2);

// Reads the BGRA texture (its whole mip level 0) back and writes it to
// `path` as an 8-bit RGB PNG, alpha dropped. Fails with "poll: <text>" when
// waiting for the GPU fails, the GPU API's text when the read-back buffer
// cannot be mapped, "<path>: <error>" when the file cannot be created, or
// the PNG encoder's or the file's error text.
[[nodiscard]] std::expected<void, std::string> save_bgra(const pond_render::gpu::Gpu& gpu, WGPUTexture texture,
                                                         const std::filesystem::path& path);

// The padded row length of a read-back: 4 bytes a pixel, rounded up to a
// multiple of 256 (the copy's row alignment). 1000 pixels give 4096.
std::uint32_t padded_row_bytes(std::uint32_t width);

} // namespace pond_host::shot
