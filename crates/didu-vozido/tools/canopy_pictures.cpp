// Writes the canopy painter's pictures of the pinned cases as PNG files, to
// look at: canopy_pictures <folder> [seed cover raised flowers width height detail].
// Without a case it writes those of the golden checksums.

#include "pond_render/passes/canopy_bake.hpp"
#include "png_write.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using pond_render::tools::write_png;
namespace canopy = pond_render::passes::canopy_bake;

// Writes three pictures of one case and returns false if one of them failed. Cover, raised leaves
// and flowers are not in the file names, so cases that differ only in these overwrite each other
// in one folder.
bool write_case(const std::filesystem::path& folder, const canopy::Params& p) {
    const pond_render::passes::fine::Baked out = canopy::bake(p);
    // The stem for seed 11 at detail 1 is "canopy-11-480x300-d1.0": only the first three
    // characters of "1.000000" are kept.
    const std::string stem = "canopy-" + std::to_string(p.seed) + "-" + std::to_string(p.width) + "x" +
                             std::to_string(p.height) + "-d" + std::to_string(p.detail).substr(0, 3);
    bool ok = write_png(folder / (stem + "-bed.png"), out.bed.data(), out.size[0], out.size[1]);
    ok = write_png(folder / (stem + "-shade.png"), out.shade.data(), out.size[0], out.size[1]) && ok;
    // The surface has a size of its own, apart from the one the bed and shade share.
    ok = write_png(folder / (stem + "-surface.png"), out.surface.data(), out.surface_size[0], out.surface_size[1]) && ok;
    std::printf("%s: %zu rocks, %zu islands, %zu pads\n", stem.c_str(), out.scene.rocks.size(),
                out.scene.islands.size(), out.scene.pads.size());
    return ok;
}

} // namespace

int main(int argc, char** argv) {
    // Either the folder alone (argc 2) or the folder and all seven values (argc 9); there are no
    // defaults for a partly given case.
    if (argc != 2 && argc != 9) {
        std::fprintf(stderr, "usage: canopy_pictures <folder> [seed cover raised flowers width height detail]\n");
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    std::filesystem::create_directories(folder);
    std::vector<canopy::Params> cases;
    if (argc == 9) {
        canopy::Params p;
        // The number parsers report nothing here: text that does not start with a number counts as
        // 0.
        p.seed = static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10));
        p.cover = std::strtod(argv[3], nullptr);
        p.raised_leaves = std::strtoul(argv[4], nullptr, 10);
        p.flowers = std::strtoul(argv[5], nullptr, 10);
        p.width = static_cast<std::uint32_t>(std::strtoul(argv[6], nullptr, 10));
        p.height = static_cast<std::uint32_t>(std::strtoul(argv[7], nullptr, 10));
        p.detail = std::strtod(argv[8], nullptr);
        cases.push_back(p);
    } else {
        // Three seeds times two details give six cases, eighteen files; all other values stay the
        // same, so seed and detail alone keep the names apart.
        for (const std::uint32_t seed : {0U, 12345U, 11U}) {
            for (const double detail : {1.0, 2.0}) {
                canopy::Params p;
                p.seed = seed;
                p.cover = 0.5;
                p.raised_leaves = 6;
                p.flowers = 8;
                p.width = 480;
                p.height = 300;
                p.detail = detail;
                cases.push_back(p);
            }
        }
    }
    bool ok = true;
    // write_case comes before "&& ok", so one failed case does not skip the rest but still makes
    // the exit status 1.
    for (const canopy::Params& p : cases) ok = write_case(folder, p) && ok;
    return ok ? 0 : 1;
}
