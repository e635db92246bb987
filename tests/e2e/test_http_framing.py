#!/usr/bin/python3
"""Requests framed by the HTTP/1.1 grammar, on the wire and from real clients: the body carried out
is the one the client framed, byte for byte, and what cannot be framed is refused."""
import http.client
import os
import shutil
import socket
import subprocess
import tempfile
import time
import unittest
import urllib.request

import harness
from harness import PREFIX, Reply, wait_for


def status_of(raw):
    return raw.split(b"\r\n", 1)[0].decode("latin-1")


def refusal(status):
    return ("HTTP/1.1 %s\r\nConnection: close\r\n\r\n" % status).encode()


class Stick:
    """A working directory whose disk listing offers one stick: a file upload to it (command 73)
    writes the body it was given, unchanged, so what arrived can be compared byte for byte."""

    def __init__(self, big_file=0):
        self.root = tempfile.mkdtemp(prefix="qv-framing-")
        self.dir = os.path.join(self.root, "stick")
        work = os.path.join(self.root, "work")
        bindir = os.path.join(self.root, "bin")
        for d in (self.dir, os.path.join(work, "js"), bindir):
            os.makedirs(d)
        for name in ("index.html", "app.js", "style.css"):
            shutil.copy(os.path.join(harness.SRC, "js", name), os.path.join(work, "js", name))
        if big_file:
            with open(os.path.join(work, "js", "big.css"), "wb") as f:
                f.write(b"x" * big_file)
        self.bridge = harness.bridge_with_disks(work, bindir, [
            'NAME="/dev/sdx" LABEL="" TRAN="usb" TYPE="disk" MOUNTPOINT=""',
            'NAME="/dev/sdx1" LABEL="s" TRAN="" TYPE="part" MOUNTPOINT="%s"' % self.dir])
        self.port = self.bridge.port

    def target(self, name):
        return PREFIX + "cmd=73&drive=%s&file=%s" % (self.dir, name)

    def written(self, name):
        """The file an upload wrote, once the uploads before this call have been carried out."""
        self.bridge.get("version=")
        path = os.path.join(self.dir, name)
        if not os.path.exists(path):
            return None
        with open(path, "rb") as f:
            return f.read()

    def clear(self):
        for name in os.listdir(self.dir):
            os.unlink(os.path.join(self.dir, name))

    def close(self):
        self.bridge.stop()
        shutil.rmtree(self.root, ignore_errors=True)


def exchange(port, data, pause_after=None, rest=b"", timeout=10.0):
    """Sends `data`, then (after reading what comes within `pause_after` s) `rest`; reads to the end.
    Returns what came before the rest was sent, and all of it."""
    s = socket.create_connection(("127.0.0.1", port), timeout=timeout)
    try:
        s.sendall(data)
        early = b""
        if pause_after is not None:
            s.settimeout(pause_after)
            try:
                early = s.recv(65536)
            except socket.timeout:
                pass
            s.settimeout(timeout)
            if rest:
                s.sendall(rest)
        return early, early + harness.read_until_closed(s)
    finally:
        s.close()


class Framing(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.stick = Stick()
        cls.bridge = cls.stick.bridge
        cls.port = cls.stick.port

    @classmethod
    def tearDownClass(cls):
        cls.stick.close()

    def setUp(self):
        self.stick.clear()

    def tearDown(self):
        if not getattr(getattr(self, "_outcome", None), "success", True):
            print("\n--- bridge output (tail) ---\n" + "\n".join(self.bridge.output()[-30:]))

    def send(self, data, **kw):
        with self.bridge.http_lock:
            self.bridge.last_request = time.monotonic()
            return exchange(self.port, data, **kw)

    def post_head(self, name, lines, version="HTTP/1.1"):
        head = ["POST %s %s" % (self.stick.target(name), version), "Host: 127.0.0.1:%d" % self.port] + lines
        return ("\r\n".join(head) + "\r\n\r\n").encode("latin-1")

    def test_uploads_carry_exactly_the_framed_body(self):
        get = ("GET %sversion= HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" % PREFIX).encode()
        chunked = ["Transfer-Encoding: chunked"]
        cases = [
            # name, request, answer's status line (or whole refusal), body written (None: nothing)
            ("length, then another request", self.post_head("a", ["Content-Length: 5"]) + b"hello" + get,
             "HTTP/1.1 200 OK", b"hello"),
            ("chunked", self.post_head("b", chunked) + b"5\r\nhello\r\n0\r\n\r\n", "HTTP/1.1 200 OK", b"hello"),
            ("chunked with extensions and trailers",
             self.post_head("c", chunked) + b"2;x=1\r\nhe\r\n3\r\nllo\r\n0\r\nX-Sum: 1\r\n\r\n",
             "HTTP/1.1 200 OK", b"hello"),
            ("chunked, a chunk longer than its size", self.post_head("d", chunked) + b"3\r\nhello\r\n0\r\n\r\n",
             refusal("400 Bad Request"), None),
            ("chunked past 16 MiB", self.post_head("e", chunked) + b"1000001\r\n" + b"x" * 1000,
             refusal("413 Content Too Large"), None),
            ("other coding", self.post_head("f", ["Transfer-Encoding: gzip, chunked"]) + b"5\r\nhello\r\n0\r\n\r\n",
             refusal("501 Not Implemented"), None),
            ("coding and length", self.post_head("g", chunked + ["Content-Length: 5"]) + b"hello",
             refusal("400 Bad Request"), None),
            ("coding in HTTP/1.0", self.post_head("h", chunked, "HTTP/1.0") + b"5\r\nhello\r\n0\r\n\r\n",
             refusal("400 Bad Request"), None),
            ("no length", self.post_head("i", []) + b"hello", refusal("411 Length Required"), None),
            ("two lengths", self.post_head("j", ["Content-Length: 5", "Content-Length: 5"]) + b"hello",
             refusal("400 Bad Request"), None),
            ("other expectation", self.post_head("k", ["Expect: 200-ok", "Content-Length: 5"]) + b"hello",
             refusal("417 Expectation Failed"), None),
        ]
        for value in ("+5", "-1", "5,6", "0x5", "5a", "1e1", "", "abc"):
            cases.append(("length " + repr(value), self.post_head("l", ["Content-Length: " + value]) + b"hello",
                          refusal("400 Bad Request"), None))
        for name, request, answer, body in cases:
            with self.subTest(name):
                self.stick.clear()
                _, raw = self.send(request)
                if isinstance(answer, bytes):
                    self.assertEqual(raw, answer)
                else:
                    self.assertEqual(status_of(raw), answer, raw[:200])
                self.bridge.get("version=")  # what the upload does is done once this is answered
                files = os.listdir(self.stick.dir)
                self.assertEqual(self.stick.written(files[0]) if files else None, body, files)

    def test_body_in_pieces_and_the_100_continue(self):
        body = bytes(range(256)) * 20
        # Told to wait, the client hears 100 Continue as soon as the header block is accepted.
        early, raw = self.send(self.post_head("m", ["Expect: 100-continue", "Content-Length: %d" % len(body)]),
                               pause_after=0.5, rest=body)
        self.assertEqual(early, b"HTTP/1.1 100 Continue\r\n\r\n")
        self.assertEqual(status_of(raw[len(early):]), "HTTP/1.1 200 OK")
        self.assertEqual(self.stick.written("m"), body)
        # A refused one gets its final answer instead.
        early, raw = self.send(self.post_head("n", ["Expect: 100-continue"]), pause_after=0.5)
        self.assertEqual(early, refusal("411 Length Required"))
        # A body whose pieces come 0.7 s apart: its budget runs from the last byte.
        with self.bridge.http_lock:
            s = socket.create_connection(("127.0.0.1", self.port), timeout=10)
            s.sendall(self.post_head("o", ["Content-Length: 30"]))
            for k in range(3):
                time.sleep(0.7)
                s.sendall(body[k * 10:k * 10 + 10])
            raw = harness.Reply(s.recv(65536))
            s.close()
        self.assertEqual(raw.code, 200)
        self.assertEqual(self.stick.written("o"), body[:30])

    def test_request_lines_and_header_lines_judged_by_the_grammar(self):
        port = self.port
        host = "Host: 127.0.0.1:%d\r\n" % port
        version = "GET %sversion= " % PREFIX
        cases = [
            ("HTTP/1.2", version + "HTTP/1.2\r\n" + host + "\r\n", refusal("505 HTTP Version Not Supported")),
            ("FOO version", version + "FOO\r\n" + host + "\r\n", refusal("400 Bad Request")),
            ("space in the target", "GET %sversion= x HTTP/1.1\r\n%s\r\n" % (PREFIX, host), refusal("400 Bad Request")),
            ("control byte in the target", "GET %sversion=\x01 HTTP/1.1\r\n%s\r\n" % (PREFIX, host),
             refusal("400 Bad Request")),
            ("header name not a token", version + "HTTP/1.1\r\n" + host + "X(Y): 1\r\n\r\n", refusal("400 Bad Request")),
            ("control byte in a value", version + "HTTP/1.1\r\n" + host + "X-A: a\x7fb\r\n\r\n",
             refusal("400 Bad Request")),
            ("HTTP/1.1 without Host", version + "HTTP/1.1\r\n\r\n", refusal("400 Bad Request")),
            ("absolute form naming another host", "GET http://evil.test%sexit HTTP/1.1\r\n%s\r\n" % (PREFIX, host),
             refusal("403 Forbidden")),
            ("absolute form", "GET http://127.0.0.1:%d%sversion= HTTP/1.1\r\n%s\r\n" % (port, PREFIX, host),
             "HTTP/1.1 200 OK"),
            ("an empty line first", "\r\n" + version + "HTTP/1.1\r\n" + host + "\r\n", "HTTP/1.1 200 OK"),
        ]
        for name, request, answer in cases:
            with self.subTest(name):
                _, raw = self.send(request.encode("latin-1"))
                if isinstance(answer, bytes):
                    self.assertEqual(raw, answer)
                else:
                    self.assertEqual(status_of(raw), answer, raw[:200])
                self.assertIsNone(self.bridge.proc.poll())
        # Lines ending in LF alone never end a block: refused at once, not after a wait.
        start = time.monotonic()
        _, raw = self.send(("GET %sversion= HTTP/1.1\nHost: 127.0.0.1\n\n" % PREFIX).encode(), pause_after=2.0)
        self.assertEqual(raw, refusal("400 Bad Request"))
        self.assertLess(time.monotonic() - start, 1.0)

    def test_static_answers_cannot_be_framed_or_sniffed_and_json_stays(self):
        page = Reply(self.send(("GET / HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n\r\n" % self.port).encode())[1])
        self.assertEqual(page.code, 200)
        self.assertEqual(page.headers["x-frame-options"], "DENY")
        self.assertEqual(page.headers["content-security-policy"], "frame-ancestors 'none'")
        for target in ("/", "/app.js", "/style.css"):
            with self.subTest(target):
                raw = self.send(("GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" % target).encode())[1]
                self.assertEqual(Reply(raw).headers.get("x-content-type-options"), "nosniff")
        raw = self.send(("GET %sversion= HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" % PREFIX).encode())[1]
        self.assertEqual(raw.split(b"\r\n\r\n")[0], (
            "HTTP/1.1 200 OK\r\nConnection: close\r\nAccess-Control-Allow-Origin: http://127.0.0.1:%d\r\n"
            "Content-Type: application/javascript; charset=utf-8\r\nContent-Length: %d"
            % (self.port, len(raw.split(b"\r\n\r\n", 1)[1]))).encode())


class RealClients(unittest.TestCase):
    """curl, urllib and http.client as users run them: each upload arrives byte for byte."""

    @classmethod
    def setUpClass(cls):
        cls.stick = Stick()
        cls.bridge = cls.stick.bridge
        cls.url = "http://127.0.0.1:%d" % cls.stick.port

    @classmethod
    def tearDownClass(cls):
        cls.stick.close()

    def setUp(self):
        self.stick.clear()

    def curl(self, name, data, *args):
        path = os.path.join(self.stick.root, "upload.bin")
        with open(path, "wb") as f:
            f.write(data)
        with self.bridge.http_lock:
            self.bridge.last_request = time.monotonic()
            out = subprocess.run(["curl", "-sSv", "--max-time", "60", "--data-binary", "@" + path, *args,
                                  self.url + self.stick.target(name)], capture_output=True, timeout=90)
            self.bridge.last_request = time.monotonic()
        self.assertEqual(out.returncode, 0, out.stderr)
        return out.stdout, out.stderr

    def test_curl_chunked_and_large_uploads(self):
        pattern = bytes(range(256))
        cases = [
            ("chunked", b"hello", ["-H", "Transfer-Encoding: chunked"]),
            ("chunked, 300 kB", pattern * 1200, ["-H", "Transfer-Encoding: chunked"]),
            # Over 1 MiB curl asks with Expect: 100-continue and waits for the answer.
            ("2 MiB", pattern * 8192, []),
            ("16 MiB", os.urandom(16 << 20), []),
        ]
        for name, data, args in cases:
            with self.subTest(name):
                answer, talk = self.curl("up.bin", data, *args)
                self.assertEqual(answer, b'{"result":"ok","description":""}')
                self.assertEqual(self.stick.written("up.bin"), data)
                # curl asked and was told at once, rather than sending after its own wait.
                if b"> Expect: 100-continue" in talk:
                    self.assertIn(b"< HTTP/1.1 100 Continue", talk)
                self.assertEqual(b"> Expect: 100-continue" in talk, len(data) > 1 << 20)
                self.stick.clear()

    def test_urllib_iterable_body_and_absolute_form(self):
        parts = [b"first,", bytes(range(256)) * 10, b",last"]
        req = urllib.request.Request(self.url + self.stick.target("it.bin"), data=iter(parts), method="POST")
        with self.bridge.http_lock:
            with urllib.request.urlopen(req, timeout=10) as r:
                self.assertEqual(r.read(), b'{"result":"ok","description":""}')
        self.assertEqual(self.stick.written("it.bin"), b"".join(parts))
        conn = http.client.HTTPConnection("127.0.0.1", self.stick.port, timeout=10)
        with self.bridge.http_lock:
            conn.request("GET", self.url + PREFIX + "version=")
            r = conn.getresponse()
            self.assertEqual(r.status, 200)
            self.assertIn(b'"version"', r.read())
        conn.close()


class Pressure(unittest.TestCase):
    """Clients that take no answer, and requests that are only refused."""

    def setUp(self):
        self.stick = Stick(big_file=6500 * 1000)
        self.bridge = self.stick.bridge
        self.port = self.stick.port

    def tearDown(self):
        self.stick.close()

    def test_64_clients_that_never_read_lock_nobody_out(self):
        held = []
        try:
            for _ in range(64):
                s = socket.socket()
                s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
                s.connect(("127.0.0.1", self.port))
                s.sendall(b"GET /big.css HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
                held.append(s)
            held[-1].recv(9, socket.MSG_PEEK)  # the last answer is going out: all 64 are held
            times = []
            start = time.monotonic()
            while time.monotonic() - start < 4:
                t = time.monotonic()
                _, raw = exchange(self.port, ("GET %sstatusdevice HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
                                              % PREFIX).encode())
                times.append(time.monotonic() - t)
                self.assertIn("status", Reply(raw).json()["result"])
                time.sleep(0.1)
            self.assertLess(max(times), 1.0, times)
        finally:
            for s in held:
                s.close()

    def test_refused_requests_keep_nothing_alive(self):
        # The harness's keep-alive must not speak for the test.
        self.bridge.last_request = time.monotonic() + 3600
        self.bridge.get("version=")
        self.bridge.last_request = time.monotonic() + 3600
        last = time.monotonic()
        refused = [b"GET %sversion= HTTP/1.1\r\n\r\n" % PREFIX.encode(),
                   b"GET %sversion= HTTP/1.1\r\nHost: evil.test\r\n\r\n" % PREFIX.encode(),
                   b"GET /no-such-file.css HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"]
        k = 0
        while self.bridge.proc.poll() is None and time.monotonic() - last < 20:
            try:
                exchange(self.port, refused[k % len(refused)], timeout=2)
            except OSError:
                pass
            k += 1
            time.sleep(0.5)
        took = time.monotonic() - last
        wait_for(lambda: self.bridge.proc.poll() is not None, 3, what="the bridge's end")
        self.assertGreater(took, 14)
        self.assertLess(took, 17)


if __name__ == "__main__":
    harness.main()
