// The commands of the shell host. Each command lives in its own file and
// registers itself with a static HostCommand object, so a new command needs
// no change to the host's main:
//
//   static const HostCommand kMine(L"mine", L"ARG...", L"what it does", RunMine);
//
// The host runs one command per invocation: ShellHost COMMAND ARGS...
// Every command reads its arguments through ParseArguments, so all of them
// treat options and malformed numbers alike: anything starting with "--"
// must be one of the command's options, a number must be plain decimal
// digits within its range, and "--" ends the options (a path that starts
// with "--" follows it).
#pragma once

#include <map>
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
// A path does not exist, or a registered handler could not be loaded,
// created or asked.
constexpr int kExitHandlerFailed = 1;
constexpr int kExitUsage = 2;
// A DLL still had live objects after the host released everything.
constexpr int kExitDllBusy = 3;

// One option a command accepts; every option takes a value.
struct OptionSpec {
  const wchar_t* name;  // "--out"
  bool number;          // the value must be a decimal number from 0 to max
  unsigned long max;
};

struct ParsedArguments {
  std::map<std::wstring, std::wstring> text;      // every option given, as written
  std::map<std::wstring, unsigned long> numbers;  // the numeric ones, parsed
  std::vector<std::wstring> positional;
  bool Has(const wchar_t* name) const { return text.count(name) != 0; }
};

// Splits args into options and positional arguments. On a misuse (an
// unknown option, a missing value, a malformed or out-of-range number) it
// prints the error and the command's usage to standard error and answers
// false; the command then exits with kExitUsage.
bool ParseArguments(const wchar_t* command, const std::vector<std::wstring>& args,
                    const std::vector<OptionSpec>& options, ParsedArguments& out);

// Prints "ShellHost COMMAND: MESSAGE" and the command's usage to standard
// error; answers kExitUsage.
int UsageError(const wchar_t* command, const std::wstring& message);

// Tells of a path the host cannot find: prints "  not found", or, when the
// path exists but its attributes cannot be read, "  cannot be read (error
// N)", and answers true. False (and nothing printed) when the path exists.
bool ReportIfMissing(const std::wstring& path);

}  // namespace vantrel::host
