#!/usr/bin/python3
"""Faults on the line: the adapter hanging up mid-transfer, garbage, cut packets, bad blocks."""
import json
import struct
import time

import harness
from harness import OK, RigCase, sim_panel, wait_for


class HangUp(RigCase):
    """The adapter goes away in the middle of a transfer; what was stored before must survive."""

    def setUp(self):
        super().setUp()
        self.rig.connect_and_login()
        self.assertEqual(self.rig.cmd(91), OK)
        self.rig.wait_status(lambda s: s["statusready"]["rmsg"] == "2", 10, "the journal")
        self.assertEqual(self.rig.cmd(81), OK)
        self.rig.wait_status(lambda s: s["statusready"]["rlog"] == "2", 10, "the log")
        self.journal = self.rig.get_json("getmessage")["result"]
        self.log = self.rig.get_json("getlog&record=0&count=0")["result"]
        self.assertEqual((len(self.journal), self.log["number"]), (25, "7"))

    def lose_line(self, stage, n, start):
        self.sim("hangup-at %s %d" % (stage, n))
        start()
        wait_for(lambda: self.sim.events("hangup"), 15, 0.1, "the hang-up at %s %d" % (stage, n))
        s = self.rig.wait_code(1, 5)
        self.assertEqual(s["devtype"], "")
        self.assertEqual(self.rig.get_json("getmessage")["result"], self.journal)
        self.assertEqual(self.rig.get_json("getlog&record=0&count=0")["result"], self.log)
        return s

    def reconnect(self):
        # A packet lost with the line may keep the bridge busy for its 100 send steps first.
        s = self.rig.connect(timeout=35)
        self.assertEqual((s["status"], s["devtype"]), ("2", "SIM5"))
        self.assertEqual(self.rig.login(), OK)
        self.rig.wait_code(3, 5)

    def test_during_configuration_read(self):
        self.sim("sizes 3 100 3")
        self.lose_line("cfg-tx", 3, lambda: self.assertEqual(self.rig.cmd(32), OK))
        self.assertEqual(self.rig.get_json("configstate=")["result"]["config"], [])
        self.reconnect()
        # A new read from the start works.
        self.assertEqual(self.rig.cmd(32), OK)
        self.rig.wait_code(3, 15)
        conf = self.rig.get_json("configstate=")["result"]["config"]
        self.assertEqual(len([c for c in conf if c["key"] != "td"]), 28)

    def test_during_journal_transfer(self):
        self.sim("events 10")
        self.sim("sizes 6 40 3")
        self.lose_line("mh-tx", 2, lambda: self.assertEqual(self.rig.cmd(91), OK))
        self.reconnect()
        self.assertEqual(self.rig.cmd(91), OK)
        self.rig.wait_status(lambda s: s["statusready"]["rmsg"] == "2", 10, "a whole journal")
        self.assertEqual(len(self.rig.get_json("getmessage")["result"]), 10)

    def test_during_configuration_write(self):
        self.assertEqual(self.rig.cmd(32), OK)
        self.rig.wait_code(3, 15)
        body = json.dumps({"config": [{"key": "zq%02d" % n, "subvalues": [{"value": "v%d" % n, "index": 1}]}
                                      for n in range(1, 60)]}, separators=(",", ":")).encode()
        self.assertEqual(self.rig.bridge.post("configset", body).json(), OK)
        self.lose_line("cfgw-rx", 1, lambda: self.assertEqual(self.rig.cmd(31), OK))
        # What was still queued for the lost line never reaches the next one: only its restart.
        self.sim.set_mark()
        self.assertEqual(self.rig.cmd(11, "&com=" + self.sim.path()), OK)
        self.rig.wait_status(lambda s: s["status"] == "2" and s["devtype"] == "SIM5", 35, "telemetry")
        time.sleep(1.0)
        self.assertEqual(self.sim.rx(kinds="F"), [b"0007FSF"])
        self.assertEqual(self.rig.login(), OK)

    def test_during_firmware_transfer(self):
        image = bytes(range(256)) * 40

        def upload():
            self.assertEqual(self.rig.bridge.post("cmd=73", image).json(), OK)
        s = self.lose_line("fw-rx", 3, upload)
        # The page learns that the transfer ended without the panel's result, at the figure reached.
        self.assertEqual(s["statusready"]["rupd"], "4")
        self.assertIn(s["progress"]["upd"], [str(n) for n in range(1, 10)])
        self.sim.set_mark()
        self.reconnect()
        time.sleep(2.0)
        # No block of the cut transfer goes out on the new line.
        self.assertEqual([b for b in self.sim.rx(kinds="B") if b[5] & 0x7F in (3, 4)], [])
        self.assertEqual([e for e in self.sim.events() if e["ev"].startswith("fw")], [])
        s = self.rig.status()
        self.assertEqual((s["status"], s["statusready"]["rupd"], s["progress"]["upd"]), ("3", "0", "0"))
        # A new upload on the new line goes through whole.
        self.assertEqual(self.rig.bridge.post("cmd=73", image[:1000]).json(), OK)
        s = self.rig.wait_status(lambda s: s["statusready"]["rupd"] == "2", 20, "the panel's result")
        done = self.sim.events("fw done")
        self.assertEqual(len(done), 1)
        self.assertEqual(bytes.fromhex(done[0]["image"]), image[:1000])


def record(i):
    return struct.pack("<IiHBBBBB", 1600000000 + i, i, 130, 1, i, 0, 0, 1)


class LineNoise(RigCase):
    def test_garbage_leaves_the_link_working(self):
        self.rig.connect()
        for seed in (1, 2, 3):
            with self.subTest(seed=seed):
                self.sim("garbage 3000 %d" % seed)
                self.sim("tmt +tmt03-%d" % (40 + seed))
                self.rig.wait_status(lambda s: s["gsm"] == "%d%%" % (40 + seed), 10, "telemetry after garbage")
                self.sim.set_mark()
                self.assertEqual(self.rig.cmd(42), OK)
                self.rig.wait_rx_body(b"0007FAD", 25)
        self.assertIsNone(self.rig.bridge.proc.poll())

    def test_a_packet_cut_at_every_byte(self):
        self.rig.connect()
        self.sim("telemetry off")
        time.sleep(0.5)
        # The stuffed "}" puts one cut between the escape byte and the byte it changes.
        size = len(sim_panel.frame("L", "+tmt15-}00\r\n"))
        for k in range(1, size):
            pkt = sim_panel.frame("L", "+tmt15-}%02d\r\n" % k)
            with self.subTest(cut=k):
                self.sim("send-pieces 250 %s %s" % (pkt[:k].hex(), pkt[k:].hex()))
                self.rig.wait_status(lambda s: s["ident"] == "}%02d" % k, 3, "the packet cut after byte %d" % k)

    def test_bad_journal_blocks_are_dropped(self):
        self.rig.connect_and_login()
        self.sim("telemetry off")
        time.sleep(0.5)
        self.sim.set_mark()
        r0, r1, r2 = record(1), record(2), record(3)
        good = sim_panel.frame
        steps = [
            (good("B", b"\x81\x00\x03\x00" + r0), b"0005A"),
            (good("B", b"\x01\x05" + r1), b"0005A"),            # wrong number
            (good("B", b"\x81\x03" + r1), b"0005A"),            # first flag on a later number
            (good("B", b"\x02\x01" + r1), b"0005A"),            # another kind
            (good("B", b"\x01"), b"0005A"),                     # no block number
            (b"~0030B\x01\x01" + r1 + b"\x7f", b"0007AN2"),     # declared longer
            (b"~0010B\x01\x01" + r1 + b"\x7f", b"0007AN1"),     # declared shorter
            (b"~1024B\x01\x01" + r1 + b"\x7f", b"0007AN5"),     # marked as encrypted
            (good("B", b"\x01\x01" + r1), b"0005A"),
            (good("B", b"\x01\x02" + r2), b"0005A"),
            (good("B", b"\x01\x03"), b"0005A"),                 # end
        ]
        for raw, _ in steps:
            self.sim("send " + raw.hex())
        s = self.rig.wait_status(lambda s: s["statusready"]["rmsg"] == "2", 5, "the end of the journal")
        self.assertEqual(s["status"], "3")
        ids = [e["id"] for e in self.rig.get_json("getmessage")["result"]]
        self.assertEqual(ids, ["00000001", "00000002", "00000003"])
        self.rig.wait_rx(lambda b: len(b) >= len(steps), 5, "the receipts", kinds="A")
        # Negative receipts wait for the send step, positive ones go at once.
        self.assertEqual(sorted(self.sim.rx(kinds="A")), sorted(a for _, a in steps))


if __name__ == "__main__":
    harness.main()
