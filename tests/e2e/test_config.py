#!/usr/bin/python3
"""Configuration read, edit, write-back, export and import, .cry packages and firmware, end to end."""
import json
import os
import time

import harness
from harness import ERROR, OK, PORT_ERROR, RigCase, sim_panel, upload_encoding, wait_for


def cp(text):
    return text.encode("cp1251")


def items(doc):
    """{key: [subvalue, ...]} of a configuration document, in the document's order."""
    out = {}
    for it in doc["result"]["config"]:
        subs = it["subvalues"]
        assert [s["index"] for s in subs] == list(range(1, len(subs) + 1)), it
        out[it["key"]] = [s["value"] for s in subs]
    return out


def configset(entries, ascii_only=False):
    """The browser's configuration upload for {key: [subvalue, ...]}; with ascii_only, every other
    character written as \\uXXXX, as other JSON writers do."""
    return json.dumps({"config": [{"key": k, "subvalues": [{"value": v, "index": i + 1} for i, v in enumerate(vs)]}
                                  for k, vs in entries.items()]}, ensure_ascii=ascii_only,
                      separators=(",", ":")).encode("utf-8")


def chunks(lines):
    """Configuration lines packed the way the panel expects them: a chunk closes past 300 bytes."""
    out, cur = [], b""
    for l in lines:
        cur += l
        if len(cur) > 300:
            out.append(cur)
            cur = b""
    return out + ([cur] if cur else [])


def f_body(payload):
    return b"0%03dF" % (len(payload) + 5) + payload


# A write is read back with the configuration read once its EC is acknowledged.
READ_REQUEST = b"0010FCF-11"

# What the panel's built-in configuration looks like after a full read.
READ_BACK = {
    "bc": ["26"], "cs1": ["2", "7"], "ec": ["1"], "ga": ["1"], "hs": ["srv.example:5000"], "ie": ["0"],
    "ks1": ["1234"], "ks2": ["5678"], "lm1": ["2"], "lm2": ["0"], "ph1": ["+79001234567"],
    "rl1": ["3", "10"], "rl2": ["1", "0"], "sr1": ["Объект №1"], "ss1": ["Hall", "4"],
    "ss2": ["Прихожая", "1"], "sv": ["3", "15"], "ua1": ["2", "1234", "5"], "ua2": ["1", "1234", "5"],
    "ua10": ["4", "77", "1"], "vc": ["84"], "wa1": ["Gate", "1", "0"], "wk": ["my key"],
    "ws": ["internet apn"], "xxad1": ["1", "2", "3", "4"], "zn1": ["1"], "zn2": ["1"], "zn3": ["1"],
}

EXPORT = [b"Vantrel-Conf.Korvid5.alt.core ver.3.15", b"fe", b"bc-26", b"ks2-5678", b"ks1-1234", b"vc-84",
          b"cs1-2.7", b"ec-1", b"ga-1", b"hs-srv.example:5000", b"ie-0", b"lm1-2", b"lm2-0",
          b"ph1-+79001234567", b"rl1-3.10", b"rl2-1.0", b"sr1-" + cp("Объект №1"), b'ss1-"Hall".4',
          b'ss2-"' + cp("Прихожая") + b'".1', b"sv-3.15", b"ua1-!1234.5", b"ua2-1234.5", b"ua10-#77.1",
          b'wa1-"Gate",1,0', b"wk-my key", b"ws-internet apn", b"xxad1-1.2.3.4", b"zn1-1", b"zn2-1", b"zn3-1"]


class Config(RigCase):
    def read_config(self):
        self.sim("sizes 3 100 3")
        self.sim("gap 200")
        self.assertEqual(self.rig.cmd(32), OK)
        self.assertEqual(self.rig.status()["status"], "4")
        seen = []

        def done():
            s = self.rig.status()
            seen.append(int(s["progress"]["cfg"]))
            return s["status"] == "3" and s
        s = wait_for(done, 20, 0.1, "the end of the configuration read")
        self.sim("gap 0")
        return s, seen

    def test_full_read_with_progress_and_changes_report(self):
        self.rig.connect_and_login()
        self.sim.set_mark()
        s, seen = self.read_config()
        self.assertIn(b"0010FCF-11", self.sim.rx(kinds="F"))
        middle = [v for v in seen if v]
        self.assertTrue(middle and all(0 < v < 100 for v in middle), seen)
        self.assertEqual(middle, sorted(middle))
        self.assertEqual(seen[-1], 0)
        self.assertEqual((s["update"], s["modem"], s["xcpu"]), (True, "3.15", "2.7"))

        got = items(self.rig.get_json("configstate="))
        self.assertEqual(got, READ_BACK)
        self.assertEqual(list(got), list(READ_BACK))
        self.assertEqual(items(self.rig.get_json("configstate=ua")),
                         {k: READ_BACK[k] for k in ("ua1", "ua2", "ua10")})

        changes = self.rig.get_json("updatestatus")["result"]
        self.assertEqual(sorted(c["key"] for c in changes), sorted(READ_BACK))
        self.assertEqual(self.rig.get_json("updatestatus"), {"result": []})
        self.assertFalse(self.rig.status()["update"])

        # Lines the panel sends on its own, outside a read, raise "update" again.
        self.sim("send-packet F " + b"ua2-!9.9\r\n".hex())
        self.rig.wait_status(lambda s: s["update"] is True, 5, "update after a lone line")
        changes = self.rig.get_json("updatestatus")["result"]
        self.assertEqual(changes, [{"key": "ua2", "subvalues": [{"value": "2", "index": 1},
                                                                {"value": "9", "index": 2},
                                                                {"value": "9", "index": 3}]}])

    def test_edit_every_family_and_write_back(self):
        self.rig.connect_and_login()
        self.read_config()
        edits = {
            "ua1": ["3", "555", "9"], "rl1": ["4", "20"], "ss1": ["Зал", "2"], "sr1": ['a "q" b'],
            "ws": ["new apn"], "wa1": ["Gate2", "0", "1"], "cs1": ["3", "1"], "hs": ["h:1"],
            "zz5": ["a", "b"], "xxlt1": ["7"],
        }
        # Enough further settings for a second packet.
        edits.update({"zq%02d" % n: ["v%d" % n] for n in range(1, 31)})
        r = self.rig.bridge.post("configset", configset(edits))
        self.assertEqual(r.json(), OK)
        got = items(self.rig.get_json("configstate="))
        for key, subs in (("ua1", ["3", "555", "9"]), ("rl1", ["4", "20"]), ("ss1", ["Зал", "2"]),
                          ("sr1", ['a "q" b']), ("ws", ["new apn"]), ("cs1", ["3", "1"]),
                          ("hs", ["h:1"]), ("zz5", ["a", "b"]), ("ua2", READ_BACK["ua2"])):
            self.assertEqual(got[key], subs, key)

        self.sim.set_mark()
        self.assertEqual(self.rig.cmd(31), OK)
        self.rig.wait_code(3, 10)
        # The wa value goes out as the bridge stores it, whichever form that is; the export shows it.
        wa = [l for l in self.rig.bridge.post("cmd=2", b"").body.split(b"\r\n") if l.startswith(b"wa1-")]
        lines = [b"cs1-3.1", b"hs-h:1", b"rl1-4.20", b'sr1-a "q" b', b'ss1-"' + cp("Зал") + b'".2',
                 b"ua1-*555.9"] + wa + [b"ws-new apn"] + [b"zq%02d-v%d" % (n, n) for n in range(1, 31)] + [b"zz5-a.b"]
        want = [f_body(c) for c in chunks([l + b"\r\n" for l in lines])] + [b"0007FEC"]
        self.assertEqual(len(want), 3)
        self.assertEqual(self.rig.wait_write()["outcome"], "verified")
        self.assertEqual(self.sim.rx(kinds="F"), want + [READ_REQUEST])
        conf = self.sim("config")["config"]
        self.assertEqual(conf["ss1"].encode("latin-1"), b'"' + cp("Зал") + b'".2')
        self.assertEqual((conf["ua1"], conf["sr1"], conf["zz5"]), ("*555.9", 'a "q" b', "a.b"))
        self.assertNotIn("xxlt1", conf)

        # Nothing pending: nothing is sent, and the status comes back to 3.
        self.sim.set_mark()
        self.assertEqual(self.rig.cmd(31), OK)
        self.rig.wait_code(3, 5)
        time.sleep(1.5)
        self.assertEqual(self.sim.rx(kinds="F"), [])

        self.assertEqual(self.rig.cmd(11), OK)
        self.assertEqual(self.rig.cmd(31), PORT_ERROR)
        self.assertEqual(self.rig.status()["status"], "1")

    def test_configset_reads_json_as_json(self):
        """A JSON library's spacing is JSON too; what gives no setting is refused and stages nothing."""
        spaced = json.dumps({"config": [{"key": "zq01", "subvalues": [{"value": "v 1", "index": 1}]},
                                        {"subvalues": [{"index": 1, "value": "2"}, {"value": "0", "index": 2}],
                                         "key": "rl7"}]}, indent=2).encode()
        self.assertEqual(self.rig.bridge.post("configset", spaced).json(), OK)
        got = items(self.rig.get_json("configstate="))
        self.assertEqual((got["zq01"], got["rl7"]), (["v 1"], ["2", "0"]))
        before = self.rig.get_json("configstate=")
        for body in (b'{"config": [{"key": "zq02", "subvalues": [{"value": "x", "index": 1}]}', b'{"config":[]}',
                     b'{"config":[{"key":"zq03","subvalues":[{"value":"y","index":1}]}]} trailing', b"", b"[1]"):
            with self.subTest(body=body):
                self.assertEqual(self.rig.bridge.post("configset", body).json(), ERROR)
        self.assertEqual(self.rig.get_json("configstate="), before)

    def test_export_reimport_and_write_back_keep_the_panels_values(self):
        self.rig.connect_and_login()
        self.read_config()
        before = items(self.rig.get_json("configstate="))
        panel_before = self.sim("config")["config"]

        r = self.rig.bridge.post("cmd=2", b"")
        self.assertIn("filename=config.ini", r.headers.get("content-disposition", ""))
        self.assertEqual(r.body, b"".join(l + b"\r\n" for l in EXPORT))

        self.assertEqual(self.rig.bridge.post("cmd=4", upload_encoding(r.body)).json(), OK)
        self.rig.wait_code(3, 5)
        after = items(self.rig.get_json("configstate="))
        # An import removes blanks from values outside the password and text keys.
        expect = dict(before, sr1=["Объект№1"])
        self.assertEqual(after.pop("!!"), [""])
        self.assertIn("td", after)
        after.pop("td")
        self.assertEqual(after, expect)

        self.sim.set_mark()
        self.assertEqual(self.rig.cmd(31), OK)
        self.assertEqual(self.rig.wait_write()["outcome"], "verified")
        by_key = {l[:l.index(b"-")]: l for l in EXPORT[2:]}
        by_key[b"sr1"] = b"sr1-" + cp("Объект№1")
        lines = [by_key[k] + b"\r\n" for k in sorted(by_key)]
        want = [f_body(c) for c in chunks(lines)] + [b"0007FEC", READ_REQUEST]
        self.assertEqual(self.sim.rx(kinds="F"), want)
        panel_after = self.sim("config")["config"]
        self.assertEqual(panel_after, dict(panel_before, sr1=cp("Объект№1").decode("latin-1")))
        self.rig.wait_code(3, 5)

    def test_texts_reach_the_panel_in_its_code_page_or_as_question_marks(self):
        self.rig.connect_and_login()
        self.read_config()
        latin = "Café À ß ü ¢"
        kept = "\u00a0§©«°±µ»€ Зал"
        r = self.rig.bridge.post("configset", configset({"sr1": [latin], "sr2": [kept]}))
        self.assertEqual(r.json(), OK)
        r = self.rig.bridge.post("configset", configset({"sr3": [kept + "\U0001F600"]}, ascii_only=True))
        self.assertEqual(r.json(), OK)
        self.sim.set_mark()
        self.assertEqual(self.rig.cmd(31), OK)
        self.assertEqual(self.rig.wait_write()["outcome"], "verified")
        lines = b"".join(b[5:] for b in self.sim.rx(kinds="F")).split(b"\r\n")
        self.assertIn(b"sr1-Caf? ? ? ? ?", lines)
        self.assertIn(b"sr2-" + kept.encode("cp1251"), lines)
        self.assertIn(b"sr3-" + kept.encode("cp1251") + b"?", lines)
        conf = self.sim("config")["config"]
        self.assertEqual(conf["sr1"], "Caf? ? ? ? ?")
        self.assertEqual(items(self.rig.get_json("configstate="))["sr2"], [kept])
        self.rig.wait_code(3, 5)


def file_lines(path):
    with open(path, "rb") as f:
        return f.read().split(b"\r\n")


class Templates(RigCase):
    """A panel of a real model: its configuration is that model's device template."""

    DEVS = os.path.join(harness.SRC, "devs", "CT_12.ini")
    sim_args = ("--config", DEVS, "--model", "ct_12")

    def keys_of(self, lines):
        return {l.split(b"-", 1)[0].lower().decode("latin-1") for l in lines[1:] if b"-" in l}

    def test_model_template_read_export_and_template_import(self):
        self.rig.connect_and_login()
        self.assertEqual(self.rig.cmd(32), OK)
        self.rig.wait_code(3, 20)
        got = items(self.rig.get_json("configstate="))
        self.assertEqual(set(got), self.keys_of(file_lines(self.DEVS)) | {"bc", "ec"})
        self.assertEqual(got["td"], ["CT_12"])

        r = self.rig.bridge.post("cmd=3", b"")
        self.assertIn("filename=config.ini", r.headers.get("content-disposition", ""))
        lines = r.body.split(b"\r\n")
        self.assertEqual((lines[0], lines[-1]), (b"Vantrel-Template.Korvid5.alt.core", b""))
        keys = [l.split(b"-", 1)[0] for l in lines[1:-1]]
        for prefix in (b"td", b"vc", b"ks", b"!!", b"ua", b"wa", b"xxrt", b"bc"):
            self.assertEqual([k for k in keys if k.startswith(prefix)], [], prefix)
        for line in (b"xxad1-192.168.0.0", b"xxcc1-0.0", b"xxmn1-0", b"hs-monitoring.vantrel.ru:7070"):
            self.assertIn(line, lines)
        self.assertLess(keys.index(b"zn2"), keys.index(b"zn10"))
        # The store keeps its own values; only the file shows the template's.
        self.assertEqual(items(self.rig.get_json("configstate=xxad1"))["xxad1"], ["192", "168", "1", "100"])

        # A template merges only keys that the model's template lists and that are not excluded.
        upload = b"Vantrel-Template.Korvid5.alt.core\r\nhs-new.host:1\r\nrl1-2.20\r\nzz1-5\r\nks1-9999\r\nie-0\r\n"
        self.assertEqual(self.rig.bridge.post("cmd=6", upload_encoding(upload)).json(), OK)
        self.rig.wait_code(3, 5)
        got = items(self.rig.get_json("configstate="))
        self.assertEqual((got["hs"], got["rl1"], got["ie"], got["ks1"]), (["new.host:1"], ["2", "20"], ["0"], [""]))
        self.assertNotIn("zz1", got)
        self.sim.set_mark()
        self.assertEqual(self.rig.cmd(31), OK)
        self.assertEqual(self.rig.wait_write()["outcome"], "verified")
        self.assertEqual(self.sim.rx(kinds="F"),
                         [f_body(b"hs-new.host:1\r\nie-0\r\nrl1-2.20\r\n"), b"0007FEC", READ_REQUEST])

    def test_loading_a_template_by_model(self):
        self.assertEqual(self.rig.cmd(1, "&devtype=ct_12"), OK)
        s = self.rig.wait_code(10, 5)
        got = items(self.rig.get_json("configstate="))
        self.assertEqual(set(got), self.keys_of(file_lines(self.DEVS)))
        self.assertEqual((got["td"], got["xxad1"]), (["CT_12"], ["192", "168", "1", "100"]))
        self.assertEqual(s["modem"], "3.15")
        for bad in ("no_such_model", "../devs/CT_12", ""):
            with self.subTest(devtype=bad):
                self.assertEqual(self.rig.cmd(1, "&devtype=" + bad), ERROR)
        self.assertEqual(self.rig.cmd(1), ERROR)


class Packages(RigCase):
    TEXT = (b"Vantrel-Conf.Korvid5.alt.core ver.2.0\r\nfe\r\nvc-84\r\nua1-!42.1\r\nss1-\"" + cp("Двор")
            + b"\".3\r\nrl1-1.2\r\n")

    def test_cry_package_opens_with_its_password_only(self):
        pkg = sim_panel.make_cry(self.TEXT, "secret")
        self.assertEqual(self.rig.bridge.post("cmd=4&name=conf.cry", upload_encoding(pkg)).json(), OK)
        self.rig.wait_code(11, 5)
        self.assertEqual(self.rig.cmd(12, "&pass=wrong"), ERROR)
        self.assertEqual(self.rig.status()["status"], "11")
        self.assertEqual(self.rig.cmd(12, "&pass=secret&continue"), OK)
        s = self.rig.wait_code(10, 5)
        self.assertEqual(s["modem"], "2.0")
        got = items(self.rig.get_json("configstate="))
        self.assertEqual((got["ua1"], got["ss1"], got["rl1"], got["vc"]),
                         (["2", "42", "1"], ["Двор", "3"], ["1", "2"], ["84"]))
        self.assertEqual(got["td"], [s["devtype"]])
        self.assertNotEqual(s["devtype"], "")

    def test_damaged_and_foreign_packages_are_refused(self):
        pkg = sim_panel.make_cry(self.TEXT, "secret")
        # A body that is not whole cipher blocks is not taken at all.
        self.assertEqual(self.rig.bridge.post("cmd=4&name=conf.cry", upload_encoding(pkg[:-3])).json(), OK)
        time.sleep(0.5)
        self.assertEqual(self.rig.status()["status"], "1")
        # Enciphered under the token's key (password and CR repeated): the package key has no CR.
        foreign = sim_panel.make_cry(self.TEXT, "secret", key=sim_panel.token_key("secret"))
        self.assertEqual(self.rig.bridge.post("cmd=4&name=conf.cry", upload_encoding(foreign)).json(), OK)
        self.rig.wait_code(11, 5)
        self.assertEqual(self.rig.cmd(12, "&pass=secret"), ERROR)
        # The stored package stays for another try; a good one replaces it.
        self.assertEqual(self.rig.bridge.post("cmd=4&name=conf.cry", upload_encoding(pkg)).json(), OK)
        self.assertEqual(self.rig.cmd(12, "&pass=secret"), OK)
        self.rig.wait_code(10, 5)


def image(size):
    # Every value turns up, the three framing bytes among them.
    return bytes((i * 7 + 0x7D) & 0xFF for i in range(size))


class Firmware(RigCase):
    def run_firmware(self, cmd, img, result):
        self.sim("fwresult " + result)
        self.sim("receipt-delay 200")  # long enough to watch the transfer run
        self.sim.set_mark()
        self.assertEqual(self.rig.bridge.post("cmd=%d" % cmd, img).json(), OK)
        seen = []

        def finished():
            s = self.rig.status()
            seen.append((s["status"], s["statusready"]["rupd"], s["progress"]["upd"]))
            started = any(r == "1" for _, r, _ in seen)
            return started and s["statusready"]["rupd"] in ("2", "4") and s
        s = wait_for(finished, 20, 0.1, "the panel's firmware report")
        return s, seen

    def test_firmware_images_arrive_as_numbered_blocks(self):
        self.rig.connect_and_login()
        for cmd, size, kind, result, rupd in ((71, 300, 4, "UR0-1", "2"), (73, 512, 3, "UR1-0", "4")):
            with self.subTest(cmd=cmd, size=size):
                img = image(size)
                s, seen = self.run_firmware(cmd, img, result)
                self.assertEqual(s["statusready"]["rupd"], rupd)
                self.assertEqual(s["progress"]["upd"], "100")
                self.assertEqual(s["status"], "3")
                self.assertIn(("8", "1"), [(st, r) for st, r, _ in seen])
                # Progress counts the full blocks acknowledged.
                steps = {str(100 * n // (size // 256)) for n in range(size // 256 + 1)}
                upd = {u for _, r, u in seen if r == "1"}
                self.assertLessEqual(upd, steps | {"100"})
                self.assertTrue(steps - {"100"} <= upd, (upd, steps))
                blocks, n = [], 0
                for i in range(0, size, 256):
                    blocks.append(bytes([kind | (0x80 if n == 0 else 0), n]) + img[i:i + 256])
                    n += 1
                blocks.append(bytes([kind, n]))
                self.assertEqual(self.sim.rx(kinds="B"), [b"0%03dB" % (len(b) + 5) + b for b in blocks])
                done = self.sim.events("fw done")
                self.assertEqual(len(done), 1)
                self.assertEqual((done[0]["size"], done[0]["dups"], bytes.fromhex(done[0]["image"])),
                                 (size, 0, img))

    def test_firmware_report_that_ends_the_connection(self):
        self.rig.connect_and_login()
        self.sim("fwresult UR0-2")
        self.sim.set_mark()
        self.assertEqual(self.rig.bridge.post("cmd=71", image(10)).json(), OK)
        # The report closes the port, and the reset that follows clears "rupd" again.
        self.rig.wait_code(1, 10)
        self.assertEqual(self.sim.rx(kinds="B"), [b"0017B\x84\x00" + image(10), b"0007B\x04\x01"])
        wait_for(lambda: any("Load main proc firmware success. Close connect device." in l
                             for l in self.rig.bridge.output()), 3, 0.1, "the report notice")


if __name__ == "__main__":
    harness.main()
