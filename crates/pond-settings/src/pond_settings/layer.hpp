#pragma once
// Checking one settings layer (a scene's, a theme's or the user's overrides)
// against the schema before it is laid over the others, and the value
// operations the library shares: deep merge, copying a checked layer into
// the composed value, equality with numbers compared by value.
//
// The check never stops at a problem and never fails: it keeps what is
// valid, repairs what it can (clamps, rounds, lower-cases colours, cuts long
// lists, completes list items from their defaults), leaves out what is not,
// and words one warning per problem, "<dotted path>: <problem>", in the order
// found (depth first, members in the layer's order, items in list order).
//
// Numbers keep their form (unsigned, signed or double) but are compared and
// bounded by their value as a double; a repaired number is stored by
// number(). Plain functions; the Context belongs to one call.

#include "pond_settings/json.hpp"
#include "pond_settings/path.hpp"
#include "pond_settings/schema.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace pond_settings::layer {

using schema::Kind;
using schema::Schema;

// The state of the check of one layer.
struct Context {
    std::vector<std::string> warnings;
    const Schema& schema;
    // The base with the layer merged over it; read only for the length of
    // the list that an "x-index-of" names.
    const Json& full;
};

// Checks a layer (null: no layer) against the schema's settings root.
// Yields the checked layer, an empty object when nothing of it is kept, and
// the warnings.
std::pair<Json, std::vector<std::string>> check_settings(const Schema& schema, const Json& base, const Json* layer);

// Checks a value against a node; path names the value and is restored on
// return. Nothing when the value is left out.
std::optional<Json> check(Context& context, const Json& node, const Json& value, Path& path);

// The repaired value of a leaf of that kind, or nothing when it is not
// valid for it.
std::optional<Json> validate(const Schema& schema, const Json& node, Kind kind, const Json& value, const Json& full);

// The bounds of every element of a Range, Rgb or Vec2 node: "minimum" and
// "maximum" of its "items" ("$ref" not followed), minus or plus infinity
// when absent or not a number.
std::pair<double, double> bounds(const Json& node);

// How a repaired number is stored: a whole number below 9e15 in magnitude
// as an integer (3.0 → 3), other finite values as a double (-0.0 stays
// -0.0), NaN and infinities as null.
Json number(double x);

// Equality with numbers compared as doubles (1 and 1.0 are the same) and
// object members in any order; values of different types never match.
bool same(const Json& a, const Json& b);

// b laid over a: two objects merge member by member at any depth (a's keys
// keep their places, new keys follow in b's order); otherwise b wins
// outright, a null included.
Json merged(const Json& a, const Json& b);

// Lays a checked layer over the composed value in place. A list becomes
// exactly as long as the source; items or members that are lists or
// objects on both sides are copied into, anything else is replaced;
// members only the target has stay. Other pairs change nothing.
void copy_into(Json& target, const Json& source);

// A double as the warnings write it: the fewest digits that read back to
// it, plain decimal without exponent, no fraction for whole numbers ("2",
// "0.25", "1000000", "-0"); "NaN", "inf", "-inf".
std::string decimal(double x);

} // namespace pond_settings::layer
