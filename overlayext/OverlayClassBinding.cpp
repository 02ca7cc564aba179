// The class table of ShellOverlayExt: which class identifier makes which
// overlay (indices 2, 3 and 4 of the shared class-identifier scheme), and
// the DLL's own export GetExtVersion. Note that class index and icon index
// differ: read-write is class 2 with icon 2, read-only class 3 with icon 1,
// Done class 4 with icon 0.
#include <windows.h>

#include "foundation/com/ComServer.h"
#include "overlayext/IconOverlayBase.h"

extern "C" HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
  EnsureModuleInitialized();
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (IsEqualCLSID(rclsid, ClsidRWFolderOverlay))
    return CreateClassFactory<ShellRWFolderOverlayIcon>(riid, ppv);
  if (IsEqualCLSID(rclsid, ClsidROFolderOverlay))
    return CreateClassFactory<ShellROFolderOverlayIcon>(riid, ppv);
  if (IsEqualCLSID(rclsid, ClsidDoneOverlay))
    return CreateClassFactory<ShellDoneOverlayIcon>(riid, ppv);
  return CLASS_E_CLASSNOTAVAILABLE;
}

// The extension interface version, 2. Nothing in the system calls it; a
// null pointer answers E_POINTER rather than crashing the caller.
extern "C" HRESULT STDAPICALLTYPE GetExtVersion(UINT32* version) {
  if (!version) return E_POINTER;
  *version = 2;
  return S_OK;
}
