#!/usr/bin/python3
"""Configuration writes over a faulty line: a relay between bridge and panel drops a byte, flips a
bit or withholds a receipt on command, and the panel is unplugged mid-write. A write is reported
done only when the panel acknowledged every packet, and verified only when it holds what was sent."""
import json
import os
import select
import threading
import tty

import harness
from harness import OK, RigCase, wait_for

START, END = 0x7E, 0x7F
RECEIPT_OK = b"\x7e0005A\x7f"


class PtyRelay:
    """A pseudo-terminal for the bridge, relayed to the panel's. Whole packets pass one by one, so
    a fault can be put on the next packet that holds a given text:
      drop(text, n)     the packet's last payload byte is left out, on its next n passages
      flip(text, old)   the first byte `old` of its payload has its lowest bit flipped, once
      withhold(text)    the panel's next positive receipt after that packet is not passed on
    """

    def __init__(self, panel_path):
        self.master, self.slave = os.openpty()
        tty.setraw(self.slave)
        self.path = os.ttyname(self.slave)
        self.panel = os.open(panel_path, os.O_RDWR | os.O_NOCTTY)
        tty.setraw(self.panel)
        self.lock = threading.Lock()
        self.faults = []  # [kind, text, arg, times left]
        self.withheld = 0
        self.withhold_armed = False
        self.done = []  # (kind, packet as it went on)
        self.stop_r, self.stop_w = os.pipe()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def drop(self, text, times=1):
        with self.lock:
            self.faults.append(["drop", text, None, times])

    def flip(self, text, old):
        with self.lock:
            self.faults.append(["flip", text, old, 1])

    def withhold(self, text):
        with self.lock:
            self.faults.append(["withhold", text, None, 1])

    def applied(self, kind):
        with self.lock:
            return [p for k, p in self.done if k == kind]

    def to_panel(self, pkt):
        with self.lock:
            for f in self.faults:
                kind, text, arg, left = f
                if left <= 0 or text not in pkt:
                    continue
                f[3] -= 1
                if kind == "drop":
                    pkt = pkt[:-2] + pkt[-1:]
                elif kind == "flip":
                    at = pkt.index(arg, 6)
                    pkt = pkt[:at] + bytes([pkt[at] ^ 1]) + pkt[at + 1:]
                else:
                    self.withhold_armed = True
                self.done.append((kind, pkt))
                break
        return pkt

    def to_bridge(self, pkt):
        with self.lock:
            if self.withhold_armed and pkt == RECEIPT_OK:
                self.withhold_armed = False
                self.withheld += 1
                self.done.append(("withheld", pkt))
                return b""
        return pkt

    def run(self):
        bufs = {self.master: b"", self.panel: b""}
        while True:
            r, _, _ = select.select([self.master, self.panel, self.stop_r], [], [], 0.5)
            if self.stop_r in r:
                return
            for fd in r:
                try:
                    data = os.read(fd, 4096)
                except OSError:
                    data = b""
                if not data:
                    return
                out, other = (self.to_panel, self.panel) if fd == self.master else (self.to_bridge, self.master)
                buf = bufs[fd] + data
                sent = b""
                while buf:
                    if buf[0] != START:
                        # Bytes outside a packet go on at once.
                        cut = buf.find(bytes([START]))
                        cut = len(buf) if cut < 0 else cut
                        sent += buf[:cut]
                        buf = buf[cut:]
                        continue
                    end = buf.find(bytes([END]))
                    if end < 0:
                        break
                    sent += out(buf[:end + 1])
                    buf = buf[end + 1:]
                bufs[fd] = buf
                if sent:
                    os.write(other, sent)

    def close(self):
        os.write(self.stop_w, b"x")
        self.thread.join(3)
        for fd in (self.master, self.slave, self.panel, self.stop_r, self.stop_w):
            try:
                os.close(fd)
            except OSError:
                pass


def configset(entries):
    return json.dumps({"config": [{"key": k, "subvalues": [{"value": v, "index": 1}]} for k, v in entries.items()]},
                      separators=(",", ":")).encode()


def pending(rig):
    return {i["key"]: [s["value"] for s in i["subvalues"]] for i in rig.get_json("configwrites")["result"]["config"]}


def states(w):
    return {s["key"]: s["state"] for s in w["settings"]}


WRITES = {"zq01": "flipA", "zq02": "two", "zq03": "three"}
LINES = b"zq01-flipA\r\nzq02-two\r\nzq03-three\r\n"
PACKET = b"\x7e0%03dF" % (len(LINES) + 5) + LINES + b"\x7f"


class RelayedWrite(RigCase):
    def setUp(self):
        super().setUp()
        self.relay = PtyRelay(self.sim.path())
        self.addCleanup(self.relay.close)
        self.rig.connect(self.relay.path)
        self.assertEqual(self.rig.login(), OK)
        self.rig.wait_code(3)

    def write(self, entries=WRITES, verify=""):
        """Stages the entries (None: nothing new) and writes what is pending; the write's end."""
        if entries is not None:
            self.assertEqual(self.rig.bridge.post("configset", configset(entries)).json(), OK)
        self.sim.set_mark()
        self.assertEqual(self.rig.cmd(31, verify), OK)
        return self.rig.wait_write(60)

    def config_packets(self):
        """What the panel received of the write: its configuration packets, the EC, the read request."""
        return [b for b in self.sim.rx(kinds="F") if b.startswith(b"0") and (b"zq" in b or b[5:] in (b"EC", b"CF-11"))]

    def test_a_dropped_byte_is_resent_and_the_write_ends_verified(self):
        self.relay.drop(b"Fzq01-")
        w = self.write()
        self.assertEqual(w["outcome"], "verified", w)
        self.assertEqual(states(w), dict.fromkeys(WRITES, "verified"))
        self.assertEqual(len(self.relay.applied("drop")), 1)
        got = self.config_packets()
        self.assertEqual(got, [PACKET[1:-2], PACKET[1:-1], b"0007FEC", b"0010FCF-11"])
        faults = [r.get("fault") for r in self.sim.records(self.sim.mark) if r["dir"] == "rx" and r["type"] == "F"]
        self.assertIn("2", faults, "the panel answered the short packet with AN2")
        self.assertEqual(pending(self.rig), {})
        conf = self.sim("config")["config"]
        self.assertEqual({k: conf.get(k) for k in WRITES}, WRITES)
        self.assertEqual(self.rig.status()["status"], "3")

    def test_a_byte_dropped_on_every_try_fails_the_write_with_the_settings_pending(self):
        self.relay.drop(b"Fzq01-", 99)
        w = self.write()
        self.assertEqual(w["outcome"], "failed", w)
        self.assertIn("packet 1 of 2 (zq01, zq02, zq03) not acknowledged after 3 tries: negative receipt AN2", w["reason"])
        self.assertEqual(set(states(w).values()), {"refused"})
        self.assertEqual(len(self.relay.applied("drop")), 3, "three transmissions in all")
        self.assertEqual(self.config_packets(), [PACKET[1:-2]] * 3, "no EC after the failure")
        self.assertEqual(pending(self.rig), {k: [v] for k, v in WRITES.items()})
        self.assertTrue(all(k not in self.sim("config")["config"] for k in WRITES))
        self.assertEqual(self.rig.status()["status"], "3")
        self.assertTrue(any("cfg write failed: packet 1 of 2" in l for l in self.rig.bridge.output()))

        # The line is fine again: writing again sends exactly what is pending.
        with self.relay.lock:
            self.relay.faults.clear()
        w = self.write(None)
        self.assertEqual(w["outcome"], "verified", w)
        self.assertEqual(pending(self.rig), {})

    def test_a_flipped_bit_is_reported_as_a_differing_setting(self):
        self.relay.flip(b"Fzq01-", b"l")
        w = self.write()
        self.assertEqual(w["outcome"], "differs", w)
        self.assertEqual(states(w), {"zq01": "differs", "zq02": "verified", "zq03": "verified"})
        self.assertEqual(self.sim("config")["config"]["zq01"], "fmipA")
        self.assertEqual(pending(self.rig), {"zq01": ["flipA"]}, "offered to be written again")
        self.assertEqual(self.rig.get_json("configstate=zq01")["result"]["config"][0]["subvalues"][0]["value"],
                         "flipA", "the store shows it as pending, with the value to be written")

    def test_a_withheld_receipt_is_waited_for_then_the_packet_goes_again(self):
        self.relay.withhold(b"Fzq01-")
        w = self.write()
        self.assertEqual(w["outcome"], "verified", w)
        self.assertEqual(self.relay.withheld, 1)
        self.assertEqual(self.config_packets(), [PACKET[1:-1], PACKET[1:-1], b"0007FEC", b"0010FCF-11"])

    def test_the_read_back_is_skipped_only_when_asked(self):
        w = self.write(verify="&verify=0")
        self.assertEqual(w["outcome"], "confirmed", w)
        self.assertEqual(set(states(w).values()), {"confirmed"})
        self.assertEqual(self.config_packets(), [PACKET[1:-1], b"0007FEC"])


class UnpluggedWrite(RigCase):
    def test_an_unplug_mid_write_keeps_the_unconfirmed_settings_pending(self):
        rig = self.rig
        rig.connect_and_login()
        writes = {"zq%02d" % n: "value-%02d-%s" % (n, "x" * 40) for n in range(1, 31)}
        self.assertEqual(rig.bridge.post("configset", configset(writes)).json(), OK)
        # The panel takes the second configuration packet, acknowledges it and is gone.
        self.sim("hangup-at cfgw-rx 2")
        self.sim.set_mark()
        self.assertEqual(rig.cmd(31), OK)
        w = rig.wait_write(30)
        self.assertEqual(w["outcome"], "interrupted", w)
        held = self.sim("config")["config"]
        stored = {k for k in writes if k in held}
        confirmed = {k for k, s in states(w).items() if s == "confirmed"}
        left = pending(rig)
        self.assertTrue(confirmed and left, (sorted(confirmed), sorted(left)))
        self.assertLessEqual(confirmed, stored, "confirmed only what the panel holds")
        self.assertEqual(set(left), set(writes) - confirmed, "everything not confirmed is pending")
        self.assertLessEqual(set(writes) - stored, set(left))
        rig.wait_code(1, 10)

        # Replugged: the same panel on a new line; writing again sends only those, and ends verified.
        rig.connect_and_login()
        self.assertEqual(pending(rig), {k: [writes[k]] for k in left})
        self.sim.set_mark()
        self.assertEqual(rig.cmd(31), OK)
        w = rig.wait_write(30)
        self.assertEqual(w["outcome"], "verified", w)
        self.assertEqual(set(states(w)), set(left))
        self.assertEqual(pending(rig), {})
        held = self.sim("config")["config"]
        self.assertEqual({k: held.get(k) for k in writes}, writes)


if __name__ == "__main__":
    harness.main()
