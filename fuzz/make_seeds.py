#!/usr/bin/python3
"""Writes the seed corpus of every fuzz target into fuzz/corpus/<target>/ (run from anywhere)."""
import hashlib
import os

HERE = os.path.dirname(os.path.abspath(__file__))
SEP = b"\xff\xfe\xfd\xfc"


def body(kind, payload=b""):
    return b"0" + b"%03d" % (len(payload) + 5) + kind + payload


def packet(kind, payload=b""):
    out = bytearray(b"\x7e")
    for c in body(kind, payload):
        if c in (0x7D, 0x7E, 0x7F):
            out += bytes([0x7D, c ^ 0x40])
        else:
            out.append(c)
    return bytes(out) + b"\x7f"


def event(stamp, ident, code, part, zone, user, ext, flags):
    return (stamp.to_bytes(4, "little") + ident.to_bytes(4, "little", signed=True)
            + code.to_bytes(2, "little") + bytes([part, zone, user, ext, flags]))


def tmt(*lines):
    return b"".join(l + b"\r\n" for l in lines)


def serial_seeds():
    events = event(0, 1, 130, 1, 2, 0, 0, 1) + event(1600000000, 5, 121, 3, 4, 5, 4, 33)
    journal = (2).to_bytes(2, "little") + events
    yield "telemetry", b"\x3f" + packet(b"L", tmt(
        b"+TMT00-1.ABC", b"+tmt01-1", b"+tmt03-75", b"+tmt04-1", b"+tmt05-1.12.\xcf\xe8\xf2",
        b"+tmt06-1.1", b"+tmt06-10.2", b"+tmt07-4.1", b"+tmt08-4.51", b"+tmt09-1,3.3",
        b"+tmt10-0.1", b"+tmt10-2.0", b"+tmt11-1.1", b"+tmt12-*15", b"+tmt13-100",
        b"+tmt14-1", b"+tmt15-ident", b"+tmt16-1600000000", b"+tmt17-10.0.0.1.5000"))
    yield "telemetry_split", b"\x00" + packet(b"L", tmt(b"+tmt00-2.xyz", b"+tmt12-!15")) + packet(b"A")
    yield "config", b"\x3f" + packet(b"F", b"bc-5\r\nua1-!1234.5\nrl2-3.10.2\r\nzn01:03-5\r\nSV3.15\r\n"
                                      b"ss1-\"Hall\".4\r\nwa1-\"Gate\",1,0\r\nsr1-a\"b\r\ncs1-2.7\r\nec-0")
    yield "config_odd", b"\x10" + packet(b"F", b"ab:2-5\r\n-x\r\n\r\nsv3.15\r\nks1-x\r\nks01-y\r\nzn5:1-1")
    yield "log", b"\x3f" + packet(b"F", b"TL-3") + packet(b"G", b"\x00" + b"5F5E1000::ER::abc\x00"
                                                   b"5F5E1001::MS::msg\x00x::y\x00") + packet(b"G", b"\x01")
    yield "log_empty", b"\x3f" + packet(b"F", b"TL-0")
    yield "journal", b"\x3f" + packet(b"B", b"\x81\x00" + journal[:20]) + packet(b"B", b"\x01\x01" + journal[20:]) \
        + packet(b"B", b"\x01\x05") + packet(b"B", b"\x01\x02")
    yield "firmware_report", b"\x3f" + packet(b"F", b"UR0-1") + packet(b"F", b"UR1-0") + packet(b"F", b"UR0-2")
    yield "receipts", b"\x3f" + packet(b"A") + b"\x7e0007AN3\x7f\x7e0007AN1\x7f"
    yield "broken", b"\x05" + b"\x7e1005L\x7f\x7e0009FSF\x7f\x7e0005FSF\x7f\x7e00\x7e0005A\x7f\x7f\x7e0007B\x7d\x3e\x41\x7f" \
        + b"\x7e000\x7f\x7e0006B\x81\x7f"


def http_req(method, target, headers=(), body=b""):
    head = [method + b" " + target + b" HTTP/1.1", b"Host: 127.0.0.1:8080"] + list(headers)
    if body or method == b"POST":
        head.append(b"Content-Length: %d" % len(body))
    return b"\r\n".join(head) + b"\r\n\r\n" + body


Q = b"/tuning/device?id=-1&"


def http_seeds():
    gets = [b"statusdevice", b"updatestatus", b"configstate=", b"configstate=ua", b"getmessage",
            b"getlog&record=0&count=10", b"version=1", b"getdisk", b"exit", b"cmd=12&pass=1234",
            b"cmd=12&pass=1234&continue", b"cmd=23&pass=123456", b"cmd=43&ext=5", b"cmd=44&ext=",
            b"cmd=45&radio=12", b"cmd=41&speed=9", b"cmd=100&text=SF", b"cmd=1&devtype=testdev",
            b"cmd=5&drive=usb", b"cmd=84&name=log.txt", b"cmd=92&name=ev.txt", b"cmd=81", b"cmd=82",
            b"cmd=91", b"cmd=11", b"cmd=31", b"cmd=32", b"cmd=21", b"cmd=99"]
    for g in gets:
        yield "get_" + g.decode().replace("&", "_").replace("=", "-"), http_req(b"GET", Q + g)
    for t in [b"/", b"/index.html", b"/scenario/index.html", b"/style.css", b"/img.png", b"/favicon.ico",
              b"/logo.svg", b"/../etc/passwd.css", b"/missing.js"]:
        yield "static_" + hashlib.md5(t).hexdigest()[:6], http_req(b"GET", t)
    yield "foreign_host", b"GET " + Q + b"statusdevice HTTP/1.1\r\nHost: evil.example:8080\r\n\r\n"
    yield "cross_origin", http_req(b"GET", Q + b"statusdevice", [b"Origin: http://evil.example"])
    yield "sec_fetch", http_req(b"GET", Q + b"exit", [b"Sec-Fetch-Site: cross-site"])
    yield "same_origin", http_req(b"GET", Q + b"statusdevice", [b"Origin: http://127.0.0.1:8080",
                                                                b"Sec-Fetch-Site: same-origin"])
    doc = (b'{"config":[{"key":"ua1","subvalues":[{"value":"4","index":1},{"value":"1234","index":2},'
           b'{"value":"5","index":3}]},{"key":"sr1","subvalues":[{"value":"a\\"b","index":1}]}]}')
    yield "post_configset", http_req(b"POST", Q + b"configset", body=doc) + SEP + http_req(b"GET", Q + b"configstate=")
    ini = b"Vantrel-Conf.Korvid5.alt.core ver.3.15\r\nfe\r\nks1-ab cd\r\nvc-84\r\nzn1-1 2\r\nua1-!1.2\r\n"
    yield "post_ini", http_req(b"POST", Q + b"cmd=4", body=ini) + SEP + http_req(b"GET", Q + b"statusdevice")
    yield "post_template", http_req(b"POST", Q + b"cmd=6", body=ini)
    pkg = b"header line\r\n" + b"x" * 22 + bytes(range(16))
    yield "post_cry", http_req(b"POST", Q + b"cmd=4&file=a.cry", body=pkg) + SEP + http_req(b"GET", Q + b"cmd=12&pass=secret")
    yield "post_fw_disk", http_req(b"POST", Q + b"cmd=71&drive=usb&file=fw.bin", body=b"\x01\x02\x03")
    yield "post_fw", http_req(b"POST", Q + b"cmd=73", body=bytes(range(256)) * 2)
    yield "post_cfgfile", http_req(b"POST", Q + b"cmd=2") + SEP + http_req(b"POST", Q + b"cmd=3")
    yield "post_short_body", b"POST " + Q + b"configset HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nContent-Length: 500\r\n\r\n{\"config\":["
    yield "no_blank_line", b"POST " + Q + b"cmd=4 HTTP/1.1\r\nContent-Length: 3"
    # A browser's request padded so that its Origin and Sec-Fetch-Site lines come after 1400 bytes.
    browser = [b"User-Agent: Mozilla/5.0 (X11; Linux x86_64) Chrome/130.0", b'sec-ch-ua: "Chromium";v="130"',
               b"Accept: */*", b"Origin: http://evil.test", b"Sec-Fetch-Site: cross-site"]
    yield "padded_cross_site", http_req(b"GET", Q + b"cmd=22&x=" + b"A" * 1100, browser)
    yield "padded_cross_site_post", http_req(b"POST", Q + b"cmd=71&x=" + b"A" * 1100, browser, body=b"FW")
    yield "rebound_late_host", b"GET " + Q + b"exit&x=" + b"A" * 1360 + b" HTTP/1.1\r\nHost: evil.test\r\n\r\n"
    yield "oversized_header", http_req(b"GET", Q + b"exit", [b"X-Pad: \xff\xfb\x81"])
    yield "bad_lines", (http_req(b"GET", Q + b"exit", [b"X-A: a\nOrigin: http://evil.test"]) + SEP
                        + http_req(b"GET", Q + b"exit", [b"host: evil.test"]))
    chunked = b"POST " + Q + b"cmd=73&drive=usb&file=c.bin HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n"
    yield "post_chunked", chunked + b"\r\n5;x=1\r\nhello\r\n0\r\nX-T: 1\r\n\r\n"
    yield "post_expect", (b"POST " + Q + b"configset HTTP/1.1\r\nHost: 127.0.0.1\r\nExpect: 100-continue\r\n"
                          b"Content-Length: 13\r\n\r\n{\"config\":[]}")
    yield "framing_conflicts", (chunked + b"Content-Length: 5\r\n\r\nhello" + SEP
                                + http_req(b"POST", Q + b"configset", [b"Content-Length: 2"], body=b"{}"))
    yield "absolute_form", (b"\r\nGET http://127.0.0.1:8080" + Q + b"version= HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
                            + SEP + b"GET /x HTTP/1.0\n\n")
    yield "junk", b"BREW /pot HTTP/1.1\r\n\r\n"
    yield "empty", b""


def configset_seeds():
    yield "full", (b'{"config":[{"key":"ua1","subvalues":[{"value":"4","index":1},{"value":"1234","index":2},'
                   b'{"value":"5","index":3}]},{"key":"ss1","subvalues":[{"value":"Hall","index":1},'
                   b'{"value":"4","index":2}]},{"key":"ws","subvalues":[{"value":"a \\"q\\" b","index":1}]},'
                   b'{"key":"wa1","subvalues":[{"value":"Gate","index":1},{"value":"1","index":2},{"value":"0","index":3}]},'
                   b'{"key":"zn1","subvalues":[{"value":"\xd0\x9f","index":0},{"value":"x","index":1}]}]}')
    yield "twice", b'{"config":[{"key":"a","subvalues":[{"value":"1","index":1}]}]} {"config":[{"key":"b","subvalues":[]}]}'
    yield "braces", b'{"config":[{"key":"a{","subvalues":[{"value":"}x","index":1}]}}]}'
    yield "nokey", b'{"config":[{"k":"a"},{"key":"b","subvalues":[{"value":"1","index":1}]}]}'


def ini_seeds():
    yield "config", b"\x00Vantrel-Conf.Korvid5.alt.core ver.3.15\r\nfe\r\nbc-120\r\nks2-pw2\r\nks1-  ab cd  \r\nvc-84\r\n" \
        b"td-ABC\r\ncs1-2.7\r\nec-1\r\nrl1-3.10\r\nsv-3.15\r\nua1-!1234.5\r\nws-a b\r\nzn1-1 2 \r\nSV9.9\r\nlast"
    yield "vc_only", b"\x00Vantrel-Conf.Korvid5.alt.core\nvc-84\nks2-x\n"
    yield "signature", b"\x00hdr\r\nzn1-1\r\nrl1-1\r\nlm1-1\r\nrm1-1\r\nie-1\r\nga1-1\r\n"
    yield "template", b"\x03Vantrel-Template.Korvid5.alt.core\r\nzn1-5\r\nrl1-3.1\r\nua1-x\r\nxxad1-1.2.3.4\r\nws-a b\r\n"
    yield "template_nomodel", b"\x01Vantrel-Template.Korvid5.alt.core\r\nzn1-5\r\nks1-x\r\n"
    yield "empty_td", b"\x00hdr\r\ntd-\r\nvc-84\r\n"
    yield "header_only", b"\x00Vantrel-Conf.Korvid5.alt.core"


def cry_seeds():
    yield "package", b"\x00secret\r\n" + b"x" * 22 + bytes(range(32))
    yield "odd_len", b"\x00pw\n\r\n" + b"y" * 22 + b"z" * 17
    yield "utf8_body", b"\x00p\r\n" + b"h" * 22 + b"\xc3\x80\xc2\xa9" * 4
    yield "roundtrip", b"\x01\x05secretVantrel-Conf.Korvid5.alt.core\r\nzn1-1\r\n"
    yield "roundtrip_long", b"\x01\x28" + bytes(range(40)) + b"a" * 300


def text_seeds():
    yield "cp1251", b"\xcf\xf0\xe8\x41\x88\x42\x98\xa8\xb9"
    yield "utf8", "Привет Ё ђ".encode()
    yield "escapes", b"My\\x20Disk a\\x4 a\\xZ \\x4142 /media/usb%20disk 100% %zz a+b"
    yield "json", b'a"b\\c\n\t\x01 \xe2\x82\xac'
    yield "split", b"a..b.::c::::d."
    yield "pass", b"GET /tuning/device?id=-1&cmd=12&pass=hunter2&continue HTTP/1.1"


def pk7_seeds():
    # First byte: the read size.
    yield "receipts", b"\x05" + packet(b"A") + packet(b"A", b"N1")
    yield "stuffed", b"\x02" + packet(b"B", bytes([0x81, 0, 0x7d, 0x7e, 0x7f, 0x40]))
    yield "loss", b"\x00\x7e00\x7e0005A\x7f\x7f\x7d\x7fnoise"


def roundtrip_seeds():
    yield "mixed", bytes(range(256))
    yield "families", bytes([2, 1, 5, 9, 3, 7, 2, 4, 4, 8, 1, 0, 5, 3, 6, 1, 7, 6, 8, 9, 0]) * 4


def regressions():
    """Inputs of fuzzer findings, replayed by run_targets.sh before each run."""
    yield "serial", "status_cp1251_ident", b"\x3f" + packet(b"L", tmt(b"+tmt00-1.abc", b"+tmt15-\xe9\xe4"))
    yield "serial", "status_cp1251_modem", b"\x3f" + packet(b"F", b"SV3.1\x95\r\ncs1-\xe9")
    yield "serial", "cfg_key_cp1251", b"\x3f" + packet(b"F", b"z\xe9-1\r\n")
    yield "config_ini", "cfg_key_cp1251", b"\x00hdr\r\nz\xe9-1\r\n"
    # Edges of the de-framing kept with the findings: a body at the length limit cut by every read,
    # and an escape carried over a start and an end byte.
    yield "pk7", "longest_body_cut", b"\x06\x7e" + b"x" * 1000 + b"\x7f\x7e" + b"y" * 1001 + b"\x7f"
    yield "pk7", "escape_over_start_and_end", b"\x00\x7d\x7e\x7f\x7e\x7d\x7f\x7e\x70005A\x7f"
    yield "http", "status_modem_cp1251", http_req(b"POST", Q + b"cmd=4", body=b"hdr ver.3.1\x95\r\nzn1-1\r\n")


def main():
    sets = {"serial": serial_seeds, "http": http_seeds, "configset": configset_seeds,
            "config_ini": ini_seeds, "cry": cry_seeds, "text": text_seeds,
            "cfg_roundtrip": roundtrip_seeds, "pk7": pk7_seeds}
    for name, gen in sets.items():
        d = os.path.join(HERE, "corpus", name)
        os.makedirs(d, exist_ok=True)
        for label, data in gen():
            with open(os.path.join(d, label), "wb") as f:
                f.write(data)
    for name, label, data in regressions():
        d = os.path.join(HERE, "regressions", name)
        os.makedirs(d, exist_ok=True)
        with open(os.path.join(d, label), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
