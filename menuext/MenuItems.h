// What the context menu offers, without COM: the five menu item
// descriptors with their command offsets, texts and bitmaps, the action
// each one sends, the examination of a selection (sync folder, identity,
// owner, folders, placeholders and their download status) and the choice
// of items that follows from it. ShellContextMenu puts the chosen items
// into the shell's menu; tests call this unit directly.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The action codes of the command pipe protocol, sent under "action".
enum class CommandAction : int32_t {
  Download = 3,
  CancelDownload = 4,
  RemoveFromThis = 5,
  RemoveFromAll = 6,
  Share = 7,
};

// One menu item. The five items are process-wide and made at load in menu
// order; each takes the current NextCommandOffset as its command offset and
// advances it, so the offsets are 1 to 5 and NextCommandOffset ends at 6.
// Their texts stay empty until LoadMenuStrings.
struct MenuItem {
  MenuItem(uint32_t bitmap, uint32_t string) noexcept;
  // text := the string table's entry stringId; utf8Text := its UTF-8 form.
  void LoadText();

  uint32_t commandOffset;
  uint32_t bitmapIndex;  // into the menu object's four bitmaps
  uint32_t stringId;     // StringId of the text
  std::string utf8Text;  // the ANSI help text (GCS_HELPTEXTA)
  std::wstring text;     // the menu text and the wide help text
};

// The offset the next descriptor takes; 6 once the five exist, which is
// also the count of command ids that QueryContextMenu reports as used.
extern uint32_t NextCommandOffset;

extern MenuItem ShareItem;
extern MenuItem DownloadItem;
extern MenuItem CancelDownloadItem;
extern MenuItem RemoveFromThisItem;
extern MenuItem RemoveFromAllItem;

constexpr size_t kMenuItemCount = 5;
// The menu bitmaps: 0 sync, 1 remove, 2 remove everywhere, 3 stop (no item
// uses it).
constexpr size_t kMenuBitmapCount = 4;

// A menu item with the action it sends and the line logged when it is added.
struct MenuCommand {
  MenuItem* item;
  CommandAction action;
  const wchar_t* addedLogLine;
};
// The five items in menu order.
extern const MenuCommand MenuCommands[kMenuItemCount];
// The item whose command offset equals offset (its whole value), or null.
const MenuCommand* FindMenuCommand(uintptr_t offset) noexcept;

// Once per process, on any number of threads at once: fills the UI string
// table, loads the user's language and takes the five menu texts from it.
// Every caller returns with the texts loaded.
void LoadMenuStrings() noexcept;

// The selected paths of a CF_HDROP block: a DROPFILES header and a list of
// NUL-ended paths, wide or ANSI (fWide), ended by an empty one. Each path
// comes out as DragQueryFileW gives it into a buffer of 32,771 characters,
// but the list is walked once: DragQueryFileW walks it from its start for
// every path, so that reading n paths with it costs n^2. Reading the paths
// in order costs each only its own length; going back starts again from
// the first. The block is locked while the object lives; nothing is read
// beyond its size.
class DropFileList {
 public:
  explicit DropFileList(HGLOBAL drop) noexcept;
  ~DropFileList();
  DropFileList(const DropFileList&) = delete;
  DropFileList& operator=(const DropFileList&) = delete;

  // The number of paths (0 for a block that is not a DROPFILES list).
  UINT Count() const noexcept { return count_; }
  // Path `index`; false (path empty) when there is none.
  bool Read(UINT index, std::wstring& path);

  // The longest path that is given whole, as DragQueryFileW's buffer holds.
  static constexpr size_t kMaxPathLength = 32770;

 private:
  // The length in characters (wide) or bytes (ANSI) of the path at byte
  // offset, or npos when the block ends before its terminator.
  size_t LengthAt(size_t offset) const noexcept;
  size_t UnitSize() const noexcept { return wide_ ? sizeof(wchar_t) : 1; }

  HGLOBAL block_ = nullptr;
  const BYTE* data_ = nullptr;
  size_t size_ = 0;
  size_t first_ = 0;
  bool wide_ = true;
  UINT count_ = 0;
  // Where path nextIndex_ starts.
  UINT nextIndex_ = 0;
  size_t nextOffset_ = 0;
};

// How many command ids from firstId on the menu may take, firstId itself
// counted: none above lastId, and no more than NextCommandOffset (the
// offsets 0 to 5). An item fits when its command offset is below this; it
// is also what QueryContextMenu answers as the count of ids used.
UINT CommandIdsAvailable(UINT firstId, UINT lastId) noexcept;

// What the menu learns from the selection.
struct SelectionSummary {
  bool inSyncFolder = false;            // the first item has a sync root above it
  bool isSelectiveFolder = false;       // that folder is in selective-sync mode
  bool isOwner = true;                  // its owner is empty or the Windows user
  bool readWrite = false;               // its type is 2
  bool anyFolder = false;               // an examined item is a directory
  bool idlePlaceholder = false;         // a placeholder without a 0..100 status
  bool downloadingPlaceholder = false;  // a placeholder with a 0..100 status
  bool otherItem = false;               // an examined item is not a placeholder

  bool OffersSyncItems() const { return inSyncFolder && isSelectiveFolder && isOwner; }
};

// Reads selected path `index` into `path`; false when it cannot be had.
using SelectionPathReader = std::function<bool(UINT index, std::wstring& path)>;

// Examines the `count` selected items in order. The first item decides the
// sync folder (found from its parent up; the item's own identity when it is
// a sync folder itself) and its identity; the examination stops at once
// when that item cannot be read, lies in no sync folder or the folder is not
// selective or not the user's, since the summary then offers the share item
// alone whatever the other items are. userName is the Windows user name the
// owner is compared with (exactly, case counts).
SelectionSummary ExamineSelection(UINT count, const SelectionPathReader& readPath,
                                  const std::wstring& userName);

// True when the file has the placeholder extension ".vxln" (any case).
bool IsPlaceholderPath(const std::wstring& path);

// The share item is hidden only when "ShellMenuFileSharingEnable" under
// root's settings key is a REG_DWORD 0 (read in the DLL's own registry
// view); a missing key or value, another type or any other number shows it.
inline constexpr wchar_t kFileSharingValue[] = L"ShellMenuFileSharingEnable";
bool IsFileSharingEnabled(HKEY root);

struct PlannedItem {
  const MenuCommand* command;
  bool grayed;
};
// The items to insert, in menu order: share (when enabled), then, when the
// summary offers them, sync (folders or idle placeholders), cancel
// (downloading placeholders), remove here (folders or other files) and
// remove everywhere (always; grayed unless the folder is read-write and no
// placeholder is downloading).
std::vector<PlannedItem> ChooseMenuItems(const SelectionSummary& summary, bool sharingEnabled);
