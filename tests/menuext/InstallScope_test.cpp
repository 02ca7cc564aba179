// The install scope: the install location read from the uninstall entries
// (value types, length limit, registry views), the scope that the entries
// and the DLL's file identity give, and, in fresh processes through the
// real DLL, that the scope is settled once per process and decides whether
// the menu appears without a pipe and which pipe it uses.
// test-lock: registry commandpipe appdata driveroot
// test-libs: menuext_core localization
#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "menuext/InstallScope.h"
#include "menuext/MenuTestSupport.h"
#include "support/ChildProcess.h"
#include "support/FileWriter.h"
#include "support/PipeServer.h"
#include "support/RegistrySandbox.h"
#include "support/TempFolder.h"

namespace vantrel::test {
namespace {

// Starts without uninstall entries in any root or view.
class UninstallEntries : public testing::Test {
 protected:
  // The per-user Uninstall key is one key for both registry views, so a single call covers it,
  // while the machine key exists once per view and must go from both. A leftover in either view
  // would turn a "no entry" case into one with an entry.
  void SetUp() override {
    ASSERT_TRUE(sandbox.PreserveAndDelete(HKEY_CURRENT_USER, kUninstallKey));
    ASSERT_TRUE(sandbox.PreserveAndDelete(HKEY_LOCAL_MACHINE, kUninstallKey, RegistryView::View64));
    ASSERT_TRUE(sandbox.PreserveAndDelete(HKEY_LOCAL_MACHINE, kUninstallKey, RegistryView::View32));
  }
  // The default view is the one ReadInstallLocation looks in first for the machine root; for the
  // user root the view makes no difference.
  bool SetLocation(HKEY root, const std::wstring& location,
                   RegistryView view = RegistryView::View64) {
    return sandbox.SetString(root, kUninstallKey, L"InstallLocation", location, view);
  }
  RegistrySandbox sandbox;
};

// ---------------------------------------------------------------------------
// ReadInstallLocation

struct LocationCase {
  const char* name;
  // Writes the registry state of the case; false means that a write failed, and the test stops
  // before it reads anything.
  std::function<bool(RegistrySandbox&)> arrange;
  HKEY root;
  // Empty stands for "no usable location", whatever the cause.
  std::wstring expected;
};

// Writes text under any type, with its terminator counted in the byte size: "C:\U" has 4
// characters and is stored as (4 + 1) * 2 = 10 bytes.
bool Put(RegistrySandbox& s, HKEY root, RegistryView view, DWORD type, const std::wstring& text) {
  return s.SetValue(root, kUninstallKey, L"InstallLocation", type, text.c_str(),
                    static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)), view);
}

// The two sides of the length limit. 3 + 256 = 259 characters fill 260 with the terminator and are
// still read; one more makes 261 and the value counts as absent. Both are defined above the table
// because it copies them during static initialisation, which runs in order of definition.
const std::wstring k259 = L"C:\\" + std::wstring(256, L'a');
const std::wstring k260 = L"C:\\" + std::wstring(257, L'a');

const LocationCase kLocationCases[] = {
    {"NoKey", [](RegistrySandbox&) { return true; }, HKEY_CURRENT_USER, L""},
    {"UserText",
     [](RegistrySandbox& s) { return Put(s, HKEY_CURRENT_USER, RegistryView::Native, REG_SZ, L"C:\\U"); },
     HKEY_CURRENT_USER, L"C:\\U"},
    {"ExpandableTextIsAbsent",
     [](RegistrySandbox& s) {
       // The text is that of UserText, so only the type can be what makes the value absent.
       return Put(s, HKEY_CURRENT_USER, RegistryView::Native, REG_EXPAND_SZ, L"C:\\U");
     },
     HKEY_CURRENT_USER, L""},
    {"DwordIsAbsent",
     [](RegistrySandbox& s) {
       return s.SetDword(HKEY_CURRENT_USER, kUninstallKey, L"InstallLocation", 7);
     },
     HKEY_CURRENT_USER, L""},
    {"Length259IsReadWhole",
     [](RegistrySandbox& s) { return Put(s, HKEY_CURRENT_USER, RegistryView::Native, REG_SZ, k259); },
     HKEY_CURRENT_USER, k259},
    {"Length260IsAbsent",
     [](RegistrySandbox& s) { return Put(s, HKEY_CURRENT_USER, RegistryView::Native, REG_SZ, k260); },
     HKEY_CURRENT_USER, L""},
    {"EndsAtTheFirstNul",
     [](RegistrySandbox& s) {
       // Ten characters: "C:\A", a NUL, "C:\B" and the closing NUL. The array goes to SetValue
       // directly with its sizeof, 20 bytes, because a std::wstring made from it for Put would
       // already end at the first NUL.
       const wchar_t text[] = L"C:\\A\0C:\\B";
       return s.SetValue(HKEY_CURRENT_USER, kUninstallKey, L"InstallLocation", REG_SZ, text,
                         sizeof(text));
     },
     HKEY_CURRENT_USER, L"C:\\A"},
    {"MachineIn64BitView",
     [](RegistrySandbox& s) { return Put(s, HKEY_LOCAL_MACHINE, RegistryView::View64, REG_SZ, L"C:\\M"); },
     HKEY_LOCAL_MACHINE, L"C:\\M"},
    {"MachineOnlyIn32BitView",
     [](RegistrySandbox& s) { return Put(s, HKEY_LOCAL_MACHINE, RegistryView::View32, REG_SZ, L"C:\\W"); },
     HKEY_LOCAL_MACHINE, L"C:\\W"},
    {"Machine64BitKeyWithoutValueHides32BitValue",
     [](RegistrySandbox& s) {
       // The 64-bit key exists but holds no InstallLocation. The 32-bit view is consulted only
       // when the 64-bit key is missing, not when just its value is, so the result is empty
       // although the 32-bit view has a location.
       return s.SetString(HKEY_LOCAL_MACHINE, kUninstallKey, L"Other", L"x", RegistryView::View64) &&
              Put(s, HKEY_LOCAL_MACHINE, RegistryView::View32, REG_SZ, L"C:\\W");
     },
     HKEY_LOCAL_MACHINE, L""},
};

class LocationTest : public UninstallEntries, public testing::WithParamInterface<LocationCase> {};

TEST_P(LocationTest, ReadsOnlyAFittingTextValue) {
  const LocationCase& c = GetParam();
  ASSERT_TRUE(c.arrange(sandbox));
  EXPECT_EQ(ReadInstallLocation(c.root), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Values, LocationTest, testing::ValuesIn(kLocationCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// DetermineInstallScope

// Two install folders, each with its own ShellMenuExt.dll, and a third copy
// elsewhere.
class ScopeTest : public UninstallEntries {
 protected:
  // The base runs first and clears the entries, so each test starts with the three files in place
  // and no location that points to them. The files share a name but are separate files, so a match
  // can only come from the folder.
  void SetUp() override {
    UninstallEntries::SetUp();
    ASSERT_TRUE(CreateFolders(user) && CreateFolders(machine) && CreateFolders(elsewhere));
    ASSERT_TRUE(WriteFileBytes(user + L"\\ShellMenuExt.dll", "user copy"));
    ASSERT_TRUE(WriteFileBytes(machine + L"\\ShellMenuExt.dll", "machine copy"));
    ASSERT_TRUE(WriteFileBytes(elsewhere + L"\\ShellMenuExt.dll", "other copy"));
  }
  // Must stay above the three paths: members are initialised in order of declaration, and the
  // paths are built from it.
  TempFolder root;
  const std::wstring user = root / L"per user";
  const std::wstring machine = root / L"machine wide";
  const std::wstring elsewhere = root / L"elsewhere";
};

TEST_F(ScopeTest, NoEntriesLeaveItUndetermined) {
  EXPECT_EQ(DetermineInstallScope(user + L"\\ShellMenuExt.dll"), InstallScope::Undetermined);
}

// The DLL lies in neither install folder, yet the single entry wins: with one location nothing is
// compared. The user entry has to go before the machine one is set, since with both present a DLL
// elsewhere gives Undetermined.
TEST_F(ScopeTest, OneEntryDecidesAlone) {
  ASSERT_TRUE(SetLocation(HKEY_CURRENT_USER, user));
  EXPECT_EQ(DetermineInstallScope(elsewhere + L"\\ShellMenuExt.dll"), InstallScope::User);
  sandbox.DeleteKey(HKEY_CURRENT_USER, kUninstallKey);
  ASSERT_TRUE(SetLocation(HKEY_LOCAL_MACHINE, machine));
  EXPECT_EQ(DetermineInstallScope(elsewhere + L"\\ShellMenuExt.dll"), InstallScope::Machine);
}

// Stands for a folder of the fixture, because the static case table is built before any temporary
// folder exists; Folder() turns it into the path at run time.
enum class Where { User, Machine, Elsewhere };

struct BothCase {
  const char* name;
  Where userLocation;
  const wchar_t* userSuffix;  // appended to the user location's text
  Where machineLocation;
  Where dllFolder;
  InstallScope expected;
};

class BothEntriesTest : public ScopeTest, public testing::WithParamInterface<BothCase> {
 protected:
  std::wstring Folder(Where where) const {
    return where == Where::User ? user : where == Where::Machine ? machine : elsewhere;
  }
};

// With both entries present, the scope is the one whose folder holds the very file that was
// loaded. If both name the same folder the DLL matches both, and the user scope wins. In the last
// case the user location reads "...\per user\.\..\per user", which differs as text from the DLL's
// folder but leads to the same file.
const BothCase kBothCases[] = {
    {"DllInUserFolder", Where::User, L"", Where::Machine, Where::User, InstallScope::User},
    {"DllInMachineFolder", Where::User, L"", Where::Machine, Where::Machine, InstallScope::Machine},
    {"DllElsewhere", Where::User, L"", Where::Machine, Where::Elsewhere, InstallScope::Undetermined},
    {"SameFolderForBothIsUser", Where::Machine, L"", Where::Machine, Where::Machine,
     InstallScope::User},
    {"OtherSpellingOfTheSamePath", Where::User, L"\\.\\..\\per user", Where::Machine, Where::User,
     InstallScope::User},
};

TEST_P(BothEntriesTest, TheDllsFileIdentityDecides) {
  const BothCase& c = GetParam();
  ASSERT_TRUE(SetLocation(HKEY_CURRENT_USER, Folder(c.userLocation) + c.userSuffix));
  ASSERT_TRUE(SetLocation(HKEY_LOCAL_MACHINE, Folder(c.machineLocation)));
  EXPECT_EQ(DetermineInstallScope(Folder(c.dllFolder) + L"\\ShellMenuExt.dll"), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, BothEntriesTest, testing::ValuesIn(kBothCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The DLL's path is in neither install folder, but the file of the same name in the machine folder
// is a second link to it. Comparing paths would give Undetermined; comparing the files themselves
// gives Machine.
TEST_F(ScopeTest, HardLinkIsTheSameFile) {
  const std::wstring dll = elsewhere + L"\\linked.dll";
  ASSERT_TRUE(WriteFileBytes(dll, "linked"));
  // CreateHardLinkW fails when the new name already exists. Normally there is nothing to delete,
  // so the result is ignored.
  DeleteFileW((machine + L"\\linked.dll").c_str());
  if (!CreateHardLinkW((machine + L"\\linked.dll").c_str(), dll.c_str(), nullptr)) {
    GTEST_SKIP() << "no hard links here (" << GetLastError() << ")";
  }
  ASSERT_TRUE(SetLocation(HKEY_CURRENT_USER, user));
  ASSERT_TRUE(SetLocation(HKEY_LOCAL_MACHINE, machine));
  EXPECT_EQ(DetermineInstallScope(dll), InstallScope::Machine);
}

// A location that leads to no file is passed over and the other can still match. A DLL that cannot
// be found matches nothing: gone.dll gives Undetermined even though its path lies in the machine
// folder.
TEST_F(ScopeTest, MissingDllOrCandidateGivesNoMatchFromIt) {
  ASSERT_TRUE(SetLocation(HKEY_CURRENT_USER, root / L"no such folder"));
  ASSERT_TRUE(SetLocation(HKEY_LOCAL_MACHINE, machine));
  EXPECT_EQ(DetermineInstallScope(machine + L"\\ShellMenuExt.dll"), InstallScope::Machine);
  EXPECT_EQ(DetermineInstallScope(machine + L"\\gone.dll"), InstallScope::Undetermined);
  EXPECT_EQ(DetermineInstallScope(L""), InstallScope::Undetermined);
}

// The scope is state of the whole process and stays Machine once this test has run, so a test that
// needs it open belongs in a child process.
TEST(ScopeOnceTest, SetOnlyWhileUndetermined) {
  // This process never determines its scope otherwise (no object here).
  ASSERT_EQ(GetInstallScope(), InstallScope::Undetermined);
  // Storing Undetermined settles nothing, so the next call can still set Machine. After that each
  // call returns the scope in force, not the one asked for.
  EXPECT_EQ(SetInstallScopeOnce(InstallScope::Undetermined), InstallScope::Undetermined);
  EXPECT_EQ(SetInstallScopeOnce(InstallScope::Machine), InstallScope::Machine);
  EXPECT_EQ(SetInstallScopeOnce(InstallScope::User), InstallScope::Machine);
  EXPECT_EQ(GetInstallScope(), InstallScope::Machine);
}

// ---------------------------------------------------------------------------
// Through the DLL, one fresh process per case (the scope is settled once per
// process). Each child arranges its own registry and undoes it.

// A right-click on one existing file; true when the menu appeared.
bool MenuAppears(const MenuDll& dll, const std::wstring& file) {
  // Each call makes a new click, and with it a new chance to settle a scope that is still open.
  // Any count other than 6 is taken as no menu.
  RightClick click(dll, {file});
  return click.queried == 6;
}

// The DISABLED_ prefix keeps these tests out of a normal run, where they would share one process
// and so one settled scope; ScopeInChildTest starts them one at a time.
class ScopeChild : public UninstallEntries {
 protected:
  void SetUp() override {
    UninstallEntries::SetUp();
    file = root / L"a.txt";
    ASSERT_TRUE(WriteFileBytes(file, "x"));
  }
  TempFolder root;
  std::wstring file;
};

TEST_F(ScopeChild, DISABLED_PerUserShowsTheMenuWithoutAPipeAndStaysPerUser) {
  // The folder "app" is never created: a single entry decides without a look at the disk.
  ASSERT_TRUE(SetLocation(HKEY_CURRENT_USER, root / L"app"));
  MenuDll dll(root.Path());
  ASSERT_TRUE(dll.Loaded());
  EXPECT_TRUE(MenuAppears(dll, file));
  // Once settled, the registry no longer matters in this process.
  sandbox.DeleteKey(HKEY_CURRENT_USER, kUninstallKey);
  // Read afresh, the registry would now give the machine scope, which shows no menu without the
  // service pipe. That the menu still appears proves the first answer was kept.
  ASSERT_TRUE(SetLocation(HKEY_LOCAL_MACHINE, root / L"app"));
  EXPECT_TRUE(MenuAppears(dll, file));
  {
    // Only the service runs: a per-user install does not use its pipe.
    PipeServer service(kTestServicePipe, kTestServiceMutex);
    EXPECT_TRUE(MenuAppears(dll, file));
  }
}

TEST_F(ScopeChild, DISABLED_MachineWideNeedsTheServicePipe) {
  ASSERT_TRUE(SetLocation(HKEY_LOCAL_MACHINE, root / L"app"));
  MenuDll dll(root.Path());
  ASSERT_TRUE(dll.Loaded());
  EXPECT_FALSE(MenuAppears(dll, file));
  {
    // The block releases the user mutex before the service mutex is made, so the later success is
    // owed to the service alone.
    MarkerMutex userMutex(kTestUserMutex);
    EXPECT_FALSE(MenuAppears(dll, file));
  }
  MarkerMutex serviceMutex(kTestServiceMutex);
  EXPECT_TRUE(MenuAppears(dll, file));
  sandbox.DeleteKey(HKEY_LOCAL_MACHINE, kUninstallKey, RegistryView::View64);
  ASSERT_TRUE(SetLocation(HKEY_CURRENT_USER, root / L"app"));
  // Closed before the last click, as an open service mutex would show the menu under either scope.
  // With it gone, a scope read afresh would be per-user and show the menu; its absence proves the
  // scope is still machine-wide.
  serviceMutex.Close();
  EXPECT_FALSE(MenuAppears(dll, file));
}

TEST_F(ScopeChild, DISABLED_UndeterminedTriesAgainWithEachObject) {
  MenuDll dll(root.Path());
  ASSERT_TRUE(dll.Loaded());
  EXPECT_FALSE(MenuAppears(dll, file));
  {
    // Undetermined: either pipe will do.
    MarkerMutex userMutex(kTestUserMutex);
    EXPECT_TRUE(MenuAppears(dll, file));
  }
  {
    MarkerMutex serviceMutex(kTestServiceMutex);
    EXPECT_TRUE(MenuAppears(dll, file));
  }
  // No mutex is held any more, so the menu can appear only if this click determined the scope anew
  // and found the user entry. The clicks before it left the scope open.
  ASSERT_TRUE(SetLocation(HKEY_CURRENT_USER, root / L"app"));
  EXPECT_TRUE(MenuAppears(dll, file));
}

TEST_F(ScopeChild, DISABLED_BothEntriesAndTheDllInTheUserFolder) {
  const std::wstring userFolder = root / L"user app";
  const std::wstring machineFolder = root / L"machine app";
  ASSERT_TRUE(CreateFolders(userFolder) && CreateFolders(machineFolder));
  ASSERT_TRUE(SetLocation(HKEY_CURRENT_USER, userFolder));
  ASSERT_TRUE(SetLocation(HKEY_LOCAL_MACHINE, machineFolder));
  MenuDll dll(userFolder);
  ASSERT_TRUE(dll.Loaded());
  // No pipe exists here, and both the machine and the undetermined scope would hide the menu, so
  // its appearance shows the user scope.
  EXPECT_TRUE(MenuAppears(dll, file));
}

TEST_F(ScopeChild, DISABLED_BothEntriesAndTheDllInTheMachineFolder) {
  const std::wstring userFolder = root / L"user app";
  const std::wstring machineFolder = root / L"machine app";
  ASSERT_TRUE(CreateFolders(userFolder) && CreateFolders(machineFolder));
  ASSERT_TRUE(SetLocation(HKEY_CURRENT_USER, userFolder));
  ASSERT_TRUE(SetLocation(HKEY_LOCAL_MACHINE, machineFolder));
  MenuDll dll(machineFolder);
  ASSERT_TRUE(dll.Loaded());
  // The three clicks narrow it down: no menu without a pipe rules out the user scope, no menu with
  // only the user mutex rules out Undetermined, and the service mutex then brings the menu.
  EXPECT_FALSE(MenuAppears(dll, file));
  MarkerMutex userMutex(kTestUserMutex);
  EXPECT_FALSE(MenuAppears(dll, file));
  MarkerMutex serviceMutex(kTestServiceMutex);
  EXPECT_TRUE(MenuAppears(dll, file));
}

class ScopeInChildTest : public testing::TestWithParam<const char*> {};

TEST_P(ScopeInChildTest, RunsInAFreshProcess) {
  const ChildResult result = RunTestInChild(std::string("ScopeChild.DISABLED_") + GetParam());
  ASSERT_TRUE(result.started) << Describe(result);
  EXPECT_EQ(result.exitCode, 0u) << Describe(result);
  // A filter that matches no test also ends with exit code 0, so the output must show that one
  // test really ran and passed.
  EXPECT_NE(result.out.find("[  PASSED  ] 1 test"), std::string::npos) << result.out;
}

// Each name must equal a ScopeChild test without its DISABLED_ prefix. A new ScopeChild test runs
// only once it is listed here.
INSTANTIATE_TEST_SUITE_P(Scopes, ScopeInChildTest,
                         testing::Values("PerUserShowsTheMenuWithoutAPipeAndStaysPerUser",
                                         "MachineWideNeedsTheServicePipe",
                                         "UndeterminedTriesAgainWithEachObject",
                                         "BothEntriesAndTheDllInTheUserFolder",
                                         "BothEntriesAndTheDllInTheMachineFolder"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
}  // namespace vantrel::test
