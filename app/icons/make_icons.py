#!/usr/bin/env python3
"""Draws the application icon: two koi circling on a rounded green square with
transparent corners. Writes the hicolor PNGs and the 32 x 32 RGBA pixels the
program keeps as its default window icon (4,096 bytes, rows from the top).

Also writes the tray icons into tray/: a koi seen from above, head up, its body
curving to a tail at the lower left, on transparency, as one shape: black in
the "-symbolic" SVG, which trays and GTK recolour for their panel, and light in
the "-light" SVG, shown while the desktop's appearance is dark.

    python3 app/icons/make_icons.py [SIZE...]   # rewrites the files beside this script
"""
import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
SIZES = tuple(int(a) for a in __import__("sys").argv[1:]) or (16, 24, 32, 48, 64, 128, 256, 512)
NAME = "com.kelvro.quorel"
SAMPLES = 4  # per axis, per pixel


def rounded_square(u, v):
    """Inside the square with rounded corners (radius 0.2), in 0..1."""
    r = 0.2
    dx = max(r - u, 0.0, u - (1.0 - r))
    dy = max(r - v, 0.0, v - (1.0 - r))
    return dx * dx + dy * dy <= r * r


def water(u, v):
    """Green water: lighter at the top, with two faint rings around the middle."""
    top, bottom = (72, 168, 104), (22, 98, 66)
    t = v
    c = [top[i] * (1 - t) + bottom[i] * t for i in range(3)]
    d = math.hypot(u - 0.5, v - 0.5)
    for ring in (0.40, 0.12):
        glow = max(0.0, 1.0 - abs(d - ring) / 0.012)
        c = [ci + 28 * glow for ci in c]
    return c


def koi(u, v, start, body, pattern):
    """The colour of one koi at (u, v), or None outside it. The koi swims
    counter-clockwise on a circle around the middle; `start` is the angle of
    its head."""
    cx, cy, radius = 0.5, 0.5, 0.24
    du, dv = u - cx, v - cy
    dist = math.hypot(du, dv)
    angle = math.atan2(dv, du)
    length = math.radians(118)  # head to the root of the tail, along the circle
    # How far behind the head this point lies, along the swimming direction.
    behind = (start - angle) % (2 * math.pi)
    t = behind / length
    off = dist - radius
    if t <= 1.0:
        # Body: round head, widest a third of the way back, thin at the tail.
        width = 0.078 * math.sin(math.pi * min(1.0, 0.3 + t * 0.72)) ** 0.6
        if t < 0.1:
            width *= math.sqrt(max(0.0, t / 0.1))
        if abs(off) > width:
            # Pectoral fins, just behind the head.
            if 0.18 < t < 0.32 and abs(off) < width + 0.05 * math.sin(math.pi * (t - 0.18) / 0.14):
                return [min(255, x + 10) for x in body]
            return None
        return pattern(t, off / max(width, 1e-6))
    if t <= 1.28:
        # Tail fin: a fan that opens behind the body, notched in the middle.
        s = (t - 1.0) / 0.28
        spread = 0.015 + 0.075 * s
        if abs(off) <= spread and not (s > 0.7 and abs(off) < 0.05 * (s - 0.7) / 0.3):
            return [min(255, x + 15) for x in body]
    return None


def kohaku(t, across):
    white, red = (246, 244, 238), (222, 58, 38)
    patch = math.sin(t * 6.5 + across * 1.2 + 0.8) > 0.1 and t > 0.05
    return list(red if patch else white)


def ogon(t, across):
    gold, ink = (246, 150, 36), (40, 34, 30)
    spot = math.sin(t * 13.0 + 1.0) * math.cos(across * 2.5) > 0.7 and t > 0.2
    return list(ink if spot else gold)


def pixel(u, v):
    if not rounded_square(u, v):
        return None
    for start, body, pattern in ((math.radians(300), (246, 244, 238), kohaku),
                                 (math.radians(120), (246, 150, 36), ogon)):
        c = koi(u, v, start, body, pattern)
        if c is not None:
            return c
    return water(u, v)


def render(size):
    rows = []
    for y in range(size):
        row = bytearray()
        for x in range(size):
            acc = [0.0, 0.0, 0.0]
            covered = 0
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    u = (x + (sx + 0.5) / SAMPLES) / size
                    v = (y + (sy + 0.5) / SAMPLES) / size
                    c = pixel(u, v)
                    if c is None:
                        continue
                    covered += 1
                    for i in range(3):
                        acc[i] += c[i]
            if covered == 0:
                row += bytes(4)
                continue
            # Straight (not premultiplied) alpha, as PNG and GdkPixbuf keep it.
            row += bytes(min(255, round(a / covered)) for a in acc)
            row.append(round(255 * covered / (SAMPLES * SAMPLES)))
        rows.append(bytes(row))
    return rows


def png(size, rows):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    raw = b"".join(b"\0" + row for row in rows)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def koi_outline():
    """The tray koi's outline in a 16 x 16 view box: the body along a curved
    spine from the head (top) to the tail root (lower left), then the tail fan
    and the two pectoral fins."""
    p0, p1, p2 = (8.6, 1.2), (10.2, 8.2), (4.6, 11.6)

    def spine(s):
        a, b, c = (1 - s) ** 2, 2 * (1 - s) * s, s * s
        x = a * p0[0] + b * p1[0] + c * p2[0]
        y = a * p0[1] + b * p1[1] + c * p2[1]
        dx = 2 * (1 - s) * (p1[0] - p0[0]) + 2 * s * (p2[0] - p1[0])
        dy = 2 * (1 - s) * (p1[1] - p0[1]) + 2 * s * (p2[1] - p1[1])
        n = math.hypot(dx, dy)
        return (x, y), (dx / n, dy / n)

    def width(s):
        w = 2.3 * math.sin(math.pi * min(1.0, 0.3 + s * 0.72)) ** 0.6
        return w * math.sqrt(min(1.0, s / 0.08)) if s < 0.08 else w

    steps = 40
    left, right = [], []
    for i in range(steps + 1):
        s = i / steps
        (x, y), (dx, dy) = spine(s)
        nx, ny = -dy, dx
        w = width(s)
        left.append((x + nx * w, y + ny * w))
        right.append((x - nx * w, y - ny * w))
    (tx, ty), (dx, dy) = spine(1.0)
    nx, ny = -dy, dx
    tail = [(tx + dx * 3.4 + nx * 2.3, ty + dy * 3.4 + ny * 2.3), (tx + dx * 2.2, ty + dy * 2.2),
            (tx + dx * 3.4 - nx * 2.3, ty + dy * 3.4 - ny * 2.3)]
    body = left + tail + right[::-1]
    fins = []
    (fx, fy), (dx, dy) = spine(0.22)
    nx, ny = -dy, dx
    for side in (1, -1):
        w = width(0.22)
        root = (fx + side * nx * (w - 0.3), fy + side * ny * (w - 0.3))
        tip = (root[0] + side * nx * 2.0 + dx * 1.6, root[1] + side * ny * 2.0 + dy * 1.6)
        back = (root[0] + dx * 1.4, root[1] + dy * 1.4)
        fins.append([root, tip, back])

    def path(points):
        return "M " + " L ".join(f"{x:.2f} {y:.2f}" for x, y in points) + " Z"

    return " ".join(path(shape) for shape in [body] + fins)


def tray_svg(fill):
    return ('<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16" viewBox="0 0 16 16">\n'
            f'  <path fill="{fill}" d="{koi_outline()}"/>\n'
            '</svg>\n')


def main():
    tray = os.path.join(HERE, "tray")
    os.makedirs(tray, exist_ok=True)
    for suffix, fill in (("-symbolic", "#000000"), ("-light", "#f6f5f4")):
        with open(os.path.join(tray, NAME + suffix + ".svg"), "w") as out:
            out.write(tray_svg(fill))
    for size in SIZES:
        rows = render(size)
        folder = os.path.join(HERE, "hicolor", f"{size}x{size}", "apps")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, NAME + ".png"), "wb") as out:
            out.write(png(size, rows))
        if size == 32:
            with open(os.path.join(HERE, "icon-32x32.rgba"), "wb") as out:
                out.write(b"".join(rows))


if __name__ == "__main__":
    main()
