#!/usr/bin/env python3
"""Draws the printer application's icons: a monochrome laser printer, a sheet
coming out on top, in gray with dark outlines, on a transparent ground.
Writes app/printer/icons/printer-{48,128,512}.png (the sizes PAPPL serves). Only the
standard library: each shape is a rounded rectangle whose edge is smoothed by
its distance to the pixel, so every size is drawn sharp rather than scaled.
Usage: make-printer-icons.py [OUTPUT-DIRECTORY]"""
import os
import struct
import sys
import zlib

# Shapes in a 512 x 512 space: (x0, y0, x1, y1, radius, fill, outline, width).
# Colors are RGB; None means no fill or no outline.
DARK = (0x33, 0x38, 0x3e)
BODY = (0xd8, 0xdc, 0xe1)
TOP = (0xb9, 0xbf, 0xc7)
TRAY = (0xc6, 0xcb, 0xd2)
PAPER = (0xff, 0xff, 0xff)
INK = (0x5a, 0x60, 0x68)
LED = (0x3c, 0xb3, 0x4a)

SHAPES = [
    (150, 36, 362, 210, 6, PAPER, DARK, 8),  # the sheet, coming out on top
    (56, 150, 456, 420, 34, BODY, DARK, 12),  # the body
    (56, 150, 456, 214, 34, TOP, DARK, 12),  # its top, with the output slot
    (120, 186, 392, 198, 6, DARK, None, 0),  # the slot
    (92, 332, 420, 404, 14, TRAY, DARK, 10),  # the paper cassette
    (206, 356, 306, 374, 9, DARK, None, 0),  # its handle
    (300, 240, 420, 284, 8, DARK, None, 0),  # the control panel's display
    (96, 252, 124, 280, 14, LED, DARK, 4),  # the ready light
    (84, 420, 148, 446, 6, DARK, None, 0),  # feet
    (364, 420, 428, 446, 6, DARK, None, 0),
]
# Printed lines on the sheet, drawn only where they stay legible.
TEXT_LINES = [(176, y, 336 if i % 3 != 2 else 280, y + 10, 4, INK, None, 0) for i, y in enumerate(range(62, 150, 22))]


def rounded_box_distance(px, py, x0, y0, x1, y1, r):
    """Signed distance from (px, py) to the rounded rectangle (negative inside)."""
    cx, cy = (x0 + x1) / 2, (y0 + y1) / 2
    hx, hy = (x1 - x0) / 2 - r, (y1 - y0) / 2 - r
    qx, qy = abs(px - cx) - hx, abs(py - cy) - hy
    outside = (max(qx, 0.0) ** 2 + max(qy, 0.0) ** 2) ** 0.5
    return outside + min(max(qx, qy), 0.0) - r


def coverage(d, half_pixel):
    """The part of a pixel inside an edge at distance d (in pixels' units)."""
    return min(max(0.5 - d / half_pixel / 2, 0.0), 1.0)


def draw(size):
    scale = size / 512.0
    shapes = SHAPES + (TEXT_LINES if size >= 128 else [])
    rgba = [[0.0, 0.0, 0.0, 0.0] for _ in range(size * size)]
    unit = 1.0 / scale  # one pixel in the 512 space
    for x0, y0, x1, y1, r, fill, outline, width in shapes:
        # Outlines stay at least a pixel wide at small sizes.
        w = max(width, unit) if outline else 0
        xa, xb = max(int((x0 - w) * scale) - 1, 0), min(int((x1 + w) * scale) + 2, size)
        ya, yb = max(int((y0 - w) * scale) - 1, 0), min(int((y1 + w) * scale) + 2, size)
        for py in range(ya, yb):
            for px in range(xa, xb):
                d = rounded_box_distance((px + 0.5) * unit, (py + 0.5) * unit, x0, y0, x1, y1, r)
                layers = []
                if fill:
                    layers.append((fill, coverage(d, unit / 2) if not outline else coverage(d + w / 2, unit / 2)))
                if outline:
                    layers.append((outline, coverage(abs(d) - w / 2, unit / 2)))
                pixel = rgba[py * size + px]
                for color, a in layers:
                    if a <= 0:
                        continue
                    out_a = a + pixel[3] * (1 - a)
                    for c in range(3):
                        pixel[c] = (color[c] * a + pixel[c] * pixel[3] * (1 - a)) / out_a
                    pixel[3] = out_a
    rows = bytearray()
    for y in range(size):
        rows.append(0)  # no filter
        for p in rgba[y * size:(y + 1) * size]:
            rows.extend(int(round(v)) for v in p[:3])
            rows.append(int(round(p[3] * 255)))
    return png(size, size, bytes(rows))


def png(width, height, raw):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "app", "printer", "icons")
    os.makedirs(out, exist_ok=True)
    for size in (48, 128, 512):
        with open(os.path.join(out, "printer-%d.png" % size), "wb") as f:
            f.write(draw(size))


if __name__ == "__main__":
    main()
