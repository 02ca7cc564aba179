// ShellMenuExt.dll registered and unregistered the way an installer does
// it, by the system's regsvr32 in a process of its own (of this test's
// architecture), per user ("/n /i") and machine-wide ("/n /i:S"); its class
// binding asked directly through DllGetClassObject; and then the whole road
// of a right-click and of a placeholder icon, through the registry alone:
// the shell host finds the handlers where registration put them, shows the
// menu, chooses an item whose command a stand-in for the application
// receives byte for byte, and extracts placeholder icons as PNG files.
// Wine does not merge HKCU\Software\Classes into HKCR, so the host (and not
// CoCreateInstance) follows the registry, per-user classes first.
// test-lock: registry appdata driveroot
// test-timeout: 300
// test-libs: menuext_core
#include <windows.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cwchar>
#include <initializer_list>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "foundation/Settings.h"
#include "menuext/MenuRegistration.h"
#include "support/ChildProcess.h"
#include "support/FileWriter.h"
#include "support/RegistrySandbox.h"
#include "support/Regsvr32.h"
#include "support/ShellIds.h"
#include "support/SyncFolderBuilder.h"
#include "support/TempFolder.h"
#include "support/Text.h"

namespace vantrel::test {
namespace {

constexpr wchar_t kClassesClsid[] = L"Software\\Classes\\CLSID\\";
constexpr wchar_t kAllFilesHandlers[] = L"Software\\Classes\\*\\shellex\\ContextMenuHandlers\\";
constexpr wchar_t kDirectoryHandlers[] =
    L"Software\\Classes\\Directory\\shellex\\ContextMenuHandlers\\";
constexpr wchar_t kProgIdKey[] = L"Software\\Classes\\Vantrel Sync";
constexpr wchar_t kIconHandlerKey[] = L"Software\\Classes\\Vantrel Sync\\shellex\\IconHandler";
constexpr wchar_t kUninstallKey[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Vantrel Sync";
constexpr wchar_t kSettingsKey[] = L"Software\\Vantrel\\Sync";

// What one registration writes.
struct Scope {
  const char* name;
  const wchar_t* option;  // regsvr32's /i form
  HKEY root;
  const wchar_t* hive;  // as the shell host prints it
  const wchar_t* handlerName;
  const wchar_t* menuClsid;
  const wchar_t* iconClsid;
};
void PrintTo(const Scope& s, std::ostream* os) { *os << s.name; }

const Scope kPerUser = {"PerUser",
                        L"/i",
                        HKEY_CURRENT_USER,
                        L"HKCU",
                        L"Vantrel Sync 2.5.9",
                        L"{581FFA00-FC33-0009-0502-95003A5CDE89}",
                        L"{581FFA01-FC33-0009-0502-95003A5CDE89}"};
const Scope kMachine = {"MachineWide",
                        L"/i:S",
                        HKEY_LOCAL_MACHINE,
                        L"HKLM",
                        L"Vantrel Sync Service 2.5.9",
                        L"{581FFA05-FC33-0009-0502-95003A5CDE89}",
                        L"{581FFA06-FC33-0009-0502-95003A5CDE89}"};
const Scope kScopes[] = {kPerUser, kMachine};

bool HasLine(const std::vector<std::wstring>& lines, const std::wstring& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

bool HasLineStarting(const std::vector<std::wstring>& lines, const std::wstring& start) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::wstring& l) { return l.rfind(start, 0) == 0; });
}

using Values = std::map<std::wstring, std::wstring>;

class MenuRegistrationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const Scope& s : kScopes) {
      for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
        for (RegistryView view : {kOwnView, kOtherView}) {
          if (root == HKEY_CURRENT_USER && view == kOtherView) continue;
          const RegistryView v = root == HKEY_CURRENT_USER ? RegistryView::Native : view;
          ASSERT_TRUE(registry.PreserveAndDelete(root, kClassesClsid + std::wstring(s.menuClsid), v));
          ASSERT_TRUE(registry.PreserveAndDelete(root, kClassesClsid + std::wstring(s.iconClsid), v));
          ASSERT_TRUE(registry.PreserveAndDelete(root, kAllFilesHandlers + std::wstring(s.handlerName), v));
          ASSERT_TRUE(registry.PreserveAndDelete(root, kDirectoryHandlers + std::wstring(s.handlerName), v));
        }
      }
    }
    for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
      ASSERT_TRUE(registry.PreserveAndDelete(root, kProgIdKey, kOwnView));
      // No uninstall entry: the install scope stays undetermined, so the
      // menu takes whichever pipe the stand-in serves.
      for (RegistryView view : {RegistryView::View64, RegistryView::View32})
        ASSERT_TRUE(registry.PreserveAndDelete(root, kUninstallKey, view));
      ASSERT_TRUE(registry.Preserve(root, kSettingsKey, kOwnView));
      registry.DeleteValue(root, kSettingsKey, L"ShellMenuFileSharingEnable", kOwnView);
    }
    dll = PlaceDll(L"ShellMenuExt.dll");
  }

  std::wstring PlaceDll(const std::wstring& name) {
    const std::wstring path = dllFolder / name;
    const std::wstring built = CurrentProgramFolder() + L"\\ShellMenuExt.dll";
    EXPECT_TRUE(CopyFileW(built.c_str(), path.c_str(), FALSE)) << "copying to " << path;
    return path;
  }

  // Exactly the nine rows of a scope, for a DLL registered as path.
  static void ExpectRegistered(const Scope& s, const std::wstring& path) {
    const RegistryView view = s.root == HKEY_LOCAL_MACHINE ? kOwnView : RegistryView::Native;
    for (const wchar_t* clsid : {s.menuClsid, s.iconClsid}) {
      SCOPED_TRACE(testing::Message() << "class " << clsid);
      const std::optional<RegistryKeyContent> classKey =
          RegistrySandbox::ReadKey(s.root, kClassesClsid + std::wstring(clsid), view);
      ASSERT_TRUE(classKey);
      EXPECT_EQ(classKey->values, (Values{{L"", s.handlerName}}));
      EXPECT_EQ(classKey->subkeys, (std::set<std::wstring>{L"InprocServer32"}));
      const std::optional<RegistryKeyContent> server = RegistrySandbox::ReadKey(
          s.root, kClassesClsid + std::wstring(clsid) + L"\\InprocServer32", view);
      ASSERT_TRUE(server);
      EXPECT_EQ(server->values, (Values{{L"", path}, {L"ThreadingModel", L"Apartment"}}));
    }
    for (const wchar_t* handlers : {kAllFilesHandlers, kDirectoryHandlers}) {
      const std::optional<RegistryKeyContent> handler =
          RegistrySandbox::ReadKey(s.root, handlers + std::wstring(s.handlerName), view);
      ASSERT_TRUE(handler) << std::wstring(handlers);
      EXPECT_EQ(handler->values, (Values{{L"", s.menuClsid}}));
    }
    const std::optional<RegistryKeyContent> icon =
        RegistrySandbox::ReadKey(s.root, kIconHandlerKey, view);
    ASSERT_TRUE(icon);
    EXPECT_EQ(icon->values, (Values{{L"", s.iconClsid}}));
  }

  // Nothing of a scope under root; the icon handler key, which both scopes
  // share, is checked only when asked.
  static void ExpectNotRegistered(const Scope& s, HKEY root, RegistryView view,
                                  bool iconHandlerKey = true) {
    EXPECT_FALSE(RegistrySandbox::KeyExists(root, kClassesClsid + std::wstring(s.menuClsid), view));
    EXPECT_FALSE(RegistrySandbox::KeyExists(root, kClassesClsid + std::wstring(s.iconClsid), view));
    EXPECT_FALSE(RegistrySandbox::KeyExists(root, kAllFilesHandlers + std::wstring(s.handlerName), view));
    EXPECT_FALSE(RegistrySandbox::KeyExists(root, kDirectoryHandlers + std::wstring(s.handlerName), view));
    if (iconHandlerKey) {
      EXPECT_FALSE(RegistrySandbox::KeyExists(root, kIconHandlerKey, view));
    }
  }

  RegistrySandbox registry;
  TempFolder dllFolder;
  std::wstring dll;
};

// ---------------------------------------------------------------------------
// Install and uninstall

class ScopeTest : public MenuRegistrationTest, public ::testing::WithParamInterface<Scope> {};

TEST_P(ScopeTest, WritesExactlyTheRowsOfItsScopeAndRemovesThem) {
  const Scope& s = GetParam();
  const Scope& other = s.root == HKEY_CURRENT_USER ? kMachine : kPerUser;
  ASSERT_EQ(RunRegsvr32({L"/s", L"/n", s.option, dll}), kRegsvrOk);
  ExpectRegistered(s, dll);
  // Nothing of the other scope, under either root; nothing of this one
  // under the other root.
  for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
    const RegistryView view = root == HKEY_LOCAL_MACHINE ? kOwnView : RegistryView::Native;
    ExpectNotRegistered(other, root, view, root != s.root);
    if (root != s.root) ExpectNotRegistered(s, root, view);
  }
  // The class keys stay in the DLL's own view (the shell of the other
  // bitness could not load it); the handler keys are shared by both views.
  if (s.root == HKEY_LOCAL_MACHINE) {
    for (const wchar_t* clsid : {s.menuClsid, s.iconClsid})
      EXPECT_FALSE(RegistrySandbox::KeyExists(HKEY_LOCAL_MACHINE, kClassesClsid + std::wstring(clsid), kOtherView));
  }

  // A "Settings" subkey of the menu's class goes with the uninstall.
  const RegistryView view = s.root == HKEY_LOCAL_MACHINE ? kOwnView : RegistryView::Native;
  const std::wstring settings = kClassesClsid + std::wstring(s.menuClsid) + L"\\Settings";
  ASSERT_TRUE(registry.SetString(s.root, settings, L"x", L"y", view));

  ASSERT_EQ(RunRegsvr32({L"/s", L"/u", L"/n", s.option, dll}), kRegsvrOk);
  ExpectNotRegistered(s, s.root, view);
  // The placeholder type key above the icon handler stays; the "shellex"
  // key that the removal left empty goes.
  EXPECT_TRUE(RegistrySandbox::KeyExists(s.root, kProgIdKey, view));
  EXPECT_FALSE(RegistrySandbox::KeyExists(s.root, L"Software\\Classes\\Vantrel Sync\\shellex", view));
}

TEST_P(ScopeTest, UninstallSucceedsWhenNothingIsRegistered) {
  EXPECT_EQ(RunRegsvr32({L"/s", L"/u", L"/n", GetParam().option, dll}), kRegsvrOk);
}

INSTANTIATE_TEST_SUITE_P(Scopes, ScopeTest, ::testing::ValuesIn(kScopes),
                         [](const auto& info) { return std::string(info.param.name); });

// From Windows 7 on the handler keys ("*\shellex", "Directory\shellex" and
// the placeholder type's "shellex\IconHandler") are one key for the 32-bit
// and the 64-bit view; only CLSID is kept apart. Both builds name the same
// class identifier there, each registering the class in its own view, and
// an upgrade leaves the unversioned icon handler key naming the newer
// version's class. A removal deletes such a key only while it names this
// build's class and the other view has no class under that identifier.
//
// Wine shares no keys between views (HKEY_LOCAL_MACHINE's classes are
// wholly apart, HKEY_CURRENT_USER's wholly one), so the other build is
// staged as what its registration leaves: its class under the same
// identifier in the other view of HKEY_LOCAL_MACHINE; the handler keys of
// this build's own view stand for the shared ones, which on Windows both
// views see as one key. The per-user classes of the other view cannot be
// staged apart under Wine; the upgrade case is shown for both scopes.
struct SharedKeyCase {
  const char* name;
  const Scope* scope;
  bool otherBuildMenu;  // the other view registers the menu's class
  bool otherBuildIcon;  // and the icon handler's
  const wchar_t* iconHandlerClass;  // what the icon handler names at removal; null: ours
  bool menuKeysStay;
  bool iconKeyStays;
};
void PrintTo(const SharedKeyCase& c, std::ostream* os) { *os << c.name; }

// The class identifiers that version 2.6.0 gives its icon handler.
constexpr wchar_t kNewerIconUser[] = L"{581FFA01-FC33-0000-0602-95003A5CDE89}";
constexpr wchar_t kNewerIconMachine[] = L"{581FFA06-FC33-0000-0602-95003A5CDE89}";

const SharedKeyCase kSharedKeyCases[] = {
    {"OtherBuildKeepsAllHandlerKeys", &kMachine, true, true, nullptr, true, true},
    {"OtherBuildMenuOnly", &kMachine, true, false, nullptr, true, false},
    {"OtherBuildIconOnly", &kMachine, false, true, nullptr, false, true},
    {"NewerVersionIconHandlerPerUser", &kPerUser, false, false, kNewerIconUser, false, true},
    {"NewerVersionIconHandlerMachine", &kMachine, false, false, kNewerIconMachine, false, true},
};

class SharedKeyTest : public MenuRegistrationTest,
                      public ::testing::WithParamInterface<SharedKeyCase> {};

TEST_P(SharedKeyTest, RemovalLeavesTheHandlerKeysThatAnotherRegistrationNames) {
  const SharedKeyCase& c = GetParam();
  const Scope& s = *c.scope;
  const RegistryView view = s.root == HKEY_LOCAL_MACHINE ? kOwnView : RegistryView::Native;
  ASSERT_EQ(RunRegsvr32({L"/s", L"/n", s.option, dll}), kRegsvrOk);
  ExpectRegistered(s, dll);
  const std::wstring otherDll = L"C:\\Program Files (x86)\\Vantrel Sync\\ShellMenuExt.dll";
  if (c.otherBuildMenu) {
    ASSERT_TRUE(registry.SetString(HKEY_LOCAL_MACHINE, kClassesClsid + std::wstring(s.menuClsid) + L"\\InprocServer32", L"", otherDll, kOtherView));
  }
  if (c.otherBuildIcon) {
    ASSERT_TRUE(registry.SetString(HKEY_LOCAL_MACHINE, kClassesClsid + std::wstring(s.iconClsid) + L"\\InprocServer32", L"", otherDll, kOtherView));
  }
  if (c.iconHandlerClass) {
    ASSERT_TRUE(registry.SetString(s.root, kIconHandlerKey, L"", c.iconHandlerClass, view));
  }

  ASSERT_EQ(RunRegsvr32({L"/s", L"/u", L"/n", s.option, dll}), kRegsvrOk);
  // This build's own classes go whatever stays.
  for (const wchar_t* clsid : {s.menuClsid, s.iconClsid})
    EXPECT_FALSE(RegistrySandbox::KeyExists(s.root, kClassesClsid + std::wstring(clsid), view));
  for (const wchar_t* handlers : {kAllFilesHandlers, kDirectoryHandlers}) {
    const std::wstring key = handlers + std::wstring(s.handlerName);
    EXPECT_EQ(RegistrySandbox::GetString(s.root, key, L"", view),
              c.menuKeysStay ? std::optional<std::wstring>(s.menuClsid) : std::nullopt)
        << std::wstring(handlers);
  }
  EXPECT_EQ(RegistrySandbox::GetString(s.root, kIconHandlerKey, L"", view),
            c.iconKeyStays ? std::optional<std::wstring>(c.iconHandlerClass ? c.iconHandlerClass : s.iconClsid)
                           : std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Views, SharedKeyTest, ::testing::ValuesIn(kSharedKeyCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// A registration that fails leaves the registry as it was

// Every key of a scope's registration (nullopt: not there), and when each
// was last written.
RegistryKeysState MenuState(const Scope& s) {
  const RegistryView view = s.root == HKEY_LOCAL_MACHINE ? kOwnView : RegistryView::Native;
  RegistryKeysState state;
  std::vector<std::wstring> keys = {
      kAllFilesHandlers + std::wstring(s.handlerName),
      kDirectoryHandlers + std::wstring(s.handlerName),
      L"Software\\Classes\\*\\shellex\\ContextMenuHandlers",
      L"Software\\Classes\\Directory\\shellex\\ContextMenuHandlers",
      L"Software\\Classes\\*\\shellex",
      L"Software\\Classes\\Directory\\shellex",
      kProgIdKey,
      kProgIdKey + std::wstring(L"\\shellex"),
      kIconHandlerKey,
  };
  for (const wchar_t* clsid : {s.menuClsid, s.iconClsid}) {
    keys.push_back(kClassesClsid + std::wstring(clsid));
    keys.push_back(kClassesClsid + std::wstring(clsid) + L"\\InprocServer32");
  }
  for (const std::wstring& key : keys) state.Add(key, s.root, key, view);
  return state;
}

class FailedRegistrationTest : public MenuRegistrationTest,
                               public ::testing::WithParamInterface<Scope> {
 protected:
  void SetUp() override {
    MenuRegistrationTest::SetUp();
    for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
      const RegistryView view = root == HKEY_LOCAL_MACHINE ? kOwnView : RegistryView::Native;
      ASSERT_TRUE(registry.Preserve(root, L"Software\\Classes\\*\\shellex", view));
      ASSERT_TRUE(registry.Preserve(root, L"Software\\Classes\\Directory\\shellex", view));
    }
    ASSERT_EQ(RunRegsvr32({L"/s", L"/n", GetParam().option, dll}), kRegsvrOk);
    update = updateFolder / L"ShellMenuExt.dll";
    ASSERT_TRUE(CopyFileW(dll.c_str(), update.c_str(), FALSE));
  }

  TempFolder updateFolder;
  std::wstring update;  // a new copy that an updater registers over dll
};

// The placeholder type's icon handler key refuses writes and deletes (its
// access list, as a standard user meets every key under
// HKEY_LOCAL_MACHINE): the last row cannot be written. That is found before
// the earlier registration is removed, so nothing is touched: every key
// keeps its contents and its time of last write, and the earlier
// registration stays whole.
TEST_P(FailedRegistrationTest, RefusedRowIsFoundBeforeAnythingIsRemoved) {
  const Scope& s = GetParam();
  const RegistryView view = s.root == HKEY_LOCAL_MACHINE ? kOwnView : RegistryView::Native;
  ASSERT_TRUE(registry.RefuseWrites(s.root, kIconHandlerKey, view));
  const RegistryKeysState before = MenuState(s);

  EXPECT_EQ(RunRegsvr32({L"/s", L"/n", s.option, update}), kRegsvrInstallFailed);
  const RegistryKeysState after = MenuState(s);
  ExpectSameKeys(after, before);
  EXPECT_EQ(after.written, before.written) << "a key was removed or written again";
  ASSERT_TRUE(registry.RestoreAccessLists());
  ExpectRegistered(s, dll);
}

// A row that fails although no access list refuses it shows only when it
// is written: the placeholder type key, staged as a volatile key, cannot
// hold the icon handler's non-volatile "shellex" key. By then the removal
// has taken the earlier registration away and eight rows are written: all
// of it is undone.
TEST_P(FailedRegistrationTest, FailureFoundWhileWritingPutsTheEarlierRegistrationBack) {
  const Scope& s = GetParam();
  const RegistryView view = s.root == HKEY_LOCAL_MACHINE ? kOwnView : RegistryView::Native;
  ASSERT_TRUE(RegistrySandbox::DeleteTree(s.root, kProgIdKey, view));
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(s.root, kProgIdKey, 0, nullptr, REG_OPTION_VOLATILE,
                            KEY_WRITE | static_cast<REGSAM>(view), nullptr, &key, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(key);
  const RegistryKeysState before = MenuState(s);

  EXPECT_EQ(RunRegsvr32({L"/s", L"/n", s.option, update}), kRegsvrInstallFailed);
  ExpectSameKeys(MenuState(s), before);
  RegistrySandbox::DeleteTree(s.root, kProgIdKey, view);
}

INSTANTIATE_TEST_SUITE_P(Scopes, FailedRegistrationTest, ::testing::ValuesIn(kScopes),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// What a removal leaves

// A removal deletes each key of a handler's path that it leaves empty, up
// to the "shellex" key: never the "*", "Directory" or placeholder type key
// above, and never a key that still holds a value or a subkey (another
// product's handler, another kind of handler, a value of its own).
struct EmptyKeyCase {
  const char* name;
  const Scope* scope;
  bool othersThere;
};
void PrintTo(const EmptyKeyCase& c, std::ostream* os) { *os << c.name; }

const EmptyKeyCase kEmptyKeyCases[] = {
    {"PerUserAlone", &kPerUser, false},
    {"PerUserBesideOthers", &kPerUser, true},
    {"MachineWideAlone", &kMachine, false},
    {"MachineWideBesideOthers", &kMachine, true},
};

class EmptyKeyTest : public MenuRegistrationTest,
                     public ::testing::WithParamInterface<EmptyKeyCase> {};

TEST_P(EmptyKeyTest, RemovalDeletesTheKeysOfAHandlersPathThatItLeavesEmpty) {
  const EmptyKeyCase& c = GetParam();
  const Scope& s = *c.scope;
  const RegistryView view = s.root == HKEY_LOCAL_MACHINE ? kOwnView : RegistryView::Native;
  const std::wstring allFiles = L"Software\\Classes\\*\\shellex";
  const std::wstring directory = L"Software\\Classes\\Directory\\shellex";
  const std::wstring progIdShellex = kProgIdKey + std::wstring(L"\\shellex");
  ASSERT_TRUE(registry.PreserveAndDelete(s.root, allFiles, view));
  ASSERT_TRUE(registry.PreserveAndDelete(s.root, directory, view));
  const wchar_t* const otherClsid = L"{00000000-1111-2222-3333-444444444444}";
  if (c.othersThere) {
    ASSERT_TRUE(registry.SetString(s.root, allFiles + L"\\ContextMenuHandlers\\Other", L"", otherClsid, view));
    ASSERT_TRUE(registry.SetString(s.root, directory + L"\\DragDropHandlers\\Other", L"", otherClsid, view));
    ASSERT_TRUE(registry.SetString(s.root, progIdShellex, L"Kept", L"x", view));
  }

  ASSERT_EQ(RunRegsvr32({L"/s", L"/n", s.option, dll}), kRegsvrOk);
  ExpectRegistered(s, dll);
  ASSERT_EQ(RunRegsvr32({L"/s", L"/u", L"/n", s.option, dll}), kRegsvrOk);
  ExpectNotRegistered(s, s.root, view);

  for (const wchar_t* typeKey : {L"Software\\Classes\\*", L"Software\\Classes\\Directory", kProgIdKey})
    EXPECT_TRUE(RegistrySandbox::KeyExists(s.root, typeKey, view)) << std::wstring(typeKey);
  if (!c.othersThere) {
    for (const std::wstring& key : {allFiles, directory, progIdShellex})
      EXPECT_FALSE(RegistrySandbox::KeyExists(s.root, key, view)) << key;
    return;
  }
  const std::optional<RegistryKeyContent> allFilesHandlers =
      RegistrySandbox::ReadKey(s.root, allFiles + L"\\ContextMenuHandlers", view);
  ASSERT_TRUE(allFilesHandlers);
  EXPECT_EQ(allFilesHandlers->subkeys, (std::set<std::wstring>{L"Other"}));
  const std::optional<RegistryKeyContent> directoryShellex = RegistrySandbox::ReadKey(s.root, directory, view);
  ASSERT_TRUE(directoryShellex);
  EXPECT_EQ(directoryShellex->subkeys, (std::set<std::wstring>{L"DragDropHandlers"}))
      << "the emptied ContextMenuHandlers key goes, the shellex key that holds another stays";
  const std::optional<RegistryKeyContent> progId = RegistrySandbox::ReadKey(s.root, progIdShellex, view);
  ASSERT_TRUE(progId);
  EXPECT_EQ(progId->values, (Values{{L"Kept", L"x"}}));
  EXPECT_TRUE(progId->subkeys.empty());
}

INSTANTIATE_TEST_SUITE_P(Paths, EmptyKeyTest, ::testing::ValuesIn(kEmptyKeyCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Where a copy of the DLL lies and the path it registers: a new copy
// ("_new.dll", case counts) registers the name it is about to get, in a
// short folder and in one so deep that the path passes 260 characters.
struct PathCase {
  const char* name;
  bool deep;
  const wchar_t* file;
  const wchar_t* registered;
};
void PrintTo(const PathCase& c, std::ostream* os) { *os << c.name; }

const PathCase kPathCases[] = {
    {"NewCopy", false, L"ShellMenuExt_new.dll", L"ShellMenuExt.dll"},
    {"NewCopyInCapitals", false, L"ShellMenuExt_NEW.DLL", L"ShellMenuExt_NEW.DLL"},
    {"DeepFolder", true, L"ShellMenuExt.dll", L"ShellMenuExt.dll"},
    {"NewCopyInDeepFolder", true, L"ShellMenuExt_new.dll", L"ShellMenuExt.dll"},
};

class PathTest : public MenuRegistrationTest, public ::testing::WithParamInterface<PathCase> {};

TEST_P(PathTest, RegistersTheWholePathOfTheFinalName) {
  const PathCase& c = GetParam();
  std::wstring folder = dllFolder.Path();
  if (c.deep) {
    for (int i = 0; i < 3; ++i) folder += L"\\" + std::wstring(90, static_cast<wchar_t>(L'a' + i));
    ASSERT_TRUE(CreateFolders(folder));
  }
  const std::wstring copy = folder + L"\\" + c.file;
  const std::wstring built = CurrentProgramFolder() + L"\\ShellMenuExt.dll";
  ASSERT_TRUE(CopyFileW(built.c_str(), copy.c_str(), FALSE));
  if (c.deep) {
    ASSERT_GT(copy.size(), 260u);
  }
  ASSERT_EQ(RunRegsvr32({L"/s", L"/n", L"/i", copy}), kRegsvrOk);
  ExpectRegistered(kPerUser, folder + L"\\" + c.registered);
}

INSTANTIATE_TEST_SUITE_P(Paths, PathTest, ::testing::ValuesIn(kPathCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The class binding and the names, in this process

struct BindingCase {
  const char* name;
  unsigned index;
  const IID* iid;
  HRESULT expected;
};
void PrintTo(const BindingCase& c, std::ostream* os) { *os << c.name; }

const BindingCase kBindingCases[] = {
    {"MenuPerUser", 0, &IID_IContextMenu, S_OK},
    {"MenuMachine", 5, &IID_IShellExtInit, S_OK},
    {"IconPerUser", 1, &kIidExtractIconW, S_OK},
    {"IconMachine", 6, &IID_IPersistFile, S_OK},
    {"IconIsNoMenu", 6, &IID_IContextMenu, E_NOINTERFACE},
    {"ReadWriteOverlay", 2, &IID_IUnknown, CLASS_E_CLASSNOTAVAILABLE},
    {"DoneOverlay", 4, &IID_IUnknown, CLASS_E_CLASSNOTAVAILABLE},
    {"NextIndex", 7, &IID_IUnknown, CLASS_E_CLASSNOTAVAILABLE},
};

class BindingTest : public ::testing::TestWithParam<BindingCase> {};

TEST_P(BindingTest, EachIdentifierMakesItsClass) {
  const BindingCase& c = GetParam();
  HMODULE module = LoadLibraryW((CurrentProgramFolder() + L"\\ShellMenuExt.dll").c_str());
  ASSERT_NE(module, nullptr);
  using GetClassObject = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
  const auto getClassObject = reinterpret_cast<GetClassObject>(
      reinterpret_cast<void (*)()>(GetProcAddress(module, "DllGetClassObject")));
  ASSERT_NE(getClassObject, nullptr);
  const GUID clsid = ProductClassId(c.index);
  IClassFactory* factory = reinterpret_cast<IClassFactory*>(1);
  const HRESULT hr = getClassObject(clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory));
  if (c.expected == CLASS_E_CLASSNOTAVAILABLE) {
    EXPECT_EQ(hr, CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(factory, nullptr);
  } else {
    ASSERT_EQ(hr, S_OK);
    IUnknown* object = reinterpret_cast<IUnknown*>(1);
    EXPECT_EQ(factory->CreateInstance(nullptr, *c.iid, reinterpret_cast<void**>(&object)),
              c.expected);
    if (object) object->Release();
    factory->Release();
  }
  FreeLibrary(module);
}

INSTANTIATE_TEST_SUITE_P(Classes, BindingTest, ::testing::ValuesIn(kBindingCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RegistrationInfoTest, NamesFollowTheSettingsRoot) {
  const HKEY saved = RegistryRoot;
  RegistryRoot = HKEY_CURRENT_USER;
  const RegistrationInfo user = BuildRegistrationInfo();
  RegistryRoot = HKEY_LOCAL_MACHINE;
  const RegistrationInfo machine = BuildRegistrationInfo();
  RegistryRoot = saved;
  for (const auto& [info, scope] : {std::pair{user, kPerUser}, std::pair{machine, kMachine}}) {
    SCOPED_TRACE(scope.name);
    EXPECT_EQ(info.handlerName, scope.handlerName);
    EXPECT_EQ(info.allFilesMenuKey, kAllFilesHandlers + std::wstring(scope.handlerName));
    EXPECT_EQ(info.directoryMenuKey, kDirectoryHandlers + std::wstring(scope.handlerName));
    EXPECT_EQ(info.iconHandlerKey, kIconHandlerKey);
    EXPECT_EQ(info.menuClsid, scope.menuClsid);
    EXPECT_EQ(info.iconClsid, scope.iconClsid);
  }
}

// In a fresh process: the table is built once, from the root of its first
// use, while the removal works on the current root.
TEST_F(MenuRegistrationTest, DISABLED_SecondInstallInOneProcessWritesTheFirstTable) {
  HMODULE module = LoadLibraryW(dll.c_str());
  ASSERT_NE(module, nullptr);
  using Install = HRESULT(STDAPICALLTYPE*)(BOOL, const wchar_t*);
  const auto install = reinterpret_cast<Install>(
      reinterpret_cast<void (*)()>(GetProcAddress(module, "DllInstall")));
  ASSERT_NE(install, nullptr);
  ASSERT_EQ(install(TRUE, L""), S_OK);
  ExpectRegistered(kPerUser, dll);
  ASSERT_EQ(install(TRUE, L"S"), S_OK);
  ExpectRegistered(kPerUser, dll);
  ExpectNotRegistered(kMachine, HKEY_LOCAL_MACHINE, kOwnView);
  ASSERT_EQ(install(FALSE, L"S"), S_OK);
  ExpectRegistered(kPerUser, dll);
  FreeLibrary(module);
}

TEST(MenuRegistrationChild, SecondInstallInOneProcessWritesTheFirstTable) {
  const ChildResult child =
      RunTestInChild("MenuRegistrationTest.DISABLED_SecondInstallInOneProcessWritesTheFirstTable");
  EXPECT_EQ(child.exitCode, 0u) << Describe(child);
  EXPECT_NE(child.out.find("[  PASSED  ] 1 test"), std::string::npos) << child.out;
}

// ---------------------------------------------------------------------------
// The road of a right-click and of a placeholder icon

// The application stand-in, running beside the test.
class StandIn {
 public:
  bool Start(bool service, int messages, const std::wstring& log) {
    std::wstring command = QuoteArgument(CurrentProgramFolder() + L"\\AppStandIn.exe") +
                           L" --messages " + std::to_wstring(messages) +
                           L" --timeout 60000 --log " + QuoteArgument(log);
    if (service) command += L" --service";
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    if (!CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                        nullptr, &startup, &process_))
      return false;
    CloseHandle(process_.hThread);
    // The pipe exists once the marker mutex does.
    const wchar_t* mutex = service ? L"Global\\pipesynccmd_sync" : L"Local\\pipesynccmd_sync";
    for (int i = 0; i < 1000; ++i) {
      HANDLE h = OpenMutexW(SYNCHRONIZE, FALSE, mutex);
      if (h) {
        CloseHandle(h);
        return true;
      }
      if (WaitForSingleObject(process_.hProcess, 20) == WAIT_OBJECT_0) return false;
    }
    return false;
  }
  // The exit code once it has ended (at most ms), or nullopt.
  std::optional<DWORD> Wait(DWORD ms) {
    if (WaitForSingleObject(process_.hProcess, ms) != WAIT_OBJECT_0) return std::nullopt;
    DWORD code = 0;
    GetExitCodeProcess(process_.hProcess, &code);
    return code;
  }
  ~StandIn() {
    if (process_.hProcess) {
      if (!Wait(0)) TerminateProcess(process_.hProcess, 9);
      CloseHandle(process_.hProcess);
    }
  }

 private:
  PROCESS_INFORMATION process_{};
};

// The messages of a stand-in log, from its "hex" lines.
std::vector<std::string> ReceivedMessages(const std::wstring& log) {
  std::vector<std::string> messages;
  const std::optional<std::string> text = ReadFileBytes(log);
  if (!text) return messages;
  for (const std::wstring& line : SplitLines(WideFromUtf8(*text))) {
    if (line.rfind(L"  hex ", 0) != 0) continue;
    std::string bytes;
    for (size_t i = 6; i + 1 < line.size(); i += 2)
      bytes += static_cast<char>(wcstoul(line.substr(i, 2).c_str(), nullptr, 16));
    messages.push_back(bytes);
  }
  return messages;
}

struct HostRun {
  ChildResult result;
  std::vector<std::wstring> lines;
};

HostRun RunHost(const std::vector<std::wstring>& arguments) {
  ChildOptions options;
  options.program = CurrentProgramFolder() + L"\\ShellHost.exe";
  options.arguments = arguments;
  options.timeoutMs = 90000;
  HostRun run;
  run.result = RunChild(options);
  run.lines = SplitLines(WideFromUtf8(run.result.out));
  return run;
}

// Width and height from a PNG file's header; nullopt when it is no PNG.
std::optional<std::pair<unsigned, unsigned>> PngSize(const std::wstring& path) {
  const std::optional<std::string> bytes = ReadFileBytes(path);
  if (!bytes || bytes->size() < 24 || bytes->compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 ||
      bytes->compare(12, 4, "IHDR") != 0)
    return std::nullopt;
  const auto be32 = [&](size_t at) {
    unsigned value = 0;
    for (size_t i = 0; i < 4; ++i) value = (value << 8) | static_cast<unsigned char>((*bytes)[at + i]);
    return value;
  };
  return std::pair{be32(16), be32(20)};
}

class EndToEndTest : public MenuRegistrationTest, public ::testing::WithParamInterface<Scope> {
 protected:
  void SetUp() override {
    MenuRegistrationTest::SetUp();
    disk.SyncFolder(L"Selective", {2, true, std::nullopt});
    idle = disk.File(L"Selective\\docs\\report.pdf.vxln");
    downloading = disk.Placeholder(L"Selective\\docs\\movie.mp4.vxln", 40);
    folder = disk.Folder(L"Selective\\docs\\photos");
  }

  TempFolder temp;
  SyncFolderBuilder disk{temp.Path()};
  std::wstring idle, downloading, folder;
};

TEST_P(EndToEndTest, MenuSendsTheChosenCommandAndIconsAreDrawn) {
  const Scope& s = GetParam();
  ASSERT_EQ(RunRegsvr32({L"/s", L"/n", s.option, dll}), kRegsvrOk);

  StandIn app;
  const std::wstring log = temp / L"standin.log";
  // The stand-in serves the user pipe for both scopes: with the install
  // scope undetermined the menu takes the user pipe when it exists, and the
  // service pipe is only written to a server running as LocalSystem, which
  // a process under Wine cannot be.
  ASSERT_TRUE(app.Start(false, 2, log));
  const HostRun menu = RunHost({L"menu", L"--invoke-offset", L"2", idle, folder});
  ASSERT_EQ(menu.result.exitCode, 0u) << Describe(menu.result);
  EXPECT_TRUE(HasLine(menu.lines, L"handler \"" + std::wstring(s.handlerName) + L"\" " +
                                      s.menuClsid + L" (" + s.hive + L")"))
      << menu.result.out;
  EXPECT_TRUE(HasLine(menu.lines, L"  server " + dll + L" (Apartment, " + s.hive + L")"));
  EXPECT_TRUE(HasLine(menu.lines, L"  QueryContextMenu S_OK ids 6"));
  // The sync item (offset 2, id first + 2) with its bitmap, and the share
  // item before it.
  EXPECT_TRUE(HasLineStarting(menu.lines, L"  item 0 id 2 offset 1 "));
  bool syncItem = false;
  for (const std::wstring& line : menu.lines)
    if (line.rfind(L"  item 1 id 3 offset 2 ", 0) == 0 &&
        line.find(L" enabled bitmap yes") != std::wstring::npos)
      syncItem = true;
  EXPECT_TRUE(syncItem) << menu.result.out;
  EXPECT_TRUE(HasLineStarting(menu.lines, L"  invoke offset 2 ")) << menu.result.out;
  EXPECT_TRUE(HasLineStarting(menu.lines, L"  sender done after ")) << menu.result.out;

  // One message per selected item, the last one marked, every byte as the
  // application reads it.
  EXPECT_EQ(app.Wait(30000), std::optional<DWORD>(0u));
  const std::vector<std::string> expected = {
      BencodeDict().Int("action", 3).Text("path", idle).Encode(),
      BencodeDict().Int("action", 3).Int("last", 1).Text("path", folder).Encode(),
  };
  EXPECT_EQ(ReceivedMessages(log), expected);

  // The placeholder icons, through the icon handler key alone.
  const std::wstring pictures = temp / L"icons";
  const HostRun icons = RunHost({L"icon", L"--out", pictures, downloading});
  ASSERT_EQ(icons.result.exitCode, 0u) << Describe(icons.result);
  EXPECT_TRUE(HasLine(icons.lines, L"  handler " + std::wstring(s.iconClsid) + L" (" + s.hive + L")"));
  EXPECT_TRUE(HasLineStarting(icons.lines, L"  location S_OK flags 0x18 "));
  // The large style is drawn at 256 pixels for every size asked above the
  // small icon size; each distinct picture is saved once, named by the size
  // it was drawn at.
  for (const wchar_t* line : {L"  extract 16 S_OK large 16x16 small 16x16",
                              L"  extract 32 S_OK large 256x256 small 16x16",
                              L"  extract 48 S_OK large 256x256 small 16x16",
                              L"  extract 256 S_OK large 256x256 small 16x16"})
    EXPECT_TRUE(HasLine(icons.lines, line)) << icons.result.out;
  EXPECT_TRUE(HasLine(icons.lines, L"    large saved " + pictures + L"\\movie.mp4.vxln.16px.png"));
  EXPECT_TRUE(HasLine(icons.lines, L"    large saved " + pictures + L"\\movie.mp4.vxln.256px.png"));
  int saved = 0;
  for (const std::wstring& line : icons.lines) {
    const size_t at = line.find(L" saved ");
    if (at == std::wstring::npos) continue;
    ++saved;
    const std::wstring path = line.substr(at + 7);
    const size_t dot = path.find(L".vxln.") + 6;
    const unsigned drawn = static_cast<unsigned>(std::wcstoul(path.c_str() + dot, nullptr, 10));
    SCOPED_TRACE(testing::Message() << "picture " << Utf8FromWide(path));
    EXPECT_EQ(PngSize(path), (std::pair{drawn, drawn}));
  }
  EXPECT_GE(saved, 2);
  EXPECT_EQ(icons.lines.empty() ? L"" : icons.lines.back(), L"unload " + dll + L" S_OK");
}

TEST_P(EndToEndTest, NothingAfterUninstall) {
  const Scope& s = GetParam();
  ASSERT_EQ(RunRegsvr32({L"/s", L"/n", s.option, dll}), kRegsvrOk);
  ASSERT_EQ(RunRegsvr32({L"/s", L"/u", L"/n", s.option, dll}), kRegsvrOk);
  const HostRun menu = RunHost({L"menu", idle});
  EXPECT_EQ(menu.result.exitCode, 0u) << Describe(menu.result);
  for (const std::wstring& line : menu.lines) EXPECT_EQ(line.find(L"Vantrel"), std::wstring::npos);
  const HostRun icons = RunHost({L"icon", L"--out", temp / L"icons", downloading});
  EXPECT_NE(icons.result.exitCode, 0u) << "no icon handler";
}

INSTANTIATE_TEST_SUITE_P(Scopes, EndToEndTest, ::testing::ValuesIn(kScopes),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vantrel::test
