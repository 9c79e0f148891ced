#pragma once
// The one strict JSON reader behind every settings record, the koi records
// included, and its writer twin.
//
// A record R is described by Record<R> (a name and its fields in declaration
// order, built by POND_RECORD from the record's field list). Reading follows
// one set of rules: an object is read by key in the object's own order (an
// unknown key or a bad value ends the read at once), then the declared keys
// are checked for presence in declaration order; an array is read by
// position, then checked for being too long. Leaves are read by their C++
// type: double (number), bool (switch), Color, Pair, Rgb, Count, std::uint32_t
// (a JSON integer from 0 to 4294967295, "u32"), std::string, an enum with
// Variants<E>, a nested record, or a std::vector of any of them.
//
// This header pulls in the whole JSON library: include it only from sources.
// The readers are pure and may run on any thread.

#include "pond_settings/color.hpp"
#include "pond_settings/json.hpp"
#include "pond_settings/messages.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace pond_settings::reader {

template <class R>
struct Record; // specialised by POND_RECORD

template <class E>
struct Variants; // specialised for each choice: static constexpr std::array<std::pair<std::string_view, E>, N> list

template <class R>
struct Field {
    std::string_view key;
    bool (*read)(const Json&, R&, std::string& error);
    Json (*write)(const R&);
};

template <class R>
concept IsRecord = requires { Record<R>::fields; };

template <class E>
concept IsChoice = std::is_enum_v<E> && requires { Variants<E>::list; };

// --- reading --------------------------------------------------------------

bool read_value(const Json& value, double& out, std::string& error);
bool read_value(const Json& value, bool& out, std::string& error);
bool read_value(const Json& value, color::Color& out, std::string& error);
bool read_value(const Json& value, std::size_t& out, std::string& error);
bool read_value(const Json& value, std::uint32_t& out, std::string& error);
bool read_value(const Json& value, std::string& out, std::string& error);
template <std::size_t N>
bool read_value(const Json& value, std::array<double, N>& out, std::string& error);
template <class T>
bool read_value(const Json& value, std::vector<T>& out, std::string& error);
template <IsRecord R>
bool read_value(const Json& value, R& out, std::string& error);
template <IsChoice E>
bool read_value(const Json& value, E& out, std::string& error);

// "an array of length 2" / "an array of length 3"
std::string array_of_length(std::size_t n);

template <std::size_t N>
bool read_value(const Json& value, std::array<double, N>& out, std::string& error) {
    if (!value.is_array()) {
        error = messages::invalid_type(value, array_of_length(N));
        return false;
    }
    const auto& items = value.get_ref<const Json::array_t&>();
    for (std::size_t i = 0; i < N; ++i) {
        if (i == items.size()) {
            error = messages::invalid_length(i, array_of_length(N));
            return false;
        }
        if (!read_value(items[i], out[i], error)) return false;
    }
    if (items.size() > N) {
        error = messages::too_long(items.size());
        return false;
    }
    return true;
}

template <class T>
bool read_value(const Json& value, std::vector<T>& out, std::string& error) {
    if (!value.is_array()) {
        error = messages::invalid_type(value, "a sequence");
        return false;
    }
    const auto& items = value.get_ref<const Json::array_t&>();
    out.clear();
    out.resize(items.size());
    for (std::size_t i = 0; i < items.size(); ++i)
        if (!read_value(items[i], out[i], error)) return false;
    return true;
}

template <class R>
constexpr std::array<std::string_view, std::size(Record<R>::fields)> keys_of() {
    std::array<std::string_view, std::size(Record<R>::fields)> keys{};
    for (std::size_t i = 0; i < keys.size(); ++i) keys[i] = Record<R>::fields[i].key;
    return keys;
}

template <IsRecord R>
bool read_value(const Json& value, R& out, std::string& error) {
    constexpr auto& fields = Record<R>::fields;
    constexpr std::size_t n = std::size(fields);
    static_assert(n <= 64, "the presence check keeps one bit per key");

    if (value.is_object()) {
        std::uint64_t seen = 0;
        std::size_t next = 0; // members are usually written in declaration order
        for (const auto& [key, member] : value.get_ref<const Json::object_t&>()) {
            std::size_t index = n;
            if (next < n && fields[next].key == key) {
                index = next;
            } else {
                for (std::size_t i = 0; i < n; ++i)
                    if (fields[i].key == key) {
                        index = i;
                        break;
                    }
            }
            if (index == n) {
                static constexpr auto keys = keys_of<R>();
                error = messages::unknown_field(key, keys);
                return false;
            }
            if (!fields[index].read(member, out, error)) return false;
            seen |= std::uint64_t{1} << index;
            next = index + 1;
        }
        if (seen != (n == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1)) {
            std::size_t first = static_cast<std::size_t>(std::countr_one(seen));
            error = messages::missing_field(fields[first].key);
            return false;
        }
        return true;
    }
    if (value.is_array()) {
        const auto& items = value.get_ref<const Json::array_t&>();
        for (std::size_t i = 0; i < n; ++i) {
            if (i == items.size()) {
                error = messages::invalid_length(i, messages::struct_with(Record<R>::name, n));
                return false;
            }
            if (!fields[i].read(items[i], out, error)) return false;
        }
        if (items.size() > n) {
            error = messages::too_long(items.size());
            return false;
        }
        return true;
    }
    error = messages::invalid_type(value, messages::struct_named(Record<R>::name));
    return false;
}

// A choice is its text ("calm") or an object whose one key is that text and
// whose value is null ({"calm": null}).
template <IsChoice E>
bool read_value(const Json& value, E& out, std::string& error) {
    constexpr auto& list = Variants<E>::list;
    const std::string* text = nullptr;
    if (value.is_string()) {
        text = &value.get_ref<const std::string&>();
    } else if (value.is_object()) {
        const auto& members = value.get_ref<const Json::object_t&>();
        if (members.size() != 1) {
            error = messages::invalid_value(value, "map with a single key");
            return false;
        }
        const Json& unit = members.begin()->second;
        if (!unit.is_null()) {
            error = messages::invalid_type(unit, "unit variant");
            return false;
        }
        text = &members.begin()->first;
    } else {
        error = messages::invalid_type(value, "string or map");
        return false;
    }
    for (const auto& [name, choice] : list)
        if (name == *text) {
            out = choice;
            return true;
        }
    static constexpr auto names = [] {
        std::array<std::string_view, std::size(Variants<E>::list)> names{};
        for (std::size_t i = 0; i < names.size(); ++i) names[i] = Variants<E>::list[i].first;
        return names;
    }();
    error = messages::unknown_variant(*text, names);
    return false;
}

// Reads a whole value of type T, or gives the first error.
template <class T>
[[nodiscard]] std::expected<T, std::string> read_as(const Json& value) {
    T out{};
    std::string error;
    if (!read_value(value, out, error)) return std::unexpected(std::move(error));
    return out;
}

// --- writing --------------------------------------------------------------
// Numbers are written as floats, so an authored 100 comes back as 100.0; a
// number that is not finite becomes null. Counts are unsigned integers,
// colours "#rrggbb", records objects with every key in declaration order.

Json write_value(double value);
Json write_value(bool value);
Json write_value(color::Color value);
Json write_value(std::size_t value);
Json write_value(const std::string& value);
template <std::size_t N>
Json write_value(const std::array<double, N>& value);
template <class T>
Json write_value(const std::vector<T>& value);
template <IsRecord R>
Json write_value(const R& value);
template <IsChoice E>
Json write_value(E value);

template <std::size_t N>
Json write_value(const std::array<double, N>& value) {
    Json out = Json::array();
    for (double v : value) out.push_back(write_value(v));
    return out;
}

template <class T>
Json write_value(const std::vector<T>& value) {
    Json out = Json::array();
    for (const T& item : value) out.push_back(write_value(item));
    return out;
}

template <IsRecord R>
Json write_value(const R& value) {
    Json out = Json::object();
    for (const auto& field : Record<R>::fields) out[std::string(field.key)] = field.write(value);
    return out;
}

template <IsChoice E>
Json write_value(E value) {
    for (const auto& [name, choice] : Variants<E>::list)
        if (choice == value) return Json(std::string(name));
    return Json();
}

// --- field adapters used by POND_RECORD ---------------------------------

template <class R, auto Member>
bool read_member(const Json& value, R& record, std::string& error) {
    return read_value(value, record.*Member, error);
}

template <class R, auto Member>
Json write_member(const R& record) {
    return write_value(record.*Member);
}

} // namespace pond_settings::reader

#define POND_RECORD_FIELD(type, member, key)                                            \
    Field<Self>{key, &read_member<Self, &Self::member>, &write_member<Self, &Self::member>},

// Builds Record<NS::R> from the record's field list; its name in messages is
// R ("struct Grade"). Use at global scope.
#define POND_RECORD(NS, R, FIELDS)                                              \
    template <>                                                                 \
    struct pond_settings::reader::Record<NS::R> {                               \
        using Self = NS::R;                                                     \
        static constexpr std::string_view name = #R;                            \
        static constexpr Field<Self> fields[] = {FIELDS(POND_RECORD_FIELD)};    \
    }
