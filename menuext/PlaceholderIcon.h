// The composition of placeholder icons. A placeholder stands for a file or
// folder that is not (yet) on this device; its icon is the shell's icon for
// the type it stands for, faded toward white, with a ring over it that
// shows how much has been downloaded. Inside a selective-sync folder a
// placeholder without a known status shows the faded icon alone.
//
// Fetching and fading a shell icon, and drawing a ring, happen once per key
// and the results stay in BitmapCache: a type key ("." + the target's text
// from its last '.', then "L" or "S") and a ring key (the percentage, then
// "L" or "S"). A cached request costs a clone, one draw and one conversion
// to an icon handle. The cache is emptied by every ShellFileIcon
// destruction, while GDI+ still runs, and also when a new entry would take
// it past kBitmapCacheCapacity entries: a host that keeps one handler alive
// would otherwise grow it without bound.
//
// What an icon shows of the placeholder (its status and whether its sync
// folder is selective) is read from disk first, once for both sizes, and
// without BitmapCacheLock: on a share that is several round trips, which
// no other icon thread of the process waits for. The lock is then held for
// the composition from the cache; it is taken before the log's lock and
// nothing takes it while holding that one.
//
// The steps themselves are static members of ShellFileIcon (FadeBitmap,
// DrawStatusCircle, CloneBitmap, the keys and the cache access), defined in
// PlaceholderIcon.cpp with the functions below.
#pragma once

#include <windows.h>
#include <gdiplus.h>

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "foundation/SyncIdentity.h"

// Keyed bitmaps, owned by the cache; a null entry reads as missing. Keys
// compare code unit by code unit (wcscmp's order). Use only with
// BitmapCacheLock held.
extern std::map<std::wstring, Gdiplus::Bitmap*> BitmapCache;
// Guards BitmapCache. Initialised during static initialisation, deleted at
// unload.
extern CRITICAL_SECTION BitmapCacheLock;

// The most entries the cache holds. Storing a new key into a full cache
// empties it first, the way a handler's destruction does, and then stores
// the key. 64 holds a folder view's worth: the rings of every fifth
// percentage in both styles (42) and a score of type keys. At most about
// 16 MiB of pixels, when every entry is a 256-pixel bitmap.
constexpr size_t kBitmapCacheCapacity = 64;

// max(lo, min(hi, value)).
inline float ClampFloat(float value, float lo, float hi) {
  const float upper = value < hi ? value : hi;
  return upper > lo ? upper : lo;
}

// The factor type icons are faded with.
constexpr float kTypeIconFade = 0.75f;

// The shell icon for the name target (which need not exist; its extension
// and the folder attribute choose the icon) as a new ARGB bitmap owned by
// the caller: large, a 256-pixel icon (on Windows Vista and 7 the stock
// folder icon for a folder, else the system's jumbo image list); small, the
// system's small icon. Null when the icon cannot be had.
Gdiplus::Bitmap* GetShellIconBitmap(const std::wstring& target, bool large, bool folder);

// What the icon of one placeholder is composed from, read from disk.
struct PlaceholderIconState {
  // The placeholder's path without its extension, with ".kvx2fldr" for a
  // folder placeholder: the name whose shell icon is shown.
  std::wstring target;
  PlaceholderStatus status;
  // The sync folder above target is in selective-sync mode: a placeholder
  // without a status then shows no ring.
  bool selective;
};

// Reads the state of the placeholder at path, whose last extensionLength
// characters (its extension) are removed to name the target: its status,
// the sync root above the target and that folder's identity. Takes no
// lock of the cache.
PlaceholderIconState ReadPlaceholderIconState(const std::wstring& path, size_t extensionLength);

// The body of ShellFileIcon::MakeLinkFileIcon: the composed icon of a
// placeholder in the large or small style, from its state. Reads nothing
// from disk; takes BitmapCacheLock.
HICON ComposePlaceholderIcon(const PlaceholderIconState& state, bool large);

// Both steps for the placeholder at path.
HICON ComposePlaceholderIcon(const std::wstring& path, size_t extensionLength, bool large);

// Deletes every cached bitmap (in key order) and empties the cache, under
// BitmapCacheLock (taken again when the caller holds it already). Needs
// GDI+ running when the cache is not empty.
void EmptyBitmapCache() noexcept;

// The cache's keys in order, and its entries' pixel memory (width × height
// × bytes per pixel of every bitmap), under BitmapCacheLock. For tests and
// the benchmark.
std::vector<std::wstring> BitmapCacheKeys();
size_t BitmapCachePixelBytes();

// True on Windows Vista and 7 (version 6.0 or 6.1), where the large folder
// icon is the stock folder icon loaded at 256 pixels.
bool UsesStockFolderIcon();

// Test hook: the module path and icon index that SHGetStockIconInfo would
// answer for the stock folder icon, so that a test can hand the loader a
// module of its own (and see that it is only read, never run). Null puts
// the shell's answer back. Not for product code.
void SetStockFolderIconForTest(const wchar_t* modulePath, int iconIndex);
