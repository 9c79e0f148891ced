#pragma once
// The fixed surface passes of every frame: the pond bed under everything
// that swims, the koi disturbance field, the water surface over the
// underwater scene, the cloud-shadow mask and the final weather grade.
//
// Each pass is built once with the renderer's parts; per frame the renderer
// pushes its uniform block into the frame upload (or the pass pushes its
// own) and keeps the offset here, and encode draws it with that dynamic
// offset. Nothing is created per frame: the target bind groups are remade
// only when the renderer remakes its targets, the water's own group only
// when the ripple slots or the pond's tile grid change.
//
// The water's CPU half, its ripple records and tile masks (`RippleField`)
// and its uniform (`water_block`), needs no device. The koi disturbance
// quads have a file of their own (disturbance.hpp).
//
// Main thread only.

#include "pond_render/gpu.hpp"
#include "pond_render/spine.hpp"
#include "pond_settings/types.hpp"
#include "pond_sim/view.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace pond_render::passes::surface {

using Vec4 = std::array<float, 4>;

// WGSL `Bed` (pond_bed.wgsl).
struct BedBlock {
    std::array<float, 16> model_view; // moves the centred pond plane to cover (0, 0)..(W, H)
    Vec4 deep_color;                  // rgb
    Vec4 shallow_color;               // rgb
    Vec4 speck_color;                 // rgb
    Vec4 tone;                        // vertical tone, grain scale, edge darkening, 0
};
static_assert(sizeof(BedBlock) == 128, "must match pond_bed.wgsl");

// WGSL `Clouds` (cloud_shadows.wgsl).
struct CloudsBlock {
    Vec4 shape; // cloud offset x, y (pond points), size, coverage
    Vec4 misc;  // softness, time, 0, 0
};
static_assert(sizeof(CloudsBlock) == 32, "must match cloud_shadows.wgsl");

// WGSL `Weather` (weather.wgsl).
struct WeatherBlock {
    Vec4 tint;            // rgb, brightness
    Vec4 light_color;     // rgb, strength
    Vec4 light_direction; // x, y, contrast, saturation
    Vec4 misc;            // vignette, the grade's cloud strength, time, 0
    Vec4 cloud_shade;     // rgb, opacity × cloud strength
    Vec4 clouds;          // cloud strength, sun lift × cloud strength, 0, 0
};
static_assert(sizeof(WeatherBlock) == 96, "must match weather.wgsl");

// WGSL `Water` (water.wgsl).
struct WaterBlock {
    std::array<Vec4, 5> ripple_physics; // per ripple kind: lifetime, start radius, expansion speed, distortion
    std::array<Vec4, 5> ripple_curves;  // per kind: band sharpness, fade start, strength decay, 0
    Vec4 color_tint;                    // rgb, clarity
    Vec4 large_current_color;           // rgb, cell size
    Vec4 large_current_core_color;      // rgb, opacity
    Vec4 secondary_current_color;
    Vec4 secondary_current_core_color;
    Vec4 detail_current_color;
    Vec4 detail_current_core_color;
    Vec4 wave_direction_ab;
    Vec4 wave_direction_c; // direction of wave 2, amplitude, current lines on (1) or off (0)
    Vec4 wave_frequency;
    Vec4 wave_speed;
    Vec4 wave_strength;
    Vec4 times; // large, secondary and detail current clocks, frame time
    std::uint32_t ripple_count;
    std::uint32_t ripple_tiles_x;
    std::uint32_t ripple_tiles_y;
    std::uint32_t ripple_mask_words;
    Vec4 clouds; // cloud strength, 0.5, 0.9, 0
    std::array<Vec4, 8> wind_trains;
    std::array<Vec4, 8> wind_amps;
    Vec4 wind;
    Vec4 wind_look;
    Vec4 wind_more; // sheen, the motion field in use, the line fields in use, 0
    // Per line layer: its cell map's corner (cell coordinates), texels per
    // cell (0: none), 0; its first row in the atlas, width, height, 0.
    std::array<Vec4, 6> maps;
};
static_assert(sizeof(WaterBlock) == 800, "must match water.wgsl");
static_assert(offsetof(WaterBlock, color_tint) == 160 && offsetof(WaterBlock, times) == 352 &&
              offsetof(WaterBlock, ripple_count) == 368 && offsetof(WaterBlock, clouds) == 384 &&
              offsetof(WaterBlock, wind_trains) == 400 && offsetof(WaterBlock, wind) == 656);

// WGSL `Ripple` (water.wgsl): one ripple the frame shows.
struct RippleRecord {
    // Centre x, y (pond points, y down); the squared inner and outer radii of
    // the ring in which the ripple moves a point by at least the cutoff.
    Vec4 bounds;
    // Age at the display frame, kind × 2 + strength (0..1.999), 0, 0.
    Vec4 state;

    bool operator==(const RippleRecord&) const = default;
};
static_assert(sizeof(RippleRecord) == 32, "must match water.wgsl");

// The ripple kinds in the order the water numbers them: touch 0, rain 1,
// mouth 2, nibble 3, goose 4. A view ripple of any other kind is not drawn.
inline constexpr std::array<std::string_view, 5> ripple_kinds{"touch", "rain", "mouth", "nibble", "goose"};

// The side of a ripple tile, in pond points.
inline constexpr std::uint32_t ripple_tile = 16;
// The most ripple slots the water reads: the editor's bound of
// `ripples.maximumInstances`. A view with more slots has the rest ignored.
inline constexpr std::size_t max_ripple_slots = 1024;
// What the ripple records and tile masks of one frame may take of the frame
// upload. The water is prepared before the scene passes, whose batches at
// their limits take about 4.6 MB for the koi alone, so it keeps to a share
// known in advance: up to 992 ripples at once at 1920 × 1080, 96 on a
// 7680 × 2160 span; the ripples beyond, in slot order, are left out of the
// frame.
inline constexpr std::uint64_t ripple_upload_budget = 1048576;
// A ripple that moves no point by this much (2⁻¹⁴ points) is not drawn, and
// its ring ends where its displacement falls below it.
inline constexpr double ripple_cutoff = 0.00006103515625;

// The ripples of one frame as the water shader reads them: one record per
// slot (the visible ones first, the rest zero) and, for each 16 × 16-point
// tile of the pond, row by row, `words()` words whose bit b of word w is set
// when record 32w + b may move some point of the tile.
//
// Both lists are sized by the visible ripples, not by the slots, and held
// within `ripple_upload_budget`; their storage is taken when the slot count
// or the tile grid changes, never by a frame that keeps both.
class RippleField {
public:
    RippleField();

    // Fits the lists to the view's slots (1 … 1,024) and to the tile grid of
    // a `width` × `height` pond, then writes this frame's records and masks
    // for the display frame `alpha` of a step past the view. A ripple that
    // is not alive, has not started (negative age), is of an unknown kind,
    // has a centre or age that is not a finite number, or is too faint to
    // move any point by the cutoff is left out. Returns true when the slot
    // count or the tile grid changed, so that what binds the lists must be
    // made anew.
    bool update(std::span<const pond_sim::view::RippleView> ripples,
                const pond_settings::types::Ripples& settings, double width, double height, double alpha);

    std::span<const RippleRecord> records() const { return records_; }
    std::span<const std::uint32_t> masks() const { return masks_; }
    std::uint32_t visible() const { return visible_; }
    std::uint32_t tiles_x() const { return tiles_x_; }
    std::uint32_t tiles_y() const { return tiles_y_; }
    // Mask words per tile: ceil(visible / 32).
    std::uint32_t words() const { return words_; }
    // Mask words per tile the budget allows with this slot count and grid;
    // at most 32 × this many ripples are visible.
    std::uint32_t word_limit() const { return word_limit_; }
    // The bytes the records and the masks may take at most: what their
    // bindings cover.
    std::uint64_t record_bytes() const { return std::uint64_t{records_.size()} * sizeof(RippleRecord); }
    std::uint64_t mask_bytes_limit() const;

private:
    bool fit(std::size_t slots, std::uint32_t tiles_x, std::uint32_t tiles_y);
    void mark(const RippleRecord& record, std::uint32_t k);

    std::vector<RippleRecord> records_;
    std::vector<std::uint32_t> masks_;
    std::uint32_t visible_ = 0;
    std::uint32_t tiles_x_ = 1;
    std::uint32_t tiles_y_ = 1;
    std::uint32_t words_ = 0;
    std::uint32_t word_limit_ = 0;
};

// Where a line layer's cell map lies: the cell coordinates of its corner,
// its texels per cell (0: the layer has no map and the water searches its
// cells) and its place in the atlas of the three maps, one above the other.
struct CellMap {
    std::array<double, 2> corner{};
    std::uint32_t texels_per_cell = 0;
    std::uint32_t row = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;

    bool operator==(const CellMap&) const = default;
};

struct CellMaps {
    std::array<CellMap, 3> layers; // large, secondary, detail
    std::uint32_t width = 1;      // the atlas, at least 1 × 1
    std::uint32_t height = 1;

    bool operator==(const CellMaps&) const = default;
};

// The most texels of one layer's map (4 bytes each) and the atlas's longest side.
inline constexpr std::uint64_t cell_map_texels = 2097152;
inline constexpr std::uint32_t cell_atlas_side = 8192;

// The cell maps of the line layers that show in `block` on a pond of
// width × height points. A map covers every point the current waves and the
// warp can carry a pond point to (the warp moves it at most 48.5 points, the
// waves at most their amplitude times the pond height times their summed
// strengths, each layer's waves on top of the large layer's), plus a cell
// around, at 16 texels per cell (64 for a map of at most 64 cells), or 8
// where 16 would pass `cell_map_texels`; a layer that needs more, or whose
// numbers are not finite, has no map.
CellMaps cell_maps(const WaterBlock& block, double width, double height);

// The water uniform of a frame: the ripple kinds' profiles, the looks'
// tint and current colours, the first three current waves (missing ones
// have zero strength), the clocks, the ripple field's counts, the cloud
// shade and the wind surface's eight wave trains.
WaterBlock water_block(const pond_sim::view::SimView& view, const pond_settings::types::Settings& settings,
                       bool current_lines, double time, double cloud_strength, const RippleField& field);

// The procedural pond floor, first in the "underwater" render pass.
class Bed {
public:
    Bed(const gpu::Gpu& gpu, const gpu::Shared& shared, const gpu::Upload& upload);

    // The pond plane's size: (−1, −1) until the first one is made.
    std::array<double, 2> plane_size() const { return plane_size_; }
    // A new pond plane of the rounded pond size.
    void set_plane(WGPUDevice device, double width, double height);

    std::uint32_t block_offset = 0; // this frame's BedBlock in the upload

    void draw(WGPURenderPassEncoder pass) const;

private:
    gpu::BindGroupLayout layout_;
    gpu::BindGroup group_;
    gpu::RenderPipeline pipeline_;
    std::optional<gpu::Plane> plane_;
    std::array<double, 2> plane_size_{-1.0, -1.0};
};

// The water's fields, one texel per pond point (Rgba16Float): "water
// motion", the wobble, koi disturbance and wind push in points and the wind
// slope; "current borders", the secondary layer's border distance (signed
// by which cell is nearer, so that it runs through zero across a border) and
// the noise that widens its lines, and the detail layer's; "current lines",
// the large layer's vein and core, the detail layer's region and the cloud
// shade.
struct WaterFields {
    WGPUTextureView motion;
    WGPUTextureView borders;
    WGPUTextureView lines;
};

// The smallest large cell whose lines the "current lines" field holds: below
// it they are too fine for a texel per point and the water works them out.
inline constexpr double large_cells_in_fields = 64.0;

// The water surface: the underwater image as seen through the water, first
// in the "composite" render pass. Its shader bends the view by the ripples,
// the koi disturbance field, a gentle wobble and the wind surface, shades it
// by the wind waves' slope, tints it and adds the current lines, which a
// cloud's shade dims. The line layers' cells are read from their cell maps,
// drawn in the "current cells" pass whenever the maps change. With fields
// bound, all of that but the ripples and the fine layers' line shapes is
// worked out once per pond point into them ("water motion", "current borders" and
// "current lines" passes, before the underwater pass) and the water samples
// them.
class Water {
public:
    Water(const gpu::Gpu& gpu, const gpu::Shared& shared, const gpu::Upload& upload);

    // The targets the water reads, and the fields when the frame uses them;
    // remakes its texture groups.
    void bind_targets(WGPUDevice device, WGPUTextureView underwater, WGPUTextureView disturbance,
                      WGPUTextureView cloud_shadows, std::optional<WaterFields> fields = std::nullopt);
    // The bed it reads depth from: a painted bed, or none for the flat bed.
    void set_bed(WGPUDevice device, std::optional<WGPUTextureView> bed);

    // Pushes this frame's ripple records, tile masks and uniform; remakes
    // the "water" group when the ripple slots or the tile grid changed.
    void prepare(WGPUDevice device, const pond_sim::view::SimView& view,
                 const pond_settings::types::Settings& settings, bool current_lines, gpu::Upload& upload,
                 double time, double alpha, double cloud_strength);
    // Stops the program with "water targets bound" before bind_targets.
    void draw(WGPURenderPassEncoder pass) const;
    // Whether the water samples fields, and whether this frame takes its
    // current lines from the "current borders" and "current lines" fields.
    bool has_fields() const { return bound_ && bound_->fields; }
    bool lines_from_fields() const { return lines_from_fields_; }
    // The fields' passes, each into its own field; only with fields bound.
    void draw_motion(WGPURenderPassEncoder pass) const;
    void draw_borders(WGPURenderPassEncoder pass) const;
    void draw_lines(WGPURenderPassEncoder pass) const;

    // The cell maps of the last prepare; their atlas (none without a map)
    // and whether it waits to be drawn.
    const CellMaps& maps() const { return maps_; }
    const std::optional<gpu::Target>& cell_atlas() const { return atlas_; }
    bool cells_pending() const { return cells_pending_; }
    // Draws the atlas into the pass (which targets it) and marks it drawn.
    void draw_cells(WGPURenderPassEncoder pass);

    const RippleField& ripples() const { return field_; }
    // The slot count the "water" group was made for.
    std::size_t slot_count() const { return slot_count_; }
    // This frame's uniform, ripple records and mask words in the upload.
    std::array<std::uint32_t, 3> offsets() const { return offsets_; }

private:
    void make_group(WGPUDevice device, const gpu::Upload& upload);
    void make_texture_group(WGPUDevice device);

    gpu::BindGroupLayout layout_;
    gpu::BindGroup group_;
    // Underwater, disturbance, cloud mask, bed, cell maps and the three
    // fields; the fields' passes read all but the fields.
    gpu::BindGroupLayout texture_layout_;
    gpu::BindGroupLayout field_texture_layout_;
    gpu::RenderPipeline pipeline_;
    gpu::RenderPipeline motion_pipeline_;
    gpu::RenderPipeline borders_pipeline_;
    gpu::RenderPipeline lines_pipeline_;
    gpu::RenderPipeline cells_pipeline_;
    gpu::Plane flat_plane_;
    WGPUSampler sampler_; // the shared linear sampler, for every texture
    gpu::Texture flat_bed_;
    gpu::TextureView flat_bed_view_;
    WGPUTextureView bed_ = nullptr; // the flat bed's view or a painted bed's
    struct Bound {
        WGPUTextureView underwater;
        WGPUTextureView disturbance;
        WGPUTextureView cloud_shadows;
        std::optional<WaterFields> fields;
    };
    std::optional<Bound> bound_;
    gpu::BindGroup texture_group_;
    gpu::BindGroup field_texture_group_; // with fields only
    RippleField field_;
    CellMaps maps_;
    std::optional<gpu::Target> atlas_;
    bool cells_pending_ = false;
    bool lines_from_fields_ = false;
    std::size_t slot_count_ = 1;
    std::array<std::uint32_t, 3> offsets_{}; // uniform, ripple records, mask words
};

// The soft mask of drifting cloud shade (0 in sun, 1 in full shade), drawn
// into the eighth-size "cloud shadows" target when clouds are on.
class CloudMask {
public:
    CloudMask(const gpu::Gpu& gpu, const gpu::Shared& shared, const gpu::Upload& upload);

    std::uint32_t block_offset = 0; // this frame's CloudsBlock in the upload

    void draw(WGPURenderPassEncoder pass) const;

private:
    gpu::BindGroupLayout layout_;
    gpu::BindGroup group_;
    gpu::RenderPipeline pipeline_;
    gpu::Plane flat_plane_;
};

// The final grade: reads the finished "composite" image (and the cloud
// mask) and writes the frame, in the output format.
class Weather {
public:
    // With `surface`, the frame's row 0 is the pond's top (a presentable
    // surface); without, it is the bottom, as in every scene target.
    Weather(const gpu::Gpu& gpu, const gpu::Shared& shared, const gpu::Upload& upload, WGPUTextureFormat output,
            bool surface);

    // Remakes the "weather textures" group over the composite image and the
    // cloud mask.
    void bind_targets(WGPUDevice device, const gpu::Shared& shared, WGPUTextureView composite,
                      WGPUTextureView cloud_shadows);

    std::uint32_t block_offset = 0; // this frame's WeatherBlock in the upload

    // Stops the program with "weather target bound" before bind_targets.
    void draw(WGPURenderPassEncoder pass) const;

private:
    gpu::BindGroupLayout layout_;
    gpu::BindGroup group_;
    gpu::BindGroupLayout texture_layout_;
    gpu::RenderPipeline pipeline_;
    gpu::Plane flat_plane_;
    gpu::BindGroup texture_group_;
};

} // namespace pond_render::passes::surface
