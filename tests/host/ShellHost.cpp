// ShellHost: a small stand-in for Explorer that loads shell extensions the
// way the shell does, from the registry alone, and prints what they answer.
// It exists because Wine's own shell never loads context-menu, icon or
// overlay handlers. One command per run; each command is its own file and
// registers itself (see HostCommand.h):
//
//   ShellHost overlays PATH...
//       asks every registered icon overlay about each path
//       (OverlaysCommand.cpp)
//   ShellHost menu [--invoke-offset N | --invoke TEXT] [--wait MS] PATH...
//       builds the context menu of a selection as Explorer does on a right
//       click, and with --invoke-offset or --invoke chooses one item
//       (MenuCommand.cpp)
//   ShellHost icon [--out FOLDER] [--progid NAME] FILE...
//       extracts the icons of files through their registered icon handler
//       and saves them as PNG files, by default in the folder "icons" beside
//       the host's own folder (IconCommand.cpp)
//   ShellHost help
//       prints this list to standard output
//
// Options start with "--" and take a value; "--" ends the options. An
// unknown option, a missing value or a malformed number prints the error
// and the usage to standard error and exits with 2, as does an unknown
// command or none. A path that does not exist is reported as "not found"
// under its own line; the command goes on with the other paths and exits
// with 1. Exit codes: 0 done; 1 a path not found (for icon, also a
// folder), or a handler failed; 2 usage; 3 a DLL refused to unload.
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

using PrintFunction = void (*)(const wchar_t*, ...);

void PrintUsage(PrintFunction print) {
  print(L"usage: ShellHost COMMAND ARGS...\n");
  for (const HostCommand* command : HostCommands())
    print(L"  ShellHost %ls%ls%ls\n      %ls\n", command->name, *command->usage ? L" " : L"",
          command->usage, command->summary);
  print(L"Options take a value; \"--\" ends the options.\n"
        L"Exit codes: 0 done, 1 a path not found (for icon, also a folder) or a\n"
        L"handler failed, 2 usage, 3 a DLL refused to unload.\n");
}

int RunHelp(const std::vector<std::wstring>& args) {
  if (!args.empty()) return UsageError(L"help", L"takes no arguments");
  PrintUsage(Print);
  return kExitOk;
}

const HostCommand kHelp(L"help", L"", L"lists the commands (this text)", RunHelp);

const HostCommand* FindCommand(const std::wstring& name) {
  for (const HostCommand* command : HostCommands())
    if (name == command->name) return command;
  return nullptr;
}

// Plain decimal digits, at most max; no sign, no blanks, no other base.
bool ParseNumber(const std::wstring& text, unsigned long max, unsigned long& value) {
  if (text.empty() || text.size() > 10) return false;
  unsigned long long n = 0;
  for (wchar_t c : text) {
    if (c < L'0' || c > L'9') return false;
    n = n * 10 + static_cast<unsigned>(c - L'0');
  }
  if (n > max) return false;
  value = static_cast<unsigned long>(n);
  return true;
}

}  // namespace

HostCommand::HostCommand(const wchar_t* n, const wchar_t* u, const wchar_t* s,
                         HostCommandFunction r)
    : name(n), usage(u), summary(s), run(r) {
  Registry().push_back(this);
}

const std::vector<const HostCommand*>& HostCommands() { return Registry(); }

int UsageError(const wchar_t* command, const std::wstring& message) {
  PrintError(L"ShellHost %ls: %ls\n", command, message.c_str());
  if (const HostCommand* known = FindCommand(command))
    PrintError(L"usage: ShellHost %ls%ls%ls\n", known->name, *known->usage ? L" " : L"",
               known->usage);
  PrintError(L"(\"ShellHost help\" lists every command)\n");
  return kExitUsage;
}

bool ParseArguments(const wchar_t* command, const std::vector<std::wstring>& args,
                    const std::vector<OptionSpec>& options, ParsedArguments& out) {
  bool optionsEnded = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::wstring& arg = args[i];
    if (optionsEnded || arg.rfind(L"--", 0) != 0) {
      out.positional.push_back(arg);
      continue;
    }
    if (arg == L"--") {
      optionsEnded = true;
      continue;
    }
    const OptionSpec* spec = nullptr;
    for (const OptionSpec& option : options)
      if (arg == option.name) spec = &option;
    if (!spec) {
      UsageError(command, L"unknown option \"" + arg + L"\"");
      return false;
    }
    if (i + 1 >= args.size() || args[i + 1].empty()) {
      UsageError(command, arg + L" needs a value");
      return false;
    }
    const std::wstring& value = args[++i];
    if (spec->number) {
      unsigned long number = 0;
      if (!ParseNumber(value, spec->max, number)) {
        UsageError(command, arg + L" takes a number from 0 to " + std::to_wstring(spec->max) +
                                L", not \"" + value + L"\"");
        return false;
      }
      out.numbers[arg] = number;
    }
    out.text[arg] = value;
  }
  return true;
}

bool ReportIfMissing(const std::wstring& path) {
  if (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) return false;
  const DWORD error = GetLastError();
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_INVALID_DRIVE:
      Print(L"  not found\n");
      break;
    default:
      Print(L"  cannot be read (error %lu)\n", static_cast<unsigned long>(error));
      break;
  }
  return true;
}

}  // namespace vantrel::host

int main() {
  using namespace vantrel::host;
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (!argv) return kExitUsage;
  std::vector<std::wstring> args(argv + 1, argv + argc);
  LocalFree(argv);
  if (args.empty()) {
    PrintError(L"ShellHost: no command given\n");
    PrintUsage(PrintError);
    return kExitUsage;
  }

  const HostCommand* chosen = FindCommand(args[0]);
  if (!chosen) {
    PrintError(L"ShellHost: unknown command \"%ls\"\n", args[0].c_str());
    PrintUsage(PrintError);
    return kExitUsage;
  }
  args.erase(args.begin());

  HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  int code = chosen->run(args);
  if (SUCCEEDED(hr)) CoUninitialize();
  return code;
}
