#!/usr/bin/python3
"""The serial link against the simulated panel: connect, receipts both ways, framing, hang-up."""
import time

import harness
from harness import OK, PORT_ERROR, RigCase, sim_panel, wait_for


class Link(RigCase):
    def test_connect_starts_with_restart_and_reflects_telemetry(self):
        s = self.rig.connect()
        self.assertEqual(self.sim.rx()[0], b"0007FSF")
        self.assertEqual(s["status"], "2")
        self.assertEqual(s["devtype"], "SIM5")
        self.assertEqual(s["gsm"], "75%")

    def test_every_panel_packet_gets_one_receipt(self):
        self.rig.connect()
        self.sim.set_mark()
        time.sleep(2.5)
        recs = self.sim.records(self.sim.mark)
        sent = [r for r in recs if r["dir"] == "tx" and r["type"] != "A"]
        oks = [r for r in recs if r["dir"] == "rx" and r["body"] == "0005A"]
        self.assertGreaterEqual(len(sent), 3)
        # The last packet's receipt may still be on its way.
        self.assertIn(len(oks), (len(sent), len(sent) - 1))
        self.assertEqual(self.sim.events("no receipt"), [])

    def test_commands_wait_for_the_panels_receipt(self):
        self.rig.connect()
        self.sim.set_mark()
        for n in (42, 83, 14):
            self.assertEqual(self.rig.cmd(n), OK)
        want = [b"0007FAD", b"0007FDL", b"0009FUL-1"]
        self.rig.wait_rx(lambda b: [x for x in b if x in want] == want, 5, "three commands in order")

        # Without the panel's receipt the bridge stays busy and holds the next command back.
        self.sim("refuse 1")
        self.sim.set_mark()
        self.assertEqual(self.rig.cmd(42), OK)
        self.assertEqual(self.rig.cmd(83), OK)
        self.rig.wait_rx_body(b"0007FAD", 5)
        time.sleep(2.0)
        self.assertNotIn(b"0007FDL", self.sim.rx())
        # A receipt cut across two reads still counts.
        self.sim("send-pieces 300 7e3030 3035417f")
        self.rig.wait_rx_body(b"0007FDL", 4)

        # So does a negative one; the refused command is not sent again.
        self.sim("refuse 1")
        self.sim.set_mark()
        self.assertEqual(self.rig.cmd(14), OK)
        self.assertEqual(self.rig.cmd(13), OK)
        self.rig.wait_rx_body(b"0009FUL-1", 5)
        self.sim("send " + b"~0007AN1\x7f".hex())
        self.rig.wait_rx_body(b"0009FUL-2", 4)
        time.sleep(1.0)
        self.assertEqual(self.sim.rx(kinds="F"), [b"0009FUL-1", b"0009FUL-2"])

    def test_packets_cut_across_reads(self):
        self.rig.connect()
        self.sim("tmt-clear")
        self.sim("tmt +tmt03-42")
        self.sim("cut 4 150")
        self.rig.wait_status(lambda s: s["gsm"] == "42%", 15, "telemetry written in 4-byte pieces")
        self.sim("cut 0 0")
        # A start byte inside a body drops the partial body and starts anew.
        self.sim("telemetry off")
        self.sim("send " + (b"\x7e00" + sim_panel.frame("L", "+tmt03-17\r\n")).hex())
        self.rig.wait_status(lambda s: s["gsm"] == "17%", 5, "the packet after a lost one")

    def test_an_escape_byte_of_noise_costs_only_itself(self):
        self.rig.connect()
        self.sim("telemetry off")
        time.sleep(0.5)
        self.sim.set_mark()
        # The noise comes before the panel's receipt of the first command; that receipt still
        # frees the line for the second one at once.
        self.sim("send 7d")
        self.assertEqual(self.rig.cmd(42), OK)
        self.assertEqual(self.rig.cmd(83), OK)
        self.rig.wait_rx(lambda b: [x for x in b if x in (b"0007FAD", b"0007FDL")] == [b"0007FAD", b"0007FDL"], 5,
                         "the command after the receipt behind the noise")

    def test_stuffed_bytes_are_restored(self):
        self.rig.connect()
        self.sim("tmt +tmt15-a}b~c\x7fd")
        s = self.rig.wait_status(lambda s: s["ident"] != "sim0001", 5, "new ident")
        self.assertEqual(s["ident"], "a}b~c\x7fd")

    def test_header_faults_get_their_receipts(self):
        self.rig.connect()
        self.sim("telemetry off")
        time.sleep(0.5)
        cases = [
            (b"~0009FSF\x7f", [b"0007AN2"]),       # declared longer than received
            (b"~0005FSF\x7f", [b"0007AN1"]),       # declared shorter
            (b"~1005L\x7f", [b"0007AN5"]),         # encrypted
            (b"~1005A\x7f", []),                   # encrypted receipt: never answered
            (b"~0009A\x7f", []),                   # receipt of a wrong length: never answered
            (b"~000\x7f", []),                     # no header
            (b"\x7f", [b"0005A"]),                 # end byte without a body
            (b"~00~0005L\x7f", [b"0005A"]),        # a broken start, then a good packet
            (b"junk~0007F}\x3e\x41\x7f", [b"0005A"]),  # bytes outside a packet, an escaped body byte
        ]
        for raw, answer in cases:
            with self.subTest(raw=raw):
                self.sim.set_mark()
                self.sim("send " + raw.hex())
                time.sleep(1.0)
                self.assertEqual(self.sim.rx(kinds="A"), answer)
        # The link is still in order.
        self.sim.set_mark()
        self.assertEqual(self.rig.cmd(42), OK)
        self.rig.wait_rx_body(b"0007FAD", 5)
        self.assertEqual(self.rig.status()["status"], "2")

    def test_hangup_closes_the_port_and_a_new_connect_works(self):
        self.rig.connect()
        new = self.sim("hangup")["pty"]
        self.rig.wait_code(1, 5)
        time.sleep(1.0)
        self.assertEqual(self.rig.status()["status"], "1")
        s = self.rig.connect(new)
        self.assertEqual(s["devtype"], "SIM5")
        self.assertEqual(self.sim.rx()[0], b"0007FSF")

    def test_disconnect_and_bad_ports(self):
        self.rig.connect()
        self.assertEqual(self.rig.cmd(11), OK)
        self.assertEqual(self.rig.status()["status"], "1")
        time.sleep(1.5)  # the panel keeps talking, but nobody listens
        s = self.rig.status()
        self.assertEqual((s["status"], s["devtype"]), ("1", ""))
        # An empty port name opens nothing (the answer is an empty body, or an error envelope).
        r = self.rig.get("cmd=11&com=")
        self.assertEqual(r.code, 200)
        self.assertIn(r.body, (b"", b'{"result":"error","description":""}'))
        self.assertEqual(self.rig.status()["status"], "1")
        self.assertEqual(self.rig.cmd(11, "&com=/dev/no-such-port-qv"), PORT_ERROR)
        self.assertEqual(self.rig.status()["status"], "1")
        self.assertEqual(self.rig.cmd(32), PORT_ERROR)

    def test_password_packet_carries_a_fresh_token(self):
        self.rig.connect()
        tokens = []
        for _ in range(2):
            self.sim.set_mark()
            self.assertEqual(self.rig.login("123456"), OK)
            # With access already granted the answer may come before the packet has gone out.
            blocks = self.rig.wait_rx(lambda b: b, 5, "the password packet", kinds="B")
            self.assertEqual(len(blocks), 1)
            body = blocks[0]
            self.assertEqual((len(body), body[:7]), (23, b"0023B\x82\x00"))
            plain = sim_panel.decrypt_wrapped(body[7:], sim_panel.token_key("123456"))
            self.assertEqual(len(plain), 10)
            self.assertIsNotNone(sim_panel.check_crc(plain))
            tokens.append(plain)
        self.assertNotEqual(tokens[0], tokens[1])
        self.assertEqual(len(self.sim.events("password accepted", since=0)), 2)


if __name__ == "__main__":
    harness.main()
