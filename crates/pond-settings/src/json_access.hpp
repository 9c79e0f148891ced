#pragma once
// Non-throwing reads of JSON values shared by the library modules. Sources
// only: pulls in the JSON library. nlohmann's at(), operator[] on a const
// value and its json_pointer throw or assert on user data; these never do.

#include "pond_settings/json.hpp"

#include "unicode_text.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pond_settings::json_access {

// The member of that key, or null when the value is no object or lacks it.
inline const Json* find(const Json& value, std::string_view key) {
    if (!value.is_object()) return nullptr;
    for (const auto& [name, member] : value.get_ref<const Json::object_t&>())
        if (name == key) return &member;
    return nullptr;
}

inline Json* find(Json& value, std::string_view key) {
    if (!value.is_object()) return nullptr;
    for (auto& [name, member] : value.get_ref<Json::object_t&>())
        if (name == key) return &member;
    return nullptr;
}

// An object's members as the list they are: the ordered map derives from
// it, and its own insert looks for the key first.
using Members = Json::object_t::Container;

inline Members& members_of(Json& object) {
    return object.get_ref<Json::object_t&>();
}

// Adds a member at the end without looking for its key, which must be new.
inline void append(Json& object, const std::string& key, Json value) {
    members_of(object).emplace_back(key, std::move(value));
}

// Finds an object's members by key, also while members are appended at its
// end: by a linear search while the object has few members, then through a
// hash table of member positions, so that n look-ups and appends take time
// in proportion to n, not n². The object must stay alive and an object while
// this is in use, and lose no member. With a key repeated in the list, the
// first of its members is found.
class MemberIndex {
public:
    explicit MemberIndex(Json& object) : members_(&members_of(object)) {}

    Json* find(std::string_view key) {
        Members& members = *members_;
        if (slots_.empty()) {
            if (members.size() <= few) {
                for (auto& [name, member] : members)
                    if (name == key) return &member;
                return nullptr;
            }
            build();
        }
        const std::size_t at = position(key, hash_of(key));
        return at == none ? nullptr : &members[at].second;
    }

    // Takes note of the member just appended at the end of the object, whose
    // key must be new.
    void appended() {
        if (slots_.empty()) return;
        const std::size_t at = members_->size() - 1;
        if (4 * members_->size() > 3 * slots_.size()) grow();
        place(hash_of((*members_)[at].first), at);
    }

private:
    static constexpr std::size_t few = 16;
    static constexpr std::size_t none = static_cast<std::size_t>(-1);

    // Open addressing with linear probing; a slot holds a member's position
    // and the hash of its key.
    struct Slot {
        std::size_t hash = 0;
        std::size_t at = none;
    };

    static std::size_t hash_of(std::string_view key) { return std::hash<std::string_view>{}(key); }

    std::size_t position(std::string_view key, std::size_t hash) const {
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t i = hash & mask; slots_[i].at != none; i = (i + 1) & mask)
            if (slots_[i].hash == hash && (*members_)[slots_[i].at].first == key) return slots_[i].at;
        return none;
    }

    void place(std::size_t hash, std::size_t at) {
        const std::size_t mask = slots_.size() - 1;
        std::size_t i = hash & mask;
        while (slots_[i].at != none) i = (i + 1) & mask;
        slots_[i] = {hash, at};
    }

    // A table at most half full, for every key the object holds now; a
    // repeated key keeps its first member.
    void build() {
        const Members& members = *members_;
        slots_.assign(table_size(members.size()), Slot{});
        for (std::size_t at = 0; at < members.size(); ++at) {
            const std::string& key = members[at].first;
            const std::size_t hash = hash_of(key);
            if (position(key, hash) == none) place(hash, at);
        }
    }

    // The same slots in a table twice the size.
    void grow() {
        std::vector<Slot> old(table_size(members_->size()), Slot{});
        old.swap(slots_);
        for (const Slot& slot : old)
            if (slot.at != none) place(slot.hash, slot.at);
    }

    static std::size_t table_size(std::size_t members) {
        std::size_t size = 64;
        while (size < 2 * members) size *= 2;
        return size;
    }

    Members* members_;
    std::vector<Slot> slots_;
};

// A number's value as a double, whatever form it was read or made in.
inline std::optional<double> number_value(const Json& value) {
    switch (value.type()) {
    case Json::value_t::number_float:
        return value.get_ref<const Json::number_float_t&>();
    case Json::value_t::number_unsigned:
        return static_cast<double>(value.get_ref<const Json::number_unsigned_t&>());
    case Json::value_t::number_integer:
        return static_cast<double>(value.get_ref<const Json::number_integer_t&>());
    default:
        return std::nullopt;
    }
}

// Compact JSON text for messages; bytes that are not UTF-8 are replaced
// rather than thrown on. A long text keeps its first characters and its
// closing quote, a long list or object its first characters, as
// unicode::shortened cuts them.
inline std::string compact(const Json& value) {
    auto dumped = [](const Json& shown) { return shown.dump(-1, ' ', false, Json::error_handler_t::replace); };
    if (value.is_string()) return dumped(Json(unicode::shortened(value.get_ref<const std::string&>())));
    return unicode::shortened(dumped(value));
}

} // namespace pond_settings::json_access
