#!/usr/bin/python3
"""HTTP and resource benchmark of the bridge against the simulated panel.

  bench/http_bench.py --bin build-bench/quorvane --min-server build-bench/bench/min_server

1. The status query answered sequentially, one connection per request, by the bridge connected
   to the simulated panel (telemetry streaming), by min_server answering a buffer of the same
   size, and by `python3 -m http.server` serving a file of the same size: rates, ratios and the
   bridge's p50/p99 latency.
2. A connected, idle bridge over --idle seconds: CPU share of one core and VmRSS.
3. Firmware transfer of a 64 KB image, against the floor of one block per engine cycle.
"""
import argparse
import os
import socket
import subprocess
import sys
import tempfile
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


def one_request(port, raw):
    t0 = time.perf_counter()
    s = socket.create_connection(("127.0.0.1", port), timeout=5)
    s.sendall(raw)
    n = 0
    while True:
        c = s.recv(65536)
        if not c:
            break
        n += len(c)
    s.close()
    return time.perf_counter() - t0, n


def measure(port, raw, seconds, lock=None):
    """Sequential requests for `seconds`; (rate per second, sorted latencies, bytes per answer)."""
    lat = []
    size = 0
    end = time.perf_counter() + seconds
    start = time.perf_counter()
    while time.perf_counter() < end:
        if lock:
            with lock:
                dt, size = one_request(port, raw)
        else:
            dt, size = one_request(port, raw)
        lat.append(dt)
    took = time.perf_counter() - start
    lat.sort()
    return len(lat) / took, lat, size


def pct(lat, p):
    return lat[min(len(lat) - 1, int(len(lat) * p / 100))] * 1e6


def cpu_ticks(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])  # utime + stime


def vm_rss_kb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", default=os.path.join(SRC, "build-bench", "quorvane"))
    ap.add_argument("--min-server", default=os.path.join(SRC, "build-bench", "bench", "min_server"))
    ap.add_argument("--seconds", type=float, default=5.0, help="per HTTP measurement")
    ap.add_argument("--idle", type=float, default=60.0, help="idle resource window")
    ap.add_argument("--no-firmware", action="store_true")
    args = ap.parse_args()

    sim = harness.Sim()
    bridge = harness.Bridge(binary=os.path.abspath(args.bin))
    rig = harness.Rig.__new__(harness.Rig)
    rig.sim, rig.bridge = sim, bridge
    results = {}
    try:
        rig.connect_and_login()
        port = bridge.port
        status_req = ("GET %sstatusdevice HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n\r\n" % (PREFIX, port)).encode()
        one_request(port, status_req)
        # The keep-alive thread of the harness shares the bridge; hold its lock per request.
        rate_b, lat_b, size = measure(port, status_req, args.seconds, bridge.http_lock)
        body = size - one_answer_head(port, status_req, bridge.http_lock)
        results["bridge"] = rate_b

        mport = free_port()
        mproc = subprocess.Popen([args.min_server, str(mport), str(body)], stdout=subprocess.PIPE)
        mproc.stdout.readline()
        try:
            rate_m, _, _ = measure(mport, status_req, args.seconds)
        finally:
            mproc.kill()
            mproc.wait()

        tmp = tempfile.mkdtemp(prefix="qv-bench-")
        with open(os.path.join(tmp, "status.json"), "wb") as f:
            f.write(b"x" * body)
        pport = free_port()
        pproc = subprocess.Popen(["/usr/bin/python3", "-m", "http.server", str(pport), "--bind", "127.0.0.1",
                                  "--directory", tmp], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            harness.wait_for(lambda: try_connect(pport), 5, what="http.server")
            preq = ("GET /status.json HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n\r\n" % pport).encode()
            rate_p, _, _ = measure(pport, preq, args.seconds)
        finally:
            pproc.kill()
            pproc.wait()

        print("status query, sequential, one connection each (%d-byte body, %.0f s each)" % (body, args.seconds))
        print("  bridge       %8.0f req/s   p50 %6.0f us   p99 %6.0f us   max %6.0f us"
              % (rate_b, pct(lat_b, 50), pct(lat_b, 99), lat_b[-1] * 1e6))
        print("  min_server   %8.0f req/s   bridge/min_server  %.2f" % (rate_m, rate_b / rate_m))
        print("  http.server  %8.0f req/s   bridge/http.server %.2f" % (rate_p, rate_b / rate_p))

        # Idle: connected, telemetry arriving, one status query every 5 s keeps it alive.
        pid = bridge.proc.pid
        hz = os.sysconf("SC_CLK_TCK")
        t0, c0 = time.monotonic(), cpu_ticks(pid)
        while time.monotonic() - t0 < args.idle:
            time.sleep(1)
        dt, dc = time.monotonic() - t0, cpu_ticks(pid) - c0
        print("idle over %.0f s: CPU %.2f %% of one core, VmRSS %d kB" % (dt, 100.0 * dc / hz / dt, vm_rss_kb(pid)))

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


def one_answer_head(port, raw, lock):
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
    return data.index(b"\r\n\r\n") + 4


def try_connect(port):
    try:
        socket.create_connection(("127.0.0.1", port), timeout=1).close()
        return True
    except OSError:
        return False


if __name__ == "__main__":
    main()
