// AppStandIn: a stand-in for the Vantrel Sync application at the receiving
// end of the context menu's commands. It creates what the application
// creates, the command pipe in message mode and the named mutex that marks
// it, reads every message that arrives and prints it, byte for byte, until
// it has seen the number of messages asked for or its time is up. It never
// answers: the protocol has no replies.
//
//   AppStandIn [--service] [--messages N] [--timeout MS] [--log FILE]
//
// --service serves the service pipe "\\.\pipe\syncsvccmd_sync" marked by
// "Global\pipesynccmd_sync" instead of the user pipe "\\.\pipe\synccmd_sync"
// marked by "Local\pipesynccmd_sync". The pipe exists before the mutex, so a
// client that sees the mutex finds the pipe. The context menu writes to the
// service pipe only when its server runs as the system account; under Wine
// every program runs as the user, so a stand-in of the service pipe shows
// that a machine-wide install's menu finds it, and a connection that ends
// without a message, never a command. Output (UTF-8, also appended to FILE
// when given, flushed line by line):
//   ready PIPE MUTEX
//   account NAME SID wine yes|no   (the account this server runs as, which
//                               the menu checks before it writes)
//   connected N
//   message N LENGTH: TEXT      (printable ASCII and UTF-8 text as is,
//                               control characters and bytes that are not
//                               UTF-8 as \xHH)
//     hex HEX                   (every byte, two lower-case digits each)
//     action A NAME             (the "action" the message starts with and
//                               what the menu item that sends it is for:
//                               share, sync to this device, ...)
//   closed N after M message(s) (the client of connection N closed its
//                               end; M 0 when it wrote nothing, as the menu
//                               does after it refused this server)
//   done MESSAGES               (or: timeout MESSAGES)
// Exit code 0 after N messages (or, without --messages, at the timeout),
// 1 when the pipe or mutex could not be made, 2 for an unknown option, an
// option without its value or a malformed number, 4 at a timeout before N.
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/ProcessUser.h"

namespace {

constexpr wchar_t kUserPipe[] = L"\\\\.\\pipe\\synccmd_sync";
constexpr wchar_t kUserMutex[] = L"Local\\pipesynccmd_sync";
constexpr wchar_t kServicePipe[] = L"\\\\.\\pipe\\syncsvccmd_sync";
constexpr wchar_t kServiceMutex[] = L"Global\\pipesynccmd_sync";
constexpr DWORD kBufferSize = 64 * 1024;

FILE* logFile = nullptr;

void Line(const std::string& text) {
  fwrite(text.data(), 1, text.size(), stdout);
  fputc('\n', stdout);
  fflush(stdout);
  if (logFile) {
    fwrite(text.data(), 1, text.size(), logFile);
    fputc('\n', logFile);
    fflush(logFile);
  }
}

std::string Utf8(const std::wstring& text) {
  if (text.empty()) return std::string();
  int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                              nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], n, nullptr,
                      nullptr);
  return out;
}

// The length of the well-formed UTF-8 sequence of a character outside
// ASCII at `at`, or 0 when the bytes there are not one (overlong forms,
// surrogates and code points past U+10FFFF included).
size_t Utf8SequenceLength(const std::string& bytes, size_t at) {
  const size_t length = static_cast<unsigned char>(bytes[at]) >= 0xF0   ? 4
                        : static_cast<unsigned char>(bytes[at]) >= 0xE0 ? 3
                        : static_cast<unsigned char>(bytes[at]) >= 0xC2 ? 2
                                                                        : 0;
  if (length == 0 || at + length > bytes.size()) return 0;
  wchar_t wide[2];
  return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data() + at,
                             static_cast<int>(length), wide, 2) > 0
             ? length
             : 0;
}

// The message as text: printable ASCII and well-formed UTF-8 characters as
// they are (a path "Jörg" reads as Jörg), control characters, C1 controls
// and bytes that are not UTF-8 as \xHH.
std::string Escaped(const std::string& bytes) {
  std::string out;
  char hex[8];
  for (size_t i = 0; i < bytes.size();) {
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    const size_t length = c >= 0x80 ? Utf8SequenceLength(bytes, i) : 0;
    // U+0080 to U+009F, the C1 controls, stay escaped as control bytes.
    const bool c1Control = length == 2 && c == 0xC2 && static_cast<unsigned char>(bytes[i + 1]) < 0xA0;
    if (length > 0 && !c1Control) {
      out.append(bytes, i, length);
      i += length;
      continue;
    }
    snprintf(hex, sizeof(hex), "\\x%02x", c);
    out += hex;
    ++i;
  }
  return out;
}

std::string Hex(const std::string& bytes) {
  std::string out;
  char hex[4];
  for (unsigned char c : bytes) {
    snprintf(hex, sizeof(hex), "%02x", c);
    out += hex;
  }
  return out;
}

// What each action code of the command protocol asks the application to do.
const char* ActionName(long action) {
  switch (action) {
    case 3: return "sync to this device";
    case 4: return "cancel receiving";
    case 5: return "remove from this device";
    case 6: return "remove from all devices";
    case 7: return "share";
    default: return "unknown action";
  }
}

// The action of a command message: a dictionary whose first key, in the
// protocol's key order, is "action". Empty when the message is not one.
std::string ActionLine(const std::string& message) {
  const std::string head = "d6:actioni";
  if (message.compare(0, head.size(), head) != 0) return std::string();
  size_t end = head.size();
  long action = 0;
  while (end < message.size() && end < head.size() + 9 && message[end] >= '0' &&
         message[end] <= '9')
    action = action * 10 + (message[end++] - '0');
  if (end == head.size() || end >= message.size() || message[end] != 'e') return std::string();
  return "  action " + std::to_string(action) + " " + ActionName(action);
}

// Plain decimal digits only; false for anything else.
bool ParseNumber(const wchar_t* text, unsigned long& value) {
  if (!*text || wcslen(text) > 9) return false;
  value = 0;
  for (const wchar_t* c = text; *c; ++c) {
    if (*c < L'0' || *c > L'9') return false;
    value = value * 10 + static_cast<unsigned long>(*c - L'0');
  }
  return true;
}

// "account NAME SID wine yes|no": who this server is to the menu's check.
std::string AccountLine() {
  wchar_t name[257] = {};
  DWORD length = 257;
  std::string line = "account " + (GetUserNameW(name, &length) ? Utf8(name) : std::string("?"));
  const std::wstring user = ProcessUserSid();
  const std::string sid = user.empty() ? std::string("?") : Utf8(user);
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  const bool wine = ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
  return line + " " + sid + " wine " + (wine ? "yes" : "no");
}

int Usage() {
  fprintf(stderr, "usage: AppStandIn [--service] [--messages N] [--timeout MS] [--log FILE]\n");
  return 2;
}

// One message of a message-mode pipe, however long; false when the client
// has gone.
bool ReadMessage(HANDLE pipe, HANDLE event, std::string& message, DWORD deadline) {
  message.clear();
  std::vector<char> buffer(kBufferSize);
  for (;;) {
    OVERLAPPED overlapped{};
    overlapped.hEvent = event;
    DWORD read = 0;
    BOOL ok = ReadFile(pipe, buffer.data(), kBufferSize, &read, &overlapped);
    DWORD error = ok ? ERROR_SUCCESS : GetLastError();
    if (!ok && error == ERROR_IO_PENDING) {
      const DWORD now = GetTickCount();
      const DWORD wait = deadline > now ? deadline - now : 0;
      if (WaitForSingleObject(event, wait) != WAIT_OBJECT_0) {
        CancelIo(pipe);
        GetOverlappedResult(pipe, &overlapped, &read, TRUE);
        return false;
      }
      ok = GetOverlappedResult(pipe, &overlapped, &read, FALSE);
      error = ok ? ERROR_SUCCESS : GetLastError();
    }
    message.append(buffer.data(), read);
    if (ok) return true;
    if (error != ERROR_MORE_DATA) return false;
  }
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  bool service = false;
  long wanted = -1;
  DWORD timeout = 60000;
  for (int i = 1; argv && i < argc; ++i) {
    const std::wstring arg = argv[i];
    const bool takesValue = arg == L"--messages" || arg == L"--timeout" || arg == L"--log";
    if (takesValue && i + 1 >= argc) {
      fprintf(stderr, "AppStandIn: %ls needs %s\n", arg.c_str(),
              arg == L"--log" ? "a file" : "a number");
      return Usage();
    }
    if (arg == L"--service") {
      service = true;
    } else if (arg == L"--messages" || arg == L"--timeout") {
      unsigned long value = 0;
      if (!ParseNumber(argv[++i], value)) {
        fprintf(stderr, "AppStandIn: %ls takes a number, not \"%ls\"\n", arg.c_str(), argv[i]);
        return Usage();
      }
      if (arg == L"--messages")
        wanted = static_cast<long>(value);
      else
        timeout = static_cast<DWORD>(value);
    } else if (arg == L"--log") {
      logFile = _wfopen(argv[++i], L"ab");
      if (!logFile) {
        fprintf(stderr, "AppStandIn: cannot open the log file %ls\n", argv[i]);
        return 1;
      }
    } else {
      fprintf(stderr, "AppStandIn: unknown option \"%ls\"\n", arg.c_str());
      return Usage();
    }
  }
  if (argv) LocalFree(argv);

  const wchar_t* pipeName = service ? kServicePipe : kUserPipe;
  const wchar_t* mutexName = service ? kServiceMutex : kUserMutex;
  const DWORD deadline = GetTickCount() + timeout;
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);

  HANDLE pipe = CreateNamedPipeW(pipeName, PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED,
                                 PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT,
                                 PIPE_UNLIMITED_INSTANCES, kBufferSize, kBufferSize, 0, nullptr);
  if (pipe == INVALID_HANDLE_VALUE) {
    fprintf(stderr, "AppStandIn: CreateNamedPipe failed (%lu)\n", GetLastError());
    return 1;
  }
  HANDLE mutex = CreateMutexW(nullptr, FALSE, mutexName);
  if (mutex == nullptr) {
    fprintf(stderr, "AppStandIn: CreateMutex failed (%lu)\n", GetLastError());
    return 1;
  }
  Line("ready " + Utf8(pipeName) + " " + Utf8(mutexName));
  Line(AccountLine());

  long messages = 0;
  long connections = 0;
  bool timedOut = false;
  while (wanted < 0 || messages < wanted) {
    OVERLAPPED overlapped{};
    overlapped.hEvent = event;
    ResetEvent(event);
    BOOL connected = ConnectNamedPipe(pipe, &overlapped);
    DWORD error = connected ? ERROR_SUCCESS : GetLastError();
    if (!connected && error == ERROR_IO_PENDING) {
      const DWORD now = GetTickCount();
      if (WaitForSingleObject(event, deadline > now ? deadline - now : 0) != WAIT_OBJECT_0) {
        CancelIo(pipe);
        timedOut = true;
        break;
      }
      DWORD ignored = 0;
      connected = GetOverlappedResult(pipe, &overlapped, &ignored, FALSE);
    } else if (!connected && error == ERROR_PIPE_CONNECTED) {
      connected = TRUE;
    }
    if (!connected) {
      DisconnectNamedPipe(pipe);
      continue;
    }
    Line("connected " + std::to_string(++connections));
    std::string message;
    long received = 0;
    while ((wanted < 0 || messages < wanted) && ReadMessage(pipe, event, message, deadline)) {
      ++messages;
      ++received;
      Line("message " + std::to_string(messages) + " " + std::to_string(message.size()) + ": " +
           Escaped(message));
      Line("  hex " + Hex(message));
      const std::string action = ActionLine(message);
      if (!action.empty()) Line(action);
    }
    // The reading ended with the client's end closed, unless enough
    // messages came or the time ran out.
    if ((wanted < 0 || messages < wanted) && GetTickCount() < deadline)
      Line("closed " + std::to_string(connections) + " after " + std::to_string(received) +
           " message(s)");
    DisconnectNamedPipe(pipe);
    if (GetTickCount() >= deadline && (wanted < 0 || messages < wanted)) {
      timedOut = true;
      break;
    }
  }
  Line((timedOut ? "timeout " : "done ") + std::to_string(messages));
  CloseHandle(mutex);
  CloseHandle(pipe);
  CloseHandle(event);
  if (logFile) fclose(logFile);
  return timedOut && wanted >= 0 ? 4 : 0;
}
