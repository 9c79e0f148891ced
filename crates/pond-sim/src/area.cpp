#include "pond_sim/area.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace pond_sim::area {
namespace {

using math::Vec2;

// Edges closer than this join.
constexpr double join_distance = 0.5;

bool in_spans(const std::vector<Span>& spans, double value) {
    for (const Span& span : spans)
        if (span.low <= value && value <= span.high) return true;
    return false;
}

bool contains(const Rect& r, double x, double y) {
    return r.x <= x && x <= r.x + r.width && r.y <= y && y <= r.y + r.height;
}

double clamp_to(double value, double low, double high) {
    if (value < low) return low;
    if (value > high) return high;
    return value;
}

double smoothstep_unit(double k) { return k * k * (3.0 - 2.0 * k); }

// How far the water stays open across the edge on the point's side: the
// best of the stretches, each fading out within 12 points beyond its ends.
// An end at the display's corner never closes a stretch.
double openness(const std::vector<Span>& spans, double along, double start, double end) {
    double best = 0.0;
    for (const Span& span : spans) {
        const double inf = std::numeric_limits<double>::infinity();
        const double e1 = span.low > start + 0.5 ? along - span.low : inf;
        const double e2 = span.high < end - 0.5 ? span.high - along : inf;
        const double g = smoothstep_unit(clamp_to(std::fmin(e1, e2) / 24.0 + 0.5, 0.0, 1.0));
        best = std::fmax(best, g);
    }
    return best;
}

} // namespace

Area::Area(std::vector<Rect> displays) : rects(std::move(displays)) {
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
    for (Rect& r : rects) {
        r.x -= min_x;
        r.y -= min_y;
        size.width = std::fmax(size.width, r.x + r.width);
        size.height = std::fmax(size.height, r.y + r.height);
    }

    spans.resize(rects.size());
    for (std::size_t a = 0; a < rects.size(); ++a) {
        const Rect& A = rects[a];
        EdgeSpans& own = spans[a];
        for (std::size_t b = 0; b < rects.size(); ++b) {
            if (b == a) continue;
            const Rect& B = rects[b];
            const double low_y = std::fmax(A.y, B.y);
            const double high_y = std::fmin(A.y + A.height, B.y + B.height);
            if (high_y > low_y) {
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

std::size_t Area::display_of(double x, double y) const {
    for (std::size_t i = 0; i < rects.size(); ++i)
        if (contains(rects[i], x, y)) return i;
    std::size_t nearest = 0;
    double best = std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < rects.size(); ++i) {
        const Rect& r = rects[i];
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

Vec2 Area::edge_force(double x, double y, double margin) const {
    const std::size_t i = display_of(x, y);
    const Rect& r = rects[i];
    const EdgeSpans& open = spans[i];
    Vec2 force;
    if (x < r.x + margin && !in_spans(open.left, y)) force.x = (r.x + margin - x) / margin;
    if (x > r.x + r.width - margin && !in_spans(open.right, y)) force.x -= (x - (r.x + r.width - margin)) / margin;
    if (y < r.y + margin && !in_spans(open.top, x)) force.y = (r.y + margin - y) / margin;
    if (y > r.y + r.height - margin && !in_spans(open.bottom, x)) force.y -= (y - (r.y + r.height - margin)) / margin;
    return force;
}

Vec2 Area::clamp_inside(double x, double y, double margin) const {
    const std::size_t i = display_of(x, y);
    const Rect& r = rects[i];
    const EdgeSpans& open = spans[i];
    const double low_x = in_spans(open.left, y) ? r.x : r.x + margin;
    const double high_x = in_spans(open.right, y) ? r.x + r.width : r.x + r.width - margin;
    const double low_y = in_spans(open.top, x) ? r.y : r.y + margin;
    const double high_y = in_spans(open.bottom, x) ? r.y + r.height : r.y + r.height - margin;
    return {clamp_to(x, low_x, std::fmax(low_x, high_x)), clamp_to(y, low_y, std::fmax(low_y, high_y))};
}

std::optional<Vec2> Area::out_of_rocks(double x, double y, double radius) const {
    Vec2 p{x, y};
    bool moved = false;
    for (const surface::Circle& rock : rocks) {
        const double reach = rock.radius + radius;
        const double dx = p.x - rock.x;
        const double dy = p.y - rock.y;
        const double d = math::length(dx, dy);
        if (!(d < reach)) continue;
        const Vec2 u = d > 0.001 ? Vec2{dx / d, dy / d} : Vec2{1.0, 0.0};
        const Vec2 q{rock.x + reach * u.x, rock.y + reach * u.y};
        if (0.0 <= q.x && q.x <= size.width) {
            if (0.0 <= q.y && q.y <= size.height) {
                p = q;
            } else {
                // Slide along the rim to where it meets the top or bottom.
                const double cy = clamp_to(q.y, 0.0, size.height);
                const double s = p.x - rock.x < 0.0 ? -1.0 : 1.0;
                const double h = cy - rock.y;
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

Vec2 Area::bowl(double x, double y) const {
    const std::size_t i = display_of(x, y);
    const Rect& r = rects[i];
    const EdgeSpans& open = spans[i];
    const double u = (x - r.x) / r.width - 0.5;
    const double v = (y - r.y) / r.height - 0.5;
    const double a = openness(u > 0.0 ? open.right : open.left, y, r.y, r.y + r.height);
    const double b = openness(v > 0.0 ? open.bottom : open.top, x, r.x, r.x + r.width);
    const double su = u * (1.0 - a);
    const double sv = v * (1.0 - b);
    const double k1 = clamp_to((std::sqrt(su * su + (1.25 * sv) * (1.25 * sv)) - 0.48) / 0.34, 0.0, 1.0);
    const double k2 = clamp_to((std::sqrt(su * su + (1.3 * sv) * (1.3 * sv)) - 0.36) / 0.4, 0.0, 1.0);
    // display_of gives a rectangle holding the point whenever one does.
    if (!contains(r, x, y)) return {1.0, 1.0};
    return {smoothstep_unit(k1), smoothstep_unit(k2)};
}

} // namespace pond_sim::area
