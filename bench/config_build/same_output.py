#!/usr/bin/env python3
"""Runs two builds of bench_config_build over the same texts and says where
the configurations they build differ: a change meant only to be faster must
build byte for byte what the build before it built.

    same_output.py OLD_BENCH NEW_BENCH SAMPLES_FOLDER [FILE...]

The texts: the sub<N>.yaml that bench_config_samples wrote into
SAMPLES_FOLDER, those same texts with CRLF line ends and with a tab in a
comment (read by the slower way), generated subscriptions with tricky node
names, every YAML text written in the
configuration and restructure tests' sources (tests/config_build,
tests/proxy_chain), and any FILE given. For
each, the two builds must give the same exit status, the same output file,
the same restructure report (--report) and the same refusal line. Both
builds must know --report. Exit 0 when all agree.
"""
import glob
import json
import os
import random
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
TESTS = [os.path.join(HERE, "..", "..", "tests", folder) for folder in ("config_build", "proxy_chain")]

RAW = re.compile(r'R"([^(\s]{0,16})\((.*?)\)\1"', re.S)
# A run of adjacent ordinary literals, joined as the compiler joins them.
PLAIN = re.compile(r'"((?:[^"\\\n]|\\.)*)"(?:\s*"((?:[^"\\\n]|\\.)*)")*')
PIECE = re.compile(r'"((?:[^"\\\n]|\\.)*)"')


def unescape(body):
    out = bytearray()
    i = 0
    simple = {"n": 10, "t": 9, "r": 13, "0": 0, "\\": 92, '"': 34, "'": 39, "a": 7, "b": 8,
              "f": 12, "v": 11, "?": 63}
    while i < len(body):
        c = body[i]
        if c != "\\":
            out += c.encode("utf-8")
            i += 1
            continue
        n = body[i + 1]
        if n == "x":
            j = i + 2
            while j < len(body) and body[j] in "0123456789abcdefABCDEF":
                j += 1
            out.append(int(body[i + 2:j], 16) & 0xFF)
            i = j
        elif n in "01234567" and n != "0" or (n == "0" and i + 2 < len(body) and body[i + 2] in "01234567"):
            j = i + 1
            while j < len(body) and j < i + 4 and body[j] in "01234567":
                j += 1
            out.append(int(body[i + 1:j], 8) & 0xFF)
            i = j
        else:
            out.append(simple.get(n, ord(n)))
            i += 2
    return bytes(out)


def looks_like_yaml(text):
    return b":" in text or text.lstrip().startswith(b"-")


def test_texts():
    texts = []
    for path in sorted(p for folder in TESTS for p in glob.glob(os.path.join(folder, "*.cpp"))):
        source = open(path, encoding="utf-8").read()
        for m in RAW.finditer(source):
            texts.append((os.path.basename(path), m.group(2).encode("utf-8")))
        stripped = RAW.sub("", source)
        for m in PLAIN.finditer(stripped):
            text = b"".join(unescape(p) for p in PIECE.findall(m.group(0)))
            if b"\n" in text and looks_like_yaml(text):
                texts.append((os.path.basename(path), text))
    return texts


def name_texts():
    """Subscriptions whose node names mix regions, cities, bracketed tags,
    odd white space, flags already given and names given twice, the same
    every run."""
    rnd = random.Random(94)
    pieces = ["香港", "日本", "东京", "洛杉矶", "迪拜", "【专线】", "【", "】", "[BGP]", "[", "]",
              " ", "  ", "\t", "\u3000", "\u00a0", "\u2003", "IEPL", "01", "x y", "🇭🇰 ", "🇯🇵 香港",
              "2024 ", "到期", "⚠️", "é", "Premium"]
    texts = []
    for size in (200, 3000):
        names = []
        for _ in range(size):
            if names and rnd.random() < 0.05:
                names.append(rnd.choice(names))
                continue
            names.append("".join(rnd.choice(pieces) for _ in range(rnd.randint(1, 6))))
        lines = ["proxies:"]
        for i, name in enumerate(names):
            kind = ("ss", "ssr", "vmess", "trojan")[i % 4]
            server = "0.0.0.9" if i % 97 == 0 else f"n{i}.example.net"
            lines.append(f"  - {{name: {json.dumps(name, ensure_ascii=False)}, type: {kind}, "
                         f"server: {server}, port: {1000 + i}}}")
        lines.append("proxy-groups:")
        groups = [("Pick", "select", names), ("Auto", "url-test", names[::2]),
                  ("Again", "select", names[:50] + names[:50]), ("⚠️ 提醒", "select", names[:3]),
                  ("Some", "select", rnd.sample(names, len(names) // 3))]
        for name, kind, members in groups:
            listed = ", ".join(json.dumps(m, ensure_ascii=False) for m in members)
            lines.append(f"  - {{name: {json.dumps(name, ensure_ascii=False)}, type: {kind}, "
                         f"proxies: [{listed}]}}")
        lines.append("rules:\n  - MATCH,Pick")
        texts.append((f"names {size}", ("\n".join(lines) + "\n").encode("utf-8")))
    return texts


def run(bench, source, out):
    report = out + ".report"
    for path in (out, report):
        if os.path.exists(path):
            os.remove(path)
    done = subprocess.run([bench, "--input", source, "--output", out, "--report", report,
                           "--benchmark_filter=^$"], capture_output=True)
    built = open(out, "rb").read() if os.path.exists(out) else None
    found = open(report, "rb").read() if os.path.exists(report) else None
    refusal = [line for line in done.stderr.splitlines() if b"refused" in line]
    return done.returncode, built, found, refusal


def main():
    if len(sys.argv) < 4:
        print(__doc__)
        return 2
    old, new, samples = sys.argv[1:4]
    texts = []
    for path in sorted(glob.glob(os.path.join(samples, "sub*.yaml"))):
        text = open(path, "rb").read()
        name = os.path.basename(path)
        texts.append((name, text))
        texts.append((name + " CRLF", text.replace(b"\n", b"\r\n")))
        texts.append((name + " tab", text.replace(b"\n", b"\n#\tnote\n", 1)))
    texts += test_texts()
    texts += name_texts()
    for path in sys.argv[4:]:
        texts.append((path, open(path, "rb").read()))
    differ = 0
    built = 0
    with tempfile.TemporaryDirectory() as work:
        for i, (name, text) in enumerate(texts):
            source = os.path.join(work, "in.yaml")
            with open(source, "wb") as f:
                f.write(text)
            a = run(old, source, os.path.join(work, "old.out"))
            b = run(new, source, os.path.join(work, "new.out"))
            if a[0] == 0:
                built += 1
            if a != b:
                differ += 1
                print(f"DIFFERENT: text {i} from {name} (exit {a[0]} vs {b[0]})")
    print(f"{len(texts)} texts, {built} built, {differ} different")
    return 1 if differ else 0


if __name__ == "__main__":
    sys.exit(main())
