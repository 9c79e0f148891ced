// The preferences file: any text read as "prefs.json" is. A record that
// reads, once sanitized, is written in both forms and reads back the same.

#include "fuzz_support.hpp"

#include "quorel_desktop_lib/prefs.hpp"

namespace prefs = quorel_desktop_lib::prefs;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto record = prefs::read_prefs(quorel_fuzz::text_of(data, size));
    if (!record) return 0;
    const prefs::Prefs clean = record->sanitized();
    quorel_fuzz::require(clean.sanitized() == clean, "sanitizing twice changes nothing");
    for (const prefs::Form form : {prefs::Form::Indented, prefs::Form::Compact}) {
        const auto back = prefs::read_prefs(clean.serialize(form));
        quorel_fuzz::require(back.has_value(), "a written record reads");
        quorel_fuzz::require(*back == clean, "a written record reads back the same");
    }
    return 0;
}
