#!/usr/bin/python3
"""The status query while the port is being opened, as many tabs poll it.

  bench/connect_bench.py --bin build-bench/quorvane [--clients 80] [--opens 8]

The bridge is connected to the simulated panel; --clients threads each poll the status query
(one connection per request, a pause of --pause ms between requests) while another thread
connects to the panel's port again (cmd 11) every --every seconds. Latencies of the status
queries sent while an open and the line's settle time (2.5 s from the connect) were under way
are reported apart from the others: p50, p99 and the worst, and the connect query's own time.
"""
import argparse
import os
import socket
import sys
import threading
import time

SRC = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
sys.path.insert(0, os.path.join(SRC, "tests", "e2e"))
os.environ.setdefault("QUORVANE_SRC", SRC)
import harness  # noqa: E402

PREFIX = harness.PREFIX


def ask(port, target, timeout=30):
    """Seconds taken by one GET, answer read to its end."""
    t0 = time.monotonic()
    s = socket.create_connection(("127.0.0.1", port), timeout=timeout)
    try:
        s.sendall(("GET %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n\r\n" % (target, port)).encode())
        while s.recv(65536):
            pass
    finally:
        s.close()
    return time.monotonic() - t0


def pct(xs, p):
    xs = sorted(xs)
    return xs[min(len(xs) - 1, int(len(xs) * p))] if xs else float("nan")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", default=os.path.join(SRC, "build-bench", "quorvane"))
    ap.add_argument("--clients", type=int, default=80)
    ap.add_argument("--opens", type=int, default=8)
    ap.add_argument("--every", type=float, default=4.0, help="seconds between connects")
    ap.add_argument("--pause", type=float, default=100.0, help="ms between one client's requests")
    args = ap.parse_args()

    rig = harness.Rig.__new__(harness.Rig)
    rig.sim = harness.Sim()
    rig.bridge = harness.Bridge(binary=os.path.abspath(args.bin))
    try:
        rig.connect()
        port, path = rig.bridge.port, rig.sim.path()
        stop = threading.Event()
        samples = []  # (start, seconds)
        lock = threading.Lock()
        failures = [0]

        def client():
            while not stop.is_set():
                t = time.monotonic()
                try:
                    took = ask(port, PREFIX + "statusdevice")
                    with lock:
                        samples.append((t, took))
                except OSError:
                    with lock:
                        failures[0] += 1
                stop.wait(args.pause / 1000.0)

        threads = [threading.Thread(target=client, daemon=True) for _ in range(args.clients)]
        for t in threads:
            t.start()
        time.sleep(2.0)
        windows, connects = [], []
        for _ in range(args.opens):
            t = time.monotonic()
            connects.append(ask(port, PREFIX + "cmd=11&com=" + path))
            windows.append((t, t + 2.5))
            time.sleep(args.every)
        stop.set()
        for t in threads:
            t.join(30)

        def during(t):
            return any(a <= t < b for a, b in windows)
        inside = [d * 1000 for t, d in samples if during(t)]
        outside = [d * 1000 for t, d in samples if not during(t)]
        print("%d clients polling the status query (pause %.0f ms), %d connects to the open port, %d failed requests"
              % (args.clients, args.pause, args.opens, failures[0]))
        for name, xs in (("during an open", inside), ("otherwise", outside)):
            print("  %-15s %6d queries   p50 %7.1f ms   p99 %7.1f ms   max %7.1f ms"
                  % (name, len(xs), pct(xs, 0.5), pct(xs, 0.99), max(xs) if xs else float("nan")))
        ms = [c * 1000 for c in connects]
        print("  connect query   p50 %7.1f ms   max %7.1f ms" % (pct(ms, 0.5), max(ms)))
    finally:
        rig.close()


if __name__ == "__main__":
    main()
