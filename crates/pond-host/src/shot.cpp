/*
 * Turns a GPU texture into a PNG file and names the files of a burst. `save_bgra` copies the
 * texture into a mappable buffer, waits for `map_done` to report through a shared `MapChannel`,
 * repacks the padded BGRA rows as tight RGB and hands them to `write_png`. `write_png` owns the
 * file and `encode` drives libpng, whose errors come back by a long jump and leave as text in
 * `EncoderError`. `burst_file` stands apart and uses only `is_utf8` from the rest.
 */
#include "pond_host/shot.hpp"

#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace pond_host::shot {

namespace {

// Whether `text` is well-formed UTF-8 (shortest forms, no surrogates,
// nothing above U+10FFFF).
bool is_utf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        // The bounds for the second byte of a sequence; later bytes always use 0x80 to 0xBF. Some
        // lead bytes narrow them below, since that is where overlong forms, surrogates and too
        // large values show.
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            // E0 80 would be an overlong form and fails against 0xA0. ED A0 would begin a
            // surrogate and fails against 0x9F.
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            // F0 80 would be overlong, and F4 90 would be U+110000, one past the last code point.
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        } else {
            return false;
        }
        // Tested before the following bytes are read: a text ending in a lone C3 needs two bytes
        // and has one, so it is rejected.
        if (i + length > text.size()) return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if (next < (k == 1 ? low : 0x80) || next > (k == 1 ? high : 0xBF)) return false;
        }
        i += length;
    }
    return true;
}

// What the PNG encoder reported last; filled by its error callback before it
// jumps back out of the encoder.
struct EncoderError {
    char text[256] = {};
};

// Must not return, as libpng requires of an error callback. The text is copied first, cut to fit
// the array, because the message may not outlive the jump.
[[noreturn]] void on_encoder_error(png_structp png, png_const_charp message) {
    auto* error = static_cast<EncoderError*>(png_get_error_ptr(png));
    std::snprintf(error->text, sizeof error->text, "%s", message != nullptr ? message : "PNG encoder error");
    png_longjmp(png, 1);
}

// Warnings are dropped; without this callback libpng would print them to stderr.
void on_encoder_warning(png_structp, png_const_charp) {}

// Encodes `rgb` (3 bytes a pixel, rows top first) into `file`. The encoder
// reports errors by jumping back here, so nothing with a destructor lives in
// this frame.
bool encode(std::FILE* file, std::uint32_t width, std::uint32_t height, const std::uint8_t* rgb,
            EncoderError& error) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &error, on_encoder_error, on_encoder_warning);
    if (png == nullptr) {
        std::snprintf(error.text, sizeof error.text, "cannot start the PNG encoder");
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        std::snprintf(error.text, sizeof error.text, "cannot start the PNG encoder");
        return false;
    }
    // Set before the first call that writes, as `on_encoder_error` jumps to this point. The first
    // pass yields 0 and goes on; a jump yields 1, and both structs are freed here.
    if (setjmp(png_jmpbuf(png)) != 0) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // `y` is widened first, so the row offset is computed in `std::size_t` and does not wrap at 32
    // bits.
    for (std::uint32_t y = 0; y < height; ++y) png_write_row(png, rgb + std::size_t{y} * 3 * width);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

std::string io_error(const std::filesystem::path& path, int code) {
    return path.string() + ": " + std::strerror(code);
}

// Writes the RGB image as a PNG file through an 8 KiB buffer; the file is
// created (or truncated) with permission bits 0666 before the umask.
std::expected<void, std::string> write_png(const std::filesystem::path& path, std::uint32_t width,
                                           std::uint32_t height, const std::vector<std::uint8_t>& rgb) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return std::unexpected(io_error(path, errno));
    std::FILE* file = ::fdopen(fd, "wb");
    if (file == nullptr) {
        // Kept before `close`, which may overwrite `errno`.
        const int code = errno;
        ::close(fd);
        return std::unexpected(io_error(path, code));
    }
    // Has to come before any output on the stream.
    std::setvbuf(file, nullptr, _IOFBF, 8192);
    EncoderError error;
    const bool encoded = encode(file, width, height, rgb.data(), error);
    // Flushed separately from closing, so that a write error is caught with its own `errno`. Both
    // steps run even after a failed encode, since `fclose` also releases the descriptor.
    const bool flushed = std::fflush(file) == 0;
    const int code = errno;
    const bool closed = std::fclose(file) == 0;
    // The encoder's text goes first: after a failed encode, the outcome of flushing and closing
    // says little about the cause.
    if (!encoded) return std::unexpected(std::string(error.text));
    if (!flushed || !closed) return std::unexpected(io_error(path, flushed ? errno : code));
    return {};
}

std::string wait_status_text(WGPUWaitStatus status) {
    switch (status) {
    case WGPUWaitStatus_Success:
        return "success";
    case WGPUWaitStatus_TimedOut:
        return "timed out";
    case WGPUWaitStatus_Error:
        return "error";
    default:
        return "status " + std::to_string(static_cast<int>(status));
    }
}

} // namespace

std::uint32_t padded_row_bytes(std::uint32_t width) {
    // Computed in 64 bits so that a large width does not wrap. 64 pixels are 256 bytes and stay
    // 256; 65 pixels are 260, and 515 / 256 * 256 gives 512.
    const std::uint64_t row = std::uint64_t{width} * 4;
    return static_cast<std::uint32_t>((row + 255) / 256 * 256);
}

void map_done(WGPUMapAsyncStatus status, WGPUStringView message, void* userdata1, void*) {
    // Takes over the heap-held handle at once, so it is freed on both branches when the callback
    // ends.
    const std::unique_ptr<std::shared_ptr<MapChannel>> channel(static_cast<std::shared_ptr<MapChannel>*>(userdata1));
    if (status == WGPUMapAsyncStatus_Success) {
        (*channel)->result.emplace();
    } else {
        std::string text = pond_render::gpu::text(message);
        if (text.empty()) text = "the read-back buffer could not be mapped";
        (*channel)->result.emplace(std::unexpected(std::move(text)));
    }
}

std::expected<void, std::string> save_bgra(const pond_render::gpu::Gpu& gpu, WGPUTexture texture,
                                           const std::filesystem::path& path) {
    namespace gpu_api = pond_render::gpu;
    const std::uint32_t width = wgpuTextureGetWidth(texture);
    const std::uint32_t height = wgpuTextureGetHeight(texture);
    // The distance between rows in the buffer, not the pixel bytes in them: at 65 pixels only 260
    // of 512 bytes are image.
    const std::uint32_t row = padded_row_bytes(width);
    const std::uint64_t size = std::uint64_t{row} * height;

    const WGPUBufferDescriptor descriptor{.label = gpu_api::view("screenshot"),
                                         .usage = WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst,
                                         .size = size,
                                         .mappedAtCreation = 0};
    const gpu_api::Buffer buffer(wgpuDeviceCreateBuffer(gpu.device(), &descriptor));

    const WGPUCommandEncoderDescriptor encoder_descriptor{.label = gpu_api::view("screenshot")};
    gpu_api::CommandEncoder encoder(wgpuDeviceCreateCommandEncoder(gpu.device(), &encoder_descriptor));
    const WGPUTexelCopyTextureInfo source{
        .texture = texture, .mipLevel = 0, .origin = {0, 0, 0}, .aspect = WGPUTextureAspect_All};
    const WGPUTexelCopyBufferInfo destination{
        .layout = {.offset = 0, .bytesPerRow = row, .rowsPerImage = height}, .buffer = buffer.get()};
    const WGPUExtent3D extent{.width = width, .height = height, .depthOrArrayLayers = 1};
    wgpuCommandEncoderCopyTextureToBuffer(encoder.get(), &source, &destination, &extent);
    const WGPUCommandBufferDescriptor finish{.label = gpu_api::view("screenshot")};
    const gpu_api::CommandBuffer commands(wgpuCommandEncoderFinish(encoder.get(), &finish));
    const WGPUCommandBuffer list[] = {commands.get()};
    wgpuQueueSubmit(gpu.queue(), 1, list);

    // The callback owns its handle on the channel, so it may run after this
    // function gave up waiting.
    const auto channel = std::make_shared<MapChannel>();
    // The callback takes only a raw pointer, so a heap copy of the shared pointer carries the
    // ownership and `map_done` deletes it. In the wait-any mode the callback runs inside
    // `wgpuInstanceWaitAny`, so the loop below is what makes it happen.
    const WGPUFuture future =
        wgpuBufferMapAsync(buffer.get(), WGPUMapMode_Read, 0, size,
                           {.mode = WGPUCallbackMode_WaitAnyOnly,
                            .callback = map_done,
                            .userdata1 = new std::shared_ptr<MapChannel>(channel)});
    WGPUFutureWaitInfo info{.future = future, .completed = 0};
    // Ends on the channel's result rather than on the wait status. Each wait lasts up to one
    // second, and a timeout just starts another, so a slow GPU delays the picture but does not
    // fail it.
    while (!channel->result) {
        const WGPUWaitStatus status = wgpuInstanceWaitAny(gpu.instance(), 1, &info, 1'000'000'000);
        if (status != WGPUWaitStatus_Success && status != WGPUWaitStatus_TimedOut) {
            return std::unexpected("poll: " + wait_status_text(status));
        }
    }
    if (!*channel->result) return std::unexpected(channel->result->error());

    const auto* mapped = static_cast<const std::uint8_t*>(wgpuBufferGetConstMappedRange(buffer.get(), 0, size));
    if (mapped == nullptr) {
        wgpuBufferUnmap(buffer.get());
        return std::unexpected(std::string("the read-back buffer has no mapped range"));
    }
    std::vector<std::uint8_t> rgb(std::size_t{width} * height * 3);
    for (std::uint32_t y = 0; y < height; ++y) {
        // Source rows advance by the padded length and target rows by exactly 3 bytes a pixel,
        // which drops the padding.
        const std::uint8_t* from = mapped + std::size_t{y} * row;
        std::uint8_t* to = rgb.data() + std::size_t{y} * width * 3;
        for (std::uint32_t x = 0; x < width; ++x) {
            // Swaps blue and red and skips the fourth byte: 10, 20, 30, 255 becomes 30, 20, 10.
            to[3 * x + 0] = from[4 * x + 2];
            to[3 * x + 1] = from[4 * x + 1];
            to[3 * x + 2] = from[4 * x + 0];
        }
    }
    // The pixels are already copied into `rgb`, so the buffer need not stay mapped during the slow
    // file write. `mapped` is invalid from here on.
    wgpuBufferUnmap(buffer.get());
    return write_png(path, width, height, rgb);
}

std::filesystem::path burst_file(const std::filesystem::path& path, std::uint32_t burst, std::uint32_t taken) {
    if (burst <= 1) return path;
    const std::string name = path.filename().native();
    // "." and ".." count as file names for the path class but mean folders, so the picture goes
    // inside them.
    const bool named = !name.empty() && name != "." && name != "..";
    // Only the last extension goes: "pond.old.png" gives "pond.old" and later "pond.old-000.png".
    std::string stem = named ? path.filename().stem().native() : std::string();
    if (stem.empty() || !is_utf8(stem)) stem = "shot";

    char number[16];
    // Three digits are a minimum: 7 gives "007" and 1000 gives "1000". The largest 32-bit number
    // has ten digits, which fits the array.
    std::snprintf(number, sizeof number, "%03u", static_cast<unsigned>(taken));
    const std::string file = stem + "-" + number + ".png";
    // With a burst of 2, "out/a.png" becomes "out/a-000.png", while "out/" becomes
    // "out/shot-000.png". The replacement works on a copy, as `path` is const.
    return named ? std::filesystem::path(path).replace_filename(file) : path / file;
}

} // namespace pond_host::shot
