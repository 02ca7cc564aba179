// The commands of the shell host. Each command lives in its own file and
// registers itself with a static HostCommand object, so a new command needs
// no change to the host's main:
//
//   static const HostCommand kMine(L"mine", L"ARG...", L"what it does", RunMine);
//
// The host runs one command per invocation: ShellHost COMMAND ARGS...
#pragma once

#include <string>
#include <vector>

namespace vantrel::host {

// Receives the arguments after the command name; the result is the
// process's exit code.
using HostCommandFunction = int (*)(const std::vector<std::wstring>& args);

class HostCommand {
 public:
  HostCommand(const wchar_t* name, const wchar_t* usage, const wchar_t* summary,
              HostCommandFunction run);
  HostCommand(const HostCommand&) = delete;
  HostCommand& operator=(const HostCommand&) = delete;

  const wchar_t* name;
  const wchar_t* usage;
  const wchar_t* summary;
  HostCommandFunction run;
};

// Every command registered so far, in registration order.
const std::vector<const HostCommand*>& HostCommands();

// Exit codes shared by the commands.
constexpr int kExitOk = 0;
// A registered handler could not be loaded, created or asked.
constexpr int kExitHandlerFailed = 1;
constexpr int kExitUsage = 2;
// A DLL still had live objects after the host released everything.
constexpr int kExitDllBusy = 3;

}  // namespace vantrel::host
