// IconOverlayBase: reference counting, interface lookup and the folder
// overlays' IsMemberOf, GetOverlayInfo and GetPriority. Every method answers
// with an HRESULT and lets nothing escape into the shell (ComCall): memory
// that cannot be had for a path string answers E_OUTOFMEMORY.
#include "overlayext/IconOverlayBase.h"

#include <shlwapi.h>

#include "foundation/LogFile.h"
#include "foundation/Strings.h"
#include "foundation/com/ComObject.h"
#include "foundation/com/Module.h"
#include "overlayext/OverlayRules.h"

RefCounter::RefCounter() : refCount(0) {}

RefCounter::~RefCounter() = default;

IconOverlayBase::IconOverlayBase(int icon, int type) : iconIndex(icon), expectedType(type) {}

IconOverlayBase::~IconOverlayBase() = default;

STDMETHODIMP IconOverlayBase::QueryInterface(REFIID riid, void** ppv) {
  LogWrite(L"IconOverlayBase::QueryInterface");
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IShellIconOverlayIdentifier)) {
    *ppv = static_cast<IShellIconOverlayIdentifier*>(this);
    AddRef();
    return S_OK;
  }
  return E_NOINTERFACE;
}

// Interlocked: the shell may hand an overlay object to more than one thread.
STDMETHODIMP_(ULONG) IconOverlayBase::AddRef() {
  return static_cast<ULONG>(InterlockedIncrement(&refCount));
}

STDMETHODIMP_(ULONG) IconOverlayBase::Release() {
  ULONG count = static_cast<ULONG>(InterlockedDecrement(&refCount));
  if (count == 0) delete this;
  return count;
}

STDMETHODIMP IconOverlayBase::IsMemberOf(LPCWSTR path, DWORD) {
  LogWrite(L"ShellFolderOverlayIcon %s", path);
  return ComCall([&]() -> HRESULT {
    const bool member = IsFolderOverlayMember(WideFromNullable(path), expectedType);
    LogWrite(member ? L"OK" : L"FALSE");
    return member ? S_OK : S_FALSE;
  });
}

STDMETHODIMP IconOverlayBase::GetOverlayInfo(LPWSTR iconFile, int cchMax, int* index,
                                             DWORD* flags) {
  return ComCall(
      [&]() { return ChooseOverlayIcon(ModulePath, iconIndex, iconFile, cchMax, index, flags); });
}

STDMETHODIMP IconOverlayBase::GetPriority(int* priority) {
  if (!priority) return E_POINTER;
  // All three overlays share the highest priority; the shell then goes by
  // the order of their identifier names.
  *priority = 0;
  return S_OK;
}
