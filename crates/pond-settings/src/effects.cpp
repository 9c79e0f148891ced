#include "pond_settings/effects.hpp"

#include "pond_settings/layer.hpp"
#include "pond_settings/schema.hpp"

namespace pond_settings::effects {

namespace {

const Json& member_or_null(const Json& value, const std::string& key) {
    if (value.is_object()) {
        auto it = value.find(key);
        if (it != value.end()) return *it;
    }
    return schema::Schema::null_node();
}

// The node of every item of a list node: the "items" of its first "anyOf".
const Json& item_node(const schema::Schema& schema, const Json& list) {
    const Json& node = schema.deref(list);
    const Json& any_of = member_or_null(node, "anyOf");
    if (!any_of.is_array() || any_of.empty()) return schema::Schema::null_node();
    return schema.deref(member_or_null(any_of.front(), "items"));
}

} // namespace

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
        const Json& properties = member_or_null(schema.deref(node), "properties");
        if (!properties.is_object() || (!before.is_object() && !after.is_object())) return;
        for (const auto& [key, child] : properties.items()) {
            path.emplace_back(key);
            walk(schema, schema.deref(child), member_or_null(before, key), member_or_null(after, key), path, changes);
            path.pop_back();
        }
        return;
    }
    if ((kind == schema::Kind::List || kind == schema::Kind::Collection) && before.is_array() && after.is_array() &&
        before.size() == after.size()) {
        const Json& items = item_node(schema, node);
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
