/*
 * Arranges lotus leaves, flowers and duckweed patches along the border of a 480 by 270 pond and
 * writes them into a settings value. Plants::apply passes its choices to an enabled painted scene,
 * or else takes a layout from generate or from the scene's own lists extended by grow, then cuts
 * it with thin and stores it with write. Every random choice comes from one Rng handed along by
 * reference, so adding, dropping or reordering a draw changes all that follows it. Flowers name
 * their leaf by index and thinning cuts lists from the end, so list order carries meaning.
 */
#include "pond_settings/plants.hpp"

#include "pond_settings/convert.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <numeric>

namespace pond_settings::plants {

using types::DuckweedPatch;
using types::LotusFlower;
using types::LotusLeaf;

namespace {

constexpr double width = 480;
constexpr double height = 270;
constexpr double border = 2 * (width + height); // 1500
constexpr double tau = 2 * std::numbers::pi;
// These three limits are what thin asks for at the largest amount, 1.5: share 3 gives 15 * 3 = 45
// leaves, 4 * sqrt(3) = 6.9, rounded to 7 flowers, and 8 * 3 = 24 patches.
constexpr std::size_t max_leaves = 45;
constexpr std::size_t max_flowers = 7;
constexpr std::size_t patch_count = 24;

// `leaf_index` must be the leaf's place in the finished list, not a temporary one.
LotusFlower flower_on(Rng& rng, std::size_t leaf_index) {
    LotusFlower flower;
    flower.leaf_index = leaf_index;
    flower.radius = rng.range(4.5, 5.4);
    flower.offset_x = rng.range(-1, 2);
    flower.offset_y = rng.range(-1, 0.5);
    flower.rotation = rng.range(0.1, 0.8);
    flower.palette = rng.coin() ? 1 : 0;
    return flower;
}

// The point at distance p along the border, walked from (0, 0) along y = 0,
// then x = 480, y = 270 and x = 0, with the inward direction there.
Edge border_point(double p) {
    // Expects 0 <= p < 1500. For example, p = 600 lies 120 down the side x = 480, giving (480,
    // 120) with inward direction (-1, 0).
    if (p < width) return {p, 0, 0, 1};
    if (p < width + height) return {width, p - width, -1, 0};
    if (p < 2 * width + height) return {width - (p - (width + height)), height, 0, -1};
    return {0, height - (p - (2 * width + height)), 1, 0};
}

std::size_t rounded_count(double value) {
    return convert::saturating_cast<std::size_t>(std::round(value));
}

// Keeps the first max(1, round(target)) items at most.
template <class T>
void keep_first(std::vector<T>& items, double target) {
    // The min means a list is never lengthened: two items with a target of 4 stay two, and an
    // empty list stays empty.
    items.resize(std::min(items.size(), std::max<std::size_t>(1, rounded_count(target))));
}

// Other members of the section are kept, and a section that is not an object is left alone.
void set_count(Json& value, const char* section, const char* key, std::size_t count) {
    auto it = value.find(section);
    if (it == value.end()) {
        value[section] = Json::object();
        it = value.find(section);
    }
    if (it->is_object()) (*it)[key] = static_cast<Json::number_unsigned_t>(count);
}

// The painted scene that takes the plant choices, if any: the first of
// canopy, autumn and sky-pool whose "enabled" is true.
Json* painted_scene(Json& value) {
    for (const char* name : {"canopy", "autumn", "sky-pool"}) {
        auto section = value.find(name);
        if (section == value.end() || !section->is_object()) continue;
        auto enabled = section->find("enabled");
        if (enabled != section->end() && enabled->is_boolean() && enabled->get<bool>()) return &*section;
    }
    return nullptr;
}

// Reads the scene's own three lists, or nothing when any is missing or bad.
std::optional<Layout> read_authored(const Json& value) {
    auto leaves = value.find("lotus-leaves");
    auto flowers = value.find("lotus-flowers");
    auto patches = value.find("duckweed-patches");
    // All or nothing: flowers refer to leaves by index, so one list is not used without the
    // others.
    if (leaves == value.end() || flowers == value.end() || patches == value.end()) return std::nullopt;
    if (!leaves->is_array() || !flowers->is_array() || !patches->is_array()) return std::nullopt;
    auto l = types::read_lotus_leaves(*leaves);
    auto f = types::read_lotus_flowers(*flowers);
    auto p = types::read_duckweed_patches(*patches);
    if (!l || !f || !p) return std::nullopt;
    return Layout{std::move(*l), std::move(*f), std::move(*p)};
}

// Grows the scene's own arrangement up to 45 leaves, 7 flowers and 24
// patches; authored records keep their places ahead of the added ones. A
// scene without leaves has no parent to grow from and stays as it is.
void grow(Layout& layout) {
    const std::size_t authored_leaves = layout.leaves.size();
    const std::size_t authored_flowers = layout.flowers.size();
    const std::size_t authored_patches = layout.patches.size();
    if (authored_leaves == 0) return;

    // The starting state is fixed, so the same authored lists grow the same way on each call.
    Rng rng = Rng::for_scene();
    if (authored_leaves < max_leaves) {
        // child may refuse a place, so the attempts are bounded and a crowded pond can end with
        // fewer than 45 leaves. Added leaves can become parents in turn.
        for (int attempt = 0; attempt < 6000 && layout.leaves.size() < max_leaves; ++attempt) {
            LotusLeaf parent = layout.leaves[rng.pick(layout.leaves.size())];
            Edge edge = nearest_edge(parent.x, parent.y);
            if (auto leaf = child(rng, parent, layout.leaves, edge.a, edge.b)) layout.leaves.push_back(*leaf);
        }
    }

    std::vector<std::size_t> candidates;
    // Only added leaves are offered new flowers; the authored flowers stay as they are.
    for (std::size_t i = authored_leaves; i < layout.leaves.size(); ++i)
        if (keep_inside(layout.leaves[i])) candidates.push_back(i);
    // Largest first, with equal radii in creation order, so the choice is repeatable.
    std::stable_sort(candidates.begin(), candidates.end(), [&](std::size_t a, std::size_t b) {
        return layout.leaves[a].radius > layout.leaves[b].radius;
    });
    // The test keeps the unsigned subtraction from wrapping when the scene has more than 7
    // flowers.
    std::size_t take = authored_flowers <= max_flowers ? max_flowers - authored_flowers : 0;
    candidates.resize(std::min(take, candidates.size()));
    // Back to leaf order, so that cutting flowers from the end drops those on the latest leaves
    // first.
    std::sort(candidates.begin(), candidates.end());
    for (std::size_t index : candidates) layout.flowers.push_back(flower_on(rng, index));

    const std::size_t added = layout.leaves.size() - authored_leaves;
    if (added > 0 && authored_patches < patch_count) {
        for (std::size_t k = 0; layout.patches.size() < patch_count; ++k) {
            // Spreads the new patches over the added leaves by whole-number division: with 30
            // added leaves, k = 0, 1, 2, 3, 4 gives offsets 0, 1, 2, 3, 5.
            std::size_t offset = std::min(added - 1, k * added / patch_count);
            layout.patches.push_back(patch(rng, layout.leaves[authored_leaves + offset]));
        }
    }
}

// Amount 0.3 gives share 0.6 and so at most 9 leaves, 3 flowers and 5 patches; amount 0.5 gives
// 15, 4 and 8.
void thin(Layout& layout, double amount) {
    const double share = 2 * amount; // 1 at the scene's own amount
    keep_first(layout.leaves, 15 * share);
    const std::size_t leaves = layout.leaves.size();
    // Runs after the leaves are cut, so no flower points past the end of the list, and before the
    // flowers are counted, so the limit applies to those that remain.
    std::erase_if(layout.flowers, [&](const LotusFlower& f) { return f.leaf_index >= leaves; });
    keep_first(layout.flowers, 4 * std::sqrt(share));
    keep_first(layout.patches, 8 * share);
}

// `value` must be an object. The visible counts are set from the same lists, so they agree with
// what is stored.
void write(Json& value, const Layout& layout) {
    value["lotus-leaves"] = types::write_lotus_leaves(layout.leaves);
    value["lotus-flowers"] = types::write_lotus_flowers(layout.flowers);
    value["duckweed-patches"] = types::write_duckweed_patches(layout.patches);
    set_count(value, "lotus", "visibleLeafCount", layout.leaves.size());
    set_count(value, "lotus", "visibleFlowerCount", layout.flowers.size());
    set_count(value, "duckweed", "visiblePatchCount", layout.patches.size());
}

} // namespace

// --- generator ---------------------------------------------------------------

std::uint64_t Rng::next() {
    // The state must not be zero, since shifts and xors would keep it zero for ever. The
    // multiplication shapes only the returned number, not the state.
    state ^= state >> 12;
    state ^= state << 25;
    state ^= state >> 27;
    return state * 0x2545f4914f6cdd1dULL;
}

double Rng::unit() {
    // The top 53 bits fit a double exactly, so the result is at least 0 and below 1.
    return static_cast<double>(next() >> 11) * 0x1p-53;
}

double Rng::range(double lo, double hi) {
    return lo + (hi - lo) * unit();
}

// Needs n >= 1, as n - 1 would wrap at 0. The min covers a product that rounds up to n itself.
std::size_t Rng::pick(std::size_t n) {
    double scaled = static_cast<double>(n) * unit();
    return std::min(n - 1, convert::saturating_cast<std::size_t>(scaled));
}

bool Rng::coin() {
    return unit() < 0.5;
}

Rng Rng::for_layout(std::uint32_t layout) {
    // Setting the lowest bit keeps the state from being zero, whatever the number.
    Rng rng{(std::uint64_t{layout} * 0x9e3779b97f4a7c15ULL) | 1};
    // These discarded draws are part of the sequence: changing their count changes every numbered
    // layout.
    for (int i = 0; i < 4; ++i) rng.next();
    return rng;
}

Rng Rng::for_scene() {
    return Rng{0xbd58aa3e4f5bb20ULL};
}

// --- placement -----------------------------------------------------------------

Edge nearest_edge(double x, double y) {
    // Each entry is the foot of the point on one side and the inward direction there, in the same
    // order as `distances`.
    const Edge edges[] = {{0, y, 1, 0}, {width, y, -1, 0}, {x, 0, 0, 1}, {x, height, 0, -1}};
    const double distances[] = {x, width - x, y, height - y};
    std::size_t best = 0;
    // A tie goes to the earlier side: the centre (240, 135) is 135 from both y = 0 and y = 270 and
    // gets y = 0. A point outside the pond has a negative distance to the side it crossed, which
    // therefore wins.
    for (std::size_t i = 1; i < 4; ++i)
        if (distances[i] < distances[best]) best = i;
    return edges[best];
}

// Decides only which leaves may carry a flower; leaves themselves may stand nearer the border or
// slightly beyond it.
bool keep_inside(const LotusLeaf& leaf) {
    return leaf.x > 12 && leaf.x < width - 12 && leaf.y > 10 && leaf.y < height - 10;
}

// Proposes one leaf beside `parent`, with (a, b) the inward direction of the edge to follow. A
// refused proposal has used five draws and an accepted one eight, so refusals also shift the later
// sequence.
std::optional<LotusLeaf> child(Rng& rng, const LotusLeaf& parent, std::span<const LotusLeaf> leaves, double a,
                               double b) {
    double radius = std::min(std::max(rng.range(0.55, 0.95) * parent.radius, 10.0), 26.0);
    double side = rng.unit() < 0.5 ? -1 : 1;
    double sideways = side * rng.range(0.75, 1.0);
    double inward = rng.range(-0.35, 0.45);
    // At least 0.92 of the summed radii, above the 0.88 demanded below, so a child is not refused
    // for touching its own parent: radii 20 and 12 give a distance from 29.44, against a limit of
    // 28.16.
    double distance = rng.range(0.92, 1.25) * (parent.radius + radius);

    // (inward, sideways) turned into the frame of the edge: mostly along the
    // edge beside the parent, a little further in or out.
    double gx = inward * a - sideways * b;
    double gy = sideways * a + inward * b;
    // `sideways` is at least 0.75 in size, so the length cannot be zero.
    double length = std::sqrt(gx * gx + gy * gy);
    double x = parent.x + distance * (gx / length);
    double y = parent.y + distance * (gy / length);

    if (x < -4 || x > width + 4 || y < -4 || y > height + 4) return std::nullopt;
    // An ellipse around the centre: on the line y = 135 a leaf's centre must be at least 1.05 *
    // 158.4 = 166.32 from x = 240, and on x = 240 at least 85.05 from y = 135.
    double ex = (x - 240) / 158.4;
    double ey = (y - 135) / 81;
    if (std::sqrt(ex * ex + ey * ey) < 1.05) return std::nullopt; // keep the middle of the pond open
    // Tests all leaves placed so far, those of other clusters included.
    for (const LotusLeaf& other : leaves)
        if (std::hypot(other.x - x, other.y - y) < 0.88 * (other.radius + radius)) return std::nullopt;

    LotusLeaf leaf;
    leaf.x = x;
    leaf.y = y;
    leaf.radius = radius;
    leaf.angle = rng.range(0, tau);
    leaf.phase = rng.range(0, tau);
    leaf.palette = rng.coin() ? 1 : 0;
    return leaf;
}

DuckweedPatch patch(Rng& rng, const LotusLeaf& leaf) {
    double lateral = rng.range(-1.6, 1.6) * leaf.radius;
    double inset = rng.range(2, 22);
    bool big = rng.unit() < 0.25;
    // About one patch in four is large; `count` then follows the radius, so a patch of radius 20
    // gets 26 to 48.
    double radius = big ? rng.range(50, 78) : rng.range(20, 32);

    DuckweedPatch p;
    p.radius = radius;
    p.count = std::round(rng.range(1.3, 2.4) * radius);
    p.phase = rng.range(0, tau);
    p.palette = rng.unit() < 0.35 ? 1 : 0;
    // The patch is set from the edge, not from the leaf: for a leaf at (100, 30) it lies 2 to 22
    // inside y = 0, shifted along x from 100 by up to 1.6 leaf radii.
    Edge edge = nearest_edge(leaf.x, leaf.y);
    p.x = edge.x + inset * edge.a - lateral * edge.b;
    p.y = edge.y + inset * edge.b + lateral * edge.a;
    return p;
}

// The result depends on `number` alone. Leaves keep creation order until the very end, because
// clusters and candidates refer to them by creation index.
Layout generate(std::uint32_t number) {
    Rng rng = Rng::for_layout(number);
    Layout layout;

    // Three to five clusters: a draw below 1 gives 3, below 2 gives 4, and the rest 5.
    const std::size_t n = std::clamp<std::size_t>(3 + convert::saturating_cast<std::size_t>(rng.range(0, 2.6)), 3, 5);
    const double base = rng.range(0, border);
    std::vector<double> places(n);
    // Even spacing with a shift of up to a quarter step. With three clusters the step is 500 and
    // the shift at most 125, so neighbours start at least 250 apart along the border.
    for (std::size_t i = 0; i < n; ++i)
        places[i] = (rng.range(-0.25, 0.25) + static_cast<double>(i)) * border / static_cast<double>(n) + base;

    std::vector<double> weights(n);
    for (double& w : weights) w = rng.range(0.35, 1.6);
    const double total = std::accumulate(weights.begin(), weights.end(), 0.0);
    std::vector<std::size_t> targets(n);
    // Rounding down can leave the sum short of 45: weights 1, 0.5 and 0.5 give 22, 11 and 11, and
    // the loop below hands the missing leaf to a random cluster.
    for (std::size_t i = 0; i < n; ++i)
        targets[i] = std::max<std::size_t>(1, convert::saturating_cast<std::size_t>(
                                                  std::floor(weights[i] / total * static_cast<double>(max_leaves))));
    while (std::accumulate(targets.begin(), targets.end(), std::size_t{0}) < max_leaves) ++targets[rng.pick(n)];

    // Clusters grow from a root on the border; members index `layout.leaves`
    // in creation order.
    std::vector<std::vector<std::size_t>> members(n);
    for (std::size_t i = 0; i < n; ++i) {
        double p = std::fmod(places[i], border);
        // fmod keeps the sign: a place of -75 becomes 1425, which is (0, 75) on the side x = 0.
        if (p < 0) p += border;
        Edge e = border_point(p);

        LotusLeaf root;
        // A negative inset puts the root slightly outside the pond. Roots are placed without the
        // tests in child, so each cluster has at least one member.
        double inset = rng.range(-6, 18);
        root.radius = rng.range(20, 31);
        root.angle = rng.range(0, tau);
        root.phase = rng.range(0, tau);
        root.palette = rng.coin() ? 1 : 0;
        root.x = e.x + inset * e.a;
        root.y = e.y + inset * e.b;
        members[i].push_back(layout.leaves.size());
        layout.leaves.push_back(root);

        // After 400 attempts a cluster stays short of its target, so the total may be below 45.
        // Children follow the root's edge, even when another side is nearer.
        for (int attempt = 0; members[i].size() < targets[i] && attempt < 400; ++attempt) {
            LotusLeaf parent = layout.leaves[members[i][rng.pick(members[i].size())]];
            if (auto leaf = child(rng, parent, layout.leaves, e.a, e.b)) {
                members[i].push_back(layout.leaves.size());
                layout.leaves.push_back(*leaf);
            }
        }
    }

    // Order the leaves by their share of their cluster, so that thinning
    // takes the outermost members of every cluster in proportion.
    std::vector<double> spread(layout.leaves.size());
    // For clusters with creation indexes 0 to 3 and 4 to 5, the shares are 0, 0.25, 0.5, 0.75 and
    // 0, 0.5, which gives the order 0, 4, 1, 2, 5, 3. The first three then hold two leaves of the
    // larger cluster and one of the smaller.
    for (const auto& cluster : members)
        for (std::size_t j = 0; j < cluster.size(); ++j)
            spread[cluster[j]] = static_cast<double>(j) / static_cast<double>(cluster.size());
    std::vector<std::size_t> order(layout.leaves.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return spread[a] < spread[b]; });
    // The inverse of `order`: from a creation index to the place in the finished list.
    std::vector<std::size_t> rank(order.size());
    for (std::size_t r = 0; r < order.size(); ++r) rank[order[r]] = r;

    struct Candidate {
        std::size_t cluster;
        std::size_t leaf; // creation index
    };
    std::vector<Candidate> candidates;
    for (std::size_t c = 0; c < n; ++c)
        for (std::size_t leaf : members[c])
            if (keep_inside(layout.leaves[leaf])) candidates.push_back({c, leaf});
    std::stable_sort(candidates.begin(), candidates.end(), [&](const Candidate& a, const Candidate& b) {
        return layout.leaves[a.leaf].radius > layout.leaves[b.leaf].radius;
    });
    std::vector<bool> taken(candidates.size(), false);
    std::vector<bool> cluster_has(n, false);
    std::vector<Candidate> chosen;
    // The first pass gives each cluster that has a candidate its largest one; with at most five
    // clusters, the limit of 7 cannot cut this short. The second pass fills up by size alone.
    for (std::size_t i = 0; i < candidates.size() && chosen.size() < max_flowers; ++i) {
        if (cluster_has[candidates[i].cluster]) continue;
        cluster_has[candidates[i].cluster] = true;
        taken[i] = true;
        chosen.push_back(candidates[i]);
    }
    for (std::size_t i = 0; i < candidates.size() && chosen.size() < max_flowers; ++i)
        if (!taken[i]) chosen.push_back(candidates[i]);
    std::stable_sort(chosen.begin(), chosen.end(),
                     [&](const Candidate& a, const Candidate& b) { return rank[a.leaf] < rank[b.leaf]; });
    // The leaves are not yet reordered, so the flower is given the rank its leaf will have.
    for (const Candidate& c : chosen) layout.flowers.push_back(flower_on(rng, rank[c.leaf]));

    for (std::size_t k = 0; k < patch_count; ++k) {
        const auto& cluster = members[k % n];
        // The first n patches go to the roots, one for each cluster; later ones take the clusters
        // in turn and pick a random member.
        std::size_t leaf = k < n ? cluster[0] : cluster[rng.pick(cluster.size())];
        layout.patches.push_back(patch(rng, layout.leaves[leaf]));
    }

    std::vector<LotusLeaf> sorted;
    sorted.reserve(order.size());
    for (std::size_t index : order) sorted.push_back(layout.leaves[index]);
    // Must follow the patches, which still look leaves up by creation index.
    layout.leaves = std::move(sorted);
    return layout;
}

void Plants::apply(Json& value) const {
    if (!value.is_object()) return;
    // An infinite or NaN amount counts as 0.5, since clamp would let a NaN through.
    const double working = std::isfinite(amount) ? std::clamp(amount, 0.3, 1.5) : 0.5;

    if (Json* scene = painted_scene(value)) {
        // Layout 0 leaves the painted scene's own seed in place, while the cover is set either
        // way.
        if (layout != 0) (*scene)["seed"] = static_cast<Json::number_unsigned_t>(layout);
        (*scene)["cover"] = working;
        return;
    }

    Layout arrangement;
    if (layout != 0) {
        arrangement = generate(layout);
    } else {
        if (amount == 0.5) return; // the scene's own amount and arrangement
        auto authored = read_authored(value);
        // Lists that cannot be read leave the value unchanged.
        if (!authored) return;
        arrangement = std::move(*authored);
        // Growing comes before thinning, so that a large amount can show more plants than the
        // scene lists.
        grow(arrangement);
    }
    thin(arrangement, working);
    write(value, arrangement);
}

} // namespace pond_settings::plants
