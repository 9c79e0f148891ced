#pragma once
// The default scene's settings, read once for the run from the shipped
// fixture; a fixture that does not read throws, failing the run.

#include "pond_settings/types.hpp"

#include "fixture.hpp"

#include <stdexcept>

namespace bench_support {

inline const pond_settings::types::Settings& default_settings() {
    static const pond_settings::types::Settings settings = [] {
        auto read = pond_settings::types::read_settings(pond_settings::test_support::load_fixture());
        if (!read) throw std::runtime_error(read.error());
        return *read;
    }();
    return settings;
}

} // namespace bench_support
