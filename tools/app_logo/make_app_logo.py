#!/usr/bin/env python3
"""Draws the app's logo: a game controller (rounded body with two grips, a cross pad and four buttons) in
white on a blue rounded square, 256 x 256 RGBA, 4 x 4 samples per pixel. Writes the PNG given as argument.

    python3 tools/app_logo/make_app_logo.py games/knockrow/gui/assets/app_logo.png
"""
import math
import struct
import sys
import zlib

SIZE = 256
SAMPLES = 4


def rounded_rect(x, y, left, top, right, bottom, r):
    cx = min(max(x, left + r), right - r)
    cy = min(max(y, top + r), bottom - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r and left <= x <= right and top <= y <= bottom


def circle(x, y, cx, cy, r):
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def colour_at(x, y):
    """RGBA of one sample point, or None outside the tile."""
    if not rounded_rect(x, y, 8, 8, 248, 248, 48):
        return None
    body = (rounded_rect(x, y, 40, 88, 216, 168, 36) or circle(x, y, 72, 164, 34) or circle(x, y, 184, 164, 34))
    if not body:
        return (33, 111, 219, 255)
    pad = rounded_rect(x, y, 62, 116, 102, 130, 3) or rounded_rect(x, y, 75, 103, 89, 143, 3)
    buttons = any(circle(x, y, cx, cy, 8) for cx, cy in ((178, 110), (178, 138), (164, 124), (192, 124)))
    if pad or buttons:
        return (40, 46, 58, 255)
    return (250, 250, 252, 255)


def main(path):
    rows = []
    for py in range(SIZE):
        row = bytearray([0])
        for px in range(SIZE):
            acc = [0, 0, 0, 0]
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    c = colour_at(px + (sx + 0.5) / SAMPLES, py + (sy + 0.5) / SAMPLES)
                    if c is None:
                        continue
                    for k in range(3):
                        acc[k] += c[k] * c[3]
                    acc[3] += c[3]
            n = SAMPLES * SAMPLES
            a = acc[3] / n
            rgb = [round(acc[k] / acc[3]) if acc[3] else 0 for k in range(3)]
            row += bytes(rgb + [round(a)])
        rows.append(bytes(row))
    raw = b"".join(rows)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


if __name__ == "__main__":
    main(sys.argv[1])
