#!/usr/bin/env python3
"""Counts the answers to one IPP request on its connection. Sends the
request (request-id 1), reads one HTTP response, sends a
Get-Printer-Attributes (request-id 2) on the same connection and reads the
next response, if the connection still gives one. Prints each response as
"STATUS REQUEST-ID" ("-" for an HTTP error without IPP), one a line: a
server that answers each request once answers request 2 second (or has
closed the connection); a stray second answer to request 1 comes first.
Usage: ipp_responses.py PRINTER-URI OPERATION-ID USER"""
import socket
import struct
import sys
from urllib.parse import urlparse

uri, op, user = sys.argv[1], int(sys.argv[2], 0), sys.argv[3]
u = urlparse(uri)
host, port = u.hostname, u.port or 631


def attr(tag, name, value):
    return struct.pack(">BH", tag, len(name)) + name.encode() + struct.pack(">H", len(value)) + value


def request(operation, request_id):
    body = struct.pack(">BBHI", 2, 0, operation, request_id) + b"\x01"
    body += attr(0x47, "attributes-charset", b"utf-8") + attr(0x48, "attributes-natural-language", b"en")
    body += attr(0x45, "printer-uri", uri.encode()) + attr(0x42, "requesting-user-name", user.encode())
    body += b"\x03"
    head = "POST %s HTTP/1.1\r\nHost: %s:%d\r\nContent-Type: application/ipp\r\nContent-Length: %d\r\n\r\n"
    return (head % (u.path, host, port, len(body))).encode() + body


class Reader:
    def __init__(self, sock):
        self.sock, self.data = sock, b""

    def more(self):
        try:
            chunk = self.sock.recv(65536)
        except ConnectionResetError:
            chunk = b""
        self.data += chunk
        return bool(chunk)

    def response(self):
        """(status, request-id) of the next response; None at the end."""
        while b"\r\n\r\n" not in self.data:
            if not self.more():
                return None
        head, self.data = self.data.split(b"\r\n\r\n", 1)
        lines = head.decode("latin-1").split("\r\n")
        fields = {k.strip().lower(): v.strip() for k, v in (l.split(":", 1) for l in lines[1:] if ":" in l)}
        length = int(fields.get("content-length", "0"))
        while len(self.data) < length:
            if not self.more():
                break
        body, self.data = self.data[:length], self.data[length:]
        ipp = fields.get("content-type", "").startswith("application/ipp") and len(body) >= 8
        rid = str(struct.unpack(">I", body[4:8])[0]) if ipp else "-"
        return lines[0].split()[1], rid


s = socket.create_connection((host, port), timeout=30)
s.sendall(request(op, 1))
r = Reader(s)
answers = [r.response()]
try:
    s.sendall(request(0x000B, 2))
    answers.append(r.response())
except OSError:
    pass  # the server closed the connection after its answer
for a in answers:
    if a:
        print("%s %s" % (a[0], a[1]))
