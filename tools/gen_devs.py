#!/usr/bin/python3
"""Writes the device templates devs/<MODEL>.ini, one per model name of the device type table.

Each model family is described by a few numbers (partitions, zones, outputs, lines, radio
modules, users) and the key families it uses. Where the type table gives a model a structure
signature, the signature decides the lines, the radio modules and the flag families (ie, ws, yl,
ga, zn, rl), so that a file without "td" and "vc" is recognised as that model again.

    /usr/bin/python3 tools/gen_devs.py           # rewrite devs/
    /usr/bin/python3 tools/gen_devs.py --check   # exit 1 when devs/ is not what this writes
"""
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TYPES_H = os.path.join(ROOT, "src", "config", "dev_types.h")
DEVS = os.path.join(ROOT, "devs")

HEADER = "Vantrel-Conf.Korvid5.alt.core ver."

# Key families that set a flag of the structure signature.
FLAGS = {"ie": 0x20000, "ws": 0x40000, "yl": 0x80000, "ga": 0x10000, "zn": 0x1000, "rl": 0x400000}

# Model families by the name before "_". zones "name": the number in the model name.
FAMILIES = {
    "CT": dict(version="3.15", partitions=4, zones="name", outputs=4, lines=8, radio=2, users=16,
               keys={"ie", "ga", "zn", "rl", "ss", "wa", "ua", "sr", "hs", "xx"},
               passwords=["!!", "ks1", "ks2"]),
    "VL": dict(version="2.08", partitions=2, zones=8, outputs=2, lines=2, radio=0, users=8,
               keys={"ws", "wk", "zn", "rl", "ss", "wa", "ua", "sr"},
               passwords=["!!", "ks1", "ks2"]),
    "MX": dict(version="4.02", partitions=8, zones=32, outputs=8, lines=8, radio=0, users=32,
               keys={"yl", "yz", "rl", "ss", "wa", "ua", "hs", "xx"},
               passwords=["!!", "ks1", "ks2"]),
    "FZ": dict(version="5.10", partitions=4, zones=16, outputs=4, lines=4, radio=4, users=16,
               keys={"ie", "ga", "zn", "ss", "wa", "ua", "sr", "hs", "xx"},
               passwords=["!!", "ks1", "ks2"]),
    "LRNL": dict(version="1.22", partitions=4, zones=32, outputs=2, lines=0, radio=8, users=16,
                 keys={"ga", "zn", "rl", "ss", "wa", "ua", "sr", "xx"}, passwords=["!!"]),
    "LRNW": dict(version="1.30", partitions=4, zones=32, outputs=2, lines=0, radio=8, users=16,
                 keys={"ws", "wk", "ga", "zn", "rl", "ss", "wa", "ua", "sr", "xx"},
                 passwords=["!!"]),
    "KAXP": dict(version="6.01", partitions=16, zones=128, outputs=8, lines=128, radio=0, users=64,
                 keys={"ie", "ga", "zn", "rl", "ss", "wa", "ua", "hs", "xx"}, passwords=[]),
    "HD": dict(version="2.40", partitions=2, zones=8, outputs=4, lines=8, radio=0, users=8,
               keys={"zn", "rl", "ss", "wa", "ua", "xx"}, passwords=["!!", "ks1", "ks2"]),
    "GS": dict(version="1.05", partitions=1, zones=2, outputs=1, lines=2, radio=0, users=4,
               keys={"ga", "sr", "hs", "ua"}, passwords=["!!", "ks1", "ks2"]),
}

PARTITION_NAMES = ["Офис", "Склад", "Гараж", "Подвал", "Магазин", "Кабинет", "Холл", "Периметр"]
ZONE_KINDS = ["Дверь", "Окно", "Датчик", "Дым", "Движение", "Тамбур", "Касса", "Ворота"]
TEXTS = ["Тревога", "Норма", "Пожар", "Неисправность", "Взятие", "Снятие"]


def read_table(path=TYPES_H):
    """Rows (type, name, signature) of the device type table, in table order."""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    body = text[text.index("g_K_Image_Device[] = {"):]
    body = body[:body.index("};")]
    rows = re.findall(r'\{"(\d+)",\s*"([^"]+)",\s*(0x[0-9A-Fa-f]+|\d+)\}', body)
    return [(t, n, int(s, 0)) for t, n, s in rows]


def sort_fit(key):
    """The store's sort key: digits gathered at the end, numbers padded to three digits."""
    rest = "".join(c for c in key if not c.isdigit())
    digits = "".join(c for c in key if c.isdigit())
    return rest + digits.zfill(3) if digits else rest


def signature(keys):
    """Structure signature of a configuration with these keys."""
    flags, lm, rm = 0, 0, 0
    for sk in map(sort_fit, keys):
        if sk in ("ie", "ws", "yl"):
            flags |= FLAGS[sk]
        elif "ga" in sk:
            flags |= FLAGS["ga"]
        elif "zn" in sk or "yz" in sk:
            flags |= FLAGS["zn"]
        elif "rl" in sk:
            flags |= FLAGS["rl"]
        elif "lm" in sk:
            lm += 1
        elif "rm" in sk:
            rm += 1
    return (rm << 8) | lm | flags


def model_shape(name, sig):
    """The family description of a model, with the signature's demands applied."""
    prefix, _, number = name.partition("_")
    fam = dict(FAMILIES[prefix])
    keys = set(fam["keys"])
    if fam["zones"] == "name":
        fam["zones"] = int(number) if number.isdigit() else 8
    if sig:
        for k, bit in FLAGS.items():
            (keys.add if sig & bit else keys.discard)(k)
        if not sig & FLAGS["zn"]:
            keys.discard("yz")
        if sig & FLAGS["ws"]:
            keys.add("wk")
        fam["lines"] = sig & 0xFF
        fam["radio"] = (sig >> 8) & 0xF
    fam["keys"] = keys
    return fam


def settings(type_no, name, sig):
    """(key, value) pairs of one model's template, values as text."""
    fam = model_shape(name, sig)
    keys = fam["keys"]
    out = [("!!", "")] if "!!" in fam["passwords"] else []
    if "ie" in keys:
        out.append(("ie", "1"))
    if "ws" in keys:
        out.append(("ws", "Vantrel " + name))
    if "wk" in keys:
        out.append(("wk", ""))
    if "yl" in keys:
        out.append(("yl", "1.0"))
    if "ga" in keys:
        out += [("ga1", "internet.vantrel.ru"), ("ga2", "0.30")]
    if "hs" in keys:
        out.append(("hs", "monitoring.vantrel.ru:7070"))
    if "sr" in keys:
        out += [("sr%d" % (i + 1), t) for i, t in enumerate(TEXTS)]
    for p in range(1, fam["partitions"] + 1):
        if "ss" in keys:
            out.append(("ss%d" % p, '"%s".0' % PARTITION_NAMES[(p - 1) % len(PARTITION_NAMES)]))
    zone_key = "zn" if "zn" in keys else "yz" if "yz" in keys else None
    for z in range(1, fam["zones"] + 1):
        part = (z - 1) % fam["partitions"] + 1
        if zone_key:
            out.append(("%s%d" % (zone_key, z), "%d.%d.0" % (part, (z - 1) % 4 + 1)))
        if "wa" in keys:
            kind = ZONE_KINDS[(z - 1) % len(ZONE_KINDS)]
            out.append(("wa%d" % z, '"%s %d",%d,%d' % (kind, z, part, (z - 1) % 4 + 1)))
    for r in range(1, fam["outputs"] + 1):
        if "rl" in keys:
            out.append(("rl%d" % r, "%d.10" % ((r - 1) % 3 + 1)))
    out += [("lm%d" % i, "1.%d" % ((i - 1) % 4)) for i in range(1, fam["lines"] + 1)]
    out += [("rm%d" % i, "0.0") for i in range(1, fam["radio"] + 1)]
    if "ua" in keys:
        out.append(("ua1", "1234.1"))
        out += [("ua%d" % u, "") for u in range(2, fam["users"] + 1)]
    if "xx" in keys:
        out += [("xxad1", "192.168.1.100"), ("xxcc1", "25.5"), ("xxmn1", "3"), ("xxrt1", "0")]
    return fam, out


def template_text(type_no, name, sig):
    """The CONFIG.INI bytes of one model, laid out as the program exports a configuration."""
    fam, pairs = settings(type_no, name, sig)
    lines = [HEADER + fam["version"], "fe"]
    lines += ["%s-" % k for k in ("ks2", "ks1") if k in fam["passwords"]]
    lines += ["vc-" + type_no, "td-" + name]
    lines += ["%s-%s" % kv for kv in sorted(pairs, key=lambda kv: sort_fit(kv[0]))]
    return ("\r\n".join(lines) + "\r\n").encode("cp1251")


def models(rows):
    """Each model name once, with the type number and signature of its first row."""
    seen = {}
    for t, n, s in rows:
        seen.setdefault(n, (t, s))
    return seen


def build(rows):
    files = {}
    table_sigs = {s for _, _, s in rows if s}
    for name, (type_no, sig) in models(rows).items():
        _, pairs = settings(type_no, name, sig)
        got = signature(k for k, _ in pairs)
        if sig and got != sig:
            raise SystemExit("%s: signature %#x, table says %#x" % (name, got, sig))
        if not sig and got in table_sigs:
            raise SystemExit("%s: signature %#x would be taken for another model" % (name, got))
        files[name + ".ini"] = template_text(type_no, name, sig)
    return files


def main(argv):
    files = build(read_table())
    if "--check" in argv:
        bad = []
        for fname, data in sorted(files.items()):
            path = os.path.join(DEVS, fname)
            if not os.path.exists(path) or open(path, "rb").read() != data:
                bad.append(fname)
        extra = sorted(set(os.listdir(DEVS)) - set(files)) if os.path.isdir(DEVS) else []
        for fname in bad:
            print("devs/%s is not up to date" % fname)
        for fname in extra:
            print("devs/%s names no model of the type table" % fname)
        return 1 if bad or extra else 0
    os.makedirs(DEVS, exist_ok=True)
    for fname, data in files.items():
        with open(os.path.join(DEVS, fname), "wb") as f:
            f.write(data)
    print("%d device templates written to %s" % (len(files), DEVS))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
