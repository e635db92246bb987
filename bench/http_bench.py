#!/usr/bin/python3
"""HTTP and resource benchmark of the bridge against the simulated panel.

  bench/http_bench.py --bin build-bench/quorvane --min-server build-bench/bench/min_server

1. The status query answered sequentially, one connection per request, by the bridge connected
   to the simulated panel (telemetry streaming), by min_server answering a buffer of the same
   size, and by `python3 -m http.server` serving a file of the same size, one client sending to
   them in turn: rates, ratios, p50/p99 latencies; then the bridge and min_server again with
   eight idle connections held open to the bridge throughout.
2. A connected, idle bridge over --idle seconds: CPU share of one core and VmRSS.
3. A --soak run (10 minutes by default) polled as the page polls: VmRSS, descriptors and CPU
   minute by minute, to show that nothing grows.
4. Firmware transfer of a 64 KB image, against the floor of one block per engine cycle.
5. --nonreading: 64 connections that ask for a 6.5 MB answer and never read it, held against a
   bridge without a port, while the page polls (a status query every 100 ms): every poll must be
   answered within 1 s.
"""
import argparse
import os
import select
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

SRC = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
sys.path.insert(0, os.path.join(SRC, "tests", "e2e"))
os.environ.setdefault("QUORVANE_SRC", SRC)
import harness  # noqa: E402

PREFIX = harness.PREFIX


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


CLIENT = None  # path of seq_client


def measure(servers, seconds):
    """seq_client sends to the (port, target) servers in turn, one request at a time, for `seconds`;
    per server (rate per second of the time spent on it, p50, p99, max in us)."""
    argv = [CLIENT, str(servers[0][0]), str(seconds), servers[0][1]]
    for port, target in servers[1:]:
        argv += [str(port), target]
    out = subprocess.run(argv, capture_output=True, text=True, check=True)
    result = []
    for line in out.stdout.splitlines():
        n, busy, p50, p99, worst = line.split()
        result.append((int(n) / float(busy), float(p50), float(p99), float(worst)))
    return result


class IdleHolder:
    """Keeps `count` silent connections open to a port; one the server closes (after its 5 s) is
    opened again at once."""

    def __init__(self, port, count=8):
        self.port, self.count = port, count
        self.socks = []
        self.stop = threading.Event()
        self.reopened = 0
        self.thread = threading.Thread(target=self.run, daemon=True)

    def __enter__(self):
        self.socks = [socket.create_connection(("127.0.0.1", self.port)) for _ in range(self.count)]
        self.thread.start()
        return self

    def run(self):
        while not self.stop.is_set():
            readable, _, _ = select.select(self.socks, [], [], 0.1)
            for s in readable:
                s.close()
                self.socks[self.socks.index(s)] = socket.create_connection(("127.0.0.1", self.port))
                self.reopened += 1

    def __exit__(self, *exc):
        self.stop.set()
        self.thread.join()
        for s in self.socks:
            s.close()


def nonreading(args):
    tmp = tempfile.mkdtemp(prefix="qv-bench-")
    os.makedirs(os.path.join(tmp, "js"))
    with open(os.path.join(tmp, "js", "big.css"), "wb") as f:
        f.write(b"x" * 6500000)
    bridge = harness.Bridge(binary=os.path.abspath(args.bin), cwd=tmp)
    held = []
    try:
        port = bridge.port
        poll_req = ("GET %sstatusdevice HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" % PREFIX).encode()
        with bridge.http_lock:
            for _ in range(64):
                s = socket.socket()
                s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
                s.connect(("127.0.0.1", port))
                s.sendall(b"GET /big.css HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
                held.append(s)
            held[-1].recv(9, socket.MSG_PEEK)  # the last answer is going out: all 64 slots are taken
            polls = []
            t0 = time.monotonic()
            while time.monotonic() - t0 < 4:
                t = time.monotonic()
                s = socket.create_connection(("127.0.0.1", port), timeout=5)
                s.sendall(poll_req)
                while s.recv(65536):
                    pass
                s.close()
                polls.append(time.monotonic() - t)
                time.sleep(0.1)
        polls.sort()
        print("the page's poll (a status query every 100 ms for 4 s) with 64 connections held that never read "
              "their 6.5 MB answer: %d polls, p50 %.1f ms, max %.1f ms (target < 1000 ms)"
              % (len(polls), 1000 * polls[len(polls) // 2], 1000 * polls[-1]))
    finally:
        for s in held:
            s.close()
        bridge.stop()
        shutil.rmtree(tmp, ignore_errors=True)


def cpu_ticks(pid, children=False):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    own = int(fields[11]) + int(fields[12])  # utime + stime
    return own + (int(fields[13]) + int(fields[14]) if children else 0)  # + the waited-for children's


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", default=os.path.join(SRC, "build-bench", "quorvane"))
    ap.add_argument("--min-server", default=os.path.join(SRC, "build-bench", "bench", "min_server"))
    ap.add_argument("--client", default=os.path.join(SRC, "build-bench", "bench", "seq_client"))
    ap.add_argument("--seconds", type=float, default=20.0, help="HTTP measurement")
    ap.add_argument("--idle", type=float, default=60.0, help="idle resource window")
    ap.add_argument("--soak", type=float, default=600.0, help="polled run watched for growth")
    ap.add_argument("--no-firmware", action="store_true")
    ap.add_argument("--disconnected", action="store_true",
                    help="only the bridge without a port: status query rate and CPU while polled")
    ap.add_argument("--nonreading", action="store_true",
                    help="only the status query with 64 connections held that never read their answer")
    args = ap.parse_args()
    global CLIENT
    CLIENT = os.path.abspath(args.client)
    if args.disconnected:
        disconnected(args)
        return
    if args.nonreading:
        nonreading(args)
        return

    sim = harness.Sim()
    bridge = harness.Bridge(binary=os.path.abspath(args.bin))
    rig = harness.Rig.__new__(harness.Rig)
    rig.sim, rig.bridge = sim, bridge
    try:
        rig.connect_and_login()
        port = bridge.port
        status_req = ("GET %sstatusdevice HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n\r\n" % (PREFIX, port)).encode()
        body = one_answer(port, status_req, bridge.http_lock)

        mport, mproc = start_min_server(args.min_server, body)
        tmp = tempfile.mkdtemp(prefix="qv-bench-")
        with open(os.path.join(tmp, "status.json"), "wb") as f:
            f.write(b"x" * body)
        pport = free_port()
        pproc = subprocess.Popen(["/usr/bin/python3", "-m", "http.server", str(pport), "--bind", "127.0.0.1",
                                  "--directory", tmp], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            harness.wait_for(lambda: try_connect(pport), 5, what="http.server")
            # One client sends to two servers in turn, request by request: every change of the
            # machine's load hits both alike, and each follows the other (a server that runs after a
            # slow one finds the caches cold).
            status, version = (port, PREFIX + "statusdevice"), (port, PREFIX + "version=")
            minimal, python = (mport, PREFIX + "statusdevice"), (pport, "/status.json")
            bridge_r, min_r = measure([status, minimal], args.seconds / 2)
            version_r, min2_r = measure([version, minimal], args.seconds / 4)
            bridge2_r, python_r = measure([status, python], args.seconds / 4)
            # In turns with and without them, so that the host's load changes hit both alike.
            turns = []
            reopened = 0
            for _ in range(4):
                with IdleHolder(port) as idle:
                    idle_r, min3_r = measure([status, minimal], args.seconds / 8)
                reopened += idle.reopened
                after_r, min4_r = measure([status, minimal], args.seconds / 8)
                turns.append((idle_r, min3_r, after_r, min4_r))
        finally:
            for p in (mproc, pproc):
                p.kill()
                p.wait()

        def line(name, r, ratio=""):
            return "  %-22s %7.0f req/s   p50 %5.0f us   p99 %5.0f us   max %6.0f us" % ((name,) + r) + ratio

        print("status query, sequential, one connection each, two servers in turn (%d-byte body; %.0f s)"
              % (body, args.seconds))
        print(line("bridge", bridge_r))
        print(line("min_server", min_r, "   bridge/min_server %.2f" % (bridge_r[0] / min_r[0])))
        print(line("python3 -m http.server", python_r, "   bridge/http.server %.2f" % (bridge2_r[0] / python_r[0])))
        # The same loop with a fixed answer: what the server loop costs without the status report.
        print(line("bridge, version query", version_r, "   version query/min_server %.2f" % (version_r[0] / min2_r[0])))
        print("eight idle connections held open to the bridge, in 4 turns with and without them "
              "(%d reopened after the bridge closed them):" % reopened)
        for idle_r, min3_r, after_r, min4_r in turns:
            print(line("bridge, 8 idle", idle_r, "   bridge/min_server %.2f" % (idle_r[0] / min3_r[0])))
            print(line("bridge, none idle", after_r, "   bridge/min_server %.2f" % (after_r[0] / min4_r[0])))

        def median(xs):
            xs = sorted(xs)
            return (xs[len(xs) // 2] + xs[(len(xs) - 1) // 2]) / 2

        print("  8 idle / none idle, median of the turns: rate %.2f, p99 %.2f"
              % (median([t[0][0] / t[2][0] for t in turns]), median([t[0][2] / t[2][2] for t in turns])))

        # Idle: connected, telemetry arriving, one status query every 5 s keeps it alive.
        pid = bridge.proc.pid
        hz = os.sysconf("SC_CLK_TCK")
        t0, c0 = time.monotonic(), cpu_ticks(pid)
        while time.monotonic() - t0 < args.idle:
            time.sleep(1)
        dt, dc = time.monotonic() - t0, cpu_ticks(pid) - c0
        print("idle over %.0f s: CPU %.2f %% of one core, VmRSS %d kB" % (dt, 100.0 * dc / hz / dt, harness.vm_rss_kb(pid)))

        if args.soak > 0:
            soak(rig, args.soak)

        if not args.no_firmware:
            image = bytes((i * 7) & 0xFF for i in range(65536))
            blocks = len(image) // 256 + 1  # full blocks and the end block
            t0 = time.monotonic()
            r = bridge.post("cmd=73", image)
            assert r.code == 200, r.raw[:200]
            rig.wait_status(lambda s: s["status"] == "8", 10, "the transfer to start")
            s = rig.wait_status(lambda s: s["status"] == "3", 300, "the transfer to end")
            took = time.monotonic() - t0
            floor = blocks * 0.1
            print("firmware 64 KB: %d blocks in %.1f s (%.0f ms per block); floor %.1f s (100 ms cycle); "
                  "ratio %.2f; rupd %s" % (blocks, took, 1000 * took / blocks, floor, took / floor,
                                           s["statusready"]["rupd"]))
    finally:
        rig.close()


def start_min_server(path, body):
    mport = free_port()
    mproc = subprocess.Popen([path, str(mport), str(body)], stdout=subprocess.PIPE)
    mproc.stdout.readline()
    return mport, mproc


def disconnected(args):
    """No port open, as while the page waits for an adapter: every status query lists the ports.
    The status query against min_server (same body size), then the CPU over --idle seconds of
    the page's polling (a status query every 500 ms)."""
    bridge = harness.Bridge(binary=os.path.abspath(args.bin))
    try:
        port = bridge.port
        status_req = ("GET %sstatusdevice HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n\r\n" % (PREFIX, port)).encode()
        body = one_answer(port, status_req, bridge.http_lock)
        mport, mproc = start_min_server(args.min_server, body)
        try:
            bridge_r, min_r = measure([(port, PREFIX + "statusdevice"), (mport, PREFIX + "statusdevice")],
                                      args.seconds)
        finally:
            mproc.kill()
            mproc.wait()
        print("disconnected status query, sequential, two servers in turn (%d-byte body; %.0f s)" % (body, args.seconds))
        print("  bridge     %7.0f req/s   p50 %5.0f us   p99 %5.0f us   max %6.0f us" % bridge_r)
        print("  min_server %7.0f req/s   p50 %5.0f us   p99 %5.0f us   max %6.0f us   bridge/min_server %.3f"
              % (min_r + (bridge_r[0] / min_r[0],)))
        pid = bridge.proc.pid
        hz = os.sysconf("SC_CLK_TCK")
        t0, c0, k0, n = time.monotonic(), cpu_ticks(pid), cpu_ticks(pid, True), 0
        while time.monotonic() - t0 < args.idle:
            assert bridge.get("statusdevice").code == 200
            n += 1
            time.sleep(0.5)
        dt, dc, dk = time.monotonic() - t0, cpu_ticks(pid) - c0, cpu_ticks(pid, True) - k0
        print("disconnected, polled every 500 ms over %.0f s (%d queries): CPU %.2f %% of one core (%.2f %% with the "
              "processes it started), VmRSS %d kB" % (dt, n, 100.0 * dc / hz / dt, 100.0 * dk / hz / dt,
                                                      harness.vm_rss_kb(pid)))
    finally:
        bridge.stop()


def soak(rig, seconds):
    """The page's polling: the status every 500 ms, its data queries every 5 s; one sample a minute."""
    bridge = rig.bridge
    pid = bridge.proc.pid
    # The panel's configuration in the store, so that the configuration queries have something to say.
    rig.cmd(32)
    rig.wait_status(lambda s: s["status"] == "3", 60, "the configuration read")
    hz = os.sysconf("SC_CLK_TCK")
    data_queries = ["updatestatus", "configstate=", "configstate=ua", "getmessage", "getlog&record=0&count=20"]
    samples = []  # (minute, VmRSS kB, descriptors, CPU % of one core over that minute)
    start = time.monotonic()
    next_sample, ticks, n = start + 60, cpu_ticks(pid), 0
    while time.monotonic() - start < seconds:
        assert bridge.get("statusdevice").code == 200
        n += 1
        if n % 10 == 0:
            assert bridge.get(data_queries[(n // 10) % len(data_queries)]).code == 200
        time.sleep(0.5)
        if time.monotonic() >= next_sample:
            t = cpu_ticks(pid)
            samples.append((len(samples) + 1, harness.vm_rss_kb(pid), harness.fd_count(pid), 100.0 * (t - ticks) / hz / 60))
            ticks, next_sample = t, next_sample + 60
    print("soak, %.0f s polled as the page polls (%d status queries):" % (seconds, n))
    for minute, rss, fds, cpu in samples:
        print("  minute %2d: VmRSS %5d kB, %d descriptors, CPU %.2f %%" % (minute, rss, fds, cpu))
    if len(samples) >= 2:
        print("  growth from minute 1 to the end: VmRSS %+d kB, descriptors %+d"
              % (samples[-1][1] - samples[0][1], samples[-1][2] - samples[0][2]))


def one_answer(port, raw, lock):
    """Body size of one answer."""
    with lock:
        s = socket.create_connection(("127.0.0.1", port), timeout=5)
        s.sendall(raw)
        data = b""
        while True:
            c = s.recv(65536)
            if not c:
                break
            data += c
        s.close()
    return len(data) - data.index(b"\r\n\r\n") - 4


def try_connect(port):
    try:
        socket.create_connection(("127.0.0.1", port), timeout=1).close()
        return True
    except OSError:
        return False


if __name__ == "__main__":
    main()
