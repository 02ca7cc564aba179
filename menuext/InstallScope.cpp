// The application's install scope (see InstallScope.h).
#include "menuext/InstallScope.h"

#include "foundation/com/Module.h"
#include "foundation/utilexternal.h"
#include "menuext/Win32Owner.h"

namespace {

// Holds an InstallScope value as a LONG, the type the Interlocked functions work on. It leaves
// Undetermined at most once, through SetInstallScopeOnce.
volatile LONG processInstallScope = static_cast<LONG>(InstallScope::Undetermined);

// Volume serial number and file index of a file; false when it cannot be
// opened or queried. Access 0 and full sharing: the file may be a loaded
// DLL or be open elsewhere.
bool QueryFileIdentity(const std::wstring& path, BY_HANDLE_FILE_INFORMATION& info) {
  const CloseHandleOwner file(CreateFileW(path.c_str(), 0,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                          nullptr, OPEN_EXISTING, 0, nullptr));
  if (!file) return false;
  return GetFileInformationByHandle(file.Get(), &info) != FALSE;
}

// A file index is unique only within its volume, so the serial number must match as well as both
// halves of the index.
bool SameFile(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
  return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
         a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
}

}  // namespace

InstallScope GetInstallScope() noexcept {
  // Exchanging 0 for 0 never changes the value, which makes this an atomic read.
  return static_cast<InstallScope>(InterlockedCompareExchange(&processInstallScope, 0, 0));
}

InstallScope SetInstallScopeOnce(InstallScope scope) noexcept {
  if (scope != InstallScope::Undetermined) {
    // The exchange's result is not needed: a thread that loses the race gets the winner's scope
    // from the read below.
    InterlockedCompareExchange(&processInstallScope, static_cast<LONG>(scope),
                               static_cast<LONG>(InstallScope::Undetermined));
  }
  return GetInstallScope();
}

std::wstring ReadInstallLocation(HKEY root) {
  RegCloseKeyOwner key;
  if (RegOpenKeyExW(root, kUninstallKeyPath, 0, KEY_READ | KEY_WOW64_64KEY, key.Receive()) !=
          ERROR_SUCCESS &&
      RegOpenKeyExW(root, kUninstallKeyPath, 0, KEY_READ | KEY_WOW64_32KEY, key.Receive()) !=
          ERROR_SUCCESS) {
    return std::wstring();
  }
  wchar_t buffer[kInstallLocationCapacity] = {};
  DWORD type = 0;
  // Counted in bytes, 520 for 260 characters. A longer value fails the query with ERROR_MORE_DATA
  // and so reads as empty.
  DWORD bytes = sizeof(buffer);
  // RegQueryValueExW returns a Win32 error, not an HRESULT.
  if (RegQueryValueExW(key.Get(), kInstallLocationValue, nullptr, &type,
                       reinterpret_cast<BYTE*>(buffer), &bytes) != ERROR_SUCCESS ||
      type != REG_SZ) {
    return std::wstring();
  }
  // Registry strings need not end in a NUL, so the scan is bounded by the size returned. "C:\App"
  // stored with its NUL gives 14 bytes, 7 units and length 6.
  const size_t units = bytes / sizeof(wchar_t);
  size_t length = 0;
  while (length < units && buffer[length] != L'\0') ++length;
  return std::wstring(buffer, length);
}

InstallScope DetermineInstallScope(const std::wstring& modulePath) {
  const std::wstring userLocation = ReadInstallLocation(HKEY_CURRENT_USER);
  const std::wstring machineLocation = ReadInstallLocation(HKEY_LOCAL_MACHINE);
  // An empty location counts as no entry. With a single location the scope follows without looking
  // at files.
  if (userLocation.empty()) {
    return machineLocation.empty() ? InstallScope::Undetermined : InstallScope::Machine;
  }
  if (machineLocation.empty()) return InstallScope::User;

  BY_HANDLE_FILE_INFORMATION self{};
  if (modulePath.empty() || !QueryFileIdentity(modulePath, self)) return InstallScope::Undetermined;
  const std::wstring name = FileNamePart(modulePath.c_str());
  // The references stay valid because both strings outlive this array.
  const struct {
    const std::wstring& location;
    InstallScope scope;
  } candidates[] = {{userLocation, InstallScope::User}, {machineLocation, InstallScope::Machine}};
  for (const auto& candidate : candidates) {
    BY_HANDLE_FILE_INFORMATION other{};
    // A folder without such a file simply does not match. If both locations lead to the same file,
    // the user entry wins by its order.
    if (QueryFileIdentity(candidate.location + L"\\" + name, other) && SameFile(self, other)) {
      return candidate.scope;
    }
  }
  return InstallScope::Undetermined;
}

void DetectInstallScope() noexcept {
  if (GetInstallScope() != InstallScope::Undetermined) return;
  try {
    // Two threads may both get here; the first scope stored stands. An Undetermined result stores
    // nothing, so a later call tries again.
    SetInstallScopeOnce(DetermineInstallScope(ModulePath));
  } catch (...) {
    // Out of memory: the scope stays undetermined and the next object
    // tries again.
  }
}
