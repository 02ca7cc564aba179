#!/usr/bin/env python3
"""The shell host by hand, in the tour's Wine prefix: scripts/host.sh runs this.

It hands the command to the shell host (ShellHost.exe) or to the
application stand-in (AppStandIn.exe), both copied into build/demo/bin by
the tour, with every Linux path turned into Wine's Z: form, and tells in
plain words what came back: which overlay each item gets and why, the
items of a context menu and why one is greyed, what a click sent, the
icons saved. Paths are printed as they were given. --verbose adds the
host's own lines (class identifiers, HRESULTs, flags, command ids).

The words come from what the host reports and from what lies on disk (a
sync folder's marker and identity, a placeholder's status), read here the
way the extensions read them; the tour (scripts/tour.py) uses the same
readers and words.
"""

import os
import re
import subprocess
import sys
import textwrap

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DEMO = os.path.join(ROOT, "build", "demo")
PREFIX = os.path.join(ROOT, "build", "demo-prefix")
WINE_RUN = os.path.join(ROOT, "scripts", "wine-run.sh")
ME = "scripts/host.sh"

HELP = """usage: scripts/host.sh COMMAND [--verbose] ARGS...

Runs the shell host in the tour's Wine prefix, where the tour (bash
scripts/run.sh) registered both DLLs, with Linux paths. Commands:

  scripts/host.sh overlays PATH...
      which icon overlay Explorer draws over each item, and why
  scripts/host.sh menu [--invoke-offset N | --invoke TEXT] [--wait MS] PATH...
      the context menu of a selection, as a right-click shows it, each
      item with the number that chooses it. --invoke-offset N clicks the
      item whose command number is N; the numbers are the extension's own
      and stay the same whatever else the menu shows: 1 share, 2 sync to
      this device, 3 cancel receiving, 4 remove from this device, 5 remove
      from all devices. --invoke TEXT clicks the item of that exact text.
      --wait MS is the longest wait for the extension's sender to end
      (35000). The host tells where the extension sends a click and
      whether it accepts that pipe's server; what arrives, only the
      receiving end sees (the stand-in prints it).
  scripts/host.sh icon [--out FOLDER] [--progid NAME] FILE.vxln...
      the icons of placeholder files, saved as PNG files in FOLDER
      (build/demo/icons by default)
  scripts/host.sh standin [--service] [--messages N] [--timeout MS] [--log FILE]
      the application stand-in: makes the application's command pipe (the
      user pipe, which the application of a per-user install serves) and
      prints every command a menu click sends, until N commands have come
      or MS milliseconds have passed (60000). Start it in a second
      terminal, or with & before the menu command. --service serves the
      service pipe of a machine-wide install instead. Under Wine that
      shows only that such an install's menu finds the pipe: no command
      arrives, since the extension writes to the service pipe only when
      its server runs as the system account, and under Wine every program
      runs as you.
  scripts/host.sh help
      this text (so do --help and -h, also after a command name)

--verbose, with any command, adds the host's own lines: class identifiers,
HRESULTs, flags, command ids.
Exit codes: 0 done, 1 a path not found (or, for icon, a folder) or a
handler failed, 2 a misused command line, 3 a DLL refused to unload, 4 the
stand-in's time ran out before N commands came.
The prefix's Wine server stays up between commands; it ends with
  WINEPREFIX=build/demo-prefix wineserver -k
"""

COMMANDS = ("overlays", "menu", "icon", "standin", "help")
# The options of each command that take a value, and those whose value is
# a path.
VALUE_OPTIONS = {
    "overlays": (),
    "menu": ("--invoke-offset", "--invoke", "--wait"),
    "icon": ("--out", "--progid"),
    "standin": ("--messages", "--timeout", "--log"),
}
PATH_OPTIONS = ("--out", "--log")


# ---------------------------------------------------------------------------
# Paths between Linux and Wine


def win(path):
    """A Linux path as Wine's Z: drive names it; Windows paths stay."""
    if re.match(r"^[A-Za-z]:\\", path) or path.startswith("\\\\"):
        return path
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def unix(path, prefix=PREFIX):
    """A Windows path as a Linux path: Z: is /, other drives as the
    prefix's dosdevices name them."""
    m = re.match(r"^([A-Za-z]):(\\.*)?$", path)
    if not m:
        return path
    rest = (m.group(2) or "\\").replace("\\", "/")
    drive = m.group(1).lower()
    if drive == "z":
        return rest
    target = os.path.realpath(os.path.join(prefix, "dosdevices", drive + ":"))
    return target + rest


# ---------------------------------------------------------------------------
# What lies on disk, read as the extensions read it


def bdecode(data):
    """A bencoded value (dictionaries, lists, integers, byte strings); None
    when the data is not one."""
    def value(i):
        c = data[i:i + 1]
        if c == b"i":
            end = data.index(b"e", i)
            return int(data[i + 1:end]), end + 1
        if c == b"l" or c == b"d":
            items, i = [], i + 1
            while data[i:i + 1] != b"e":
                item, i = value(i)
                items.append(item)
            if c == b"l":
                return items, i + 1
            return dict(zip(items[0::2], items[1::2])), i + 1
        colon = data.index(b":", i)
        length = int(data[i:colon])
        return data[colon + 1:colon + 1 + length], colon + 1 + length
    try:
        return value(0)[0]
    except (ValueError, IndexError, TypeError):
        return None


def stream(path, name):
    """A stream of a file as Wine keeps it: a file named PATH:NAME. None
    when it cannot be opened."""
    try:
        with open(path + ":" + name, "rb") as f:
            return f.read()
    except OSError:
        return None


def has_sync_id(folder):
    return os.path.isfile(os.path.join(folder, ".sync", "ID"))


def find_sync_root(path):
    """The nearest folder above path (its parent first) with a marker."""
    current = os.path.abspath(path)
    while current != os.path.dirname(current):
        current = os.path.dirname(current)
        if has_sync_id(current):
            return current
    return None


def read_identity(folder):
    """{type, mode, owner} of a sync folder; None without an identity
    stream."""
    marker = os.path.join(folder, ".sync", "ID")
    data = stream(marker, "com.vantrel.Sync")
    if data is None:
        data = stream(marker, "_TYPE")
    if data is None:
        return None
    record = bdecode(data)
    record = record if isinstance(record, dict) else {}
    integer = lambda v: v if isinstance(v, int) else 0
    owner = record.get(b"owner")
    return {"type": integer(record.get(b"type")), "mode": integer(record.get(b"mode")) != 0,
            "owner": owner.decode("utf-8", "replace") if isinstance(owner, bytes) else ""}


def round_percent(value):
    value &= 0xFFFFFFFF
    if value == 0xFFFFFFFF:
        return -1
    q = (value // 5) * 5
    q = q - (1 << 32) if q >= (1 << 31) else q
    return 100 if q > 100 else q


def read_status(path):
    """The download percentage of a placeholder, -1 without one."""
    for name in ("com.vantrel.Sync", "com.skelvorant.sync"):
        data = stream(path, name)
        if data is None:
            continue
        record = bdecode(data) if data else None
        if not isinstance(record, dict) or b"kvx_status" not in record:
            return -1
        status = record[b"kvx_status"]
        return round_percent(status if isinstance(status, int) else 0)
    data = stream(path, "KVXDOWN")
    if data is None or len(data) < 8:
        return -1
    return round_percent(int.from_bytes(data[:4], "little"))


def status_words(percent):
    if percent < 0 or percent > 100:
        return "no download status: waiting to be asked for"
    if percent == 100:
        return "100 %: received"
    return "%d %% received" % percent


# ---------------------------------------------------------------------------
# The host's lines, read

USER_PIPE = "\\\\.\\pipe\\synccmd_sync"
SERVICE_PIPE = "\\\\.\\pipe\\syncsvccmd_sync"
SYSTEM_SID = "S-1-5-18"
# The slots Windows has for icon overlays: identifiers past them, in the
# order of their names, are never asked.
OVERLAY_SLOTS = 15

OVERLAY_WORDS = {
    "RW": "read-write overlay (sync arrows)",
    "RO": "read-only overlay (sync arrows, pencil crossed out)",
    "Done": "synced overlay (green tick)",
}


def overlay_kind(name):
    """"RW", "RO", "Done" or "" for an overlay identifier name."""
    for suffix in OVERLAY_WORDS:
        if name and name.endswith(suffix):
            return suffix
    return ""


def parse_failures(lines):
    """Every step that failed ("  error ..."), with the handler or overlay
    it belongs to and the server it was loading when the host names one:
    [{"step", "name", "server", "hive", "architecture": (dll, host) or
    None}]."""
    failures = []
    server = hive = name = None
    for line in lines:
        m = re.match(r"  server (.*) \((.*), (HKCU|HKLM)\)$", line)
        if m:
            server, hive = m.group(1), m.group(3)
        elif line.startswith(("handler ", "overlay ", "file ", "path ")):
            server = hive = None
            m = re.match(r'(?:handler|overlay \d+) "(.*)"', line)
            name = m.group(1) if m else None
        elif line.startswith("  error ") and line != "  error the chosen item is not in the menu":
            failures.append({"step": line[8:], "server": server, "hive": hive, "name": name,
                             "architecture": None})
        m = re.match(r"  architecture dll (\S+) host (\S+)$", line)
        if m and failures:
            failures[-1]["architecture"] = (m.group(1), m.group(2))
    return failures


def parse_overlays(lines):
    """The host's overlays output: {"user", "switch", "overlays": [names
    asked], "skipped": [(number, name)] past the shell's slots, "count"
    identifiers in all, "errors": [lines], "paths": {path: shown name, ""
    none, None missing}}."""
    result = {"user": "", "switch": "missing", "overlays": [], "skipped": [], "count": 0,
              "errors": [], "paths": {}}
    current = None
    for line in lines:
        if line.startswith("user "):
            result["user"] = line[5:]
        elif line.startswith("setting EnableOverlay "):
            result["switch"] = line[len("setting EnableOverlay "):]
        elif line.startswith("overlay "):
            result["count"] += 1
            m = re.match(r'overlay (\d+) "(.*)" skipped: beyond ', line)
            if m:
                result["skipped"].append((int(m.group(1)), m.group(2)))
            else:
                m = re.match(r'overlay \d+ "(.*)"', line)
                if m:
                    result["overlays"].append(m.group(1))
            current = None
        elif line.startswith("path "):
            current = line[5:]
            result["paths"][current] = ""
        elif current and line.startswith('  shown "'):
            result["paths"][current] = line[9:-1]
        elif current and (line == "  not found" or line.startswith("  cannot be read")):
            result["paths"][current] = None
        elif line.startswith("  error "):
            result["errors"].append(line.strip())
    return result


def parse_menu(lines):
    """items [(offset, text, grayed)], chosen (text, result, grayed),
    sender ("done"|"still busy", ms), what the host saw of the application
    (account, install folders, scope, pipes) and of the click (send,
    server), and the rest of the facts."""
    menu = {"items": [], "chosen": None, "sender": None, "missing": [], "handlers": 0,
            "refused": [], "errors": [], "not_in_menu": False, "empty": False,
            "account": None, "install": {"HKCU": None, "HKLM": None}, "hive": None,
            "scope": None, "pipes": None, "send": None, "server": {}}
    current = None
    for line in lines:
        m = re.match(r'  item \d+ id \d+ offset (\d+) "(.*)" (enabled|grayed) bitmap (yes|no)$',
                     line)
        if m:
            menu["items"].append((int(m.group(1)), m.group(2), m.group(3) == "grayed"))
            continue
        m = re.match(r'  invoke offset (\d+) "(.*)" (\S+)( grayed)?$', line)
        if m:
            menu["chosen"] = (m.group(2), m.group(3), bool(m.group(4)))
            continue
        m = re.match(r"  sender (done|still busy) after (\d+) ms$", line)
        if m:
            menu["sender"] = (m.group(1), int(m.group(2)))
            continue
        m = re.match(r"account (.*) (S-[0-9-]+|) session (\d+) wine (yes|no)$", line)
        if m:
            menu["account"] = {"name": m.group(1), "sid": m.group(2),
                               "session": int(m.group(3)), "wine": m.group(4) == "yes"}
            continue
        m = re.match(r'install (HKCU|HKLM) (?:"(.*)"|none)$', line)
        if m:
            menu["install"][m.group(1)] = m.group(2)
            continue
        m = re.match(r"  scope (user|machine|undetermined)$", line)
        if m and menu["scope"] is None:
            menu["scope"] = m.group(1)
            continue
        m = re.match(r"  pipes user (present|missing) service (present|missing)$", line)
        if m and menu["pipes"] is None:
            menu["pipes"] = {"user": m.group(1) == "present",
                             "service": m.group(2) == "present"}
            continue
        m = re.match(r"  send pipe (user|service) (.*)$", line)
        if m:
            menu["send"] = {"how": m.group(1), "pipe": m.group(2)}
            continue
        m = re.match(r'  send start "(.*)" (found|missing)$', line)
        if m:
            menu["send"] = {"how": "start", "program": m.group(1),
                            "found": m.group(2) == "found", "pipe": USER_PIPE}
            continue
        if line == "  send nothing":
            menu["send"] = {"how": "nothing"}
            continue
        m = re.match(r"  server must be (S-[0-9-]+)", line)
        if m:
            menu["server"]["must"] = m.group(1)
            continue
        m = re.match(r"  server under Wine: every program runs as (.*) (S-[0-9-]+|): "
                     r"(accepted|refused)$", line)
        if m:
            menu["server"].update(account=m.group(1), sid=m.group(2),
                                  verdict=m.group(3))
            continue
        if line == "  server not seen":
            menu["server"]["verdict"] = "not seen"
            continue
        m = re.match(r"  QueryContextMenu (\S+)", line)
        if m and m.group(1) != "S_OK":
            menu["refused"].append(m.group(1))
        m = re.match(r'handler ".*" \S+ \((HKCU|HKLM)\)$', line)
        if m and menu["hive"] is None:
            menu["hive"] = m.group(1)
        if line.startswith("path "):
            current = line[5:]
        elif current and line == "  not found":
            menu["missing"].append(current)
        elif line.startswith("handler "):
            menu["handlers"] += 1
        elif line == "  error the chosen item is not in the menu":
            menu["not_in_menu"] = True
        elif line.startswith("  error "):
            menu["errors"].append(line.strip())
        elif line == "selection empty: no menu":
            menu["empty"] = True
    menu["failures"] = parse_failures(lines)
    return menu


def parse_messages(lines):
    messages = []
    for line in lines:
        m = re.match(r"message (\d+) (\d+): (.*)$", line)
        if m:
            messages.append({"n": int(m.group(1)), "length": int(m.group(2)),
                             "text": m.group(3), "hex": "", "action": "?"})
        elif messages and line.startswith("  hex "):
            messages[-1]["hex"] = line[6:]
        elif messages and line.startswith("  action "):
            messages[-1]["action"] = line[9:].split(" ", 1)[1]
    return messages


# ---------------------------------------------------------------------------
# Plain words


def switch_on(switch):
    return switch.isdigit() and int(switch) != 0


def switch_words(switch):
    if switch == "missing":
        return "EnableOverlay is not set"
    if switch.startswith("type "):
        return "EnableOverlay is not a REG_DWORD"
    if switch.startswith("unreadable"):
        return "EnableOverlay cannot be read"
    return "EnableOverlay is %s" % switch


def overlay_reason(path, user, switch):
    """What the files on disk and the switch say of a path: (kind, why),
    kind the overlay they call for ("RW", "RO", "Done" or "")."""
    off = not switch_on(switch)
    if os.path.isdir(path):
        if not has_sync_id(path):
            if find_sync_root(os.path.join(path, "x")):
                return "", "a folder inside a sync folder: only sync folders and files get one"
            return "", "not a sync folder (it holds no .sync/ID)"
        identity = read_identity(path)
        if identity is None:
            return "", "a sync folder without an identity (no .sync/ID:com.vantrel.Sync)"
        if identity["owner"] != user:
            owner = identity["owner"]
            return "", ("a sync folder, but not yours: its owner is %s" % owner if owner else
                        "a sync folder with no owner: the overlays are for your own folders")
        kind = {1: "RO", 2: "RW"}.get(identity["type"], "")
        if not kind:
            return "", ("a sync folder of type %d: only type 1 (read-only) and 2 (read-write) "
                        "have an overlay" % identity["type"])
        why = "a %s sync folder, and you own it" % ("read-write" if kind == "RW" else "read-only")
    else:
        if os.path.basename(path).rsplit(".", 1)[-1:] == ["vxln"] and "." in os.path.basename(path):
            return "", "a placeholder: not on this device yet, its icon shows the progress instead"
        root = find_sync_root(path)
        if not root:
            return "", "not inside a sync folder"
        identity = read_identity(root) or {"type": 0, "mode": False, "owner": ""}
        if not identity["mode"]:
            return "", "a file, but its sync folder is not in selective-sync mode"
        if identity["owner"] != user:
            owner = identity["owner"]
            return "", ("a file in a selective-sync folder of %s, not yours" % owner if owner else
                        "a file in a selective-sync folder with no owner")
        kind, why = "Done", "a synced file in a selective-sync folder of yours"
    if off:
        return "", why + "; but the overlays are switched off (%s)" % switch_words(switch)
    return kind, why


def menu_facts(paths):
    """What the disk says of a selection, as the menu examines it: the
    first item's sync folder and identity, and the placeholders being
    received."""
    facts = {"root": None, "identity": None, "receiving": [], "first_is_root": False}
    existing = [p for p in paths if os.path.exists(p)]
    if existing and os.path.exists(paths[0]):
        first = paths[0]
        facts["first_is_root"] = os.path.isdir(first) and has_sync_id(first)
        root = find_sync_root(first)
        if root:
            facts["root"] = root
            source = first if has_sync_id(first) else root
            facts["identity"] = read_identity(source) or {"type": 0, "mode": False, "owner": ""}
    for p in existing:
        if p.lower().endswith(".vxln") and os.path.isfile(p):
            percent = read_status(p)
            if 0 <= percent <= 100:
                facts["receiving"].append((p, percent))
    return facts


def greyed_reason(facts, shown):
    reasons = []
    identity = facts["identity"] or {}
    if identity.get("type") != 2:
        reasons.append("the sync folder is read-only")
    for path, percent in facts["receiving"]:
        reasons.append("%s is still being received (%d %%)" % (shown(path), percent))
    return "; ".join(reasons) or "not available for this selection"


def share_only_reason(facts, user):
    identity = facts["identity"]
    if not facts["root"]:
        if facts["first_is_root"]:
            return ("the first item is a sync folder itself, and the search for its sync "
                    "folder starts at its parent")
        return "the first item is not inside a sync folder"
    if not identity["mode"]:
        return "its sync folder is not in selective-sync mode"
    if identity["owner"] and identity["owner"] != user:
        return "its sync folder belongs to %s" % identity["owner"]
    return ""


# ---------------------------------------------------------------------------
# Wine's processes of a prefix

SYSTEM_FOLDER = "c:\\windows\\"


def prefix_programs(prefix=PREFIX):
    """The Windows programs running in a prefix: [(pid, name, system)],
    system for Wine's own (services, devices, the desktop)."""
    programs = []
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open("/proc/%s/environ" % pid, "rb") as f:
                environ = f.read().split(b"\0")
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                command = f.read().split(b"\0")[0].decode("utf-8", "replace")
        except OSError:
            continue
        if ("WINEPREFIX=" + os.path.abspath(prefix)).encode() not in environ:
            continue
        if not re.match(r"^[A-Za-z]:\\", command):
            continue
        programs.append((int(pid), command.rsplit("\\", 1)[-1],
                         command.lower().startswith(SYSTEM_FOLDER)))
    return sorted(programs)


# ---------------------------------------------------------------------------
# Running the programs


class Run:
    def __init__(self, verbose, given):
        self.verbose = verbose
        # Wine path -> the path as the user typed it.
        self.given = given

    def shown(self, path):
        """A path as the user gave it; other Wine paths as Linux paths."""
        if path in self.given:
            return self.given[path]
        return unix(path)

    def user_text(self, line):
        for wine_path in sorted(self.given, key=len, reverse=True):
            line = line.replace(wine_path, self.given[wine_path])
        return line

    def raw(self, lines):
        if self.verbose:
            for line in lines:
                print("      | " + self.user_text(line))


def host_stderr(text):
    """The programs' usage errors, naming the commands as typed here."""
    text = text.replace("usage: AppStandIn", "usage: %s standin" % ME)
    text = text.replace("AppStandIn:", "%s standin:" % ME)
    text = text.replace('"ShellHost help"', '"%s help"' % ME)
    return text.replace("ShellHost ", ME + " ")


def run_program(program, args):
    done = subprocess.run([WINE_RUN, PREFIX, program] + args, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)
    lines = done.stdout.decode("utf-8", "replace").replace("\r", "").splitlines()
    err = done.stderr.decode("utf-8", "replace").replace("\r", "")
    if err:
        sys.stderr.write(host_stderr(err))
    return done.returncode, lines


def user_name():
    return os.environ.get("WINEUSERNAME") or subprocess.run(
        ["id", "-un"], stdout=subprocess.PIPE).stdout.decode().strip()


def say(text, indent=""):
    """Prints text wrapped to the terminal's usual width: indent starts
    its first line, as many blanks the others. A quoted name is never
    broken, blanks and all."""
    kept = re.sub(r'"[^"]*"', lambda m: m.group(0).replace(" ", "\0"), text)
    for line in textwrap.wrap(kept, width=92, initial_indent=indent,
                              subsequent_indent=" " * len(indent),
                              break_long_words=False, break_on_hyphens=False):
        print(line.replace("\0", " "))


def failure_words(failure):
    """A failed step of the host in plain words. A DLL on Wine's Z: drive
    is named by its Linux path, one inside the prefix by its Windows path."""
    step = failure["step"]
    server = failure["server"]
    if server and server[:2].upper() == "Z:":
        server = unix(server)
    if step.startswith("LoadLibrary 0x800700C1"):
        dll, host_machine = failure["architecture"] or ("another architecture", "its own")
        words = ("%s is built for %s; this host, like the %s Explorer it stands in for, loads "
                 "only %s DLLs." % (server or "the registered DLL", dll,
                                    "64-bit" if host_machine == "x64" else "32-bit",
                                    host_machine))
        if failure["hive"] == "HKCU":
            words += (" Under Wine the per-user class keys are one for both builds, so the "
                      "build registered per user last is the one every program finds: "
                      "register one build per user in this prefix (bash scripts/run.sh "
                      "registers the x64 build again). On Windows each build has its own.")
        else:
            words += (" Register each build with the regsvr32 of its own architecture: each "
                      "writes the registry view that programs of its architecture read.")
        return words
    if step.startswith("LoadLibrary 0x8007007E") or step.startswith("LoadLibrary 0x80070002"):
        return ("%s is not there: the registry still names it, but the file was moved or "
                "deleted after it was registered." % (server or "the registered DLL"))
    if step == "InprocServer32 not registered":
        return ("no InprocServer32 of its class under HKCU or HKLM "
                "Software\\Classes\\CLSID names a DLL to load.")
    return step


def say_overlays(run, lines, user_paths):
    facts = parse_overlays(lines)
    if not facts["overlays"] and not facts["skipped"]:
        print("No icon overlay is registered in the tour's prefix: run bash scripts/run.sh.")
    # The same failure of several identifiers is told once.
    failed = {}
    for failure in parse_failures(lines):
        failed.setdefault(failure_words(failure), []).append(failure["name"])
    for words, names in failed.items():
        say("%s %s: %s" % ("The overlay" if len(names) == 1 else "The overlays",
                           ", ".join('"%s"' % n for n in names), words))
    skipped = dict((name, number) for number, name in facts["skipped"])
    if skipped:
        say("%d overlay identifiers are registered, and Windows asks only the first %d in the "
            "order of their names; these come later and are never asked: %s. (The host lists "
            "them all in order with --verbose.)"
            % (facts["count"], OVERLAY_SLOTS,
               ", ".join('"%s" (%s)' % (name, ordinal(number))
                         for number, name in facts["skipped"])))
    for path in user_paths:
        wine_path = win(path)
        got = facts["paths"].get(wine_path, "")
        print(run.shown(wine_path))
        if got is None:
            print("    not found")
            continue
        kind, why = overlay_reason(unix(wine_path), facts["user"], facts["switch"])
        lost = [name for name in skipped if kind and overlay_kind(name) == kind]
        if not got and lost:
            say("no overlay: Windows would draw the %s, but its identifier \"%s\" is the %s in "
                "name order, past the %d that Windows uses"
                % (OVERLAY_WORDS[kind], lost[0], ordinal(skipped[lost[0]]), OVERLAY_SLOTS),
                "    ")
            print("    why: " + why)
            continue
        print("    " + (OVERLAY_WORDS[overlay_kind(got)] if overlay_kind(got) else
                        got if got else "no overlay"))
        print("    why: " + why)
        if overlay_kind(got) != kind:
            print("    (the overlays answered otherwise than the files on disk suggest)")


def ordinal(number):
    suffix = "th" if 10 <= number % 100 <= 20 else {1: "st", 2: "nd", 3: "rd"}.get(
        number % 10, "th")
    return "%d%s" % (number, suffix)


def no_menu_words(menu):
    """Why a selection got no menu at all (the handler refused to add one),
    and what makes it show."""
    pipes = menu["pipes"] or {"user": False, "service": False}
    machine = menu["install"]["HKLM"]
    if menu["scope"] == "machine":
        words = ("No menu: the application is installed machine-wide (its uninstall entry "
                 "under HKLM names \"%s\"), and that install's service pipe %s is not there "
                 "(its service is not running). A machine-wide install shows the menu only "
                 "while that pipe is marked" % (machine, SERVICE_PIPE))
        if pipes["user"]:
            words += "; the user pipe that is there does not count for it"
        say(words + ". Stand in for the service with:")
        print("    %s standin --service &" % ME)
        say("(Under Wine the menu then shows, but a click sends nothing: the extension writes "
            "to that pipe only when its server runs as the system account. See %s help.)" % ME)
        return
    if menu["hive"] == "HKLM":
        say("No menu: neither of the application's command pipes is there (the application is "
            "not running), so the extension shows nothing. This is a machine-wide "
            "registration: on Windows its application runs as a service and serves the service "
            "pipe %s. Stand in for the service with:" % SERVICE_PIPE)
        print("    %s standin --service &" % ME)
        say("(Under Wine the menu then shows, but a click sends nothing: the extension writes "
            "to that pipe only when its server runs as the system account.) While no uninstall "
            "entry of the application says how it is installed, the user pipe makes the menu "
            "show as well, and there the commands arrive:")
        print("    %s standin &" % ME)
        return
    print("No menu: the application's command pipe is not there (the application is not")
    print("running), and the application is not installed for this user alone, so the")
    print("extension shows nothing. Start the stand-in first:")
    print("    %s standin &" % ME)


def click_words(menu, indent="", brief=False):
    """What a click did, as far as the host can tell: where the extension
    sends the command, and whether it accepts that pipe's server. The host
    never sees a command arrive. brief leaves out the check of a server
    that passes it (the tour shows what arrived)."""
    text, result, grayed = menu["chosen"]
    more = " " * len(indent) + "    "
    if result != "S_OK":
        say('Clicked "%s": failed: %s' % (text, result), indent)
        return
    send, server = menu["send"] or {"how": "unknown"}, menu["server"]
    verdict = server.get("verdict")
    account = "%s (%s)" % (server.get("account", "you"), server.get("sid", ""))
    if send["how"] == "nothing":
        say('Clicked "%s": the extension sent nothing: neither of the application\'s pipes was '
            'there at the click, and the install is not per-user, so there is nobody to send '
            'it to or to start.' % text, indent)
    elif send["how"] == "start" and not send["found"]:
        say('Clicked "%s": the extension sent nothing. The application\'s pipe is not there, '
            'so it would start the per-user install\'s program "%s", and that program is not '
            'there.' % (text, send["program"]), indent)
    elif send["how"] == "service" and verdict == "refused":
        say('Clicked "%s": the extension sent nothing.' % text, indent)
        words = ("It found the service pipe %s of a machine-wide install and refused its "
                 "server: it writes to that pipe only when its server runs as the system "
                 "account (%s), and under Wine every program runs as %s. So the stand-in there "
                 "sees a connection that ends without a message. On Windows the application's "
                 "service runs as the system account." % (send["pipe"], SYSTEM_SID, account))
        if menu["scope"] != "machine":
            words += (" To see a command arrive, end that stand-in and serve the user pipe: "
                      "%s standin &" % ME)
        say(words, more)
    elif send["how"] in ("user", "service", "start"):
        if send["how"] == "start":
            first = ('Clicked "%s": the application\'s pipe is not there, so the extension '
                     'starts the per-user install\'s program "%s", waits up to 30 s for the '
                     'user pipe %s and sends the command there.'
                     % (text, send["program"], send["pipe"]))
        else:
            first = ('Clicked "%s": the extension sends it on the %s pipe %s.'
                     % (text, send["how"], send["pipe"]))
        say(first, indent)
        wanted = ("the system account (%s)" % SYSTEM_SID if send["how"] == "service" else
                  "your account, in this session")
        if verdict == "accepted":
            words = ("Its server passes the extension's check, which asks for %s: under Wine "
                     "every program runs as %s." % (wanted, account))
        else:
            words = ("The extension writes only when that pipe's server runs as %s, which "
                     "this host cannot see." % wanted)
        if not (brief and verdict == "accepted"):
            say(words + " What arrives, only the receiving end sees (the stand-in prints it).",
                more)
    else:
        say('Clicked "%s": the extension took it (%s).' % (text, result), indent)
    if grayed:
        say("(the item is greyed; the extension sends a chosen item all the same, as it is "
            "built to: the application decides what to do with it)", more)
    if menu["sender"] and not brief:
        state, ms = menu["sender"]
        if state == "done":
            say("(the extension's sender thread had ended %d ms after the click)" % ms,
                more)
        else:
            say("(the extension's sender thread was still busy after %d ms; --wait MS waits "
                "longer)" % ms, more)


def menu_listing(menu, greyed_because, indent="    "):
    """The items, each with the number that chooses it."""
    for offset, text, grayed in menu["items"]:
        note = "   greyed: " + greyed_because() if grayed else ""
        print(("%s%d  %-28s%s" % (indent, offset, text, note)).rstrip())


def say_menu(run, lines, user_paths, code):
    menu = parse_menu(lines)
    for path in menu["missing"]:
        print("%s: not found, left out of the selection (Explorer never hands over a missing "
              "item)" % run.shown(path))
    if menu["empty"]:
        print("Nothing is selected, so there is no menu.")
        return
    if menu["handlers"] == 0:
        print("No context-menu handler is registered in the tour's prefix: run bash "
              "scripts/run.sh.")
        return
    for failure in menu["failures"]:
        say('The menu handler "%s" failed: %s' % (failure["name"],
                                                   failure_words(failure)))
    paths = [unix(win(p)) for p in user_paths]
    facts = menu_facts(paths)
    user = user_name()
    if not menu["items"]:
        if "E_NOTIMPL" in menu["refused"]:
            no_menu_words(menu)
        elif not menu["errors"]:
            print("The menu has no items from Vantrel Sync (sharing is switched off by "
                  "ShellMenuFileSharingEnable = 0).")
    else:
        print("The menu (the number before each item chooses it: --invoke-offset N):")
        menu_listing(menu, lambda: greyed_reason(facts, lambda p: run.shown(win(p))))
        if len(menu["items"]) == 1:
            why = share_only_reason(facts, user)
            if why:
                print("    (only sharing: %s)" % why)
    if menu["not_in_menu"]:
        numbers = ", ".join(str(offset) for offset, _, _ in menu["items"])
        print("The item chosen is not in this menu: nothing was sent."
              + (" This menu's numbers: %s." % numbers if numbers else ""))
    if menu["chosen"]:
        click_words(menu)


def say_icons(run, lines):
    current = None
    pictures = {}
    why = {}
    types = {}
    order = []
    failures = iter(parse_failures(lines))
    for line in lines:
        if line.startswith("file "):
            current = line[5:]
            pictures[current] = []
            order.append(current)
        elif current and line == "  not found":
            pictures[current] = None
        elif current and line.startswith("  folder"):
            why[current] = ("it is a folder, and Explorer asks icon handlers about files only "
                            "(a folder still to be received is a placeholder file, NAME.vxln)")
        elif current and line.startswith("  type "):
            m = re.match(r'  type (\S*) -> "(.*)" ', line)
            if m:
                types[current] = m.groups()
        elif current and line.startswith("  error no icon handler registered for "):
            extension, progid = types.get(current, ("", ""))
            why[current] = ('its type "%s"%s has no icon handler; of Vantrel Sync, only '
                            'placeholders (.vxln) have one'
                            % (progid, " (%s)" % extension if extension else ""))
            next(failures, None)
        elif current and line.startswith("  error "):
            failure = next(failures, None)
            if failure and current not in why:
                why[current] = failure_words(failure)
        m = re.match(r"    (large|small) saved (.*\.png)$", line)
        if m and current and pictures[current] is not None:
            pictures[current].append(unix(m.group(2)))
    for path in order:
        print(run.shown(path))
        if pictures[path] is None:
            print("    not found")
            continue
        linux = unix(path)
        if linux.lower().endswith(".vxln") and path not in why:
            print("    " + status_words(read_status(linux)))
        if pictures[path]:
            folder = os.path.dirname(pictures[path][0])
            print("    saved in %s: %s" % (os.path.relpath(folder),
                                          "  ".join(os.path.basename(p) for p in pictures[path])))
        elif path in why:
            say("no picture: " + why[path], "    ")
        else:
            print("    no picture")


def standin_words(line, state, verbose):
    """One line of the stand-in in plain words (printed here); state
    carries what earlier lines said (the pipe it serves)."""
    m = re.match(r"ready (\S+) (\S+)$", line)
    if m:
        state["pipe"] = m.group(1)
        print("The application stand-in is listening on %s (marked by %s)." % m.groups())
        return
    m = re.match(r"account (.*) (S-[0-9-]+|\?) wine (yes|no)$", line)
    if m:
        if state.get("pipe") != SERVICE_PIPE:
            print("A menu click now reaches it, for instance:")
            print("    %s menu --invoke-offset 1 PATH" % ME)
        elif m.group(3) == "yes" and m.group(2) != SYSTEM_SID:
            say("It serves the service pipe of a machine-wide install. Under Wine it runs as "
                "%s (%s), as every program does, and never as the system account, which the "
                "extension requires of this pipe's server: a menu finds the pipe and shows its "
                "items, but a click sends nothing here (its connection ends without a "
                "message). To see commands arrive, run the stand-in without --service."
                % (m.group(1), m.group(2)))
        else:
            say("It serves the service pipe of a machine-wide install, as %s (%s): the "
                "extension writes to it only while its server runs as the system account (%s)."
                % (m.group(1), m.group(2), SYSTEM_SID))
        return
    if line.startswith("connected "):
        print("A program connected (%s)." % line.split(" ", 1)[1])
        return
    m = re.match(r"closed (\d+) after 0 message\(s\)$", line)
    if m:
        say("Connection %s ended without a message (the extension ends it so when it refuses "
            "the pipe's server)." % m.group(1), "  ")
        return
    m = re.match(r"message (\d+) (\d+): (.*)$", line)
    if m:
        print("  message %s (%s bytes): %s" % m.groups())
    elif line.startswith("  action "):
        print("    the command: %s" % line[9:].split(" ", 1)[1])
    elif line.startswith("  hex ") and verbose:
        print("    hex " + line[6:])
    elif line.startswith("done "):
        print("Done: %s command(s) received." % line[5:])
    elif line.startswith("timeout "):
        print("Time is up: %s command(s) received." % line[8:])


def run_standin(run, args):
    """The stand-in's lines as they come, in plain words."""
    command = [WINE_RUN, PREFIX, os.path.join(DEMO, "bin", "AppStandIn.exe")] + args
    process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               stdin=subprocess.DEVNULL)
    state = {}
    for raw_line in process.stdout:
        line = raw_line.decode("utf-8", "replace").rstrip("\r\n")
        standin_words(line, state, run.verbose)
        if not line.startswith("  hex "):
            run.raw([line])
        sys.stdout.flush()
    err = process.stderr.read().decode("utf-8", "replace")
    if err:
        sys.stderr.write(host_stderr(err))
    return process.wait()


def split_arguments(command, args):
    """(verbose, help asked, program arguments, user paths, Wine path ->
    given path)."""
    verbose = False
    wants_help = False
    out, paths, given = [], [], {}
    value_options = VALUE_OPTIONS.get(command, ())
    paths_only = False
    i = 0
    while i < len(args):
        arg = args[i]
        i += 1
        if not paths_only and arg == "--verbose":
            verbose = True
            continue
        if not paths_only and arg in ("--help", "-h"):
            wants_help = True
            continue
        if not paths_only and arg == "--":
            paths_only = True
            out.append(arg)
            continue
        if not paths_only and arg in value_options:
            out.append(arg)
            if i < len(args):
                value = args[i]
                i += 1
                if arg in PATH_OPTIONS:
                    value = win(value)
                out.append(value)
            continue
        if not paths_only and arg.startswith("-") and command != "standin":
            out.append(arg)  # the host judges it
            continue
        if command == "standin":
            out.append(arg)
            continue
        wine_path = win(arg)
        given[wine_path] = arg
        paths.append(arg)
        out.append(wine_path)
    return verbose, wants_help, out, paths, given


def synopsis():
    """The command lines of the help, for a usage error."""
    lines = [l for l in HELP.splitlines() if l.startswith("  " + ME)]
    return "usage:\n" + "\n".join(lines) + "\n(%s help tells more)\n" % ME


def main(argv):
    if not argv:
        sys.stderr.write("%s: no command given\n" % ME + synopsis())
        return 2
    command = argv[0]
    if command in ("help", "--help", "-h"):
        if command == "help" and any(a not in ("--verbose", "--help", "-h") for a in argv[1:]):
            sys.stderr.write("%s help: takes no arguments\n" % ME + synopsis())
            return 2
        sys.stdout.write(HELP)
        return 0
    if command not in COMMANDS:
        sys.stderr.write('%s: unknown command "%s"\n' % (ME, command) + synopsis())
        return 2
    verbose, wants_help, args, paths, given = split_arguments(command, argv[1:])
    if wants_help:
        sys.stdout.write(HELP)
        return 0

    host = os.path.join(DEMO, "bin", "ShellHost.exe")
    if not os.path.isfile(host) or not os.path.isfile(os.path.join(PREFIX, ".booted")):
        sys.stderr.write("%s: the tour's prefix is not there yet; run: bash scripts/run.sh\n" % ME)
        return 1
    run = Run(verbose, given)
    if command == "standin":
        return run_standin(run, args)
    code, lines = run_program(host, [command] + args)
    if code == 2:
        return code  # a usage error: the host has said it on standard error
    if command == "overlays":
        say_overlays(run, lines, paths)
    elif command == "menu":
        say_menu(run, lines, paths, code)
    elif command == "icon":
        say_icons(run, lines)
    run.raw(lines)
    return code


if __name__ == "__main__":
    try:
        sys.stdout.reconfigure(encoding="utf-8", errors="replace", line_buffering=True)
    except AttributeError:
        pass
    sys.exit(main(sys.argv[1:]))
