// The diagnostic log written for real: the "Vantrel Sync" folder in the
// prefix's roaming application-data folder, the "ShellExtLog" switch in
// the registry, the log file read back byte by byte. A fresh prefix has no
// such folder, so each test makes it and removes it again.
//
// Two seams stand in where the emulator cannot show a behaviour: the
// delete-pending flag (never reported by Wine) through the file layer's
// NtQueryInformationFile hook, and a failing time conversion through the
// log clock hook.
// test-lock: appdata registry
// test-timeout: 240
#include <windows.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "foundation/FileUtil.h"
#include "foundation/LogFile.h"
#include "foundation/Settings.h"
#include "foundation/com/ObjectCount.h"
#include "foundation/com/Module.h"
#include "support/ChildProcess.h"
#include "support/FileWriter.h"
#include "support/RegistrySandbox.h"
#include "support/TempFolder.h"

namespace {

using vantrel::test::RegistrySandbox;
using vantrel::test::RegistryView;

constexpr wchar_t kTestLogName[] = L"ShellExtTest.log";
constexpr wchar_t kSettingsKey[] = L"Software\\Vantrel\\Sync";

std::wstring LogFolder() {
  wchar_t appData[MAX_PATH] = {};
  EXPECT_TRUE(SHGetSpecialFolderPathW(nullptr, appData, CSIDL_APPDATA, FALSE));
  return std::wstring(appData) + L"\\Vantrel Sync";
}

std::wstring LogPath() { return LogFolder() + L"\\" + kTestLogName; }

// The process tag: the executable's file name and the process id.
std::wstring ProcessTag() {
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring name = path;
  name = name.substr(name.find_last_of(L"\\/") + 1);
  return name + L":" + std::to_wstring(GetCurrentProcessId());
}

std::string Utf16Bytes(const std::wstring& text) {
  return std::string(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t));
}

std::wstring FromUtf16Bytes(const std::string& bytes) {
  return std::wstring(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / 2);
}

// The lines of a log file, each without its CR LF. A file that does not end
// in CR LF gets a last line marked "<unterminated>".
std::vector<std::wstring> ReadLines(const std::wstring& path) {
  std::vector<std::wstring> lines;
  const auto bytes = vantrel::test::ReadFileBytes(path);
  if (!bytes) return lines;
  const std::wstring text = FromUtf16Bytes(*bytes);
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find(L"\r\n", start);
    if (end == std::wstring::npos) {
      lines.push_back(L"<unterminated>" + text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

// "yyyy-MM-dd HH:mm:ss.mmm"
bool IsTimeStamp(const std::wstring& s) {
  if (s.size() != 23) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    const wchar_t c = s[i];
    const wchar_t want = i == 4 || i == 7 ? L'-' : i == 10 ? L' ' : i == 13 || i == 16 ? L':' : i == 19 ? L'.' : 0;
    if (want != 0 ? c != want : !iswdigit(c)) return false;
  }
  return true;
}

// The message of a line with a good stamp and the given tag; nullopt
// otherwise.
std::optional<std::wstring> MessageOf(const std::wstring& line, const std::wstring& tag) {
  const std::wstring middle = L" (" + tag + L") ";
  if (line.size() < 23 + middle.size() || !IsTimeStamp(line.substr(0, 23)) ||
      line.compare(23, middle.size(), middle) != 0) {
    return std::nullopt;
  }
  return line.substr(23 + middle.size());
}

// The messages of this process's lines; a line of another form is kept as
// "<bad> ..." so that comparisons show it.
std::vector<std::wstring> Messages(const std::wstring& path) {
  std::vector<std::wstring> messages;
  for (const auto& line : ReadLines(path)) {
    const auto message = MessageOf(line, ProcessTag());
    messages.push_back(message ? *message : L"<bad> " + line);
  }
  return messages;
}

const std::wstring kStart = L"=== start ===";
const std::wstring kEnd = L"==== end ====";

SYSTEMTIME FixedTime() {
  SYSTEMTIME t = {};
  t.wYear = 2017;
  t.wMonth = 9;
  t.wDay = 18;
  t.wHour = 14;
  t.wMinute = 3;
  t.wSecond = 7;
  t.wMilliseconds = 42;
  return t;
}

void FixedClock(SYSTEMTIME& localTime) { localTime = FixedTime(); }
void FailingClock(SYSTEMTIME&) {}

// NtQueryInformationFile that reports every file as deleted while open.
LONG NTAPI DeletePendingQuery(HANDLE, NtIoStatusBlock* status, void* buffer, ULONG length,
                              ULONG informationClass) {
  if (informationClass != kFileStandardInformationClass ||
      length < sizeof(NtFileStandardInformation)) {
    return static_cast<LONG>(0xC0000002);  // STATUS_NOT_IMPLEMENTED
  }
  auto* info = static_cast<NtFileStandardInformation*>(buffer);
  info->DeletePending = TRUE;
  if (status != nullptr) status->Information = sizeof *info;
  return 0;
}

class LogFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(nullptr, ActiveLog);
    ASSERT_TRUE(registry.PreserveAndDelete(HKEY_CURRENT_USER, kSettingsKey, RegistryView::View64));
    vantrel::test::RemoveTree(LogFolder());
    ASSERT_TRUE(CreateDirectoryW(LogFolder().c_str(), nullptr));
  }
  void TearDown() override {
    DestroyLog();
    SetLogClockForTest(nullptr);
    SetNtQueryInformationFileForTest(nullptr);
    vantrel::test::RemoveTree(LogFolder());
  }

  void SetSwitch(DWORD value) {
    ASSERT_TRUE(registry.SetDword(HKEY_CURRENT_USER, kSettingsKey, L"ShellExtLog", value,
                                  RegistryView::View64));
  }

  RegistrySandbox registry;
};

TEST_F(LogFileTest, OpensWithAStartLineAndLaterRunsAppend) {
  CreateLog(kTestLogName);
  ASSERT_NE(nullptr, ActiveLog);
  EXPECT_TRUE(ActiveLog->enabled);
  EXPECT_EQ(LogPath(), ActiveLog->path);
  EXPECT_EQ(ProcessTag(), ActiveLog->processTag);
  EXPECT_EQ(std::vector<std::wstring>{kStart}, Messages(LogPath()));
  DestroyLog();
  EXPECT_EQ(nullptr, ActiveLog);
  CreateLog(kTestLogName);
  LogWrite(L"second run");
  DestroyLog();
  EXPECT_EQ((std::vector<std::wstring>{kStart, kEnd, kStart, L"second run", kEnd}),
            Messages(LogPath()));
}

TEST_F(LogFileTest, LineIsByteExact) {
  SetLogClockForTest(FixedClock);
  CreateLog(kTestLogName);
  LogWrite(L"Drawing circle with %d status", 40);
  const std::wstring prefix = L"2017-09-18 14:03:07.042 (" + ProcessTag() + L") ";
  // UTF-16LE without a byte-order mark, each line ended by CR LF.
  const std::string expected = Utf16Bytes(prefix + L"=== start ===\r\n" + prefix +
                                          L"Drawing circle with 40 status\r\n");
  EXPECT_EQ(expected, vantrel::test::ReadFileBytes(LogPath()).value_or(""));
}

TEST_F(LogFileTest, RealClockGivesTheLocalTime) {
  SYSTEMTIME before = {};
  GetLocalTime(&before);
  CreateLog(kTestLogName);
  const auto lines = ReadLines(LogPath());
  ASSERT_EQ(1u, lines.size());
  ASSERT_TRUE(MessageOf(lines[0], ProcessTag())) << lines[0].c_str();
  // The date is the local date of the call (a run across midnight aside).
  wchar_t date[16] = {};
  swprintf(date, 16, L"%04u-%02u-%02u", before.wYear, before.wMonth, before.wDay);
  EXPECT_EQ(std::wstring(date), lines[0].substr(0, 10));
}

// A failed time conversion leaves the stamp of an all-zero time, never
// whatever the stack held.
TEST_F(LogFileTest, FailedClockGivesTheStampOfAZeroTime) {
  SetLogClockForTest(FailingClock);
  CreateLog(kTestLogName);
  const SYSTEMTIME zero = {};
  const std::string stamp = FormatLogTimestamp(zero);
  const std::wstring expected =
      std::wstring(stamp.begin(), stamp.end()) + L" (" + ProcessTag() + L") " + kStart;
  EXPECT_EQ(std::vector<std::wstring>{expected}, ReadLines(LogPath()));
}

struct SwitchCase {
  const char* name;
  std::optional<DWORD> type;  // nullopt: no value
  std::string data;
  bool expectedOn;
};

std::string DwordData(DWORD value) { return std::string(reinterpret_cast<char*>(&value), 4); }

const SwitchCase kSwitchCases[] = {
    {"MissingMeansOn", std::nullopt, "", true},
    {"ZeroMeansOff", REG_DWORD, DwordData(0), false},
    {"OneMeansOn", REG_DWORD, DwordData(1), true},
    {"AnyOtherNumberMeansOn", REG_DWORD, DwordData(7), true},
    {"TextZeroIsNotADword", REG_SZ, std::string("0\0\0\0", 4), true},
    {"QwordZeroIsNotADword", REG_QWORD, std::string(8, '\0'), true},
};

class LogSwitchTest : public LogFileTest, public ::testing::WithParamInterface<SwitchCase> {};

TEST_P(LogSwitchTest, SwitchDecidesWhetherTheLogOpens) {
  const SwitchCase& c = GetParam();
  if (c.type) {
    ASSERT_TRUE(registry.SetValue(HKEY_CURRENT_USER, kSettingsKey, L"ShellExtLog", *c.type,
                                  c.data.data(), static_cast<DWORD>(c.data.size()),
                                  RegistryView::View64));
  }
  CreateLog(kTestLogName);
  EXPECT_EQ(c.expectedOn, RefreshLogState());
  LogWrite(L"line %d", 1);
  DestroyLog();
  const std::vector<std::wstring> expected = c.expectedOn
                                                 ? std::vector<std::wstring>{kStart, L"line 1", kEnd}
                                                 : std::vector<std::wstring>{};
  EXPECT_EQ(expected, Messages(LogPath()));
  EXPECT_EQ(c.expectedOn, vantrel::test::PathExists(LogPath()));
}

INSTANTIATE_TEST_SUITE_P(Cases, LogSwitchTest, ::testing::ValuesIn(kSwitchCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LogFileTest, SwitchFollowsObjectsComingAndGoing) {
  CreateLog(kTestLogName);
  LogWrite(L"one");
  SetSwitch(0);
  { RefCountedObject object; }  // the next object event closes the log
  EXPECT_FALSE(ActiveLog->enabled);
  LogWrite(L"dropped");
  SetSwitch(1);
  { RefCountedObject object; }  // and the next reopens it
  EXPECT_TRUE(ActiveLog->enabled);
  LogWrite(L"two");
  EXPECT_EQ((std::vector<std::wstring>{kStart, L"one", kEnd, kStart, L"two"}), Messages(LogPath()));
}

TEST_F(LogFileTest, OffLogFormatsNothing) {
  SetSwitch(0);
  CreateLog(kTestLogName);
  // Formatting this would read through a bad pointer.
  LogWrite(L"%s", reinterpret_cast<const wchar_t*>(16));
  DestroyLog();
  EXPECT_FALSE(vantrel::test::PathExists(LogPath()));
}

TEST_F(LogFileTest, WithoutTheFolderNothingIsCreatedUntilItExists) {
  ASSERT_TRUE(RemoveDirectoryW(LogFolder().c_str()));
  CreateLog(kTestLogName);
  EXPECT_FALSE(RefreshLogState());
  LogWrite(L"lost");
  EXPECT_FALSE(vantrel::test::PathExists(LogFolder()));
  // Every refresh tries again.
  ASSERT_TRUE(CreateDirectoryW(LogFolder().c_str(), nullptr));
  EXPECT_TRUE(RefreshLogState());
  LogWrite(L"kept");
  EXPECT_EQ((std::vector<std::wstring>{kStart, L"kept"}), Messages(LogPath()));
}

TEST_F(LogFileTest, NoLogObjectWritesNothing) {
  LogWrite(L"before");
  EXPECT_FALSE(RefreshLogState());
  DestroyLog();
  CreateLog(kTestLogName);
  DestroyLog();
  DestroyLog();
  LogWrite(L"after");
  EXPECT_EQ((std::vector<std::wstring>{kStart, kEnd}), Messages(LogPath()));
}

TEST_F(LogFileTest, ProcessDetachWritesTheEndLineLast) {
  CreateLog(kTestLogName);
  LogWrite(L"work");
  DllMain(nullptr, DLL_PROCESS_DETACH, nullptr);
  EXPECT_EQ(nullptr, ActiveLog);
  LogWrite(L"after detach");
  EXPECT_EQ((std::vector<std::wstring>{kStart, L"work", kEnd}), Messages(LogPath()));
}

// Wine never reports a file as deleted while open: the file layer's hook
// reports it.
TEST_F(LogFileTest, FileDeletedWhileOpenRestsUntilTheSwitchIsToggled) {
  CreateLog(kTestLogName);
  LogWrite(L"before");
  SetNtQueryInformationFileForTest(DeletePendingQuery);
  LogWrite(L"dropped, closes the file");
  SetNtQueryInformationFileForTest(nullptr);
  LogWrite(L"dropped");
  EXPECT_TRUE(RefreshLogState());
  LogWrite(L"dropped too");
  EXPECT_EQ((std::vector<std::wstring>{kStart, L"before"}), Messages(LogPath()));
  SetSwitch(0);
  EXPECT_FALSE(RefreshLogState());
  SetSwitch(1);
  EXPECT_TRUE(RefreshLogState());
  LogWrite(L"after");
  // No end line for the file that went away.
  EXPECT_EQ((std::vector<std::wstring>{kStart, L"before", kStart, L"after"}), Messages(LogPath()));
}

// The file is made large with SetEndOfFile (zeros, no writing).
void PresizeFile(const std::wstring& path, uint64_t size) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, file);
  LARGE_INTEGER at;
  at.QuadPart = static_cast<LONGLONG>(size);
  EXPECT_TRUE(SetFilePointerEx(file, at, nullptr, FILE_BEGIN));
  EXPECT_TRUE(SetEndOfFile(file));
  CloseHandle(file);
}

uint64_t FileSize(const std::wstring& path) {
  WIN32_FILE_ATTRIBUTE_DATA data = {};
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return 0;
  return (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

// The text at the end of a file, as UTF-16.
std::wstring Tail(const std::wstring& path, size_t characters) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return L"<missing>";
  LARGE_INTEGER at;
  at.QuadPart = -static_cast<LONGLONG>(characters * 2);
  SetFilePointerEx(file, at, nullptr, FILE_END);
  std::wstring text(characters, L'\0');
  DWORD read = 0;
  ReadFile(file, &text[0], static_cast<DWORD>(characters * 2), &read, nullptr);
  CloseHandle(file);
  text.resize(read / 2);
  return text;
}

TEST_F(LogFileTest, LargeFileIsMovedAsideOnceThenReplaced) {
  SetLogClockForTest(FixedClock);
  const std::wstring prefix = L"2017-09-18 14:03:07.042 (" + ProcessTag() + L") ";
  const std::wstring startLine = prefix + kStart + L"\r\n";
  const std::wstring endLine = prefix + kEnd + L"\r\n";
  const std::wstring oldPath = LogPath() + L".old";

  // The start line brings the file to exactly the limit: not yet larger.
  PresizeFile(LogPath(), kLogRotateSize - startLine.size() * 2);
  CreateLog(kTestLogName);
  EXPECT_EQ(kLogRotateSize, FileSize(LogPath()));
  EXPECT_FALSE(vantrel::test::PathExists(oldPath));

  // One more line makes it larger: it ends with the end line, moves aside,
  // and a new file begins with a start line.
  LogWrite(L"x");
  const std::wstring xLine = prefix + L"x\r\n";
  EXPECT_EQ(kLogRotateSize + (xLine.size() + endLine.size()) * 2, FileSize(oldPath));
  EXPECT_EQ(xLine + endLine, Tail(oldPath, xLine.size() + endLine.size()));
  EXPECT_EQ(std::vector<std::wstring>{kStart}, Messages(LogPath()));

  // With the ".old" still there the next full file is deleted instead.
  DestroyLog();
  PresizeFile(LogPath(), kLogRotateSize + 1);
  const uint64_t oldSize = FileSize(oldPath);
  CreateLog(kTestLogName);
  EXPECT_EQ(oldSize, FileSize(oldPath));
  EXPECT_EQ(std::vector<std::wstring>{kStart}, Messages(LogPath()));
}

TEST_F(LogFileTest, ThreadsWriteWholeLines) {
  CreateLog(kTestLogName);
  constexpr int kThreads = 8;
  constexpr int kLines = 250;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) LogWrite(L"thread %d line %d", t, i);
    });
  }
  for (auto& thread : threads) thread.join();
  DestroyLog();

  const auto messages = Messages(LogPath());
  ASSERT_EQ(static_cast<size_t>(kThreads * kLines + 2), messages.size());
  EXPECT_EQ(kStart, messages.front());
  EXPECT_EQ(kEnd, messages.back());
  std::set<std::wstring> seen(messages.begin() + 1, messages.end() - 1);
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kLines; ++i) {
      EXPECT_EQ(1u, seen.count(L"thread " + std::to_wstring(t) + L" line " + std::to_wstring(i)));
    }
  }
}

constexpr int kProcessLines = 400;

void WriteNumberedLines(const wchar_t* who) {
  for (int i = 0; i < kProcessLines; ++i) LogWrite(L"%s line %d", who, i);
}

// Run by ProcessesAppendWithoutLoss: one more host appending to the same
// file (its folder and switch are the parent's), of this architecture or of
// the other one.
TEST(LogFileChild, DISABLED_AppendLines) {
  CreateLog(kTestLogName);
  ASSERT_NE(nullptr, ActiveLog);
  ASSERT_TRUE(ActiveLog->enabled);
  WriteNumberedLines(L"child");
  DestroyLog();
}

// The same test program of the other architecture, when it was built
// beside this one (build folders named after the architecture).
std::wstring OtherArchitectureProgram() {
  std::wstring path = vantrel::test::CurrentProgramPath();
  const wchar_t* mine = sizeof(void*) == 8 ? L"x64" : L"x86";
  const wchar_t* other = sizeof(void*) == 8 ? L"x86" : L"x64";
  const size_t at = path.rfind(mine);
  if (at == std::wstring::npos) return std::wstring();
  path.replace(at, 3, other);
  return vantrel::test::PathExists(path) ? path : std::wstring();
}

TEST_F(LogFileTest, ProcessesAppendWithoutLoss) {
  CreateLog(kTestLogName);
  const std::wstring otherProgram = OtherArchitectureProgram();
  std::vector<vantrel::test::ChildResult> results(otherProgram.empty() ? 2 : 3);
  std::vector<std::thread> children;
  for (size_t i = 0; i < results.size(); ++i) {
    children.emplace_back([&results, &otherProgram, i] {
      if (i < 2) {
        results[i] = vantrel::test::RunTestInChild("LogFileChild.DISABLED_AppendLines");
        return;
      }
      vantrel::test::ChildOptions options;
      options.program = otherProgram;
      options.arguments = {L"--gtest_filter=LogFileChild.DISABLED_AppendLines",
                           L"--gtest_also_run_disabled_tests"};
      results[i] = vantrel::test::RunChild(options);
    });
  }
  WriteNumberedLines(L"parent");
  for (auto& child : children) child.join();
  DestroyLog();
  size_t processes = 1;
  for (size_t i = 0; i < results.size(); ++i) {
    const auto& result = results[i];
    ASSERT_TRUE(result.started && !result.timedOut && result.exitCode == 0)
        << vantrel::test::Describe(result);
    // A program of the other architecture from an older build may lack the
    // child test; it then wrote nothing.
    const bool ran = result.out.find("[       OK ] LogFileChild.DISABLED_AppendLines") !=
                     std::string::npos;
    EXPECT_TRUE(ran || i == 2) << vantrel::test::Describe(result);
    if (ran) ++processes;
  }

  // Every line of every process is there, whole, once.
  std::map<std::wstring, std::set<std::wstring>> byProcess;
  size_t total = 0;
  for (const auto& line : ReadLines(LogPath())) {
    const size_t open = line.find(L" (");
    const size_t close = line.find(L") ", open);
    ASSERT_TRUE(open == 23 && close != std::wstring::npos && IsTimeStamp(line.substr(0, 23)))
        << "damaged line: " << std::string(line.begin(), line.end());
    const std::wstring tag = line.substr(open + 2, close - open - 2);
    EXPECT_TRUE(byProcess[tag].insert(line.substr(close + 2)).second) << "repeated line";
    ++total;
  }
  EXPECT_EQ(processes, byProcess.size());
  for (const auto& [tag, messages] : byProcess) {
    EXPECT_EQ(static_cast<size_t>(kProcessLines + 2), messages.size())
        << std::string(tag.begin(), tag.end());
  }
  EXPECT_EQ(processes * (kProcessLines + 2), total);
}

}  // namespace
