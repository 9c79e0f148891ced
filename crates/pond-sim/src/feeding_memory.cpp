/*
 * Remembers where and at what time of day the fish are fed, as weights in a 12 by 8 grid over the
 * pond and in half-hour bins. record_feed adds to both; usual_time_near and spot read them back as
 * an expectation from 0 to 1 and a likely place. All three call decay first, so old feedings fade
 * by a half-life before weights are added or compared. to_json and from_json carry the state
 * between runs.
 */
#include "pond_sim/feeding_memory.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <string_view>

namespace pond_sim::feeding_memory {

namespace {

using pond_settings::Json;

// Clicks farther apart than this (in normalised pond units) are two
// feedings even inside one session.
constexpr double kSameFeedingDistance = 0.15;
constexpr double kDayMs = 86'400'000.0;
// Values this small are written as 0, so a long-faded memory saves short.
constexpr double kWriteFloor = 0.0001;

// min and max that ignore a NaN operand, so a NaN click lands on an edge.
double clamp(double value, double low, double high) { return std::fmin(std::fmax(value, low), high); }

// The pointer refers into the given object and is null for a missing key, a case the checks below
// accept.
const Json* member(const Json& object, std::string_view key) {
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

bool number_equal_to(const Json* value, double expected) {
    return value != nullptr && value->is_number() && value->get<double>() == expected;
}

Json written(double value) { return Json(value < kWriteFloor ? 0.0 : value); }

template <std::size_t N>
Json written_array(const std::array<double, N>& values) {
    Json array = Json::array();
    for (double v : values) array.push_back(written(v));
    return array;
}

} // namespace

// Multiplies every weight by 2 to the power of minus the elapsed half-lives: 6 days at a half-life
// of 3 leave a quarter. A mark of 0 or less means no start time yet, so the first call just sets
// it. While decay is switched off the mark stays put, and the whole gap counts once it is on
// again.
void FeedingMemory::decay(double now, double days) {
    if (decayed_at <= 0) {
        decayed_at = now;
        return;
    }
    if (now <= decayed_at) {
        // The clock was set back. Moving the mark back too lets fading resume from the new time,
        // and no weight grows.
        decayed_at = std::fmin(decayed_at, now);
        return;
    }
    // A half-life that is not a positive number (NaN included) switches
    // decay off rather than turning every weight into NaN.
    if (!(days > 0)) return;
    const double factor = std::exp2(-(now - decayed_at) / (days * kDayMs));
    // Too little time has passed to matter. The mark is not moved, so short gaps add up instead of
    // being lost; at a half-life of 30 days this covers about 3.7 seconds.
    if (factor > 0.999999) return;
    for (double& w : weights) w *= factor;
    for (double& b : half_hours) b *= factor;
    decayed_at = now;
}

void FeedingMemory::record_feed(const sim::LocalTime& local, const pond_settings::types::KoiLifeMemory& settings,
                                double x, double y, double now) {
    x = clamp(x, 0, 1);
    y = clamp(y, 0, 1);
    decay(now, settings.half_life_days);

    const double since = now - last_feed_at;
    // No earlier feeding, or one that lies in the future after a clock change, starts a new
    // session.
    const bool in_session = last_feed_at > 0 && since >= 0 && since <= settings.session_gap_seconds * 1000;
    const double moved = std::hypot(x - last_feed_x, y - last_feed_y);
    // Stored before the early return, so each click is compared with the one just before it. With
    // a gap of 600 seconds, clicks at 0, 8 and 16 minutes count as one feeding.
    last_feed_at = now;
    last_feed_x = x;
    last_feed_y = y;
    if (in_session && moved <= kSameFeedingDistance) return;

    // Bilinear splat of a total weight of 1 round the click.
    const double gx = clamp(12 * x - 0.5, 0, 11);
    const double gy = clamp(8 * y - 0.5, 0, 7);
    // Stopping at column 10 and row 6 keeps the neighbour at + 1 inside the grid. x = 0.5 gives gx
    // = 5.5 and splits evenly between columns 5 and 6; x = 1 gives c = 10 with fx = 1, all of it
    // in column 11.
    const auto c = static_cast<std::size_t>(std::fmin(std::floor(gx), 10));
    const auto r = static_cast<std::size_t>(std::fmin(std::floor(gy), 6));
    const double fx = gx - static_cast<double>(c);
    const double fy = gy - static_cast<double>(r);
    weights[r * kColumns + c] += (1 - fx) * (1 - fy);
    weights[r * kColumns + c + 1] += fx * (1 - fy);
    weights[(r + 1) * kColumns + c] += (1 - fx) * fy;
    weights[(r + 1) * kColumns + c + 1] += fx * fy;

    // 14:35 falls into bin 29.
    const std::size_t bin = std::size_t{local.hour} * 2 + (local.minute >= 30 ? 1 : 0);
    half_hours[std::min(bin, kHalfHours - 1)] += 1;
}

double FeedingMemory::usual_time_near(const sim::LocalTime& local,
                                      const pond_settings::types::KoiLifeMemory& settings, double now) {
    decay(now, settings.half_life_days);

    constexpr std::size_t n = kHalfHours;
    for (std::size_t i = 0; i < n; ++i) {
        // Averages each bin with its neighbours, wrapping round midnight, so a habit split over
        // two bins still forms one peak.
        smoothed[i] = 0.25 * half_hours[(i + n - 1) % n] + 0.5 * half_hours[i] + 0.25 * half_hours[(i + 1) % n];
    }
    std::optional<std::size_t> peak;
    for (std::size_t i = 0; i < n; ++i) {
        if (smoothed[i] > 0 && (!peak || smoothed[i] > smoothed[*peak])) peak = i;
    }
    if (!peak) return 0;
    const std::size_t p = *peak;

    double window = 0;
    // Sums the unsmoothed bins from two before the peak to two after it. Adding n first keeps the
    // unsigned index from going below zero.
    for (std::size_t k = 0; k < 5; ++k) window += half_hours[(p + n - 2 + k) % n];
    // Asks for 70 % of the wanted sessions, as faded ones weigh less than 1: a minimum of 5 needs
    // 3.5. A NaN fails as well.
    if (!(window >= 0.7 * settings.min_sessions)) return 0;

    const double minutes = 60.0 * local.hour + local.minute + local.second / 60;
    const double centre = 30.0 * static_cast<double>(p) + 15;
    // Finds the signed distance to the peak the short way round the clock. At 23:50 with a centre
    // of 00:15, 1430 - 15 + 720 wraps to 695, so delta is -25 minutes.
    double around = std::fmod(minutes - centre + 720, 1440.0);
    if (around < 0) around += 1440;
    // Adding 1440 to a tiny negative remainder can round to exactly 1440.
    if (around >= 1440) around -= 1440;
    const double delta = around - 720;

    // Expectation climbs to 1 over expect_minutes before the centre and falls to 0 in the 30
    // minutes after it.
    if (delta <= 0) {
        const double ramp = settings.expect_minutes;
        if (ramp > 0) return clamp(1 + delta / ramp, 0, 1);
        return delta == 0 ? 1.0 : 0.0;
    }
    return clamp(1 - delta / 30, 0, 1);
}

std::optional<FeedSpot> FeedingMemory::spot(const pond_settings::types::KoiLifeMemory& settings, double now) {
    decay(now, settings.half_life_days);

    std::optional<std::size_t> peak;
    for (std::size_t i = 0; i < kCells; ++i) {
        if (weights[i] > 0 && (!peak || weights[i] > weights[*peak])) peak = i;
    }
    if (!peak) return std::nullopt;
    const std::size_t c = *peak % kColumns;
    const std::size_t r = *peak / kColumns;

    double total = 0;
    double sx = 0;
    double sy = 0;
    // Takes in the cells round the peak, because one click is spread over up to four. The block is
    // cut off at the grid's edges, and testing for 0 first avoids unsigned wraparound.
    for (std::size_t row = r == 0 ? 0 : r - 1; row <= std::min(r + 1, kRows - 1); ++row) {
        for (std::size_t column = c == 0 ? 0 : c - 1; column <= std::min(c + 1, kColumns - 1); ++column) {
            const double w = weights[row * kColumns + column];
            total += w;
            sx += w * (static_cast<double>(column) + 0.5);
            sy += w * (static_cast<double>(row) + 0.5);
        }
    }
    if (total < 0.7 * settings.min_sessions) return std::nullopt;
    // Weighted mean of cell centres, scaled back to 0 to 1: equal weights in columns 5 and 6 give
    // 6 / 12 = 0.5. The total is above 0 here because the peak is.
    return FeedSpot{sx / total / 12, sy / total / 8, total};
}

Json FeedingMemory::to_json() const {
    Json grid = Json::object();
    grid["w"] = 12;
    grid["h"] = 8;
    grid["weights"] = written_array(weights);

    Json out = Json::object();
    out["decayedAt"] = Json(decayed_at);
    out["grid"] = std::move(grid);
    out["halfHours"] = written_array(half_hours);
    out["lastFeedAt"] = Json(last_feed_at);
    out["lastFeedX"] = Json(last_feed_x);
    out["lastFeedY"] = Json(last_feed_y);
    return out;
}

// A bad grid size or array discards everything and yields an empty memory, while a bad time or
// position merely becomes 0. Weights are capped at kMaxWeight.
FeedingMemory FeedingMemory::from_json(const Json* value) {
    if (value == nullptr || !value->is_object()) return {};
    const Json* grid = member(*value, "grid");
    if (grid == nullptr || !grid->is_object()) return {};
    if (!number_equal_to(member(*grid, "w"), 12) || !number_equal_to(member(*grid, "h"), 8)) return {};
    const auto grid_weights = finite_array<kCells>(member(*grid, "weights"));
    if (!grid_weights) return {};
    const auto bins = finite_array<kHalfHours>(member(*value, "halfHours"));
    if (!bins) return {};

    FeedingMemory memory;
    memory.weights = *grid_weights;
    memory.half_hours = *bins;
    for (double& w : memory.weights) w = std::fmin(w, kMaxWeight);
    for (double& b : memory.half_hours) b = std::fmin(b, kMaxWeight);
    memory.decayed_at = finite_or(member(*value, "decayedAt"));
    memory.last_feed_at = finite_or(member(*value, "lastFeedAt"));
    memory.last_feed_x = clamp(finite_or(member(*value, "lastFeedX")), 0, 1);
    memory.last_feed_y = clamp(finite_or(member(*value, "lastFeedY")), 0, 1);
    return memory;
}

// Rejects the whole array for a wrong length or a single element that is negative, not finite or
// not a number.
template <std::size_t N>
std::optional<std::array<double, N>> finite_array(const Json* value) {
    if (value == nullptr || !value->is_array() || value->size() != N) return std::nullopt;
    std::array<double, N> out{};
    for (std::size_t i = 0; i < N; ++i) {
        const Json& element = (*value)[i];
        if (!element.is_number()) return std::nullopt;
        const double v = element.get<double>();
        if (!std::isfinite(v) || v < 0) return std::nullopt;
        out[i] = v;
    }
    return out;
}

// The template's body lives in this source file, so other files can link against just these two
// sizes.
template std::optional<std::array<double, kCells>> finite_array<kCells>(const Json*);
template std::optional<std::array<double, kHalfHours>> finite_array<kHalfHours>(const Json*);

double finite_or(const Json* value) {
    if (value == nullptr || !value->is_number()) return 0;
    const double v = value->get<double>();
    return std::isfinite(v) ? v : 0;
}

} // namespace pond_sim::feeding_memory
