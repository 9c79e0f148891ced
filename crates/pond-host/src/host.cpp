#include "pond_host/host.hpp"

#include "diagnostics.hpp"
#include "pond_host/calendar.hpp"
#include "pond_host/environment.hpp"
#include "pond_render/memory.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <utility>

namespace pond_host::host {

namespace gpu = pond_render::gpu;
namespace layer = linux::layer;
using namespace std::chrono_literals;

namespace {

// Unix time in whole milliseconds.
std::int64_t unix_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// ceil(v) held to the unsigned 32-bit range.
std::uint32_t ceil_u32(double v) {
    const double c = std::ceil(v);
    if (!(c > 0)) return 0;
    if (c >= 4294967295.0) return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(c);
}

std::string adapter_name(const gpu::Gpu& gpu) {
    WGPUAdapterInfo info{};
    if (wgpuAdapterGetInfo(gpu.adapter(), &info) != WGPUStatus_Success) return "";
    std::string name = gpu::text(info.device);
    wgpuAdapterInfoFreeMembers(info);
    return name;
}

// Milliseconds between two instants as the frame log keeps them; a negative
// difference gives 0.
float milliseconds(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to) {
    if (to <= from) return 0.0f;
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(to - from).count();
    const auto seconds = ns / 1'000'000'000;
    const auto rest = ns % 1'000'000'000;
    return (static_cast<float>(rest) / 1e9f + static_cast<float>(seconds)) * 1000.0f;
}

gpu::TextureView default_view(WGPUTexture texture) { return gpu::TextureView(wgpuTextureCreateView(texture, nullptr)); }

// Whether a display that is unseen since `changed_at` still gets frames: for
// 1.5 s after it became unseen, so that a fade-out can still be seen.
bool still_drawn(bool seen, const std::optional<std::chrono::steady_clock::time_point>& changed_at) {
    if (seen) return true;
    if (!changed_at) return false;
    return std::chrono::steady_clock::now() - *changed_at < 1500ms;
}

} // namespace

HostOptions HostOptions::from_environment() {
    HostOptions options;
    options.fixed_fps = environment::fixed_fps();
    options.untagged = environment::untagged();
    if (const std::optional<std::uint32_t> seconds = environment::stats_every()) options.stats_every = *seconds;
    return options;
}

void copy_part(const gpu::Gpu& gpu, WGPUTexture source, std::pair<std::uint32_t, std::uint32_t> origin, Size size,
               WGPUTexture buffer, const upscale::Upscale* upscale) {
    const WGPUTexture destination = upscale != nullptr ? upscale->texture() : buffer;
    const WGPUCommandEncoderDescriptor descriptor{.label = gpu::view("span part")};
    gpu::CommandEncoder encoder(wgpuDeviceCreateCommandEncoder(gpu.device(), &descriptor));
    const WGPUTexelCopyTextureInfo from{.texture = source,
                                        .mipLevel = 0,
                                        .origin = {origin.first, origin.second, 0},
                                        .aspect = WGPUTextureAspect_All};
    const WGPUTexelCopyTextureInfo to{
        .texture = destination, .mipLevel = 0, .origin = {0, 0, 0}, .aspect = WGPUTextureAspect_All};
    const WGPUExtent3D extent{std::min(wgpuTextureGetWidth(destination), size.width),
                              std::min(wgpuTextureGetHeight(destination), size.height), 1};
    wgpuCommandEncoderCopyTextureToTexture(encoder.get(), &from, &to, &extent);
    const WGPUCommandBufferDescriptor finish{.label = gpu::view("span part")};
    gpu::CommandBuffer commands(wgpuCommandEncoderFinish(encoder.get(), &finish));
    const WGPUCommandBuffer list[] = {commands.get()};
    wgpuQueueSubmit(gpu.queue(), 1, list);
    if (upscale != nullptr) upscale->blit(gpu.device(), gpu.queue(), buffer);
}

std::expected<std::unique_ptr<Host>, std::string> Host::create(std::optional<layer::View> view, Size size,
                                                               startup::Startup startup,
                                                               const HostOptions& options) {
    // A spanning pond takes its size from the union of its displays.
    std::optional<pond_sim::area::Area> span_area;
    if (options.span_rects.size() >= 2) {
        std::vector<pond_sim::area::Rect> rects;
        for (const Rect& r : options.span_rects) rects.push_back({r.x, r.y, r.width, r.height});
        span_area.emplace(std::move(rects));
        size = {ceil_u32(span_area->size.width), ceil_u32(span_area->size.height)};
    }

    auto made_gpu = gpu::Gpu::request();
    if (!made_gpu) return std::unexpected("GPU: " + made_gpu.error());
    const std::string adapter = adapter_name(*made_gpu);

    const Size drawable = options.drawable_size.value_or(size);
    auto output = layer::LayerOutput::create(view, *made_gpu, drawable);
    if (!output) return std::unexpected(std::move(output.error()));

    diagnostics::print("frames: " + std::string(output->layer().kind()) + " (" +
                       (options.untagged ? "untagged" : "sRGB") + ")");
    diagnostics::print("adapter=" + adapter + " drawable=" + std::to_string(drawable.width) + "x" +
                       std::to_string(drawable.height) + " format=Bgra8Unorm scene=" + startup.composed.scene +
                       " theme=" + startup.composed.theme);

    std::optional<gpu::Target> private_target;
    if (options.private_target) {
        private_target.emplace(made_gpu->device(), "private target", drawable.width, drawable.height,
                               WGPUTextureFormat_BGRA8Unorm);
    }

    auto renderer = pond_render::renderer::Renderer::build(std::move(*made_gpu), WGPUTextureFormat_BGRA8Unorm);
    std::unique_ptr<Host> host(new Host(std::move(renderer), std::move(*output), std::move(startup), options));
    // A switch turned off in the preferences stays off from the first frame.
    host->set_switches(host->prefs);
    host->private_target_ = std::move(private_target);
    host->view_ = view;
    if (view) host->watch_size(*view);
    host->pond_size_ = size;

    const std::int64_t now = unix_ms();
    host->seed_ = options.seed;
    if (host->seed_ == 0) {
        host->seed_ = static_cast<std::uint32_t>(static_cast<std::uint64_t>(now));
        if (host->seed_ <= 1) host->seed_ = 1;
    }
    host->start_ms_ = static_cast<double>(unix_ms());

    pond_sim::area::Area area = span_area ? *span_area
                                          : pond_sim::area::Area({{0.0, 0.0, static_cast<double>(size.width),
                                                                   static_cast<double>(size.height)}});
    const pond_sim::sim::SimOptions sim_options{
        .start_grade = std::nullopt,
        .size = {static_cast<double>(size.width), static_cast<double>(size.height)},
        .start_ms = host->start_ms_,
        .seed = host->seed_,
        .mood = host->prefs.koi_mood};
    host->sim_ = std::make_unique<pond_sim::sim::Sim>(pond_sim::sim::Sim::with_area(
        host->composed_.settings, host->composed_.grade, sim_options,
        std::make_unique<calendar::SystemCalendar>(), std::move(area)));
    host->renderer_.set_settings(host->sim_->school.core.settings);
    host->renderer_.set_area(host->sim_->area);

    if (span_area) {
        host->span_.emplace();
        for (const auto& r : host->sim_->area.rects) host->span_->parts.push_back({r.x, r.y, r.width, r.height});
    }

    // The pond's memory; a problem with it never keeps the pond from starting.
    const std::string file = (host->memory_.folder() / memory::file_name).string();
    if (const auto loaded = host->memory_.load()) {
        if (const auto parsed = memory::parse(loaded->text); !parsed) {
            diagnostics::print("memory: " + parsed.error() + "; starting fresh");
        } else {
            host->sim_->school.import_memory(*parsed);
            diagnostics::print("memory: loaded from " + file + " (" + std::string(memory::name(loaded->source)) + ")");
        }
    } else {
        diagnostics::print("memory: none saved yet (" + file + ")");
    }
    host->saved_changes_ = host->sim_->school.change_count;
    host->refresh_world();

    host->slots_ = host->library_.slots(host->composed_.scene);
    host->apply_look();
    return host;
}

Host::Host(pond_render::renderer::Renderer renderer, layer::LayerOutput output, startup::Startup startup,
           const HostOptions& options)
    : prefs(std::move(startup.prefs)),
      renderer_(std::move(renderer)),
      gpu_queue_(renderer_.gpu()),
      output_(std::move(output)),
      options_(options),
      overrides_(std::move(startup.overrides)),
      paths_(std::move(startup.paths)),
      library_(std::move(startup.library)),
      composed_(std::move(startup.composed)),
      budget_(prefs.frame_budget, options.stats_every),
      memory_(paths_.data, paths_.shipped_memory) {
    // Latest first, so that the frame loop takes the earliest from the back;
    // equal times keep their order reversed: the one listed last runs first.
    actions_ = options.actions;
    std::stable_sort(actions_.begin(), actions_.end(), [](const auto& a, const auto& b) {
        return std::strong_order(a.first, b.first) == std::strong_ordering::greater;
    });
    if (options.frame_log) frame_log_.emplace(*options.frame_log);
    pending_.reserve(8);
}

Host::~Host() = default;

void Host::shutdown() {
    // A running pond was seen until now; a paused one when it paused.
    if (!paused()) sim_->school.last_seen_at = sim_->wall_ms;
    save_memory(true);
    if (!frame_log_) return;
    const framelog::FrameLog log = std::move(*frame_log_);
    frame_log_.reset();
    if (const auto written = log.write(); !written) {
        diagnostics::print("frame log: " + written.error());
    } else {
        diagnostics::print("frame log: written");
    }
}

void Host::set_switches(const pond_settings::prefs::Prefs& record) {
    renderer_.fireflies = record.fireflies;
    renderer_.cloud_shadows = record.cloud_shadows;
    renderer_.current_lines = record.water_acoustics;
}

std::optional<pond_sim::sim::Input> Host::painted_surface() {
    auto painted = renderer_.take_scene_surface();
    if (!painted) return std::nullopt;
    return pond_sim::sim::Input::Surface{std::make_shared<const pond_sim::surface::SceneSurface>(std::move(*painted))};
}

void Host::note_drawn(bool drawn) {
    if (drawn) drawn_once_ = true;
    note_shown();
}

void Host::note_shown() {
    if (shown_logged_) return;
    bool shown = output_.shown() > 0;
    if (span_) {
        for (const Output& out : span_->outputs) shown = shown || out.layer.shown() > 0;
    }
    if (!shown) return;
    shown_logged_ = true;
    // Once a pond: how long a start takes to show the pond is read from here,
    // so it is printed when a frame is on screen, not when it was submitted
    // (the GPU may still be drawing it).
    diagnostics::print("frames: first frame shown");
    // The start is over: what the driver's shader compiles left in the heaps
    // goes back to the system.
    pond_render::memory::release_in_background([] {});
}

void Host::refresh_world() {
    sim_->school.local_time = sim_->calendar->local_time(sim_->wall_ms);
    sim_->school.world.world.weights.fill(1.0);
}

Host::Tick Host::tick(double t) {
    if (frame_log_) frame_log_->start_row();
    const double elapsed = clock_.begin(t);
    if (options_.stop_after && elapsed >= *options_.stop_after) return {.stop = true, .fps = 0};

    while (!actions_.empty() && actions_.back().first <= elapsed) {
        const std::uint8_t code = actions_.back().second;
        actions_.pop_back();
        act(code);
    }

    const std::uint32_t steps = clock_.advance(t);
    if (frame_log_) frame_log_->row().steps = steps;
    for (std::uint32_t i = 0; i < steps; ++i) {
        // The inputs go with the first step; a step without inputs is the
        // same step with an empty list.
        sim_->step_with_alpha(pending_, 0.0);
        pending_.clear();
    }
    arm_autosave();

    // Changed settings reach the renderer once a step has applied them: a
    // theme switch waits in the inputs until the next step, and a callback
    // that stepped nothing leaves the flag for the one that does.
    if (settings_changed && steps > 0) {
        renderer_.set_settings(sim_->school.core.settings);
        settings_changed = false;
    }

    const bool due = screenshot_due(elapsed);
    const std::uint32_t shots_before = shots_taken_;
    const bool drawn = draw(due, clock_.alpha);
    note_drawn(drawn);
    // A span renders and pictures its whole pond when a screenshot is due,
    // even when no display takes the frame; only a frame that was not
    // pictured is rendered again (once the pipelines are built).
    if (due && !drawn && shots_taken_ == shots_before && renderer_.ready()) screenshot_undrawn(clock_.alpha);
    // The obstacles of a painting that landed with this frame reach the
    // simulation with the next step.
    if (auto surface = painted_surface()) pending_.push_back(std::move(*surface));

    budget_.update(t, sim_->school.core.since_call, !sim_->view.pellets.empty());
    budget_.count(t, drawn);
    const std::uint32_t fps = budget_.fps(options_.fixed_fps);
    if (frame_log_) {
        frame_log_->row().fps = fps;
        frame_log_->row().rendered = drawn;
        frame_log_->record();
    }
    if (const auto line = budget_.report()) diagnostics::print(*line);
    return {.stop = false, .fps = fps};
}

ClickResult Host::click(bool option, double x, double y) {
    if (paused()) return ClickResult::Ignored;
    if (option && prefs.feed_on_option_click) {
        pending_.push_back(pond_sim::sim::Input::Feed{x, y});
        return ClickResult::Fed;
    }
    if (!prefs.call_on_click) return ClickResult::Ignored;
    pending_.push_back(pond_sim::sim::Input::Call{x, y});
    if (greeting_due) {
        greeting_due = false;
        pending_.push_back(pond_sim::sim::Input::Greet{pond_sim::sim::GreetingKind::Full});
    }
    return ClickResult::Called;
}

ClickResult Host::desktop_click_on(std::size_t index, bool option, double x, double y, double width, double height) {
    const bool usable = std::isfinite(x) && std::isfinite(y) && width > 0 && height > 0;
    if (span_ && index < span_->parts.size()) {
        if (!usable) return ClickResult::Ignored;
        const Rect& part = span_->parts[index];
        return click(option, part.x + std::clamp(x / width * part.width, 0.0, part.width),
                     part.y + std::clamp(y / height * part.height, 0.0, part.height));
    }
    if (!usable) return ClickResult::Ignored;
    const double w = pond_size_.width;
    const double h = pond_size_.height;
    return click(option, std::clamp(x / width * w, 0.0, w), std::clamp(y / height * h, 0.0, h));
}

bool Host::draw_part(layer::LayerOutput& output, const PixelRect& part, const upscale::Upscale* upscale) {
    const WGPUTexture target = output.next_buffer().texture.get();
    copy_part(gpu(), span_->frame->texture.get(), {part.x, part.y}, {part.width, part.height}, target, upscale);
    output.submitted(*queue_);
    return true;
}

bool Host::draw(bool screenshot_due, double alpha) {
    // The pipelines are built in the background, and their builds end in the
    // GPU's polls: until then there is nothing to draw with.
    if (!renderer_.ready()) {
        wgpuInstanceProcessEvents(gpu().instance());
        if (!renderer_.ready()) return false;
    }
    if (private_target_) {
        return render_and_save(private_target_->texture.get(), screenshot_due, alpha);
    }
    if (!span_) {
        output_.show(*queue_, false);
        // One frame in flight at most: a frame the GPU is still drawing (or
        // the layer still putting up) is not joined by another; this one is
        // dropped.
        if (output_.in_flight()) {
            if (frame_log_) frame_log_->row().surface_unavailable = true;
            return false;
        }
        // A frame the renderer refused leaves the output as it was.
        const WGPUTexture target = output_.next_buffer().texture.get();
        if (!upscale_) {
            if (!render_and_save(target, screenshot_due, alpha)) return false;
        } else {
            if (!render_and_save(upscale_->texture(), screenshot_due, alpha)) return false;
            upscale_->blit(gpu().device(), gpu().queue(), target);
        }
        output_.submitted(*queue_);
        return true;
    }

    if (!span_->frame) return false;
    // Which displays take this frame: those seen (or unseen for less than
    // the grace) whose last frame is on screen. A display that never had a
    // frame gets one even while unseen: a pond that rests from its start (its
    // first frame can come after the grace of an unseen display on a slow
    // GPU) would otherwise leave it black.
    output_.show(*queue_, false);
    for (Output& out : span_->outputs) out.layer.show(*queue_, false);
    const auto takes = [](const layer::LayerOutput& output, bool seen,
                          const std::optional<std::chrono::steady_clock::time_point>& changed_at) {
        if (output.in_flight()) return false;
        return output.submitted_count() == 0 || still_drawn(seen, changed_at);
    };
    const bool main_takes = takes(output_, span_->seen, span_->seen_changed_at);
    bool any_takes = main_takes;
    for (const Output& out : span_->outputs) any_takes = any_takes || takes(out.layer, out.seen, out.seen_changed_at);
    // Nothing is rendered that no display shows, unless it is to be pictured.
    if (!any_takes && !screenshot_due) {
        if (frame_log_) frame_log_->row().surface_unavailable = true;
        return false;
    }
    if (!render_and_save(span_->frame->texture.get(), screenshot_due, alpha)) return false;
    const Size whole{span_->frame->width, span_->frame->height};
    bool any = false;
    if (main_takes) {
        const PixelRect rect = part_pixels(span_->parts.at(0), whole, pond_size_);
        any = draw_part(output_, rect, upscale_ ? &*upscale_ : nullptr) || any;
    }
    for (Output& out : span_->outputs) {
        if (!takes(out.layer, out.seen, out.seen_changed_at)) continue;
        const PixelRect rect = part_pixels(span_->parts.at(out.part), whole, pond_size_);
        if (draw_part(out.layer, rect, out.upscale ? &*out.upscale : nullptr)) {
            out.shown_once = true;
            any = true;
        }
    }
    return any;
}

bool render_frame(pond_render::renderer::Renderer& renderer, const pond_sim::view::SimView& view,
                  WGPUTexture target, double time, double alpha, framelog::FrameRow* row) {
    const gpu::TextureView target_view = default_view(target);
    const auto t0 = std::chrono::steady_clock::now();
    const auto prepared = renderer.prepare(view, pond_render::renderer::RenderMode{0}, time, alpha);
    if (!prepared) {
        diagnostics::print("render: " + prepared.error().text());
        return false;
    }
    const auto t1 = std::chrono::steady_clock::now();
    if (row != nullptr) row->prepare_ms = milliseconds(t0, t1);
    renderer.submit_to(target_view.get());
    if (row != nullptr) row->submit_ms = milliseconds(t1, std::chrono::steady_clock::now());
    return true;
}

bool Host::render_and_save(WGPUTexture target, bool screenshot, double alpha) {
    // The frame time counts steps in the simulation's own step length.
    const double step = pond_sim::sim::kStep;
    const double time = alpha * step + static_cast<double>(sim_->step_count) * step;
    if (!render_frame(renderer_, sim_->view, target, time, alpha, frame_log_ ? &frame_log_->row() : nullptr)) {
        return false;
    }
    if (screenshot) take_screenshot(target, time);
    return true;
}

} // namespace pond_host::host
