/*
 * Checks how koi that swim deep bend the water around their heads, working from plain arithmetic
 * up to finished frames. The first tests turn a depth into a weight, and a view with its spines
 * into per-koi instances, without a GPU. The middle ones run the pass alone through a rig: prepare
 * fills the upload, the upload is written to the queue, the quads are drawn into a half-size float
 * target, and the texels read back are compared with the same formula reckoned on the CPU. The
 * last compares two whole frames from the renderer that differ only in distortion strength.
 */
#include "fresh_gpu.hpp"
#include "gpu_support.hpp"
#include "koi_support.hpp"
#include "render_support.hpp"

#include "pond_render/passes/disturbance.hpp"
#include "pond_render/renderer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

namespace pond_render::testing {
namespace {

using passes::surface::Disturbance;
using passes::surface::DisturbanceInstance;
using pond_settings::types::KoiDepth;
using pond_settings::types::Settings;
using pond_sim::view::KoiView;
using spine::KoiSpine;

// Stands for a missing depth or band end in the cases below; a koi with this depth has to weigh
// nothing rather than pass the nan on.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// Starts from the default depth settings so that only the two ends of the band vary between cases.
KoiDepth band(double start, double end) {
    KoiDepth depth = default_settings().koi.depth;
    depth.visual_start = start;
    depth.visual_end = end;
    return depth;
}

TEST(DisturbanceWeight, RisesSmoothlyAcrossTheVisualBand) {
    struct Case {
        double start;
        double end;
        double depth;
        double weight;
    };
    // The last rows show that an end before the start, or an end of nan, behaves like an empty
    // band: the depth 0.3005 is then halfway through the 0.001 and weighs 0.5.
    const Case cases[] = {
        {0.1, 0.72, 0.1, 0.0},   {0.1, 0.72, -3.0, 0.0},   {0.1, 0.72, nan, 0.0},
        {0.1, 0.72, 0.41, 0.5},  {0.1, 0.72, 0.72, 1.0},   {0.1, 0.72, 5.0, 1.0},
        {0.1, 0.72, 0.255, 0.15625}, // t = 1/4
        // An empty band is 0.001 deep: the weight jumps from 0 to 1 across it.
        {0.3, 0.3, 0.3, 0.0},    {0.3, 0.3, 0.3005, 0.5},  {0.3, 0.3, 0.302, 1.0},
        {0.3, 0.1, 0.3005, 0.5}, {0.3, nan, 0.3005, 0.5},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(passes::surface::disturbance_weight(band(c.start, c.end), c.depth), c.weight, 1e-9)
            << "band " << c.start << " … " << c.end << ", depth " << c.depth;
    }
}

// A koi of the view with its head at (x, y): only what the field reads.
KoiView koi_at(double depth, double seed = 12.5, double length = 40.0, double width = 8.0) {
    KoiView koi;
    koi.depth = depth;
    // The seed comes out as the second value of the instance's depth pair, where it shifts the
    // phase of the waves; giving each koi its own seed also lets a test tell the instances apart.
    koi.seed = seed;
    koi.length = length;
    koi.width = width;
    return koi;
}

// The points after the head all sit 20 to its left whatever the heading is, so a test with another
// heading shows that the direction comes from the heading field and not from the points.
KoiSpine spine_at(double x, double y, double heading) {
    KoiSpine spine;
    spine.points.fill({x - 20.0, y});
    spine.points[0] = {x, y};
    spine.heading = heading;
    return spine;
}

// The whole-settings counterpart of band(), for the functions that read more than the depth band.
Settings band_settings(double start, double end) {
    Settings settings = default_settings();
    settings.koi.depth.visual_start = start;
    settings.koi.depth.visual_end = end;
    return settings;
}

// All 60 koi are deep enough at 0.9, so only the cap of 48 can drop some. Head x and seed both
// follow the index, which makes a reordered or skipped koi visible; multiples of 7 this small are
// exact in a float, so plain equality is enough.
TEST(DisturbanceInstances, SixtyQualifyingKoiGiveTheFirstFortyEightInViewOrder) {
    pond_sim::view::SimView view = empty_pond(480, 270);
    std::vector<KoiSpine> spines;
    for (int i = 0; i < 60; ++i) {
        view.koi.push_back(koi_at(0.9, i));
        spines.push_back(spine_at(i * 7.0, 100.0, 0.0));
    }
    std::vector<DisturbanceInstance> instances;
    passes::surface::disturbance_instances(instances, view, spines, band_settings(0.1, 0.72));
    ASSERT_EQ(instances.size(), 48U);
    for (std::size_t i = 0; i < 48; ++i) {
        EXPECT_EQ(instances[i].center[0], static_cast<float>(i * 7.0));
        EXPECT_EQ(instances[i].depth[1], static_cast<float>(i));
    }
}

// An instance needs a weight above 0.005, not merely above zero. Depth 0.125 lies inside the band,
// yet t = 0.025 / 0.62 ≈ 0.0403 gives only about 0.0047, so it is left out along with the koi at
// or above the start.
TEST(DisturbanceInstances, KoiAtOrAboveTheBandStartAddNothing) {
    pond_sim::view::SimView view = empty_pond(480, 270);
    // At the start, above it, no depth at all, barely in (weight below
    // 0.005), and one deep enough.
    for (const double depth : {0.1, 0.0, -1.0, nan, 0.125, 0.5}) view.koi.push_back(koi_at(depth));
    // One spine per koi, so that a koi can be left out only for its depth and not for want of a
    // spine.
    const std::vector<KoiSpine> spines(view.koi.size(), spine_at(50, 50, 0.0));
    std::vector<DisturbanceInstance> instances;
    passes::surface::disturbance_instances(instances, view, spines, band_settings(0.1, 0.72));
    ASSERT_EQ(instances.size(), 1U);
    EXPECT_FLOAT_EQ(instances[0].depth[0],
                    static_cast<float>(passes::surface::disturbance_weight(band(0.1, 0.72), 0.5)));

    // Weight 0.005 itself is not enough: t = 0.0414… gives about 0.00494.
    view.koi = {koi_at(0.1 + 0.62 * 0.0414), koi_at(0.1 + 0.62 * 0.0420)};
    // The second koi has t = 0.042 and a weight of about 0.00514, just over the limit. The vector
    // still holds the instance of the earlier call, so a size of 1 also shows that the call
    // replaces its contents instead of appending.
    passes::surface::disturbance_instances(instances, view, spines, band_settings(0.1, 0.72));
    EXPECT_EQ(instances.size(), 1U);
}

TEST(DisturbanceInstances, OnlyKoiThatHaveASpineCount) {
    pond_sim::view::SimView view = empty_pond(480, 270);
    view.koi.assign(5, koi_at(0.9));
    std::vector<DisturbanceInstance> instances;
    // Koi and spines are paired by index and the shorter list sets the count: 5 koi with 3 spines
    // give 3 instances, and 2 koi with 5 spines give 2.
    passes::surface::disturbance_instances(instances, view, std::vector<KoiSpine>(3, spine_at(1, 1, 0)),
                                           default_settings());
    EXPECT_EQ(instances.size(), 3U);
    view.koi.resize(2);
    passes::surface::disturbance_instances(instances, view, std::vector<KoiSpine>(5, spine_at(1, 1, 0)),
                                           default_settings());
    EXPECT_EQ(instances.size(), 2U);
}

// Every number is chosen to be easy to follow: depth 0.4 in the band 0.2 to 0.6 is t = 0.5 and
// weight 0.5, length 30 × 0.5 is 15, and width 6 × 2 is 12. The seed 73.25 passes through
// unchanged.
TEST(DisturbanceInstances, CarryTheHeadTheHeadingTheScaledSizeTheWeightAndTheRandomValue) {
    Settings settings = band_settings(0.2, 0.6);
    settings.koi.depth.local_distortion.length_scale = 0.5;
    settings.koi.depth.local_distortion.width_scale = 2.0;
    pond_sim::view::SimView view = empty_pond(480, 270);
    view.koi = {koi_at(0.4, 73.25, 30.0, 6.0)};
    const std::vector<KoiSpine> spines{spine_at(120.5, 40.25, 2.0)};
    std::vector<DisturbanceInstance> instances;
    passes::surface::disturbance_instances(instances, view, spines, settings);
    ASSERT_EQ(instances.size(), 1U);
    EXPECT_EQ(instances[0], (DisturbanceInstance{.center = {120.5F, 40.25F},
                                                 .direction = {static_cast<float>(std::cos(2.0)),
                                                               static_cast<float>(std::sin(2.0))},
                                                 .size = {15.0F, 12.0F},
                                                 .depth = {0.5F, 73.25F}}));

    // The uniform's resolution is the pond's size in points, not that of the half-size field the
    // pass draws into.
    const auto block = passes::surface::disturbance_block(view, settings, 9.5);
    const auto& d = settings.koi.depth.local_distortion;
    EXPECT_EQ(block, (passes::surface::DisturbanceBlock{.resolution = {480.0F, 270.0F},
                                                        .time = 9.5F,
                                                        .strength = static_cast<float>(d.strength),
                                                        .wave_frequency = static_cast<float>(d.wave_frequency),
                                                        .wave_speed = static_cast<float>(d.wave_speed),
                                                        .pad = {0.0F, 0.0F}}));
}

// --- the field on the GPU ----------------------------------------------------------

// An IEEE half float as a double.
double half(std::uint16_t bits) {
    // Five exponent bits and ten mantissa bits follow the sign. Exponent 0 marks zero and the
    // subnormals, which have no implicit leading bit, and 31 marks infinity or nan; both need
    // their own branch. Otherwise the value is (1024 + mantissa) × 2^(exponent − 25), so the bits
    // 0x3C00, exponent 15 and mantissa 0, give 1024 × 2^−10 = 1.
    const int exponent = (bits >> 10) & 0x1f;
    const int mantissa = bits & 0x3ff;
    const double sign = (bits & 0x8000) != 0 ? -1.0 : 1.0;
    if (exponent == 0) return sign * std::ldexp(mantissa, -24);
    if (exponent == 31) return mantissa == 0 ? sign * std::numeric_limits<double>::infinity() : nan;
    return sign * std::ldexp(1024 + mantissa, exponent - 25);
}

// A disturbance pass of its own and the half-size field it draws into.
struct DisturbanceRig {
    // Members are initialised in the order they are declared, and each later one is built from
    // those before it, so this order must stay.
    gpu::Upload upload;
    gpu::Shared shared;
    Disturbance disturbance;

    explicit DisturbanceRig(const gpu::Gpu& gpu)
        : upload(gpu.device()), shared(gpu.device(), upload, 1), disturbance(gpu, shared, upload) {}

    // The field of the view's koi at `time`, as four doubles per texel, rows
    // from the pond's bottom; the field is half the pond's size.
    std::vector<double> field(const gpu::Gpu& gpu, const pond_sim::view::SimView& view,
                              std::span<const KoiSpine> spines, const Settings& settings, double time) {
        const auto width = static_cast<std::uint32_t>(view.size.width);
        const auto height = static_cast<std::uint32_t>(view.size.height);
        // The order matters from here on: the staging is emptied, the globals go in first, at its
        // start, then the pass adds its own data, and the write hands everything to the queue
        // before the draw that reads it is submitted.
        upload.clear();
        gpu::push_block(upload, globals(static_cast<float>(width), static_cast<float>(height)));
        disturbance.prepare(view, spines, settings, upload, time);
        upload.write(gpu.queue());
        // Odd pond sizes round up, so the field still covers the last column and row: 161 points
        // would give 81 texels.
        gpu::Target target(gpu.device(), "disturbance", (width + 1) / 2, (height + 1) / 2,
                           WGPUTextureFormat_RGBA16Float);
        gpu::CommandEncoder encoder(wgpuDeviceCreateCommandEncoder(gpu.device(), nullptr));
        const WGPURenderPassColorAttachment color{
            .view = target.view.get(),
            .depthSlice = WGPU_DEPTH_SLICE_UNDEFINED,
            .loadOp = WGPULoadOp_Clear,
            .storeOp = WGPUStoreOp_Store,
            .clearValue = {0.0, 0.0, 0.0, 0.0},
        };
        const WGPURenderPassDescriptor descriptor{.colorAttachmentCount = 1, .colorAttachments = &color};
        gpu::RenderPassEncoder pass(wgpuCommandEncoderBeginRenderPass(encoder.get(), &descriptor));
        wgpuRenderPassEncoderSetBindGroup(pass.get(), 0, shared.globals_group.get(), 0, nullptr);
        disturbance.draw(pass.get());
        wgpuRenderPassEncoderEnd(pass.get());
        // The ended pass encoder is let go before the command encoder it came from is handed over
        // for submission.
        pass.reset();
        submit_and_wait(gpu, std::move(encoder));
        const auto bytes = read_texture(gpu, target.texture.get(), target.width, target.height, 8);
        // A texel is four half floats, 8 bytes, so there is one double for every 2 bytes. memcpy
        // reads each pair without assuming that the byte buffer is aligned for 16-bit values.
        std::vector<double> texels(bytes.size() / 2);
        for (std::size_t i = 0; i < texels.size(); ++i) {
            std::uint16_t bits = 0;
            std::memcpy(&bits, bytes.data() + i * 2, 2);
            texels[i] = half(bits);
        }
        return texels;
    }
};

class DisturbanceFieldTest : public RigTest<DisturbanceRig> {};

// What the quads of `instances` write at pond point (px, py), reckoned on the
// CPU; `edge` is set when the point lies so near a quad's rim that the
// rasteriser may take it or leave it.
std::array<double, 4> field_at(std::span<const DisturbanceInstance> instances, const Settings& settings,
                               double time, double px, double py, bool& edge) {
    // Repeats the shader's formula. The edge flag is only ever set here, never cleared, so the
    // caller must pass a fresh false for each point.
    const auto& d = settings.koi.depth.local_distortion;
    std::array<double, 4> sum{};
    for (const DisturbanceInstance& q : instances) {
        const double fx = q.direction[0];
        const double fy = q.direction[1];
        const double dx = px - q.center[0];
        const double dy = py - q.center[1];
        // Turns the offset into the koi's own frame, forward and sideways, and divides by the
        // quad's half extents, so the quad covers −1…1 on both axes. With heading 0 and size 15 ×
        // 12, a point 15 ahead of the head has lx = 1 and lies on the rim.
        const double lx = (dx * fx + dy * fy) / q.size[0];
        const double ly = (dx * -fy + dy * fx) / q.size[1];
        const double reach = std::max(std::abs(lx), std::abs(ly));
        if (reach > 0.97 && reach < 1.03) edge = true;
        if (reach >= 1.0) continue;
        const double r2 = lx * lx + ly * ly;
        // The fade reaches zero at r² = 1.06, so the quad's corners, where r² nears 2, add no
        // bend. In the middle of a side r² is 1 and a little remains, about 0.015, so the rim is
        // not quite smooth there.
        const double mask = std::exp(-r2 * 2.35) * (1.0 - smoothstep(0.82, 1.06, r2));
        const double phase = q.depth[1] + time * d.wave_speed;
        const double a = std::sin((lx * 0.82 + ly * 0.31) * d.wave_frequency + phase);
        const double b = std::cos((ly * 0.91 - lx * 0.24) * (d.wave_frequency * 0.73) - phase * 1.17);
        const double k = mask * q.depth[0] * d.strength;
        // The first wave pushes across the heading and the second, at 0.62 of its size, along it.
        // With heading 0 the first therefore moves only y and the second only x.
        sum[0] += (-fy * a + fx * b * 0.62) * k;
        sum[1] += (fx * a + fy * b * 0.62) * k;
        // The fourth channel gains 1 from each quad covering the point, whatever its weight, so it
        // counts overlaps; the third stays 0.
        sum[3] += 1.0;
    }
    return sum;
}

TEST_F(DisturbanceFieldTest, DeepKoiBendTheFieldAroundTheirHeadsAndTheirQuadsAddUp) {
    constexpr double width = 160.0;
    constexpr double height = 96.0;
    constexpr double time = 3.25;
    const Settings settings = band_settings(0.1, 0.72);
    pond_sim::view::SimView view = empty_pond(width, height);
    // A deep koi heading down and to the right, a half-deep one overlapping
    // it, a shallow one elsewhere that adds nothing.
    view.koi = {koi_at(0.9, 3.0, 40.0, 9.0), koi_at(0.41, 61.0, 30.0, 7.0), koi_at(0.05, 8.0)};
    const std::vector<KoiSpine> spines{spine_at(60.0, 40.0, 0.6), spine_at(70.0, 46.0, -2.2),
                                       spine_at(130.0, 70.0, 0.0)};
    const auto texels = rig().field(gpu(), view, spines, settings, time);
    // The third koi, at depth 0.05, is above the band's start, which leaves two quads.
    ASSERT_EQ(rig().disturbance.count(), 2U);

    int wrong = 0;
    int bent = 0;
    int overlapped = 0;
    for (std::uint32_t row = 0; row < 48; ++row) {
        for (std::uint32_t x = 0; x < 80; ++x) {
            // Texel centres lie on odd pond points; row 0 is the pond's bottom.
            bool edge = false;
            // The expected values start from the instances the pass itself made, so this
            // comparison covers the upload, the quad placement, the shader and the blending, while
            // the choice of instances is checked by the tests above. For a height of 96, row 0 is
            // pond y 95 and row 47 is y 1.
            const auto expected =
                field_at(rig().disturbance.instances(), settings, time, x * 2.0 + 1.0, height - row * 2.0 - 1.0, edge);
            if (edge) continue;
            const double* actual = &texels[(std::size_t{row} * 80 + x) * 4];
            for (std::size_t c = 0; c < 4; ++c) {
                // The tolerance allows for half-float rounding, with a part that grows with the
                // value. Every mismatch is counted, but only the first five are printed, so that a
                // broken shader does not flood the log.
                if (std::abs(actual[c] - expected[c]) > 0.01 + 0.004 * std::abs(expected[c]) && ++wrong <= 5) {
                    ADD_FAILURE() << "texel (" << x << ", " << row << ") channel " << c << ": " << actual[c]
                                  << " against " << expected[c];
                }
            }
            // These two counts guard against an empty success: enough texels must really be bent,
            // and enough must lie under both quads for the adding up to be tested.
            if (std::abs(expected[0]) + std::abs(expected[1]) > 0.05) ++bent;
            if (expected[3] > 1.5) ++overlapped;
        }
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_GT(bent, 100);
    EXPECT_GT(overlapped, 20);
    EXPECT_EQ(new_errors(), 0U);
}

TEST_F(DisturbanceFieldTest, WithoutDeepKoiNothingIsPushedOrDrawnAndTheFieldStaysClear) {
    pond_sim::view::SimView view = empty_pond(64, 48);
    view.koi = {koi_at(0.1), koi_at(0.0)};
    const std::vector<KoiSpine> spines(2, spine_at(30, 20, 0.0));
    const auto texels = rig().field(gpu(), view, spines, band_settings(0.1, 0.72), 1.0);
    EXPECT_EQ(rig().disturbance.count(), 0U);
    // The globals that the rig pushes itself are all that the staging may hold.
    EXPECT_EQ(rig().upload.staging().size(), sizeof(gpu::Globals)) << "no instance and no uniform pushed";
    EXPECT_TRUE(std::all_of(texels.begin(), texels.end(), [](double v) { return v == 0.0; }));
    EXPECT_EQ(new_errors(), 0U);
}

TEST_F(DisturbanceFieldTest, InstancesGoIntoTheUploadAtSixteenBytesAndTheUniformAtItsAlignment) {
    pond_sim::view::SimView view = empty_pond(64, 48);
    view.koi = {koi_at(0.9), koi_at(0.9, 40.0)};
    const std::vector<KoiSpine> spines{spine_at(30, 20, 0.0), spine_at(10, 10, 1.0)};
    rig().upload.clear();
    // Four bytes pushed beforehand leave the staging at an offset that suits neither the instances
    // nor the uniform, so both have to be aligned by the pass itself.
    const std::array<std::byte, 4> odd{};
    (void)rig().upload.push_bytes(odd, 1);
    rig().disturbance.prepare(view, spines, default_settings(), rig().upload, 2.0);
    // The range is a start and an end: from 4 the instances move up to 16, and two of 32 bytes
    // each end at 80. The uniform then goes to the next multiple of 256.
    EXPECT_EQ(rig().disturbance.instance_range(), (std::pair<std::uint64_t, std::uint64_t>{16, 80}));
    EXPECT_EQ(rig().disturbance.uniform_offset(), 256U);
    const auto staging = rig().upload.staging();
    ASSERT_EQ(staging.size(), 256U + sizeof(passes::surface::DisturbanceBlock));
    EXPECT_EQ(std::memcmp(staging.data() + 16, rig().disturbance.instances().data(), 64), 0);
}

// --- in the renderer -------------------------------------------------------------

TEST(DisturbanceInAFrame, BendsTheWaterAroundADeepKoisHeadOnly) {
    renderer::Renderer renderer = renderer::Renderer::build(fresh_gpu(), WGPUTextureFormat_RGBA8Unorm);
    gpu::Target output(renderer.gpu().device(), "test output", 160, 90, WGPUTextureFormat_RGBA8Unorm);
    // A deep koi heading right, its head at (90, 45).
    const auto view = pond_of({straight_koi(1, 90.0, 45.0, 0.0, 52.0, 14.0, 0.9)});
    // Both frames keep the koi, the time and the renderer the same and change only the strength,
    // so a differing pixel can come only from the distortion. At strength 0 the quad has nothing
    // to displace.
    const auto frame = [&](double strength) {
        Settings settings = default_settings();
        settings.koi.depth.local_distortion.strength = strength;
        renderer.set_settings(settings);
        EXPECT_TRUE(renderer.prepare(view, pass::RenderMode::Full, 4.5, 0.0).has_value());
        renderer.submit_to(output.view.get());
        return read_back(renderer.gpu(), output);
    };
    const Pixels still = frame(0.0);
    const Pixels bent = frame(default_settings().koi.depth.local_distortion.strength);
    EXPECT_EQ(renderer.current_parts().disturbance.count(), 1U);

    // The quad reaches 52 × 0.72 points along the koi and 14 × 1.85 across;
    // the water shows the field's displacement of the picture only within it.
    const auto& d = default_settings().koi.depth.local_distortion;
    // With heading 0 the quad lies along the pixel axes, so along bounds x and across bounds y.
    // The 3 points added are slack: 52 × 0.72 + 3 = 40.44 and 14 × 1.85 + 3 = 28.9, which leaves
    // room inside the 160 × 90 frame for a stray change to show up.
    const double along = 52.0 * d.length_scale + 3.0;
    const double across = 14.0 * d.width_scale + 3.0;
    int moved = 0;
    int moved_outside = 0;
    for (std::uint32_t row = 0; row < 90; ++row) {
        for (std::uint32_t x = 0; x < 160; ++x) {
            if (still.at(x, row) == bent.at(x, row)) continue;
            const bool inside = std::abs(x + 0.5 - 90.0) <= along && std::abs(row + 0.5 - 45.0) <= across;
            // The conditional picks the counter itself, so a single increment serves both; the
            // first must pass 20 to prove that the water moved at all.
            ++(inside ? moved : moved_outside);
        }
    }
    EXPECT_GT(moved, 20);
    EXPECT_EQ(moved_outside, 0);
    EXPECT_EQ(renderer.gpu().error_count(), 0U);
}

} // namespace
} // namespace pond_render::testing
