#!/usr/bin/env python3
"""The tour: both shell extensions at work under Wine, as Explorer uses them.

    python3 scripts/tour.py [--verbose] [BUILD_DIR]     (default build/x64)

It makes a sample sync folder under build/demo/sample, registers the x64
ShellMenuExt.dll and ShellOverlayExt.dll into the tour's own Wine prefix
(build/demo-prefix) the way an installer does, starts a stand-in for the
application (AppStandIn.exe) that receives the menu's commands, and drives
the DLLs through the shell host (ShellHost.exe), which finds them from the
registry alone: the overlay of each item, three context menus with a
choice in each, the messages the application received, and the
placeholder icons, saved as PNG files under build/demo/icons.

The output says in plain words what a user would see and why. --verbose
adds the host's own lines (class identifiers, HRESULTs, flags, command
ids) under each step. The prefix is booted once (about half a minute) and
put back into its first-boot state at the start of every later tour.
"""

import os
import re
import shutil
import subprocess
import sys
import threading
import time

import host

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DEMO = os.path.join(ROOT, "build", "demo")
PREFIX = os.path.join(ROOT, "build", "demo-prefix")
WINE_RUN = os.path.join(ROOT, "scripts", "wine-run.sh")
PRISTINE = os.path.join(PREFIX, ".tour-pristine")
REGISTRY_FILES = ("system.reg", "user.reg", "userdef.reg")

VERBOSE = False
STEPS = 7
step_number = 0


def out(text=""):
    print(text, flush=True)


def step(title):
    global step_number
    step_number += 1
    out("\n[tour %d/%d] %s" % (step_number, STEPS, title))


def raw(lines):
    """The host's own lines, under --verbose."""
    if VERBOSE:
        for line in lines:
            out("      | " + line)


def win(path):
    """A host path as Wine's Z: drive names it."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def unix(path):
    if path[:2].upper() == "Z:":
        return path[2:].replace("\\", "/")
    return path


def short(path):
    """A sample path relative to the sample folder, for the tables."""
    p = unix(path)
    base = os.path.join(DEMO, "sample") + "/"
    return p[len(base):] if p.startswith(base) else p


def wine_env():
    env = dict(os.environ)
    env["WINEPREFIX"] = PREFIX
    env["WINEDEBUG"] = "-all"
    return env


def run(program, *args, check=True):
    """Runs a Windows program in the tour's prefix; its output as lines."""
    command = [WINE_RUN, PREFIX, program] + list(args)
    done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          stdin=subprocess.DEVNULL)
    lines = done.stdout.decode("utf-8", "replace").replace("\r", "").splitlines()
    if check and done.returncode != 0:
        out("  failed (exit %d): %s" % (done.returncode, " ".join(command)))
        for line in lines + done.stderr.decode("utf-8", "replace").splitlines():
            out("    " + line)
        sys.exit(1)
    return done.returncode, lines


def stop_wineserver():
    subprocess.run(["wineserver", "-k"], env=wine_env(), stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    # The server writes the registry as it exits; wait until it has.
    subprocess.run(["wineserver", "-w"], env=wine_env(), stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)


def others_programs():
    """Programs running in the prefix that the tour did not start
    (anything but Wine's own system processes)."""
    return [(pid, name) for pid, name, system in host.prefix_programs(PREFIX) if not system]


def stop_prefix():
    """Ends the prefix's Wine server and with it every process of the
    prefix; says which programs, other than Wine's own, it ended."""
    ended = others_programs()
    if ended:
        out("  (ending what still ran in the prefix: %s)"
            % ", ".join("%s pid %d" % (name, pid) for pid, name in ended))
    stop_wineserver()


def wine_version():
    try:
        return subprocess.run(["wine", "--version"], stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL).stdout.decode().strip()
    except OSError:
        return ""


def with_progress(what, function):
    """Runs function() on this thread while a ticker tells the time passed."""
    start = time.time()
    finished = threading.Event()
    tty = sys.stdout.isatty()

    def ticker():
        while not finished.wait(5 if tty else 10):
            text = "  ... %s, %d s so far" % (what, time.time() - start)
            if tty:
                sys.stdout.write("\r" + text)
                sys.stdout.flush()
            else:
                out(text)

    thread = threading.Thread(target=ticker, daemon=True)
    thread.start()
    try:
        function()
    finally:
        finished.set()
        thread.join()
        if tty:
            sys.stdout.write("\r" + " " * 60 + "\r")
    return time.time() - start


# ---------------------------------------------------------------------------
# The prefix


def prepare_prefix():
    version = wine_version()
    stamp = os.path.join(PRISTINE, "wine-version")
    fresh = not (os.path.isfile(os.path.join(PREFIX, ".booted")) and os.path.isfile(stamp)
                 and open(stamp).read().strip() == version)
    if fresh:
        step("Booting a fresh Wine prefix (%s, %s): about half a minute, only this once"
             % (os.path.relpath(PREFIX, ROOT), version or "wine"))
        if os.path.isdir(PREFIX):
            stop_prefix()
            shutil.rmtree(PREFIX)
        if os.path.exists(PREFIX + ".lock"):
            os.remove(PREFIX + ".lock")
        seconds = with_progress("Wine is creating its Windows folders and registry",
                                lambda: run("cmd.exe", "/c", "exit"))
        stop_wineserver()
        os.makedirs(PRISTINE, exist_ok=True)
        for name in REGISTRY_FILES:
            shutil.copy2(os.path.join(PREFIX, name), os.path.join(PRISTINE, name))
        with open(stamp, "w") as f:
            f.write(version + "\n")
        out("  booted in %d s; its first-boot registry is kept for the next tours" % seconds)
    else:
        step("Resetting the Wine prefix %s to its first-boot registry"
             % os.path.relpath(PREFIX, ROOT))
        stop_prefix()
        for name in REGISTRY_FILES:
            shutil.copy2(os.path.join(PRISTINE, name), os.path.join(PREFIX, name))
        out("  nothing registered, no settings: as after its first boot")


# ---------------------------------------------------------------------------
# The sample

USER = os.environ.get("WINEUSERNAME") or ""


def sync_folder(path, type_, mode, owner):
    os.makedirs(os.path.join(path, ".sync"), exist_ok=True)
    open(os.path.join(path, ".sync", "ID"), "wb").close()
    owner_bytes = owner.encode("utf-8")
    identity = b"d4:modei%de5:owner%d:%s4:typei%dee" % (mode, len(owner_bytes), owner_bytes, type_)
    # Wine keeps the stream "ID:com.vantrel.Sync" as a file of that name.
    with open(os.path.join(path, ".sync", "ID:com.vantrel.Sync"), "wb") as f:
        f.write(identity)


def placeholder(path, percent, folder=False):
    open(path, "wb").close()
    status = b"d"
    if percent is not None:
        status += b"10:kvx_statusi%de" % percent
    if folder:
        status += b"8:kvx_typei2e"
    if status != b"d":
        with open(path + ":com.vantrel.Sync", "wb") as f:
            f.write(status + b"e")


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text + "\n")


# The placeholders: file, stored status (None: no status), what it means.
PLACEHOLDERS = [
    ("Selective/docs/movie.mp4.vxln", 40, "40 % received"),
    ("Selective/docs/song.mp3.vxln", 0, "0 %: waiting to be received"),
    ("Selective/docs/slides.pdf.vxln", 85, "85 % received"),
    ("Selective/docs/photo.jpg.vxln", 100, "100 %: received, ring full"),
    ("Selective/docs/archive.zip.vxln", None,
     "no status: in a selective-sync folder the faded type icon alone"),
    ("Selective/Music.vxln", 75, "a folder placeholder, 75 % received"),
]


def make_sample(user):
    sample = os.path.join(DEMO, "sample")
    sync_folder(os.path.join(sample, "Team"), 2, 0, user)
    write(os.path.join(sample, "Team", "notes.txt"), "meeting notes")
    sync_folder(os.path.join(sample, "Handbook"), 1, 0, user)
    sync_folder(os.path.join(sample, "Colleague"), 2, 0, "alice")
    sync_folder(os.path.join(sample, "Selective"), 2, 1, user)
    os.makedirs(os.path.join(sample, "Selective", "photos"), exist_ok=True)
    write(os.path.join(sample, "Selective", "docs", "report.txt"), "quarterly report")
    for rel, percent, _ in PLACEHOLDERS:
        placeholder(os.path.join(sample, rel), percent, folder=rel.endswith("Music.vxln"))
    write(os.path.join(sample, "Plain", "readme.txt"), "a plain file")
    return sample


# ---------------------------------------------------------------------------
# The desktop: Windows 10, and icons for the sample's file types

# Extension -> (type name, DefaultIcon). Icons of Wine's shell32 where it has
# one for the type, else one the tour draws (tools/make_icons.py --types).
FILE_TYPES = [
    (".txt", "txtfile", "types/txt.ico,0"),
    (".pdf", "Vantrel.Tour.pdf", "types/pdf.ico,0"),
    (".zip", "Vantrel.Tour.zip", "types/zip.ico,0"),
    (".mp4", "Vantrel.Tour.mp4", r"C:\windows\system32\shell32.dll,-224"),
    (".mp3", "Vantrel.Tour.mp3", r"C:\windows\system32\shell32.dll,-225"),
    (".jpg", "Vantrel.Tour.jpg", r"C:\windows\system32\shell32.dll,-226"),
]


def reg_text(value):
    return '"%s"' % value.replace("\\", "\\\\").replace('"', '\\"')


def desktop_registry():
    types = os.path.join(DEMO, "types")
    if not all(os.path.isfile(os.path.join(types, n)) for n in ("txt.ico", "pdf.ico", "zip.ico")):
        subprocess.run([sys.executable, os.path.join(ROOT, "tools", "make_icons.py"), "--types",
                        types], check=True, stdout=subprocess.DEVNULL)
    lines = ["Windows Registry Editor Version 5.00", "",
             r"[HKEY_CURRENT_USER\Software\Wine]", '"Version"="win10"', "",
             r"[HKEY_CURRENT_USER\Software\Vantrel\Sync]", '"EnableOverlay"=dword:00000001', ""]
    for extension, type_name, icon in FILE_TYPES:
        if icon.startswith("types/"):
            file, index = icon.split(",")
            icon = win(os.path.join(DEMO, file)) + "," + index
        lines += [r"[HKEY_LOCAL_MACHINE\Software\Classes\%s]" % extension,
                  "@=" + reg_text(type_name), "",
                  r"[HKEY_LOCAL_MACHINE\Software\Classes\%s\DefaultIcon]" % type_name,
                  "@=" + reg_text(icon), ""]
    path = os.path.join(DEMO, "desktop.reg")
    with open(path, "w", encoding="utf-16") as f:
        f.write("\r\n".join(lines) + "\r\n")
    return path


# ---------------------------------------------------------------------------
# The host's answers in plain words

OVERLAY_WORDS = host.OVERLAY_WORDS


def overlay_words(name):
    kind = host.overlay_kind(name)
    return OVERLAY_WORDS[kind] if kind else name or "no overlay"


def overlays_table(items, lines):
    shown = host.parse_overlays(lines)["paths"]
    width = max(len(rel) for rel, _, _ in items) + 2
    for rel, expected, why in items:
        path = win(os.path.join(DEMO, "sample", rel))
        got = shown.get(path)
        words = "not found" if got is None else overlay_words(got) if got else "no overlay"
        out("  %-*s %s" % (width, rel, words))
        out("  %-*s   why: %s" % (width, "", why))
        if host.overlay_kind(got) != expected:
            out("  %-*s   (unexpected: the tour expected %s)"
                % (width, "", OVERLAY_WORDS.get(expected, "no overlay")))


def menu_words(lines, greyed_because):
    menu = host.parse_menu(lines)
    if not menu["items"]:
        out("    (no menu items)")
    host.menu_listing(menu, lambda: greyed_because)
    if menu["chosen"]:
        host.click_words(menu, "    -> ", brief=True)


def wrapped(prefix, text, width=100):
    first = True
    while text or first:
        out((prefix if first else " " * len(prefix)) + text[:width])
        text = text[width:]
        first = False


# ---------------------------------------------------------------------------
# The tour's own pictures: the tour clears only the files it saved itself,
# listed in this file of the icons folder, and keeps every other picture
# there (those that scripts/host.sh icon saved, for one).

TOUR_ICONS_LIST = ".tour-pictures"


def clear_tour_pictures(folder):
    listed = os.path.join(folder, TOUR_ICONS_LIST)
    try:
        with open(listed, encoding="utf-8") as f:
            names = [line.strip() for line in f if line.strip()]
    except OSError:
        return
    for name in names:
        if os.path.basename(name) == name:
            try:
                os.remove(os.path.join(folder, name))
            except OSError:
                pass
    os.remove(listed)


def note_tour_pictures(folder, names):
    with open(os.path.join(folder, TOUR_ICONS_LIST), "w", encoding="utf-8") as f:
        for name in names:
            f.write(name + "\n")


# ---------------------------------------------------------------------------
# The tour


def main(argv):
    global VERBOSE
    args = [a for a in argv if a != "--verbose"]
    VERBOSE = len(args) != len(argv)
    if any(a.startswith("-") for a in args) or len(args) > 1:
        sys.stderr.write(__doc__)
        return 2
    build = os.path.abspath(args[0] if args else os.path.join(ROOT, "build", "x64"))
    binaries = {
        "ShellMenuExt.dll": os.path.join(build, "menuext", "ShellMenuExt.dll"),
        "ShellOverlayExt.dll": os.path.join(build, "overlayext", "ShellOverlayExt.dll"),
        "ShellHost.exe": os.path.join(build, "tests", "bin", "ShellHost.exe"),
        "AppStandIn.exe": os.path.join(build, "tests", "bin", "AppStandIn.exe"),
    }
    for path in binaries.values():
        if not os.path.isfile(path):
            sys.stderr.write("tour: %s is missing; build first (bash scripts/run.sh)\n" % path)
            return 1

    standins = [(pid, name) for pid, name in others_programs() if name.lower() == "appstandin.exe"]
    if standins:
        out("A stand-in you started is running in the tour's prefix (%s)."
            % ", ".join("%s pid %d" % (name, pid) for pid, name in standins))
        out("The tour leaves it alone, but it must restart the prefix: end the stand-in")
        out("(Ctrl-C in its terminal, kill %s, or wait for its --timeout) and run the tour again."
            % " ".join(str(pid) for pid, _ in standins))
        return 1

    started = time.time()
    try:
        return tour(binaries, started)
    finally:
        # Nothing of the prefix is left running: its server, Wine's system
        # processes and any program of the tour end here, also when a step
        # failed.
        stop_prefix()
        left = host.prefix_programs(PREFIX)
        if left:
            out("  still running in the prefix: %s" % ", ".join(n for _, n, _ in left))
        else:
            out("  No Wine process of the prefix is left running; scripts/host.sh starts its")
            out("  server again when needed (end it then with: WINEPREFIX=%s wineserver -k)"
                % os.path.relpath(PREFIX))


def tour(binaries, started):
    prepare_prefix()

    step("Making the sample sync folder %s" % os.path.relpath(os.path.join(DEMO, "sample"), ROOT))
    # The last tour's sample and programs go; of its pictures only those
    # it saved itself, and the drawn type icons (types/) stay.
    for name in ("sample", "bin"):
        shutil.rmtree(os.path.join(DEMO, name), ignore_errors=True)
    bin_dir = os.path.join(DEMO, "bin")
    os.makedirs(bin_dir, exist_ok=True)
    for name, path in binaries.items():
        shutil.copy2(path, os.path.join(bin_dir, name))
    user = USER or subprocess.run(["id", "-un"], stdout=subprocess.PIPE).stdout.decode().strip()
    make_sample(user)
    out("  Team        a read-write sync folder of yours (Windows user \"%s\")" % user)
    out("  Handbook    a read-only sync folder of yours")
    out("  Colleague   a read-write sync folder of another user, alice")
    out("  Selective   a read-write sync folder of yours in selective-sync mode: some files")
    out("              are here, others are placeholders (.vxln) still to be received")
    out("  Plain       an ordinary folder")

    step("Setting the prefix up as a Windows 10 desktop and registering both DLLs")
    run("reg.exe", "import", win(desktop_registry()))
    out("  reports Windows 10; .txt .pdf .zip .mp4 .mp3 .jpg have icons of their own;")
    out("  EnableOverlay = 1 (the application's switch for the overlays)")
    dll = lambda name: win(os.path.join(bin_dir, name))
    run("regsvr32.exe", "/s", "/n", "/i", dll("ShellMenuExt.dll"))
    out("  ShellMenuExt.dll     registered for this user (regsvr32 /n /i): context menu, icon handler")
    run("regsvr32.exe", "/s", "/n", "/i", dll("ShellOverlayExt.dll"))
    out("  ShellOverlayExt.dll  registered for this user (regsvr32 /n /i): its classes the user's, the overlay identifiers the machine's")

    shell_host = os.path.join(bin_dir, "ShellHost.exe")
    sample = lambda rel: win(os.path.join(DEMO, "sample", rel))

    step("Icon overlays: what Explorer draws over each item's icon")
    items = [
        ("Team", "RW", "a read-write sync folder, and you own it"),
        ("Handbook", "RO", "a read-only sync folder, and you own it"),
        ("Colleague", "", "a sync folder, but not owned by you (its owner is alice)"),
        ("Selective", "RW", "a read-write sync folder of yours (selective or not)"),
        ("Selective/docs/report.txt", "Done", "a synced file in a selective-sync folder of yours"),
        ("Selective/docs/movie.mp4.vxln", "",
         "a placeholder: not on this device yet, its icon shows the progress instead"),
        ("Team/notes.txt", "", "a file, but its sync folder is not in selective-sync mode"),
        ("Plain", "", "not a sync folder"),
        ("Plain/readme.txt", "", "not inside a sync folder"),
    ]
    _, lines = run(shell_host, "overlays", *[sample(rel) for rel, _, _ in items])
    overlays_table(items, lines)
    raw(lines)
    run("reg.exe", "add", r"HKCU\Software\Vantrel\Sync", "/v", "EnableOverlay", "/t", "REG_DWORD",
        "/d", "0", "/f")
    out("  ... and with EnableOverlay switched to 0:")
    _, lines = run(shell_host, "overlays", sample("Team"))
    overlays_table([("Team", "", "overlays switched off (EnableOverlay = 0)")], lines)
    raw(lines)
    run("reg.exe", "add", r"HKCU\Software\Vantrel\Sync", "/v", "EnableOverlay", "/t", "REG_DWORD",
        "/d", "1", "/f")

    step("Context menus: a right-click, and a click on one item")
    messages_log = os.path.join(DEMO, "messages.txt")
    open(messages_log, "w").close()
    standin = subprocess.Popen(
        [WINE_RUN, PREFIX, os.path.join(bin_dir, "AppStandIn.exe"), "--messages", "4",
         "--timeout", "60000", "--log", win(messages_log)],
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
    for _ in range(300):
        if open(messages_log).read().startswith("ready"):
            break
        time.sleep(0.1)
    out("  (the application stand-in is running and has made the application's command")
    out("   pipe: without it, and with no per-user install, there would be no menu at all;")
    out("   each item comes with its command number, which --invoke-offset takes)")
    menus = [
        (["Plain/readme.txt"], "1", "a file outside any sync folder: only sharing is offered",
         ""),
        (["Selective/docs/archive.zip.vxln", "Selective/photos"], "2",
         "a placeholder without status and a folder, in your selective-sync folder", ""),
        (["Selective/docs/movie.mp4.vxln"], "3", "a placeholder being received (40 %)",
         "a selected placeholder is still being received"),
    ]
    for selection, offset, what, greyed in menus:
        out("  Right-click on %s" % " + ".join(selection))
        out("    (%s)" % what)
        _, lines = run(shell_host, "menu", "--invoke-offset", offset, *[sample(s) for s in selection])
        menu_words(lines, greyed or "not available for this selection")
        raw(lines)
    try:
        standin.wait(timeout=60)
    except subprocess.TimeoutExpired:
        standin.kill()

    step("What the application received over its pipe \\\\.\\pipe\\synccmd_sync")
    log_lines = open(messages_log, encoding="utf-8", errors="replace").read().splitlines()
    connections = sum(1 for line in log_lines if line.startswith("connected "))
    messages = host.parse_messages(log_lines)
    out("  %d messages over %d connections, one bencoded dictionary each:" % (len(messages),
                                                                              connections))
    for m in messages:
        out("  %d. %s (%d bytes)" % (m["n"], m["action"], m["length"]))
        wrapped("       bencode ", m["text"])
        wrapped("       hex     ", m["hex"])
    raw(log_lines)

    step("Placeholder icons: the type's icon faded, with a ring for the progress")
    icons = os.path.join(DEMO, "icons")
    os.makedirs(icons, exist_ok=True)
    clear_tour_pictures(icons)
    _, lines = run(shell_host, "icon", "--out", win(icons),
                   *[sample(rel) for rel, _, _ in PLACEHOLDERS], check=False)
    raw(lines)
    # The host saves each distinct picture once, named by the size it was
    # drawn at.
    pictures = {}
    current = None
    for line in lines:
        if line.startswith("file "):
            current = short(line[5:])
            pictures[current] = []
        m = re.match(r"    (large|small) saved (.*\.png)$", line)
        if m and current:
            pictures[current].append(os.path.basename(unix(m.group(2))))
    note_tour_pictures(icons, sorted({n for names in pictures.values() for n in names}))
    width = max(len(rel) for rel, _, _ in PLACEHOLDERS) + 2
    for rel, _, status in PLACEHOLDERS:
        out("  %-*s %s" % (width, rel, status))
        names = pictures.get(rel, [])
        out("  %-*s   %s" % (width, "", "  ".join(names) if names else "no picture"))
    out("  in %s/ (the large style is drawn at 256 pixels for every size asked above" %
        os.path.relpath(icons, ROOT))
    out("  the small icon size, the small style at the system's small icon size)")

    out("\nThe tour took %d s." % (time.time() - started))
    out("  The prefix keeps both DLLs registered. Try your own files with the host:")
    out("    scripts/host.sh overlays build/demo/sample/Team build/demo/sample/Handbook")
    out("    scripts/host.sh standin --messages 1 &     # the application, for one command")
    out("    scripts/host.sh menu --invoke-offset 1 build/demo/sample/Team")
    out("    scripts/host.sh icon build/demo/sample/Selective/docs/movie.mp4.vxln")
    out("  (scripts/host.sh help lists the commands; add --verbose to run.sh for the details)")
    return 0


if __name__ == "__main__":
    try:
        sys.stdout.reconfigure(encoding="utf-8", errors="replace")
    except AttributeError:
        pass
    sys.exit(main(sys.argv[1:]))
