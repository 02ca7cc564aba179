// The process's user SID from its token (see ProcessUser.h).
#include "support/ProcessUser.h"

#include <windows.h>
#include <sddl.h>

#include <vector>

// Reads the SID by asking the token twice, first for the size and then for the data, and returns
// empty text if a step fails.
std::wstring ProcessUserSid() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return std::wstring();
  std::wstring result;
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  // The SID that User.Sid points to lies inside this buffer.
  std::vector<BYTE> buffer(size ? size : 1);
  wchar_t* text = nullptr;
  if (size && GetTokenInformation(token, TokenUser, buffer.data(), size, &size) &&
      ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) {
    result = text;
    LocalFree(text);
  }
  CloseHandle(token);
  return result;
}
