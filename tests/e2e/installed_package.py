#!/usr/bin/python3
"""The installed package, started by an unprivileged user in dialout from a scratch directory
without js/ and devs/, as the menu entry starts it.

Run by .ci/run after dpkg -i (QUORVANE_BIN=/usr/bin/quorvane); not part of ctest, which tests
the build tree. The page and the templates must come from the installed data directory, the
panel (on a root:dialout 0660 terminal, like /dev/ttyUSB*) must be reachable as usual, and what
the bridge writes must land in the working directory.
"""
import grp
import os
import shutil
import tempfile
import unittest

import harness
from harness import OK, DesktopUser, Rig, wait_for

DATA = os.environ.get("QUORVANE_DATA_DIR", "/usr/share/quorvane")


def read(path):
    with open(path, "rb") as f:
        return f.read()


def config_keys(doc):
    return {it["key"]: [v["value"] for v in it["subvalues"]] for it in doc["result"]["config"]}


def template_keys(path):
    lines = read(path).split(b"\r\n")[1:]
    return {l.split(b"-", 1)[0].lower().decode("latin-1") for l in lines if b"-" in l}


class Installed(unittest.TestCase):
    def setUp(self):
        self.user = DesktopUser(groups=("dialout",))
        self.addCleanup(self.user.remove)
        self.work = tempfile.mkdtemp(prefix="qv-installed-")
        self.addCleanup(shutil.rmtree, self.work, True)
        os.chown(self.work, self.user.uid, self.user.gid)
        self.template = os.path.join(DATA, "devs", "CT_12.ini")
        self.rig = Rig(("--config", self.template, "--model", "ct_12"), cwd=self.work,
                       bridge_env=self.user.env(), bridge_popen=self.user.popen())
        self.addCleanup(self.close)
        pty = self.rig.sim.path()
        os.chown(pty, 0, grp.getgrnam("dialout").gr_gid)
        os.chmod(pty, 0o660)

    def close(self):
        problem = self.rig.close()
        if problem:
            self.fail(problem)

    def test_page_templates_and_panel_from_a_scratch_directory(self):
        rig = self.rig
        self.assertEqual(rig.bridge.request("GET", "/").body, read(os.path.join(DATA, "js", "index.html")))
        for name in ("app.js", "style.css", "icon.svg", "scenario/guide.js"):
            with self.subTest(file=name):
                self.assertEqual(rig.bridge.request("GET", "/" + name).body, read(os.path.join(DATA, "js", name)))

        self.assertEqual(rig.cmd(1, "&devtype=ct_12"), OK)
        rig.wait_code(10, 5)
        got = config_keys(rig.get_json("configstate="))
        self.assertEqual(set(got), template_keys(self.template))
        self.assertEqual(got["td"], ["CT_12"])

        rig.connect_and_login()
        self.assertEqual(rig.cmd(32), OK)
        rig.wait_code(3, 20)
        self.assertEqual(config_keys(rig.get_json("configstate="))["td"], ["CT_12"])

        # The disk lister's complaints go to error.log here, the user's own; nothing else appears.
        rig.bridge.request("GET", "/tuning/device?id=-1&getdisk")
        log = os.path.join(self.work, "error.log")
        wait_for(lambda: os.path.exists(log), 5, what="error.log")
        self.assertEqual(os.stat(log).st_uid, self.user.uid)
        self.assertFalse({"js", "devs"} & set(os.listdir(self.work)))


class DesktopStart(unittest.TestCase):
    """The menu entry runs the installed binary as the user who picks it: no pkexec, no policy."""

    def test_menu_entry_runs_the_installed_binary_directly(self):
        binary = os.path.realpath(harness.BIN)
        with open("/usr/share/applications/quorvane.desktop") as f:
            execs = [l.strip()[5:].split() for l in f if l.startswith("Exec=")]
        self.assertEqual(execs, [[binary]])
        self.assertFalse(os.path.exists("/usr/share/polkit-1/actions/org.quorvane.bridge.policy"))


if __name__ == "__main__":
    harness.main()
