#!/usr/bin/python3
"""The simulated panel's own cipher and framing against published values and the wire format.

Every password and package test rests on the panel's cipher being right on its own, not merely
in agreement with the bridge's.
"""
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
import sim_panel as sp  # noqa: E402


class Cipher(unittest.TestCase):
    def test_param_z_known_answers(self):
        for key, plain, cipher in (
            ("ccddeeff8899aabb4455667700112233f3f2f1f0f7f6f5f4fbfaf9f8fffefdfc", "1032547698badcfe", "3dcad8c2e501e94e"),
            ("8182838485868788898a8b8c8d8e8f80d1d2d3d4d5d6d7d8d9dadbdcdddedfd0", "0102030405060708", "ce5a5ed7e0577a5f"),
        ):
            k, p, c = bytes.fromhex(key), bytes.fromhex(plain), bytes.fromhex(cipher)
            self.assertEqual(sp.gost_encrypt_block(k, p), c)
            self.assertEqual(sp.gost_decrypt_block(k, c), p)

    def test_crc16_modbus_check_value(self):
        self.assertEqual(sp.crc16_modbus(b"123456789"), 0x4B37)

    def test_wrapping_sizes_keys_and_round_trip(self):
        key = sp.token_key("123456")
        self.assertEqual(key, b"123456\r123456\r123456\r123456\r1234")
        self.assertEqual(sp.token_key("x" * 40), b"x" * 32)
        self.assertEqual(sp.package_key("secret"), b"secret" * 5 + b"se")
        for n, t in ((0, 8), (6, 8), (7, 16), (10, 16)):
            data = bytes(range(n))
            enc = sp.encrypt_wrapped(data, key)
            self.assertEqual(len(enc), t)
            self.assertEqual(sp.decrypt_wrapped(enc, key), data)
        token = sp.with_crc(b"\x01\x02\x03\x04\x05\x06\x07\x08")
        enc = bytearray(sp.encrypt_wrapped(token, key))
        self.assertEqual(sp.check_crc(sp.decrypt_wrapped(bytes(enc), key)), token[:8])
        enc[3] ^= 1
        self.assertIsNone(sp.check_crc(sp.decrypt_wrapped(bytes(enc), key)))


class Framing(unittest.TestCase):
    def test_frame_stuffs_and_counts_before_stuffing(self):
        self.assertEqual(sp.frame("B", b"\x83\x7e"), b"\x7e0007B\x83\x7d\x3e\x7f")
        self.assertEqual(sp.frame("F", "SF"), b"~0007FSF\x7f")

    def test_deframer_across_pieces_and_losses(self):
        d = sp.Deframer()
        self.assertEqual(d.feed(b"\x7e00"), [])
        self.assertEqual(d.feed(b"05A\x7f"), [("body", b"0005A")])
        self.assertEqual(d.feed(b"\x7e00\x7e0007B\x7d"), [("loss", b"00")])
        self.assertEqual(d.feed(b"\x3e\x41\x7f"), [("body", b"0007B\x7eA")])
        self.assertEqual(d.feed(b"\x7f"), [("stray", b"")])

    def test_header_faults(self):
        for body, fault in ((b"0005A", None), (b"0009FSF", "2"), (b"0005FSF", "1"), (b"1005L", "5"), (b"000", "short")):
            self.assertEqual(sp.header_fault(body), fault, body)



SRC = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
PYTHON = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable


class ControlInput(unittest.TestCase):
    """Bad control lines get an error answer; the panel goes on as before."""

    def test_bad_lines_are_refused_and_the_panel_keeps_running(self):
        import subprocess
        import tempfile
        ctl = os.path.join(tempfile.mkdtemp(prefix="qv-simctl-"), "ctl.sock")
        proc = subprocess.Popen([PYTHON, os.path.join(SRC, "tools", "sim_panel.py"), "--quiet", "--ctl", ctl],
                                stdout=subprocess.PIPE, text=True)
        try:
            while not proc.stdout.readline().startswith("ctl "):
                pass
            c = sp.SimControl(ctl)
            for line in ('logrecs ["5F5E1000::MS::Тревога"]', "logrecs {}", 'logrecs [1]', "model Жук",
                         "password пароль", "events [[1, 2]]", 'config-lines ["sr1-Дом"]', "sizes x",
                         "line-fault cut ws-", "line-fault drop", "line-fault flip ws- x"):
                with self.subTest(line=line):
                    with self.assertRaises(RuntimeError):
                        c(line)
            self.assertIsNone(proc.poll())
            # What was there before is kept, and good input is still taken.
            self.assertEqual(c("status")["model"], "sim5")
            c('logrecs ["5F5E1000::MS::%s"]' % "Тревога".encode("cp1251").decode("latin-1"))
            c("model ct_8")
            self.assertEqual(c("status")["model"], "ct_8")
            c.close()
        finally:
            proc.terminate()
            proc.wait(5)
            proc.stdout.close()


class DemoHangup(unittest.TestCase):
    """The demo's adapter name follows the panel to its new terminal after a hang-up."""

    @unittest.skipUnless(os.access("/dev", os.W_OK), "needs to create a link in /dev")
    def test_link_leads_to_the_new_terminal(self):
        import signal
        import subprocess
        binary = os.environ.get("QUORVANE_BIN") or os.path.join(SRC, "build", "quorvane")
        if not os.path.exists(binary):
            self.skipTest("no bridge binary")
        env = dict(os.environ)
        env.pop("DISPLAY", None)
        env.pop("WAYLAND_DISPLAY", None)
        env.pop("SUDO_USER", None)
        proc = subprocess.Popen([PYTHON, os.path.join(SRC, "tools", "demo.py"), "--bin", binary],
                                stdout=subprocess.PIPE, text=True, env=env, cwd=SRC)
        try:
            ctl = None
            while ctl is None:
                out = proc.stdout.readline()
                self.assertTrue(out, "the demo ended early")
                if "panel control" in out:
                    ctl = out.split()[2]
            link = "/dev/ttyUSBsim%d" % proc.pid
            c = sp.SimControl(ctl)
            first = os.readlink(link)
            self.assertEqual(first, c("path")["pty"])
            new = c("hangup")["pty"]
            self.assertNotEqual(new, first)
            end = time.monotonic() + 5
            while os.readlink(link) != new and time.monotonic() < end:
                time.sleep(0.05)
            self.assertEqual(os.readlink(link), new)
            c.close()
        finally:
            proc.send_signal(signal.SIGTERM)
            try:
                proc.wait(15)
            except Exception:
                proc.kill()
                proc.wait()
            proc.stdout.close()
        self.assertFalse(os.path.lexists("/dev/ttyUSBsim%d" % proc.pid))


if __name__ == "__main__":
    unittest.main(verbosity=2)
