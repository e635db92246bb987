"""Shared pieces of the end-to-end tests: the simulated panel, the real bridge, an HTTP client.

A `Rig` starts `tools/sim_panel.py` on a fresh pseudo-terminal and the bridge binary named by
QUORVANE_BIN (working directory QUORVANE_SRC, the repo root), finds the bridge's HTTP port and
keeps it alive with a status query whenever the test has been quiet for a while.
"""
import json
import os
import pty
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import tty
import unittest

SRC = os.path.abspath(os.environ.get("QUORVANE_SRC") or os.path.join(os.path.dirname(__file__), "..", ".."))
BIN = os.environ.get("QUORVANE_BIN") or os.path.join(SRC, "build", "quorvane")
sys.path.insert(0, os.path.join(SRC, "tools"))

import demo  # noqa: E402  (after the path is known)
import sim_panel  # noqa: E402

PREFIX = "/tuning/device?id=-1&"
PYTHON = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable

OK = {"result": "ok", "description": ""}
ERROR = {"result": "error", "description": ""}
CONTINUE = {"result": "continue", "description": ""}
PORT_ERROR = {"result": "error", "description": "Ошибка подключения к порту"}


def wait_for(pred, timeout, interval=0.1, what="condition"):
    """The first true value of pred() within timeout seconds, else AssertionError."""
    end = time.monotonic() + timeout
    last = None
    while True:
        last = pred()
        if last:
            return last
        if time.monotonic() >= end:
            raise AssertionError("timed out after %.1f s waiting for %s (last: %r)" % (timeout, what, last))
        time.sleep(interval)


SANITIZER_REPORT = re.compile(r"ERROR: (Address|Leak|Memory)Sanitizer|WARNING: ThreadSanitizer|runtime error:")


def wait_or_kill(proc, seconds):
    try:
        proc.wait(seconds)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


def fd_count(pid):
    return len(os.listdir("/proc/%d/fd" % pid))


def vm_rss_kb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def read_until_closed(s):
    """What a socket gets until its peer closes it; a reset ends it too."""
    chunks = []
    while True:
        try:
            c = s.recv(65536)
        except ConnectionResetError:
            break
        if not c:
            break
        chunks.append(c)
    return b"".join(chunks)


def bridge_with_disks(cwd, bindir, listing):
    """A bridge whose disk listing (lsblk, found first in `bindir`) prints the `listing` lines."""
    lister = os.path.join(bindir, "lsblk")
    with open(lister, "w") as f:
        f.write("#!/bin/sh\ncat <<'EOF'\n%s\nEOF\n" % "\n".join(listing))
    os.chmod(lister, 0o755)
    old_path = os.environ.get("PATH", "")
    os.environ["PATH"] = bindir + ":" + old_path
    try:
        return Bridge(cwd=cwd)
    finally:
        os.environ["PATH"] = old_path


def upload_encoding(data):
    """The browser's form of a configuration upload: bytes 0x80..0xFF as two bytes 0xC2/0xC3 xx."""
    return bytes(data).decode("latin-1").encode("utf-8")


class Reply:
    def __init__(self, raw):
        self.raw = raw
        head, _, self.body = raw.partition(b"\r\n\r\n")
        lines = head.decode("latin-1").split("\r\n")
        self.status_line = lines[0] if lines else ""
        self.headers = {}
        for l in lines[1:]:
            k, _, v = l.partition(":")
            self.headers[k.strip().lower()] = v.strip()

    @property
    def code(self):
        parts = self.status_line.split()
        return int(parts[1]) if len(parts) > 1 and parts[1].isdigit() else 0

    def json(self):
        try:
            return json.loads(self.body.decode("utf-8"))
        except ValueError as e:
            raise AssertionError("not JSON (%s): %r" % (e, self.body[:300]))


class Bridge:
    """The bridge binary, with its output collected and its HTTP port found."""

    def __init__(self, binary=None, cwd=SRC, args=(), extra_env=None, popen=None):
        """`popen`: further arguments of subprocess.Popen (user=, group=, extra_groups=)."""
        binary = binary or BIN
        env = dict(os.environ)
        env.pop("SUDO_USER", None)
        # Each bridge keeps its history of writes apart (as root it would share /var/lib's);
        # a test that restarts a bridge on the same history passes the folder itself, and one run
        # as another user keeps it in that user's home.
        self.state_dir = None
        if "QUORVANE_STATE_DIR" not in (extra_env or {}) and not popen:
            self.state_dir = tempfile.mkdtemp(prefix="qv_state_")
            env["QUORVANE_STATE_DIR"] = self.state_dir
        env.update(extra_env or {})
        # Output on a pseudo-terminal, so that the C library flushes it line by line.
        self.out_master, out_slave = pty.openpty()
        tty.setraw(out_slave)
        self.proc = subprocess.Popen([binary] + list(args), cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                                     stdout=out_slave, stderr=out_slave, close_fds=True, **(popen or {}))
        os.close(out_slave)
        self.lines = []
        self._partial = b""
        self._lock = threading.Lock()
        self.http_lock = threading.Lock()
        self.last_request = time.monotonic()
        self._reader = threading.Thread(target=self._read_output, daemon=True)
        self._reader.start()
        self.port = wait_for(self._find_port, 10, 0.05, "the bridge's HTTP port")
        self._stop = threading.Event()
        self._keeper = threading.Thread(target=self._keep_alive, daemon=True)
        self._keeper.start()

    def _read_output(self):
        while True:
            try:
                chunk = os.read(self.out_master, 65536)
            except OSError:
                chunk = b""
            if not chunk:
                break
            with self._lock:
                data = self._partial + chunk
                *done, self._partial = data.split(b"\n")
                self.lines += [d.rstrip(b"\r").decode("utf-8", "replace") for d in done]

    def output(self):
        with self._lock:
            return list(self.lines) + ([self._partial.decode("utf-8", "replace")] if self._partial else [])

    def _find_port(self):
        """The listening socket of our process: /proc tells it even when other bridges run."""
        if self.proc.poll() is not None:
            raise AssertionError("bridge exited with %s:\n%s" % (self.proc.returncode, "\n".join(self.output())))
        return demo.listening_port(self.proc.pid)

    def _keep_alive(self):
        # The bridge ends after 15 s without a request.
        while not self._stop.wait(0.5):
            if time.monotonic() - self.last_request > 3 and self.proc.poll() is None:
                try:
                    self.request("GET", PREFIX + "statusdevice")
                except OSError:
                    pass

    def request(self, method, target, body=b"", timeout=20.0):
        with self.http_lock:
            self.last_request = time.monotonic()
            s = socket.create_connection(("127.0.0.1", self.port), timeout=timeout)
            try:
                head = "%s %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n" % (method, target, self.port)
                if method == "POST":
                    head += "Content-Type: application/octet-stream\r\nContent-Length: %d\r\n" % len(body)
                s.sendall(head.encode("latin-1") + b"\r\n" + body)
                chunks = []
                while True:
                    c = s.recv(65536)
                    if not c:
                        break
                    chunks.append(c)
            finally:
                s.close()
                self.last_request = time.monotonic()
            return Reply(b"".join(chunks))

    def get(self, query):
        return self.request("GET", PREFIX + query)

    def post(self, query, body):
        return self.request("POST", PREFIX + query, body)

    def stop(self):
        """Ends the bridge; a text naming what went wrong on the way out (or in a sanitizer), else None."""
        self._stop.set()
        problems = []
        if self.proc.poll() is None:
            try:
                self.request("GET", PREFIX + "exit", timeout=3)
            except OSError:
                pass
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                problems.append("the bridge did not end after the exit query")
                wait_or_kill(self.proc, 0)
        self._reader.join(2)
        try:
            os.close(self.out_master)
        except OSError:
            pass
        if self.proc.returncode not in (0, None) and not problems:
            problems.append("the bridge ended with status %s" % self.proc.returncode)
        problems += [l for l in self.output() if SANITIZER_REPORT.search(l)][:5]
        if self.state_dir:
            shutil.rmtree(self.state_dir, ignore_errors=True)
        return "; ".join(problems) or None


class Sim:
    """The simulated panel as a separate process, driven through its control socket."""

    def __init__(self, *args):
        self.dir = tempfile.mkdtemp(prefix="qv-sim-")
        self.ctl_path = os.path.join(self.dir, "ctl.sock")
        self.proc = subprocess.Popen([PYTHON, os.path.join(SRC, "tools", "sim_panel.py"), "--quiet", "--orphan-exit",
                                      "--ctl", self.ctl_path, "--log", os.path.join(self.dir, "records.jsonl")]
                                     + list(args), stdout=subprocess.PIPE, text=True)
        self.pty = self.proc.stdout.readline().split()[1]
        self.proc.stdout.readline()  # ctl line
        self.ctl = sim_panel.SimControl(self.ctl_path)
        self.mark = 0

    def __call__(self, line):
        return self.ctl(line)

    def path(self):
        self.pty = self.ctl("path")["pty"]
        return self.pty

    def records(self, since=0):
        return self.ctl("log %d" % since)["records"]

    def set_mark(self):
        """Later queries of received packets start here."""
        self.mark = self.ctl("log 999999999")["next"]

    def rx(self, since=None, kinds=None):
        """Bodies (bytes) of the packets the panel received, oldest first."""
        recs = self.records(self.mark if since is None else since)
        out = [r["body"].encode("latin-1") for r in recs if r["dir"] == "rx"]
        return [b for b in out if kinds is None or b[4:5].decode("latin-1") in kinds]

    def events(self, name=None, since=None):
        recs = self.records(self.mark if since is None else since)
        return [r for r in recs if r["dir"] == "ev" and (name is None or r.get("ev") == name)]

    def stop(self):
        try:
            self.ctl("quit")
        except (OSError, RuntimeError, ValueError):
            pass
        wait_or_kill(self.proc, 3)
        self.proc.stdout.close()
        self.ctl.close()
        shutil.rmtree(self.dir, ignore_errors=True)


class Rig:
    """A simulated panel and a bridge, wired together by the test through cmd 11."""

    def __init__(self, sim_args=(), bridge_args=(), cwd=SRC, bridge_env=None, bridge_popen=None):
        self.sim = Sim(*sim_args)
        try:
            self.bridge = Bridge(cwd=cwd, args=bridge_args, extra_env=bridge_env, popen=bridge_popen)
        except BaseException:
            self.sim.stop()
            raise

    def close(self):
        """Stops both; what went wrong with the bridge on the way out, or None."""
        try:
            return self.bridge.stop()
        finally:
            self.sim.stop()

    def diagnostics(self, records=None):
        """The bridge's output and the panel's last records (given, once the panel has stopped)."""
        records = self.sim.records()[-40:] if records is None else records
        return "--- bridge output (tail) ---\n%s\n--- panel records (tail) ---\n%s" % (
            "\n".join(self.bridge.output()[-60:]),
            "\n".join(json.dumps(r, ensure_ascii=False)[:300] for r in records))

    # ---- queries
    def get(self, query):
        return self.bridge.get(query)

    def get_json(self, query):
        return self.bridge.get(query).json()

    def cmd(self, n, params=""):
        return self.get_json("cmd=%d%s" % (n, params))

    def status(self):
        return self.get_json("statusdevice")["result"]

    def wait_status(self, pred, timeout=10, what="status"):
        box = {}

        def check():
            box["s"] = self.status()
            return pred(box["s"])
        try:
            wait_for(check, timeout, 0.15, what)
        except AssertionError as e:
            raise AssertionError("%s; last status %s" % (e, json.dumps(box.get("s"), ensure_ascii=False)[:600]))
        return box["s"]

    def write_state(self):
        return self.get_json("writestate")["result"]

    def wait_write(self, timeout=20):
        """The last write's state once it is over (no longer under way)."""
        box = {}

        def over():
            box["w"] = self.write_state()
            return box["w"]["outcome"] not in ("", "under way")
        try:
            wait_for(over, timeout, 0.15, "the end of the write")
        except AssertionError as e:
            raise AssertionError("%s; last state %s" % (e, json.dumps(box.get("w"), ensure_ascii=False)[:600]))
        return box["w"]

    def wait_code(self, code, timeout=10):
        return self.wait_status(lambda s: s["status"] == str(code), timeout, "status %s" % code)

    # ---- common steps
    def connect(self, path=None, timeout=15):
        """cmd 11 on the panel's pty; returns once telemetry has reached the status report."""
        self.sim.set_mark()
        r = self.cmd(11, "&com=" + (path or self.sim.path()))
        assert r == OK, r
        return self.wait_status(lambda s: s["status"] in ("2", "3") and s["devtype"] != "", timeout,
                                "telemetry after connect")

    def login(self, password="123456", polls=30):
        """cmd 12 and its polls; the last answer."""
        r = self.cmd(12, "&pass=" + password)
        while r == CONTINUE and polls > 0:
            time.sleep(0.25)
            polls -= 1
            r = self.cmd(12, "&pass=" + password + "&continue")
        return r

    def connect_and_login(self, password="123456"):
        self.connect()
        r = self.login(password)
        assert r == OK, r
        return self.wait_code(3)

    def wait_rx(self, pred, timeout=10, what="a packet at the panel", kinds=None):
        """Polls the panel's received bodies (since the mark) until pred(bodies) is true."""
        return wait_for(lambda: pred(self.sim.rx(kinds=kinds)), timeout, 0.15, what)

    def wait_rx_body(self, body, timeout=10):
        return self.wait_rx(lambda bodies: body in bodies, timeout, "body %r at the panel" % body)


class DesktopUser:
    """A login made for one test (needs root), with a home of its own; removed by `remove`.

    Other test runs may edit the user database at the same moment: a locked one is tried again."""

    def __init__(self, groups=()):
        import grp
        import pwd
        self.name = "qvt%d_%d" % (os.getpid(), int(time.monotonic() * 1000) % 100000)
        self.home = tempfile.mkdtemp(prefix="qv-home-")
        cmd = ["useradd", "--no-create-home", "--home-dir", self.home, "--shell", "/usr/sbin/nologin"]
        if groups:
            cmd += ["--groups", ",".join(groups)]
        for _ in range(50):
            p = subprocess.run(cmd + [self.name], capture_output=True, text=True)
            if p.returncode == 0 or "lock" not in p.stderr:
                break
            time.sleep(0.1)
        if p.returncode != 0:
            shutil.rmtree(self.home, ignore_errors=True)
            raise AssertionError("useradd: %s" % p.stderr)
        pw = pwd.getpwnam(self.name)
        self.uid, self.gid = pw.pw_uid, pw.pw_gid
        self.groups = [grp.getgrnam(g).gr_gid for g in groups]
        os.chown(self.home, self.uid, self.gid)

    def popen(self):
        """What subprocess.Popen needs to start a program as this user, as a login would."""
        return {"user": self.uid, "group": self.gid, "extra_groups": self.groups}

    def env(self):
        return {"HOME": self.home, "USER": self.name, "LOGNAME": self.name}

    def remove(self):
        for _ in range(50):
            p = subprocess.run(["userdel", self.name], capture_output=True, text=True)
            if p.returncode == 0 or "lock" not in p.stderr:
                break
            time.sleep(0.1)
        shutil.rmtree(self.home, ignore_errors=True)


class RigCase(unittest.TestCase):
    """A test case with one rig per test; the rig's output is shown when a test fails."""

    sim_args = ()
    bridge_env = None

    def setUp(self):
        self.rig = Rig(self.sim_args, bridge_env=self.bridge_env)
        self.sim = self.rig.sim
        # A cleanup, not tearDown: it also runs when a subclass's setUp fails after this point.
        self.addCleanup(self.close_rig)

    def close_rig(self):
        # The outcome's own flag is reset for tearDown; the result lists keep what went wrong.
        result = getattr(getattr(self, "_outcome", None), "result", None)
        bad = list(getattr(result, "errors", [])) + list(getattr(result, "failures", []))
        failed = any(t is self or getattr(t, "test_case", None) is self for t, _ in bad)
        try:
            records = self.sim.records()[-40:]
        except (OSError, RuntimeError, ValueError):
            records = []
        problem = self.rig.close()
        if failed or problem:
            sys.stderr.write("\n" + self.rig.diagnostics(records) + "\n")
        if problem:
            self.fail(problem)


def main():
    if not os.path.exists(BIN):
        sys.stderr.write("no bridge binary at %s (set QUORVANE_BIN)\n" % BIN)
        sys.exit(2)
    unittest.main(verbosity=2)
