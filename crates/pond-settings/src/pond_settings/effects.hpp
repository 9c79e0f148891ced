#pragma once
// Change effects: what differs between two composed settings values, and
// which reactions of the running pond ("koi:count", "water", ...) those
// differences ask for. The walk follows the schema, not the values: members
// the schema does not describe are never compared.
//
// A plain function of its arguments; the engine host calls it on its main
// thread after composing new settings.

#include "pond_settings/json.hpp"
#include "pond_settings/path.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace pond_settings::schema {
class Schema;
}

namespace pond_settings::effects {

// One changed setting: its path from the settings root, both values (null
// where a value has none) and the nearest "x-effect" above it.
struct Change {
    Path path;
    Json before;
    Json after;
    std::optional<std::string> effect;
};

struct Changes {
    std::vector<Change> changes;      // in schema order, depth first, items by index
    std::set<std::string> effects;    // each effect name once, ascending by bytes
};

// Compares the composed value in use with a newly composed one.
Changes diff(const schema::Schema& schema, const Json& before, const Json& after);

// One step of the walk: compares the values at `path`, described by `node`.
// `path` is pushed and popped, and is as it was on return.
void walk(const schema::Schema& schema, const Json& node, const Json& before, const Json& after, Path& path,
          Changes& changes);

} // namespace pond_settings::effects
