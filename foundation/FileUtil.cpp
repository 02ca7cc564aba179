// File utilities: transfers over Win32 handles, whole-file reading, forced
// deletion, FileInfo with its stream listing, the delete-pending query and
// the safe whole-file write. Win32 results become the library's error codes
// here and nowhere else in the unit.
#include "foundation/FileUtil.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "foundation/Settings.h"
#include "foundation/utilexternal.h"

namespace {

// One ReadFile or WriteFile carries a 32-bit count.
constexpr uint64_t kMaxTransfer = 0xFFFFFFFFu;

DWORD TransferChunk(uint64_t remaining) {
  return remaining > kMaxTransfer ? static_cast<DWORD>(kMaxTransfer) : static_cast<DWORD>(remaining);
}

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Longest path text the system accepts, terminator excluded.
constexpr size_t kMaxPathChars = 32766;

// Full-length "<path><suffix>"; false when the name would be longer than any
// path the system accepts, or when memory runs out.
bool FormSiblingName(const wchar_t* path, const wchar_t* suffix, std::wstring& out) {
  size_t length = wcslen(path) + wcslen(suffix);
  if (length > kMaxPathChars) return false;
  try {
    out.reserve(length);
    out.assign(path).append(suffix);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

// The backup of ReplaceFileViaNew is numbered with the first output of the
// C runtime's generator seeded with 0. It is computed here rather than drawn
// with srand/rand so that the host thread's own random sequence is left
// alone.
constexpr unsigned FirstRandOutput(unsigned seed) {
  return ((seed * 214013u + 2531011u) >> 16) & 0x7FFFu;
}
constexpr unsigned kReplaceSeed = 0;
constexpr unsigned kBackupNumber = FirstRandOutput(kReplaceSeed);
static_assert(kBackupNumber == 38, "kBackupSuffix spells the backup number");
constexpr wchar_t kBackupSuffix[] = L".38.tmp";

// Name surrogates (junctions, symbolic links) point somewhere else; any other
// reparse folder (a cloud-files placeholder, say) holds its own contents. A
// tag of 0 is no valid tag: the platform could not say what the reparse
// point is, so it is taken for a link.
constexpr DWORD kReparseTagNameSurrogateBit = 0x20000000u;
bool IsFolderLink(DWORD attributes, DWORD tag) {
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
         (tag == 0 || (tag & kReparseTagNameSurrogateBit) != 0);
}

bool IsDotEntry(const wchar_t* name) {
  return wcscmp(name, L".") == 0 || wcscmp(name, L"..") == 0;
}

// ---------------------------------------------------------------------------
// NtQueryInformationFile entry points: one per user, each resolved once.

std::atomic<NtQueryInformationFileFn> g_testQuery{nullptr};

struct ResolvedQuery {
  INIT_ONCE once = INIT_ONCE_STATIC_INIT;
  NtQueryInformationFileFn fn = nullptr;
};
ResolvedQuery g_streamQuery;
ResolvedQuery g_pendingQuery;

BOOL CALLBACK ResolveQueryOnce(INIT_ONCE*, void* param, void**) {
  static_cast<ResolvedQuery*>(param)->fn = ResolveNtQueryInformationFile();
  return TRUE;
}

NtQueryInformationFileFn QueryFor(ResolvedQuery& slot) {
  if (NtQueryInformationFileFn fake = g_testQuery.load()) return fake;
  InitOnceExecuteOnce(&slot.once, ResolveQueryOnce, &slot, nullptr);
  return slot.fn;
}

// Room for the longest NTFS stream record name: a colon, 255 characters,
// ":$DATA" and the terminator.
constexpr size_t kStreamNameBufferChars = 1 + 255 + 6 + 1;
constexpr size_t kStreamRecordHeader = offsetof(NtFileStreamInformation, StreamName);
constexpr size_t kDataSuffixChars = 7;  // the leading colon and ":$DATA"

// Walks the stream records in the first `limit` bytes of data. False when a
// record, or its name, does not lie inside those bytes.
bool ParseStreamRecords(const unsigned char* data, size_t limit, std::vector<FileStreamEntry>& out) {
  if (limit == 0) return true;
  size_t offset = 0;
  for (;;) {
    if (limit - offset < kStreamRecordHeader) return false;
    NtFileStreamInformation record;
    memcpy(&record, data + offset, kStreamRecordHeader);
    if (record.StreamNameLength > limit - offset - kStreamRecordHeader) return false;
    size_t chars = record.StreamNameLength / sizeof(wchar_t);
    // A name that does not fit the buffer cannot come from NTFS; it is not kept.
    if (chars != 0 && chars < kStreamNameBufferChars) {
      wchar_t name[kStreamNameBufferChars];
      memcpy(name, data + offset + kStreamRecordHeader, chars * sizeof(wchar_t));
      name[chars] = L'\0';
      size_t length = wcslen(name);
      if (length > kDataSuffixChars && FindDataStreamSuffix(name) != nullptr &&
          record.StreamSize.QuadPart != 0) {
        out.push_back({std::wstring(name + 1, length - kDataSuffixChars),
                       static_cast<uint64_t>(record.StreamSize.QuadPart)});
      }
    }
    if (record.NextEntryOffset == 0) return true;
    if (record.NextEntryOffset > limit - offset) return false;
    offset += record.NextEntryOffset;
  }
}

// ---------------------------------------------------------------------------
// The calls that move file content into place, replaceable by tests.

std::atomic<ReplaceFileFn> g_testReplace{nullptr};
std::atomic<CopyFileFn> g_testCopy{nullptr};
std::atomic<MoveFileExFn> g_testMove{nullptr};
std::atomic<FlushFileFn> g_testFlush{nullptr};

BOOL CallReplaceFile(LPCWSTR replaced, LPCWSTR replacement, LPCWSTR backup, DWORD flags) {
  if (ReplaceFileFn fake = g_testReplace.load()) return fake(replaced, replacement, backup, flags, nullptr, nullptr);
  return ReplaceFileW(replaced, replacement, backup, flags, nullptr, nullptr);
}

BOOL CallCopyFile(LPCWSTR from, LPCWSTR to, BOOL failIfExists) {
  if (CopyFileFn fake = g_testCopy.load()) return fake(from, to, failIfExists);
  return CopyFileW(from, to, failIfExists);
}

BOOL CallMoveFileEx(LPCWSTR from, LPCWSTR to, DWORD flags) {
  if (MoveFileExFn fake = g_testMove.load()) return fake(from, to, flags);
  return MoveFileExW(from, to, flags);
}

BOOL CallFlushFileBuffers(HANDLE file) {
  if (FlushFileFn fake = g_testFlush.load()) return fake(file);
  return FlushFileBuffers(file);
}

bool Exists(const wchar_t* path) { return GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES; }

// Puts the old content kept in backup back under target's name: by renaming
// it, or, when the target is held open without delete sharing (which is what
// makes ReplaceFileW fail and the copy be tried), by copying it over. True
// when target holds the old content again.
bool RestoreBackup(const std::wstring& backup, const wchar_t* target) {
  return CallMoveFileEx(backup.c_str(), target, MOVEFILE_REPLACE_EXISTING) ||
         CallCopyFile(backup.c_str(), target, FALSE);
}

enum class ReplaceOutcome {
  kReplaced,     // the target holds the new content
  kTargetWhole,  // the target holds its old content
  kOnlyBackup,   // the old content is only in the backup, which nothing could put back
};

// ReplaceFileViaNew's work once the replacement holds the new content,
// telling the caller where the old content is.
ReplaceOutcome ReplaceThroughBackup(const wchar_t* target, const std::wstring& replacement,
                                    const std::wstring& backup) {
  if (CallReplaceFile(target, replacement.c_str(), backup.c_str(), REPLACEFILE_IGNORE_MERGE_ERRORS)) {
    DeleteFileW(backup.c_str());
    return ReplaceOutcome::kReplaced;
  }
  // ReplaceFileW may fail after it has moved the target to the backup name
  // (ERROR_UNABLE_TO_MOVE_REPLACEMENT_2): the old content then lives only
  // in the backup, which goes back under the target's name first.
  if (!Exists(target) && Exists(backup.c_str()) && !RestoreBackup(backup, target)) {
    return ReplaceOutcome::kOnlyBackup;
  }
  DeleteFileW(backup.c_str());
  return ReplaceOutcome::kTargetWhole;
}

// The copy of newName over path that follows a failed replacement. A copy
// that fails part-way leaves a cut target behind, so the old content is
// kept as backup first and put back when the copy fails; the backup goes
// only once the target holds the old or the new content.
bool CopyOverTarget(const std::wstring& newName, const wchar_t* path, const std::wstring& backup,
                    ReplaceOutcome outcome) {
  if (outcome != ReplaceOutcome::kOnlyBackup && Exists(path) &&
      !CallCopyFile(path, backup.c_str(), FALSE)) {
    // Nothing is written over content that has no copy. The target still
    // holds it, so a partial backup is of no use.
    DeleteFileW(backup.c_str());
    return false;
  }
  if (CallCopyFile(newName.c_str(), path, FALSE)) {
    DeleteFileW(backup.c_str());
    return true;
  }
  if (Exists(backup.c_str()) && RestoreBackup(backup, path)) DeleteFileW(backup.c_str());
  return false;
}

}  // namespace

// ---------------------------------------------------------------------------
// Open and transfer

HANDLE OpenFileByMode(const wchar_t* path, int32_t mode, uint32_t extraFlags) {
  if (!IsValidOpenMode(mode)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  const FileOpenModeEntry& entry = FileOpenMode[mode];
  return CreateFileW(path, entry.access, kShareAll, nullptr, entry.disposition, entry.flags | extraFlags,
                     nullptr);
}

HANDLE OpenMetadataFile(const wchar_t* path) {
  constexpr int32_t kMetadataMode = 4;
  HANDLE file = OpenFileByMode(path, kMetadataMode, kMetadataOpenFlags);
  if (file == INVALID_HANDLE_VALUE) return file;
  if (GetFileType(file) != FILE_TYPE_DISK) {
    CloseHandle(file);
    SetLastError(ERROR_BAD_FILE_TYPE);
    return INVALID_HANDLE_VALUE;
  }
  return file;
}

void CloseFileHandle(HANDLE* handle) {
  if (*handle != INVALID_HANDLE_VALUE) {
    CloseHandle(*handle);
    *handle = INVALID_HANDLE_VALUE;
  }
}

uint32_t WriteFileAll(HANDLE handle, const void* data, uint64_t count) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  uint64_t done = 0;
  do {
    DWORD chunk = TransferChunk(count - done);
    DWORD written = 0;
    if (!WriteFile(handle, bytes + done, chunk, &written, nullptr)) return GetLastError();
    done += written;
    if (written != chunk) return ERROR_DISK_FULL;
  } while (done < count);
  return 0;
}

uint32_t ReadFileAll(HANDLE handle, void* buffer, uint64_t count) {
  auto* bytes = static_cast<unsigned char*>(buffer);
  uint64_t total = 0;
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(handle, bytes + total, TransferChunk(count - total), &got, nullptr)) return GetLastError();
    total += got;
    if (total == count) return 0;
    if (got == 0) return ERROR_NOT_FOUND;
  }
}

bool ReadFileCounted(HANDLE handle, void* buffer, uint32_t count, uint32_t* got) {
  auto* bytes = static_cast<unsigned char*>(buffer);
  *got = 0;
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(handle, bytes + *got, count - *got, &n, nullptr)) return false;
    *got += n;
    if (*got == count || n == 0) return true;
  }
}

uint32_t SetFilePosition(HANDLE handle, uint64_t offset) {
  LARGE_INTEGER distance;
  distance.QuadPart = static_cast<LONGLONG>(offset);
  return SetFilePointerEx(handle, distance, nullptr, FILE_BEGIN) ? 0 : GetLastError();
}

uint32_t WriteFileAt(HANDLE handle, const void* data, uint64_t count, uint64_t offset) {
  uint32_t error = SetFilePosition(handle, offset);
  if (error != 0) return error;
  return WriteFileAll(handle, data, count);
}

uint32_t ReadFileAt(HANDLE handle, void* buffer, uint64_t count, uint64_t offset) {
  uint32_t error = SetFilePosition(handle, offset);
  if (error != 0) return error;
  return ReadFileAll(handle, buffer, count);
}

uint32_t SetFileEndOfFile(HANDLE handle, uint64_t size) {
  FILE_END_OF_FILE_INFO end;
  end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
  return SetFileInformationByHandle(handle, FileEndOfFileInfo, &end, sizeof end) ? 0 : GetLastError();
}

bool GetFileSizeByPath(const wchar_t* path, uint64_t* size) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(path, GetFileExInfoStandard, &data)) return false;
  *size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  return true;
}

void* ReadWholeFile(const wchar_t* path, size_t& length) {
  length = 0;
  HANDLE file = CreateFileW(path, GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                            FILE_FLAG_SEQUENTIAL_SCAN | FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return nullptr;
  // A file of 4 GiB or more is refused whole rather than read modulo 2^32.
  LARGE_INTEGER size;
  if (!GetFileSizeEx(file, &size) || size.QuadPart < 0 ||
      static_cast<uint64_t>(size.QuadPart) > kMaxTransfer ||
      static_cast<uint64_t>(size.QuadPart) >= SIZE_MAX) {
    CloseHandle(file);
    return nullptr;
  }
  size_t n = static_cast<size_t>(size.QuadPart);
  auto* block = static_cast<unsigned char*>(malloc(n + 1));
  if (block == nullptr) {
    CloseHandle(file);
    return nullptr;
  }
  block[n] = 0;
  if (ReadFileAll(file, block, n) != 0) {
    free(block);
    CloseHandle(file);
    return nullptr;
  }
  CloseHandle(file);
  length = n;
  return block;
}

// ---------------------------------------------------------------------------
// Deletion

BOOL DeleteFileForce(const wchar_t* path) {
  BOOL deleted = DeleteFileW(path);
  if (deleted || GetLastError() != ERROR_ACCESS_DENIED) return deleted;
  DWORD attributes = GetFileAttributesW(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) return deleted;
  SetFileAttributesW(path, attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
  return DeleteFileW(path);
}

bool DeleteFolderRecursive(const wchar_t* folder) {
  if (folder == nullptr) return false;
  // The folder is worked on without its trailing separators: the probe of
  // "link\" finds nothing (so a link spelled that way would be entered),
  // and the children's names must not hold a doubled separator, which a
  // "\\?\" path takes literally. A root ("C:\", "\") keeps its spelling
  // and is never probed: it is no link.
  std::wstring base(folder);
  size_t end = base.size();
  while (end > 0 && (base[end - 1] == L'\\' || base[end - 1] == L'/')) --end;
  if (end != 0 && base[end - 1] != L':') {
    base.resize(end);
    // A link handed in as the folder is removed as a link too.
    WIN32_FIND_DATAW self;
    HANDLE probe = FindFirstFileExW(base.c_str(), FindExInfoStandard, &self, FindExSearchNameMatch, nullptr, 0);
    if (probe != INVALID_HANDLE_VALUE) {
      FindClose(probe);
      if (IsFolderLink(self.dwFileAttributes, self.dwReserved0)) return RemoveDirectoryW(base.c_str()) != FALSE;
    }
  }
  WIN32_FIND_DATAW entry;
  HANDLE find = FindFirstFileW((base + L"\\*.*").c_str(), &entry);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring child = base + L"\\" + entry.cFileName;
      if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        DeleteFileForce(child.c_str());
      } else if (IsDotEntry(entry.cFileName)) {
        continue;
      } else if (IsFolderLink(entry.dwFileAttributes, entry.dwReserved0)) {
        // Entering a junction or folder link would delete what it points to.
        RemoveDirectoryW(child.c_str());
      } else {
        DeleteFolderRecursive(child.c_str());
      }
    } while (FindNextFileW(find, &entry));
    FindClose(find);
  }
  return RemoveDirectoryW(base.c_str()) != FALSE;
}

// ---------------------------------------------------------------------------
// Names and file information

std::wstring GetOnDiskFileName(const std::wstring& path) {
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileExW(path.c_str(), FindExInfoStandard, &data, FindExSearchNameMatch, nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) return std::wstring();
  FindClose(find);
  return data.cFileName;
}

const wchar_t* FindDataStreamSuffix(const wchar_t* name) { return wcsstr(name, L":$DATA"); }

FileInfo::FileInfo(const std::wstring& itemPath) : path(itemPath), lastError(0), info() { Query(); }

bool FileInfo::Query() {
  HANDLE file = CreateFileW(path.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                            nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    lastError = GetLastError();
    return false;
  }
  // The open itself ignores letter case; the caller's spelling must match
  // the stored name exactly.
  std::wstring onDisk = GetOnDiskFileName(path);
  if (!onDisk.empty() && onDisk != FileNamePart(path.c_str())) {
    lastError = ERROR_FILE_NOT_FOUND;
    CloseHandle(file);
    return false;
  }
  BY_HANDLE_FILE_INFORMATION queried;
  bool ok = GetFileInformationByHandle(file, &queried) != FALSE;
  if (ok) {
    info = queried;
  } else {
    lastError = GetLastError();
  }
  CloseHandle(file);
  return ok;
}

uint64_t FileInfo::GetModificationTime() const { return FileTimeToUnixTime(info.ftLastWriteTime); }

bool FileInfo::ListDataStreams() {
  streams.clear();
  NtQueryInformationFileFn query = QueryFor(g_streamQuery);
  if (query == nullptr) return false;
  HANDLE file = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    lastError = GetLastError();
    return false;
  }
  unsigned char* buffer = nullptr;
  ULONG length = 0;
  NtIoStatusBlock io;
  LONG status;
  do {
    length += 1024;
    void* grown = realloc(buffer, length);
    if (grown == nullptr) {
      free(buffer);
      CloseHandle(file);
      lastError = ERROR_NOT_ENOUGH_MEMORY;
      return false;
    }
    buffer = static_cast<unsigned char*>(grown);
    memset(buffer, 0, length);
    memset(&io, 0, sizeof io);
    status = query(file, &io, buffer, length, kFileStreamInformationClass);
  } while (status == kStatusBufferOverflow);
  if (status != 0) {
    lastError = GetLastError();
    CloseHandle(file);
    free(buffer);
    return false;
  }
  CloseHandle(file);
  // Only the bytes the query reports as written are walked.
  size_t returned = io.Information < length ? static_cast<size_t>(io.Information) : length;
  bool ok = ParseStreamRecords(buffer, returned, streams);
  free(buffer);
  if (!ok) {
    streams.clear();
    lastError = ERROR_INVALID_DATA;
  }
  return ok;
}

bool QueryHandleStandardInfo(HANDLE handle, uint64_t* endOfFile, bool* deletePending) {
  *endOfFile = 0;
  *deletePending = false;
  NtQueryInformationFileFn query = QueryFor(g_pendingQuery);
  if (query == nullptr || handle == INVALID_HANDLE_VALUE) return false;
  NtFileStandardInformation standard;
  memset(&standard, 0, sizeof standard);
  NtIoStatusBlock io;
  memset(&io, 0, sizeof io);
  if (query(handle, &io, &standard, sizeof standard, kFileStandardInformationClass) != 0) return false;
  *endOfFile = static_cast<uint64_t>(standard.EndOfFile.QuadPart);
  *deletePending = standard.DeletePending != 0;
  return true;
}

bool IsHandleDeletePending(HANDLE handle) {
  // A failed query reads as not pending.
  uint64_t size = 0;
  bool pending = false;
  QueryHandleStandardInfo(handle, &size, &pending);
  return pending;
}

NtQueryInformationFileFn ResolveNtQueryInformationFile() {
  HMODULE ntdll = GetModuleHandleA("ntdll");
  if (ntdll == nullptr) ntdll = LoadSystemLibrary(L"ntdll.dll");
  if (ntdll == nullptr) return nullptr;
  FARPROC proc = GetProcAddress(ntdll, "NtQueryInformationFile");
  return proc ? FunctionFromProc<NtQueryInformationFileFn>(proc) : nullptr;
}

void SetNtQueryInformationFileForTest(NtQueryInformationFileFn fn) { g_testQuery.store(fn); }

// ---------------------------------------------------------------------------
// Safe whole-file write

bool WriteFileSafely(const wchar_t* path, const void* data, uint64_t count) {
  if (path == nullptr) return false;
  DWORD attributes = GetFileAttributesW(path);
  bool exists = attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
  // Every name the replacement needs is formed before any file is touched.
  std::wstring newName;
  std::wstring backupName;
  if (!FormSiblingName(path, exists ? L".new" : L"", newName)) return false;
  if (exists && !FormSiblingName(path, kBackupSuffix, backupName)) return false;

  HANDLE file = CreateFileW(newName.c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr, CREATE_ALWAYS,
                            FILE_FLAG_SEQUENTIAL_SCAN | FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  uint32_t error = WriteFileAll(file, data, count);
  // On the disk before it takes the target's place: a power cut must not
  // leave the target holding zeros.
  if (error == 0 && !CallFlushFileBuffers(file)) error = GetLastError() != 0 ? GetLastError() : ERROR_WRITE_FAULT;
  CloseHandle(file);
  if (error != 0) {
    // An incomplete file, new or replacement, is not left behind cut.
    DeleteFileW(newName.c_str());
    return false;
  }
  if (!exists) return true;
  // ReplaceFileViaNew's own steps, with its names: newName is its
  // replacement.
  ReplaceOutcome outcome = ReplaceThroughBackup(path, newName, backupName);
  bool replaced = outcome == ReplaceOutcome::kReplaced || CopyOverTarget(newName, path, backupName, outcome);
  DeleteFileW(newName.c_str());
  return replaced;
}

bool ReplaceFileViaNew(const wchar_t* source, const wchar_t* target) {
  if (source == nullptr || target == nullptr) return false;
  std::wstring backup;
  std::wstring replacement;
  if (!FormSiblingName(target, kBackupSuffix, backup) || !FormSiblingName(target, L".new", replacement)) {
    return false;
  }
  // A source that cannot be copied leaves the target as it was; a
  // replacement left by an earlier call is never installed in its place.
  if (!CallCopyFile(source, replacement.c_str(), FALSE)) return false;
  return ReplaceThroughBackup(target, replacement, backup) == ReplaceOutcome::kReplaced;
}

void SetFileFlushForTest(FlushFileFn flush) { g_testFlush.store(flush); }

void SetFileReplaceCallsForTest(ReplaceFileFn replace, CopyFileFn copy, MoveFileExFn move) {
  g_testReplace.store(replace);
  g_testCopy.store(copy);
  g_testMove.store(move);
}
