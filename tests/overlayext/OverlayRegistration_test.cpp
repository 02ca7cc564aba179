// ShellOverlayExt.dll registered and unregistered the way an installer
// does it, by the system's regsvr32 in a process of its own (of this
// test's architecture: the x86 DLL's rows land in the 32-bit registry
// view), and then loaded from what registration wrote by the shell host,
// which does what Explorer does with icon overlays.
// test-lock: registry appdata driveroot
// test-timeout: 300
#include <windows.h>

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <ostream>
#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/FileWriter.h"
#include "support/RegistrySandbox.h"
#include "support/Regsvr32.h"
#include "support/SyncFolderBuilder.h"
#include "support/TempFolder.h"
#include "support/Text.h"

namespace vantrel::test {
namespace {

// The path ends in a backslash because a class identifier is appended to it directly. It names no
// root key, so the same text serves under HKEY_LOCAL_MACHINE and HKEY_CURRENT_USER.
constexpr wchar_t kClassesClsid[] = L"Software\\Classes\\CLSID\\";
constexpr wchar_t kIdentifiers[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\ShellIconOverlayIdentifiers\\";

// One entry feeds both halves of the tests: the registry rows expected after an install and the
// text expected from the shell host.
struct OverlayRegistration {
  const wchar_t* name;   // identifier name and class name
  const wchar_t* clsid;  // class identifier text
  int iconIndex;         // icon group position in the DLL
};

// The order matters. The references below pick entries by position, and the test for a key that
// cannot be created relies on the Done entry being the last one the DLL writes. The leading blank
// belongs to each name and is compared literally.
const OverlayRegistration kOverlays[] = {
    {L" !Vantrel Sync 2.5.9RW", L"{581FFA02-FC33-0009-0502-95003A5CDE89}", 2},
    {L" !Vantrel Sync 2.5.9RO", L"{581FFA03-FC33-0009-0502-95003A5CDE89}", 1},
    {L" !Vantrel Sync 2.5.9Done", L"{581FFA04-FC33-0009-0502-95003A5CDE89}", 0},
};
// Bound by index, so reordering the table without changing these three would swap the expectations
// without a compile error.
const OverlayRegistration& kReadWrite = kOverlays[0];
const OverlayRegistration& kReadOnly = kOverlays[1];
const OverlayRegistration& kDone = kOverlays[2];

// One operand has to be a std::wstring, since two plain wide character pointers cannot be added.
std::wstring ClassKey(const OverlayRegistration& o) { return kClassesClsid + std::wstring(o.clsid); }
std::wstring ServerKey(const OverlayRegistration& o) { return ClassKey(o) + L"\\InprocServer32"; }
std::wstring IdentifierKey(const OverlayRegistration& o) { return kIdentifiers + std::wstring(o.name); }

// Gives a test a machine with no overlay keys and a fresh copy of the DLL in its own folder. The
// checks are static because they read the registry and need nothing from the fixture.
class OverlayRegistrationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Leftover keys would make the checks for absent keys fail and would hide rows an install
    // forgot to write. Both views are cleared because the tests also assert that the other view
    // stays untouched. The InprocServer32 key lies below the class key and so needs no line of its
    // own.
    for (const OverlayRegistration& o : kOverlays) {
      for (RegistryView view : {kOwnView, kOtherView}) {
        ASSERT_TRUE(registry.PreserveAndDelete(HKEY_LOCAL_MACHINE, ClassKey(o), view));
        ASSERT_TRUE(registry.PreserveAndDelete(HKEY_LOCAL_MACHINE, IdentifierKey(o), view));
      }
      ASSERT_TRUE(registry.PreserveAndDelete(HKEY_CURRENT_USER, ClassKey(o)));
      ASSERT_TRUE(registry.PreserveAndDelete(HKEY_CURRENT_USER, IdentifierKey(o)));
    }
    // Overlays start switched on; the test that wants them off writes 0 over this later.
    ASSERT_TRUE(registry.SetDword(HKEY_CURRENT_USER, L"Software\\Vantrel\\Sync", L"EnableOverlay", 1));
    dll = PlaceDll(L"ShellOverlayExt.dll");
  }

  // A copy of the built DLL in the test's folder under the given name.
  std::wstring PlaceDll(const std::wstring& name) {
    const std::wstring path = dllFolder / name;
    const std::wstring built = CurrentProgramFolder() + L"\\ShellOverlayExt.dll";
    // FALSE lets the copy replace a file already there. EXPECT is used because ASSERT cannot
    // appear in a function that returns a value, so after a failed copy the path is still returned
    // and the test goes on with a failure recorded.
    EXPECT_TRUE(CopyFileW(built.c_str(), path.c_str(), FALSE)) << "copying to " << path;
    return path;
  }

  // Exactly the twelve rows, in one view, for a DLL registered as path.
  static void ExpectRegistered(const std::wstring& path, RegistryView view) {
    // Each overlay has four values: the class name, the server path, the threading model and the
    // identifier's class, which makes 3 x 4 = 12. Whole maps and sets are compared, so a surplus
    // value or subkey fails as surely as a missing one. A failed ASSERT leaves this function but
    // not the calling test.
    for (const OverlayRegistration& o : kOverlays) {
      SCOPED_TRACE(testing::Message() << "class " << std::wstring(o.clsid));
      std::optional<RegistryKeyContent> classKey =
          RegistrySandbox::ReadKey(HKEY_LOCAL_MACHINE, ClassKey(o), view);
      ASSERT_TRUE(classKey);
      // The empty value name stands for the key's default value.
      EXPECT_EQ(classKey->values, (std::map<std::wstring, std::wstring>{{L"", o.name}}));
      EXPECT_EQ(classKey->subkeys, (std::set<std::wstring>{L"InprocServer32"}));
      std::optional<RegistryKeyContent> server =
          RegistrySandbox::ReadKey(HKEY_LOCAL_MACHINE, ServerKey(o), view);
      ASSERT_TRUE(server);
      EXPECT_EQ(server->values, (std::map<std::wstring, std::wstring>{
                                    {L"", path}, {L"ThreadingModel", L"Apartment"}}));
      EXPECT_TRUE(server->subkeys.empty());
      std::optional<RegistryKeyContent> identifier =
          RegistrySandbox::ReadKey(HKEY_LOCAL_MACHINE, IdentifierKey(o), view);
      ASSERT_TRUE(identifier);
      EXPECT_EQ(identifier->values, (std::map<std::wstring, std::wstring>{{L"", o.clsid}}));
      EXPECT_TRUE(identifier->subkeys.empty());
    }
  }

  static void ExpectNotRegistered(RegistryView view) {
    // The server key is not looked up, because it cannot exist without the class key above it.
    for (const OverlayRegistration& o : kOverlays) {
      EXPECT_FALSE(RegistrySandbox::KeyExists(HKEY_LOCAL_MACHINE, ClassKey(o), view));
      EXPECT_FALSE(RegistrySandbox::KeyExists(HKEY_LOCAL_MACHINE, IdentifierKey(o), view));
    }
  }

  static void ExpectNothingPerUser() {
    for (const OverlayRegistration& o : kOverlays) {
      EXPECT_FALSE(RegistrySandbox::KeyExists(HKEY_CURRENT_USER, ClassKey(o)));
      EXPECT_FALSE(RegistrySandbox::KeyExists(HKEY_CURRENT_USER, IdentifierKey(o)));
    }
  }

  RegistrySandbox registry;
  TempFolder dllFolder;
  std::wstring dll;
};

// ---------------------------------------------------------------------------
// Install and uninstall

struct InstallCase {
  // Becomes part of the test's name, so it must be unique and made of letters, digits or
  // underscores.
  const char* name;
  const wchar_t* option;  // the /i form: DllInstall's command line
};
// Found by GoogleTest through the argument's namespace; without it a failing case would be printed
// as raw bytes.
void PrintTo(const InstallCase& c, std::ostream* os) { *os << c.name; }

// Overlays are registered for the machine whatever the command line.
const InstallCase kInstallCases[] = {
    {"PerUserCommandLine", L"/i"},
    {"MachineCommandLine", L"/i:S"},
    {"LowerCaseS", L"/i:s"},
};

class InstallTest : public OverlayRegistrationTest,
                    public ::testing::WithParamInterface<InstallCase> {};

TEST_P(InstallTest, WritesExactlyTheRowsInItsOwnView) {
  // /s suppresses the message boxes that would stall an unattended run. /n leaves out
  // DllRegisterServer, so the rows can come only from DllInstall, which /i calls.
  ASSERT_EQ(RunRegsvr32({L"/s", L"/n", GetParam().option, dll}), kRegsvrOk);
  ExpectRegistered(dll, kOwnView);
  ExpectNotRegistered(kOtherView);
  ExpectNothingPerUser();

  // /u turns the same call into DllInstall's uninstall, given the same command line as the
  // install.
  ASSERT_EQ(RunRegsvr32({L"/s", L"/u", L"/n", GetParam().option, dll}), kRegsvrOk);
  ExpectNotRegistered(kOwnView);
}

INSTANTIATE_TEST_SUITE_P(CommandLines, InstallTest, ::testing::ValuesIn(kInstallCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(OverlayRegistrationTest, UninstallSucceedsWhenNothingIsRegistered) {
  EXPECT_EQ(RunRegsvr32({L"/s", L"/u", L"/n", L"/i", dll}), kRegsvrOk);
  ExpectNotRegistered(kOwnView);
}

TEST_F(OverlayRegistrationTest, InstallReplacesAnEarlierRegistration) {
  // An earlier install from elsewhere, with a value no row writes.
  ASSERT_TRUE(registry.SetString(HKEY_LOCAL_MACHINE, ServerKey(kReadWrite), L"", L"C:\\Old\\ShellOverlayExt.dll", kOwnView));
  // Overwriting the known values would leave this one in place, and ExpectRegistered would then
  // find three values where it wants two. The install must therefore clear the old content first.
  ASSERT_TRUE(registry.SetString(HKEY_LOCAL_MACHINE, ServerKey(kReadWrite), L"Stale", L"x", kOwnView));
  ASSERT_TRUE(registry.SetString(HKEY_LOCAL_MACHINE, IdentifierKey(kDone), L"", L"{00000000-0000-0000-0000-000000000000}", kOwnView));
  ASSERT_EQ(RunRegsvr32({L"/s", L"/n", L"/i", dll}), kRegsvrOk);
  ExpectRegistered(dll, kOwnView);
}

TEST_F(OverlayRegistrationTest, RegisterServerAloneWritesAndRemovesNothing) {
  // Without /n and /i regsvr32 calls only DllRegisterServer or
  // DllUnregisterServer, which do nothing.
  ASSERT_EQ(RunRegsvr32({L"/s", dll}), kRegsvrOk);
  ExpectNotRegistered(kOwnView);
  // A full install comes first so that the plain /u has rows it could remove; they must still be
  // complete afterwards.
  ASSERT_EQ(RunRegsvr32({L"/s", L"/n", L"/i", dll}), kRegsvrOk);
  ASSERT_EQ(RunRegsvr32({L"/s", L"/u", dll}), kRegsvrOk);
  ExpectRegistered(dll, kOwnView);
}

struct NameCase {
  const char* name;
  const wchar_t* file;
  const wchar_t* registered;
};
void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }

// The suffix is matched by case: ShellOverlayExt_new.dll is registered as ShellOverlayExt.dll,
// while ShellOverlayExt_NEW.DLL keeps its own name.
const NameCase kNameCases[] = {
    {"NewCopyRegistersFinalName", L"ShellOverlayExt_new.dll", L"ShellOverlayExt.dll"},
    {"UpperCaseSuffixRegistersItself", L"ShellOverlayExt_NEW.DLL", L"ShellOverlayExt_NEW.DLL"},
    {"OtherNameRegistersItself", L"Overlays.dll", L"Overlays.dll"},
};

class DllNameTest : public OverlayRegistrationTest,
                    public ::testing::WithParamInterface<NameCase> {};

TEST_P(DllNameTest, RegistersThePathTheDllWillHave) {
  // SetUp has already placed ShellOverlayExt.dll in the same folder, so the copy sits beside it
  // and is the one handed to regsvr32.
  const std::wstring copy = PlaceDll(GetParam().file);
  ASSERT_EQ(RunRegsvr32({L"/s", L"/n", L"/i", copy}), kRegsvrOk);
  ExpectRegistered(dllFolder / GetParam().registered, kOwnView);
}

INSTANTIATE_TEST_SUITE_P(Names, DllNameTest, ::testing::ValuesIn(kNameCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A key that cannot be created, staged as the registry allows: the Done
// class key exists as a volatile key with a volatile subkey (so the remover
// cannot delete it), and a non-volatile key cannot be made below a
// volatile one. The rows before stay written; DllInstall answers E_FAIL,
// which regsvr32 reports with its exit code.
TEST_F(OverlayRegistrationTest, KeyThatCannotBeCreatedFailsTheInstall) {
  HKEY key = nullptr;
  const std::wstring stage = ClassKey(kDone) + L"\\Stage";
  // One call creates the class key along with the subkey. This depends on SetUp having deleted the
  // class key, as the volatile option has no effect on a key that already exists. The view's value
  // is combined with the access rights as a flag.
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, stage.c_str(), 0, nullptr, REG_OPTION_VOLATILE,
                            KEY_WRITE | static_cast<REGSAM>(kOwnView), nullptr, &key, nullptr),
            ERROR_SUCCESS);
  // Closing the handle does not remove a volatile key, so it is still there when regsvr32 runs.
  RegCloseKey(key);

  EXPECT_EQ(RunRegsvr32({L"/s", L"/n", L"/i", dll}), kRegsvrInstallFailed);
  for (const OverlayRegistration* o : {&kReadWrite, &kReadOnly}) {
    EXPECT_TRUE(RegistrySandbox::KeyExists(HKEY_LOCAL_MACHINE, ServerKey(*o), kOwnView));
    EXPECT_TRUE(RegistrySandbox::KeyExists(HKEY_LOCAL_MACHINE, IdentifierKey(*o), kOwnView));
  }
  // The Done class key itself is not checked here, since the staged one is still present.
  EXPECT_FALSE(RegistrySandbox::KeyExists(HKEY_LOCAL_MACHINE, ServerKey(kDone), kOwnView));
  EXPECT_FALSE(RegistrySandbox::KeyExists(HKEY_LOCAL_MACHINE, IdentifierKey(kDone), kOwnView));

  // The uninstall passes over the key it cannot delete and succeeds.
  EXPECT_EQ(RunRegsvr32({L"/s", L"/u", L"/n", L"/i", dll}), kRegsvrOk);
  EXPECT_FALSE(RegistrySandbox::KeyExists(HKEY_LOCAL_MACHINE, ClassKey(kReadWrite), kOwnView));
  // The uninstall left the staged key behind, so the test has to remove it.
  RegistrySandbox::DeleteTree(HKEY_LOCAL_MACHINE, ClassKey(kDone), kOwnView);
}

// ---------------------------------------------------------------------------
// The shell host over what registration wrote

// One "path" block of the host's output.
struct HostAnswer {
  std::vector<std::wstring> members;  // "NAME" icon ...
  std::wstring shown;                 // name, or empty for "no overlay"
};

// The raw lines are kept beside the parsed blocks because some checks concern output outside any
// path block, such as the server and unload lines.
struct HostRun {
  ChildResult result;
  std::vector<std::wstring> lines;
  // Keyed by the path as the host prints it, so a lookup works only if the host echoes its
  // argument unchanged.
  std::map<std::wstring, HostAnswer> paths;
};

// Runs the host and sorts its output into one block per path. The exit code is not judged here;
// callers assert it before they trust the answers.
HostRun RunHost(const std::vector<std::wstring>& paths) {
  std::vector<std::wstring> arguments{L"overlays"};
  arguments.insert(arguments.end(), paths.begin(), paths.end());
  HostRun run;
  ChildOptions options;
  options.program = CurrentProgramFolder() + L"\\ShellHost.exe";
  options.arguments = arguments;
  run.result = RunChild(options);
  run.lines = SplitLines(WideFromUtf8(run.result.out));
  // Null until the first path line, so member or shown lines before it are ignored. The pointer
  // stays valid as further paths are added, because a std::map does not move its elements.
  HostAnswer* current = nullptr;
  for (const std::wstring& line : run.lines) {
    // rfind with position 0 tests for a prefix. The numbers passed to substr are the prefix
    // lengths, 5 here and 9 for the two below.
    if (line.rfind(L"path ", 0) == 0) {
      current = &run.paths[line.substr(5)];
    } else if (current && line.rfind(L"  member ", 0) == 0) {
      current->members.push_back(line.substr(9));
    } else if (current && line.rfind(L"  shown \"", 0) == 0) {
      // Drops the 9 characters up to the opening quote and the closing quote. For a two-letter
      // name the line has 12 characters, and 12 - 10 = 2 are kept.
      current->shown = line.substr(9, line.size() - 10);
    }
  }
  return run;
}

std::wstring Quoted(const wchar_t* name) { return L"\"" + std::wstring(name) + L"\""; }

class ShellHostTest : public OverlayRegistrationTest {
 protected:
  void SetUp() override {
    // A failed ASSERT in the base returns only from the base, so the lines below still run, but
    // GoogleTest then skips the test body.
    OverlayRegistrationTest::SetUp();
    // The first number decides the overlay the tests expect: 1 gives read-only, 2 gives
    // read-write. The folder with the second field set to true is not queried itself; its ordinary
    // file should show Done and its placeholder nothing.
    readOnly = disk.SyncFolder(L"Shared", {1, false, std::nullopt});
    readWrite = disk.SyncFolder(L"Mine", {2, false, std::nullopt});
    disk.SyncFolder(L"Selective", {2, true, std::nullopt});
    file = disk.File(L"Selective\\docs\\report.txt", "report");
    placeholder = disk.Placeholder(L"Selective\\docs\\movie.mp4.vxln", 40);
    plain = disk.Folder(L"Plain");
  }

  std::vector<std::wstring> Paths() const { return {readOnly, readWrite, file, placeholder, plain}; }

  TempFolder temp;
  // Must stay below temp, because members are initialised in declaration order and this one needs
  // the folder's path.
  SyncFolderBuilder disk{temp.Path()};
  std::wstring readOnly, readWrite, file, placeholder, plain;
};

TEST_F(ShellHostTest, ExplorerSeesTheRightOverlayFromTheRegistryAlone) {
  ASSERT_EQ(RunRegsvr32({L"/s", L"/n", L"/i", dll}), kRegsvrOk);
  HostRun run = RunHost(Paths());
  ASSERT_EQ(run.result.exitCode, 0u) << Describe(run.result);

  // Every overlay was found through its identifier and class keys, and
  // loaded from the registered path.
  for (const OverlayRegistration& o : kOverlays) {
    bool listed = false;
    // The name and the class identifier must stand together on one line, which ties the identifier
    // key to the right class.
    for (const std::wstring& line : run.lines)
      if (line.find(Quoted(o.name) + L" " + o.clsid) != std::wstring::npos) listed = true;
    EXPECT_TRUE(listed) << "overlay " << std::wstring(o.name);
  }
  EXPECT_NE(std::find(run.lines.begin(), run.lines.end(), L"  server " + dll + L" (Apartment, HKLM)"),
            run.lines.end());

  // A null overlay means the path must stay bare.
  const struct {
    std::wstring path;
    const OverlayRegistration* overlay;
  } expected[] = {{readOnly, &kReadOnly},
                  {readWrite, &kReadWrite},
                  {file, &kDone},
                  {placeholder, nullptr},
                  {plain, nullptr}};
  for (const auto& e : expected) {
    SCOPED_TRACE(testing::Message() << "path " << e.path);
    // Needed before the lookup below: operator[] would add an empty answer for a path the host
    // never reported, and a path expected to be bare would then pass.
    ASSERT_TRUE(run.paths.count(e.path));
    const HostAnswer& answer = run.paths[e.path];
    if (!e.overlay) {
      EXPECT_TRUE(answer.members.empty());
      EXPECT_EQ(answer.shown, L"");
      continue;
    }
    // Exactly one overlay may claim the path. For the read-only folder the text is the quoted
    // name, then icon, the DLL's path and index 1.
    EXPECT_EQ(answer.members, (std::vector<std::wstring>{
                                  Quoted(e.overlay->name) + L" icon " + dll + L" index " +
                                  std::to_wstring(e.overlay->iconIndex)}));
    EXPECT_EQ(answer.shown, e.overlay->name);
  }
  // The emptiness test guards back(), which is undefined on an empty vector. With no output, the
  // comparison fails in the normal way.
  EXPECT_EQ(run.lines.empty() ? L"" : run.lines.back(), L"unload " + dll + L" S_OK")
      << "every object released, the DLL unloadable";
}

TEST_F(ShellHostTest, IconFileBesideTheRegisteredDllIsNamed) {
  // The content is not a real icon; the test looks only at the file name the host reports. A
  // separate icon file is expected without an index, while the read-only overlay, which has no
  // such file, keeps index 1 in the DLL.
  ASSERT_TRUE(WriteFileBytes(dllFolder / L"rw.ico", "ico"));
  ASSERT_EQ(RunRegsvr32({L"/s", L"/n", L"/i", dll}), kRegsvrOk);
  HostRun run = RunHost({readWrite, readOnly});
  ASSERT_EQ(run.result.exitCode, 0u) << Describe(run.result);
  EXPECT_EQ(run.paths[readWrite].members,
            (std::vector<std::wstring>{Quoted(kReadWrite.name) + L" icon " + (dllFolder / L"rw.ico")}));
  EXPECT_EQ(run.paths[readOnly].members,
            (std::vector<std::wstring>{Quoted(kReadOnly.name) + L" icon " + dll + L" index 1"}));
}

TEST_F(ShellHostTest, NothingAfterUninstall) {
  ASSERT_EQ(RunRegsvr32({L"/s", L"/n", L"/i", dll}), kRegsvrOk);
  ASSERT_EQ(RunRegsvr32({L"/s", L"/u", L"/n", L"/i", dll}), kRegsvrOk);
  HostRun run = RunHost(Paths());
  ASSERT_EQ(run.result.exitCode, 0u) << Describe(run.result);
  for (const std::wstring& path : Paths()) {
    ASSERT_TRUE(run.paths.count(path));
    EXPECT_TRUE(run.paths[path].members.empty());
  }
  // Searches the whole output, including the echoed paths, so the temporary folder's path must not
  // contain this text either.
  for (const std::wstring& line : run.lines) EXPECT_EQ(line.find(L"Vantrel"), std::wstring::npos);
}

TEST_F(ShellHostTest, OverlaysOffLeaveEveryPathBare) {
  ASSERT_EQ(RunRegsvr32({L"/s", L"/n", L"/i", dll}), kRegsvrOk);
  // Written after the install, so the registration is intact and the setting alone must keep the
  // overlays away.
  ASSERT_TRUE(registry.SetDword(HKEY_CURRENT_USER, L"Software\\Vantrel\\Sync", L"EnableOverlay", 0));
  HostRun run = RunHost(Paths());
  ASSERT_EQ(run.result.exitCode, 0u) << Describe(run.result);
  for (const std::wstring& path : Paths()) EXPECT_TRUE(run.paths[path].members.empty());
}

}  // namespace
}  // namespace vantrel::test
