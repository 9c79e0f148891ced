#pragma once
// A value that lives on the main thread and is borrowed for one step at a
// time: many readers at once, or one writer. The main-thread lists (the
// running ponds, the wallpaper windows) sit in such cells, with no lock.
//
// A borrow that conflicts with one still held (a writer while anything is
// borrowed, a reader while a writer is) is a programming error: it stops the
// program. Borrows end with their guard; hold them only for the one copy,
// lookup or change a step needs, never across another module's operation.
//
// Threads: the main thread only; nothing here checks it.

#include "pond_settings/stop.hpp"

#include <cstddef>
#include <utility>

namespace quorel_desktop_lib {

template <class T>
class MainCell {
public:
    class Read {
    public:
        explicit Read(const MainCell& cell) : cell_(&cell) { ++cell.readers_; }
        Read(const Read&) = delete;
        Read& operator=(const Read&) = delete;
        ~Read() { --cell_->readers_; }
        const T& operator*() const { return cell_->value_; }
        const T* operator->() const { return &cell_->value_; }

    private:
        const MainCell* cell_;
    };

    class Write {
    public:
        explicit Write(MainCell& cell) : cell_(&cell) { cell.writing_ = true; }
        Write(const Write&) = delete;
        Write& operator=(const Write&) = delete;
        ~Write() { cell_->writing_ = false; }
        T& operator*() const { return cell_->value_; }
        T* operator->() const { return &cell_->value_; }

    private:
        MainCell* cell_;
    };

    MainCell() = default;
    MainCell(const MainCell&) = delete;
    MainCell& operator=(const MainCell&) = delete;

    [[nodiscard]] Read read() const {
        if (writing_) pond_settings::stop("already mutably borrowed");
        return Read(*this);
    }

    [[nodiscard]] Write write() {
        if (writing_ || readers_ > 0) pond_settings::stop("already borrowed");
        return Write(*this);
    }

    // The whole value, leaving a default one in its place.
    [[nodiscard]] T take() { return std::exchange(*write(), T{}); }

private:
    T value_{};
    mutable std::size_t readers_ = 0;
    bool writing_ = false;
};

} // namespace quorel_desktop_lib
