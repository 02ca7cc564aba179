// ShellDoneOverlayIcon: the overlay of synced files in selective-sync
// folders. It differs from the folder overlays only in its membership rule,
// and logs the path but not the answer.
#include "foundation/LogFile.h"
#include "foundation/Strings.h"
#include "foundation/com/ComObject.h"
#include "overlayext/IconOverlayBase.h"
#include "overlayext/OverlayRules.h"

STDMETHODIMP ShellDoneOverlayIcon::IsMemberOf(LPCWSTR path, DWORD) {
  LogWrite(L"ShellDoneOverlayIcon %s", path);
  return ComCall(
      [&]() -> HRESULT { return IsDoneOverlayMember(WideFromNullable(path)) ? S_OK : S_FALSE; });
}
