// RegistrationProbe.dll: a test fixture that carries the shared
// registration writer with a table chosen by the test, so that the writer's
// rules (default values, percent signs in plain keys, keys and values that
// cannot be written, an empty table, a table kept across two installs) can
// be shown through the real DllInstall export without touching the
// product's own rows. The environment variable VANTREL_PROBE_TABLE names
// the table when GetRegistryTable first runs in a loaded copy; every row
// lies below HKEY_CURRENT_USER\Software\VantrelTest\RegistrationProbe.
//
// UninstallRegistration removes the keys of its table and that key, the
// way the product's removers do (through the writer's recorded deletions,
// so that a failed install puts them back), and counts its calls in the DWORD
// "UninstallCount" of HKEY_CURRENT_USER\Software\VantrelTest\RegistrationProbeLog,
// so a test sees that the writer called it.
#include <windows.h>

#include <string>
#include <vector>

#include "foundation/Settings.h"
#include "foundation/com/Registration.h"
#include "foundation/com/RegistrationLookup.h"
#include "foundation/strfmt.h"

namespace {

constexpr wchar_t kBase[] = L"Software\\VantrelTest\\RegistrationProbe";
constexpr wchar_t kLog[] = L"Software\\VantrelTest\\RegistrationProbeLog";

std::wstring TableName() {
  wchar_t name[64] = {};
  DWORD n = GetEnvironmentVariableW(L"VANTREL_PROBE_TABLE", name, 64);
  return n > 0 && n < 64 ? name : L"";
}

std::vector<RegistryRow> BuildRows() {
  const std::wstring base = kBase;
  const std::wstring table = TableName();
  std::vector<RegistryRow> rows;
  if (table == L"values") {
    rows.push_back({HKEY_CURRENT_USER, base + L"\\%s", L"", REG_SZ, L"{Arg}", L"default text"});
    rows.push_back({HKEY_CURRENT_USER, base + L"\\%s\\Sub", L"Named", REG_SZ, L"{Arg}", L"named text"});
    rows.push_back({HKEY_CURRENT_USER, base + L"\\100%done", L"", REG_SZ, L"", L"percent kept"});
    rows.push_back({HKEY_CURRENT_USER, base + L"\\Dll", L"", REG_SZ, L"", GetRegisteredDllPath()});
  } else if (table == L"badkey") {
    rows.push_back({HKEY_CURRENT_USER, base + L"\\Before", L"", REG_SZ, L"", L"written"});
    // A key name component may hold at most 255 characters (Wine takes
    // 256): 300 cannot be created anywhere.
    rows.push_back({HKEY_CURRENT_USER, base + L"\\" + std::wstring(300, L'k'), L"", REG_SZ, L"", L"x"});
    rows.push_back({HKEY_CURRENT_USER, base + L"\\After", L"", REG_SZ, L"", L"not written"});
  } else if (table == L"badvalue") {
    rows.push_back({HKEY_CURRENT_USER, base + L"\\Before", L"", REG_SZ, L"", L"written"});
    // A value name may hold at most 16,383 characters: the key is created,
    // the value cannot be set.
    rows.push_back({HKEY_CURRENT_USER, base + L"\\Value", std::wstring(16384, L'v'), REG_SZ, L"", L"x"});
    rows.push_back({HKEY_CURRENT_USER, base + L"\\After", L"", REG_SZ, L"", L"not written"});
  } else if (table == L"root") {
    // The root as it is when the table is built; a later DllInstall with
    // "S" must not rebuild the table.
    rows.push_back({RegistryRoot, base + L"\\Root", L"", REG_SZ, L"", L"first"});
  }
  // Any other name: the empty table.
  rows.push_back({nullptr, L"", L"", 0, L"", L""});
  return rows;
}

}  // namespace

const RegistryRow* GetRegistryTable() {
  static const std::vector<RegistryRow> rows = BuildRows();
  return rows.data();
}

bool UninstallRegistration() {
  // The table's keys in reverse order: a subkey's row follows its parent's.
  const RegistryRow* rows = GetRegistryTable();
  size_t count = 0;
  while (rows[count].root) ++count;
  for (size_t i = count; i-- > 0;) {
    const RegistryRow& row = rows[i];
    DeleteRegistryKey(row.root, row.keyArg.empty()
                                    ? row.keyFormat
                                    : FormatToStdWString(row.keyFormat.c_str(), row.keyArg.c_str()));
  }
  DeleteRegistryKey(HKEY_CURRENT_USER, kBase);
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, kLog, 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr, &key,
                      nullptr) == ERROR_SUCCESS) {
    DWORD count = 0;
    DWORD size = sizeof(count);
    RegQueryValueExW(key, L"UninstallCount", nullptr, nullptr, reinterpret_cast<BYTE*>(&count),
                     &size);
    ++count;
    RegSetValueExW(key, L"UninstallCount", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&count),
                   sizeof(count));
    RegCloseKey(key);
  }
  return true;
}

// What the test reads back from a loaded copy.
extern "C" ULONG_PTR ProbeRegistryRoot() { return reinterpret_cast<ULONG_PTR>(RegistryRoot); }

extern "C" int ProbeRegisteredDllPath(wchar_t* buffer, int size) {
  std::wstring path = GetRegisteredDllPath();
  if (size <= 0 || path.size() >= static_cast<size_t>(size)) return -1;
  path.copy(buffer, path.size());
  buffer[path.size()] = L'\0';
  return static_cast<int>(path.size());
}
