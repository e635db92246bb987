#!/usr/bin/python3
"""The page's own lookups: the adapter behind each listed port and the templates there are."""
import os
import shutil
import tempfile

import harness
from harness import OK, RigCase

SYSFS = tempfile.mkdtemp(prefix="qv-sysfs-")
LINK = "/dev/ttyUSBqe%d" % os.getpid()
PTY_LINK = "/dev/ttyUSBqp%d" % os.getpid()


def fake_adapter(root, name):
    """A USB serial adapter as the kernel shows it: the tty below the interface below the device."""
    usb = os.path.join(root, "devices", "pci0000:00", "usb1", "1-4")
    tty = os.path.join(usb, "1-4:1.0", name)
    os.makedirs(tty)
    for attr, value in (("manufacturer", "Prolific Technology Inc."), ("product", "USB-Serial Controller"),
                        ("serial", "PNL0042"), ("idVendor", "067b"), ("idProduct", "2303")):
        with open(os.path.join(usb, attr), "w") as f:
            f.write(value + "\n")
    cls = os.path.join(root, "class", "tty", name)
    os.makedirs(cls)
    os.symlink(os.path.relpath(tty, cls), os.path.join(cls, "device"))


class Adapters(RigCase):
    bridge_env = {"QUORVANE_SYSFS_ROOT": SYSFS}

    def setUp(self):
        if not os.access("/dev", os.W_OK):
            self.skipTest("needs a link in /dev (run as root)")
        super().setUp()
        fake_adapter(SYSFS, os.path.basename(LINK))
        self.addCleanup(shutil.rmtree, SYSFS, True)
        for link in (LINK, PTY_LINK):
            os.symlink(self.sim.path(), link)
            self.addCleanup(os.unlink, link)

    def test_each_listed_port_with_its_adapter_and_a_pty_without(self):
        ports = {p["path"]: p for p in self.rig.get_json("portinfo")["result"]["ports"]}
        self.assertEqual(ports[LINK], {"path": LINK, "vendor": "Prolific Technology Inc.",
                                       "product": "USB-Serial Controller", "serial": "PNL0042",
                                       "vid": "067b", "pid": "2303"})
        self.assertEqual(ports[PTY_LINK], {"path": PTY_LINK, "vendor": "", "product": "", "serial": "",
                                           "vid": "", "pid": ""})
        # The same ports as the status report lists, in its order (other test runs may add links).
        ours = [p for p in self.rig.status()["com"] if p in (LINK, PTY_LINK)]
        self.assertEqual([p for p in ports if p in (LINK, PTY_LINK)], ours)
        self.assertEqual(len(ours), 2)
        # The adapter found by name is the one that reaches the panel.
        self.assertEqual(self.rig.connect(LINK)["devtype"], "SIM5")

    def test_template_list_matches_devs_and_loads(self):
        models = self.rig.get_json("templates")["result"]["models"]
        on_disk = sorted(n[:-4] for n in os.listdir(os.path.join(harness.SRC, "devs")) if n.endswith(".ini"))
        self.assertEqual(models, on_disk)
        self.assertEqual(self.rig.cmd(1, "&devtype=" + models[0]), OK)
        self.assertEqual(self.rig.status()["status"], "10")


if __name__ == "__main__":
    harness.main()
