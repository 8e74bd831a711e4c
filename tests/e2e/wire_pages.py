#!/usr/bin/env python3
"""Prints what a command stream carries for each page: the job header
items, each page header and the SHA-256 of the page's data chunks joined,
one line each, so that two streams can be compared for equal page data.
Queries (Status? and the like) are left out."""
import hashlib
import re
import sys

data = open(sys.argv[1], "rb").read()
item = re.compile(rb"RasterObject\.Data#(\d+)=|([A-Za-z.]+)=([^;]*);|([A-Za-z]+)\?")
pos, page, head = 0, None, []
while pos < len(data):
    m = item.match(data, pos)
    if not m:
        sys.exit("unreadable at byte %d" % pos)
    if m.group(1):
        n = int(m.group(1))
        start = m.end()
        page.update(data[start:start + n])
        pos = start + n + 1  # the closing ';'
        continue
    pos = m.end()
    if m.group(4):
        continue
    key, value = m.group(2).decode(), m.group(3).decode()
    if key == "Event" and value == "EndOfPage":
        print("page", " ".join(head), page.hexdigest())
        page, head = None, []
    elif key == "Event":
        print("event", value)
    elif key.startswith("MediaSize") or key.startswith("RasterObject"):
        if page is None:
            page = hashlib.sha256()
        head.append("%s=%s" % (key, value))
    else:
        print("job", "%s=%s" % (key, value))
