// The command sender (see CommandSender.h).
#include "menuext/CommandSender.h"

#include <aclapi.h>
#include <sddl.h>

#include <cstdlib>

#include "foundation/Bencode.h"
#include "foundation/com/ObjectCount.h"
#include "foundation/utilexternal.h"
#include "menuext/Win32Owner.h"

namespace {

using SidBytes = std::vector<BYTE>;

SRWLOCK hooksLock = SRWLOCK_INIT;
PipeServerCheckHooks checkHooks;
CommandSenderBounds senderBounds;

PipeServerCheckHooks CurrentHooks() {
  AcquireSRWLockShared(&hooksLock);
  PipeServerCheckHooks hooks = checkHooks;
  ReleaseSRWLockShared(&hooksLock);
  return hooks;
}

CommandSenderBounds CurrentBounds() {
  AcquireSRWLockShared(&hooksLock);
  const CommandSenderBounds bounds = senderBounds;
  ReleaseSRWLockShared(&hooksLock);
  return bounds;
}

// The milliseconds left until deadline, at least 1 (the caller has checked
// that it lies ahead) and short of the "wait forever" value.
DWORD MillisecondsUntil(ULONGLONG deadline, ULONGLONG now) {
  const ULONGLONG left = deadline > now ? deadline - now : 1;
  return left >= INFINITE ? INFINITE - 1 : static_cast<DWORD>(left);
}

bool CopySid(PSID sid, SidBytes& out) {
  if (sid == nullptr || !IsValidSid(sid)) return false;
  const BYTE* bytes = static_cast<const BYTE*>(sid);
  out.assign(bytes, bytes + GetLengthSid(sid));
  return true;
}

bool TokenUserSid(HANDLE token, SidBytes& out) {
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  if (size == 0) return false;
  std::vector<BYTE> buffer(size);
  if (!GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) return false;
  return CopySid(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, out);
}

bool ProcessUserSid(HANDLE process, SidBytes& out) {
  CloseHandleOwner token;
  if (!OpenProcessToken(process, TOKEN_QUERY, token.Receive())) return false;
  return TokenUserSid(token.Get(), out);
}

bool StringSid(const std::wstring& text, SidBytes& out) {
  PSID sid = nullptr;
  if (!ConvertStringSidToSidW(text.c_str(), &sid)) return false;
  const bool ok = CopySid(sid, out);
  LocalFree(sid);
  return ok;
}

// The account the server of the given pipe must run as.
bool ExpectedServerSid(bool servicePipe, const PipeServerCheckHooks& hooks, SidBytes& out) {
  const std::wstring& override = servicePipe ? hooks.serviceSid : hooks.userSid;
  if (!override.empty()) return StringSid(override, out);
  if (!servicePipe) return ProcessUserSid(GetCurrentProcess(), out);
  BYTE system[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof(system);
  if (!CreateWellKnownSid(WinLocalSystemSid, nullptr, system, &size)) return false;
  return CopySid(system, out);
}

// Whether the pipe object's owner is the expected service account or the
// Administrators group.
bool PipeOwnedBySystem(HANDLE pipe, const SidBytes& expected) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetSecurityInfo(pipe, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                      nullptr, nullptr, &descriptor) != ERROR_SUCCESS) {
    return false;
  }
  bool trusted = false;
  if (owner != nullptr && IsValidSid(owner)) {
    trusted = EqualSid(owner, const_cast<BYTE*>(expected.data())) != FALSE ||
              IsWellKnownSid(owner, WinBuiltinAdministratorsSid) != FALSE;
  }
  LocalFree(descriptor);
  return trusted;
}

// Whether this process runs as the elevated half of a split token: an
// administrator's program raised through UAC. The per-user install folder
// and scope come from HKEY_CURRENT_USER, which the user's programs at
// medium integrity can write; a program started from there by this process
// would run elevated whatever it is, and the application itself must not
// run elevated either. Without a split (UAC off, a standard user, a
// service) the token is of the default type; an administrator's normal
// programs have the limited half. A token that cannot be read counts as
// elevated: nothing is started then.
bool RunsElevatedOverTheUser() {
  CloseHandleOwner token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.Receive())) return true;
  TOKEN_ELEVATION_TYPE type = TokenElevationTypeDefault;
  DWORD size = 0;
  if (!GetTokenInformation(token.Get(), TokenElevationType, &type, sizeof(type), &size)) {
    return true;
  }
  return type == TokenElevationTypeFull;
}

// Starts the per-user application from its install folder, without
// arguments and without waiting for it; never from an elevated program
// (see RunsElevatedOverTheUser), whose command is then dropped as if no
// application were installed.
bool StartApplication() {
  if (RunsElevatedOverTheUser()) return false;
  const std::wstring location = ReadInstallLocation(HKEY_CURRENT_USER);
  if (location.empty()) return false;
  const std::wstring exe = location + L"\\" + kApplicationExeName;
  const DWORD attributes = GetFileAttributesW(exe.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) return false;
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(exe.c_str(), nullptr, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &process)) {
    return false;
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return true;
}

// What a worker thread owns. The RefCountedObject counts the worker in
// DllObjectCount from before the thread is created until the job is
// deleted, just before the thread's last instruction.
struct CommandJob {
  RefCountedObject liveWorker;
  std::wstring pipeName;
  CommandQueue queue;
  HMODULE module = nullptr;
};

DWORD WINAPI CommandSenderMain(void* parameter) {
  CommandJob* job = static_cast<CommandJob*>(parameter);
  const HMODULE module = job->module;
  try {
    CommandSenderThread(job->pipeName, job->queue);
  } catch (...) {
    // Out of memory: the command is lost, as any other failure.
  }
  delete job;
  // Gives back the module reference taken for this thread and ends it
  // without returning into code that could be unloaded by then.
  if (module != nullptr) FreeLibraryAndExitThread(module, 0);
  return 0;
}

}  // namespace

std::wstring GetCommandPipeNameForScope(InstallScope scope) {
  const bool anyScope = scope == InstallScope::Undetermined;
  if ((anyScope || scope == InstallScope::User) && NamedMutexExists(kUserPipeMutex)) {
    return kUserPipeName;
  }
  if ((anyScope || scope == InstallScope::Machine) && NamedMutexExists(kServicePipeMutex)) {
    return kServicePipeName;
  }
  return std::wstring();
}

bool BuildCommandQueue(CommandAction action, const std::vector<std::wstring>& paths,
                       CommandQueue& out) {
  const int32_t code = static_cast<int32_t>(action);
  if (action == CommandAction::Share) {
    auto message = std::make_unique<BencodedDict>();
    if (!message->AddInt("action", code) || !message->AddInt("last", 1)) return false;
    BencEntity* files = message->AddFilesList();
    if (files == nullptr) return false;
    for (const std::wstring& path : paths) {
      if (!files->AppendWideString(path.c_str())) return false;
    }
    out.push_back(std::move(message));
    return true;
  }
  for (size_t i = 0; i < paths.size(); ++i) {
    auto message = std::make_unique<BencodedDict>();
    if (!message->AddInt("action", code) || !message->AddPath(paths[i].c_str())) return false;
    if (i + 1 == paths.size() && !message->AddInt("last", 1)) return false;
    out.push_back(std::move(message));
  }
  return true;
}

HRESULT StartCommandSender(std::wstring pipeName, CommandQueue queue) {
  CommandJob* job = new (std::nothrow) CommandJob;
  if (job == nullptr) return E_OUTOFMEMORY;
  job->pipeName = std::move(pipeName);
  job->queue = std::move(queue);
  // A reference of the thread's own to the module that holds its code.
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                          reinterpret_cast<LPCWSTR>(&CommandSenderMain), &job->module)) {
    const DWORD error = GetLastError();
    delete job;
    return HRESULT_FROM_WIN32(error);
  }
  const HANDLE thread = CreateThread(nullptr, 0, CommandSenderMain, job, 0, nullptr);
  if (thread == nullptr) {
    const DWORD error = GetLastError();
    FreeLibrary(job->module);
    delete job;
    return HRESULT_FROM_WIN32(error);
  }
  // Detached: nobody waits for the worker.
  CloseHandle(thread);
  return S_OK;
}

ULONGLONG PipeWaitDeadline() {
  // The tick count, not the wall clock: a clock set back, or one that
  // cannot be read, would otherwise keep the worker, its object count and
  // its hold on the DLL alive for as long as it stays wrong.
  return GetTickCount64() + CurrentBounds().pipeWaitMs;
}

std::wstring WaitForUserPipe(ULONGLONG deadline) {
  for (;;) {
    Sleep(kPipePollIntervalMs);
    std::wstring name = GetCommandPipeNameForScope(InstallScope::User);
    if (!name.empty()) return name;
    if (GetTickCount64() >= deadline) return std::wstring();
  }
}

HANDLE OpenCommandPipe(const std::wstring& name, ULONGLONG deadline) {
  for (;;) {
    // Identification only: the server may learn who we are but cannot act
    // as us. Overlapped, so that a write can be given up.
    const HANDLE pipe =
        CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                    FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
    if (pipe != INVALID_HANDLE_VALUE) return pipe;
    const DWORD error = GetLastError();
    // Busy: every instance serves another command (or another user of the
    // service pipe). Not found: the mutex came before the pipe. Both pass;
    // anything else (access denied) does not.
    if (error != ERROR_PIPE_BUSY && error != ERROR_FILE_NOT_FOUND) return INVALID_HANDLE_VALUE;
    const ULONGLONG now = GetTickCount64();
    if (now >= deadline) return INVALID_HANDLE_VALUE;
    const DWORD left = MillisecondsUntil(deadline, now);
    // WaitNamedPipe returns as soon as an instance listens, or at once when
    // the pipe has gone meanwhile; either way the open is tried again. An
    // instance it reports may be taken by another client first.
    if (error == ERROR_PIPE_BUSY) {
      if (WaitNamedPipeW(name.c_str(), left) || GetLastError() == ERROR_SEM_TIMEOUT) continue;
    }
    Sleep(left < kPipePollIntervalMs ? left : kPipePollIntervalMs);
  }
}

bool WriteMessageWithin(HANDLE pipe, const char* bytes, DWORD length, DWORD timeoutMs) {
  const CloseHandleOwner done(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!done) return false;
  OVERLAPPED overlapped{};
  overlapped.hEvent = done.Get();
  if (WriteFile(pipe, bytes, length, nullptr, &overlapped)) return true;
  // A write that fails at once is not noticed; the next message goes out
  // all the same (there is nobody to tell).
  if (GetLastError() != ERROR_IO_PENDING) return true;
  DWORD written = 0;
  if (WaitForSingleObject(done.Get(), timeoutMs) == WAIT_OBJECT_0) {
    GetOverlappedResult(pipe, &overlapped, &written, FALSE);
    return true;
  }
  // The server has stopped reading. The write is cancelled and its end
  // awaited, since it still refers to bytes and overlapped.
  CancelIoEx(pipe, &overlapped);
  GetOverlappedResult(pipe, &overlapped, &written, TRUE);
  return false;
}

bool VerifyPipeServer(HANDLE pipe, bool servicePipe) {
  const PipeServerCheckHooks hooks = CurrentHooks();
  ULONG serverProcessId = 0;
  if (!GetNamedPipeServerProcessId(pipe, &serverProcessId)) return false;
  if (!servicePipe) {
    ULONG serverSession = 0;
    DWORD ownSession = 0;
    if (!GetNamedPipeServerSessionId(pipe, &serverSession)) return false;
    if (hooks.otherSession) ++serverSession;
    if (!ProcessIdToSessionId(GetCurrentProcessId(), &ownSession) || serverSession != ownSession) {
      return false;
    }
  }
  const CloseHandleOwner server(
      OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, serverProcessId));
  // The server may have ended between the read and the open, and its id
  // gone to another process; once a process is held its id cannot be
  // reused, so the pipe naming the same id again means the held process is
  // the pipe's server.
  ULONG heldProcessId = 0;
  if (!GetNamedPipeServerProcessId(pipe, &heldProcessId)) return false;
  if (hooks.serverReplaced) heldProcessId += 4;
  if (heldProcessId != serverProcessId) return false;
  SidBytes expected;
  if (!ExpectedServerSid(servicePipe, hooks, expected)) return false;
  SidBytes actual;
  if (server && !hooks.tokenUnreadable && ProcessUserSid(server.Get(), actual)) {
    return EqualSid(actual.data(), expected.data()) != FALSE;
  }
  // A standard user may not open the token of a LocalSystem service. The
  // service pipe is then judged by its owner: only LocalSystem, or the
  // Administrators group that SYSTEM processes give as owner, can own it;
  // a standard user's process cannot make either the owner of its pipe.
  return servicePipe && PipeOwnedBySystem(pipe, expected);
}

void CommandSenderThread(const std::wstring& pipeName, CommandQueue& queue) {
  const CommandSenderBounds bounds = CurrentBounds();
  std::wstring name = pipeName;
  // Only a per-user install without a pipe comes without a name (the
  // sender does not start a worker otherwise).
  if (name.empty() && !StartApplication()) return;
  const ULONGLONG deadline = PipeWaitDeadline();
  if (name.empty()) name = WaitForUserPipe(deadline);
  if (name.empty()) return;
  const CloseHandleOwner pipe(OpenCommandPipe(name, deadline));
  if (!pipe) return;
  if (!VerifyPipeServer(pipe.Get(), name == kServicePipeName)) return;
  DWORD mode = PIPE_READMODE_MESSAGE;
  if (!SetNamedPipeHandleState(pipe.Get(), &mode, nullptr, nullptr)) return;
  for (const std::unique_ptr<BencodedDict>& message : queue) {
    size_t length = 0;
    char* bytes = SerializeBencodeToBuffer(*message, &length);
    // One WriteFile is one message. A server that does not take it in time
    // gets nothing more: the connection is closed and the worker ends.
    const bool taken = bytes == nullptr || length == 0 || length > MAXDWORD ||
                       WriteMessageWithin(pipe.Get(), bytes, static_cast<DWORD>(length),
                                          bounds.writeTimeoutMs);
    free(bytes);
    if (!taken) return;
  }
}

void SetPipeServerCheckHooksForTest(const PipeServerCheckHooks& hooks) {
  AcquireSRWLockExclusive(&hooksLock);
  checkHooks = hooks;
  ReleaseSRWLockExclusive(&hooksLock);
}

void SetCommandSenderBoundsForTest(const CommandSenderBounds& bounds) {
  AcquireSRWLockExclusive(&hooksLock);
  senderBounds = bounds;
  ReleaseSRWLockExclusive(&hooksLock);
}
