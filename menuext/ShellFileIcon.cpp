// The placeholder icon handler (see ShellFileIcon.h): its two interfaces
// and its life. The icons themselves come from PlaceholderIcon.cpp.
#include "menuext/ShellFileIcon.h"

#include <shlwapi.h>

#include <cwchar>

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

STDMETHODIMP ShellFileIcon::GetIconLocation(UINT, LPWSTR, UINT, int*, UINT* outFlags) {
  if (outFlags == nullptr) return E_POINTER;
  // No icon file to look up, and the icon changes with the download: the
  // shell must ask Extract every time.
  *outFlags = GIL_NOTFILENAME | GIL_DONTCACHE;
  return S_OK;
}

STDMETHODIMP ShellFileIcon::Extract(LPCWSTR, UINT, HICON* largeIcon, HICON* smallIcon,
                                    UINT iconSizes) {
  if (largeIcon == nullptr || smallIcon == nullptr) return E_POINTER;
  const wchar_t* extension = PathFindExtensionW(path);
  if (extension == nullptr || _wcsicmp(extension, kPlaceholderExtension) != 0) return E_NOTIMPL;
  const HRESULT hr = ComCall([&]() -> HRESULT {
    const std::wstring file(path);
    if (LOWORD(iconSizes) == HIWORD(iconSizes)) {
      // One size for both: the small style once, the small icon its copy.
      DestroyIconOwner icon(MakeLinkFileIcon(file, false));
      const HICON copy = icon ? DuplicateIcon(nullptr, icon.Get()) : nullptr;
      *largeIcon = icon.Release();
      *smallIcon = copy;
      return S_OK;
    }
    DestroyIconOwner large(MakeLinkFileIcon(file, true));
    const HICON small = MakeLinkFileIcon(file, false);
    *largeIcon = large.Release();
    *smallIcon = small;
    return S_OK;
  });
  // Out of memory inside the composition: no icon, and nothing half made.
  if (FAILED(hr)) {
    *largeIcon = nullptr;
    *smallIcon = nullptr;
  }
  return hr;
}
