#!/usr/bin/env python3
"""Writes the zip archives that the localisation tests load as resource
"BIN" 111 of small resource-only fixture DLLs.

members.zip  one of each kind of member the reader meets: deflated, stored,
             empty, nested, a UTF-8 name, names of 259, 260 and 300 bytes,
             and damaged members (wrong CRC, broken deflate data, a size
             that its bytes cannot hold, an unknown compression method)
notzip.bin   bytes that are not a zip archive
rules.zip    a small language archive: its own english.txt and the same
             translation in several encodings and line-end styles, and two
             translations for one language, by short and by full code
untranslated.tsv
             "id<TAB>report line" of every built-in text without a product
             name placeholder: what the override report lists for the texts
             an override file leaves alone, worked out here independently
             of the C++ code from the built-in table

The zip structures are written here by hand so that the damaged members
can be made exactly. Standard library only; the output is deterministic.

Usage: make_fixture_archives.py OUTPUT_FOLDER TSV_FILE
"""

import os
import struct
import sys
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
import gen_english  # noqa: E402

DOS_TIME = 0       # 00:00:00
DOS_DATE = 0x21    # 1980-01-01
UTF8_FLAG = 0x800


def deflate(data):
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    return c.compress(data) + c.flush()


class Member:
    def __init__(self, name, data, method=8, raw=None, crc=None, size=None, flag=0):
        self.name = name.encode("utf-8") if isinstance(name, str) else name
        self.data = data
        self.method = method
        if raw is not None:
            self.raw = raw
        else:
            self.raw = deflate(data) if method == 8 else data
        self.crc = zlib.crc32(data) & 0xFFFFFFFF if crc is None else crc
        self.size = len(data) if size is None else size
        self.flag = flag


def zip_bytes(members):
    out = bytearray()
    central = bytearray()
    for m in members:
        offset = len(out)
        fields = (20, m.flag, m.method, DOS_TIME, DOS_DATE, m.crc, len(m.raw), m.size, len(m.name), 0)
        out += b"PK\x03\x04" + struct.pack("<HHHHHIIIHH", *fields) + m.name + m.raw
        central += (b"PK\x01\x02" + struct.pack("<HHHHHHIIIHHHHHII", 20, 20, m.flag, m.method,
                                                  DOS_TIME, DOS_DATE, m.crc, len(m.raw), m.size,
                                                  len(m.name), 0, 0, 0, 0, 0, offset) + m.name)
    start = len(out)
    out += central
    out += b"PK\x05\x06" + struct.pack("<HHHHIIH", 0, 0, len(members), len(members),
                                       len(central), start, 0)
    return bytes(out)


def members_zip():
    return zip_bytes([
        Member("english.txt", b"Hello from the fixture archive.\n"),
        Member("Docs/Readme.TXT", b"nested member\n"),
        Member("stored.bin", bytes(range(256)) * 4, method=0),
        Member("empty.txt", b"", method=0),
        Member("\u00fcber-\u540d.txt", "gr\u00fc\u00dfe\n".encode("utf-8"), flag=UTF8_FLAG),
        Member("long-" + "a" * 254, b"259\n"),
        Member("long-" + "b" * 255, b"260\n"),
        Member("long-" + "c" * 295, b"300\n"),
        Member("crc-bad.txt", b"the stored CRC does not match\n", crc=0x12345678),
        Member("inflate-bad.txt", b"x" * 64, raw=b"\xff" * 16),
        Member("size-lie.txt", b"0123456789", method=0, size=0x7FFFFF00),
        Member("method-bad.txt", b"abc", method=99, raw=b"abc"),
    ])


# The rules archive: english.txt lines and their translations, line k to
# line k. The translation lacks the last English line on purpose.
RULES_ENGLISH = [
    "Cancel",
    "Share with %APPNAME%",
    "Cancel",
    "Changing advanced settings can make %APPNAME% stop working.\\r\\n"
    "Change them only when you know what they do.",
    "Settings files (*.vxcfg)||*.vxcfg||All files (*.*)||*.*||",
    "Speed limit: *",
    "No such built-in text",
    "Back",
    "Click the %APPSHORTNAME% icon to see the status of your folders.",
    "Hide this message",
]
RULES_TRANSLATION = [
    "Abbrechen",
    "Teilen mit %APPNAME%",
    "Abbrechen-zwei",
    "Zeile eins\\nZeile zwei\\\\",
    "Einstellungen||*.vxcfg",
    "Tempo: *",
    "Nirgends",
    "Zur\u00fcck",
    "Klick auf %APPSHORTNAME%",
]


# Two translations that one locale's codes both match: the short code "pt"
# and the full code "ptBR". The short one comes first in the archive and in
# the sorted list, so only a choice that tries the full code first takes
# the Brazilian text.
RULES_PORTUGUESE = ["Cancelar", "Partilhar com %APPNAME%"]
RULES_BRAZILIAN = ["Cancelar", "Compartilhar com %APPNAME%"]


def rules_zip():
    def text(lines, end="\n", bom=False, blank=False):
        sep = end + (end if blank else "")
        body = sep.join(lines) + end + (end * 2 if blank else "")
        data = body.encode("utf-8")
        return (b"\xef\xbb\xbf" + data) if bom else data
    english = text(RULES_ENGLISH)
    variants = [
        ("Plain!pl.txt", text(RULES_TRANSLATION)),
        ("Bom!bo.txt", text(RULES_TRANSLATION, bom=True)),
        ("Crlf!cl.txt", text(RULES_TRANSLATION, end="\r\n")),
        ("Cr!cr.txt", text(RULES_TRANSLATION, end="\r")),
        ("Blank!bl.txt", text(RULES_TRANSLATION, end="\r\n", blank=True)),
        ("Klingon!tlhIngan.txt", text(RULES_TRANSLATION)),
        ("Portugues!pt.txt", text(RULES_PORTUGUESE)),
        ("Portugues (Brasil)!ptBR.txt", text(RULES_BRAZILIAN)),
    ]
    return zip_bytes([Member(n, d) for n, d in variants] + [Member("english.txt", english)])


def report_line(text):
    """A text as the override report writes it (the text has no tab)."""
    out = []
    last_ordinary = None
    for ch in text:
        if ch in ("\x01", "\0"):
            out.append("||")
        elif ch == "\r":
            out.append("\\r")
        elif ch == "\n":
            out.append("\\n")
        else:
            out.append(ch)
            last_ordinary = ch
    if last_ordinary is None or last_ordinary in (" ", "\t"):
        out.append("*")
    return "".join(out)


def untranslated_tsv():
    lines = []
    for ident, text in enumerate(gen_english.builtin_texts()):
        if "%APPNAME%" in text or "%APPSHORTNAME%" in text:
            continue
        lines.append("%d\t%s\n" % (ident, report_line(text)))
    return "".join(lines).encode("ascii")


def write_file(path, data):
    old = None
    if os.path.exists(path):
        with open(path, "rb") as f:
            old = f.read()
    if old != data:
        with open(path, "wb") as f:
            f.write(data)


def write(folder, name, data):
    write_file(os.path.join(folder, name), data)


def main(argv):
    if len(argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    folder = argv[0]
    os.makedirs(folder, exist_ok=True)
    write(folder, "members.zip", members_zip())
    write(folder, "notzip.bin", b"This resource is not a zip archive.\n" * 8)
    write(folder, "rules.zip", rules_zip())
    write_file(argv[1], untranslated_tsv())
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
