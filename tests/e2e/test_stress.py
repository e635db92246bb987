#!/usr/bin/python3
"""Stress: the page's polling at full speed while the panel floods telemetry and configuration
lines. Run against the ThreadSanitizer build (CI does), this is the race check of the two threads
meeting in the device state; against any build it checks that every answer stays a JSON document
and that the bridge keeps up and ends cleanly."""
import threading
import time

import harness
from harness import RigCase

SECONDS = 15


class Stress(RigCase):
    def test_polling_while_the_panel_floods(self):
        self.rig.connect_and_login()
        self.sim("period 20")
        stop = threading.Event()
        sent = [0]

        def flood():
            n = 0
            while not stop.is_set():
                lines = "".join("zn%d-%d.%d\r\nss%d-\"Zone %d\".1\r\n" % (n + i, n, i, n + i, n)
                                for i in range(8))
                self.sim("send-packet F " + lines.encode().hex())
                n = (n + 8) % 400
                sent[0] += 1
                time.sleep(0.01)

        t = threading.Thread(target=flood, daemon=True)
        t.start()
        queries = ["statusdevice", "updatestatus", "configstate=", "configstate=zn", "getmessage",
                   "getlog&record=0&count=10"]
        answered = 0
        end = time.time() + SECONDS
        try:
            while time.time() < end:
                for q in queries:
                    r = self.rig.get(q)
                    self.assertEqual(r.code, 200, q)
                    r.json()
                    answered += 1
        finally:
            stop.set()
            t.join(5)
        self.assertGreater(sent[0], 50)
        self.assertGreater(answered, 100)
        status = self.rig.status()
        self.assertEqual(status["status"], "3")
        doc = self.rig.get_json("configstate=zn")
        self.assertTrue(doc["result"]["config"], "the flooded lines are stored")


if __name__ == "__main__":
    harness.main()
