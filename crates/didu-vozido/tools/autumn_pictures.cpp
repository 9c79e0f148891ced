// Writes the autumn painter's pictures as PNG files, to look at:
//   autumn_pictures <folder> [seed cover width height detail]
// Without a case it writes those of the pinned checksums: seed 0 and the
// shipped scene (seed 7), cover 0.5, 480 × 300, details 1 and 2.

#include "pond_render/passes/autumn_bake.hpp"
#include "png_write.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using pond_render::tools::write_png;
namespace autumn = pond_render::passes::autumn_bake;

// Bakes the case once and writes its four pictures, then prints the scene's counts. Cover is not
// part of the file names, so a run that changes only the cover replaces the earlier pictures in
// the same folder.
bool write_case(const std::filesystem::path& folder, const autumn::Params& p) {
    const autumn::Baked out = autumn::bake(p);
    // std::to_string gives a double six decimals, and the first three characters are kept: detail
    // 2 becomes "2.000000", then "2.0", so seed 7 gives "autumn-7-480x300-d2.0".
    const std::string stem = "autumn-" + std::to_string(p.seed) + "-" + std::to_string(p.width) + "x" +
                             std::to_string(p.height) + "-d" + std::to_string(p.detail).substr(0, 3);
    bool ok = write_png(folder / (stem + "-bed.png"), out.bed.data(), out.size[0], out.size[1]);
    // The write stands before "&& ok" so that it still runs after an earlier one failed.
    ok = write_png(folder / (stem + "-shade.png"), out.shade.data(), out.size[0], out.size[1]) && ok;
    // The surface and the sheet carry their own sizes; with the bed's size their rows would be cut
    // at the wrong places.
    ok = write_png(folder / (stem + "-surface.png"), out.surface.data(), out.surface_size[0], out.surface_size[1]) && ok;
    ok = write_png(folder / (stem + "-sheet.png"), out.sheet.data(), out.sheet_size[0], out.sheet_size[1]) && ok;
    std::printf("%s: %zu rocks, %zu pads, %zu floating leaves, sheet scale %u\n", stem.c_str(),
                out.scene.rocks.size(), out.scene.pads.size(), out.leaves.size(), out.sheet_scale);
    return ok;
}

} // namespace

int main(int argc, char** argv) {
    // argc counts the program name: 2 is the folder alone, 7 the folder with all five values. A
    // partial case is refused with status 2, while a failed write ends with 1.
    if (argc != 2 && argc != 7) {
        std::fprintf(stderr, "usage: autumn_pictures <folder> [seed cover width height detail]\n");
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    // Needed first, since opening a PNG for writing does not create its folder.
    std::filesystem::create_directories(folder);
    std::vector<autumn::Params> cases;
    if (argc == 7) {
        autumn::Params p;
        p.seed = static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10));
        p.cover = std::strtod(argv[3], nullptr);
        p.width = static_cast<std::uint32_t>(std::strtoul(argv[4], nullptr, 10));
        p.height = static_cast<std::uint32_t>(std::strtoul(argv[5], nullptr, 10));
        p.detail = std::strtod(argv[6], nullptr);
        cases.push_back(p);
    } else {
        // Two seeds times two details make four cases, sixteen files in all.
        for (const std::uint32_t seed : {0U, 7U}) {
            for (const double detail : {1.0, 2.0}) {
                autumn::Params p;
                p.seed = seed;
                p.cover = 0.5;
                p.width = 480;
                p.height = 300;
                p.detail = detail;
                cases.push_back(p);
            }
        }
    }
    bool ok = true;
    for (const autumn::Params& p : cases) ok = write_case(folder, p) && ok;
    return ok ? 0 : 1;
}
