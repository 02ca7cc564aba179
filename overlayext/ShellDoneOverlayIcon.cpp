// ShellDoneOverlayIcon: the overlay of synced files in selective-sync
// folders. It differs from the folder overlays only in its membership rule,
// and logs the path but not the answer.
#include <new>

#include "foundation/LogFile.h"
#include "foundation/Strings.h"
#include "overlayext/IconOverlayBase.h"
#include "overlayext/OverlayRules.h"

STDMETHODIMP ShellDoneOverlayIcon::IsMemberOf(LPCWSTR path, DWORD) {
  LogWrite(L"ShellDoneOverlayIcon %s", path);
  try {
    return IsDoneOverlayMember(WideFromNullable(path)) ? S_OK : S_FALSE;
  } catch (...) {  // only allocation throws here
    return E_OUTOFMEMORY;
  }
}
