#!/usr/bin/env python3
"""Builds the language archive that ShellMenuExt carries as resource "BIN" 111.

The archive is a zip holding one member per translation, named by the
language's name, "!", its code letters and ".txt" (for example
"Portuguese (Brazil)!ptBR.txt"), in byte order of their names, followed by
"english.txt" as the last member. Every member is deflated and stamped with
the same fixed time, so the same inputs always give the same bytes.

Each translation is checked before it goes in: UTF-8 without byte-order
mark, lines ended by LF alone, and exactly as many lines as english.txt,
since the loader pairs line k of a translation with line k of english.txt.

Standard library only.

Usage:
  make_language_archive.py --english english.txt --output languages.zip \\
      "Dutch!nl.txt" "German!de.txt" ...
"""

import argparse
import os
import sys
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gen_english  # noqa: E402

# The earliest time a zip entry can carry; any fixed value would do.
FIXED_TIME = (1980, 1, 1, 0, 0, 0)


def check_member(name, data, expected_lines):
    problems = []
    if data.startswith(b"\xef\xbb\xbf"):
        problems.append("begins with a byte-order mark")
    try:
        data.decode("utf-8")
    except UnicodeDecodeError as e:
        problems.append("is not UTF-8 (%s)" % e)
        return problems
    if b"\r" in data:
        problems.append("has CR line ends")
    if not data.endswith(b"\n"):
        problems.append("does not end with LF")
    if b"\n\n" in data or data.startswith(b"\n"):
        problems.append("has blank lines (they would not count as lines)")
    n = gen_english.count_lines(data)
    if expected_lines is not None and n != expected_lines:
        problems.append("has %d lines, english.txt %d" % (n, expected_lines))
    if "!" not in name and name != "english.txt":
        problems.append("is not named <language>!<code>.txt")
    return problems


def add_member(archive, name, data):
    info = zipfile.ZipInfo(name, date_time=FIXED_TIME)
    info.compress_type = zipfile.ZIP_DEFLATED
    info.create_system = 0
    info.external_attr = 0
    archive.writestr(info, data, compresslevel=9)


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--english", required=True, help="english.txt to put last")
    ap.add_argument("--output", required=True)
    ap.add_argument("translations", nargs="*")
    args = ap.parse_args(argv)

    with open(args.english, "rb") as f:
        english = f.read()
    errors = ["english.txt " + p for p in check_member("english.txt", english, None)]
    english_count = gen_english.count_lines(english)

    members = []
    for path in args.translations:
        name = os.path.basename(path)
        with open(path, "rb") as f:
            data = f.read()
        errors += ["%s %s" % (name, p) for p in check_member(name, data, english_count)]
        members.append((name.encode("utf-8"), name, data))
    names = [m[1] for m in members]
    if len(set(names)) != len(names):
        errors.append("two translations share a member name")
    if errors:
        for e in errors:
            print("make_language_archive: %s" % e, file=sys.stderr)
        return 1

    members.sort()
    tmp = args.output + ".tmp"
    with zipfile.ZipFile(tmp, "w") as archive:
        for _, name, data in members:
            add_member(archive, name, data)
        add_member(archive, "english.txt", english)
    os.replace(tmp, args.output)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
