/*
 * Draws the pond's bed, water, cloud mask and weather as separate passes, and works out on the CPU
 * the numbers the water shader reads. RippleField turns the live ripples into compact records and
 * a bit mask per tile, water_block packs view and settings into the uniform, and cell_maps lays
 * out an atlas of current cells from that uniform. Water::prepare runs these three in that order
 * each frame and pushes the results to the frame upload, and the water draws then use the offsets
 * it kept. Water and Weather also need their targets bound first, and Bed its plane; their draws
 * stop otherwise.
 */
#include "pond_render/passes/surface.hpp"

#include "pond_settings/convert.hpp"
#include "pond_settings/stop.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <span>
#include <utility>

namespace pond_render::passes::surface {

// A const at namespace scope is private to its source file by default; extern is what lets these
// names link to definitions elsewhere.
extern const std::string_view pond_bed_wgsl;      // pond_bed.wgsl, embedded at build time
extern const std::string_view water_wgsl;         // water.wgsl
extern const std::string_view cloud_shadows_wgsl; // cloud_shadows.wgsl
extern const std::string_view weather_wgsl;       // weather.wgsl

namespace {

using pond_settings::stop;
using pond_settings::convert::saturating_cast;

// The Rgba8Unorm scene targets every pass but the last draws into.
constexpr WGPUTextureFormat scene_format = WGPUTextureFormat_RGBA8Unorm;

// The fourth slot carries a separate number beside the colour, such as a cell size or an opacity,
// which saves uniform space.
Vec4 rgb0(const std::array<double, 3>& rgb, double w) {
    return {static_cast<float>(rgb[0]), static_cast<float>(rgb[1]), static_cast<float>(rgb[2]),
            static_cast<float>(w)};
}

} // namespace

// --- Bed ----------------------------------------------------------------------

Bed::Bed(const gpu::Gpu& gpu, const gpu::Shared& shared, const gpu::Upload& upload) {
    const WGPUDevice device = gpu.device();
    constexpr std::string_view label = "pond bed";
    layout_ = gpu::block_layout(device, label);
    group_ = gpu::block_group(device, label, layout_.get(), upload, sizeof(BedBlock));
    // The module is needed just while the pipeline is made; WebGPU keeps what the pipeline uses
    // after the local handle goes.
    const gpu::ShaderModule module = gpu::shader(device, label, pond_bed_wgsl);
    pipeline_ = gpu::pipeline(device, {
                                          .label = label,
                                          .vertex_entry = "vs",
                                          .fragment_entry = "fs",
                                          .vertex_buffers = {gpu::plane_layout()},
                                          .bind_group_layouts = {shared.globals_layout.get(), layout_.get()},
                                          .module = module.get(),
                                          .blend = std::nullopt,
                                          .sample_count = shared.sample_count,
                                          .format = scene_format,
                                          .topology = gpu::Topology::TriangleList,
                                          .side = gpu::Side::Both,
                                      });
}

// Replaces the mesh when the pond's size changes. It has to be called once before the first draw.
void Bed::set_plane(WGPUDevice device, double width, double height) {
    plane_.emplace(device, width, height);
    plane_size_ = {width, height};
}

void Bed::draw(WGPURenderPassEncoder pass) const {
    if (!plane_) stop("pond plane made");
    wgpuRenderPassEncoderSetPipeline(pass, pipeline_.get());
    // block_offset is read at this moment, so it must already point at this frame's block in the
    // upload.
    wgpuRenderPassEncoderSetBindGroup(pass, 1, group_.get(), 1, &block_offset);
    plane_->draw(pass);
}

// --- Ripple field ---------------------------------------------------------------

namespace {

// The largest finite float. Squared radii are held to it before narrowing, so that an endless
// reach does not become an infinity in the record.
constexpr double float_max = 3.4028234663852886e38;

// The settings of each ripple kind, in kind order.
std::array<const pond_settings::types::RippleType*, 5> by_kind(const pond_settings::types::RipplesTypes& types) {
    // The order must match ripple_kinds: kind_of uses one index for both, and the same number
    // selects the settings in the uniform.
    return {&types.touch, &types.rain, &types.mouth, &types.nibble, &types.goose};
}

// The settings of the kind named `name`, and its number; none for a name that
// is no ripple kind.
std::optional<std::pair<std::uint32_t, const pond_settings::types::RippleType*>>
kind_of(std::string_view name, const pond_settings::types::RipplesTypes& types) {
    for (std::uint32_t k = 0; k < ripple_kinds.size(); ++k) {
        if (name == ripple_kinds[k]) return std::pair{k, by_kind(types)[k]};
    }
    return std::nullopt;
}

// max(ceil(length / 16), 1) tiles, within the u32 range (one for a NaN).
std::uint32_t tiles_over(double length) {
    // With tiles of 16, a length of 160 gives 10 and 161 gives 11. At least one tile also keeps
    // the division in fit away from zero.
    return std::max(saturating_cast<std::uint32_t>(std::ceil(length / ripple_tile)), 1U);
}

} // namespace

// One blank record and room for one word, so that Water can make its bind group before the first
// update; bindings of size zero are not allowed.
RippleField::RippleField() : records_(1), masks_() {
    word_limit_ = 1;
    masks_.reserve(1);
}

// The most the masks can take at the present fit, not what this frame uses, so the binding keeps
// its size while the number of visible ripples varies. The product is taken in 64 bits, and the
// minimum of one word matches the layout's smallest binding of 4 bytes.
std::uint64_t RippleField::mask_bytes_limit() const {
    const std::uint64_t words = std::uint64_t{tiles_x_} * tiles_y_ * word_limit_;
    return std::max<std::uint64_t>(words, 1) * 4;
}

// Resizes the records and reserves the masks for a new slot count or tile grid. True means that
// the sizes the bind group was made with may no longer hold, and Water::prepare then makes it
// anew.
bool RippleField::fit(std::size_t slots, std::uint32_t tiles_x, std::uint32_t tiles_y) {
    if (slots == records_.size() && tiles_x == tiles_x_ && tiles_y == tiles_y_) return false;
    records_.assign(slots, RippleRecord{});
    tiles_x_ = tiles_x;
    tiles_y_ = tiles_y;
    // Whole words per tile that fit beside the records; the tile count can
    // pass the u32 range, so the bytes are never multiplied out.
    const std::uint64_t tiles = std::uint64_t{tiles_x} * tiles_y;
    // The words left for each tile after the records. The subtraction is unsigned, so the records
    // must fit in the budget. With very many tiles this comes to 0, and then update keeps no
    // ripple at all.
    const std::uint64_t room = (ripple_upload_budget - record_bytes()) / 4 / tiles;
    // One bit per slot, rounded up to whole words: 40 slots need 2.
    const std::uint64_t wanted = (slots + 31) / 32;
    word_limit_ = static_cast<std::uint32_t>(std::min(room, wanted));
    // A fresh vector gives back the old storage on a smaller grid, which reserve on masks_ would
    // not do.
    std::vector<std::uint32_t> masks;
    masks.reserve(static_cast<std::size_t>(tiles * word_limit_));
    masks_ = std::move(masks);
    return true;
}

// Rebuilds the records and tile masks for one displayed frame. It must run before visible, words,
// records or masks are read, and its result tells the caller whether the buffers' sizes changed.
bool RippleField::update(std::span<const pond_sim::view::RippleView> ripples,
                         const pond_settings::types::Ripples& settings, double width, double height, double alpha) {
    ripples = ripples.first(std::min(ripples.size(), max_ripple_slots));
    // At least one slot even without ripples, so that the record binding is never empty.
    const std::size_t slots = std::max<std::size_t>(ripples.size(), 1);
    const bool changed = fit(slots, tiles_over(width), tiles_over(height));

    // A ripple without a mask bit could not be found by the shader, so the words also limit how
    // many are kept. Those earlier in the list win.
    const std::size_t limit = std::min<std::size_t>(std::size_t{word_limit_} * 32, slots);
    std::size_t i = 0;
    // i counts the ripples kept, not those looked at, so the records stay without gaps and a
    // record's index is its mask bit.
    for (const pond_sim::view::RippleView& ripple : ripples) {
        if (i == limit) break;
        // A ripple still waiting for its turn in a burst is not drawn yet.
        if (!ripple.alive || !(ripple.age >= 0.0) || !std::isfinite(ripple.x) || !std::isfinite(ripple.y)) continue;
        const auto kind = kind_of(ripple.kind, settings.types);
        if (!kind) continue;
        const pond_settings::types::RippleType& t = *kind->second;
        // Strength stays below 2 because it shares a float with the kind as kind × 2 + strength.
        // Kind 1 at strength 0.5 is stored as 2.5, from which both can be read back.
        const double s = std::fmin(std::fmax(ripple.strength, 0.0), 1.999);
        const double a = ripple.age + alpha / 30.0; // the age at the display frame
        // water_block applies the same floor to the lifetime it sends, so this test and the shader
        // work from the same value.
        const double lifetime = std::fmax(t.lifetime, 0.001);
        const double fade_from = t.fade_start * lifetime;
        const double life = std::fmin(std::fmax(a / lifetime, 0.0), 1.0);
        // Progress through the fade. With a lifetime of 2 and a fade_start of 0.6 the fade begins
        // at 1.2, and an age of 1.6 gives 0.5. A fade_start of 1 divides by zero, but the clamps
        // still yield 0 up to the end and 1 after it, as fmax drops a NaN.
        const double f = std::fmin(std::fmax((a - fade_from) / (lifetime - fade_from), 0.0), 1.0);
        // A smooth step down over the fade, times strength, decay and distortion. The sign is
        // dropped because a negative distortion moves the water just as far.
        const double amplitude =
            std::fabs((1.0 - f * f * (3.0 - 2.0 * f)) * s * (1.0 - t.strength_decay * life) * t.distortion);
        // Written as a negation so that a NaN amplitude is left out as well.
        if (!(amplitude > ripple_cutoff)) continue;
        // Displacement falls as exp(−|d − r| × sharpness) × amplitude: it stays
        // above the cutoff within `reach` of the radius.
        const double reach = t.band_sharpness > 0.0 ? std::log(amplitude * 16384.0) / t.band_sharpness
                                                    : std::numeric_limits<double>::infinity();
        const double radius = t.start_radius + t.expansion_speed * a;
        // A ring that has shrunk past its centre touches no point; a NaN radius is dropped here
        // too.
        if (!(radius + reach >= 0.0)) continue;
        const double inside = radius - reach;
        const double outside = radius + reach;
        // Bounds are squared so that they compare with a squared distance without a root. A radius
        // of 100 with a reach of 51 is stored as 49² = 2401 and 151² = 22801; once the reach
        // passes the radius the inner bound is 0 and the centre is covered too.
        records_[i] = {
            .bounds = {static_cast<float>(ripple.x), static_cast<float>(ripple.y),
                       static_cast<float>(inside > 0.0 ? inside * inside : 0.0),
                       static_cast<float>(std::fmin(outside * outside, float_max))},
            .state = {static_cast<float>(a), static_cast<float>(kind->first * 2.0 + s), 0.0F, 0.0F},
        };
        ++i;
    }
    // Clears the slots past the last kept ripple, so that no record of an earlier frame is
    // uploaded again.
    std::fill(records_.begin() + static_cast<std::ptrdiff_t>(i), records_.end(), RippleRecord{});
    visible_ = static_cast<std::uint32_t>(i);
    // The words per tile in use this frame, 2 for 33 ripples. The limit above keeps this within
    // word_limit_, and with nothing visible it is 0 and the masks are empty.
    words_ = (visible_ + 31) / 32;

    // Within the capacity fit took: no allocation.
    masks_.assign(std::size_t{tiles_x_} * tiles_y_ * words_, 0U);
    // Marking comes last: it needs the cleared masks and uses words_ as the distance between
    // tiles.
    for (std::uint32_t k = 0; k < visible_; ++k) mark(records_[k], k);
    return changed;
}

// Sets bit k in each tile that the record's ring touches. It first narrows the search to the
// square around the outer circle, then tests the tiles in it one by one.
void RippleField::mark(const RippleRecord& record, std::uint32_t k) {
    // The record's own single-precision ring, as the shader tests it.
    const double x = record.bounds[0];
    const double y = record.bounds[1];
    const double inner = record.bounds[2];
    const double outer = record.bounds[3];
    const double reach = std::sqrt(outer);
    const double tile = ripple_tile;
    // Rows and columns are clamped to the grid while still doubles, as a huge reach would not fit
    // an integer. With y = 40 and a reach of 20, tiles of 16 give rows 1 to 3.
    const double first_row = std::fmax(std::floor((y - reach) / tile), 0.0);
    const double last_row = std::fmin(std::floor((y + reach) / tile), tiles_y_ - 1.0);
    const double first_column = std::fmax(std::floor((x - reach) / tile), 0.0);
    const double last_column = std::fmin(std::floor((x + reach) / tile), tiles_x_ - 1.0);
    // A ring wholly outside the grid leaves an empty range, and a NaN fails the test too.
    if (!(first_row <= last_row && first_column <= last_column)) return;

    // Record 37 is bit 5 of word 1.
    const std::uint32_t bit = 1U << (k % 32);
    const std::uint32_t word = k / 32;
    const auto row_end = static_cast<std::uint32_t>(last_row);
    const auto column_end = static_cast<std::uint32_t>(last_column);
    for (auto row = static_cast<std::uint32_t>(first_row); row <= row_end; ++row) {
        const double top = tile * row;
        const double bottom = top + tile;
        // The distance along y to the tile's nearest point, 0 when the centre lies level with the
        // tile, and below it the distance to the farther edge. The same is done along x.
        const double near_y = std::clamp(y, top, bottom) - y;
        const double far_y = std::fmax(std::fabs(y - top), std::fabs(y - bottom));
        for (auto column = static_cast<std::uint32_t>(first_column); column <= column_end; ++column) {
            const double left = tile * column;
            const double right = left + tile;
            const double near_x = std::clamp(x, left, right) - x;
            const double far_x = std::fmax(std::fabs(x - left), std::fabs(x - right));
            const double near = near_x * near_x + near_y * near_y;
            const double far = far_x * far_x + far_y * far_y;
            // Skips tiles beyond the outer circle and tiles lying entirely in the calm middle. For
            // a ripple at the centre of a tile of 16 the farthest corner is at 64 + 64 = 128, so
            // an inner bound of 400 leaves that tile out.
            if (outer >= near && inner <= far) {
                // Tiles run row by row, with the words of one tile side by side.
                masks_[(std::size_t{row} * tiles_x_ + column) * words_ + word] |= bit;
            }
        }
    }
}

// --- The water uniform -----------------------------------------------------------

namespace {

Vec4 f32x4(double x, double y, double z, double w) {
    return {static_cast<float>(x), static_cast<float>(y), static_cast<float>(z), static_cast<float>(w)};
}

constexpr double degrees = 0.017453292519943295;
constexpr double two_pi = 6.283185307179586;

} // namespace

// Packs view and settings into the uniform without touching any state. The field must already be
// updated for this frame. The cell maps and two slots of wind_more stay zero here and are filled
// by Water::prepare.
WaterBlock water_block(const pond_sim::view::SimView& view, const pond_settings::types::Settings& settings,
                       bool current_lines, double time, double cloud_strength, const RippleField& field) {
    const auto& looks = view.looks;
    const auto& water = settings.water;
    WaterBlock block{};

    const auto kinds = by_kind(settings.ripples.types);
    for (std::size_t k = 0; k < kinds.size(); ++k) {
        const auto& t = *kinds[k];
        // Index k is the kind number packed into a ripple's record, so both must follow by_kind's
        // order.
        block.ripple_physics[k] =
            f32x4(std::fmax(t.lifetime, 0.001), t.start_radius, t.expansion_speed, t.distortion);
        block.ripple_curves[k] = f32x4(t.band_sharpness, t.fade_start, t.strength_decay, 0.0);
    }

    // The fourth slots carry clarity, then cell sizes in the outer colours and opacities in the
    // core colours. cell_maps reads them back from there, so their places matter on the CPU side
    // too.
    block.color_tint = rgb0(looks.water_color_tint, looks.clarity);
    block.large_current_color = rgb0(looks.large_current_color, looks.large_cell_size);
    block.large_current_core_color = rgb0(looks.large_current_core_color, looks.large_current_opacity);
    block.secondary_current_color = rgb0(looks.secondary_current_color, looks.secondary_cell_size);
    block.secondary_current_core_color = rgb0(looks.secondary_current_core_color, looks.secondary_current_opacity);
    block.detail_current_color = rgb0(looks.detail_current_color, looks.detail_cell_size);
    block.detail_current_core_color = rgb0(looks.detail_current_core_color, looks.detail_current_opacity);

    // The first three current waves; a missing one does not move anything.
    const auto& waves = water.current_distortion.waves;
    // A named local, because the lambda below returns a reference to it; a temporary would be gone
    // by the time it is used.
    const pond_settings::types::DistortionWave still{};
    const auto wave = [&](std::size_t i) -> const pond_settings::types::DistortionWave& {
        return i < waves.size() ? waves[i] : still;
    };
    block.wave_direction_ab =
        f32x4(wave(0).direction[0], wave(0).direction[1], wave(1).direction[0], wave(1).direction[1]);
    // The last slot is a switch: 1 when both the setting and the caller want current lines.
    // cell_maps and Water::prepare test it as well.
    block.wave_direction_c = f32x4(wave(2).direction[0], wave(2).direction[1], water.current_distortion.amplitude,
                                   water.show_current_effect && current_lines ? 1.0 : 0.0);
    block.wave_frequency = f32x4(wave(0).frequency, wave(1).frequency, wave(2).frequency, 0.0);
    block.wave_speed = f32x4(wave(0).speed, wave(1).speed, wave(2).speed, 0.0);
    block.wave_strength = f32x4(wave(0).strength, wave(1).strength, wave(2).strength, 0.0);
    block.times =
        f32x4(looks.large_current_clock, looks.secondary_current_clock, looks.detail_current_clock, time);

    // Taken from the same update that filled the masks, since tile count and words per tile are
    // what locate a mask word.
    block.ripple_count = field.visible();
    block.ripple_tiles_x = field.tiles_x();
    block.ripple_tiles_y = field.tiles_y();
    block.ripple_mask_words = field.words();
    block.clouds = f32x4(cloud_strength, 0.5, 0.9, 0.0);

    // Eight wave trains in near-equal pairs (wavelengths 1.09 apart,
    // directions 5 degrees apart), so that each pair beats into wave groups.
    const auto& wind = water.wind_surface;
    const double theta = wind.direction;
    const double spread = wind.spread;
    // A shortest wave of at least 1 keeps the divisions below finite, and a long wave set shorter
    // than it gives a ratio of 1, so all pairs then share one length.
    const double shortest = std::fmax(wind.short_wave, 1.0);
    const double ratio = std::fmax(wind.long_wave, shortest) / shortest;
    const double clock = looks.wind_clock;
    const double steepness = 0.625 * looks.wind_surface_strength;
    struct Train {
        double wavelength;
        double direction;
        double phase;
    };
    // Spaces the four pairs evenly by ratio. Waves from 20 to 160 have a ratio of 8, so the pairs
    // start at 20, 40, 80 and 160.
    const double third = std::pow(ratio, 1.0 / 3.0);
    const double two_thirds = std::pow(ratio, 2.0 / 3.0);
    const std::array<Train, 8> trains{{
        {shortest, theta + 22.0 * spread, 0.3},
        {1.09 * shortest, theta + 22.0 * spread + 5.0, 4.1},
        {shortest * third, theta - 26.0 * spread, 2.2},
        {1.09 * shortest * third, theta - 26.0 * spread + 5.0, 5.7},
        {shortest * two_thirds, theta + 8.0 * spread, 1.1},
        {1.09 * shortest * two_thirds, theta + 8.0 * spread + 5.0, 3.3},
        {shortest * ratio, theta - 6.0 * spread, 4.9},
        {1.09 * shortest * ratio, theta - 6.0 * spread + 5.0, 0.6},
    }};
    for (std::size_t i = 0; i < trains.size(); ++i) {
        const Train& train = trains[i];
        const double k = two_pi / train.wavelength;
        const double direction = train.direction * degrees;
        // The speed grows with the root of the wavelength: 20 travels one unit per unit of clock,
        // 80 travels two. The phase is wrapped in double precision, because a long-running clock
        // would leave a float too coarse for smooth motion.
        double phase = std::fmod(train.phase - std::sqrt(train.wavelength / 20.0) * clock * k, two_pi);
        // fmod keeps the sign of its input, so a negative remainder is moved into 0 … 2π.
        if (phase < 0.0) phase += two_pi;
        block.wind_trains[i] = f32x4(std::cos(direction), std::sin(direction), k, 0.0);
        // Dividing by k gives each train the same greatest slope, amplitude × k = steepness, so
        // long waves stand higher instead of looking flat.
        block.wind_amps[i] = f32x4(steepness / k, steepness, phase, 0.0);
    }
    block.wind = f32x4(std::cos(theta * degrees), std::sin(theta * degrees), wind.gust_speed,
                       std::fmax(wind.gust_size, 1.0));
    // The first slot switches the wind surface off once its strength is 0.002 or less.
    block.wind_look =
        f32x4(looks.wind_surface_strength > 0.002 ? 1.0 : 0.0, wind.sharpness, looks.gust_contrast, wind.depth);
    // The second and third slots are set in Water::prepare, once it knows which fields are bound.
    block.wind_more = f32x4(looks.sheen, 0.0, 0.0, 0.0);
    return block;
}

// --- Cell maps ----------------------------------------------------------------

CellMaps cell_maps(const WaterBlock& block, double width, double height) {
    // Chooses for each current layer a grid of cells that covers the pond and a place for it in a
    // shared atlas. It works from the packed block, so water_block must come first. A layer left
    // at 0 texels per cell has no map.
    CellMaps maps;
    // No maps are needed while the lines are switched off, or when clarity is exactly 1.
    const bool shown = block.wave_direction_c[3] > 0.5F && block.color_tint[3] != 1.0F;
    // How far the waves and the warp carry a pond point: the warp at most
    // 24 + 9 + 11 + 4.5 points along each axis, each layer's waves on top of
    // the large layer's.
    double waves = 0.0;
    const std::array<std::array<double, 2>, 3> directions{{
        {block.wave_direction_ab[0], block.wave_direction_ab[1]},
        {block.wave_direction_ab[2], block.wave_direction_ab[3]},
        {block.wave_direction_c[0], block.wave_direction_c[1]},
    }};
    for (std::size_t i = 0; i < directions.size(); ++i) {
        waves += std::fabs(block.wave_strength[i]) * std::hypot(directions[i][0], directions[i][1]);
    }
    // How far beyond the pond's edge a lookup can land: the warp, twice the wave displacement, and
    // 2 points to spare. An amplitude of 0.01, a height of 500 and waves of 1 give 48.5 + 10 + 2 =
    // 60.5.
    const double reach = 48.5 + 2.0 * std::fabs(block.wave_direction_c[2]) * height * waves + 2.0;
    const std::array<const Vec4*, 3> colors{&block.large_current_color, &block.secondary_current_color,
                                            &block.detail_current_color};
    const std::array<const Vec4*, 3> cores{&block.large_current_core_color, &block.secondary_current_core_color,
                                           &block.detail_current_core_color};
    // Shifts in cells for the three layers, added after dividing by the cell size.
    constexpr std::array<std::array<double, 2>, 3> offsets{{{0.0, 0.0}, {5.2, 8.4}, {9.6, 4.3}}};
    std::uint32_t rows = 0;
    std::uint32_t widest = 0;
    for (std::size_t layer = 0; layer < maps.layers.size(); ++layer) {
        // A layer whose opacity is exactly 0 needs no map.
        if (!shown || (*cores[layer])[3] == 0.0F) continue;
        const double cell = std::fmax((*colors[layer])[3], 0.001);
        std::array<double, 2> corner{};
        std::array<double, 2> cells{};
        const std::array<double, 2> extent{width, height};
        for (std::size_t axis = 0; axis < 2; ++axis) {
            // One cell to spare on both sides. With a reach of 60.5, cells of 50 and a width of
            // 800, the corner is floor(−1.21) − 1 = −3 and the count is 17 + 3 + 2 = 22, so cells
            // −3 to 18 are covered while lookups need −2 to 17.
            corner[axis] = std::floor(-reach / cell + offsets[layer][axis]) - 1.0;
            cells[axis] = std::floor((extent[axis] + reach) / cell + offsets[layer][axis]) - corner[axis] + 2.0;
        }
        const double area = cells[0] * cells[1];
        // Checked before the counts become integers: tiny cells or a NaN would give numbers that
        // do not fit. Such a layer goes without a map.
        if (!(area <= static_cast<double>(cell_map_texels)) || !std::isfinite(corner[0]) || !std::isfinite(corner[1])) {
            continue;
        }
        // Few large cells take more texels each: their borders are long.
        const auto fits = [&](double texels) { return area * texels * texels <= static_cast<double>(cell_map_texels); };
        // Up to 64 cells get 64 texels a side; more cells get 16, or else 8, as far as the texel
        // budget allows. With 0 the layer is skipped.
        const std::uint32_t texels = area <= 64.0 ? 64U : fits(16.0) ? 16U : fits(8.0) ? 8U : 0U;
        if (texels == 0) continue;
        const auto map_width = static_cast<std::uint32_t>(cells[0]) * texels;
        const auto map_height = static_cast<std::uint32_t>(cells[1]) * texels;
        // Maps are stacked from top to bottom, and rows never passes the atlas side, so the
        // subtraction cannot wrap. A layer that does not fit takes no rows, which leaves room for
        // a later, smaller one.
        if (map_width > cell_atlas_side || map_height > cell_atlas_side - rows) continue;
        maps.layers[layer] = {corner, texels, rows, map_width, map_height};
        rows += map_height;
        widest = std::max(widest, map_width);
    }
    // A texture needs at least one texel a side, even when no layer has a map.
    maps.width = std::max(widest, 1U);
    maps.height = std::max(rows, 1U);
    return maps;
}

// --- Water --------------------------------------------------------------------

namespace {

// Binding 0 the uniform, 1 the ripple records, 2 the mask words: all over
// the frame upload, each at its own dynamic offset.
gpu::BindGroupLayout water_layout(WGPUDevice device) {
    // Dynamic offsets are passed in binding order, so offsets_ must hold uniform, records and
    // masks in this order.
    const std::array<WGPUBindGroupLayoutEntry, 3> entries{{
        {.binding = 0,
         .visibility = WGPUShaderStage_Vertex | WGPUShaderStage_Fragment,
         .buffer = {.type = WGPUBufferBindingType_Uniform,
                    .hasDynamicOffset = 1,
                    .minBindingSize = sizeof(WaterBlock)}},
        {.binding = 1,
         .visibility = WGPUShaderStage_Fragment,
         .buffer = {.type = WGPUBufferBindingType_ReadOnlyStorage,
                    .hasDynamicOffset = 1,
                    .minBindingSize = sizeof(RippleRecord)}},
        {.binding = 2,
         .visibility = WGPUShaderStage_Fragment,
         .buffer = {.type = WGPUBufferBindingType_ReadOnlyStorage, .hasDynamicOffset = 1, .minBindingSize = 4}},
    }};
    const WGPUBindGroupLayoutDescriptor descriptor{
        .label = gpu::view("water"), .entryCount = entries.size(), .entries = entries.data()};
    return gpu::BindGroupLayout(wgpuDeviceCreateBindGroupLayout(device, &descriptor));
}

} // namespace

Water::Water(const gpu::Gpu& gpu, const gpu::Shared& shared, const gpu::Upload& upload)
    : flat_plane_(gpu.device(), 2.0, 2.0), sampler_(shared.linear_sampler.get()) {
    const WGPUDevice device = gpu.device();
    // The group needs the layout, and takes its sizes from field_ in its starting state of one
    // record.
    layout_ = water_layout(device);
    make_group(device, upload);
    // Underwater, disturbance, cloud mask, bed, cell maps and the three
    // fields: each with the linear sampler. The fields' passes read the
    // first five.
    texture_layout_ = gpu::texture_layout(device, "water textures", 8, true);
    field_texture_layout_ = gpu::texture_layout(device, "water field textures", 5, true);

    // A middle depth of 128/255 wherever there is no painted bed.
    const WGPUTextureDescriptor bed{
        .label = gpu::view("flat bed"),
        .usage = WGPUTextureUsage_CopyDst | WGPUTextureUsage_TextureBinding,
        .dimension = WGPUTextureDimension_2D,
        .size = {.width = 1, .height = 1, .depthOrArrayLayers = 1},
        .format = scene_format,
        .mipLevelCount = 1,
        .sampleCount = 1,
    };
    flat_bed_ = gpu::Texture(wgpuDeviceCreateTexture(device, &bed));
    flat_bed_view_ = gpu::TextureView(wgpuTextureCreateView(flat_bed_.get(), nullptr));
    // The depth is in the alpha channel; the colour stays black.
    const std::array<std::uint8_t, 4> middle{0, 0, 0, 128};
    const WGPUTexelCopyTextureInfo destination{.texture = flat_bed_.get(), .aspect = WGPUTextureAspect_All};
    const WGPUTexelCopyBufferLayout rows{.offset = 0, .bytesPerRow = 4, .rowsPerImage = 1};
    const WGPUExtent3D extent{.width = 1, .height = 1, .depthOrArrayLayers = 1};
    wgpuQueueWriteTexture(gpu.queue(), &destination, middle.data(), middle.size(), &rows, &extent);
    // bed_ is a borrowed view, here of the texture this object owns, until set_bed names another.
    bed_ = flat_bed_view_.get();

    const gpu::ShaderModule module = gpu::shader(device, "water", water_wgsl);
    pipeline_ = gpu::pipeline(device, {
                                          .label = "water",
                                          .vertex_entry = "vs",
                                          .fragment_entry = "fs",
                                          .vertex_buffers = {gpu::plane_layout()},
                                          .bind_group_layouts = {shared.globals_layout.get(), layout_.get(),
                                                                 texture_layout_.get()},
                                          .module = module.get(),
                                          .blend = std::nullopt,
                                          .sample_count = shared.sample_count,
                                          .format = scene_format,
                                          .topology = gpu::Topology::TriangleList,
                                          .side = gpu::Side::Front,
                                      });
    // The field passes have no vertex buffers, so their vertex stage works from the vertex number
    // alone. They draw into single-sample textures, each pipeline in its target's format.
    const auto field_pipeline = [&](std::string_view label, std::string_view entry, WGPUTextureFormat format,
                                    std::vector<WGPUBindGroupLayout> layouts) {
        return gpu::pipeline(device, {
                                         .label = label,
                                         .vertex_entry = "field_vs",
                                         .fragment_entry = entry,
                                         .vertex_buffers = {},
                                         .bind_group_layouts = std::move(layouts),
                                         .module = module.get(),
                                         .blend = std::nullopt,
                                         .sample_count = 1,
                                         .format = format,
                                         .topology = gpu::Topology::TriangleList,
                                         .side = gpu::Side::Both,
                                     });
    };
    const std::vector<WGPUBindGroupLayout> field_layouts{shared.globals_layout.get(), layout_.get(),
                                                         field_texture_layout_.get()};
    motion_pipeline_ = field_pipeline("water motion", "motion_fs", WGPUTextureFormat_RGBA16Float, field_layouts);
    borders_pipeline_ = field_pipeline("current borders", "borders_fs", WGPUTextureFormat_RGBA16Float, field_layouts);
    lines_pipeline_ = field_pipeline("current lines", "lines_fs", WGPUTextureFormat_RGBA16Float, field_layouts);
    // This pipeline leaves out the texture group. It draws into the cell atlas, which that group
    // contains, and WebGPU forbids sampling a texture in the pass that renders to it.
    cells_pipeline_ = field_pipeline("current cells", "cells_fs", WGPUTextureFormat_RG16Float,
                                     {shared.globals_layout.get(), layout_.get()});
}

// The ranges start at 0 and are moved by the dynamic offsets at draw time. Their sizes come from
// field_, so the group must be made again whenever update reports a change.
void Water::make_group(WGPUDevice device, const gpu::Upload& upload) {
    const std::array<WGPUBindGroupEntry, 3> entries{{
        {.binding = 0, .buffer = upload.buffer(), .offset = 0, .size = sizeof(WaterBlock)},
        {.binding = 1, .buffer = upload.buffer(), .offset = 0, .size = field_.record_bytes()},
        {.binding = 2, .buffer = upload.buffer(), .offset = 0, .size = field_.mask_bytes_limit()},
    }};
    const WGPUBindGroupDescriptor descriptor{
        .label = gpu::view("water"), .layout = layout_.get(), .entryCount = entries.size(), .entries = entries.data()};
    group_ = gpu::BindGroup(wgpuDeviceCreateBindGroup(device, &descriptor));
    slot_count_ = field_.records().size();
}

// Makes both texture groups from the bound targets, the current bed and the atlas. It needs bound_
// to be set, and must run again whenever one of those views is replaced.
void Water::make_texture_group(WGPUDevice device) {
    const WGPUSampler sampler = sampler_;
    // What the water never reads stands in as the flat bed: the fields
    // without fields, the cell maps without a map.
    const WGPUTextureView flat = flat_bed_view_.get();
    const WaterFields fields = bound_->fields.value_or(WaterFields{flat, flat, flat});
    // The order follows the texture layout, and the first five must stay first because the field
    // group takes just those.
    const std::array<std::pair<WGPUTextureView, WGPUSampler>, 8> pairs{{
        {bound_->underwater, sampler},
        {bound_->disturbance, sampler},
        {bound_->cloud_shadows, sampler},
        {bed_, sampler},
        {atlas_ ? atlas_->view.get() : flat, sampler},
        {fields.motion, sampler},
        {fields.borders, sampler},
        {fields.lines, sampler},
    }};
    texture_group_ = gpu::texture_group(device, "water textures", texture_layout_.get(), pairs);
    // The field passes write the last three textures, so their own group stops before them.
    // Without fields the group is left empty, and drawing a field then stops.
    field_texture_group_ = bound_->fields ? gpu::texture_group(device, "water field textures",
                                                               field_texture_layout_.get(),
                                                               std::span(pairs).first(5))
                                          : gpu::BindGroup();
}

// Keeps the views, not just the group, so that a later bed or atlas change can rebuild it. They
// must therefore stay alive until other targets are bound.
void Water::bind_targets(WGPUDevice device, WGPUTextureView underwater, WGPUTextureView disturbance,
                         WGPUTextureView cloud_shadows, std::optional<WaterFields> fields) {
    bound_ = Bound{underwater, disturbance, cloud_shadows, fields};
    make_texture_group(device);
}

void Water::set_bed(WGPUDevice device, std::optional<WGPUTextureView> bed) {
    bed_ = bed.value_or(flat_bed_view_.get());
    // Before any targets are bound the bed is just remembered, and bind_targets picks it up.
    if (bound_) make_texture_group(device);
}

// Gathers and uploads what this frame's water passes read. It must run before them, since it sets
// the offsets, the bind groups and the atlas they use.
void Water::prepare(WGPUDevice device, const pond_sim::view::SimView& view,
                    const pond_settings::types::Settings& settings, bool current_lines, gpu::Upload& upload,
                    double time, double alpha, double cloud_strength) {
    // The ripples come first: the uniform below takes its counts from the field, and a changed
    // size needs a new bind group before anything is drawn.
    if (field_.update(view.ripples, settings.ripples, view.size.width, view.size.height, alpha)) {
        make_group(device, upload);
    }
    const auto records = std::as_bytes(field_.records());
    const auto masks = std::as_bytes(field_.masks());
    // Storage bindings must start at the device's alignment, so both ranges are placed with it.
    const std::uint64_t records_at = upload.push_bytes(records, upload.storage_alignment()).first;
    const std::uint64_t masks_at = upload.push_bytes(masks, upload.storage_alignment()).first;
    // The mask binding covers the most the budget allows, past this frame's
    // words: it must still end within the buffer.
    if (masks_at + field_.mask_bytes_limit() > gpu::Upload::size) stop("water masks within the frame upload");
    WaterBlock block = water_block(view, settings, current_lines, time, cloud_strength, field_);
    const CellMaps maps = cell_maps(block, view.size.width, view.size.height);
    // While the layout stays the same, the atlas drawn earlier keeps serving and costs nothing.
    if (maps != maps_) {
        // The cells' reach changed (settings or pond size): new maps, drawn
        // once before the next water.
        const bool resized = !atlas_ || atlas_->width != maps.width || atlas_->height != maps.height;
        const bool any = std::ranges::any_of(maps.layers, [](const CellMap& m) { return m.texels_per_cell > 0; });
        maps_ = maps;
        if (!any) {
            atlas_.reset();
        } else if (resized) {
            atlas_.emplace(device, "current cells", maps.width, maps.height, WGPUTextureFormat_RG16Float);
        }
        cells_pending_ = any;
        if (bound_ && (resized || !any)) make_texture_group(device);
    }
    for (std::size_t layer = 0; layer < maps_.layers.size(); ++layer) {
        const CellMap& m = maps_.layers[layer];
        // Two vectors per layer, so layer 1 fills maps[2] and maps[3]. A layer without a map sends
        // 0 texels per cell.
        block.maps[2 * layer] = f32x4(m.corner[0], m.corner[1], m.texels_per_cell, 0.0);
        block.maps[2 * layer + 1] = f32x4(m.row, m.width, m.height, 0.0);
    }
    // Lines are taken from the fields just when fields are bound, lines are switched on and the
    // large cells are big enough.
    lines_from_fields_ = has_fields() && block.wave_direction_c[3] > 0.5F &&
                         block.large_current_color[3] >= large_cells_in_fields;
    block.wind_more[1] = has_fields() ? 1.0F : 0.0F;
    block.wind_more[2] = lines_from_fields_ ? 1.0F : 0.0F;
    // The block is pushed after its last slots are set, and the offsets follow the binding order.
    offsets_ = {gpu::push_block(upload, block), static_cast<std::uint32_t>(records_at),
                static_cast<std::uint32_t>(masks_at)};
}

void Water::draw(WGPURenderPassEncoder pass) const {
    if (!texture_group_) stop("water targets bound");
    wgpuRenderPassEncoderSetPipeline(pass, pipeline_.get());
    wgpuRenderPassEncoderSetBindGroup(pass, 1, group_.get(), offsets_.size(), offsets_.data());
    wgpuRenderPassEncoderSetBindGroup(pass, 2, texture_group_.get(), 0, nullptr);
    flat_plane_.draw(pass);
}

namespace {

// One triangle over the whole field.
void draw_field(WGPURenderPassEncoder pass, WGPURenderPipeline pipeline, WGPUBindGroup group,
                std::span<const std::uint32_t> offsets, WGPUBindGroup textures) {
    // The field texture group is empty when targets were bound without fields.
    if (textures == nullptr) stop("water fields bound");
    wgpuRenderPassEncoderSetPipeline(pass, pipeline);
    wgpuRenderPassEncoderSetBindGroup(pass, 1, group, offsets.size(), offsets.data());
    wgpuRenderPassEncoderSetBindGroup(pass, 2, textures, 0, nullptr);
    // Three vertices without a buffer, to go with the pipelines made by field_pipeline.
    wgpuRenderPassEncoderDraw(pass, 3, 1, 0, 0);
}

} // namespace

// The motion, borders and lines passes share one texture group that holds none of their outputs,
// so they do not read each other. They do read the cell atlas, so a pending draw_cells has to come
// before them.
void Water::draw_motion(WGPURenderPassEncoder pass) const {
    draw_field(pass, motion_pipeline_.get(), group_.get(), offsets_, field_texture_group_.get());
}

void Water::draw_borders(WGPURenderPassEncoder pass) const {
    draw_field(pass, borders_pipeline_.get(), group_.get(), offsets_, field_texture_group_.get());
}

void Water::draw_lines(WGPURenderPassEncoder pass) const {
    draw_field(pass, lines_pipeline_.get(), group_.get(), offsets_, field_texture_group_.get());
}

// Fills the atlas. It is not const because it clears the pending mark, which prepare sets again
// when the maps change.
void Water::draw_cells(WGPURenderPassEncoder pass) {
    wgpuRenderPassEncoderSetPipeline(pass, cells_pipeline_.get());
    wgpuRenderPassEncoderSetBindGroup(pass, 1, group_.get(), offsets_.size(), offsets_.data());
    wgpuRenderPassEncoderDraw(pass, 3, 1, 0, 0);
    cells_pending_ = false;
}

// --- CloudMask ----------------------------------------------------------------

CloudMask::CloudMask(const gpu::Gpu& gpu, const gpu::Shared& shared, const gpu::Upload& upload)
    : flat_plane_(gpu.device(), 2.0, 2.0) {
    const WGPUDevice device = gpu.device();
    constexpr std::string_view label = "cloud shadows";
    layout_ = gpu::block_layout(device, label);
    // The group covers one CloudsBlock, and block_offset chooses at draw time which part of the
    // upload it reads.
    group_ = gpu::block_group(device, label, layout_.get(), upload, sizeof(CloudsBlock));
    const gpu::ShaderModule module = gpu::shader(device, label, cloud_shadows_wgsl);
    pipeline_ = gpu::pipeline(device, {
                                          .label = label,
                                          .vertex_entry = "vs",
                                          .fragment_entry = "fs",
                                          .vertex_buffers = {gpu::plane_layout()},
                                          .bind_group_layouts = {shared.globals_layout.get(), layout_.get()},
                                          .module = module.get(),
                                          .blend = std::nullopt,
                                          .sample_count = 1,
                                          .format = WGPUTextureFormat_R8Unorm,
                                          .topology = gpu::Topology::TriangleList,
                                          .side = gpu::Side::Front,
                                      });
}

// The result goes to a single-channel target, which both the water and the weather pass can take
// as their cloud texture. block_offset must be set for this frame beforehand.
void CloudMask::draw(WGPURenderPassEncoder pass) const {
    wgpuRenderPassEncoderSetPipeline(pass, pipeline_.get());
    wgpuRenderPassEncoderSetBindGroup(pass, 1, group_.get(), 1, &block_offset);
    flat_plane_.draw(pass);
}

// --- Weather ------------------------------------------------------------------

Weather::Weather(const gpu::Gpu& gpu, const gpu::Shared& shared, const gpu::Upload& upload,
                 WGPUTextureFormat output, bool surface)
    : flat_plane_(gpu.device(), 2.0, 2.0) {
    const WGPUDevice device = gpu.device();
    constexpr std::string_view label = "weather";
    layout_ = gpu::block_layout(device, label);
    group_ = gpu::block_group(device, label, layout_.get(), upload, sizeof(WeatherBlock));
    // Two textures, each with a sampler, in the order bind_targets lists them: the composite, then
    // the cloud mask.
    texture_layout_ = gpu::texture_layout(device, "weather textures", 2, true);
    const gpu::ShaderModule module = gpu::shader(device, label, weather_wgsl);
    // A surface's row 0 is the top: "vs_top" draws without the y flip, so its
    // triangles face the other way and nothing is culled.
    pipeline_ = gpu::pipeline(device, {
                                          .label = label,
                                          .vertex_entry = surface ? "vs_top" : "vs",
                                          .fragment_entry = "fs",
                                          .vertex_buffers = {gpu::plane_layout()},
                                          .bind_group_layouts = {shared.globals_layout.get(), layout_.get(),
                                                                 texture_layout_.get()},
                                          .module = module.get(),
                                          .blend = std::nullopt,
                                          .sample_count = 1,
                                          .format = output,
                                          .topology = gpu::Topology::TriangleList,
                                          .side = surface ? gpu::Side::Both : gpu::Side::Front,
                                      });
}

// Must be called again whenever either view is recreated, for instance after a resize, because the
// group holds on to the views it was made with.
void Weather::bind_targets(WGPUDevice device, const gpu::Shared& shared, WGPUTextureView composite,
                           WGPUTextureView cloud_shadows) {
    const WGPUSampler sampler = shared.linear_sampler.get();
    const std::array<std::pair<WGPUTextureView, WGPUSampler>, 2> pairs{
        {{composite, sampler}, {cloud_shadows, sampler}}};
    texture_group_ = gpu::texture_group(device, "weather textures", texture_layout_.get(), pairs);
}

void Weather::draw(WGPURenderPassEncoder pass) const {
    // Without bind_targets there is no composite to read, so the pass stops instead of drawing
    // with an empty group.
    if (!texture_group_) stop("weather target bound");
    wgpuRenderPassEncoderSetPipeline(pass, pipeline_.get());
    wgpuRenderPassEncoderSetBindGroup(pass, 1, group_.get(), 1, &block_offset);
    wgpuRenderPassEncoderSetBindGroup(pass, 2, texture_group_.get(), 0, nullptr);
    flat_plane_.draw(pass);
}

} // namespace pond_render::passes::surface
