#!/usr/bin/env python3
"""Writes a PWG raster of PAGES A4 pages of 8-bit gray noise at 600 dpi:
pages whose page files are several megabytes, larger than what a loopback
socket buffers, so a job of them is still on the wire when a test acts."""
import os
import struct
import sys

out, pages = sys.argv[1], int(sys.argv[2])
width, height = 4960, 7016


def header():
    h = bytearray(1796)
    h[0:9] = b"PwgRaster"
    struct.pack_into(">II", h, 276, 600, 600)           # HWResolution
    struct.pack_into(">II", h, 352, 595, 842)           # PageSize in points
    struct.pack_into(">III", h, 372, width, height, 0)  # cupsWidth, cupsHeight, cupsMediaType
    struct.pack_into(">IIII", h, 384, 8, 8, width, 0)   # bits per color, per pixel, bytes per line, order chunky
    struct.pack_into(">I", h, 400, 18)                  # sGray
    struct.pack_into(">I", h, 420, 1)                   # cupsNumColors
    h[1732:1732 + 16] = b"iso_a4_210x297mm"
    return bytes(h)


with open(out, "wb") as f:
    f.write(b"RaS2")
    for _ in range(pages):
        f.write(header())
        for _ in range(height):
            row = os.urandom(width)
            f.write(b"\x00")  # the line once
            for x in range(0, width, 128):
                chunk = row[x:x + 128]
                f.write(bytes([257 - len(chunk)]) + chunk)
