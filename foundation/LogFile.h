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
// when an ".old" is already there) and begun afresh.
//
// Several processes (x64 and x86 hosts alike) write one file at once. The
// file is opened for appending only (FILE_APPEND_DATA), so the system places
// every write at the end of the file as it then is; each line is one write,
// flushed at once. A named mutex of the file, the shared lock, serialises
// the lines and rotations of all processes of the user's session; beside it
// a small named section holds the rotation count, raised by every rotation
// and compared under the lock before every line: a process that finds it
// changed lets its own handle go and opens the new file (with its start
// line) before writing. So no line lands in ".old" after the move, and no
// process rotates or deletes a file that another began. Their names, their
// security and the checks of objects found under their names are
// LogShared's (LogShared.h). Where the section cannot be had, a look at the
// path (its file index) stands in for the count; it is also taken before a
// line goes into a file already past the limit, which is how a file moved
// aside by a process keeping no count (an earlier build) shows. A holder
// that ended while holding the lock (the next owner's wait answers
// WAIT_ABANDONED) may have left a rotation half done: its next owner raises
// the count and clears the retry size before it uses the state.
//
// The path is also looked at once at every refresh: a file moved away
// (into the Recycle Bin, or by a tool collecting the log) or deleted while
// open is let go, and the file at the path opened (created when there is
// none), with its start line. A file found deleted while open before a
// line (delete-pending: an earlier build's rotation dooms and deletes the
// full file while this process still holds it) is let go for the file at
// the path, when there is one, and otherwise until the next refresh.
//
// A rotation first renames the full file, while it is still open here: to
// ".old", or, when that is taken, to a name that no other rotation holds
// ("<log>.<pid>.<n>.del"), which is then deleted (read-only or not), so the
// path is free for the new file even while idle processes still hold the
// doomed one. Doomed files left by earlier rotations (names of exactly that
// shape) are removed at a later rotation. When neither rename succeeds (a
// viewer holds the file without delete sharing) the file is kept, without
// an end line, and no rotation is tried again until it has grown by
// kLogRotateRetryBytes.
//
// A process that cannot have the shared lock object (an elevated host of an
// earlier build made it with its default security, another account made it
// first, or a low-integrity host may not use it) tries again at every
// refresh; meanwhile it writes its lines unlocked, following rotations by
// the look at the path, and never rotates or deletes the file. A process
// whose wait for the lock timed out (its holder hung, or its disk stalled)
// drops the line and waits no more, dropping lines, until it finds the lock
// free again: one bounded wait per stall, never a line written outside the
// lock. At process detach, under the loader lock, the end line is written
// only when the lock is free at once.
//
// One lock, LogLock, guards the log object and every operation on its file;
// it is re-entrant and is taken before the lock of the file's handle object.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>

#include "foundation/LogShared.h"

class SyncHandle;

// A line that leaves the file larger than this moves it aside.
constexpr uint64_t kLogRotateSize = 104857600;

// The longest a line waits for the shared lock that another process holds.
constexpr DWORD kLogSharedLockWaitMs = 1000;

// After a rotation could rename the full file nowhere, the growth of the
// file before the next try.
constexpr uint64_t kLogRotateRetryBytes = 1048576;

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
  // deleted while open is closed without its end line; the line goes to
  // the file at the path when there is one, and is dropped otherwise.
  void WriteLine(const std::wstring& line);
  // Moves a file past kLogRotateSize aside and begins a new one; only when
  // it is still the file at the path, and only under the shared lock.
  void RotateIfLarge();
  // Opens the shared lock and its section when they are not open (at
  // creation, and again at every refresh while the lock cannot be had).
  void ConnectShared();
  // The look at the path of every refresh: when the path holds another
  // file or none (or the file was let go), the file there is opened,
  // created when missing, with its start line.
  void FollowPath();

  // Full path of the log file; empty when the application-data folder
  // cannot be had.
  std::wstring path;
  // The host executable's file name and the process id, "explorer.exe:42".
  std::wstring processTag;
  // The switch state last applied (see RefreshLogState).
  bool enabled;
  // True while a rotation runs.
  bool rotating;
  // True once the process detaches (the loader lock is held): the shared
  // lock is then taken only when it is free at once.
  bool detaching = false;
  // The open file; null while closed.
  std::shared_ptr<SyncHandle> file;

 private:
  friend class SharedLogLock;

  // The shared lock, taken again by the same thread without waiting. False
  // when it could not be had: after a wait that timed out, later calls only
  // look whether it is free.
  bool AcquireShared();
  void ReleaseShared();
  // Whether this thread holds the shared lock now.
  bool HoldsShared() const { return SharedMutex() != nullptr && sharedDepth > 0; }
  // Whether another process began a new file since this one opened its
  // own; false when it cannot be told.
  bool OtherFileBegun();
  // RotateIfLarge once the file is known to be the one at the path; size is
  // its size now.
  void RotateChecked(uint64_t size);
  uint64_t RetryAtSize() const;
  void SetRetryAtSize(uint64_t size);
  // After a holder ended while holding the lock: a rotation may be half
  // done.
  void TakeOverAbandonedLock();

  // The shared lock of every process writing this file and its section;
  // the lock is null while it cannot be had (lines are then written
  // without it, see above).
  LogSharedObjects sharedObjects;
  HANDLE SharedMutex() const { return sharedObjects.Mutex(); }
  LogSharedState* State() const { return sharedObjects.State(); }
  // The rotation count when the open file was opened.
  uint32_t seenRotations = 0;
  // RetryAtSize when there is no section.
  uint64_t retryAtSize = 0;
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
// The same at process detach, under the loader lock: the end line is
// written only when the shared lock is free at once, and dropped otherwise,
// so that no thread waiting behind the loader lock waits for another
// process.
void DestroyLogAtProcessDetach() noexcept;

// Applies the "ShellExtLog" switch: opens the file when the switch is on and
// the log is not enabled, closes it when the switch is off. Returns the
// state applied; false when there is no log object. While the file cannot
// be opened every call tries again. While the switch stays on, every call
// looks at the path once (see FollowPath): a file moved away or deleted
// while open, or one that a rotation could not reopen, is followed by the
// file at the path.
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

// Test hooks for the shared lock and its section: see LogShared.h. The
// wait hook sets the longest wait for the lock (0 puts
// kLogSharedLockWaitMs back). Not for product code.
void SetLogLockWaitForTest(DWORD milliseconds);

// Test hook: the query of a file's index on its volume, through which the
// log tells whether the path still holds its file. Wine's files always
// have an index; some network shares answer 0 for every file, which tells
// nothing. Null puts the system's query back. Not for product code.
using LogFileIndexQuery = bool (*)(HANDLE file, uint64_t* index);
void SetLogFileIndexForTest(LogFileIndexQuery query);
