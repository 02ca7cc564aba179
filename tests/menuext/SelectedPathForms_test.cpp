// The menu's examination of selected paths that Win32 would refuse or cut
// in plain form: a path of MAX_PATH characters or more, and a sync folder
// named with a trailing dot. Explorer hands the menu such paths whole; the
// examination must find the item and its sync folder as they are, so that
// they get the same menu as any other. Real files and streams in a
// temporary folder, built through the long form. Windows refuses plain
// long paths in a process that is not long-path aware, where Wine accepts
// them: this program's own file calls go through FileCallSeam for that.
// The cut of a trailing dot is Wine's own, as on Windows.
// test-libs: menuext_core
// test-lock: driveroot
#include <windows.h>

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "menuext/MenuItems.h"
#include "support/FileCallSeam.h"
#include "support/SyncFolderBuilder.h"
#include "support/TempFolder.h"

namespace vantrel::test {
namespace {


std::vector<CommandAction> Offered(const std::wstring& path) {
  const SelectionSummary summary = ExamineSelection(
      1,
      [&](UINT, std::wstring& out) {
        out = path;
        return true;
      },
      CurrentUserName());
  std::vector<CommandAction> actions;
  for (const PlannedItem& item : ChooseMenuItems(summary, true)) actions.push_back(item.command->action);
  return actions;
}

enum class Kind { File, Folder, Downloading, Idle };

struct FormCase {
  const char* name;
  const wchar_t* item;  // below the temporary folder; "%D" stands for folders reaching 300 units
  Kind kind;
  std::vector<CommandAction> expected;
};
void PrintTo(const FormCase& c, std::ostream* os) { *os << c.name; }

using A = CommandAction;

// The layout:
//   Sel          read-write, selective, the user's
//   Sel\Inner.   the same, inside it, named with a trailing dot
//   Sel.         the same, named with a trailing dot
//   Plain.       a plain folder, beside the sync folder "Plain"
const FormCase kFormCases[] = {
    {"DeepFile", L"Sel\\%D\\f.txt", Kind::File, {A::Share, A::RemoveFromThis, A::RemoveFromAll}},
    {"DeepFolder", L"Sel\\%D", Kind::Folder, {A::Share, A::Download, A::RemoveFromThis, A::RemoveFromAll}},
    {"DeepDownloadingPlaceholder", L"Sel\\%D\\dl.vxln", Kind::Downloading,
     {A::Share, A::CancelDownload, A::RemoveFromAll}},
    {"DeepIdlePlaceholder", L"Sel\\%D\\idle.vxln", Kind::Idle, {A::Share, A::Download, A::RemoveFromAll}},
    {"FileInDottedSyncFolder", L"Sel.\\a\\f.txt", Kind::File, {A::Share, A::RemoveFromThis, A::RemoveFromAll}},
    {"DottedFileName", L"Sel\\a\\notes.", Kind::File, {A::Share, A::RemoveFromThis, A::RemoveFromAll}},
    {"DottedSyncFolderItself", L"Sel\\Inner.", Kind::Folder,
     {A::Share, A::Download, A::RemoveFromThis, A::RemoveFromAll}},
    {"DottedFolderOutsideSyncFolders", L"Plain.\\f.txt", Kind::File, {A::Share}},
};

class SelectedPathFormTest : public ::testing::TestWithParam<FormCase> {
 protected:
  void SetUp() override {
    build.SyncFolder(L"Sel", {2, true, std::nullopt});
    build.SyncFolder(L"Sel\\Inner.", {2, true, std::nullopt});
    build.SyncFolder(L"Sel.", {2, true, std::nullopt});
    build.SyncFolder(L"Plain", {2, true, std::nullopt});
    build.File(L"Plain\\f.txt", "x");
  }

  // The case's item, made on disk; answers its plain form.
  std::wstring Make(const FormCase& c) {
    std::wstring relative = c.item;
    const size_t at = relative.find(L"%D");
    // The deep part ends the path at 300 units, before the file name.
    if (at != std::wstring::npos) relative.replace(at, 2, FolderPadding(300 - temp.Path().size() - 1 - at));
    switch (c.kind) {
      case Kind::File: build.File(relative, "x"); break;
      case Kind::Folder: build.Folder(relative); break;
      case Kind::Downloading: build.Placeholder(relative, 45); break;
      case Kind::Idle: build.File(relative); break;
    }
    return build.PathOf(relative).substr(4);
  }

  TempFolder temp;
  SyncFolderBuilder build{L"\\\\?\\" + temp.Path()};
};

TEST_P(SelectedPathFormTest, GetsTheMenuOfItsOwnSyncFolder) {
  const std::wstring path = Make(GetParam());
  FileCallSeam seam(GetModuleHandleW(nullptr));
  ASSERT_TRUE(seam.Installed());
  EXPECT_EQ(Offered(path), GetParam().expected) << std::string(path.begin(), path.end());
}

INSTANTIATE_TEST_SUITE_P(Forms, SelectedPathFormTest, ::testing::ValuesIn(kFormCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vantrel::test
