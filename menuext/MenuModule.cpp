// The class table of ShellMenuExt and its DllGetClassObject export.
//
// For now it binds the context menu alone (class indices 0 and 5, the
// per-user and the machine-wide registration). The placeholder icon
// handler's developer takes this file over and adds indices 1 and 6 for
// ShellFileIcon, keeping these two bindings as they are.
#include <windows.h>

#include "foundation/com/ComServer.h"
#include "menuext/ShellContextMenu.h"

namespace {

const ClassBinding kClasses[] = {
    {&kClsidShellContextMenuUser, CreateClassFactory<ShellContextMenu>},
    {&kClsidShellContextMenuMachine, CreateClassFactory<ShellContextMenu>},
};
const ModuleDefinition kModule = MakeModuleDefinition(L"ShellExtCM.log", kClasses);

}  // namespace

extern "C" HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
  return ServeClassObject(kModule, rclsid, riid, ppv);
}
