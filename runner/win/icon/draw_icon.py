#!/usr/bin/env python3
"""Draws Quelma's program icon (runner/win/quelma.ico): a rounded blue square with a white ring
and a short tail, in seven sizes stored as PNG images (Windows 10 reads PNG entries at every size).

Run it again only to change the drawing: python3 draw_icon.py ../quelma.ico
The Linux desktop's copies are the same images in the hicolor theme's layout (packaging/icons):
python3 draw_icon.py --hicolor ../../../packaging/icons
"""
import os
import math
import struct
import sys
import zlib

SIZES = (16, 24, 32, 48, 64, 128, 256)
BACKGROUND = (0x1F, 0x5F, 0xD1)
FOREGROUND = (0xFF, 0xFF, 0xFF)
SAMPLES = 4  # per axis, for anti-aliased edges


def coverage(size, inside):
    """The fraction of each pixel for which inside(x, y) holds, x and y in [0, 1)."""
    rows = []
    for py in range(size):
        row = []
        for px in range(size):
            hits = 0
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    x = (px + (sx + 0.5) / SAMPLES) / size
                    y = (py + (sy + 0.5) / SAMPLES) / size
                    hits += inside(x, y)
            row.append(hits / (SAMPLES * SAMPLES))
        rows.append(row)
    return rows


def in_rounded_square(x, y, margin=0.04, radius=0.22):
    lo, hi = margin + radius, 1 - margin - radius
    dx = max(lo - x, 0, x - hi)
    dy = max(lo - y, 0, y - hi)
    return dx * dx + dy * dy <= radius * radius and margin <= x <= 1 - margin and margin <= y <= 1 - margin


def in_mark(x, y):
    # A ring centred slightly above the middle, and a tail across it at the lower right.
    cx, cy, outer, inner = 0.47, 0.46, 0.29, 0.17
    r = math.hypot(x - cx, y - cy)
    if inner <= r <= outer:
        return True
    # The tail: a short thick stroke across the ring at the lower right, as on a Q.
    ax, ay, bx, by, half = 0.56, 0.56, 0.72, 0.72, 0.06
    t = max(0.0, min(1.0, ((x - ax) * (bx - ax) + (y - ay) * (by - ay)) / ((bx - ax) ** 2 + (by - ay) ** 2)))
    return math.hypot(x - (ax + t * (bx - ax)), y - (ay + t * (by - ay))) <= half


def png(size):
    square = coverage(size, in_rounded_square)
    mark = coverage(size, in_mark)
    raw = bytearray()
    for y in range(size):
        raw.append(0)  # filter: none
        for x in range(size):
            m = mark[y][x] * square[y][x]
            colour = [round(b + (f - b) * m) for b, f in zip(BACKGROUND, FOREGROUND)]
            raw.extend(colour + [round(255 * square[y][x])])

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b"")


def ico(images):
    directory = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries, blobs = b"", b""
    for size, data in images:
        side = 0 if size >= 256 else size  # 0 stands for 256
        entries += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(data), offset)
        blobs += data
        offset += len(data)
    return directory + entries + blobs


def hicolor(folder):
    for size in SIZES:
        apps = os.path.join(folder, f"{size}x{size}", "apps")
        os.makedirs(apps, exist_ok=True)
        with open(os.path.join(apps, "quelma.png"), "wb") as out:
            out.write(png(size))


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "--hicolor":
        hicolor(sys.argv[2])
    else:
        target = sys.argv[1] if len(sys.argv) > 1 else "quelma.ico"
        with open(target, "wb") as out:
            out.write(ico([(size, png(size)) for size in SIZES]))
