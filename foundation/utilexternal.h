// C-style helpers on NUL-terminated UTF-16 path strings: the file-name part
// of a path, creation of a path's missing parent folders, the existence test
// of a named mutex (how the application's command pipes are discovered),
// absolute-path test and normalisation, the current directory, unique file
// names, 40-digit SHA-1 texts, the long-path form that Win32 file calls
// take literally, and small allocation utilities.
//
// Every function that returns a new block allocates it with malloc; the
// caller releases it with free.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cwchar>
#include <string>

// The text after the last '\' or '/' of path: the whole path when it has no
// separator, its terminator when it ends in one. Points into path.
const wchar_t* FileNamePart(const wchar_t* path);

// Creates every missing folder of path up to its last '\' (the last
// component only when the path ends in '\'). The root (drive, "\\?\X:\",
// "\\server\share\", "\\?\UNC\server\share\") is skipped. A folder that is
// there already counts as made; a file of that name does not (false, with
// ERROR_ALREADY_EXISTS as the last error). False at the first folder that
// cannot be created, or when a UNC root lacks its server or share; folders
// created before stay.
bool CreateParentDirectories(const wchar_t* path);

// True when the named mutex exists: OpenMutexW succeeds, or refuses us
// access (a service may make its mutex open to SYSTEM and administrators
// alone; it is there all the same). Any other failure (no such name, an
// object of another kind) means no mutex. The name goes to the system
// unchanged, namespace prefix ("Local\", "Global\") included.
bool NamedMutexExists(std::wstring name);

// True for a path beginning with two backslashes or with a drive letter and
// ':'. A single leading backslash is not absolute.
bool IsAbsolutePath(const wchar_t* path);

// Absolute, normalised copy of path: relative paths are joined to the
// current directory, '/' becomes '\', "." and ".." components and doubled
// separators are removed; a trailing separator stays. ".." never climbs
// above the root. Null for a null path or when memory runs out.
wchar_t* GetFullPathNormalized(const wchar_t* path);

// The current directory, or "." when it cannot be read.
wchar_t* GetCurrentDirectoryAlloc();

// The first name "<base>.<n>.<extension>" (n counting up from
// GetTickCount() + 1) that names no existing file; a folder counts as free.
wchar_t* MakeUniqueName(const wchar_t* base, const wchar_t* extension);

// Exactly 40 hexadecimal digits (either case) to 20 bytes. On false, out may
// be partly written.
bool ParseSha1Hex(uint8_t out[20], const char* text);

// wcsncmp(path, "\\?\", 4): 0 when path begins with the long-path prefix.
int CompareLongPathPrefix(const wchar_t* path);

// Whether a Win32 file call (CreateFileW, GetFileAttributesW, ...) needs
// the long form of path to reach the item it names. A plain path passes
// through the system's path normalisation, which in a process that is not
// long-path aware (Explorer, most programs with a file dialog) refuses
// MAX_PATH (260) characters and more, strips the dots and blanks that end
// a component ("Sync." is looked up as "Sync"), and turns a last component
// named like a DOS device into that device: CON, PRN, AUX, NUL, COM1 to
// COM9, LPT1 to LPT9 (also with the superscript digits 1 to 3), CONIN$ and
// CONOUT$, in any letter case, also followed by an extension, a stream or
// blanks ("aux.txt", "aux.exe.vxln:KVXDOWN", "con .d"). Such files come
// from sync peers on other systems; a read of the device (a serial port)
// may never return. The long form ("\\?\", "\\?\UNC\") skips that
// normalisation and is taken literally, so it is used only for a path that
// is already a full path in normal form: a drive path "X:\..." or a UNC
// path "\\server\share\...", backslashes only, without empty, "." or ".."
// components. True for such a path of MAX_PATH characters or more, with a
// component ending in '.' or ' ', or with a last component named like a
// device; false for every other path, which goes to the system as it is.
bool NeedsLongPathForm(const wchar_t* path, size_t length);

// Rewrites path in place into its long form ("X:\a" to "\\?\X:\a",
// "\\server\share\a" to "\\?\UNC\server\share\a") when
// NeedsLongPathForm says so; leaves it as it is otherwise.
void ApplyLongPathForm(std::wstring& path);

// path in the form to hand to a Win32 file call (see ApplyLongPathForm).
inline std::wstring LongPathForm(std::wstring path) {
  ApplyLongPathForm(path);
  return path;
}

// A new block holding a copy of n bytes of data; null for null data.
void* MemDup(const void* data, size_t n);

// A new block holding ".".
wchar_t* MakeDotPath();

// Writes a terminator at buffer[0]; returns 0.
int ClearWideString(wchar_t* buffer);

// The terminator of s.
inline const wchar_t* WideStrEnd(const wchar_t* s) { return s + wcslen(s); }
// The first backslash of s, or null.
inline const wchar_t* FindBackslash(const wchar_t* s) { return wcschr(s, L'\\'); }
// Compares the first n units of a and b as wcsncmp does.
inline int WideStrNCompare(const wchar_t* a, const wchar_t* b, size_t n) { return wcsncmp(a, b, n); }
