// The settings reader: any text read as a library file is (the strict JSON
// reader); a value that reads is checked as a settings layer against the
// shipped schema and defaults, laid over the defaults and read as a whole
// settings tree, as a composition does.

#include "fuzz_support.hpp"

#include "json_text.hpp"
#include "pond_settings/layer.hpp"
#include "pond_settings/lib.hpp"
#include "pond_settings/types.hpp"

#include <nlohmann/json.hpp>

#include <cstdlib>

namespace {

const pond_settings::Library& shipped() {
    static const pond_settings::Library library = [] {
        auto opened = pond_settings::Library::open(std::nullopt, QUOREL_LIBRARY_DIR);
        if (!opened) std::abort();
        return std::move(*opened);
    }();
    return library;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto value = pond_settings::json_text::parse(quorel_fuzz::text_of(data, size));
    if (!value) return 0;
    const pond_settings::Library& library = shipped();
    (void)pond_settings::types::read_settings(*value);
    auto [checked, warnings] = pond_settings::layer::check_settings(library.schema, *library.defaults, &*value);
    pond_settings::Json composed = *library.defaults;
    if (checked.is_object()) {
        for (auto& [key, section] : checked.items())
            if (composed.contains(key)) composed[key] = section;
    }
    (void)pond_settings::types::read_settings(composed);
    return 0;
}
