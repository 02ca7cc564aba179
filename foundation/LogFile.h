// The diagnostic log of a DLL: one UTF-16LE text file (no byte-order mark)
// in "<roaming application data>\Vantrel Sync\", named by the DLL
// ("ShellExtCM.log", "ShellExtIO.log"), to which the extensions write one
// time-stamped line per event through the printf-like LogWrite:
//
//   2017-09-18 14:03:07.042 (explorer.exe:42) Drawing circle with 40 status<CR><LF>
//
// Logging follows the DWORD "ShellExtLog" (on unless it is 0), re-read
// whenever an object of the DLL comes or goes (RefreshLogState), so the
// switch takes effect without a restart. The folder is never created: no
// "Vantrel Sync" folder, no log. "=== start ===" follows each opening of
// the file and "==== end ====" precedes each closing. A file that grows past
// 104,857,600 bytes is moved aside to the same name plus ".old" (deleted
// when the move fails) and begun afresh.
//
// Several processes (x64 and x86 hosts alike) write one file at once. The
// file is opened for appending only (FILE_APPEND_DATA), so the system places
// every write at the end of the file as it then is; each line is one write,
// flushed at once. A named mutex of the file, the shared lock, serialises
// the lines and rotations of all processes: under it a process first checks
// that the file at the path is still the one it has open (by its file
// index), and when another process has moved it aside and begun a new one,
// lets its own handle go and opens the new file (with its start line) before
// writing. So no line lands in ".old" after the move, and no process rotates
// or deletes a file that another began. A process that cannot have the
// shared lock within kLogSharedLockWaitMs (its holder hung, or its disk
// stalled) drops the line and waits no more, dropping lines, until it finds
// the lock free again: one bounded wait per stall, never a line written
// outside the lock.
//
// One lock, LogLock, guards the log object and every operation on its file;
// it is re-entrant and is taken before the lock of the file's handle object.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>

class SyncHandle;

// A line that leaves the file larger than this moves it aside.
constexpr uint64_t kLogRotateSize = 104857600;

// The longest a line waits for the shared lock that another process holds.
constexpr DWORD kLogSharedLockWaitMs = 1000;

// The log folder below the roaming application-data folder.
constexpr wchar_t kLogFolderName[] = L"Vantrel Sync";

class LogFile {
 public:
  // Makes the log object of file fileName in the log folder and becomes
  // ActiveLog when there is none; opens the file when the switch is on. A
  // null fileName makes a log without a file, which stays silent.
  explicit LogFile(const wchar_t* fileName);
  // Closes the file (with its end line) and stops being ActiveLog.
  ~LogFile();
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  // Opens the file when it is not open, then writes the start line.
  bool Open();
  // Writes the end line and closes the file, when it is open.
  void Close();
  // Appends a finished line (CR LF added) when enabled and open. A file
  // deleted while open is closed without its end line and the line dropped.
  void WriteLine(const std::wstring& line);
  // Moves a file past kLogRotateSize aside and begins a new one; only when
  // it is still the file at the path.
  void RotateIfLarge();

  // Full path of the log file; empty when the application-data folder
  // cannot be had.
  std::wstring path;
  // The host executable's file name and the process id, "explorer.exe:42".
  std::wstring processTag;
  // The switch state last applied (see RefreshLogState).
  bool enabled;
  // True while a rotation runs.
  bool rotating;
  // The open file; null while closed.
  std::shared_ptr<SyncHandle> file;

 private:
  friend class SharedLogLock;

  // The shared lock, taken again by the same thread without waiting. False
  // when it could not be had: after a wait that timed out, later calls only
  // look whether it is free.
  bool AcquireShared();
  void ReleaseShared();
  // RotateIfLarge once the file is known to be the one at the path.
  void RotateChecked();

  // The shared lock of every process writing this file; null when it could
  // not be made (lines are then written without it).
  HANDLE sharedMutex = nullptr;
  // How often this thread holds the shared lock.
  int sharedDepth = 0;
  // True after a wait for the shared lock timed out, until it is had again.
  bool sharedStalled = false;
  // True while Close writes the end line, which never rotates the file.
  bool closing = false;
};

// The DLL's log object; null when there is none. Guarded by LogLock.
extern LogFile* ActiveLog;

// The log's lock: a critical section, so the same thread may take it again.
CRITICAL_SECTION* LogLock();

// Creates the log object of fileName when there is none (once per process
// in the DLLs, through the module start-up).
void CreateLog(const wchar_t* fileName) noexcept;
// Closes the log (end line) and destroys the object.
void DestroyLog() noexcept;

// Applies the "ShellExtLog" switch: opens the file when the switch is on and
// the log is not enabled, closes it when the switch is off. Returns the
// state applied; false when there is no log object. While the file cannot
// be opened every call tries again. After a file was deleted while open
// (or a rotation could not reopen it) lines are dropped until the switch
// has been seen off and on again.
bool RefreshLogState() noexcept;

// Writes one line made from format (the formatter's "%s", "%S", "%d", ...)
// when the log exists and is enabled; otherwise costs one lock and one test
// and formats nothing. Any thread, any time, also before CreateLog and after
// DestroyLog.
void LogWrite(const wchar_t* format, ...) noexcept;

// Trace entry points that do nothing (the language archive reader reports
// its failures through TraceNoOp with level 0x800).
void TraceNoOp(int level, const wchar_t* format, ...) noexcept;
void TraceNoOpFormat(const wchar_t* format, ...) noexcept;
void TraceNoOpNone() noexcept;

// Test hook: the source of the local time of a line, in place of the system
// clock, so that a test can make the time conversion fail (the real clock
// does not fail). The clock gets a zero-filled SYSTEMTIME and fills it, or
// leaves it as it is. Null puts the system clock back. Not for product code.
using LogClock = void (*)(SYSTEMTIME& localTime);
void SetLogClockForTest(LogClock clock);

// Test hook: the CreateFileW through which the log opens its own file, so
// that a test can have the open refused the way Windows refuses a writable
// open of a read-only file to a user who is not allowed to override it.
// Null puts CreateFileW back. Not for product code.
using LogFileOpener = HANDLE(WINAPI*)(LPCWSTR path, DWORD access, DWORD share,
                                      LPSECURITY_ATTRIBUTES security, DWORD disposition,
                                      DWORD flags, HANDLE templateFile);
void SetLogFileOpenForTest(LogFileOpener opener);
