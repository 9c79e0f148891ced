#pragma once
// A read-only view of "settings.schema.json": a JSON Schema document whose
// "$defs" → "settings" node describes the whole settings tree, with four
// words of our own: "x-kind" (what a node describes), "x-effect" (what a
// change below it asks of the engine), "x-index-of" and "x-count-from"
// (pointers to other settings).
//
// It answers five questions: which node describes a setting (node_at), where
// a "$ref" leads (deref, one step, so it cannot loop), what kind of setting a
// node describes (kind), which effect a change asks for (effect) and what the
// defaults under a node are (defaults_of). Every lookup answers: where the
// document has nothing, it yields the shared null node, which has no members
// and the kind Object. It does not check the settings themselves (layer.hpp
// does) nor validate the document beyond its settings root.
//
// Immutable once made; copies share the document, and any number of threads
// may read it at once. References it returns live as long as any copy.

#include "pond_settings/json.hpp"
#include "pond_settings/path.hpp"

#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace pond_settings::schema {

// What a node describes. The leaf kinds Num … Text are named in messages by
// their "x-kind" word; Object is also every node whose "x-kind" is missing,
// not a text or none of the eleven words (compared byte for byte).
enum class Kind {
    Num,        // "num": one number, optional bounds and integer rounding
    Range,      // "range": two numbers, low and high
    Color,      // "color": "#rrggbb"
    Rgb,        // "rgb": three numbers
    Vec2,       // "vec2": two numbers
    Bool,       // "bool"
    Choice,     // "choice": one of the "const"s listed under "oneOf"
    Index,      // "index": a position in the list that "x-index-of" names
    Text,       // "text"
    Object,     // named settings under "properties"
    List,       // "list": items without a length limit
    Collection, // "collection": items up to "maxItems"
};

// The "x-kind" word of a kind; the empty text for Object.
std::string_view word(Kind kind);

class Schema {
public:
    // Takes over the parsed document. Fails with
    // "settings.schema.json: no $defs/settings" unless "$defs" → "settings"
    // is an object.
    [[nodiscard]] static std::expected<Schema, std::string> create(Json document);

    // The shared null node.
    static const Json& null_node();

    // A member of a node, or the null node when the node is no object or
    // lacks that key. No "$ref" is followed.
    static const Json& member(const Json& node, std::string_view key);

    // The first alternative of a list node's "anyOf" (which holds its
    // "items" and "maxItems"), or the null node. No "$ref" is followed.
    static const Json& first_any_of(const Json& node);

    // The "$defs" → "settings" node, always an object.
    const Json& settings_root() const { return *root_; }

    // The node a "$ref" stands for, following one "$ref" only: the node
    // itself when it has no text "$ref"; the node at "#/<pointer>" of this
    // document; the null node for any other text or a pointer that leads
    // nowhere.
    const Json& deref(const Json& node) const;

    Kind kind(const Json& node) const;

    // The node (after deref) that describes the setting at path, starting at
    // the settings root; null when the path leaves the schema: a key on a
    // list, an index on an object, an unknown key or any step below a leaf.
    const Json* node_at(std::span<const Seg> path) const;

    // The nearest "x-effect" on the way from the setting up to the root;
    // nothing when there is none or when the nearest one is not a text.
    std::optional<std::string_view> effect(std::span<const Seg> path) const;

    // A new value holding the defaults under a node: for an Object node an
    // object with each property's defaults in the schema's order (null where
    // there is no default); for any other node a copy of its "default", or
    // null. A node met again on its own way down yields null, so a schema
    // that refers back to itself still gives a finite value.
    Json defaults_of(const Json& node) const;

private:
    // The node one step below current, or null.
    const Json* step(const Json& current, const Seg& seg) const;

    Schema(std::shared_ptr<const Json> document, const Json* root) : document_(std::move(document)), root_(root) {}

    std::shared_ptr<const Json> document_;
    const Json* root_;
};

} // namespace pond_settings::schema
