// Registry look-ups of the registration removers (see
// RegistrationLookup.h). Registry results are Win32 error codes, turned
// into this unit's answers where each call is made.
#include "foundation/com/RegistrationLookup.h"

#include <sddl.h>

#include <vector>

namespace {

constexpr wchar_t kClassesClsid[] = L"Software\\Classes\\CLSID\\";

bool SameText(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                              static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

std::wstring ServerKey(const std::wstring& clsid) {
  return kClassesClsid + clsid + L"\\InprocServer32";
}

}  // namespace

REGSAM OtherRegistryView() { return sizeof(void*) == 8 ? KEY_WOW64_32KEY : KEY_WOW64_64KEY; }

std::optional<std::wstring> ReadDefaultText(HKEY root, const std::wstring& key, REGSAM view) {
  RegistryKeyOwner owner;
  if (RegOpenKeyExW(root, key.c_str(), 0, KEY_QUERY_VALUE | view, &owner.key) != ERROR_SUCCESS)
    return std::nullopt;
  DWORD type = 0;
  DWORD bytes = 0;
  if (RegQueryValueExW(owner.key, nullptr, nullptr, &type, nullptr, &bytes) != ERROR_SUCCESS ||
      type != REG_SZ)
    return std::nullopt;
  // Room for a terminating null that the stored text may lack.
  std::wstring text(bytes / sizeof(wchar_t) + 1, L'\0');
  bytes = static_cast<DWORD>(text.size() * sizeof(wchar_t));
  if (RegQueryValueExW(owner.key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(&text[0]),
                       &bytes) != ERROR_SUCCESS ||
      type != REG_SZ)
    return std::nullopt;
  text.resize(bytes / sizeof(wchar_t));
  const size_t end = text.find(L'\0');
  if (end != std::wstring::npos) text.resize(end);
  return text;
}

bool ClassRegistered(HKEY root, const std::wstring& clsid, REGSAM view) {
  RegistryKeyOwner owner;
  return RegOpenKeyExW(root, ServerKey(clsid).c_str(), 0, KEY_QUERY_VALUE | view, &owner.key) ==
         ERROR_SUCCESS;
}

bool ClassServedBy(HKEY root, const std::wstring& clsid, const std::wstring& dllPath) {
  const std::optional<std::wstring> server = ReadDefaultText(root, ServerKey(clsid));
  return server && SameText(*server, dllPath);
}

void DeleteSharedHandlerKey(HKEY root, const std::wstring& key, const std::wstring& clsid) {
  const std::optional<std::wstring> named = ReadDefaultText(root, key);
  if (!named || !SameText(*named, clsid)) return;
  if (ClassRegistered(root, clsid, OtherRegistryView())) return;
  RegDeleteKeyW(root, key.c_str());
}

std::wstring CurrentUserSidText() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return L"";
  std::wstring text;
  DWORD bytes = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &bytes);
  std::vector<BYTE> buffer(bytes >= sizeof(TOKEN_USER) ? bytes : 0);
  wchar_t* sid = nullptr;
  if (!buffer.empty() && GetTokenInformation(token, TokenUser, buffer.data(), bytes, &bytes) &&
      ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &sid)) {
    text = sid;
    LocalFree(sid);
  }
  CloseHandle(token);
  return text;
}

bool DeleteMarkAndFindOthers(HKEY root, const std::wstring& key, const std::wstring& mark) {
  RegistryKeyOwner owner;
  if (RegOpenKeyExW(root, key.c_str(), 0, KEY_QUERY_VALUE | KEY_SET_VALUE, &owner.key) ==
      ERROR_SUCCESS) {
    if (!mark.empty()) RegDeleteValueW(owner.key, mark.c_str());
  } else if (RegOpenKeyExW(root, key.c_str(), 0, KEY_QUERY_VALUE, &owner.key) != ERROR_SUCCESS) {
    // A key this process may read but not change still tells whether
    // others rely on it; one it cannot open at all is taken as missing.
    owner.key = nullptr;
    return false;
  }
  DWORD values = 0;
  DWORD longestName = 0;
  if (RegQueryInfoKeyW(owner.key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values,
                       &longestName, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
    return true;
  std::vector<wchar_t> name(longestName + 1);
  for (DWORD i = 0; i < values; ++i) {
    DWORD length = static_cast<DWORD>(name.size());
    const LSTATUS status =
        RegEnumValueW(owner.key, i, name.data(), &length, nullptr, nullptr, nullptr, nullptr);
    if (status == ERROR_NO_MORE_ITEMS) break;
    if (status != ERROR_SUCCESS || length > 0) return true;
  }
  return false;
}
