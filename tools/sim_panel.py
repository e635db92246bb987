#!/usr/bin/python3
"""Simulated alarm panel on a pseudo-terminal.

It plays the panel's side of the PK7 link for the end-to-end tests and the demo: it answers
receipts, sends telemetry on its own, checks the password token, serves its configuration,
event journal and log, takes configuration writes and firmware blocks, records every packet it
receives and, on demand, falls silent, sends garbage or hangs up.

It is written apart from the bridge (its own framing, its own cipher) so that it checks the
bridge's bytes instead of repeating the bridge's code. Standard library only.

Control: a UNIX stream socket taking one command per line and answering one JSON line per
command; `help` lists the commands. As a module it also offers the cipher (`encrypt_wrapped`,
`decrypt_wrapped`, `make_cry`, ...), the framing (`frame`, `Deframer`) and `SimControl`, a
client for the control socket.
"""
import argparse
import json
import os
import random
import select
import socket
import struct
import sys
import re
import tempfile
import termios
import time
import tty

# --------------------------------------------------------------------------------------------
# GOST 28147-89 with the id-tc26-gost-28147-param-Z substitution table, and the panel's wrapping
# of it: random padding in front, a trailer byte with the padding count, byte chaining.

SBOX_Z = (
    (12, 4, 6, 2, 10, 5, 11, 9, 14, 8, 13, 7, 0, 3, 15, 1),
    (6, 8, 2, 3, 9, 10, 5, 12, 1, 14, 4, 7, 11, 13, 0, 15),
    (11, 3, 5, 8, 2, 15, 10, 13, 14, 1, 7, 4, 12, 9, 6, 0),
    (12, 8, 2, 1, 13, 4, 15, 6, 7, 0, 10, 5, 3, 14, 9, 11),
    (7, 15, 5, 10, 8, 1, 6, 13, 0, 9, 3, 14, 11, 4, 2, 12),
    (5, 13, 15, 6, 9, 2, 12, 10, 11, 7, 8, 1, 4, 3, 14, 0),
    (8, 14, 2, 5, 6, 9, 1, 12, 15, 4, 11, 0, 13, 10, 3, 7),
    (1, 7, 14, 13, 0, 5, 8, 3, 4, 15, 10, 6, 9, 12, 11, 2),
)

# Substitution and rotation folded into four byte tables: f(x) = T0[b0] ^ T1[b1] ^ T2[b2] ^ T3[b3].
_F = []
for _j in range(4):
    _t = []
    for _b in range(256):
        _v = (SBOX_Z[2 * _j][_b & 15] | (SBOX_Z[2 * _j + 1][_b >> 4] << 4)) << (8 * _j)
        _t.append(((_v << 11) | (_v >> 21)) & 0xFFFFFFFF)
    _F.append(tuple(_t))
del _j, _t, _b, _v


def _rounds(n1, n2, words):
    t0, t1, t2, t3 = _F
    for k in words:
        x = (n1 + k) & 0xFFFFFFFF
        n1, n2 = n2 ^ t0[x & 255] ^ t1[(x >> 8) & 255] ^ t2[(x >> 16) & 255] ^ t3[x >> 24], n1
    return n2, n1


def gost_encrypt_block(key, block):
    k = struct.unpack("<8I", key)
    n1, n2 = struct.unpack("<2I", block)
    return struct.pack("<2I", *_rounds(n1, n2, k * 3 + k[::-1]))


def gost_decrypt_block(key, block):
    k = struct.unpack("<8I", key)
    n1, n2 = struct.unpack("<2I", block)
    return struct.pack("<2I", *_rounds(n1, n2, k + k[::-1] * 3))


def crc16_modbus(data):
    crc = 0xFFFF
    for b in data:
        crc ^= b
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return crc


def token_key(password):
    """Key of the password token: password, CR, password, CR, ... cut at 32 bytes."""
    pw = password.encode("latin-1") if isinstance(password, str) else password
    out = bytearray()
    while len(out) < 32:
        out += pw + b"\r"
    return bytes(out[:32])


def package_key(password):
    """Key of a .cry package: the password repeated, cut at 32 bytes."""
    pw = password.encode("latin-1") if isinstance(password, str) else password
    return (pw * (32 // len(pw) + 1))[:32]


def encrypt_wrapped(data, key, pad=None):
    """Padding + data + trailer, chained byte by byte, then enciphered block by block."""
    p = 8 - ((len(data) + 1) % 8)
    pad = os.urandom(p) if pad is None else pad[:p]
    buf = bytearray(pad + bytes(data) + bytes([p]))
    for i in range(1, len(buf)):
        v = buf[i - 1] ^ buf[i]
        buf[i] = ((v << 1) | (v >> 7)) & 0xFF
    return b"".join(gost_encrypt_block(key, bytes(buf[i:i + 8])) for i in range(0, len(buf), 8))


def decrypt_wrapped(enc, key):
    """The data between padding and trailer, or None when the trailer makes no sense."""
    if not enc or len(enc) % 8:
        return None
    buf = bytearray(b"".join(gost_decrypt_block(key, enc[i:i + 8]) for i in range(0, len(enc), 8)))
    for i in range(len(buf) - 1, 0, -1):
        v = buf[i]
        buf[i] = (((v >> 1) | (v << 7)) & 0xFF) ^ buf[i - 1]
    p = buf[-1]
    if p & 0xF0 or not 1 <= p <= 8:
        return None
    return bytes(buf[p:-1])


def with_crc(data):
    c = crc16_modbus(data)
    return bytes(data) + bytes([c >> 8, c & 0xFF])


def check_crc(data):
    """data without its trailing CRC16 (high byte first), or None when it does not match."""
    if data is None or len(data) < 3:
        return None
    body, c = data[:-2], (data[-2] << 8) | data[-1]
    return body if crc16_modbus(body) == c else None


def make_cry(text, password, first_line=b"Vantrel encrypted configuration", line_end=b"\r\n",
             field=b"CRY1" + b"\x00" * 18, key=None):
    """An encrypted configuration package: first line, line end, 22-byte field, body."""
    assert len(field) == 22
    return first_line + line_end + field + encrypt_wrapped(with_crc(text), key or package_key(password))


# --------------------------------------------------------------------------------------------
# PK7 framing, the panel's own.

START, END, ESC = 0x7E, 0x7F, 0x7D


def frame(kind, payload):
    """A whole packet; the panel stuffs every packet it sends (a no-op for plain text)."""
    if isinstance(kind, str):
        kind = kind.encode("latin-1")
    if isinstance(payload, str):
        payload = payload.encode("latin-1")
    body = b"0" + b"%03d" % (len(payload) + 5) + kind
    stuffed = bytearray()
    for b in payload:
        if b in (START, END, ESC):
            stuffed += bytes([ESC, b ^ 0x40])
        else:
            stuffed.append(b)
    return bytes([START]) + body + bytes(stuffed) + bytes([END])


RECEIPT_OK = frame("A", b"")
RECEIPT_AN3 = frame("A", b"N3")


class Deframer:
    """Cuts the incoming byte stream into unstuffed bodies."""

    def __init__(self):
        self.body = None
        self.esc = False
        self.outside = 0

    def feed(self, data):
        out = []
        for c in data:
            if c == START:
                if self.body:
                    out.append(("loss", bytes(self.body)))
                self.body = bytearray()
                self.esc = False
            elif c == END:
                out.append(("body", bytes(self.body)) if self.body is not None else ("stray", b""))
                self.body = None
                self.esc = False
            elif self.body is None:
                self.outside += 1
            elif c == ESC:
                self.esc = True
            else:
                self.body.append(c ^ 0x40 if self.esc else c)
                self.esc = False
        return out


def header_fault(body):
    """None for a well-formed body, else the negative receipt digit the panel answers."""
    if len(body) < 5:
        return "short"
    if body[0:1] != b"0":
        return "5"
    digits = body[1:4]
    declared = int(digits) if digits.isdigit() else -1
    if declared < len(body):
        return "1"
    if declared > len(body):
        return "2"
    return None


# --------------------------------------------------------------------------------------------
# The panel's data.

def panel_bytes(texts, what):
    """Control input that goes to the line as it is: each text must be latin-1 (one byte per
    character), or the control command is refused before anything is stored."""
    for t in texts:
        if not isinstance(t, str):
            raise ValueError("%s: %r is not a text" % (what, t))
        try:
            t.encode("latin-1")
        except UnicodeEncodeError:
            raise ValueError("%s: %r holds characters beyond latin-1 (give panel bytes as latin-1, "
                             "e.g. Windows-1251 text decoded as latin-1)" % (what, t)) from None
    return texts


def json_list(arg, what):
    value = json.loads(arg)
    if not isinstance(value, list):
        raise ValueError("%s: a JSON list is needed" % what)
    return value


def cp(text):
    """A panel text (Windows-1251 bytes) held as a latin-1 string."""
    return text.encode("cp1251").decode("latin-1")


BUILTIN_CONFIG = [
    "SV3.15",
    "vc-84",
    "cs1-2.7",
    "ks1-1234",
    "ks2-5678",
    "ua1-!1234.5",
    "ua2-1234.5",
    "ua10-#77.1",
    "rl1-3.10",
    "rl2-1.0",
    "ss1-\"Hall\".4",
    "ss2-" + cp("\"Прихожая\"") + ".1",
    "sr1-" + cp("Объект №1"),
    "ws-internet apn",
    "wk-my key",
    "wa1-\"Gate\",1,0",
    "hs-srv.example:5000",
    "zn1:3-1",
    "lm1-2",
    "lm2-0",
    "ph1-+79001234567",
    "ga-1",
    "xxad1-1.2.3.4",
    "ie-0",
]

DEFAULT_TMT = [
    "+tmt01-1",
    "+tmt03-75",
    "+tmt04-1",
    "+tmt05-1.125." + cp("сеть"),
    "+tmt06-1.1",
    "+tmt06-2.0",
    "+tmt07-1.2",
    "+tmt08-1.51",
    "+tmt09-1,2.3",
    "+tmt10-0.1",
    "+tmt11-1.0",
    "+tmt12-*15",
    "+tmt13-150",
    "+tmt15-sim0001",
    "+tmt16-1600000000",
]

EVENT_CODES = (130, 130, 401, 401, 301, 110, 602, 121, 305)


def builtin_events(n):
    evs = []
    for i in range(n):
        flags = 1 if i % 2 == 0 else 0
        if i % 7 == 3:
            flags |= 0x20
        evs.append([1600000000 + 60 * i, i + 1, EVENT_CODES[i % len(EVENT_CODES)],
                    1 + i % 4, 1 + i % 16, i % 3, 2 + i % 5, flags])
    return evs


def pack_events(evs):
    return b"".join(struct.pack("<IiHBBBBB", *e) for e in evs)


BUILTIN_LOG = [
    "5F5E1000::ER::Power fail",
    "5F5E1010::MS::Armed",
    "5F5E1020::WR::Battery low",
    "5F5E1030::MS::Disarmed",
    "5F5E1040::ER::Line 2 open",
    "5F5E1050::MS::Config changed",
    "5F5E1060::MS::Restart",
]

MAX_RECORDS = 200000

MAP_TMT = {"+tmt06", "+tmt07", "+tmt08", "+tmt10", "+tmt11"}


def tmt_slot(line):
    key, _, rest = line.partition("-")
    key = key.lower()
    return key + "." + rest.split(".")[0] if key in MAP_TMT else key


def cfg_line_key(line):
    """(key, value) of a key line as the panel stores it, or None for other lines."""
    if "-" not in line:
        return None
    key, _, value = line.partition("-")
    return key.lower(), value


def expand_config(lines):
    """The settings a list of configuration lines stands for (range and version lines expanded)."""
    out = {}
    for line in lines:
        kv = cfg_line_key(line)
        if kv is None:
            if line.startswith("SV") and len(line) > 2:
                out["sv"] = line[2:]
            continue
        key, value = kv
        m = re.match(r"(\D*)(\d+)", key)
        if ":" in key[:-1] and m:
            hi = re.match(r"\d*", key.split(":", 1)[1]).group()
            for n in range(int(m.group(2)), int(hi or 0) + 1):
                out[m.group(1) + str(n)] = value
        elif ":" not in key[:-1]:
            out[key] = value
    return out


def read_config_file(path):
    """Configuration lines of a CONFIG.INI-format file (its header line and "fe" left out)."""
    with open(path, "rb") as f:
        text = f.read().decode("latin-1")
    lines = [l for l in text.replace("\r\n", "\n").split("\n") if l]
    if lines and lines[0].startswith("Vantrel-"):
        lines = lines[1:]
    return [l for l in lines if l != "fe" and not l.startswith(("bc-", "ec-"))]


# --------------------------------------------------------------------------------------------
# The panel.

# Written back with the rest of an imported file, but not settings the panel keeps: the transfer
# markers, the version and the model.
NOT_STORED = ("bc", "ec", "sv", "td")

COMMANDS = ("SF", "CF-11", "MH", "PL", "LS", "DL", "RE", "FR", "AD", "EC", "ER")
COMMAND_PREFIXES = ("UL-", "EP-", "EF", "EA", "KK", "SS", "KT-", "XXPG", "PS-")


class Panel:
    def __init__(self, args):
        self.args = args
        self.password = args.password
        self.fw_result = args.fw_result
        self.period = args.period_ms / 1000.0
        self.cfg_factory = read_config_file(args.config) if args.config else list(BUILTIN_CONFIG)
        self.cfg_lines = list(self.cfg_factory)
        self.model = args.model or expand_config(self.cfg_lines).get("td") or "sim5"
        self.tmt = {}
        for line in DEFAULT_TMT:
            self.tmt[tmt_slot(line)] = line
        self.events = builtin_events(args.events)
        self.log_records = list(BUILTIN_LOG)
        self.cfg_per_packet = 6
        self.block_bytes = 100
        self.log_per_packet = 3
        self.gap = 0.0
        self.cut = (0, 0.0)
        self.receipt_timeout = 1.5
        self.receipt_delay = 0.0
        self.telemetry = True
        self.silent = False
        self.refuse = 0
        self.line_faults = []
        self.access_forced = None
        self.hangup_at = {}
        self.counters = {}
        self.records = []
        self.records_dropped = 0
        self.log_file = open(args.log, "a") if args.log else None
        self.control_path = args.ctl or os.path.join(tempfile.gettempdir(), "sim_panel-%d.sock" % os.getpid())
        self.master = self.slave = None
        self.open_pty()
        self.reset_session()

    # ---- pseudo-terminal
    def open_pty(self):
        self.master, self.slave = os.openpty()
        # Raw from the start: the bridge's own stty comes later, and an echoing line discipline
        # would bounce its first bytes back to it.
        tty.setraw(self.slave)
        os.set_blocking(self.master, False)
        self.pty_path = os.ttyname(self.slave)
        self.deframer = Deframer()
        self.wire = []
        self.wire_due = 0.0
        self.say("pty " + self.pty_path)

    def hangup(self, why="ctl"):
        # The new terminal is made before the old one is closed, so it gets another name, as a
        # replugged adapter may.
        old, fds = self.pty_path, (self.master, self.slave)
        self.open_pty()
        for fd in fds:
            try:
                os.close(fd)
            except OSError:
                pass
        self.reset_session()
        self.record("ev", ev="hangup", why=why, old=old, pty=self.pty_path)

    def reset_session(self):
        self.started = False
        self.authorized = False
        self.outq = []
        self.waiting = None
        self.next_tmt = 0.0
        self.fw = None
        self.cfg_written = []

    def say(self, text):
        if not self.args.quiet or text.startswith(("pty ", "ctl ")):
            print(text, flush=True)

    def record(self, direction, **kw):
        rec = {"t": round(time.time(), 3), "dir": direction}
        rec.update(kw)
        self.records.append(rec)
        if len(self.records) > MAX_RECORDS:
            # A long demo run must not grow without end; indexes stay absolute.
            cut = len(self.records) // 2
            del self.records[:cut]
            self.records_dropped += cut
        if self.log_file:
            self.log_file.write(json.dumps(rec) + "\n")
            self.log_file.flush()
        if self.args.verbose:
            self.say(json.dumps(rec, ensure_ascii=False))

    def count(self, stage):
        self.counters[stage] = self.counters.get(stage, 0) + 1
        if self.hangup_at.get(stage) == self.counters[stage]:
            del self.hangup_at[stage]
            return True
        return False

    # ---- output
    def put_wire(self, data, delay=0.0):
        """Bytes (or a callable) to the line, in order, after the given pause."""
        now = time.monotonic()
        self.wire_due = max(now, self.wire_due) + delay
        self.wire.append((self.wire_due, data))

    def put_packet(self, pkt):
        n, ms = self.cut
        if n <= 0:
            self.put_wire(pkt)
            return
        for i in range(0, len(pkt), n):
            self.put_wire(pkt[i:i + n], ms if i else 0.0)

    def flush_wire(self):
        now = time.monotonic()
        while self.wire and self.wire[0][0] <= now:
            due, data = self.wire[0]
            if callable(data):
                self.wire.pop(0)
                data()
                continue
            try:
                n = os.write(self.master, data)
            except BlockingIOError:
                return
            except OSError:
                self.wire.clear()
                return
            if n < len(data):
                self.wire[0] = (due, data[n:])
                return
            self.wire.pop(0)

    def send_receipt(self, pkt):
        self.put_wire(b"", self.receipt_delay)
        self.put_packet(pkt)
        self.record("tx", type="A", body=pkt[1:-1].decode("latin-1"))

    def enqueue(self, kind, payload, tag, then=None):
        """A data packet, sent after the previous one got its receipt."""
        self.outq.append({"kind": kind, "payload": payload, "tag": tag, "then": then})

    def pump(self):
        now = time.monotonic()
        if self.waiting and now >= self.waiting["deadline"]:
            self.record("ev", ev="no receipt", tag=self.waiting["tag"])
            self.waiting = None
        if self.waiting or not self.outq or self.silent:
            return
        item = self.outq.pop(0)
        payload = item["payload"]() if callable(item["payload"]) else item["payload"]
        pkt = frame(item["kind"], payload)
        self.put_wire(b"", self.gap if item["tag"] != "tmt" else 0.0)
        self.put_packet(pkt)
        if isinstance(payload, str):
            payload = payload.encode("latin-1")
        body = pkt[1:6] + payload
        self.record("tx", tag=item["tag"], type=item["kind"], body=body.decode("latin-1"))
        self.waiting = {"tag": item["tag"], "deadline": now + self.gap + self.receipt_timeout}
        if item["then"]:
            self.put_wire(item["then"])

    def tick(self):
        now = time.monotonic()
        if self.started and self.telemetry and not self.silent and now >= self.next_tmt:
            self.next_tmt = now + self.period
            # Nobody reading the line (the bridge let go of it) must not pile telemetry up here.
            backlog = sum(len(d) for _, d in self.wire if not callable(d))
            if backlog < 8192 and not any(i["tag"] == "tmt" for i in self.outq):
                self.enqueue("L", self.telemetry_payload, "tmt")
        self.pump()
        self.flush_wire()

    def access_state(self):
        if self.access_forced is not None:
            return self.access_forced
        return "1" if self.authorized else "0"

    def telemetry_payload(self):
        lines = ["+tmt00-%s.%s" % (self.access_state(), self.model.lower())] + list(self.tmt.values())
        return "".join(l + "\r\n" for l in lines)

    # ---- input
    def on_input(self, data):
        for what, body in self.deframer.feed(data):
            if what == "body":
                self.on_body(self.damage(body))
            else:
                self.record("ev", ev="framing " + what, body=body.decode("latin-1"))

    def damage(self, body):
        """A fault of the line on the way in (line-fault), before the panel reads the packet."""
        for f in self.line_faults:
            kind, text, left = f
            at = body.find(text)
            if left <= 0 or at < 0 or at + len(text) >= len(body):
                continue
            f[2] -= 1
            at += len(text)
            body = body[:at] + body[at + 1:] if kind == "drop" else body[:at] + bytes([body[at] ^ 1]) + body[at + 1:]
            self.record("ev", ev="line fault", kind=kind, body=body.decode("latin-1"))
            break
        self.line_faults = [f for f in self.line_faults if f[2] > 0]
        return body

    def on_body(self, body):
        fault = header_fault(body)
        kind = chr(body[4]) if len(body) > 4 else ""
        self.record("rx", type=kind, body=body.decode("latin-1"), **({"fault": fault} if fault else {}))
        if self.silent:
            return
        if fault:
            if fault != "short" and kind != "A":
                self.send_receipt(frame("A", b"N" + fault.encode()))
            return
        if kind == "A":
            self.waiting = None
            return
        if self.refuse > 0:
            self.refuse -= 1
            self.record("ev", ev="receipt withheld")
            receipt = None
        else:
            receipt = RECEIPT_OK
        payload = body[5:]
        if kind == "B":
            receipt = self.on_block(payload, receipt)
        if receipt:
            self.send_receipt(receipt)
        if kind == "F":
            self.on_text(payload.decode("latin-1"))

    def on_text(self, text):
        if "\n" in text and not text.startswith("PS-"):
            self.on_cfg_write(text)
        elif text in COMMANDS or text.startswith(COMMAND_PREFIXES):
            self.record("ev", ev="cmd", cmd=text)
            handler = getattr(self, "cmd_" + text.split("-")[0].lower(), None)
            if text in COMMANDS and handler:
                handler()
            elif text.startswith("PS-"):
                self.cmd_ps(text)
        else:
            self.on_cfg_write(text)

    def on_cfg_write(self, text):
        keys = []
        for line in text.replace("\r\n", "\n").split("\n"):
            if not line:
                continue
            kv = cfg_line_key(line)
            if kv is None:
                self.record("ev", ev="cfg line without value", line=line)
                continue
            keys.append(kv[0])
            if kv[0] in NOT_STORED:
                continue
            for i, old in enumerate(self.cfg_lines):
                okv = cfg_line_key(old)
                if okv and okv[0] == kv[0]:
                    self.cfg_lines[i] = line
                    break
            else:
                self.cfg_lines.append(line)
        self.cfg_written += keys
        self.record("ev", ev="cfg write", keys=keys)
        if self.count("cfgw-rx"):
            self.put_wire(lambda: self.hangup("cfgw-rx"))

    # ---- commands
    def cmd_sf(self):
        # A restart of the exchange: whatever was under way is dropped and access is withdrawn.
        self.reset_session()
        self.started = True

    def cmd_cf(self):
        lines = ["bc-%d" % (len(self.cfg_lines) + 2)] + self.cfg_lines + ["ec-1"]
        packets, cur = [], []
        for line in lines:
            cur.append(line)
            if len(cur) >= self.cfg_per_packet or sum(len(l) + 2 for l in cur) > 300:
                packets.append(cur)
                cur = []
        if cur:
            packets.append(cur)
        for p in packets:
            self.enqueue("F", "".join(l + "\r\n" for l in p), "cfg", self.stage_hook("cfg-tx"))

    def cmd_mh(self):
        data = struct.pack("<H", len(self.events)) + pack_events(self.events)
        chunks = [data[i:i + self.block_bytes] for i in range(0, len(data), self.block_bytes)] or [b""]
        for n, chunk in enumerate(chunks):
            head = bytes([0x81, 0]) if n == 0 else bytes([0x01, n & 0xFF])
            self.enqueue("B", head + chunk, "mh", self.stage_hook("mh-tx"))
        self.enqueue("B", bytes([0x01, len(chunks) & 0xFF]), "mh", self.stage_hook("mh-tx"))

    def cmd_pl(self):
        recs = [r.encode("latin-1") for r in self.log_records]
        self.enqueue("F", "TL-%d" % len(recs), "log")
        groups = [recs[i:i + self.log_per_packet] for i in range(0, len(recs), self.log_per_packet)]
        for n, g in enumerate(groups):
            last = 1 if n == len(groups) - 1 else 0
            self.enqueue("G", bytes([last]) + b"".join(r + b"\0" for r in g), "log",
                         self.stage_hook("log-tx"))

    def cmd_ls(self):
        self.outq = [i for i in self.outq if i["tag"] != "log"]

    def cmd_re(self):
        self.put_wire(self.restart)

    def cmd_fr(self):
        self.cfg_lines = list(self.cfg_factory)
        self.put_wire(self.restart)

    def cmd_ec(self):
        self.record("ev", ev="cfg write end", keys=self.cfg_written)
        self.cfg_written = []

    def cmd_ps(self, text):
        self.password = text[3:].split("\r\n")[0]
        self.record("ev", ev="password changed")

    def restart(self):
        self.reset_session()
        self.record("ev", ev="restart")

    def stage_hook(self, stage):
        def hook():
            if self.count(stage):
                self.hangup(stage)
        return hook

    # ---- blocks
    def on_block(self, payload, receipt):
        if len(payload) < 2:
            self.record("ev", ev="empty block")
            return receipt
        f, num, data = payload[0], payload[1], payload[2:]
        kind, first = f & 0x7F, bool(f & 0x80)
        if kind == 2:
            return self.check_token(first, num, data, receipt)
        if kind in (3, 4):
            self.on_firmware(kind, first, num, data)
            if self.count("fw-rx"):
                if receipt:
                    self.send_receipt(receipt)
                self.put_wire(lambda: self.hangup("fw-rx"))
                return None
            return receipt
        self.record("ev", ev="block of unknown kind", kind=kind)
        return receipt

    def check_token(self, first, num, data, receipt):
        plain = decrypt_wrapped(data, token_key(self.password)) if first and num == 0 else None
        token = check_crc(plain) if plain is not None and len(plain) == 10 else None
        if token is None:
            self.record("ev", ev="password refused")
            return RECEIPT_AN3 if receipt else None
        self.authorized = True
        self.record("ev", ev="password accepted")
        self.next_tmt = 0.0
        return receipt

    def on_firmware(self, kind, first, num, data):
        if first:
            if num != 0:
                self.record("ev", ev="fw bad first block", num=num)
                return
            self.fw = {"kind": kind, "next": 1, "image": bytearray(data), "blocks": 1, "dups": 0}
            return
        fw = self.fw
        if fw is None or kind != fw["kind"]:
            self.record("ev", ev="fw block outside a transfer", num=num)
            return
        if num == (fw["next"] - 1) & 0xFF:
            fw["dups"] += 1
            return
        if num != fw["next"]:
            self.record("ev", ev="fw block out of sequence", num=num, expected=fw["next"])
            return
        fw["next"] = (fw["next"] + 1) & 0xFF
        fw["blocks"] += 1
        if data:
            fw["image"] += data
            return
        self.record("ev", ev="fw done", kind=kind, size=len(fw["image"]), blocks=fw["blocks"],
                    dups=fw["dups"], image=bytes(fw["image"]).hex())
        self.fw = None
        if self.fw_result:
            self.enqueue("F", self.fw_result, "fw")

    # ---- control
    def control(self, line):
        words = line.strip().split(" ", 1)
        cmd, arg = words[0], (words[1] if len(words) > 1 else "")
        fn = getattr(self, "ctl_" + cmd.replace("-", "_"), None)
        if fn is None:
            return {"ok": False, "error": "unknown command " + cmd}
        try:
            res = fn(arg)
        except Exception as e:  # a bad control line must not stop the panel
            return {"ok": False, "error": "%s: %s" % (type(e).__name__, e)}
        out = {"ok": True}
        if res:
            out.update(res)
        return out

    def ctl_help(self, _):
        """help: this list."""
        return {"commands": {n[4:].replace("_", "-"): (getattr(self, n).__doc__ or "").strip()
                             for n in sorted(dir(self)) if n.startswith("ctl_")}}

    def ctl_status(self, _):
        """status: pty path, session state, password, model, counters."""
        return {"pty": self.pty_path, "started": self.started, "authorized": self.authorized,
                "password": self.password, "model": self.model, "silent": self.silent,
                "telemetry": self.telemetry, "queued": len(self.outq), "counters": self.counters}

    def ctl_path(self, _):
        """path: the current pty path (a new one after each hang-up)."""
        return {"pty": self.pty_path}

    def ctl_tmt(self, arg):
        """tmt LINE: set a telemetry line (UTF-8 text, sent in Windows-1251)."""
        line = cp(arg)
        if line.lower().startswith("+tmt00-"):
            self.model = line.split(".", 1)[1] if "." in line else self.model
            return None
        self.tmt[tmt_slot(line)] = line
        return None

    def ctl_tmt_del(self, arg):
        """tmt-del SLOT: drop a line by key (and entry number for map lines, as "+tmt06.1")."""
        self.tmt.pop(arg.lower(), None)

    def ctl_tmt_clear(self, _):
        """tmt-clear: no telemetry lines besides +tmt00."""
        self.tmt.clear()

    def ctl_telemetry(self, arg):
        """telemetry on|off: the periodic telemetry."""
        self.telemetry = arg != "off"
        if not self.telemetry:
            self.outq = [i for i in self.outq if i["tag"] != "tmt"]

    def ctl_period(self, arg):
        """period MS: the telemetry period."""
        self.period = int(arg) / 1000.0

    def ctl_silent(self, arg):
        """silent on|off: fall silent (nothing sent, nothing answered) or talk again."""
        self.silent = arg != "off"
        if self.silent:
            self.wire.clear()
            self.outq.clear()
            self.waiting = None

    def ctl_access(self, arg):
        """access 0|1|2|auto: force the access state sent in telemetry."""
        self.access_forced = None if arg in ("", "auto") else arg

    def ctl_send(self, arg):
        """send HEX: raw bytes to the line."""
        self.put_wire(bytes.fromhex(arg))

    def ctl_send_pieces(self, arg):
        """send-pieces MS HEX HEX ...: raw pieces with a pause between them."""
        ms, *pieces = arg.split()
        for i, p in enumerate(pieces):
            self.put_wire(bytes.fromhex(p), int(ms) / 1000.0 if i else 0.0)

    def ctl_send_packet(self, arg):
        """send-packet TYPE HEX: one framed packet, outside the receipt discipline."""
        kind, _, hexdata = arg.partition(" ")
        self.put_packet(frame(kind, bytes.fromhex(hexdata)))

    def ctl_garbage(self, arg):
        """garbage N [SEED]: N random bytes to the line."""
        n, _, seed = arg.partition(" ")
        rng = random.Random(int(seed) if seed else None)
        self.put_wire(bytes(rng.randrange(256) for _ in range(int(n))))

    def ctl_hangup(self, _):
        """hangup: close the line now; a new pty is made and its path answered."""
        self.hangup()
        return {"pty": self.pty_path}

    def ctl_hangup_at(self, arg):
        """hangup-at STAGE N: hang up at the Nth of cfg-tx, mh-tx, log-tx, fw-rx, cfgw-rx."""
        stage, n = arg.split()
        self.hangup_at[stage] = self.counters.get(stage, 0) + int(n)

    def ctl_line_fault(self, arg):
        """line-fault drop|flip TEXT [N]: the line drops the byte after TEXT (latin-1), or flips its
        lowest bit, in the next N packets that hold TEXT (default 1) before the panel reads them."""
        kind, text, *n = arg.split(" ")
        if kind not in ("drop", "flip") or not text:
            raise ValueError("line-fault: drop|flip TEXT [N]")
        self.line_faults.append([kind, panel_bytes([text], "line-fault")[0].encode("latin-1"), int(n[0]) if n else 1])

    def ctl_refuse(self, arg):
        """refuse [N]: withhold the receipt of the next N packets."""
        self.refuse = int(arg or 1)

    def ctl_log(self, arg):
        """log [SINCE]: the records, from the index SINCE on."""
        start = max(0, int(arg or 0) - self.records_dropped)
        return {"records": self.records[start:], "next": self.records_dropped + len(self.records)}

    def ctl_dump(self, arg):
        """dump FILE: the records as JSON lines."""
        with open(arg, "w") as f:
            for r in self.records:
                f.write(json.dumps(r) + "\n")

    def ctl_clear_log(self, _):
        """clear-log: forget the records."""
        self.records_dropped += len(self.records)
        self.records.clear()

    def ctl_password(self, arg):
        """password PW: the password the token is checked against."""
        self.password = panel_bytes([arg], "password")[0]

    def ctl_fwresult(self, arg):
        """fwresult TEXT|none: the report after a firmware transfer (UR0-1, UR1-0, UR0-2, ...)."""
        self.fw_result = "" if arg in ("", "none") else panel_bytes([arg], "fwresult")[0]

    def ctl_config(self, _):
        """config: the panel's stored settings."""
        return {"config": expand_config(self.cfg_lines), "lines": self.cfg_lines}

    def ctl_config_file(self, arg):
        """config-file PATH: the configuration, from a CONFIG.INI-format file."""
        self.cfg_lines = read_config_file(arg)
        self.cfg_factory = list(self.cfg_lines)

    def ctl_config_lines(self, arg):
        """config-lines JSON: the configuration lines (a JSON list of latin-1 strings)."""
        self.cfg_lines = panel_bytes(json_list(arg, "config-lines"), "config-lines")
        self.cfg_factory = list(self.cfg_lines)

    def ctl_model(self, arg):
        """model NAME: the model sent in telemetry."""
        self.model = panel_bytes([arg], "model")[0]

    def ctl_events(self, arg):
        """events N | events JSON: N built-in events or a list of [stamp,id,code,part,zone,user,ext,flags]."""
        events = builtin_events(int(arg)) if arg.strip().isdigit() else json.loads(arg)
        try:
            pack_events(events)
        except (struct.error, TypeError) as e:
            raise ValueError("events: each event is [stamp,id,code,part,zone,user,ext,flags] of "
                             "numbers in range (%s)" % e) from None
        self.events = events

    def ctl_logrecs(self, arg):
        """logrecs JSON: the log records (a JSON list of texts)."""
        self.log_records = panel_bytes(json_list(arg, "logrecs"), "logrecs")

    def ctl_sizes(self, arg):
        """sizes CFG_LINES BLOCK_BYTES LOG_RECORDS: how much goes into one packet."""
        a, b, c = (int(x) for x in arg.split())
        self.cfg_per_packet, self.block_bytes, self.log_per_packet = max(1, a), max(1, b), max(1, c)

    def ctl_gap(self, arg):
        """gap MS: pause before every data packet other than telemetry."""
        self.gap = int(arg) / 1000.0

    def ctl_receipt_delay(self, arg):
        """receipt-delay MS: pause before every receipt the panel sends."""
        self.receipt_delay = int(arg) / 1000.0

    def ctl_cut(self, arg):
        """cut N MS: write every packet in pieces of N bytes with MS between them (0 0: whole)."""
        n, ms = arg.split()
        self.cut = (int(n), int(ms) / 1000.0)

    def ctl_reset(self, _):
        """reset: a fresh session, nothing queued, the line's buffers emptied."""
        self.reset_session()
        self.wire.clear()
        termios.tcflush(self.slave, termios.TCIOFLUSH)

    def ctl_quit(self, _):
        """quit: end the panel."""
        self.running = False

    # ---- main loop
    def run(self):
        try:
            os.unlink(self.control_path)
        except FileNotFoundError:
            pass
        lsock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        lsock.bind(self.control_path)
        lsock.listen(8)
        self.say("ctl " + self.control_path)
        clients = {}
        self.running = True
        parent = os.getppid()
        try:
            while self.running:
                if self.args.orphan_exit and os.getppid() != parent:
                    break
                self.tick()
                rl = [self.master, lsock] + list(clients)
                wl = [self.master] if self.wire and self.wire[0][0] <= time.monotonic() else []
                timeout = 0.02 if self.wire or self.outq or self.waiting else 0.1
                r, w, _ = select.select(rl, wl, [], timeout)
                if self.master in r:
                    try:
                        data = os.read(self.master, 4096)
                    except (BlockingIOError, InterruptedError):
                        data = b""
                    except OSError:
                        data = b""
                    if data:
                        self.on_input(data)
                if lsock in r:
                    c, _ = lsock.accept()
                    clients[c] = b""
                for c in [c for c in clients if c in r]:
                    try:
                        chunk = c.recv(65536)
                    except OSError:
                        chunk = b""
                    if not chunk:
                        c.close()
                        del clients[c]
                        continue
                    clients[c] += chunk
                    while b"\n" in clients[c]:
                        line, clients[c] = clients[c].split(b"\n", 1)
                        reply = self.control(line.decode("utf-8", "replace"))
                        try:
                            c.sendall((json.dumps(reply) + "\n").encode())
                        except OSError:
                            pass
        except KeyboardInterrupt:
            pass
        finally:
            lsock.close()
            try:
                os.unlink(self.control_path)
            except OSError:
                pass


class SimControl:
    """Client of the control socket."""

    def __init__(self, path, timeout=10.0):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.settimeout(timeout)
        self.sock.connect(path)
        self.buf = b""

    def __call__(self, line):
        self.sock.sendall(line.encode() + b"\n")
        while b"\n" not in self.buf:
            chunk = self.sock.recv(1 << 20)
            if not chunk:
                raise ConnectionError("simulator closed the control socket")
            self.buf += chunk
        reply, self.buf = self.buf.split(b"\n", 1)
        out = json.loads(reply)
        if not out.get("ok"):
            raise RuntimeError("simulator: %s -> %s" % (line, out.get("error")))
        return out

    def close(self):
        self.sock.close()


def main(argv=None):
    ap = argparse.ArgumentParser(description="Simulated panel on a pseudo-terminal.")
    ap.add_argument("--ctl", help="control socket path (default: a file in the temp directory)")
    ap.add_argument("--config", help="configuration in CONFIG.INI format, e.g. devs/<MODEL>.ini")
    ap.add_argument("--model", help="model name sent in telemetry")
    ap.add_argument("--password", default="123456")
    ap.add_argument("--period-ms", type=int, default=500, help="telemetry period")
    ap.add_argument("--events", type=int, default=25, help="number of journal events")
    ap.add_argument("--fw-result", default="UR0-1", help='answer after a firmware transfer ("" for none)')
    ap.add_argument("--log", help="append every record to this file as JSON lines")
    ap.add_argument("--verbose", action="store_true", help="print every record")
    ap.add_argument("--quiet", action="store_true", help="print only the pty and ctl lines")
    ap.add_argument("--orphan-exit", action="store_true", help="end when the starting process is gone")
    ap.add_argument("--command", action="append",
                    help="do not start a panel: send this command to the running one at --ctl (repeatable)")
    args = ap.parse_args(argv)
    if args.command:
        ctl = SimControl(args.ctl)
        for c in args.command:
            print(json.dumps(ctl(c), ensure_ascii=False))
        return
    Panel(args).run()


if __name__ == "__main__":
    main()
