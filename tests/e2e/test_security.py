#!/usr/bin/python3
"""Security properties of the real bridge: no secret in its traces, no disk write outside the
listed USB disks, no file outside js/, and no listening on other addresses than loopback."""
import json
import os
import re
import shutil
import socket
import subprocess
import tempfile
import time
import unittest

import harness
from harness import OK, PREFIX, Bridge, Rig, sim_panel, upload_encoding, wait_for

PANEL_PASSWORD = "Kx9pQz"
WRONG_PASSWORD = "Wr0ngPw42"
NEW_PASSWORD = "Zt5rWq"
LONG_PASSWORD = "L0ngPw" + "q7" * 29  # 64 characters
CRY_PASSWORD = "CryPw51x"
# Values of password-class settings (!!, ks1, ks2, ks3) as they pass through every route.
PANEL_SECRETS = {"ks1": "Ks1Secret77", "ks2": "Ks2Secret88", "!!": "BangSecret99", "ks3": "Ks3Secret66"}
POSTED_SECRETS = {"ks1": "NewKs1Val31", "!!": "NewBang32"}
UPLOADED_SECRET = "UpKs2Val41"
PACKAGE_SECRET = "CryKs1Val52"


def escaped(data):
    """Packet bytes as the traces show them."""
    out = []
    for b in data:
        out.append("<START>" if b == 0x7E else "<END>" if b == 0x7F else
                   chr(b) if 0x20 <= b < 0x7F else "<%02x>" % b)
    return "".join(out)


class Secrets(unittest.TestCase):
    """Every trace switch on; every way a secret can travel is taken once."""

    def test_no_secret_reaches_the_output(self):
        config = ["SV3.15", "vc-84", "zn1-1", "rl1-3.10"] + ["%s-%s" % kv for kv in PANEL_SECRETS.items()]
        rig = Rig(sim_args=("--password", PANEL_PASSWORD), bridge_args=("ds", "dr", "dh"))
        try:
            rig.sim("config-lines " + json.dumps(config))
            rig.connect()
            # A refused password, then the right one.
            self.assertNotEqual(rig.login(WRONG_PASSWORD), OK)
            self.assertEqual(rig.login(PANEL_PASSWORD), OK)
            rig.wait_code(3)

            # The panel's configuration comes in, goes out as JSON and as a file.
            self.assertEqual(rig.cmd(32), OK)
            rig.wait_code(3, 20)
            cfg = rig.get("configstate=")
            self.assertEqual(cfg.code, 200)
            self.assertEqual(rig.get("configstate=ks").code, 200)
            self.assertEqual(rig.bridge.post("cmd=2", b"").code, 200)
            self.assertEqual(rig.bridge.post("cmd=3", b"").code, 200)

            # Changes from the browser and from an uploaded file, written to the panel.
            items = ",".join('{"key":"%s","subvalues":[{"value":"%s","index":1}]}' % kv
                             for kv in POSTED_SECRETS.items())
            self.assertEqual(rig.bridge.post("configset", ('{"config":[%s]}' % items).encode()).code, 200)
            rig.sim.set_mark()
            self.assertEqual(rig.cmd(31), OK)
            rig.wait_rx(lambda b: any(b"NewKs1Val31" in x for x in b), 15, "the posted ks1 at the panel")
            rig.wait_write()
            upload = b"Vantrel-Conf.Korvid5.alt.core\r\nfe\r\nks2-" + UPLOADED_SECRET.encode() + b"\r\nzn1-2\r\n"
            self.assertEqual(rig.bridge.post("cmd=4", upload_encoding(upload)).code, 200)
            self.assertEqual(rig.get("configstate=").code, 200)
            rig.sim.set_mark()
            self.assertEqual(rig.cmd(31), OK)
            rig.wait_rx(lambda b: any(UPLOADED_SECRET.encode() in x for x in b), 15, "the uploaded ks2 at the panel")

            # An encrypted package opened with its password.
            text = b"Vantrel-Conf.Korvid5.alt.core\r\nfe\r\nks1-" + PACKAGE_SECRET.encode() + b"\r\n"
            package = sim_panel.make_cry(text, CRY_PASSWORD)
            self.assertEqual(rig.bridge.post("cmd=4&file=conf.cry", upload_encoding(package)).code, 200)
            rig.wait_status(lambda s: s["status"] == "11", 5, "the package waiting for its password")
            self.assertEqual(rig.cmd(12, "&pass=" + CRY_PASSWORD), OK)
            self.assertEqual(rig.get("configstate=").code, 200)

            # Password packets of command 23, both lengths.
            rig.sim.set_mark()
            self.assertEqual(rig.cmd(23, "&pass=" + LONG_PASSWORD), OK)
            self.assertEqual(rig.cmd(23, "&pass=" + NEW_PASSWORD), OK)
            rig.wait_rx(lambda b: any(NEW_PASSWORD.encode() in x for x in b), 10, "the new password at the panel")
            tokens = [r["body"].encode("latin-1") for r in rig.sim.records()
                      if r["dir"] == "rx" and r["body"][4:5] == "B" and r["body"][5:6] == "\x82"]
            time.sleep(0.5)
            out = "\n".join(rig.bridge.output())
        finally:
            rig.close()

        self.assertTrue(tokens, "no password token reached the panel")
        self.assertIn("PK7_OUT_CMD", out)
        self.assertIn("JSON_IN", out)
        secrets = [PANEL_PASSWORD, WRONG_PASSWORD, NEW_PASSWORD, LONG_PASSWORD, CRY_PASSWORD, UPLOADED_SECRET,
                   PACKAGE_SECRET] + list(PANEL_SECRETS.values()) + list(POSTED_SECRETS.values())
        for secret in secrets:
            with self.subTest(secret=secret):
                self.assertFalse(secret in out, "in the output:\n" + self.context(out, secret))
        for token in tokens:
            shown = escaped(token[7:])
            with self.subTest(token=shown):
                self.assertFalse(shown[:48] in out, "the password token is in the trace:\n" + self.context(out, shown[:48]))

    def test_secrets_cut_across_reads_stay_hidden(self):
        secrets = {"ks1": "Qz7Wv9Kp3Lm", "ks2": "Hy4Tn8Rc2Df", "!!": "Bx6Gm1Sj5Vw"}
        config = ["SV3.15", "zn1-1"] + ["%s-%s" % kv for kv in secrets.items()] + ["rl1-3.10"]
        rig = Rig(bridge_args=("ds", "dr", "dh"))
        try:
            rig.sim("config-lines " + json.dumps(config))
            rig.connect_and_login()
            # Every packet in pieces of 5 bytes, each read by a read of its own.
            rig.sim("cut 5 250")
            self.assertEqual(rig.cmd(32), OK)
            rig.wait_code(3, 60)
            rig.sim("cut 0 0")
            out = [l for l in rig.bridge.output() if "<<<PK7_IN_SRC" in l]
        finally:
            rig.close()
        self.assertTrue(any("rl1-" in l or "l1-3" in l for l in out), "the read was not traced")
        text = "\n".join(out)
        for value in secrets.values():
            for i in range(len(value) - 3):
                with self.subTest(piece=value[i:i + 4]):
                    self.assertFalse(value[i:i + 4] in text, "in the trace:\n" + self.context(text, value[i:i + 4]))

    def test_secrets_stay_hidden_however_their_readers_take_them(self):
        """The shapes each reader takes and a masker reading by other rules would miss."""
        rig = Rig(bridge_args=("ds", "dr", "dh"))
        try:
            rig.connect_and_login()
            bodies = [
                # The reader takes the item's key and the value from its subvalues.
                b'{"config":[{"key":"ks1","subvalues":[{"key":"zz","value":"LeakA1x","index":0}]}]}',
                b'{"config": [{"subvalues": [{"value": "LeakB2x", "index": 1}], "key": "!!"}]}',
            ]
            for body in bodies:
                self.assertEqual(rig.bridge.post("configset", body).json(), OK)
            self.assertEqual(rig.cmd(100, "&text=PS-654321"), OK)
            rig.cmd(12, "&pass=abc&LeakC3x")
            upload = (b"Vantrel-Conf.Korvid5.alt.core\r\n ks1-LeakD4x\r\n\tks2 -LeakE5x\r\n"
                      b"k\x00s3-LeakF6x\r\n!\r!-LeakG7x\r\n")
            self.assertEqual(rig.bridge.post("cmd=4", upload_encoding(upload)).code, 200)
            # The page still sees the values, under the keys without their blanks.
            got = {it["key"]: [s["value"] for s in it["subvalues"]]
                   for it in rig.get_json("configstate=")["result"]["config"]}
            time.sleep(0.5)
            out = "\n".join(rig.bridge.output())
        finally:
            rig.close()
        self.assertEqual([got.get(k) for k in ("ks1", "ks2", "ks3", "!!")],
                         [["LeakD4x"], ["LeakE5x"], ["LeakF6x"], ["LeakG7x"]])
        self.assertIn("JSON_IN", out)
        for secret in ("LeakA1x", "LeakB2x", "654321", "LeakC3x", "LeakD4x", "LeakE5x", "LeakF6x", "LeakG7x"):
            with self.subTest(secret=secret):
                self.assertFalse(secret in out, "in the output:\n" + self.context(out, secret))

    @staticmethod
    def context(out, needle):
        lines = out.splitlines()
        hits = [i for i, l in enumerate(lines) if needle in l][:3]
        # The HTTP traces put the text on the lines after their label.
        return "\n".join("  " + " | ".join(x[:160] for x in lines[max(0, i - 6):i + 1]) for i in hits)


class DiskAndFiles(unittest.TestCase):
    """The bridge in a working directory of its own, so that a wrong path would land nearby."""

    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.mkdtemp(prefix="qv-sec-")
        cls.cwd = os.path.join(cls.root, "work")
        os.makedirs(os.path.join(cls.cwd, "js", "sub"))
        os.makedirs(os.path.join(cls.cwd, "devs"))
        with open(os.path.join(cls.cwd, "js", "index.html"), "w") as f:
            f.write("<html>index</html>")
        with open(os.path.join(cls.cwd, "js", "site.css"), "w") as f:
            f.write("body{}")
        # A directory whose name begins like js's: "js" + "x/leak.css" would name a file in it.
        os.makedirs(os.path.join(cls.cwd, "jsx"))
        with open(os.path.join(cls.cwd, "jsx", "leak.css"), "w") as f:
            f.write("SECRET-CONTENT")
        for name in ("secret.css", "secret.js", "secret.png"):
            for d in (cls.cwd, cls.root):
                with open(os.path.join(d, name), "w") as f:
                    f.write("SECRET-CONTENT")
        cls.disk = os.path.join(cls.root, "disk")  # a directory, but no USB disk
        os.makedirs(cls.disk)
        cls.bridge = Bridge(cwd=cls.cwd)

    @classmethod
    def tearDownClass(cls):
        cls.bridge.stop()
        shutil.rmtree(cls.root, ignore_errors=True)

    def snapshot(self):
        found = set()
        for d, _, files in os.walk(self.root):
            for f in files:
                found.add(os.path.relpath(os.path.join(d, f), self.root))
        # The disk lister's complaints are the bridge's own log, not a disk write.
        return found - {os.path.join("work", "error.log")}

    def test_static_files_stay_below_js(self):
        self.assertIn(b"body{}", self.bridge.request("GET", "/site.css").body)
        for target in ["/../secret.css", "/../secret.js", "/../secret.png", "/./../secret.css",
                       "/sub/../../secret.css", "/sub/../../../secret.css", "/..//secret.css",
                       "/../work/js/../secret.css", "/..%2fsecret.css", "/%2e%2e/secret.css",
                       "x/leak.css", "x/../secret.css", "", "x" + PREFIX + "version="]:
            with self.subTest(target):
                r = self.bridge.request("GET", target)
                self.assertNotIn(b"SECRET-CONTENT", r.raw)
                # A target that is not a path is no request at all.
                self.assertEqual(r.code, 404 if target.startswith("/") else 400, r.raw[:200])

    def test_unknown_queries_never_print_a_password(self):
        self.bridge.get("nosuch&pass=Unk1Secret")
        self.bridge.post("nosuch&pass=Unk2Secret", b"")
        expected = ["%s UNKNOWN QUERY: %snosuch&pass=" % (m, PREFIX) for m in ("GET", "POST")]

        def notices():
            out = "\n".join(self.bridge.output())
            return all(n in out for n in expected) and out
        self.assertNotIn("Secret", wait_for(notices, 5, 0.05, "the two notices"))

    def test_disk_writes_outside_usb_disks_write_nothing(self):
        before = self.snapshot()
        d = self.disk
        enc = d.replace("/", "%2F")
        posts = [
            "cmd=71&drive=%s&file=fw.bin" % d, "cmd=73&drive=%s&file=fw.bin" % d, "cmd=71&drive=%s" % d,
            "cmd=73&drive=%s&file=../escaped.bin" % d, "cmd=71&drive=%s&file=sub/x.bin" % d,
            "cmd=71&drive=%s&file=.." % d, "cmd=73&drive=%s&file=%%2E%%2E%%2Fescaped2.bin" % d,
            "cmd=71&drive=%s&file=enc.bin" % enc, "cmd=71&drive=&file=rooted.bin",
            "cmd=71&drive=..&file=up.bin", "cmd=71&drive=js&file=x.bin",
        ]
        for q in posts:
            with self.subTest(q):
                self.assertEqual(self.bridge.post(q, b"FIRMWARE").code, 200)
        for q in ["cmd=5&drive=" + d, "cmd=5&drive=" + enc, "cmd=5&drive=" + d + "/..", "cmd=5&drive=js",
                  "cmd=5&drive="]:
            with self.subTest(q):
                r = self.bridge.get(q)
                self.assertEqual(r.json()["result"], "error", r.body)
        self.bridge.get("version=")  # the last POST has been carried out once this is answered
        self.assertEqual(self.snapshot() - before, set())
        self.assertFalse(os.path.exists("/rooted.bin"))
        self.assertFalse(os.path.exists("/clock.txt"))
        self.assertIsNone(self.bridge.proc.poll())


class FakeDisks(unittest.TestCase):
    """A disk lister reporting directories as USB sticks: what a stick carries, its label bytes or
    a symbolic link, must neither break the listing nor lead a write off the stick."""

    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.mkdtemp(prefix="qv-disks-")
        cls.stick = os.path.join(cls.root, "stick")
        cls.outside = os.path.join(cls.root, "outside.txt")
        work = os.path.join(cls.root, "work")
        bindir = os.path.join(cls.root, "bin")
        for d in (cls.stick, os.path.join(work, "js"), bindir):
            os.makedirs(d)
        with open(os.path.join(work, "js", "index.html"), "w") as f:
            f.write("<html>index</html>")
        listing = [
            'NAME="/dev/sdx" LABEL="" TRAN="usb" TYPE="disk" MOUNTPOINT=""',
            'NAME="/dev/sdx1" LABEL="\\xc0\\xe1" TRAN="" TYPE="part" MOUNTPOINT="%s"' % cls.stick,
            'NAME="/dev/sdy" LABEL="" TRAN="usb" TYPE="disk" MOUNTPOINT=""',
            'NAME="/dev/sdy1" LABEL="y" TRAN="" TYPE="part" MOUNTPOINT="/media/\\xff"',
        ]
        cls.bridge = harness.bridge_with_disks(work, bindir, listing)

    @classmethod
    def tearDownClass(cls):
        cls.bridge.stop()
        shutil.rmtree(cls.root, ignore_errors=True)

    def setUp(self):
        for name in os.listdir(self.stick):
            os.unlink(os.path.join(self.stick, name))
        with open(self.outside, "w") as f:
            f.write("KEEP")

    def test_listing_is_utf8_whatever_the_lister_reports(self):
        r = self.bridge.get("getdisk")
        self.assertEqual(json.loads(r.body.decode("utf-8")),
                         {"result": {"disks": [{"name": self.stick, "label": "Аб"}]}})
        wait_for(lambda: any("mount point not valid UTF-8, left out: /media/\\xff" in l
                             for l in self.bridge.output()), 5, 0.1, "the notice of the left-out disk")

    def test_a_link_on_the_stick_is_refused_and_nothing_is_written(self):
        os.symlink(self.outside, os.path.join(self.stick, "CONFIG.INI"))
        os.symlink(self.outside, os.path.join(self.stick, "fw.bin"))
        os.symlink(self.outside, os.path.join(self.stick, "V_FIRM.bin"))
        r = self.bridge.get("cmd=5&drive=" + self.stick)
        self.assertEqual(r.json(), {"result": "error", "description": "Выбранный диск не подключён"})
        for q in ("cmd=73&drive=%s&file=fw.bin" % self.stick, "cmd=71&drive=" + self.stick):
            self.assertEqual(self.bridge.post(q, b"FIRMWARE").code, 200)
        self.bridge.get("version=")  # the uploads have been carried out once this is answered
        with open(self.outside) as f:
            self.assertEqual(f.read(), "KEEP")
        self.assertEqual(sorted(os.listdir(self.stick)), ["CONFIG.INI", "V_FIRM.bin", "fw.bin"])
        self.assertTrue(all(os.path.islink(os.path.join(self.stick, n)) for n in os.listdir(self.stick)))
        refusal = "not a USB disk, nothing written: " + self.stick
        wait_for(lambda: sum(refusal in l for l in self.bridge.output()) == 2, 5, 0.05, "a refusal per upload")

        # Without the links the same stick takes the files.
        self.setUp()
        self.assertEqual(self.bridge.get("cmd=5&drive=" + self.stick).json(), OK)
        self.assertEqual(sorted(os.listdir(self.stick)), ["CONFIG.INI", "clock.txt"])


class RootInAFolderOthersWrite(unittest.TestCase):
    """`sudo quorvane` started in a folder that another user has filled with links: what they lead
    to stays as it was, and nothing tells what root's folders hold."""

    def setUp(self):
        if os.geteuid() != 0:
            self.skipTest("needs root")
        self.root = tempfile.mkdtemp(prefix="qv-shared-")
        self.addCleanup(shutil.rmtree, self.root, True)
        self.work = os.path.join(self.root, "work")
        bindir = os.path.join(self.root, "bin")
        self.private = os.path.join(self.root, "private")  # as /root
        for d in (os.path.join(self.work, "js", "sub"), bindir, os.path.join(self.private, "x"),
                  os.path.join(self.private, "y")):
            os.makedirs(d)
        os.chmod(self.work, 0o1777)
        os.chmod(self.private, 0o700)
        with open(os.path.join(self.work, "js", "index.html"), "w") as f:
            f.write("<html>index</html>")
        with open(os.path.join(self.private, "x", "lock.txt"), "w"):
            pass
        self.kept = {}
        for name in ("shadow", "config.css", "lines.txt"):
            path = os.path.join(self.private, name)
            with open(path, "w") as f:
                f.write("ROOT-ONLY " + name)
            os.chmod(path, 0o600)
            os.utime(path, (1000000000, 1000000000))
            self.kept[path] = os.stat(path)
        links = {"error.log": "shadow", "browser.log": "lines.txt", "js/x.css": "config.css",
                 "js/sub/up.css": "../../../private/config.css"}
        for name, target in links.items():
            os.symlink(target if "/" in target else os.path.join(self.private, target),
                       os.path.join(self.work, name))
        self.links = [os.path.join(self.work, n) for n in links]
        # A browser start and a disk listing that complain, as real ones do.
        for tool in ("su", "lsblk"):
            with open(os.path.join(bindir, tool), "w") as f:
                f.write("#!/bin/sh\necho %s-chatter\necho %s-complaint >&2\n" % (tool, tool))
            os.chmod(os.path.join(bindir, tool), 0o755)
        self.bridge = Bridge(cwd=self.work, extra_env={
            "SUDO_USER": "alice", "PATH": bindir + os.pathsep + os.environ.get("PATH", "")})
        self.addCleanup(self.bridge.stop)

    def test_links_lead_root_nowhere(self):
        b = self.bridge
        for target in ("/x.css", "/sub/up.css"):
            with self.subTest(target):
                r = b.request("GET", target)
                self.assertEqual(r.code, 404)
                self.assertNotIn(b"ROOT-ONLY", r.raw)
        self.assertEqual(b.get("getdisk").body, b'{"result":{"disks":[ ]}}')
        # The lock test answers alike whether root's folder holds the file or not.
        answers = {b.get("cmd=5&drive=" + os.path.join(self.private, d)).body for d in ("x", "y")}
        self.assertEqual(len(answers), 1, answers)
        for name in ("browser.log", "error.log"):
            notice = "%s is not a plain file of its own: left untouched" % name
            wait_for(lambda: any(l.endswith(notice) for l in b.output()), 5, 0.05, notice)
        self.assertIsNone(b.stop())
        for path, st in self.kept.items():
            self.assertEqual(os.stat(path), st, path)
        self.assertTrue(all(os.path.islink(l) for l in self.links))
        console = "\n".join(b.output())
        self.assertNotIn("chatter", console)
        self.assertNotIn("complaint", console)


class LoopbackOnly(unittest.TestCase):
    def test_listening_socket_is_bound_to_loopback(self):
        bridge = Bridge()
        try:
            addrs = []
            for table in ("tcp", "tcp6"):
                try:
                    with open("/proc/%d/net/%s" % (bridge.proc.pid, table)) as f:
                        rows = f.read().splitlines()[1:]
                except OSError:
                    continue
                for row in rows:
                    local, state = row.split()[1], row.split()[3]
                    if state == "0A" and int(local.split(":")[1], 16) == bridge.port:
                        addrs.append(local.split(":")[0])
            self.assertEqual(addrs, ["0100007F"])
        finally:
            bridge.stop()

    def test_not_reachable_on_another_address_of_the_machine(self):
        # A private network namespace whose only interface also carries 10.200.0.1: the bridge
        # runs inside it and a client inside tries both addresses. No packet leaves the namespace.
        if os.geteuid() != 0 or not shutil.which("unshare") or not shutil.which("nsenter") or not shutil.which("ip"):
            self.skipTest("needs root, unshare, nsenter and ip")
        probe = subprocess.run(["unshare", "--net", "true"], capture_output=True)
        if probe.returncode != 0:
            self.skipTest("no network namespaces here")
        env = dict(os.environ)
        env.pop("SUDO_USER", None)
        script = "ip link set lo up && ip addr add 10.200.0.1/32 dev lo && exec \"$0\""
        proc = subprocess.Popen(["unshare", "--net", "sh", "-c", script, harness.BIN], cwd=harness.SRC, env=env,
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        try:
            port = None
            for _ in range(40):
                line = proc.stdout.readline().decode("utf-8", "replace")
                m = re.match(r"bind port (\d+)\.\.\.", line)
                if m:
                    port = int(m.group(1))
                if port and "x-www-browser" in line:
                    break
            self.assertIsNotNone(port, "no bind line")
            client = ("import socket,sys\n"
                      "for a in ('127.0.0.1','10.200.0.1'):\n"
                      "  s=socket.socket(); s.settimeout(3)\n"
                      "  try:\n"
                      "    s.connect((a,%d)); s.sendall(b'GET /tuning/device?id=-1&version= HTTP/1.1\\r\\nHost: 127.0.0.1\\r\\n\\r\\n')\n"
                      "    print(a, 'open', s.recv(12))\n"
                      "  except OSError as e: print(a, 'closed', e.errno)\n"
                      "  s.close()\n") % port
            res = subprocess.run(["nsenter", "-t", str(proc.pid), "-n", harness.PYTHON, "-c", client],
                                 capture_output=True, text=True, timeout=20)
            lines = res.stdout.splitlines()
            self.assertEqual(len(lines), 2, res.stdout + res.stderr)
            self.assertTrue(lines[0].startswith("127.0.0.1 open"), lines)
            self.assertTrue(lines[1].startswith("10.200.0.1 closed"), lines)
        finally:
            proc.kill()
            proc.wait()


if __name__ == "__main__":
    harness.main()
