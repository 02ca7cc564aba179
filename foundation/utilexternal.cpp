// Path helpers on NUL-terminated UTF-16 strings. This unit's name appears
// in consistency-check reports ("utilexternal:<line>"); keep it.
#include "foundation/utilexternal.h"

#include <windows.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "foundation/Assert.h"
#include "foundation/Strings.h"
#include "foundation/strfmt.h"

namespace {

constexpr const char kUnitName[] = "utilexternal";
// The report line of the path-length check in CreateParentDirectories.
constexpr int kPathLengthCheckLine = 317;

constexpr wchar_t kLongPathPrefix[] = L"\\\\?\\";     // "\\?\"
constexpr wchar_t kLongUncPrefix[] = L"\\\\?\\UNC\\";  // "\\?\UNC\"
constexpr size_t kLongPathPrefixUnits = 4;
constexpr size_t kLongUncPrefixUnits = 8;
constexpr size_t kNone = static_cast<size_t>(-1);

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// After a failed CreateDirectoryW: "already exists" is success only when a
// folder is there. A file of that name answers false with the error kept.
bool IsExistingFolder(const wchar_t* path) {
  if (GetLastError() != ERROR_ALREADY_EXISTS) return false;
  const DWORD attributes = GetFileAttributesW(path);
  SetLastError(ERROR_ALREADY_EXISTS);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// The next '\' at or after from, bounded by the length.
size_t FindSeparator(const wchar_t* text, size_t from, size_t length) {
  for (size_t i = from; i < length; ++i) {
    if (text[i] == L'\\') return i;
  }
  return kNone;
}

// Skips "server\share\" at pos. False when the text ends before the
// separator after the share.
bool SkipServerAndShare(const wchar_t* path, size_t length, size_t* pos) {
  size_t server = FindSeparator(path, *pos, length);
  if (server == kNone) return false;
  size_t share = FindSeparator(path, server + 1, length);
  if (share == kNone) return false;
  *pos = share + 1;
  return true;
}

// Where the folders to create begin: past the drive, long-path or UNC
// root. Every unit read lies within the text (short "\\?\" forms stop at
// their terminator). False when a UNC root lacks its server or share.
bool SkipRoot(const wchar_t* path, size_t length, size_t* pos) {
  *pos = 0;
  if (length > kLongUncPrefixUnits && wcsncmp(path, kLongUncPrefix, kLongUncPrefixUnits) == 0) {
    *pos = kLongUncPrefixUnits;
    return SkipServerAndShare(path, length, pos);
  }
  if (length >= kLongPathPrefixUnits &&
      wcsncmp(path, kLongPathPrefix, kLongPathPrefixUnits) == 0) {
    *pos = kLongPathPrefixUnits;
    // "\\?\X:\": the drive root too, as far as the text goes.
    if (length >= 6 && path[5] == L':') *pos = length < 7 ? length : 7;
    return true;
  }
  if (length >= 2 && path[0] == L'\\' && path[1] == L'\\') {
    *pos = 2;
    return SkipServerAndShare(path, length, pos);
  }
  if (length >= 3 && path[1] == L':') *pos = 3;
  return true;
}

bool IsDriveLetter(wchar_t c) {
  // The low 8 bits with the case bit cleared, as the path code has always
  // tested it.
  const unsigned upper = (static_cast<unsigned>(c) & 0xFFu) & ~0x20u;
  return upper >= 'A' && upper <= 'Z';
}

// Removes count units at at, terminator moved along.
void EraseUnits(wchar_t* text, size_t& length, size_t at, size_t count) {
  memmove(text + at, text + at + count, (length - at - count + 1) * sizeof(wchar_t));
  length -= count;
}

// Start of the kept component before the one at last, or kNone when that
// one lies directly after the root (nothing above it may be removed).
size_t PreviousKept(const wchar_t* text, size_t last, size_t root, bool drive) {
  if (last == 0 || last <= root) return kNone;
  size_t i = last - 1;  // The separator in front of last.
  while (i > root && text[i - 1] != L'\\') --i;
  if (i == 0 && drive) return kNone;
  return i;
}

// Removes ".", ".." and empty components in place (see GetFullPathNormalized).
void NormalizeInPlace(wchar_t* text) {
  size_t length = wcslen(text);
  const size_t root = (text[0] == L'\\' && text[1] == L'\\') ? 2 : (text[0] == L'\\' ? 1 : 0);
  // A drive path's first component ("C:") is its root: ".." stops there.
  const bool drive = root == 0 && text[0] != L'\0' && IsDriveLetter(text[0]) && text[1] == L':';
  size_t scan = root;
  size_t last = kNone;  // Start of the last kept component that ".." may remove.
  while (scan < length) {
    size_t end = scan;
    while (end < length && text[end] != L'\\') ++end;
    const size_t units = end - scan;
    const size_t withSeparator = units + (end < length ? 1 : 0);
    if (units == 0) {
      EraseUnits(text, length, scan, 1);  // A doubled separator.
    } else if (units == 1 && text[scan] == L'.') {
      EraseUnits(text, length, scan, withSeparator);
    } else if (units == 2 && text[scan] == L'.' && text[scan + 1] == L'.') {
      if (last == kNone) {
        // Nothing to climb out of: ".." at the root stays at the root.
        EraseUnits(text, length, scan, withSeparator);
      } else {
        EraseUnits(text, length, last, scan + withSeparator - last);
        scan = last;
        last = PreviousKept(text, last, root, drive);
      }
    } else {
      last = (scan == 0 && drive) ? kNone : scan;
      scan += withSeparator;
    }
  }
}

// Where the components of a full path begin, for NeedsLongPathForm: after
// "X:\" of a drive path, after the two backslashes of a UNC path (its
// server and share are components too). kNone for every other form:
// relative and drive-relative paths, a single leading backslash, the
// "\\?\" and "\\.\" forms.
size_t FullPathComponentsStart(const wchar_t* path, size_t length) {
  if (length >= 3 && path[1] == L':' && path[2] == L'\\' &&
      ((path[0] >= L'A' && path[0] <= L'Z') || (path[0] >= L'a' && path[0] <= L'z'))) {
    return 3;
  }
  if (length >= 2 && path[0] == L'\\' && path[1] == L'\\') {
    if (length >= 4 && (path[2] == L'?' || path[2] == L'.') && path[3] == L'\\') return kNone;
    return 2;
  }
  return kNone;
}

// The units of one path component, compared with an ASCII name without
// regard to case.
bool EqualsAsciiNoCase(const wchar_t* text, size_t units, const char* name) {
  for (size_t i = 0; i < units; ++i) {
    if (name[i] == '\0') return false;
    wchar_t c = text[i];
    if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
    if (c != static_cast<unsigned char>(name[i])) return false;
  }
  return name[units] == '\0';
}

// Whether a last path component names a DOS device, as Windows 10 reads
// it in a plain path: the text up to its first '.' or ':' (an extension or
// a stream), without the blanks that end it, is one of the reserved names,
// in any letter case. "aux", "AUX.txt", "aux.exe.vxln:KVXDOWN", "con .d"
// and "com1.log" all name devices; "auxx", "com0" and "file.txt:aux" do
// not.
bool NamesDosDevice(const wchar_t* component, size_t units) {
  size_t name = 0;
  while (name < units && component[name] != L'.' && component[name] != L':') ++name;
  while (name > 0 && component[name - 1] == L' ') --name;
  static const char* const kPlainNames[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  for (const char* reserved : kPlainNames) {
    if (EqualsAsciiNoCase(component, name, reserved)) return true;
  }
  if (name != 4) return false;
  if (!EqualsAsciiNoCase(component, 3, "COM") && !EqualsAsciiNoCase(component, 3, "LPT")) return false;
  // COM1 to COM9 and LPT1 to LPT9, and the superscript digits one to three
  // (U+00B9, U+00B2, U+00B3), which Windows takes for the same ports.
  const wchar_t digit = component[3];
  return (digit >= L'1' && digit <= L'9') || digit == L'\x00B9' || digit == L'\x00B2' ||
         digit == L'\x00B3';
}

}  // namespace

const wchar_t* FileNamePart(const wchar_t* path) {
  if (path == nullptr) return nullptr;
  const wchar_t* name = path;
  for (const wchar_t* p = path; *p != L'\0'; ++p) {
    if (IsSeparator(*p)) name = p + 1;
  }
  return name;
}

bool CreateParentDirectories(const wchar_t* path) {
  if (path == nullptr) return false;
  const size_t length = wcslen(path);
  // The length travels on as a signed 32-bit count; a path that long is
  // beyond anything the file system accepts and means the caller is broken.
  if (length >= static_cast<size_t>(INT_MAX)) ReportAssertFailure(kUnitName, kPathLengthCheckLine);

  size_t scan = 0;
  if (!SkipRoot(path, length, &scan)) return false;

  // The folders are cut out of a private copy; the caller's text stays.
  wchar_t* copy = WideStrNDup(path, length);
  if (copy == nullptr) return false;
  // The system takes '/' for '\' except after the "\\?\" prefix, where
  // names pass unchanged.
  const bool slashSeparates = wcsncmp(path, kLongPathPrefix, kLongPathPrefixUnits) != 0;
  bool ok = true;
  for (;;) {
    size_t separator = FindSeparator(copy, scan, length);
    if (slashSeparates) {
      const wchar_t* slash = wcschr(copy + scan, L'/');
      if (slash != nullptr && static_cast<size_t>(slash - copy) < separator) separator = slash - copy;
    }
    if (separator == kNone) break;
    const wchar_t separatorUnit = copy[separator];
    copy[separator] = L'\0';
    if (!CreateDirectoryW(copy, nullptr) && !IsExistingFolder(copy)) {
      ok = false;
      break;
    }
    copy[separator] = separatorUnit;
    if (separator + 1 >= length) break;
    // The unit after a separator starts the next component (or is a doubled
    // separator, which needs no attempt of its own).
    scan = separator + 2;
  }
  free(copy);
  return ok;
}

bool NamedMutexExists(std::wstring name) {
  HANDLE mutex = OpenMutexW(SYNCHRONIZE, FALSE, name.c_str());
  if (mutex == nullptr) return GetLastError() == ERROR_ACCESS_DENIED;
  CloseHandle(mutex);
  return true;
}

bool IsAbsolutePath(const wchar_t* path) {
  if (path == nullptr || path[0] == L'\0') return false;
  if (path[0] == L'\\' && path[1] == L'\\') return true;
  return IsDriveLetter(path[0]) && path[1] == L':';
}

wchar_t* GetFullPathNormalized(const wchar_t* path) {
  if (path == nullptr) return nullptr;
  wchar_t* full = nullptr;
  if (IsAbsolutePath(path)) {
    full = WideStrNDup(path, wcslen(path));
  } else {
    wchar_t* folder = GetCurrentDirectoryAlloc();
    if (folder == nullptr) return nullptr;
    const size_t folderLength = wcslen(folder);
    const size_t pathLength = wcslen(path);
    full = static_cast<wchar_t*>(malloc((folderLength + 1 + pathLength + 1) * sizeof(wchar_t)));
    if (full != nullptr) {
      memcpy(full, folder, folderLength * sizeof(wchar_t));
      full[folderLength] = L'\\';
      memcpy(full + folderLength + 1, path, (pathLength + 1) * sizeof(wchar_t));
    }
    free(folder);
  }
  if (full == nullptr) return nullptr;
  for (wchar_t* p = full; *p != L'\0'; ++p) {
    if (*p == L'/') *p = L'\\';
  }
  NormalizeInPlace(full);
  return full;
}

wchar_t* GetCurrentDirectoryAlloc() {
  const DWORD size = GetCurrentDirectoryW(0, nullptr);
  if (size != 0) {
    wchar_t* folder = static_cast<wchar_t*>(malloc(size * sizeof(wchar_t)));
    if (folder != nullptr) {
      const DWORD written = GetCurrentDirectoryW(size, folder);
      // Zero, or a size again when the folder changed in between and no
      // longer fits: neither is a path we can hand out.
      if (written != 0 && written < size) return folder;
      free(folder);
    }
  }
  return MakeDotPath();
}

wchar_t* MakeUniqueName(const wchar_t* base, const wchar_t* extension) {
  DWORD n = GetTickCount();
  for (;;) {
    ++n;  // Wraps at 2^32, as the tick count does.
    wchar_t* candidate =
        WideStrDup(FormatToStdWString(L"%s.%u.%s", base, static_cast<unsigned>(n), extension).c_str());
    if (candidate == nullptr) return nullptr;
    const DWORD attributes = GetFileAttributesW(candidate);
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      return candidate;
    }
    free(candidate);
  }
}

bool ParseSha1Hex(uint8_t out[20], const char* text) {
  for (int i = 0; i < 40; ++i) {
    const unsigned c = static_cast<unsigned char>(text[i]);
    unsigned value;
    if (c >= '0' && c <= '9') {
      value = c - '0';
    } else if ((c | 0x20u) >= 'a' && (c | 0x20u) <= 'f') {
      value = (c | 0x20u) - 'a' + 10;
    } else {
      return false;
    }
    if (i % 2 == 0) {
      out[i / 2] = static_cast<uint8_t>(value << 4);
    } else {
      out[i / 2] = static_cast<uint8_t>(out[i / 2] | value);
    }
  }
  return text[40] == '\0';
}

int CompareLongPathPrefix(const wchar_t* path) {
  return wcsncmp(path, kLongPathPrefix, kLongPathPrefixUnits);
}

bool NeedsLongPathForm(const wchar_t* path, size_t length) {
  if (path == nullptr) return false;
  const size_t start = FullPathComponentsStart(path, length);
  if (start == kNone) return false;
  const bool unc = start == 2;
  bool altered = false;  // a component the normalisation would cut
  size_t components = 0;
  size_t lastBegin = start;  // the last component, which may name a device
  size_t lastUnits = 0;
  for (size_t begin = start; begin <= length;) {
    size_t end = begin;
    while (end < length && path[end] != L'\\') {
      if (path[end] == L'/') return false;  // the long form would keep it as a character
      ++end;
    }
    const size_t units = end - begin;
    // A doubled or trailing separator, "." and "..": not a normal form,
    // which the long form would take literally.
    if (units == 0) {
      if (end == length && begin == start && !unc) break;  // "X:\" alone
      return false;
    }
    if (path[begin] == L'.' && (units == 1 || (units == 2 && path[begin + 1] == L'.'))) return false;
    if (path[end - 1] == L'.' || path[end - 1] == L' ') altered = true;
    ++components;
    lastBegin = begin;
    lastUnits = units;
    begin = end + 1;
  }
  // A UNC path needs its server and share.
  if (unc && components < 2) return false;
  // A last component named like a device would open the device, not the
  // item: a serial port whose read never returns, a printer, the console.
  if (components > 0 && NamesDosDevice(path + lastBegin, lastUnits)) altered = true;
  return altered || length >= MAX_PATH;
}

void ApplyLongPathForm(std::wstring& path) {
  if (!NeedsLongPathForm(path.c_str(), path.size())) return;
  if (path[0] == L'\\') {
    path.replace(0, 2, kLongUncPrefix);  // "\\server" becomes "\\?\UNC\server"
  } else {
    path.insert(0, kLongPathPrefix);
  }
}

void* MemDup(const void* data, size_t n) {
  if (data == nullptr) return nullptr;
  void* copy = malloc(n != 0 ? n : 1);
  if (copy != nullptr && n != 0) memcpy(copy, data, n);
  return copy;
}

wchar_t* MakeDotPath() { return WideStrDup(L"."); }

int ClearWideString(wchar_t* buffer) {
  buffer[0] = L'\0';
  return 0;
}
