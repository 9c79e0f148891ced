/*
 * Answers questions about a JSON Schema document: which node describes a settings path, what kind
 * of value it holds, which effect it has and what its defaults are. Schema::create moves the
 * document into shared, constant storage, and the nodes and text views handed out point into that
 * storage, so they must not outlive it. Paths are walked from $defs/settings by step, one segment
 * at a time, with references resolved on the way. Helpers that must return a reference give a
 * shared null node when nothing is found, which lets lookups be chained.
 */
#include "pond_settings/schema.hpp"

#include "json_access.hpp"

#include <array>
#include <utility>
#include <vector>

namespace pond_settings::schema {

namespace {

using json_access::find;

// Read in both directions, by word and by Schema::kind. Kind::Object has no row: word gives an
// empty view for it, and kind falls back to it when x-kind is absent, not a string or unknown.
constexpr std::array<std::pair<std::string_view, Kind>, 11> words = {{
    {"num", Kind::Num},
    {"range", Kind::Range},
    {"color", Kind::Color},
    {"rgb", Kind::Rgb},
    {"vec2", Kind::Vec2},
    {"bool", Kind::Bool},
    {"choice", Kind::Choice},
    {"index", Kind::Index},
    {"text", Kind::Text},
    {"list", Kind::List},
    {"collection", Kind::Collection},
}};

} // namespace

std::string_view word(Kind kind) {
    for (const auto& [text, k] : words)
        if (k == kind) return text;
    return {};
}

const Json& Schema::member(const Json& node, std::string_view key) {
    const Json* found = find(node, key);
    return found ? *found : null_node();
}

const Json& Schema::first_any_of(const Json& node) {
    const Json& any_of = member(node, "anyOf");
    if (!any_of.is_array() || any_of.empty()) return null_node();
    return any_of.get_ref<const Json::array_t&>().front();
}

// A static, so the reference stays valid after the call returns.
const Json& Schema::null_node() {
    static const Json null;
    return null;
}

std::expected<Schema, std::string> Schema::create(Json document) {
    // Moved into place before any pointer is taken: root points into this object, and moving the
    // shared_ptr later does not move the JSON.
    auto owned = std::make_shared<const Json>(std::move(document));
    const Json* defs = find(*owned, "$defs");
    const Json* root = defs ? find(*defs, "settings") : nullptr;
    if (!root || !root->is_object()) return std::unexpected(std::string("settings.schema.json: no $defs/settings"));
    return Schema(std::move(owned), root);
}

// Follows one reference per call; a node without a $ref string comes back unchanged. A reference
// that does not start with "#/" or has no target gives the null node.
const Json& Schema::deref(const Json& node) const {
    const Json* ref = find(node, "$ref");
    if (!ref || !ref->is_string()) return node;
    std::string_view text = ref->get_ref<const std::string&>();
    if (text.size() < 2 || text.substr(0, 2) != "#/") return null_node();
    // "#/a/b" is the pointer "/a/b" from the top of the document.
    const Json* target = resolve_pointer(*document_, text.substr(1));
    return target ? *target : null_node();
}

Kind Schema::kind(const Json& node) const {
    const Json* x_kind = find(deref(node), "x-kind");
    if (!x_kind || !x_kind->is_string()) return Kind::Object;
    const std::string& text = x_kind->get_ref<const std::string&>();
    for (const auto& [name, kind] : words)
        if (name == text) return kind;
    return Kind::Object;
}

// An object takes a key and a list or collection takes an index; the wrong sort of segment gives
// nullptr, as an unknown key does.
const Json* Schema::step(const Json& current, const Seg& seg) const {
    Kind k = kind(current);
    if (k == Kind::Object) {
        const std::string* key = seg.as_key();
        if (!key) return nullptr;
        const Json* property = find(member(deref(current), "properties"), *key);
        return property ? &deref(*property) : nullptr;
    }
    if (k == Kind::List || k == Kind::Collection) {
        // Every item has the same node, whatever the index.
        if (!seg.is_index()) return nullptr;
        return &deref(member(first_any_of(deref(current)), "items"));
    }
    return nullptr; // a leaf has no parts
}

const Json* Schema::node_at(std::span<const Seg> path) const {
    const Json* current = root_;
    for (const Seg& seg : path)
        if (!(current = step(*current, seg))) return nullptr;
    return current;
}

// The deepest node with an x-effect wins. For a/b/c with c not in the schema, nodes holds a and b,
// so b is asked first, then a, then the root.
std::optional<std::string_view> Schema::effect(std::span<const Seg> path) const {
    // The node of each prefix of the path, in one walk down; a prefix that
    // leaves the schema ends it, as every longer prefix leaves it too.
    std::vector<const Json*> nodes;
    nodes.reserve(path.size());
    for (const Json* current = root_; nodes.size() < path.size(); nodes.push_back(current))
        if (!(current = step(*current, path[nodes.size()]))) break;
    const Json* found = nullptr;
    for (auto it = nodes.rbegin(); it != nodes.rend() && !found; ++it) found = find(**it, "x-effect");
    if (!found) found = find(*root_, "x-effect");
    // An x-effect that is not a string ends the search with no effect; the nodes above it are not
    // tried.
    if (!found || !found->is_string()) return std::nullopt;
    return std::string_view(found->get_ref<const std::string&>());
}

namespace {

// Builds the defaults from the schema: a leaf gives its "default" or null, an object gives one
// entry per property. An object's own "default" is not consulted.
Json defaults_below(const Schema& schema, const Json& node, std::vector<const Json*>& descent) {
    const Json& target = schema.deref(node);
    if (schema.kind(target) != Kind::Object) {
        const Json* fallback = find(target, "default");
        return fallback ? *fallback : Json();
    }
    // A schema may refer to itself, which would recurse for ever. Nodes are compared by address,
    // as a reference leads to the same node each time; one that is still open yields null.
    for (const Json* open : descent)
        if (open == &target) return Json();
    Json out = Json::object();
    const Json* properties = find(target, "properties");
    if (properties && properties->is_object()) {
        descent.push_back(&target);
        for (const auto& [key, property] : properties->get_ref<const Json::object_t&>())
            out[key] = defaults_below(schema, schema.deref(property), descent);
        // Closed again on the way out, so two sibling properties that share a definition are both
        // expanded in full.
        descent.pop_back();
    }
    return out;
}

} // namespace

Json Schema::defaults_of(const Json& node) const {
    std::vector<const Json*> descent;
    return defaults_below(*this, node, descent);
}

} // namespace pond_settings::schema
