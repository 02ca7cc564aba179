// The handle family: FileHandle, FolderHandle, SymlinkHandle and
// StreamHandle over the raw file layer, and the factory that makes them by
// kind. Every operation holds the object's lock for its whole length; the
// lock is entered again where one operation calls another.
#include "foundation/Handle.h"

#include <cstdlib>
#include <cstring>

#include "foundation/Assert.h"
#include "foundation/utilexternal.h"

namespace {

// Consistency-check reports name this unit and these fixed lines.
constexpr char kUnit[] = "Handle";
constexpr int kBadKindLine = 38;
constexpr int kCreateWhileOpenLine = 397;

// Mode 7 is one of the writable modes, which StreamHandle::Write insists on; mode 4 is not, and
// serves here for reading a source or asking for a size.
constexpr int32_t kCreateMode = 7;
constexpr int32_t kMetadataReadMode = 4;

// One WriteFile carries a 32-bit count; a larger request writes what fits
// and the caller sees the short count.
DWORD WriteCount(uint64_t count) {
  // Clamps instead of cutting: a request of 0x100000005 bytes becomes 0xFFFFFFFF, where a plain
  // cast would leave 5.
  return count > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<DWORD>(count);
}

// The content copy of CopyFrom: self is created (or emptied) first, then
// filled with the whole content of a handle of `kind` made for source.
bool CopyContent(SyncHandle& self, const std::wstring& source, int32_t kind) {
  // Both callers already hold self's lock, and these calls enter it again. Whatever self had open
  // is closed by this Open, and self is closed again on every return.
  self.Open(kCreateMode, 0, FILE_ATTRIBUTE_NORMAL);
  if (!self.IsOpen()) return false;
  // Needs no Close here: the last reference goes when the function returns, and the destructor
  // closes the handle.
  std::shared_ptr<SyncHandle> from = CreateSyncHandleForPath(source, kind);
  from->Open(kMetadataReadMode, 0, FILE_ATTRIBUTE_NORMAL);
  uint64_t size = from->GetSize();
  // GetSize answers 0 for a failure as well as for an empty source, so both end as a failed copy.
  // The upper limits come from Read's 32-bit count and from malloc's size_t.
  if (size == 0 || size > 0xFFFFFFFFu || size > SIZE_MAX) {
    self.Close();
    return false;
  }
  void* block = malloc(static_cast<size_t>(size));
  if (block == nullptr) {
    self.Close();
    return false;
  }
  bool answer = false;
  if (from->Read(block, static_cast<uint32_t>(size)) == size) {
    answer = self.Write(block, size) != 0 && self.Flush();
  }
  free(block);
  self.Close();
  return answer;
}

}  // namespace

// ---------------------------------------------------------------------------
// SyncHandle

SyncHandle::SyncHandle(const std::wstring& itemPath)
    : path(itemPath), handle(INVALID_HANDLE_VALUE), mode(-1), lastError(0) {
  InitializeCriticalSection(&lock);
}

// Derived destructors run before this one and take the lock in their Close, so the lock can only
// be deleted here.
SyncHandle::~SyncHandle() { DeleteCriticalSection(&lock); }

std::wstring SyncHandle::GetName() {
  ScopedLock guard(&lock);
  return FileNamePart(path.c_str());
}

// These answers stand for kinds that lack the operation. StreamHandle, for example, keeps the ones
// for GetModificationTime, RemoveStreams and Create.
int64_t SyncHandle::GetModificationTime() { return -1; }
uint64_t SyncHandle::GetSize() { return 0; }
// Only resets the fields; a class that opens a real handle must override this and close the handle
// first.
void SyncHandle::Close() { ResetClosed(); }
bool SyncHandle::Flush() { return false; }
bool SyncHandle::RemoveStreams() { return false; }
bool SyncHandle::Create() { return false; }
bool SyncHandle::IsDeletePending() { return false; }

bool SyncHandle::IsWritableMode() const {
  ScopedLock guard(&lock);
  return IsWritableOpenMode(mode);
}

void SyncHandle::CaptureLastError() {
  // Read before the lock is taken, so that entering the critical section cannot disturb the
  // thread's error code.
  DWORD error = ::GetLastError();
  ScopedLock guard(&lock);
  // A valid handle forces 0, which lets Open treat lastError == 0 as success even when a stale
  // code is left in the thread.
  lastError = handle == INVALID_HANDLE_VALUE ? error : 0;
}

int32_t SyncHandle::Mode() const {
  ScopedLock guard(&lock);
  return mode;
}

uint32_t SyncHandle::LastError() const {
  ScopedLock guard(&lock);
  return lastError;
}

// A handle that is still open must be closed before this call, because its value is overwritten
// and could not be closed afterwards.
void SyncHandle::ResetClosed() {
  ScopedLock guard(&lock);
  mode = -1;
  handle = INVALID_HANDLE_VALUE;
  lastError = 0;
}

// ---------------------------------------------------------------------------
// FileHandle

FileHandle::~FileHandle() { FileHandle::Close(); }

bool FileHandle::Open(int32_t openMode, int32_t, uint32_t extraFlags) {
  ScopedLock guard(&lock);
  // An earlier handle is released first, so an object can be opened again without leaking it. The
  // qualified name bypasses virtual dispatch.
  FileHandle::Close();
  // A mode outside the table fails in OpenFileByMode with
  // ERROR_INVALID_PARAMETER before the table is read.
  mode = openMode;
  handle = OpenPath(openMode, extraFlags);
  // Must follow the open directly, before another system call replaces the error code.
  CaptureLastError();
  // A writable open refused because the file is read-only clears the
  // attribute and tries once more; the attribute stays cleared.
  if (openMode != 0 && lastError == ERROR_ACCESS_DENIED) {
    DWORD attributes = GetFileAttributesW(path.c_str());
    // Access can be denied for other reasons. Unless the read-only bit is set and can be cleared,
    // the first error stands and nothing is retried.
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) &&
        SetFileAttributesW(path.c_str(), attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY))) {
      handle = OpenPath(openMode, extraFlags);
      CaptureLastError();
    }
  }
  // Moves the pointer behind the existing content, so that the first Write adds to it.
  if (lastError == 0 && openMode == kAppendOpenMode) {
    LARGE_INTEGER zero = {};
    SetFilePointerEx(handle, zero, nullptr, FILE_END);
  }
  return lastError == 0;
}

HANDLE FileHandle::OpenPath(int32_t openMode, uint32_t extraFlags) {
  return OpenFileByMode(path.c_str(), openMode, extraFlags);
}

void FileHandle::Close() {
  ScopedLock guard(&lock);
  if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  ResetClosed();
}

bool FileHandle::IsOpen() {
  ScopedLock guard(&lock);
  return handle != INVALID_HANDLE_VALUE;
}

// On a closed object this answers false and leaves lastError as it was. The read, write and flush
// operations below treat a closed object the same way.
bool FileHandle::Seek(uint64_t offset) {
  ScopedLock guard(&lock);
  if (handle == INVALID_HANDLE_VALUE) return false;
  lastError = SetFilePosition(handle, offset);
  return lastError == 0;
}

bool FileHandle::SetEndOfFile(uint64_t size) {
  ScopedLock guard(&lock);
  if (handle == INVALID_HANDLE_VALUE) return false;
  lastError = SetFileEndOfFile(handle, size);
  return lastError == 0;
}

int64_t FileHandle::GetModificationTime() {
  ScopedLock guard(&lock);
  // Asked by path, so it also works while the object is closed.
  return static_cast<int64_t>(FileInfo(path).GetModificationTime());
}

uint64_t FileHandle::GetSize() {
  ScopedLock guard(&lock);
  uint64_t size = 0;
  // An answer of 0 stands for an empty file or a failed query; the two cannot be told apart here.
  return GetFileSizeByPath(path.c_str(), &size) ? size : 0;
}

uint32_t FileHandle::Read(void* buffer, uint32_t count) {
  ScopedLock guard(&lock);
  if (handle == INVALID_HANDLE_VALUE) return 0;
  lastError = 0;
  uint32_t total = 0;
  // The count is returned even after a failure, so a caller needs lastError to know whether a
  // short read was an error or simply the end of the data.
  if (!ReadFileCounted(handle, buffer, count, &total)) lastError = ::GetLastError();
  return total;
}

bool FileHandle::ReadAt(void* buffer, uint64_t count, uint64_t offset) {
  ScopedLock guard(&lock);
  if (handle == INVALID_HANDLE_VALUE) return false;
  lastError = ReadFileAt(handle, buffer, count, offset);
  return lastError == 0;
}

// An answer of 0 can mean a closed object, a failed write or a request for no bytes. The mode is
// not checked here, unlike in StreamHandle; WriteFile itself refuses a handle without write
// access.
uint32_t FileHandle::Write(const void* data, uint64_t count) {
  ScopedLock guard(&lock);
  if (handle == INVALID_HANDLE_VALUE) return 0;
  lastError = 0;
  DWORD written = 0;
  if (!WriteFile(handle, data, WriteCount(count), &written, nullptr)) {
    lastError = ::GetLastError();
    return 0;
  }
  return written;
}

bool FileHandle::WriteAt(const void* data, uint64_t count, uint64_t offset) {
  ScopedLock guard(&lock);
  if (handle == INVALID_HANDLE_VALUE) return false;
  lastError = WriteFileAt(handle, data, count, offset);
  return lastError == 0;
}

bool FileHandle::Flush() {
  ScopedLock guard(&lock);
  if (handle == INVALID_HANDLE_VALUE) return false;
  // Unlike the transfers above, a failed flush is reported by the answer alone and does not set
  // lastError.
  return FlushFileBuffers(handle) != FALSE;
}

bool FileHandle::CopyFrom(const std::wstring& source, int32_t kind) {
  ScopedLock guard(&lock);
  if (kind == kSyncHandleFile) {
    // Works on the two paths and needs no open handle. FALSE lets it overwrite an existing file.
    BOOL copied = CopyFileW(source.c_str(), path.c_str(), FALSE);
    CaptureLastError();
    return copied != FALSE;
  }
  // Goes through this object's own handle, so the object is closed afterwards even if it was open
  // before.
  if (kind == kSyncHandleStream) return CopyContent(*this, source, kind);
  return false;
}

// The recursive flag has no meaning for a single file and is ignored.
bool FileHandle::Delete(bool) {
  ScopedLock guard(&lock);
  BOOL deleted = DeleteFileW(path.c_str());
  CaptureLastError();
  return deleted != FALSE;
}

bool FileHandle::RemoveStreams() {
  ScopedLock guard(&lock);
  FileInfo info(path);
  if (!info.ListDataStreams()) return true;
  bool result = true;
  for (const FileStreamEntry& stream : info.streams) {
    // The stream name is joined with a backslash because StreamHandle takes the last path
    // component as the stream: "D:\a.txt" and "info" become "D:\a.txt\info", which is deleted as
    // "D:\a.txt:info". One failure does not stop the remaining deletions.
    if (!CreateSyncHandleForPath(path + L"\\" + stream.name, kSyncHandleStream)->Delete(false)) result = false;
  }
  return result;
}

bool FileHandle::Create() {
  ScopedLock guard(&lock);
  // The object must be closed, since the Open below would drop the handle its user still holds.
  if (handle != INVALID_HANDLE_VALUE) ReportAssertFailure(kUnit, kCreateWhileOpenLine);
  // After a failure lastError keeps the reason; after a success Close has reset it to 0 and the
  // object is closed again.
  if (!Open(kCreateMode, 0, FILE_ATTRIBUTE_NORMAL)) return false;
  Close();
  return true;
}

bool FileHandle::IsDeletePending() {
  ScopedLock guard(&lock);
  // The question is put to the handle, so a closed object answers false whatever the state of the
  // file.
  if (handle == INVALID_HANDLE_VALUE) return false;
  return IsHandleDeletePending(handle);
}

// ---------------------------------------------------------------------------
// FolderHandle

bool FolderHandle::Delete(bool recursive) {
  ScopedLock guard(&lock);
  bool deleted = recursive ? DeleteFolderRecursive(path.c_str()) : RemoveDirectoryW(path.c_str()) != FALSE;
  // A folder object never holds a handle, so lastError takes the thread's error code even after a
  // success. The return value tells the outcome.
  CaptureLastError();
  return deleted;
}

bool FolderHandle::Create() {
  ScopedLock guard(&lock);
  // The trailing separator makes the last component a folder to create too.
  if (!CreateParentDirectories((path + L"\\").c_str())) {
    CaptureLastError();
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// SymlinkHandle

uint32_t SymlinkHandle::Write(const void* data, uint64_t) {
  ScopedLock guard(&lock);
  // A null pointer stores an empty target, and the answer is then 0.
  target = data ? static_cast<const wchar_t*>(data) : L"";
  return static_cast<uint32_t>(target.size());
}

// Succeeds without creating anything. Taking and dropping the lock only waits for an operation
// that another thread has in progress.
bool SymlinkHandle::Create() {
  { ScopedLock guard(&lock); }
  return true;
}

// Returns a copy made under the lock, so a Write on another thread cannot change the text while it
// is being read.
std::wstring SymlinkHandle::Target() const {
  ScopedLock guard(&lock);
  return target;
}

// ---------------------------------------------------------------------------
// StreamHandle

StreamHandle::StreamHandle(const PathVector& vector) : SyncHandle(vector.ToString()), position(0) {
  // Taking the last element of an empty vector is undefined, so an empty path leaves both names
  // empty.
  if (!vector.tokens.empty()) {
    streamName = vector.tokens.back();
    PathVector file(vector);
    file.tokens.pop_back();
    filePath = file.ToString();
  }
}

// The base destructor would not close the handle, so it has to happen here, while the lock still
// exists.
StreamHandle::~StreamHandle() { StreamHandle::Close(); }

// Needs no lock: both parts are set in the constructor and do not change afterwards.
std::wstring StreamHandle::GetFullName() const { return filePath + L":" + streamName; }

uint64_t StreamHandle::Position() const {
  ScopedLock guard(&lock);
  return position;
}

void StreamHandle::ResyncPosition() {
  LARGE_INTEGER zero = {};
  LARGE_INTEGER now;
  // Moving by zero from the current place only reports the pointer. If that fails, position keeps
  // its old value. Callers hold the lock.
  if (SetFilePointerEx(handle, zero, &now, FILE_CURRENT)) position = static_cast<uint64_t>(now.QuadPart);
}

bool StreamHandle::Open(int32_t openMode, int32_t, uint32_t extraFlags) {
  ScopedLock guard(&lock);
  StreamHandle::Close();
  // A mode outside the table fails in OpenFileByMode with
  // ERROR_INVALID_PARAMETER before the table is read.
  mode = openMode;
  // There is no read-only retry here as there is in FileHandle::Open; a refused open simply fails.
  handle = OpenFileByMode(GetFullName().c_str(), openMode, extraFlags);
  CaptureLastError();
  if (lastError == 0 && openMode == kAppendOpenMode) {
    LARGE_INTEGER zero = {};
    LARGE_INTEGER end;
    // Appending to a stream of 100 bytes starts with position 100. In the other modes position
    // stays at the 0 that Close set, which is where a new handle's pointer stands.
    if (SetFilePointerEx(handle, zero, &end, FILE_END)) position = static_cast<uint64_t>(end.QuadPart);
  }
  return lastError == 0;
}

void StreamHandle::Close() {
  ScopedLock guard(&lock);
  if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  position = 0;
  ResetClosed();
}

bool StreamHandle::IsOpen() {
  ScopedLock guard(&lock);
  return handle != INVALID_HANDLE_VALUE;
}

uint32_t StreamHandle::Read(void* buffer, uint32_t count) {
  ScopedLock guard(&lock);
  if (!IsOpen()) return 0;
  lastError = 0;
  uint32_t total = 0;
  if (!ReadFileCounted(handle, buffer, count, &total)) {
    lastError = ::GetLastError();
    // A failed transfer may have moved the pointer part of the way, so position is taken from the
    // system instead of being calculated.
    ResyncPosition();
    return total;
  }
  // Sets the pointer explicitly from position: at 100, a read of 20 bytes leaves both at 120. If
  // this fails, position is not advanced, but the bytes read are still reported.
  uint32_t error = SetFilePosition(handle, position + total);
  if (error != 0) {
    lastError = error;
  } else {
    position += total;
  }
  return total;
}

bool StreamHandle::ReadAt(void* buffer, uint64_t count, uint64_t offset) {
  ScopedLock guard(&lock);
  if (handle == INVALID_HANDLE_VALUE) return false;
  lastError = ReadFileAt(handle, buffer, count, offset);
  if (lastError == 0) {
    // A successful call transfers exactly count bytes, so offset 50 and count 10 leave position at
    // 60.
    position = offset + count;
  } else {
    ResyncPosition();
  }
  return lastError == 0;
}

uint32_t StreamHandle::Write(const void* data, uint64_t count) {
  ScopedLock guard(&lock);
  // Refused requests, an empty one included, return before lastError is reset, so an older error
  // may still be there.
  if (handle == INVALID_HANDLE_VALUE || !IsWritableMode() || count == 0) return 0;
  lastError = 0;
  DWORD written = 0;
  if (!WriteFile(handle, data, WriteCount(count), &written, nullptr)) {
    lastError = ::GetLastError();
    ResyncPosition();
    return written;
  }
  // As in Read, the pointer is placed first and position advances only when that worked.
  uint32_t error = SetFilePosition(handle, position + written);
  if (error != 0) {
    lastError = error;
  } else {
    position += written;
  }
  return written;
}

bool StreamHandle::WriteAt(const void* data, uint64_t count, uint64_t offset) {
  ScopedLock guard(&lock);
  if (handle == INVALID_HANDLE_VALUE || !IsWritableMode() || count == 0) return false;
  lastError = WriteFileAt(handle, data, count, offset);
  // Read and Write continue from `position`, so it follows the pointer here.
  if (lastError == 0) {
    position = offset + count;
  } else {
    ResyncPosition();
  }
  return lastError == 0;
}

bool StreamHandle::Seek(uint64_t offset) {
  ScopedLock guard(&lock);
  if (handle == INVALID_HANDLE_VALUE) return false;
  lastError = SetFilePosition(handle, offset);
  // After a failed seek position keeps its previous value.
  if (lastError == 0) position = offset;
  return lastError == 0;
}

bool StreamHandle::SetEndOfFile(uint64_t size) {
  ScopedLock guard(&lock);
  if (handle == INVALID_HANDLE_VALUE || !IsWritableMode()) return false;
  lastError = SetFileEndOfFile(handle, size);
  return lastError == 0;
}

bool StreamHandle::Flush() {
  ScopedLock guard(&lock);
  if (handle == INVALID_HANDLE_VALUE) return false;
  return FlushFileBuffers(handle) != FALSE;
}

// Returns the name kept from the constructor, without the file's path; being fixed, it needs no
// lock.
std::wstring StreamHandle::GetName() { return streamName; }

uint64_t StreamHandle::GetSize() {
  ScopedLock guard(&lock);
  // Asked of the stream afresh, whether or not this object has it open.
  HANDLE stream = OpenFileByMode(GetFullName().c_str(), kMetadataReadMode, 0);
  if (stream == INVALID_HANDLE_VALUE) return 0;
  LARGE_INTEGER size;
  bool ok = GetFileSizeEx(stream, &size) != FALSE;
  CloseHandle(stream);
  return ok ? static_cast<uint64_t>(size.QuadPart) : 0;
}

bool StreamHandle::CopyFrom(const std::wstring& source, int32_t kind) {
  ScopedLock guard(&lock);
  if (kind == kSyncHandleFile) {
    // The destination is the stream's full name, so the source's content becomes the stream and
    // the file's main content is not the target. An existing stream is overwritten.
    BOOL copied = CopyFileW(source.c_str(), GetFullName().c_str(), FALSE);
    CaptureLastError();
    return copied != FALSE;
  }
  // A folder or symlink source reports size 0, so the copy answers false, but by then the stream
  // has already been created or emptied.
  return CopyContent(*this, source, kind);
}

bool StreamHandle::Delete(bool) {
  ScopedLock guard(&lock);
  // The full name includes the stream, so only the stream is deleted and the file itself remains.
  BOOL deleted = DeleteFileW(GetFullName().c_str());
  CaptureLastError();
  return deleted != FALSE;
}

bool StreamHandle::IsDeletePending() {
  ScopedLock guard(&lock);
  if (handle == INVALID_HANDLE_VALUE) return false;
  return IsHandleDeletePending(handle);
}

// ---------------------------------------------------------------------------
// Factory

std::shared_ptr<SyncHandle> CreateSyncHandle(const PathVector& path, int32_t kind) {
  switch (kind) {
    case kSyncHandleFile:
    case kSyncHandleFileAlias:
      return std::make_shared<FileHandle>(path.ToString());
    case kSyncHandleFolder:
      return std::make_shared<FolderHandle>(path.ToString());
    case kSyncHandleSymlink:
      return std::make_shared<SymlinkHandle>(path.ToString());
    case kSyncHandleStream:
      // StreamHandle takes a PathVector where the others take text, because it splits the stream
      // name off the last component itself.
      return std::make_shared<StreamHandle>(PathVector(path.ToString()));
    default:
      ReportAssertFailure(kUnit, kBadKindLine);
  }
}

std::shared_ptr<SyncHandle> CreateSyncHandleForPath(const std::wstring& path, int32_t kind) {
  return CreateSyncHandle(PathVector(path), kind);
}
