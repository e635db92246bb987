#!/usr/bin/python3
"""What cmd 11 may open, and a line that stops taking bytes."""
import fcntl
import glob
import grp
import os
import pty
import shutil
import signal
import socket
import struct
import tempfile
import termios
import threading
import time
import tty
import unittest

import harness
from harness import OK, PORT_ERROR, Bridge, DesktopUser, Rig, RigCase, wait_for

TIOCGEXCL = 0x80045440


def exclusive(fd):
    return struct.unpack("i", fcntl.ioctl(fd, TIOCGEXCL, b"\0" * 4))[0]


def this_holder():
    with open("/proc/self/comm") as f:
        return "%s (pid %d)" % (f.read().strip(), os.getpid())


def cooked(fd):
    """Echo and line editing on, so that a change to the settings shows."""
    attrs = termios.tcgetattr(fd)
    attrs[3] |= termios.ECHO | termios.ICANON
    attrs[0] |= termios.ICRNL
    termios.tcsetattr(fd, termios.TCSANOW, attrs)
    return termios.tcgetattr(fd)


def drain(fd):
    os.set_blocking(fd, False)
    try:
        return os.read(fd, 65536)
    except (BlockingIOError, OSError):
        return b""


class Refused(RigCase):
    def refused(self, path, notice="is not a serial port"):
        mark = len(self.rig.bridge.output())
        self.assertEqual(self.rig.cmd(11, "&com=" + path), PORT_ERROR)
        line = "Device %s %s" % (path, notice)
        # The output reaches us on its own path, possibly after the answer.
        out = wait_for(lambda: (lambda o: o if any(line in l for l in o) else None)(self.rig.bridge.output()[mark:]),
                       3, 0.05, "the notice " + line)
        self.assertIn("Error. Don't open device (w)" + path, out)
        self.assertFalse(any("stty" in l or l.startswith("Open device") for l in out), out)

    def test_what_is_not_a_serial_port_is_left_untouched(self):
        d = tempfile.mkdtemp(prefix="qv-port-")
        path = os.path.join(d, "crontab")
        with open(path, "wb") as f:
            f.write(b"keep\n")
        before = os.stat(path)
        os.utime(path, ns=(before.st_atime_ns - 10 ** 9, before.st_mtime_ns - 10 ** 9))
        before = os.stat(path)
        # Bytes a client chose, waiting for whatever line opens next.
        self.assertEqual(self.rig.cmd(100, "&text=X%0A*%20*%20*%20*%20*%20root%20sh"), OK)
        for p in (path, d, "/dev/null", "/dev/zero", os.path.join(d, "missing"), "/dev/loop0"):
            if p == "/dev/loop0" and not os.path.exists(p):
                continue
            with self.subTest(p):
                self.refused(p)
        time.sleep(1.0)
        with open(path, "rb") as f:
            self.assertEqual(f.read(), b"keep\n")
        after = os.stat(path)
        self.assertEqual((after.st_size, after.st_mtime_ns, after.st_mode), (before.st_size, before.st_mtime_ns,
                                                                              before.st_mode))
        self.assertEqual(self.rig.status()["status"], "1")
        # A real port still opens afterwards.
        self.rig.connect()

    def test_the_users_own_terminals_are_never_a_port(self):
        paths = ["/dev/tty", "/dev/console", "/dev/ptmx"] + [p for p in ("/dev/tty0", "/dev/tty1", "/dev/tty63")
                                                              if os.path.exists(p)]
        for p in paths:
            if os.path.exists(p):
                with self.subTest(p):
                    self.refused(p)
        self.assertEqual(self.rig.get_json("portstate")["result"]["error"]["reason"], "notserial")

    def test_terminal_held_by_another_program_keeps_its_settings(self):
        # A lock, or the exclusive mode that keeps others out (but lets root in).
        holds = (("flock", lambda fd: fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)),
                 ("TIOCEXCL", lambda fd: fcntl.ioctl(fd, termios.TIOCEXCL)))
        for how, hold in holds:
            with self.subTest(how):
                master, slave = pty.openpty()
                try:
                    want = cooked(slave)
                    hold(slave)
                    path = os.ttyname(slave)
                    self.refused(path, "is busy: held by " + this_holder())
                    self.assertEqual(self.rig.get_json("portstate")["result"]["error"],
                                     {"path": path, "reason": "busy", "holders": this_holder(), "login": ""})
                    self.assertEqual(termios.tcgetattr(slave), want)
                    self.assertEqual(drain(master), b"")
                finally:
                    os.close(slave)
                    os.close(master)

    def test_terminal_of_a_session_is_refused_like_a_file(self):
        master, slave = pty.openpty()
        want = cooked(slave)
        path = os.ttyname(slave)
        r, w = os.pipe()
        pid = os.fork()
        if pid == 0:  # a login's shell: a session whose controlling terminal this is
            try:
                os.setsid()
                fcntl.ioctl(slave, termios.TIOCSCTTY, 0)
                os.write(w, b"x")
                time.sleep(60)
            finally:
                os._exit(0)
        try:
            self.assertEqual(os.read(r, 1), b"x")
            self.refused(path)
            self.assertEqual(termios.tcgetattr(slave), want)
            time.sleep(0.5)
            self.assertEqual(drain(master), b"")
        finally:
            os.kill(pid, 9)
            os.waitpid(pid, 0)
            for fd in (r, w, slave, master):
                os.close(fd)


class Line(RigCase):
    def test_connect_answers_at_once_and_the_line_settles_before_it_is_written(self):
        path = self.sim.path()
        self.sim.set_mark()
        self.assertEqual(self.rig.cmd(11, "&com=" + path), OK)
        st = self.rig.get_json("portstate")["result"]
        self.assertEqual((st["path"], st["opening"], st["answered"]), (path, "1", "0"))
        self.assertLess(int(st["since_ms"]), 1500)
        # Other requests are served meanwhile; the panel has been sent nothing yet.
        self.assertEqual(self.rig.status()["com"] != "", True)
        self.assertEqual(self.sim.rx(), [])
        st = wait_for(lambda: (lambda r: r if r["answered"] == "1" else None)(self.rig.get_json("portstate")["result"]),
                      10, 0.1, "the panel's first bytes")
        self.assertEqual(st["opening"], "0")
        self.assertEqual(self.sim.rx()[0], b"0007FSF")
        self.assertGreaterEqual(int(st["since_ms"]), 2000)

    def test_quick_reconnects_of_the_open_port_are_never_busy(self):
        path = self.sim.path()
        for i in range(200):
            self.assertEqual(self.rig.cmd(11, "&com=" + path), OK, "reconnect %d" % i)
        self.assertFalse(any("is busy" in l for l in self.rig.bridge.output()))
        self.rig.connect()


class WithoutDialout(unittest.TestCase):
    """A desktop user outside dialout is told how to join it, by name; the port is left alone."""

    def test_permission_denied_names_the_command_with_the_users_login(self):
        if os.geteuid() != 0:
            self.skipTest("needs root to make a user")
        user = DesktopUser()
        self.addCleanup(user.remove)
        rig = Rig(cwd=user.home, bridge_env=user.env(), bridge_popen=user.popen())
        try:
            path = rig.sim.path()
            os.chown(path, 0, grp.getgrnam("dialout").gr_gid)
            os.chmod(path, 0o660)
            self.assertEqual(rig.cmd(11, "&com=" + path), PORT_ERROR)
            line = ("Device %s: permission denied; to use it without sudo, add your user to the dialout group "
                    "(sudo adduser %s dialout) and log in again" % (path, user.name))
            out = wait_for(lambda: (lambda o: o if any(line in l for l in o) else None)(rig.bridge.output()),
                           3, 0.05, "the notice")
            self.assertIn("Error. Don't open device (w)" + path, out)
            st = rig.get_json("portstate")["result"]
            self.assertEqual(st["path"], "")
            self.assertEqual(st["error"], {"path": path, "reason": "permission", "holders": "", "login": user.name})
            self.assertEqual(rig.status()["status"], "1")
        finally:
            problem = rig.close()
        self.assertIsNone(problem)


class Exits(unittest.TestCase):
    """Every way the bridge is asked to end leaves the port as it found it, for the next one."""

    def test_each_exit_signal_restores_the_port_for_the_next_bridge(self):
        for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP, signal.SIGQUIT):
            with self.subTest(sig.name):
                rig = Rig()
                try:
                    path = rig.sim.path()
                    fd = os.open(path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
                    try:
                        # Settings of a line nobody has set raw yet; without echo, which would
                        # bounce the panel's bytes back to it.
                        attrs = termios.tcgetattr(fd)
                        attrs[0] |= termios.ICRNL
                        attrs[1] |= termios.OPOST | termios.ONLCR
                        attrs[3] |= termios.ICANON | termios.ISIG
                        termios.tcsetattr(fd, termios.TCSANOW, attrs)
                        want = termios.tcgetattr(fd)
                        rig.connect()
                        self.assertNotEqual(termios.tcgetattr(fd), want)
                        rig.bridge.proc.send_signal(sig)
                        self.assertEqual(rig.bridge.proc.wait(10), 0)
                        out = rig.bridge.output()
                        self.assertIn("Close device ", out)
                        self.assertEqual(termios.tcgetattr(fd), want)
                        self.assertEqual(exclusive(fd), 0)
                    finally:
                        os.close(fd)
                    self.assertIsNone(rig.bridge.stop())
                    rig.bridge = Bridge()
                    rig.connect(path)
                finally:
                    problem = rig.close()
                self.assertIsNone(problem)


class PortList(unittest.TestCase):
    """Polls while no port is open list the ports in the process: no lister started, no error.log."""

    def test_polls_list_the_ports_without_a_process(self):
        root = tempfile.mkdtemp(prefix="qv-ports-")
        cwd = os.path.join(root, "work")
        os.makedirs(os.path.join(cwd, "js"))
        marker = os.path.join(root, "ls-started")
        fake = os.path.join(root, "bin")
        os.makedirs(fake)
        with open(os.path.join(fake, "ls"), "w") as f:
            f.write("#!/bin/sh\necho x >> %s\nexec /bin/ls \"$@\"\n" % marker)
        os.chmod(os.path.join(fake, "ls"), 0o755)
        saved = os.environ["PATH"]
        os.environ["PATH"] = fake + ":" + saved
        try:
            bridge = Bridge(cwd=cwd)
        finally:
            os.environ["PATH"] = saved
        try:
            def ports():
                found = sorted(glob.glob("/dev/*USB*") + glob.glob("/dev/*ACM*"))
                return [p for p in found if not os.path.isdir(p)]
            for _ in range(20):
                # Other programs may add or remove nodes meanwhile: the list is one of the two.
                before = ports()
                s = bridge.get("statusdevice").json()["result"]
                self.assertEqual(s["status"], "1")
                self.assertIn(s["com"], (before, ports()))
            self.assertFalse(os.path.exists(marker), "a lister was started")
            self.assertFalse(os.path.exists(os.path.join(cwd, "error.log")))
        finally:
            self.assertIsNone(bridge.stop())
            shutil.rmtree(root, ignore_errors=True)


class StalledLine(RigCase):
    def test_a_line_that_takes_nothing_is_lost_without_hanging(self):
        master, slave = pty.openpty()
        tty.setraw(slave)
        path = os.ttyname(slave)
        os.close(slave)
        os.set_blocking(master, False)
        stop = threading.Event()

        def flood():
            # Lone end bytes: the bridge answers each with a receipt that nobody reads.
            left = 8000
            while left > 0 and not stop.is_set():
                try:
                    left -= os.write(master, b"\x7f" * min(left, 1024))
                except BlockingIOError:
                    time.sleep(0.02)
                except OSError:
                    return
        try:
            self.assertEqual(self.rig.cmd(11, "&com=" + path), OK)
            feeder = threading.Thread(target=flood, daemon=True)
            feeder.start()
            wait_for(lambda: any("write timeout" in l for l in self.rig.bridge.output()), 15, 0.1, "the notice")
            self.assertEqual(self.rig.status()["status"], "1")
            # The other thread can still use the port at once: here to connect to the panel.
            t0 = time.monotonic()
            self.assertEqual(self.rig.bridge.request("GET", harness.PREFIX + "cmd=11", timeout=8).json(), OK)
            self.assertLess(time.monotonic() - t0, 5)
            self.rig.connect()
        except socket.timeout:
            self.fail("the bridge did not answer while its line took nothing")
        finally:
            stop.set()
            os.close(master)


if __name__ == "__main__":
    harness.main()
