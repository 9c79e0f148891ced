#pragma once
// Times of day: the named slots a living scene's day is divided into, each
// beginning at a minute of the day, read from a scene file's "times" object,
// and the lookup of the slot that is current at a given minute.
//
// What it does not do: it reads nothing from disk and keeps no state; the
// JSON value comes from a scene file that the caller has loaded. Every
// function may be called from any thread.

#include "pond_settings/json.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pond_settings::times {

// The five slot names in their canonical order.
inline constexpr std::array<std::string_view, 5> slot_names = {"dawn", "day", "golden-hour", "dusk", "night"};

struct Times {
    // (slot name, start minute 0…1439). Every value made by `default_` or
    // `parse` holds at least one entry, in ascending order of start minute
    // (equal starts in the order their keys were written), each name at most
    // once.
    std::vector<std::pair<std::string, std::uint32_t>> entries;

    // The built-in day: dawn 05:30, day 07:30, golden-hour 16:30, dusk 18:00,
    // night 19:30.
    static Times default_();

    // Reads a scene's "times" value (nullptr when the scene has none). Never
    // fails: each problem appends one warning and the built-in day stands in
    // when nothing usable remains.
    static Times parse(const Json* times, std::vector<std::string>& warnings);

    // The slot names that some entry bears, in canonical order.
    std::vector<std::string_view> slots() const;

    // The slot current at `minute` of the day (any value: it is taken modulo
    // one day): the latest slot that has begun, else the day's last slot,
    // which runs on past midnight. Borrowed from `entries`.
    std::string_view slot_at(double minute) const;

    bool operator==(const Times&) const = default;
};

} // namespace pond_settings::times
