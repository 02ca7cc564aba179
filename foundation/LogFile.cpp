// The diagnostic log (see LogFile.h). Everything runs under LogLock, taken
// again where one operation calls another; the file's handle object has its
// own lock, always taken after LogLock.
#include "foundation/LogFile.h"

#include <shlobj.h>

#include <cstdarg>
#include <cstdlib>
#include <cwctype>

#include "foundation/FileUtil.h"
#include "foundation/Handle.h"
#include "foundation/ScopedLock.h"
#include "foundation/Settings.h"
#include "foundation/strfmt.h"
#include "foundation/utilexternal.h"

LogFile* ActiveLog = nullptr;

namespace {

// The lock is made on first use rather than by a static constructor, so a
// line written while the units of a DLL are still being initialised finds
// it ready; it is deleted when the module's static objects go.
INIT_ONCE logLockOnce = INIT_ONCE_STATIC_INIT;
CRITICAL_SECTION logLockSection;

BOOL CALLBACK InitLogLock(PINIT_ONCE, PVOID, PVOID*) {
  InitializeCriticalSection(&logLockSection);
  return TRUE;
}

struct LogLockOwner {
  LogLockOwner() { LogLock(); }
  ~LogLockOwner() { DeleteCriticalSection(LogLock()); }
} logLockOwner;

// The log file opened for appending only: without FILE_WRITE_DATA the
// system puts every write at the current end of the file, whoever else has
// it open, so the lines of several processes never overwrite one another.
constexpr DWORD kLogFileAccess = FILE_APPEND_DATA | FILE_WRITE_ATTRIBUTES | FILE_READ_ATTRIBUTES |
                                 READ_CONTROL | SYNCHRONIZE;
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

LogFileOpener logFileOpener = CreateFileW;

// What a look at the log's path finds, against the file the log has open.
enum class PathHolds {
  kOurFile,
  kOtherFile,  // moved aside (or deleted) and a new file begun there
  kNothing,    // moved aside or deleted, nothing begun
  kUnknown,    // the look failed; the file is taken to be ours
};

// FILE_INTERNAL_INFORMATION: the file's index on its volume.
constexpr ULONG kFileInternalInformationClass = 6;

// The index of an open file, which names the file on its volume whatever its
// path. Asked of the file system directly: GetFileInformationByHandle also
// fetches the volume's serial number, which costs several times a line's
// write on some systems, and the path a look opens lies on the log's own
// volume anyway. Some network shares answer 0 for every file: that tells
// nothing.
bool SystemFileIndexOf(HANDLE file, uint64_t* index) {
  static NtQueryInformationFileFn query = ResolveNtQueryInformationFile();
  if (query != nullptr) {
    LARGE_INTEGER number = {};
    NtIoStatusBlock status = {};
    if (query(file, &status, &number, sizeof number, kFileInternalInformationClass) == 0) {
      *index = static_cast<uint64_t>(number.QuadPart);
      return *index != 0;
    }
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(file, &info)) return false;
  *index = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return *index != 0;
}

LogFileIndexQuery logFileIndexQuery = SystemFileIndexOf;

bool FileIndexOf(HANDLE file, uint64_t* index) { return logFileIndexQuery(file, index); }

class LogFileHandle final : public FileHandle {
 public:
  explicit LogFileHandle(const std::wstring& itemPath) : FileHandle(itemPath) {}

  // Opens as every file handle does (with its read-only retry), through
  // OpenPath below, and notes which file it got.
  bool OpenNoting() {
    ScopedLock guard(&lock);
    const bool opened = FileHandle::Open(kAppendOpenMode, 0, FILE_ATTRIBUTE_NORMAL);
    identityKnown = opened && FileIndexOf(handle, &index);
    return opened;
  }

  // Size and delete-pending state of the open file, from one query of the
  // handle; the size alone from the handle when the query cannot be made.
  void Standard(uint64_t* size, bool* deletePending) {
    ScopedLock guard(&lock);
    if (QueryHandleStandardInfo(handle, size, deletePending)) return;
    LARGE_INTEGER end = {};
    *size = handle != INVALID_HANDLE_VALUE && GetFileSizeEx(handle, &end)
                ? static_cast<uint64_t>(end.QuadPart)
                : 0;
  }

  // Whether the file at the path is still the one this handle has open. The
  // open handle keeps its file (and so its index) alive, so a new file
  // never carries the same index. Where the index tells nothing (some
  // network shares), an empty path still tells that the file went away.
  PathHolds LookAtPath() {
    ScopedLock guard(&lock);
    if (handle == INVALID_HANDLE_VALUE) return PathHolds::kUnknown;
    HANDLE probe = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
    if (probe == INVALID_HANDLE_VALUE) {
      const DWORD error = GetLastError();
      return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? PathHolds::kNothing
                                                                            : PathHolds::kUnknown;
    }
    uint64_t now = 0;
    const bool looked = identityKnown && FileIndexOf(probe, &now);
    CloseHandle(probe);
    if (!looked) return PathHolds::kUnknown;
    return now == index ? PathHolds::kOurFile : PathHolds::kOtherFile;
  }

 private:
  // Append-only, created when missing, full sharing, whatever the mode.
  HANDLE OpenPath(int32_t, uint32_t extraFlags) override {
    return logFileOpener(path.c_str(), kLogFileAccess, kShareAll, nullptr, OPEN_ALWAYS, extraFlags,
                         nullptr);
  }

  // The index of the open file, taken at the open.
  uint64_t index = 0;
  bool identityKnown = false;
};

LogFileHandle* AsLogHandle(const std::shared_ptr<SyncHandle>& file) {
  return static_cast<LogFileHandle*>(file.get());
}

DWORD logLockWaitMs = kLogSharedLockWaitMs;

// The name of a doomed file: one that no other rotation holds, of this
// process or of an earlier one with the same id ("<log>.<pid>.<n>.del").
std::wstring DoomedName(const std::wstring& current, unsigned number) {
  return FormatToStdWString(L"%s.%u.%u.del", current.c_str(),
                            static_cast<unsigned>(GetCurrentProcessId()), number);
}

// Moves the full file to a doomed name. A name still held by a deleted file
// (or by anything else) is passed over for the next.
bool MoveToDoomedName(const std::wstring& current, std::wstring* doomed) {
  static unsigned sequence = 0;
  const unsigned base = GetTickCount() + (++sequence << 20);
  for (unsigned attempt = 0; attempt < 8; ++attempt) {
    *doomed = DoomedName(current, base + attempt);
    if (MoveFileExW(current.c_str(), doomed->c_str(), 0)) return true;
    const DWORD error = GetLastError();
    if (error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS && error != ERROR_ACCESS_DENIED) {
      break;
    }
  }
  doomed->clear();
  return false;
}

// Whether a name in the log's folder is a doomed name of the log whose file
// name is prefix minus its dot: prefix, digits, a dot, digits, ".del".
bool IsDoomedName(const std::wstring& name, const std::wstring& prefix) {
  if (name.size() <= prefix.size() || _wcsnicmp(name.c_str(), prefix.c_str(), prefix.size()) != 0) {
    return false;
  }
  size_t at = prefix.size();
  const auto digits = [&name, &at] {
    const size_t from = at;
    while (at < name.size() && name[at] >= L'0' && name[at] <= L'9') ++at;
    return at > from;
  };
  if (!digits() || at >= name.size() || name[at] != L'.') return false;
  ++at;
  return digits() && _wcsicmp(name.c_str() + at, L".del") == 0;
}

// Removes the doomed files that earlier rotations left (their delete failed,
// or others still held them): "<log>.<pid>.<n>.del" beside the log, and no
// other name.
void SweepDoomedFiles(const std::wstring& current) {
  const size_t slash = current.find_last_of(L'\\');
  if (slash == std::wstring::npos) return;
  const std::wstring folder = current.substr(0, slash + 1);
  const std::wstring prefix = current.substr(slash + 1) + L".";
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW((current + L".*.del").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return;
  do {
    // The pattern also matches short names and other shapes: the long name
    // decides.
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || !IsDoomedName(data.cFileName, prefix)) {
      continue;
    }
    DeleteFileForce((folder + data.cFileName).c_str());
  } while (FindNextFileW(find, &data));
  FindClose(find);
}

}  // namespace

// Holds the shared lock of a log for one operation, when it can be had.
class SharedLogLock {
 public:
  explicit SharedLogLock(LogFile& log) : log_(log), held_(log.AcquireShared()) {}
  ~SharedLogLock() {
    if (held_) log_.ReleaseShared();
  }
  SharedLogLock(const SharedLogLock&) = delete;
  SharedLogLock& operator=(const SharedLogLock&) = delete;

  bool Held() const { return held_; }

 private:
  LogFile& log_;
  bool held_;
};

namespace {

constexpr wchar_t kStartLine[] = L"=== start ===";
constexpr wchar_t kEndLine[] = L"==== end ====";

// The local time with its milliseconds, from the system clock. A step that
// fails leaves the time as it was (zero-filled by the caller).
void SystemLogClock(SYSTEMTIME& localTime) {
  SYSTEMTIME utc = {};
  GetSystemTime(&utc);
  FILETIME utcFile = {};
  FILETIME localFile = {};
  if (!SystemTimeToFileTime(&utc, &utcFile)) return;
  if (!FileTimeToLocalFileTime(&utcFile, &localFile)) return;
  SYSTEMTIME converted = {};
  if (FileTimeToSystemTime(&localFile, &converted)) localTime = converted;
}

LogClock logClock = SystemLogClock;

std::wstring HostProcessTag() {
  wchar_t host[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, host, MAX_PATH);
  return FormatToStdWString(L"%s:%d", FileNamePart(host), static_cast<int>(GetCurrentProcessId()));
}

std::wstring LogFilePath(const wchar_t* fileName) {
  wchar_t folder[MAX_PATH] = {};
  if (fileName == nullptr || !SHGetSpecialFolderPathW(nullptr, folder, CSIDL_APPDATA, FALSE)) {
    return std::wstring();
  }
  return std::wstring(folder) + L"\\" + kLogFolderName + L"\\" + fileName;
}

}  // namespace

CRITICAL_SECTION* LogLock() {
  InitOnceExecuteOnce(&logLockOnce, InitLogLock, nullptr, nullptr);
  return &logLockSection;
}

LogFile::LogFile(const wchar_t* fileName) : enabled(false), rotating(false) {
  ScopedLock guard(LogLock());
  if (ActiveLog == nullptr) ActiveLog = this;
  try {
    processTag = HostProcessTag();
    path = LogFilePath(fileName);
  } catch (...) {
    // Out of memory: an empty path never opens, so the log stays silent.
    path.clear();
  }
  ConnectShared();
  RefreshLogState();
}

LogFile::~LogFile() {
  ScopedLock guard(LogLock());
  Close();
  if (ActiveLog == this) ActiveLog = nullptr;
  sharedObjects.Disconnect();
}

void LogFile::ConnectShared() {
  ScopedLock guard(LogLock());
  if (SharedMutex() != nullptr || path.empty()) return;
  if (!sharedObjects.Connect(path)) return;
  // A file open before (written without the lock) is checked once against
  // the path, under the lock, and its place in the count taken.
  if (file) {
    SharedLogLock lock(*this);
    if (State() != nullptr) seenRotations = State()->rotations;
    if (lock.Held() && AsLogHandle(file)->LookAtPath() == PathHolds::kOtherFile) {
      file->Close();
      file.reset();
      Open();
    }
  }
}

void LogFile::FollowPath() {
  ScopedLock guard(LogLock());
  if (!enabled || rotating || path.empty()) return;
  SharedLogLock lock(*this);
  if (!lock.Held()) return;
  if (file) {
    const PathHolds holds = AsLogHandle(file)->LookAtPath();
    if (holds != PathHolds::kOtherFile && holds != PathHolds::kNothing) return;
    // Moved away or deleted: the old handle goes without an end line.
    file->Close();
    file.reset();
  }
  Open();
}

bool LogFile::AcquireShared() {
  ScopedLock guard(LogLock());
  if (SharedMutex() == nullptr) return true;
  if (sharedDepth > 0) {
    ++sharedDepth;
    return true;
  }
  // After a wait that timed out only a free lock is taken, so a holder that
  // never lets go costs this process one wait, not one per line. At detach
  // the loader lock is held: no wait at all.
  const DWORD wait = WaitForSingleObject(SharedMutex(), sharedStalled || detaching ? 0 : logLockWaitMs);
  // An abandoned mutex (its holder ended while holding it) is ours all the
  // same.
  if (wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED) {
    // Had again: the next line waits as long as any line does.
    sharedStalled = false;
    sharedDepth = 1;
    if (wait == WAIT_ABANDONED) TakeOverAbandonedLock();
    return true;
  }
  sharedStalled = true;
  return false;
}

void LogFile::TakeOverAbandonedLock() {
  LogSharedState* state = State();
  if (state == nullptr) return;
  // The holder may have moved the file aside without raising the count, or
  // left a retry size for a file that is no longer there: every process
  // opens the path again.
  ++state->rotations;
  SetRetryAtSize(0);
  // This process keeps its file when it is still the one at the path.
  if (file && !rotating && AsLogHandle(file)->LookAtPath() == PathHolds::kOurFile) {
    seenRotations = state->rotations;
  }
}

void LogFile::ReleaseShared() {
  ScopedLock guard(LogLock());
  if (SharedMutex() == nullptr || sharedDepth == 0) return;
  if (--sharedDepth == 0) ReleaseMutex(SharedMutex());
}

bool LogFile::OtherFileBegun() {
  if (!file) return false;
  if (State() != nullptr && HoldsShared()) return State()->rotations != seenRotations;
  return AsLogHandle(file)->LookAtPath() == PathHolds::kOtherFile;
}

uint64_t LogFile::RetryAtSize() const {
  const LogSharedState* state = State();
  if (state == nullptr) return retryAtSize;
  return (static_cast<uint64_t>(state->retryAtHigh) << 32) | state->retryAtLow;
}

void LogFile::SetRetryAtSize(uint64_t size) {
  LogSharedState* state = State();
  if (state == nullptr) {
    retryAtSize = size;
    return;
  }
  state->retryAtLow = static_cast<uint32_t>(size);
  state->retryAtHigh = static_cast<uint32_t>(size >> 32);
}

bool LogFile::Open() {
  ScopedLock guard(LogLock());
  if (file) return true;
  // Opened under the shared lock, so that no rotation comes between the
  // open and the start line.
  SharedLogLock shared(*this);
  if (!shared.Held()) return false;
  try {
    auto handle = std::make_shared<LogFileHandle>(path);
    if (!handle->OpenNoting()) return false;
    file = std::move(handle);
  } catch (...) {
    return false;
  }
  if (State() != nullptr && HoldsShared()) seenRotations = State()->rotations;
  LogWrite(kStartLine);
  return true;
}

void LogFile::Close() {
  ScopedLock guard(LogLock());
  if (!file) return;
  // The end line stays the last line: even when it takes the file past the
  // limit it does not rotate it (the next line of any process does).
  closing = true;
  LogWrite(kEndLine);
  closing = false;
  // Writing the end line may have let the file go already.
  if (file) {
    file->Close();
    file.reset();
  }
}

void LogFile::WriteLine(const std::wstring& line) {
  ScopedLock guard(LogLock());
  if (!enabled || !file) return;
  // A line that cannot be written under the shared lock is dropped.
  SharedLogLock shared(*this);
  if (!shared.Held()) return;
  // During a rotation the file was just renamed here: it is ours.
  if (!rotating) {
    const LogSharedState* state = State();
    const bool countKnown = state != nullptr && HoldsShared();
    const PathHolds holds = countKnown ? (state->rotations != seenRotations ? PathHolds::kOtherFile
                                                                            : PathHolds::kOurFile)
                                       : AsLogHandle(file)->LookAtPath();
    switch (holds) {
      case PathHolds::kOtherFile:
        // Another process moved the file aside and began a new one: the old
        // handle goes without an end line, and the new file gets this
        // process's start line before the line. An end line is not worth a
        // file of its own.
        file->Close();
        file.reset();
        if (closing || !Open() || !file) return;
        break;
      case PathHolds::kNothing:
        // Deleted (or moved away) by someone else: let it go, as a file that
        // is deleted while open.
        file->Close();
        file.reset();
        return;
      case PathHolds::kOurFile:
      case PathHolds::kUnknown:
        break;
    }
  }
  uint64_t size = 0;
  bool deletePending = false;
  AsLogHandle(file)->Standard(&size, &deletePending);
  if (!deletePending && !rotating && size > kLogRotateSize) {
    // A full file before the line: one that could not be renamed, or one
    // that a process keeping no count (an earlier build, or one without
    // the section) moved aside. Only the path can tell.
    const PathHolds holds = AsLogHandle(file)->LookAtPath();
    if (holds == PathHolds::kOtherFile || holds == PathHolds::kNothing) {
      file->Close();
      file.reset();
      if (holds == PathHolds::kNothing || closing || !Open() || !file) return;
      AsLogHandle(file)->Standard(&size, &deletePending);
    }
  }
  if (deletePending) {
    // Deleted while open, without an end line: by someone else, or by an
    // earlier build's rotation, which dooms the full file and begins a new
    // one at the path. The line goes to the file there when there is one;
    // otherwise the next refresh opens the path again.
    const PathHolds holds = AsLogHandle(file)->LookAtPath();
    file->Close();
    file.reset();
    if (holds != PathHolds::kOtherFile || closing || !Open() || !file) return;
    AsLogHandle(file)->Standard(&size, &deletePending);
    if (deletePending) {
      file->Close();
      file.reset();
      return;
    }
  }
  std::wstring text = line;
  text += L"\r\n";
  // One write per line, so the line lands whole; a failed write loses it.
  const uint32_t written = file->Write(text.data(), text.size() * sizeof(wchar_t));
  file->Flush();
  // Under the lock nobody else writes: the file is what it was plus this
  // line.
  if (!closing) RotateChecked(size + written);
}

void LogFile::RotateIfLarge() {
  ScopedLock guard(LogLock());
  if (!file || rotating) return;
  SharedLogLock shared(*this);
  if (!shared.Held()) return;
  if (State() != nullptr && HoldsShared()) {
    if (OtherFileBegun()) return;
  } else {
    const PathHolds holds = AsLogHandle(file)->LookAtPath();
    if (holds == PathHolds::kOtherFile || holds == PathHolds::kNothing) return;
  }
  uint64_t size = 0;
  bool deletePending = false;
  AsLogHandle(file)->Standard(&size, &deletePending);
  if (!deletePending) RotateChecked(size);
}

void LogFile::RotateChecked(uint64_t size) {
  ScopedLock guard(LogLock());
  if (!file || rotating || closing || size <= kLogRotateSize) return;
  // Only the holder of the shared lock rotates or deletes the file.
  if (!HoldsShared()) return;
  // A rotation that found no way to rename the file waits for growth.
  if (size < RetryAtSize()) return;
  std::wstring current;
  std::wstring old;
  std::wstring doomed;
  try {
    current = file->Path();
    old = current + L".old";
    rotating = true;
    SweepDoomedFiles(current);
    // Renamed while still open here, so that a file that cannot be renamed
    // (a viewer holds it without delete sharing) keeps its place and its
    // lines, without an end line. No replacing: an ".old" left from an
    // earlier rotation makes the move fail, and the full file is doomed
    // instead.
    if (!MoveFileExW(current.c_str(), old.c_str(), MOVEFILE_WRITE_THROUGH) &&
        !MoveToDoomedName(current, &doomed)) {
      SetRetryAtSize(size + kLogRotateRetryBytes);
      rotating = false;
      return;
    }
  } catch (...) {
    rotating = false;
    return;  // out of memory: try again after the next line
  }
  // The end line goes into the renamed file, through the open handle.
  Close();
  if (!doomed.empty()) DeleteFileForce(doomed.c_str());
  SetRetryAtSize(0);
  if (State() != nullptr) ++State()->rotations;
  Open();
  rotating = false;
}

void CreateLog(const wchar_t* fileName) noexcept {
  ScopedLock guard(LogLock());
  if (ActiveLog != nullptr) return;
  // The constructor makes itself ActiveLog.
  new (std::nothrow) LogFile(fileName);
}

void DestroyLog() noexcept {
  ScopedLock guard(LogLock());
  if (ActiveLog == nullptr) return;
  delete ActiveLog;
  ActiveLog = nullptr;
}

void DestroyLogAtProcessDetach() noexcept {
  ScopedLock guard(LogLock());
  if (ActiveLog == nullptr) return;
  ActiveLog->detaching = true;
  DestroyLog();
}

bool RefreshLogState() noexcept {
  ScopedLock guard(LogLock());
  LogFile* log = ActiveLog;
  if (log == nullptr) return false;
  // A lock that could not be had is tried again at every refresh.
  log->ConnectShared();
  const bool on = ReadShellExtLog() != 0;
  if (on != log->enabled) {
    if (on) {
      // Enabled first, so that Open's start line is written.
      log->enabled = true;
      log->enabled = log->Open();
    } else {
      log->Close();
      log->enabled = false;
    }
  } else if (on) {
    log->FollowPath();
  }
  return log->enabled;
}

void LogWrite(const wchar_t* format, ...) noexcept {
  ScopedLock guard(LogLock());
  LogFile* log = ActiveLog;
  if (log == nullptr || !log->enabled) return;
  va_list args;
  va_start(args, format);
  wchar_t* message = FormatAllocW(format, args);
  va_end(args);
  SYSTEMTIME now = {};
  logClock(now);
  try {
    const std::string stamp = FormatLogTimestamp(now);
    const std::wstring line =
        FormatToStdWString(L"%S (%s) %s", stamp.c_str(), log->processTag.c_str(), message);
    log->WriteLine(line);
  } catch (...) {
    // Out of memory: the line is lost, the caller goes on.
  }
  free(message);
}

void TraceNoOp(int, const wchar_t*, ...) noexcept {}
void TraceNoOpFormat(const wchar_t*, ...) noexcept {}
void TraceNoOpNone() noexcept {}

namespace {

// Sets one of the log's test seams under the log's lock; an empty value
// (null, or 0) puts the product's own back.
template <typename T>
void SetLogSeam(T& seam, T value, T product) {
  ScopedLock guard(LogLock());
  seam = value ? value : product;
}

}  // namespace

void SetLogClockForTest(LogClock clock) { SetLogSeam<LogClock>(logClock, clock, SystemLogClock); }

void SetLogFileOpenForTest(LogFileOpener opener) {
  SetLogSeam<LogFileOpener>(logFileOpener, opener, CreateFileW);
}

void SetLogFileIndexForTest(LogFileIndexQuery query) {
  SetLogSeam<LogFileIndexQuery>(logFileIndexQuery, query, SystemFileIndexOf);
}

void SetLogLockWaitForTest(DWORD milliseconds) {
  SetLogSeam<DWORD>(logLockWaitMs, milliseconds, kLogSharedLockWaitMs);
}
