/*
 * Checks a layer of settings against a schema, keeping what can be used or repaired and recording
 * a warning for what is dropped. The walk starts in check_settings, which first merges the layer
 * over its base, and check then sends each node by its kind to the object, list or leaf routine;
 * the first two call check again for what they hold, and leaves end in validate. One Context
 * carries the schema, the merged settings and the growing warnings through the walk, and one Path
 * is pushed and popped around each step down. The merging, comparing and number-writing functions
 * at the end serve the walk and can also be called alone.
 */
#include "pond_settings/layer.hpp"

#include "pond_settings/color.hpp"
#include "pond_settings/convert.hpp"

#include "json_access.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

namespace pond_settings::layer {

namespace {

using json_access::append;
using json_access::compact;
using json_access::find;
using json_access::number_value;

constexpr double infinity = std::numeric_limits<double>::infinity();

// Limit of a collection whose first "anyOf" alternative gives no usable
// "maxItems".
constexpr std::uint64_t default_max_items = 64;

// Half up: 2.5 → 3, -2.5 → -2.
double round_half_up(double x) {
    // The fraction is compared instead of taking floor(x + 0.5), because that addition can itself
    // round: 0.49999999999999994 + 0.5 gives 1.
    double whole = std::floor(x);
    return x - whole >= 0.5 ? whole + 1 : whole;
}

// A bound that is missing or not a number counts as no bound. References are not followed here, so
// callers pass a node already dereferenced.
std::optional<double> bound(const Json& node, std::string_view key) {
    const Json* value = find(node, key);
    return value ? number_value(*value) : std::nullopt;
}

bool is_integer_node(const Json& node) {
    const Json* type = find(node, "type");
    return type && type->is_string() && type->get_ref<const std::string&>() == "integer";
}

// A Num leaf's value: clamped to "minimum" then "maximum" (so the maximum
// wins when they cross), then rounded when the node says "integer".
double repaired_num(const Json& node, double x) {
    // With minimum 10 and maximum 5, a 7 becomes 10 and then 5. A bound that is absent leaves its
    // side open.
    if (auto low = bound(node, "minimum")) x = std::fmax(x, *low);
    if (auto high = bound(node, "maximum")) x = std::fmin(x, *high);
    if (is_integer_node(node)) x = round_half_up(x);
    return x;
}

// Exactly n numbers, each clamped to the node's element bounds.
std::optional<std::vector<double>> clamped_numbers(const Json& node, const Json& value, std::size_t n) {
    // A wrong length or a single element that is no number refuses the whole value; only numbers
    // out of bounds are repaired.
    if (!value.is_array() || value.size() != n) return std::nullopt;
    auto [low, high] = bounds(node);
    std::vector<double> out;
    out.reserve(n);
    for (const Json& element : value.get_ref<const Json::array_t&>()) {
        auto x = number_value(element);
        if (!x) return std::nullopt;
        out.push_back(std::fmin(std::fmax(*x, low), high));
    }
    return out;
}

// Goes through number(), so that whole values are stored as integers: 2.0 becomes 2.
Json numbers(const std::vector<double>& values) {
    Json out = Json::array();
    for (double x : values) out.push_back(number(x));
    return out;
}

// How many items the list named by an Index node's "x-index-of" holds now.
std::uint64_t index_count(const Schema& schema, const Json& node, const Json& full) {
    // A pointer that is missing, leads nowhere or names something other than a list counts as one
    // item, which leaves 0 as the only index.
    const Json* of = find(node, "x-index-of");
    if (!of || !of->is_string()) return 1;
    const std::string& pointer = of->get_ref<const std::string&>();
    const Json* list_node = schema.node_at(parse_pointer(pointer));
    if (!list_node) return 1;
    Kind kind = schema.kind(*list_node);
    if (kind != Kind::List && kind != Kind::Collection) return 1;
    // The merged settings come first, so a list that the same layer lengthens counts at its new
    // length; the schema's default list is used only when they hold no list there.
    if (const Json* list = resolve_pointer(full, pointer); list && list->is_array()) return list->size();
    const Json* fallback = find(*list_node, "default");
    return fallback && fallback->is_array() ? fallback->size() : 0;
}

// The label is made from the path as it stands, so a warning about a member or item must be given
// before its step is popped.
void warn(Context& context, const Path& path, std::string_view problem) {
    std::string text = label(path);
    text += ": ";
    text += problem;
    context.warnings.push_back(std::move(text));
}

// Only a value that is no object fails as a whole. A member that is unknown or fails its check is
// left out, and its neighbours are still kept, in the order given.
std::optional<Json> check_object(Context& context, const Json& node, const Json& value, Path& path) {
    if (!value.is_object()) {
        warn(context, path, "expected an object");
        return std::nullopt;
    }
    const Json& properties = Schema::member(context.schema.deref(node), "properties");
    Json out = Json::object();
    for (const auto& [key, member] : value.get_ref<const Json::object_t&>()) {
        path.emplace_back(key);
        if (const Json* property = find(properties, key)) {
            // append does not look for the key, so this relies on the value holding no key twice.
            // A failed check has already left its warning.
            if (auto checked = check(context, context.schema.deref(*property), member, path))
                append(out, key, std::move(*checked));
        } else {
            warn(context, path, "unknown setting, ignored");
        }
        path.pop_back();
    }
    return out;
}

std::optional<Json> check_list(Context& context, Kind kind, const Json& node, const Json& value, Path& path) {
    if (!value.is_array()) {
        warn(context, path, "expected a list");
        return std::nullopt;
    }
    const Schema& schema = context.schema;
    const Json& first = Schema::first_any_of(schema.deref(node));
    const auto& items = value.get_ref<const Json::array_t&>();
    std::size_t kept = items.size();
    if (kind == Kind::Collection) {
        std::uint64_t limit = default_max_items;
        const Json& max_items = Schema::member(first, "maxItems");
        // is_number_integer() is true of unsigned numbers too, so the unsigned form has to be
        // tested first. A negative or fractional "maxItems" leaves the default limit in place.
        if (max_items.is_number_unsigned()) {
            limit = max_items.get_ref<const Json::number_unsigned_t&>();
        } else if (max_items.is_number_integer()) {
            auto signed_limit = max_items.get_ref<const Json::number_integer_t&>();
            if (signed_limit >= 0) limit = static_cast<std::uint64_t>(signed_limit);
        }
        // Items past the limit are never checked, so they add no warnings of their own: 70 items
        // under a limit of 64 give this one warning and 64 results.
        if (kept > limit) {
            warn(context, path, "only the first " + std::to_string(limit) + " items are used");
            kept = static_cast<std::size_t>(limit);
        }
    }
    const Json& item_node = schema.deref(Schema::member(first, "items"));
    // Worked out once for all items, and not at all for an empty list.
    const Json defaults = kept ? schema.defaults_of(item_node) : Json();
    Json out = Json::array();
    out.get_ref<Json::array_t&>().reserve(kept);
    for (std::size_t i = 0; i < kept; ++i) {
        path.emplace_back(i);
        auto checked = check(context, item_node, items[i], path);
        path.pop_back();
        // An item that fails becomes the defaults instead of being removed, so the items after it
        // keep their positions, which Index settings count by. A partial object is filled up from
        // the defaults.
        out.push_back(checked ? merged(defaults, *checked) : defaults);
    }
    return out;
}

// validate repairs silently; a warning about a repair is added here for Num alone, so a clamped
// Range or Index passes without one.
std::optional<Json> check_leaf(Context& context, Kind kind, const Json& node, const Json& value, const Path& path) {
    auto valid = validate(context.schema, node, kind, value, context.full);
    if (!valid) {
        warn(context, path, compact(value) + " is not a valid " + std::string(schema::word(kind)) + ", ignored");
        return std::nullopt;
    }
    if (kind == Kind::Num) {
        const Json& target = context.schema.deref(node);
        // validate has accepted this Num, so number_value cannot be empty here.
        double given = *number_value(value);
        auto low = bound(target, "minimum");
        auto high = bound(target, "maximum");
        // The value as given is compared, before rounding: an integer setting given 2.4 within its
        // bounds becomes 2 without a warning.
        if ((low && given < *low) || (high && given > *high)) {
            // A missing bound is written as NaN: 12 against a lone maximum of 10 reads "12 is
            // outside NaN…10, using 10".
            auto written = [](const std::optional<double>& x) { return x ? decimal(*x) : std::string("NaN"); };
            warn(context, path,
                 decimal(given) + " is outside " + written(low) + "\u2026" + written(high) + ", using " +
                     decimal(repaired_num(target, given)));
        }
    }
    return valid;
}

// Both objects may be large (a scene's settings, an import): the target's
// members are found through an index, not one search each.
void merge_into(Json& target, const Json& source) {
    json_access::MemberIndex members(target);
    for (const auto& [key, member] : source.get_ref<const Json::object_t&>()) {
        if (Json* existing = members.find(key)) {
            // Only two objects are merged member by member. Anything else in the source, lists and
            // null included, replaces the old value whole.
            if (existing->is_object() && member.is_object()) merge_into(*existing, member);
            else *existing = member;
        } else {
            append(target, key, member);
            // Must directly follow the append, since the index takes the last member as the new
            // one.
            members.appended();
        }
    }
}

bool same_shape(const Json& a, const Json& b) {
    return (a.is_array() && b.is_array()) || (a.is_object() && b.is_object());
}

} // namespace

std::pair<Json, std::vector<std::string>> check_settings(const Schema& schema, const Json& base, const Json* layer) {
    if (!layer) return {Json::object(), {}};
    // Merged before any checking, because an Index is measured against the list lengths of base
    // and layer together.
    const Json full = merged(base, *layer);
    Context context{{}, schema, full};
    Path path;
    auto checked = check(context, schema.settings_root(), *layer, path);
    return {checked ? std::move(*checked) : Json::object(), std::move(context.warnings)};
}

// An empty result means that nothing usable was found and that a warning has been recorded; the
// caller then chooses between leaving the value out and using defaults.
std::optional<Json> check(Context& context, const Json& node, const Json& value, Path& path) {
    Kind kind = context.schema.kind(node);
    switch (kind) {
    case Kind::Object:
        return check_object(context, node, value, path);
    case Kind::List:
    case Kind::Collection:
        return check_list(context, kind, node, value, path);
    default:
        return check_leaf(context, kind, node, value, path);
    }
}

// Returns the value in the form to be stored, or nothing when it cannot be repaired, and gives no
// warnings itself. `full` matters only to an Index.
std::optional<Json> validate(const Schema& schema, const Json& node, Kind kind, const Json& value, const Json& full) {
    const Json& target = schema.deref(node);
    switch (kind) {
    case Kind::Num: {
        auto x = number_value(value);
        if (!x) return std::nullopt;
        return number(repaired_num(target, *x));
    }
    case Kind::Range: {
        auto pair = clamped_numbers(target, value, 2);
        if (!pair) return std::nullopt;
        auto& v = *pair;
        // Ends in the wrong order are swapped after clamping: with bounds 0 and 5, [9, 2] becomes
        // [5, 2] and then [2, 5].
        if (v[1] < v[0]) std::swap(v[0], v[1]);
        return numbers(v);
    }
    case Kind::Color: {
        if (auto x = number_value(value)) {
            // The upper limit is 0xFFFFFF. Numbers and texts both end as the text that hex()
            // gives, so a stored color has one form.
            double rounded = std::fmin(std::fmax(round_half_up(*x), 0.0), 16777215.0);
            return Json(color::Color{convert::saturating_cast<std::uint32_t>(rounded)}.hex());
        }
        if (!value.is_string()) return std::nullopt;
        auto parsed = color::Color::parse(value.get_ref<const std::string&>());
        if (!parsed) return std::nullopt;
        return Json(parsed->hex());
    }
    case Kind::Rgb:
    case Kind::Vec2: {
        auto values = clamped_numbers(target, value, kind == Kind::Rgb ? 3 : 2);
        if (!values) return std::nullopt;
        return numbers(*values);
    }
    case Kind::Bool:
        if (!value.is_boolean()) return std::nullopt;
        return value;
    case Kind::Choice: {
        const Json* options = find(target, "oneOf");
        if (!options || !options->is_array()) return std::nullopt;
        // same() compares numbers by value, so 1.0 matches an option of 1; the value is returned
        // in the form it was given.
        for (const Json& option : options->get_ref<const Json::array_t&>())
            if (same(value, Schema::member(option, "const"))) return value;
        return std::nullopt;
    }
    case Kind::Index: {
        auto x = number_value(value);
        if (!x) return std::nullopt;
        std::uint64_t count = index_count(schema, target, full);
        // count is unsigned, so count - 1 would wrap for an empty list; the index is then 0. With
        // three items, 7 becomes 2 and -1 becomes 0.
        double last = count == 0 ? 0.0 : static_cast<double>(count - 1);
        return number(std::fmin(std::fmax(round_half_up(*x), 0.0), last));
    }
    case Kind::Text:
        if (!value.is_string()) return std::nullopt;
        return value;
    case Kind::Object:
    case Kind::List:
    case Kind::Collection:
        break;
    }
    return std::nullopt;
}

// The bounds stand on the node's "items", one pair for all elements; a missing one becomes an
// infinity, so that clamping to it changes nothing.
std::pair<double, double> bounds(const Json& node) {
    const Json& items = Schema::member(node, "items");
    return {bound(items, "minimum").value_or(-infinity), bound(items, "maximum").value_or(infinity)};
}

Json number(double x) {
    // Below 9e15, which is under 2^53, doubles hold whole numbers exactly, so these are stored as
    // integers, negative ones signed and the rest unsigned, as the parser reads them. Negative
    // zero stays a float because an integer would lose its sign.
    if (std::fabs(x) < 9e15 && x == std::trunc(x) && !(x == 0 && std::signbit(x))) {
        if (x < 0) return Json(convert::saturating_cast<std::int64_t>(x));
        return Json(convert::saturating_cast<std::uint64_t>(x));
    }
    if (std::isfinite(x)) return Json(x);
    // JSON has no form for NaN or the infinities, so they become null.
    return Json();
}

bool same(const Json& a, const Json& b) {
    auto x = number_value(a);
    auto y = number_value(b);
    // Numbers are the same by value whatever their form, so 1 equals 1.0; a number never equals
    // anything else.
    if (x || y) return x && y && *x == *y;
    if (a.type() != b.type()) return false;
    switch (a.type()) {
    case Json::value_t::null:
        return true;
    case Json::value_t::boolean:
        return a.get_ref<const Json::boolean_t&>() == b.get_ref<const Json::boolean_t&>();
    case Json::value_t::string:
        return a.get_ref<const std::string&>() == b.get_ref<const std::string&>();
    case Json::value_t::array: {
        const auto& left = a.get_ref<const Json::array_t&>();
        const auto& right = b.get_ref<const Json::array_t&>();
        if (left.size() != right.size()) return false;
        for (std::size_t i = 0; i < left.size(); ++i)
            if (!same(left[i], right[i])) return false;
        return true;
    }
    case Json::value_t::object: {
        const auto& left = a.get_ref<const Json::object_t&>();
        const auto& right = b.get_ref<const Json::object_t&>();
        if (left.size() != right.size()) return false;
        // The order of members does not matter: `beside` steps through the right side in parallel,
        // and a search is made only where the keys differ. The equal sizes checked above keep it
        // from running past the end.
        auto beside = right.begin();
        for (const auto& [key, member] : left) {
            // Members usually stand in the same order on both sides.
            const Json* other = beside->first == key ? &beside->second : find(b, key);
            ++beside;
            if (!other || !same(member, *other)) return false;
        }
        return true;
    }
    default:
        return false;
    }
}

Json merged(const Json& a, const Json& b) {
    // Unless both are objects, b wins outright, even when it is null.
    if (!a.is_object() || !b.is_object()) return b;
    Json out = a;
    merge_into(out, b);
    return out;
}

// Unlike merged, this also goes into lists item by item, and a list ends at the source's length,
// while members that only the target object has are kept. Two values of different shapes at the
// top leave the target unchanged.
void copy_into(Json& target, const Json& source) {
    if (target.is_array() && source.is_array()) {
        auto& items = target.get_ref<Json::array_t&>();
        const auto& from = source.get_ref<const Json::array_t&>();
        if (items.size() >= from.size()) items.erase(items.begin() + static_cast<std::ptrdiff_t>(from.size()), items.end());
        for (std::size_t i = 0; i < from.size(); ++i) {
            // Once the target's own items are used up, each push_back moves the size along with i,
            // so the rest is appended: one item against three gives pushes at 1 and 2.
            if (i == items.size()) items.push_back(from[i]);
            else if (same_shape(items[i], from[i])) copy_into(items[i], from[i]);
            else items[i] = from[i];
        }
    } else if (target.is_object() && source.is_object()) {
        json_access::MemberIndex members(target);
        for (const auto& [key, member] : source.get_ref<const Json::object_t&>()) {
            if (Json* existing = members.find(key)) {
                if (same_shape(*existing, member)) copy_into(*existing, member);
                else *existing = member;
            } else {
                append(target, key, member);
                members.appended();
            }
        }
    }
}

std::string decimal(double x) {
    if (std::isnan(x)) return "NaN";
    if (std::isinf(x)) return x < 0 ? "-inf" : "inf";
    // Fixed notation of the largest double needs 309 digits, of the
    // smallest about 330 characters.
    char buffer[400];
    // Without a precision, to_chars writes the fewest digits that read back as the same double, so
    // 0.1 stays "0.1" and 3.0 is "3". It adds no terminating NUL, hence the string built from
    // `end`.
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, x, std::chars_format::fixed);
    if (error != std::errc()) return "NaN"; // cannot happen with this buffer
    return std::string(buffer, end);
}

} // namespace pond_settings::layer
