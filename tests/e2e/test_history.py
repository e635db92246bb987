#!/usr/bin/python3
"""The history of writes: what a write records, the queries that show it, and writes cut by a kill."""
import json
import os
import random
import shutil
import signal
import sqlite3
import tempfile
import time
import unittest

import harness
from harness import OK, Rig, RigCase, wait_for

# The texts of history queries: GET targets after the usual prefix.
PREFIX = "/tuning/device?id=-1&"


def configset(entries):
    return json.dumps({"config": [{"key": k, "subvalues": [{"value": v, "index": i + 1} for i, v in enumerate(vs)]}
                                  for k, vs in entries.items()]}, separators=(",", ":")).encode("utf-8")


def read_config(rig):
    assert rig.cmd(32) == OK
    wait_for(lambda: rig.status()["status"] == "3", 20, 0.1, "the end of the configuration read")


def writes(rig, query=""):
    return rig.get_json("history" + query)["result"]["writes"]


def record(rig, wid):
    return rig.get_json("historyrecord=%s" % wid)["result"]


class History(RigCase):
    def test_a_configuration_write_is_recorded_with_old_values_states_and_backup(self):
        self.rig.connect_and_login()
        read_config(self.rig)
        panel = self.sim("config")["config"]
        edits = {"zn1": ["0"], "ks1": ["9999"], "zq01": ["new"]}
        self.assertEqual(self.rig.bridge.post("configset", configset(edits)).json(), OK)
        self.assertEqual(self.rig.cmd(31), OK)
        self.rig.wait_code(3, 10)
        # Acknowledged packet by packet, then read back.
        wait_for(lambda: writes(self.rig)[0]["outcome"] == "verified", 10, 0.1, "the write verified")

        [w] = writes(self.rig)
        self.assertEqual((w["kind"], w["count"], w["port"]), ("configuration", "3", self.sim.path()))
        self.assertRegex(w["started"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$")
        one = record(self.rig, w["id"])
        got = {s["key"]: (s["old"], s["new"], s["state"]) for s in one["settings"]}
        # A password is never kept, neither the old one nor the new one.
        self.assertEqual(got, {"zn1": (panel["zn1"], "0", "verified"), "ks1": ("***", "***", "verified"),
                               "zq01": ("", "new", "verified")})
        self.assertEqual(one["backup"], "1")

        # The backup is the CONFIG.INI of the read, password lines masked.
        backup = self.rig.bridge.request("GET", PREFIX + "historybackup=%s" % w["id"])
        self.assertIn(b"filename=CONFIG.INI", backup.raw)
        self.assertIn(b"\r\nzn1-" + panel["zn1"].encode("latin-1") + b"\r\n", backup.body)
        self.assertIn(b"\r\nks1-***\r\n", backup.body)
        self.assertNotIn(b"ks1-" + panel["ks1"].encode("latin-1"), backup.body)

        csv = self.rig.bridge.request("GET", PREFIX + "historycsv=%s" % w["id"]).body.decode("utf-8")
        self.assertIn("\r\nzq01,,new,verified\r\n", csv)
        self.assertIn("\r\nks1,***,***,verified\r\n", csv)

        # Loaded into the editor, the backup stages the panel's values and keeps its passwords out.
        self.assertEqual(self.rig.get_json("historyload=%s" % w["id"]), OK)
        pending = {it["key"] for it in self.rig.get_json("configwrites")["result"]["config"]}
        self.assertIn("zn1", pending)
        self.assertNotIn("ks1", pending)

    def test_commands_and_filters_and_bad_queries(self):
        self.rig.connect_and_login()
        self.assertEqual(self.rig.cmd(63, "&part=1"), OK)
        self.assertEqual(self.rig.cmd(23, "&pass=654321"), OK)
        ws = writes(self.rig)
        self.assertEqual([w["kind"] for w in ws], ["command", "command"])
        self.assertEqual(ws[0]["outcome"], "sent")
        last = record(self.rig, ws[0]["id"])["settings"]
        self.assertEqual(last[0]["key"], "cmd=23")
        self.assertNotIn("654321", json.dumps(last))
        today = ws[0]["started"][:10]
        self.assertEqual(len(writes(self.rig, "&from=%s&to=%s" % (today, today))), 2)
        self.assertEqual(writes(self.rig, "&to=2000-01-01"), [])
        self.assertEqual(writes(self.rig, "&ident=nosuchpanel"), [])
        for query in ("history&from=yesterday", "historyrecord=0", "historyrecord=x", "historycsv=999",
                      "historybackup=" + ws[0]["id"], "historyload=-1"):
            self.assertEqual(self.rig.get_json(query)["result"], "error", query)

    def test_firmware_outcome_follows_the_panels_report(self):
        self.rig.connect_and_login()
        for result, outcome in (("UR0-1", "confirmed"), ("UR0-0", "failed")):
            self.sim("fwresult " + result)
            before = len(writes(self.rig))
            self.assertEqual(self.rig.bridge.post("cmd=71", bytes(300)).json(), OK)
            # The end block's receipt confirms the transfer; the panel's report may still fail it.
            wait_for(lambda: len(writes(self.rig)) > before and writes(self.rig)[0]["outcome"] == outcome, 20, 0.1,
                     "the firmware write " + outcome)
            self.assertEqual(writes(self.rig)[0]["kind"], "firmware")


class Refused(RigCase):
    """A history that cannot be kept refuses the write before its first packet."""

    def setUp(self):
        self.blocker = tempfile.NamedTemporaryFile()
        self.bridge_env = {"QUORVANE_STATE_DIR": os.path.join(self.blocker.name, "state")}
        super().setUp()
        self.addCleanup(self.blocker.close)

    def test_write_refused(self):
        self.rig.connect_and_login()
        self.assertEqual(self.rig.bridge.post("configset", configset({"zq01": ["x"]})).json(), OK)
        self.sim.set_mark()
        answer = self.rig.cmd(31)
        self.assertEqual(answer["result"], "error")
        self.assertIn("history", answer["description"])
        time.sleep(0.6)
        self.assertEqual(self.sim.rx(kinds="F"), [])
        self.assertEqual(self.rig.status()["status"], "3")


class Killed(unittest.TestCase):
    """The bridge killed at random moments of a write: the next bridge on the same history shows
    the write interrupted with exactly the settings the panel did not confirm."""

    ROUNDS = 6

    def test_kill_at_random_moments(self):
        state = tempfile.mkdtemp(prefix="qv_state_kill_")
        self.addCleanup(shutil.rmtree, state, True)
        env = {"QUORVANE_STATE_DIR": state}
        rnd = random.Random(int(os.environ.get("QUORVANE_KILL_SEED", "20")))
        settings = {"zq%02d" % n: ["value-%d-%s" % (n, "x" * 24)] for n in range(1, 31)}
        seen = set()
        for round_ in range(self.ROUNDS):
            rig = Rig(bridge_env=env)
            try:
                rig.sim("receipt-delay 120")
                rig.connect_and_login()
                rig.sim.set_mark()
                self.assertEqual(rig.bridge.post("configset", configset(settings)).json(), OK)
                self.assertEqual(rig.cmd(31), OK)
                pause = rnd.uniform(0.0, 1.6)
                time.sleep(pause)
                rig.bridge.proc.send_signal(signal.SIGKILL)
                rig.bridge.proc.wait(5)
                rig.bridge.stop()
                notices = [l for l in rig.bridge.output() if "history" in l]
                # What the panel holds: the settings of every packet it took before the kill.
                time.sleep(0.3)
                taken = [set(e["keys"]) for e in rig.sim.events("cfg write")]
            finally:
                rig.sim.stop()

            after = harness.Bridge(extra_env=env)
            try:
                last = json.loads(after.get("history").body)["result"]["writes"][0]
                one = json.loads(after.get("historyrecord=" + last["id"]).body)["result"]
                state_now = json.loads(after.get("writestate").body)["result"]
            finally:
                problem = after.stop()
            self.assertIsNone(problem)
            seen.add(last["outcome"])
            states = {s["key"]: s["state"] for s in one["settings"]}
            held = set().union(*taken) if taken else set()
            done = {k for k, st in states.items() if st in ("confirmed", "verified")}
            msg = "round %d after %.2f s: %s, taken %s, states %s, notices %s" % (round_, pause, last["outcome"], taken, states, notices)
            self.assertEqual(int(last["id"]), round_ + 1, msg)
            self.assertNotEqual(last["outcome"], "under way", msg)
            # Nothing is confirmed that the panel did not take...
            self.assertLessEqual(done, held, msg)
            if last["outcome"] == "interrupted":
                # ... and of what it took, at most the packet whose receipt was in flight is not.
                self.assertTrue(not (held - done) or (held - done) <= taken[-1], msg)
                self.assertEqual((state_now["outcome"], state_now["record"]), ("interrupted", last["id"]), msg)
                self.assertEqual({s["key"]: s["state"] for s in state_now["settings"]}, states, msg)
            db = sqlite3.connect(os.path.join(state, "history.sqlite"))
            try:
                self.assertEqual(db.execute("PRAGMA integrity_check").fetchone()[0], "ok")
            finally:
                db.close()
        self.assertIn("interrupted", seen)


if __name__ == "__main__":
    harness.main()
