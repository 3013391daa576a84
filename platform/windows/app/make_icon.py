#!/usr/bin/env python3
"""Writes the application icon as a Windows .ico: the drawing of the Linux icon (a violet
rounded square with a white "V"), rasterised here so that no image is kept in the source.

    make_icon.py OUT.ico
"""
import math
import struct
import sys

SIZES = (16, 20, 24, 32, 40, 48, 64, 256)
TOP = (0x7D, 0x5C, 0xFF)
BOTTOM = (0x4F, 0x2B, 0xD9)


def rounded_square_distance(x, y, s):
    """Signed distance from (x, y) to the rounded square's edge (negative inside)."""
    r = 0.22 * s
    half = s / 2
    qx = abs(x - half) - (half - r)
    qy = abs(y - half) - (half - r)
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    return outside + min(max(qx, qy), 0.0) - r


def segment_distance(x, y, a, b):
    ax, ay = a
    bx, by = b
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)))
    return math.hypot(x - ax - t * dx, y - ay - t * dy)


def coverage(distance):
    """The share of a pixel inside an edge at `distance` from its centre (negative: inside)."""
    return max(0.0, min(1.0, 0.5 - distance))


def pixel(x, y, s):
    """Straight BGRA of the pixel whose centre is (x, y)."""
    shape = coverage(rounded_square_distance(x, y, s))
    if shape == 0:
        return (0, 0, 0, 0)
    t = max(0.0, min(1.0, (x + y) / (2 * s)))
    fill = [TOP[i] + (BOTTOM[i] - TOP[i]) * t for i in range(3)]
    width = max(1.5, 0.12 * s)
    v = [(0.28 * s, 0.30 * s), (0.50 * s, 0.72 * s), (0.72 * s, 0.30 * s)]
    stroke = min(segment_distance(x, y, v[0], v[1]), segment_distance(x, y, v[1], v[2])) - width / 2
    ink = coverage(stroke)
    r, g, b = (fill[i] + (255 - fill[i]) * ink for i in range(3))
    return (round(b), round(g), round(r), round(255 * shape))


def image(s):
    """BITMAPINFOHEADER, bottom-up BGRA rows, then the (empty) AND mask."""
    header = struct.pack("<IiiHHIIiiII", 40, s, 2 * s, 1, 32, 0, 0, 0, 0, 0, 0)
    rows = []
    for y in range(s - 1, -1, -1):
        rows.append(b"".join(bytes(pixel(x + 0.5, y + 0.5, s)) for x in range(s)))
    mask_row = ((s + 31) // 32) * 4
    return header + b"".join(rows) + bytes(mask_row * s)


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make_icon.py OUT.ico")
    images = [image(s) for s in SIZES]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for s, data in zip(SIZES, images):
        side = 0 if s >= 256 else s
        out += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    with open(sys.argv[1], "wb") as f:
        f.write(out + b"".join(images))


if __name__ == "__main__":
    main()
