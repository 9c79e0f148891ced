/*
 * Drives one pond: the frame callback ticks the host, and the pause reasons decide whether it
 * runs. The host sits in a shared `HostCell` that both the link's callback and `Inner` borrow
 * from, one borrower at a time. A pause with a link is carried out in two steps: `react` starts
 * the fade-out, and `frame` pauses the host once the fade has ended. Since a second `borrow` stops
 * the program, each borrow has to end before code that borrows again.
 */
#include "pond_host/runner.hpp"

#include "pond_host/linux/pacer.hpp"
#include "pond_settings/stop.hpp"

#include <string>
#include <utility>

namespace pond_host::runner {

HostCell::HostCell(std::unique_ptr<host::Host> host) : host_(std::move(host)) {}

HostCell::Borrow HostCell::borrow() {
    if (borrowed_) pond_settings::stop("the pond's host is already borrowed");
    return Borrow(*this);
}

// For callers that may run while the host is in use: they get nothing instead of the stop that
// `borrow` makes.
std::optional<HostCell::Borrow> HostCell::try_borrow() {
    if (borrowed_) return std::nullopt;
    return Borrow(*this);
}

std::optional<std::uint32_t> frame(HostCell& cell, double t) {
    const auto host = cell.borrow();
    // The tick comes before the fade test, so the test sees the clock and drawing state that this
    // frame left behind.
    const host::Host::Tick tick = host->tick(t);
    if (tick.stop) return std::nullopt;
    // The fade-out has come to rest on a drawn frame: the pond pauses now.
    if (host->fading_out() && host->clock().fade <= 0 && host->drawn_once()) {
        host->pause();
        return std::nullopt;
    }
    return tick.fps;
}

namespace {

class PacerLink final : public Link {
public:
    PacerLink(std::shared_ptr<HostCell> cell, std::uint32_t fps)
        : pacer_([cell = std::move(cell)](double t) { return frame(*cell, t); }, fps) {}
    void set_paused(bool paused) override { pacer_.set_paused(paused); }

private:
    linux::pacer::FramePacer pacer_;
};

} // namespace

std::unique_ptr<Link> pacer_link(std::shared_ptr<HostCell> cell) {
    // The rate is read in its own scope, so the borrow has ended before the cell is moved into the
    // link.
    std::uint32_t fps = 0;
    {
        const auto host = cell->borrow();
        fps = host->frame_budget().fps(host->fixed_fps());
    }
    return std::make_unique<PacerLink>(std::move(cell), fps);
}

Inner::Inner(std::unique_ptr<host::Host> host, bool gate)
    : host_(std::make_shared<HostCell>(std::move(host))), gate_(gate) {
    host_->borrow()->bind(host_);
}

// The link goes first: no frame callback comes after it.
Inner::~Inner() { link_.reset(); }

void Inner::report(std::uint8_t reason, bool on) {
    if (reason >= reasons_.size()) pond_settings::stop("no pause reason " + std::to_string(reason));
    if (deciding_) pond_settings::stop("the pond's pause state is already borrowed");
    // Repeating a state already reported does nothing, so callers may report the same reason many
    // times.
    if (reasons_[reason] == on) return;
    reasons_[reason] = on;
    reevaluate();
}

void Inner::reevaluate() {
    if (deciding_) pond_settings::stop("the pond's pause state is already borrowed");
    deciding_ = true;
    // Reason 0 counts only while the gate is set, and the others always count. With only reason 0
    // on and the gate off, the pond runs.
    bool paused = reasons_[0] && gate_;
    for (std::size_t i = 1; i < reasons_.size(); ++i) paused = paused || reasons_[i];
    const bool changed = paused != paused_;
    paused_ = paused;
    // Cleared before `react`, so that a report arriving while the host pauses or resumes does not
    // hit the stop above. `paused_` already holds the new state by then.
    deciding_ = false;
    if (changed) react(paused ? Change::Pause : Change::Resume);
}

void Inner::react(Change change) {
    switch (change) {
    case Change::Pause:
        if (link_) {
            // The link runs on so that the fade-out can play; its callback
            // pauses the pond at the end.
            host_->borrow()->set_fading_out(true);
            link_->set_paused(false);
        } else {
            host_->borrow()->pause();
        }
        break;
    case Change::Resume:
        host_->borrow()->resume();
        if (link_) link_->set_paused(false);
        break;
    case Change::Nothing:
        break;
    }
}

std::vector<std::filesystem::path> Inner::library_roots() const { return host_->borrow()->library_roots(); }

void Inner::reload() {
    bool gate = false;
    {
        const auto host = host_->borrow();
        host->reload();
        // Read after the host's reload, which may have replaced the preferences. The borrow then
        // ends, because `reevaluate` can borrow the host again through `react`.
        gate = host->prefs.pause_when_covered;
    }
    set_gate(gate);
    reevaluate();
}

void Runner::watch_files() const { watching::watch_files(inner_); }

Runner Runner::create(std::unique_ptr<host::Host> host, bool link) {
    // The runner is made without a link first, because the pacer's callback needs the host cell
    // that `Inner` creates.
    Runner runner = create(std::move(host), std::unique_ptr<Link>());
    if (link) runner.inner_->set_link(pacer_link(runner.inner_->host()));
    return runner;
}

Runner Runner::create(std::unique_ptr<host::Host> host, std::unique_ptr<Link> link) {
    // Read before the host is moved away on the next line.
    const bool gate = host->prefs.pause_when_covered;
    auto inner = std::make_shared<Inner>(std::move(host), gate);
    inner->set_link(std::move(link));
    return Runner(std::move(inner));
}

} // namespace pond_host::runner
