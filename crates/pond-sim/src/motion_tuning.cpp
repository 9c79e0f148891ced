/*
 * Stores tuning trees as a flat list of nodes plus one string buffer, and merges, blends and reads
 * them. Nodes refer to their members and texts by index, with the root at 0 and a container's
 * members side by side. A layout id marks trees whose nodes line up, which lets a blend run index
 * by index; a content stamp lets a repeated blend be skipped. Code that changes a tree has to
 * renew whichever of the two it affects. Trees that do not fit together end in stop with a text
 * for the case.
 */
#include "pond_sim/motion_tuning.hpp"

#include "pond_settings/stop.hpp"
#include "pond_settings/types.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <limits>

namespace pond_sim::motion_tuning {

using pond_settings::stop;

namespace {

// Node indices are carried as signed 64-bit numbers where they may be missing, so that -1 stays
// apart from every 32-bit index.
constexpr std::int64_t kNone = -1;

// The 32-bit FNV-1a hash, used to rule out unequal keys cheaply. The cast keeps bytes above 127
// from being sign-extended, which would give other hashes where char is signed.
std::uint32_t hash_key(std::string_view key) {
    std::uint32_t h = 2166136261u;
    for (char c : key) {
        h ^= static_cast<unsigned char>(c);
        h *= 16777619u;
    }
    return h;
}

// A number no tree has held yet, for layout ids and content stamps (never 0).
std::uint64_t new_id() {
    // Counting starts at 1, which leaves 0 free to mean "no layout". Relaxed order is enough: the
    // ids only have to differ, and they order no other memory.
    static std::atomic<std::uint64_t> last{0};
    return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

// Node indices, text offsets and sizes are held in 32 bits; a larger number would wrap round and
// point at the wrong node.
std::uint32_t to_u32(std::size_t n) {
    if (n > std::numeric_limits<std::uint32_t>::max()) stop("tuning tree too large");
    return static_cast<std::uint32_t>(n);
}

} // namespace

// The tree operations, with access to the node lists of several trees.
struct TreeOps {
    using Node = Tuning::Node;

    static bool is_container(const Node& node) { return node.kind == Kind::Array || node.kind == Kind::Object; }

    // Every write but a blend: a new stamp, and no blend gave the content.
    static void rewritten(Tuning& tree) {
        // With the blend record emptied, the next blend into this tree runs even if its inputs are
        // the same as last time.
        tree.stamp_ = new_id();
        tree.blended_ = {};
    }

    // Returns an offset and not a pointer, because the buffer may move when it grows.
    static std::uint32_t add_string(Tuning& tree, std::string_view text) {
        auto at = to_u32(tree.strings_.size());
        tree.strings_.append(text);
        return at;
    }

    // Makes the members of a container node: `count` fresh nodes, contiguous.
    static std::uint32_t add_members(Tuning& tree, std::size_t count) {
        auto first = to_u32(tree.nodes_.size());
        // Checks the size after growth too, before anything is added; the result itself is not
        // needed. Growing may move the list, so references to nodes taken earlier are no longer
        // valid.
        to_u32(tree.nodes_.size() + count);
        tree.nodes_.resize(tree.nodes_.size() + count);
        return first;
    }

    static void fill(Tuning& tree, std::uint32_t index, const pond_settings::Json& value) {
        using pond_settings::Json;
        // Works on a copy, since add_members may move the list. Starting from the stored node also
        // keeps the key that the parent's pass has set.
        Node node = tree.nodes_[index];
        node.count = 0;
        node.number = 0;
        node.flag = false;
        switch (value.type()) {
        case Json::value_t::boolean:
            node.kind = Kind::Switch;
            node.flag = value.get<bool>();
            break;
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
        case Json::value_t::number_float:
            node.kind = Kind::Number;
            node.number = value.get<double>();
            break;
        case Json::value_t::string: {
            const auto& text = value.get_ref<const std::string&>();
            node.kind = Kind::Text;
            node.text_at = add_string(tree, text);
            node.text_size = to_u32(text.size());
            break;
        }
        case Json::value_t::array:
        case Json::value_t::object: {
            node.kind = value.is_array() ? Kind::Array : Kind::Object;
            // All direct members are laid out before any is filled, so they stay contiguous while
            // deeper ones go behind them. {"a": [1, 2], "b": 3} puts the root at 0, a at 1, b at 2
            // and the two elements at 3 and 4.
            node.first = add_members(tree, value.size());
            node.count = to_u32(value.size());
            std::uint32_t i = node.first;
            for (auto it = value.begin(); it != value.end(); ++it, ++i) {
                if (value.is_object()) set_key(tree, i, it.key());
            }
            // Written before the recursion, which adds nodes of its own; this call does not touch
            // the node again.
            tree.nodes_[index] = node;
            i = node.first;
            for (auto it = value.begin(); it != value.end(); ++it, ++i) fill(tree, i, *it);
            return;
        }
        default:
            node.kind = Kind::Null;
            break;
        }
        tree.nodes_[index] = node;
    }

    static void set_key(Tuning& tree, std::uint32_t index, std::string_view key) {
        auto at = add_string(tree, key);
        Node& node = tree.nodes_[index];
        node.key_at = at;
        node.key_size = to_u32(key.size());
        node.key_hash = hash_key(key);
    }

    // Numbers come back as doubles, so an integer read by fill returns as a floating-point number.
    static pond_settings::Json to_json(const Tuning& tree, std::uint32_t index) {
        using pond_settings::Json;
        const Node& node = tree.nodes_[index];
        switch (node.kind) {
        case Kind::Null: return nullptr;
        case Kind::Switch: return node.flag;
        case Kind::Number: return node.number;
        case Kind::Text: return std::string(tree.text_of(node));
        case Kind::Array: {
            Json out = Json::array();
            for (std::uint32_t i = 0; i < node.count; ++i) out.push_back(to_json(tree, node.first + i));
            return out;
        }
        case Kind::Object: {
            Json out = Json::object();
            for (std::uint32_t i = 0; i < node.count; ++i) {
                const Node& member = tree.nodes_[node.first + i];
                out[std::string(tree.key_of(member))] = to_json(tree, node.first + i);
            }
            return out;
        }
        }
        return nullptr;
    }

    // Objects must hold their members in the same order, as they are compared place by place; the
    // same keys in another order count as different.
    static bool identical(const Tuning& a, std::uint32_t ai, const Tuning& b, std::uint32_t bi) {
        const Node& x = a.nodes_[ai];
        const Node& y = b.nodes_[bi];
        if (x.kind != y.kind) return false;
        switch (x.kind) {
        case Kind::Null: return true;
        case Kind::Switch: return x.flag == y.flag;
        // Compared by bits: 0.0 and -0.0 differ, while a NaN equals a NaN of the same bits.
        case Kind::Number: return std::bit_cast<std::uint64_t>(x.number) == std::bit_cast<std::uint64_t>(y.number);
        case Kind::Text: return a.text_of(x) == b.text_of(y);
        case Kind::Array:
        case Kind::Object:
            if (x.count != y.count) return false;
            for (std::uint32_t i = 0; i < x.count; ++i) {
                if (x.kind == Kind::Object && a.key_of(a.nodes_[x.first + i]) != b.key_of(b.nodes_[y.first + i])) {
                    return false;
                }
                if (!identical(a, x.first + i, b, y.first + i)) return false;
            }
            return true;
        }
        return false;
    }

    // Node `index` of `target` takes a deep copy of node `source_index` of
    // `source` (which may be the same tree); it keeps its own key.
    static void assign(Tuning& target, std::uint32_t index, const Tuning& source, std::uint32_t source_index) {
        // Both nodes are copied out, because source may be the target itself and its list can move
        // below.
        const Node from = source.nodes_[source_index];
        Node node = target.nodes_[index];
        // Putting one leaf in place of another keeps the layout. As soon as a container goes or
        // comes, the old id would wrongly promise that the nodes line up with other trees.
        if (is_container(node) || is_container(from)) target.layout_id_ = new_id();
        node.kind = from.kind;
        node.number = from.number;
        node.flag = from.flag;
        node.count = 0;
        if (from.kind == Kind::Text) {
            // Copied first: when source and target are one tree, the view would point into the
            // buffer that is about to grow.
            std::string text(source.text_of(from));
            node.text_at = add_string(target, text);
            node.text_size = from.text_size;
        }
        if (from.kind == Kind::Array || from.kind == Kind::Object) {
            node.first = add_members(target, from.count);
            node.count = from.count;
            for (std::uint32_t i = 0; i < from.count; ++i) {
                if (from.kind == Kind::Object) {
                    std::string key(source.key_of(source.nodes_[from.first + i]));
                    // Keys are set here, before the recursion, because each nested assign keeps
                    // the key it finds on its node.
                    set_key(target, node.first + i, key);
                }
            }
            target.nodes_[index] = node;
            for (std::uint32_t i = 0; i < from.count; ++i) assign(target, node.first + i, source, from.first + i);
            return;
        }
        target.nodes_[index] = node;
    }

    // Adds no nodes, so callers may hold references into the list across this call. A result that
    // is not finite is stored as Null, and a later blend from that leaf then stops as not being a
    // number.
    static void set_number(Tuning& tree, Node& node, double value) {
        if (is_container(node)) tree.layout_id_ = new_id();
        node.count = 0;
        if (std::isfinite(value)) {
            node.kind = Kind::Number;
            node.number = value;
        } else {
            node.kind = Kind::Null;
            node.number = 0;
        }
    }

    static std::int64_t member(const Tuning& tree, std::int64_t object, const Tuning& keys_tree, const Node& keyed,
                               std::uint32_t hint) {
        // A missing object has no members. This lets merge carry an absent overlay all the way
        // down, with every value then coming from base.
        if (object == kNone) return kNone;
        return tree.find(static_cast<std::uint32_t>(object), keys_tree.key_of(keyed), keyed.key_hash, hint);
    }

    // Writes each member of base into target, taking the overlay's value where it fits. Keys found
    // only in the overlay are ignored. Base {"a": 1, "b": [1, 2]} with overlay {"a": 5, "b": [9]}
    // gives a = 5 and b = [1, 2], since the lengths of b differ.
    static void merge(Tuning& target, std::uint32_t ti, const Tuning& base, std::uint32_t bi, const Tuning& overlay,
                      std::int64_t oi) {
        if (target.nodes_[ti].kind != Kind::Object || base.nodes_[bi].kind != Kind::Object) return;
        // An overlay of the wrong kind is treated as absent, not as an error.
        if (oi != kNone && overlay.nodes_[oi].kind != Kind::Object) oi = kNone;
        // Copied, as are the nodes below: assign can grow the target's list, and base may be that
        // same tree.
        const Node object = base.nodes_[bi];
        for (std::uint32_t p = 0; p < object.count; ++p) {
            const std::uint32_t b = object.first + p;
            const Node from = base.nodes_[b];
            const std::int64_t o = member(overlay, oi, base, from, p);
            const std::int64_t t = member(target, ti, base, from, p);
            // Merging adds no keys, so the target has to hold each key of base beforehand.
            if (t == kNone) stop(stops::merge_shape);
            const auto tu = static_cast<std::uint32_t>(t);
            switch (from.kind) {
            case Kind::Array: {
                // An overlay array is taken whole or not at all; one of another length never
                // replaces just some elements.
                const bool take = o != kNone && overlay.nodes_[o].kind == Kind::Array &&
                                  overlay.nodes_[o].count == from.count;
                const Tuning& source = take ? overlay : base;
                const Node elements = take ? overlay.nodes_[o] : from;
                const Node into = target.nodes_[tu];
                if (into.kind != Kind::Array) stop(stops::merge_array);
                // If the target's array is longer, its last elements keep their values; if
                // shorter, the rest of the source is left out.
                const std::uint32_t n = std::min(into.count, elements.count);
                for (std::uint32_t i = 0; i < n; ++i) assign(target, into.first + i, source, elements.first + i);
                break;
            }
            case Kind::Object:
                merge(target, tu, base, b, overlay, o);
                break;
            default: {
                // The kinds must match, so a text cannot replace a number. A Null in base is
                // copied as Null whatever the overlay holds.
                const bool take = o != kNone && overlay.nodes_[o].kind == from.kind &&
                                  (from.kind == Kind::Number || from.kind == Kind::Switch || from.kind == Kind::Text);
                if (take) {
                    assign(target, tu, overlay, static_cast<std::uint32_t>(o));
                } else {
                    assign(target, tu, base, b);
                }
                break;
            }
            }
        }
    }

    // The same containers with the same members under the same keys at the
    // same places; leaves may be of any kind.
    static bool same_layout(const Tuning& a, const Tuning& b) {
        if (a.nodes_.size() != b.nodes_.size()) return false;
        for (std::size_t i = 0; i < a.nodes_.size(); ++i) {
            const Node& x = a.nodes_[i];
            const Node& y = b.nodes_[i];
            if (is_container(x) != is_container(y)) return false;
            // first is compared as well: equal keys and counts are not enough, since blend_flat
            // uses one index for all three trees.
            if (is_container(x) && (x.kind != y.kind || x.first != y.first || x.count != y.count)) return false;
            if (x.key_hash != y.key_hash || a.key_of(x) != b.key_of(y)) return false;
        }
        return true;
    }

    // The blend of trees of one layout: every leaf of `from` at its own
    // place. False, having written part of the target, when a leaf of `from`
    // or `to` is not a number; the key-by-key blend then stops with its text.
    static bool blend_flat(Tuning& target, const Tuning& from, const Tuning& to, double t) {
        // No lookups and no growth here, so plain pointers into the three lists stay valid through
        // the loop.
        const std::size_t n = from.nodes_.size();
        const Node* f = from.nodes_.data();
        const Node* o = to.nodes_.data();
        Node* d = target.nodes_.data();
        // The root has no parent: start at its members.
        for (std::size_t i = 1; i < n; ++i) {
            if (is_container(f[i])) continue;
            if (f[i].kind != Kind::Number || o[i].kind != Kind::Number) return false;
            // Weight 0 gives from exactly for finite numbers, and 0.25 between 2 and 6 gives 3.
            // The weight is not clamped, so 1.5 overshoots to 8.
            const double value = (o[i].number - f[i].number) * t + f[i].number;
            if (std::isfinite(value)) {
                d[i].kind = Kind::Number;
                d[i].number = value;
            } else {
                // Does what set_number does, without its layout check: with one layout, this place
                // in the target is a leaf too.
                d[i].kind = Kind::Null;
                d[i].number = 0;
            }
        }
        return true;
    }

    // The blend, unless the target holds the result of this very blend (the
    // same stamps of `from` and `to`, the same weight, no write since): every
    // leaf would then be rewritten with the number it holds.
    static void blend_once(Tuning& target, const Tuning& from, const Tuning& to, double t) {
        // The stamps are read before the write. If the target is also from or to, its new stamp no
        // longer matches this record, so the next call blends again instead of being skipped.
        const Tuning::BlendRecord wanted{from.stamp_, to.stamp_, std::bit_cast<std::uint64_t>(t)};
        if (target.blended_ == wanted) return;
        blend_all(target, from, to, t);
        target.stamp_ = new_id();
        target.blended_ = wanted;
    }

    // `tree`, found to have the layout of `like`, takes its layout id and
    // with it the nodes of the leaf table when `like` has found them.
    static void share_layout(const Tuning& tree, const Tuning& like) {
        // Works on const trees because only the lookup cache changes, not the content.
        tree.layout_id_ = like.layout_id_;
        // A table counts as current when leaves_layout_ equals layout_id_. One that like has not
        // brought up to date must not be passed on.
        if (like.leaves_layout_ != like.layout_id_) return;
        tree.leaf_nodes_ = like.leaf_nodes_;
        tree.leaves_layout_ = like.layout_id_;
    }

    static void blend_all(Tuning& target, const Tuning& from, const Tuning& to, double t) {
        auto one_layout = [&] { return target.layout_id_ == from.layout_id_ && to.layout_id_ == from.layout_id_; };
        // Trees found to share a layout take one id, so the check runs once.
        if (!one_layout() && same_layout(from, to) && same_layout(from, target)) {
            share_layout(to, from);
            share_layout(target, from);
        }
        // When the flat pass gives up half way, the keyed blend starts again from the root and
        // reaches the stop text for the leaf at fault.
        if (one_layout() && blend_flat(target, from, to, t)) return;
        blend(target, 0, from, 0, to, 0, t);
    }

    // Goes by key, so the trees may hold their members in different orders. Keys that from lacks
    // are not looked at and keep their values in the target.
    static void blend(Tuning& target, std::uint32_t ti, const Tuning& from, std::uint32_t fi, const Tuning& to,
                      std::uint32_t oi, double t) {
        const Node object = from.nodes_[fi];
        for (std::uint32_t p = 0; p < object.count; ++p) {
            const std::uint32_t f = object.first + p;
            // References are fine here, unlike in merge: set_number and the nested blends add no
            // nodes, so the lists do not move.
            const Node& source = from.nodes_[f];
            const std::int64_t o = to.find(oi, from.key_of(source), source.key_hash, p);
            if (o == kNone) stop(stops::blend_missing_to);
            const std::int64_t d = target.find(ti, from.key_of(source), source.key_hash, p);
            if (d == kNone) stop(stops::blend_shape);
            const Node& goal = to.nodes_[o];
            Node& into = target.nodes_[d];
            switch (source.kind) {
            case Kind::Array: {
                if (goal.kind != Kind::Array) stop(stops::blend_to_array);
                if (into.kind != Kind::Array) stop(stops::blend_target_array);
                // Only the length all three arrays share is blended; further elements of the
                // target stay as they are.
                const std::uint32_t n = std::min({source.count, goal.count, into.count});
                for (std::uint32_t i = 0; i < n; ++i) {
                    const Node& a = from.nodes_[source.first + i];
                    const Node& b = to.nodes_[goal.first + i];
                    if (a.kind != Kind::Number || b.kind != Kind::Number) stop(stops::blend_array_number);
                    set_number(target, target.nodes_[into.first + i], (b.number - a.number) * t + a.number);
                }
                break;
            }
            case Kind::Object:
                // If either side is not an object, the branch is passed over and the target keeps
                // what it had.
                if (goal.kind == Kind::Object && into.kind == Kind::Object) {
                    blend(target, static_cast<std::uint32_t>(d), from, f, to, static_cast<std::uint32_t>(o), t);
                }
                break;
            default:
                if (source.kind != Kind::Number || goal.kind != Kind::Number) stop(stops::blend_leaf_number);
                set_number(target, into, (goal.number - source.number) * t + source.number);
                break;
            }
        }
    }
};

// An empty reference reads as Null. The other readers test the kind first, so on one they give 0,
// false or an empty text without touching a tree.
Kind TuningRef::kind() const { return tree_ ? tree_->nodes_[index_].kind : Kind::Null; }

double TuningRef::number() const { return is_number() ? tree_->nodes_[index_].number : 0; }

bool TuningRef::switch_value() const { return kind() == Kind::Switch && tree_->nodes_[index_].flag; }

std::string_view TuningRef::text() const {
    return kind() == Kind::Text ? tree_->text_of(tree_->nodes_[index_]) : std::string_view{};
}

std::size_t TuningRef::size() const { return is_array() || is_object() ? tree_->nodes_[index_].count : 0; }

TuningRef TuningRef::at(std::size_t i) const {
    // size() is 0 for anything but a container, so asking a leaf or an empty reference for an
    // element gives an empty reference.
    if (i >= size()) return {};
    return {tree_, tree_->nodes_[index_].first + static_cast<std::uint32_t>(i)};
}

std::string_view TuningRef::key() const {
    // The root is no one's member and has no key.
    if (!tree_ || index_ == 0) return {};
    return tree_->key_of(tree_->nodes_[index_]);
}

TuningRef TuningRef::operator[](std::string_view key) const {
    // A missing step gives an empty reference, on which the next step is empty again, so a chain
    // of keys needs only one check at its end.
    if (!is_object()) return {};
    auto found = tree_->find(index_, key, hash_key(key), 0);
    if (found == kNone) return {};
    return {tree_, static_cast<std::uint32_t>(found)};
}

// A new tree has a single node as its root, so index 0 is valid in an empty tree too.
Tuning::Tuning() : nodes_(1), layout_id_(new_id()), stamp_(new_id()) {}

Tuning::Tuning(Tuning&& other) noexcept
    : nodes_(std::move(other.nodes_)),
      strings_(std::move(other.strings_)),
      layout_id_(other.layout_id_),
      leaves_layout_(other.leaves_layout_),
      leaf_nodes_(other.leaf_nodes_),
      stamp_(other.stamp_),
      blended_(other.blended_) {
    // Gives the moved-from tree a root and fresh ids again; otherwise it would have no node 0 and
    // share its old ids with this tree.
    other.clear();
}

Tuning& Tuning::operator=(Tuning&& other) noexcept {
    // Without this, moving a tree onto itself would end in clear() and lose its content.
    if (this == &other) return *this;
    nodes_ = std::move(other.nodes_);
    strings_ = std::move(other.strings_);
    layout_id_ = other.layout_id_;
    leaves_layout_ = other.leaves_layout_;
    leaf_nodes_ = other.leaf_nodes_;
    stamp_ = other.stamp_;
    blended_ = other.blended_;
    other.clear();
    return *this;
}

void Tuning::clear() {
    nodes_.assign(1, Node{});
    strings_.clear();
    layout_id_ = new_id();
    // Ids start at 1, so 0 matches no layout and the old leaf table counts as out of date.
    leaves_layout_ = 0;
    stamp_ = new_id();
    blended_ = {};
}

Tuning Tuning::from_json(const pond_settings::Json& value) {
    Tuning tree;
    TreeOps::fill(tree, 0, value);
    // fill adds containers without renewing the id. This has to come before resolve_leaves, which
    // notes the id its table belongs to.
    tree.layout_id_ = new_id();
    // Found once here, the leaf nodes go with every copy of the tree.
    tree.resolve_leaves();
    return tree;
}

pond_settings::Json Tuning::to_json() const { return TreeOps::to_json(*this, 0); }

TuningRef Tuning::at(std::initializer_list<std::string_view> path) const {
    TuningRef ref = root();
    for (auto key : path) ref = ref[key];
    return ref;
}

bool Tuning::identical(const Tuning& other) const { return TreeOps::identical(*this, 0, other, 0); }

// Walks each path of kLeafPaths once and stores the node it ends at, noting the layout the table
// holds for. Indices depend only on layout, so writing new leaf values does not spoil the table.
void Tuning::resolve_leaves() const {
    for (const LeafPath& row : kLeafPaths) {
        TuningRef ref = root();
        for (std::string_view key : row.keys) {
            // Empty keys fill up the shorter paths and are passed over.
            if (!key.empty()) ref = ref[key];
        }
        leaf_nodes_[static_cast<std::size_t>(row.leaf)] = ref.exists() ? ref.index_ : kNoNode;
    }
    leaves_layout_ = layout_id_;
}

// Finds a member by key, or gives kNone when it is missing or the node is no object. A wrong hint
// costs only the scan after it, since the place is checked before it is used.
std::int64_t Tuning::find(std::uint32_t object, std::string_view key, std::uint32_t hash, std::uint32_t hint) const {
    const Node& node = nodes_[object];
    if (node.kind != Kind::Object) return kNone;
    // Trees of one shape hold the key at the same place: try that first.
    if (hint < node.count) {
        const Node& member = nodes_[node.first + hint];
        // The hash is compared first because it is cheap; the text decides, as two keys can share
        // a hash.
        if (member.key_hash == hash && key_of(member) == key) return node.first + hint;
    }
    for (std::uint32_t i = 0; i < node.count; ++i) {
        const Node& member = nodes_[node.first + i];
        if (member.key_hash == hash && key_of(member) == key) return node.first + i;
    }
    return kNone;
}

Tuning calm_tuning(const pond_settings::types::Settings& settings) {
    return Tuning::from_json(pond_settings::types::write_calm_tuning(settings.koi));
}

Tuning create_tuning(const Tuning& tree) { return tree; }

// The target must already have the shape of base, for instance as a copy of it. If the root of
// base or target is no object, no value changes, though the target still gets a new stamp.
void merge_tuning(Tuning& target, const Tuning& base, const Tuning& overlay) {
    TreeOps::merge(target, 0, base, 0, overlay, 0);
    TreeOps::rewritten(target);
}

void blend_tuning(Tuning& target, const Tuning& from, const Tuning& to, double t) {
    // A root that is not an object leaves the target, its stamp and its blend record untouched.
    if (target.root().kind() != Kind::Object || from.root().kind() != Kind::Object ||
        to.root().kind() != Kind::Object) {
        return;
    }
    TreeOps::blend_once(target, from, to, t);
}

namespace {

double number_of(TuningRef leaf, std::string_view stop_text) {
    if (!leaf.is_number()) stop(stop_text);
    return leaf.number();
}

std::array<double, 2> pair_of(TuningRef leaf, std::string_view low_text, std::string_view high_text) {
    // A leaf that is no array is reported with the text for the low number.
    TuningRef low = leaf.is_array() ? leaf.at(0) : TuningRef{};
    if (!low.is_number()) stop(low_text);
    // Past the check above the leaf is an array. With one element, at(1) is empty and ends in
    // high_text; elements after the second are ignored.
    TuningRef high = leaf.at(1);
    if (!high.is_number()) stop(high_text);
    return {low.number(), high.number()};
}

} // namespace

double number_at(const Tuning& tree, std::initializer_list<std::string_view> path, std::string_view stop_text) {
    return number_of(tree.at(path), stop_text);
}

// Takes its node by Leaf instead of walking keys; a missing or non-number leaf ends in stop just
// as with a path.
double number_at(const Tuning& tree, Leaf leaf, std::string_view stop_text) {
    return number_of(tree.leaf(leaf), stop_text);
}

std::array<double, 2> pair_at(const Tuning& tree, std::initializer_list<std::string_view> path,
                              std::string_view low_text, std::string_view high_text) {
    return pair_of(tree.at(path), low_text, high_text);
}

std::array<double, 2> pair_at(const Tuning& tree, Leaf leaf, std::string_view low_text, std::string_view high_text) {
    return pair_of(tree.leaf(leaf), low_text, high_text);
}

} // namespace pond_sim::motion_tuning
