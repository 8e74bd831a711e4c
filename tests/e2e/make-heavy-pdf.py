#!/usr/bin/env python3
"""Writes an A4 PDF of PAGES pages whose first NOISY pages are covered with
one-bit noise at 600 dpi (about 4 MB of page data each, which no printer
compresses: more than the socket buffers hold) and whose others carry
their number only.
Usage: make-heavy-pdf.py OUT.pdf PAGES NOISY"""
import os
import sys

out, pages, noisy = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
width, height = 4960, 7016
objects = []  # bodies, numbered from 1


def add(body):
    objects.append(body)
    return len(objects)


noise = os.urandom(width * height // 8)
image = add(b"<< /Type /XObject /Subtype /Image /Width %d /Height %d /ImageMask true /BitsPerComponent 1"
            b" /Length %d >>\nstream\n" % (width, height, len(noise)) + noise + b"\nendstream")
font = add(b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>")
pages_obj = len(objects) + 1 + 2 * pages  # the page tree comes after the pages and their contents
kids = []
for n in range(1, pages + 1):
    if n <= noisy:
        draw = b"0 g q 595 0 0 842 0 0 cm /N Do Q"
    else:
        draw = b"BT /F 200 Tf 150 400 Td (%d) Tj ET" % n
    contents = add(b"<< /Length %d >>\nstream\n" % len(draw) + draw + b"\nendstream")
    kids.append(add(b"<< /Type /Page /Parent %d 0 R /MediaBox [0 0 595 842] /Contents %d 0 R"
                    b" /Resources << /XObject << /N %d 0 R >> /Font << /F %d 0 R >> >> >>"
                    % (pages_obj, contents, image, font)))
assert add(b"<< /Type /Pages /Count %d /Kids [%s] >>" % (pages, b" ".join(b"%d 0 R" % k for k in kids))) == pages_obj
catalog = add(b"<< /Type /Catalog /Pages %d 0 R >>" % pages_obj)

data = bytearray(b"%PDF-1.4\n")
offsets = []
for i, body in enumerate(objects, 1):
    offsets.append(len(data))
    data += b"%d 0 obj\n" % i + body + b"\nendobj\n"
xref = len(data)
data += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
data += b"".join(b"%010d 00000 n \n" % o for o in offsets)
data += b"trailer\n<< /Size %d /Root %d 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, catalog, xref)
with open(out, "wb") as f:
    f.write(data)
