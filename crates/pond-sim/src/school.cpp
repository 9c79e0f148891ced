#include "pond_sim/school.hpp"

#include "pond_settings/stop.hpp"

#include <string>

namespace pond_sim::school {

std::uint32_t seed_for(std::uint32_t seed, std::uint32_t salt) {
    if (seed == 0) return salt;
    std::uint64_t z = (static_cast<std::uint64_t>(salt) << 32) | seed;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    const auto r = static_cast<std::uint32_t>(z ^ (z >> 31));
    return r == 0 ? salt : r;
}

School School::new_seeded(const pond_settings::types::Settings& settings, std::uint32_t seed, double pond_width,
                          double pond_height) {
    return School(settings, seed, pond_width, pond_height);
}

School::School(const pond_settings::types::Settings& settings, std::uint32_t seed, double pond_width,
               double pond_height)
    : world(settings, pond_width, pond_height),
      frog(seed_for(seed, kFrogSalt), settings.frog),
      visitors(seed_for(seed, kVisitorSystemSalt)),
      core(settings, seed_for(seed, kCoreSalt), pond_width, pond_height),
      ripples(settings.ripples, seed_for(seed, kRippleSalt)),
      tiny_fish(settings, pond_width, pond_height),
      butterflies(pond_width, pond_height),
      play_centre{pond_width / 2, pond_height / 2},
      visitor_rng{seed_for(seed, kVisitorDirectorSalt)},
      life_rng{seed_for(seed, kLifeSalt)} {
    life.reserve(school_core::kKoiCapacity);
    for (std::size_t i = 0; i < school_core::kKoiCapacity; ++i) life.emplace_back(i);
    butterflies.refresh_config(settings, false);
    pad_bumps.reserve(kPadNumbers);
    frog_disturbances.reserve(4);
    fish_threats.reserve(school_core::kKoiCapacity);
}

double School::behavior_range(std::vector<koi::Koi>& koi, std::size_t i, double low, double high) {
    if (i >= koi.size()) pond_settings::stop("koi index " + std::to_string(i) + " out of range");
    return koi[i].rng.range(low, high);
}

} // namespace pond_sim::school
