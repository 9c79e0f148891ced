#include "quorel_desktop_lib/sound.hpp"

#include "quorel_desktop_lib/assets.hpp"

#include <SDL.h>
#include <SDL_mixer.h>
#include <alsa/error.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace quorel_desktop_lib::sound {

// The loops built into the program (app/sounds/loops).
const assets::Assets& loops();

// Every loop is decoded to, and mixed at, this one format; the device is
// opened without allowing changes, so SDL converts to the hardware's format
// and the decoded samples stay valid across a close and a reopen.
constexpr int RATE = 48000;
constexpr int CHANNELS = 2;

struct Voice {
    std::vector<std::int16_t> samples; // interleaved stereo frames
    std::size_t frame = 0;             // the next frame to play
    float gain = 0;
    float target = 0;
    float step = 0; // gain change per frame while ramping
    bool paused = true;
};

namespace {

// The device and the voices the audio thread mixes. `mutex` guards the
// voices' state and the tap; it is never held while the device opens or
// closes (closing waits for the audio thread).
struct Mixer {
    std::mutex mutex;
    std::vector<std::shared_ptr<Voice>> voices;
    std::function<void(std::span<const float>)> tap;
    std::vector<float> tapped;
    bool open = false;
    bool initialised = false;
};

Mixer& mixer() {
    static Mixer* const instance = new Mixer;
    return *instance;
}

void mix(void* /*data*/, Uint8* stream, int length) {
    Mixer& m = mixer();
    const std::size_t count = static_cast<std::size_t>(length) / sizeof(std::int16_t);
    auto* out = reinterpret_cast<std::int16_t*>(stream);
    const std::lock_guard lock(m.mutex);
    m.tapped.assign(count, 0.0F);
    for (const std::shared_ptr<Voice>& voice : m.voices) {
        if (voice->paused || voice->samples.empty()) continue;
        const std::size_t frames = voice->samples.size() / CHANNELS;
        for (std::size_t i = 0; i + 1 < count; i += CHANNELS) {
            if (voice->gain != voice->target) {
                const float next = voice->gain < voice->target ? std::min(voice->gain + voice->step, voice->target)
                                                               : std::max(voice->gain - voice->step, voice->target);
                voice->gain = next;
            }
            const std::size_t at = voice->frame * CHANNELS;
            for (int c = 0; c < CHANNELS; ++c) {
                m.tapped[i + c] += voice->gain * static_cast<float>(voice->samples[at + c]) / 32768.0F;
            }
            voice->frame = (voice->frame + 1) % frames;
        }
    }
    for (std::size_t i = 0; i < count; ++i) {
        m.tapped[i] = std::clamp(m.tapped[i], -1.0F, 1.0F);
        out[i] = static_cast<std::int16_t>(std::lround(m.tapped[i] * 32767.0F));
    }
    if (m.tap) m.tap(m.tapped);
}

// ALSA reports every device it fails to open on standard error by itself;
// while the audio library looks for a device those reports are dropped, and
// what failed is told once from the library's own error.
void ignore_alsa_report(const char*, int, const char*, int, const char*, ...) {}

class QuietAlsa {
public:
    QuietAlsa() { snd_lib_error_set_handler(ignore_alsa_report); }
    QuietAlsa(const QuietAlsa&) = delete;
    QuietAlsa& operator=(const QuietAlsa&) = delete;
    ~QuietAlsa() { snd_lib_error_set_handler(nullptr); }
};

// Opens the device with the mixing hook; false, with SDL's error, when there
// is none.
bool open_device() {
    Mixer& m = mixer();
    if (m.open) return true;
    const QuietAlsa quiet;
    if (!m.initialised) {
        // Mixers list the stream under the program's own name.
        SDL_SetHint(SDL_HINT_APP_NAME, "Quorel");
        SDL_SetHint(SDL_HINT_AUDIO_DEVICE_STREAM_NAME, "Ambient sound");
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return false;
        (void)Mix_Init(MIX_INIT_OGG);
        m.initialised = true;
    }
    if (Mix_OpenAudioDevice(RATE, AUDIO_S16SYS, CHANNELS, 1024, nullptr, 0) != 0) {
        // No device: nothing of the audio system stays behind.
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        m.initialised = false;
        return false;
    }
    Mix_HookMusic(mix, nullptr);
    m.open = true;
    return true;
}

// Closes the device once every voice is paused, and shuts the audio
// subsystem down with it (its threads included).
void close_if_silent() {
    Mixer& m = mixer();
    if (!m.open) return;
    {
        const std::lock_guard lock(m.mutex);
        if (std::ranges::any_of(m.voices, [](const auto& voice) { return !voice->paused; })) return;
    }
    Mix_HookMusic(nullptr, nullptr);
    Mix_CloseAudio();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    m.initialised = false;
    m.open = false;
}

std::optional<Track> loaded(std::span<const std::uint8_t> bytes, float volume, double fade) {
    if (!open_device()) return std::nullopt;
    SDL_RWops* source = SDL_RWFromConstMem(bytes.data(), static_cast<int>(bytes.size()));
    if (source == nullptr) return std::nullopt;
    Mix_Chunk* chunk = Mix_LoadWAV_RW(source, 1);
    if (chunk == nullptr) return std::nullopt;
    auto voice = std::make_shared<Voice>();
    const auto* samples = reinterpret_cast<const std::int16_t*>(chunk->abuf);
    voice->samples.assign(samples, samples + chunk->alen / sizeof(std::int16_t));
    voice->samples.resize(voice->samples.size() / CHANNELS * CHANNELS);
    Mix_FreeChunk(chunk);
    if (voice->samples.empty()) return std::nullopt;
    {
        const std::lock_guard lock(mixer().mutex);
        mixer().voices.push_back(voice);
    }
    return Track{.player = std::move(voice), .fade = fade, .generation = 0, .volume = volume, .playing = false};
}

} // namespace

namespace {

// `loaded`, saying so when it fails; the device stays as it is.
std::optional<Track> decoded(std::span<const std::uint8_t> bytes, std::string_view name, float volume, double fade) {
    std::optional<Track> made = loaded(bytes, volume, fade);
    if (!made) std::fprintf(stderr, "sound: couldn't load the %.*s loop\n", static_cast<int>(name.size()), name.data());
    return made;
}

} // namespace

std::optional<Track> track(std::span<const std::uint8_t> bytes, std::string_view name, float volume, double fade) {
    std::optional<Track> made = decoded(bytes, name, volume, fade);
    close_if_silent();
    return made;
}

void switch_(const Post& post, Track& track, bool on, Finder finder) {
    if (on == track.playing) return;
    track.playing = on;
    ++track.generation;
    if (on) (void)open_device();
    {
        const std::lock_guard lock(mixer().mutex);
        Voice& voice = *track.player;
        voice.target = on ? track.volume : 0.0F;
        // The whole way from silence to the volume takes the fade; a fade
        // taken over half-way keeps that pace.
        voice.step = track.fade > 0 ? static_cast<float>(track.volume / (track.fade * RATE)) : 1.0F;
        if (on) voice.paused = false;
    }
    if (on) return;
    const auto delay = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::duration<double>(track.fade + 0.1));
    try {
        std::thread(fade_thread, post, delay, finder, track.generation).detach();
    } catch (const std::system_error&) {
        // No thread: the track stays on at volume 0.
    }
}

void switch_(const framework::AppHandle& app, Track& track, bool on, Finder finder) {
    switch_([app](framework::Work work) { return app.run_on_main_thread(std::move(work)); }, track, on, finder);
}

void fade_thread(Post post, std::chrono::nanoseconds delay, Finder finder, std::uint64_t generation) {
    std::this_thread::sleep_for(delay);
    (void)post([finder, generation] { pause_on_main(finder, generation); });
}

void pause_on_main(Finder finder, std::uint64_t generation) {
    {
        auto sound = SOUND.write();
        if (!sound->has_value()) return;
        std::optional<Track>& found = finder(**sound);
        if (!found || found->generation != generation || found->playing) return;
        const std::lock_guard lock(mixer().mutex);
        found->player->paused = true;
    }
    close_if_silent();
}

namespace {

// The built-in loops, decoded for the device, which stays open.
Sound decoded_loops() {
    Sound sound;
    if (!open_device()) {
        std::fprintf(stderr, "sound: no audio device (%s)\n", SDL_GetError());
        return sound;
    }
    const auto bytes = [](std::string_view path) {
        std::optional<assets::Asset> asset = loops().get(path);
        return asset ? std::move(asset->bytes) : std::vector<std::uint8_t>();
    };
    sound.ambient = decoded(bytes("/ambient.ogg"), "ambient", 0.6F, 1.0);
    sound.rain = decoded(bytes("/rain.ogg"), "rain", 0.45F, 2.5);
    return sound;
}

// On the main thread: the loops a thread loaded.
void take_loops(Sound loops, const std::function<void()>& loaded) {
    {
        auto record = SOUND.write();
        if (!record->has_value() || !(*record)->waiting) return;
        **record = std::move(loops);
    }
    if (loaded) loaded();
    close_if_silent();
}

} // namespace

Sound loaded_loops() {
    Sound sound = decoded_loops();
    close_if_silent();
    return sound;
}

void load() {
    Sound sound = loaded_loops();
    *SOUND.write() = std::move(sound);
}

void load_later(const Post& post, std::function<void()> loaded) {
    const auto work = [post, loaded = std::move(loaded)] {
        Sound loops = decoded_loops();
        // What SDL keeps for this thread (its error text) goes with it.
        SDL_TLSCleanup();
        (void)post([loops = std::move(loops), loaded] { take_loops(loops, loaded); });
    };
    try {
        std::thread(work).detach();
    } catch (const std::system_error&) {
        // No thread: they load here.
        take_loops(decoded_loops(), loaded);
    }
}

void prepare() { *SOUND.write() = Sound{.ambient = std::nullopt, .rain = std::nullopt, .waiting = true}; }

void set_tap(std::function<void(std::span<const float>)> tap) {
    const std::lock_guard lock(mixer().mutex);
    mixer().tap = std::move(tap);
}

bool device_open() { return mixer().open; }

bool audio_running() { return SDL_WasInit(SDL_INIT_AUDIO) != 0; }

std::size_t position(const Track& track) {
    const std::lock_guard lock(mixer().mutex);
    return track.player->frame;
}

} // namespace quorel_desktop_lib::sound
