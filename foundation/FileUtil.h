// The raw file layer of the library: free functions over Win32 file handles
// and paths that the handle family, the language override, the guarded
// bencode files and the sync-state readers build on. It holds the table of
// open modes, the metadata open that keeps only disk files, whole-file
// reading, forced deletion of files and folder trees, FileInfo with its
// exact-case name check and its list of NTFS alternate data streams, the
// delete-pending query of an open handle, and the safe whole-file write that
// replaces an existing file through ReplaceFileW.
//
// Functions answering a Win32 error code answer 0 for success, 112
// (ERROR_DISK_FULL) for a write that transferred fewer bytes than asked and
// 1168 (ERROR_NOT_FOUND) for a read that met the end of the data first.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// ---------------------------------------------------------------------------
// Open modes

struct FileOpenModeEntry {
  uint32_t access;       // CreateFileW desired access
  uint32_t disposition;  // CreateFileW creation disposition
  uint32_t flags;        // CreateFileW flags and attributes
};

constexpr int kFileOpenModeCount = 11;

// Indexed by the open mode 0 to 10. Every open by mode shares read, write
// and delete. Mode 4 reads metadata streams, 7 creates, 9 appends (the log);
// 1, 6, 7, 9 and 10 are the writable modes.
inline constexpr FileOpenModeEntry FileOpenMode[kFileOpenModeCount] = {
    /* 0 */ {GENERIC_READ, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL},
    /* 1 */ {GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS, FILE_FLAG_WRITE_THROUGH | FILE_ATTRIBUTE_NORMAL},
    /* 2 */ {GENERIC_READ, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL},
    /* 3 */ {GENERIC_READ, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN | FILE_ATTRIBUTE_NORMAL},
    /* 4 */ {GENERIC_READ, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN | FILE_ATTRIBUTE_NORMAL},
    /* 5 */ {GENERIC_READ, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL},
    /* 6 */ {GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL},
    /* 7 */ {GENERIC_READ | GENERIC_WRITE, CREATE_ALWAYS, FILE_FLAG_SEQUENTIAL_SCAN | FILE_ATTRIBUTE_NORMAL},
    /* 8 */ {0, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_ATTRIBUTE_NORMAL},
    /* 9 */ {GENERIC_WRITE, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL},
    /* 10 */ {GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_ATTRIBUTE_NORMAL},
};

constexpr int kAppendOpenMode = 9;

constexpr bool IsValidOpenMode(int32_t mode) { return mode >= 0 && mode < kFileOpenModeCount; }

// Modes 1, 6, 7, 9 and 10: the bits of 0x6C2.
constexpr bool IsWritableOpenMode(int32_t mode) {
  return IsValidOpenMode(mode) && ((0x6C2u >> mode) & 1u) != 0;
}

// CreateFileW with the mode's entry, full sharing and the entry's flags OR
// extraFlags. A mode outside the table answers INVALID_HANDLE_VALUE with
// ERROR_INVALID_PARAMETER as the last error.
HANDLE OpenFileByMode(const wchar_t* path, int32_t mode, uint32_t extraFlags);

// Opens an existing metadata file or stream (a sync folder's identity, a
// placeholder's status) for reading in the metadata mode (4), and keeps it
// only when it is a file on a disk. What the sync application writes is
// read inside Explorer, so the item at the end of the path is not trusted
// to be one: a name the system takes for a device, or a link planted to a
// named pipe, would otherwise be read (a serial port's read may never
// return; a pipe's server answers what it likes). The open asks for
// SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, so a pipe server at the
// far end can learn who reads but never act as the reader. (The same bit
// as SECURITY_SQOS_PRESENT means FILE_FLAG_OPEN_NO_RECALL for a file: a
// stream of a file moved to remote storage is not recalled for it.)
// Anything but FILE_TYPE_DISK is closed unread and answers
// INVALID_HANDLE_VALUE with ERROR_BAD_FILE_TYPE as the last error; other
// failures keep CreateFileW's error.
HANDLE OpenMetadataFile(const wchar_t* path);

// The flags that OpenMetadataFile adds to the metadata mode's own.
constexpr uint32_t kMetadataOpenFlags = SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION;

// Closes a valid handle and sets it to INVALID_HANDLE_VALUE.
void CloseFileHandle(HANDLE* handle);

// ---------------------------------------------------------------------------
// Transfers. Each ReadFile or WriteFile carries at most 0xFFFFFFFF bytes;
// larger counts go in several calls, and a write stops at the first call
// that falls short.

uint32_t WriteFileAll(HANDLE handle, const void* data, uint64_t count);
uint32_t ReadFileAll(HANDLE handle, void* buffer, uint64_t count);
// True when count was reached or the data ended; false when a ReadFile
// failed. *got is the number of bytes read either way.
bool ReadFileCounted(HANDLE handle, void* buffer, uint32_t count, uint32_t* got);
uint32_t SetFilePosition(HANDLE handle, uint64_t offset);
uint32_t WriteFileAt(HANDLE handle, const void* data, uint64_t count, uint64_t offset);
uint32_t ReadFileAt(HANDLE handle, void* buffer, uint64_t count, uint64_t offset);
// Sets the end of file without moving the file pointer.
uint32_t SetFileEndOfFile(HANDLE handle, uint64_t size);

bool GetFileSizeByPath(const wchar_t* path, uint64_t* size);

// The whole file in one malloc block with a terminating NUL byte after the
// data; the caller frees it. Null with length 0 for a missing or unreadable
// file, a file of 4 GiB or more, a failed allocation or a short read.
void* ReadWholeFile(const wchar_t* path, size_t& length);

// ---------------------------------------------------------------------------
// Deletion

// DeleteFileW; on ERROR_ACCESS_DENIED clears the read-only attribute and
// tries once more. Answers the last DeleteFileW.
BOOL DeleteFileForce(const wchar_t* path);

// Deletes the folder's contents and then the folder; whether the folder
// itself was removed. Junctions and folder symbolic links are removed as
// links, never entered, so nothing outside the tree is touched.
bool DeleteFolderRecursive(const wchar_t* folder);

// ---------------------------------------------------------------------------
// Names and file information

// The item's name as stored on disk (long name, stored letter case); empty
// when not found.
std::wstring GetOnDiskFileName(const std::wstring& path);

// The first ":$DATA" in name, or null.
const wchar_t* FindDataStreamSuffix(const wchar_t* name);

struct FileStreamEntry {
  std::wstring name;  // without the leading colon and the ":$DATA" suffix
  uint64_t size;
};

struct FileInfo {
  explicit FileInfo(const std::wstring& itemPath);

  // Opens the item with backup semantics (folders too) and fills info.
  // Fails with lastError 2 when the last component differs from the name on
  // disk in any character, letter case included.
  bool Query();
  // Fills streams with the named data streams of non-zero size.
  bool ListDataStreams();
  // Unix seconds of the last write; 0 when unknown.
  uint64_t GetModificationTime() const;

  std::wstring path;
  uint32_t lastError;
  std::vector<FileStreamEntry> streams;
  BY_HANDLE_FILE_INFORMATION info;
};

// Whether the open handle's file is marked for deletion. False for
// INVALID_HANDLE_VALUE and when the query cannot be made.
bool IsHandleDeletePending(HANDLE handle);

// The end of file and the delete-pending flag of an open handle, from one
// query (FileStandardInformation). False, with 0 and false, when the query
// cannot be made.
bool QueryHandleStandardInfo(HANDLE handle, uint64_t* endOfFile, bool* deletePending);

// ---------------------------------------------------------------------------
// NtQueryInformationFile, resolved from ntdll at run time. mingw lacks the
// records, so they are declared here with the layouts of the Windows SDK.

struct NtIoStatusBlock {
  union {
    LONG Status;
    void* Pointer;
  };
  ULONG_PTR Information;  // bytes written to the buffer
};

// FILE_STREAM_INFORMATION: one record per stream, NextEntryOffset 0 on the
// last.
struct NtFileStreamInformation {
  ULONG NextEntryOffset;
  ULONG StreamNameLength;  // in bytes
  LARGE_INTEGER StreamSize;
  LARGE_INTEGER StreamAllocationSize;
  WCHAR StreamName[1];
};

// FILE_STANDARD_INFORMATION.
struct NtFileStandardInformation {
  LARGE_INTEGER AllocationSize;
  LARGE_INTEGER EndOfFile;
  ULONG NumberOfLinks;
  BOOLEAN DeletePending;
  BOOLEAN Directory;
};

static_assert(offsetof(NtFileStreamInformation, StreamName) == 24, "FILE_STREAM_INFORMATION layout");
static_assert(sizeof(NtFileStandardInformation) == 24, "FILE_STANDARD_INFORMATION layout");

constexpr ULONG kFileStandardInformationClass = 5;
constexpr ULONG kFileStreamInformationClass = 22;
constexpr LONG kStatusBufferOverflow = static_cast<LONG>(0x80000005);

// NTAPI is part of the type: the x86 build would corrupt its stack without it.
using NtQueryInformationFileFn = LONG(NTAPI*)(HANDLE file, NtIoStatusBlock* status, void* buffer,
                                              ULONG length, ULONG informationClass);

// Resolves the entry point afresh (no caching); null when ntdll or the
// function cannot be had.
NtQueryInformationFileFn ResolveNtQueryInformationFile();

// Test hook: while fn is not null, ListDataStreams and IsHandleDeletePending
// call fn instead of ntdll's entry point; null goes back to ntdll. Tests use
// it where the platform under test cannot show a behaviour (an emulator that
// lists no streams or never reports delete-pending). Not for product code.
void SetNtQueryInformationFileForTest(NtQueryInformationFileFn fn);

// ---------------------------------------------------------------------------
// Safe whole-file write

// Writes data as the file's whole content, flushed to the disk before it
// takes the target's place. A new path (or one naming a folder) is written
// in place, and removed again when the write fails or falls short; an existing file is written to path + ".new"
// first and then moved into place with ReplaceFileViaNew, or copied when
// that fails. The copy goes over the target only once its old content is
// kept as path + ".38.tmp", which takes the target's place again when the
// copy fails: at every exit the target holds its old or its new content, and
// the backup goes only then (a backup that nothing can put back stays). A
// failed or short write of the new file leaves an existing target
// untouched. False before touching any file when a needed name cannot be
// formed.
bool WriteFileSafely(const wchar_t* path, const void* data, uint64_t count);

// Replaces target with a copy of source through ReplaceFileW, using
// target + ".new" as the replacement and target + ".<n>.tmp" as the backup.
// When ReplaceFileW fails after moving the target to the backup name
// (ERROR_UNABLE_TO_MOVE_REPLACEMENT_2), the backup is put back under the
// target's name. The backup is deleted once the target holds the old or the
// new content, and kept when it cannot be put back. False, with nothing
// touched, when those names cannot be formed; false, with the target as it
// was, when source cannot be copied.
bool ReplaceFileViaNew(const wchar_t* source, const wchar_t* target);

// Test seam: the ReplaceFileW, CopyFileW and MoveFileExW that
// WriteFileSafely and ReplaceFileViaNew call. A replacement that fails
// half-way, a copy that fails part-way and a rename that fails cannot be
// staged on a file system here; tests set stand-ins that do what those
// failures do. A null function goes back to the system's. Not for product
// code.
using ReplaceFileFn = BOOL(WINAPI*)(LPCWSTR replaced, LPCWSTR replacement, LPCWSTR backup, DWORD flags,
                                    LPVOID exclude, LPVOID reserved);
using CopyFileFn = BOOL(WINAPI*)(LPCWSTR from, LPCWSTR to, BOOL failIfExists);
using MoveFileExFn = BOOL(WINAPI*)(LPCWSTR from, LPCWSTR to, DWORD flags);
void SetFileReplaceCallsForTest(ReplaceFileFn replace, CopyFileFn copy, MoveFileExFn move);

// Test seam: the FlushFileBuffers that WriteFileSafely calls on the new
// file, so that a test can see the data on the disk (a power cut cannot be
// staged here) or have the flush fail. Null goes back to the system's. Not
// for product code.
using FlushFileFn = BOOL(WINAPI*)(HANDLE file);
void SetFileFlushForTest(FlushFileFn flush);
