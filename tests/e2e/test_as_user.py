#!/usr/bin/python3
"""The bridge started by a desktop user in dialout, without sudo, against a panel on a terminal that
is root:dialout 0660 like /dev/ttyUSB*: everything works as it does for root, and the page opens in
that user's own browser."""
import grp
import os
import shutil
import unittest

import harness
from harness import OK, DesktopUser, Rig, wait_for
from test_config import configset, image, items


class AsDesktopUser(unittest.TestCase):
    def setUp(self):
        if os.geteuid() != 0:
            self.skipTest("needs root to make a user")
        self.user = DesktopUser(groups=("dialout",))
        self.addCleanup(self.user.remove)
        self.work = os.path.join(self.user.home, "work")
        os.mkdir(self.work)
        os.chown(self.work, self.user.uid, self.user.gid)
        for d in ("js", "devs"):
            shutil.copytree(os.path.join(harness.SRC, d), os.path.join(self.work, d))
        # Stand-ins: the browser says who started it and with what, the disk lister only complains.
        bindir = os.path.join(self.user.home, "bin")
        os.mkdir(bindir)
        with open(os.path.join(bindir, "x-www-browser"), "w") as f:
            f.write('#!/bin/sh\necho browser-chatter\necho "$(id -u) $*" > "$HOME/browser-args.part"\n'
                    'mv "$HOME/browser-args.part" "$HOME/browser-args"\n')
        with open(os.path.join(bindir, "lsblk"), "w") as f:
            f.write("#!/bin/sh\necho lsblk-complaint >&2\n")
        for tool in ("x-www-browser", "lsblk"):
            os.chmod(os.path.join(bindir, tool), 0o755)
        env = dict(self.user.env(), PATH=bindir + os.pathsep + os.environ.get("PATH", ""))
        self.rig = Rig(cwd=self.work, bridge_env=env, bridge_popen=self.user.popen())
        self.addCleanup(self.close)
        self.sim = self.rig.sim
        pty = self.sim.path()
        os.chown(pty, 0, grp.getgrnam("dialout").gr_gid)
        os.chmod(pty, 0o660)

    def close(self):
        problem = self.rig.close()
        if problem:
            self.fail(problem)

    def test_connect_read_write_journal_and_firmware(self):
        rig, user = self.rig, self.user
        with open("/proc/%d/status" % rig.bridge.proc.pid) as f:
            uids = [l.split()[1:] for l in f if l.startswith("Uid:")][0]
        self.assertEqual(uids, [str(user.uid)] * 4)  # real, effective, saved, file system

        url = "http://127.0.0.1:%d" % rig.bridge.port
        self.assertIn("x-www-browser " + url, rig.bridge.output())
        args = os.path.join(user.home, "browser-args")
        wait_for(lambda: os.path.exists(args), 10, what="the browser's start")
        with open(args) as f:
            self.assertEqual(f.read(), "%d %s\n" % (user.uid, url))
        with open(os.path.join(self.work, "browser.log")) as f:
            self.assertEqual(f.read(), "browser-chatter\n")
        self.assertNotIn("browser-chatter", rig.bridge.output())

        rig.connect_and_login()
        self.assertEqual(rig.cmd(32), OK)
        rig.wait_code(3, 20)
        self.assertEqual(items(rig.get_json("configstate="))["vc"], ["84"])
        self.assertEqual(rig.bridge.post("configset", configset({"ua1": ["3", "555", "9"]})).json(), OK)
        self.sim.set_mark()
        self.assertEqual(rig.cmd(31), OK)
        self.assertEqual(rig.wait_write()["outcome"], "verified")
        self.assertEqual(self.sim("config")["config"]["ua1"], "*555.9")
        # The user's own history of writes, in the user's state folder.
        self.assertTrue(os.path.isfile(os.path.join(user.home, ".local/state/quorvane/history.sqlite")))
        wait_for(lambda: rig.get_json("history")["result"]["writes"][0]["login"] == user.name, 10,
                 what="the write recorded under the user's login")

        rig.wait_code(3)
        self.assertEqual(rig.cmd(91), OK)
        rig.wait_status(lambda s: s["statusready"]["rmsg"] == "2", 20, "the end of the journal")
        self.assertEqual(len(rig.get_json("getmessage")["result"]), 25)

        self.sim("fwresult UR0-1")
        img = image(300)
        self.assertEqual(rig.bridge.post("cmd=71", img).json(), OK)
        s = rig.wait_status(lambda s: s["statusready"]["rupd"] in ("2", "4"), 20, "the firmware report")
        self.assertEqual(s["statusready"]["rupd"], "2")
        self.assertEqual([bytes.fromhex(e["image"]) for e in self.sim.events("fw done")], [img])

        # What it writes is its own, in its working directory: the disk lister's complaints too.
        self.assertEqual(rig.get("getdisk").body, b'{"result":{"disks":[ ]}}')
        log = os.path.join(self.work, "error.log")
        with open(log) as f:
            self.assertEqual(f.read(), "lsblk-complaint\n")
        self.assertEqual(os.stat(log).st_uid, user.uid)


if __name__ == "__main__":
    harness.main()
