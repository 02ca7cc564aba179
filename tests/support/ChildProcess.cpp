// Child-process runner. Both output pipes are drained by one polling loop
// (PeekNamedPipe), so a child that fills one pipe while we wait on the other
// cannot stall, and a grandchild that keeps a pipe open cannot hold us past
// the timeout.
#include "support/ChildProcess.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <cwctype>

namespace vantrel::test {

namespace {

struct OwnedHandle {
  HANDLE h = nullptr;
  OwnedHandle() = default;
  explicit OwnedHandle(HANDLE handle) : h(handle) {}
  ~OwnedHandle() { Reset(); }
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  void Reset() {
    if (h != nullptr && h != INVALID_HANDLE_VALUE) CloseHandle(h);
    h = nullptr;
  }
};

bool SameName(const std::wstring& a, const std::wstring& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (towupper(a[i]) != towupper(b[i])) return false;
  }
  return true;
}

// The current environment with the requested changes, as a block for
// CreateProcessW (CREATE_UNICODE_ENVIRONMENT).
std::wstring BuildEnvironment(
    const std::vector<std::pair<std::wstring, std::optional<std::wstring>>>& changes) {
  std::vector<std::wstring> entries;
  if (wchar_t* block = GetEnvironmentStringsW()) {
    for (const wchar_t* p = block; *p != L'\0'; p += wcslen(p) + 1) entries.emplace_back(p);
    FreeEnvironmentStringsW(block);
  }
  for (const auto& change : changes) {
    for (auto it = entries.begin(); it != entries.end();) {
      // "=C:=C:\..." entries start with '=': their name runs to the second '='.
      size_t eq = it->find(L'=', 1);
      if (eq != std::wstring::npos && SameName(it->substr(0, eq), change.first)) {
        it = entries.erase(it);
      } else {
        ++it;
      }
    }
    if (change.second) entries.push_back(change.first + L"=" + *change.second);
  }
  std::wstring result;
  for (const auto& e : entries) {
    result += e;
    result += L'\0';
  }
  result += L'\0';
  if (entries.empty()) result += L'\0';
  return result;
}

// Appends what is waiting in the pipe; false once the pipe is closed at the
// other end and empty.
bool DrainAvailable(HANDLE pipe, std::string& into) {
  for (;;) {
    DWORD available = 0;
    if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) return false;
    if (available == 0) return true;
    char chunk[4096];
    DWORD want = available < sizeof chunk ? available : static_cast<DWORD>(sizeof chunk);
    DWORD got = 0;
    if (!ReadFile(pipe, chunk, want, &got, nullptr)) return false;
    into.append(chunk, got);
  }
}

std::string WithoutCarriageReturns(const std::string& text) {
  std::string result;
  result.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    result += text[i];
  }
  return result;
}

using DosFileNameFn = WCHAR*(__cdecl*)(const char*);
using UnixFileNameFn = char*(__cdecl*)(const WCHAR*);

FARPROC WineExport(const char* name) {
  return GetProcAddress(GetModuleHandleW(L"kernel32.dll"), name);
}

// The Windows name of a host file (Wine's own export), or empty.
std::wstring HostFileName(const char* unixPath) {
  FARPROC proc = WineExport("wine_get_dos_file_name");
  if (proc == nullptr) return std::wstring();
  WCHAR* name = reinterpret_cast<DosFileNameFn>(reinterpret_cast<void (*)()>(proc))(unixPath);
  if (name == nullptr) return std::wstring();
  std::wstring result = name;
  HeapFree(GetProcessHeap(), 0, name);
  return result;
}

std::string ReadWhole(const std::wstring& path) {
  std::string content;
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE |
                            FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return content;
  char chunk[4096];
  DWORD got = 0;
  while (ReadFile(file, chunk, sizeof chunk, &got, nullptr) && got != 0) content.append(chunk, got);
  CloseHandle(file);
  return content;
}

// Host shell script: $0 $1 $2 are the output, error and exit-code files,
// $3 the timeout in seconds, the rest the command. The exit-code file
// appears whole, by rename, once the command has ended.
constexpr wchar_t kHostScript[] =
    L"o=\"$0\"; e=\"$1\"; c=\"$2\"; t=\"$3\"; shift 3; "
    L"timeout -k 5 \"$t\" \"$@\" >\"$o\" 2>\"$e\" </dev/null; "
    L"echo $? >\"$c.part\"; mv \"$c.part\" \"$c\"";

std::wstring BuildCommandLine(const std::wstring& image, const std::vector<std::wstring>& arguments) {
  std::wstring commandLine = QuoteArgument(image);
  for (const auto& argument : arguments) {
    commandLine += L' ';
    commandLine += QuoteArgument(argument);
  }
  return commandLine;
}

std::atomic<unsigned> g_hostRuns{0};

// Wine hands a host program only its standard input and output, and a pipe
// stops working for it once our handle closes; so the host side writes
// files, and the end of the run shows as the exit-code file.
ChildResult RunThroughHost(const ChildOptions& options, const std::wstring& program) {
  ChildResult result;
  const std::wstring shell = HostFileName("/bin/sh");
  wchar_t temp[MAX_PATH + 1] = {};
  GetTempPathW(MAX_PATH + 1, temp);
  const std::wstring folder = std::wstring(temp) + L"vchild-" +
                              std::to_wstring(GetCurrentProcessId()) + L"-" +
                              std::to_wstring(g_hostRuns.fetch_add(1));
  if (shell.empty() || !CreateDirectoryW(folder.c_str(), nullptr)) {
    result.startError = shell.empty() ? ERROR_FILE_NOT_FOUND : GetLastError();
    return result;
  }
  const std::wstring outFile = folder + L"\\out", errFile = folder + L"\\err",
                     codeFile = folder + L"\\code";
  std::vector<std::wstring> arguments = {L"-c", kHostScript, HostPathOf(outFile),
                                         HostPathOf(errFile), HostPathOf(codeFile),
                                         std::to_wstring((options.timeoutMs + 999) / 1000),
                                         L"wine", program};
  arguments.insert(arguments.end(), options.arguments.begin(), options.arguments.end());
  std::wstring commandLine = BuildCommandLine(shell, arguments);
  std::wstring environment = BuildEnvironment(options.environment);

  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  if (!CreateProcessW(shell.c_str(), &commandLine[0], nullptr, nullptr, FALSE,
                      CREATE_UNICODE_ENVIRONMENT, &environment[0],
                      options.workingFolder.empty() ? nullptr : options.workingFolder.c_str(),
                      &startup, &process)) {
    result.startError = GetLastError();
    RemoveDirectoryW(folder.c_str());
    return result;
  }
  result.started = true;
  // These handles stand for nothing that lasts: the host program runs on
  // its own.
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);

  // timeout(1) ends the command; the extra time covers its kill grace.
  const ULONGLONG deadline = GetTickCount64() + options.timeoutMs + 10000;
  while (GetFileAttributesW(codeFile.c_str()) == INVALID_FILE_ATTRIBUTES) {
    if (GetTickCount64() >= deadline) {
      result.timedOut = true;
      break;
    }
    Sleep(10);
  }
  result.rawOut = ReadWhole(outFile);
  result.rawErr = ReadWhole(errFile);
  const std::string code = ReadWhole(codeFile);
  result.exitCode = code.empty() ? 0xFFFFFFFF : static_cast<DWORD>(strtoul(code.c_str(), nullptr, 10));
  if (result.exitCode == 124) result.timedOut = true;  // timeout(1) ended it
  result.out = WithoutCarriageReturns(result.rawOut);
  result.err = WithoutCarriageReturns(result.rawErr);
  for (const auto& f : {outFile, errFile, codeFile, codeFile + L".part"}) DeleteFileW(f.c_str());
  RemoveDirectoryW(folder.c_str());
  return result;
}

}  // namespace

bool RunningUnderWine() {
  return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

std::wstring HostPathOf(const std::wstring& path) {
  FARPROC proc = WineExport("wine_get_unix_file_name");
  if (proc == nullptr) return std::wstring();
  char* name = reinterpret_cast<UnixFileNameFn>(reinterpret_cast<void (*)()>(proc))(path.c_str());
  if (name == nullptr) return std::wstring();
  // Byte by byte: the host paths of test fixtures are ASCII.
  std::wstring result;
  for (const char* p = name; *p != '\0'; ++p) result += static_cast<wchar_t>(static_cast<unsigned char>(*p));
  HeapFree(GetProcessHeap(), 0, name);
  return result;
}

std::wstring CurrentProgramPath() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, &path[0], static_cast<DWORD>(path.size()));
    if (n == 0) return std::wstring();
    if (n < path.size()) {
      path.resize(n);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

std::wstring CurrentProgramFolder() {
  std::wstring path = CurrentProgramPath();
  size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::wstring(L".") : path.substr(0, slash);
}

std::wstring QuoteArgument(const std::wstring& argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    return argument;
  }
  std::wstring quoted = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      quoted.append(backslashes * 2 + 1, L'\\');
    } else {
      quoted.append(backslashes, L'\\');
    }
    backslashes = 0;
    quoted += c;
  }
  quoted.append(backslashes * 2, L'\\');
  quoted += L'"';
  return quoted;
}

ChildResult RunChild(const ChildOptions& options) {
  ChildResult result;
  const std::wstring program = options.program.empty() ? CurrentProgramPath() : options.program;

  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  OwnedHandle outRead, outWrite, errRead, errWrite, inRead, inWrite;
  if (!CreatePipe(&outRead.h, &outWrite.h, &inherit, 0) ||
      !CreatePipe(&errRead.h, &errWrite.h, &inherit, 0) ||
      !CreatePipe(&inRead.h, &inWrite.h, &inherit, 0)) {
    result.startError = GetLastError();
    return result;
  }
  // Our own ends stay with us.
  SetHandleInformation(outRead.h, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(errRead.h, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(inWrite.h, HANDLE_FLAG_INHERIT, 0);
  inWrite.Reset();  // The child reads end-of-file from its standard input.

  if (options.throughHost && RunningUnderWine()) return RunThroughHost(options, program);
  std::wstring commandLine = BuildCommandLine(program, options.arguments);
  std::wstring environment = BuildEnvironment(options.environment);

  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = inRead.h;
  startup.hStdOutput = outWrite.h;
  startup.hStdError = errWrite.h;
  PROCESS_INFORMATION process = {};
  // Wine, loaded with many starts at once, now and then fails a start with
  // ERROR_INTERNAL_ERROR before any of the child's code runs: such a start
  // is tried again, a few times. A child that ran is never started twice.
  for (int attempt = 1;; ++attempt) {
    if (CreateProcessW(program.c_str(), &commandLine[0], nullptr, nullptr, TRUE,
                       CREATE_UNICODE_ENVIRONMENT, &environment[0],
                       options.workingFolder.empty() ? nullptr : options.workingFolder.c_str(),
                       &startup, &process))
      break;
    result.startError = GetLastError();
    if (result.startError != ERROR_INTERNAL_ERROR || attempt == 3) return result;
    Sleep(200 * attempt);
  }
  result.started = true;
  OwnedHandle processHandle(process.hProcess);
  CloseHandle(process.hThread);
  // Only the child holds the writing ends now, so the pipes report closure
  // when it (and anything it started) is gone.
  outWrite.Reset();
  errWrite.Reset();
  inRead.Reset();

  const ULONGLONG deadline = GetTickCount64() + options.timeoutMs;
  bool outOpen = true;
  bool errOpen = true;
  bool exited = false;
  ULONGLONG exitSeen = 0;
  for (;;) {
    if (outOpen) outOpen = DrainAvailable(outRead.h, result.rawOut);
    if (errOpen) errOpen = DrainAvailable(errRead.h, result.rawErr);
    if (!exited && WaitForSingleObject(processHandle.h, 0) == WAIT_OBJECT_0) {
      exited = true;
      exitSeen = GetTickCount64();
    }
    if (exited) {
      // A grandchild may keep the pipes open: give the tail a moment, no more.
      if ((!outOpen && !errOpen) || GetTickCount64() - exitSeen > 2000) break;
    } else if (GetTickCount64() >= deadline) {
      result.timedOut = true;
      TerminateProcess(processHandle.h, 0xDEAD);
      WaitForSingleObject(processHandle.h, 5000);
      exited = true;
      exitSeen = GetTickCount64();
      continue;
    }
    Sleep(5);
  }
  if (outOpen) DrainAvailable(outRead.h, result.rawOut);
  if (errOpen) DrainAvailable(errRead.h, result.rawErr);
  GetExitCodeProcess(processHandle.h, &result.exitCode);
  result.out = WithoutCarriageReturns(result.rawOut);
  result.err = WithoutCarriageReturns(result.rawErr);
  return result;
}

ChildResult RunTestInChild(const std::string& fullName, ChildOptions options) {
  options.arguments.push_back(L"--gtest_filter=" + std::wstring(fullName.begin(), fullName.end()));
  options.arguments.push_back(L"--gtest_also_run_disabled_tests");
  // The child's own XML or colour settings would only get in the way.
  options.environment.emplace_back(L"GTEST_OUTPUT", std::nullopt);
  options.environment.emplace_back(L"GTEST_COLOR", std::wstring(L"no"));
  return RunChild(options);
}

ChildResult RunTestInChild(
    const std::string& fullName,
    std::vector<std::pair<std::wstring, std::optional<std::wstring>>> environment,
    DWORD timeoutMs) {
  ChildOptions options;
  options.environment = std::move(environment);
  options.timeoutMs = timeoutMs;
  return RunTestInChild(fullName, std::move(options));
}

std::string Describe(const ChildResult& result) {
  std::string text;
  if (!result.started) return "child not started, error " + std::to_string(result.startError);
  text += "exit code " + std::to_string(result.exitCode);
  if (result.timedOut) text += " (timed out)";
  text += "\n--- stdout ---\n" + result.out + "\n--- stderr ---\n" + result.err;
  return text;
}

}  // namespace vantrel::test
