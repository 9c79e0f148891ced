// The water's CPU half: which ripples a frame shows, the tiles each may move,
// and the water uniform.

#include "render_support.hpp"

#include "pond_render/passes/surface.hpp"
#include "pond_sim/looks.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace pond_render::testing {
namespace {

using passes::surface::RippleField;
using passes::surface::RippleRecord;
using passes::surface::WaterBlock;
using pond_sim::view::RippleView;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double infinity = std::numeric_limits<double>::infinity();

// The defaults describe a ripple that is alive, has started and has full strength, so a test names
// only what it changes.
RippleView ripple(std::string kind, double x, double y, double age = 0.2, double strength = 1.0, bool alive = true) {
    RippleView view;
    view.kind = std::move(kind);
    view.x = x;
    view.y = y;
    view.age = age;
    view.strength = strength;
    view.alive = alive;
    return view;
}

// Returned by reference. Tests that change a value first take a copy with auto, which leaves the
// shared defaults as they are.
const pond_settings::types::Ripples& ripple_settings() { return default_settings().ripples; }

// Whether bit k of tile (column, row) is set.
bool marked(const RippleField& field, std::uint32_t column, std::uint32_t row, std::uint32_t k) {
    // Tiles lie row by row, each with words() consecutive words, and ripple k is bit k % 32 of
    // word k / 32. On a grid 16 tiles wide with two words per tile, ripple 32 of tile (15, 15) is
    // bit 0 of word (15 × 16 + 15) × 2 + 1 = 511. Nothing checks the range, so k must stay below
    // 32 × words().
    const std::size_t word = (std::size_t{row} * field.tiles_x() + column) * field.words() + k / 32;
    return (field.masks()[word] >> (k % 32) & 1U) != 0;
}

// The tiles that hold bit k.
std::size_t tiles_marked(const RippleField& field, std::uint32_t k) {
    std::size_t count = 0;
    for (std::uint32_t row = 0; row < field.tiles_y(); ++row) {
        for (std::uint32_t column = 0; column < field.tiles_x(); ++column) count += marked(field, column, row, k);
    }
    return count;
}

TEST(RippleField, WithoutRipplesHoldsOneZeroedRecordAndNoWords) {
    RippleField field;
    // The first update reports true because storage is taken, even for an empty list: one record
    // remains, while the masks stay empty.
    EXPECT_TRUE(field.update({}, ripple_settings(), 64, 48, 0.5));
    ASSERT_EQ(field.records().size(), 1U);
    EXPECT_EQ(field.records()[0], RippleRecord{});
    EXPECT_EQ(field.visible(), 0U);
    EXPECT_EQ(field.words(), 0U);
    EXPECT_TRUE(field.masks().empty());

    const WaterBlock block =
        passes::surface::water_block(empty_pond(64, 48), default_settings(), true, 1.0, 0.0, field);
    EXPECT_EQ(block.ripple_count, 0U);
    EXPECT_EQ(block.ripple_mask_words, 0U);
    // The tile counts follow from the pond's size alone: 64 / 16 = 4 and 48 / 16 = 3, ripples or
    // not.
    EXPECT_EQ(block.ripple_tiles_x, 4U);
    EXPECT_EQ(block.ripple_tiles_y, 3U);
}

TEST(RippleField, TilesCoverThePondInSixteenPointSquares) {
    struct Case {
        double width;
        double height;
        std::uint32_t tiles_x;
        std::uint32_t tiles_y;
    };
    // Sizes round up to whole tiles, so 17 points take 2 tiles and 1080 take 68 (67.5 rounded up).
    // Zero, negative and NaN sizes give one tile, and an infinite one is held at the largest
    // 32-bit value.
    const Case cases[] = {
        {17, 16, 2, 1},     {16, 16, 1, 1},    {0.4, 0.4, 1, 1}, {0, -3, 1, 1},
        {nan, infinity, 1, 4294967295U}, {1920, 1080, 120, 68}, {7680, 2160, 480, 135},
    };
    for (const Case& c : cases) {
        RippleField field;
        // No ripples are passed, so no mask words are needed per tile, even for the row count of
        // the infinite height.
        field.update({}, ripple_settings(), c.width, c.height, 0.0);
        EXPECT_EQ(field.tiles_x(), c.tiles_x) << c.width << " × " << c.height;
        EXPECT_EQ(field.tiles_y(), c.tiles_y) << c.width << " × " << c.height;
    }
}

TEST(RippleField, ThirtyThreeVisibleRipplesTakeTwoWordsPerTile) {
    // Thirty-two small rings at the top left, the thirty-third at the bottom
    // right of a 256 × 256 pond.
    std::vector<RippleView> ripples;
    // The x positions cycle through 8, 9, 10 and 11, so all these centres lie in tile (0, 0).
    for (int k = 0; k < 32; ++k) ripples.push_back(ripple("mouth", 8.0 + k % 4, 8.0, 0.0));
    ripples.push_back(ripple("mouth", 248.0, 248.0, 0.0));
    RippleField field;
    field.update(ripples, ripple_settings(), 256, 256, 0.0);
    EXPECT_EQ(field.visible(), 33U);
    EXPECT_EQ(field.words(), 2U);
    // 256 / 16 = 16 tiles a side, with two words each, make 512 words.
    EXPECT_EQ(field.masks().size(), 16U * 16U * 2U);

    EXPECT_TRUE(marked(field, 15, 15, 32)) << "ripple 32 is bit 0 of the second word";
    // The same bit as above, read at its plain index, so that the layout is checked without the
    // helper.
    EXPECT_EQ(field.masks()[(15 * 16 + 15) * 2 + 1] & 1U, 1U);
    EXPECT_FALSE(marked(field, 0, 0, 32));
    EXPECT_TRUE(marked(field, 0, 0, 31));
    EXPECT_FALSE(marked(field, 15, 15, 0));
    EXPECT_EQ(field.masks()[(15 * 16 + 15) * 2], 0U) << "the first word of that tile holds none of the 32 others";
}

// One float carries both kind and strength. Kinds count from 0 in the order touch, rain, mouth,
// nibble, goose, and the strength is held at 1.999 so that it cannot spill into the next kind:
// rain at 2.5 gives 2 + 1.999 = 3.999, where 4 would already mean mouth.
TEST(RippleField, WritesKindTimesTwoPlusTheClampedStrength) {
    struct Case {
        std::string kind;
        double strength;
        float state_y;
    };
    const Case cases[] = {
        {"touch", 0.5, 0.5F},  {"rain", 1.5, 3.5F},   {"rain", 2.5, 3.999F},
        {"mouth", 1.0, 5.0F},  {"nibble", 0.25, 6.25F}, {"goose", 1.999, 9.999F},
    };
    for (const Case& c : cases) {
        RippleField field;
        const RippleView views[] = {ripple(c.kind, 30, 30, 0.1, c.strength)};
        field.update(views, ripple_settings(), 64, 64, 0.0);
        ASSERT_EQ(field.visible(), 1U) << c.kind;
        EXPECT_FLOAT_EQ(field.records()[0].state[1], c.state_y) << c.kind << " at " << c.strength;
    }
}

TEST(RippleField, LeavesOutWhatIsNotAliveNotYetStartedUnknownOrTooFaint) {
    auto settings = ripple_settings();
    settings.types.nibble.distortion = 0.00005; // below 2⁻¹⁴ points at full strength
    // Apart from the last, each entry fails for one reason of its own. The NaN and infinite values
    // matter because they would otherwise spread into the ring's bounds and the tile marks.
    const RippleView views[] = {
        ripple("touch", 10, 10, 0.2, 1.0, false),
        ripple("touch", 10, 10, -0.05),
        ripple("splash", 10, 10),
        ripple("", 10, 10),
        ripple("nibble", 10, 10),
        ripple("rain", 10, 10, 0.2, 0.0),
        ripple("rain", 10, 10, 0.2, nan),
        ripple("rain", 10, 10, nan),
        ripple("rain", nan, 10),
        ripple("rain", 10, infinity),
        ripple("touch", 10, 10, 50.0), // long past its lifetime: faded out
        ripple("mouth", 40, 20),      // the one that shows
    };
    RippleField field;
    field.update(views, settings, 64, 64, 0.0);
    EXPECT_EQ(field.visible(), 1U);
    // The record list keeps one entry per slot, shown or not.
    EXPECT_EQ(field.records().size(), std::size(views));
    // Visible ripples are packed to the front, so the last slot's ripple lands in record 0 and the
    // records behind it are zero.
    EXPECT_EQ(field.records()[0].bounds[0], 40.0F);
    for (std::size_t i = 1; i < field.records().size(); ++i) EXPECT_EQ(field.records()[i], RippleRecord{}) << i;
}

TEST(RippleField, RecordsTheRingWhereTheRippleMovesAtLeastTheCutoff) {
    const auto& touch = ripple_settings().types.touch;
    // Old enough for the ring to have left the centre.
    const RippleView views[] = {ripple("touch", 100, 60, 1.0, 0.8)};
    RippleField field;
    field.update(views, ripple_settings(), 200, 120, 0.6);

    // The last argument of update moves the ripple on by that fraction of a thirtieth: 1 + 0.6 /
    // 30 = 1.02.
    const double a = 1.0 + 0.6 / 30.0;
    const double lifetime = touch.lifetime;
    // The fade runs from 0 at fade_start × lifetime to 1 at the end of the lifetime.
    const double f = std::clamp((a - touch.fade_start * lifetime) / (lifetime - touch.fade_start * lifetime), 0.0, 1.0);
    // The amplitude is a product: the smoothstep of the fade, the ripple's strength 0.8, the
    // linear decay with age, and the kind's distortion.
    const double amplitude = (1.0 - f * f * (3.0 - 2.0 * f)) * 0.8 * (1.0 - touch.strength_decay * a / lifetime) *
                             touch.distortion;
    // The displacement falls off as amplitude × exp(-band_sharpness × distance from the ring).
    // Setting that equal to 1/16384 and solving for the distance gives this reach.
    const double reach = std::log(amplitude * 16384.0) / touch.band_sharpness;
    const double radius = touch.start_radius + touch.expansion_speed * a;
    // The inner bound below squares radius - reach. If reach were the larger, the square would
    // turn a negative radius into a positive one and the expected value would be wrong.
    ASSERT_GT(radius, reach);
    const RippleRecord& record = field.records()[0];
    EXPECT_EQ(record.bounds[0], 100.0F);
    EXPECT_EQ(record.bounds[1], 60.0F);
    // The bounds hold squared radii, inner then outer, so a point can be tested by its squared
    // distance without a root.
    EXPECT_FLOAT_EQ(record.bounds[2], static_cast<float>((radius - reach) * (radius - reach)));
    EXPECT_FLOAT_EQ(record.bounds[3], static_cast<float>((radius + reach) * (radius + reach)));
    EXPECT_FLOAT_EQ(record.state[0], static_cast<float>(a));
    EXPECT_EQ(record.state[2], 0.0F);
    EXPECT_EQ(record.state[3], 0.0F);
    // At the ring's edge the displacement is the cutoff.
    EXPECT_NEAR(std::exp(-reach * touch.band_sharpness) * amplitude, 0.00006103515625, 1e-12);
}

TEST(RippleField, WithoutBandSharpnessAReachesEveryTile) {
    auto settings = ripple_settings();
    // With sharpness 0 the displacement does not fall off with distance, and the reach would be a
    // division by zero.
    settings.types.rain.band_sharpness = 0.0;
    const RippleView views[] = {ripple("rain", 5, 5, 0.1)};
    RippleField field;
    field.update(views, settings, 300, 200, 0.0);
    ASSERT_EQ(field.visible(), 1U);
    EXPECT_EQ(field.records()[0].bounds[2], 0.0F);
    // The outer bound is the largest finite float and not infinity, and still exceeds any squared
    // distance in this pond.
    EXPECT_EQ(field.records()[0].bounds[3], std::numeric_limits<float>::max());
    // 300 × 200 points make 19 × 13 tiles, so all 247 carry the bit.
    EXPECT_EQ(tiles_marked(field, 0), std::size_t{field.tiles_x()} * field.tiles_y());
}

TEST(RippleField, ANewRippleMarksTheTilesWithinItsReachOfTheCentre) {
    auto settings = ripple_settings();
    // With a start radius of 0 at age 0 the ring is still a point. Sharpness 1, full strength and
    // no decay reduce its reach to ln(distortion × 16384).
    settings.types.touch.start_radius = 0.0;
    settings.types.touch.band_sharpness = 1.0;
    settings.types.touch.strength_decay = 0.0;
    const RippleView views[] = {ripple("touch", 200, 200, 0.0, 1.0)};
    RippleField field;
    field.update(views, settings, 400, 400, 0.0);
    ASSERT_EQ(field.visible(), 1U);
    const RippleRecord& record = field.records()[0];
    // The ring's reach goes past its centre, so the inner bound is 0 and the shape is a full disc.
    EXPECT_EQ(record.bounds[2], 0.0F);
    const double reach = std::log(settings.types.touch.distortion * 16384.0);
    EXPECT_FLOAT_EQ(record.bounds[3], static_cast<float>(reach * reach));
    for (std::uint32_t row = 0; row < field.tiles_y(); ++row) {
        for (std::uint32_t column = 0; column < field.tiles_x(); ++column) {
            // Clamping the centre into the tile's span gives the tile's nearest point. Column 12
            // spans 192 to 208 and holds the centre, so its distance is 0; column 13 starts at
            // 208, so its distance is 8.
            const double nx = std::clamp(200.0, 16.0 * column, 16.0 * column + 16.0) - 200.0;
            const double ny = std::clamp(200.0, 16.0 * row, 16.0 * row + 16.0) - 200.0;
            EXPECT_EQ(marked(field, column, row, 0), std::hypot(nx, ny) <= reach) << column << ", " << row;
        }
    }
}

// Every point a ring holds lies in a tile that carries the ring's bit; every
// tile that carries it has some point of the ring.
TEST(RippleField, MarksExactlyTheTilesItsRingsTouch) {
    // A fixed seed, so that a failure can be repeated.
    std::mt19937 random(27);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<RippleView> views;
    const char* kinds[] = {"touch", "rain", "mouth", "nibble", "goose"};
    for (int k = 0; k < 70; ++k) {
        // Centres run from -10 to 410 and from -10 to 240, so some lie outside the 400 × 230 pond,
        // yet their rings may still reach tiles inside it.
        views.push_back(ripple(kinds[k % 5], unit(random) * 420 - 10, unit(random) * 250 - 10, unit(random) * 1.2,
                               0.2 + unit(random)));
    }
    RippleField field;
    field.update(views, ripple_settings(), 400, 230, 0.3);
    // The loops below check visible ripples alone. Without this they could pass by having hardly
    // anything to check.
    ASSERT_GT(field.visible(), 30U);
    ASSERT_EQ(field.words(), (field.visible() + 31) / 32);

    for (std::uint32_t k = 0; k < field.visible(); ++k) {
        const RippleRecord& r = field.records()[k];
        const double x = r.bounds[0];
        const double y = r.bounds[1];
        for (std::uint32_t row = 0; row < field.tiles_y(); ++row) {
            for (std::uint32_t column = 0; column < field.tiles_x(); ++column) {
                // The tile's points on a fine grid: is any inside the ring?
                bool held = false;
                // Meaningful only when no point was held. Then both loops have run to the end, and
                // it is true if all sampled points keep clear of the ring's two edges.
                bool far_out = true;
                // Samples 17 × 17 points one point apart, including the tile's borders. The loops
                // stop at the first point inside the ring.
                for (int j = 0; j <= 16 && !held; ++j) {
                    for (int i = 0; i <= 16 && !held; ++i) {
                        const double dx = 16.0 * column + i - x;
                        const double dy = 16.0 * row + j - y;
                        const double d2 = dx * dx + dy * dy;
                        held = d2 >= r.bounds[2] && d2 <= r.bounds[3];
                        // Clearly outside or inside the ring, not within a
                        // grid step of its edge.
                        const double d = std::sqrt(d2);
                        const double to_inner = std::fabs(d - std::sqrt(r.bounds[2]));
                        const double to_outer = std::fabs(d - std::sqrt(r.bounds[3]));
                        // 1.5 is more than the diagonal of a grid step, about 1.414. A ring thin
                        // enough to slip between the samples therefore passes close to one of them
                        // and clears far_out.
                        if (to_inner < 1.5 || to_outer < 1.5) far_out = false;
                    }
                }
                if (held) {
                    EXPECT_TRUE(marked(field, column, row, k)) << "ripple " << k << ", tile " << column << ", " << row;
                } else if (far_out) {
                    // A tile near an edge with no sampled point in the ring gets neither check,
                    // since the samples cannot decide it.
                    EXPECT_FALSE(marked(field, column, row, k)) << "ripple " << k << ", tile " << column << ", " << row;
                }
            }
        }
    }
}

TEST(RippleField, ReadsAtMostTheEditorsThousandAndTwentyFourSlots) {
    std::vector<RippleView> views(5000);
    // Slot 1023 is the last one read and 1024 the first one past the limit, so just the ripple at
    // x = 30 may show.
    views[1023] = ripple("touch", 30, 30);
    views[1024] = ripple("touch", 60, 30);
    RippleField field;
    field.update(views, ripple_settings(), 128, 64, 0.0);
    EXPECT_EQ(field.records().size(), 1024U);
    EXPECT_EQ(field.visible(), 1U);
    EXPECT_EQ(field.records()[0].bounds[0], 30.0F);
}

// Every slot alive, spread over the pond.
std::vector<RippleView> every_slot(std::size_t slots, double width, double height) {
    std::vector<RippleView> views;
    for (std::size_t k = 0; k < slots; ++k) {
        // 97 and 61 share no factor with 1000, so the first 1000 slots each get a different x and
        // a different y. From slot 1000 on the positions repeat.
        views.push_back(ripple("rain", static_cast<double>(k * 97 % 1000) / 1000.0 * width,
                               static_cast<double>(k * 61 % 1000) / 1000.0 * height, 0.3));
    }
    return views;
}

TEST(RippleField, KeepsRecordsAndMasksWithinTheirShareOfTheFrameUpload) {
    struct Case {
        double width;
        double height;
        std::uint32_t visible;
    };
    // Visible ripples are cut in whole mask words, so the reduced counts are multiples of 32. At
    // 1920 × 1080, 31 words on each of 120 × 68 tiles take 1,011,840 bytes. At 16384 × 16384 a
    // single word per tile already takes 4 MiB, so no ripple shows at all.
    const Case cases[] = {
        {480, 270, 1024}, {1920, 1080, 992}, {3840, 2160, 224}, {7680, 2160, 96}, {16384, 16384, 0},
    };
    for (const Case& c : cases) {
        RippleField field;
        field.update(every_slot(1024, c.width, c.height), ripple_settings(), c.width, c.height, 0.0);
        SCOPED_TRACE(::testing::Message() << c.width << " × " << c.height);
        EXPECT_EQ(field.visible(), c.visible);
        EXPECT_EQ(field.words(), (c.visible + 31) / 32);
        EXPECT_LE(field.record_bytes() + field.mask_bytes_limit(), passes::surface::ripple_upload_budget + 4);
        EXPECT_LE(field.masks().size_bytes(), field.mask_bytes_limit());
        // The cut lowers the number of visible ripples, not the number of records.
        EXPECT_EQ(field.records().size(), 1024U);
        // The first ripples in slot order are the ones kept.
        if (c.visible > 0) {
            // All slots are alive, so record i belongs to slot i as long as it is kept. For 992
            // visible ripples the last is slot 991: 991 × 97 % 1000 = 127, so x = 0.127 × 1920 =
            // 243.84.
            EXPECT_EQ(field.records()[c.visible - 1].bounds[0],
                      static_cast<float>(static_cast<double>((c.visible - 1) * 97 % 1000) / 1000.0 * c.width));
        }
    }
}

TEST(RippleField, TakesStorageOnlyWhenTheSlotsOrTheGridChange) {
    RippleField field;
    auto views = every_slot(64, 640, 360);
    EXPECT_TRUE(field.update(views, ripple_settings(), 640, 360, 0.0));
    // The addresses are kept to prove that later updates write into the same storage.
    const auto* records = field.records().data();
    const auto* masks = field.masks().data();
    // The decrement happens in the condition, so the body sees 63 down to 0 and kills one more
    // ripple each time.
    for (std::size_t alive = 64; alive-- > 0;) {
        views[alive].alive = false;
        // 639.6 × 359.6 still rounds up to 40 × 23 tiles, the same grid as 640 × 360. Neither that
        // nor fewer living ripples may take new storage.
        EXPECT_FALSE(field.update(views, ripple_settings(), 639.6, 359.6, 0.5));
        EXPECT_EQ(field.records().data(), records);
        EXPECT_EQ(field.masks().data(), masks);
    }
    EXPECT_EQ(field.visible(), 0U);
    // 660 points need 42 columns instead of 40, so the masks change size.
    EXPECT_TRUE(field.update(views, ripple_settings(), 660, 360, 0.0)) << "a new tile grid";
    views.pop_back();
    EXPECT_TRUE(field.update(views, ripple_settings(), 660, 360, 0.0)) << "a new slot count";
    EXPECT_EQ(field.records().size(), 63U);
}

// --- the uniform ----------------------------------------------------------------

WaterBlock block_of(const pond_settings::types::Settings& settings, bool current_lines = true,
                    const pond_sim::looks::LookValues& looks = plain_looks()) {
    // A field that was never updated is enough here, since the tests using this helper read no
    // ripple counts or tiles. The 7.5 comes out as the last of the block's times and the 0.4 as
    // the first value of its clouds.
    RippleField field;
    return passes::surface::water_block(empty_pond(64, 48, looks), settings, current_lines, 7.5, 0.4, field);
}

TEST(WaterBlock, TakesTheFirstThreeCurrentWavesAndStillsMissingOnes) {
    // Four waves are one more than the block takes, which shows that the extra one is dropped.
    for (std::size_t count = 0; count <= 4; ++count) {
        auto settings = default_settings();
        auto& waves = settings.water.current_distortion.waves;
        waves.clear();
        for (std::size_t i = 0; i < count; ++i) {
            const double n = static_cast<double>(i + 1);
            // Each wave gets its own multiples, so a value in the wrong slot shows. Halves and
            // quarters are exact in a float, which allows comparison without a tolerance.
            waves.push_back({.direction = {n, -n}, .frequency = 10 * n, .speed = 0.5 * n, .strength = 0.25 * n});
        }
        const WaterBlock block = block_of(settings);
        SCOPED_TRACE(::testing::Message() << count << " waves");
        const auto expect = [&](std::size_t i, float dx, float dy) {
            // A missing wave expects 0 throughout. The -n for dy is then -0, which compares equal
            // to 0.
            const float n = i < count ? static_cast<float>(i + 1) : 0.0F;
            EXPECT_EQ(dx, n);
            EXPECT_EQ(dy, -n);
            EXPECT_EQ(block.wave_frequency[i], 10 * n);
            EXPECT_EQ(block.wave_speed[i], 0.5F * n);
            EXPECT_EQ(block.wave_strength[i], 0.25F * n);
        };
        expect(0, block.wave_direction_ab[0], block.wave_direction_ab[1]);
        expect(1, block.wave_direction_ab[2], block.wave_direction_ab[3]);
        // The first two directions share one vector. The third has its own, whose remaining two
        // places hold the amplitude and the switch for the current lines.
        expect(2, block.wave_direction_c[0], block.wave_direction_c[1]);
        EXPECT_EQ(block.wave_direction_c[2], static_cast<float>(settings.water.current_distortion.amplitude));
        // The fourth place stays 0 even when four waves are set.
        EXPECT_EQ(block.wave_frequency[3], 0.0F);
    }
}

TEST(WaterBlock, CurrentLinesNeedTheSettingAndTheSwitch) {
    for (const bool shown : {false, true}) {
        for (const bool on : {false, true}) {
            auto settings = default_settings();
            settings.water.show_current_effect = shown;
            EXPECT_EQ(block_of(settings, on).wave_direction_c[3], shown && on ? 1.0F : 0.0F) << shown << on;
        }
    }
}

TEST(WaterBlock, CarriesTheRippleProfilesByKind) {
    auto settings = default_settings();
    // Lifetimes of zero and below are raised to 0.001, which keeps a division by the lifetime
    // finite.
    settings.ripples.types.goose.lifetime = 0.0;
    settings.ripples.types.mouth.lifetime = -2.0;
    const WaterBlock block = block_of(settings);
    const auto& types = settings.ripples.types;
    // This order has to match the kind numbers written into the ripple records, because the kind
    // is the index of the profile.
    const pond_settings::types::RippleType* by_kind[] = {&types.touch, &types.rain, &types.mouth, &types.nibble,
                                                         &types.goose};
    for (std::size_t k = 0; k < 5; ++k) {
        const auto& t = *by_kind[k];
        EXPECT_EQ(block.ripple_physics[k][0], static_cast<float>(std::fmax(t.lifetime, 0.001))) << k;
        EXPECT_EQ(block.ripple_physics[k][1], static_cast<float>(t.start_radius));
        EXPECT_EQ(block.ripple_physics[k][2], static_cast<float>(t.expansion_speed));
        EXPECT_EQ(block.ripple_physics[k][3], static_cast<float>(t.distortion));
        EXPECT_EQ(block.ripple_curves[k][0], static_cast<float>(t.band_sharpness));
        EXPECT_EQ(block.ripple_curves[k][1], static_cast<float>(t.fade_start));
        EXPECT_EQ(block.ripple_curves[k][2], static_cast<float>(t.strength_decay));
        EXPECT_EQ(block.ripple_curves[k][3], 0.0F);
    }
    // Goose is kind 4 and mouth is kind 2, the two whose lifetimes were changed above.
    EXPECT_EQ(block.ripple_physics[4][0], 0.001F);
    EXPECT_EQ(block.ripple_physics[2][0], 0.001F);
}

TEST(WaterBlock, CarriesTheLooksClocksAndCloudShade) {
    auto looks = plain_looks();
    // Nearly all values set here differ from each other, so two swapped fields would fail the
    // comparison.
    looks.water_color_tint = {0.9, 0.8, 0.7};
    looks.clarity = 0.25;
    looks.large_current_color = {0.1, 0.2, 0.3};
    looks.large_cell_size = 900;
    looks.large_current_core_color = {0.4, 0.5, 0.6};
    looks.large_current_opacity = 0.75;
    looks.secondary_cell_size = 10;
    looks.secondary_current_opacity = 0.15;
    looks.detail_cell_size = 20;
    looks.detail_current_opacity = 0.9;
    looks.large_current_clock = 3.0;
    looks.secondary_current_clock = 4.0;
    looks.detail_current_clock = 5.0;
    looks.sheen = 0.07;
    const WaterBlock block = block_of(default_settings(), true, looks);
    EXPECT_EQ(block.color_tint, (passes::surface::Vec4{0.9F, 0.8F, 0.7F, 0.25F}));
    // The fourth place of a colour carries a number that belongs with it: the cell size beside the
    // current's colour, the opacity beside its core colour. The secondary and detail currents
    // below follow the same pattern.
    EXPECT_EQ(block.large_current_color, (passes::surface::Vec4{0.1F, 0.2F, 0.3F, 900.0F}));
    EXPECT_EQ(block.large_current_core_color, (passes::surface::Vec4{0.4F, 0.5F, 0.6F, 0.75F}));
    EXPECT_EQ(block.secondary_current_color[3], 10.0F);
    EXPECT_EQ(block.secondary_current_core_color[3], 0.15F);
    EXPECT_EQ(block.detail_current_color[3], 20.0F);
    EXPECT_EQ(block.detail_current_core_color[3], 0.9F);
    // The three current clocks come from the looks. The last place holds the clock that block_of
    // passes.
    EXPECT_EQ(block.times, (passes::surface::Vec4{3.0F, 4.0F, 5.0F, 7.5F}));
    EXPECT_EQ(block.clouds, (passes::surface::Vec4{0.4F, 0.5F, 0.9F, 0.0F}));
    EXPECT_EQ(block.wind_more, (passes::surface::Vec4{0.07F, 0.0F, 0.0F, 0.0F}));
}

TEST(WaterBlock, WindTrainsComeInBeatingPairs) {
    auto settings = default_settings();
    auto& wind = settings.water.wind_surface;
    wind.direction = 30.0;
    wind.spread = 0.5;
    wind.short_wave = 10.0;
    // Three equal steps from 10 to 80 each double the length: 10, 20, 40, 80.
    wind.long_wave = 80.0; // ratio 8: the steps are 2 and 4
    wind.gust_speed = 45.0;
    wind.gust_size = 0.5;
    wind.sharpness = 1.5;
    wind.depth = 0.75;
    auto looks = plain_looks();
    looks.wind_surface_strength = 0.4;
    looks.wind_clock = 12.0;
    looks.gust_contrast = 0.85;
    const WaterBlock block = block_of(settings, true, looks);

    // Each pair is a length from the steps followed by a partner 1.09 times as long, such as 10
    // and 10.9. Two so close in length drift in and out of step, which makes the beat.
    const double lengths[] = {10, 10.9, 20, 21.8, 40, 43.6, 80, 87.2};
    // In degrees around the wind's 30. Within each pair the partner is turned 5 degrees further.
    const double directions[] = {41, 46, 17, 22, 34, 39, 27, 32};
    const double phases[] = {0.3, 4.1, 2.2, 5.7, 1.1, 3.3, 4.9, 0.6};
    // The steepness, 0.25 for each train. The height is steepness / k, so longer waves are higher:
    // a length of 10 gives 0.398 and a length of 20 twice that.
    const double st = 0.625 * 0.4;
    for (std::size_t i = 0; i < 8; ++i) {
        SCOPED_TRACE(::testing::Message() << "train " << i);
        const double k = 2.0 * std::acos(-1.0) / lengths[i];
        const double radians = directions[i] * 0.017453292519943295;
        EXPECT_NEAR(block.wind_trains[i][0], std::cos(radians), 1e-6);
        EXPECT_NEAR(block.wind_trains[i][1], std::sin(radians), 1e-6);
        EXPECT_NEAR(block.wind_trains[i][2], k, 1e-6);
        EXPECT_EQ(block.wind_trains[i][3], 0.0F);
        EXPECT_NEAR(block.wind_amps[i][0], st / k, 1e-5);
        EXPECT_NEAR(block.wind_amps[i][1], st, 1e-7);
        // A train moves with the square root of its length over 20. For length 20 the clock of 12
        // gives 12 points, or 3.77 radians, so 2.2 becomes -1.57.
        double phase = std::fmod(phases[i] - std::sqrt(lengths[i] / 20.0) * 12.0 * k, 2.0 * std::acos(-1.0));
        // fmod keeps the sign of its first argument, so a negative phase needs one more turn:
        // -1.57 becomes 4.71.
        if (phase < 0.0) phase += 2.0 * std::acos(-1.0);
        EXPECT_NEAR(block.wind_amps[i][2], phase, 1e-5);
        EXPECT_GE(block.wind_amps[i][2], 0.0F);
        // The bound is 2π as a float, so a phase that rounds up to a full turn would fail.
        EXPECT_LT(block.wind_amps[i][2], 6.2831855F);
    }
    EXPECT_NEAR(block.wind[0], std::cos(30 * 0.017453292519943295), 1e-7);
    EXPECT_NEAR(block.wind[1], 0.5, 1e-7);
    EXPECT_EQ(block.wind[2], 45.0F);
    EXPECT_EQ(block.wind[3], 1.0F) << "gusts at least a point wide";
    // In order: the switch that shows the wind, the sharpness, the gust contrast and the depth.
    EXPECT_EQ(block.wind_look, (passes::surface::Vec4{1.0F, 1.5F, 0.85F, 0.75F}));
}

TEST(WaterBlock, ShortWavesBelowAPointAndLongWavesBelowTheShortOnesAreHeld) {
    auto settings = default_settings();
    settings.water.wind_surface.short_wave = 0.25;
    // The short wave is raised to 1 point and the long one to the short one. The ratio is then 1,
    // so the four pairs have the same two lengths, 1 and 1.09.
    settings.water.wind_surface.long_wave = -4.0;
    settings.water.wind_surface.spread = 0.0;
    auto looks = plain_looks();
    looks.wind_surface_strength = 1.0;
    const WaterBlock block = block_of(settings, true, looks);
    const double k = 2.0 * std::acos(-1.0);
    // Even trains lead a pair and odd ones are their longer partners.
    for (std::size_t i = 0; i < 8; i += 2) {
        EXPECT_NEAR(block.wind_trains[i][2], k, 1e-5) << i;
        EXPECT_NEAR(block.wind_trains[i + 1][2], k / 1.09, 1e-5) << i + 1;
    }
}

TEST(WaterBlock, WindShowsAboveTwoThousandthsOfStrength) {
    // The limit of 0.002 itself still counts as off. NaN has to give 0 as well, which a plain
    // greater-than comparison does.
    const std::pair<double, float> cases[] = {{0.0, 0.0F}, {0.002, 0.0F}, {0.0021, 1.0F}, {nan, 0.0F}, {0.5, 1.0F}};
    for (const auto& [strength, on] : cases) {
        auto looks = plain_looks();
        looks.wind_surface_strength = strength;
        EXPECT_EQ(block_of(default_settings(), true, looks).wind_look[0], on) << strength;
    }
}

// --- the cell maps ----------------------------------------------------------------

TEST(CellMaps, CoverEveryCellTheWarpCanCarryAPondPointToStackedInOneAtlas) {
    for (const auto& [width, height] : {std::pair{480.0, 270.0}, std::pair{64.0, 48.0}, std::pair{1920.0, 1080.0}}) {
        // Takes the looks derived from the default settings, since the cell sizes and opacities in
        // them decide which layers get a map.
        const WaterBlock block = block_of(
            default_settings(), true,
            pond_sim::looks::from_settings(default_settings(), pond_settings::types::Grade::neutral()));
        const passes::surface::CellMaps maps = passes::surface::cell_maps(block, width, height);
        SCOPED_TRACE(::testing::Message() << width << " x " << height);
        const std::array<double, 3> cells{block.large_current_color[3], block.secondary_current_color[3],
                                          block.detail_current_color[3]};
        // Where each layer's cell grid lies against the pond's points.
        constexpr std::array<std::array<double, 2>, 3> offsets{{{0.0, 0.0}, {5.2, 8.4}, {9.6, 4.3}}};
        // The row where the next map must start. Maps are stacked without gaps, and a layer that
        // is skipped takes no rows.
        std::uint32_t row = 0;
        std::size_t mapped = 0;
        for (std::size_t layer = 0; layer < maps.layers.size(); ++layer) {
            const passes::surface::CellMap& map = maps.layers[layer];
            // A layer that does not show has no map.
            if (map.texels_per_cell == 0) continue;
            ++mapped;
            ASSERT_TRUE(map.texels_per_cell == 8 || map.texels_per_cell == 16 || map.texels_per_cell == 64)
                << layer << ": " << map.texels_per_cell;
            EXPECT_EQ(map.row, row);
            row += map.height;
            EXPECT_LE(map.width, maps.width);
            // Widened to 64 bits before multiplying, so that an oversized map cannot wrap round
            // and seem to fit.
            EXPECT_LE(std::uint64_t{map.width} * map.height, passes::surface::cell_map_texels);
            // The warp alone moves a point up to 48.5 points: the map reaches at
            // least that far past every edge, and a cell more, in cell coordinates.
            const std::array<double, 2> extent{width, height};
            const std::array<double, 2> size{static_cast<double>(map.width), static_cast<double>(map.height)};
            for (std::size_t axis = 0; axis < 2; ++axis) {
                const double cell = cells[layer];
                const double first = map.corner[axis];
                // Texels divided by texels per cell give the map's extent in cells, the unit in
                // which its corner is stored.
                const double last = first + size[axis] / map.texels_per_cell;
                // With a cell of 100 points and no offset, the map would have to begin at -0.485 -
                // 1 = -1.485 or before.
                EXPECT_LE(first, -48.5 / cell + offsets[layer][axis] - 1.0) << layer << " " << axis;
                // The same at the far edge: for a width of 480 and a cell of 100 it must reach
                // (480 + 48.5) / 100 + 1 = 6.285.
                EXPECT_GE(last, (extent[axis] + 48.5) / cell + offsets[layer][axis] + 1.0) << layer << " " << axis;
            }
        }
        // Skipped layers are not checked, so this makes sure that at least two were.
        EXPECT_GE(mapped, 2U);
        EXPECT_EQ(maps.height, row);
        EXPECT_LE(maps.height, passes::surface::cell_atlas_side);
    }
}

TEST(CellMaps, NoneWithoutLinesOrBeyondTheBudget) {
    // Without maps the atlas is still 1 × 1, not empty, and each layer has 0 texels per cell, the
    // mark for having no map.
    const auto none = [](const passes::surface::CellMaps& maps) {
        return std::ranges::all_of(maps.layers, [](const auto& map) { return map.texels_per_cell == 0; }) &&
               maps.width == 1 && maps.height == 1;
    };
    EXPECT_TRUE(none(passes::surface::cell_maps(block_of(default_settings(), false), 480, 270))) << "switched off";
    const pond_sim::looks::LookValues looks =
        pond_sim::looks::from_settings(default_settings(), pond_settings::types::Grade::neutral());
    EXPECT_TRUE(none(passes::surface::cell_maps(block_of(default_settings(), true, looks), 1e7, 1e7)))
        << "too many cells";
    // Sizes that are not finite must give no maps rather than reach a conversion to whole texels.
    EXPECT_TRUE(none(passes::surface::cell_maps(block_of(default_settings(), true, looks), nan, 270))) << "not a number";
    EXPECT_TRUE(none(passes::surface::cell_maps(block_of(default_settings(), true, looks), infinity, 270))) << "infinite";
}

} // namespace
} // namespace pond_render::testing
