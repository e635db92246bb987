#!/usr/bin/python3
"""Telemetry, access, panel commands, the event journal and the log, against the simulated panel."""
import json
import time

import harness
from harness import CONTINUE, ERROR, OK, RigCase, sim_panel, wait_for

DESCR = {
    "E130": "Тревога в зоне", "R130": "Восстановление зоны", "E401": "Снятие", "R401": "Взятие",
    "E301": "Резервное питание", "R301": "Питание в норме", "E110": "Тревога ПОЖАР",
    "R110": "Восстановление после ПОЖАРА", "E602": "Дежурный режим", "E121": "Принуждение",
    "E305": "Перезагрузка устройства",
}


def utc(stamp):
    t = time.gmtime(stamp)
    return "%02d.%02d.%04d" % (t.tm_mday, t.tm_mon, t.tm_year), "%02d:%02d:%02d" % (t.tm_hour, t.tm_min, t.tm_sec)


def expected_event(e):
    stamp, ident, code, part, zone, user, ext, flags = e
    date, tod = utc(stamp)
    ev = ("E" if flags & 1 else "R") + str(code)
    rnet = bool(flags & 0x20)
    return {"date": date, "time": tod, "id": "%08d" % ident, "state": str(flags), "event": ev,
            "text": DESCR.get(ev, ""), "part": str(part), "zona": str(zone), "user": str(user),
            "ext": "0" if rnet else str(ext), "rnet": str(ext) if rnet else "0"}


class Telemetry(RigCase):
    def test_status_report_reflects_telemetry(self):
        s = self.rig.connect()
        self.assertEqual(s["devtype"], "SIM5")
        self.assertEqual(s["status"], "2")
        want = {"sim": "1", "gsm": "75%", "server": "1", "power_mode": "1", "power_value": "125",
                "power_ext": "сеть", "tamper": "OFF", "t": "-15", "balance": "150", "ident": "sim0001",
                "date": "13.09.2020", "time": "12:26:40"}
        self.assertEqual({k: s[k] for k in want}, want)
        self.assertEqual(s["part"], [{"N": "1", "S": "1"}, {"N": "2", "S": "0"}])
        self.assertEqual(s["ok"], [{"N": "1", "S": "0"}])
        self.assertEqual(s["lm"], [{"N": "1", "S": "2", "R": "5.1"}])
        self.assertEqual([e["N"] for e in s["ext"]], [str(n) for n in range(1, 33)])
        self.assertEqual([e["S"] for e in s["ext"][:4]], ["1", "1", "2", "0"])

        # The line waited for goes last: a packet may leave between two of these changes.
        for line in ("+tmt06-10.3", "+tmt10-2.0", "+tmt12-!7", "+tmt16-0", "+tmt17-srv.5000",
                     "+tmt05-0.11.АКБ", "+TMT03-33"):
            self.sim("tmt " + line)
        s = self.rig.wait_status(lambda s: s["gsm"] == "33%", 5, "the changed telemetry")
        self.assertEqual(s["part"][-1], {"N": "10", "S": "3"})
        self.assertEqual(s["ext"][1]["T"], "ON")
        self.assertEqual((s["t"], s["date"], s["time"]), ("7", "01.01.1970", "00:00:00"))
        self.assertEqual(s["temp_server"], {"ip": "srv", "port": "5000"})
        self.assertEqual((s["power_mode"], s["power_value"], s["power_ext"]), ("0", "11", "АКБ"))

    def test_access_state_drives_the_status(self):
        self.rig.connect_and_login()
        self.sim("access 2")
        self.rig.wait_code(9, 5)
        self.sim("access 0")
        self.rig.wait_code(2, 5)
        self.sim("access auto")
        self.rig.wait_code(3, 5)


class Access(RigCase):
    def test_wrong_password_is_refused_and_the_right_one_grants_access(self):
        self.rig.connect()
        self.assertEqual(self.rig.login("654321"), ERROR)
        self.assertEqual(len(self.sim.events("password refused")), 1)
        self.assertEqual(self.rig.status()["status"], "2")
        # After a refusal the polls keep answering error.
        self.assertEqual(self.rig.cmd(12, "&pass=654321&continue"), ERROR)

        self.assertEqual(self.rig.cmd(12, "&pass="), ERROR)
        self.assertEqual(self.rig.login("123456"), OK)
        self.assertEqual(len(self.sim.events("password accepted")), 1)
        self.rig.wait_code(3, 5)
        self.assertEqual(self.rig.cmd(12, "&pass=123456&continue"), OK)

    def test_unanswered_password_times_out_after_twelve_polls(self):
        self.rig.connect()
        self.sim("refuse 1")
        self.sim("telemetry off")
        r = self.rig.cmd(12, "&pass=123456")
        answers = [r] + [self.rig.cmd(12, "&pass=123456&continue") for _ in range(12)]
        # The panel took the token, but no telemetry says so: the waiting limit decides.
        self.assertEqual(answers[:12], [CONTINUE] * 12)
        self.assertEqual(answers[12], ERROR)


COMMAND_TABLE = [
    # (query, body at the panel or None, answer)
    ("cmd=13", b"0009FUL-2", OK),
    ("cmd=14", b"0009FUL-1", OK),
    ("cmd=42", b"0007FAD", OK),
    ("cmd=46", b"0012FXXPG1-0", OK),
    ("cmd=83", b"0007FDL", OK),
    ("cmd=72", None, OK),
    ("cmd=74", None, OK),
    ("cmd=41&speed=9", b"0009FEP-9", OK),
    ("cmd=41&speed=57", b"0009FEP-5", OK),
    ("cmd=41&speed=", None, ERROR),
    ("cmd=41", None, ERROR),
    ("cmd=43&ext=", b"0007FER", OK),
    ("cmd=43&ext=5", b"0008FEF5", OK),
    ("cmd=43&ext=12", b"0009FEF12", OK),
    ("cmd=43&ext=123", None, ERROR),
    ("cmd=44&ext=", b"0007FER", OK),
    ("cmd=44&ext=5", b"0008FEA5", OK),
    ("cmd=44&ext=12", b"0009FEA12", OK),
    ("cmd=45&radio=3", b"0012FXXPG3-1", OK),
    ("cmd=45&radio=12", b"0013FXXPG12-1", OK),
    ("cmd=45&radio=", None, ERROR),
    ("cmd=51&ok=2", b"0010FKK2-1", OK),
    ("cmd=51&ok=12", None, ERROR),
    ("cmd=52&ok=4", b"0010FKK4-0", OK),
    ("cmd=52&ok=", None, ERROR),
    ("cmd=61&zona=4", b"0010FSS1-4", OK),
    ("cmd=62&zona=7", b"0010FSS2-7", OK),
    ("cmd=62&zona=17", None, ERROR),
    ("cmd=63&part=3", b"0009FKT-3", OK),
    ("cmd=63", None, ERROR),
    ("cmd=100&text=XY-1", b"0009FXY-1", OK),
    ("cmd=23&pass=1234567", None, ERROR),
    ("cmd=23&pass=", None, ERROR),
    ("cmd=99", None, ERROR),
    ("cmd=23&pass=246810", b"0018FPS-246810\r\nec", OK),
    ("cmd=23&pass=" + "k" * 64, b"0076FPS-" + b"k" * 64 + b"\r\nec", OK),
]


class Commands(RigCase):
    def test_each_command_reaches_the_panel_as_its_packet(self):
        self.rig.connect_and_login()
        self.sim.set_mark()
        expected = []
        for query, body, answer in COMMAND_TABLE:
            with self.subTest(query=query):
                self.assertEqual(self.rig.get_json(query), answer)
            if body is not None:
                expected.append(body)
        got = self.rig.wait_rx(lambda b: len(b) >= len(expected) and b, 20, "all command packets",
                               kinds="F")
        self.assertEqual(got, expected)
        self.assertEqual(self.sim("status")["password"], "k" * 64)

    def test_restart_and_factory_commands_close_the_port(self):
        for n, body in ((21, b"0007FRE"), (22, b"0007FFR")):
            with self.subTest(cmd=n):
                self.rig.connect_and_login()
                self.assertEqual(self.rig.cmd(n), OK)
                self.rig.wait_rx_body(body, 5)
                self.rig.wait_code(1, 5)
                self.assertEqual(self.sim.events("restart")[-1]["ev"], "restart")
                time.sleep(1.0)
                self.assertEqual(self.rig.status()["devtype"], "")


class Journal(RigCase):
    def test_journal_transfer_progress_json_and_file(self):
        self.rig.connect_and_login()
        self.sim("sizes 6 60 3")
        self.sim("gap 250")
        self.assertEqual(self.rig.cmd(91), OK)
        s = self.rig.status()
        self.assertEqual((s["status"], s["statusready"]["rmsg"]), ("7", "1"))
        seen = []

        def done():
            st = self.rig.status()
            seen.append(int(st["progress"]["msg"]))
            return st["statusready"]["rmsg"] == "2" and st
        s = wait_for(done, 20, 0.1, "the end of the journal")
        self.assertEqual(s["status"], "3")
        self.assertEqual(seen, sorted(seen))
        self.assertTrue(any(0 < v < 100 for v in seen), seen)
        self.assertEqual(seen[-1], 100)

        events = [list(e) for e in sim_panel.builtin_events(25)]
        got = self.rig.get_json("getmessage")["result"]
        self.assertEqual(got, [expected_event(e) for e in events])
        self.assertEqual(self.rig.status()["statusready"]["rmsg"], "0")

        r = self.rig.get("cmd=92&name=events.txt")
        self.assertIn("filename=events.txt", r.headers.get("content-disposition", ""))
        text = r.body.decode("utf-8")
        self.assertTrue(text.startswith("События прибора:\r\n"))
        lines = text.split("\r\n")[1:]
        self.assertEqual(lines[-1], "")
        self.assertEqual(len(lines) - 1, 25)
        stamp, ident, code, part, zone, user, ext, flags = events[3]
        date, tod = utc(stamp)
        self.assertEqual(lines[3], "004 %s %s ID  :%08d r%d %s РЗД : %d ЗОНА: %d ПЛЗ :  %d РAСШ:  %d" % (
            date, tod, ident, code, DESCR["R401"], part, zone, user, ext))

    def test_journal_of_custom_events(self):
        self.rig.connect_and_login()
        evs = [[0, 1, 130, 1, 2, 0, 0, 1], [1600000000, 123456789, 121, 3, 4, 5, 4, 33]]
        self.sim("events " + json.dumps(evs))
        self.assertEqual(self.rig.cmd(91), OK)
        s = self.rig.wait_status(lambda s: s["statusready"]["rmsg"] == "2", 10, "the journal")
        self.assertEqual(s["progress"]["msg"], "100", "two records of two announced")
        got = self.rig.get_json("getmessage")["result"]
        self.assertEqual(got, [expected_event(e) for e in evs])
        self.assertEqual(got[0]["date"], "01.01.1970")
        self.assertEqual((got[1]["event"], got[1]["text"], got[1]["rnet"]), ("E121", "Принуждение", "4"))


    def test_empty_journal_ends_at_100(self):
        self.rig.connect_and_login()
        self.sim("events 0")
        self.assertEqual(self.rig.cmd(91), OK)
        s = self.rig.wait_status(lambda s: s["statusready"]["rmsg"] == "2", 10, "the journal")
        self.assertEqual(s["progress"]["msg"], "100", "no record announced, none missing")
        self.assertEqual(self.rig.get_json("getmessage")["result"], [])

class Log(RigCase):
    def test_log_transfer_progress_pages_and_file(self):
        self.rig.connect_and_login()
        self.sim("sizes 6 100 2")
        self.sim("gap 250")
        self.sim.set_mark()
        self.assertEqual(self.rig.cmd(81), OK)
        s = self.rig.status()
        self.assertEqual((s["status"], s["statusready"]["rlog"]), ("6", "1"))
        seen = []

        def done():
            st = self.rig.status()
            seen.append((st["progress"]["logmax"], int(st["progress"]["log"])))
            return st["statusready"]["rlog"] == "2" and st
        s = wait_for(done, 20, 0.1, "the end of the log")
        self.assertEqual(s["status"], "3")
        self.assertIn(b"0007FPL", self.sim.rx(kinds="F"))
        self.assertEqual(seen[-1], ("7", 100))
        self.assertTrue(any(0 < v < 100 for _, v in seen), seen)

        page = self.rig.get_json("getlog&record=0&count=0")["result"]
        self.assertEqual(page["number"], "7")
        self.assertEqual(page["log"][0], {"date": "13.09.2020", "time": "12:26:40", "type": "ER",
                                          "text": "Power fail"})
        self.assertEqual([e["text"] for e in page["log"]],
                         [r.split("::")[2] for r in sim_panel.BUILTIN_LOG])
        page = self.rig.get_json("getlog&record=2&count=3")["result"]
        self.assertEqual((page["number"], [e["text"] for e in page["log"]]),
                         ("3", ["Battery low", "Disarmed", "Line 2 open"]))

        r = self.rig.get("cmd=84&name=log.txt")
        self.assertIn("filename=log.txt", r.headers.get("content-disposition", ""))
        lines = r.body.decode("utf-8").split("\r\n")
        self.assertEqual(lines[:4], ["Логи прибора:", "ERR: 13.09.2020 12:26:40 Power fail",
                                     "INF: 13.09.2020 12:26:56 Armed", "WNG: 13.09.2020 12:27:12 Battery low"])
        self.assertEqual(len(lines), 9)

    def test_empty_log_and_stop(self):
        self.rig.connect_and_login()
        self.sim("logrecs []")
        self.assertEqual(self.rig.cmd(81), OK)
        s = self.rig.wait_status(lambda s: s["status"] == "3", 5, "the empty log")
        self.assertEqual(s["statusready"]["rlog"], "0")

        self.sim("logrecs " + json.dumps(["5F5E1000::MS::x%d" % i for i in range(40)]))
        self.sim("sizes 6 100 1")
        self.sim("gap 300")
        self.sim.set_mark()
        self.assertEqual(self.rig.cmd(81), OK)
        self.rig.wait_status(lambda s: int(s["progress"]["log"]) > 0, 10, "the first records")
        self.assertEqual(self.rig.cmd(82), OK)
        s = self.rig.status()
        self.assertEqual((s["status"], s["statusready"]["rlog"]), ("3", "0"))
        self.rig.wait_rx_body(b"0007FLS", 5)
        time.sleep(1.0)
        got = int(self.rig.get_json("getlog&record=0&count=0")["result"]["number"])
        self.assertLess(got, 40)


if __name__ == "__main__":
    harness.main()
