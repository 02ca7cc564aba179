// Menu item descriptors, the selection's examination and the choice of
// items (see MenuItems.h).
#include "menuext/MenuItems.h"

#include <shlwapi.h>

#include "foundation/Settings.h"
#include "foundation/Strings.h"
#include "foundation/SyncIdentity.h"
#include "foundation/localization/Language.h"
#include "foundation/localization/StringTable.h"
#include "menuext/Win32Owner.h"

uint32_t NextCommandOffset = 1;

// Defined in menu order: their constructors run in this order at load and
// number them 1 to 5.
MenuItem ShareItem(0, StrShareWith);
MenuItem DownloadItem(0, StrSyncToThisDevice);
MenuItem CancelDownloadItem(0, StrCancelReceiving);
MenuItem RemoveFromThisItem(1, StrRemoveFromThisDevice);
MenuItem RemoveFromAllItem(2, StrRemoveFromAllDevices);

const MenuCommand MenuCommands[kMenuItemCount] = {
    {&ShareItem, CommandAction::Share, L"Added menu item - share with sync"},
    {&DownloadItem, CommandAction::Download, L"Added menu item - download"},
    {&CancelDownloadItem, CommandAction::CancelDownload, L"Added menu item - cancel downloading"},
    {&RemoveFromThisItem, CommandAction::RemoveFromThis, L"Added menu item - remove from this"},
    {&RemoveFromAllItem, CommandAction::RemoveFromAll, L"Added menu item - remove from all"},
};

MenuItem::MenuItem(uint32_t bitmap, uint32_t string) noexcept
    : commandOffset(NextCommandOffset++), bitmapIndex(bitmap), stringId(string) {}

void MenuItem::LoadText() {
  text = GetTableString(stringId);
  utf8Text = WideToUtf8(text);
}

const MenuCommand* FindMenuCommand(uintptr_t offset) noexcept {
  for (const MenuCommand& command : MenuCommands) {
    if (command.item->commandOffset == offset) return &command;
  }
  return nullptr;
}

namespace {

INIT_ONCE menuStringsOnce = INIT_ONCE_STATIC_INIT;

BOOL CALLBACK FillMenuStrings(PINIT_ONCE, PVOID, PVOID*) {
  try {
    InitStringTable();
    LoadLanguage(kNoLanguageCode);
    UseStringTableForByteSizeUnits();
    for (const MenuCommand& command : MenuCommands) command.item->LoadText();
  } catch (...) {
    // Out of memory while filling: the texts that were loaded stay; the
    // others are empty. Filling is not retried.
  }
  return TRUE;
}

}  // namespace

void LoadMenuStrings() noexcept {
  // A second first object on another thread waits here until the texts
  // are complete.
  InitOnceExecuteOnce(&menuStringsOnce, FillMenuStrings, nullptr, nullptr);
}

bool IsPlaceholderPath(const std::wstring& path) {
  return _wcsicmp(PathFindExtensionW(path.c_str()), L".vxln") == 0;
}

SelectionSummary ExamineSelection(UINT count, const SelectionPathReader& readPath,
                                  const std::wstring& userName) {
  SelectionSummary summary;
  std::wstring path;
  for (UINT i = 0; i < count; ++i) {
    if (!readPath(i, path)) {
      if (i == 0) break;
      continue;
    }
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      // An unreadable first item leaves the selection without a sync root:
      // the other items cannot change the menu.
      if (i == 0) break;
      continue;
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) summary.anyFolder = true;

    if (i == 0) {
      const std::wstring root = FindSyncRoot(path);
      if (root.empty()) break;
      summary.inSyncFolder = true;
      FolderIdentity identity{0, false, std::wstring()};
      // A sync folder of its own carries its own identity; a failed read
      // leaves the defaults, which are not selective.
      ReadFolderIdentity(HasSyncId(path) ? path : root, identity);
      summary.isSelectiveFolder = identity.mode;
      summary.readWrite = identity.type == 2;
      if (!identity.owner.empty() && identity.owner != userName) summary.isOwner = false;
      if (!summary.isSelectiveFolder || !summary.isOwner) break;
    }

    if (IsPlaceholderPath(path)) {
      const int32_t percent = ReadPlaceholderStatus(path).percent;
      if (percent >= 0 && percent <= 100) {
        summary.downloadingPlaceholder = true;
      } else {
        summary.idlePlaceholder = true;
      }
    } else {
      summary.otherItem = true;
    }
  }
  return summary;
}

bool IsFileSharingEnabled(HKEY root) {
  RegCloseKeyOwner key;
  if (RegOpenKeyExW(root, kSettingsKeyPath, 0, KEY_READ, key.Receive()) != ERROR_SUCCESS) return true;
  DWORD value = 1;
  DWORD type = 0;
  DWORD size = sizeof(value);
  const LONG result = RegQueryValueExW(key.Get(), kFileSharingValue, nullptr, &type,
                                       reinterpret_cast<BYTE*>(&value), &size);
  return !(result == ERROR_SUCCESS && type == REG_DWORD && size == sizeof(value) && value == 0);
}

std::vector<PlannedItem> ChooseMenuItems(const SelectionSummary& summary, bool sharingEnabled) {
  std::vector<PlannedItem> items;
  if (sharingEnabled) items.push_back({&MenuCommands[0], false});
  if (summary.OffersSyncItems()) {
    if (summary.anyFolder || summary.idlePlaceholder) items.push_back({&MenuCommands[1], false});
    if (summary.downloadingPlaceholder) items.push_back({&MenuCommands[2], false});
    if (summary.anyFolder || summary.otherItem) items.push_back({&MenuCommands[3], false});
    items.push_back({&MenuCommands[4], !summary.readWrite || summary.downloadingPlaceholder});
  }
  return items;
}
