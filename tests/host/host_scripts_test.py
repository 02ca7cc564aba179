#!/usr/bin/env python3
"""The scripts around the shell host, run on the Linux side of the build:
scripts/host.sh's command line (every command in its help, --help and -h
anywhere, misuse with exit 2, all before any Wine program starts), the
plain words it puts beside the host's lines (from a real sample on disk,
read the way Wine keeps streams: a file named NAME:STREAM), and the
emulator scripts/wine-run.sh starting a program again only when Wine could
not start it. Wine itself cannot be made to fail a start on purpose, so
those cases run with a stand-in for the wine command on PATH (a seam).
"""

import contextlib
import io
import os
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "scripts"))
import host  # noqa: E402

HOST_SH = os.path.join(ROOT, "scripts", "host.sh")
WINE_RUN = os.path.join(ROOT, "scripts", "wine-run.sh")


def run(command, env=None):
    done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          stdin=subprocess.DEVNULL, env=env, timeout=60)
    return done.returncode, done.stdout.decode(), done.stderr.decode()


class HostCommandLineTest(unittest.TestCase):
    CASES = [
        # name, arguments, exit code, text on stdout, text on stderr
        ("help", ["help"], 0, "scripts/host.sh standin [--service]", ""),
        ("long help", ["--help"], 0, "scripts/host.sh overlays PATH...", ""),
        ("short help", ["-h"], 0, "scripts/host.sh icon [--out FOLDER]", ""),
        ("help after a command", ["menu", "--help"], 0, "scripts/host.sh menu [--invoke-offset N", ""),
        ("short help after a command", ["standin", "-h"], 0, "scripts/host.sh help", ""),
        ("help among paths", ["overlays", "a", "-h", "b"], 0, "--verbose, with any command", ""),
        ("no command", [], 2, "", "scripts/host.sh: no command given"),
        ("unknown command", ["frobnicate"], 2, "", 'scripts/host.sh: unknown command "frobnicate"'),
        ("help with arguments", ["help", "menu"], 2, "", "scripts/host.sh help: takes no arguments"),
        ("help names the command numbers", ["help"], 0,
         "1 share, 2 sync to\n      this device, 3 cancel receiving, 4 remove from this device, 5 remove\n"
         "      from all devices", ""),
        ("help says what the service stand-in shows under Wine", ["help"], 0,
         "no command\n      arrives, since the extension writes to the service pipe only when\n"
         "      its server runs as the system account", ""),
        ("help lists every exit code", ["help"], 0,
         "3 a DLL refused to unload, 4 the\nstand-in's time ran out before N commands came", ""),
    ]

    def test_cases(self):
        for name, arguments, code, out, err in self.CASES:
            with self.subTest(name):
                got_code, got_out, got_err = run(["bash", HOST_SH] + arguments)
                self.assertEqual(got_code, code, got_out + got_err)
                self.assertIn(out, got_out)
                self.assertIn(err, got_err)
                if code == 2:
                    self.assertEqual(got_out, "")
                    self.assertIn("scripts/host.sh overlays PATH...", got_err)

    def test_help_names_every_command_as_typed(self):
        _, out, _ = run(["bash", HOST_SH, "help"])
        for command in host.COMMANDS:
            self.assertIn("  scripts/host.sh " + command, out)
        self.assertNotIn("ShellHost ", out)

    def test_usage_errors_of_the_programs_name_the_script(self):
        text = host.host_stderr('ShellHost menu: no path given\n'
                                'usage: ShellHost menu [--invoke-offset N | --invoke TEXT]\n'
                                '("ShellHost help" lists every command)\n'
                                'AppStandIn: unknown option "--x"\n'
                                'usage: AppStandIn [--service]\n')
        self.assertEqual(text, 'scripts/host.sh menu: no path given\n'
                               'usage: scripts/host.sh menu [--invoke-offset N | --invoke TEXT]\n'
                               '("scripts/host.sh help" lists every command)\n'
                               'scripts/host.sh standin: unknown option "--x"\n'
                               'usage: scripts/host.sh standin [--service]\n')


def make_sync_folder(path, type_, mode, owner):
    os.makedirs(os.path.join(path, ".sync"))
    open(os.path.join(path, ".sync", "ID"), "wb").close()
    owner = owner.encode()
    with open(os.path.join(path, ".sync", "ID:com.vantrel.Sync"), "wb") as f:
        f.write(b"d4:modei%de5:owner%d:%s4:typei%dee" % (mode, len(owner), owner, type_))


def make_file(path, status=None):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    open(path, "wb").close()
    if status is not None:
        with open(path + ":com.vantrel.Sync", "wb") as f:
            f.write(b"d10:kvx_statusi%dee" % status)


class PlainWordsTest(unittest.TestCase):
    USER = "jo"

    def setUp(self):
        self.temp = tempfile.TemporaryDirectory()
        self.addCleanup(self.temp.cleanup)
        self.addCleanup(os.chdir, os.getcwd())
        self.addCleanup(os.environ.pop, "WINEUSERNAME", None)
        os.environ["WINEUSERNAME"] = self.USER
        base = self.temp.name
        self.path = lambda rel: os.path.join(base, rel)
        make_sync_folder(self.path("Team"), 2, 0, self.USER)
        make_sync_folder(self.path("Handbook"), 1, 1, self.USER)
        make_sync_folder(self.path("Colleague"), 2, 1, "alice")
        make_sync_folder(self.path("Nobody"), 2, 1, "")
        make_sync_folder(self.path("Selective"), 2, 1, self.USER)
        make_file(self.path("Team/notes.txt"))
        make_file(self.path("Selective/docs/report.txt"))
        make_file(self.path("Selective/docs/movie.mp4.vxln"), 40)
        make_file(self.path("Selective/docs/song.mp3.vxln"))
        make_file(self.path("Selective/docs/LOUD.VXLN"))
        make_file(self.path("Colleague/a.txt"))
        make_file(self.path("Plain/readme.txt"))

    def test_why_an_item_gets_its_overlay_or_none(self):
        cases = [
            ("Team", "1", "RW", "a read-write sync folder, and you own it"),
            ("Handbook", "1", "RO", "a read-only sync folder, and you own it"),
            ("Colleague", "1", "", "a sync folder, but not yours: its owner is alice"),
            ("Nobody", "1", "", "a sync folder with no owner"),
            ("Selective/docs", "1", "", "a folder inside a sync folder"),
            ("Selective/docs/report.txt", "1", "Done",
             "a synced file in a selective-sync folder of yours"),
            ("Selective/docs/movie.mp4.vxln", "1", "", "a placeholder"),
            # Only the lower-case extension marks a placeholder.
            ("Selective/docs/LOUD.VXLN", "1", "Done", "a synced file"),
            ("Team/notes.txt", "1", "", "its sync folder is not in selective-sync mode"),
            ("Colleague/a.txt", "1", "", "a file in a selective-sync folder of alice, not yours"),
            ("Plain", "1", "", "not a sync folder"),
            ("Plain/readme.txt", "1", "", "not inside a sync folder"),
            ("Team", "0", "", "but the overlays are switched off (EnableOverlay is 0)"),
            ("Team", "missing", "", "switched off (EnableOverlay is not set)"),
            ("Selective/docs/report.txt", "type 1", "", "EnableOverlay is not a REG_DWORD"),
        ]
        for rel, switch, kind, why in cases:
            with self.subTest(rel + " " + switch):
                got_kind, got_why = host.overlay_reason(self.path(rel), self.USER, switch)
                self.assertEqual(got_kind, kind, got_why)
                self.assertIn(why, got_why)

    def test_overlay_words_use_the_paths_as_given(self):
        os.chdir(self.temp.name)
        given = {host.win(p): p for p in ("Team", "Plain/readme.txt", "gone")}
        lines = ["user jo", "setting EnableOverlay 1",
                 'overlay 1 " !Vantrel Sync 2.5.9Done" {581FFA04-FC33-0009-0502-95003A5CDE89}',
                 'overlay 2 " !Vantrel Sync 2.5.9RO" {581FFA03-FC33-0009-0502-95003A5CDE89}',
                 'overlay 3 " !Vantrel Sync 2.5.9RW" {581FFA02-FC33-0009-0502-95003A5CDE89}',
                 "path " + host.win("Team"), '  member " !Vantrel Sync 2.5.9RW" icon X index 2',
                 '  shown " !Vantrel Sync 2.5.9RW"',
                 "path " + host.win("Plain/readme.txt"), "  no overlay",
                 "path " + host.win("gone"), "  not found"]
        text = io.StringIO()
        with contextlib.redirect_stdout(text):
            host.say_overlays(host.Run(False, given), lines, ["Team", "Plain/readme.txt", "gone"])
        self.assertEqual(text.getvalue().splitlines(), [
            "Team", "    read-write overlay (sync arrows)",
            "    why: a read-write sync folder, and you own it",
            "Plain/readme.txt", "    no overlay", "    why: not inside a sync folder",
            "gone", "    not found"])
        self.assertNotIn("Z:", text.getvalue())

    def menu_words(self, selection, lines):
        os.chdir(self.temp.name)
        given = {host.win(p): p for p in selection}
        text = io.StringIO()
        with contextlib.redirect_stdout(text):
            host.say_menu(host.Run(False, given), lines, selection, 0)
        return text.getvalue()

    def test_why_a_menu_item_is_greyed_and_that_a_greyed_item_went_out(self):
        selection = ["Selective/docs/movie.mp4.vxln"]
        words = self.menu_words(selection, [
            "handler \"Vantrel Sync 2.5.9\" {X} (HKCU)", "  QueryContextMenu S_OK ids 6",
            '  item 0 id 2 offset 1 "Share with Vantrel Sync" enabled bitmap yes',
            '  item 1 id 4 offset 3 "Cancel receiving" enabled bitmap yes',
            '  item 2 id 6 offset 5 "Remove from all devices" grayed bitmap yes',
            '  invoke offset 5 "Remove from all devices" S_OK grayed',
            "  sender done after 20 ms"] + self.SEND_USER)
        self.assertIn("5  Remove from all devices        greyed: Selective/docs/movie.mp4.vxln is "
                      "still being received (40 %)", words)
        self.assertIn('Clicked "Remove from all devices": the extension sends it on the user pipe',
                      words)
        self.assertIn("the item is greyed; the extension sends a chosen item all the same", words)

        make_file(self.path("Handbook/page.txt"))
        words = self.menu_words(["Handbook/page.txt"], [
            "handler \"Vantrel Sync 2.5.9\" {X} (HKCU)", "  QueryContextMenu S_OK ids 6",
            '  item 2 id 6 offset 5 "Remove from all devices" grayed bitmap yes'])
        self.assertIn("greyed: the sync folder is read-only", words)

    def test_a_selection_without_a_menu_says_why(self):
        words = self.menu_words(["Team"], ["handler \"Vantrel Sync 2.5.9\" {X} (HKCU)",
                                           "  QueryContextMenu E_NOTIMPL ids 0"])
        self.assertIn("No menu: the application's command pipe is not there", words)
        self.assertIn("not installed for this user alone", words)
        self.assertIn("scripts/host.sh standin &", words)

    # The facts of a handler that added nothing: (hive, scope, pipes,
    # machine install folder) -> words that must and must not be there.
    NO_MENU_CASES = [
        ("per-user registration, nothing known", "HKCU", "undetermined", "missing", None,
         ["No menu: the application's command pipe is not there", "scripts/host.sh standin &"],
         ["--service", "machine-wide"]),
        ("machine-wide registration", "HKLM", "undetermined", "missing", None,
         ["neither of the application's command pipes is there",
          "This is a machine-wide registration",
          "serves the service pipe \\\\.\\pipe\\syncsvccmd_sync",
          "    scripts/host.sh standin --service &", "a click sends nothing",
          "the user pipe makes the menu show as well", "    scripts/host.sh standin &"],
         ["not installed for this user alone"]),
        ("machine-wide install", "HKLM", "machine", "present", r"C:\Program Files\Vantrel Sync",
         ["No menu: the application is installed machine-wide (its uninstall entry under HKLM "
          "names \"C:\\Program Files\\Vantrel Sync\")",
          "service pipe \\\\.\\pipe\\syncsvccmd_sync is not there",
          "the user pipe that is there does not count for it",
          "    scripts/host.sh standin --service &", "a click sends nothing"],
         ["standin &\n", "not installed for this user alone"]),
    ]

    def test_no_menu_names_what_the_install_needs(self):
        for name, hive, scope, user_pipe, machine, present, absent in self.NO_MENU_CASES:
            with self.subTest(name):
                words = self.menu_words(["Team"], [
                    "selection 1 item(s), first Team (folder): class Directory",
                    "account jo S-1-5-21-0-0-0-1000 session 1 wine yes",
                    "install HKCU none",
                    'install HKLM "%s"' % machine if machine else "install HKLM none",
                    'handler "Vantrel Sync 2.5.9" {X} (%s)' % hive, "  server X (Apartment, %s)" % hive,
                    "  scope " + scope, "  pipes user %s service missing" % user_pipe,
                    "  QueryContextMenu E_NOTIMPL ids 0"])
                flat = " ".join(line.strip() for line in words.splitlines())
                for text in present:
                    self.assertIn(text.strip(), flat)
                for text in absent:
                    self.assertNotIn(text, words)

    SEND_USER = ["  send pipe user \\\\.\\pipe\\synccmd_sync",
                 "  server must be S-1-5-21-0-0-0-1000 in session 1",
                 "  server under Wine: every program runs as jo S-1-5-21-0-0-0-1000: accepted"]
    CLICK = ['handler "Vantrel Sync 2.5.9" {X} (HKCU)', "  scope undetermined",
             "  pipes user present service present", "  QueryContextMenu S_OK ids 6",
             '  item 0 id 2 offset 1 "Share with Vantrel Sync" enabled bitmap yes',
             '  invoke offset 1 "Share with Vantrel Sync" S_OK', "  sender done after 18 ms"]
    # What the host saw of a click -> words that must and must not be there.
    CLICK_CASES = [
        ("user pipe, its server accepted", SEND_USER,
         ['Clicked "Share with Vantrel Sync": the extension sends it on the user pipe '
          "\\\\.\\pipe\\synccmd_sync.", "Its server passes the extension's check",
          "only the receiving end sees (the stand-in prints it)"], ["sent nothing"]),
        ("service pipe, its server refused under Wine",
         ["  send pipe service \\\\.\\pipe\\syncsvccmd_sync", "  server must be S-1-5-18",
          "  server under Wine: every program runs as jo S-1-5-21-0-0-0-1000: refused"],
         ['Clicked "Share with Vantrel Sync": the extension sent nothing.',
          "It found the service pipe \\\\.\\pipe\\syncsvccmd_sync of a machine-wide install and "
          "refused its server", "the system account (S-1-5-18)",
          "under Wine every program runs as jo (S-1-5-21-0-0-0-1000)",
          "a connection that ends without a message", "scripts/host.sh standin &"],
         ["sends it on"]),
        ("user pipe outside Wine",
         ["  send pipe user \\\\.\\pipe\\synccmd_sync",
          "  server must be S-1-5-21-1-2-3-1001 in session 1", "  server not seen"],
         ["the extension sends it on the user pipe",
          "runs as your account, in this session, which this host cannot see"],
         ["passes", "sent nothing"]),
        ("a per-user install whose program is missing",
         ['  send start "C:\\Apps\\Vantrel Sync.exe" missing'],
         ['the extension sent nothing', 'program "C:\\Apps\\Vantrel Sync.exe", and that '
          'program is not there'], ["sends it on"]),
        ("a per-user install started", [
            '  send start "C:\\Apps\\Vantrel Sync.exe" found',
            "  server must be S-1-5-21-0-0-0-1000 in session 1",
            "  server under Wine: every program runs as jo S-1-5-21-0-0-0-1000: accepted"],
         ['so the extension starts the per-user install\'s program "C:\\Apps\\Vantrel Sync.exe", '
          "waits up to 30 s for the user pipe"], ["sent nothing"]),
        ("no pipe at the click", ["  send nothing"],
         ["the extension sent nothing: neither of the application's pipes was there"],
         ["sends it on"]),
    ]

    def test_a_click_is_told_as_far_as_the_host_sees_it(self):
        for name, send, present, absent in self.CLICK_CASES:
            with self.subTest(name):
                words = self.menu_words(["Team/notes.txt"], self.CLICK + send)
                # Wrapped lines joined, so that a phrase is found across a break.
                flat = " ".join(line.strip() for line in words.splitlines())
                for text in present:
                    self.assertIn(text, flat)
                for text in absent:
                    self.assertNotIn(text, flat)
                self.assertNotIn("sent to the application", flat)
                self.assertIn("sender thread had ended 18 ms after the click", flat)

    def test_each_item_is_listed_with_the_number_that_chooses_it(self):
        words = self.menu_words(["Selective/docs/movie.mp4.vxln"], [
            "handler \"Vantrel Sync 2.5.9\" {X} (HKCU)", "  QueryContextMenu S_OK ids 6",
            '  item 0 id 2 offset 1 "Share with Vantrel Sync" enabled bitmap yes',
            '  item 1 id 4 offset 3 "Cancel receiving" enabled bitmap yes',
            "  error the chosen item is not in the menu"])
        self.assertIn("--invoke-offset N", words)
        self.assertIn("\n    1  Share with Vantrel Sync\n    3  Cancel receiving\n", words)
        self.assertIn("nothing was sent. This menu's numbers: 1, 3.", words)

    def test_only_sharing_says_why(self):
        share = ["handler \"Vantrel Sync 2.5.9\" {X} (HKCU)", "  QueryContextMenu S_OK ids 6",
                 '  item 0 id 2 offset 1 "Share with Vantrel Sync" enabled bitmap yes']
        for selection, why in (
                (["Team"], "the first item is a sync folder itself, and the search for its sync "
                           "folder starts at its parent"),
                (["Plain/readme.txt"], "the first item is not inside a sync folder"),
                (["Team/notes.txt"], "its sync folder is not in selective-sync mode"),
                (["Colleague/a.txt"], "its sync folder belongs to alice")):
            with self.subTest(selection[0]):
                words = self.menu_words(selection, share)
                self.assertIn("(only sharing: %s)" % why, words)

    def failure_words(self, lines):
        text = io.StringIO()
        with contextlib.redirect_stdout(text):
            host.say_menu(host.Run(False, {}), lines, [], 1)
        return " ".join(line.strip() for line in text.getvalue().splitlines())

    def test_a_dll_of_the_other_architecture_is_named(self):
        for hive, advice in (("HKCU", "the per-user class keys are one for both builds"),
                             ("HKLM", "the regsvr32 of its own architecture")):
            with self.subTest(hive):
                words = self.failure_words([
                    'handler "Vantrel Sync 2.5.9" {X} (%s)' % hive,
                    r"  server C:\ShellMenuExt.dll (Apartment, %s)" % hive,
                    "  error LoadLibrary 0x800700C1", "  architecture dll x86 host x64"])
                self.assertIn('The menu handler "Vantrel Sync 2.5.9" failed: '
                              r"C:\ShellMenuExt.dll is built for x86; this host, like the "
                              "64-bit Explorer it stands in for, loads only x64 DLLs.", words)
                self.assertIn(advice, words)
                self.assertNotIn("0x800700C1", words)

    def test_a_registered_dll_that_is_gone_is_named(self):
        words = self.failure_words([
            'handler "Vantrel Sync 2.5.9" {X} (HKCU)',
            r"  server C:\gone\ShellMenuExt.dll (Apartment, HKCU)",
            "  error LoadLibrary 0x8007007E"])
        self.assertIn(r"C:\gone\ShellMenuExt.dll is not there: the registry still names it", words)

    def test_an_offset_not_in_the_menu_sends_nothing(self):
        words = self.menu_words(["Team/notes.txt"], [
            "handler \"Vantrel Sync 2.5.9\" {X} (HKCU)", "  QueryContextMenu S_OK ids 6",
            '  item 0 id 2 offset 1 "Share with Vantrel Sync" enabled bitmap yes',
            "  error the chosen item is not in the menu"])
        self.assertIn("The item chosen is not in this menu: nothing was sent.", words)
        self.assertNotIn("Clicked", words)
        self.assertNotIn("A menu handler failed", words)


    # The overlay slots, the icons and the stand-in.

    def test_an_overlay_past_the_slots_says_so(self):
        os.chdir(self.temp.name)
        given = {host.win(p): p for p in ("Team", "Handbook")}
        lines = ["user jo", "setting EnableOverlay 1"]
        lines += ['overlay %d "  Other%02d" {Y}' % (n, n) for n in range(1, 14)]
        lines += ['overlay 14 " !Vantrel Sync 2.5.9Done" {581FFA04-FC33-0009-0502-95003A5CDE89}',
                  'overlay 15 " !Vantrel Sync 2.5.9RO" {581FFA03-FC33-0009-0502-95003A5CDE89}',
                  'overlay 16 " !Vantrel Sync 2.5.9RW" skipped: beyond the shell\'s 15 overlay slots',
                  "path " + host.win("Team"), "  no overlay",
                  "path " + host.win("Handbook"), '  member " !Vantrel Sync 2.5.9RO" icon X index 1',
                  '  shown " !Vantrel Sync 2.5.9RO"']
        text = io.StringIO()
        with contextlib.redirect_stdout(text):
            host.say_overlays(host.Run(False, given), lines, ["Team", "Handbook"])
        words = text.getvalue()
        flat = " ".join(line.strip() for line in words.splitlines())
        self.assertIn("16 overlay identifiers are registered, and Windows asks only the first 15 "
                      "in the order of their names", flat)
        self.assertIn('these come later and are never asked: " !Vantrel Sync 2.5.9RW" (16th)', flat)
        team = words.split("Team\n", 1)[1].split("Handbook\n", 1)[0]
        self.assertIn("no overlay: Windows would draw the read-write overlay", team)
        self.assertIn('" !Vantrel Sync 2.5.9RW" is the 16th in name order, past the 15 that '
                      "Windows uses", " ".join(l.strip() for l in team.splitlines()))
        self.assertIn("why: a read-write sync folder, and you own it", team)
        self.assertNotIn("answered otherwise", words)
        self.assertIn("Handbook\n    read-only overlay", words)

    def icon_words(self, lines):
        text = io.StringIO()
        with contextlib.redirect_stdout(text):
            host.say_icons(host.Run(False, {}), lines)
        return " ".join(line.strip() for line in text.getvalue().splitlines())

    def test_an_icon_without_a_picture_says_why(self):
        folder, plain = host.win(self.path("Team")), host.win(self.path("Plain/readme.txt"))
        words = self.icon_words(["file " + folder,
                                 "  folder: icon handlers are asked about files only",
                                 "file " + plain, '  type .txt -> "txtfile" (association)',
                                 '  error no icon handler registered for "txtfile"'])
        self.assertIn("no picture: it is a folder, and Explorer asks icon handlers about files "
                      "only", words)
        self.assertIn('no picture: its type "txtfile" (.txt) has no icon handler', words)

    def standin_words(self, lines):
        text = io.StringIO()
        state = {}
        with contextlib.redirect_stdout(text):
            for line in lines:
                host.standin_words(line, state, False)
        return " ".join(line.strip() for line in text.getvalue().splitlines())

    def test_the_stand_in_says_what_it_can_show_under_wine(self):
        words = self.standin_words([
            r"ready \\.\pipe\syncsvccmd_sync Global\pipesynccmd_sync",
            "account jo S-1-5-21-0-0-0-1000 wine yes", "connected 1",
            "closed 1 after 0 message(s)", "timeout 0"])
        self.assertIn("Under Wine it runs as jo (S-1-5-21-0-0-0-1000), as every program does, "
                      "and never as the system account", words)
        self.assertIn("a click sends nothing here", words)
        self.assertIn("run the stand-in without --service", words)
        self.assertIn("Connection 1 ended without a message", words)
        self.assertNotIn("A menu click now reaches it", words)

        words = self.standin_words([
            r"ready \\.\pipe\synccmd_sync Local\pipesynccmd_sync",
            "account jo S-1-5-21-0-0-0-1000 wine yes", "connected 1",
            "message 1 10: d6:actioni7e", "  action 7 share", "closed 1 after 1 message(s)",
            "done 1"])
        self.assertIn("A menu click now reaches it", words)
        self.assertIn("the command: share", words)
        self.assertNotIn("system account", words)
        self.assertNotIn("without a message", words)


FAKE_WINE = r"""#!/bin/bash
# A stand-in for wine: a no-op for cmd.exe; for the program, what the
# script in $FAKE_PLAN says for this call (one line per call).
[ "$1" = "cmd.exe" ] && exit 0
n=$(( $(cat "$FAKE_COUNT" 2>/dev/null || echo 0) + 1 ))
echo $n >"$FAKE_COUNT"
case "$(sed -n "${n}p" "$FAKE_PLAN")" in
  start-failed)
    printf 'Application could not be started, or no application associated with the specified file.\nShellExecuteEx failed: Internal error.\r\n\n'
    exit 1 ;;
  loader-failed) echo 'wine: failed to open "/x/Foo.exe": c0000135' >&2; exit 53 ;;
  ran-and-failed) echo "[  FAILED  ] 1 test"; echo "something went wrong" >&2; exit 1 ;;
  ran-quietly-and-failed) exit 1 ;;
  ran) echo "ran with $*"; exit 0 ;;
esac
"""


class WineRunRetryTest(unittest.TestCase):
    CASES = [
        # name, plan of the calls, exit code, calls made, started again
        ("start.exe could not start it, then it runs", ["start-failed", "ran"], 0, 2, True),
        ("the loader could not open it, then it runs", ["loader-failed", "ran"], 0, 2, True),
        ("never started: three tries", ["start-failed"] * 3, 1, 3, True),
        ("it ran and failed", ["ran-and-failed", "ran"], 1, 1, False),
        ("it ran, printed nothing and failed", ["ran-quietly-and-failed", "ran"], 1, 1, False),
        ("it ran", ["ran"], 0, 1, False),
    ]

    def test_cases(self):
        for name, plan, code, calls, again in self.CASES:
            with self.subTest(name), tempfile.TemporaryDirectory() as temp:
                bin_dir = os.path.join(temp, "bin")
                os.makedirs(bin_dir)
                for tool, text in (("wine", FAKE_WINE), ("wineserver", "#!/bin/sh\nexit 0\n"),
                                   ("wineboot", "#!/bin/sh\nexit 0\n")):
                    with open(os.path.join(bin_dir, tool), "w") as f:
                        f.write(text)
                    os.chmod(os.path.join(bin_dir, tool), 0o755)
                prefix = os.path.join(temp, "prefix")
                os.makedirs(prefix)
                open(os.path.join(prefix, ".booted"), "w").close()
                with open(os.path.join(temp, "plan"), "w") as f:
                    f.write("\n".join(plan) + "\n")
                env = dict(os.environ, PATH=bin_dir + ":" + os.environ["PATH"],
                           FAKE_PLAN=os.path.join(temp, "plan"),
                           FAKE_COUNT=os.path.join(temp, "count"))
                got_code, out, err = run(["bash", WINE_RUN, prefix, "/x/Foo.exe", "a b"], env)
                self.assertEqual(got_code, code, out + err)
                with open(os.path.join(temp, "count")) as f:
                    self.assertEqual(int(f.read()), calls)
                self.assertEqual("starting it again" in err, again, err)
                if code == 0:
                    self.assertTrue(out.endswith("ran with /x/Foo.exe a b\n"), out)
                if "ran-and-failed" in plan:
                    self.assertIn("[  FAILED  ] 1 test", out)
                    self.assertIn("something went wrong", err)


if __name__ == "__main__":
    unittest.main()
