// ShellOverlayExt.dll as the shell meets it: a copy of the real DLL loaded
// with LoadLibraryW from a folder of the test's own (so that icon files can
// be put beside it), its class table, factories and objects driven through
// their COM interfaces, its icon resources, GetExtVersion and the lines it
// logs. Where Windows answers what Wine does not (plain paths of MAX_PATH
// characters or more refused in a process that is not long-path aware),
// and to count what the DLL asks the disk, the DLL's own file calls go
// through FileCallSeam.
// test-lock: registry appdata driveroot
#include <windows.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <set>
#include <ostream>
#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/FileCallSeam.h"
#include "support/FileWriter.h"
#include "support/RegistrySandbox.h"
#include "support/ShellIds.h"
#include "support/SyncFolderBuilder.h"
#include "support/TempFolder.h"

namespace vantrel::test {
namespace {

// Checks the overlay DLL purely through its exports and COM interfaces. OverlayDll copies the
// built DLL into a folder of its own, loads the copy and resolves its exports; the OverlayDllTest
// fixture adds a registry sandbox and a folder tree for test items, and the parameterised fixtures
// build on it with their case tables. Tests obtain a factory or an overlay object, call it, and
// compare results with the tables, the DLL's resources or its log file. COM references have to be
// released before the DLL is freed, which holds because they are locals of the test bodies while
// the DLL is a fixture member.
constexpr wchar_t kSettingsKey[] = L"Software\\Vantrel\\Sync";

using GetClassObjectFunction = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
using CanUnloadNowFunction = HRESULT(STDAPICALLTYPE*)();
using GetExtVersionFunction = HRESULT(STDAPICALLTYPE*)(UINT32*);

// Releases a COM pointer at the end of a scope.
template <class T>
struct Ref {
  // Stands for exactly one reference, released once. Assigning p directly takes over a reference
  // the caller already owns; no AddRef is made here.
  T* p = nullptr;
  ~Ref() { Reset(); }
  void Reset() {
    if (p) p->Release();
    p = nullptr;
  }
  // Hands out the address without releasing what p holds, so the Ref must be empty beforehand or
  // the old reference is lost.
  void** Out() { return reinterpret_cast<void**>(&p); }
  T* operator->() const { return p; }
};

// A copy of the product DLL in a folder of its own, loaded.
class OverlayDll {
 public:
  // A constructor cannot use ASSERT, so each failure just returns early and leaves the remaining
  // pointers null. Loaded() turns that into a result the fixture can assert on.
  OverlayDll() {
    path_ = folder_ / L"ShellOverlayExt.dll";
    const std::wstring built = CurrentProgramFolder() + L"\\ShellOverlayExt.dll";
    if (!CopyFileW(built.c_str(), path_.c_str(), FALSE)) return;
    module_ = LoadLibraryW(path_.c_str());
    if (!module_) return;
    getClassObject = reinterpret_cast<GetClassObjectFunction>(
        reinterpret_cast<void*>(GetProcAddress(module_, "DllGetClassObject")));
    canUnloadNow = reinterpret_cast<CanUnloadNowFunction>(
        reinterpret_cast<void*>(GetProcAddress(module_, "DllCanUnloadNow")));
    getExtVersion = reinterpret_cast<GetExtVersionFunction>(
        reinterpret_cast<void*>(GetProcAddress(module_, "GetExtVersion")));
  }
  // The body runs before the members are destroyed, so the DLL is unloaded before folder_ goes
  // away. Windows does not let a DLL file be deleted while it is mapped into a process.
  ~OverlayDll() {
    if (module_) FreeLibrary(module_);
  }

  // True only when the module and all three exports were found. The function pointers are called
  // without further checks, so this has to hold before any of them is used.
  bool Loaded() const { return module_ && getClassObject && canUnloadNow && getExtVersion; }
  HMODULE Module() const { return module_; }
  // Full path of the loaded copy, as the DLL itself sees it.
  std::wstring Path() const {
    // Zero-filled, so a failed GetModuleFileNameW yields an empty string instead of garbage.
    wchar_t path[MAX_PATH * 2] = {};
    GetModuleFileNameW(module_, path, MAX_PATH * 2);
    return path;
  }
  std::wstring Folder() const {
    const std::wstring path = Path();
    // No trailing backslash: "C:\t\ShellOverlayExt.dll" gives "C:\t", so callers add the separator
    // before a file name.
    return path.substr(0, path.rfind(L'\\'));
  }

  // A new overlay object of class index i, asked for its overlay interface.
  HRESULT Create(unsigned index, IShellIconOverlayIdentifier** overlay) {
    *overlay = nullptr;
    // The factory is released when Create returns, on success too. Afterwards only the overlay
    // object, whose reference the caller now owns, can keep the DLL in use. On failure the
    // caller's pointer is the null written above.
    Ref<IClassFactory> factory;
    HRESULT hr = getClassObject(ProductClassId(index), IID_IClassFactory, factory.Out());
    if (FAILED(hr)) return hr;
    return factory->CreateInstance(nullptr, IID_IShellIconOverlayIdentifier,
                                   reinterpret_cast<void**>(overlay));
  }

  GetClassObjectFunction getClassObject = nullptr;
  CanUnloadNowFunction canUnloadNow = nullptr;
  GetExtVersionFunction getExtVersion = nullptr;

 private:
  TempFolder folder_;
  std::wstring path_;
  HMODULE module_ = nullptr;
};

class OverlayDllTest : public ::testing::Test {
 protected:
  // The members are already constructed here, so the DLL is loaded before the value is written;
  // what counts is that the value is there before a test creates its first object. A fatal failure
  // here makes GoogleTest skip the test body, which is why the tests call the exports unchecked.
  void SetUp() override {
    ASSERT_TRUE(registry.SetDword(HKEY_CURRENT_USER, kSettingsKey, L"EnableOverlay", 1));
    ASSERT_TRUE(dll.Loaded()) << "ShellOverlayExt.dll beside the test could not be loaded";
  }

  // Order matters: members are built top to bottom and destroyed in reverse. The sandbox therefore
  // exists before the DLL is loaded and is still there while the DLL is unloaded.
  RegistrySandbox registry;
  OverlayDll dll;
  TempFolder temp;
  SyncFolderBuilder disk{temp.Path()};
};

// ---------------------------------------------------------------------------
// Class table

struct ClassCase {
  const char* name;
  unsigned index;
  bool served;
  // Counts the DLL's icon groups in ascending identifier order, 103, 105, 106: Done has 0 (103),
  // ReadOnly 1 (105), ReadWrite 2 (106). Rows that are not served never reach the check, so their
  // 0 means nothing.
  int iconIndex;  // the picture its objects name
};
void PrintTo(const ClassCase& c, std::ostream* os) { *os << c.name; }

const ClassCase kClassCases[] = {
    {"ContextMenuUser", 0, false, 0},
    {"FileIconUser", 1, false, 0},
    {"ReadWrite", 2, true, 2},
    {"ReadOnly", 3, true, 1},
    {"Done", 4, true, 0},
    {"ContextMenuMachine", 5, false, 0},
    {"FileIconMachine", 6, false, 0},
    {"Index7", 7, false, 0},
    {"Index258", 258, false, 0},  // the low 8 bits of 258 are 2: still not served
};

class ClassTableTest : public OverlayDllTest, public ::testing::WithParamInterface<ClassCase> {};

TEST_P(ClassTableTest, ServesTheThreeOverlaysOnly) {
  const ClassCase& c = GetParam();
  const CLSID clsid = ProductClassId(c.index);
  // A non-null start value, so that finding null after a refusal proves the DLL cleared the
  // pointer itself.
  void* object = reinterpret_cast<void*>(1);
  HRESULT hr = dll.getClassObject(clsid, IID_IClassFactory, &object);
  if (!c.served) {
    EXPECT_EQ(hr, CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(dll.canUnloadNow(), S_OK);
    return;
  }
  ASSERT_EQ(hr, S_OK);
  Ref<IClassFactory> factory;
  // Takes over the reference that getClassObject returned, so the factory is released even if a
  // later assertion leaves the test early.
  factory.p = static_cast<IClassFactory*>(object);
  EXPECT_EQ(dll.canUnloadNow(), S_FALSE) << "a live factory keeps the DLL loaded";

  Ref<IShellIconOverlayIdentifier> overlay;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IShellIconOverlayIdentifier, overlay.Out()), S_OK);
  // With the factory gone, the overlay object is the only thing left that can make the next answer
  // S_FALSE.
  factory.Reset();
  EXPECT_EQ(dll.canUnloadNow(), S_FALSE) << "a live object keeps the DLL loaded";

  // Without icon files beside the DLL each overlay names its own icon group
  // in the DLL: class index and icon index differ.
  wchar_t file[MAX_PATH] = {};
  int index = -1;
  DWORD flags = 0;
  ASSERT_EQ(overlay->GetOverlayInfo(file, MAX_PATH, &index, &flags), S_OK);
  EXPECT_EQ(std::wstring(file), dll.Path());
  EXPECT_EQ(index, c.iconIndex);
  EXPECT_EQ(flags, static_cast<DWORD>(ISIOI_ICONFILE | ISIOI_ICONINDEX));
  int priority = -1;
  EXPECT_EQ(overlay->GetPriority(&priority), S_OK);
  EXPECT_EQ(priority, 0);

  // The last reference goes here, so the S_OK below shows that neither the factory nor the object
  // left a count behind.
  overlay.Reset();
  EXPECT_EQ(dll.canUnloadNow(), S_OK);
}

INSTANTIATE_TEST_SUITE_P(Indices, ClassTableTest, ::testing::ValuesIn(kClassCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(OverlayDllTest, ForeignClassAndNullOutPointer) {
  void* object = reinterpret_cast<void*>(1);
  // An interface identifier passed as the class: a well-formed GUID that is not one of the
  // product's classes.
  EXPECT_EQ(dll.getClassObject(IID_IClassFactory, IID_IClassFactory, &object),
            CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(dll.getClassObject(ProductClassId(2), IID_IClassFactory, nullptr), E_POINTER);
  EXPECT_EQ(dll.canUnloadNow(), S_OK);
}

// ---------------------------------------------------------------------------
// Factories and objects

TEST_F(OverlayDllTest, FactoryAnswersOnlyItsInterfaces) {
  void* object = reinterpret_cast<void*>(1);
  EXPECT_EQ(dll.getClassObject(ProductClassId(3), IID_IClassFactory2, &object), E_NOINTERFACE);
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(dll.canUnloadNow(), S_OK) << "the refused factory is gone";

  Ref<IUnknown> unknown;
  ASSERT_EQ(dll.getClassObject(ProductClassId(3), IID_IUnknown, unknown.Out()), S_OK);
  Ref<IClassFactory> factory;
  ASSERT_EQ(unknown->QueryInterface(IID_IClassFactory, factory.Out()), S_OK);

  // Aggregation is refused and leaves nothing behind.
  Ref<IUnknown> made;
  // Any non-null outer object is enough to ask for aggregation; the factory itself serves, and no
  // reference is added for it.
  IUnknown* outer = unknown.p;
  EXPECT_EQ(factory->CreateInstance(outer, IID_IUnknown, made.Out()), CLASS_E_NOAGGREGATION);
  EXPECT_EQ(made.p, nullptr);
  // An interface the overlays do not have: the new object is destroyed.
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_IContextMenu, made.Out()), E_NOINTERFACE);
  EXPECT_EQ(made.p, nullptr);

  // LockServer does not keep the DLL loaded once the factory is gone.
  EXPECT_EQ(factory->LockServer(TRUE), S_OK);
  // unknown and factory each hold a reference of their own to the factory, so both must be
  // released before it can disappear.
  factory.Reset();
  unknown.Reset();
  EXPECT_EQ(dll.canUnloadNow(), S_OK);
}

TEST_F(OverlayDllTest, ObjectAnswersIUnknownAndTheOverlayInterface) {
  Ref<IShellIconOverlayIdentifier> overlay;
  ASSERT_EQ(dll.Create(2, &overlay.p), S_OK);
  Ref<IUnknown> unknown;
  ASSERT_EQ(overlay->QueryInterface(IID_IUnknown, unknown.Out()), S_OK);
  EXPECT_EQ(static_cast<void*>(unknown.p), static_cast<void*>(overlay.p));
  Ref<IUnknown> menu;
  // An invalid marker that QueryInterface must overwrite with null even though it refuses. It must
  // not survive to the end of the scope, where Ref would call Release through it.
  menu.p = reinterpret_cast<IUnknown*>(1);
  EXPECT_EQ(overlay->QueryInterface(IID_IContextMenu, menu.Out()), E_NOINTERFACE);
  EXPECT_EQ(menu.p, nullptr);
  EXPECT_EQ(overlay->QueryInterface(IID_IUnknown, nullptr), E_POINTER);

  EXPECT_EQ(overlay->GetPriority(nullptr), E_POINTER);
}

TEST_F(OverlayDllTest, ExtensionVersionIsTwo) {
  UINT32 version = 0;
  EXPECT_EQ(dll.getExtVersion(&version), S_OK);
  EXPECT_EQ(version, 2u);
  EXPECT_EQ(dll.getExtVersion(nullptr), E_POINTER);
}

// ---------------------------------------------------------------------------
// IsMemberOf through the DLL

struct MemberCase {
  const char* name;
  const wchar_t* item;  // relative to the temporary folder
  // The answers expected from class indices 2, 3 and 4, in that order.
  bool readWrite, readOnly, done;
};
void PrintTo(const MemberCase& c, std::ostream* os) { *os << c.name; }

// Layout: RW (type 2), RO (type 1), Sel (type 2, selective) with files.
const MemberCase kMemberCases[] = {
    {"ReadWriteFolder", L"RW", true, false, false},
    {"ReadOnlyFolder", L"RO", false, true, false},
    {"SelectiveFolder", L"Sel", true, false, false},
    {"FileInSelectiveFolder", L"Sel\\docs\\a.txt", false, false, true},
    {"PlaceholderInSelectiveFolder", L"Sel\\docs\\b.vxln", false, false, false},
    {"FileInReadWriteFolder", L"RW\\a.txt", false, false, false},
    {"PlainFolder", L"Plain", false, false, false},
};

class MemberTest : public OverlayDllTest, public ::testing::WithParamInterface<MemberCase> {
 protected:
  // RW and Sel share a type and differ in the selective flag. The same kind of file in each,
  // RW\a.txt and Sel\docs\a.txt, thus isolates that flag: Done claims only the one under Sel.
  void SetUp() override {
    OverlayDllTest::SetUp();
    disk.SyncFolder(L"RW", {2, false, std::nullopt});
    disk.SyncFolder(L"RO", {1, false, std::nullopt});
    disk.SyncFolder(L"Sel", {2, true, std::nullopt});
    disk.File(L"Sel\\docs\\a.txt", "a");
    disk.File(L"Sel\\docs\\b.vxln", "b");
    disk.File(L"RW\\a.txt", "a");
    disk.Folder(L"Plain");
  }
};

TEST_P(MemberTest, EachOverlayClaimsItsOwnItems) {
  // Every item is put to all three overlays, so a row also fails when an overlay claims something
  // that belongs to another. For "Sel" the answers must be S_OK, S_FALSE, S_FALSE.
  const MemberCase& c = GetParam();
  const std::wstring item = disk.PathOf(c.item);
  const struct {
    unsigned index;
    bool expected;
  } overlays[] = {{2, c.readWrite}, {3, c.readOnly}, {4, c.done}};
  for (const auto& o : overlays) {
    Ref<IShellIconOverlayIdentifier> overlay;
    ASSERT_EQ(dll.Create(o.index, &overlay.p), S_OK);
    EXPECT_EQ(overlay->IsMemberOf(item.c_str(), 0), o.expected ? S_OK : S_FALSE)
        << "class index " << o.index;
  }
}

INSTANTIATE_TEST_SUITE_P(Items, MemberTest, ::testing::ValuesIn(kMemberCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(OverlayDllTest, NullPathIsNoMember) {
  for (unsigned index : {2u, 3u, 4u}) {
    Ref<IShellIconOverlayIdentifier> overlay;
    ASSERT_EQ(dll.Create(index, &overlay.p), S_OK);
    EXPECT_EQ(overlay->IsMemberOf(nullptr, 0), S_FALSE);
  }
}

// ---------------------------------------------------------------------------
// The switch before the disk

enum class SwitchState { On, Zero, ValueAbsent, KeyAbsent };

struct SwitchCase {
  const char* name;
  SwitchState state;
};
void PrintTo(const SwitchCase& c, std::ostream* os) { *os << c.name; }

const SwitchCase kSwitchCases[] = {
    {"On", SwitchState::On},
    {"Zero", SwitchState::Zero},
    {"ValueAbsent", SwitchState::ValueAbsent},
    {"KeyAbsent", SwitchState::KeyAbsent},
};

class SwitchFirstTest : public OverlayDllTest, public ::testing::WithParamInterface<SwitchCase> {};

// With the overlays off, no question reaches the disk (or a share): every
// overlay reads the switch before it probes anything. The answers are
// those of the switch alone.
TEST_P(SwitchFirstTest, SwitchedOffOverlaysAskTheDiskNothing) {
  const SwitchState state = GetParam().state;
  const std::wstring rw = disk.SyncFolder(L"RW", {2, true, std::nullopt});
  const std::wstring ro = disk.SyncFolder(L"RO", {1, true, std::nullopt});
  const std::wstring file = disk.File(L"RW\\a.txt", "a");
  const std::wstring missing = disk.PathOf(L"RW\\missing\\b.txt");
  switch (state) {
    case SwitchState::On:
      break;
    case SwitchState::Zero:
      ASSERT_TRUE(registry.SetDword(HKEY_CURRENT_USER, kSettingsKey, L"EnableOverlay", 0));
      break;
    case SwitchState::ValueAbsent:
      ASSERT_TRUE(registry.DeleteValue(HKEY_CURRENT_USER, kSettingsKey, L"EnableOverlay"));
      break;
    case SwitchState::KeyAbsent:
      ASSERT_TRUE(registry.DeleteKey(HKEY_CURRENT_USER, kSettingsKey));
      break;
  }
  const bool on = state == SwitchState::On;
  Ref<IShellIconOverlayIdentifier> overlays[3];
  const unsigned indices[3] = {2, 3, 4};  // read-write, read-only, Done
  for (int i = 0; i < 3; ++i) ASSERT_EQ(dll.Create(indices[i], &overlays[i].p), S_OK);

  FileCallSeam seam(dll.Module());
  ASSERT_TRUE(seam.Installed());
  const struct {
    int overlay;
    const std::wstring& path;
    bool member;  // with the overlays on
  } questions[] = {
      {0, rw, true},      {0, ro, false},      {0, file, false}, {1, ro, true},
      {1, rw, false},     {2, file, true},     {2, rw, false},   {2, missing, false},
      {0, missing, false}, {1, missing, false},
  };
  for (const auto& q : questions) {
    EXPECT_EQ(overlays[q.overlay]->IsMemberOf(q.path.c_str(), 0), on && q.member ? S_OK : S_FALSE)
        << "class index " << indices[q.overlay] << ", " << std::string(q.path.begin(), q.path.end());
  }
  // The diagnostic log's own file calls are not questions to the disk.
  std::vector<FileCall> calls;
  for (const FileCall& call : seam.Calls()) {
    if (call.path.find(L"\\Vantrel Sync\\ShellExtIO.log") == std::wstring::npos) calls.push_back(call);
  }
  if (on) {
    EXPECT_FALSE(calls.empty()) << "the seam sees the DLL's probes";
  } else {
    EXPECT_TRUE(calls.empty()) << calls.size() << " file calls, the first for "
                               << std::string(calls[0].path.begin(), calls[0].path.end());
  }
}

INSTANTIATE_TEST_SUITE_P(States, SwitchFirstTest, ::testing::ValuesIn(kSwitchCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Long paths and trailing dots

// The shell hands the overlays the paths it shows: a sync folder deeper
// than MAX_PATH, and one named "Sel." beside a read-only "Sel", carry their
// own overlays, and so do the files in them, one of them named with a
// trailing dot itself. Windows' refusal of plain long paths comes from the
// seam; the cut of trailing dots is Wine's own, as on Windows. The tree is
// built through the long form.
TEST_F(OverlayDllTest, DeepAndDottedSyncFoldersCarryTheirOverlays) {
  SyncFolderBuilder longForm(L"\\\\?\\" + temp.Path());
  const std::wstring deepRelative = FolderPadding(300 - temp.Path().size() - 1);
  longForm.SyncFolder(L"Sel", {1, false, std::nullopt});
  const struct {
    std::wstring folder;  // a read-write, selective sync folder of the user
    std::wstring file;
  } cases[] = {
      {deepRelative, deepRelative + L"\\docs\\a.txt"},
      {L"Sel.", L"Sel.\\docs\\a.txt"},
      {L"Sel.", L"Sel.\\docs\\notes."},
  };
  for (const auto& c : cases) {
    const std::wstring folder = longForm.SyncFolder(c.folder, {2, true, std::nullopt}).substr(4);
    const std::wstring file = longForm.File(c.file, "x").substr(4);
    SCOPED_TRACE(std::string(file.begin(), file.end()));
    Ref<IShellIconOverlayIdentifier> readWrite, readOnly, done;
    ASSERT_EQ(dll.Create(2, &readWrite.p), S_OK);
    ASSERT_EQ(dll.Create(3, &readOnly.p), S_OK);
    ASSERT_EQ(dll.Create(4, &done.p), S_OK);

    FileCallSeam seam(dll.Module());
    ASSERT_TRUE(seam.Installed());
    EXPECT_EQ(readWrite->IsMemberOf(folder.c_str(), 0), S_OK);
    EXPECT_EQ(readOnly->IsMemberOf(folder.c_str(), 0), S_FALSE);
    EXPECT_EQ(done->IsMemberOf(file.c_str(), 0), S_OK);
    EXPECT_EQ(done->IsMemberOf(folder.c_str(), 0), S_FALSE);
  }
}

// Items named like DOS devices ("aux", "lpt1", "com1.txt") come from sync
// peers on other systems. In a plain path such a last component names the
// device, under Wine as on Windows 10: its attributes read as a file's
// whether or not the item is there. Each is answered as the item it is.
enum class DeviceItem { Folder, File, Missing, SyncFolder };

TEST_F(OverlayDllTest, ItemsNamedLikeDevicesAreAnsweredAsThemselves) {
  SyncFolderBuilder longForm(L"\\\\?\\" + temp.Path());
  longForm.SyncFolder(L"Sel", {2, true, std::nullopt});
  const struct {
    std::wstring path;  // in the selective, read-write sync folder "Sel"
    DeviceItem kind;
    HRESULT done;
    HRESULT readWrite;
  } cases[] = {
      {L"Sel\\aux", DeviceItem::Folder, S_FALSE, S_FALSE},
      {L"Sel\\LPT1", DeviceItem::Folder, S_FALSE, S_FALSE},
      {L"Sel\\con .d", DeviceItem::Folder, S_FALSE, S_FALSE},
      {L"Sel\\com1.txt", DeviceItem::File, S_OK, S_FALSE},
      {L"Sel\\Aux.pdf", DeviceItem::File, S_OK, S_FALSE},
      {L"Sel\\nul.txt", DeviceItem::Missing, S_FALSE, S_FALSE},
      {L"Sel\\prn", DeviceItem::SyncFolder, S_FALSE, S_OK},
  };
  for (const auto& c : cases) {
    std::wstring path;
    switch (c.kind) {
      case DeviceItem::Folder: path = longForm.Folder(c.path); break;
      case DeviceItem::File: path = longForm.File(c.path, "x"); break;
      case DeviceItem::Missing: path = longForm.PathOf(c.path); break;
      case DeviceItem::SyncFolder: path = longForm.SyncFolder(c.path, {2, true, std::nullopt}); break;
    }
    path = path.substr(4);
    SCOPED_TRACE(std::string(path.begin(), path.end()));
    Ref<IShellIconOverlayIdentifier> readWrite, done;
    ASSERT_EQ(dll.Create(2, &readWrite.p), S_OK);
    ASSERT_EQ(dll.Create(4, &done.p), S_OK);
    EXPECT_EQ(done->IsMemberOf(path.c_str(), 0), c.done);
    EXPECT_EQ(readWrite->IsMemberOf(path.c_str(), 0), c.readWrite);
  }
}

// ---------------------------------------------------------------------------
// GetOverlayInfo with icon files beside the DLL

struct IconFileCase {
  const char* name;
  unsigned classIndex;
  const wchar_t* iconFile;  // its own file
  // Used while the overlay's own icon file is absent; the same numbering as iconIndex in
  // ClassCase.
  int dllIconIndex;
};
void PrintTo(const IconFileCase& c, std::ostream* os) { *os << c.name; }

const IconFileCase kIconFileCases[] = {
    {"ReadWrite", 2, L"rw.ico", 2},
    {"ReadOnly", 3, L"ro.ico", 1},
    {"Done", 4, L"done.ico", 0},
};

class IconFileTest : public OverlayDllTest, public ::testing::WithParamInterface<IconFileCase> {};

TEST_P(IconFileTest, OwnIconFileBesideTheDllWins) {
  const IconFileCase& c = GetParam();
  // Every other overlay's file lies there too: each takes only its own.
  for (const IconFileCase& other : kIconFileCases) {
    if (other.classIndex != c.classIndex) {
      ASSERT_TRUE(WriteFileBytes(dll.Folder() + L"\\" + other.iconFile, "ico"));
    }
  }

  // One object answers both before and after its icon file appears, so the test also requires the
  // file to be looked for at the time of the call, not just when the object is created.
  Ref<IShellIconOverlayIdentifier> overlay;
  ASSERT_EQ(dll.Create(c.classIndex, &overlay.p), S_OK);
  wchar_t file[MAX_PATH] = {};
  int index = -1;
  DWORD flags = 0;
  ASSERT_EQ(overlay->GetOverlayInfo(file, MAX_PATH, &index, &flags), S_OK);
  EXPECT_EQ(std::wstring(file), dll.Path()) << "own file absent: the DLL's icon";
  EXPECT_EQ(index, c.dllIconIndex);

  const std::wstring own = dll.Folder() + L"\\" + c.iconFile;
  // Three bytes that are no valid icon: the file's presence decides, not its content.
  ASSERT_TRUE(WriteFileBytes(own, "ico"));
  // Back to the marker, since the first call stored the DLL's index here; otherwise an untouched
  // value could not be told from a written one.
  index = -1;
  ASSERT_EQ(overlay->GetOverlayInfo(file, MAX_PATH, &index, &flags), S_OK);
  EXPECT_EQ(std::wstring(file), own);
  EXPECT_EQ(flags, static_cast<DWORD>(ISIOI_ICONFILE));
  EXPECT_EQ(index, -1) << "no index for an icon file";
}

INSTANTIATE_TEST_SUITE_P(Overlays, IconFileTest, ::testing::ValuesIn(kIconFileCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(OverlayDllTest, OverlayInfoNeverWritesPastTheBuffer) {
  Ref<IShellIconOverlayIdentifier> overlay;
  ASSERT_EQ(dll.Create(3, &overlay.p), S_OK);
  const std::wstring path = dll.Path();
  // Counts the terminator. For a path of 40 characters, exact is 41 and the buffer below has 73
  // elements, the last 32 of them a guard zone.
  const int exact = static_cast<int>(path.size()) + 1;
  std::vector<wchar_t> buffer(exact + 32, 0xA5A5);
  int index = -1;
  DWORD flags = 0;

  // One character short: an error and no cut path.
  EXPECT_EQ(overlay->GetOverlayInfo(buffer.data(), exact - 1, &index, &flags),
            HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(buffer[0], L'\0');
  // The call was told of exact - 1 elements, so the check starts at the first one beyond them:
  // with exact = 41, index 40.
  for (int i = exact - 1; i < static_cast<int>(buffer.size()); ++i) ASSERT_EQ(buffer[i], 0xA5A5);
  EXPECT_EQ(index, -1);

  // Exactly the path and its terminator.
  EXPECT_EQ(overlay->GetOverlayInfo(buffer.data(), exact, &index, &flags), S_OK);
  EXPECT_EQ(std::wstring(buffer.data()), path);
  for (int i = exact; i < static_cast<int>(buffer.size()); ++i) ASSERT_EQ(buffer[i], 0xA5A5);
  EXPECT_EQ(index, 1);

  EXPECT_EQ(overlay->GetOverlayInfo(nullptr, MAX_PATH, &index, &flags), E_POINTER);
  EXPECT_EQ(overlay->GetOverlayInfo(buffer.data(), MAX_PATH, nullptr, &flags), E_POINTER);
  EXPECT_EQ(overlay->GetOverlayInfo(buffer.data(), MAX_PATH, &index, nullptr), E_POINTER);
  EXPECT_EQ(overlay->GetOverlayInfo(buffer.data(), 0, &index, &flags), E_INVALIDARG);
}

// ---------------------------------------------------------------------------
// Icon resources

#pragma pack(push, 2)
struct GroupIconEntry {
  // With 2-byte packing an entry takes 4 + 4 + 4 + 2 = 14 bytes, as stored in the resource.
  // Default alignment would pad it to 16, and every entry after the first would be read from the
  // wrong place.
  BYTE width, height, colorCount, reserved;
  WORD planes, bitCount;
  DWORD bytes;
  WORD id;
};
struct GroupIconHeader {
  // Six bytes, followed directly by count entries.
  WORD reserved, type, count;
};
#pragma pack(pop)

BOOL CALLBACK CollectGroupId(HMODULE, LPCWSTR, LPWSTR name, LONG_PTR collected) {
  // A numeric identifier travels in the pointer value itself and must not be read as a string. A
  // group with a real name is recorded as -1, which makes the comparison with the expected
  // identifiers fail.
  if (IS_INTRESOURCE(name))
    reinterpret_cast<std::vector<int>*>(collected)->push_back(static_cast<int>(reinterpret_cast<ULONG_PTR>(name)));
  else
    reinterpret_cast<std::vector<int>*>(collected)->push_back(-1);
  // TRUE continues the enumeration; FALSE would stop it after the first group.
  return TRUE;
}

TEST_F(OverlayDllTest, ExactlyThreeIconGroupsInIndexOrder) {
  std::vector<int> ids;
  EnumResourceNamesW(dll.Module(), RT_GROUP_ICON, CollectGroupId, reinterpret_cast<LONG_PTR>(&ids));
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<int>{103, 105, 106}));
  // The shell's icon index counts icon groups in identifier order.
  EXPECT_EQ(ExtractIconExW(dll.Path().c_str(), -1, nullptr, nullptr, 0), 3u);
}

TEST_F(OverlayDllTest, IconGroupsHoldEverySizeIn32BitColour) {
  for (int id : {103, 105, 106}) {
    HRSRC found = FindResourceW(dll.Module(), MAKEINTRESOURCEW(id), RT_GROUP_ICON);
    ASSERT_NE(found, nullptr) << id;
    // The pointer leads into the loaded module's own memory. It stays valid while the DLL is
    // loaded and is not freed here.
    const auto* header = static_cast<const GroupIconHeader*>(LockResource(LoadResource(dll.Module(), found)));
    ASSERT_NE(header, nullptr);
    const auto* entries = reinterpret_cast<const GroupIconEntry*>(header + 1);
    std::set<int> sizes;
    for (WORD i = 0; i < header->count; ++i) {
      // The width field is a single byte, so 256 does not fit and is stored as 0.
      sizes.insert(entries[i].width == 0 ? 256 : entries[i].width);
      EXPECT_EQ(entries[i].bitCount, 32) << "group " << id;
    }
    for (int size : {16, 24, 32, 48, 64, 128, 256}) EXPECT_TRUE(sizes.count(size)) << id << ": " << size;

    // The smallest and the largest image (the latter stored as PNG) load
    // at their own size.
    for (int size : {16, 256}) {
      // Loaded without LR_SHARED, so the test owns the icon and has to destroy it.
      HICON icon = static_cast<HICON>(LoadImageW(dll.Module(), MAKEINTRESOURCEW(id), IMAGE_ICON, size, size, 0));
      ASSERT_NE(icon, nullptr) << id << ": " << size;
      ICONINFO info = {};
      ASSERT_TRUE(GetIconInfo(icon, &info));
      BITMAP bitmap = {};
      GetObjectW(info.hbmColor, sizeof(bitmap), &bitmap);
      EXPECT_EQ(bitmap.bmWidth, size) << id;
      // GetIconInfo creates new bitmaps for the caller. DestroyIcon does not free them, so both
      // are deleted separately.
      DeleteObject(info.hbmColor);
      DeleteObject(info.hbmMask);
      DestroyIcon(icon);
    }

    // Loaded at 32 pixels, the picture has a transparent background and an
    // opaque badge: the alpha channel is there.
    HICON icon = static_cast<HICON>(LoadImageW(dll.Module(), MAKEINTRESOURCEW(id), IMAGE_ICON, 32, 32, 0));
    ASSERT_NE(icon, nullptr) << id;
    ICONINFO info = {};
    ASSERT_TRUE(GetIconInfo(icon, &info));
    BITMAPINFO bmi = {};
    bmi.bmiHeader.biSize = sizeof(bmi.bmiHeader);
    bmi.bmiHeader.biWidth = 32;
    // A negative height asks for the top row first. At 32 bits per pixel rows need no padding, so
    // 32 x 32 DWORDs hold the picture exactly.
    bmi.bmiHeader.biHeight = -32;
    bmi.bmiHeader.biPlanes = 1;
    bmi.bmiHeader.biBitCount = 32;
    std::vector<DWORD> pixels(32 * 32);
    HDC dc = GetDC(nullptr);
    ASSERT_EQ(GetDIBits(dc, info.hbmColor, 0, 32, pixels.data(), &bmi, DIB_RGB_COLORS), 32);
    ReleaseDC(nullptr, dc);
    // Alpha is the top byte: 0xFF203040 >> 24 is 0xFF and counts as opaque, 0x80203040 counts as
    // neither. Each kind must cover more than 100 of the 1024 pixels; a picture with no alpha data
    // would have zero there throughout and fail the opaque count.
    int clear = 0, opaque = 0;
    for (DWORD p : pixels) {
      if ((p >> 24) == 0) ++clear;
      if ((p >> 24) == 0xFF) ++opaque;
    }
    EXPECT_GT(clear, 100) << id;
    EXPECT_GT(opaque, 100) << id;
    DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
    DestroyIcon(icon);
  }
}

// ---------------------------------------------------------------------------
// Log lines

// The DLL's log in "<roaming application data>\Vantrel Sync", with the
// folder made for the test when it is missing (and removed afterwards).
class LogTest : public OverlayDllTest {
 protected:
  void SetUp() override {
    wchar_t appData[MAX_PATH] = {};
    ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, 0, appData), S_OK);
    folder_ = std::wstring(appData) + L"\\Vantrel Sync";
    // Remembered before the folder is created, so that TearDown removes only a folder this test
    // made and leaves one that was already there, with its logs, alone.
    madeFolder_ = !PathExists(folder_);
    if (madeFolder_) {
      ASSERT_TRUE(CreateFolders(folder_));
    }
    // Logging is switched on before the base SetUp and so before any object is created.
    ASSERT_TRUE(registry.SetDword(HKEY_CURRENT_USER, kSettingsKey, L"ShellExtLog", 1));
    OverlayDllTest::SetUp();
    // The marker that picks out this process's lines, for example "(test.exe:1234) ". It is needed
    // because the log may already hold lines of other processes or earlier runs.
    tag_ = L"(" + CurrentProgramPath().substr(CurrentProgramPath().rfind(L'\\') + 1) + L":" +
           std::to_wstring(GetCurrentProcessId()) + L") ";
  }
  void TearDown() override {
    if (madeFolder_) RemoveTree(folder_);
  }

  // The messages this process logged, in order.
  std::vector<std::wstring> Messages() const {
    std::vector<std::wstring> messages;
    // A log that cannot be read counts as no messages, so a test may ask before anything has been
    // written.
    std::optional<std::string> bytes = ReadFileBytes(folder_ + L"\\ShellExtIO.log");
    if (!bytes) return messages;
    // The log is read as UTF-16, two bytes to a character; an odd last byte is dropped by the
    // division.
    std::wstring text(reinterpret_cast<const wchar_t*>(bytes->data()), bytes->size() / 2);
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find(L"\r\n", start);
      // A last line without a line break still counts; it runs to the end of the text.
      if (end == std::wstring::npos) end = text.size();
      const std::wstring line = text.substr(start, end - start);
      const size_t at = line.find(tag_);
      // Keeps only what follows the tag, so whatever stands before it does not enter the
      // comparison.
      if (at != std::wstring::npos) messages.push_back(line.substr(at + tag_.size()));
      start = end + 2;
    }
    return messages;
  }

  std::wstring folder_;
  bool madeFolder_ = false;
  std::wstring tag_;
};

TEST_F(LogTest, QueryInterfaceAndIsMemberOfLogTheirSteps) {
  const std::wstring rw = disk.SyncFolder(L"RW", {2, false, std::nullopt});
  const std::wstring file = disk.File(L"RW\\a.txt", "a");

  Ref<IShellIconOverlayIdentifier> readWrite;
  ASSERT_EQ(dll.Create(2, &readWrite.p), S_OK);
  Ref<IShellIconOverlayIdentifier> done;
  ASSERT_EQ(dll.Create(4, &done.p), S_OK);
  // Taken after both objects exist, so anything logged while creating them is left out of the
  // comparison.
  const size_t before = Messages().size();

  Ref<IUnknown> unknown;
  EXPECT_EQ(readWrite->QueryInterface(IID_IShellIconOverlayIdentifier, unknown.Out()), S_OK);
  Ref<IUnknown> menu;
  EXPECT_EQ(readWrite->QueryInterface(IID_IContextMenu, menu.Out()), E_NOINTERFACE);
  EXPECT_EQ(readWrite->IsMemberOf(rw.c_str(), 0), S_OK);
  EXPECT_EQ(readWrite->IsMemberOf(file.c_str(), 0), S_FALSE);
  EXPECT_EQ(done->IsMemberOf(file.c_str(), 0), S_FALSE);

  std::vector<std::wstring> messages = Messages();
  // Guards the erase below, which would run past the end if the log had become shorter.
  ASSERT_GE(messages.size(), before);
  messages.erase(messages.begin(), messages.begin() + before);
  // Seven lines for five calls: one for each QueryInterface, the refused one included, two for
  // each question to the ReadWrite overlay (the path, then the answer) and one for Done.
  const std::vector<std::wstring> expected = {
      L"IconOverlayBase::QueryInterface",
      L"IconOverlayBase::QueryInterface",
      L"ShellFolderOverlayIcon " + rw,
      L"OK",
      L"ShellFolderOverlayIcon " + file,
      L"FALSE",
      L"ShellDoneOverlayIcon " + file,  // the Done overlay logs no answer
  };
  EXPECT_EQ(messages, expected);
}

}  // namespace
}  // namespace vantrel::test
