// Ambient sound on SDL's dummy audio driver, listening to what is mixed
// through the tap.

#include "quorel_desktop_lib/native_pond.hpp"
#include "quorel_desktop_lib/sound.hpp"

#include "linux/support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <numbers>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace quorel_desktop_lib {
namespace {

using namespace std::chrono_literals;

// A WAV file of one second of a 220 Hz sine at half scale, stereo, 16 bits,
// 48,000 Hz: a loop whose every step between samples is known.
std::vector<std::uint8_t> sine_wav() {
    constexpr std::uint32_t rate = 48000;
    constexpr std::uint32_t frames = rate;
    std::vector<std::uint8_t> out;
    const auto put = [&](std::uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    };
    const auto text = [&](const char* four) { out.insert(out.end(), four, four + 4); };
    text("RIFF");
    put(36 + frames * 4, 4);
    text("WAVE");
    text("fmt ");
    put(16, 4);
    put(1, 2);
    put(2, 2);
    put(rate, 4);
    put(rate * 4, 4);
    put(4, 2);
    put(16, 2);
    text("data");
    put(frames * 4, 4);
    for (std::uint32_t i = 0; i < frames; ++i) {
        const double value = 0.5 * std::sin(2 * std::numbers::pi * 220.0 * i / rate);
        const auto sample = static_cast<std::int16_t>(std::lround(value * 32767));
        put(static_cast<std::uint16_t>(sample), 2);
        put(static_cast<std::uint16_t>(sample), 2);
    }
    return out;
}

class Sound : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        sound::set_tap([this](std::span<const float> samples) {
            const std::lock_guard lock(mutex_);
            heard_.insert(heard_.end(), samples.begin(), samples.end());
        });
        const std::vector<std::uint8_t> wav = sine_wav();
        sound::Sound loaded;
        loaded.ambient = sound::track(wav, "ambient", 0.6F, 0.2);
        loaded.rain = sound::track(wav, "rain", 0.45F, 0.3);
        ASSERT_TRUE(loaded.ambient && loaded.rain);
        *sound::SOUND.write() = std::move(loaded);
    }
    void TearDown() override {
        sound::set_tap({});
        EXPECT_TRUE(fades_over()) << "a fade thread is still waiting";
        run_posted();
        *sound::SOUND.write() = std::nullopt;
    }

    sound::Post post() {
        return [posted = posted_](framework::Work work) {
            const std::lock_guard lock(posted->mutex);
            posted->work.push_back(std::move(work));
            return true;
        };
    }
    std::size_t posts() {
        const std::lock_guard lock(posted_->mutex);
        return posted_->work.size();
    }
    // Waits until every fade thread has posted and ended: each holds a copy
    // of its posting function, and with it the mailbox, until it ends.
    bool fades_over() {
        const auto deadline = std::chrono::steady_clock::now() + testing::patience;
        while (posted_.use_count() > 1) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(10ms);
        }
        return true;
    }
    // Runs the work posted so far, as the main loop would.
    void run_posted() {
        std::deque<framework::Work> work;
        {
            const std::lock_guard lock(posted_->mutex);
            work.swap(posted_->work);
        }
        for (framework::Work& item : work) item();
    }
    // Waits for `count` posts of fade threads (at most 5 s).
    void wait_for_posts(std::size_t count) {
        for (int i = 0; i < 500 && posts() < count; ++i) std::this_thread::sleep_for(10ms);
        ASSERT_GE(posts(), count);
    }
    // What is mixed from now on (or, with `more`, since the last listen),
    // once `seconds` more of it were mixed (at most 5 s).
    std::vector<float> listen(double seconds, bool more = false) {
        std::size_t wanted = static_cast<std::size_t>(seconds * 48000 * 2);
        {
            const std::lock_guard lock(mutex_);
            if (more) {
                wanted += heard_.size();
            } else {
                heard_.clear();
            }
        }
        for (int i = 0; i < 500; ++i) {
            {
                const std::lock_guard lock(mutex_);
                if (heard_.size() >= wanted) return heard_;
            }
            std::this_thread::sleep_for(10ms);
        }
        ADD_FAILURE() << "the device mixed too little";
        return {};
    }
    static float loudest(const std::vector<float>& samples) {
        float most = 0;
        for (const float s : samples) most = std::max(most, std::abs(s));
        return most;
    }
    sound::Track& ambient() { return *(*sound::SOUND.write())->ambient; }
    sound::Track& rain() { return *(*sound::SOUND.write())->rain; }
    // Whether the track's place moves on (within the patience).
    bool plays(const sound::Track& track) {
        const std::size_t before = sound::position(track);
        const auto deadline = std::chrono::steady_clock::now() + testing::patience;
        while (sound::position(track) == before) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(10ms);
        }
        return true;
    }

    // Work posted for the main thread. Shared with the fade threads, which
    // the sound module detaches: one that posts late finds it still there.
    struct Mailbox {
        std::mutex mutex;
        std::deque<framework::Work> work;
    };

    std::mutex mutex_;
    std::vector<float> heard_;
    std::shared_ptr<Mailbox> posted_ = std::make_shared<Mailbox>();
};

TEST_F(Sound, LoadedLoopsAreSilentAndTheDeviceClosed) {
    EXPECT_FALSE(sound::device_open());
    EXPECT_FALSE(sound::audio_running()) << "a silent program keeps no audio thread";
    EXPECT_FALSE(ambient().playing);
    EXPECT_EQ(ambient().generation, 0U);
}

TEST_F(Sound, OffThenOnWithinTheFadeKeepsPlayingAndFadesBackUp) {
    sound::switch_(post(), ambient(), true, native_pond::ambient_track);
    (void)listen(0.3);
    sound::switch_(post(), ambient(), false, native_pond::ambient_track);
    (void)listen(0.05);
    sound::switch_(post(), ambient(), true, native_pond::ambient_track);
    wait_for_posts(1);
    run_posted();
    EXPECT_TRUE(plays(ambient()));
    EXPECT_TRUE(sound::device_open());
    // Back at its volume: half scale × 0.6.
    EXPECT_NEAR(loudest(listen(0.3)), 0.3, 0.01);
}

TEST_F(Sound, OffTwiceStartsOneFadeThread) {
    sound::switch_(post(), ambient(), true, native_pond::ambient_track);
    sound::switch_(post(), ambient(), false, native_pond::ambient_track);
    sound::switch_(post(), ambient(), false, native_pond::ambient_track);
    EXPECT_EQ(ambient().generation, 2U);
    ASSERT_TRUE(fades_over());
    EXPECT_EQ(posts(), 1U);
}

TEST_F(Sound, FadesStepGentlyOnASineLoop) {
    // Heard from before the switch on to after the fade-out, which starts
    // part-way through the sine.
    (void)listen(0);
    sound::switch_(post(), ambient(), true, native_pond::ambient_track);
    (void)listen(0.3123, true);
    sound::switch_(post(), ambient(), false, native_pond::ambient_track);
    const std::vector<float> heard = listen(0.3, true);
    float steepest = 0;
    for (std::size_t i = 2; i < heard.size(); ++i) steepest = std::max(steepest, std::abs(heard[i] - heard[i - 2]));
    EXPECT_LE(steepest, 0.035F);
    EXPECT_GT(steepest, 0.005F); // the sine was heard
}

struct Case {
    const char* name;
    system::Conditions conditions;
    bool rain_pref;
    bool user_paused;
    const char* theme;
    bool ambient;
    bool rain;
};

TEST_F(Sound, PlaySoundFollowsThePreferenceAndTheConditions) {
    const std::vector<Case> cases = {
        {"rain theme plays both", {}, false, false, "rain", true, true},
        {"rain preference plays both", {}, true, false, "day", true, true},
        {"no rain: the ambience alone", {}, false, false, "day", true, false},
        {"the user's pause keeps both", {}, false, true, "rain", true, true},
        {"a covered window keeps both", {.covered = true}, false, false, "rain", true, true},
        {"the system screensaver keeps both", {.system_screensaver = true}, false, false, "rain", true, true},
        {"a locked screen silences both", {.screen_locked = true}, false, false, "rain", false, false},
        {"asleep displays silence both", {.displays_asleep = true}, false, false, "rain", false, false},
        {"an inactive session silences both", {.session_inactive = true}, false, false, "rain", false, false},
    };
    for (const Case& c : cases) {
        prefs::Prefs prefs;
        prefs.sound = true;
        prefs.rain = c.rain_pref;
        prefs.paused = c.user_paused;
        prefs.theme = c.theme;
        native_pond::play_sound(c.conditions, prefs, post());
        EXPECT_EQ(ambient().playing, c.ambient) << c.name;
        EXPECT_EQ(rain().playing, c.rain) << c.name;
    }
}

TEST_F(Sound, ScreenLockPausesBothAndClosesTheDeviceAndUnlockGoesOn) {
    prefs::Prefs prefs;
    prefs.sound = true;
    prefs.theme = "rain";
    native_pond::play_sound({}, prefs, post());
    (void)listen(0.2);
    native_pond::play_sound({.screen_locked = true}, prefs, post());
    wait_for_posts(2);
    run_posted();
    EXPECT_FALSE(sound::device_open());
    EXPECT_FALSE(sound::audio_running());
    const std::size_t ambient_at = sound::position(ambient());
    const std::size_t rain_at = sound::position(rain());
    EXPECT_GT(ambient_at, 0U);

    native_pond::play_sound({}, prefs, post());
    EXPECT_TRUE(sound::device_open());
    (void)listen(0.1);
    // Each loop goes on from where it paused (the loop is one second long).
    EXPECT_GT((sound::position(ambient()) + 48000 - ambient_at) % 48000, 0U);
    EXPECT_LT((sound::position(ambient()) + 48000 - ambient_at) % 48000, 48000U / 2);
    EXPECT_LT((sound::position(rain()) + 48000 - rain_at) % 48000, 48000U / 2);
}

TEST(SoundRecord, UnusedRecordIsMadeEmptyAndNothingSwitched) {
    *sound::SOUND.write() = std::nullopt;
    prefs::Prefs prefs;
    prefs.sound = true;
    native_pond::play_sound({}, prefs, [](framework::Work) { return true; });
    const std::optional<sound::Sound> record = sound::SOUND.take();
    ASSERT_TRUE(record.has_value());
    EXPECT_FALSE(record->ambient.has_value());
}

// Work handed to the main thread, run when the test says so.
class Posted {
public:
    sound::Post post() {
        return [this](framework::Work work) {
            const std::lock_guard lock(mutex_);
            work_.push_back(std::move(work));
            return true;
        };
    }
    // Waits for a piece of work (at most 5 s) and runs it; false when none came.
    bool run_next() {
        for (int i = 0; i < 500; ++i) {
            framework::Work work;
            {
                const std::lock_guard lock(mutex_);
                if (!work_.empty()) {
                    work = std::move(work_.front());
                    work_.pop_front();
                }
            }
            if (work) {
                work();
                return true;
            }
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }

private:
    std::mutex mutex_;
    std::deque<framework::Work> work_;
};

TEST(SoundRecord, WaitingLoopsLoadWithTheFirstSwitchOnAndNotBefore) {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    sound::prepare();
    Posted main;
    prefs::Prefs prefs;
    // Sound off, then on while the screen is locked: nothing is opened.
    native_pond::play_sound({}, prefs, main.post());
    prefs.sound = true;
    native_pond::play_sound({.screen_locked = true}, prefs, main.post());
    EXPECT_FALSE(sound::audio_running());
    EXPECT_TRUE((*sound::SOUND.write())->waiting);

    // Allowed: a thread loads the loops; a switch meanwhile changes nothing.
    int switched = 0;
    native_pond::play_sound({}, prefs, main.post(), [&] {
        ++switched;
        native_pond::play_sound({}, prefs, main.post());
    });
    native_pond::play_sound({}, prefs, main.post());
    EXPECT_TRUE((*sound::SOUND.write())->loading);
    ASSERT_TRUE(main.run_next());
    EXPECT_EQ(switched, 1);
    EXPECT_TRUE(sound::device_open());
    {
        const auto record = sound::SOUND.write();
        ASSERT_TRUE(*record && (*record)->ambient && (*record)->rain);
        EXPECT_FALSE((*record)->waiting);
        EXPECT_TRUE((*record)->ambient->playing);
        EXPECT_FALSE((*record)->rain->playing);
    }
    // Off again: once the fade is over, nothing of the audio system runs.
    prefs.sound = false;
    native_pond::play_sound({}, prefs, main.post());
    ASSERT_TRUE(main.run_next());
    EXPECT_FALSE(sound::device_open());
    EXPECT_FALSE(sound::audio_running());
    *sound::SOUND.write() = std::nullopt;
}

// Sound switched off while the loops load: they arrive silent, and the
// device closes again.
TEST(SoundRecord, LoopsArrivingAfterSoundWasSwitchedOffStaySilent) {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    sound::prepare();
    Posted main;
    prefs::Prefs prefs;
    prefs.sound = true;
    native_pond::play_sound({}, prefs, main.post(), [&] { native_pond::play_sound({}, prefs, main.post()); });
    prefs.sound = false;
    ASSERT_TRUE(main.run_next());
    {
        const auto record = sound::SOUND.write();
        ASSERT_TRUE(*record && (*record)->ambient);
        EXPECT_FALSE((*record)->ambient->playing);
    }
    EXPECT_FALSE(sound::device_open());
    EXPECT_FALSE(sound::audio_running());
    *sound::SOUND.write() = std::nullopt;
}

// No audio device, whether no driver works or ALSA finds no card: one line
// says so, the audio library's own complaints are not printed, and nothing
// of it stays running.
TEST(SoundLoops, WithoutADeviceOneLineSaysSo) {
    for (const char* driver : {"no-such-driver", "alsa"}) {
        setenv("SDL_AUDIODRIVER", driver, 1);
        ::testing::internal::CaptureStderr();
        const sound::Sound loaded = sound::loaded_loops();
        const std::string printed = ::testing::internal::GetCapturedStderr();
        if (loaded.ambient) {
            // This machine has a sound card.
            EXPECT_TRUE(std::string_view(driver) == "alsa") << printed;
            continue;
        }
        EXPECT_FALSE(loaded.rain) << driver;
        EXPECT_TRUE(printed.starts_with("sound: no audio device (")) << driver << ": " << printed;
        EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1) << driver << ": " << printed;
        EXPECT_FALSE(sound::audio_running()) << driver;
    }
    setenv("SDL_AUDIODRIVER", "dummy", 1);
}

TEST(SoundLoops, BuiltInLoopsLoadSilentWithTheirVolumesAndFades) {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    sound::load();
    const std::optional<sound::Sound> record = sound::SOUND.take();
    ASSERT_TRUE(record && record->ambient && record->rain);
    EXPECT_FLOAT_EQ(record->ambient->volume, 0.6F);
    EXPECT_DOUBLE_EQ(record->ambient->fade, 1.0);
    EXPECT_FLOAT_EQ(record->rain->volume, 0.45F);
    EXPECT_DOUBLE_EQ(record->rain->fade, 2.5);
    EXPECT_FALSE(record->ambient->playing || record->rain->playing);
    EXPECT_FALSE(sound::device_open());
}

} // namespace
} // namespace quorel_desktop_lib
