// Placeholder icon composition (see PlaceholderIcon.h): the bitmap cache,
// the shell icon of the target's type, the fade, the status ring and the
// composition that puts them together under BitmapCacheLock.
#include "menuext/PlaceholderIcon.h"

#include <shellapi.h>
#include <shlobj.h>
#include <shlwapi.h>
#include <commoncontrols.h>

#include <cstdint>
#include <cwchar>
#include <memory>

#include "foundation/LogFile.h"
#include "foundation/ScopedLock.h"
#include "foundation/Settings.h"
#include "foundation/SyncIdentity.h"
#include "menuext/IconBitmap.h"
#include "menuext/ShellFileIcon.h"
#include "menuext/Win32Owner.h"

std::map<std::wstring, Gdiplus::Bitmap*> BitmapCache;
CRITICAL_SECTION BitmapCacheLock;

namespace {

// Creates the cache's lock before any object of the DLL can exist and
// deletes it at unload. The map's own destructor then frees its nodes
// without touching the bitmaps: every handler's destruction has emptied it,
// and GDI+ may be gone by then.
struct BitmapCacheLockLifetime {
  BitmapCacheLockLifetime() { InitializeCriticalSection(&BitmapCacheLock); }
  ~BitmapCacheLockLifetime() { DeleteCriticalSection(&BitmapCacheLock); }
};
const BitmapCacheLockLifetime bitmapCacheLockLifetime;

// mingw's uuid library lacks the image list's interface identifier.
constexpr IID kIidImageList = {0x46EB5926, 0x582E, 0x4017,
                               {0x9F, 0xDF, 0xE8, 0x99, 0x8D, 0xAA, 0x09, 0x50}};
// SHGetImageList is exported by shell32 under this ordinal only on the
// oldest systems we serve, so it is always bound by ordinal.
constexpr WORD kShGetImageListOrdinal = 727;
using ShGetImageListFunction = HRESULT(WINAPI*)(int, REFIID, void**);

constexpr int kJumboIconSize = 256;
// The placeholder of a folder is named as if it were a file of this type.
constexpr wchar_t kFolderTypeSuffix[] = L".kvx2fldr";

// The colours and proportions of the status ring.
constexpr Gdiplus::ARGB kDiscColour = 0x96FFFFFF;   // white, alpha 150
constexpr Gdiplus::ARGB kTrackColour = 0xFFB3B3B3;  // opaque grey 179
constexpr Gdiplus::ARGB kArcColour = 0xFF00C3FF;    // opaque, red 0, green 195, blue 255
constexpr float kDiscOffset = 0.14f;
constexpr float kDiscSide = 0.7f;
constexpr float kRingOffset = 0.21f;
constexpr float kRingSide = 0.56f;
constexpr float kTrackPenWidth = 0.0625f;
constexpr float kArcPenFactor = 1.5f;
// The arc starts just before the top and runs clockwise.
constexpr float kArcStartAngle = -92.0f;

bool stockIconHooked = false;
std::wstring stockIconHookPath;
int stockIconHookIndex = 0;

// The module and icon index of the stock folder icon.
bool StockFolderIconLocation(std::wstring& modulePath, int& iconIndex) {
  if (stockIconHooked) {
    modulePath = stockIconHookPath;
    iconIndex = stockIconHookIndex;
    return true;
  }
  SHSTOCKICONINFO info{};
  info.cbSize = sizeof(info);
  if (FAILED(SHGetStockIconInfo(SIID_FOLDER, SHGSI_SYSICONINDEX, &info))) return false;
  modulePath = info.szPath;
  iconIndex = info.iIcon;
  return true;
}

// The stock folder icon at 256 pixels. The module that holds it is mapped
// as an image resource only: its code is never run, whatever module the
// shell names.
Gdiplus::Bitmap* StockFolderIconBitmap() {
  std::wstring modulePath;
  int iconIndex = 0;
  if (!StockFolderIconLocation(modulePath, iconIndex)) return nullptr;
  const HMODULE module = LoadLibraryExW(modulePath.c_str(), nullptr,
                                        LOAD_LIBRARY_AS_IMAGE_RESOURCE | LOAD_LIBRARY_AS_DATAFILE);
  if (module == nullptr) return nullptr;
  // A negative icon index names a resource identifier; only its low 16 bits
  // count (computed unsigned, so that no index overflows).
  const WORD resourceId = static_cast<WORD>(0u - static_cast<unsigned>(iconIndex));
  const DestroyIconOwner icon(static_cast<HICON>(LoadImageW(module, MAKEINTRESOURCEW(resourceId),
                                                            IMAGE_ICON, kJumboIconSize,
                                                            kJumboIconSize, LR_DEFAULTCOLOR)));
  Gdiplus::Bitmap* bitmap = icon ? IconToBitmap(icon.Get()) : nullptr;
  FreeLibrary(module);
  return bitmap;
}

Gdiplus::Bitmap* SmallShellIconBitmap(const std::wstring& target, DWORD attributes) {
  SHFILEINFOW info{};
  SHGetFileInfoW(target.c_str(), attributes, &info, sizeof(info),
                 SHGFI_ICON | SHGFI_SMALLICON | SHGFI_USEFILEATTRIBUTES);
  const DestroyIconOwner icon(info.hIcon);
  return icon ? IconToBitmap(icon.Get()) : nullptr;
}

Gdiplus::Bitmap* JumboShellIconBitmap(const std::wstring& target, DWORD attributes) {
  SHFILEINFOW info{};
  SHGetFileInfoW(target.c_str(), attributes, &info, sizeof(info),
                 SHGFI_SYSICONINDEX | SHGFI_USEFILEATTRIBUTES);
  // SHGFI_SYSICONINDEX hands out no icon; should one come all the same, it
  // is ours to destroy.
  const DestroyIconOwner infoIcon(info.hIcon);
  const HMODULE shell32 = GetModuleHandleW(L"shell32.dll");
  if (shell32 == nullptr) return nullptr;
  const auto getImageList = FunctionFromProc<ShGetImageListFunction>(
      GetProcAddress(shell32, MAKEINTRESOURCEA(kShGetImageListOrdinal)));
  if (getImageList == nullptr) return nullptr;
  IImageList* list = nullptr;
  if (FAILED(getImageList(SHIL_JUMBO, kIidImageList, reinterpret_cast<void**>(&list))) ||
      list == nullptr)
    return nullptr;
  DestroyIconOwner icon;
  const HRESULT hr = list->GetIcon(info.iIcon, ILD_NORMAL, icon.Receive());
  Gdiplus::Bitmap* bitmap = SUCCEEDED(hr) && icon ? IconToBitmap(icon.Get()) : nullptr;
  list->Release();
  return bitmap;
}

}  // namespace

bool UsesStockFolderIcon() {
  const auto atLeast = [](DWORD major, DWORD minor) {
    OSVERSIONINFOEXW version{};
    version.dwOSVersionInfoSize = sizeof(version);
    version.dwMajorVersion = major;
    version.dwMinorVersion = minor;
    DWORDLONG condition = 0;
    condition = VerSetConditionMask(condition, VER_MAJORVERSION, VER_GREATER_EQUAL);
    condition = VerSetConditionMask(condition, VER_MINORVERSION, VER_GREATER_EQUAL);
    return VerifyVersionInfoW(&version, VER_MAJORVERSION | VER_MINORVERSION, condition) != FALSE;
  };
  return atLeast(6, 0) && !atLeast(6, 2);
}

void SetStockFolderIconForTest(const wchar_t* modulePath, int iconIndex) {
  stockIconHooked = modulePath != nullptr;
  stockIconHookPath = modulePath != nullptr ? modulePath : L"";
  stockIconHookIndex = iconIndex;
}

Gdiplus::Bitmap* GetShellIconBitmap(const std::wstring& target, bool large, bool folder) {
  const DWORD attributes = folder ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
  if (large && folder && UsesStockFolderIcon()) return StockFolderIconBitmap();
  if (!large) return SmallShellIconBitmap(target, attributes);
  return JumboShellIconBitmap(target, attributes);
}

// ---------------------------------------------------------------------------
// The steps

Gdiplus::Status ShellFileIcon::FadeBitmap(Gdiplus::Bitmap* bitmap, float factor) {
  if (bitmap == nullptr) return Gdiplus::InvalidParameter;
  const float f = ClampFloat(factor, 0.0f, 1.0f);
  const Gdiplus::Rect rect(0, 0, static_cast<INT>(bitmap->GetWidth()),
                           static_cast<INT>(bitmap->GetHeight()));
  Gdiplus::BitmapData data{};
  const Gdiplus::Status locked =
      bitmap->LockBits(&rect, Gdiplus::ImageLockModeRead | Gdiplus::ImageLockModeWrite,
                       PixelFormat32bppARGB, &data);
  if (locked != Gdiplus::Ok) return locked;
  auto* pixels = static_cast<uint32_t*>(data.Scan0);
  const uint32_t stride = static_cast<uint32_t>(data.Stride);
  const auto fade = [f](uint32_t channel) {
    return static_cast<uint32_t>(static_cast<float>(channel) * (1.0f - f) + 255.0f * f) & 0xFFu;
  };
  for (uint32_t y = 0; y < data.Height; ++y) {
    for (uint32_t x = 0; x < data.Width; ++x) {
      uint32_t& pixel = pixels[(y * stride) / 4u + x];
      const uint32_t blue = fade(pixel & 0xFFu);
      const uint32_t green = fade((pixel >> 8) & 0xFFu);
      const uint32_t red = fade((pixel >> 16) & 0xFFu);
      pixel = (pixel & 0xFF000000u) | (red << 16) | (green << 8) | blue;
    }
  }
  return bitmap->UnlockBits(&data);
}

void ShellFileIcon::DrawStatusCircle(Gdiplus::Bitmap* bitmap, int32_t percent) {
  if (bitmap == nullptr || percent < 0) return;
  const float height = static_cast<float>(bitmap->GetHeight());
  const float width = static_cast<float>(bitmap->GetWidth());
  LogWrite(L"Drawing circle with %d status", percent);

  // Positions follow the width, sizes the height; every product is
  // truncated toward zero.
  const INT discAt = static_cast<INT>(width * kDiscOffset);
  const INT discSide = static_cast<INT>(height * kDiscSide);
  const INT ringAt = static_cast<INT>(width * kRingOffset);
  const INT ringSide = static_cast<INT>(height * kRingSide);
  const float trackWidth = static_cast<float>(static_cast<INT>(height * kTrackPenWidth));

  Gdiplus::Graphics graphics(bitmap);
  const Gdiplus::SolidBrush disc{Gdiplus::Color(kDiscColour)};
  graphics.FillEllipse(&disc, discAt, discAt, discSide, discSide);
  const Gdiplus::Pen track(Gdiplus::Color(kTrackColour), trackWidth);
  graphics.DrawEllipse(&track, ringAt, ringAt, ringSide, ringSide);
  const Gdiplus::Pen arc(Gdiplus::Color(kArcColour), trackWidth * kArcPenFactor);
  graphics.DrawArc(&arc, ringAt, ringAt, ringSide, ringSide, kArcStartAngle,
                   static_cast<float>(percent) / 100.0f * 360.0f);
}

Gdiplus::Bitmap* ShellFileIcon::CloneBitmap(Gdiplus::Bitmap* bitmap) {
  if (bitmap == nullptr) return nullptr;
  Gdiplus::Bitmap* copy =
      bitmap->Clone(0, 0, static_cast<INT>(bitmap->GetWidth()),
                    static_cast<INT>(bitmap->GetHeight()), bitmap->GetPixelFormat());
  if (copy != nullptr && copy->GetLastStatus() != Gdiplus::Ok) {
    delete copy;
    return nullptr;
  }
  return copy;
}

std::wstring ShellFileIcon::FileTypeIconKey(const std::wstring& target, bool large) {
  const size_t dot = target.rfind(L'.');
  std::wstring key = dot == std::wstring::npos ? std::wstring(L".") : target.substr(dot);
  key += large ? L'L' : L'S';
  return key;
}

std::wstring ShellFileIcon::ProgressOverlayKey(int32_t percent, bool large) {
  std::wstring key = std::to_wstring(percent);
  key += large ? L'L' : L'S';
  return key;
}

Gdiplus::Bitmap* ShellFileIcon::BitmapCacheFind(const std::wstring& key) {
  const auto entry = BitmapCache.find(key);
  return entry == BitmapCache.end() ? nullptr : entry->second;
}

void ShellFileIcon::BitmapCacheStore(const std::wstring& key, Gdiplus::Bitmap* bitmap) {
  const auto entry = BitmapCache.find(key);
  if (entry != BitmapCache.end()) {
    if (entry->second != bitmap) delete entry->second;
    entry->second = bitmap;
    return;
  }
  // A new key: a full cache is emptied before the entry goes in, never
  // after, so the bitmap being stored survives for the caller to draw.
  if (BitmapCache.size() >= kBitmapCacheCapacity) EmptyBitmapCache();
  try {
    BitmapCache.emplace(key, bitmap);
  } catch (...) {
    // The cache was to own it: nobody else would delete it.
    delete bitmap;
    throw;
  }
}

// ---------------------------------------------------------------------------
// The composition

HICON ShellFileIcon::MakeLinkFileIcon(const PlaceholderIconState& state, bool large) {
  return ComposePlaceholderIcon(state, large);
}

PlaceholderIconState ShellFileIcon::ReadIconState(const std::wstring& iconPath) const {
  return ReadPlaceholderIconState(iconPath, wcslen(PathFindExtensionW(path)));
}

PlaceholderIconState ReadPlaceholderIconState(const std::wstring& path, size_t extensionLength) {
  PlaceholderIconState state{std::wstring(), ReadPlaceholderStatus(path), false};
  state.target =
      path.substr(0, path.size() - (extensionLength < path.size() ? extensionLength : path.size()));
  if (state.status.isFolder) state.target += kFolderTypeSuffix;
  FolderIdentity identity{0, false, std::wstring()};
  ReadFolderIdentity(FindSyncRoot(state.target), identity);
  state.selective = identity.mode;
  return state;
}

HICON ComposePlaceholderIcon(const std::wstring& path, size_t extensionLength, bool large) {
  return ComposePlaceholderIcon(ReadPlaceholderIconState(path, extensionLength), large);
}

HICON ComposePlaceholderIcon(const PlaceholderIconState& state, bool large) {
  const std::wstring& target = state.target;
  const PlaceholderStatus& status = state.status;
  const ScopedLock lock(&BitmapCacheLock);
  const std::wstring typeKey = ShellFileIcon::FileTypeIconKey(target, large);
  Gdiplus::Bitmap* typeBitmap = ShellFileIcon::BitmapCacheFind(typeKey);
  if (typeBitmap == nullptr) {
    typeBitmap = GetShellIconBitmap(target, large, status.isFolder);
    if (typeBitmap == nullptr) return nullptr;
    ShellFileIcon::FadeBitmap(typeBitmap, kTypeIconFade);
    ShellFileIcon::BitmapCacheStore(typeKey, typeBitmap);
  }

  int32_t percent = status.percent;
  if (percent == -1) {
    // Inside a selective-sync folder an item without a status is simply
    // not downloaded: no ring.
    if (state.selective) return BitmapToIcon(typeBitmap);
    percent = 0;
  }

  const std::unique_ptr<Gdiplus::Bitmap> composed(ShellFileIcon::CloneBitmap(typeBitmap));
  // The type bitmap's last use: storing the ring below may empty the cache
  // and delete it. Only the copy and the ring are drawn from now on.
  typeBitmap = nullptr;
  if (!composed) return nullptr;
  const INT width = static_cast<INT>(composed->GetWidth());
  const INT height = static_cast<INT>(composed->GetHeight());

  const std::wstring ringKey = ShellFileIcon::ProgressOverlayKey(percent, large);
  Gdiplus::Bitmap* ring = ShellFileIcon::BitmapCacheFind(ringKey);
  if (ring == nullptr) {
    ring = NewGdiplusObject<Gdiplus::Bitmap>(width, height, composed->GetPixelFormat());
    if (ring != nullptr) {
      // A new bitmap is meant to start fully transparent; clearing makes
      // sure of it whatever memory GDI+ handed out.
      Gdiplus::Graphics(ring).Clear(Gdiplus::Color(0, 0, 0, 0));
    }
    ShellFileIcon::DrawStatusCircle(ring, percent);
    ShellFileIcon::BitmapCacheStore(ringKey, ring);
  }
  if (ring != nullptr) {
    Gdiplus::Graphics graphics(composed.get());
    graphics.DrawImage(ring, 0, 0, width, height);
  }
  return BitmapToIcon(composed.get());
}

void EmptyBitmapCache() noexcept {
  const ScopedLock lock(&BitmapCacheLock);
  for (auto& entry : BitmapCache) {
    delete entry.second;
    entry.second = nullptr;
  }
  BitmapCache.clear();
}

std::vector<std::wstring> BitmapCacheKeys() {
  const ScopedLock lock(&BitmapCacheLock);
  std::vector<std::wstring> keys;
  for (const auto& entry : BitmapCache) keys.push_back(entry.first);
  return keys;
}

size_t BitmapCachePixelBytes() {
  const ScopedLock lock(&BitmapCacheLock);
  size_t bytes = 0;
  for (const auto& entry : BitmapCache) {
    if (entry.second == nullptr) continue;
    bytes += static_cast<size_t>(entry.second->GetWidth()) * entry.second->GetHeight() *
             Gdiplus::GetPixelFormatSize(entry.second->GetPixelFormat()) / 8;
  }
  return bytes;
}
