// The registration writer shared by both DLLs: the exports DllInstall,
// DllRegisterServer and DllUnregisterServer, the row record in which a DLL
// lists the registry values it writes, and the writer that turns the rows
// into keys and values.
//
// Each DLL supplies two functions of its own, defined once in the DLL (the
// link resolves them; there is no registration call):
//
//   const RegistryRow* GetRegistryTable();
//     The DLL's rows, ending with a row whose root is null. Built once per
//     process in function-local static storage (safe against concurrent
//     first calls) and returned unchanged by every later call, even when
//     RegistryRoot has changed in between. Each class of the DLL gets three
//     rows: "...\CLSID\%s" with the class's name as default value,
//     "...\CLSID\%s\InprocServer32" with GetRegisteredDllPath() as default
//     value, and the same subkey's "ThreadingModel" = "Apartment", the
//     class-identifier text from ClsidStrings in keyArg. The shell-facing
//     keys (handler keys, overlay identifier keys) follow. Every row REG_SZ.
//
//   bool UninstallRegistration();
//     Deletes every key the table writes (and any further key the DLL once
//     wrote) through RegistrationLookup.h (RegDeleteKeyW, each deletion
//     recorded so that a failed install can undo the removal), subkeys
//     before their parents, passing over keys that are missing or cannot be
//     deleted, and leaving the keys that another registration still names
//     (the handler keys that both builds share, see RegistrationLookup.h;
//     the identifiers of other users' overlays). The keys of a handler's
//     path that it leaves empty go too, up to the "shellex" key. Then
//     SHChangeNotify(SHCNE_ASSOCCHANGED) and true. Called by DllInstall for
//     an uninstall and by InstallRegistration before every install.
//
// The exports DllInstall, DllRegisterServer and DllUnregisterServer live in
// the same unit as GetRegisteredDllPath, which every table calls for its
// InprocServer32 rows: that call is what brings them out of the static
// library into the DLL (an x86 link does not pull an export that only the
// .def file names). A DLL whose table did not call it would have to refer
// to DllInstall itself. This seam is independent of the class table and
// log name that a DLL gives the COM frame (foundation/com/Module.h).
//
// A process that only registers a DLL never creates the log object, so
// nothing here logs.
#pragma once

#include <windows.h>

#include <string>

// One registry value to write.
struct RegistryRow {
  // Predefined root of the value's key; null ends the table.
  HKEY root;
  // Path of the key below root; when keyArg is not empty, a format holding
  // one "%s" that keyArg fills. With an empty keyArg it is the key itself,
  // percent signs and all.
  std::wstring keyFormat;
  // Name of the value; empty for the key's default value.
  std::wstring valueName;
  // Registry value type; REG_SZ in every row of both DLLs.
  DWORD type;
  std::wstring keyArg;
  // The text stored; written with its terminating null.
  std::wstring data;
};

// Per-DLL seam (see above).
const RegistryRow* GetRegistryTable();
bool UninstallRegistration();

// Removes the DLL's registration (its result does not matter), then writes
// every row of its table under the process's own registry view. A failed
// install leaves the registry as it was: false, before anything is
// removed, when a row's key is one this process may not write (an access
// list refuses it: a standard user's rows under HKEY_LOCAL_MACHINE); false
// at the first key that cannot be created or value that cannot be written
// otherwise, with the removal and the rows before undone. The shell is not
// notified of a failed install. After the last row:
// SHChangeNotify(SHCNE_ASSOCCHANGED) and true.
bool InstallRegistration();

// The path that a DLL at modulePath registers: a path longer than 8
// characters ending in exactly "_new.dll" (case counts) registers the same
// path ending in ".dll" instead, so that an installer can register the new
// copy under the name it is about to get; every other path is registered
// unchanged.
inline std::wstring RegisteredPathFor(const std::wstring& modulePath) {
  static constexpr wchar_t kNewSuffix[] = L"_new.dll";
  constexpr size_t kNewSuffixLength = sizeof(kNewSuffix) / sizeof(wchar_t) - 1;
  if (modulePath.size() > kNewSuffixLength &&
      modulePath.compare(modulePath.size() - kNewSuffixLength, kNewSuffixLength, kNewSuffix) == 0)
    return modulePath.substr(0, modulePath.size() - kNewSuffixLength) + L".dll";
  return modulePath;
}

// RegisteredPathFor of this DLL's own file path, whole whatever its length.
std::wstring GetRegisteredDllPath();

// Exports. DllInstall(install, commandLine): the command line "S" exactly
// moves RegistryRoot to HKEY_LOCAL_MACHINE (for an uninstall as well); then
// InstallRegistration or UninstallRegistration. S_OK, or E_FAIL when the
// install failed. DllRegisterServer and DllUnregisterServer do nothing and
// answer S_OK: registration goes through DllInstall only.
extern "C" HRESULT STDAPICALLTYPE DllInstall(BOOL install, const wchar_t* commandLine);
extern "C" HRESULT STDAPICALLTYPE DllRegisterServer();
extern "C" HRESULT STDAPICALLTYPE DllUnregisterServer();
