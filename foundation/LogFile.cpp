// The diagnostic log (see LogFile.h). Everything runs under LogLock, taken
// again where one operation calls another; the file's handle object has its
// own lock, always taken after LogLock.
#include "foundation/LogFile.h"

#include <shlobj.h>

#include <cstdarg>
#include <cstdlib>
#include <cwctype>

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
// volume anyway.
bool FileIndexOf(HANDLE file, uint64_t* index) {
  static NtQueryInformationFileFn query = ResolveNtQueryInformationFile();
  if (query != nullptr) {
    LARGE_INTEGER number = {};
    NtIoStatusBlock status = {};
    if (query(file, &status, &number, sizeof number, kFileInternalInformationClass) == 0) {
      *index = static_cast<uint64_t>(number.QuadPart);
      return true;
    }
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(file, &info)) return false;
  *index = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return true;
}

class LogFileHandle final : public FileHandle {
 public:
  explicit LogFileHandle(const std::wstring& itemPath) : FileHandle(itemPath) {}

  // Opens as every file handle does (with its read-only retry), through
  // OpenPath below, and notes which file it got.
  bool Open(int32_t openMode, int32_t reserved, uint32_t extraFlags) override {
    ScopedLock guard(&lock);
    const bool opened = FileHandle::Open(openMode, reserved, extraFlags);
    identityKnown = opened && FileIndexOf(handle, &index);
    return opened;
  }

  // Whether the file at the path is still the one this handle has open. The
  // open handle keeps its file (and so its index) alive, so a new file
  // never carries the same index.
  PathHolds LookAtPath() {
    ScopedLock guard(&lock);
    if (handle == INVALID_HANDLE_VALUE || !identityKnown) return PathHolds::kUnknown;
    HANDLE probe = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
    if (probe == INVALID_HANDLE_VALUE) {
      const DWORD error = GetLastError();
      return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? PathHolds::kNothing
                                                                            : PathHolds::kUnknown;
    }
    uint64_t now = 0;
    const bool looked = FileIndexOf(probe, &now);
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

// One name per log file for every process and build of the user's session:
// a hash of the upper-cased path (names cannot hold backslashes).
std::wstring SharedMutexName(const std::wstring& logPath) {
  uint64_t hash = 14695981039346656037ull;
  for (wchar_t c : logPath) {
    hash ^= static_cast<uint64_t>(towupper(c));
    hash *= 1099511628211ull;
  }
  return FormatToStdWString(L"Local\\VantrelSyncLog-%08X%08X", static_cast<unsigned>(hash >> 32),
                            static_cast<unsigned>(hash));
}

// Deletes the full file that a rotation could not move aside. Other
// processes may still have it open, and a deleted file keeps its name until
// the last of them lets go, so that a new file could not be begun under the
// name: the file is first moved to a name of this process, then deleted.
void DeleteFullFile(const std::wstring& current) {
  std::wstring doomed;
  try {
    doomed = FormatToStdWString(L"%s.%u.del", current.c_str(),
                                static_cast<unsigned>(GetCurrentProcessId()));
  } catch (...) {
    doomed.clear();
  }
  if (!doomed.empty() && MoveFileExW(current.c_str(), doomed.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    DeleteFileW(doomed.c_str());
    return;
  }
  DeleteFileW(current.c_str());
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
    if (!path.empty()) sharedMutex = CreateMutexW(nullptr, FALSE, SharedMutexName(path).c_str());
  } catch (...) {
    // Out of memory: an empty path never opens, so the log stays silent.
    path.clear();
  }
  RefreshLogState();
}

LogFile::~LogFile() {
  ScopedLock guard(LogLock());
  Close();
  if (ActiveLog == this) ActiveLog = nullptr;
  if (sharedMutex != nullptr) CloseHandle(sharedMutex);
}

bool LogFile::AcquireShared() {
  ScopedLock guard(LogLock());
  if (sharedMutex == nullptr) return true;
  if (sharedDepth > 0) {
    ++sharedDepth;
    return true;
  }
  // After a wait that timed out only a free lock is taken, so a holder that
  // never lets go costs this process one wait, not one per line.
  const DWORD wait = WaitForSingleObject(sharedMutex, sharedStalled ? 0 : kLogSharedLockWaitMs);
  // An abandoned mutex (its holder ended while holding it) is ours all the
  // same.
  if (wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED) {
    sharedStalled = false;
    sharedDepth = 1;
    return true;
  }
  sharedStalled = true;
  return false;
}

void LogFile::ReleaseShared() {
  ScopedLock guard(LogLock());
  if (sharedMutex == nullptr || sharedDepth == 0) return;
  if (--sharedDepth == 0) ReleaseMutex(sharedMutex);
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
    if (!handle->Open(kAppendOpenMode, 0, FILE_ATTRIBUTE_NORMAL)) return false;
    file = std::move(handle);
  } catch (...) {
    return false;
  }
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
  switch (AsLogHandle(file)->LookAtPath()) {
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
  if (file->IsDeletePending()) {
    // Deleted by someone else while open: let it go, without an end line.
    file->Close();
    file.reset();
    return;
  }
  std::wstring text = line;
  text += L"\r\n";
  // One write per line, so the line lands whole; a failed write loses it.
  file->Write(text.data(), text.size() * sizeof(wchar_t));
  file->Flush();
  if (!closing) RotateChecked();
}

void LogFile::RotateIfLarge() {
  ScopedLock guard(LogLock());
  if (!file || rotating) return;
  SharedLogLock shared(*this);
  if (!shared.Held()) return;
  const PathHolds holds = AsLogHandle(file)->LookAtPath();
  if (holds == PathHolds::kOtherFile || holds == PathHolds::kNothing) return;
  RotateChecked();
}

void LogFile::RotateChecked() {
  ScopedLock guard(LogLock());
  if (!file || rotating) return;
  if (file->GetSize() <= kLogRotateSize) return;
  std::wstring current;
  std::wstring old;
  try {
    current = file->Path();
    old = current + L".old";
  } catch (...) {
    return;  // out of memory: try again after the next line
  }
  // The shared lock is held from the end line to the new start line.
  SharedLogLock shared(*this);
  rotating = true;
  Close();
  // No replacing: an ".old" left from an earlier rotation makes the move
  // fail, and the full file is deleted instead.
  if (!MoveFileExW(current.c_str(), old.c_str(), MOVEFILE_WRITE_THROUGH)) DeleteFullFile(current);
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

bool RefreshLogState() noexcept {
  ScopedLock guard(LogLock());
  LogFile* log = ActiveLog;
  if (log == nullptr) return false;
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

void SetLogClockForTest(LogClock clock) {
  ScopedLock guard(LogLock());
  logClock = clock != nullptr ? clock : SystemLogClock;
}

void SetLogFileOpenForTest(LogFileOpener opener) {
  ScopedLock guard(LogLock());
  logFileOpener = opener != nullptr ? opener : CreateFileW;
}
