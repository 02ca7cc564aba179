// The placeholder icon handler (see ShellFileIcon.h): its two interfaces
// and its life. The icons themselves come from PlaceholderIcon.cpp.
#include "menuext/ShellFileIcon.h"

#include <shlwapi.h>

#include <cwchar>
#include <utility>

#include "menuext/PlaceholderIcon.h"
#include "menuext/Win32Owner.h"

namespace {

// Placeholder files carry this extension (any case); nothing else is served.
constexpr wchar_t kPlaceholderExtension[] = L".vxln";

}  // namespace

ShellFileIcon::ShellFileIcon() noexcept = default;

ShellFileIcon::~ShellFileIcon() {
  // Runs before the GDI+ user member ends: the cached bitmaps go while GDI+
  // still runs, even when this is its last user.
  EmptyBitmapCache();
}

STDMETHODIMP ShellFileIcon::GetClassID(CLSID*) { return E_NOTIMPL; }
STDMETHODIMP ShellFileIcon::IsDirty() { return E_NOTIMPL; }
STDMETHODIMP ShellFileIcon::Save(LPCOLESTR, BOOL) { return E_NOTIMPL; }
STDMETHODIMP ShellFileIcon::SaveCompleted(LPCOLESTR) { return E_NOTIMPL; }
STDMETHODIMP ShellFileIcon::GetCurFile(LPOLESTR*) { return E_NOTIMPL; }

STDMETHODIMP ShellFileIcon::Load(LPCOLESTR fileName, DWORD) {
  if (fileName == nullptr) return E_POINTER;
  // A longer name is cut to 259 characters and its NUL.
  lstrcpynW(path, fileName, MAX_PATH);
  return S_OK;
}

STDMETHODIMP ShellFileIcon::GetIconLocation(UINT, LPWSTR iconFile, UINT iconFileSize, int* index,
                                            UINT* outFlags) {
  if (outFlags == nullptr) return E_POINTER;
  // No icon file to look up, and the icon changes with the download: the
  // shell must ask Extract every time.
  *outFlags = GIL_NOTFILENAME | GIL_DONTCACHE;
  // The location is no file: the empty name and index 0, so that a caller
  // that reads them back (and hands them to Extract) never reads what it
  // passed in unset.
  if (iconFile != nullptr && iconFileSize > 0) iconFile[0] = L'\0';
  if (index != nullptr) *index = 0;
  return S_OK;
}

STDMETHODIMP ShellFileIcon::Extract(LPCWSTR, UINT, HICON* largeIcon, HICON* smallIcon,
                                    UINT iconSizes) {
  const wchar_t* extension = PathFindExtensionW(path);
  if (extension == nullptr || _wcsicmp(extension, kPlaceholderExtension) != 0) return E_NOTIMPL;
  // Both out pointers are optional: a host that wants one size passes null
  // for the other. A null pointer receives nothing, and no icon is made for
  // it, so none can be left without an owner.
  DestroyIconOwner large;
  DestroyIconOwner small;
  const HRESULT hr = ComCall([&]() -> HRESULT {
    if (largeIcon == nullptr && smallIcon == nullptr) return S_OK;
    // The placeholder and its sync folder are read once, whatever sizes
    // are made from them.
    const PlaceholderIconState state = ReadIconState(path);
    if (LOWORD(iconSizes) == HIWORD(iconSizes)) {
      // One size for both: the small style once; when both are wanted the
      // small icon is its copy.
      DestroyIconOwner icon(MakeLinkFileIcon(state, false));
      if (largeIcon == nullptr) {
        small = std::move(icon);
        return S_OK;
      }
      if (smallIcon != nullptr && icon) small = DuplicateIcon(nullptr, icon.Get());
      large = std::move(icon);
      return S_OK;
    }
    if (largeIcon != nullptr) large = MakeLinkFileIcon(state, true);
    if (smallIcon != nullptr) small = MakeLinkFileIcon(state, false);
    return S_OK;
  });
  // Out of memory inside the composition: no icon, and nothing half made.
  if (FAILED(hr)) {
    large.Reset();
    small.Reset();
  }
  if (largeIcon != nullptr) *largeIcon = large.Release();
  if (smallIcon != nullptr) *smallIcon = small.Release();
  return hr;
}
