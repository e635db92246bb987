#!/usr/bin/python3
"""Runs the bridge against the simulated panel.

    /usr/bin/python3 tools/demo.py [--connect] [--bin PATH] [--sim-arg ARG ...] [bridge switches ...]

Starts tools/sim_panel.py on a fresh pseudo-terminal and ./build/quorvane in the repo root, prints
the port to pick in the interface and the web address, keeps the bridge alive while no browser
polls it, and stops both on Ctrl-C (or when the bridge ends). Bridge switches such as "ds" or
"dr" are passed on.
"""
import argparse
import os
import re
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
PREFIX = "/tuning/device?id=-1&"


def process_tree(pid):
    """pid and its descendants."""
    todo, seen = [pid], []
    while todo:
        p = todo.pop()
        seen.append(p)
        try:
            for tid in os.listdir("/proc/%d/task" % p):
                with open("/proc/%d/task/%s/children" % (p, tid)) as f:
                    todo += [int(c) for c in f.read().split()]
        except OSError:
            pass
    return seen


def listening_port(pid, lo=8080, hi=8099):
    """The TCP port from lo to hi that pid (or a descendant) listens on, or None.

    Found through /proc, so it is right even while other bridges use neighbouring ports."""
    inodes = set()
    for p in process_tree(pid):
        try:
            fds = os.listdir("/proc/%d/fd" % p)
        except OSError:
            continue
        for fd in fds:
            try:
                m = re.match(r"socket:\[(\d+)\]", os.readlink("/proc/%d/fd/%s" % (p, fd)))
            except OSError:
                continue
            if m:
                inodes.add(m.group(1))
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            with open(table) as f:
                rows = f.read().splitlines()[1:]
        except OSError:
            continue
        for row in rows:
            col = row.split()
            port = int(col[1].split(":")[1], 16)
            if col[3] == "0A" and col[9] in inodes and lo <= port <= hi:
                return port
    return None


def get(port, query, timeout=5.0):
    s = socket.create_connection(("127.0.0.1", port), timeout=timeout)
    try:
        s.sendall(("GET %s%s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n\r\n" % (PREFIX, query, port)).encode())
        data = b""
        while True:
            c = s.recv(65536)
            if not c:
                return data.partition(b"\r\n\r\n")[2]
            data += c
    finally:
        s.close()


def relink(link, target):
    """Points link at target in one step, so the name never leads nowhere for a moment."""
    tmp = "%s.new%d" % (link, os.getpid())
    try:
        os.symlink(target, tmp)
        os.replace(tmp, link)
    except OSError as e:
        print("  could not re-link %s to %s: %s" % (link, target, e), file=sys.stderr, flush=True)


def open_page(url):
    """Opens the interface in a desktop browser when there is a desktop and the bridge did not."""
    if os.environ.get("SUDO_USER"):
        return  # the bridge opens it as the sudo caller
    if not (os.environ.get("DISPLAY") or os.environ.get("WAYLAND_DISPLAY")):
        print("  no desktop here: open %s in a browser" % url, flush=True)
        return
    for opener in ("xdg-open", "x-www-browser", "sensible-browser"):
        for d in os.environ.get("PATH", "").split(os.pathsep):
            if os.access(os.path.join(d, opener), os.X_OK):
                subprocess.Popen([opener, url], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                 start_new_session=True)
                return
    print("  no browser found: open %s in a browser" % url, flush=True)


def main():
    ap = argparse.ArgumentParser(description="The bridge against the simulated panel.")
    ap.add_argument("--bin", default=os.path.join(ROOT, "build", "quorvane"), help="bridge binary")
    ap.add_argument("--connect", action="store_true", help="connect the bridge to the panel at once")
    ap.add_argument("--sim-arg", action="append", default=[], help="option for sim_panel.py (repeatable)")
    ap.add_argument("switches", nargs="*", help="bridge switches (ds, dr, dh, ...)")
    args = ap.parse_args()

    # Set before the adapter link exists, so that an early SIGTERM still removes it.
    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    tmp = tempfile.mkdtemp(prefix="qv-demo-")
    ctl = os.path.join(tmp, "ctl.sock")
    sim = subprocess.Popen([sys.executable, os.path.join(ROOT, "tools", "sim_panel.py"), "--quiet", "--orphan-exit", "--ctl", ctl,
                            "--log", os.path.join(tmp, "panel.jsonl")] + args.sim_arg,
                           stdout=subprocess.PIPE, text=True, start_new_session=True)
    pty_path = sim.stdout.readline().split()[1]
    sim.stdout.readline()
    # The bridge lists /dev/*USB* and /dev/*ACM* only; a link there makes the panel show up in the
    # interface's port list like a real adapter (needs root, as the bridge itself does).
    link = "/dev/ttyUSBsim%d" % os.getpid()
    try:
        os.symlink(pty_path, link)
        pty_path = link
    except OSError:
        link = None

    def follow_hangups():
        # A hang-up gives the panel a new terminal, as an unplugged and replugged adapter does;
        # the adapter name must then lead to the new one, or reconnecting from the port list fails.
        for out in sim.stdout:
            if out.startswith("pty ") and link:
                relink(link, out.split()[1])
    threading.Thread(target=follow_hangups, daemon=True).start()
    env = dict(os.environ)
    bridge = subprocess.Popen([args.bin] + args.switches, cwd=ROOT, env=env, start_new_session=True)
    port = None
    for _ in range(100):
        port = listening_port(bridge.pid)
        if port or bridge.poll() is not None:
            break
        time.sleep(0.05)
    if not port:
        print("the bridge did not start listening", file=sys.stderr)
        bridge.kill()
        sim.terminate()
        if link:
            try:
                os.unlink(link)
            except OSError:
                pass
        return 1

    print("\n  simulated panel on  %s" % pty_path)
    print("  web interface at    http://127.0.0.1:%d/" % port)
    print("  panel password      123456 (unless --sim-arg=--password=...)")
    print("  panel control       %s (one command per line; 'help' lists them)" % ctl)
    print("  panel records       %s\n" % os.path.join(tmp, "panel.jsonl"), flush=True)
    if args.connect:
        print(get(port, "cmd=11&com=" + pty_path).decode("utf-8", "replace"), flush=True)
    open_page("http://127.0.0.1:%d/" % port)

    def keep_alive():
        # Without a browser polling it, the bridge would end after 15 s.
        while not stop.wait(5):
            try:
                get(port, "statusdevice")
            except OSError:
                pass
    threading.Thread(target=keep_alive, daemon=True).start()

    try:
        while not stop.is_set() and bridge.poll() is None and sim.poll() is None:
            time.sleep(0.2)
    except KeyboardInterrupt:
        pass
    stop.set()
    if bridge.poll() is None:
        try:
            get(port, "exit", 2)
        except OSError:
            pass
        try:
            bridge.wait(5)
        except subprocess.TimeoutExpired:
            bridge.kill()
            bridge.wait()
    if sim.poll() is None:
        sim.send_signal(signal.SIGINT)
        try:
            sim.wait(3)
        except subprocess.TimeoutExpired:
            sim.kill()
    if link:
        try:
            os.unlink(link)
        except OSError:
            pass
    print("stopped; the panel's records are in %s" % os.path.join(tmp, "panel.jsonl"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
