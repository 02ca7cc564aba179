// The command pipe protocol between ShellMenuExt and the sync application.
// A chosen menu item becomes a queue of bencoded dictionaries, which a
// detached worker thread writes to the application's pipe, one message
// each, after starting the application when it is installed for the user
// alone and its pipe does not exist yet. Nothing is read back; every failure
// drops the command silently. The shell's thread never waits for the
// application. A program that runs elevated over the user's own account
// (an administrator's program raised through UAC) never starts it: what it
// would start is named by values that the user's unelevated programs can
// write, and would run elevated.
//
// Pipes and the mutexes that mark them while the application serves them:
//   user pipe     "\\.\pipe\synccmd_sync"     "Local\pipesynccmd_sync"
//   service pipe  "\\.\pipe\syncsvccmd_sync"  "Global\pipesynccmd_sync"
//
// Messages: a share (7) is one dictionary {"action": 7, "files": [paths],
// "last": 1}; every other action one dictionary {"action": n, "path": p}
// per path, in selection order, the final one with "last": 1 as well.
// Paths are UTF-8; keys stand in byte order. For C:\Sync\a.txt and
// C:\Sync\Bücher a share is the 65 bytes
//   d6:actioni7e5:filesl13:C:\Sync\a.txt15:C:\Sync\Büchere4:lasti1ee
//
// A command is not lost to a pipe that is only briefly out of reach: the
// worker waits for a free instance when every instance is busy, and for the
// pipe itself when the mutex is there before it, within the same 30-second
// bound as the wait after starting the application. A server that stops
// reading cannot hold the worker either: each message must be taken within
// a bound, or the write is cancelled and the connection closed, so that the
// worker ends and the DLL can be unloaded.
//
// Before writing, the worker makes sure of who serves the pipe, since any
// process can create a pipe of that name: the pipe is opened for
// identification only (the server cannot act as us), and its server
// process must run as the current user in our session (user pipe) or as
// LocalSystem (service pipe). A pipe served by anyone else gets nothing, as
// if it did not exist.
#pragma once

#include <windows.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "foundation/BencEntity.h"
#include "menuext/InstallScope.h"
#include "menuext/MenuItems.h"

inline constexpr wchar_t kUserPipeName[] = L"\\\\.\\pipe\\synccmd_sync";
inline constexpr wchar_t kUserPipeMutex[] = L"Local\\pipesynccmd_sync";
inline constexpr wchar_t kServicePipeName[] = L"\\\\.\\pipe\\syncsvccmd_sync";
inline constexpr wchar_t kServicePipeMutex[] = L"Global\\pipesynccmd_sync";
// The application's program in its per-user install folder.
inline constexpr wchar_t kApplicationExeName[] = L"Vantrel Sync.exe";

// How long the worker waits for the pipe (for the user pipe after starting
// the application, then for a pipe instance it can connect to), and how
// often it looks. The wait is measured on the system's tick count, which
// only moves forward: a wall clock set back, or one that cannot be read,
// cannot make it longer.
constexpr DWORD kPipePollIntervalMs = 100;
constexpr ULONGLONG kPipeWaitMs = 30000;
// How long one message may take to be accepted by the pipe's server.
constexpr DWORD kPipeWriteTimeoutMs = 30000;

// The pipe for an install scope, or empty when none exists: per-user only
// the user pipe, machine-wide only the service pipe, undetermined the user
// pipe and else the service pipe. Only the marker mutexes are looked at.
std::wstring GetCommandPipeNameForScope(InstallScope scope);

// The messages of one command, in the order they are written.
using CommandQueue = std::deque<std::unique_ptr<BencodedDict>>;

// The messages of action for the selected paths (see above). False when
// memory runs out; out is then incomplete.
bool BuildCommandQueue(CommandAction action, const std::vector<std::wstring>& paths,
                       CommandQueue& out);

// Hands pipeName and queue to a new detached worker thread running
// CommandSenderThread. The worker is counted in DllObjectCount and holds a
// reference to this module from before it starts until its last
// instruction (FreeLibraryAndExitThread), so the DLL cannot be unloaded
// under it. S_OK, or the failure to start it (the command is then lost).
HRESULT StartCommandSender(std::wstring pipeName, CommandQueue queue);

// The worker's body, on the calling thread: with an empty pipeName, starts
// "Vantrel Sync.exe" from the per-user install location and waits for the
// user pipe (in a program raised through UAC, TokenElevationTypeFull,
// nothing is started and the command is dropped); then opens the pipe
// (waiting for an instance), checks its server, switches to message mode
// and writes each message with one WriteFile, each within
// kPipeWriteTimeoutMs; at the first message not taken in time it gives up
// the connection and writes nothing more. All waiting for the pipe
// together ends kPipeWaitMs after the worker begins to wait.
void CommandSenderThread(const std::wstring& pipeName, CommandQueue& queue);

// The tick count (GetTickCount64) at which waiting that begins now ends.
ULONGLONG PipeWaitDeadline();

// The user pipe once its mutex appears: the first look 100 ms after the
// call, then one every 100 ms; empty at the first look at or after
// deadline.
std::wstring WaitForUserPipe(ULONGLONG deadline);

// Opens the command pipe for writing (overlapped, identification only).
// While every instance is busy, waits for one (WaitNamedPipe); while the
// pipe does not exist, looks again every 100 ms; gives up at deadline, and
// at once on any other failure. INVALID_HANDLE_VALUE when it cannot be
// had.
HANDLE OpenCommandPipe(const std::wstring& name, ULONGLONG deadline);

// Writes one message to a pipe opened by OpenCommandPipe, waiting at most
// timeoutMs for the server to take it. False when it did not: the write is
// then cancelled, and the connection is of no further use. A write that
// fails at once is not the server's delay and answers true (the next
// message is tried).
bool WriteMessageWithin(HANDLE pipe, const char* bytes, DWORD length, DWORD timeoutMs);

// Whether the server of an open command pipe is who must serve it: the
// current user in this session for the user pipe, LocalSystem for the
// service pipe. The server's process id is read again once the process is
// open and must not have changed, so that the process judged is the pipe's
// server and not a later one that was given the same id. When the
// server's token cannot be read, the user pipe is refused and the service
// pipe is judged by its owner (LocalSystem or Administrators).
bool VerifyPipeServer(HANDLE pipe, bool servicePipe);

// Test hooks of the server check. A test process can serve neither pipe as
// another account or from another session, cannot be refused its own
// token and cannot have its process id given to a new process between two
// reads; these stand in for that. Not for product code.
struct PipeServerCheckHooks {
  // The accounts (string SIDs) that the servers of the user and the
  // service pipe must run as, in place of the current user and
  // LocalSystem; empty keeps the default.
  std::wstring userSid;
  std::wstring serviceSid;
  // The pipe reports its server in another session than this process's.
  bool otherSession = false;
  // The server process's token cannot be opened.
  bool tokenUnreadable = false;
  // Asked again after the server was opened, the pipe names another
  // process as its server.
  bool serverReplaced = false;
};
// Installs the hooks for every later check; default hooks restore the
// real behaviour.
void SetPipeServerCheckHooksForTest(const PipeServerCheckHooks& hooks);

// The worker's bounds, shortened by tests that would otherwise wait 30 s
// for each give-up. Not for product code.
struct CommandSenderBounds {
  ULONGLONG pipeWaitMs = kPipeWaitMs;
  DWORD writeTimeoutMs = kPipeWriteTimeoutMs;
};
// Installs the bounds for every later worker; default bounds restore the
// product's.
void SetCommandSenderBoundsForTest(const CommandSenderBounds& bounds);
