/*
 * Turns a list of display rectangles into one shared pond and answers position queries against it.
 * Construction shifts the rectangles so the pond starts at the origin, then records, for each
 * display edge, the stretches where a neighbour adjoins it. The queries first pick the display for
 * a point and then read those stretches, so that joined edges act as open water and the rest as
 * shore. Laying out the scene uses the same stretches to copy, mirror and thin the settings' items
 * per display. Rectangles and stretches are parallel vectors, so one index serves both.
 */
#include "pond_sim/area.hpp"

#include "pond_settings/convert.hpp"
#include "pond_settings/types.hpp"
#include "school_math.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <utility>

namespace pond_sim::area {
namespace {

using math::Vec2;
using school_math::smoothstep;

// Edges closer than this join.
constexpr double join_distance = 0.5;

// Both ends count as inside, so a point exactly at the end of a joined stretch is still open. NaN
// matches no span.
bool in_spans(const std::vector<Span>& spans, double value) {
    for (const Span& span : spans)
        if (span.low <= value && value <= span.high) return true;
    return false;
}

// A NaN value fails both comparisons and comes back unchanged.
double clamp_to(double value, double low, double high) {
    if (value < low) return low;
    if (value > high) return high;
    return value;
}

// How far the water stays open across the edge on the point's side: the
// best of the stretches, each fading out within 12 points beyond its ends.
// An end at the display's corner never closes a stretch.
double openness(const std::vector<Span>& spans, double along, double start, double end) {
    double best = 0.0;
    for (const Span& span : spans) {
        const double inf = std::numeric_limits<double>::infinity();
        // Signed distance to the span's low end, positive inside the span. Infinity takes an end
        // out of the minimum below, so that end causes no fade.
        const double e1 = span.low > start + 0.5 ? along - span.low : inf;
        const double e2 = span.high < end - 0.5 ? span.high - along : inf;
        // The fade is centred on the span's end: 12 points inside gives 1, the end itself 0.5, 12
        // points outside 0. At 6 points inside, the argument is 6 / 24 + 0.5 = 0.75.
        const double g = smoothstep(std::fmin(e1, e2) / 24.0 + 0.5);
        best = std::fmax(best, g);
    }
    return best;
}

} // namespace

Area::Area(std::vector<Rect> displays) : rects(std::move(displays)) {
    // The other methods index the display they find without a check, so there has to be at least
    // one rectangle.
    if (rects.empty()) rects.push_back({0.0, 0.0, 480.0, 270.0});

    // NaN coordinates take no part in the minimum.
    double min_x = std::numeric_limits<double>::quiet_NaN();
    double min_y = min_x;
    for (const Rect& r : rects) {
        min_x = std::fmin(min_x, r.x);
        min_y = std::fmin(min_y, r.y);
    }
    if (std::isnan(min_x)) min_x = 0.0;
    if (std::isnan(min_y)) min_y = 0.0;
    // Shifting by the minimum puts the leftmost and topmost edges at 0: displays at x = -1920 and
    // x = 0 end up at 0 and 1920. The size can then be taken directly from the far edges.
    for (Rect& r : rects) {
        r.x -= min_x;
        r.y -= min_y;
        size.width = std::fmax(size.width, r.x + r.width);
        size.height = std::fmax(size.height, r.y + r.height);
    }

    spans.resize(rects.size());
    // Compares ordered pairs, and each pass writes only to its own display's spans. The neighbour
    // gets its matching span when the roles swap.
    for (std::size_t a = 0; a < rects.size(); ++a) {
        const Rect& A = rects[a];
        EdgeSpans& own = spans[a];
        for (std::size_t b = 0; b < rects.size(); ++b) {
            if (b == a) continue;
            const Rect& B = rects[b];
            const double low_y = std::fmax(A.y, B.y);
            const double high_y = std::fmin(A.y + A.height, B.y + B.height);
            // The shared stretch must have positive length, so displays that touch only at a
            // corner do not join. For heights 0 to 1080 beside 200 to 1400, the span is 200 to
            // 1080.
            if (high_y > low_y) {
                // The absolute difference accepts a small gap as well as a small overlap, as
                // fractional display coordinates may not meet exactly.
                if (std::fabs(B.x - (A.x + A.width)) < join_distance) own.right.push_back({low_y, high_y});
                if (std::fabs((B.x + B.width) - A.x) < join_distance) own.left.push_back({low_y, high_y});
            }
            const double low_x = std::fmax(A.x, B.x);
            const double high_x = std::fmin(A.x + A.width, B.x + B.width);
            if (low_x < high_x) {
                if (std::fabs(B.y - (A.y + A.height)) < join_distance) own.bottom.push_back({low_x, high_x});
                if (std::fabs((B.y + B.height) - A.y) < join_distance) own.top.push_back({low_x, high_x});
            }
        }
    }
}

// The first rectangle holding the point wins, so on overlapping displays the lower index is
// chosen. A point outside them all gets the nearest rectangle, the lower index again winning a
// tie.
std::size_t Area::display_of(double x, double y) const {
    for (std::size_t i = 0; i < rects.size(); ++i)
        if (rects[i].contains(x, y)) return i;
    std::size_t nearest = 0;
    double best = std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < rects.size(); ++i) {
        const Rect& r = rects[i];
        // At most one of the two differences is positive, namely the one for the side the point
        // lies beyond. Zero means the point is within the rectangle's range on this axis.
        const double dx = std::fmax(std::fmax(x - (r.x + r.width), r.x - x), 0.0);
        const double dy = std::fmax(std::fmax(y - (r.y + r.height), r.y - y), 0.0);
        const double d2 = dx * dx + dy * dy;
        if (d2 < best) {
            best = d2;
            nearest = i;
        }
    }
    return nearest;
}

// Pushes away from closed edges with a strength that grows linearly from 0 at the margin to 1 at
// the edge, and beyond 1 past it. With a margin of 40, a point 10 from the left edge gets 30 / 40
// = 0.75. The margin is a divisor, so it must be above zero.
Vec2 Area::edge_force(double x, double y, double margin) const {
    const std::size_t i = display_of(x, y);
    const Rect& r = rects[i];
    const EdgeSpans& open = spans[i];
    Vec2 force;
    if (x < r.x + margin && !in_spans(open.left, y)) force.x = (r.x + margin - x) / margin;
    // Subtracts rather than assigns, so on a display narrower than two margins the pushes from
    // both sides combine and cancel at the middle.
    if (x > r.x + r.width - margin && !in_spans(open.right, y)) force.x -= (x - (r.x + r.width - margin)) / margin;
    if (y < r.y + margin && !in_spans(open.top, x)) force.y = (r.y + margin - y) / margin;
    if (y > r.y + r.height - margin && !in_spans(open.bottom, x)) force.y -= (y - (r.y + r.height - margin)) / margin;
    return force;
}

// An open edge drops the margin and lets the point go right up to the seam; once across,
// display_of picks the neighbour and its limits apply.
Vec2 Area::clamp_inside(double x, double y, double margin) const {
    const std::size_t i = display_of(x, y);
    const Rect& r = rects[i];
    const EdgeSpans& open = spans[i];
    const double low_x = in_spans(open.left, y) ? r.x : r.x + margin;
    const double high_x = in_spans(open.right, y) ? r.x + r.width : r.x + r.width - margin;
    const double low_y = in_spans(open.top, x) ? r.y : r.y + margin;
    const double high_y = in_spans(open.bottom, x) ? r.y + r.height : r.y + r.height - margin;
    // Raising the upper limit to the lower one keeps the range valid on a narrow display: width 30
    // with margin 20 gives limits 20 and 10, and the point lands at 20.
    return {clamp_to(x, low_x, std::fmax(low_x, high_x)), clamp_to(y, low_y, std::fmax(low_y, high_y))};
}

// Handles the rocks in order, each one starting from the position the previous one left. An empty
// result means no rock was touched, so the caller can keep its own point.
std::optional<Vec2> Area::out_of_rocks(double x, double y, double radius) const {
    Vec2 p{x, y};
    bool moved = false;
    for (const surface::Circle& rock : rocks) {
        const double reach = rock.radius + radius;
        const double dx = p.x - rock.x;
        const double dy = p.y - rock.y;
        const double d = math::length(dx, dy);
        if (!(d < reach)) continue;
        // Near the rock's centre the direction is undefined or unstable, so the point leaves to
        // the right instead of dividing by almost zero.
        const Vec2 u = d > 0.001 ? Vec2{dx / d, dy / d} : Vec2{1.0, 0.0};
        const Vec2 q{rock.x + reach * u.x, rock.y + reach * u.y};
        if (0.0 <= q.x && q.x <= size.width) {
            if (0.0 <= q.y && q.y <= size.height) {
                p = q;
            } else {
                // Slide along the rim to where it meets the top or bottom.
                const double cy = clamp_to(q.y, 0.0, size.height);
                // The side comes from the point before the push, so it slides out on the side it
                // was already on.
                const double s = p.x - rock.x < 0.0 ? -1.0 : 1.0;
                const double h = cy - rock.y;
                // Pythagoras on the rim: with a reach of 50 and the border 30 from the rock's
                // centre, the point lands 40 to the side. The maximum with 0 keeps the root real
                // when the border is farther away than the reach.
                p = {rock.x + s * std::sqrt(std::fmax(reach * reach - h * h, 0.0)), cy};
            }
        } else {
            const double cx = clamp_to(q.x, 0.0, size.width);
            const double s = p.y - rock.y < 0.0 ? -1.0 : 1.0;
            const double w = cx - rock.x;
            p = {cx, rock.y + s * std::sqrt(std::fmax(reach * reach - w * w, 0.0))};
        }
        moved = true;
    }
    if (!moved) return std::nullopt;
    return p;
}

// Gives two shore amounts, 0 over the middle of a display and rising towards closed edges, with
// the second starting nearer the middle than the first.
Vec2 Area::bowl(double x, double y) const {
    const std::size_t i = display_of(x, y);
    const Rect& r = rects[i];
    // A display without width or height has no water: all shore.
    if (!(r.width > 0.0 && r.height > 0.0)) return {1.0, 1.0};
    const EdgeSpans& open = spans[i];
    // Offsets from the display's centre as a fraction of its size, -0.5 to 0.5 within it. The size
    // check above has to come first because of these divisions.
    const double u = (x - r.x) / r.width - 0.5;
    const double v = (y - r.y) / r.height - 0.5;
    const double a = openness(u > 0.0 ? open.right : open.left, y, r.y, r.y + r.height);
    const double b = openness(v > 0.0 ? open.bottom : open.top, x, r.x, r.x + r.width);
    // Openness cancels the offset towards that edge, so the bowl flattens out across a seam and no
    // shore rises there.
    const double su = u * (1.0 - a);
    const double sv = v * (1.0 - b);
    // Halfway up a closed right edge, the distance is 0.5, so k1 is 0.02 / 0.34, about 0.06, and
    // k2 is 0.14 / 0.4 = 0.35. The factors on the vertical offset make the shore begin sooner
    // towards the top and bottom.
    const double k1 = (std::sqrt(su * su + (1.25 * sv) * (1.25 * sv)) - 0.48) / 0.34;
    const double k2 = (std::sqrt(su * su + (1.3 * sv) * (1.3 * sv)) - 0.36) / 0.4;
    // display_of gives a rectangle holding the point whenever one does.
    if (!r.contains(x, y)) return {1.0, 1.0};
    return {smoothstep(k1), smoothstep(k2)};
}

// --- scene layout over several displays -----------------------------------

namespace {

using pond_settings::types::Settings;

// The scene's design space.
constexpr double design_width = 480.0;
constexpr double design_height = 270.0;
// An item this near an open stretch would sit on the seam between two
// displays.
constexpr double seam_distance = 56.0;
// Phase shift of each display's copy, so that copies do not sway in step.
constexpr double copy_phase = 1.7;
constexpr double max_koi = 48.0;

double summed_length(const std::vector<Span>& spans) {
    double sum = 0.0;
    for (const Span& span : spans) sum += span.high - span.low;
    return sum;
}

// A settings count rounded half away from zero; negative and NaN give 0.
std::size_t count_of(double value) { return pond_settings::convert::saturating_cast<std::size_t>(std::round(value)); }

// One display's copy of the scene.
struct Placement {
    // References into the Area's own vectors, so a Placement must not outlive them or see them
    // resized.
    const Rect& rect;
    const EdgeSpans& open;
    math::Size area;
    bool mirror_x;
    bool mirror_y;

    // Design x to pond x on this display: on a 1920 wide display at 0, design x 120 gives 480, or
    // 1440 when mirrored.
    double px(double x) const { return (mirror_x ? design_width - x : x) / design_width * rect.width + rect.x; }
    double py(double y) const { return (mirror_y ? design_height - y : y) / design_height * rect.height + rect.y; }

    // The design point of the whole area where design point (x, y) of the
    // scene lands on this display.
    math::Vec2 map(double x, double y) const {
        // Scales back by the whole pond's size, since the output settings describe one scene
        // across all displays. Pond x 1440 in a 3840 wide pond becomes design x 180.
        return {px(x) * design_width / area.width, py(y) * design_height / area.height};
    }

    // Measures in pond coordinates after mirroring, so the distance does not scale with the
    // display. Being near an edge is not enough: the item must also lie level with an open stretch
    // of it.
    bool on_seam(double x, double y) const {
        const double X = px(x);
        const double Y = py(y);
        return (X - rect.x < seam_distance && in_spans(open.left, Y)) ||
               (rect.x + rect.width - X < seam_distance && in_spans(open.right, Y)) ||
               (Y - rect.y < seam_distance && in_spans(open.top, X)) ||
               (rect.y + rect.height - Y < seam_distance && in_spans(open.bottom, X));
    }

    // A heading or notch direction as seen on this copy.
    double angle(double a) const {
        // A left-right flip sends angle a to pi - a and an up-down flip negates it; both together
        // make a half turn.
        const double turned = mirror_x ? std::numbers::pi - a : a;
        return mirror_y ? -turned : turned;
    }

    // Mirroring exactly one axis turns a rotation the other way.
    double spin(double s) const { return mirror_x != mirror_y ? -s : s; }
};

} // namespace

// Builds a full copy of the scene on each display and gathers the copies in one settings object;
// fields not touched here pass through unchanged. Pass in the original settings, not an earlier
// result, or the copies would themselves be copied again.
Settings Area::lay_out(const Settings& settings) const {
    Settings out = settings;
    out.lotus_leaves.clear();
    out.lotus_flowers.clear();
    out.duckweed_patches.clear();
    out.tiny_fish_schools.clear();
    out.butterfly_spawns.clear();

    // The smaller of list size and visible count bounds the loops below, so a count larger than
    // the list cannot index past its end.
    const std::size_t leaves = std::min(settings.lotus_leaves.size(), count_of(settings.lotus.visible_leaf_count));
    const std::size_t flowers =
        std::min(settings.lotus_flowers.size(), count_of(settings.lotus.visible_flower_count));
    const std::size_t patches =
        std::min(settings.duckweed_patches.size(), count_of(settings.duckweed.visible_patch_count));
    const std::size_t schools =
        std::min(settings.tiny_fish_schools.size(), count_of(settings.tiny_fish.visible_school_count));

    // Where the scene's weight lies: the pads, by area.
    double weight = 0.0;
    double wx = 0.0;
    double wy = 0.0;
    for (std::size_t i = 0; i < leaves; ++i) {
        const auto& leaf = settings.lotus_leaves[i];
        const double w = leaf.radius * leaf.radius;
        weight += w;
        wx += w * leaf.x;
        wy += w * leaf.y;
    }
    // The weighted mean is compared with the design's midline. Without visible pads the weight is
    // 0, and the check avoids the division.
    const bool leans_right = weight > 0.0 && wx / weight > design_width / 2.0;
    const bool leans_down = weight > 0.0 && wy / weight > design_height / 2.0;

    // Maps a source leaf to its index in the output, or to nothing if it was dropped. It is reused
    // for each display, which works because the leaf loop sets every entry before the flowers read
    // it.
    std::vector<std::optional<std::size_t>> new_leaf(leaves);
    for (std::size_t d = 0; d < rects.size(); ++d) {
        const EdgeSpans& open = spans[d];
        const double left = summed_length(open.left);
        const double right = summed_length(open.right);
        const double top = summed_length(open.top);
        const double bottom = summed_length(open.bottom);
        // Keep the heavy side of the scene away from the open seams.
        const Placement place{rects[d], open, size, leans_right ? right > left : left > right,
                              leans_down ? bottom > top : top > bottom};
        const double phase_shift = copy_phase * static_cast<double>(d);

        for (std::size_t i = 0; i < leaves; ++i) {
            const auto& leaf = settings.lotus_leaves[i];
            if (place.on_seam(leaf.x, leaf.y)) {
                new_leaf[i].reset();
                continue;
            }
            new_leaf[i] = out.lotus_leaves.size();
            auto copy = leaf;
            const math::Vec2 p = place.map(leaf.x, leaf.y);
            copy.x = p.x;
            copy.y = p.y;
            copy.angle = place.angle(leaf.angle);
            copy.phase = leaf.phase + phase_shift;
            out.lotus_leaves.push_back(copy);
        }

        for (std::size_t i = 0; i < flowers; ++i) {
            const auto& flower = settings.lotus_flowers[i];
            // Flowers must come after the leaves, as a flower is kept only if its pad is visible
            // and was placed on this display.
            if (flower.leaf_index >= leaves || !new_leaf[flower.leaf_index]) continue;
            auto copy = flower;
            copy.leaf_index = *new_leaf[flower.leaf_index];
            // The offset is relative to the pad, so it only changes sign and is not mapped like a
            // position.
            if (place.mirror_x) copy.offset_x = -flower.offset_x;
            if (place.mirror_y) copy.offset_y = -flower.offset_y;
            copy.rotation = place.spin(flower.rotation);
            out.lotus_flowers.push_back(copy);
        }

        for (std::size_t i = 0; i < patches; ++i) {
            const auto& patch = settings.duckweed_patches[i];
            if (place.on_seam(patch.x, patch.y)) continue;
            auto copy = patch;
            const math::Vec2 p = place.map(patch.x, patch.y);
            copy.x = p.x;
            copy.y = p.y;
            copy.phase = patch.phase + phase_shift;
            out.duckweed_patches.push_back(copy);
        }

        for (std::size_t i = 0; i < schools; ++i) {
            const auto& school = settings.tiny_fish_schools[i];
            if (place.on_seam(school.x, school.y)) continue;
            auto copy = school;
            const math::Vec2 p = place.map(school.x, school.y);
            copy.x = p.x;
            copy.y = p.y;
            copy.heading = place.angle(school.heading);
            copy.swirl_direction = place.spin(school.swirl_direction);
            out.tiny_fish_schools.push_back(copy);
        }

        // Spawns have no visible count and no seam test, so each display gets them all.
        for (const auto& spawn : settings.butterfly_spawns) {
            auto copy = spawn;
            const math::Vec2 p = place.map(spawn.x, spawn.y);
            copy.x = p.x;
            copy.y = p.y;
            out.butterfly_spawns.push_back(copy);
        }
    }

    // The counts now cover the copies on all displays; leaving the old values would hide the later
    // ones.
    out.lotus.visible_leaf_count = static_cast<double>(out.lotus_leaves.size());
    out.lotus.visible_flower_count = static_cast<double>(out.lotus_flowers.size());
    out.duckweed.visible_patch_count = static_cast<double>(out.duckweed_patches.size());
    out.tiny_fish.visible_school_count = static_cast<double>(out.tiny_fish_schools.size());

    // More water holds more koi, at most the school's limit.
    double total = 0.0;
    for (const Rect& r : rects) total += r.width * r.height;
    // Water beyond the first display, in units of that display's area: 0 for a single one, 1 for
    // two equal ones. The floor of 1 avoids dividing by zero.
    const double coverage = total / std::fmax(rects[0].width * rects[0].height, 1.0) - 1.0;
    // Extra water counts half: with coverage 1, 10 koi become 15. The limit also holds on a single
    // display.
    out.koi.initial_count =
        std::fmin(std::round(settings.koi.initial_count * (1.0 + 0.5 * std::fmax(coverage, 0.0))), max_koi);
    return out;
}

} // namespace pond_sim::area
