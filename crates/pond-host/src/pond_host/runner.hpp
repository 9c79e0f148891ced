#pragma once
// The runner of one pond: the host behind an exclusive borrow, its frame
// link and the pond's pause decision.
//
// Whoever reaches the host (the frame link, a timer, a pause reaction, the
// desktop integration) borrows it for the whole of its work. A timer that
// finds the host borrowed does nothing (`try_borrow`); any other second
// borrow is a broken invariant and stops the program.
//
// Pausing: six reasons, numbered 0 to 5, each on or off. The pond is paused
// while any of the reasons 1 to 5 is on, or reason 0 while the gate (the
// preference `pauseWhenCovered`) is on. Only a change of that decision
// reaches the host: with a link the pond first fades to a halt and the link
// callback pauses it once the fade is at 0 and a frame was drawn; without a
// link it pauses at once. A resume plays again at once.
//
// Library watching: `Runner::watch_files` registers the pond with the one
// shared library watcher (watching.hpp); after a library change the pond
// reloads and, since the reload may have changed `pauseWhenCovered`, its
// pause decision is made again.
//
// Threads: main thread only.

#include "pond_host/host.hpp"
#include "pond_host/watching.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace pond_host::runner {

// The host behind a borrow flag.
class HostCell {
public:
    explicit HostCell(std::unique_ptr<host::Host> host);
    HostCell(const HostCell&) = delete;
    HostCell& operator=(const HostCell&) = delete;

    // The host while borrowed; the borrow ends with the guard.
    class Borrow {
    public:
        explicit Borrow(HostCell& cell) : cell_(&cell) { cell.borrowed_ = true; }
        Borrow(Borrow&& other) noexcept : cell_(std::exchange(other.cell_, nullptr)) {}
        Borrow& operator=(Borrow&&) = delete;
        ~Borrow() {
            if (cell_ != nullptr) cell_->borrowed_ = false;
        }
        host::Host& operator*() const { return *cell_->host_; }
        host::Host* operator->() const { return cell_->host_.get(); }

    private:
        HostCell* cell_;
    };

    // Stops the program when the host is already borrowed.
    Borrow borrow();
    // None when the host is already borrowed.
    std::optional<Borrow> try_borrow();
    bool borrowed() const { return borrowed_; }

private:
    std::unique_ptr<host::Host> host_;
    bool borrowed_ = false;
};

// The pond's frame link: a pacer on the main loop, or a stand-in in tests.
class Link {
public:
    virtual ~Link() = default;
    virtual void set_paused(bool paused) = 0;
};

// The frame callback of a pond's link: one tick of the host at `t`; none
// pauses the link (a stop, or the end of a fade-out, which pauses the pond).
std::optional<std::uint32_t> frame(HostCell& cell, double t);

// A link on the main loop (the frame pacer), calling `frame` with the
// host's initial rate: `fixed_fps`, else the budget's calm rate.
std::unique_ptr<Link> pacer_link(std::shared_ptr<HostCell> cell);

enum class Change : std::uint8_t { Pause, Resume, Nothing };

class Inner final : public watching::Pond {
public:
    // Puts `host` in its cell and binds it; no link until `set_link`.
    Inner(std::unique_ptr<host::Host> host, bool gate);
    Inner(const Inner&) = delete;
    Inner& operator=(const Inner&) = delete;
    ~Inner() override;

    void set_link(std::unique_ptr<Link> link) { link_ = std::move(link); }

    // Sets reason 0 … 5 (others stop the program) and reacts when the
    // decision changed.
    void report(std::uint8_t reason, bool on);
    void react(Change change);
    // The `pauseWhenCovered` gate; takes effect at the next decision.
    void set_gate(bool on) { gate_ = on; }
    // Decides again with the reasons as they are and reacts to a change.
    void reevaluate();

    // The host's library folders, the user's first.
    std::vector<std::filesystem::path> library_roots() const override;
    // Reloads the host (the borrow ends with it), takes the gate from the
    // record now in force and decides the pause again.
    void reload() override;

    bool paused() const { return paused_; }
    const std::shared_ptr<HostCell>& host() const { return host_; }
    Link* link() const { return link_.get(); }

private:
    std::shared_ptr<HostCell> host_;
    std::unique_ptr<Link> link_;
    std::array<bool, 6> reasons_{};
    bool gate_ = false;
    bool paused_ = false;
    bool deciding_ = false;
};

// A shared handle to a pond's runner; dropping the last one stops its link
// and releases the pond once no frame callback holds it.
class Runner {
public:
    // The runner of `host`, gated by its `pauseWhenCovered` preference; with
    // `link` a frame pacer on the main loop drives it.
    static Runner create(std::unique_ptr<host::Host> host, bool link);
    // The same with a link of the caller's (tests).
    static Runner create(std::unique_ptr<host::Host> host, std::unique_ptr<Link> link);

    Inner& inner() const { return *inner_; }
    void report(std::uint8_t reason, bool on) const { inner_->report(reason, on); }
    // Registers the pond with the shared library watcher, which it makes
    // when there is none yet; a watcher that cannot start is printed.
    void watch_files() const;

private:
    explicit Runner(std::shared_ptr<Inner> inner) : inner_(std::move(inner)) {}
    std::shared_ptr<Inner> inner_;
};

} // namespace pond_host::runner
