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
// Nothing of the audio system is touched before sound is first switched on:
// the start-up only marks the loops as waiting (`prepare`), and the first
// switch that would turn a track on has them loaded on a thread of their own
// (decoding takes a few hundred milliseconds), which hands them to the main
// thread to be switched. While every track is paused the audio subsystem is
// shut down too, so sound that is off costs no device and no thread.
//
// Without an audio device the loops do not load: one line, "sound: no audio
// device (<reason>)", and the program goes on silently (the audio library's
// own complaints while it looks for a device are not printed). A loop that
// does not decode: "sound: couldn't load the <name> loop".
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
    // The loops load when sound is first switched on.
    bool waiting = false;
    // A thread loads them now.
    bool loading = false;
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

// The built-in loops: "ambient" (0.6, 1 s fade), then "rain" (0.45, 2.5 s
// fade); none of them without an audio device (one line says so).
[[nodiscard]] Sound loaded_loops();
// Loads the built-in loops into `SOUND`.
void load();
// Loads the built-in loops on a thread of their own, then posts their
// hand-over: while `SOUND` still waits for them they go into it, `loaded`
// runs (to switch them as things are then), and the device closes again
// unless a track plays. A failed post drops them.
void load_later(const Post& post, std::function<void()> loaded);
// Marks the built-in loops in `SOUND` as waiting for the first switch on.
void prepare();

// What the audio thread hands out after mixing (stereo, interleaved, each
// sample −1 … 1); none stops it. For tests and measurements.
void set_tap(std::function<void(std::span<const float>)> tap);
// Whether the audio device is open.
[[nodiscard]] bool device_open();
// Whether the audio subsystem runs (it has threads of its own).
[[nodiscard]] bool audio_running();
// The frame the voice of `track` plays next.
[[nodiscard]] std::size_t position(const Track& track);

} // namespace quorel_desktop_lib::sound
