// The context menu of ShellMenuExt.dll as Explorer meets it: the real DLL
// loaded with LoadLibraryW, objects made through DllGetClassObject, a data
// object serving real paths as CF_HDROP, real sync folders with their
// identity and status streams, and a message-mode pipe server standing in
// for the application, recording every message byte for byte.
//
// The install scope stays undetermined in this process (the uninstall
// entries are removed for its run), so the menu appears while the user
// pipe's mutex exists.
// test-lock: registry commandpipe appdata driveroot
#include <windows.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cwctype>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "menuext/MenuTestSupport.h"
#include "support/ChildProcess.h"
#include "support/FileWriter.h"
#include "support/PipeServer.h"
#include "support/RegistrySandbox.h"
#include "support/SyncFolderBuilder.h"
#include "support/TempFolder.h"
#include "support/Text.h"

namespace vantrel::test {
namespace {

const testing::Environment* const kCleanRegistry =
    testing::AddGlobalTestEnvironment(new CleanMenuRegistry);

std::string Str(const std::wstring& text) {
  const std::string bytes = Utf8FromWide(text);
  return std::to_string(bytes.size()) + ":" + bytes;
}

// The wire form of the messages, written out by hand.
std::string ShareMessage(const std::vector<std::wstring>& paths) {
  std::string files;
  for (const std::wstring& path : paths) files += Str(path);
  return "d6:actioni7e5:filesl" + files + "e4:lasti1ee";
}

std::vector<std::string> ItemMessages(int action, const std::vector<std::wstring>& paths) {
  std::vector<std::string> out;
  for (size_t i = 0; i < paths.size(); ++i) {
    const std::string last = i + 1 == paths.size() ? "4:lasti1e" : "";
    out.push_back("d6:actioni" + std::to_string(action) + "e" + last + "4:path" + Str(paths[i]) + "e");
  }
  return out;
}

std::wstring Upper(std::wstring text) {
  for (wchar_t& c : text) c = static_cast<wchar_t>(std::towupper(c));
  return text;
}

const std::wstring kLongFolder = std::wstring(200, L'd');
const std::wstring kLongFile = std::wstring(80, L'f') + L".txt";

// A fresh DLL copy, the stand-in's user pipe, and a tree of sync folders:
//   plain\file.txt                    outside any sync folder
//   rw\  (read-write, selective, the user's)
//     file.txt, sub\, idle.VXLN (no status), dl45.vxln (45 %),
//     inner\ (a sync folder of its own, not selective),
//     innerRo\ (a sync folder of its own, read-only, selective),
//     <200 d>\<80 f>.txt (a path of more than 260 characters)
//   ro\  (read-only, selective, empty owner): file.txt, idle.vxln
//   caseOwner\ (owner differs from the user in letter case): file.txt
//   nonsel\ (not selective): file.txt
//   standalone\ (a sync folder in no other)
class ContextMenuTest : public testing::Test {
 protected:
  void SetUp() override {
    dll = std::make_unique<MenuDll>(dllFolder.Path());
    ASSERT_TRUE(dll->Loaded());
    server = std::make_unique<PipeServer>(kTestUserPipe, kTestUserMutex);
    ASSERT_TRUE(server->Started());

    SyncFolderBuilder b(tree.Path());
    b.File(L"plain\\file.txt", "x");
    b.SyncFolder(L"rw", {2, true, std::nullopt});
    b.File(L"rw\\file.txt", "x");
    b.Folder(L"rw\\sub");
    b.File(L"rw\\idle.VXLN");
    b.Placeholder(L"rw\\dl45.vxln", 45);
    b.SyncFolder(L"rw\\inner", {2, false, std::nullopt});
    b.SyncFolder(L"rw\\innerRo", {1, true, std::nullopt});
    b.File(L"rw\\" + kLongFolder + L"\\" + kLongFile, "x");
    b.SyncFolder(L"ro", {1, true, std::wstring()});
    b.File(L"ro\\file.txt", "x");
    b.File(L"ro\\idle.vxln");
    b.SyncFolder(L"caseOwner", {2, true, Upper(CurrentUserName())});
    b.File(L"caseOwner\\file.txt", "x");
    b.SyncFolder(L"nonsel", {2, false, std::nullopt});
    b.File(L"nonsel\\file.txt", "x");
    b.SyncFolder(L"standalone", {2, true, std::nullopt});
  }
  void TearDown() override {
    server.reset();
    dll.reset();
  }

  std::wstring P(const std::wstring& relative) const { return tree / relative; }
  std::vector<std::wstring> Paths(const std::vector<std::wstring>& relative) const {
    std::vector<std::wstring> out;
    for (const auto& r : relative) out.push_back(P(r));
    return out;
  }

  TempFolder tree;
  TempFolder dllFolder;
  std::unique_ptr<MenuDll> dll;
  std::unique_ptr<PipeServer> server;
};

// ---------------------------------------------------------------------------
// Which items appear

struct MenuCase {
  const char* name;
  std::vector<std::wstring> selection;  // relative to the tree
  std::vector<std::wstring> expected;
};

const std::wstring kGrayedRemoveAll = std::wstring(kRemoveAllText) + L" (grayed)";

const MenuCase kMenuCases[] = {
    {"OutsideSyncFolder", {L"plain\\file.txt"}, {kShareText}},
    {"FileInReadWriteFolder", {L"rw\\file.txt"}, {kShareText, kRemoveHereText, kRemoveAllText}},
    {"FileInReadOnlyFolderWithEmptyOwner", {L"ro\\file.txt"},
     {kShareText, kRemoveHereText, kGrayedRemoveAll}},
    {"OwnerDiffersInLetterCase", {L"caseOwner\\file.txt"}, {kShareText}},
    {"NotSelective", {L"nonsel\\file.txt"}, {kShareText}},
    {"FolderInReadWriteFolder", {L"rw\\sub"},
     {kShareText, kSyncText, kRemoveHereText, kRemoveAllText}},
    {"PlaceholderInCapitalsWithoutStatus", {L"rw\\idle.VXLN"},
     {kShareText, kSyncText, kRemoveAllText}},
    {"PlaceholderWithoutStatusReadOnly", {L"ro\\idle.vxln"}, {kShareText, kSyncText, kGrayedRemoveAll}},
    {"DownloadingPlaceholderAndFile", {L"rw\\dl45.vxln", L"rw\\file.txt"},
     {kShareText, kCancelText, kRemoveHereText, kGrayedRemoveAll}},
    {"FolderAndDownloadingPlaceholder", {L"rw\\sub", L"rw\\dl45.vxln"},
     {kShareText, kSyncText, kCancelText, kRemoveHereText, kGrayedRemoveAll}},
    {"SyncFolderInNoOther", {L"standalone"}, {kShareText}},
    {"SyncFolderInsideAnotherNotSelective", {L"rw\\inner"}, {kShareText}},
    {"SyncFolderInsideAnotherItsOwnIdentity", {L"rw\\innerRo"},
     {kShareText, kSyncText, kRemoveHereText, kGrayedRemoveAll}},
    {"FirstPathMissing", {L"rw\\gone.txt", L"rw\\file.txt"}, {kShareText}},
    {"LaterPathMissing", {L"rw\\file.txt", L"rw\\gone.vxln"},
     {kShareText, kRemoveHereText, kRemoveAllText}},
};

class MenuCaseTest : public ContextMenuTest, public testing::WithParamInterface<MenuCase> {};

TEST_P(MenuCaseTest, ShowsTheItems) {
  const MenuCase& c = GetParam();
  RightClick click(*dll, Paths(c.selection));
  ASSERT_EQ(click.created, S_OK);
  EXPECT_EQ(click.queried, 6);
  EXPECT_EQ(MenuTexts(click.popup), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Selections, MenuCaseTest, testing::ValuesIn(kMenuCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ContextMenuTest, ItemsTakeOffsetIdsBitmapsAndTheInsertionPosition) {
  HMENU popup = CreatePopupMenu();
  AppendMenuW(popup, MF_STRING, 1, L"before");
  AppendMenuW(popup, MF_STRING, 2, L"after");
  Ref<IContextMenu> menu;
  ASSERT_EQ(dll->CreateMenu(menu), S_OK);
  Ref<IShellExtInit> init;
  ASSERT_EQ(menu->QueryInterface(IID_IShellExtInit, init.Out()), S_OK);
  HdropDataObject* data = HdropDataObject::Create({P(L"rw\\sub"), P(L"rw\\dl45.vxln")});
  ASSERT_EQ(init->Initialize(nullptr, data, nullptr), S_OK);
  EXPECT_EQ(menu->QueryContextMenu(popup, 1, 500, 600, CMF_NORMAL), 6);
  const auto entries = ReadMenu(popup);
  ASSERT_EQ(entries.size(), 7u);
  EXPECT_EQ(entries[0].text, L"before");
  EXPECT_EQ(entries[6].text, L"after");
  const UINT offsets[] = {1, 2, 3, 4, 5};
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(entries[1 + i].id, 500 + offsets[i]) << i;
    EXPECT_TRUE(entries[1 + i].hasBitmap) << i;
  }
  MENUINFO info = {};
  info.cbSize = sizeof(info);
  info.fMask = MIM_STYLE;
  ASSERT_TRUE(GetMenuInfo(popup, &info));
  EXPECT_EQ(info.dwStyle, static_cast<DWORD>(MNS_CHECKORBMP));
  menu.Reset();
  init.Reset();
  data->Release();
  DestroyMenu(popup);
}

TEST_F(ContextMenuTest, ItemsAskedForAtTheEndAreAppendedInOrderWithTheirBitmaps) {
  // A host that appends asks for position (UINT)-1. One object fills two
  // menus, one from position 0 and one at the end of two items of the
  // host's: the same items in the same order, each with its own bitmap,
  // and the host's items untouched.
  Ref<IContextMenu> menu;
  ASSERT_EQ(dll->CreateMenu(menu), S_OK);
  Ref<IShellExtInit> init;
  ASSERT_EQ(menu->QueryInterface(IID_IShellExtInit, init.Out()), S_OK);
  HdropDataObject* data = HdropDataObject::Create({P(L"rw\\sub"), P(L"rw\\dl45.vxln")});
  ASSERT_EQ(init->Initialize(nullptr, data, nullptr), S_OK);
  HMENU fromTop = CreatePopupMenu();
  HMENU atEnd = CreatePopupMenu();
  AppendMenuW(atEnd, MF_STRING, 1, L"before");
  AppendMenuW(atEnd, MF_STRING, 2, L"after");
  EXPECT_EQ(menu->QueryContextMenu(fromTop, 0, 500, 600, CMF_NORMAL), 6);
  EXPECT_EQ(menu->QueryContextMenu(atEnd, static_cast<UINT>(-1), 500, 600, CMF_NORMAL), 6);
  const auto top = ReadMenu(fromTop);
  const auto end = ReadMenu(atEnd);
  ASSERT_EQ(top.size(), 5u);
  ASSERT_EQ(end.size(), 7u);
  EXPECT_EQ(end[0].text, L"before");
  EXPECT_EQ(end[1].text, L"after");
  EXPECT_FALSE(end[0].hasBitmap);
  EXPECT_FALSE(end[1].hasBitmap);
  for (size_t i = 0; i < top.size(); ++i) {
    const MenuEntry& ours = end[2 + i];
    EXPECT_EQ(ours.text, top[i].text) << i;
    EXPECT_EQ(ours.id, 501 + i) << i;
    EXPECT_EQ(ours.grayed, top[i].grayed) << i;
    EXPECT_TRUE(top[i].hasBitmap) << i;
    EXPECT_EQ(ours.bitmap, top[i].bitmap) << i;
  }
  menu.Reset();
  init.Reset();
  data->Release();
  DestroyMenu(fromTop);
  DestroyMenu(atEnd);
}

// ---------------------------------------------------------------------------
// The ids the shell gives

// The folder rw\sub offers share (offset 1), sync (2), remove here (4) and
// remove everywhere (5); only those whose id lies within the range given
// are inserted, and the answer claims no id above its end.
struct IdRangeCase {
  const char* name;
  UINT firstId;
  UINT lastId;
  std::vector<UINT> ids;
  HRESULT answer;
};

const IdRangeCase kIdRangeCases[] = {
    {"AsExplorerGives", 100, 100 + 0x7FFF, {101, 102, 104, 105}, 6},
    {"ExactlyEnough", 100, 105, {101, 102, 104, 105}, 6},
    {"NoRoomForRemoveEverywhere", 100, 104, {101, 102, 104}, 5},
    {"RoomUpToCancel", 100, 103, {101, 102}, 4},
    {"RoomForShareOnly", 100, 101, {101}, 2},
    {"FirstIdOnly", 100, 100, {}, 1},
    {"LastBelowFirst", 100, 99, {}, 0},
    {"HighIds", 0x7FF0, 0x7FF3, {0x7FF1, 0x7FF2}, 4},
};

void PrintTo(const IdRangeCase& c, std::ostream* os) { *os << c.name; }

class IdRangeTest : public ContextMenuTest, public testing::WithParamInterface<IdRangeCase> {};

TEST_P(IdRangeTest, UsesNoIdAboveTheLast) {
  const IdRangeCase& c = GetParam();
  MenuRequest request;
  request.firstId = c.firstId;
  request.lastId = c.lastId;
  RightClick click(*dll, {P(L"rw\\sub")}, request);
  EXPECT_EQ(click.queried, c.answer);
  std::vector<UINT> ids;
  for (const MenuEntry& entry : ReadMenu(click.popup)) ids.push_back(entry.id);
  EXPECT_EQ(ids, c.ids);
}

INSTANTIATE_TEST_SUITE_P(Ranges, IdRangeTest, testing::ValuesIn(kIdRangeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A double-click asks only for the default verb. The menu has none: it adds
// nothing and reads neither the selection nor the disk.
class DefaultOnlyTest : public ContextMenuTest, public testing::WithParamInterface<UINT> {};

TEST_P(DefaultOnlyTest, AddsAndReadsNothing) {
  MenuRequest request;
  request.flags = GetParam();
  RightClick click(*dll, {P(L"rw\\sub"), P(L"rw\\dl45.vxln")}, request);
  EXPECT_EQ(click.queried, S_OK);
  EXPECT_EQ(GetMenuItemCount(click.popup), 0);
  EXPECT_EQ(click.data->GetDataCalls(), 0);
  // The same object still answers a full request afterwards.
  HMENU popup = CreatePopupMenu();
  EXPECT_EQ(click.menu->QueryContextMenu(popup, 0, 1, 100, CMF_NORMAL), 6);
  EXPECT_EQ(GetMenuItemCount(popup), 5);
  DestroyMenu(popup);
}

INSTANTIATE_TEST_SUITE_P(Flags, DefaultOnlyTest,
                         testing::Values(CMF_DEFAULTONLY, CMF_DEFAULTONLY | CMF_EXPLORE),
                         [](const auto& info) {
                           return std::string(info.param == CMF_DEFAULTONLY ? "DefaultOnly"
                                                                            : "DefaultOnlyExplore");
                         });

// ---------------------------------------------------------------------------
// The sharing switch

struct SwitchCase {
  const char* name;
  DWORD type;  // REG_NONE: no value
  std::vector<BYTE> data;
  bool shareShown;
};

const SwitchCase kSwitchCases[] = {
    {"Absent", REG_NONE, {}, true},
    {"DwordZero", REG_DWORD, {0, 0, 0, 0}, false},
    {"DwordOne", REG_DWORD, {1, 0, 0, 0}, true},
    {"TextZero", REG_SZ, {'0', 0, 0, 0}, true},
    {"QwordZero", REG_QWORD, {0, 0, 0, 0, 0, 0, 0, 0}, true},
};

class SwitchTest : public ContextMenuTest, public testing::WithParamInterface<SwitchCase> {};

TEST_P(SwitchTest, HidesTheShareItemOnlyForDwordZero) {
  const SwitchCase& c = GetParam();
  RegistrySandbox sandbox;
  if (c.type != REG_NONE) {
    ASSERT_TRUE(sandbox.SetValue(HKEY_CURRENT_USER, kSettingsKey, L"ShellMenuFileSharingEnable",
                                 c.type, c.data.data(), static_cast<DWORD>(c.data.size())));
  }
  const std::vector<std::wstring> share = c.shareShown ? std::vector<std::wstring>{kShareText}
                                                       : std::vector<std::wstring>{};
  {
    RightClick outside(*dll, {P(L"plain\\file.txt")});
    EXPECT_EQ(outside.queried, 6);
    EXPECT_EQ(MenuTexts(outside.popup), share);
  }
  RightClick inside(*dll, {P(L"rw\\file.txt")});
  EXPECT_EQ(inside.queried, 6);
  std::vector<std::wstring> expected = share;
  expected.push_back(kRemoveHereText);
  expected.push_back(kRemoveAllText);
  EXPECT_EQ(MenuTexts(inside.popup), expected);
}

INSTANTIATE_TEST_SUITE_P(Values, SwitchTest, testing::ValuesIn(kSwitchCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Commands

TEST_F(ContextMenuTest, ShareOfThreeItemsIsOneMessage) {
  const auto paths = Paths({L"rw\\file.txt", L"rw\\sub", L"plain\\file.txt"});
  RightClick click(*dll, paths);
  ASSERT_EQ(click.queried, 6);
  EXPECT_EQ(click.Invoke(1), S_OK);
  ASSERT_TRUE(server->WaitForConnections(1, 5000));
  EXPECT_EQ(server->Connections(), (std::vector<std::vector<std::string>>{{ShareMessage(paths)}}));
}

TEST_F(ContextMenuTest, WorkedExamplesGoOutByteForByte) {
  const std::vector<std::wstring> paths = {L"C:\\Sync\\a.txt", L"C:\\Sync\\B\u00FCcher"};
  RightClick click(*dll, paths);
  ASSERT_EQ(click.queried, 6);
  EXPECT_EQ(click.Invoke(1), S_OK);
  ASSERT_TRUE(server->WaitForConnections(1, 5000));
  EXPECT_EQ(click.Invoke(4), S_OK);
  ASSERT_TRUE(server->WaitForConnections(2, 5000));
  const auto connections = server->Connections();
  ASSERT_EQ(connections.size(), 2u);
  ASSERT_EQ(connections[0].size(), 1u);
  EXPECT_EQ(connections[0][0],
            "d6:actioni7e5:filesl13:C:\\Sync\\a.txt15:C:\\Sync\\B\xC3\xBC" "chere4:lasti1ee");
  EXPECT_EQ(connections[0][0].size(), 65u);
  ASSERT_EQ(connections[1].size(), 2u);
  EXPECT_EQ(connections[1][0], "d6:actioni5e4:path13:C:\\Sync\\a.txte");
  EXPECT_EQ(connections[1][1], "d6:actioni5e4:lasti1e4:path15:C:\\Sync\\B\xC3\xBC" "chere");
  EXPECT_EQ(connections[1][0].size(), 35u);
  EXPECT_EQ(connections[1][1].size(), 46u);
}

struct VerbCase {
  const char* name;
  UINT_PTR verb;
  HRESULT answer;
  int action;  // 0: nothing sent
};

const VerbCase kVerbCases[] = {
    {"Zero", 0, E_INVALIDARG, 0},         {"Share", 1, S_OK, 7},
    {"Download", 2, S_OK, 3},             {"Cancel", 3, S_OK, 4},
    {"RemoveHere", 4, S_OK, 5},           {"RemoveAll", 5, S_OK, 6},
    {"Six", 6, E_INVALIDARG, 0},
};

class VerbTest : public ContextMenuTest, public testing::WithParamInterface<VerbCase> {};

TEST_P(VerbTest, MapsTheOffsetToItsAction) {
  const VerbCase& c = GetParam();
  // Four items outside any sync folder: the command goes out whether or
  // not its item was shown, one message per item with "last" on the fourth.
  const auto paths = Paths({L"plain\\file.txt", L"plain", L"rw\\file.txt", L"rw\\gone.txt"});
  RightClick click(*dll, paths);
  ASSERT_EQ(click.queried, 6);
  EXPECT_EQ(click.Invoke(c.verb), c.answer);
  if (c.action == 0) {
    EXPECT_FALSE(server->WaitForConnections(1, 300));
    return;
  }
  ASSERT_TRUE(server->WaitForConnections(1, 5000));
  const std::vector<std::string> expected =
      c.action == 7 ? std::vector<std::string>{ShareMessage(paths)} : ItemMessages(c.action, paths);
  EXPECT_EQ(server->Messages(), expected);
}

INSTANTIATE_TEST_SUITE_P(Offsets, VerbTest, testing::ValuesIn(kVerbCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ContextMenuTest, StringVerbsAndMissingInfoAreRefused) {
  RightClick click(*dll, {P(L"rw\\file.txt")});
  CMINVOKECOMMANDINFO info = {};
  info.cbSize = sizeof(info);
  info.lpVerb = "open";
  EXPECT_EQ(click.menu->InvokeCommand(&info), E_INVALIDARG);
  EXPECT_EQ(click.menu->InvokeCommand(nullptr), E_INVALIDARG);
  EXPECT_FALSE(server->WaitForConnections(1, 300));
}

TEST_F(ContextMenuTest, PathOfMoreThan260CharactersIsSentWhole) {
  const std::wstring path = P(L"rw\\" + kLongFolder + L"\\" + kLongFile);
  ASSERT_GT(path.size(), 260u);
  RightClick click(*dll, {path});
  ASSERT_EQ(click.queried, 6);
  // The menu examines the whole path, as this process's own attribute
  // query sees it. Under Wine such a path works and its sync items appear;
  // on Windows (unless long paths are switched on for the host) the query
  // fails and only the share item is offered. A path cut at 260
  // characters would name no file and offer the share item alone here too.
  const bool readable = GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
  const std::vector<std::wstring> expected =
      readable ? std::vector<std::wstring>{kShareText, kRemoveHereText, kRemoveAllText}
               : std::vector<std::wstring>{kShareText};
  EXPECT_EQ(MenuTexts(click.popup), expected);
  // Whatever the menu offered, the chosen command carries the whole path.
  ASSERT_EQ(click.Invoke(1), S_OK);
  ASSERT_TRUE(server->WaitForConnections(1, 5000));
  ASSERT_EQ(click.Invoke(4), S_OK);
  ASSERT_TRUE(server->WaitForConnections(2, 5000));
  EXPECT_EQ(server->Connections(), (std::vector<std::vector<std::string>>{
                                       {ShareMessage({path})}, ItemMessages(5, {path})}));
}

// The selection's paths as DragQueryFileW gives them from the same block,
// each into a buffer of 32,771 characters: what the menu sent before it
// read the list in one walk.
std::vector<std::wstring> DragQueryFilePaths(const std::vector<std::wstring>& paths, bool wide) {
  std::vector<std::wstring> out;
  HGLOBAL block = MakeHdrop(paths, wide);
  if (block == nullptr) return out;
  const HDROP drop = static_cast<HDROP>(block);
  const UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
  std::vector<wchar_t> buffer(32771);
  for (UINT i = 0; i < count; ++i) {
    buffer[0] = L'\0';
    DragQueryFileW(drop, i, buffer.data(), static_cast<UINT>(buffer.size()));
    out.emplace_back(buffer.data());
  }
  GlobalFree(block);
  return out;
}

// A big selection, in the wide form Explorer gives and in the ANSI form of
// older programs: the paths sent are those DragQueryFileW reads, whatever
// their length and characters, in order, for the share and for the
// per-path commands alike.
class BigSelectionTest : public ContextMenuTest, public testing::WithParamInterface<bool> {};

TEST_P(BigSelectionTest, SendsThePathsDragQueryFileGives) {
  const bool wide = GetParam();
  std::vector<std::wstring> paths = {P(L"rw\\file.txt"), P(L"rw\\" + kLongFolder + L"\\" + kLongFile)};
  // Characters the ANSI code page may lack (then both sides read what the
  // conversion made of them), a path near the longest there is, and one
  // beyond it.
  paths.push_back(P(L"rw\\B\u00FCcher \u00E9t\u00E9 \u65E5\u672C.txt"));
  paths.push_back(L"C:\\" + std::wstring(32760, L'n'));
  paths.push_back(L"C:\\" + std::wstring(33000, L'o'));
  for (int i = 0; i < 3000; ++i) paths.push_back(P(L"rw\\item " + std::to_wstring(i) + L".txt"));
  const std::vector<std::wstring> expected = DragQueryFilePaths(paths, wide);
  ASSERT_EQ(expected.size(), paths.size());

  RightClick click(*dll, paths, MenuRequest(), !wide);
  ASSERT_EQ(click.queried, 6);
  EXPECT_EQ(MenuTexts(click.popup),
            (std::vector<std::wstring>{kShareText, kRemoveHereText, kRemoveAllText}));
  ASSERT_EQ(click.Invoke(1), S_OK);
  ASSERT_TRUE(server->WaitForConnections(1, 60000));
  ASSERT_EQ(click.Invoke(4), S_OK);
  ASSERT_TRUE(server->WaitForConnections(2, 60000));
  const auto connections = server->Connections();
  ASSERT_EQ(connections.size(), 2u);
  EXPECT_TRUE(connections[0] == std::vector<std::string>{ShareMessage(expected)});
  EXPECT_TRUE(connections[1] == ItemMessages(5, expected));
}

INSTANTIATE_TEST_SUITE_P(Forms, BigSelectionTest, testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "Wide" : "Ansi"); });

TEST_F(ContextMenuTest, EmptySelectionSharesAnEmptyList) {
  // A DROPFILES list with no path holds no item. Wine's DragQueryFileW
  // counts one (x64) or six (x86) there; Windows counts none.
  RightClick click(*dll, {});
  ASSERT_EQ(click.queried, 6);
  EXPECT_EQ(MenuTexts(click.popup), std::vector<std::wstring>{kShareText});
  ASSERT_EQ(click.Invoke(1), S_OK);
  ASSERT_TRUE(server->WaitForConnections(1, 5000));
  EXPECT_EQ(server->Messages(), std::vector<std::string>{"d6:actioni7e5:filesle4:lasti1ee"});
}

// A DROPFILES block as another program may hand one over: a header with
// the given list offset, drop point and width, then the list's bytes.
std::string DropFilesBlock(DWORD offset, POINT point, bool wide, const std::string& list) {
  DROPFILES header = {};
  header.pFiles = offset;
  header.pt = point;
  header.fNC = FALSE;
  header.fWide = wide ? TRUE : FALSE;
  return std::string(reinterpret_cast<const char*>(&header), sizeof(header)) + list;
}

// A path's bytes in the list, wide or ANSI (ASCII here), with its
// terminator or without.
std::string ListPath(const std::wstring& path, bool wide, bool terminated = true) {
  std::string bytes;
  for (const wchar_t c : path) {
    bytes += static_cast<char>(c & 0xFF);
    if (wide) bytes += static_cast<char>(c >> 8);
  }
  if (terminated) bytes.append(wide ? 2 : 1, '\0');
  return bytes;
}

// A drop point whose coordinates read, as list units, "C:\h" (wide: two
// characters in each) or "C:\h" followed by zeros (ANSI: the bytes of x).
POINT PointSpelling(bool wide) {
  POINT point = {};
  if (wide) {
    point.x = 'C' | (':' << 16);
    point.y = '\\' | ('h' << 16);
  } else {
    point.x = 'C' | (':' << 8) | ('\\' << 16) | ('h' << 24);
  }
  return point;
}

struct MalformedListCase {
  const char* name;
  std::string block;
  std::vector<std::wstring> expected;  // the paths the commands carry
};

void PrintTo(const MalformedListCase& c, std::ostream* os) { *os << c.name; }

const std::wstring kListedA = L"C:\\Sync\\a.txt";
const std::wstring kListedB = L"C:\\Sync\\b.txt";
constexpr DWORD kListStart = sizeof(DROPFILES);

// The paths in a block are those that lie whole in the list: a last path
// that runs to the block's end without its terminator is none, and a list
// offset into the header makes the block no list at all (its drop point
// and flags would read as a path). No block here ends with the list's
// final terminator.
const MalformedListCase kMalformedListCases[] = {
    {"WideLastPathWithoutTerminator",
     DropFilesBlock(kListStart, {}, true, ListPath(kListedA, true) + ListPath(kListedB, true, false)),
     {kListedA}},
    {"AnsiLastPathWithoutTerminator",
     DropFilesBlock(kListStart, {}, false,
                    ListPath(kListedA, false) + ListPath(kListedB, false, false)),
     {kListedA}},
    {"WideOnlyPathWithoutTerminator",
     DropFilesBlock(kListStart, {}, true, ListPath(kListedB, true, false)), {}},
    {"WideOffsetIntoTheHeader",
     DropFilesBlock(4, PointSpelling(true), true, ListPath(kListedA, true) + std::string(2, '\0')),
     {}},
    {"AnsiOffsetIntoTheHeader",
     DropFilesBlock(4, PointSpelling(false), false, ListPath(kListedA, false) + std::string(1, '\0')),
     {}},
};

class MalformedListTest : public ContextMenuTest,
                          public testing::WithParamInterface<MalformedListCase> {};

TEST_P(MalformedListTest, SendsNoPathFromOutsideTheList) {
  const MalformedListCase& c = GetParam();
  RightClick click(*dll, HdropBlock{c.block});
  ASSERT_EQ(click.queried, 6);
  EXPECT_EQ(MenuTexts(click.popup), std::vector<std::wstring>{kShareText});
  // The share, and "remove from all devices", sent whether shown or not.
  ASSERT_EQ(click.Invoke(1), S_OK);
  ASSERT_TRUE(server->WaitForConnections(1, 5000));
  ASSERT_EQ(click.Invoke(5), S_OK);
  ASSERT_TRUE(server->WaitForConnections(2, 5000));
  EXPECT_EQ(server->Connections(), (std::vector<std::vector<std::string>>{
                                       {ShareMessage(c.expected)}, ItemMessages(6, c.expected)}));
}

INSTANTIATE_TEST_SUITE_P(Blocks, MalformedListTest, testing::ValuesIn(kMalformedListCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ContextMenuTest, ServicePipeServedByAnotherAccountGetsNothing) {
  // Only the service's mutex and pipe exist, and this process serves them:
  // the menu uses the service pipe, connects, finds that its server is not
  // LocalSystem, and writes nothing.
  server.reset();
  PipeServer service(kTestServicePipe, kTestServiceMutex);
  ASSERT_TRUE(service.Started());
  RightClick click(*dll, {P(L"rw\\file.txt")});
  ASSERT_EQ(click.queried, 6);
  EXPECT_EQ(click.Invoke(1), S_OK);
  ASSERT_TRUE(service.WaitForConnections(1, 5000));
  EXPECT_TRUE(service.Messages().empty());
}

TEST_F(ContextMenuTest, NoPipeAndUndeterminedScopeShowsNothing) {
  // Both pipes are served, but neither mutex says so: to the menu there is
  // no pipe, so it neither shows nor sends anything.
  server.reset();
  PipeServer user(kTestUserPipe);
  PipeServer service(kTestServicePipe);
  ASSERT_TRUE(user.Started());
  ASSERT_TRUE(service.Started());
  RightClick click(*dll, {P(L"rw\\file.txt")});
  EXPECT_EQ(click.queried, E_NOTIMPL);
  EXPECT_EQ(GetMenuItemCount(click.popup), 0);
  EXPECT_EQ(click.Invoke(1), S_OK);
  EXPECT_EQ(click.Invoke(4), S_OK);
  EXPECT_FALSE(user.WaitForConnections(1, 500));
  EXPECT_FALSE(service.WaitForConnections(1, 0));
}

// ---------------------------------------------------------------------------
// Help texts

struct HelpCase {
  const char* name;
  UINT_PTR offset;
  UINT type;
  UINT size;
  HRESULT answer;
  std::wstring text;
};

const HelpCase kHelpCases[] = {
    {"RemoveHereWide", 4, GCS_HELPTEXTW, 64, S_OK, kRemoveHereText},
    {"RemoveHereWideCut", 4, GCS_HELPTEXTW, 7, S_OK, L"Remove"},
    {"ShareAnsi", 1, GCS_HELPTEXTA, 64, S_OK, kShareText},
    {"SyncAnsiCut", 2, GCS_HELPTEXTA, 5, S_OK, L"Sync"},
    {"VerbWide", 4, GCS_VERBW, 64, E_INVALIDARG, L""},
    {"Validate", 1, GCS_VALIDATEW, 64, E_INVALIDARG, L""},
    {"OffsetZero", 0, GCS_HELPTEXTW, 64, E_INVALIDARG, L""},
    {"OffsetSix", 6, GCS_HELPTEXTW, 64, E_INVALIDARG, L""},
};

class HelpTest : public ContextMenuTest, public testing::WithParamInterface<HelpCase> {};

TEST_P(HelpTest, AnswersHelpTextsOnly) {
  const HelpCase& c = GetParam();
  Ref<IContextMenu> menu;
  ASSERT_EQ(dll->CreateMenu(menu), S_OK);
  wchar_t wide[128] = {};
  char narrow[128] = {};
  const bool ansi = c.type == GCS_HELPTEXTA;
  CHAR* buffer = ansi ? narrow : reinterpret_cast<CHAR*>(wide);
  EXPECT_EQ(menu->GetCommandString(c.offset, c.type, nullptr, buffer, c.size), c.answer);
  if (c.answer != S_OK) return;
  EXPECT_EQ(ansi ? std::wstring(narrow, narrow + strlen(narrow)) : std::wstring(wide), c.text);
}

INSTANTIATE_TEST_SUITE_P(Requests, HelpTest, testing::ValuesIn(kHelpCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Object life

TEST_F(ContextMenuTest, QueryInterfaceIdentities) {
  Ref<IContextMenu> menu;
  ASSERT_EQ(dll->CreateMenu(menu), S_OK);
  Ref<IUnknown> unknown;
  Ref<IShellExtInit> init;
  Ref<IContextMenu> again;
  ASSERT_EQ(menu->QueryInterface(IID_IUnknown, unknown.Out()), S_OK);
  ASSERT_EQ(menu->QueryInterface(IID_IShellExtInit, init.Out()), S_OK);
  ASSERT_EQ(init->QueryInterface(IID_IContextMenu, again.Out()), S_OK);
  EXPECT_EQ(static_cast<void*>(unknown.p), static_cast<void*>(init.p));
  EXPECT_NE(static_cast<void*>(again.p), static_cast<void*>(init.p));
  EXPECT_EQ(again.p, menu.p);
  void* other = reinterpret_cast<void*>(1);
  EXPECT_EQ(menu->QueryInterface(IID_IPersistFile, &other), E_NOINTERFACE);
  EXPECT_EQ(other, nullptr);
}

TEST_F(ContextMenuTest, InitializeHoldsOnlyTheLatestDataObject) {
  Ref<IContextMenu> menu;
  ASSERT_EQ(dll->CreateMenu(menu), S_OK);
  Ref<IShellExtInit> init;
  ASSERT_EQ(menu->QueryInterface(IID_IShellExtInit, init.Out()), S_OK);
  HdropDataObject* first = HdropDataObject::Create({P(L"rw\\file.txt")});
  HdropDataObject* second = HdropDataObject::Create({P(L"plain\\file.txt")});
  EXPECT_EQ(init->Initialize(nullptr, first, nullptr), S_OK);
  EXPECT_EQ(first->References(), 2u);
  EXPECT_EQ(init->Initialize(nullptr, second, nullptr), S_OK);
  EXPECT_EQ(first->References(), 1u);
  EXPECT_EQ(second->References(), 2u);
  HMENU popup = CreatePopupMenu();
  EXPECT_EQ(menu->QueryContextMenu(popup, 0, 1, 100, CMF_NORMAL), 6);
  EXPECT_EQ(MenuTexts(popup), std::vector<std::wstring>{kShareText});
  EXPECT_EQ(init->Initialize(nullptr, nullptr, nullptr), S_OK);
  EXPECT_EQ(second->References(), 1u);
  // With no data object there is no selection to read.
  EXPECT_EQ(menu->QueryContextMenu(popup, 0, 1, 100, CMF_NORMAL), E_NOTIMPL);
  DestroyMenu(popup);
  first->Release();
  second->Release();
}

TEST_F(ContextMenuTest, EachMediumIsReleasedExactlyOnce) {
  HdropDataObject* data = HdropDataObject::Create({P(L"rw\\file.txt")});
  data->TrackReleases();
  {
    Ref<IContextMenu> menu;
    ASSERT_EQ(dll->CreateMenu(menu), S_OK);
    Ref<IShellExtInit> init;
    ASSERT_EQ(menu->QueryInterface(IID_IShellExtInit, init.Out()), S_OK);
    ASSERT_EQ(init->Initialize(nullptr, data, nullptr), S_OK);
    HMENU popup = CreatePopupMenu();
    EXPECT_EQ(menu->QueryContextMenu(popup, 0, 1, 100, CMF_NORMAL), 6);
    EXPECT_EQ(menu->QueryContextMenu(popup, 0, 1, 100, CMF_NORMAL), 6);
    EXPECT_EQ(data->ReleaseCounts(), (std::vector<int>{1, 0}));
    // A failing GetData after a good one: the earlier medium is released
    // once, and neither this call nor the destructor releases it again.
    data->FailGetData(E_OUTOFMEMORY);
    EXPECT_EQ(menu->QueryContextMenu(popup, 0, 1, 100, CMF_NORMAL), E_NOTIMPL);
    DestroyMenu(popup);
  }
  EXPECT_EQ(data->ReleaseCounts(), (std::vector<int>{1, 1}));
  EXPECT_EQ(data->References(), 1u);
  data->Release();
}

// A 16-pixel icon file of one colour, 32 bits with opaque alpha.
std::string SolidIconFile(BYTE red, BYTE green, BYTE blue) {
  const int size = 16;
  std::string out;
  auto put16 = [&](unsigned v) { out += static_cast<char>(v & 0xFF); out += static_cast<char>(v >> 8); };
  auto put32 = [&](unsigned v) { put16(v & 0xFFFF); put16(v >> 16); };
  const unsigned pixels = size * size * 4;
  const unsigned mask = size * 4;  // 1-bit rows padded to 4 bytes
  const unsigned image = 40 + pixels + mask;
  put16(0); put16(1); put16(1);                                    // ICONDIR
  out += static_cast<char>(size); out += static_cast<char>(size);  // ICONDIRENTRY
  out += '\0'; out += '\0'; put16(1); put16(32); put32(image); put32(6 + 16);
  put32(40); put32(size); put32(size * 2); put16(1); put16(32);    // BITMAPINFOHEADER
  put32(0); put32(pixels); put32(0); put32(0); put32(0); put32(0);
  for (int i = 0; i < size * size; ++i) {
    out += static_cast<char>(blue); out += static_cast<char>(green);
    out += static_cast<char>(red); out += static_cast<char>(0xFF);
  }
  out.append(mask, '\0');
  return out;
}

// The colour at the middle of a menu bitmap, as 0xAARRGGBB.
DWORD MiddlePixel(HBITMAP bitmap) {
  DIBSECTION section = {};
  if (GetObjectW(bitmap, sizeof(section), &section) != sizeof(section) || !section.dsBm.bmBits) {
    return 0;
  }
  const BITMAP& bm = section.dsBm;
  const auto* row = static_cast<const BYTE*>(bm.bmBits) + (bm.bmHeight / 2) * bm.bmWidthBytes;
  return reinterpret_cast<const DWORD*>(row)[bm.bmWidth / 2];
}

HBITMAP BitmapOfItem(HMENU menu, UINT position) {
  MENUITEMINFOW info = {};
  info.cbSize = sizeof(info);
  info.fMask = MIIM_BITMAP;
  GetMenuItemInfoW(menu, position, TRUE, &info);
  return info.hbmpItem;
}

TEST_F(ContextMenuTest, IconFileBesideTheDllReplacesItsBitmapForLaterObjects) {
  RightClick before(*dll, {P(L"rw\\file.txt")});
  ASSERT_EQ(MenuTexts(before.popup),
            (std::vector<std::wstring>{kShareText, kRemoveHereText, kRemoveAllText}));
  const DWORD builtIn = MiddlePixel(BitmapOfItem(before.popup, 1));
  ASSERT_TRUE(WriteFileBytes(dllFolder / L"menu_remove.ico", SolidIconFile(0xFF, 0, 0)));
  RightClick after(*dll, {P(L"rw\\file.txt")});
  const DWORD replaced = MiddlePixel(BitmapOfItem(after.popup, 1));
  EXPECT_EQ(replaced, 0xFFFF0000u);
  EXPECT_NE(replaced, builtIn);
  // The other bitmaps still come from the DLL.
  EXPECT_EQ(MiddlePixel(BitmapOfItem(after.popup, 2)), MiddlePixel(BitmapOfItem(before.popup, 2)));
  // The object made earlier keeps its own bitmaps.
  EXPECT_EQ(MiddlePixel(BitmapOfItem(before.popup, 1)), builtIn);
}

// ---------------------------------------------------------------------------
// Two first objects at once, in a fresh process

TEST(ContextMenuChild, DISABLED_TwoFirstObjectsOnTwoThreads) {
  TempFolder folder;
  MenuDll dll(folder.Path());
  ASSERT_TRUE(dll.Loaded());
  std::atomic<int> ready{0};
  std::wstring texts[2];
  auto run = [&](int index) {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    ++ready;
    while (ready.load() < 2) {
    }
    Ref<IContextMenu> menu;
    if (SUCCEEDED(dll.CreateMenu(menu))) {
      wchar_t text[64] = {};
      menu->GetCommandString(5, GCS_HELPTEXTW, nullptr, reinterpret_cast<CHAR*>(text), 64);
      texts[index] = text;
    }
    menu.Reset();
    CoUninitialize();
  };
  std::thread a(run, 0), b(run, 1);
  a.join();
  b.join();
  EXPECT_EQ(texts[0], kRemoveAllText);
  EXPECT_EQ(texts[1], kRemoveAllText);
}

TEST(ContextMenuOnce, TwoFirstObjectsOnTwoThreadsBothSeeTheTexts) {
  for (int i = 0; i < 3; ++i) {
    const ChildResult result = RunTestInChild("ContextMenuChild.DISABLED_TwoFirstObjectsOnTwoThreads");
    ASSERT_TRUE(result.started) << Describe(result);
    EXPECT_EQ(result.exitCode, 0u) << Describe(result);
  }
}

}  // namespace
}  // namespace vantrel::test
