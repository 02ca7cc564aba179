// Settings, run-time binding, time and locale. Every routine here may run
// on any thread: the shell's threads and the command sender threads call
// them at the same time. Nothing is logged from here (the log itself reads
// its switch and its time stamp through this unit).
#include "foundation/Settings.h"

#include <cstring>
#include <cwchar>

#include "foundation/strfmt.h"

HKEY RegistryRoot = HKEY_CURRENT_USER;

// ---------------------------------------------------------------------------
// Settings

bool SettingsKey::Open(HKEY root) {
  Close();
  HKEY opened = nullptr;
  if (RegOpenKeyExW(root, kSettingsKeyPath, 0, kSettingsKeyAccess, &opened) != ERROR_SUCCESS) {
    return false;
  }
  key = opened;
  return true;
}

bool SettingsKey::QueryShellExtLog(DWORD& value) const {
  if (key == nullptr) return false;
  DWORD data = 0;
  DWORD type = REG_NONE;
  DWORD size = sizeof data;
  // Longer data fails with ERROR_MORE_DATA; shorter data is not a DWORD
  // either (the rest of the buffer would be made up), so neither counts.
  if (RegQueryValueExW(key, kShellExtLogValue, nullptr, &type, reinterpret_cast<BYTE*>(&data),
                       &size) != ERROR_SUCCESS ||
      type != REG_DWORD || size != sizeof data) {
    return false;
  }
  value = data;
  return true;
}

void SettingsKey::Close() {
  if (key != nullptr) {
    RegCloseKey(key);
    key = nullptr;
  }
}

DWORD ReadShellExtLog() {
  DWORD value = 1;
  SettingsKey settings;
  if (settings.Open(RegistryRoot)) {
    DWORD stored = 0;
    if (settings.QueryShellExtLog(stored)) value = stored;
  }
  return value;
}

// ---------------------------------------------------------------------------
// Binding entry points by name

HMODULE LoadSystemLibrary(const wchar_t* name) {
  // Only a bare file name: a path would step outside the system folder.
  if (name == nullptr || *name == L'\0' || wcspbrk(name, L"\\/:") != nullptr) return nullptr;
  HMODULE module = LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (module != nullptr || GetLastError() != ERROR_INVALID_PARAMETER) return module;
  // Windows 7 without the search-flag update refuses the flag: name the
  // file in the system folder instead.
  wchar_t folder[MAX_PATH];
  UINT length = GetSystemDirectoryW(folder, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return nullptr;
  std::wstring full(folder, length);
  full += L'\\';
  full += name;
  return LoadLibraryExW(full.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

namespace {

HMODULE LoadSystemLibraryAnsi(const char* name) {
  wchar_t wide[MAX_PATH];
  if (MultiByteToWideChar(CP_ACP, 0, name, -1, wide, MAX_PATH) == 0) return nullptr;
  return LoadSystemLibrary(wide);
}

}  // namespace

bool LoadFunctionTable(FARPROC* table, const char* names) {
  if (names == nullptr) return false;
  bool ok = true;
  FARPROC* slot = table;
  const char* name = names;
  while (*name != '\0') {
    HMODULE library = LoadSystemLibraryAnsi(name);
    if (library == nullptr) return false;
    name += strlen(name) + 1;
    for (; *name != '\0'; name += strlen(name) + 1) {
      *slot = GetProcAddress(library, name);
      if (*slot == nullptr) ok = false;
      ++slot;
    }
    ++name;  // The empty name that ends the group.
  }
  return ok;
}

// ---------------------------------------------------------------------------
// Time

namespace {

using RtlTimeToSecondsSince1970Fn = BOOLEAN(NTAPI*)(PLARGE_INTEGER time, PULONG seconds);

constexpr char kRtlTimeNames[] = "ntdll.dll\0RtlTimeToSecondsSince1970\0\0";

// Resolved on first use and never reset. Threads that resolve it at the
// same moment store the same address, so no lock is needed.
PVOID volatile g_rtlTimeToSeconds = nullptr;

RtlTimeToSecondsSince1970Fn ResolveRtlTimeToSeconds() {
  PVOID known = InterlockedCompareExchangePointer(&g_rtlTimeToSeconds, nullptr, nullptr);
  if (known == nullptr) {
    FARPROC table[1] = {nullptr};
    if (!LoadFunctionTable(table, kRtlTimeNames)) return nullptr;
    known = reinterpret_cast<PVOID>(table[0]);
    InterlockedExchangePointer(&g_rtlTimeToSeconds, known);
  }
  return FunctionFromProc<RtlTimeToSecondsSince1970Fn>(reinterpret_cast<FARPROC>(known));
}

}  // namespace

uint32_t GetUnixTime() {
  SYSTEMTIME now;
  GetSystemTime(&now);
  FILETIME time;
  if (!SystemTimeToFileTime(&now, &time)) return 0;
  return FileTimeToUnixTime(time);
}

uint32_t FileTimeToUnixTime(const FILETIME& time) {
  RtlTimeToSecondsSince1970Fn convert = ResolveRtlTimeToSeconds();
  if (convert == nullptr) return 0;
  // Assembled unsigned; the system reads the same 64 bits as a signed count.
  const uint64_t intervals =
      (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
  LARGE_INTEGER value;
  memcpy(&value.QuadPart, &intervals, sizeof intervals);
  ULONG seconds = 0;
  if (!convert(&value, &seconds)) return 0;
  return seconds;
}

void UnixTimeToFileTime(int64_t seconds, FILETIME& out) {
  const uint64_t intervals = UnixSecondsToFileTimeIntervals(seconds);
  out.dwLowDateTime = static_cast<DWORD>(intervals);
  out.dwHighDateTime = static_cast<DWORD>(intervals >> 32);
}

SYSTEMTIME UnixTimeToLocalSystemTime(int64_t seconds) {
  FILETIME utc;
  UnixTimeToFileTime(seconds, utc);
  FILETIME local;
  SYSTEMTIME result = {};
  if (!FileTimeToLocalFileTime(&utc, &local) || !FileTimeToSystemTime(&local, &result)) {
    return SYSTEMTIME{};
  }
  return result;
}

// ---------------------------------------------------------------------------
// Locale

std::wstring GetLocaleString(LCTYPE type) {
  wchar_t buffer[31];
  buffer[0] = L'\0';
  if (GetLocaleInfoW(LOCALE_USER_DEFAULT, type, buffer, 31) == 0) return std::wstring();
  buffer[30] = L'\0';
  return std::wstring(buffer);
}

std::wstring GetIso639LanguageName() { return GetLocaleString(LOCALE_SISO639LANGNAME); }

std::wstring GetIso3166CountryName() { return GetLocaleString(LOCALE_SISO3166CTRYNAME); }

std::string FormatLogTimestamp(const SYSTEMTIME& time) {
  // Zeroed, so that a failed time call leaves the date and blank alone.
  char buffer[96] = {};
  int n = GetDateFormatA(LOCALE_USER_DEFAULT, 0, &time, "yyyy'-'MM'-'dd", buffer, 48);
  if (n != 0) buffer[n - 1] = ' ';
  // The picture's last quote opens an empty literal: hours, minutes and
  // seconds in 24-hour form, two digits each.
  if (GetTimeFormatA(LOCALE_USER_DEFAULT, 0, &time, "HH':'mm':'ss'", buffer + n, 48) == 0) {
    buffer[n] = '\0';
  }
  return FormatToStdString("%s.%.3d", buffer, static_cast<int>(time.wMilliseconds));
}
