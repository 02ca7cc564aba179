// Runs a program in a child process and collects what it did: exit code,
// standard output and standard error, with a timeout. Used for behaviour
// that ends a process (consistency-check reports), for once-per-process
// state that a test must see fresh, and for per-process settings such as
// the user locale (which Wine derives from LC_ALL / LANG at start-up).
//
// The usual form runs one test of the current test program again in a
// fresh process: name the child test DISABLED_..., so that it runs only
// when asked for, and start it with RunTestInChild.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vantrel::test {

struct ChildOptions {
  // The program to start; empty for the current test program.
  std::wstring program;
  // Arguments after the program name, quoted as the C runtime expects.
  std::vector<std::wstring> arguments;
  // Environment changes over the current environment: a value sets the
  // variable, nullopt removes it. Names compare without regard to case.
  std::vector<std::pair<std::wstring, std::optional<std::wstring>>> environment;
  // Working folder; empty for the current one.
  std::wstring workingFolder;
  // The child is terminated when it has not ended within this time.
  DWORD timeoutMs = 60000;
  // Under Wine, start the program from the host side (/bin/sh running
  // `wine program ...`) instead of from this process. A Wine process reads
  // host variables such as LC_ALL, LANG and TZ only when it is started from
  // the host: a child started from a Windows process inherits its parent's
  // host environment whatever its Windows environment says. The exit code
  // is then the one the host shell saw (0..255), output and error are
  // collected through files, and the timeout is enforced by timeout(1).
  // Outside Wine this changes nothing.
  bool throughHost = false;
};

struct ChildResult {
  bool started = false;    // false: CreateProcessW failed (startError holds why)
  DWORD startError = 0;
  bool timedOut = false;   // true: the child was terminated after the timeout
  DWORD exitCode = 0;
  // Standard output and error with CR LF line ends turned into LF (the C
  // runtime's text mode adds the CR), so tests can match "line\n".
  std::string out;
  std::string err;
  // The same, byte for byte as the child wrote them.
  std::string rawOut;
  std::string rawErr;
};

// Starts the program, waits for it (at most the timeout) and collects its
// output. The child's standard input is empty.
ChildResult RunChild(const ChildOptions& options);

// Runs the single test `fullName` ("Suite.Name", disabled tests included)
// of the current test program in a child process.
ChildResult RunTestInChild(
    const std::string& fullName,
    std::vector<std::pair<std::wstring, std::optional<std::wstring>>> environment = {},
    DWORD timeoutMs = 60000);

// The same with full control over the options; the test filter is added
// to options.arguments.
ChildResult RunTestInChild(const std::string& fullName, ChildOptions options);

// True when the program runs under Wine.
bool RunningUnderWine();

// The host (Unix) name of a Windows path, through Wine's own converter;
// empty outside Wine or when the path has none.
std::wstring HostPathOf(const std::wstring& path);

// Full path of the current program.
std::wstring CurrentProgramPath();

// Folder of the current program, without a trailing backslash (helper
// programs and fixture DLLs lie there).
std::wstring CurrentProgramFolder();

// One argument quoted for a command line (CommandLineToArgvW rules).
std::wstring QuoteArgument(const std::wstring& argument);

// A short description of a result for failure messages.
std::string Describe(const ChildResult& result);

}  // namespace vantrel::test
