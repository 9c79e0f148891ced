#pragma once
// The school: all life of one pond. It holds the school core (the koi, the
// settings copy, the tuning trees, the call state), the koi's life records,
// the koi's world model, the ripples, the small fish, the food, the frog,
// the butterflies, the visitors and the school's own random states, each random
// state seeded from one 32-bit pond seed by `seed_for` (or fixed), so a pond
// is reproducible from its seed.
//
// Does not: read files or clocks, or draw; times come from its caller.
// Single-threaded: a school belongs to one pond and is touched only by the
// thread that runs that pond.

#include "pond_settings/types.hpp"
#include "pond_sim/butterflies.hpp"
#include "pond_sim/feeding_memory.hpp"
#include "pond_sim/food.hpp"
#include "pond_sim/frog.hpp"
#include "pond_sim/koi.hpp"
#include "pond_sim/math.hpp"
#include "pond_sim/life_activities.hpp"
#include "pond_sim/life_ball.hpp"
#include "pond_sim/life_director.hpp"
#include "pond_sim/life_goose.hpp"
#include "pond_sim/life_greeting.hpp"
#include "pond_sim/life_memory.hpp"
#include "pond_sim/life_pond_life.hpp"
#include "pond_sim/life_types.hpp"
#include "pond_sim/life_visitors.hpp"
#include "pond_sim/life_world.hpp"
#include "pond_sim/looks.hpp"
#include "pond_sim/pads.hpp"
#include "pond_sim/ripple_system.hpp"
#include "pond_sim/school_contacts.hpp"
#include "pond_sim/school_core.hpp"
#include "pond_sim/school_feeding.hpp"
#include "pond_sim/school_food.hpp"
#include "pond_sim/school_pads.hpp"
#include "pond_sim/calendar.hpp"
#include "pond_sim/surface.hpp"
#include "pond_sim/tiny_fish.hpp"
#include "pond_sim/xorshift.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <vector>

namespace pond_sim::school {

// The seed of one of the school's random states: the salt itself for the
// default seed 0, else a 64-bit mix of salt and seed (never 0).
std::uint32_t seed_for(std::uint32_t seed, std::uint32_t salt);

// The salts of the school's random states.
inline constexpr std::uint32_t kCoreSalt = 0xC0FFEE;
inline constexpr std::uint32_t kVisitorSystemSalt = 0x600D5EED;
inline constexpr std::uint32_t kVisitorDirectorSalt = 0x7A15E0F1;
inline constexpr std::uint32_t kLifeSalt = 0x11FE5EED;
inline constexpr std::uint32_t kFrogSalt = 0x0F20C0DE;
inline constexpr std::uint32_t kRippleSalt = 0x21BB1E5;

using school_pads::kPadNumbers;
using school_pads::PadBumpMemory;

// A lotus pad bumped by a koi in this step: where, which pad, how hard.
struct PadBump {
    double x = 0;
    double y = 0;
    std::size_t pad = 0;
    double strength = 0;
};

// The koi body ranges: what `School::update_body_proportions` rescales the
// koi from.
struct BodyProportions {
    static BodyProportions of(const pond_settings::types::Koi& koi);

    pond_settings::types::Pair regular_length{};
    pond_settings::types::Pair tiny_length{};
    pond_settings::types::Pair regular_width_ratio{};
    pond_settings::types::Pair tiny_width_ratio{};
    double tiny_every = 0;
};

// What `School::find_chased_pellet` found: whether the koi's pellet is in
// the pond, and its id.
struct ChasedPellet {
    bool found = false;
    std::int64_t id = -1;
};

// The pond as the visitors see it, built by the school for one visitor
// operation (`School::visitor_env`) and not kept: the visitors' frame is
// display 0's, so points go in and come out in display 0's own coordinates
// and are moved by `origin` on their way to the pond's ripples and surface.
class PondEnv final : public life_types::VisitorEnvironment {
public:
    PondEnv(std::span<const life_types::PadEllipse> pads, const surface::SurfaceMap& surface_map,
            ripple_system::RippleSystem& ripples, const pond_settings::types::Settings& settings, double width,
            double height, math::Vec2 origin, std::array<bool, 4> walls);

    double width() const override { return width_; }
    double height() const override { return height_; }
    std::span<const life_types::PadEllipse> pads() const override { return pads_; }
    // An ambient ripple within the budget of `koi-life.ripples.ambientSlots`;
    // a request over budget is dropped.
    void ripple(life_types::VisitorRipple code, double x, double y, double strength) override;
    std::array<bool, 4> walls() const override { return walls_; }
    std::optional<surface::Sample> surface(bool full, double x, double y) const override;
    // True everywhere in a pond without a surface map; otherwise the
    // main-water flag of the map's 2-point cell nearest to the point.
    bool in_main_water(double x, double y) const override;

private:
    std::span<const life_types::PadEllipse> pads_;
    const surface::SurfaceMap& surface_map_;
    ripple_system::RippleSystem& ripples_;
    const pond_settings::types::Settings& settings_;
    double width_ = 0;
    double height_ = 0;
    math::Vec2 origin_;
    std::array<bool, 4> walls_{};
};

struct School {
    // Builds the school of a pond; seed 0 selects the fixed default seeds.
    static School new_seeded(const pond_settings::types::Settings& settings, std::uint32_t seed, double pond_width,
                             double pond_height);

    // A fresh draw from [low, high] with koi i's own random state.
    static double behavior_range(std::vector<koi::Koi>& koi, std::size_t i, double low, double high);

    // One fixed step of 1/30 s at simulation time t (step number ÷ 30),
    // after the facade has written `now_ms` and the local time.
    void update(double dt, double t);
    // The per-frame stage update at render time t' = t + alpha / 30.
    void update_stage(double render_time);
    // Installs the looks and switches on the pad reactions and the
    // creatures, once, right after the school is built.
    void attach_stage(const pond_settings::types::Grade& grade);

    // --- Changes of the pond's shape, between steps.

    // The pond takes a new size: positions and targets scale with it (koi
    // bodies move with their heads); lengths, speeds and radii stay. A
    // resize from or to a size that is not positive and finite scales
    // nothing, and a new size that is not is not taken.
    void resize(double width, double height);
    // The koi follow changed body ranges (the settings already hold the new
    // ones): each keeps its place within its range, and a koi that changes
    // between tiny and regular moves between the two ranges.
    void update_body_proportions(const BodyProportions& previous);
    // The pond is laid over a new set of displays; the rocks stay.
    void set_area(const area::Area& area);
    // A new painted surface: its first circle list becomes the rocks.
    void set_surface(const surface::SceneSurface& surface);
    // Brings the pads that the koi and the visitors see up to date.
    void sync_pads();
    // The visitor environment of display 0, for one visitor operation.
    PondEnv visitor_env();

    // --- Calls and chases.

    // The user's call at (x, y), pond points: the koi's answers, the small
    // fish fleeing, the ball flicked and the goose startled, a touch ripple.
    void call_to(double x, double y);
    // Startles every koi at once: chases end, answers are dropped, every
    // koi turns and bursts away.
    void scatter();
    // One step of koi i's chase: its pending answer, noticing a fresh call,
    // and the chase phases.
    void update_chase(std::size_t i, double dt);
    // Koi i leaves its chase, at the motion of its visit target.
    void leave_chase(std::size_t i);
    // Whether the pellet koi i chases is in the pond.
    ChasedPellet find_chased_pellet(std::size_t i) const;
    // One gulp of koi i at its mouth point.
    void gulp(std::size_t i, school_feeding::GulpRipple ripple, double strength);

    // --- Food, contacts and pads.

    // A hungry koi i that is not at food may notice a pellet and go for it;
    // a full one may go and sniff one instead.
    void notice_food(std::size_t i, double dt);
    // Koi i's food chase re-aimed at another pellet (`excluded` left out
    // when `exclude` is set), or ended when none is in reach.
    void retarget(std::size_t i, bool exclude, std::uint64_t excluded);
    // One bite of koi i at pellet `id` if it can take it now: near the
    // surface, its mouth at the pellet, hungry, and its last gulp far
    // enough along. True when it bit.
    bool try_eat(std::size_t i, std::uint64_t id);
    // The wakes of the swimming koi push the pellets aside.
    void stir_pellets(double dt);
    // Records the pads that koi brushed in this step in `pad_bumps`.
    void check_pad_bumps();
    // A ball-play koi i on its strike, (dx, dy) and `distance` from its
    // target: it hits the ball when its mouth reaches it, may pop it, and
    // strikes again or goes back to its place.
    void update_bump(std::size_t i, double dx, double dy, double distance);

    // --- The koi's own life between calls and feedings: activities, the
    // visits that carry them out, and sniffing. Times are the world
    // model's simulation time of the step.

    // Koi i's life in this step: its appetite, the end of a finished or
    // overdue activity, and at its decision time the choice of a new one.
    void update_life(std::size_t i);
    // Koi i weighs the five chosen activities and now and then starts the
    // best as a visit.
    void pick_activity_for(std::size_t i);
    // Starts koi i's visit to its life record's target as `plan` asks;
    // false, changing nothing, when the target cannot be found.
    bool begin_visit(std::size_t i, const life_activities::VisitPlan& plan);
    // The visit chase's step 7: re-aims koi i at its moving target; false,
    // after leaving the chase, when the target is gone.
    bool follow_visit(std::size_t i);
    // One step of koi i at its visit's target (chase phase Arrive), at
    // `distance` from it with the chase's `arrive_radius`.
    void investigate_visit(std::size_t i, double dt, double distance, double arrive_radius);
    // Ends koi i's activity and starts its cooldown; the chase is left as
    // it is.
    void end_activity(std::size_t i);
    // A full koi near pellets may swim up and sniff one (about one try
    // every two seconds), then not again for 20 to 40 s.
    void maybe_sniff(std::size_t i, double dt);
    // Koi i's sniffing visit to (a copy of) `pellet`: a bare visit, no
    // activity, ending in a sharp turn away.
    void begin_sniff(std::size_t i, const food::FoodPellet& pellet);
    // Koi i leaves its visit with a sharp turn to one side.
    void turn_away_from(std::size_t i);
    // Koi i's mouth point.
    math::Vec2 mouth_point(std::size_t i) const;
    // Koi i noses the lotus pad above it at (x, y).
    void nose_at_pad(std::size_t i, double x, double y);
    // Whether (x, y) lies closer than 1.15 radii to a duckweed patch.
    static bool near_duckweed(const std::vector<life_world::WorldPatch>& patches, double x, double y);
    // The frog splashed into the water at (x, y): koi watching it look.
    void frog_splashed(double x, double y);

    // --- The greeting: the koi gather at a meeting point, gulp together,
    // one flicks the water, and they scatter.

    // Starts a greeting of `kind`; false, changing nothing, when greetings
    // are off, one is running or no koi is free.
    bool greet(life_pond_life::GreetingKind kind);
    // One step of the running greeting, if any.
    void update_greeting(double dt);
    // Ends the running greeting at once: its koi are let go where they are.
    void cancel_greeting();
    // Sends koi i on its visit to its place at `angle` about the meeting
    // point; false when it cannot go.
    bool greet_send(std::size_t i, double angle);
    // Koi i flicks the water with its tail.
    void greet_flick(std::size_t i);
    // Koi i leaves the greeting, darting off along `angle`.
    void greet_dismiss(std::size_t i, double angle);
    // A greeting gulp of koi i at its mouth point.
    void greeting_gulp(std::size_t i);

    // --- The visitors and the small creatures, as the koi meet them.

    // One step of the visitors: they move (in display 0's frame), a gone
    // one leaves its slot, and the director may bring the next.
    void update_visitors(double dt);
    // A visit of `kind` starts, or a live visitor of that kind stays on
    // with a new stay.
    void bring_visitor(life_director::VisitorKind kind);
    // The sense list of the koi: the live visitors (ball first) and the
    // frog while it is in the pond.
    void rebuild_senses();
    // The koi's sense of the ball takes the ball as it is now.
    void sync_ball_sense();
    // Koi near the surface push the ball with their heads and bodies.
    void resolve_ball_contacts();
    // The goose startles the small fish near it and scares a sitting frog.
    void goose_disturbs();
    // Every fourth step, koi visiting a small-fish school herd it.
    void herd_tiny_fish(double dt);

    // --- The pond memory.

    // What is remembered now: each koi's hunger, the feeding memory and
    // the greeting times.
    life_memory::PondMemoryFile export_memory() const;
    // Restores a saved memory (the parsed file); a value that is not a
    // version-1 memory changes nothing.
    void import_memory(const pond_settings::Json& value);

    // --- Ball play and the parade.

    // The school-level step of the ball play and of the parade.
    void update_play();
    void update_parade(double dt);
    // Koi i may join or leave them (called by the life update).
    void maybe_join_play(std::size_t i);
    void hold_or_release_player(std::size_t i);
    void maybe_join_parade(std::size_t i);
    void hold_or_release_follower(std::size_t i);
    // Rewrites koi i's target offset: its ring place, line-up or
    // push-through point, or its parade place.
    void place_player(std::size_t i);
    void place_in_parade(std::size_t i);
    // One step of a striking player: lining up, waiting to align, pushing.
    void update_strike(std::size_t i);
    // Koi i lines up a strike, or goes back to its ring place.
    void begin_strike(std::size_t i);
    void back_to_ring(std::size_t i);
    // The lowest slot not held by another player (or follower).
    void assign_play_slot(std::size_t i);
    void assign_slot(std::size_t i);

    std::array<PadBumpMemory, kPadNumbers> pad_bump_memory{};
    life_world::WorldBuilder world;
    frog::Frog frog;
    life_visitors::VisitorSystem<life_ball::Ball, life_goose::Goose> visitors;
    std::optional<looks::LooksState> looks;  // absent until the stage is attached
    school_core::SchoolCore core;
    ripple_system::RippleSystem ripples;
    tiny_fish::TinyFishSchools tiny_fish;
    food::FoodSystem food;
    pads::PadCache pad_cache;
    // The lotus pads as (x, y, radius, second radius) in the pad cache's
    // order, and moved into display 0's frame for the visitors (kept only
    // while display 0 does not lie at the origin).
    std::vector<life_types::PadEllipse> pad_list;
    std::vector<life_types::PadEllipse> visitor_pads;
    double pad_list_key = 0;  // the pad cache's key when `pad_list` was built
    surface::SceneSurface surface;
    surface::SurfaceMap surface_map;
    std::vector<life_activities::LifeRecord> life;
    // Koi per activity, recounted at every choice; the plan of the visit
    // being started.
    std::array<std::uint8_t, 8> activity_counts{};
    life_activities::VisitPlan visit_plan;
    butterflies::Butterflies butterflies;
    // Who chases which pellet in this step, and the step's contacts.
    school_food::FeedingSurvey feeding_survey;
    school_contacts::ContactResult contact_result;
    life_director::VisitorDirector director;
    // The last ball and goose settings built for a visit.
    life_ball::BallConfig ball_config;
    life_goose::GooseConfig goose_config;
    // The frog's sense record while it is in the pond, the frog
    // disturbances the goose queued and when it last queued one, and the
    // herding's count of steps and time since it last acted.
    std::optional<life_visitors::VisitorSense> frog_record;
    double last_goose_scare = -std::numeric_limits<double>::infinity();
    std::uint32_t herd_counter = 0;
    double herd_time = 0;
    math::Vec2 play_centre;
    double clock = 0;  // seconds since construction
    double now_ms = 0; // Unix milliseconds, written before every step
    sim::LocalTime local_time; // the calendar's, written before every step
    feeding_memory::FeedingMemory feeding_memory;
    std::uint64_t change_count = 0;
    double stage_time = -1.0;
    XorShift32 visitor_rng;
    XorShift32 life_rng;
    // The step's own lists: this step's pad bumps and goose disturbances of
    // the frog, the koi as threats to the small fish, and per koi the
    // chosen direction, speed and urgency and the depth for drawing order.
    std::vector<PadBump> pad_bumps;
    std::vector<math::Vec2> frog_disturbances;
    std::vector<tiny_fish::FishThreat> fish_threats;
    std::array<math::Vec2, school_core::kKoiCapacity> steering{};
    std::array<float, school_core::kKoiCapacity> desired_speed{};
    std::array<float, school_core::kKoiCapacity> urgency{};
    std::array<double, school_core::kKoiCapacity> depth_list{};
    bool pad_bumps_on = false;
    bool creatures_on = false;

    // The greeting and its working lists (room for 48 koi, kept between
    // greetings).
    life_pond_life::GreetingRun greeting;
    math::Vec2 greeting_point;
    bool greeting_calm = false;
    double last_greeted_at = 0; // Unix milliseconds
    double last_seen_at = 0;    // Unix milliseconds, written by the host
    std::vector<std::size_t> greet_candidates;
    std::vector<double> greet_temperaments;
    std::vector<life_pond_life::GreetingParticipant> greet_plan;
    life_greeting::GreetingPlanner greeting_planner;

    // Ball play and the parade.
    bool play_running = false;
    double next_strike_at = 0;
    std::uint64_t players = 0;
    std::uint64_t strikers = 0;
    double play_koi_length = 0;
    bool parade_running = false;
    bool parade_holding = false;
    bool parade_heading_set = false;
    double parade_heading = 0;
    double parade_koi_length = 0;
    std::uint64_t followers = 0;
    std::array<bool, 64> slot_marks{};

private:
    School(const pond_settings::types::Settings& settings, std::uint32_t seed, double pond_width, double pond_height);
};

} // namespace pond_sim::school
