#!/usr/bin/env python3
"""Writes english.txt of the language archive from the built-in text table.

The built-in English texts of ShellMenuExt live in
foundation/localization/BuiltinEnglishText.cpp, one text per line:

    /* 263 */ "Share with %APPNAME%\\0"

english.txt holds each distinct text once, in the order of its first id,
one per line, UTF-8 without byte-order mark, every line ended by LF. Line k
of a translation translates line k of english.txt, so the language loader
pairs them by position and gives a translation to every id whose built-in
text equals the English line.

The line format is the loader's: a backslash escapes the next character
(\\n is LF, \\r is CR, any other character stands for itself), "||" is an
embedded NUL (the built-in byte 0x01), and one trailing '*' of a line is
dropped, so a text that is empty or ends in a blank, a tab or '*' gets a
'*' appended.

Standard library only. Also importable: builtin_texts() and escape_line()
serve the archive and fixture scripts.

Usage:
  gen_english.py [--source BuiltinEnglishText.cpp] --output english.txt
  gen_english.py --check-translation FILE...   line counts against english.txt
"""

import argparse
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DEFAULT_SOURCE = os.path.join(ROOT, "foundation", "localization", "BuiltinEnglishText.cpp")
STRING_COUNT = 310

_ID_LINE = re.compile(r'^\s*/\*\s*(\d+)\s*\*/\s*(.*?)\s*$')
_LITERAL = re.compile(r'"((?:[^"\\]|\\.)*)"')
_ESCAPES = {"r": "\r", "n": "\n", '"': '"', "\\": "\\", "0": "\0"}


class TableError(Exception):
    pass


def _decode_literal(body, where):
    out = []
    i = 0
    while i < len(body):
        ch = body[i]
        if ch != "\\":
            if not 32 <= ord(ch) < 127:
                raise TableError("%s: only 7-bit printable ASCII is allowed" % where)
            out.append(ch)
            i += 1
            continue
        nxt = body[i + 1:i + 2]
        if nxt == "x" and body[i + 2:i + 4] == "01":
            out.append("\x01")
            i += 4
        elif nxt in _ESCAPES:
            out.append(_ESCAPES[nxt])
            i += 2
        else:
            raise TableError("%s: unsupported escape \\%s" % (where, nxt))
    return "".join(out)


def builtin_texts(source=DEFAULT_SOURCE):
    """The 310 built-in texts in id order, 0x01 kept as is."""
    texts = []
    with open(source, encoding="ascii") as f:
        for number, line in enumerate(f, 1):
            m = _ID_LINE.match(line)
            if not m:
                continue
            where = "%s:%d" % (os.path.basename(source), number)
            ident = int(m.group(1))
            if ident != len(texts):
                raise TableError("%s: id %d out of order (expected %d)" % (where, ident, len(texts)))
            rest = m.group(2)
            literals = _LITERAL.findall(rest)
            if not literals or _LITERAL.sub("", rest).strip():
                raise TableError("%s: expected string literals only" % where)
            text = "".join(_decode_literal(b, where) for b in literals)
            if not text.endswith("\0") or "\0" in text[:-1]:
                raise TableError("%s: a text must end in exactly one \\0" % where)
            texts.append(text[:-1])
    if len(texts) != STRING_COUNT:
        raise TableError("%s holds %d texts, not %d" % (source, len(texts), STRING_COUNT))
    return texts


def escape_line(text):
    """One text in the language line format (without the line end)."""
    out = []
    for ch in text:
        if ch == "\\":
            out.append("\\\\")
        elif ch == "\r":
            out.append("\\r")
        elif ch == "\n":
            out.append("\\n")
        elif ch == "|":
            out.append("\\|")
        elif ch in ("\x01", "\0"):
            out.append("||")
        else:
            out.append(ch)
    line = "".join(out)
    if text == "" or text[-1] in (" ", "\t", "*"):
        line += "*"
    return line


def english_lines(texts):
    """The distinct texts in order of first occurrence, escaped."""
    seen = set()
    lines = []
    for t in texts:
        if t not in seen:
            seen.add(t)
            lines.append(escape_line(t))
    return lines


def count_lines(data):
    """Lines as the loader counts them: runs of CR and LF separate lines."""
    if data.startswith(b"\xef\xbb\xbf"):
        data = data[3:]
    text = data.decode("utf-8")
    if text[:1] in ("\r", "\n"):
        # A text that begins with a line end begins with an empty line.
        return 1 + len([p for p in re.split(r"[\r\n]+", text) if p])
    return len([p for p in re.split(r"[\r\n]+", text) if p])


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--source", default=DEFAULT_SOURCE)
    ap.add_argument("--output")
    ap.add_argument("--check-translation", nargs="+", metavar="FILE", default=[])
    args = ap.parse_args(argv)
    try:
        lines = english_lines(builtin_texts(args.source))
    except (TableError, OSError, UnicodeError) as e:
        print("gen_english: %s" % e, file=sys.stderr)
        return 1
    if args.output:
        data = "".join(l + "\n" for l in lines).encode("ascii")
        old = None
        if os.path.exists(args.output):
            with open(args.output, "rb") as f:
                old = f.read()
        if old != data:
            with open(args.output, "wb") as f:
                f.write(data)
    bad = 0
    for path in args.check_translation:
        with open(path, "rb") as f:
            n = count_lines(f.read())
        if n != len(lines):
            print("gen_english: %s has %d lines, english.txt %d" % (path, n, len(lines)), file=sys.stderr)
            bad += 1
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
