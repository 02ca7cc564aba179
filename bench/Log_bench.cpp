// Cost of one log line (LogWrite: format, take the shared lock, compare the
// rotation count, one query of the handle, one write, one flush) written by
// one process alone and by each of four processes writing the same file at
// once, against the bare cost of the same bytes written with one WriteFile
// and FlushFileBuffers, measured in the same run as the baseline. One more
// figure shows where the rest goes: the wait for and release of a free
// mutex alone, which is what taking the shared lock costs on this system
// (two round trips to the server under Wine, a fraction of a microsecond
// on Windows); the one-process line is also given against the baseline
// plus that pair. Prints microseconds per line and the
// ratios to the baseline; the best of several rounds counts, so a busy
// moment of the machine does not decide the figure.
//
// The log goes to "ShellExtBench.log" in the log folder (made for the run
// when it is missing, and then removed again).
#include <windows.h>
#include <shlobj.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>

#include "bench/BenchSupport.h"
#include "foundation/LogFile.h"

namespace {

constexpr wchar_t kBenchLogName[] = L"ShellExtBench.log";
constexpr int kLines = 1000;
constexpr int kRounds = 3;
constexpr int kProcesses = 4;

std::wstring LogFolder() {
  wchar_t appData[MAX_PATH] = {};
  if (!SHGetSpecialFolderPathW(nullptr, appData, CSIDL_APPDATA, FALSE)) return std::wstring();
  return std::wstring(appData) + L"\\" + kLogFolderName;
}

// Microseconds per line of kLines lines through the log, which must be
// open.
double LogLines() {
  return vantrel::bench::MicrosecondsPerCall(kLines, [] {
    static int n = 0;
    LogWrite(L"bench line %d of this round", ++n);
  });
}

// The same bytes as a log line, written and flushed without the log.
double BareLines(const std::wstring& path) {
  const std::wstring line = L"2026-01-01 00:00:00.000 (Log_bench.exe:1234) bench line 100 of this round\r\n";
  HANDLE file = CreateFileW(path.c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 0;
  const double us = vantrel::bench::MicrosecondsPerCall(kLines, [&] {
    DWORD written = 0;
    WriteFile(file, line.data(), static_cast<DWORD>(line.size() * sizeof(wchar_t)), &written,
              nullptr);
    FlushFileBuffers(file);
  });
  CloseHandle(file);
  DeleteFileW(path.c_str());
  return us;
}

// A free mutex taken and released, as a line takes the shared lock.
double MutexPairs() {
  HANDLE mutex = CreateMutexW(nullptr, FALSE, nullptr);
  if (mutex == nullptr) return 0;
  const double us = vantrel::bench::MicrosecondsPerCall(kLines, [&] {
    WaitForSingleObject(mutex, INFINITE);
    ReleaseMutex(mutex);
  });
  CloseHandle(mutex);
  return us;
}

// A writer of the four-process round: opens the log, waits for the start
// and answers its microseconds per line, times 100, as its exit code.
int RunWriter(const char* startEvent) {
  HANDLE start = OpenEventA(SYNCHRONIZE, FALSE, startEvent);
  if (start == nullptr) return 0;
  CreateLog(kBenchLogName);
  if (ActiveLog == nullptr || !ActiveLog->enabled) return 0;
  WaitForSingleObject(start, 60000);
  const double us = LogLines();
  DestroyLog();
  CloseHandle(start);
  return static_cast<int>(us * 100);
}

// One round of kProcesses writers: this process and kProcesses - 1 copies
// of the program. Answers the mean microseconds per line of the writers and
// sets wallUs to the round's time per line of all lines together.
double ConcurrentRound(double& wallUs) {
  wchar_t self[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  wchar_t eventName[64];
  static int round = 0;
  swprintf(eventName, 64, L"Local\\VantrelLogBench-%lu-%d", GetCurrentProcessId(), ++round);
  HANDLE start = CreateEventW(nullptr, TRUE, FALSE, eventName);
  PROCESS_INFORMATION children[kProcesses - 1] = {};
  for (auto& child : children) {
    std::wstring command = L"\"" + std::wstring(self) + L"\" writer " + eventName;
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    if (!CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &child)) {
      std::printf("a writer did not start (%lu)\n", GetLastError());
    }
  }
  // Let the writers open the log before the start.
  Sleep(2000);
  const double begin = vantrel::bench::Now();
  SetEvent(start);
  double sum = LogLines();
  int counted = 1;
  for (auto& child : children) {
    if (child.hProcess == nullptr) continue;
    WaitForSingleObject(child.hProcess, 120000);
    DWORD code = 0;
    GetExitCodeProcess(child.hProcess, &code);
    if (code > 0) {
      sum += code / 100.0;
      ++counted;
    }
    CloseHandle(child.hProcess);
    CloseHandle(child.hThread);
  }
  wallUs = (vantrel::bench::Now() - begin) * 1e6 / (counted * kLines);
  CloseHandle(start);
  if (counted != kProcesses) std::printf("only %d of %d writers wrote\n", counted, kProcesses);
  return sum / counted;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "writer") == 0) return RunWriter(argv[2]);

  const std::wstring folder = LogFolder();
  if (folder.empty()) {
    std::printf("no application-data folder\n");
    return 1;
  }
  const bool madeFolder = CreateDirectoryW(folder.c_str(), nullptr) != FALSE;
  const std::wstring logPath = folder + L"\\" + kBenchLogName;
  DeleteFileW(logPath.c_str());

  double bare = 1e300;
  double alone = 1e300;
  for (int r = 0; r < kRounds; ++r) {
    const double b = BareLines(folder + L"\\bench-baseline.bin");
    if (b > 0 && b < bare) bare = b;
  }
  CreateLog(kBenchLogName);
  const bool open = ActiveLog != nullptr && ActiveLog->enabled;
  if (open) {
    for (int r = 0; r < kRounds; ++r) {
      const double a = LogLines();
      if (a < alone) alone = a;
    }
  }
  DestroyLog();
  double mutexPair = 1e300;
  for (int r = 0; r < kRounds; ++r) {
    const double m = MutexPairs();
    if (m > 0 && m < mutexPair) mutexPair = m;
  }
  double shared = 1e300;
  double wall = 1e300;
  if (open) {
    for (int r = 0; r < kRounds; ++r) {
      double w = 0;
      const double s = ConcurrentRound(w);
      if (s < shared) shared = s;
      if (w < wall) wall = w;
    }
  }
  DeleteFileW(logPath.c_str());
  DeleteFileW((logPath + L".old").c_str());
  if (madeFolder) RemoveDirectoryW(folder.c_str());
  if (!open) {
    std::printf("the log did not open (is \"ShellExtLog\" 0?)\n");
    return 1;
  }

  std::printf("%s, %d lines per writer, best of %d rounds\n", sizeof(void*) == 8 ? "x64" : "x86",
              kLines, kRounds);
  std::printf("WriteFile + FlushFileBuffers          %8.1f us per line\n", bare);
  std::printf("LogWrite, 1 process                   %8.1f us per line  (%.2f x baseline)\n", alone,
              alone / bare);
  std::printf("  a free mutex taken and released      %8.1f us          (%.2f x baseline)\n", mutexPair,
              mutexPair / bare);
  std::printf("  LogWrite, 1 process, against baseline + mutex pair         (%.2f x)\n",
              alone / (bare + mutexPair));
  std::printf("LogWrite, %d processes, each writer    %8.1f us per line  (%.2f x baseline)\n",
              kProcesses, shared, shared / bare);
  std::printf("LogWrite, %d processes, all lines      %8.1f us per line  (%.2f x baseline)\n",
              kProcesses, wall, wall / bare);
  return 0;
}
