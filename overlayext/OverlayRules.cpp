// The overlay decisions (see OverlayRules.h). Each rule is a fixed chain of
// tests that stops at the first one failing.
#include "overlayext/OverlayRules.h"

#include <shlobj.h>
#include <shlwapi.h>

#include <cwchar>

#include "foundation/ScopedLock.h"
#include "foundation/Settings.h"
#include "foundation/Strings.h"
#include "foundation/SyncIdentity.h"
#include "foundation/utilexternal.h"

const wchar_t* const OverlayIconFiles[kOverlayIconCount] = {L"done.ico", L"ro.ico", L"rw.ico"};

namespace {

constexpr wchar_t kEnableOverlayValue[] = L"EnableOverlay";
constexpr wchar_t kPlaceholderExtension[] = L"vxln";
// A path shorter than this cannot name a file inside a sync folder.
constexpr size_t kShortestDonePath = 5;

// The settings key of the switch, held open once found. Every item the
// shell shows asks the switch first, so a question costs one value query
// on the held key instead of an open, a query and a close besides. The
// value is read afresh every time, so a change shows at the next question;
// a key deleted while held answers ERROR_KEY_DELETED and is opened again,
// so a key deleted and made anew shows as well. The lock keeps one thread
// from closing the key while another queries it (a closed handle's number
// can come back as another object's).
class SwitchKey {
 public:
  SwitchKey() { InitializeCriticalSection(&lock); }
  ~SwitchKey() {
    if (key != nullptr) RegCloseKey(key);
    DeleteCriticalSection(&lock);
  }
  SwitchKey(const SwitchKey&) = delete;
  SwitchKey& operator=(const SwitchKey&) = delete;

  // RegQueryValueExW's answer for the switch, with its type and value.
  LONG Query(DWORD* type, DWORD* value) {
    ScopedLock guard(&lock);
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (key == nullptr &&
          RegOpenKeyExW(HKEY_CURRENT_USER, kSettingsKeyPath, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) {
        key = nullptr;
        return ERROR_FILE_NOT_FOUND;
      }
      DWORD size = sizeof(*value);
      const LONG rc = RegQueryValueExW(key, kEnableOverlayValue, nullptr, type,
                                       reinterpret_cast<BYTE*>(value), &size);
      if (rc != ERROR_KEY_DELETED) return rc;
      RegCloseKey(key);
      key = nullptr;
    }
    return ERROR_KEY_DELETED;
  }

 private:
  CRITICAL_SECTION lock;
  HKEY key = nullptr;
};
SwitchKey switchKey;

// The owner rule of the overlays: exactly the current Windows user, case
// and length included. An empty owner means nobody here, not "everyone".
bool IsOwnedByCurrentUser(const FolderIdentity& identity) {
  return identity.owner == GetCurrentUserName();
}

// Copies text with its terminator into a buffer of cchMax characters, or
// leaves the buffer holding the empty text when it does not fit.
bool CopyWhole(const std::wstring& text, wchar_t* buffer, int cchMax) {
  if (text.size() >= static_cast<size_t>(cchMax)) {
    buffer[0] = L'\0';
    return false;
  }
  wmemcpy(buffer, text.c_str(), text.size() + 1);
  return true;
}

}  // namespace

bool IsOverlayEnabled() {
  DWORD type = REG_NONE;
  DWORD value = 0;
  // A value that is not a DWORD (a REG_SZ "0" among them) must not switch
  // the overlays on: only a readable REG_DWORD counts.
  const LONG rc = switchKey.Query(&type, &value);
  return rc == ERROR_SUCCESS && type == REG_DWORD && value != 0;
}

const wchar_t* FindExtension(const wchar_t* path) {
  if (!path) return nullptr;
  for (size_t i = wcslen(path); i > 0; --i) {
    wchar_t c = path[i - 1];
    if (c == L'\\') return nullptr;
    if (c == L'.') return path + i;
  }
  return nullptr;
}

bool IsExistingFile(const std::wstring& path) {
  // The shell's own path, deep, named with a trailing dot or named like a
  // device (a folder "aux" would read as the device, a file), is taken as
  // it stands.
  DWORD attributes = GetFileAttributesW(LongPathForm(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool IsFolderOverlayMember(const std::wstring& path, int expectedType) {
  // The switch comes first: with the overlays off, a query touches neither
  // the disk nor a share.
  if (!IsOverlayEnabled()) return false;
  // The shell asks this for every folder it shows, and almost none is a
  // sync folder: the marker file is tested next, so a miss costs one
  // attribute query instead of two stream opens besides.
  if (!HasSyncId(path)) return false;
  FolderIdentity identity{0, false, std::wstring()};
  ReadFolderIdentity(path, identity);
  return identity.type == expectedType && IsOwnedByCurrentUser(identity);
}

bool IsDoneOverlayMember(const std::wstring& path) {
  // The switch first, as for the folder overlays.
  if (!IsOverlayEnabled()) return false;
  if (!IsExistingFile(path)) return false;
  if (path.size() < kShortestDonePath) return false;
  // Placeholders carry an icon of their own; only the exact lower-case
  // extension marks one, as the application names them.
  const wchar_t* extension = FindExtension(path.c_str());
  if (wcscmp(extension ? extension : L"", kPlaceholderExtension) == 0) return false;
  // The file is tested again around the slower steps: the shell asks about
  // files that may be vanishing while it draws.
  if (!IsExistingFile(path)) return false;
  std::wstring root = FindSyncRoot(path);
  if (root.empty()) return false;
  FolderIdentity identity{0, false, std::wstring()};
  ReadFolderIdentity(root, identity);
  if (!identity.mode) return false;
  if (!IsOwnedByCurrentUser(identity)) return false;
  return IsExistingFile(path);
}

HRESULT ChooseOverlayIcon(const std::wstring& modulePath, int iconIndex, wchar_t* iconFile,
                          int cchMax, int* index, DWORD* flags) {
  if (!iconFile || !index || !flags) return E_POINTER;
  if (cchMax < 1) return E_INVALIDARG;
  if (iconIndex >= 0 && iconIndex < kOverlayIconCount) {
    size_t slash = modulePath.rfind(L'\\');
    std::wstring folder = slash == std::wstring::npos ? modulePath : modulePath.substr(0, slash);
    std::wstring candidate = folder + L"\\" + OverlayIconFiles[iconIndex];
    if (PathFileExistsW(candidate.c_str())) {
      if (!CopyWhole(candidate, iconFile, cchMax))
        return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
      *flags = ISIOI_ICONFILE;
      return S_OK;
    }
  }
  if (!CopyWhole(modulePath, iconFile, cchMax)) return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
  *index = iconIndex;
  *flags = ISIOI_ICONFILE | ISIOI_ICONINDEX;
  return S_OK;
}
