#!/usr/bin/python3
"""An emulated USB printer of the family, for programs run under umockdev.

It makes a umockdev test bed holding one printer-class device (interface
class 7, subclass 1, bidirectional protocol 2) and answers the usbdevfs
ioctls that libusb sends to its node: descriptors, the IEEE-1284 device ID
(the class request GET_DEVICE_ID), the port status, and bulk transfers. The
bytes of the bulk OUT endpoint go to a printer-standin listening on loopback
(it checks the stream and decodes the pages); what printer-standin answers to
the queries comes back through the bulk IN endpoint.

Programs see the printer when run with LD_PRELOAD=libumockdev-preload.so.0
and UMOCKDEV_DIR set to the test bed, which this writes to the --env file
as shell assignments once the test bed is ready.

Commands, one a line, on the --control FIFO (state changes are logged as
lines on standard output, which a test follows):
  plug            the printer appears (the sysfs entry, its node, an "add" uevent)
  plug-as ID      a printer of another make appears instead: ID is its device
                  ID (the rest of the line), whose MFG and MDL it names as its
                  strings, with a serial number of its own
  unplug          it vanishes: node and sysfs entry gone, a "remove" uevent,
                  transfers in flight are reaped once with ESHUTDOWN, every
                  later ioctl fails with ENODEV
A host that releases the interface has its transfers in flight ended at once,
reaped once as cancelled (ENOENT), as the kernel ends them; a closed file's
go with it.
  stall           stop taking bulk OUT data (the host's writes wait)
  wedge           answer no request at all, control requests included (a
                  printer hung on the bus: each transfer waits until the host
                  gives up on it and cancels it); plugged in now or later
  resume          take data and answer again
  slow MS         complete each bulk OUT transfer only after MS milliseconds
  idle-in MS      as --idle-in, from now on (0: a read waits for an answer)
  quit            end

Exit status 77 when umockdev cannot be used on this machine.
"""
import argparse
import errno
import grp
import os
import shutil
import signal
import socket
import struct
import sys
import threading

try:
    import gi

    gi.require_version("UMockdev", "1.0")
    from gi.repository import GLib, UMockdev
except (ImportError, ValueError) as e:
    print(f"SKIP: umockdev's Python bindings are missing ({e})", flush=True)
    sys.exit(77)

# usbdevfs ioctl numbers (linux/usbdevice_fs.h, 64-bit).
SETINTERFACE = 0x80085504
SETCONFIGURATION = 0x80045505
GETDRIVER = 0x41045508
SUBMITURB = 0x8038550A
DISCARDURB = 0x0000550B
REAPURB = 0x4008550C
REAPURBNDELAY = 0x4008550D
CLAIMINTERFACE = 0x8004550F
RELEASEINTERFACE = 0x80045510
CONNECTINFO = 0x40085511
RESET = 0x00005514
CLEAR_HALT = 0x80045515
GET_CAPABILITIES = 0x8004551A
GET_SPEED = 0x0000551F
RESETEP = 0x80045503

URB_TYPE_CONTROL, URB_TYPE_BULK = 2, 3
# struct usbdevfs_urb: type, endpoint, status, flags, buffer, buffer_length,
# actual_length, ... (56 bytes).
URB_STATUS, URB_BUFFER, URB_LENGTH, URB_ACTUAL = 4, 16, 24, 28
CAPS = 0x01 | 0x02 | 0x04  # zero packet, bulk continuation, no packet size limit

EP_OUT, EP_IN = 0x01, 0x82
VENDOR_ID, PRODUCT_ID = 0x3F10, 0x5200  # the emulation's own numbers
BUS = 1
SYSFS_PATH = "/devices/pci0000:00/0000:00:14.0/usb1/1-1"


def descriptors():
    device = struct.pack("<BBHBBBBHHHBBBB", 18, 1, 0x0200, 0, 0, 0, 64, VENDOR_ID, PRODUCT_ID, 0x0100, 1, 2, 3, 1)
    interface = struct.pack("<BBBBBBBBB", 9, 4, 0, 0, 2, 7, 1, 2, 0)
    out_ep = struct.pack("<BBBBHB", 7, 5, EP_OUT, 2, 512, 0)
    in_ep = struct.pack("<BBBBHB", 7, 5, EP_IN, 2, 512, 0)
    total = 9 + len(interface) + len(out_ep) + len(in_ep)
    config = struct.pack("<BBHBBBBB", 9, 2, total, 1, 1, 0, 0xC0, 1)
    return device, config + interface + out_ep + in_ep


def raw(data):
    """The bytes of an IoctlData."""
    return bytes(data.retrieve())


def string_descriptor(text):
    body = text.encode("utf-16-le")
    return bytes([2 + len(body), 3]) + body


class Printer(UMockdev.IoctlBase):
    """The device's side of usbdevfs: one instance per test bed."""

    def __init__(self, args, log):
        super().__init__()
        self.args = args
        self.log = log
        self.plugged = False
        self.stalled = False
        self.wedged = False
        self.slow_ms = 0
        self.control_pending = []  # control URBs left unanswered (wedge)
        self.out_pending = []   # bulk OUT URBs not yet taken (stall)
        self.in_pending = []    # bulk IN URBs waiting for the printer's answers
        self.done = []          # URBs completed, to be reaped by their owner
        self.answers = b""      # printer-standin's answers not yet read by the host
        self.devnode = None
        self.killed = []        # URBs in flight when it was unplugged
        # umockdev answers ioctls on a thread of its own, commands and
        # printer-standin's answers come on the main loop's.
        self.lock = threading.Lock()
        self.conn = None        # the connection to printer-standin
        self.out_bytes = 0
        self.strings = {1: args.manufacturer, 2: args.product, 3: args.serial}

    # --- the connection to printer-standin ---
    def connect(self):
        if self.conn is None:
            self.conn = socket.create_connection(("127.0.0.1", self.args.standin_port))
            GLib.io_add_watch(self.conn.fileno(), GLib.PRIORITY_DEFAULT, GLib.IO_IN | GLib.IO_HUP, self.on_answer)

    def disconnect(self):
        if self.conn is not None:
            self.conn.close()
            self.conn = None

    def on_answer(self, fd, cond):
        if self.conn is None or fd != self.conn.fileno():
            return False
        data = self.conn.recv(4096) if cond & GLib.IO_IN else b""
        if not data:
            return False
        with self.lock:
            self.answers += data
            self.feed_in()
        return True

    # --- URBs ---
    # As the kernel keeps them per open file: each URB belongs to the
    # connection (client) that submitted it, and only that one reaps or
    # discards it.
    def complete_urb(self, urb, status, data=None, actual=None, buf=None):
        # Only updates here: reading the caller's memory (resolve) works only
        # while it waits in an ioctl, so a bulk IN buffer is resolved when the
        # URB is submitted; the changes reach the caller when it reaps.
        if data is not None:
            buf.update(0, data)
        urb.update(URB_STATUS, struct.pack("<i", status))
        urb.update(URB_ACTUAL, struct.pack("<i", actual if actual is not None else (len(data) if data else 0)))
        self.done.append(urb)

    def feed_in(self):
        while self.answers and self.in_pending:
            urb, (length, buf) = self.in_pending.pop(0)
            chunk, self.answers = self.answers[:length], self.answers[length:]
            self.complete_urb(urb, 0, chunk, buf=buf)

    def take_out(self, urb, data):
        self.connect()
        self.conn.sendall(data)
        self.out_bytes += len(data)
        self.complete_urb(urb, 0, actual=len(data))

    def release_out(self):
        while self.out_pending and not self.stalled and not self.wedged:
            urb, data = self.out_pending.pop(0)
            self.take_out(urb, data)

    def control(self, urb, setup, data_len):
        request_type, request, value, index, length = struct.unpack("<BBHHH", setup)
        device, config = descriptors()
        reply = None
        if request_type == 0x80 and request == 6:  # GET_DESCRIPTOR
            kind, number = value >> 8, value & 0xFF
            if kind == 1:
                reply = device
            elif kind == 2:
                reply = config
            elif kind == 3:
                reply = b"\x04\x03\x09\x04" if number == 0 else string_descriptor(self.strings.get(number, ""))
        elif request_type == 0x80 and request == 8:  # GET_CONFIGURATION
            reply = b"\x01"
        elif request_type == 0xA1 and request == 0:  # printer class: GET_DEVICE_ID
            ident = self.args.device_id.encode()
            reply = struct.pack(">H", len(ident) + 2) + ident
        elif request_type == 0xA1 and request == 1:  # GET_PORT_STATUS: selected, no error
            reply = b"\x18"
        elif request_type & 0x80 == 0:  # a request without data in (SET_*, SOFT_RESET)
            reply = b""
        if reply is None:
            return self.complete_urb(urb, -errno.EPIPE)  # a stall: the request is not supported
        reply = reply[: min(length, data_len)]
        buf = urb.resolve(URB_BUFFER, 8 + len(reply))
        buf.update(8, reply)
        self.complete_urb(urb, 0, actual=len(reply))

    def submit(self, client):
        urb = client.props.arg.resolve(0, 56)  # the URB, kept until it is reaped
        urb.owner = client
        head = raw(urb)
        kind, endpoint = head[0], head[1]
        (length,) = struct.unpack_from("<i", head, URB_LENGTH)
        if kind == URB_TYPE_CONTROL and self.wedged:
            self.control_pending.append((urb, None))
            self.log("control request left unanswered (wedged)")
        elif kind == URB_TYPE_CONTROL:
            setup = raw(urb.resolve(URB_BUFFER, length))
            self.control(urb, setup[:8], length - 8)
        elif kind == URB_TYPE_BULK and endpoint == EP_OUT:
            data = raw(urb.resolve(URB_BUFFER, length))
            if self.stalled or self.wedged:
                self.out_pending.append((urb, data))
            elif self.slow_ms:
                self.out_pending.append((urb, data))
                GLib.timeout_add(self.slow_ms, self.slow_release)
            else:
                self.take_out(urb, data)
        elif kind == URB_TYPE_BULK and endpoint == EP_IN:
            self.in_pending.append((urb, (length, urb.resolve(URB_BUFFER, length))))
            self.feed_in()
            if self.args.idle_in and any(u is urb for u, _ in self.in_pending):
                GLib.timeout_add(self.args.idle_in, self.expire_in, urb)
        else:
            return client.complete(-1, errno.EINVAL)
        client.complete(0, 0)

    def expire_in(self, urb):
        # A read with nothing to say, answered empty (--idle-in).
        with self.lock:
            for i, (pending, _) in enumerate(self.in_pending):
                if pending is urb:
                    del self.in_pending[i]
                    self.complete_urb(urb, 0, actual=0)
                    break
        return False

    def slow_release(self):
        with self.lock:
            if self.out_pending and not self.stalled and not self.wedged and self.plugged:
                urb, data = self.out_pending.pop(0)
                self.take_out(urb, data)
        return False

    def discard(self, client):
        (addr,) = struct.unpack("<Q", raw(client.props.arg))  # the URB's address
        for queue in (self.in_pending, self.out_pending, self.control_pending):
            for i, (urb, _) in enumerate(queue):
                if urb.owner is client and urb.client_addr == addr:
                    del queue[i]
                    if queue is self.control_pending:
                        self.log("control request cancelled by the host")
                    self.complete_urb(urb, -errno.ENOENT)  # reaped once, as cancelled
                    return client.complete(0, 0)
        client.complete(-1, errno.EINVAL)  # already completed (or not this file's)

    def flush(self, client):
        # As the kernel flushes an interface's URBs when it is released
        # (destroy_async_on_interface): each of the client's transfers in
        # flight ends at once, reaped once as cancelled. The printer has one
        # interface.
        for queue in (self.in_pending, self.out_pending):
            for urb, _ in [entry for entry in queue if entry[0].owner is client]:
                queue[:] = [entry for entry in queue if entry[0] is not urb]
                self.complete_urb(urb, -errno.ENOENT)

    def do_client_vanished(self, client):
        # A closed file's URBs go with it, reaped by no one.
        with self.lock:
            for queue in (self.in_pending, self.out_pending, self.done, self.killed):
                queue[:] = [entry for entry in queue if (entry[0] if isinstance(entry, tuple) else entry).owner is not client]

    @staticmethod
    def take_own(queue, client):
        for i, urb in enumerate(queue):
            if urb.owner is client:
                return queue.pop(i)
        return None

    def reap(self, client):
        urb = self.take_own(self.done, client)
        if urb is None:
            return client.complete(-1, errno.EAGAIN if self.plugged else errno.ENODEV)
        client.props.arg.resolve(0, 8).set_ptr(0, urb)  # the caller's "void *" gets the URB
        client.complete(0, 0)

    def do_handle_ioctl(self, client):
        try:
            with self.lock:
                return self.handle(client)
        except Exception as e:  # never leave the caller waiting
            self.log(f"ioctl {client.props.request:#x} failed in the emulation: {e!r}")
            client.complete(-1, errno.EIO)
            return True

    def handle(self, client):
        request = client.props.request
        if self.args.verbose or not self.plugged:
            self.log(f"{self.devnode} ioctl {request:#x} arg {raw(client.props.arg).hex()} plugged={self.plugged}")
        if not self.plugged:
            # The kernel fails every ioctl of a vanished device, reaps
            # included once the killed URBs are gone: each URB in flight is
            # given back once, with -ESHUTDOWN.
            if request in (REAPURBNDELAY, REAPURB):
                killed = self.take_own(self.killed, client)
                if killed is not None:
                    self.complete_urb(killed, -errno.ESHUTDOWN)
                self.reap(client)
            else:
                client.complete(-1, errno.ENODEV)
            return True
        if request == SUBMITURB:
            self.submit(client)
        elif request in (REAPURBNDELAY, REAPURB):
            self.reap(client)
        elif request == DISCARDURB:
            self.discard(client)
        elif request == GET_CAPABILITIES:
            client.props.arg.resolve(0, 4).update(0, struct.pack("<I", CAPS))
            client.complete(0, 0)
        elif request == GETDRIVER:
            client.complete(-1, errno.ENODATA)  # no kernel driver bound (usblp absent)
        elif request == GET_SPEED:
            client.complete(3, 0)  # high speed
        elif request == RELEASEINTERFACE:
            self.flush(client)
            client.complete(0, 0)
        elif request in (CLAIMINTERFACE, SETINTERFACE, SETCONFIGURATION, CLEAR_HALT, RESETEP, RESET):
            client.complete(0, 0)
        else:
            self.log(f"ioctl {request:#x} not emulated")
            client.complete(-1, errno.ENOTTY)
        return True


class Emulation:
    """The test bed and the printer on it; each plug is a new device (the
    next device number, as the kernel gives), whose node keeps failing with
    ENODEV for whoever still holds it open after the unplug."""

    def __init__(self, args):
        self.args = args
        self.testbed = UMockdev.Testbed.new()
        self.root = self.testbed.get_root_dir()
        self.printer = None
        self.devnum = 6
        self.stalled = False
        self.wedged = False
        self.slow_ms = 0

    def say(self, line):
        print(line, flush=True)

    def other(self, device_id):
        """The arguments of another printer, which says DEVICE_ID."""
        fields = dict(f.split(":", 1) for f in device_id.split(";") if ":" in f)
        return argparse.Namespace(**{**vars(self.args), "device_id": device_id, "serial": "OTHER0001",
                                     "manufacturer": fields.get("MFG", "Unknown"),
                                     "product": fields.get("MDL", "Printer")})

    def plug(self, device_id=None):
        if self.printer and self.printer.plugged:
            return
        self.devnum += 1
        devnode = f"/dev/bus/usb/{BUS:03d}/{self.devnum:03d}"
        device, config = descriptors()
        a = self.args if device_id is None else self.other(device_id)
        # A device record as umockdev-record writes them: its N: line makes
        # the node, adding it sends the "add" uevent.
        record = "\n".join([
            f"P: {SYSFS_PATH}",
            f"N: {devnode[len('/dev/'):]}",
            f"E: DEVNAME={devnode}",
            "E: DEVTYPE=usb_device",
            "E: SUBSYSTEM=usb",
            f"E: BUSNUM={BUS:03d}",
            f"E: DEVNUM={self.devnum:03d}",
            f"E: PRODUCT={VENDOR_ID:x}/{PRODUCT_ID:x}/100",
            "E: TYPE=0/0/0",
            "E: ID_USB_INTERFACES=:070102:",
            f"A: dev=189:{(BUS - 1) * 128 + self.devnum - 1}",
            f"A: busnum={BUS}",
            f"A: devnum={self.devnum}",
            "A: speed=480",
            "A: bConfigurationValue=1",
            "A: bNumConfigurations=1",
            "A: bDeviceClass=00",
            f"A: idVendor={VENDOR_ID:04x}",
            f"A: idProduct={PRODUCT_ID:04x}",
            f"A: manufacturer={a.manufacturer}",
            f"A: product={a.product}",
            f"A: serial={a.serial}",
            f"H: descriptors={(device + config).hex()}",
            "", ""])
        self.testbed.add_from_string(record)
        self.printer = Printer(a, self.say)
        self.printer.stalled, self.printer.wedged, self.printer.slow_ms = self.stalled, self.wedged, self.slow_ms
        self.printer.devnode = devnode
        self.testbed.attach_ioctl(devnode, self.printer)
        # The node as udev leaves a printer's (group lp, which the service
        # has); anyone may reach the emulation's socket behind it.
        node = self.root + devnode
        os.chown(node, 0, grp.getgrnam("lp").gr_gid)
        os.chmod(node, 0o664)
        os.chmod(os.path.join(self.root, "ioctl", devnode.lstrip("/")), 0o666)
        self.printer.plugged = True
        self.say(f"plugged {devnode}")

    def unplug(self):
        p = self.printer
        if not p or not p.plugged:
            return
        syspath = "/sys" + SYSFS_PATH
        # The uevent first: sending it runs the main loop, and ioctls that
        # come in meanwhile are still the plugged device's.
        self.testbed.uevent(syspath, "remove")
        with p.lock:
            p.plugged = False
            # Transfers in flight end as the kernel ends them on a
            # disconnect, as the host reaps them.
            p.killed = [urb for urb, _ in p.in_pending + p.out_pending + p.control_pending]
            p.in_pending.clear()
            p.out_pending.clear()
            p.control_pending.clear()
            p.disconnect()
        # The node and the sysfs entry go; the handler stays attached so that
        # an open descriptor gets ENODEV, not silence. (The test bed's own
        # remove_device would drop its clients unanswered.)
        for path in (self.root + syspath, self.root + p.devnode):
            if os.path.isdir(path) and not os.path.islink(path):
                shutil.rmtree(path)
            elif os.path.lexists(path):
                os.unlink(path)
        for d in ("sys/bus/usb/devices", "sys/dev/char", "dev/.node"):
            for name in os.listdir(os.path.join(self.root, d)):
                link = os.path.join(self.root, d, name)
                if os.path.islink(link) and not os.path.exists(link):
                    os.unlink(link)
        node_link = os.path.join(self.root, "dev/.node", p.devnode[len("/dev/"):].replace("/", "_"))
        if os.path.lexists(node_link):
            os.unlink(node_link)
        self.say(f"unplugged after {p.out_bytes} bytes")

    def command(self, line):
        words = line.split()
        if not words:
            return True
        if words[0] == "plug":
            self.plug()
        elif words[0] == "plug-as" and len(words) > 1:
            self.plug(line.split(None, 1)[1])
        elif words[0] == "unplug":
            self.unplug()
        elif words[0] == "stall":
            self.stalled = True
            if self.printer:
                self.printer.stalled = True
            self.say(f"stalled after {self.printer.out_bytes if self.printer else 0} bytes")
        elif words[0] == "wedge":
            self.wedged = True
            if self.printer:
                with self.printer.lock:
                    self.printer.wedged = True
            self.say("wedged")
        elif words[0] == "resume":
            self.stalled = self.wedged = False
            if self.printer:
                with self.printer.lock:
                    self.printer.stalled = self.printer.wedged = False
                    self.printer.release_out()
            self.say("resumed")
        elif words[0] == "slow" and len(words) == 2:
            self.slow_ms = int(words[1])
            if self.printer:
                self.printer.slow_ms = self.slow_ms
            self.say(f"slow {self.slow_ms} ms")
        elif words[0] == "idle-in" and len(words) == 2:
            self.args.idle_in = int(words[1])
            self.say(f"idle-in {self.args.idle_in} ms")
        elif words[0] == "quit":
            return False
        else:
            self.say(f"unknown command: {line}")
        return True


def main():
    ap = argparse.ArgumentParser(description="An emulated USB printer under umockdev.")
    ap.add_argument("--device-id", required=True, help="the IEEE-1284 device ID it answers")
    ap.add_argument("--manufacturer", required=True)
    ap.add_argument("--product", required=True)
    ap.add_argument("--serial", default="E2E0001")
    ap.add_argument("--standin-port", type=int, required=True, help="printer-standin's loopback port")
    ap.add_argument("--control", required=True, help="a FIFO to read commands from")
    ap.add_argument("--env", required=True, help="file to write the preload's variables to")
    ap.add_argument("--verbose", action="store_true", help="log every ioctl")
    ap.add_argument("--unplugged", action="store_true", help="start without the printer")
    ap.add_argument("--idle-in", type=int, default=0, metavar="MS",
                    help="answer a bulk IN read empty when nothing came for it within MS milliseconds"
                    " (as many printers do; default: it waits for an answer)")
    args = ap.parse_args()

    emu = Emulation(args)
    if not args.unplugged:
        emu.plug()
    loop = GLib.MainLoop()

    fd = os.open(args.control, os.O_RDWR | os.O_NONBLOCK)  # RDWR: no EOF between writers
    pending = [b""]

    def on_control(_fd, _cond):
        try:
            pending[0] += os.read(fd, 4096)
        except BlockingIOError:
            return True
        while b"\n" in pending[0]:
            line, pending[0] = pending[0].split(b"\n", 1)
            if not emu.command(line.decode()):
                loop.quit()
                return False
        return True

    GLib.io_add_watch(fd, GLib.PRIORITY_DEFAULT, GLib.IO_IN, on_control)
    for sig in (signal.SIGTERM, signal.SIGINT):  # a test ends it with kill
        GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, sig, loop.quit)
    preload = os.environ.get("LD_PRELOAD", "libumockdev-preload.so.0")
    with open(args.env + ".tmp", "w") as f:
        f.write(f"export LD_PRELOAD={preload}\nexport UMOCKDEV_DIR={emu.root}\n")
    os.rename(args.env + ".tmp", args.env)
    emu.say(f"test bed {emu.root}")
    loop.run()
    if emu.printer:
        emu.printer.disconnect()
    shutil.rmtree(emu.root, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
