#!/usr/bin/env python3
"""Draws the application icon: two koi circling on a rounded green square with
transparent corners. Writes the hicolor PNGs and the 32 x 32 RGBA pixels the
program keeps as its default window icon (4,096 bytes, rows from the top).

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


def main():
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
