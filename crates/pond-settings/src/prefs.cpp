/*
 * Loads prefs.json from a folder into a Prefs, through compile-time tables that pair each key with
 * a function filling one member. Prefs::load hands the parsed JSON to read_record, which finds the
 * field with index_of and calls its read_member; that picks a read_leaf overload, and the one for
 * FrameBudget leads back into read_record, so a nested record follows the same lenient rules. The
 * first failure stops the reading: false comes back, the text is in error, and load puts the file
 * name in front.
 */
#include "pond_settings/prefs.hpp"

#include "pond_settings/files.hpp"
#include "pond_settings/messages.hpp"
#include "pond_settings/reader.hpp"
#include "pond_settings/try.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <bitset>
#include <cstddef>
#include <string_view>
#include <system_error>
#include <utility>

namespace pond_settings::reader {

template <>
struct Variants<prefs::KoiMood> {
    static constexpr std::array<std::pair<std::string_view, prefs::KoiMood>, 2> list{{
        {"playful", prefs::KoiMood::Playful},
        {"calm", prefs::KoiMood::Calm},
    }};
};

template <>
struct Variants<prefs::AntiAliasing> {
    // The row count is part of the type: a fourth row without raising the 3 does not compile,
    // while a row too few leaves an entry with empty text.
    static constexpr std::array<std::pair<std::string_view, prefs::AntiAliasing>, 3> list{{
        {"off", prefs::AntiAliasing::Off},
        {"msaa", prefs::AntiAliasing::Msaa},
        {"fxaa", prefs::AntiAliasing::Fxaa},
    }};
};

} // namespace pond_settings::reader

namespace pond_settings::prefs {

namespace {

constexpr std::string_view file_name = "prefs.json";

// Unlike the settings records, these are read leniently: keys of the
// application's larger preference file are skipped, missing keys and
// trailing array elements keep their defaults, and a key may have a second
// name. A key still counts once, under either name.

template <class R>
struct Field {
    std::string_view key;
    // A plain function pointer, so members of different types fit in one constexpr array.
    bool (*read)(const Json&, R&, std::string&);
};

template <class R>
struct Table; // name, fields in declaration order, aliases (second name, field index)

template <class T>
bool read_leaf(const Json& value, T& out, std::string& error) {
    return reader::read_value(value, out, error);
}

// Null clears the option, which is not the same as leaving the key out: that keeps the default.
bool read_leaf(const Json& value, std::optional<std::uint32_t>& out, std::string& error) {
    if (value.is_null()) {
        out.reset();
        return true;
    }
    std::uint32_t whole = 0;
    if (!reader::read_value(value, whole, error)) return false;
    out = whole;
    return true;
}

// Declared before read_member so that the call there finds it; otherwise the template above would
// take a FrameBudget.
bool read_leaf(const Json& value, FrameBudget& out, std::string& error);

template <class R, auto Member>
bool read_member(const Json& value, R& record, std::string& error) {
    return read_leaf(value, record.*Member, error);
}

// Uses only the member and the key of each list entry; the defaults come from the R record{} in
// read_record.
#define POND_PREFS_FIELD(type, member, key, initial) Field<Self>{key, &read_member<Self, &Self::member>},

template <>
struct Table<FrameBudget> {
    using Self = FrameBudget;
    static constexpr std::string_view name = "FrameBudget";
    static constexpr Field<Self> fields[] = {POND_FRAME_BUDGET_FIELDS(POND_PREFS_FIELD)};
    static constexpr std::array<std::pair<std::string_view, std::size_t>, 0> aliases{};
};

template <>
struct Table<Prefs> {
    using Self = Prefs;
    static constexpr std::string_view name = "Prefs";
    static constexpr Field<Self> fields[] = {POND_PREFS_FIELDS(POND_PREFS_FIELD)};
    // The alias names its field by position, so "pondScene" is whatever stands first in the list;
    // the assertion on fields[0] below keeps that "scene".
    static constexpr std::array<std::pair<std::string_view, std::size_t>, 1> aliases{{{"pondScene", 0}}};
};

#undef POND_PREFS_FIELD

static_assert(std::size(Table<Prefs>::fields) == 16);
static_assert(Table<Prefs>::fields[0].key == "scene");

// An unknown key gives the number of fields, one past the last index, which read_record takes as
// "skip".
template <class R>
std::size_t index_of(std::string_view key) {
    constexpr auto& fields = Table<R>::fields;
    for (std::size_t i = 0; i < std::size(fields); ++i)
        if (fields[i].key == key) return i;
    for (const auto& [alias, index] : Table<R>::aliases)
        if (alias == key) return index;
    return std::size(fields);
}

// Fills a fresh record and moves it to out only at the end, so a failure leaves out as it was.
template <class R>
bool read_record(const Json& value, R& out, std::string& error) {
    constexpr auto& fields = Table<R>::fields;
    constexpr std::size_t n = std::size(fields);
    R record{};
    if (value.is_object()) {
        // One bit per field, not per name: "scene" and "pondScene" both give index 0, so an object
        // holding both is refused.
        std::bitset<n> seen;
        for (const auto& [key, member] : value.get_ref<const Json::object_t&>()) {
            std::size_t index = index_of<R>(key);
            if (index == n) continue;
            if (seen[index]) {
                // Named by the field's first key, whichever name repeated it.
                error = messages::duplicate_field(fields[index].key);
                return false;
            }
            seen[index] = true;
            if (!fields[index].read(member, record, error)) return false;
        }
    } else if (value.is_array()) {
        const auto& items = value.get_ref<const Json::array_t&>();
        // Elements are matched by position: three items for Prefs set the first three fields and
        // leave the other 13 at their defaults.
        for (std::size_t i = 0; i < std::min(n, items.size()); ++i)
            if (!fields[i].read(items[i], record, error)) return false;
        // Checked after the elements, so with 17 items for Prefs a bad second one is reported
        // rather than the length.
        if (items.size() > n) {
            error = messages::too_long(items.size());
            return false;
        }
    } else {
        error = messages::invalid_type(value, messages::struct_named(Table<R>::name));
        return false;
    }
    out = std::move(record);
    return true;
}

bool read_leaf(const Json& value, FrameBudget& out, std::string& error) {
    return read_record(value, out, error);
}

} // namespace

std::expected<Prefs, std::string> Prefs::load(const std::filesystem::path& dir) {
    std::filesystem::path path = dir / file_name;
    std::error_code ec;
    // Not there, not a regular file, or not even inspectable: the defaults.
    if (!std::filesystem::is_regular_file(path, ec)) return Prefs{};

    // Its errors already begin with "prefs.json: ".
    const Json json = POND_TRY(files::read_json(path, file_name));

    Prefs prefs;
    std::string error;
    // The texts from read_record do not name the file, so the prefix is added here.
    if (!read_record(json, prefs, error)) return std::unexpected(std::string(file_name) + ": " + error);
    return prefs;
}

} // namespace pond_settings::prefs
