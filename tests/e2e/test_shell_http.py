#!/usr/bin/python3
"""The real binary: start-up texts, port choice, 404, static files, cross-site refusals, idle exit."""
import atexit
import os
import pty
import re
import shutil
import socket
import subprocess
import tempfile
import threading
import time
import tty
import unittest

SRC = os.path.abspath(os.environ.get("QUORVANE_SRC") or os.path.join(os.path.dirname(__file__), "..", ".."))
BIN = os.path.abspath(os.environ.get("QUORVANE_BIN") or os.path.join(SRC, "build", "quorvane"))
# One history of writes for every bridge of this file, away from the machine's own.
STATE_DIR = tempfile.mkdtemp(prefix="qv_state_")
atexit.register(shutil.rmtree, STATE_DIR, True)

BANNER = b"\nQuorvane Core ver 5.2.38\n"
DS, DR, DH = (" debug info about sending to device ", " debug info about received from device ",
              " debug info about exchange by http ")
HELP = ("quorvane <key1> <key2> .. \n"
        " where keys:\n"
        "ds1 - " + DS + "for src bytes\n"
        "ds2 - " + DS + "for command and firmware\n"
        "ds3 - " + DS + "for receipt\n"
        "ds - " + DS + "for all\n"
        "\n"
        "dr1 - " + DR + "foor src bytes\n"
        "dr2 - " + DR + "for telemetry\n"
        "dr3 - " + DR + "for config, logs, events\n"
        "dr4 - " + DR + "for receipt\n"
        "dr - " + DR + "for all\n"
        "\n"
        "dh1 - " + DH + "for sending bytes\n"
        "dh2 - " + DH + "for received bytes\n"
        "dh - " + DH + "for all\n").encode()
NOT_FOUND = b"HTTP/1.1 404 Not Found\r\nConnection: close\r\n\r\n"
FORBIDDEN = b"HTTP/1.1 403 Forbidden\r\nConnection: close\r\n\r\n"
STAMP = r"\d\d:\d\d:\d\d\.\d\d\d "


def env_without_sudo(**extra):
    env = dict(os.environ)
    env.pop("SUDO_USER", None)
    env.setdefault("QUORVANE_STATE_DIR", STATE_DIR)
    env.update(extra)
    return env


def run_to_end(*args):
    p = subprocess.run([BIN] + list(args), cwd=SRC, env=env_without_sudo(), stdin=subprocess.DEVNULL,
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=30)
    return p.returncode, p.stdout


class Server:
    """The binary serving HTTP, its output (stdout and stderr in order) read from a terminal."""

    def __init__(self, cwd, args=(), env=None):
        master, slave = pty.openpty()
        tty.setraw(slave)
        self.proc = subprocess.Popen([BIN] + list(args), cwd=cwd, env=env or env_without_sudo(),
                                     stdin=subprocess.DEVNULL, stdout=slave, stderr=slave)
        os.close(slave)
        self.master = master
        self.data = b""
        self.lock = threading.Lock()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        self.port = int(self.wait_for(rb"su .* -c \"x-www-browser http://127\.0\.0\.1:(\d+)\"\n").group(1))

    def _read(self):
        while True:
            try:
                chunk = os.read(self.master, 65536)
            except OSError:
                return
            if not chunk:
                return
            with self.lock:
                self.data += chunk

    def text(self):
        with self.lock:
            return self.data

    def wait_for(self, pattern, timeout=10):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            m = re.search(pattern, self.text())
            if m:
                return m
            if self.proc.poll() is not None and not self.reader.is_alive():
                break
            time.sleep(0.02)
        raise AssertionError("no %r in output:\n%s" % (pattern, self.text().decode("latin-1")))

    def request(self, raw):
        with socket.create_connection(("127.0.0.1", self.port), timeout=10) as s:
            s.sendall(raw)
            out = b""
            while True:
                c = s.recv(65536)
                if not c:
                    return out
                out += c

    def get(self, target, headers=""):
        host = "Host: 127.0.0.1:%d\r\n" % self.port
        return self.request(("GET %s HTTP/1.1\r\n%s%s\r\n" % (target, host, headers)).encode())

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()
        self.reader.join(2)
        os.close(self.master)


def hold_lowest_free_port():
    """Listens on the lowest free port of the server's range, so the server must go past it."""
    for port in range(8080, 8099):
        s = socket.socket()
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)  # as the server binds
        try:
            s.bind(("127.0.0.1", port))
            s.listen(1)
            return s, port
        except OSError:
            s.close()
    raise unittest.SkipTest("ports 8080..8098 all busy")


class StartUp(unittest.TestCase):
    def test_help_screen_byte_for_byte(self):
        self.assertEqual(run_to_end("help"), (0, BANNER + HELP))

    def test_switch_lines_before_help_and_nothing_for_unknown_ones(self):
        rc, out = run_to_end("ds1", "DS1", "x", "dr", "dh", "ds1", "help", "ds2")
        self.assertEqual(rc, 0)
        self.assertEqual(out, BANNER + ("ON" + DS + "for src bytes\n" "ON" + DR + "for all\n"
                                        "ON" + DH + "for all\n" "ON" + DS + "for src bytes\n").encode() + HELP)


class Serving(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="qv-shell-")
        os.makedirs(os.path.join(self.dir, "js"))
        self.css = b"body { color: #123; }\n\xd0\x9f\x00end"
        with open(os.path.join(self.dir, "js", "app.css"), "wb") as f:
            f.write(self.css)
        # Ports below the held one may belong to bridges of tests running beside this one; when one
        # of them frees its port meanwhile, the server takes it and the held port proves nothing.
        for _ in range(5):
            self.holder, self.held = hold_lowest_free_port()
            try:
                self.server = Server(self.dir)
            finally:
                self.holder.close()
            if self.server.port > self.held:
                break
            self.server.close()

    def tearDown(self):
        self.server.close()
        shutil.rmtree(self.dir, ignore_errors=True)

    def test_serving_refusing_and_idle_exit(self):
        srv = self.server
        out = srv.text()
        self.assertTrue(out.startswith(BANNER), out)
        # One "bind port" line per try, from 8080 up to the port it got.
        tried = [int(p) for p in re.findall(rb"bind port (\d+)\.\.\.\n", out)]
        self.assertEqual(tried, list(range(8080, srv.port + 1)))
        self.assertGreater(srv.port, self.held)
        self.assertEqual(out.count(b"bind: Address already in use"), srv.port - 8080)
        self.assertIn(b'\nsu  -c "x-www-browser http://127.0.0.1:%d"\n' % srv.port, out)
        srv.wait_for(STAMP.encode() + rb"no sudo user")

        self.assertEqual(srv.get("/nothing.html"), NOT_FOUND)
        srv.wait_for(STAMP.encode() + rb"GET UNKNOWN QUERY: /nothing\.html\r?\n")

        own = "http://127.0.0.1:%d" % srv.port
        css = srv.get("/app.css", "Origin: http://evil.example\r\nSec-Fetch-Site: cross-site\r\n")
        self.assertEqual(css, b"HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: text/css; charset=UTF-8\r\n"
                         b"X-Content-Type-Options: nosniff\r\nContent-Length: %d\r\n\r\n" % len(self.css) + self.css)

        version = srv.get("/tuning/device?id=-1&version=", "Origin: %s\r\nSec-Fetch-Site: same-origin\r\n" % own)
        self.assertIn(b"\r\nAccess-Control-Allow-Origin: %s\r\n" % own.encode(), version)
        self.assertTrue(version.endswith(b'{ "result":{"version":"5.2.38","core":"linux"} }'), version)

        # Another site, or a name that points here by rebinding, gets nothing done.
        host = "Host: 127.0.0.1:%d\r\n" % srv.port
        refused = [
            b"GET /app.css HTTP/1.1\r\nHost: evil.example:%d\r\n\r\n" % srv.port,
            ("GET /tuning/device?id=-1&exit HTTP/1.1\r\n%sOrigin: http://evil.example\r\n\r\n" % host).encode(),
            ("GET /tuning/device?id=-1&exit HTTP/1.1\r\n%sSec-Fetch-Site: cross-site\r\n\r\n" % host).encode(),
            ("POST /tuning/device?id=-1&cmd=4 HTTP/1.1\r\n%sOrigin: http://localhost:1\r\n"
             "Content-Length: 3\r\n\r\nabc" % host).encode(),
        ]
        for raw in refused:
            self.assertEqual(srv.request(raw), FORBIDDEN, raw)
        self.assertIsNone(srv.proc.poll())  # the exit query was not carried out

        # A peer that sends nothing and closes changes nothing either.
        socket.create_connection(("127.0.0.1", srv.port)).close()
        self.assertEqual(srv.get("/nothing.html"), NOT_FOUND)

        # No request for 15 s: the loop ends and the program stops by itself with status 0.
        last = time.monotonic()
        srv.wait_for(rb"\nclose listen socket\r?\n", 30)
        took = time.monotonic() - last
        self.assertEqual(srv.proc.wait(10), 0)
        self.assertGreater(took, 14)
        self.assertLess(took, 25)


class Browser(unittest.TestCase):
    """`su` is run directly, never through a shell; a stand-in records its arguments."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="qv-su-")
        self.args_file = os.path.join(self.dir, "su_args")
        su = os.path.join(self.dir, "su")
        with open(su, "w") as f:
            # Like a browser opened through su on a desktop: chatter on both outputs.
            f.write("#!/bin/sh\nprintf '%%s|' \"$@\" > '%s.part'\necho su-out-chatter\n"
                    "echo su-err-chatter >&2\nmv '%s.part' '%s'\n" % ((self.args_file,) * 3))
        os.chmod(su, 0o755)

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def start(self, user):
        env = env_without_sudo(SUDO_USER=user, PATH=self.dir + os.pathsep + os.environ.get("PATH", ""))
        srv = Server(self.dir, env=env)
        self.addCleanup(srv.close)
        return srv

    def stop(self, srv):
        srv.get("/tuning/device?id=-1&exit")
        self.assertEqual(srv.proc.wait(10), 0)

    def open_browser(self):
        srv = self.start("alice")
        self.assertIn(b'\nsu alice -c "x-www-browser http://127.0.0.1:%d"\n' % srv.port, srv.text())
        deadline = time.monotonic() + 10
        while not os.path.exists(self.args_file) and time.monotonic() < deadline:
            time.sleep(0.05)
        self.stop(srv)
        with open(self.args_file) as f:
            self.assertEqual(f.read(), "alice|-c|x-www-browser http://127.0.0.1:%d|" % srv.port)
        # The browser's output stays off the bridge's console.
        self.assertNotIn(b"chatter", srv.text())

    def test_plain_login_name_opens_the_interface(self):
        self.open_browser()
        with open(os.path.join(self.dir, "browser.log")) as f:  # beside error.log
            self.assertEqual(sorted(f.read().split()), ["su-err-chatter", "su-out-chatter"])

    def test_browser_opens_when_its_log_cannot_be_written(self):
        os.mkdir(os.path.join(self.dir, "browser.log"))
        self.open_browser()
        self.assertEqual(os.listdir(os.path.join(self.dir, "browser.log")), [])

    def test_other_names_start_nothing(self):
        for user in ("a;touch x", "-c"):
            srv = self.start(user)
            srv.wait_for(STAMP.encode() + rb"sudo user name is not a plain login name")
            self.stop(srv)
            self.assertFalse(os.path.exists(self.args_file), user)
            self.assertFalse(os.path.exists(os.path.join(self.dir, "x")), user)


if __name__ == "__main__":
    unittest.main()
