// The registration writer (see Registration.h). Registry results are Win32
// error codes, turned into this unit's bool results in WriteRow alone.
#include "foundation/com/Registration.h"

#include <shlobj.h>

#include "foundation/Settings.h"
#include "foundation/strfmt.h"
#include "foundation/com/Module.h"
#include "foundation/com/RegistrationLookup.h"

namespace {

constexpr wchar_t kMachineCommandLine[] = L"S";

// One row: its key created (or opened) for writing in the process's own
// registry view, its value set. False when either step fails.
bool WriteRow(const RegistryRow& row) {
  std::wstring key =
      row.keyArg.empty() ? row.keyFormat : FormatToStdWString(row.keyFormat.c_str(), row.keyArg.c_str());
  RegistryKeyOwner owner;
  if (RegCreateKeyExW(row.root, key.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE,
                      nullptr, &owner.key, nullptr) != ERROR_SUCCESS)
    return false;
  const DWORD bytes = static_cast<DWORD>((row.data.size() + 1) * sizeof(wchar_t));
  // A value that cannot be written leaves the registration as broken as a
  // missing key, so it fails the install the same way.
  return RegSetValueExW(owner.key, row.valueName.c_str(), 0, row.type,
                        reinterpret_cast<const BYTE*>(row.data.c_str()), bytes) == ERROR_SUCCESS;
}

}  // namespace

std::wstring GetRegisteredDllPath() {
  // The whole path: a DLL in a deep folder must not register a cut path,
  // which would name a file that does not exist.
  return RegisteredPathFor(QueryModulePath(ModuleInstance));
}

bool InstallRegistration() {
  const RegistryRow* rows = GetRegistryTable();
  UninstallRegistration();
  for (const RegistryRow* row = rows; row && row->root; ++row)
    if (!WriteRow(*row)) return false;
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
