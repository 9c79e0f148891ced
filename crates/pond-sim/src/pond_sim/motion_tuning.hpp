#pragma once
// Motion tuning trees: the koi's motion parameters as an ordered tree of
// number leaves and [low, high] range leaves, so that whole parameter sets
// can be blended leaf by leaf (calm toward playful by the school's mood, a
// koi's tree toward the feeding tree by its excitement).
//
// A `Tuning` holds any JSON-shaped value (null, switch, number, text, array,
// object with ordered keys) in one flat node list: the members of an array
// or object lie next to each other, keys and texts sit in one string pool.
// Blending only rewrites numbers in place and never allocates; merging and
// copying allocate and run only when the trees are (re)built.
//
// Does not: read settings (see `calm_tuning`, which does), clamp a blend
// weight, or validate a tree's shape up front. A missing key or a leaf of
// the wrong kind is a broken invariant and stops the program with the
// operation's short text when it is met.
//
// Single-threaded: a tree belongs to one pond's school.

#include "pond_settings/json.hpp"

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace pond_settings::types {
struct Settings;
}

namespace pond_sim::motion_tuning {

enum class Kind : std::uint8_t { Null, Switch, Number, Text, Array, Object };

class Tuning;

// A read-only view of one value of a tree, or of nothing (a missing key or
// index): a missing value reads as null.
class TuningRef {
public:
    TuningRef() = default;

    bool exists() const { return tree_ != nullptr; }
    Kind kind() const;
    bool is_number() const { return kind() == Kind::Number; }
    bool is_array() const { return kind() == Kind::Array; }
    bool is_object() const { return kind() == Kind::Object; }

    // The number of a Number value; 0 for anything else.
    double number() const;
    bool switch_value() const;
    std::string_view text() const;

    // Members of an array or object; 0 for anything else.
    std::size_t size() const;
    // Element or member i (in order); nothing when out of range.
    TuningRef at(std::size_t i) const;
    // The key of this value in its object; empty for the root and elements.
    std::string_view key() const;
    // The member of an object by key; nothing when absent or not an object.
    TuningRef operator[](std::string_view key) const;

private:
    friend class Tuning;
    TuningRef(const Tuning* tree, std::uint32_t index) : tree_(tree), index_(index) {}

    const Tuning* tree_ = nullptr;
    std::uint32_t index_ = 0;
};

class Tuning {
public:
    // A tree that holds a single null.
    Tuning();
    // A copy is a deep copy; a moved-from tree holds a single null.
    Tuning(const Tuning& other) = default;
    Tuning& operator=(const Tuning& other) = default;
    Tuning(Tuning&& other) noexcept;
    Tuning& operator=(Tuning&& other) noexcept;
    ~Tuning() = default;

    // Numbers become 64-bit floats (integers are converted).
    static Tuning from_json(const pond_settings::Json& value);
    pond_settings::Json to_json() const;

    TuningRef root() const { return {this, 0}; }
    // The value at a key path from the root (section, key, inner key).
    TuningRef at(std::initializer_list<std::string_view> path) const;

    // Same kinds, keys, texts and numbers (numbers compared by their bits,
    // so a blend can be checked to reproduce its source exactly).
    bool identical(const Tuning& other) const;

private:
    friend class TuningRef;
    friend struct TreeOps;

    struct Node {
        double number = 0;
        std::uint32_t first = 0;     // Array, Object: first member's node
        std::uint32_t count = 0;     // Array, Object: number of members
        std::uint32_t key_at = 0;    // key in `strings_` (members of objects)
        std::uint32_t key_hash = 0;  // FNV-1a of the key, checked first
        std::uint32_t key_size = 0;
        std::uint32_t text_at = 0;   // Text: the text in `strings_`
        std::uint32_t text_size = 0;
        Kind kind = Kind::Null;
        bool flag = false;
    };

    std::string_view key_of(const Node& node) const { return {strings_.data() + node.key_at, node.key_size}; }
    std::string_view text_of(const Node& node) const { return {strings_.data() + node.text_at, node.text_size}; }
    // The member of object node `object` with this key, or -1.
    std::int64_t find(std::uint32_t object, std::string_view key, std::uint32_t hash, std::uint32_t hint) const;

    std::vector<Node> nodes_;
    std::string strings_;

    // Blending between trees of one layout (the same containers, keys and
    // member places; leaves may differ in kind) is a single pass over the
    // nodes. Trees with the same layout id have the same layout: a copy
    // keeps its source's id, a change of shape takes a new one, and trees
    // that a blend finds to share a layout are given one id (which changes
    // nothing else about them, hence mutable).
    mutable std::uint64_t layout_id_ = 0;
};

// Texts of the stops of the tree operations and of the leaf readers.
namespace stops {
inline constexpr std::string_view merge_shape = "target has the same shape as base";
inline constexpr std::string_view merge_array = "target array matches base";
inline constexpr std::string_view blend_missing_to = "no entry found for key";
inline constexpr std::string_view blend_shape = "target has the same shape as from";
inline constexpr std::string_view blend_to_array = "to array matches from";
inline constexpr std::string_view blend_target_array = "target array matches from";
inline constexpr std::string_view blend_array_number = "numeric tuning array";
inline constexpr std::string_view blend_leaf_number = "numeric tuning leaf";

inline constexpr std::string_view motion = "numeric motion tuning";
inline constexpr std::string_view speed = "numeric speed tuning";
inline constexpr std::string_view state_range = "numeric state range";
inline constexpr std::string_view pivot_low = "pivot angle low";
inline constexpr std::string_view pivot_high = "pivot angle high";
inline constexpr std::string_view steering = "numeric steering tuning";
inline constexpr std::string_view call_response = "numeric call response tuning";
inline constexpr std::string_view call = "numeric call tuning";
inline constexpr std::string_view range_low = "range low";
inline constexpr std::string_view range_high = "range high";
inline constexpr std::string_view tuning_range = "numeric tuning range";
} // namespace stops

// The calm tree: the seven motion sections of the koi settings as they are,
// in their declaration order, written by the settings model's JSON writers.
Tuning calm_tuning(const pond_settings::types::Settings& settings);

// An independent deep copy.
Tuning create_tuning(const Tuning& tree);

// Rewrites the leaves of `target` from `base`, taking the overlay's value
// where it holds the same key with a value of the same kind (an array of
// the same length). A null overlay is no overlay. Keys only the overlay
// holds are ignored.
void merge_tuning(Tuning& target, const Tuning& base, const Tuning& overlay);

// Every leaf of `target` becomes (to − from) × t + from for the leaf of the
// same path, in place; a result that is not finite becomes null. t = 0
// reproduces `from` bit for bit. Allocates nothing.
void blend_tuning(Tuning& target, const Tuning& from, const Tuning& to, double t);

// The number at a key path; a missing or non-number leaf stops with `stop_text`.
double number_at(const Tuning& tree, std::initializer_list<std::string_view> path, std::string_view stop_text);

// Elements 0 and 1 of the array at a key path; a missing or non-number
// element stops with `low_text` or `high_text`.
std::array<double, 2> pair_at(const Tuning& tree, std::initializer_list<std::string_view> path,
                              std::string_view low_text, std::string_view high_text);

} // namespace pond_sim::motion_tuning
