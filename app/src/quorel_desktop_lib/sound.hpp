#pragma once
// Ambient sound: two looping tracks behind the pond, the pond ambience and
// rain, played with SDL2_mixer from Ogg Vorbis loops built into the program.
//
// `track` decodes a loop once; `switch_` turns a track on (it plays on from
// where it paused, fading up to its volume) or off (it fades to silence and,
// unless switched on again meanwhile, pauses `fade` + 0.1 s later, keeping
// its position). Fades are ramps of one small step a sample, so a change of
// volume never clicks. While every loaded track is paused the audio device
// is closed, so that a silent stream keeps no output awake; the next switch
// on opens it again. Mixers show the stream as "Quorel".
//
// Without an audio device a loop does not load: "sound: couldn't load the
// <name> loop", and the program goes on silently.
//
// Threads: `SOUND` and the tracks on the main thread only; the fade thread
// only sleeps and posts; the mixing runs on SDL's audio thread.

#include "quorel_desktop_lib/framework.hpp"
#include "quorel_desktop_lib/main_cell.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

namespace quorel_desktop_lib::sound {

// One loop's samples and where it plays (shared with the audio thread).
struct Voice;

// One loaded loop.
struct Track {
    std::shared_ptr<Voice> player;
    double fade = 0;              // seconds, of a fade in and of a fade out
    std::uint64_t generation = 0; // switches made on this track
    float volume = 0;             // when on
    bool playing = false;         // as asked by the last switch
};

struct Sound {
    std::optional<Track> ambient;
    std::optional<Track> rain;
};

// The main thread's sound record; none until first used.
inline MainCell<std::optional<Sound>> SOUND;

// Finds a track of `SOUND` again.
using Finder = std::optional<Track>& (*)(Sound& sound);
// Hands work to the main thread; false when it could not.
using Post = std::function<bool(framework::Work)>;

// Decodes the loop `bytes` (Ogg Vorbis or WAV). None, after the line
// "sound: couldn't load the <name> loop", without a device or on bad data.
[[nodiscard]] std::optional<Track> track(std::span<const std::uint8_t> bytes, std::string_view name, float volume,
                                         double fade);

// Switches `track` on or off (nothing when it already is); an off starts the
// fade thread with a delay of the fade + 0.1 s.
void switch_(const Post& post, Track& track, bool on, Finder finder);
void switch_(const framework::AppHandle& app, Track& track, bool on, Finder finder);

// Sleeps `delay`, then posts `pause_on_main`; a failed post is dropped.
void fade_thread(Post post, std::chrono::nanoseconds delay, Finder finder, std::uint64_t generation);
// Pauses the found track when no switch came after `generation` and it is
// off; closes the device once every track is paused.
void pause_on_main(Finder finder, std::uint64_t generation);

// Loads the built-in loops into `SOUND`: "ambient" (0.6, 1 s fade), then
// "rain" (0.45, 2.5 s fade).
void load();

// What the audio thread hands out after mixing (stereo, interleaved, each
// sample −1 … 1); none stops it. For tests and measurements.
void set_tap(std::function<void(std::span<const float>)> tap);
// Whether the audio device is open.
[[nodiscard]] bool device_open();
// The frame the voice of `track` plays next.
[[nodiscard]] std::size_t position(const Track& track);

} // namespace quorel_desktop_lib::sound
