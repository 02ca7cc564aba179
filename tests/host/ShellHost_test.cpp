// The shell host and the application stand-in as a user drives them by
// hand: every misuse of the command line (unknown commands and options,
// missing values, malformed or out-of-range numbers) is an error with the
// usage and exit code 2, never taken for a path or ignored; a path that does
// not exist is reported as "not found" on its own and the host goes on with
// the rest and exits with 1; "help" prints to standard output; the icon
// command without --out writes beside the host's folder, never into the
// current one; and a file name outside ASCII reaches the host and comes
// back intact (Wine creates such names only under a UTF-8 locale, which the
// test emulator sets when the caller's locale is not one). The menu command
// says where a click goes by the menu's own rules (the pipes marked, the
// install scope, what the pipe's server must be), and what it says is
// checked against what a real pipe server received; the overlays command
// gives the shell's 15 slots to the identifiers in the order of their
// names; a DLL of the other architecture is named as such.
// test-lock: registry commandpipe appdata driveroot
// test-timeout: 300
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/Strings.h"
#include "support/ChildProcess.h"
#include "support/FileWriter.h"
#include "support/PipeServer.h"
#include "support/ProcessUser.h"
#include "support/RegistrySandbox.h"
#include "support/SyncFolderBuilder.h"
#include "support/TempFolder.h"
#include "support/Text.h"

namespace vantrel::test {
namespace {

struct ProgramRun {
  ChildResult result;
  std::vector<std::wstring> out;
  std::vector<std::wstring> err;
};

ProgramRun RunProgram(const std::wstring& program, const std::vector<std::wstring>& arguments,
               const std::wstring& workingFolder = std::wstring()) {
  ChildOptions options;
  options.program = CurrentProgramFolder() + L"\\" + program;
  options.arguments = arguments;
  options.workingFolder = workingFolder;
  options.timeoutMs = 90000;
  ProgramRun run;
  run.result = RunChild(options);
  run.out = SplitLines(WideFromUtf8(run.result.out));
  run.err = SplitLines(WideFromUtf8(run.result.err));
  return run;
}

// True when `expected` appear in `lines` in this order (others may lie
// between them).
bool InOrder(const std::vector<std::wstring>& lines, const std::vector<std::wstring>& expected) {
  size_t next = 0;
  for (const std::wstring& line : lines)
    if (next < expected.size() && line == expected[next]) ++next;
  return next == expected.size();
}

std::wstring Joined(const std::vector<std::wstring>& lines) {
  std::wstring text;
  for (const std::wstring& line : lines) text += line + L"\n";
  return text;
}

size_t Count(const std::vector<std::wstring>& lines, const std::wstring& line) {
  size_t n = 0;
  for (const std::wstring& l : lines) n += l == line;
  return n;
}

constexpr wchar_t kHost[] = L"ShellHost.exe";
constexpr wchar_t kStandIn[] = L"AppStandIn.exe";
const std::wstring kMenuUsage =
    L"usage: ShellHost menu [--invoke-offset N | --invoke TEXT] [--wait MS] PATH...";
const std::wstring kStandInUsage =
    L"usage: AppStandIn [--service] [--messages N] [--timeout MS] [--log FILE]";

// One command line. In arguments and expected lines, <file> is an existing
// file, <missing> a path that does not exist and <dir> the test's folder.
struct CommandLineCase {
  const char* name;
  const wchar_t* program;
  std::vector<std::wstring> arguments;
  DWORD exitCode;
  std::vector<std::wstring> out;  // in this order on standard output
  std::vector<std::wstring> err;  // in this order on standard error
  size_t notFound;                // how many "  not found" lines
  bool anyOrder = false;          // the lines of `out` in any order
};
void PrintTo(const CommandLineCase& c, std::ostream* os) { *os << c.name; }

const CommandLineCase kCommandLines[] = {
    {"Help", kHost, {L"help"}, 0,
     {L"usage: ShellHost COMMAND ARGS...", L"  ShellHost overlays PATH...",
      L"  ShellHost " + kMenuUsage.substr(17),
      L"  ShellHost icon [--out FOLDER] [--progid NAME] FILE...", L"  ShellHost help"},
     {}, 0, true},
    {"NoCommand", kHost, {}, 2, {},
     {L"ShellHost: no command given", L"usage: ShellHost COMMAND ARGS..."}, 0},
    {"UnknownCommand", kHost, {L"frobnicate", L"<file>"}, 2, {},
     {L"ShellHost: unknown command \"frobnicate\"", L"usage: ShellHost COMMAND ARGS..."}, 0},
    {"HelpTakesNoArguments", kHost, {L"help", L"menu"}, 2, {},
     {L"ShellHost help: takes no arguments", L"usage: ShellHost help"}, 0},
    {"MenuUnknownOption", kHost, {L"menu", L"--bogus", L"<file>"}, 2, {},
     {L"ShellHost menu: unknown option \"--bogus\"", kMenuUsage}, 0},
    {"OverlaysUnknownOption", kHost, {L"overlays", L"<file>", L"--bogus"}, 2, {},
     {L"ShellHost overlays: unknown option \"--bogus\"", L"usage: ShellHost overlays PATH..."}, 0},
    {"IconUnknownOption", kHost, {L"icon", L"--bogus", L"x", L"<file>"}, 2, {},
     {L"ShellHost icon: unknown option \"--bogus\"",
      L"usage: ShellHost icon [--out FOLDER] [--progid NAME] FILE..."},
     0},
    {"OffsetNotANumber", kHost, {L"menu", L"--invoke-offset", L"abc", L"<file>"}, 2, {},
     {L"ShellHost menu: --invoke-offset takes a number from 0 to 32766, not \"abc\"", kMenuUsage},
     0},
    {"OffsetNegative", kHost, {L"menu", L"--invoke-offset", L"-1", L"<file>"}, 2, {},
     {L"ShellHost menu: --invoke-offset takes a number from 0 to 32766, not \"-1\""}, 0},
    {"OffsetWithTrailingText", kHost, {L"menu", L"--invoke-offset", L"1x", L"<file>"}, 2, {},
     {L"ShellHost menu: --invoke-offset takes a number from 0 to 32766, not \"1x\""}, 0},
    {"OffsetBeyondTheMenuIds", kHost, {L"menu", L"--invoke-offset", L"32767", L"<file>"}, 2, {},
     {L"ShellHost menu: --invoke-offset takes a number from 0 to 32766, not \"32767\""}, 0},
    {"OffsetOverflowingLong", kHost, {L"menu", L"--invoke-offset", L"4294967297", L"<file>"}, 2,
     {}, {L"ShellHost menu: --invoke-offset takes a number from 0 to 32766, not \"4294967297\""}, 0},
    {"WaitWithUnit", kHost, {L"menu", L"--wait", L"5s", L"<file>"}, 2, {},
     {L"ShellHost menu: --wait takes a number from 0 to 3600000, not \"5s\""}, 0},
    {"OffsetWithoutValue", kHost, {L"menu", L"<file>", L"--invoke-offset"}, 2, {},
     {L"ShellHost menu: --invoke-offset needs a value", kMenuUsage}, 0},
    {"TwoChoices", kHost, {L"menu", L"--invoke-offset", L"1", L"--invoke", L"Share", L"<file>"}, 2,
     {}, {L"ShellHost menu: --invoke-offset and --invoke choose an item each: give one of them"}, 0},
    {"MenuWithoutPath", kHost, {L"menu", L"--invoke-offset", L"1"}, 2, {},
     {L"ShellHost menu: no path given", kMenuUsage}, 0},
    {"OverlaysWithoutPath", kHost, {L"overlays"}, 2, {}, {L"ShellHost overlays: no path given"}, 0},
    {"IconOutWithoutValue", kHost, {L"icon", L"<file>", L"--out"}, 2, {},
     {L"ShellHost icon: --out needs a value"}, 0},
    {"OverlaysGoOnAfterAMissingPath", kHost, {L"overlays", L"<missing>", L"<file>"}, 1,
     {L"path <missing>", L"  not found", L"path <file>"}, {}, 1},
    {"MenuOfAMissingPath", kHost, {L"menu", L"<missing>"}, 1,
     {L"path <missing>", L"  not found", L"selection empty: no menu"}, {}, 1},
    {"MenuLeavesAMissingPathOut", kHost, {L"menu", L"--invoke-offset", L"0", L"<file>", L"<missing>"},
     1, {L"path <missing>", L"  not found", L"selection 1 item(s), first <file> (file): class *"},
     {}, 1},
    {"IconOfAMissingFile", kHost, {L"icon", L"--out", L"<dir>\\pictures", L"<missing>"}, 1,
     {L"file <missing>", L"  not found"}, {}, 1},
    // Run in the test's folder, where a file "--dashed" lies.
    {"DoubleDashEndsTheOptions", kHost, {L"overlays", L"--", L"--dashed"}, 0,
     {L"path --dashed"}, {}, 0},
    {"StandInUnknownOption", kStandIn, {L"--bogus"}, 2, {},
     {L"AppStandIn: unknown option \"--bogus\"", kStandInUsage}, 0},
    {"StandInMalformedCount", kStandIn, {L"--messages", L"two"}, 2, {},
     {L"AppStandIn: --messages takes a number, not \"two\"", kStandInUsage}, 0},
    {"StandInNegativeTimeout", kStandIn, {L"--timeout", L"-5"}, 2, {},
     {L"AppStandIn: --timeout takes a number, not \"-5\""}, 0},
    {"StandInCountWithoutNumber", kStandIn, {L"--messages"}, 2, {},
     {L"AppStandIn: --messages needs a number", kStandInUsage}, 0},
    {"StandInTimeoutWithoutNumber", kStandIn, {L"--service", L"--timeout"}, 2, {},
     {L"AppStandIn: --timeout needs a number", kStandInUsage}, 0},
    {"StandInLogWithoutFile", kStandIn, {L"--log"}, 2, {},
     {L"AppStandIn: --log needs a file", kStandInUsage}, 0},
    // Explorer asks a type's icon handler about files only.
    {"IconOfAFolder", kHost, {L"icon", L"--out", L"<dir>\\pictures", L"<dir>"}, 1,
     {L"file <dir>", L"  folder: icon handlers are asked about files only"}, {}, 0},
};

class CommandLineTest : public ::testing::TestWithParam<CommandLineCase> {
 protected:
  TempFolder temp;
  SyncFolderBuilder disk{temp.Path()};
};

TEST_P(CommandLineTest, ExitCodeAndMessages) {
  const CommandLineCase& c = GetParam();
  const std::wstring file = disk.File(L"plain.txt", "plain");
  disk.File(L"--dashed", "a file whose name starts like an option");
  const std::wstring missing = temp / L"gone\\nothing.txt";
  const auto expand = [&](std::wstring text) {
    ReplaceAll(text, L"<file>", file.c_str());
    ReplaceAll(text, L"<missing>", missing.c_str());
    ReplaceAll(text, L"<dir>", temp.Path().c_str());
    return text;
  };
  std::vector<std::wstring> arguments;
  for (const std::wstring& a : c.arguments) arguments.push_back(expand(a));
  std::vector<std::wstring> out, err;
  for (const std::wstring& line : c.out) out.push_back(expand(line));
  for (const std::wstring& line : c.err) err.push_back(expand(line));

  const ProgramRun run = RunProgram(c.program, arguments, temp.Path());
  ASSERT_TRUE(run.result.started) << Describe(run.result);
  EXPECT_EQ(run.result.exitCode, c.exitCode) << Describe(run.result);
  if (c.anyOrder) {
    for (const std::wstring& line : out)
      EXPECT_TRUE(InOrder(run.out, {line})) << "no line \"" << line << "\" in:\n" << Joined(run.out);
  } else {
    EXPECT_TRUE(InOrder(run.out, out)) << "standard output:\n" << Joined(run.out);
  }
  EXPECT_TRUE(InOrder(run.err, err)) << "standard error:\n" << Joined(run.err);
  EXPECT_EQ(Count(run.out, L"  not found"), c.notFound) << Joined(run.out);
  // A usage error says nothing on standard output; everything else keeps
  // standard error empty.
  if (c.exitCode == 2)
    EXPECT_TRUE(run.out.empty()) << Joined(run.out);
  else
    EXPECT_TRUE(run.err.empty()) << Joined(run.err);
}

INSTANTIATE_TEST_SUITE_P(Cases, CommandLineTest, ::testing::ValuesIn(kCommandLines),
                         [](const auto& info) { return std::string(info.param.name); });

// A name outside ASCII, created here and handed to the host: under a locale
// that is not UTF-8 Wine cannot create it at all.
TEST(ShellHostNamesTest, NamesOutsideAsciiComeBackIntact) {
  TempFolder temp;
  const std::wstring path = temp / L"J\u00F6rg-\u65E5.txt";
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << "CreateFileW failed with error " << GetLastError();
  CloseHandle(file);

  const ProgramRun run = RunProgram(kHost, {L"overlays", path});
  EXPECT_EQ(run.result.exitCode, 0u) << Describe(run.result);
  EXPECT_TRUE(InOrder(run.out, {L"path " + path})) << Joined(run.out);
  EXPECT_EQ(Count(run.out, L"  not found"), 0u) << Joined(run.out);
}

// The icon command without --out: the pictures go to the folder "icons"
// beside the host's own folder, and nothing into the current folder.
TEST(ShellHostIconTest, PicturesGoBesideTheHostNotIntoTheCurrentFolder) {
  constexpr wchar_t kIconClass[] = L"{581FFA01-FC33-0009-0502-95003A5CDE89}";
  constexpr wchar_t kProgId[] = L"VantrelHostTest.Placeholder";
  RegistrySandbox registry;
  // The host reads the per-user classes itself (Wine's COM would not).
  ASSERT_TRUE(registry.SetString(HKEY_CURRENT_USER,
                                 std::wstring(L"Software\\Classes\\CLSID\\") + kIconClass +
                                     L"\\InprocServer32",
                                 nullptr, CurrentProgramFolder() + L"\\ShellMenuExt.dll"));
  ASSERT_TRUE(registry.SetString(HKEY_CURRENT_USER,
                                 std::wstring(L"Software\\Classes\\CLSID\\") + kIconClass +
                                     L"\\InprocServer32",
                                 L"ThreadingModel", L"Apartment"));
  ASSERT_TRUE(registry.SetString(HKEY_CURRENT_USER,
                                 std::wstring(L"Software\\Classes\\") + kProgId +
                                     L"\\shellex\\IconHandler",
                                 nullptr, kIconClass));

  TempFolder temp;
  SyncFolderBuilder disk{temp.Path()};
  const std::wstring placeholder = disk.Placeholder(L"movie.mp4.vxln", 40);
  const std::wstring current = disk.Folder(L"current");
  std::wstring icons = CurrentProgramFolder();
  icons.erase(icons.find_last_of(L'\\'));
  icons += L"\\icons";
  RemoveTree(icons);

  const ProgramRun run = RunProgram(kHost, {L"icon", L"--progid", kProgId, placeholder}, current);
  EXPECT_EQ(run.result.exitCode, 0u) << Describe(run.result);
  EXPECT_TRUE(InOrder(run.out, {L"file " + placeholder,
                                L"    large saved " + icons + L"\\movie.mp4.vxln.256px.png"}))
      << Joined(run.out);
  EXPECT_TRUE(ReadFileBytes(icons + L"\\movie.mp4.vxln.16px.png").has_value());

  WIN32_FIND_DATAW found;
  const HANDLE search = FindFirstFileW((current + L"\\*").c_str(), &found);
  ASSERT_NE(search, INVALID_HANDLE_VALUE);
  std::vector<std::wstring> names;
  do {
    const std::wstring name = found.cFileName;
    if (name != L"." && name != L"..") names.push_back(name);
  } while (FindNextFileW(search, &found));
  FindClose(search);
  EXPECT_TRUE(names.empty()) << "written into the current folder: " << Joined(names);
  RemoveTree(icons);
}

constexpr wchar_t kMenuClass[] = L"{581FFA00-FC33-0009-0502-95003A5CDE89}";

// The per-user context menu of ShellMenuExt beside this program, registered
// the way its per-user install does (the host reads the per-user classes
// itself), under a handler name of the caller's.
bool RegisterMenuPerUser(RegistrySandbox& registry, const wchar_t* handler) {
  const std::wstring classKey = std::wstring(L"Software\\Classes\\CLSID\\") + kMenuClass;
  return registry.SetString(HKEY_CURRENT_USER, classKey + L"\\InprocServer32", nullptr,
                            CurrentProgramFolder() + L"\\ShellMenuExt.dll") &&
         registry.SetString(HKEY_CURRENT_USER, classKey + L"\\InprocServer32", L"ThreadingModel",
                            L"Apartment") &&
         registry.SetString(HKEY_CURRENT_USER,
                            std::wstring(L"Software\\Classes\\*\\shellex\\ContextMenuHandlers\\") + handler,
                            nullptr, kMenuClass);
}

// The per-user context menu of ShellMenuExt, registered the way its
// per-user install does (the host reads the per-user classes itself).
class HostMenuTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(RegisterMenuPerUser(registry, L"HostMenuTest"));
    ASSERT_TRUE(application.Started());
  }
  // The host's menu command choosing the item at `offset` for `file`.
  ProgramRun Choose(const wchar_t* offset, const std::wstring& file) {
    return RunProgram(kHost, {L"menu", L"--invoke-offset", offset, file});
  }
  RegistrySandbox registry;
  TempFolder temp;
  SyncFolderBuilder disk{temp.Path()};
  // The application's command pipe: with it, the menu has items.
  PipeServer application{kTestUserPipe, kTestUserMutex};
};

// An offset that no item has: nothing is invoked, so nothing is sent and
// no sender is waited for.
TEST_F(HostMenuTest, AnOffsetNotInTheMenuSendsNothing) {
  const ProgramRun run = Choose(L"9", disk.File(L"plain.txt", "plain"));
  EXPECT_EQ(run.result.exitCode, 1u) << Describe(run.result);
  EXPECT_TRUE(InOrder(run.out, {L"  item 0 id 2 offset 1 \"Share with Vantrel Sync\" enabled bitmap yes",
                                L"  error the chosen item is not in the menu"}))
      << Joined(run.out);
  for (const std::wstring& line : run.out) {
    EXPECT_NE(line.rfind(L"  invoke", 0), 0u) << Joined(run.out);
    EXPECT_NE(line.rfind(L"  sender", 0), 0u) << Joined(run.out);
  }
  EXPECT_FALSE(application.WaitForConnections(1, 500));
}

// "Remove from all devices" is grayed in a read-only folder; chosen, it
// goes out all the same (the application decides), and the host says it
// was grayed.
TEST_F(HostMenuTest, AGrayedItemChosenIsSentAndSaidToBeGrayed) {
  SyncFolderIdentity readOnly;
  readOnly.type = 1;
  disk.SyncFolder(L"Handbook", readOnly);
  const ProgramRun run = Choose(L"5", disk.File(L"Handbook\\page.txt", "page"));
  EXPECT_EQ(run.result.exitCode, 0u) << Describe(run.result);
  EXPECT_TRUE(InOrder(run.out, {L"  item 2 id 6 offset 5 \"Remove from all devices\" grayed bitmap yes",
                                L"  invoke offset 5 \"Remove from all devices\" S_OK grayed"}))
      << Joined(run.out);
  ASSERT_TRUE(application.WaitForConnections(1, 30000));
  const std::vector<std::string> messages = application.Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].rfind("d6:actioni6e", 0), 0u) << messages[0];
}

// The stand-in prints a message's text outside ASCII as text; only control
// characters and bytes that are not UTF-8 are escaped.
TEST(AppStandInTest, TextOutsideAsciiIsPrintedAsText) {
  ChildResult standIn;
  std::thread runner([&] {
    ChildOptions options;
    options.program = CurrentProgramFolder() + L"\\" + kStandIn;
    options.arguments = {L"--messages", L"1", L"--timeout", L"30000"};
    options.timeoutMs = 60000;
    standIn = RunChild(options);
  });
  HANDLE pipe = INVALID_HANDLE_VALUE;
  for (int i = 0; i < 600 && pipe == INVALID_HANDLE_VALUE; ++i) {
    pipe = CreateFileW(kTestUserPipe, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (pipe == INVALID_HANDLE_VALUE) Sleep(50);
  }
  // "J\xc3\xb6rg-\xe6\x97\xa5" is Jörg-日 in UTF-8; \x01 a control, \xff no UTF-8
  // at all, \xc2\x85 the C1 control NEL.
  const std::string message = "d4:path13:J\xc3\xb6rg-\xe6\x97\xa5\x01\xff\xc2\x85" "e";
  DWORD written = 0;
  const bool sent = pipe != INVALID_HANDLE_VALUE &&
                    WriteFile(pipe, message.data(), static_cast<DWORD>(message.size()), &written,
                              nullptr);
  if (pipe != INVALID_HANDLE_VALUE) CloseHandle(pipe);
  runner.join();
  ASSERT_TRUE(sent) << "no stand-in pipe: " << Describe(standIn);
  EXPECT_EQ(standIn.exitCode, 0u) << Describe(standIn);
  const std::vector<std::wstring> out = SplitLines(WideFromUtf8(standIn.out));
  EXPECT_TRUE(InOrder(out, {L"message 1 24: d4:path13:J\u00F6rg-\u65E5\\x01\\xff\\xc2\\x85e"}))
      << Joined(out);
}

// This process's account as the host prints it: Wine gives every program
// the same one.
struct OwnAccountText {
  std::wstring sid;
  std::wstring session;
};
OwnAccountText OwnAccount() {
  OwnAccountText account;
  account.sid = ProcessUserSid();
  DWORD session = 0;
  ProcessIdToSessionId(GetCurrentProcessId(), &session);
  account.session = std::to_wstring(session);
  return account;
}

constexpr wchar_t kUninstallKey[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Vantrel Sync";

// A click as the host tells it, against what the application's end saw.
// The application's side of each case: which pipe a server serves, and
// which uninstall entry says how the application is installed.
enum class Served { None, UserPipe, ServicePipe };
enum class Installed { Unknown, PerUserWithoutItsProgram, MachineWide };

struct ClickCase {
  const char* name;
  Served served;
  Installed installed;
  // In order on standard output; <sid>, <session>, <user> and <dir> (the
  // per-user install folder) are this process's.
  std::vector<std::wstring> out;
  size_t connections;  // the server's connections that ended
  size_t messages;     // the messages it received
};
void PrintTo(const ClickCase& c, std::ostream* os) { *os << c.name; }

const ClickCase kClicks[] = {
    // The user pipe's server runs as the user in this session, as every
    // program under Wine does: the command arrives.
    {"UserPipeServerIsAccepted", Served::UserPipe, Installed::Unknown,
     {L"account <user> <sid> session <session> wine yes", L"install HKCU none",
      L"install HKLM none", L"  scope undetermined", L"  pipes user present service missing",
      L"  invoke offset 1 \"Share with Vantrel Sync\" S_OK", L"  sender done after",
      L"  send pipe user \\\\.\\pipe\\synccmd_sync",
      L"  server must be <sid> in session <session>",
      L"  server under Wine: every program runs as <user> <sid>: accepted"},
     1, 1},
    // The service pipe's server must be the system account, which no
    // program under Wine is: the menu connects, checks and writes nothing,
    // and the host says so instead of claiming the command went out.
    {"ServicePipeServerIsRefused", Served::ServicePipe, Installed::Unknown,
     {L"  scope undetermined", L"  pipes user missing service present",
      L"  invoke offset 1 \"Share with Vantrel Sync\" S_OK",
      L"  send pipe service \\\\.\\pipe\\syncsvccmd_sync", L"  server must be S-1-5-18",
      L"  server under Wine: every program runs as <user> <sid>: refused"},
     1, 0},
    // A per-user install without its pipe: the menu would start the
    // application, whose program is not there.
    {"PerUserInstallWithoutItsProgramSendsNothing", Served::None,
     Installed::PerUserWithoutItsProgram,
     {L"install HKCU \"<dir>\"", L"  scope user", L"  pipes user missing service missing",
      L"  QueryContextMenu S_OK ids 6", L"  invoke offset 1 \"Share with Vantrel Sync\" S_OK",
      L"  send start \"<dir>\\Vantrel Sync.exe\" missing"},
     0, 0},
    // A machine-wide install takes the service pipe alone: the user pipe
    // that is there gives no menu.
    {"MachineWideInstallIgnoresTheUserPipe", Served::UserPipe, Installed::MachineWide,
     {L"install HKCU none", L"install HKLM \"<dir>\"", L"  scope machine",
      L"  pipes user present service missing", L"  QueryContextMenu E_NOTIMPL ids 0",
      L"  error the chosen item is not in the menu"},
     0, 0},
    {"NoPipeAndNoInstallGiveNoMenu", Served::None, Installed::Unknown,
     {L"  scope undetermined", L"  pipes user missing service missing",
      L"  QueryContextMenu E_NOTIMPL ids 0"},
     0, 0},
};

class HostClickTest : public ::testing::TestWithParam<ClickCase> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(RegisterMenuPerUser(registry, L"HostClickTest"));
    for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
      ASSERT_TRUE(registry.PreserveAndDelete(root, kUninstallKey, RegistryView::View64));
      ASSERT_TRUE(registry.PreserveAndDelete(root, kUninstallKey, RegistryView::View32));
    }
  }
  RegistrySandbox registry;
  TempFolder temp;
  SyncFolderBuilder disk{temp.Path()};
};

TEST_P(HostClickTest, SaysWhereTheClickWentAsTheApplicationsEndSawIt) {
  const ClickCase& c = GetParam();
  const std::wstring installFolder = disk.Folder(L"Programs\\Vantrel Sync");
  if (c.installed != Installed::Unknown) {
    ASSERT_TRUE(registry.SetString(
        c.installed == Installed::MachineWide ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER,
        kUninstallKey, L"InstallLocation", installFolder));
  }
  std::unique_ptr<PipeServer> application;
  if (c.served == Served::UserPipe)
    application = std::make_unique<PipeServer>(kTestUserPipe, kTestUserMutex);
  else if (c.served == Served::ServicePipe)
    application = std::make_unique<PipeServer>(kTestServicePipe, kTestServiceMutex);
  if (application) {
    ASSERT_TRUE(application->Started());
  }

  const OwnAccountText account = OwnAccount();
  std::vector<std::wstring> expected;
  for (std::wstring line : c.out) {
    ReplaceAll(line, L"<sid>", account.sid.c_str());
    ReplaceAll(line, L"<session>", account.session.c_str());
    ReplaceAll(line, L"<user>", CurrentUserName().c_str());
    ReplaceAll(line, L"<dir>", installFolder.c_str());
    expected.push_back(line);
  }
  const ProgramRun run =
      RunProgram(kHost, {L"menu", L"--invoke-offset", L"1", disk.File(L"plain.txt", "plain")});
  // "sender done after N ms": only its start is known.
  std::vector<std::wstring> lines;
  for (const std::wstring& line : run.out)
    lines.push_back(line.rfind(L"  sender done after", 0) == 0 ? L"  sender done after" : line);
  EXPECT_TRUE(InOrder(lines, expected)) << Joined(run.out);
  if (!application) return;
  if (c.connections == 0) {
    EXPECT_FALSE(application->WaitForConnections(1, 500)) << Joined(run.out);
    return;
  }
  ASSERT_TRUE(application->WaitForConnections(c.connections, 30000)) << Joined(run.out);
  EXPECT_EQ(application->Messages().size(), c.messages) << Joined(run.out);
}

INSTANTIATE_TEST_SUITE_P(Cases, HostClickTest, ::testing::ValuesIn(kClicks),
                         [](const auto& info) { return std::string(info.param.name); });

// The shell has 15 overlay slots and gives them in the order of the
// identifiers' names, as the registry enumerates them. Of the three
// identifiers of Vantrel Sync, "...Done" sorts first and "...RW" last, so
// the read-write one is the first to lose its slot. The identifiers here
// name classes that are not registered: only their order is asked.
struct SlotCase {
  const char* name;
  int others;  // identifiers whose names sort before ours
  std::vector<std::wstring> out;
};
void PrintTo(const SlotCase& c, std::ostream* os) { *os << c.name; }

const SlotCase kSlots[] = {
    {"AllThreeFit", 12,
     {L"overlay 13 \" !Vantrel Sync 2.5.9Done\" {581FFA04-FC33-0009-0502-95003A5CDE89}",
      L"overlay 14 \" !Vantrel Sync 2.5.9RO\" {581FFA03-FC33-0009-0502-95003A5CDE89}",
      L"overlay 15 \" !Vantrel Sync 2.5.9RW\" {581FFA02-FC33-0009-0502-95003A5CDE89}"}},
    {"ReadWriteLosesItsSlotFirst", 13,
     {L"overlay 14 \" !Vantrel Sync 2.5.9Done\" {581FFA04-FC33-0009-0502-95003A5CDE89}",
      L"overlay 15 \" !Vantrel Sync 2.5.9RO\" {581FFA03-FC33-0009-0502-95003A5CDE89}",
      L"overlay 16 \" !Vantrel Sync 2.5.9RW\" skipped: beyond the shell's 15 overlay slots"}},
    {"ThenReadOnly", 14,
     {L"overlay 15 \" !Vantrel Sync 2.5.9Done\" {581FFA04-FC33-0009-0502-95003A5CDE89}",
      L"overlay 16 \" !Vantrel Sync 2.5.9RO\" skipped: beyond the shell's 15 overlay slots",
      L"overlay 17 \" !Vantrel Sync 2.5.9RW\" skipped: beyond the shell's 15 overlay slots"}},
};

class OverlaySlotTest : public ::testing::TestWithParam<SlotCase> {};

TEST_P(OverlaySlotTest, TheFirstFifteenNamesTakeTheSlots) {
  const SlotCase& c = GetParam();
  const std::wstring identifiers =
      L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\ShellIconOverlayIdentifiers";
  RegistrySandbox registry;
  ASSERT_TRUE(registry.PreserveAndDelete(HKEY_LOCAL_MACHINE, identifiers));
  // Written in the order opposite to their names: the order is the
  // names', not the keys' age.
  const struct {
    const wchar_t* name;
    const wchar_t* clsid;
  } ours[] = {{L" !Vantrel Sync 2.5.9RW", L"{581FFA02-FC33-0009-0502-95003A5CDE89}"},
              {L" !Vantrel Sync 2.5.9RO", L"{581FFA03-FC33-0009-0502-95003A5CDE89}"},
              {L" !Vantrel Sync 2.5.9Done", L"{581FFA04-FC33-0009-0502-95003A5CDE89}"}};
  for (const auto& o : ours)
    ASSERT_TRUE(registry.SetString(HKEY_LOCAL_MACHINE, identifiers + L"\\" + o.name, nullptr,
                                   o.clsid));
  // Two blanks sort before " !".
  for (int i = c.others; i >= 1; --i) {
    wchar_t name[32];
    swprintf(name, 32, L"  Other%02d", i);
    ASSERT_TRUE(registry.SetString(HKEY_LOCAL_MACHINE, identifiers + L"\\" + name, nullptr,
                                   L"{00000000-0000-0000-0000-0000000000AA}"));
  }
  TempFolder temp;
  const ProgramRun run = RunProgram(kHost, {L"overlays", temp.Path()});
  EXPECT_TRUE(InOrder(run.out, c.out)) << Joined(run.out);
}

INSTANTIATE_TEST_SUITE_P(Cases, OverlaySlotTest, ::testing::ValuesIn(kSlots),
                         [](const auto& info) { return std::string(info.param.name); });

// A DLL of the other architecture registered where this host looks (under
// Wine the per-user class keys are one for both builds, so registering the
// other build per user last does this): the host says which machine the
// DLL is built for. Only one build is at hand here, so the DLL is a copy of
// the menu's own with the machine of its file header changed, which the
// loader refuses the same way.
TEST(ShellHostArchitectureTest, ADllOfTheOtherArchitectureIsNamed) {
  TempFolder temp;
  std::optional<std::string> bytes = ReadFileBytes(CurrentProgramFolder() + L"\\ShellMenuExt.dll");
  ASSERT_TRUE(bytes.has_value());
  ASSERT_GT(bytes->size(), 0x200u);
  const uint32_t peOffset = *reinterpret_cast<const uint32_t*>(bytes->data() + 0x3C);
  ASSERT_LT(peOffset + 6, bytes->size());
#ifdef _WIN64
  const uint16_t other = IMAGE_FILE_MACHINE_I386;
  const std::wstring expected = L"  architecture dll x86 host x64";
#else
  const uint16_t other = IMAGE_FILE_MACHINE_AMD64;
  const std::wstring expected = L"  architecture dll x64 host x86";
#endif
  memcpy(&(*bytes)[peOffset + 4], &other, sizeof(other));
  const std::wstring dll = temp / L"ShellMenuExt.dll";
  ASSERT_TRUE(WriteFileBytes(dll, *bytes));

  RegistrySandbox registry;
  const std::wstring classKey = std::wstring(L"Software\\Classes\\CLSID\\") + kMenuClass;
  ASSERT_TRUE(registry.SetString(HKEY_CURRENT_USER, classKey + L"\\InprocServer32", nullptr, dll));
  ASSERT_TRUE(registry.SetString(
      HKEY_CURRENT_USER, L"Software\\Classes\\*\\shellex\\ContextMenuHandlers\\HostArchTest",
      nullptr, kMenuClass));
  SyncFolderBuilder(temp.Path()).File(L"plain.txt", "plain");
  const ProgramRun menu = RunProgram(kHost, {L"menu", temp / L"plain.txt"});
  EXPECT_EQ(menu.result.exitCode, 1u) << Describe(menu.result);
  EXPECT_TRUE(InOrder(menu.out, {L"  server " + dll + L" (, HKCU)",
                                 L"  error LoadLibrary 0x800700C1", expected}))
      << Joined(menu.out);
}

}  // namespace
}  // namespace vantrel::test
