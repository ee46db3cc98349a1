#!/usr/bin/env python3
"""Plays the PC against orva-devsim: the box protocol and a Class 1 fax receive driven by hand.

Scenarios:
  quick    box frames (ACK, NAK on a bad check byte, nak-next), routing, refusal, raw notifications and
           rings, the modem's initialisation commands, echo, ATA without a call
  hangups  calls that end early: the remote fax hangs up, the PC releases the line during phase B, and
           the simulator is stopped by SIGTERM during a call
  receive  a whole call: notification, rings, per-call initialisation, line taken, ATA, CSI/DIS,
           TSI/DCS, training, CFR, pages, MCF, DCN, line release, ATH0; the received pages are
           decoded with libtiff and compared with the document that was sent

Run by ctest with the path of orva-devsim; usable by hand as well (--help).
"""
import argparse
import ctypes
import ctypes.util
import json
import os
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import termios
import threading
import time
import tty

STX, ETX, ACK, NAK, DLE = 0x02, 0x03, 0x06, 0x15, 0x10

# T.31 codes for the DCS rate bits (bits 11-14 as a number, bit 11 least significant): training, page.
RATE_CODES = {
    0: (24, 24, 2400), 2: (48, 48, 4800), 3: (72, 72, 7200), 1: (96, 96, 9600),
    4: (145, 145, 14400), 8: (145, 146, 14400), 6: (121, 121, 12000), 10: (121, 122, 12000),
    9: (97, 98, 9600), 11: (73, 74, 7200),
}
FCF = {0x42: "TSI", 0x82: "DCS", 0x4E: "MPS", 0x2E: "EOP", 0x8E: "EOM", 0xFA: "DCN", 0x84: "CFR"}


class Fail(Exception):
    pass


def check(cond, what):
    if not cond:
        raise Fail(what)


def box_frame(text):
    x = ETX
    for c in text.encode():
        x ^= c
    return b"\x02" + text.encode() + b"\x03" + bytes([0x30 + (x >> 4), 0x30 + (x & 15)]) + b"\xff"


class Devsim:
    """Starts orva-devsim and follows its stdout."""

    def __init__(self, exe, workdir, extra):
        self.dir = workdir
        self.box_link = os.path.join(workdir, "box")
        self.modem_link = os.path.join(workdir, "modem")
        self.ctl = os.path.join(workdir, "ctl")
        self.lines = []
        self.ends = 0
        self.cv = threading.Condition()
        args = [exe, "--box-link", self.box_link, "--modem-link", self.modem_link, "--control", self.ctl,
                "--log", os.path.join(workdir, "spandsp.log")] + extra
        self.proc = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, text=True, bufsize=1)
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        self.wait_line(lambda l: l == "orva-devsim: ready", 10)

    def _read(self):
        with open(os.path.join(self.dir, "devsim.out"), "w") as log:
            for line in self.proc.stdout:
                line = line.rstrip("\n")
                log.write(line + "\n")
                log.flush()
                with self.cv:
                    self.lines.append(line)
                    self.cv.notify_all()

    def wait_line(self, pred, timeout, start=0):
        end = time.monotonic() + timeout
        i = start
        exited = False
        while True:
            with self.cv:
                while i < len(self.lines):
                    if pred(self.lines[i]):
                        return self.lines[i]
                    i += 1
                if exited:
                    raise Fail("devsim ended (status %s) without the expected line" % self.proc.returncode)
                left = end - time.monotonic()
                if left <= 0:
                    raise Fail("devsim output did not show the expected line within %.0f s" % timeout)
                if self.proc.poll() is None:
                    self.cv.wait(min(left, 0.5))
                    continue
            # The program has ended: take the rest of its output before judging.
            self.reader.join(5)
            exited = True

    def call_end(self, timeout):
        """The next call_end line not returned before."""
        seen = [0]

        def pred(l):
            if not l.startswith('{"event":"call_end"'):
                return False
            seen[0] += 1
            return seen[0] > self.ends

        line = self.wait_line(pred, timeout)
        self.ends += 1
        return json.loads(line)

    def control(self, cmd):
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        s.connect(self.ctl)
        s.sendall(cmd.encode() + b"\n")
        reply = b""
        while not reply.endswith(b"\n"):
            chunk = s.recv(4096)
            if not chunk:
                break
            reply += chunk
        s.close()
        return reply.decode().strip()

    def stop(self):
        if self.proc.poll() is None:
            try:
                self.control("quit")
            except OSError:
                self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.reader.join(5)


class Port:
    def __init__(self, path):
        self.fd = os.open(path, os.O_RDWR | os.O_NOCTTY)
        tty.setraw(self.fd)
        termios.tcflush(self.fd, termios.TCIOFLUSH)
        self.buf = bytearray()

    def write(self, data):
        os.write(self.fd, data)

    def fill(self, timeout):
        r, _, _ = select.select([self.fd], [], [], max(0.0, timeout))
        if r:
            self.buf += os.read(self.fd, 4096)
            return True
        return False

    def close(self):
        os.close(self.fd)


class Box(Port):
    def read_event(self, timeout):
        """Next ACK/NAK byte, frame (STX..FF) or line (..CR LF), as bytes."""
        end = time.monotonic() + timeout
        while True:
            b = self.buf
            for i, c in enumerate(b):
                if c in (ACK, NAK) and i == 0:
                    del b[:1]
                    return bytes([c])
                if c == STX:
                    j = b.find(b"\xff", i)
                    if j >= 0:
                        ev = bytes(b[i:j + 1])
                        del b[:j + 1]
                        return ev
                    break
                if c == 0x0A and i > 0 and b[i - 1] == 0x0D:
                    ev = bytes(b[:i + 1])
                    del b[:i + 1]
                    return ev
            if not self.fill(end - time.monotonic()):
                raise Fail("no event from the box within %.1f s (have %r)" % (timeout, bytes(self.buf)))

    def command(self, text, expect=ACK, timeout=2):
        self.write(box_frame(text))
        ev = self.read_event(timeout)
        check(ev == bytes([expect]), "box answered %r to %s, expected %02x" % (ev, text, expect))


class Modem(Port):
    def __init__(self, path, eol):
        super().__init__(path)
        self.eol = eol
        self.t0 = time.monotonic()

    def line(self, timeout):
        """Next non-empty result line, without CR LF."""
        end = time.monotonic() + timeout
        while True:
            while self.buf[:1] in (b"\r", b"\n"):
                del self.buf[:1]
            i = min([x for x in (self.buf.find(b"\r"), self.buf.find(b"\n")) if x >= 0], default=-1)
            if i > 0:
                text = bytes(self.buf[:i]).decode("latin-1")
                del self.buf[:i]
                # Result lines end in CR LF; take both, so data after CONNECT starts clean.
                if self.buf[:1] == b"\r":
                    del self.buf[:1]
                    if not self.buf:
                        self.fill(1)
                    if self.buf[:1] == b"\n":
                        del self.buf[:1]
                return text
            if not self.fill(end - time.monotonic()):
                raise Fail("no line from the modem within %.1f s (have %r)" % (timeout, bytes(self.buf)))

    def cmd(self, text, expect="OK", timeout=5):
        self.write(text.encode() + self.eol)
        while True:
            l = self.line(timeout)
            if l == text:  # echo
                continue
            if expect is not None:
                check(l == expect, "%s answered %r, expected %r" % (text, l, expect))
            return l

    def data(self, timeout):
        """Data after CONNECT up to DLE ETX, DLE doubling removed."""
        out = bytearray()
        end = time.monotonic() + timeout
        while True:
            while len(self.buf) >= 2 or (self.buf and self.buf[0] != DLE):
                c = self.buf[0]
                if c == DLE:
                    n = self.buf[1]
                    del self.buf[:2]
                    if n == ETX:
                        return bytes(out)
                    out.append(DLE if n == DLE else n)
                else:
                    out.append(c)
                    del self.buf[:1]
            if not self.fill(end - time.monotonic()):
                raise Fail("data did not end within %.0f s (%d bytes)" % (timeout, len(out)))

    def send_frame(self, frame, expect):
        stuffed = bytearray()
        for c in frame:
            stuffed += bytes([c, c]) if c == DLE else bytes([c])
        self.write(bytes(stuffed) + bytes([DLE, ETX]))
        l = self.line(10)
        check(l == expect, "frame %s answered %r, expected %r" % (frame.hex(), l, expect))


INIT = ["AT", "ATH0", "ATZ", "AT&F&C1&D2X3Q0E0V1", "ATS0=0S7=50", "ATM0L0", "AT+FCLASS=0"]


def modem_init(modem):
    for c in INIT:
        modem.cmd(c)


def csi_frame(number):
    ident = number.encode()[:20].ljust(20, b"\0")[::-1]
    ident = bytes(c if 0x20 <= c <= 0x7F else 0x20 for c in ident)
    return b"\xff\x03\x40" + ident


DIS = bytes([0xFF, 0x13, 0x80, 0x00, 0x6E, 0xAA, 0x80, 0x80, 0x8D, 0x80, 0x00])


def scenario_quick(dev, args):
    box = Box(dev.box_link)
    modem = Modem(dev.modem_link, b"\r")
    # Box: check bytes, NAK on a bad one, nak-next, unknown command.
    box.command("S00:101001000")
    bad = bytearray(box_frame("S00:101001000"))
    bad[-2] ^= 1
    box.write(bytes(bad))
    check(box.read_event(2) == bytes([NAK]), "bad check byte not refused")
    check(dev.control("nak-next").startswith("ok"), "nak-next")
    box.command("S00:101003000", expect=NAK)
    box.command("S00:101003000")
    box.command("S99:1", expect=NAK)
    box.write(b"\x02S01:0\x03\xff")  # no check characters
    check(box.read_event(2) == bytes([NAK]), "frame without check characters not refused")
    # Exact bytes of the release frame.
    box.command("S01:0")
    # Raw notification and ring lines arrive as sent.
    check(dev.control("notify 00 1 045").startswith("ok"), "notify")
    check(box.read_event(2) == b"\x02R00:103045\xff", "notification frame")
    check(dev.control("notify 01 ACDB").startswith("ok"), "notify 01")
    check(box.read_event(2) == b"\x02R01:ACDB\xff", "notification 01 frame")
    check(dev.control("ring 2").startswith("ok"), "ring")
    check(box.read_event(2) == b"RING\r\n", "ring line")

    # Routing: mode 2 sends public-line calls to the fax machine.
    doc = args.doc
    box.command("S00:101002000")
    time.sleep(3.5)  # let the queued second ring pass
    while box.fill(0.1):
        pass
    box.buf.clear()
    reply = dev.control("call R 0312345678 %s" % doc)
    check("routed to the fax machine" in reply, "routing mode 2 did not keep the call away: " + reply)
    end = dev.call_end(5)
    check(end["outcome"] == "routed_away" and end["routed_to"] == "fax_machine", "routed_away record")
    # Mode 3: the PC gets it and refuses it.
    box.command("S00:101003000")
    check(dev.control("call S 2345678 %s" % doc).startswith("ok"), "call S")
    check(box.read_event(2) == b"\x02R00:0072345678\xff", "local notification frame")
    box.write(bytes([NAK]))
    end = dev.call_end(5)
    check(end["outcome"] == "refused" and end["times"]["accept"] is not None, "refused record")

    # Modem: the initialisation list, echo on until E0.
    modem.write(b"AT\r")
    check(modem.line(2) == "AT" and modem.line(2) == "OK", "echo before E0")
    modem_init(modem)
    modem.cmd("AT+FCLASS=1")
    modem.cmd("AT+FRH=3", expect="ERROR")  # on hook
    modem.cmd("ATS7=2")
    t = time.monotonic()
    modem.cmd("ATA", expect="NO CARRIER", timeout=6)
    check(1.5 < time.monotonic() - t < 4, "NO CARRIER after S7 without a call")
    box.close()
    modem.close()
    print("quick: ok")


def take_call(dev, box, modem, doc):
    """A public-line call up to the PC's DIS: notification, one ring, line taken, ATA, CSI and DIS."""
    check(dev.control("call R 0312 %s rings=2" % doc).startswith("ok"), "call")
    check(box.read_event(3).startswith(b"\x02R00:1"), "notification")
    box.write(bytes([ACK]))
    check(box.read_event(5) == b"RING\r\n", "ring")
    box.write(bytes([ACK]))
    modem.cmd("AT+FCLASS=1")
    modem.cmd("ATA", expect="CONNECT", timeout=15)
    modem.send_frame(csi_frame("123"), "CONNECT")
    modem.send_frame(DIS, "OK")


def scenario_hangups(dev, args):
    box = Box(dev.box_link)
    modem = Modem(dev.modem_link, b"\r")
    box.command("S00:101003000")
    # The remote fax hangs up: the receive waits for a carrier that never comes, CAN ends it.
    take_call(dev, box, modem, args.doc)
    check(dev.control("drop").startswith("ok"), "drop")
    modem.write(b"AT+FRH=3\r")
    try:
        l = modem.line(4)
        check(False, "a frame after the remote hung up: %r" % l)
    except Fail:
        pass
    modem.write(b"\x18")
    check(modem.line(3) == "OK", "CAN did not end the receive")
    box.command("S01:0")
    modem.cmd("ATH0")
    end = dev.call_end(10)
    check(end["outcome"] == "dropped" and end["times"]["release"] is not None, "dropped record")
    check([s["text"] for s in end["pc_stray"]] == ["18"], "CAN recorded %s" % end["pc_stray"])
    # The PC releases the line in phase B: the remote fax is cut off.
    take_call(dev, box, modem, args.doc)
    box.command("S01:0")
    modem.cmd("ATH0")
    end = dev.call_end(10)
    check(end["outcome"] == "released" and end["completion_code"] != 0, "released record %s" % end["outcome"])
    # SIGTERM during a call: the call is reported, the program ends cleanly.
    take_call(dev, box, modem, args.doc)
    dev.proc.send_signal(signal.SIGTERM)
    end = dev.call_end(10)
    check(end["outcome"] == "aborted", "aborted record %s" % end["outcome"])
    dev.proc.wait(10)
    box.close()
    modem.close()
    print("hangups: ok")


def decode_pages(pages, reference, workdir):
    """Writes the received MH pages into a TIFF and compares their decoded rows with the document."""
    name = ctypes.util.find_library("tiff")
    check(name, "libtiff not found")
    lib = ctypes.CDLL(name)
    lib.TIFFOpen.restype = ctypes.c_void_p
    lib.TIFFOpen.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
    lib.TIFFSetField.argtypes = [ctypes.c_void_p, ctypes.c_uint32]
    lib.TIFFGetField.argtypes = [ctypes.c_void_p, ctypes.c_uint32, ctypes.c_void_p]
    lib.TIFFReadScanline.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_uint32, ctypes.c_uint16]
    lib.TIFFWriteRawStrip.argtypes = [ctypes.c_void_p, ctypes.c_uint32, ctypes.c_void_p, ctypes.c_ssize_t]
    lib.TIFFWriteDirectory.argtypes = [ctypes.c_void_p]
    lib.TIFFReadDirectory.argtypes = [ctypes.c_void_p]
    lib.TIFFClose.argtypes = [ctypes.c_void_p]

    def rows(path):
        tif = lib.TIFFOpen(path.encode(), b"r")
        check(tif, "cannot open " + path)
        out = []
        while True:
            w, h = ctypes.c_uint32(), ctypes.c_uint32()
            lib.TIFFGetField(tif, 256, ctypes.byref(w))
            lib.TIFFGetField(tif, 257, ctypes.byref(h))
            buf = ctypes.create_string_buffer(w.value // 8)
            page = []
            for y in range(h.value):
                if lib.TIFFReadScanline(tif, buf, y, 0) < 0:
                    break
                page.append(buf.raw)
            out.append(page)
            if not lib.TIFFReadDirectory(tif):
                break
        lib.TIFFClose(tif)
        return out

    ref = rows(reference)
    got_path = os.path.join(workdir, "received.tif")
    tif = lib.TIFFOpen(got_path.encode(), b"w")
    for i, data in enumerate(pages):
        height = len(ref[i]) if i < len(ref) else 1
        for tag, val in ((256, 1728), (257, height), (258, 1), (277, 1), (259, 3), (262, 0), (266, 2), (278, height),
                         (292, 0)):
            lib.TIFFSetField(tif, tag, ctypes.c_uint32(val))
        lib.TIFFWriteRawStrip(tif, 0, data, len(data))
        lib.TIFFWriteDirectory(tif)
    lib.TIFFClose(tif)
    got = rows(got_path)
    check(len(got) == len(ref), "received %d pages, sent %d" % (len(got), len(ref)))
    for i, (a, b) in enumerate(zip(ref, got)):
        bad = sum(1 for x, y in zip(a, b) if x != y) + abs(len(a) - len(b))
        check(bad == 0, "page %d: %d of %d rows differ" % (i + 1, bad, len(a)))


def scenario_receive(dev, args):
    box = Box(dev.box_link)
    modem = Modem(dev.modem_link, args.eol)
    timings = {}
    box.command("S00:101003000")  # routing mode 3: every call to the PC
    modem_init(modem)
    reply = dev.control("call R 0312345678 %s rings=4 rate=%d%s" % (args.doc, args.rate,
                                                                   " noise=%g" % args.noise if args.noise else ""))
    check(reply.startswith("ok"), reply)
    ev = box.read_event(3)
    check(ev == b"\x02R00:1100312345678\xff", "notification %r" % ev)
    box.write(bytes([ACK]))
    rings = 0
    while rings < args.ring_max:
        ev = box.read_event(5)
        check(ev.startswith(b"RING"), "expected RING, got %r" % ev)
        rings += 1
    modem_init(modem)  # per-call initialisation
    box.write(bytes([ACK]))  # the PC takes the line
    time.sleep(0.2)
    modem.cmd("AT")
    modem.cmd("AT+FCLASS=1")
    t = time.monotonic()
    modem.cmd("ATA", expect="CONNECT", timeout=15)
    timings["ata_to_connect"] = time.monotonic() - t
    modem.send_frame(csi_frame("0399998888"), "CONNECT")
    modem.send_frame(DIS, "OK")
    pages = []
    frames = []
    dcs_rate = None

    def receive_frames():
        """AT+FRH=3 until a final frame; returns the FCFs."""
        got = []
        while True:
            l = modem.cmd("AT+FRH=3", expect=None, timeout=10)
            check(l == "CONNECT", "AT+FRH=3 answered %r" % l)
            f = modem.data(10)
            check(modem.line(5) == "OK", "frame not followed by OK")
            f = f[:-2]  # FCS
            frames.append(f)
            fcf = f[2] & 0xFE
            got.append(FCF.get(fcf, "%02x" % fcf))
            if fcf == 0x82:
                nonlocal dcs_rate
                dcs_rate = (f[4] >> 2) & 0x0F
            if f[1] == 0x13:
                return got

    if args.probe_strict:
        # Strict V.250: the LF after the CR arrives while the modem already receives, and aborts it.
        modem.write(b"AT+FRH=3\r\n")
        check(modem.line(2) == "OK", "AT+FRH=3 CR LF was not aborted at once")
    got = receive_frames()
    check(got[-1] == "DCS", "phase B ended with %s" % got)
    train, page_code, bps = RATE_CODES[dcs_rate]
    timings["bit_rate"] = bps
    modem.cmd("AT+FRM=%d" % train, expect="CONNECT", timeout=10)
    tcf = modem.data(10)
    check(modem.line(5) == "NO CARRIER", "training not ended by NO CARRIER")
    check(tcf.count(0) > len(tcf) * 0.9, "training check mostly not zeros")
    modem.cmd("AT+FTH=3", expect="CONNECT")
    modem.send_frame(bytes([0xFF, 0x13, 0x84]), "OK")  # CFR
    while True:
        t = time.monotonic()
        modem.cmd("AT+FRM=%d" % page_code, expect="CONNECT", timeout=10)
        pages.append(modem.data(300))
        check(modem.line(5) == "NO CARRIER", "page not ended by NO CARRIER")
        timings.setdefault("pages_s", []).append(round(time.monotonic() - t, 2))
        got = receive_frames()
        modem.cmd("AT+FTH=3", expect="CONNECT")
        modem.send_frame(bytes([0xFF, 0x13, 0x8C]), "OK")  # MCF
        if got[-1] == "EOP":
            break
        check(got[-1] == "MPS", "post-page command %s" % got)
    got = receive_frames()
    check(got[-1] == "DCN", "expected DCN, got %s" % got)
    box.command("S01:0")
    modem.cmd("ATH0")
    end = dev.call_end(15)
    check(end["outcome"] == "completed", "outcome %s" % end["outcome"])
    check(end["completion_code"] == 0, "completion %s" % end["completion_text"])
    check(end["pages_confirmed"] == end["pages_in_file"] == len(pages), "pages %d/%d/%d" % (
        end["pages_confirmed"], end["pages_in_file"], len(pages)))
    check(end["times"]["ata"] is not None and end["times"]["connect"] is not None, "ATA/CONNECT times")
    check(any(c["text"] == "ATA" for c in end["commands"]), "ATA recorded")
    check(end["remote_ident"] == "0399998888", "CSI seen by the sender: %r" % end["remote_ident"])
    if args.probe_strict:
        check([s["text"] for s in end["pc_stray"]] == ["0a"], "stray bytes %s" % end["pc_stray"])
    if args.crlf:
        check(end["lf_dropped"] == len(end["commands"]), "LFs dropped %d for %d commands" % (
            end["lf_dropped"], len(end["commands"])))
    decode_pages(pages, args.doc, dev.dir)
    timings["call_ms"] = end["duration_ms"]
    timings["json_ata_to_connect_ms"] = end["times"]["connect"] - end["times"]["ata"]
    print("receive: ok", json.dumps(timings))
    box.close()
    modem.close()


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--devsim", required=True, help="path of orva-devsim")
    p.add_argument("--scenario", choices=["quick", "hangups", "receive"], default="quick")
    p.add_argument("--doc", help="TIFF to send (default: a generated sample)")
    p.add_argument("--pages", type=int, default=2, help="pages of the generated sample")
    p.add_argument("--lines", type=int, default=200, help="lines per page of the generated sample")
    p.add_argument("--rate", type=int, default=14400)
    p.add_argument("--noise", type=float, default=0)
    p.add_argument("--ring-max", type=int, default=2)
    p.add_argument("--crlf", action="store_true", help="end commands with CR LF (needs --lenient on devsim)")
    p.add_argument("--probe-strict", action="store_true", help="check that an LF after AT+FRH=3 aborts it")
    p.add_argument("--devsim-arg", action="append", default=[], help="extra argument for orva-devsim")
    p.add_argument("--keep", action="store_true", help="keep the work directory")
    args = p.parse_args()
    args.eol = b"\r\n" if args.crlf else b"\r"
    work = tempfile.mkdtemp(prefix="devsim-test-")
    dev = None
    try:
        if not args.doc:
            args.doc = os.path.join(work, "sample.tif")
            subprocess.run([args.devsim, "--make-sample", args.doc, "--pages", str(args.pages), "--lines",
                            str(args.lines)], check=True, stdout=subprocess.DEVNULL)
        dev = Devsim(args.devsim, work, args.devsim_arg)
        {"quick": scenario_quick, "hangups": scenario_hangups, "receive": scenario_receive}[args.scenario](dev, args)
        dev.stop()
        check(dev.proc.returncode == 0, "devsim exit status %s" % dev.proc.returncode)
        check(not os.path.lexists(dev.box_link) and not os.path.lexists(dev.ctl), "links left behind")
        return 0
    except Fail as e:
        print("FAIL:", e, file=sys.stderr)
        if dev:
            print("--- devsim output (last 60 lines) ---", file=sys.stderr)
            for l in dev.lines[-60:]:
                print(l, file=sys.stderr)
        args.keep = True
        return 1
    finally:
        if dev:
            dev.stop()
        if args.keep:
            print("work directory:", work, file=sys.stderr)
        else:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
