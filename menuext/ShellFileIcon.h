// ShellFileIcon: the icon handler of placeholder files (".vxln"). Explorer
// creates one per icon request, hands it the file's path through
// IPersistFile::Load, learns from IExtractIconW::GetIconLocation that the
// icon has no file and must not be cached, and asks Extract for the icons.
// The pictures are composed in PlaceholderIcon.cpp: the faded shell icon of
// the type the placeholder stands for, with a ring for its download
// progress, from bitmaps kept in a process-wide cache.
//
// Every destruction of a handler empties that cache, before this object's
// GDI+ user goes, so that no cached bitmap outlives GDI+.
#pragma once

#include <windows.h>
#include <gdiplus.h>
#include <shlobj.h>

#include <cstdint>
#include <string>

#include "foundation/com/ComServer.h"

// mingw declares IExtractIconW without the identifier that __uuidof (and so
// the QueryInterface table) needs.
struct PlaceholderIconState;

__CRT_UUID_DECL(IExtractIconW, 0x000214FA, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00,
                0x00, 0x46)

class ShellFileIcon final : public ComObject<ShellFileIcon, IExtractIconW, IPersistFile> {
 public:
  ShellFileIcon() noexcept;
  ~ShellFileIcon() override;

  // IPersist / IPersistFile: only Load does anything.
  STDMETHODIMP GetClassID(CLSID* classId) override;
  STDMETHODIMP IsDirty() override;
  STDMETHODIMP Load(LPCOLESTR fileName, DWORD mode) override;
  STDMETHODIMP Save(LPCOLESTR fileName, BOOL remember) override;
  STDMETHODIMP SaveCompleted(LPCOLESTR fileName) override;
  STDMETHODIMP GetCurFile(LPOLESTR* fileName) override;

  // IExtractIconW. GetIconLocation needs its out-flags pointer; answering
  // S_OK it writes the location too, the empty name (into a buffer of at
  // least one character) and index 0. Extract's two out pointers are each
  // optional, and a null one receives nothing.
  STDMETHODIMP GetIconLocation(UINT flags, LPWSTR iconFile, UINT iconFileSize, int* index,
                               UINT* outFlags) override;
  STDMETHODIMP Extract(LPCWSTR file, UINT index, HICON* largeIcon, HICON* smallIcon,
                       UINT iconSizes) override;

  // What the icon of the placeholder at path is made from (its status and
  // the identity of its sync folder), read once for both sizes before any
  // composition. The extension removed from path to get the target's name
  // is the one PathFindExtensionW finds in the loaded path. Defined in
  // PlaceholderIcon.cpp.
  PlaceholderIconState ReadIconState(const std::wstring& path) const;
  // The composed icon of a placeholder in the large (256-pixel shell icon)
  // or small (system small icon) style, from its state; the caller owns
  // it. Null when no icon can be made. Defined in PlaceholderIcon.cpp.
  HICON MakeLinkFileIcon(const PlaceholderIconState& state, bool large);

  // The composition's steps (PlaceholderIcon.cpp). The cache functions
  // need BitmapCacheLock held. A store under a new key may empty the whole
  // cache first (see kBitmapCacheCapacity): a bitmap found before it must
  // not be used after it.
  static Gdiplus::Status FadeBitmap(Gdiplus::Bitmap* bitmap, float factor);
  static void DrawStatusCircle(Gdiplus::Bitmap* bitmap, int32_t percent);
  static Gdiplus::Bitmap* CloneBitmap(Gdiplus::Bitmap* bitmap);
  static std::wstring FileTypeIconKey(const std::wstring& target, bool large);
  static std::wstring ProgressOverlayKey(int32_t percent, bool large);
  static Gdiplus::Bitmap* BitmapCacheFind(const std::wstring& key);
  static void BitmapCacheStore(const std::wstring& key, Gdiplus::Bitmap* bitmap);

  // The loaded path, for tests.
  const wchar_t* LoadedPath() const { return path; }

 private:
  GdiplusUser gdiplus;
  // The path given to Load: at most 259 characters and the NUL.
  wchar_t path[MAX_PATH] = {};
};
