// ShellOverlayExt.dll registered and unregistered the way an installer
// does it, by the system's regsvr32 in a process of its own (of this
// test's architecture: the x86 DLL's rows land in the 32-bit registry
// view), and then loaded from what registration wrote by the shell host,
// which does what Explorer does with icon overlays.
//
// A per-user registration ("/n /i") puts the classes under the user's own
// HKEY_CURRENT_USER\Software\Classes and only the identifiers under
// HKEY_LOCAL_MACHINE; a machine-wide one ("/n /i:S") puts everything under
// HKEY_LOCAL_MACHINE. Wine merges no per-user classes into
// HKEY_CLASSES_ROOT and runs every process elevated, so the shell host
// resolves a class the way Windows does for a non-elevated process: under
// HKEY_CURRENT_USER first, then HKEY_LOCAL_MACHINE. (An elevated process
// on Windows ignores per-user classes: there the per-user overlays are
// not found and nothing is loaded.) Other accounts cannot be shown under
// Wine's single user: their registrations are staged as what this process
// can see of them, the marks they leave on the shared identifier keys.
// test-lock: registry appdata driveroot
// test-timeout: 300
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cwctype>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "foundation/Strings.h"
#include "foundation/com/RegistrationLookup.h"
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

// Where one registration puts the classes.
struct Scope {
  const char* name;
  const wchar_t* option;  // the /i form: DllInstall's command line
  HKEY classesRoot;
  const wchar_t* hive;  // as the shell host prints it
};
void PrintTo(const Scope& s, std::ostream* os) { *os << s.name; }

const Scope kPerUser = {"PerUser", L"/i", HKEY_CURRENT_USER, L"HKCU"};
const Scope kMachine = {"MachineWide", L"/i:S", HKEY_LOCAL_MACHINE, L"HKLM"};
const Scope kScopes[] = {kPerUser, kMachine};

// HKEY_CURRENT_USER\Software\Classes is one view for both builds under
// Wine; HKEY_LOCAL_MACHINE's classes are the DLL's own view.
RegistryView ClassView(HKEY root) { return root == HKEY_LOCAL_MACHINE ? kOwnView : RegistryView::Native; }

// The name of this user's mark on the identifier keys of a per-user
// registration, and another user's, whose own classes lie in a hive that
// this process does not see.
const std::wstring& OwnMark() {
  static const std::wstring mark = CurrentUserSidText();
  return mark;
}
constexpr wchar_t kOtherMark[] = L"S-1-5-21-1111-2222-3333-1001";
constexpr wchar_t kOtherUsersDll[] = L"C:\\Users\\other\\AppData\\Local\\Vantrel Sync\\ShellOverlayExt.dll";

using Values = std::map<std::wstring, std::wstring>;

class OverlayRegistrationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(OwnMark().rfind(L"S-1-", 0), 0u) << "the user's security identifier";
    for (const OverlayRegistration& o : kOverlays) {
      for (RegistryView view : {kOwnView, kOtherView}) {
        ASSERT_TRUE(registry.PreserveAndDelete(HKEY_LOCAL_MACHINE, ClassKey(o), view));
        ASSERT_TRUE(registry.PreserveAndDelete(HKEY_LOCAL_MACHINE, IdentifierKey(o), view));
      }
      ASSERT_TRUE(registry.PreserveAndDelete(HKEY_CURRENT_USER, ClassKey(o)));
      ASSERT_TRUE(registry.PreserveAndDelete(HKEY_CURRENT_USER, IdentifierKey(o)));
    }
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

  // The three classes under root, each with exactly its name and its
  // server naming path.
  static void ExpectClasses(HKEY root, const std::wstring& path) {
    const RegistryView view = ClassView(root);
    for (const OverlayRegistration& o : kOverlays) {
      SCOPED_TRACE(testing::Message() << "class " << std::wstring(o.clsid));
      std::optional<RegistryKeyContent> classKey = RegistrySandbox::ReadKey(root, ClassKey(o), view);
      ASSERT_TRUE(classKey);
      EXPECT_EQ(classKey->values, (Values{{L"", o.name}}));
      EXPECT_EQ(classKey->subkeys, (std::set<std::wstring>{L"InprocServer32"}));
      std::optional<RegistryKeyContent> server = RegistrySandbox::ReadKey(root, ServerKey(o), view);
      ASSERT_TRUE(server);
      EXPECT_EQ(server->values, (Values{{L"", path}, {L"ThreadingModel", L"Apartment"}}));
      EXPECT_TRUE(server->subkeys.empty());
    }
  }

  static void ExpectNoClasses(HKEY root) {
    for (const OverlayRegistration& o : kOverlays)
      EXPECT_FALSE(RegistrySandbox::KeyExists(root, ClassKey(o), ClassView(root)))
          << (root == HKEY_LOCAL_MACHINE ? "HKLM " : "HKCU ") << std::wstring(o.clsid);
  }

  // The three identifier keys under HKEY_LOCAL_MACHINE, each naming its
  // class, with exactly the marks given (value name: the DLL path).
  static void ExpectIdentifiers(const Values& marks) {
    for (const OverlayRegistration& o : kOverlays) {
      SCOPED_TRACE(testing::Message() << "identifier " << std::wstring(o.name));
      std::optional<RegistryKeyContent> identifier =
          RegistrySandbox::ReadKey(HKEY_LOCAL_MACHINE, IdentifierKey(o), kOwnView);
      ASSERT_TRUE(identifier);
      Values expected = marks;
      expected[L""] = o.clsid;
      EXPECT_EQ(identifier->values, expected);
      EXPECT_TRUE(identifier->subkeys.empty());
    }
  }

  // Exactly the rows of one scope, in the DLL's own view, for a DLL
  // registered as path; no class under the other root.
  static void ExpectRegistered(const Scope& s, const std::wstring& path) {
    ExpectClasses(s.classesRoot, path);
    ExpectNoClasses(s.classesRoot == HKEY_LOCAL_MACHINE ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE);
    ExpectIdentifiers(s.classesRoot == HKEY_LOCAL_MACHINE ? Values{} : Values{{OwnMark(), path}});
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
  const char* name;
  const wchar_t* option;  // the /i form: DllInstall's command line
  const Scope* scope;
};
// Found by GoogleTest through the argument's namespace; without it a failing case would be printed
// as raw bytes.
void PrintTo(const InstallCase& c, std::ostream* os) { *os << c.name; }

// Only exactly "S" registers for the whole machine.
const InstallCase kInstallCases[] = {
    {"PerUserCommandLine", L"/i", &kPerUser},
    {"MachineCommandLine", L"/i:S", &kMachine},
    {"LowerCaseS", L"/i:s", &kPerUser},
};

class InstallTest : public OverlayRegistrationTest,
                    public ::testing::WithParamInterface<InstallCase> {};

// A per-user registration leaves no class under HKEY_LOCAL_MACHINE: no
// other account, and no elevated program, ever loads a DLL from the user's
// own folder.
TEST_P(InstallTest, WritesExactlyTheRowsOfItsScopeInItsOwnView) {
  ASSERT_EQ(RunRegsvr32({L"/s", L"/n", GetParam().option, dll}), kRegsvrOk);
  ExpectRegistered(*GetParam().scope, dll);
  ExpectNotRegistered(kOtherView);
  for (const OverlayRegistration& o : kOverlays)
    EXPECT_FALSE(RegistrySandbox::KeyExists(HKEY_CURRENT_USER, IdentifierKey(o)));

  ASSERT_EQ(RunRegsvr32({L"/s", L"/u", L"/n", GetParam().option, dll}), kRegsvrOk);
  ExpectNotRegistered(kOwnView);
  ExpectNothingPerUser();
}

INSTANTIATE_TEST_SUITE_P(CommandLines, InstallTest, ::testing::ValuesIn(kInstallCases),
                         [](const auto& info) { return std::string(info.param.name); });

class ScopeTest : public OverlayRegistrationTest, public ::testing::WithParamInterface<Scope> {};

TEST_P(ScopeTest, UninstallSucceedsWhenNothingIsRegistered) {
  EXPECT_EQ(RunRegsvr32({L"/s", L"/u", L"/n", GetParam().option, dll}), kRegsvrOk);
  ExpectNotRegistered(kOwnView);
  ExpectNothingPerUser();
}

INSTANTIATE_TEST_SUITE_P(Scopes, ScopeTest, ::testing::ValuesIn(kScopes),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(OverlayRegistrationTest, MachineInstallReplacesAnEarlierRegistration) {
  // An earlier install from elsewhere, with a value no row writes.
  ASSERT_TRUE(registry.SetString(HKEY_LOCAL_MACHINE, ServerKey(kReadWrite), L"", L"C:\\Old\\ShellOverlayExt.dll", kOwnView));
  ASSERT_TRUE(registry.SetString(HKEY_LOCAL_MACHINE, ServerKey(kReadWrite), L"Stale", L"x", kOwnView));
  ASSERT_TRUE(registry.SetString(HKEY_LOCAL_MACHINE, IdentifierKey(kDone), L"", L"{00000000-0000-0000-0000-000000000000}", kOwnView));
  ASSERT_EQ(RunRegsvr32({L"/s", L"/n", L"/i:S", dll}), kRegsvrOk);
  ExpectRegistered(kMachine, dll);
}

// An earlier per-user registration wrote the classes under
// HKEY_LOCAL_MACHINE. Registering or removing per user again takes away
// the classes there that name this user's DLL (in any case of letters), and
// leaves one that names another DLL: a machine-wide install's.
TEST_F(OverlayRegistrationTest, PerUserInstallTakesAwayItsEarlierMachineClasses) {
  std::wstring upper = dll;
  for (wchar_t& c : upper) c = static_cast<wchar_t>(towupper(c));
  const std::wstring machineDll = L"C:\\Program Files\\Vantrel Sync\\ShellOverlayExt.dll";
  ASSERT_TRUE(registry.SetString(HKEY_LOCAL_MACHINE, ServerKey(kReadWrite), L"", dll, kOwnView));
  ASSERT_TRUE(registry.SetString(HKEY_LOCAL_MACHINE, ServerKey(kReadOnly), L"", upper, kOwnView));
  ASSERT_TRUE(registry.SetString(HKEY_LOCAL_MACHINE, ServerKey(kDone), L"", machineDll, kOwnView));
  ASSERT_EQ(RunRegsvr32({L"/s", L"/n", L"/i", dll}), kRegsvrOk);
  ExpectClasses(HKEY_CURRENT_USER, dll);
  EXPECT_FALSE(RegistrySandbox::KeyExists(HKEY_LOCAL_MACHINE, ClassKey(kReadWrite), kOwnView));
  EXPECT_FALSE(RegistrySandbox::KeyExists(HKEY_LOCAL_MACHINE, ClassKey(kReadOnly), kOwnView));
  EXPECT_EQ(RegistrySandbox::GetString(HKEY_LOCAL_MACHINE, ServerKey(kDone), L"", kOwnView), machineDll);
}

// A machine-wide install and a per-user one side by side share the
// identifier keys; each removal takes away only its own classes and mark,
// and the identifiers go with the last of them, in either order.
TEST_F(OverlayRegistrationTest, MachineAndPerUserRegistrationsKeepEachOthersIdentifiers) {
  TempFolder machineFolder;
  const std::wstring machineDll = machineFolder / L"ShellOverlayExt.dll";
  ASSERT_TRUE(CopyFileW(dll.c_str(), machineDll.c_str(), FALSE));
  for (bool perUserFirst : {true, false}) {
    SCOPED_TRACE(perUserFirst ? "per-user removed first" : "machine-wide removed first");
    ASSERT_EQ(RunRegsvr32({L"/s", L"/n", L"/i:S", machineDll}), kRegsvrOk);
    ASSERT_EQ(RunRegsvr32({L"/s", L"/n", L"/i", dll}), kRegsvrOk);
    ExpectClasses(HKEY_LOCAL_MACHINE, machineDll);
    ExpectClasses(HKEY_CURRENT_USER, dll);
    ExpectIdentifiers({{OwnMark(), dll}});

    if (perUserFirst) {
      ASSERT_EQ(RunRegsvr32({L"/s", L"/u", L"/n", L"/i", dll}), kRegsvrOk);
      ExpectNoClasses(HKEY_CURRENT_USER);
      ExpectClasses(HKEY_LOCAL_MACHINE, machineDll);
      ExpectIdentifiers({});
      ASSERT_EQ(RunRegsvr32({L"/s", L"/u", L"/n", L"/i:S", machineDll}), kRegsvrOk);
    } else {
      ASSERT_EQ(RunRegsvr32({L"/s", L"/u", L"/n", L"/i:S", machineDll}), kRegsvrOk);
      ExpectNoClasses(HKEY_LOCAL_MACHINE);
      ExpectClasses(HKEY_CURRENT_USER, dll);
      ExpectIdentifiers({{OwnMark(), dll}});
      ASSERT_EQ(RunRegsvr32({L"/s", L"/u", L"/n", L"/i", dll}), kRegsvrOk);
    }
    ExpectNotRegistered(kOwnView);
    ExpectNothingPerUser();
  }
}

// Two users' per-user installs of the same version name the same class
// from the same identifier keys. Another user, staged by the mark that
// their registration leaves (their classes lie in their own hive), keeps
// the identifiers through this user's removal; they go with the last mark.
TEST_F(OverlayRegistrationTest, OneUsersRemovalLeavesAnotherUsersOverlays) {
  ASSERT_EQ(RunRegsvr32({L"/s", L"/n", L"/i", dll}), kRegsvrOk);
  for (const OverlayRegistration& o : kOverlays)
    ASSERT_TRUE(registry.SetString(HKEY_LOCAL_MACHINE, IdentifierKey(o), kOtherMark, kOtherUsersDll, kOwnView));
  ExpectIdentifiers({{OwnMark(), dll}, {kOtherMark, kOtherUsersDll}});

  // Installing again keeps the other user's mark too.
  ASSERT_EQ(RunRegsvr32({L"/s", L"/n", L"/i", dll}), kRegsvrOk);
  ExpectIdentifiers({{OwnMark(), dll}, {kOtherMark, kOtherUsersDll}});

  ASSERT_EQ(RunRegsvr32({L"/s", L"/u", L"/n", L"/i", dll}), kRegsvrOk);
  ExpectNothingPerUser();
  ExpectIdentifiers({{kOtherMark, kOtherUsersDll}});
  ExpectNoClasses(HKEY_LOCAL_MACHINE);

  // The other user's removal, the last: the identifiers go.
  for (const OverlayRegistration& o : kOverlays)
    ASSERT_TRUE(registry.DeleteValue(HKEY_LOCAL_MACHINE, IdentifierKey(o), kOtherMark, kOwnView));
  ASSERT_EQ(RunRegsvr32({L"/s", L"/u", L"/n", L"/i", dll}), kRegsvrOk);
  ExpectNotRegistered(kOwnView);
}

TEST_F(OverlayRegistrationTest, RegisterServerAloneWritesAndRemovesNothing) {
  // Without /n and /i regsvr32 calls only DllRegisterServer or
  // DllUnregisterServer, which do nothing.
  ASSERT_EQ(RunRegsvr32({L"/s", dll}), kRegsvrOk);
  ExpectNotRegistered(kOwnView);
  ExpectNothingPerUser();
  ASSERT_EQ(RunRegsvr32({L"/s", L"/n", L"/i", dll}), kRegsvrOk);
  ASSERT_EQ(RunRegsvr32({L"/s", L"/u", dll}), kRegsvrOk);
  ExpectRegistered(kPerUser, dll);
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
  const std::wstring copy = PlaceDll(GetParam().file);
  ASSERT_EQ(RunRegsvr32({L"/s", L"/n", L"/i", copy}), kRegsvrOk);
  ExpectRegistered(kPerUser, dllFolder / GetParam().registered);
}

INSTANTIATE_TEST_SUITE_P(Names, DllNameTest, ::testing::ValuesIn(kNameCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A key that cannot be created, staged as the registry allows: the Done
// class key exists as a volatile key with a volatile subkey (so the remover
// cannot delete it), and a non-volatile key cannot be made below a
// volatile one. No access list refuses it, so the failure shows only when
// the row is written: DllInstall answers E_FAIL, which regsvr32 reports
// with its exit code, and the rows written before are undone.
TEST_F(OverlayRegistrationTest, KeyThatCannotBeCreatedFailsTheInstall) {
  HKEY key = nullptr;
  const std::wstring stage = ClassKey(kDone) + L"\\Stage";
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, stage.c_str(), 0, nullptr, REG_OPTION_VOLATILE,
                            KEY_WRITE | static_cast<REGSAM>(kOwnView), nullptr, &key, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(key);

  EXPECT_EQ(RunRegsvr32({L"/s", L"/n", L"/i:S", dll}), kRegsvrInstallFailed);
  for (const OverlayRegistration* o : {&kReadWrite, &kReadOnly}) {
    EXPECT_FALSE(RegistrySandbox::KeyExists(HKEY_LOCAL_MACHINE, ClassKey(*o), kOwnView));
    EXPECT_FALSE(RegistrySandbox::KeyExists(HKEY_LOCAL_MACHINE, IdentifierKey(*o), kOwnView));
  }
  EXPECT_FALSE(RegistrySandbox::KeyExists(HKEY_LOCAL_MACHINE, ServerKey(kDone), kOwnView));
  EXPECT_FALSE(RegistrySandbox::KeyExists(HKEY_LOCAL_MACHINE, IdentifierKey(kDone), kOwnView));
  const std::optional<RegistryKeyContent> done =
      RegistrySandbox::ReadKey(HKEY_LOCAL_MACHINE, ClassKey(kDone), kOwnView);
  ASSERT_TRUE(done);
  EXPECT_TRUE(done->values.empty()) << "the class name written before the failure is undone";
  EXPECT_EQ(done->subkeys, (std::set<std::wstring>{L"Stage"}));

  // The uninstall passes over the key it cannot delete and succeeds.
  EXPECT_EQ(RunRegsvr32({L"/s", L"/u", L"/n", L"/i:S", dll}), kRegsvrOk);
  EXPECT_FALSE(RegistrySandbox::KeyExists(HKEY_LOCAL_MACHINE, ClassKey(kReadWrite), kOwnView));
  EXPECT_FALSE(RegistrySandbox::KeyExists(HKEY_LOCAL_MACHINE, IdentifierKey(kReadWrite), kOwnView));
  RegistrySandbox::DeleteTree(HKEY_LOCAL_MACHINE, ClassKey(kDone), kOwnView);
}

// ---------------------------------------------------------------------------
// A registration that fails leaves the registry as it was

// Every key that a registration of either scope writes or removes, with
// what it holds (nullopt: the key is not there), and when each was last
// written.
RegistryKeysState OverlayState() {
  RegistryKeysState state;
  const auto add = [&](HKEY root, const std::wstring& key, RegistryView view) {
    const std::wstring name = (root == HKEY_LOCAL_MACHINE ? L"HKLM\\" : L"HKCU\\") + key;
    state.Add(name, root, key, view);
  };
  for (const OverlayRegistration& o : kOverlays) {
    for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
      add(root, ClassKey(o), ClassView(root));
      add(root, ServerKey(o), ClassView(root));
    }
    add(HKEY_LOCAL_MACHINE, IdentifierKey(o), kOwnView);
  }
  return state;
}

// A standard user's regsvr32 without elevation (or an updater that
// registers its new DLL in the background) may write the user's own
// classes but nothing under HKEY_LOCAL_MACHINE, where the identifiers go.
// Staged with access lists that refuse every write and delete, as Windows
// gives a standard user there: on the key that holds the identifiers and
// on each identifier key that exists. The refusal is found before
// anything is removed, so the per-user classes are not even rewritten:
// every key keeps its contents and its time of last write. (Wine refuses
// writes to a refusing key itself but lets a new key be made below it,
// which Windows refuses; with nothing registered before, the case shows
// the look at the access lists alone.)
struct RefusalCase {
  const char* name;
  bool registeredBefore;  // an earlier per-user registration of another copy
};
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

const RefusalCase kRefusalCases[] = {
    {"NothingRegisteredBefore", false},
    {"EarlierRegistrationStays", true},
};

class RefusedMachineRowsTest : public OverlayRegistrationTest,
                               public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(RefusedMachineRowsTest, PerUserRegistrationChangesNothingAndFails) {
  if (GetParam().registeredBefore) {
    ASSERT_EQ(RunRegsvr32({L"/s", L"/n", L"/i", dll}), kRegsvrOk);
  }
  std::wstring identifiers = kIdentifiers;
  identifiers.pop_back();
  // The key that holds the identifiers, made for the test where the
  // prefix lacks it (the 32-bit view has none).
  ASSERT_TRUE(registry.Preserve(HKEY_LOCAL_MACHINE, identifiers, kOwnView));
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, identifiers.c_str(), 0, nullptr, 0,
                            KEY_READ | static_cast<REGSAM>(kOwnView), nullptr, &key, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(key);
  ASSERT_TRUE(registry.RefuseWrites(HKEY_LOCAL_MACHINE, identifiers, kOwnView));
  for (const OverlayRegistration& o : kOverlays) {
    if (RegistrySandbox::KeyExists(HKEY_LOCAL_MACHINE, IdentifierKey(o), kOwnView)) {
      ASSERT_TRUE(registry.RefuseWrites(HKEY_LOCAL_MACHINE, IdentifierKey(o), kOwnView));
    }
  }
  const RegistryKeysState before = OverlayState();
  TempFolder updateFolder;
  const std::wstring update = updateFolder / L"ShellOverlayExt.dll";
  ASSERT_TRUE(CopyFileW(dll.c_str(), update.c_str(), FALSE));

  EXPECT_EQ(RunRegsvr32({L"/s", L"/n", L"/i", update}), kRegsvrInstallFailed);
  const RegistryKeysState after = OverlayState();
  ExpectSameKeys(after, before);
  EXPECT_EQ(after.written, before.written) << "a key was removed or written again";

  ASSERT_TRUE(registry.RestoreAccessLists());
  if (GetParam().registeredBefore) {
    ExpectRegistered(kPerUser, dll);
  } else {
    ExpectNothingPerUser();
    ExpectNotRegistered(kOwnView);
  }
  // Once HKEY_LOCAL_MACHINE may be written, the same registration succeeds.
  ASSERT_EQ(RunRegsvr32({L"/s", L"/n", L"/i", update}), kRegsvrOk);
  ExpectRegistered(kPerUser, update);
}

INSTANTIATE_TEST_SUITE_P(Refusals, RefusedMachineRowsTest, ::testing::ValuesIn(kRefusalCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A row that fails although no access list refuses it shows only when it
// is written: the Done class key, staged as a volatile key with a volatile
// subkey, cannot be removed, and no non-volatile InprocServer32 can be made
// below it. By then the removal has taken the earlier registration away and
// the rows before are written: all of it is undone, for either scope (the
// per-user one has its marks on the identifiers put back as well).
class UnforeseenFailureTest : public OverlayRegistrationTest,
                              public ::testing::WithParamInterface<Scope> {};

TEST_P(UnforeseenFailureTest, EarlierRegistrationIsPutBackWhole) {
  const Scope& s = GetParam();
  const RegistryView view = ClassView(s.classesRoot);
  ASSERT_EQ(RunRegsvr32({L"/s", L"/n", s.option, dll}), kRegsvrOk);
  ASSERT_TRUE(RegistrySandbox::DeleteTree(s.classesRoot, ClassKey(kDone), view));
  HKEY key = nullptr;
  const std::wstring stage = ClassKey(kDone) + L"\\Stage";
  ASSERT_EQ(RegCreateKeyExW(s.classesRoot, stage.c_str(), 0, nullptr, REG_OPTION_VOLATILE,
                            KEY_WRITE | static_cast<REGSAM>(view), nullptr, &key, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(key);
  const RegistryKeysState before = OverlayState();
  TempFolder updateFolder;
  const std::wstring update = updateFolder / L"ShellOverlayExt.dll";
  ASSERT_TRUE(CopyFileW(dll.c_str(), update.c_str(), FALSE));

  EXPECT_EQ(RunRegsvr32({L"/s", L"/n", s.option, update}), kRegsvrInstallFailed);
  ExpectSameKeys(OverlayState(), before);
  RegistrySandbox::DeleteTree(s.classesRoot, ClassKey(kDone), view);
}

INSTANTIATE_TEST_SUITE_P(Scopes, UnforeseenFailureTest, ::testing::ValuesIn(kScopes),
                         [](const auto& info) { return std::string(info.param.name); });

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

class ShellHostScopeTest : public ShellHostTest, public ::testing::WithParamInterface<Scope> {};

// The host finds each identifier under HKEY_LOCAL_MACHINE and its class
// where the registration put it, per-user classes first as a non-elevated
// process on Windows does.
TEST_P(ShellHostScopeTest, ExplorerSeesTheRightOverlayFromTheRegistryAlone) {
  ASSERT_EQ(RunRegsvr32({L"/s", L"/n", GetParam().option, dll}), kRegsvrOk);
  HostRun run = RunHost(Paths());
  ASSERT_EQ(run.result.exitCode, 0u) << Describe(run.result);

  // Every overlay was found through its identifier and class keys, and
  // loaded from the registered path.
  for (const OverlayRegistration& o : kOverlays) {
    bool listed = false;
    for (const std::wstring& line : run.lines)
      if (line.find(Quoted(o.name) + L" " + o.clsid) != std::wstring::npos) listed = true;
    EXPECT_TRUE(listed) << "overlay " << std::wstring(o.name);
  }
  EXPECT_NE(std::find(run.lines.begin(), run.lines.end(),
                      L"  server " + dll + L" (Apartment, " + GetParam().hive + L")"),
            run.lines.end());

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
    ASSERT_TRUE(run.paths.count(e.path));
    const HostAnswer& answer = run.paths[e.path];
    if (!e.overlay) {
      EXPECT_TRUE(answer.members.empty());
      EXPECT_EQ(answer.shown, L"");
      continue;
    }
    EXPECT_EQ(answer.members, (std::vector<std::wstring>{
                                  Quoted(e.overlay->name) + L" icon " + dll + L" index " +
                                  std::to_wstring(e.overlay->iconIndex)}));
    EXPECT_EQ(answer.shown, e.overlay->name);
  }
  EXPECT_EQ(run.lines.empty() ? L"" : run.lines.back(), L"unload " + dll + L" S_OK")
      << "every object released, the DLL unloadable";
}

INSTANTIATE_TEST_SUITE_P(Scopes, ShellHostScopeTest, ::testing::ValuesIn(kScopes),
                         [](const auto& info) { return std::string(info.param.name); });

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
