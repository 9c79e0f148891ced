#pragma once
// The library watcher's event source on Linux, over inotify.
//
// Linux inotify watches one folder per watch, so the tree is watched folder
// by folder and every folder that appears in it is added (and scanned, for
// whatever was written into it before its watch existed). The kernel's
// event queue holds the changes until the watcher thread waits again, so a
// change made while the callback runs is not lost. A wait polls that queue
// and an eventfd that stop raises, so it is never blocked where the owner
// cannot reach it. The source holds both descriptors and closes them when
// it is destroyed; closing an inotify descriptor that holds watches waits
// for the kernel to let go of them, which takes milliseconds.

#include "watch_loop.hpp"

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace pond_settings::watch {

// Watches each of `paths` that is an existing folder, in order, with
// everything below it; a root may be a link to a folder. Other paths are
// skipped. Fails when a folder cannot be watched, naming it ("<folder>:
// <system error>"), or when inotify or the eventfd cannot be opened.
[[nodiscard]] std::expected<std::unique_ptr<EventSource>, std::string>
create_inotify_source(std::vector<std::filesystem::path> paths);

} // namespace pond_settings::watch
