#!/usr/bin/env python3
"""A network printer that never completes a connection: never-accepts.py
listens on a free loopback port with no room in its backlog, which one
connection of its own fills and it never accepts, so each further connect
waits in SYN-SENT (the kernel drops its SYNs) until the connecting side
gives up, as with a printer behind a switch that drops its packets. Prints
"listening on 127.0.0.1:PORT" and waits until it is killed."""
import signal
import socket

listener = socket.socket()
listener.bind(("127.0.0.1", 0))
listener.listen(0)
port = listener.getsockname()[1]
filler = socket.create_connection(("127.0.0.1", port), timeout=5)
print(f"listening on 127.0.0.1:{port}", flush=True)
signal.pause()
