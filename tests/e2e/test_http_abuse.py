#!/usr/bin/python3
"""Misbehaving HTTP clients against the real bridge: each case must leave it serving."""
import os
import shutil
import socket
import struct
import tempfile
import time
import unittest

import harness
from harness import PREFIX, Bridge, Reply, fd_count, vm_rss_kb, wait_for


def raw_exchange(port, data, shut=True, timeout=10.0):
    """Sends data on a fresh connection and reads until the bridge closes it."""
    s = socket.create_connection(("127.0.0.1", port), timeout=timeout)
    try:
        if data:
            s.sendall(data)
        if shut:
            s.shutdown(socket.SHUT_WR)
        return harness.read_until_closed(s)
    finally:
        s.close()


def read_to_end(s):
    """What the bridge sends until it closes; a reset is an error here."""
    chunks = []
    while True:
        c = s.recv(65536)
        if not c:
            return b"".join(chunks)
        chunks.append(c)


FORBIDDEN = b"HTTP/1.1 403 Forbidden\r\nConnection: close\r\n\r\n"
BAD_REQUEST = b"HTTP/1.1 400 Bad Request\r\nConnection: close\r\n\r\n"
TOO_LARGE_HEADER = b"HTTP/1.1 431 Request Header Fields Too Large\r\nConnection: close\r\n\r\n"


def request_bytes(port, method, target, headers=(), body=None):
    lines = ["%s %s HTTP/1.1" % (method, target), "Host: 127.0.0.1:%d" % port] + list(headers)
    if body is not None:
        lines.append("Content-Length: %d" % len(body))
    return ("\r\n".join(lines) + "\r\n\r\n").encode("latin-1") + (body or b"")


def sanitized(pid):
    """True when the bridge runs with a sanitizer runtime, whose allocator keeps freed memory."""
    with open("/proc/%d/maps" % pid) as f:
        maps = f.read()
    return "libasan" in maps or "libtsan" in maps


class HttpAbuse(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.bridge = Bridge()
        cls.port = cls.bridge.port

    @classmethod
    def tearDownClass(cls):
        cls.bridge.stop()

    def tearDown(self):
        if not getattr(getattr(self, "_outcome", None), "success", True):
            print("\n--- bridge output (tail) ---\n" + "\n".join(self.bridge.output()[-40:]))

    def assertServing(self):
        self.assertIsNone(self.bridge.proc.poll(), "the bridge has exited")
        r = self.bridge.get("statusdevice")
        self.assertEqual(r.code, 200, r.raw[:200])
        self.assertIn("status", r.json()["result"])

    def exchange(self, data, **kw):
        with self.bridge.http_lock:
            self.bridge.last_request = time.monotonic()
            return raw_exchange(self.port, data, **kw)

    def test_silent_client_is_dropped_without_answer(self):
        with self.bridge.http_lock:
            s = socket.create_connection(("127.0.0.1", self.port), timeout=12)
            start = time.monotonic()
            try:
                got = s.recv(100)
            except ConnectionResetError:
                got = b""
            took = time.monotonic() - start
            s.close()
            self.bridge.last_request = time.monotonic()
        self.assertEqual(got, b"")
        self.assertGreater(took, 3.5)
        self.assertLess(took, 9.0)
        self.assertServing()

    def test_broken_requests_get_an_answer_or_a_close(self):
        port = self.port
        cases = [
            ("zero bytes", b"", (404,)),
            ("half a request line", b"GET " + PREFIX.encode() + b"statusd", (404,)),
            ("line without protocol", b"GET /\r\n\r\n", (400,)),
            ("unknown method", b"BREW / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", (404,)),
            ("binary junk", bytes(range(256)) * 4, (400,)),
            ("zero byte in the line", b"GET /\x00index.html HTTP/1.1\r\n\r\n", (400,)),
            ("huge target", request_bytes(port, "GET", PREFIX + "configstate=" + "u" * 6000), (200, 404, 0)),
            ("huge header", request_bytes(port, "GET", PREFIX + "statusdevice", ["X-Pad: " + "p" * 5000]),
             (200, 0)),
        ]
        for name, data, codes in cases:
            with self.subTest(name):
                raw = self.exchange(data)
                self.assertIn(Reply(raw).code if raw else 0, codes, raw[:200])
                self.assertServing()

    def test_client_resets_before_the_answer(self):
        for _ in range(5):
            with self.bridge.http_lock:
                s = socket.create_connection(("127.0.0.1", self.port), timeout=5)
                s.sendall(request_bytes(self.port, "GET", PREFIX + "configstate="))
                # SO_LINGER 0: close sends a reset instead of a FIN.
                s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                s.close()
                self.bridge.last_request = time.monotonic()
        self.assertServing()

    def test_body_shorter_than_announced_is_answered_after_the_wait(self):
        head = ("POST %sconfigset HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nContent-Length: 200\r\n\r\n"
                % (PREFIX, self.port)).encode()
        with self.bridge.http_lock:
            s = socket.create_connection(("127.0.0.1", self.port), timeout=10)
            start = time.monotonic()
            s.sendall(head + b'{"config":[')
            raw = read_to_end(s)
            took = time.monotonic() - start
            s.close()
            self.bridge.last_request = time.monotonic()
        self.assertEqual(Reply(raw).code, 200, raw[:200])
        self.assertLess(took, 4.0)
        wait_for(lambda: any("Error size query body" in l for l in self.bridge.output()), 3,
                 what="the size notice")
        self.assertServing()

    def test_body_longer_than_announced(self):
        # The first read takes 1400 bytes; the rest goes beyond the announced length, which alone
        # frames the body: the bytes past it are no part of it and no error.
        before = sum("Error size query body" in l for l in self.bridge.output())
        # A valid document of 2000 bytes: with any byte past them it would be no JSON, and refused.
        doc = b'{"config":[{"key":"zq77","subvalues":[{"value":"1","index":1}]}]}'
        body = doc + b" " * (2000 - len(doc)) + b"x" * 1000
        data = ("POST %sconfigset HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nContent-Length: 2000\r\n\r\n"
                % (PREFIX, self.port)).encode() + body
        raw = self.exchange(data, shut=False)
        self.assertEqual(Reply(raw).json(), {"result": "ok", "description": ""})
        raw = self.exchange(request_bytes(self.port, "POST", PREFIX + "configset", body=b"{}")[:-2] + b"{}{}{}")
        self.assertEqual(Reply(raw).code, 200, raw[:200])
        self.assertEqual(sum("Error size query body" in l for l in self.bridge.output()), before)
        self.assertServing()

    def test_bytes_after_the_request_do_not_cost_the_answer(self):
        # Unread bytes at close would end the connection with a reset, and a reset can throw away
        # an answer the client has not read yet: the end must be an orderly one.
        one = request_bytes(self.port, "GET", PREFIX + "statusdevice")
        long_header = request_bytes(self.port, "GET", PREFIX + "statusdevice", ["X-Pad: " + "p" * 5000])
        for name, data in [("header longer than a read", long_header), ("requests beyond a read", one * 60)]:
            with self.subTest(name):
                for _ in range(10):
                    with self.bridge.http_lock:
                        s = socket.create_connection(("127.0.0.1", self.port), timeout=10)
                        s.sendall(data)
                        raw, reset = b"", False
                        try:
                            while True:
                                c = s.recv(65536)
                                if not c:
                                    break
                                raw += c
                        except ConnectionResetError:
                            reset = True
                        s.close()
                        self.bridge.last_request = time.monotonic()
                    self.assertFalse(reset, "the connection ended with a reset")
                    self.assertIn("status", Reply(raw).json()["result"])
        self.assertServing()

    def test_refused_upload_whose_body_comes_later_still_gets_its_answer(self):
        # A browser sends the body after the header block; refused on the header block, the
        # connection must not end with a reset while the body is still coming, or the browser
        # reports a network error instead of the refusal.
        body = b"F" * 200000
        head = request_bytes(self.port, "POST", PREFIX + "cmd=71", ["Origin: http://evil.example",
                                                                    "Content-Length: %d" % len(body)])
        for _ in range(3):
            with self.bridge.http_lock:
                s = socket.create_connection(("127.0.0.1", self.port), timeout=10)
                try:
                    s.sendall(head)
                    time.sleep(0.2)
                    for at in range(0, len(body), 20000):
                        s.sendall(body[at:at + 20000])
                        time.sleep(0.01)
                    s.shutdown(socket.SHUT_WR)
                    raw = read_to_end(s)
                finally:
                    s.close()
                    self.bridge.last_request = time.monotonic()
            self.assertEqual(raw, FORBIDDEN)
        self.assertServing()

    def test_foreign_pages_are_refused(self):
        port = self.port
        target = PREFIX + "statusdevice"
        refused = [
            ("foreign Host", request_bytes(port, "GET", target)
             .replace(b"Host: 127.0.0.1:%d" % port, b"Host: evil.example:%d" % port)),
            ("rebound name on our port", request_bytes(port, "GET", target)
             .replace(b"Host: 127.0.0.1", b"Host: attacker.test")),
            ("cross-site Origin", request_bytes(port, "GET", target, ["Origin: http://evil.example"])),
            ("Origin on another port", request_bytes(port, "GET", target, ["Origin: http://127.0.0.1:1"])),
            ("Sec-Fetch-Site cross-site", request_bytes(port, "GET", target, ["Sec-Fetch-Site: cross-site"])),
            ("Sec-Fetch-Site same-site", request_bytes(port, "GET", target, ["Sec-Fetch-Site: same-site"])),
            ("cross-site POST", request_bytes(port, "POST", PREFIX + "configset", ["Origin: http://evil.example"],
                                             body=b'{"config":[]}')),
            ("cross-site exit", request_bytes(port, "GET", PREFIX + "exit", ["Sec-Fetch-Site: cross-site"])),
        ]
        for name, data in refused:
            with self.subTest(name):
                raw = self.exchange(data)
                self.assertEqual(Reply(raw).code, 403, raw[:200])
                self.assertNotIn(b'"result"', raw)
                self.assertServing()
        allowed = [
            ("own origin", ["Origin: http://127.0.0.1:%d" % port, "Sec-Fetch-Site: same-origin"]),
            ("localhost origin", ["Origin: http://localhost:%d" % port]),
            ("typed address", ["Sec-Fetch-Site: none"]),
        ]
        for name, headers in allowed:
            with self.subTest(name):
                raw = self.exchange(request_bytes(port, "GET", target, headers))
                self.assertEqual(Reply(raw).code, 200, raw[:200])

    def refused_and_still_here(self, name, data, answer):
        with self.subTest(name):
            raw = self.exchange(data)
            self.assertEqual(raw, answer)
            # Every case asks for the exit: carried out, the bridge would be gone.
            self.assertServing()

    def test_whole_header_block_judged_wherever_a_line_stands(self):
        port = self.port
        # A browser's own lines before Origin, and a target padded so that the checks' lines come
        # after the first read of the socket (1400 bytes), or cut it in the middle of "Host".
        browser_lines = ["User-Agent: Mozilla/5.0 (X11; Linux x86_64) Chrome/130.0 Safari/537.36",
                         'sec-ch-ua: "Chromium";v="130", "Not?A_Brand";v="99"', "sec-ch-ua-mobile: ?0",
                         'sec-ch-ua-platform: "Linux"', "Accept: */*"]
        exit_target = PREFIX + "exit&x=" + "A" * 1100
        for name, extra in [("cross-site Origin", ["Origin: http://evil.test"]),
                            ("cross-site fetch", ["Sec-Fetch-Site: cross-site", "Sec-Fetch-Mode: no-cors"]),
                            ("ORIGIN in capitals", ["ORIGIN: http://evil.test"])]:
            self.refused_and_still_here("padded, " + name,
                                        request_bytes(port, "GET", exit_target, browser_lines + extra), FORBIDDEN)
        head = "GET %sexit&x=" % PREFIX
        rest = " HTTP/1.1\r\nUser-Agent: x\r\nHost: evil.test\r\n\r\n"
        pad = 1400 - len(head) - rest.index("Host") - 3  # the first read ends in "Hos"
        rebound = (head + "A" * pad + rest).encode()
        self.assertEqual(rebound[1397:1400], b"Hos")
        self.refused_and_still_here("rebound name cut by the first read", rebound, FORBIDDEN)
        big = request_bytes(port, "GET", PREFIX + "exit", ["X-Pad: " + "p" * 16384])
        self.refused_and_still_here("header block over 16 KiB", big, TOO_LARGE_HEADER)
        # Exactly 16,384 bytes through the empty line are still judged and served.
        fit = request_bytes(port, "GET", PREFIX + "version=", ["X-Pad: "])
        fit = fit[:-4] + b"p" * (16384 - len(fit)) + b"\r\n\r\n"
        self.assertEqual(len(fit), 16384)
        self.assertEqual(Reply(self.exchange(fit)).code, 200)

    def test_unreadable_header_lines_are_bad_requests(self):
        port = self.port
        line = "GET %sexit HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n" % (PREFIX, port)
        cases = [
            ("zero byte", "X-A: a\0b"), ("CR without LF", "X-A: a\rb"), ("LF without CR", "X-A: a\nOrigin: http://evil.test"),
            ("line without colon", "Origin http://evil.test"), ("blank before colon", "Origin : http://evil.test"),
            ("tab before colon", "Origin\t: http://evil.test"), ("folded line", " Origin: http://evil.test"),
            ("second Host", "host: 127.0.0.1:%d" % port),
        ]
        for name, bad in cases:
            self.refused_and_still_here(name, (line + bad + "\r\n\r\n").encode("latin-1"), BAD_REQUEST)
        # A lone LF or CR ending the request line: the Host line after it is a line of the block.
        for name, end in [("LF without CR after the request line", "\n"), ("CR without LF there", "\r")]:
            request = "GET %sexit HTTP/1.1%sHost: evil.test\r\n\r\n" % (PREFIX, end)
            self.refused_and_still_here(name, request.encode("latin-1"), BAD_REQUEST)

    def test_oversized_body_refused_before_it_is_read(self):
        pid = self.bridge.proc.pid
        rss = vm_rss_kb(pid)
        for length in (2147483647, 16777217):
            with self.subTest(length):
                head = ("POST %scmd=4 HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nContent-Length: %d\r\n\r\n"
                        % (PREFIX, self.port, length)).encode()
                start = time.monotonic()
                raw = self.exchange(head + b"x" * 1000, shut=False)
                self.assertEqual(raw, b"HTTP/1.1 413 Content Too Large\r\nConnection: close\r\n\r\n")
                self.assertLess(time.monotonic() - start, 0.9)
        if not sanitized(pid):
            self.assertLess(vm_rss_kb(pid) - rss, 4096)
        self.assertEqual(self.bridge.get("statusdevice").json()["result"]["status"], "1")
        self.assertServing()

    def test_cut_upload_is_answered_as_an_error_and_not_carried_out(self):
        # A configuration file upload sets status 10 once carried out.
        text = b"Vantrel-Conf.Korvid5.alt.core\r\nfe\r\nzn1-1\r\n"
        head = ("POST %scmd=4 HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nContent-Length: %d\r\n\r\n"
                % (PREFIX, self.port, len(text) + 50)).encode()
        before = sum("Error size query body" in l for l in self.bridge.output())
        raw = self.exchange(head + text)
        self.assertEqual(Reply(raw).json(), {"result": "error", "description": ""})
        wait_for(lambda: sum("Error size query body" in l for l in self.bridge.output()) == before + 1, 3,
                 what="the size notice")
        self.assertEqual(self.bridge.get("statusdevice").json()["result"]["status"], "1")

    def test_silent_and_slow_clients_delay_nobody(self):
        silent = [socket.create_connection(("127.0.0.1", self.port), timeout=12) for _ in range(4)]
        # A body that never comes while its one-second budget runs.
        slow = socket.create_connection(("127.0.0.1", self.port), timeout=12)
        slow.sendall(("POST %sconfigset HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nContent-Length: 99\r\n\r\n{"
                      % (PREFIX, self.port)).encode())
        start = time.monotonic()
        try:
            # The page's poll, straight on a connection of its own (the harness's lock would count
            # the waits for its own keep-alive requests).
            times = []
            while time.monotonic() - start < 4:
                t = time.monotonic()
                raw = raw_exchange(self.port, request_bytes(self.port, "GET", PREFIX + "statusdevice"))
                times.append(time.monotonic() - t)
                self.assertIn("status", Reply(raw).json()["result"])
                time.sleep(0.25)
            self.assertLess(max(times), 1.0, times)
            self.assertEqual(Reply(slow.recv(4096)).code, 200)
            for s in silent:
                self.assertEqual(s.recv(100), b"")
            took = time.monotonic() - start
            self.assertGreater(took, 4.5)
            self.assertLess(took, 7.5)
        finally:
            for s in silent + [slow]:
                s.close()
        self.assertServing()

    def test_at_most_64_open_connections(self):
        held = [socket.create_connection(("127.0.0.1", self.port), timeout=5) for _ in range(70)]
        try:
            self.assertServing()
            # The oldest incomplete ones were closed to make room; the newest are still open.
            for s in held[:6]:
                self.assertEqual(s.recv(100), b"")
            held[-1].sendall(request_bytes(self.port, "GET", PREFIX + "version="))
            self.assertEqual(Reply(held[-1].recv(65536)).code, 200)
        finally:
            for s in held:
                s.close()
        self.assertServing()

    def test_ten_thousand_requests_leak_nothing(self):
        pid = self.bridge.proc.pid
        port = self.port
        mix = [request_bytes(port, "GET", PREFIX + q) for q in
               ("version=1", "configstate=", "getmessage", "getlog&record=0&count=5", "updatestatus")]
        mix.append(request_bytes(port, "GET", "/no-such-file.css"))
        mix.append(request_bytes(port, "POST", PREFIX + "configset", body=b'{"config":[]}'))

        def run(n):
            for i in range(n):
                raw = self.exchange(mix[i % len(mix)])
                self.assertTrue(raw.startswith(b"HTTP/1.1 "), raw[:100])

        run(500)  # warm up: buffers and allocator pools reach their working size
        fds, rss = fd_count(pid), vm_rss_kb(pid)
        start = time.monotonic()
        run(10000)
        took = time.monotonic() - start
        grown = vm_rss_kb(pid) - rss
        self.assertLessEqual(fd_count(pid), fds, "open descriptors grew")
        if not sanitized(pid):
            self.assertLess(grown, 2048, "VmRSS grew by %d kB" % grown)
        print("\n10000 requests in %.1f s, VmRSS %+d kB" % (took, grown))
        self.assertServing()



class SlowReader(unittest.TestCase):
    """A client that asks for a large file and does not take it delays nobody."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="qv-slow-")
        os.makedirs(os.path.join(self.dir, "js"))
        with open(os.path.join(self.dir, "js", "big.css"), "wb") as f:
            f.write(b"x" * (8 << 20))
        self.bridge = Bridge(cwd=self.dir)

    def tearDown(self):
        self.bridge.stop()
        shutil.rmtree(self.dir, ignore_errors=True)

    def test_answer_not_taken_delays_nobody_and_is_given_up(self):
        port = self.bridge.port
        slow = socket.socket()
        slow.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        slow.settimeout(12)
        slow.connect(("127.0.0.1", port))
        slow.sendall(request_bytes(port, "GET", "/big.css"))
        # Its answer is built (that is handled one request at a time) and going out.
        self.assertEqual(slow.recv(9, socket.MSG_PEEK), b"HTTP/1.1 ")
        start = time.monotonic()
        times = []
        while time.monotonic() - start < 3:
            t = time.monotonic()
            raw = raw_exchange(port, request_bytes(port, "GET", PREFIX + "version="))
            times.append(time.monotonic() - t)
            self.assertEqual(Reply(raw).code, 200)
            time.sleep(0.2)
        self.assertLess(max(times), 1.0, times)
        # Not taken within 5 s: given up, the connection ends short of the file.
        wait_for(lambda: "send failed" in self.bridge.output(), 8, what="the answer given up")
        got = 0
        try:
            while True:
                c = slow.recv(1 << 20)
                if not c:
                    break
                got += len(c)
        except ConnectionResetError:
            pass
        slow.close()
        self.assertLess(got, 8 << 20)
        self.assertIsNone(self.bridge.proc.poll())

if __name__ == "__main__":
    harness.main()
