// The registration writer (see Registration.h). Registry results are Win32
// error codes, turned into this unit's bool results in WriteRow alone; the
// registry calls themselves, and the record that undoes a failed install,
// are in RegistrationLookup.
#include "foundation/com/Registration.h"

#include <shlobj.h>

#include "foundation/Settings.h"
#include "foundation/strfmt.h"
#include "foundation/com/Module.h"
#include "foundation/com/RegistrationLookup.h"

namespace {

constexpr wchar_t kMachineCommandLine[] = L"S";

// The key of one row below its root.
std::wstring RowKey(const RegistryRow& row) {
  return row.keyArg.empty() ? row.keyFormat
                            : FormatToStdWString(row.keyFormat.c_str(), row.keyArg.c_str());
}

// One row: its key created (or opened) for writing in the process's own
// registry view, its value set. False when either step fails.
bool WriteRow(const RegistryRow& row) {
  const DWORD bytes = static_cast<DWORD>((row.data.size() + 1) * sizeof(wchar_t));
  // A value that cannot be written leaves the registration as broken as a
  // missing key, so it fails the install the same way.
  return WriteRegistryValue(row.root, RowKey(row), row.valueName, row.type,
                            reinterpret_cast<const BYTE*>(row.data.c_str()),
                            bytes) == ERROR_SUCCESS;
}

}  // namespace

std::wstring GetRegisteredDllPath() {
  // The whole path: a DLL in a deep folder must not register a cut path,
  // which would name a file that does not exist.
  return RegisteredPathFor(QueryModulePath(ModuleInstance));
}

bool InstallRegistration() {
  const RegistryRow* rows = GetRegistryTable();
  // A registration that cannot be written whole leaves the registry as it
  // was. A row that this process may not write (a standard user's rows
  // under HKEY_LOCAL_MACHINE, a key whose access list refuses writes) is
  // found before anything of the earlier registration is removed.
  for (const RegistryRow* row = rows; row && row->root; ++row)
    if (!MayWriteKey(row->root, RowKey(*row))) return false;
  // Any other failure is found by the write itself: then the removal and
  // the rows before are undone.
  RegistryJournal journal;
  try {
    UninstallRegistration();
    for (const RegistryRow* row = rows; row && row->root; ++row) {
      if (!WriteRow(*row)) {
        journal.Undo();
        return false;
      }
    }
  } catch (...) {
    journal.Undo();
    throw;
  }
  SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, nullptr, nullptr);
  return true;
}

extern "C" HRESULT STDAPICALLTYPE DllInstall(BOOL install, const wchar_t* commandLine) {
  try {
    const std::wstring line = commandLine ? commandLine : L"";
    if (line == kMachineCommandLine) RegistryRoot = HKEY_LOCAL_MACHINE;
    const bool ok = install ? InstallRegistration() : UninstallRegistration();
    return ok ? S_OK : E_FAIL;
  } catch (...) {
    // Out of memory while building keys or the table: nothing may escape
    // into the installer.
    return E_FAIL;
  }
}

extern "C" HRESULT STDAPICALLTYPE DllRegisterServer() { return S_OK; }

extern "C" HRESULT STDAPICALLTYPE DllUnregisterServer() { return S_OK; }
