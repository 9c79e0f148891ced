/*
 * Compares two settings documents by walking them in step with the schema. Objects are followed
 * member by member and lists of equal length item by item; whatever else differs becomes one
 * change, with its path, both values and the effect the schema gives it. One path is shared by the
 * whole recursion, so every step pushed must be popped before the next sibling.
 */
#include "pond_settings/effects.hpp"

#include "pond_settings/layer.hpp"
#include "pond_settings/schema.hpp"

namespace pond_settings::effects {

using schema::Schema;

Changes diff(const schema::Schema& schema, const Json& before, const Json& after) {
    Changes changes;
    Path path;
    walk(schema, schema.settings_root(), before, after, path, changes);
    return changes;
}

void walk(const schema::Schema& schema, const Json& node, const Json& before, const Json& after, Path& path,
          Changes& changes) {
    const schema::Kind kind = schema.kind(node);
    if (kind == schema::Kind::Object) {
        // Where neither value is an object every member compares null with
        // null, so there is nothing to find below; not descending keeps a
        // schema that refers back to itself from being walked without end.
        const Json& properties = Schema::member(schema.deref(node), "properties");
        if (!properties.is_object() || (!before.is_object() && !after.is_object())) return;
        // The schema's members are walked, not the documents', so a key it does not list goes
        // unreported.
        for (const auto& [key, child] : properties.items()) {
            path.emplace_back(key);
            walk(schema, schema.deref(child), Schema::member(before, key), Schema::member(after, key), path, changes);
            path.pop_back();
        }
        return;
    }
    // Lists of different lengths are not matched up: [1, 2] becoming [1, 2, 3] is a single change
    // at the list's own path.
    if ((kind == schema::Kind::List || kind == schema::Kind::Collection) && before.is_array() && after.is_array() &&
        before.size() == after.size()) {
        const Json& items = schema.deref(Schema::member(Schema::first_any_of(schema.deref(node)), "items"));
        for (std::size_t i = 0; i < before.size(); ++i) {
            path.emplace_back(i);
            walk(schema, items, before[i], after[i], path, changes);
            path.pop_back();
        }
        return;
    }
    if (layer::same(before, after)) return;
    Change change{path, before, after, std::nullopt};
    if (auto effect = schema.effect(path)) {
        change.effect = std::string(*effect);
        changes.effects.emplace(*effect);
    }
    changes.changes.push_back(std::move(change));
}

} // namespace pond_settings::effects
