#pragma once
// A scene library in a temporary folder for the composition benchmarks,
// removed again when the benchmark ends: the defaults are the whole settings
// fixture and the schema describes every setting in it; the scene
// "koi-pond" sets every setting, its "dusk" theme a few sections and the
// grade, the user's overrides a few water keys.

#include "pond_settings/lib.hpp"

#include "fixture.hpp"

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace bench_support {

namespace fs = std::filesystem;
using pond_settings::Json;

// A schema node that accepts `value` and everything of its shape.
inline Json node_for(const Json& value) {
    if (value.is_object()) {
        Json properties = Json::object();
        for (const auto& [key, member] : value.items()) properties[key] = node_for(member);
        return {{"properties", std::move(properties)}};
    }
    if (value.is_boolean()) return {{"x-kind", "bool"}};
    if (value.is_number()) return {{"x-kind", "num"}, {"minimum", -1e9}, {"maximum", 1e9}};
    if (value.is_string()) {
        const auto& text = value.get_ref<const std::string&>();
        return {{"x-kind", text.size() == 7 && text[0] == '#' ? "color" : "text"}};
    }
    if (value.is_array()) {
        bool numbers = !value.empty();
        for (const auto& item : value) numbers = numbers && item.is_number();
        if (numbers && value.size() == 2) return {{"x-kind", "vec2"}};
        if (numbers && value.size() == 3) return {{"x-kind", "rgb"}};
        Json items = value.empty() ? Json::object() : node_for(value[0]);
        return {{"x-kind", "list"}, {"anyOf", Json::array({{{"type", "array"}, {"items", std::move(items)}}})}};
    }
    return Json::object();
}

inline void write(const fs::path& file, const std::string& content) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
}

class BenchLibrary {
public:
    BenchLibrary() {
        std::string pattern = (fs::temp_directory_path() / "quorel-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        base_ = pattern;

        const Json defaults = pond_settings::test_support::load_fixture();
        Json schema = {{"$defs", {{"settings", node_for(defaults)}}}};
        schema["$defs"]["settings"]["properties"]["lotus-leaves"]["x-count-from"] = "/lotus/visibleLeafCount";
        const fs::path shipped = base_ / "shipped";
        write(shipped / "settings.schema.json", schema.dump(2));
        write(shipped / "defaults.json", defaults.dump(2));
        write(shipped / "scenes/koi-pond.json", Json{{"name", "Koi pond"}, {"settings", defaults}}.dump(2));
        write(shipped / "themes/koi-pond/dusk.json", R"({
          "grade": {"tint": [1.02, 0.9, 0.8], "brightness": 0.92, "contrast": 1.06, "saturation": 0.95,
                    "vignette": 0.3, "cloudStrength": 0.1, "lightColor": [1, 0.7, 0.45], "lightStrength": 0.16,
                    "lightDirection": [-0.58, 0.82], "rainStrength": 0},
          "settings": {
            "water": {"clarity": 0.2, "colorTint": "#e0c8a0", "windSurface": {"sheen": 0.12}},
            "light": )" + defaults["light"].dump() + R"(,
            "fireflies": )" + defaults["fireflies"].dump() + R"(
          }})");
        write(base_ / "user/overrides/koi-pond.json",
              R"({"water": {"showCurrentEffect": false, "currentBrightness": 0.8}, "koi": {"initialCount": 12}})");

        auto library = pond_settings::Library::open(base_ / "user", shipped);
        if (!library) std::abort();
        library_.emplace(std::move(*library));
    }
    ~BenchLibrary() {
        std::error_code error;
        fs::remove_all(base_, error);
    }

    const pond_settings::Library& library() const { return *library_; }
    // The user's library folder, for files a benchmark adds.
    fs::path user() const { return base_ / "user"; }

private:
    fs::path base_;
    std::optional<pond_settings::Library> library_;
};

} // namespace bench_support
