#!/usr/bin/env python3
"""Writes a PWG raster of plain pages with any header a test needs, crafted
ones included: make-pwg.py OUT [--pages N] [--width W] [--height H]
[--bpc BITS] [--bpp BITS] [--bpl BYTES] [--space N] [--dpi X Y]
[--fill BYTE] [--cut-rows N] (the last page's data stops after N rows)
[--noise N] (an N x N square of random 8-bit pixels at the top left).
Unset sizes follow A4 at the resolution; bytes per line follow the width."""
import argparse
import os
import struct

p = argparse.ArgumentParser()
p.add_argument("out")
p.add_argument("--pages", type=int, default=1)
p.add_argument("--width", type=lambda v: int(v, 0))
p.add_argument("--height", type=int)
p.add_argument("--bpc", type=int, default=8)
p.add_argument("--bpp", type=int, default=8)
p.add_argument("--bpl", type=lambda v: int(v, 0))
p.add_argument("--space", type=int, default=18)
p.add_argument("--dpi", type=int, nargs=2, default=[600, 600])
p.add_argument("--fill", type=int, default=128)
p.add_argument("--cut-rows", type=int)
p.add_argument("--noise", type=int, default=0)
a = p.parse_args()
width = a.width if a.width is not None else a.dpi[0] * 827 // 100
height = a.height if a.height is not None else a.dpi[1] * 1169 // 100
bpl = a.bpl if a.bpl is not None else (width * a.bpp + 7) // 8


def header():
    h = bytearray(1796)
    h[0:9] = b"PwgRaster"
    struct.pack_into(">II", h, 276, *a.dpi)
    struct.pack_into(">II", h, 352, 595, 842)
    struct.pack_into(">III", h, 372, width & 0xFFFFFFFF, height, 0)
    struct.pack_into(">IIII", h, 384, a.bpc, a.bpp, bpl & 0xFFFFFFFF, 0)
    struct.pack_into(">I", h, 400, a.space)
    struct.pack_into(">I", h, 420, 1)
    h[1732:1732 + 16] = b"iso_a4_210x297mm"
    return bytes(h)


unit = max(1, a.bpp // 8)
units = max(1, bpl // unit)
line = bytearray([0])  # the line once
left = units
while left > 0:
    n = min(128, left)
    line += bytes([n - 1]) + bytes([a.fill]) * unit
    left -= n
with open(a.out, "wb") as f:
    f.write(b"RaS2")
    for page in range(a.pages):
        f.write(header())
        rows = height
        if a.cut_rows is not None and page == a.pages - 1:
            rows = a.cut_rows
        if a.noise and a.bpp == 8:
            for y in range(min(rows, a.noise)):
                f.write(b"\x00")
                row = os.urandom(min(a.noise, units))
                for x in range(0, len(row), 128):
                    chunk = row[x:x + 128]
                    f.write(bytes([257 - len(chunk)]) + chunk)
                rest = units - len(row)
                while rest > 0:
                    n = min(128, rest)
                    f.write(bytes([n - 1, a.fill]))
                    rest -= n
            rows -= min(rows, a.noise)
        f.write(bytes(line) * rows)
