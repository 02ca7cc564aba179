// Menu item descriptors, the selection's examination and the choice of
// items (see MenuItems.h).
#include "menuext/MenuItems.h"

#include <shlobj.h>
#include <shlwapi.h>

#include <climits>
#include <cstring>

#include "foundation/Settings.h"
#include "foundation/Strings.h"
#include "foundation/SyncIdentity.h"
#include "foundation/utilexternal.h"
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

DropFileList::DropFileList(HGLOBAL drop) noexcept : block_(drop) {
  if (block_ == nullptr) return;
  data_ = static_cast<const BYTE*>(GlobalLock(block_));
  if (data_ == nullptr) return;
  size_ = GlobalSize(block_);
  if (size_ < sizeof(DROPFILES)) return;
  DROPFILES header;
  memcpy(&header, data_, sizeof(header));
  wide_ = header.fWide != FALSE;
  first_ = header.pFiles;
  if (first_ < sizeof(DROPFILES) || first_ >= size_) return;
  nextOffset_ = first_;
  // Counted as DragQueryFileW counts: up to the first empty path. A path
  // that runs to the end of the block without its terminator is not one.
  for (size_t offset = first_;;) {
    const size_t length = LengthAt(offset);
    if (length == 0 || length == std::wstring::npos) break;
    ++count_;
    offset += (length + 1) * UnitSize();
  }
}

DropFileList::~DropFileList() {
  if (data_ != nullptr) GlobalUnlock(block_);
}

size_t DropFileList::LengthAt(size_t offset) const noexcept {
  if (wide_) {
    for (size_t at = offset; at + sizeof(wchar_t) <= size_; at += sizeof(wchar_t)) {
      // The list may start at an odd offset: read each unit by copying.
      wchar_t unit;
      memcpy(&unit, data_ + at, sizeof(unit));
      if (unit == L'\0') return (at - offset) / sizeof(wchar_t);
    }
    return std::wstring::npos;
  }
  const void* end = offset < size_ ? memchr(data_ + offset, 0, size_ - offset) : nullptr;
  return end == nullptr ? std::wstring::npos : static_cast<const BYTE*>(end) - (data_ + offset);
}

bool DropFileList::Read(UINT index, std::wstring& path) {
  path.clear();
  if (index >= count_) return false;
  if (index < nextIndex_) {
    nextIndex_ = 0;
    nextOffset_ = first_;
  }
  // Every path before index lies in the block: Count walked them.
  for (; nextIndex_ < index; ++nextIndex_) nextOffset_ += (LengthAt(nextOffset_) + 1) * UnitSize();
  const size_t length = LengthAt(nextOffset_);
  const BYTE* start = data_ + nextOffset_;
  if (wide_) {
    path.resize(length);
    memcpy(&path[0], start, length * sizeof(wchar_t));
  } else if (length <= INT_MAX) {
    // As DragQueryFileW converts an ANSI list: in the ANSI code page.
    const char* text = reinterpret_cast<const char*>(start);
    const int units = MultiByteToWideChar(CP_ACP, 0, text, static_cast<int>(length), nullptr, 0);
    path.resize(units > 0 ? units : 0);
    if (units > 0) MultiByteToWideChar(CP_ACP, 0, text, static_cast<int>(length), &path[0], units);
  }
  if (path.size() > kMaxPathLength) path.resize(kMaxPathLength);
  ++nextIndex_;
  nextOffset_ += (length + 1) * UnitSize();
  return !path.empty();
}

UINT CommandIdsAvailable(UINT firstId, UINT lastId) noexcept {
  if (lastId < firstId) return 0;
  const uint64_t room = static_cast<uint64_t>(lastId) - firstId + 1;
  return room < NextCommandOffset ? static_cast<UINT>(room) : NextCommandOffset;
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
    // A selected path past MAX_PATH, or with a trailing dot, is looked up
    // as it stands (the sync-state readers do the same with theirs).
    const DWORD attributes = GetFileAttributesW(LongPathForm(path).c_str());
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
