#!/usr/bin/env python3
"""Draws the Vantorelle mark (a rounded tile with a "V") as a 256x256 8-bit RGBA PNG.

Standard library only, so the logo can be redrawn anywhere:
    python3 tools/logo/make_logo.py server/web/logo.png
"""
import math
import struct
import sys
import zlib

SIZE = 256
SAMPLES = 4  # per axis, for smooth edges


def inside_tile(x, y):
    margin, radius = 8.0, 56.0
    lo, hi = margin, SIZE - margin
    cx = min(max(x, lo + radius), hi - radius)
    cy = min(max(y, lo + radius), hi - radius)
    return lo <= x <= hi and lo <= y <= hi and (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2


def distance_to_segment(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)))
    return math.hypot(px - (ax + t * dx), py - (ay + t * dy))


def inside_mark(x, y):
    # Two strokes meeting at the bottom, with a small spark above the right arm.
    half = 17.0
    if distance_to_segment(x, y, 70, 72, 128, 190) <= half:
        return True
    if distance_to_segment(x, y, 186, 72, 128, 190) <= half:
        return True
    return math.hypot(x - 212, y - 42) <= 10.0


def tile_colour(x, y):
    # Diagonal gradient from violet to teal.
    t = (x + y) / (2.0 * SIZE)
    top, bottom = (124, 58, 237), (20, 184, 166)
    return tuple(round(a + (b - a) * t) for a, b in zip(top, bottom))


def pixel(px, py):
    tile = mark = 0
    for sy in range(SAMPLES):
        for sx in range(SAMPLES):
            x = px + (sx + 0.5) / SAMPLES
            y = py + (sy + 0.5) / SAMPLES
            if inside_tile(x, y):
                tile += 1
                if inside_mark(x, y):
                    mark += 1
    total = SAMPLES * SAMPLES
    if tile == 0:
        return (0, 0, 0, 0)
    base = tile_colour(px, py)
    share = mark / tile
    rgb = tuple(round(c + (255 - c) * share) for c in base)
    return rgb + (round(255 * tile / total),)


def png(width, height, rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    raw = b"".join(b"\x00" + bytes(c for p in row for c in p) for row in rows)
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) +
            chunk(b"IEND", b""))


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "logo.png"
    rows = [[pixel(x, y) for x in range(SIZE)] for y in range(SIZE)]
    with open(out, "wb") as f:
        f.write(png(SIZE, SIZE, rows))


if __name__ == "__main__":
    main()
