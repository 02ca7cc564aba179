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

class LogFileHandle final : public FileHandle {
 public:
  explicit LogFileHandle(const std::wstring& itemPath) : FileHandle(itemPath) {}

  // Opens in the append mode (created when missing, full sharing).
  bool Open(int32_t openMode, int32_t, uint32_t extraFlags) override {
    ScopedLock guard(&lock);
    FileHandle::Close();
    mode = openMode;
    handle = CreateFileW(path.c_str(), kLogFileAccess,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_ALWAYS, extraFlags, nullptr);
    CaptureLastError();
    return handle != INVALID_HANDLE_VALUE;
  }
};

// Appends of several processes are also serialised by a named mutex of the
// log file. FILE_APPEND_DATA alone makes each write land at the end on a
// local NTFS volume, but not on every file system (nor under Wine, where the
// end is found and then written to in two steps), and a rotation by one
// process must not come between another's write and its size check. The
// wait is bounded: a process stuck while holding the mutex costs the others
// a short delay per line, never a hang.
constexpr DWORD kAppendMutexWaitMs = 200;

// One name per log file for every process and build of the user's session:
// a hash of the upper-cased path (names cannot hold backslashes).
std::wstring AppendMutexName(const std::wstring& logPath) {
  uint64_t hash = 14695981039346656037ull;
  for (wchar_t c : logPath) {
    hash ^= static_cast<uint64_t>(towupper(c));
    hash *= 1099511628211ull;
  }
  return FormatToStdWString(L"Local\\VantrelSyncLog-%08X%08X", static_cast<unsigned>(hash >> 32),
                            static_cast<unsigned>(hash));
}

class AppendMutexGuard {
 public:
  explicit AppendMutexGuard(HANDLE mutex) : mutex_(mutex) {
    if (mutex_ != nullptr) {
      const DWORD wait = WaitForSingleObject(mutex_, kAppendMutexWaitMs);
      // An abandoned mutex is ours all the same.
      held_ = wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED;
    }
  }
  ~AppendMutexGuard() {
    if (held_) ReleaseMutex(mutex_);
  }
  AppendMutexGuard(const AppendMutexGuard&) = delete;
  AppendMutexGuard& operator=(const AppendMutexGuard&) = delete;

 private:
  HANDLE mutex_;
  bool held_ = false;
};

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
    if (!path.empty()) appendMutex = CreateMutexW(nullptr, FALSE, AppendMutexName(path).c_str());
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
  if (appendMutex != nullptr) CloseHandle(appendMutex);
}

bool LogFile::Open() {
  ScopedLock guard(LogLock());
  if (file) return true;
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
  LogWrite(kEndLine);
  file->Close();
  file.reset();
}

void LogFile::WriteLine(const std::wstring& line) {
  ScopedLock guard(LogLock());
  if (!enabled || !file) return;
  // Taken again by the start and end lines of a rotation (a mutex is
  // re-entrant for its owner).
  AppendMutexGuard appendGuard(appendMutex);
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
  RotateIfLarge();
}

void LogFile::RotateIfLarge() {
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
  rotating = true;
  Close();
  // No replacing: an ".old" left from an earlier rotation makes the move
  // fail, and the full file is deleted instead.
  if (!MoveFileExW(current.c_str(), old.c_str(), MOVEFILE_WRITE_THROUGH)) {
    DeleteFileW(current.c_str());
  }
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
