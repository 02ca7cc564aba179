// Module state and the DLL entry points shared by both DLLs: the module
// handle and path, the once-only module start-up, the table-driven
// DllGetClassObject and the exports DllCanUnloadNow and DllMain.
//
// What each DLL supplies (the per-DLL seam)
// -----------------------------------------
// A DLL describes itself in one ModuleDefinition: the name of its log file
// and its class table, which binds class identifiers to factory functions.
// It then writes its DllGetClassObject export in one line; everything else
// comes from here. For example, in the DLL's own module file:
//
//   #include "foundation/com/ComServer.h"
//
//   namespace {
//   const ClassBinding kClasses[] = {
//       {&kClsidShellContextMenuUser, CreateClassFactory<ShellContextMenu>},
//       {&kClsidShellFileIconUser, CreateClassFactory<ShellFileIcon>},
//       ...
//   };
//   const ModuleDefinition kModule = MakeModuleDefinition(L"ShellExtCM.log", kClasses);
//   }  // namespace
//
//   STDAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
//     return ServeClassObject(kModule, rclsid, riid, ppv);
//   }
//
// The DLL's .def exports DllGetClassObject, DllCanUnloadNow and the
// registration exports undecorated. The DLL defines no DllMain of its own:
// the one here is linked in through the C runtime's reference to it, and
// DllCanUnloadNow, defined beside it, comes with it (an x86 link would not
// pull an export named only in the .def out of the static library).
// Registration rows are the registration writer's seam
// (foundation/com/Registration.h), not part of ModuleDefinition.
//
// A test program serves its own classes the same way: it makes its own
// ModuleDefinition and calls ServeClassObject with it.
#pragma once

#include <windows.h>

#include <cstddef>
#include <string>

// The DLL's own module handle, stored by DllMain at process attach; null
// in a program that calls the frame without loading a DLL.
extern HINSTANCE ModuleInstance;
// The DLL's full file path, filled once by EnsureModuleInitialized; empty
// before, and when the path cannot be had.
extern std::wstring ModulePath;

// The full file path of a module, whatever its length: GetModuleFileNameW
// with a buffer that grows until the whole path fits (up to the longest
// path Windows has). Empty on failure.
std::wstring QueryModulePath(HMODULE module);

// One class a DLL serves: its identifier and the function that makes a new
// factory for it, queried for riid (normally CreateClassFactory<T>).
struct ClassBinding {
  const GUID* clsid;
  HRESULT (*createFactory)(REFIID riid, void** ppv);
};

struct ModuleDefinition {
  // The log's file name, placed in "<roaming application data>\Vantrel Sync\"
  // ("ShellExtCM.log", "ShellExtIO.log"); null for a log object that never
  // opens a file (test programs).
  const wchar_t* logFileName;
  const ClassBinding* classes;
  size_t classCount;
};

template <size_t N>
constexpr ModuleDefinition MakeModuleDefinition(const wchar_t* logFileName,
                                                const ClassBinding (&classes)[N]) {
  return ModuleDefinition{logFileName, classes, N};
}

// The once-only module start-up: ModulePath, then the log object
// (CreateLog with the module's log file name). Runs at most once per
// process; a caller that comes while another thread runs it waits until
// it is done, so every caller returns with the path set and the log made.
// Later calls do nothing, whatever module they name.
void EnsureModuleInitialized(const ModuleDefinition& module) noexcept;

// Whether the start-up has run (or is running).
bool IsModuleInitialized() noexcept;

// The body of a DLL's DllGetClassObject: the module start-up, then a new
// factory for the class whose identifier equals rclsid in all 16 bytes,
// queried for riid. E_POINTER for a null ppv; CLASS_E_CLASSNOTAVAILABLE,
// *ppv null, for a class the module does not serve.
HRESULT ServeClassObject(const ModuleDefinition& module, REFCLSID rclsid, REFIID riid,
                         void** ppv) noexcept;

// S_FALSE while DllObjectCount is not 0, else S_OK.
STDAPI DllCanUnloadNow();

// Process attach stores the module handle; process detach destroys the log
// object (its end line is the last line the process writes). Always TRUE.
// Starts no thread and creates no window.
extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, void* reserved);
