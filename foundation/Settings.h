// Settings, run-time binding, time and locale: the small platform routines
// that the log and the other units lean on. The product's switches live as
// DWORD values under "Software\Vantrel\Sync" below the settings root; entry
// points that are not imported are bound by name from system DLLs; Windows
// time forms are converted to and from 32-bit Unix seconds; and the log's
// time stamp is formatted from the user's locale.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

// ---------------------------------------------------------------------------
// Settings

// The settings root: HKEY_CURRENT_USER at load, HKEY_LOCAL_MACHINE from the
// moment DllInstall is called with the command line "S" (never set back).
// The settings key is read under it and ShellMenuExt registers under it.
// A plain value that any thread may read.
extern HKEY RegistryRoot;

// The product's settings key, relative to a root.
constexpr const wchar_t kSettingsKeyPath[] = L"Software\\Vantrel\\Sync";
// The settings key is always opened in the 64-bit registry view, so that the
// x86 build on 64-bit Windows reads the same values as the x64 build.
constexpr REGSAM kSettingsKeyAccess = KEY_READ | KEY_WOW64_64KEY;
// The log switch: logging is on unless this DWORD is 0.
constexpr const wchar_t kShellExtLogValue[] = L"ShellExtLog";

// Owner of the open settings key; closed (null) until Open succeeds.
class SettingsKey {
 public:
  SettingsKey() = default;
  ~SettingsKey() { Close(); }
  SettingsKey(const SettingsKey&) = delete;
  SettingsKey& operator=(const SettingsKey&) = delete;

  // Closes any key held, then opens "Software\Vantrel\Sync" under root.
  bool Open(HKEY root);
  // Reads "ShellExtLog"; true only for a readable REG_DWORD of 4 bytes.
  bool QueryShellExtLog(DWORD& value) const;
  void Close();

  HKEY key = nullptr;
};

// The log switch under RegistryRoot; 1 when it cannot be read.
DWORD ReadShellExtLog();

// ---------------------------------------------------------------------------
// Binding entry points by name

// Loads a system DLL from the system folder only, never through the DLL
// search path (the application folder and the current directory of a host
// process are not ours to trust). Null on failure. The module stays loaded.
HMODULE LoadSystemLibrary(const wchar_t* name);

// Fills table from a name list: groups of a library name followed by its
// procedure names, each ended by a NUL, an empty name ending the group and
// an empty library name ending the list, e.g.
//   "ntdll.dll\0RtlTimeToSecondsSince1970\0\0"  (the literal adds the last NUL).
// One slot per procedure, in list order across all groups. Libraries come
// from the system folder only and are never freed. False at once when a
// library cannot be loaded (later slots untouched); false after the whole
// walk when a procedure is missing (its slot is null).
bool LoadFunctionTable(FARPROC* table, const char* names);

// A bound procedure as its real type, e.g.
//   auto query = FunctionFromProc<NTSTATUS(NTAPI*)(HANDLE, ...)>(table[0]);
// ntdll routines need NTAPI in the type, or the x86 build corrupts its stack.
template <typename Fn>
inline Fn FunctionFromProc(FARPROC proc) {
  // Through void(*)(), which converts to and from any function pointer type.
  return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(proc));
}

// ---------------------------------------------------------------------------
// Time

// Seconds between 1601-01-01 and 1970-01-01, and FILETIME intervals per second.
constexpr uint64_t kUnixEpochInFileTimeSeconds = 11644473600ull;
constexpr uint64_t kFileTimeIntervalsPerSecond = 10000000ull;

// FILETIME intervals of a Unix second. Done in unsigned 64-bit arithmetic,
// which wraps instead of overflowing, so any input is defined.
constexpr uint64_t UnixSecondsToFileTimeIntervals(int64_t seconds) {
  return (static_cast<uint64_t>(seconds) + kUnixEpochInFileTimeSeconds) *
         kFileTimeIntervalsPerSecond;
}

// The current UTC time as Unix seconds (0 when it cannot be converted).
uint32_t GetUnixTime();
// Unix seconds of a FILETIME, truncated; 0 when ntdll lacks the converter or
// the time lies outside 1970-01-01 .. 2106-02-07 06:28:15 UTC.
uint32_t FileTimeToUnixTime(const FILETIME& time);
// The FILETIME of a Unix second.
void UnixTimeToFileTime(int64_t seconds, FILETIME& out);
// A Unix second as local calendar time, milliseconds 0; all fields 0 when
// the time cannot be represented.
SYSTEMTIME UnixTimeToLocalSystemTime(int64_t seconds);

// ---------------------------------------------------------------------------
// Locale

// A string of the user's default locale, at most 30 characters; empty when
// the locale call fails.
std::wstring GetLocaleString(LCTYPE type);
// ISO 639 abbreviation of the user's language ("pt", "de", "sv").
std::wstring GetIso639LanguageName();
// ISO 3166 abbreviation of the user's country ("BR", "AT", "SE").
std::wstring GetIso3166CountryName();

// The log line's time stamp, "yyyy-MM-dd HH:mm:ss.mmm" in the user's locale,
// e.g. "2017-09-18 14:03:07.042".
std::string FormatLogTimestamp(const SYSTEMTIME& time);
