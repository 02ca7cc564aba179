// Guarded bencode files: a bencoded dictionary stored with an integrity
// entry as its first entry, the key ".fileguard" with the SHA-1 of the
// dictionary as it was before the entry went in (40 uppercase hexadecimal
// digits). For plain data "d...e" of n bytes the file is
//   "d10:.fileguard40:" <40 digits> <the n - 1 bytes after the "d">
// n + 56 bytes in all. Data that is not a dictionary is stored unchanged.
//
// A save writes "<target>.new", reads it back and parses it, and only then
// moves the target to "<target>.old" and the new file into its place, so a
// failed save leaves the target and ".old" as they were.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

class BencEntity;

// ReadGuardedFile's error for an entry that is malformed or whose digest
// does not match (or cannot be computed).
constexpr int kGuardedFileBadEntry = 2;

// Results of LoadGuardedBencode.
constexpr int kGuardedLoadOk = 0;
constexpr int kGuardedLoadMissing = 2;     // no such file, or a directory
constexpr int kGuardedLoadNotBencode = 4;  // not exactly one complete value
constexpr int kGuardedLoadUnverified = 5;  // unreadable or failed verification

// Creates (or truncates) path and writes data, guarded when it starts with
// "d". False on failure; a file that was created stays behind, possibly
// incomplete. No file is touched when the digest cannot be computed. Zero
// bytes give an empty file.
bool WriteGuardedFile(const wchar_t* path, const char* data, size_t length);

// The plain data of the file in a malloc block (free it with free), with
// the entry checked and removed; a file without an entry comes back as it
// is. Null with error 0 when the file cannot be read, null with error
// kGuardedFileBadEntry when the entry is malformed or does not match.
char* ReadGuardedFile(const wchar_t* path, size_t& length, int& error);

// ReadGuardedFile and parse into out; one of the kGuardedLoad results.
int LoadGuardedBencode(const wchar_t* path, BencEntity& out);

// Writes "<path>.new", verifies it by loading it into scratch (the caller
// owns and clears it), moves path to "<path>.old" and "<path>.new" to path.
// True when the new content is in place.
bool SaveGuardedFile(const wchar_t* path, const char* data, size_t length, BencEntity& scratch);

// The block a background save works from: one malloc block holding this
// header with the data bytes right behind it.
struct GuardedSaveRequest {
  uint64_t length;
  wchar_t path[520];  // NUL-terminated: at most 519 characters
};
static_assert(sizeof(GuardedSaveRequest) == 8 + 520 * sizeof(wchar_t), "data follows the path");

// A request for path and data, or null when the path does not fit or memory
// runs out. SaveGuardedFileThread takes it over.
GuardedSaveRequest* MakeGuardedSaveRequest(const wchar_t* path, const void* data, size_t length);

// Thread procedure: runs SaveGuardedFile for a GuardedSaveRequest, frees it
// and answers 0; the save's result goes nowhere.
DWORD WINAPI SaveGuardedFileThread(void* request);

// GetFileAttributesW succeeds and the item is not a directory.
bool IsExistingFile(const wchar_t* path);

// MoveFileExW with MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED.
bool MoveFileReplacing(const wchar_t* from, const wchar_t* to);
