#pragma once
// The scene editor's default settings, for tests that build a school.

#include "pond_settings/types.hpp"

#include "fixture.hpp"

#include <stdexcept>

namespace pond_sim::test {

inline const pond_settings::types::Settings& default_settings() {
    static const pond_settings::types::Settings settings = [] {
        auto read = pond_settings::types::read_settings(pond_settings::test_support::load_fixture());
        if (!read) throw std::runtime_error(read.error());
        return *read;
    }();
    return settings;
}

inline const pond_settings::types::Koi& default_koi() { return default_settings().koi; }

// The default settings with the koi section edited.
inline pond_settings::types::Settings settings_with(void (*edit)(pond_settings::types::Koi&) = nullptr) {
    pond_settings::types::Settings settings = default_settings();
    if (edit) edit(settings.koi);
    return settings;
}

} // namespace pond_sim::test
