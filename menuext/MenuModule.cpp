// The class table of ShellMenuExt and its DllGetClassObject export: class
// indices 0 and 5 (the per-user and the machine-wide registration) make the
// context menu, 1 and 6 the placeholder icon handler. Both identifiers of
// each class are served whatever the settings root: which one the shell
// asks for depends only on how the DLL was registered. Any other class
// answers CLASS_E_CLASSNOTAVAILABLE.
#include <windows.h>

#include "foundation/com/ComServer.h"
#include "menuext/ShellContextMenu.h"
#include "menuext/ShellFileIcon.h"

namespace {

const ClassBinding kClasses[] = {
    {&kClsidShellContextMenuUser, CreateClassFactory<ShellContextMenu>},
    {&kClsidShellContextMenuMachine, CreateClassFactory<ShellContextMenu>},
    {&kClsidShellFileIconUser, CreateClassFactory<ShellFileIcon>},
    {&kClsidShellFileIconMachine, CreateClassFactory<ShellFileIcon>},
};
const ModuleDefinition kModule = MakeModuleDefinition(L"ShellExtCM.log", kClasses);

}  // namespace

extern "C" HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
  return ServeClassObject(kModule, rclsid, riid, ppv);
}
