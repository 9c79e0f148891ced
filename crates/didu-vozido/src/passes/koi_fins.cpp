/*
 * Turns a koi's spine and body edges into coloured triangles for its side fins and tail.
 * FinColors::for_palette chooses a variety's colour stops in linear RGB. side_fin and tail each
 * build an outline whose points carry a colour position, then hand it to a Fan, which looks up the
 * colours and sends triangles to the FinSink. side_fin works from the body edge and the spine
 * direction at one point, while tail first extends the spine with virtual joints and bends a fixed
 * TailOutline along them. Lengths scale with the koi's width.
 */
#include "pond_render/passes/koi_fins.hpp"

#include "pond_settings/convert.hpp"
#include "pond_settings/stop.hpp"
#include "pond_sim/looks.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace pond_render::passes::koi_fins {

namespace {

using pond_settings::color::Color;
constexpr std::size_t last = pond_sim::view::spine_points - 1;

// --- colour tables ------------------------------------------------------------

constexpr std::array<StopEntry, 3> t1{{{0.0, 0xe6ddca, 1.0}, {0.55, 0xece4d2, 1.0}, {1.0, 0xf7f1e6, 0.62}}};
constexpr std::array<StopEntry, 3> t2a{{{0.0, 0xd7d2c7, 1.0}, {0.55, 0xe2ddd2, 1.0}, {1.0, 0xf1eee8, 0.62}}};
constexpr std::array<StopEntry, 3> t2b{{{0.0, 0xd7d2c7, 1.0}, {0.6, 0xe2ddd2, 1.0}, {1.0, 0xf1eee8, 0.62}}};
constexpr std::array<StopEntry, 4> t3a{
    {{0.0, 0x242622, 1.0}, {0.5, 0x242622, 1.0}, {0.78, 0xc9bfaa, 0.95}, {1.0, 0xece4d2, 0.65}}};
constexpr std::array<StopEntry, 3> t3b{{{0.0, 0x6e685b, 1.0}, {0.22, 0xc9bfaa, 1.0}, {1.0, 0xece4d2, 0.65}}};
constexpr std::array<StopEntry, 3> t4a{{{0.0, 0xe3a43a, 1.0}, {0.5, 0xf0c060, 1.0}, {1.0, 0xfff0c0, 0.8}}};
constexpr std::array<StopEntry, 3> t4b{{{0.0, 0xe3a43a, 1.0}, {0.45, 0xf0c060, 1.0}, {1.0, 0xfff0c0, 0.8}}};

FinColors tables(std::span<const StopEntry> side_fin, std::span<const StopEntry> tail, bool stripes) {
    return {stops(side_fin), stops(tail), stripes};
}

// --- small vector helpers -------------------------------------------------------

Vec2 operator+(Vec2 a, Vec2 b) { return {a.x + b.x, a.y + b.y}; }
Vec2 operator-(Vec2 a, Vec2 b) { return {a.x - b.x, a.y - b.y}; }
Vec2 operator*(Vec2 a, double k) { return {a.x * k, a.y * k}; }

// v / |v| when |v| > 0.0001, otherwise the fallback.
Vec2 norm_or(Vec2 v, Vec2 fallback) {
    const double length = std::sqrt(v.x * v.x + v.y * v.y);
    if (length > 0.0001) return {v.x / length, v.y / length};
    return fallback;
}

// std::fmax and std::fmin (a NaN operand gives the other one) without the
// library call, which the fans make some thousand times a frame.
double max_of(double a, double b) { return a >= b || b != b ? a : b; }
double min_of(double a, double b) { return a <= b || b != b ? a : b; }

// Limited to low … high; a NaN gives low.
double limit(double value, double low, double high) { return min_of(max_of(value, low), high); }

// The limit comes before the cast, so a negative or NaN value becomes index 0 and a large one
// becomes high.
std::size_t whole_index(double value, double high) {
    return pond_settings::convert::saturating_cast<std::size_t>(limit(std::floor(value), 0.0, high));
}

// A point `r` of the way along the body's edge (fractional index).
Vec2 edge_at(const EdgePoints& edge, double r) {
    // k stops at last - 1 so that k + 1 is still a point. With r = 2.25, k is 2 and f is 0.25. f
    // is not limited, so an r outside 0 to last continues straight along the nearest end segment.
    const std::size_t k = whole_index(r, static_cast<double>(last - 1));
    const double f = r - static_cast<double>(k);
    return edge[k] + (edge[k + 1] - edge[k]) * f;
}

// The cubic Bézier weights at u = k / 8, and the colour positions
// sqrt(sin(π k / 8)) of the side fin's outline, worked out once.
struct SideFinTables {
    std::array<std::array<double, 4>, 9> weights{};
    std::array<double, 9> t{};

    SideFinTables() {
        for (std::size_t k = 0; k <= 8; ++k) {
            const double u = static_cast<double>(k) / 8.0;
            const double v = 1.0 - u;
            weights[k] = {v * v * v, 3.0 * v * v * u, 3.0 * v * u * u, u * u * u};
            // Starts at 0 at the front root, is about 0.62 at k = 1 and 1 at the tip (k = 4), then
            // falls back to practically 0 at the back root.
            t[k] = std::sqrt(std::sin(std::numbers::pi * static_cast<double>(k) / 8.0));
        }
    }
};

const SideFinTables& side_fin_tables() {
    static const SideFinTables tables;
    return tables;
}

} // namespace

// A StopSet has four slots. A table of three repeats its final stop in the last one, which leaves
// a segment of zero length that plain_color has to guard against.
StopSet stops(std::span<const StopEntry> entries) {
    if (entries.size() != 3 && entries.size() != 4) pond_settings::stop("fin stops of 3 or 4 entries");
    const auto stop_of = [](const StopEntry& entry) {
        return Stop{entry.position, pond_sim::looks::linear_rgb(Color{entry.color}), entry.alpha};
    };
    return {stop_of(entries[0]), stop_of(entries[1]), stop_of(entries[2]), stop_of(entries.back())};
}

// The name has to match exactly. The listed varieties ignore fin; only the fallback uses it.
FinColors FinColors::for_palette(std::string_view name, Color fin) {
    if (name == "Kohaku" || name == "Tancho") return tables(t1, t1, false);
    if (name == "Sanke") return tables(t1, t1, true);
    if (name == "Shiro") return tables(t2a, t2b, false);
    if (name == "Showa") return tables(t3a, t3b, false);
    if (name == "Ogon") return tables(t4a, t4b, false);

    // Any other variety: its fin colour, lightening toward a paler, thinner edge.
    const Rgb f = pond_sim::looks::linear_rgb(fin);
    Rgb edge{};
    Rgb middle{};
    for (std::size_t c = 0; c < 3; ++c) {
        // Moves each channel part of the way to white: 0.2 becomes 0.308 in the middle and 0.56 at
        // the edge.
        middle[c] = f[c] + 0.135 * (1.0 - f[c]);
        edge[c] = f[c] + 0.45 * (1.0 - f[c]);
    }
    const StopSet derived{Stop{0.0, f, 1.0}, Stop{0.55, middle, 1.0}, Stop{1.0, edge, 0.62}, Stop{1.0, edge, 0.62}};
    return {derived, derived, false};
}

// --- fans -------------------------------------------------------------------------

Rgba Fan::plain_color(double x) const {
    const StopSet& set = kind == FinKind::Tail ? colors.tail : colors.side_fin;
    // The comparisons are strict, so a position exactly on a stop belongs to the segment ending
    // there. With stops at 0, 0.55 and 1, x = 0.775 falls in segment 1 and gives u = 0.5.
    const std::size_t seg = x > set[2].position ? 2 : x > set[1].position ? 1 : 0;
    const Stop& from = set[seg];
    const Stop& to = set[seg + 1];
    // The floor on the divisor covers segments of zero length; the limit holds the end colours for
    // x outside the stops.
    const double u = limit((x - from.position) / max_of(to.position - from.position, 0.000001), 0.0, 1.0);

    Rgba out{};
    // Whitening toward the edge.
    const double w = 0.3 * x * x;
    for (std::size_t c = 0; c < 3; ++c) {
        const double along = from.color[c] + (to.color[c] - from.color[c]) * u;
        out[c] = along + (1.0 - along) * w;
    }
    const double a0 = from.alpha + (to.alpha - from.alpha) * u;
    // The edge is never more opaque than a line from 0.95 at the root to 0.32
    // at the edge, which also stands in for an alpha that is not a number.
    out[3] = min_of(a0, 0.95 + (0.32 - 0.95) * x);
    return out;
}

// A ray is the index of an edge's first point. On the nine-point side fin, rays 4 and 5 start at
// the tip and at the point after it, so the stripe lies toward the back root.
bool Fan::striped(std::size_t ray) const {
    return (ray == 4 || ray == 5) && kind == FinKind::Pectoral && colors.pectoral_stripes;
}

Rgba Fan::stripe_of(Rgba color) const {
    for (std::size_t c = 0; c < 3; ++c) color[c] = color[c] + (stripe[c] - color[c]) * 0.85;
    color[3] = min_of(color[3] + 0.25, 1.0);
    return color;
}

Rgba Fan::color(std::size_t ray, double x) const {
    const Rgba plain = plain_color(x);
    return striped(ray) ? stripe_of(plain) : plain;
}

// Fills the outline as a fan around centre with an inner ring: each edge gives one triangle from
// the centre to the ring and two for the band between ring and outline. An open outline of m
// points has m - 1 edges; a closed one has m, the last leading back to the first point.
void Fan::draw(FinSink& sink, std::span<const FinPoint> points, bool closed, Vec2 centre) const {
    const std::size_t m = points.size();
    if (m == 0) return;
    const std::size_t edges = (m - 1) + (closed ? 1 : 0);
    // A colour depends on its ray only through the stripes: each point's
    // outer and inner colour serves both edges that meet there.
    const Rgba root = plain_color(root_position);
    const Rgba first_outer = plain_color(points[0].t);
    // Colour is interpolated linearly within a triangle, so the ring adds a sample of the curved
    // colour ramp between root and edge. It lies 0.55 of the way out but is coloured from 0.45 of
    // the point's position.
    const Rgba first_inner = plain_color(0.45 * points[0].t);
    Rgba outer_i = first_outer;
    Rgba inner_i = first_inner;
    for (std::size_t i = 0; i < edges; ++i) {
        const FinPoint& from = points[i];
        const bool wraps = i + 1 == m;
        const FinPoint& to = points[wraps ? 0 : i + 1];
        const Rgba outer_j = wraps ? first_outer : plain_color(to.t);
        const Rgba inner_j = wraps ? first_inner : plain_color(0.45 * to.t);

        const Vec2 pi{from.x, from.y};
        const Vec2 pj{to.x, to.y};
        const Vec2 mi = centre + (pi - centre) * 0.55;
        const Vec2 mj = centre + (pj - centre) * 0.55;
        // The stripe is decided per edge, not per point: a point between a striped and a plain
        // edge is sent in both colours, which keeps the stripe's border sharp.
        if (striped(i)) {
            const Rgba c0 = stripe_of(root);
            const Rgba ci = stripe_of(outer_i);
            const Rgba cj = stripe_of(outer_j);
            const Rgba ci_inner = stripe_of(inner_i);
            const Rgba cj_inner = stripe_of(inner_j);
            sink.fin({c0, ci_inner, cj_inner}, centre, mi, mj);
            sink.fin({ci_inner, ci, cj}, mi, pi, pj);
            sink.fin({ci_inner, cj, cj_inner}, mi, pj, mj);
        } else {
            sink.fin({root, inner_i, inner_j}, centre, mi, mj);
            sink.fin({inner_i, outer_i, outer_j}, mi, pi, pj);
            sink.fin({inner_i, outer_j, inner_j}, mi, pj, mj);
        }
        outer_i = outer_j;
        inner_i = inner_j;
    }
}

// --- side fins ----------------------------------------------------------------------

double fin_spread(const pond_sim::view::KoiView& view, double animation_seconds) {
    // A gulp opens the fins and closes them again.
    const double gulp = std::sin(std::numbers::pi * view.gulp_time / max_of(animation_seconds, 0.001)) * 0.85;
    // The chase phase goes first; the swim state counts only when the phase is none of 1 to 3. The
    // gulp is added without a limit, so a hovering koi halfway through a gulp reaches 1.0 + 0.85 =
    // 1.85.
    double base = 0.45;
    switch (view.chase_phase) {
    case 1: base = 0.85; break; // Turn
    case 2: base = 0.3; break;  // Approach
    case 3: base = 0.95; break; // Arrive
    default:                    // Idle, Fade: as the koi swims
        switch (view.swim_state) {
        case 2: base = 1.0; break;  // Hover
        case 4: base = 0.85; break; // Pivot
        default: base = 0.45; break;
        }
        break;
    }
    return gulp + base;
}

double fin_flutter(const pond_sim::view::KoiView& view) { return std::sin(0.64 * view.swim_phase + view.seed); }

// Builds the outline as one cubic Bézier from front root to back root. side has to be 1 or -1,
// since it scales the outward direction, and shape.spine_index needs a spine point before and
// after it.
void side_fin(FinSink& sink, const FinInputs& in, const FinShape& shape, FinKind kind, double side) {
    const auto& s = in.spine.points;
    const std::size_t i = shape.spine_index;
    const Vec2 d = norm_or(s[i - 1] - s[i + 1], in.heading);
    const EdgePoints& edge = side > 0.0 ? in.side_a : in.side_b;
    const Vec2 r1 = edge_at(edge, shape.front_root);
    const Vec2 r2 = edge_at(edge, shape.back_root);

    const double width = in.view.width;
    // The weights set how strongly this fin follows the pose. With gs = gf = 1, reach gains 0.12
    // widths and then 12%, while sweep drops by 0.42 widths, so an open fin stands out farther and
    // trails less.
    const double gs = shape.spread_weight * in.spread;
    const double gf = shape.flutter_weight * in.flutter;
    const double reach = (1.0 + 0.12 * gs * gf) * (shape.reach + 0.12 * gs) * width;
    const double sweep = (shape.sweep - 0.22 * gs - 0.2 * gs * gf) * width;
    const double lift = shape.lift * width;

    const Vec2 outward{side * -d.y, side * d.x};
    const Vec2 mid = (r1 + r2) * 0.5;
    // At its middle the curve takes only 0.375 + 0.375 = 0.75 of an offset shared by both control
    // points. The factor 1.33 makes up for that, so the tip lands about reach out and sweep back
    // from mid.
    const Vec2 o = (outward * reach - d * sweep) * 1.33;
    const Vec2 k1 = r1 + o + d * lift;
    const Vec2 k2 = r2 + o - d * lift;

    // From the front root out to the tip region and back to the back root.
    const SideFinTables& tables = side_fin_tables();
    std::array<FinPoint, 9> outline{};
    for (std::size_t k = 0; k < outline.size(); ++k) {
        const auto& w = tables.weights[k];
        outline[k] = {w[0] * r1.x + w[1] * k1.x + w[2] * k2.x + w[3] * r2.x,
                      w[0] * r1.y + w[1] * k1.y + w[2] * k2.y + w[3] * r2.y, tables.t[k]};
    }
    // Slightly inside the body, which covers the fin's root.
    const Vec2 centre = mid - outward * (0.12 * width);
    const Fan fan{in.colors, in.marking, 0.0, kind};
    fan.draw(sink, outline, false, centre);
}

// --- the tail -----------------------------------------------------------------------

TailOutline::TailOutline() {
    // Each coordinate is 0.114 times a simple factor.
    constexpr std::array<Point, 10> control{{
        {0.0, 0.114, 0.25},
        {0.342, 0.228, 1.0},
        {0.7068, 0.456, 1.0},
        {1.083, 0.6612, 1.0},
        {1.3908, 0.7296, 1.0},
        {1.6188, 0.5928, 1.0},
        {1.6872, 0.3648, 1.0},
        {1.5732, 0.1596, 0.85},
        {1.3452, 0.0342, 0.7},
        {1.197, 0.0, 0.7},
    }};
    const auto at = [&](std::ptrdiff_t j) {
        return control[static_cast<std::size_t>(std::clamp<std::ptrdiff_t>(j, 0, 9))];
    };
    // Uniform Catmull-Rom through the control points, three samples a segment.
    const auto spline = [](double p0, double p1, double p2, double p3, double u) {
        return 0.5 * (2.0 * p1 + (p2 - p0) * u + (2.0 * p0 - 5.0 * p1 + 4.0 * p2 - p3) * u * u +
                      (-p0 + 3.0 * p1 - 3.0 * p2 + p3) * u * u * u);
    };
    std::size_t n = 0;
    for (std::ptrdiff_t j = 0; j <= 8; ++j) {
        const Point p0 = at(j - 1);
        const Point p1 = at(j);
        const Point p2 = at(j + 1);
        const Point p3 = at(j + 2);
        for (const double u : {0.0, 1.0 / 3.0, 2.0 / 3.0}) {
            // t is blended linearly, which cannot overshoot as a spline can: the first segment
            // gives 0.25, 0.5 and 0.75.
            points[n++] = {spline(p0.along, p1.along, p2.along, p3.along, u),
                           spline(p0.across, p1.across, p2.across, p3.across, u), p1.t + (p2.t - p1.t) * u};
        }
    }
    points[n] = control[9];
    for (const Point& p : control) max_along = max_of(max_along, p.along);
}

VirtualTail virtual_tail(const FinInputs& in, const TailOutline& outline) {
    const auto& s = in.spine.points;
    VirtualTail tail;
    tail.width = in.view.width;
    // Four segments together span the lobe's greatest length; with max_along at 1.6872 each is
    // 0.4218 widths long.
    tail.segment = tail.width * outline.max_along * 0.25;
    const Vec2 d1 = norm_or(s[last - 1] - s[last], in.heading);
    const Vec2 d2 = norm_or(s[last - 2] - s[last - 1], d1);
    tail.root_direction = d1;
    // The turn between the last two spine segments, continued.
    const double bend = limit(std::atan2(d1.y * d2.x - d1.x * d2.y, d1.x * d2.x + d1.y * d2.y), -0.6, 0.6) * 0.8;
    // A body turn of 0.5 radians becomes 0.4 at each joint. The limit caps this at 0.48, which
    // keeps a sharp turn from rolling the tail up.
    const double cos_bend = std::cos(bend);
    const double sin_bend = std::sin(bend);
    Vec2 delta = d1;
    tail.joints[0] = s[last];
    for (std::size_t k = 1; k < tail.joints.size(); ++k) {
        // Turning before stepping bends even the first virtual segment. Both components have to
        // come from the old delta, as they do inside the braces.
        delta = {delta.x * cos_bend - delta.y * sin_bend, delta.y * cos_bend + delta.x * sin_bend};
        tail.joints[k] = tail.joints[k - 1] - delta * tail.segment;
    }
    tail.breathing = 1.0 + 0.1 * std::sin(in.view.swim_phase - 0.8);
    return tail;
}

Vec2 tail_point(const VirtualTail& tail, double along, double across) {
    const double a = along * tail.width;
    const double c = across * tail.width * tail.breathing;
    const auto& t = tail.joints;
    Vec2 base;
    Vec2 n;
    // A width of zero makes a zero too and ends up here, so the divisions by segment below are not
    // reached with it.
    if (a <= 0.0) {
        // Ahead of the tail root, into the body.
        n = norm_or(t[0] - t[1], tail.root_direction);
        base = t[0] - n * a;
    } else {
        const double segments = std::floor(a / tail.segment);
        // k stops at 3 so that k + 1 is still a joint. For along = 0.969 and segments of 0.4218
        // widths, the quotient is about 2.3, giving k = 2 and u near 0.3.
        const std::size_t k = whole_index(segments, 3.0);
        // Not clamped: beyond the fourth segment the point continues along it.
        const double u = (a - static_cast<double>(k) * tail.segment) / tail.segment;
        base = t[k] + (t[k + 1] - t[k]) * u;
        const Vec2 dir0 = norm_or(t[k] - t[k + 1], tail.root_direction);
        const Vec2 dir1 = segments < 3.0 ? norm_or(t[k + 1] - t[k + 2], dir0) : dir0;
        // Blending toward the next segment's direction lets the sideways normal turn gradually and
        // agree on both sides of a joint, so the lobe does not crease there.
        n = norm_or(dir0 + (dir1 - dir0) * limit(u, 0.0, 1.0), dir0);
    }
    return base + Vec2{-n.y, n.x} * c;
}

void tail(FinSink& sink, const FinInputs& in, const TailOutline& outline) {
    const VirtualTail virtual_ = virtual_tail(in, outline);
    const Fan fan{in.colors, in.marking, 0.25, FinKind::Tail};
    std::array<FinPoint, TailOutline::size + 1> lobe{};
    for (const double sign : {1.0, -1.0}) {
        const Vec2 hub = tail_point(virtual_, -0.25, 0.0);
        lobe[0] = {hub.x, hub.y, 0.0};
        for (std::size_t k = 0; k < TailOutline::size; ++k) {
            const TailOutline::Point& p = outline.points[k];
            const Vec2 at = tail_point(virtual_, p.along, sign * p.across);
            lobe[k + 1] = {at.x, at.y, p.t};
        }
        // The closing edge joins the last outline point, where across is 0, to the hub, so both
        // lobes meet along the same line. The fan centre is mirrored with its lobe.
        fan.draw(sink, lobe, true, tail_point(virtual_, 0.969, sign * 0.342));
    }
}

} // namespace pond_render::passes::koi_fins
