// What the processes writing one log file share besides the file: a named
// mutex (the shared lock) and, beside it, a small named section holding the
// rotation count and the size to wait for before the next try. This unit
// names them, makes them with their security, and decides whether objects
// found under those names may be used; the log (LogFile) decides what to do
// with them.
//
// Names: one per file for every process and build of the user's session,
// made from the path upper-cased without regard to any locale, as the file
// system compares names; for a path in ASCII the name is the one that
// earlier builds made, so old and new builds share the lock.
//
// Both live in the session's namespace ("Local\"). A file-mapping object
// (the section) in the global namespace can be made only by a program
// holding SeCreateGlobalPrivilege (services, administrators), while a host
// of the user lacks it: hosts that fell back to the session's name would
// then share no state with those that did not. Mutexes need no privilege
// there, but the lock and its section go together, so both stay in the
// session. The user's processes in other sessions keep a lock of their
// own; the file they share is still written with whole appended lines.
//
// Security: an access list of the user and the system, the user as owner,
// and a medium mandatory label with no-write-up and no-execute-up, so that
// code of the user at low integrity (a sandboxed process) may neither hold
// the lock nor write the section; an elevated creator still admits the
// user's normal processes. An object found under one of these names is used
// only when its owner is the user or the system, and the section only
// through a view that is committed and large enough: another account in the
// same session could have made either first.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

// The section beside the shared lock, read and written only under it. The
// same layout in both builds.
struct LogSharedState {
  uint32_t rotations;     // raised by every rotation
  uint32_t retryAtLow;    // no rotation is tried below this size; 0: none
  uint32_t retryAtHigh;
  uint32_t reserved;
};
static_assert(sizeof(LogSharedState) == 16, "one layout for both builds");

// The names of the shared lock and of its section for a log file.
std::wstring LogLockName(const std::wstring& logPath);
std::wstring LogStateName(const std::wstring& logPath);

// The lock and the section of one log file as this process holds them.
class LogSharedObjects {
 public:
  LogSharedObjects() = default;
  ~LogSharedObjects() { Disconnect(); }
  LogSharedObjects(const LogSharedObjects&) = delete;
  LogSharedObjects& operator=(const LogSharedObjects&) = delete;

  // Opens or makes the lock and its section for logPath. Answers whether
  // this process has the lock object now (not whether it is locked). A section that cannot be had leaves the lock
  // without it (State() null). A lock or section found with another owner,
  // or a section whose view is not committed and large enough, leaves
  // nothing held: the caller then works as a process without the lock.
  bool Connect(const std::wstring& logPath);
  void Disconnect();

  // Null while not connected.
  HANDLE Mutex() const { return mutex_; }
  // Null where the section cannot be had.
  LogSharedState* State() const { return state_; }

 private:
  HANDLE mutex_ = nullptr;
  HANDLE section_ = nullptr;
  LogSharedState* state_ = nullptr;
};

// Test hooks for the shared lock and its section, which Wine cannot show
// refused or made by someone else: every process there runs with one
// token, so a lock made by an elevated program or by another account can
// always be opened and is always owned by the user. The mutex hook stands
// in for CreateMutexExW; the section hook for the opening of the section
// (the default opens it, or creates it with the security it is given); the
// owner hook answers the owner of an object, as a string SID, in place of
// its security descriptor. Null puts the system's calls back. Not for
// product code.
using LogMutexCreator = HANDLE(WINAPI*)(LPSECURITY_ATTRIBUTES security, LPCWSTR name, DWORD flags,
                                        DWORD access);
using LogStateOpener = HANDLE (*)(LPSECURITY_ATTRIBUTES security, const wchar_t* name);
using LogOwnerReader = std::wstring (*)(HANDLE object);
void SetLogLockCreateForTest(LogMutexCreator creator);
void SetLogStateOpenForTest(LogStateOpener opener);
void SetLogObjectOwnerForTest(LogOwnerReader reader);
