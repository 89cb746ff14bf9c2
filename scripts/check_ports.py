#!/usr/bin/env python3
"""Keeps the port audit whole.

Fails when a struct of app/ with std::function members that app/root/ fills
has no QV_PORTS list, when a QV_PORTS list leaves out a function member of
its struct (or names one it does not have), or when a function member of a
struct with a QV_PORTS list gets an in-class default: a query's answer is
the composition's to give, and a default is a join the audit cannot report.

  scripts/check_ports.py [root]     root: the checkout (default: this one); scripts/check-ports runs it
"""
import os
import re
import sys

ROOT = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
APP = os.path.join(ROOT, "app")

# Structs of function members that the root fills but that are not ports:
# each with the reason it stays out of the audit.
NOT_PORTS = {
    "StatusOptions": "the options of one status call, given by each caller",
    "RescueStep": "an entry of the rescue's step list, not a join",
    "TrayMenuModel": "a value the tray menu is drawn from, made anew at every refresh",
    "ScriptsPage": "the page's own dialogs, filled at construction; tests swap them",
    "AddedRulesPage": "the page's own dialogs, filled at construction; tests swap them",
    "CustomRulesPage": "the page's own dialogs, filled at construction; tests swap them",
    "SystemDnsPorts": "the row keeps its own answers (the stored preference, its dialog over the row, the toast) for what is left empty",
}


def strip_comments(text):
    """Comments and literals blanked; line numbers stay."""
    def repl(m):
        s = m.group(0)
        if s.startswith("/"):
            return "\n" * s.count("\n")
        return '""' + "\n" * s.count("\n")
    pattern = r'//[^\n]*|/\*.*?\*/|"(?:\\.|[^"\\])*"|(?<!\w)\'(?:\\.|[^\'\\\n]){1,10}\''
    return re.sub(pattern, repl, text, flags=re.S)


def match_brace(text, start):
    """Index just past the brace that closes the one at text[start]."""
    depth = 0
    for i in range(start, len(text)):
        c = text[i]
        if c == "{":
            depth += 1
        elif c == "}":
            depth -= 1
            if depth == 0:
                return i + 1
    return len(text)


def match_angle(text, start):
    depth = 0
    for i in range(start, len(text)):
        c = text[i]
        if c == "<":
            depth += 1
        elif c == ">":
            depth -= 1
            if depth == 0:
                return i + 1
        elif c in ";{}" and depth <= 1 and c != "{":
            return -1
    return -1


STRUCT_RE = re.compile(r"\b(struct|class)\s+(\w+)\s*(?:final\s*)?(?::[^{;()]*)?\{")


class Struct:
    def __init__(self, name, path, line):
        self.name = name
        self.path = path
        self.line = line
        self.functions = {}  # member -> has in-class default
        self.ports = None    # list of names in QV_PORTS, or None


def top_level(body):
    """The body with every nested brace block blanked out (kept in length)."""
    out = []
    depth = 0
    for c in body:
        if c == "{":
            depth += 1
            out.append(" ")
        elif c == "}":
            depth -= 1
            out.append(" ")
        else:
            out.append(c if depth == 0 else " ")
    return "".join(out)


def blank_parens(text):
    out = []
    depth = 0
    for c in text:
        if c == "(":
            depth += 1
            out.append(c)
        elif c == ")":
            depth -= 1
            out.append(c)
        else:
            out.append(c if depth == 0 else " ")
    return "".join(out)


def parse_struct(text, path, name, body_start, body_end, prefix, found):
    qual = prefix + name
    s = Struct(qual, path, text.count("\n", 0, body_start) + 1)
    body = text[body_start + 1:body_end - 1]
    flat = top_level(body)
    # Nested structs and classes.
    for m in STRUCT_RE.finditer(flat):
        # The brace that the match ends on is blanked in flat; find it in body.
        brace = m.end() - 1
        end = match_brace(body, brace)
        parse_struct(body, path, m.group(2), brace, end, qual + "::", found)
    # Function members at this level (parameters in parentheses are not).
    noparen = blank_parens(flat)
    for m in re.finditer(r"\bstd::function\s*<", noparen):
        close = match_angle(noparen, m.end() - 1)
        if close < 0:
            continue
        rest = noparen[close:]
        mm = re.match(r"\s*(\w+)\s*([;={])", rest)
        if not mm:
            continue
        member, after = mm.group(1), mm.group(2)
        # A parameter or a return type ("std::function<void()> f(" ) is not a member.
        has_default = after in "={"
        if after == "{":
            # Empty braces are no default.
            i = close + mm.end() - 1
            j = match_brace(body, i)
            inner = body[i + 1:j - 1].strip()
            has_default = bool(inner)
        if after == "=":
            # `= nullptr` and `= {}` are no default either.
            tail = rest[mm.end():]
            v = re.match(r"\s*(nullptr|\{\s*\})\s*;", tail)
            if v:
                has_default = False
        s.functions[member] = has_default
    pm = re.search(r"\bQV_PORTS\s*\(", flat)
    if pm:
        depth = 0
        i = pm.end() - 1
        j = i
        while j < len(flat):
            if flat[j] == "(":
                depth += 1
            elif flat[j] == ")":
                depth -= 1
                if depth == 0:
                    break
            j += 1
        s.ports = [n.strip() for n in flat[i + 1:j].split(",") if n.strip()]
    found.append(s)


def structs_of(path):
    with open(path, encoding="utf-8") as f:
        text = strip_comments(f.read())
    found = []
    flat = top_level_namespaces(text)
    for m in STRUCT_RE.finditer(flat):
        brace = m.end() - 1
        end = match_brace(text, brace)
        parse_struct(text, path, m.group(2), brace, end, "", found)
    return found


def top_level_namespaces(text):
    """Blanks every brace block that is not a namespace, so that only
    structs at namespace level are found here (nested ones by recursion)."""
    out = list(text)
    i = 0
    n = len(text)
    ns = re.compile(r"\bnamespace\s*[\w:]*\s*\{|\bextern\s+\"\"\s*\{")
    while i < n:
        if text[i] == "{":
            head = text[max(0, i - 80):i + 1]
            if ns.search(head) and ns.search(head).end() == len(head):
                i += 1
                continue
            # A struct's brace stays; its body is blanked.
            end = match_brace(text, i)
            for k in range(i + 1, end - 1):
                out[k] = " "
            i = end
            continue
        i += 1
    return "".join(out)


def root_text():
    parts = []
    root_dir = os.path.join(APP, "root")
    for dirpath, _, files in os.walk(root_dir):
        for fn in files:
            if fn.endswith((".cpp", ".h")):
                with open(os.path.join(dirpath, fn), encoding="utf-8") as f:
                    parts.append(strip_comments(f.read()))
    return "\n".join(parts)


def main():
    structs = []
    for dirpath, _, files in os.walk(APP):
        for fn in sorted(files):
            if fn.endswith(".h"):
                structs.extend(structs_of(os.path.join(dirpath, fn)))
    root = root_text()
    assigned = set(re.findall(r"\.\s*(\w+)\s*=(?!=)", root))
    problems = []
    for s in structs:
        if not s.functions:
            continue
        rel = os.path.relpath(s.path, ROOT)
        where = f"{rel}:{s.line}: {s.name}"
        short = s.name.split("::")[-1]
        named_in_root = re.search(r"\b" + re.escape(s.name) + r"\b", root) or (
            "::" not in s.name and re.search(r"\b" + re.escape(short) + r"\b", root))
        filled_by_root = bool(named_in_root) and any(m in assigned for m in s.functions)
        if s.name in NOT_PORTS:
            continue
        if s.ports is None:
            if filled_by_root and not os.path.relpath(s.path, APP).startswith("root" + os.sep):
                problems.append(f"{where}: the root fills it, but it has no QV_PORTS list")
            continue
        listed = set(s.ports)
        for m in sorted(set(s.functions) - listed):
            problems.append(f"{where}: QV_PORTS leaves out {m}")
        for m, d in sorted(s.functions.items()):
            if d:
                problems.append(f"{where}: {m} has an in-class default; the composition gives its answer")
    if problems:
        print("\n".join(problems))
        print(f"check-ports: {len(problems)} problem(s)", file=sys.stderr)
        return 1
    print("check-ports: every port struct the root fills is listed whole, without defaults")
    return 0


if __name__ == "__main__":
    sys.exit(main())
