// How the sync application is installed, as ShellMenuExt sees it: for the
// current user alone (its application serves the user pipe and may be
// started by the menu) or for the whole machine (it runs as a service and
// serves the service pipe). The answer comes from the application's
// uninstall entries under HKEY_CURRENT_USER and HKEY_LOCAL_MACHINE; when
// both exist, from which of the two install folders holds this very DLL,
// compared by file identity (volume serial number and file index), so that
// another spelling of the same path, a short name or a hard link still
// matches.
//
// The scope is process-wide. It starts undetermined, is determined by the
// context-menu objects' constructors (each tries again while it is still
// undetermined) and never changes once it is per-user or machine-wide.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

enum class InstallScope : uint32_t {
  Undetermined = 0,
  User = 1,
  Machine = 2,
};

// The application's uninstall key, below HKEY_CURRENT_USER or
// HKEY_LOCAL_MACHINE, and its value naming the install folder.
inline constexpr wchar_t kUninstallKeyPath[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Vantrel Sync";
inline constexpr wchar_t kInstallLocationValue[] = L"InstallLocation";
// The longest install location read, in characters, its terminator counted.
constexpr DWORD kInstallLocationCapacity = 260;

// The scope of this process. Any thread may read it.
InstallScope GetInstallScope() noexcept;

// Sets the scope when it is still undetermined (an atomic compare and
// exchange, so two first objects on two threads cannot overwrite each
// other) and answers the scope that holds afterwards. Undetermined changes
// nothing.
InstallScope SetInstallScopeOnce(InstallScope scope) noexcept;

// The REG_SZ "InstallLocation" of the uninstall key under root, opened in
// the 64-bit registry view and, only when it cannot be opened there, in the
// 32-bit view; text up to its first NUL. Empty when the key or value is
// missing, the value is of another type or does not fit 260 characters.
std::wstring ReadInstallLocation(HKEY root);

// The scope that the uninstall entries and the DLL's file at modulePath
// give, without storing it: machine-wide when only HKEY_LOCAL_MACHINE names
// a location, per-user when only HKEY_CURRENT_USER does; with both, the
// first of <user location>\<DLL name> and <machine location>\<DLL name>
// that is the same file as modulePath. Undetermined otherwise.
InstallScope DetermineInstallScope(const std::wstring& modulePath);

// The detection of a context-menu constructor: while the scope is
// undetermined, DetermineInstallScope for ModulePath and SetInstallScopeOnce.
void DetectInstallScope() noexcept;
