#pragma once
// The settings fixture shared by the settings tests: every section at the
// scene editor's starting values, kept as JSON files in tests/fixtures (one
// file per group of sections, each an object keyed by section name).
//
// load_fixture() merges the top-level members of every file into one object
// whose members stand in the order of the settings tree's 25 sections. A
// section named twice, or a name that is not a section, fails the load:
// fixtures must not shadow each other silently.

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#ifndef POND_SETTINGS_FIXTURES
#error "POND_SETTINGS_FIXTURES must name the fixture folder"
#endif

namespace pond_settings::test_support {

// The settings tree's sections, in declaration order.
inline constexpr std::array<std::string_view, 25> section_order = {
    "koi",           "koi-palettes",     "koi-patterns",  "tiny-fish",        "tiny-fish-schools",
    "pond-bed",      "water",            "ripples",       "lotus",            "lotus-leaves",
    "lotus-flowers", "duckweed",         "duckweed-patches", "butterflies",   "butterfly-spawns",
    "frog",          "koi-life",         "visitors",      "sparkles",         "light",
    "fireflies",     "cloud-shadows",    "canopy",        "autumn",           "sky-pool",
};

inline std::filesystem::path fixture_folder() { return std::filesystem::path(POND_SETTINGS_FIXTURES); }

inline nlohmann::ordered_json read_fixture_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open fixture " + path.string());
    return nlohmann::ordered_json::parse(in);
}

// Every section found in <dir>/*.json, in the tree's order.
inline nlohmann::ordered_json load_fixture(const std::filesystem::path& dir = fixture_folder()) {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        if (entry.is_regular_file() && entry.path().extension() == ".json") files.push_back(entry.path());
    std::sort(files.begin(), files.end());

    nlohmann::ordered_json found = nlohmann::ordered_json::object();
    for (const auto& path : files) {
        auto content = read_fixture_file(path);
        if (!content.is_object()) throw std::runtime_error(path.string() + ": not an object");
        for (auto& [key, value] : content.items()) {
            if (std::find(section_order.begin(), section_order.end(), key) == section_order.end())
                throw std::runtime_error(path.string() + ": `" + key + "` is not a settings section");
            if (found.contains(key)) throw std::runtime_error(path.string() + ": `" + key + "` given twice");
            found[key] = value;
        }
    }

    nlohmann::ordered_json merged = nlohmann::ordered_json::object();
    for (std::string_view key : section_order) {
        auto it = found.find(std::string(key));
        if (it != found.end()) merged[std::string(key)] = *it;
    }
    return merged;
}

} // namespace pond_settings::test_support
