/*
 * Creates a uniquely named directory on construction and deletes it on destruction. The name joins
 * the process id, the tick count and a counter shared by all instances, and a name already taken
 * leads to another try with the next count. The stored path serves both operator/ and the
 * destructor, which passes it to RemoveTree, a depth-first delete that does not report failures.
 */
#include "support/TempFolder.h"

#include <windows.h>

#include <atomic>
#include <cstdio>

namespace vantrel::test {

namespace {
std::atomic<unsigned> g_counter{0};
}

TempFolder::TempFolder() {
  wchar_t base[MAX_PATH + 1] = {};
  DWORD n = GetTempPathW(MAX_PATH + 1, base);
  if (n == 0 || n > MAX_PATH) wcscpy(base, L"C:\\");
  for (;;) {
    wchar_t name[64];
    swprintf(name, 64, L"vtest-%lu-%lu-%u", GetCurrentProcessId(), GetTickCount(),
             g_counter.fetch_add(1));
    std::wstring candidate = std::wstring(base) + name;
    if (CreateDirectoryW(candidate.c_str(), nullptr)) {
      path_ = candidate;
      return;
    }
    if (GetLastError() != ERROR_ALREADY_EXISTS) {
      path_ = candidate;  // Tests will fail on use; no throwing from here.
      return;
    }
  }
}

TempFolder::~TempFolder() { RemoveTree(path_); }

std::wstring TempFolder::operator/(const std::wstring& relative) const {
  return path_ + L"\\" + relative;
}

void RemoveTree(const std::wstring& path) {
  DWORD attrs = GetFileAttributesW(path.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return;
  // A junction or directory link is removed as an entry of its own further down, so its target's
  // contents stay.
  if ((attrs & FILE_ATTRIBUTE_DIRECTORY) && !(attrs & FILE_ATTRIBUTE_REPARSE_POINT)) {
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW((path + L"\\*").c_str(), &fd);
    if (h != INVALID_HANDLE_VALUE) {
      do {
        std::wstring name = fd.cFileName;
        if (name == L"." || name == L"..") continue;
        RemoveTree(path + L"\\" + name);
      } while (FindNextFileW(h, &fd));
      FindClose(h);
    }
    // A read-only attribute would make the removal fail, so it is cleared first.
    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    RemoveDirectoryW(path.c_str());
  } else if (attrs & FILE_ATTRIBUTE_DIRECTORY) {
    RemoveDirectoryW(path.c_str());
  } else {
    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(path.c_str());
  }
}

}  // namespace vantrel::test
