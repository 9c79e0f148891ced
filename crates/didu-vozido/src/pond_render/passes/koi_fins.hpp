#pragma once
// The softest part of a koi: its two pectoral fins, two pelvic fins and the
// two lobes of its tail, as triangle fans whose colour runs from the fin's
// root to its ragged, paler edge along the colour stops of the koi's
// appearance, with alpha falling toward the edge so that the bed shows
// through the fin tips.
//
// `Fan` turns an outline into triangles, `side_fin` builds one side fin,
// `TailOutline` is the fixed tail contour and `tail` lays it along a virtual
// tail that continues the bend of the body. Triangles go to a `FinSink`; the
// koi pass's sink writes each into its bodies batch with a paler copy in its
// shadows batch. Plain geometry on values: no GPU, no state between koi, no
// allocation. Main thread only, like the whole renderer.

#include "pond_render/spine.hpp"
#include "pond_settings/color.hpp"
#include "pond_sim/math.hpp"
#include "pond_sim/view.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace pond_render::passes::koi_fins {

using pond_sim::math::Vec2;
// Linear red, green, blue.
using Rgb = std::array<double, 3>;
// Linear red, green, blue and alpha.
using Rgba = std::array<double, 4>;

// One colour stop along a fin: 0 at the root, 1 at the edge.
struct Stop {
    double position = 0.0;
    Rgb color{};
    double alpha = 0.0;

    bool operator==(const Stop&) const = default;
};

// Four stops make three segments; positions never decrease.
using StopSet = std::array<Stop, 4>;

// A stop as the tables write it: position, sRGB colour 0xRRGGBB, alpha.
struct StopEntry {
    double position;
    std::uint32_t color;
    double alpha;
};

// Entries 0, 1 and 2 become stops 0, 1 and 2 and the last entry stop 3, so a
// three-entry list repeats its last entry; colours are made linear. A list
// of other than three or four entries is a programming error.
StopSet stops(std::span<const StopEntry> entries);

// The fin and tail colour stops of one palette.
struct FinColors {
    StopSet side_fin{}; // pectoral and pelvic fins
    StopSet tail{};     // both tail lobes
    // Two rays of each pectoral fin are drawn in the marking colour.
    bool pectoral_stripes = false;

    // The traditional varieties, recognised by their exact name ("Kohaku",
    // "Tancho", "Sanke", "Shiro", "Showa", "Ogon"; case and spaces count),
    // take fixed tables; any other name derives both stop sets from `fin`.
    static FinColors for_palette(std::string_view name, pond_settings::color::Color fin);

    bool operator==(const FinColors&) const = default;
};

// Receives fin triangles: three corners, each with its linear colour and alpha.
class FinSink {
public:
    virtual ~FinSink() = default;
    virtual void fin(const std::array<Rgba, 3>& colors, Vec2 p0, Vec2 p1, Vec2 p2) = 0;

protected:
    FinSink() = default;
    FinSink(const FinSink&) = default;
    FinSink& operator=(const FinSink&) = default;
};

// What a fan draws.
enum class FinKind : std::uint8_t { Pectoral = 0, Pelvic = 1, Tail = 2 };

// An outline point with its colour position.
struct FinPoint {
    double x;
    double y;
    double t;
};

// A fan of triangles from a centre to an outline, coloured along a stop set.
struct Fan {
    const FinColors& colors; // the koi's depth-graded fin colours
    Rgb stripe;              // pectoral stripes: the koi's graded marking colour
    double root_position;    // colour position at the centre: 0 for side fins, 0.25 for the tail
    FinKind kind;

    // The colour of position `t` on edge `ray`: along the stops, whitened and
    // faded toward the edge, striped on rays 4 and 5 of a pectoral fin.
    Rgba color(std::size_t ray, double t) const;
    // Three triangles per edge of `points` (and one edge back to the first
    // point when `closed`), each edge its own ray, around `centre`.
    void draw(FinSink& sink, std::span<const FinPoint> points, bool closed, Vec2 centre) const;

private:
    Rgba plain_color(double t) const; // before any stripe
    bool striped(std::size_t ray) const;
    Rgba stripe_of(Rgba color) const;
};

// The fixed shape of a side fin pair.
struct FinShape {
    std::size_t spine_index; // the fin's direction is taken around this spine point
    double front_root;       // root start and end, fractional indices into the body edge points
    double back_root;
    double reach; // outward, in body widths
    double sweep; // backward, in body widths
    double lift;  // control points pushed forward and back, in body widths
    double spread_weight;
    double flutter_weight;
};

inline constexpr FinShape pectoral{4, 3.0, 4.8, 0.74, 0.62, 0.52, 1.0, 1.0};
inline constexpr FinShape pelvic{8, 7.6, 8.8, 0.35, 0.32, 0.22, 0.4, 0.5};

using EdgePoints = std::array<Vec2, pond_sim::view::spine_points>;

// What the koi pass hands the fins and the tail of one koi.
struct FinInputs {
    const pond_sim::view::KoiView& view; // W, the swim phase
    const spine::KoiSpine& spine;        // the drawing spine
    const EdgePoints& side_a;            // the body's edge points, side A
    const EdgePoints& side_b;            // and side B
    const FinColors& colors;             // depth-graded
    Vec2 heading;                        // (cos, sin) of the spine's heading
    double spread;                       // how far the side fins open
    double flutter;                      // -1..1, with the swim phase
    Rgb marking;                         // graded: the stripes' colour
};

// How far the side fins open: the gulp of a feeding koi (`gulp_time` left of
// an animation of `animation_seconds`) on top of what its chase phase, or
// when it chases nothing its swim state, gives.
double fin_spread(const pond_sim::view::KoiView& view, double animation_seconds);
// sin(0.64 × the current swim phase + the koi's seed).
double fin_flutter(const pond_sim::view::KoiView& view);

// One side fin: `side` +1 on side A, -1 on side B.
void side_fin(FinSink& sink, const FinInputs& inputs, const FinShape& shape, FinKind kind, double side);

// The tail contour of one lobe, in body widths: along backward from the tail
// root, across sideways, t the colour position. Built once.
struct TailOutline {
    struct Point {
        double along;
        double across;
        double t;
    };
    static constexpr std::size_t size = 28;

    std::array<Point, size> points{};
    double max_along = 0.0; // the farthest control point: 1.6872

    TailOutline();
};

// The tail of one koi laid out behind its body: four segments that turn by
// the body's last bend, and the breathing of its width.
struct VirtualTail {
    std::array<Vec2, 5> joints{}; // T_0 (the tail root) … T_4
    Vec2 root_direction;          // d1, toward the head
    double segment = 0.0;         // ℓ
    double width = 0.0;           // W
    double breathing = 1.0;       // scales across
};

VirtualTail virtual_tail(const FinInputs& inputs, const TailOutline& outline);
// The point (along, across) in body widths: along backward from the tail
// root (negative: into the body), across toward side A.
Vec2 tail_point(const VirtualTail& tail, double along, double across);
// Both lobes, side A's first.
void tail(FinSink& sink, const FinInputs& inputs, const TailOutline& outline);

} // namespace pond_render::passes::koi_fins
