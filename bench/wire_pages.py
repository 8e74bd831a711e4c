#!/usr/bin/env python3
"""Cuts the page files out of a raster2jbig command stream.

usage: wire_pages.py WIRE OUTDIR

Writes the bytes of page n, as carried by its data chunks
("RasterObject.Data#N=" + N raw bytes + ";"), to OUTDIR/page-NNN.jbg, one
file per "Event=EndOfPage;", and prints the file names. Commands between the
chunks are plain text; the raw bytes are only ever inside a chunk, so the
stream is walked chunk by chunk and never searched inside the data.
"""
import os
import sys

CHUNK = b"RasterObject.Data#"
END_OF_PAGE = b"Event=EndOfPage;"


def pages(wire):
    pos, page = 0, bytearray()
    while True:
        c = wire.find(CHUNK, pos)
        e = wire.find(END_OF_PAGE, pos)
        if c < 0 and e < 0:
            return
        if c >= 0 and (e < 0 or c < e):
            eq = wire.index(b"=", c + len(CHUNK))
            n = int(wire[c + len(CHUNK):eq])
            start = eq + 1
            if wire[start + n:start + n + 1] != b";":
                sys.exit(f"wire_pages: chunk at byte {c} is not closed by ';'")
            page += wire[start:start + n]
            pos = start + n + 1
        else:
            yield bytes(page)
            page = bytearray()
            pos = e + len(END_OF_PAGE)


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    with open(sys.argv[1], "rb") as f:
        wire = f.read()
    os.makedirs(sys.argv[2], exist_ok=True)
    for n, data in enumerate(pages(wire), 1):
        name = os.path.join(sys.argv[2], f"page-{n:03d}.jbg")
        with open(name, "wb") as out:
            out.write(data)
        print(name)


if __name__ == "__main__":
    main()
