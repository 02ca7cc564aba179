// Module state, the module start-up and the DLL entry points (see
// Module.h). DllMain and DllCanUnloadNow share this unit on purpose: the C
// runtime's reference to DllMain brings the unit into every DLL, and the
// export comes with it.
#include "foundation/com/Module.h"

#include <vector>

#include "foundation/LogFile.h"
#include "foundation/com/ObjectCount.h"

HINSTANCE ModuleInstance = nullptr;
std::wstring ModulePath;

std::wstring QueryModulePath(HMODULE module) {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD size = static_cast<DWORD>(buffer.size());
    const DWORD n = GetModuleFileNameW(module, buffer.data(), size);
    if (n == 0) return std::wstring();
    // A path that fills the buffer may have been cut: try a larger one.
    if (n < size) return std::wstring(buffer.data(), n);
    if (size >= 32768) return std::wstring();
    buffer.resize(size * 2);
  }
}

namespace {

INIT_ONCE moduleStartUp = INIT_ONCE_STATIC_INIT;
volatile LONG moduleInitialized = 0;

BOOL CALLBACK RunModuleStartUp(PINIT_ONCE, PVOID parameter, PVOID*) {
  const auto* module = static_cast<const ModuleDefinition*>(parameter);
  InterlockedExchange(&moduleInitialized, 1);
  try {
    if (ModulePath.empty()) ModulePath = QueryModulePath(ModuleInstance);
  } catch (...) {
    // Out of memory: the path stays empty, which callers handle.
  }
  CreateLog(module->logFileName);
  return TRUE;
}

}  // namespace

void EnsureModuleInitialized(const ModuleDefinition& module) noexcept {
  InitOnceExecuteOnce(&moduleStartUp, RunModuleStartUp, const_cast<ModuleDefinition*>(&module),
                      nullptr);
}

bool IsModuleInitialized() noexcept {
  return InterlockedCompareExchange(&moduleInitialized, 0, 0) != 0;
}

HRESULT ServeClassObject(const ModuleDefinition& module, REFCLSID rclsid, REFIID riid,
                         void** ppv) noexcept {
  EnsureModuleInitialized(module);
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  for (size_t i = 0; i < module.classCount; ++i) {
    if (IsEqualGUID(rclsid, *module.classes[i].clsid)) {
      return module.classes[i].createFactory(riid, ppv);
    }
  }
  return CLASS_E_CLASSNOTAVAILABLE;
}

STDAPI DllCanUnloadNow() { return DllObjectCountNow() == 0 ? S_OK : S_FALSE; }

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, void*) {
  switch (reason) {
    case DLL_PROCESS_ATTACH:
      ModuleInstance = instance;
      break;
    case DLL_PROCESS_DETACH:
      DestroyLogAtProcessDetach();
      break;
    default:
      break;
  }
  return TRUE;
}
