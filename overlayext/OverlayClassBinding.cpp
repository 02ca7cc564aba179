// The class table of ShellOverlayExt: which class identifier makes which
// overlay (indices 2, 3 and 4 of the shared class-identifier scheme), the
// DLL's log file, and the DLL's own export GetExtVersion. Class index and
// icon index differ: read-write is class 2 with icon 2, read-only class 3
// with icon 1, Done class 4 with icon 0 (the icon indices follow the order
// of the icon groups in the DLL).
#include <windows.h>

#include "foundation/com/ComServer.h"
#include "overlayext/IconOverlayBase.h"

namespace {

const ClassBinding kClasses[] = {
    {&kClsidShellRWFolderOverlayIcon, CreateClassFactory<ShellRWFolderOverlayIcon>},
    {&kClsidShellROFolderOverlayIcon, CreateClassFactory<ShellROFolderOverlayIcon>},
    {&kClsidShellDoneOverlayIcon, CreateClassFactory<ShellDoneOverlayIcon>},
};
const ModuleDefinition kModule = MakeModuleDefinition(L"ShellExtIO.log", kClasses);

}  // namespace

extern "C" HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
  return ServeClassObject(kModule, rclsid, riid, ppv);
}

// The extension interface version, 2. Nothing in the system calls it; a
// null pointer answers E_POINTER rather than crashing the caller.
extern "C" HRESULT STDAPICALLTYPE GetExtVersion(UINT32* version) {
  if (!version) return E_POINTER;
  *version = 2;
  return S_OK;
}
