// The program's own settings pages in a real web view, in a window that
// openbox manages on a private X server: the page starts and follows
// "settings-navigate", a switch saves its preference and turns only when the
// application says the preferences changed, and General and the welcome step
// look as their committed pictures (taken in this view) show.

#include "quorel_desktop_lib/assets.hpp"
#include "quorel_desktop_lib/commands.hpp"
#include "quorel_desktop_lib/page_bridge.hpp"
#include "quorel_desktop_lib/prefs.hpp"
#include "quorel_desktop_lib/run.hpp"

#include "linux/desktop_support.hpp"
#include "linux/support.hpp"
#include "linux/web_support.hpp"

#include <cairo.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <vector>
#include <nlohmann/json.hpp>

// From gdk/gdkx.h, whose Xlib macros clash with GoogleTest's names.
extern "C" unsigned long gdk_x11_window_get_xid(GdkWindow* window);

namespace {

using namespace quorel_desktop_lib;
namespace support = quorel_desktop_lib::testing;
using Json = nlohmann::ordered_json;
using support::evaluate;
using support::evaluate_json;
using support::spin_until;
using support::wait_loaded;

// The pictures of the pages as this web view draws them.
const std::filesystem::path PICTURES = std::filesystem::path(QUOREL_FIXTURE_ASSETS).parent_path() / "pictures";

// Text anti-aliasing varies a little between builds of the web engine: at
// most 0.5 % of the pixels may differ by more than 24 in a channel.
constexpr int CHANNEL_TOLERANCE = 24;
constexpr double SHARE_TOLERANCE = 0.005;

class PagesWindow : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string display = support::shared_server().name();
        setenv("DISPLAY", display.c_str(), 1);
        // The probe first: the desktop library then puts its own X error
        // handler in place of the probe's.
        std::expected<std::unique_ptr<support::XProbe>, std::string> probe = support::XProbe::open(display);
        ASSERT_TRUE(probe) << probe.error();
        probe_ = std::move(*probe);
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
        // The pictures are taken without motion, as the pages are drawn for
        // `prefers-reduced-motion: reduce`.
        g_object_set(gtk_settings_get_default(), "gtk-enable-animations", FALSE, nullptr);
        const support::XWindow before = probe_->window_manager();
        std::expected<support::Process, std::string> manager = support::Process::spawn(
            "/usr/bin/openbox", {}, support::quiet_environment().set("DISPLAY", display).set("HOME", home_.path()),
            support::Placement{.folder = {}, .error_file = "/dev/null"});
        ASSERT_TRUE(manager) << manager.error();
        manager_ = std::make_unique<support::Process>(std::move(*manager));
        ASSERT_TRUE(support::eventually([&] {
            const support::XWindow now = probe_->window_manager();
            return now != 0 && now != before;
        })) << "openbox did not start";

        prefs_file_ = std::filesystem::path(home_.path()) / "prefs.json";
        services_.prefs = &state_;
        services_.prefs_file = prefs_file_;
        // Stands in for the preference-change reaction: the record goes to
        // the page as "prefs-changed", unless the test holds it back.
        services_.prefs_changed = [this](const prefs::Prefs&, const prefs::Prefs& now) {
            const Json payload = Json::parse(now.serialize(prefs::Form::Compact));
            if (hold_) held_.push_back(payload);
            else bridge_->send("prefs-changed", payload, "settings");
        };
        services_.bodies["get_distribution"] = [](const framework::Invoke&) -> commands::Result {
            return Json("direct");
        };
        services_.spawn = [](pool::Pool::Task task) {
            task();
            return true;
        };

        page_bridge::Options options;
        options.assets = assets::pages();
        options.security_policy = run::generated_context({}).security_policy;
        options.version = "1.1.1";
        options.labels = {"settings", "onboarding"};
        options.dispatch = [this](framework::Invoke& call) {
            calls_.push_back(call.command + " " + std::get<Json>(call.arguments).dump());
            return commands::invoke(services_, call);
        };
        options.open_uri = [](const std::string&) {};
        bridge_ = page_bridge::Bridge::create(std::move(options));
    }

    void TearDown() override {
        if (window_ != nullptr) gtk_widget_destroy(window_);
        bridge_.reset();
        manager_.reset(); // openbox goes
    }

    // A shown 800 × 600 window labelled "settings" with the page at `hash`.
    void* open(const std::string& hash) {
        const std::string page = "/settings.html" + hash;
        std::expected<void*, std::string> view = bridge_->make_view("settings", page);
        if (!view) {
            ADD_FAILURE() << view.error();
            return nullptr;
        }
        window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_default_size(GTK_WINDOW(window_), 800, 600);
        gtk_container_add(GTK_CONTAINER(window_), static_cast<GtkWidget*>(*view));
        gtk_widget_show_all(window_);
        EXPECT_TRUE(wait_loaded(*view, std::string(page_bridge::ORIGIN) + page)) << "the page did not load";
        return *view;
    }

    // Waits until the page has drawn and run the effects of that drawing (the
    // page's effects run in a timer after the next frame, so they are done
    // before a timer set after the next frame but one).
    bool page_settled(void* view) {
        return page_holds(view, "new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() => "
                                "setTimeout(() => done(true), 0))))");
    }

    // Waits until the script `condition` holds in the page.
    bool page_holds(void* view, const std::string& condition) {
        return spin_until([&] { return evaluate_json(view, condition) == Json(true); });
    }

    // Clicks the middle of the element `selector` with the pointer, through
    // the X server.
    void click(void* view, const std::string& selector) {
        const std::string element = "document.querySelector(" + Json(selector).dump() + ")";
        const Json box = evaluate_json(view, "(() => { const e = " + element +
                                                 "; e.scrollIntoView({block: 'center'}); const r = "
                                                 "e.getBoundingClientRect(); return [r.x + r.width / 2, r.y + "
                                                 "r.height / 2]; })()");
        ASSERT_TRUE(box.is_array() && box.size() == 2) << box.dump();
        int x = 0;
        int y = 0;
        ASSERT_TRUE(gtk_widget_translate_coordinates(GTK_WIDGET(view), window_, static_cast<int>(box[0].get<double>()),
                                                     static_cast<int>(box[1].get<double>()), &x, &y));
        const unsigned long window = gdk_x11_window_get_xid(gtk_widget_get_window(window_));
        std::expected<support::Process, std::string> tool = support::Process::spawn(
            "/usr/bin/xdotool",
            {"mousemove", "--sync", "--window", std::to_string(window), std::to_string(x), std::to_string(y), "click",
             "1"},
            support::quiet_environment().set("DISPLAY", support::shared_server().name()));
        ASSERT_TRUE(tool) << tool.error();
        std::optional<int> status;
        // The main loop runs meanwhile: the view takes the click.
        ASSERT_TRUE(spin_until([&] {
            status = tool->wait_exit(std::chrono::milliseconds(0));
            return status.has_value();
        }));
        ASSERT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "xdotool failed (is it installed?)";
    }

    support::TempFolder home_;
    std::unique_ptr<support::XProbe> probe_;
    std::unique_ptr<support::Process> manager_;
    prefs::PrefsState state_;
    std::filesystem::path prefs_file_;
    commands::Services services_;
    bool hold_ = false;
    std::vector<Json> held_;
    std::vector<std::string> calls_;
    std::shared_ptr<page_bridge::Bridge> bridge_;
    GtkWidget* window_ = nullptr;
};

constexpr const char* TITLE = "document.querySelector('.page-title')?.textContent";

TEST_F(PagesWindow, ThePageStartsAndSettingsNavigateShowsAbout) {
    void* view = open("#general");
    ASSERT_TRUE(page_holds(view, std::string(TITLE) + " === 'General'"));
    // The page listens for navigation once it has started: an event before
    // that has no listener (the application sends it only to a window that
    // is already open).
    ASSERT_TRUE(page_settled(view));
    bridge_->send("settings-navigate", Json("about"), "settings");
    EXPECT_TRUE(page_holds(view, std::string(TITLE) + " === 'About'")) << evaluate_json(view, TITLE).dump();
    EXPECT_TRUE(page_holds(view, "document.body.innerText.includes('Made with care, one koi at a time.')"));
}

TEST_F(PagesWindow, FirefliesIsSavedAndTurnsOnlyWhenThePreferencesChanged) {
    hold_ = true;
    void* view = open("#general");
    const std::string fireflies = "[role=switch][aria-label=Fireflies]";
    const std::string checked = "document.querySelector('" + fireflies + "')?.getAttribute('aria-checked')";
    ASSERT_TRUE(page_holds(view, checked + " === 'true'"));
    click(view, fireflies);
    ASSERT_TRUE(spin_until([&] {
        const std::optional<std::string> saved = support::read_text(prefs_file_.string());
        return saved && saved->find("\"fireflies\": false") != std::string::npos;
    })) << support::read_text(prefs_file_.string()).value_or("<no prefs.json>");
    EXPECT_EQ(std::ranges::count(calls_, std::string(R"(update_prefs {"changes":{"fireflies":false}})")), 1);
    // The reply to the change has reached the page by now; the switch waits
    // for the application's word.
    EXPECT_EQ(evaluate_json(view, checked), Json("true"));
    ASSERT_EQ(held_.size(), 1u);
    EXPECT_EQ(held_[0]["fireflies"], false);
    EXPECT_EQ(held_[0].size(), 26u);
    bridge_->send("prefs-changed", held_[0], "settings");
    EXPECT_TRUE(page_holds(view, checked + " === 'false'"));
}

// The pixels of a snapshot of the view's visible part.
cairo_surface_t* snapshot(void* view) {
    struct Outcome {
        bool done = false;
        cairo_surface_t* surface = nullptr;
    };
    auto outcome = std::make_shared<Outcome>();
    webkit_web_view_get_snapshot(
        WEBKIT_WEB_VIEW(view), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::shared_ptr<Outcome>> held(static_cast<std::shared_ptr<Outcome>*>(data));
            GError* error = nullptr;
            (*held)->surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
            g_clear_error(&error);
            (*held)->done = true;
        },
        new std::shared_ptr<Outcome>(outcome));
    spin_until([&] { return outcome->done; });
    return outcome->surface;
}

// The share of pixels of `a` and `b` (same size, 32 bits each) that differ
// by more than `tolerance` in a channel; 1 when their sizes differ.
double differing_share(cairo_surface_t* a, cairo_surface_t* b, int tolerance) {
    cairo_surface_flush(a);
    cairo_surface_flush(b);
    const int width = cairo_image_surface_get_width(a);
    const int height = cairo_image_surface_get_height(a);
    if (width != cairo_image_surface_get_width(b) || height != cairo_image_surface_get_height(b) || width == 0 ||
        height == 0)
        return 1.0;
    std::size_t differing = 0;
    for (int row = 0; row < height; ++row) {
        const unsigned char* line_a = cairo_image_surface_get_data(a) + row * cairo_image_surface_get_stride(a);
        const unsigned char* line_b = cairo_image_surface_get_data(b) + row * cairo_image_surface_get_stride(b);
        for (int column = 0; column < width; ++column) {
            for (int channel = 0; channel < 4; ++channel) {
                if (std::abs(line_a[column * 4 + channel] - line_b[column * 4 + channel]) > tolerance) {
                    ++differing;
                    break;
                }
            }
        }
    }
    return static_cast<double>(differing) / (static_cast<double>(width) * height);
}

struct Picture {
    const char* name;
    const char* hash;
    const char* ready; // a selector shown once the page has drawn
};

TEST_F(PagesWindow, GeneralAndTheWelcomeStepMatchTheirPictures) {
    const Json held = Json::parse(
        R"({"paused":false,"rain":false,"plantAmount":0.5,"pondScene":"Koi Pond","theme":"auto","fireflies":true,)"
        R"("cloudShadows":true,"launchAtLogin":false,"pauseMode":"covered"})");
    for (const Picture& picture : {Picture{"general", "#general", ".theme-tile"},
                                   Picture{"welcome", "#onboarding", ".welcome-picture"}}) {
        SCOPED_TRACE(picture.name);
        // The preferences the pictures were taken with.
        commands::update_prefs(state_, std::nullopt, held, {});
        if (window_ != nullptr) {
            gtk_widget_destroy(window_);
            window_ = nullptr;
        }
        void* view = open(picture.hash);
        ASSERT_TRUE(page_holds(view, "document.querySelector(" + Json(picture.ready).dump() + ") !== null"));
        ASSERT_TRUE(page_holds(view, "document.fonts.ready.then(() => [...document.images].every((i) => i.complete))"));
        ASSERT_TRUE(page_settled(view));
        cairo_surface_t* shot = snapshot(view);
        ASSERT_NE(shot, nullptr) << "no snapshot";
        const std::filesystem::path file = PICTURES / (std::string(picture.name) + ".png");
        const char* update = std::getenv("QUOREL_UPDATE_GOLDEN");
        if (update != nullptr && std::string(update) == "1") {
            std::filesystem::create_directories(PICTURES);
            EXPECT_EQ(cairo_surface_write_to_png(shot, file.c_str()), CAIRO_STATUS_SUCCESS);
        }
        cairo_surface_t* golden = cairo_image_surface_create_from_png(file.c_str());
        EXPECT_EQ(cairo_surface_status(golden), CAIRO_STATUS_SUCCESS)
            << "no picture " << file.filename() << " (QUOREL_UPDATE_GOLDEN=1 writes it)";
        if (cairo_surface_status(golden) == CAIRO_STATUS_SUCCESS) {
            const double share = differing_share(shot, golden, CHANNEL_TOLERANCE);
            EXPECT_LE(share, SHARE_TOLERANCE) << share * 100 << " % of the pixels differ";
            if (share > SHARE_TOLERANCE) {
                const std::string seen = ::testing::TempDir() + picture.name + "-seen.png";
                cairo_surface_write_to_png(shot, seen.c_str());
                ADD_FAILURE() << "what the view drew: " << seen;
            }
        }
        cairo_surface_destroy(golden);
        cairo_surface_destroy(shot);
    }
}

// How many colours the pixels of `surface` (32 bits each) inside the box
// [x, y, width, height] hold; an empty picture area is one flat colour.
std::size_t colours_in(cairo_surface_t* surface, const Json& box) {
    cairo_surface_flush(surface);
    const int left = std::max(0, static_cast<int>(box[0].get<double>()));
    const int top = std::max(0, static_cast<int>(box[1].get<double>()));
    const int right = std::min(cairo_image_surface_get_width(surface), left + static_cast<int>(box[2].get<double>()));
    const int bottom = std::min(cairo_image_surface_get_height(surface), top + static_cast<int>(box[3].get<double>()));
    if (right <= left || bottom <= top) return 0;
    std::set<std::uint32_t> seen;
    for (int row = top; row < bottom; ++row) {
        const auto* line = reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(surface) +
                                                                  row * cairo_image_surface_get_stride(surface));
        seen.insert(line + left, line + right);
    }
    return seen.size();
}

// The "Say hello" step's four cards each show a picture: the tray's, and the
// three videos' posters until (or instead of) their playing.
TEST_F(PagesWindow, TheHelloStepDrawsItsFourPictures) {
    void* view = open("#onboarding");
    const std::string step = "document.querySelector('.onboarding-step')?.dataset.step";
    for (const char* shown : {"welcome", "theme", "pause"}) {
        ASSERT_TRUE(page_holds(view, step + " === '" + shown + "'"));
        (void)evaluate(view, "document.querySelector('.onboarding-buttons .button-primary').click()");
    }
    ASSERT_TRUE(page_holds(view, step + " === 'hello'"));
    ASSERT_TRUE(page_holds(view, "[...document.images].every((i) => i.complete)"));
    ASSERT_EQ(evaluate_json(view, "document.querySelectorAll('.hello-card > img, .hello-card > video').length"),
              Json(4));
    for (int card = 0; card < 4; ++card) {
        SCOPED_TRACE(card);
        // The card in view, and where its picture lies there.
        const std::string box = "(() => { const e = document.querySelectorAll('.hello-card > img, .hello-card > "
                                "video')[" +
                                std::to_string(card) +
                                "]; e.scrollIntoView({block: 'center'}); const r = e.getBoundingClientRect(); "
                                "return [r.x, r.y, r.width, r.height]; })()";
        std::size_t found = 0;
        // A poster is drawn once its picture has loaded.
        spin_until([&] {
            const Json place = evaluate_json(view, box);
            cairo_surface_t* shot = snapshot(view);
            found = shot != nullptr && place.is_array() ? colours_in(shot, place) : 0;
            if (shot != nullptr) cairo_surface_destroy(shot);
            return found > 16;
        });
        EXPECT_GT(found, 16u);
    }
}

} // namespace
