#!/usr/bin/python3
"""A panel that falls silent: two restarts 30 s apart, then the port is given up (about 95 s)."""
import time

import harness
from harness import RigCase, wait_for


class Silence(RigCase):
    def test_restarts_then_closes_after_the_third_silence(self):
        self.rig.connect()
        self.assertEqual(self.rig.login(), harness.OK)
        self.rig.wait_code(3)
        self.sim("silent on")
        quiet_since = time.monotonic()
        self.sim.set_mark()

        def restarts():
            return [b for b in self.sim.rx() if b == b"0007FSF"]

        wait_for(lambda: len(restarts()) >= 1, 40, 0.5, "the first restart")
        first = time.monotonic() - quiet_since
        self.assertGreater(first, 29)
        self.assertEqual(self.rig.status()["status"], "1")
        wait_for(lambda: len(restarts()) >= 2, 40, 0.5, "the second restart")
        second = time.monotonic() - quiet_since
        self.assertGreater(second - first, 28)
        wait_for(lambda: any("try 3 restart" in l for l in self.rig.bridge.output()), 40, 0.5,
                 "the bridge giving up")
        self.assertEqual(len(restarts()), 2)

        # The port is closed: the panel talking again changes nothing.
        self.sim("silent off")
        time.sleep(2.0)
        s = self.rig.status()
        self.assertEqual((s["status"], s["devtype"]), ("1", ""))
        self.assertEqual(len(restarts()), 2)
        self.sim("reset")
        self.assertEqual(self.rig.connect()["status"], "2")


if __name__ == "__main__":
    harness.main()
