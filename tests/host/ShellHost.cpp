// ShellHost: a small stand-in for Explorer that loads shell extensions the
// way the shell does, from the registry alone, and prints what they answer.
// It exists because Wine's own shell never loads context-menu, icon or
// overlay handlers. One command per run; each command is its own file and
// registers itself (see HostCommand.h):
//
//   ShellHost overlays PATH...     ask every registered icon overlay
//   ShellHost help                 list the commands
//
// The host runs its commands on a single-threaded apartment, as Explorer
// calls shell extensions.
#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "host/HostCommand.h"
#include "host/HostSupport.h"

namespace vantrel::host {

namespace {

std::vector<const HostCommand*>& Registry() {
  static std::vector<const HostCommand*> commands;
  return commands;
}

int Usage() {
  PrintError(L"usage: ShellHost COMMAND ARGS...\n");
  for (const HostCommand* command : HostCommands())
    PrintError(L"  ShellHost %ls %ls\n      %ls\n", command->name, command->usage,
               command->summary);
  return kExitUsage;
}

int RunHelp(const std::vector<std::wstring>&) {
  Usage();
  return kExitOk;
}

const HostCommand kHelp(L"help", L"", L"lists the commands", RunHelp);

}  // namespace

HostCommand::HostCommand(const wchar_t* n, const wchar_t* u, const wchar_t* s,
                         HostCommandFunction r)
    : name(n), usage(u), summary(s), run(r) {
  Registry().push_back(this);
}

const std::vector<const HostCommand*>& HostCommands() { return Registry(); }

}  // namespace vantrel::host

int main() {
  using namespace vantrel::host;
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (!argv) return kExitUsage;
  std::vector<std::wstring> args(argv + 1, argv + argc);
  LocalFree(argv);
  if (args.empty()) return Usage();

  const HostCommand* chosen = nullptr;
  for (const HostCommand* command : HostCommands())
    if (args[0] == command->name) chosen = command;
  if (!chosen) {
    PrintError(L"unknown command: %ls\n", args[0].c_str());
    return Usage();
  }
  args.erase(args.begin());

  HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  int code = chosen->run(args);
  if (SUCCEEDED(hr)) CoUninitialize();
  return code;
}
