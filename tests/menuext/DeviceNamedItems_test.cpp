// Items named like DOS devices in the context menu of ShellMenuExt.dll, as
// Explorer meets them: the real DLL loaded with LoadLibraryW, a data object
// serving the items' plain paths as CF_HDROP, real folders, files and
// streams built through the long form, and a pipe server standing in for
// the application. Such items ("aux", "lpt1", "aux.pdf.vxln") come from
// sync peers on other systems. In a plain path their last component names
// the device, under Wine as on Windows 10: its attributes read as a
// file's, and under Wine "aux" and "com1" are the serial port, whose read
// never returns wherever the machine has one. Each item must get the menu
// of what it is.
//
// A right-click that could reach a serial port runs in a child process
// that is ended when it has not answered within kChildBoundMs, so that a
// menu that hangs fails the test instead of hanging it.
//
// The install scope stays undetermined in this process (the uninstall
// entries are removed for its run), so the menu appears while the user
// pipe's mutex exists.
// test-lock: registry commandpipe appdata driveroot
// test-timeout: 400
#include <windows.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "menuext/MenuTestSupport.h"
#include "support/ChildProcess.h"
#include "support/FileCallSeam.h"
#include "support/PipeServer.h"
#include "support/RegistrySandbox.h"
#include "support/SyncFolderBuilder.h"
#include "support/TempFolder.h"
#include "support/Text.h"

namespace vantrel::test {
namespace {

// The variable through which the child learns the item it right-clicks.
constexpr wchar_t kItemVariable[] = L"VANTREL_DEVICE_TEST_ITEM";
constexpr DWORD kChildBoundMs = 120000;

const testing::Environment* const kCleanRegistry =
    testing::AddGlobalTestEnvironment(new CleanMenuRegistry);

const std::wstring kRemoveAllGrayed = std::wstring(kRemoveAllText) + L" (grayed)";
const std::vector<std::wstring> kFolderMenu = {kShareText, kSyncText, kRemoveHereText, kRemoveAllText};
const std::vector<std::wstring> kFileMenu = {kShareText, kRemoveHereText, kRemoveAllText};
const std::vector<std::wstring> kReceivingMenu = {kShareText, kCancelText, kRemoveAllGrayed};

std::string Joined(const std::vector<std::wstring>& texts) {
  std::string line;
  for (const std::wstring& text : texts) line += (line.empty() ? "" : "|") + Utf8FromWide(text);
  return line;
}

// A fresh DLL copy, the stand-in's user pipe, and the read-write,
// selective sync folder "Sel" of the user, built through the long form.
class DeviceNamedItemsTest : public testing::Test {
 protected:
  void SetUp() override {
    dll = std::make_unique<MenuDll>(dllFolder.Path());
    ASSERT_TRUE(dll->Loaded());
    server = std::make_unique<PipeServer>(kTestUserPipe, kTestUserMutex);
    ASSERT_TRUE(server->Started());
    build.SyncFolder(L"Sel", {2, true, std::nullopt});
  }

  TempFolder dllFolder;
  TempFolder tree;
  SyncFolderBuilder build{L"\\\\?\\" + tree.Path()};
  std::unique_ptr<MenuDll> dll;
  std::unique_ptr<PipeServer> server;
};

enum class Kind { Folder, File, SyncFolder, Receiving };

struct DeviceMenuCase {
  const char* name;
  const wchar_t* item;  // in "Sel"
  Kind kind;
  std::vector<std::wstring> expected;
};
void PrintTo(const DeviceMenuCase& c, std::ostream* os) { *os << c.name; }

const DeviceMenuCase kDeviceMenuCases[] = {
    {"FolderNamedLpt1", L"lpt1", Kind::Folder, kFolderMenu},
    {"FolderNamedAux", L"AUX", Kind::Folder, kFolderMenu},
    {"FolderNamedConWithExtension", L"con.d", Kind::Folder, kFolderMenu},
    {"SyncFolderNamedPrn", L"prn", Kind::SyncFolder, kFolderMenu},
    {"FileNamedCom1", L"com1.txt", Kind::File, kFileMenu},
    {"ReceivingPlaceholderNamedAux", L"aux.pdf.vxln", Kind::Receiving, kReceivingMenu},
    {"ReceivingPlaceholderNamedConWithBlank", L"con .d.vxln", Kind::Receiving, kReceivingMenu},
    {"ReceivingPlaceholderNamedNul", L"NUL.txt.vxln", Kind::Receiving, kReceivingMenu},
};

class DeviceMenuTest : public DeviceNamedItemsTest, public testing::WithParamInterface<DeviceMenuCase> {};

TEST_P(DeviceMenuTest, ItemGetsTheMenuOfWhatItIs) {
  const DeviceMenuCase& c = GetParam();
  const std::wstring relative = std::wstring(L"Sel\\") + c.item;
  switch (c.kind) {
    case Kind::Folder: build.Folder(relative); break;
    case Kind::File: build.File(relative, "x"); break;
    case Kind::SyncFolder: build.SyncFolder(relative, {2, true, std::nullopt}); break;
    case Kind::Receiving: build.Placeholder(relative, 40); break;
  }
  const std::wstring path = build.PathOf(relative).substr(4);
  RightClick click(*dll, {path});
  ASSERT_EQ(click.created, S_OK);
  EXPECT_EQ(click.queried, 6);
  EXPECT_EQ(Joined(MenuTexts(click.popup)), Joined(c.expected));
}

INSTANTIATE_TEST_SUITE_P(Names, DeviceMenuTest, testing::ValuesIn(kDeviceMenuCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The right-click of the child: the item named by kItemVariable, printed as
// one line "menu: <texts joined by |>".
TEST(DeviceNamedChild, DISABLED_RightClick) {
  wchar_t item[MAX_PATH * 2] = {};
  const DWORD length = GetEnvironmentVariableW(kItemVariable, item, MAX_PATH * 2);
  ASSERT_GT(length, 0u);
  ASSERT_LT(length, static_cast<DWORD>(MAX_PATH * 2));
  TempFolder folder;
  MenuDll childDll(folder.Path());
  ASSERT_TRUE(childDll.Loaded());
  {
    RightClick click(childDll, {item});
    ASSERT_EQ(click.created, S_OK);
    EXPECT_EQ(click.queried, 6);
    printf("menu: %s\n", Joined(MenuTexts(click.popup)).c_str());
    fflush(stdout);
  }
}

// The placeholder "aux.exe.vxln" 40 % received, deep enough that its two
// dictionary stream paths reach MAX_PATH and its "KVXDOWN" path does not,
// with only "KVXDOWN" written: the long stream paths take the long form
// for their length and are not there; the short one must take it for the
// name, or its 8-byte read goes to the serial port and never returns.
TEST_F(DeviceNamedItemsTest, DeepPlaceholderNamedAuxGetsItsMenuWithoutHanging) {
  const std::wstring name = L"aux.exe.vxln";
  const size_t length = 245;  // + ":com.vantrel.Sync" 262, + ":KVXDOWN" 253
  const size_t padding = length - tree.Path().size() - 1 - 4 - 1 - name.size();  // "\Sel\" ... "\"
  const std::wstring relative = L"Sel\\" + FolderPadding(padding) + L"\\" + name;
  const std::wstring placeholder =
      build.Placeholder(relative, kDownloadStream, DownloadBytes(40)).substr(4);
  ASSERT_EQ(length, placeholder.size());

  const ChildResult child =
      RunTestInChild("DeviceNamedChild.DISABLED_RightClick", {{kItemVariable, placeholder}}, kChildBoundMs);
  ASSERT_TRUE(child.started) << Describe(child);
  ASSERT_FALSE(child.timedOut) << "the right-click did not return: it read the device";
  EXPECT_EQ(child.exitCode, 0u) << Describe(child);
  EXPECT_NE(child.out.find("menu: " + Joined(kReceivingMenu) + "\n"), std::string::npos) << child.out;
}

}  // namespace
}  // namespace vantrel::test
