#!/usr/bin/env python3
"""Checks the include graph of the application's sources (app/src) against
its layering.

The modules build on one another from the top down: the start-up wires the
rest together; the ponds, the wallpaper windows and the reactions use the
services; the services use the platform watchers; everything uses the shared
bits. A module is its header in app/src/quorel_desktop_lib/ with its sources
in app/src/ and app/src/linux/. Every module is placed in one layer of
LAYERS, so a new module has to be placed by hand; a file of no module fails
the check.

Two rules:
  - no include runs up: a file includes only headers of its own layer or of
    the layers below it;
  - the platform code (app/src/linux/) includes only the interface headers
    that the platform code implements, its helpers bus.hpp and x_property.hpp,
    the crates' public headers and system headers: what a watcher reports
    leaves it through the callbacks its own header declares.

    scripts/app_layers.py           # fail on a broken rule
    scripts/app_layers.py --count   # also print the number of upward includes
"""

import os
import re
import sys

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
SOURCES = os.path.join(ROOT, "app", "src")
HEADERS = os.path.join(SOURCES, "quorel_desktop_lib")
PLATFORM = os.path.join(SOURCES, "linux")
CRATES = os.path.join(ROOT, "crates")

# From the top down.
LAYERS = [
    ("start-up", ["run"]),
    ("ponds and displays", ["bridge", "displays", "displays_span", "lib", "native_pond", "native_pond_host",
                            "reactions"]),
    ("services", ["commands", "library", "login_item", "prefs", "scene", "settings_window", "sound", "tray",
                  "update_component", "updater"]),
    ("platform", ["bus", "clicks", "desktop", "idle", "latency", "occlusion", "power", "screens", "screensaver",
                  "screensaver_settings", "session", "tray_indicator", "x_property"]),
    ("shared", ["assets", "context", "events", "file_write", "folders", "framework", "latest_job", "main_cell",
                "page_bridge", "pool", "system"]),
]

# Sources whose name is not their module's.
EXTRA_FILES = {
    "library_watch.cpp": "library",
    "version.cpp": "context",
}

# Files that the build makes.
GENERATED = {"window_icon.inc"}

# A quoted include, or one in angle brackets (a system header unless it names
# a file of app/src).
INCLUDE = re.compile(r'^\s*#\s*include\s+(?:"([^"]+)"|<([^>]+)>)', re.MULTILINE)


def layer_of():
    layers = {}
    for position, (_, modules) in enumerate(LAYERS):
        for module in modules:
            if module in layers:
                sys.exit(f"app_layers: module {module} is placed twice")
            layers[module] = position
    return layers


def module_of(path, layers):
    """The module of a file of app/src, or None."""
    name = os.path.basename(path)
    if name in EXTRA_FILES:
        return EXTRA_FILES[name]
    stem = name.rsplit(".", 1)[0]
    return stem if stem in layers else None


def files():
    for folder in (SOURCES, HEADERS, PLATFORM):
        for name in sorted(os.listdir(folder)):
            if name.endswith((".cpp", ".hpp")):
                yield os.path.join(folder, name)


def crate_header(include):
    """Whether `include` names a public header of a crate."""
    if "/" not in include:
        return False
    for crate in sorted(os.listdir(CRATES)):
        if os.path.isfile(os.path.join(CRATES, crate, "src", include)):
            return True
    return False


def resolve(path, include):
    """The app/src file an include names, "crate", "generated" or None."""
    for base in (os.path.dirname(path), SOURCES):
        candidate = os.path.normpath(os.path.join(base, include))
        if os.path.isfile(candidate) and candidate.startswith(SOURCES + os.sep):
            return candidate
    if crate_header(include):
        return "crate"
    if include in GENERATED:
        return "generated"
    return None


def main():
    count = "--count" in sys.argv[1:]
    layers = layer_of()
    names = [name for name, _ in LAYERS]
    platform_interfaces = set()
    problems = []
    for path in files():
        module = module_of(path, layers)
        if module is None:
            problems.append(f"{os.path.relpath(path, ROOT)}: no module of LAYERS in scripts/app_layers.py has it")
        elif path.startswith(PLATFORM + os.sep):
            platform_interfaces.add(module)
    upward = 0
    for path in files():
        module = module_of(path, layers)
        if module is None:
            continue
        where = os.path.relpath(path, ROOT)
        with open(path, encoding="utf-8") as stream:
            text = stream.read()
        for quoted, bracketed in INCLUDE.findall(text):
            include = quoted or bracketed
            target = resolve(path, include)
            if target is None and bracketed:
                continue  # a system header
            if target is None:
                problems.append(f"{where}: includes \"{include}\", which is no file of app/src nor a crate's header")
                continue
            if target in ("crate", "generated"):
                continue
            other = module_of(target, layers)
            if other is None:
                continue  # reported above
            if path.startswith(PLATFORM + os.sep) and other not in platform_interfaces:
                problems.append(f"{where}: the platform code includes \"{include}\" of the application "
                                f"({other}, {names[layers[other]]})")
            if layers[other] < layers[module]:
                upward += 1
                problems.append(f"{where}: includes \"{include}\" of a higher layer "
                                f"({other}, {names[layers[other]]} above {names[layers[module]]})")
    if count:
        print(f"app_layers: {upward} upward includes")
    for problem in problems:
        print(f"app_layers: {problem}", file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
