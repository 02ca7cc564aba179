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
std::vector<std::wstring> SplitLogLines(const std::wstring& text) {
  std::vector<std::wstring> lines;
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

std::vector<std::wstring> ReadLines(const std::wstring& path) {
  const auto bytes = vantrel::test::ReadFileBytes(path);
  if (!bytes) return {};
  return SplitLogLines(FromUtf16Bytes(*bytes));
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

// The end line of a closing process that takes the file past the limit
// does not rotate it: no start line follows it, in a file of its own. The
// next line of any process (here the start line of the next run) rotates.
TEST_F(LogFileTest, EndLinePastTheLimitStaysTheLastLine) {
  SetLogClockForTest(FixedClock);
  const std::wstring prefix = L"2017-09-18 14:03:07.042 (" + ProcessTag() + L") ";
  const std::wstring startLine = prefix + kStart + L"\r\n";
  const std::wstring endLine = prefix + kEnd + L"\r\n";
  const std::wstring oldPath = LogPath() + L".old";
  // After the start line one byte is left below the limit.
  PresizeFile(LogPath(), kLogRotateSize - 1 - startLine.size() * 2);
  CreateLog(kTestLogName);
  DestroyLog();
  EXPECT_FALSE(vantrel::test::PathExists(oldPath));
  EXPECT_EQ(kLogRotateSize - 1 + endLine.size() * 2, FileSize(LogPath()));
  EXPECT_EQ(startLine + endLine, Tail(LogPath(), startLine.size() + endLine.size()));

  CreateLog(kTestLogName);
  EXPECT_EQ(startLine + endLine + startLine + endLine,
            Tail(oldPath, (startLine.size() + endLine.size()) * 2));
  EXPECT_EQ(std::vector<std::wstring>{kStart}, Messages(LogPath()));
}

// The test processes run as an administrator, whom the emulator lets open
// a read-only file for writing, so the refusal that Windows gives other
// users never happens: the log's open hook gives it.
HANDLE WINAPI RefuseWritingReadOnlyFiles(LPCWSTR path, DWORD access, DWORD share,
                                         LPSECURITY_ATTRIBUTES security, DWORD disposition,
                                         DWORD flags, HANDLE templateFile) {
  const DWORD attributes = GetFileAttributesW(path);
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) &&
      (access & (FILE_WRITE_DATA | FILE_APPEND_DATA | GENERIC_WRITE)) != 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  return CreateFileW(path, access, share, security, disposition, flags, templateFile);
}

TEST_F(LogFileTest, ReadOnlyFileLosesTheAttributeAndOpens) {
  const std::wstring earlier = L"earlier line\r\n";
  ASSERT_TRUE(vantrel::test::WriteFileBytes(LogPath(), Utf16Bytes(earlier)));
  ASSERT_TRUE(SetFileAttributesW(LogPath().c_str(), FILE_ATTRIBUTE_READONLY));
  SetLogFileOpenForTest(RefuseWritingReadOnlyFiles);
  CreateLog(kTestLogName);
  SetLogFileOpenForTest(nullptr);
  EXPECT_TRUE(ActiveLog->enabled);
  EXPECT_EQ(0u, GetFileAttributesW(LogPath().c_str()) & FILE_ATTRIBUTE_READONLY);
  LogWrite(L"appended");
  EXPECT_EQ((std::vector<std::wstring>{L"<bad> earlier line", kStart, L"appended"}),
            Messages(LogPath()));
}

// Another process's rotation, made by hand: the file is moved aside while
// the log has it open, and perhaps a new file is begun at the path.
struct MovedAsideCase {
  const char* name;
  bool newFileBegun;
};

const MovedAsideCase kMovedAsideCases[] = {
    // The next line goes to the new file, after this process's start line.
    {"NewFileBegun", true},
    // Nothing at the path: the file is gone as if deleted, and the log
    // rests; no file is created.
    {"NothingBegun", false},
};

class LogMovedAsideTest : public LogFileTest, public ::testing::WithParamInterface<MovedAsideCase> {};

TEST_P(LogMovedAsideTest, LinesNeverFollowTheMovedFile) {
  const MovedAsideCase& c = GetParam();
  const std::wstring oldPath = LogPath() + L".old";
  CreateLog(kTestLogName);
  LogWrite(L"before");
  ASSERT_TRUE(MoveFileExW(LogPath().c_str(), oldPath.c_str(), 0));
  if (c.newFileBegun) {
    ASSERT_TRUE(vantrel::test::WriteFileBytes(LogPath(), Utf16Bytes(L"other process\r\n")));
  }
  LogWrite(L"after");
  DestroyLog();
  // Neither a line nor an end line after the move.
  EXPECT_EQ((std::vector<std::wstring>{kStart, L"before"}), Messages(oldPath));
  EXPECT_EQ(c.newFileBegun, vantrel::test::PathExists(LogPath()));
  if (c.newFileBegun) {
    EXPECT_EQ((std::vector<std::wstring>{L"<bad> other process", kStart, L"after", kEnd}),
              Messages(LogPath()));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, LogMovedAsideTest, ::testing::ValuesIn(kMovedAsideCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The names of the files in the log folder.
std::set<std::wstring> FolderNames() {
  std::set<std::wstring> names;
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW((LogFolder() + L"\\*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return names;
  do {
    const std::wstring name = data.cFileName;
    if (name != L"." && name != L"..") names.insert(name);
  } while (FindNextFileW(find, &data));
  FindClose(find);
  return names;
}

// A full file that cannot be moved aside (".old" is there) is deleted while
// another process still has it open. A deleted file keeps its name until
// the last handle goes, so a new file begun under the name would be the
// doomed one again, and every line written to it would vanish with it.
TEST_F(LogFileTest, FullFileHeldElsewhereIsDeletedAndANewOneBegun) {
  const std::wstring oldPath = LogPath() + L".old";
  ASSERT_TRUE(vantrel::test::WriteFileBytes(oldPath, Utf16Bytes(L"earlier rotation\r\n")));
  PresizeFile(LogPath(), kLogRotateSize + 1);
  // Another process's handle.
  HANDLE other = CreateFileW(LogPath().c_str(), FILE_APPEND_DATA,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, other);
  CreateLog(kTestLogName);
  LogWrite(L"kept");
  CloseHandle(other);
  LogWrite(L"kept too");
  DestroyLog();
  EXPECT_EQ((std::vector<std::wstring>{kStart, L"kept", L"kept too", kEnd}), Messages(LogPath()));
  EXPECT_EQ(std::vector<std::wstring>{L"<bad> earlier rotation"}, Messages(oldPath));
  EXPECT_EQ((std::set<std::wstring>{kTestLogName, std::wstring(kTestLogName) + L".old"}),
            FolderNames());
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

// ---------------------------------------------------------------------------
// Several processes of both builds across a rotation, and a process that
// keeps the log's shared lock.

constexpr wchar_t kSyncVariable[] = L"VANTREL_LOG_TEST_SYNC";
constexpr wchar_t kHolderEndVariable[] = L"VANTREL_LOG_TEST_HOLDER_END";

std::wstring Variable(const wchar_t* name) {
  wchar_t value[256] = {};
  const DWORD length = GetEnvironmentVariableW(name, value, 256);
  return length > 0 && length < 256 ? std::wstring(value) : std::wstring();
}

// Names of the events and semaphores of one test run, unique per process.
std::wstring SyncBase() {
  static int run = 0;
  return L"Local\\VantrelLogTest-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
         std::to_wstring(++run);
}

// Sets an event when it goes, so that children waiting for it end whatever
// the test does.
struct EventOwner {
  explicit EventOwner(const std::wstring& name) : event(CreateEventW(nullptr, TRUE, FALSE, name.c_str())) {}
  ~EventOwner() {
    if (event != nullptr) {
      SetEvent(event);
      CloseHandle(event);
    }
  }
  EventOwner(const EventOwner&) = delete;
  EventOwner& operator=(const EventOwner&) = delete;
  HANDLE event;
};

constexpr int kRotationLines = 150;

// Run by the rotation tests: one more host of this architecture or of the
// other one. It opens the log, says so, waits until every writer has opened
// it, then writes its numbered lines.
TEST(LogFileChild, DISABLED_WriteAcrossARotation) {
  const std::wstring base = Variable(kSyncVariable);
  ASSERT_FALSE(base.empty());
  HANDLE ready = OpenSemaphoreW(SEMAPHORE_MODIFY_STATE, FALSE, (base + L"-ready").c_str());
  HANDLE go = OpenEventW(SYNCHRONIZE, FALSE, (base + L"-go").c_str());
  ASSERT_TRUE(ready != nullptr && go != nullptr);
  CreateLog(kTestLogName);
  ASSERT_NE(nullptr, ActiveLog);
  ASSERT_TRUE(ActiveLog->enabled);
  ReleaseSemaphore(ready, 1, nullptr);
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(go, 60000));
  for (int i = 0; i < kRotationLines; ++i) LogWrite(L"line %d", i);
  DestroyLog();
  CloseHandle(ready);
  CloseHandle(go);
}

// The bytes of a file from offset on, as lines (see ReadLines).
std::vector<std::wstring> ReadLinesFrom(const std::wstring& path, uint64_t offset) {
  std::vector<std::wstring> lines;
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return lines;
  LARGE_INTEGER at;
  at.QuadPart = static_cast<LONGLONG>(offset);
  SetFilePointerEx(file, at, nullptr, FILE_BEGIN);
  std::string bytes;
  char buffer[65536];
  DWORD read = 0;
  while (ReadFile(file, buffer, sizeof buffer, &read, nullptr) && read > 0) bytes.append(buffer, read);
  CloseHandle(file);
  return SplitLogLines(FromUtf16Bytes(bytes));
}

struct ParsedLine {
  std::wstring tag;
  std::wstring message;
};

// Splits a whole line into process tag and message; a damaged line fails
// the test.
std::vector<ParsedLine> Parse(const std::vector<std::wstring>& lines, const char* file) {
  std::vector<ParsedLine> parsed;
  for (const auto& line : lines) {
    const size_t open = line.find(L" (");
    const size_t close = line.find(L") ", open == std::wstring::npos ? 0 : open);
    const bool whole = open == 23 && close != std::wstring::npos && IsTimeStamp(line.substr(0, 23));
    EXPECT_TRUE(whole) << "damaged line in " << file << ": " << std::string(line.begin(), line.end());
    if (!whole) continue;
    parsed.push_back({line.substr(open + 2, close - open - 2), line.substr(close + 2)});
  }
  return parsed;
}

// The number of a "line N" message; -1 for any other message.
int LineNumber(const std::wstring& message) {
  if (message.compare(0, 5, L"line ") != 0) return -1;
  return std::stoi(message.substr(5));
}

// What one process wrote to one file, in file order.
struct ProcessLines {
  std::vector<int> numbers;
  std::vector<std::wstring> others;  // start and end lines
  std::wstring first;
  std::wstring last;
};

std::map<std::wstring, ProcessLines> ByProcess(const std::vector<ParsedLine>& lines) {
  std::map<std::wstring, ProcessLines> by;
  for (const auto& line : lines) {
    ProcessLines& p = by[line.tag];
    if (p.first.empty()) p.first = line.message;
    p.last = line.message;
    const int number = LineNumber(line.message);
    if (number >= 0) {
      p.numbers.push_back(number);
    } else {
      p.others.push_back(line.message);
    }
  }
  return by;
}

std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

class LogRotationProcessesTest : public LogFileTest {
 protected:
  // The file is made just short of the limit (sparse, no writing): the start
  // lines of every writer fit, and the limit is passed some 25 numbered
  // lines later, long before any writer is done.
  static constexpr uint64_t kPresize = kLogRotateSize - 4096;

  // Starts two writers of this build and, when it was built, two of the
  // other, waits until all have the log open, then lets them and this
  // process write kRotationLines each. Returns the number of writers that
  // took part, this process included.
  size_t RunWriters() {
    PresizeFile(LogPath(), kPresize);
    CreateLog(kTestLogName);
    const std::wstring base = SyncBase();
    HANDLE ready = CreateSemaphoreW(nullptr, 0, 16, (base + L"-ready").c_str());
    EventOwner go(base + L"-go");
    EXPECT_TRUE(ready != nullptr && go.event != nullptr);
    const std::wstring other = OtherArchitectureProgram();
    const char* childTest = "LogFileChild.DISABLED_WriteAcrossARotation";
    const size_t count = other.empty() ? 2 : 4;
    std::vector<vantrel::test::ChildResult> results(count);
    std::vector<std::atomic<bool>> ended(count);
    std::vector<std::thread> children;
    for (size_t i = 0; i < count; ++i) {
      children.emplace_back([&, i] {
        vantrel::test::ChildOptions options;
        if (i >= 2) options.program = other;
        options.environment = {{kSyncVariable, base}};
        options.timeoutMs = 120000;
        results[i] = vantrel::test::RunTestInChild(childTest, options);
        ended[i] = true;
      });
    }
    // Every child that runs the test says it has the log open; a program of
    // the other architecture from an older build may lack the test and end.
    size_t readyCount = 0;
    const ULONGLONG deadline = GetTickCount64() + 90000;
    while (readyCount < count && GetTickCount64() < deadline) {
      if (WaitForSingleObject(ready, 100) == WAIT_OBJECT_0) {
        ++readyCount;
        continue;
      }
      size_t endedCount = 0;
      for (const auto& e : ended) endedCount += e ? 1 : 0;
      if (readyCount + endedCount >= count) break;
    }
    SetEvent(go.event);
    for (int i = 0; i < kRotationLines; ++i) LogWrite(L"line %d", i);
    for (auto& child : children) child.join();
    DestroyLog();
    if (ready != nullptr) CloseHandle(ready);
    size_t writers = 1;
    for (size_t i = 0; i < count; ++i) {
      const auto& result = results[i];
      EXPECT_TRUE(result.started && !result.timedOut && result.exitCode == 0)
          << vantrel::test::Describe(result);
      const bool ran = result.out.find("[       OK ] LogFileChild.DISABLED_WriteAcrossARotation") !=
                       std::string::npos;
      EXPECT_TRUE(ran || i >= 2) << vantrel::test::Describe(result);
      if (ran) ++writers;
    }
    EXPECT_EQ(writers, readyCount + 1);
    return writers;
  }

  // The checks common to both rotations: the new file begins with the start
  // line of the process that rotated; every writer's first line there is
  // its start line (a writer that found the new file opened it before
  // writing) and its last the end line; its numbered lines there are in
  // order, without gaps or repeats, up to the last one.
  std::map<std::wstring, ProcessLines> CheckNewFile(size_t writers) {
    const auto lines = Parse(ReadLines(LogPath()), "the new file");
    const auto by = ByProcess(lines);
    EXPECT_EQ(writers, by.size());
    EXPECT_TRUE(!lines.empty() && lines.front().message == kStart);
    for (const auto& [tag, p] : by) {
      EXPECT_EQ(kStart, p.first) << Narrow(tag);
      EXPECT_EQ(kEnd, p.last) << Narrow(tag);
      EXPECT_EQ((std::vector<std::wstring>{kStart, kEnd}), p.others) << Narrow(tag);
      EXPECT_FALSE(p.numbers.empty()) << Narrow(tag);
      EXPECT_FALSE(p.numbers.empty() || p.numbers.back() != kRotationLines - 1) << Narrow(tag);
      for (size_t i = 1; i < p.numbers.size(); ++i) {
        EXPECT_EQ(p.numbers[i - 1] + 1, p.numbers[i]) << Narrow(tag) << " at " << i;
      }
    }
    return by;
  }
};

// The first rotation: the file passes the limit while five processes of
// both builds write to it. Every line of every process is found once and
// whole, in ".old" or in the new file; ".old" ends with the line that
// passed the limit and the end line of the process that moved it, and holds
// no line written after the move.
TEST_F(LogRotationProcessesTest, EveryLineIsKeptOnceAcrossTheMove) {
  const size_t writers = RunWriters();
  const std::wstring oldPath = LogPath() + L".old";
  const auto oldRaw = ReadLinesFrom(oldPath, kPresize);
  const auto oldLines = Parse(oldRaw, "\".old\"");
  ASSERT_GE(oldLines.size(), 2u);
  EXPECT_EQ(kEnd, oldLines.back().message);
  // The file stopped at the line that passed the limit.
  const uint64_t lastTwo = (oldRaw[oldRaw.size() - 1].size() + oldRaw[oldRaw.size() - 2].size() + 4) * 2;
  EXPECT_LE(FileSize(oldPath) - lastTwo, kLogRotateSize);
  EXPECT_GT(FileSize(oldPath) - (oldRaw.back().size() + 2) * 2, kLogRotateSize);

  const auto newBy = CheckNewFile(writers);
  const auto newLines = Parse(ReadLines(LogPath()), "the new file");
  ASSERT_FALSE(newLines.empty());
  EXPECT_EQ(oldLines.back().tag, newLines.front().tag) << "the mover begins the new file";

  const auto oldBy = ByProcess(oldLines);
  EXPECT_EQ(writers, oldBy.size());
  for (const auto& [tag, p] : oldBy) {
    // Every writer had the file open before the move.
    EXPECT_EQ(kStart, p.first) << Narrow(tag);
    const auto found = newBy.find(tag);
    std::vector<int> all = p.numbers;
    if (found != newBy.end()) {
      // Nothing it wrote to ".old" came after anything in the new file.
      EXPECT_TRUE(p.numbers.empty() || found->second.numbers.empty() ||
                  p.numbers.back() < found->second.numbers.front())
          << Narrow(tag);
      all.insert(all.end(), found->second.numbers.begin(), found->second.numbers.end());
    }
    std::vector<int> expected(kRotationLines);
    for (int i = 0; i < kRotationLines; ++i) expected[i] = i;
    EXPECT_EQ(expected, all) << Narrow(tag);
  }
}

// The second rotation: ".old" is still there, so the full file is deleted
// while the other writers still have it open. ".old" is left as it was, and
// every line written after the deletion is in the new file: each writer's
// lines there run without a gap from its first one to its last.
TEST_F(LogRotationProcessesTest, AfterTheFullFileIsDeletedEveryLineGoesToTheNewFile) {
  const std::wstring oldPath = LogPath() + L".old";
  const std::string earlier = Utf16Bytes(L"earlier rotation\r\n");
  ASSERT_TRUE(vantrel::test::WriteFileBytes(oldPath, earlier));
  const size_t writers = RunWriters();
  EXPECT_EQ(earlier, vantrel::test::ReadFileBytes(oldPath).value_or(""));
  const auto by = CheckNewFile(writers);
  // The lines lost are those of the deleted file: they fit in what it held
  // past the presized part, the line that passed the limit included. Lines
  // written to the deleted file after its deletion would be lost as well.
  uint64_t lostBytes = 0;
  for (const auto& [tag, p] : by) {
    for (int i = 0; i < (p.numbers.empty() ? kRotationLines : p.numbers.front()); ++i) {
      lostBytes += (23 + 2 + tag.size() + 2 + 5 + std::to_wstring(i).size() + 2) * 2;
    }
  }
  EXPECT_LE(lostBytes, kLogRotateSize - kPresize + 200);
  // Only the full file is gone: its doomed name went with it.
  EXPECT_EQ((std::set<std::wstring>{kTestLogName, std::wstring(kTestLogName) + L".old"}),
            FolderNames());
  EXPECT_LT(FileSize(LogPath()), kPresize);
}

// Run by HolderOfTheSharedLockCostsOneWait: a host that takes the log's
// shared lock and stalls in the middle of a line, as on a disk that hangs:
// the delete-pending query, made under the lock, does not come back until
// the parent says so (or a minute has passed). Then it either finishes the
// line or ends at once, still holding the lock.
HANDLE holderRelease = nullptr;
HANDLE holderHeld = nullptr;
bool holderDies = false;
std::atomic<bool> holderStalled{false};

LONG NTAPI StallingQuery(HANDLE, NtIoStatusBlock*, void*, ULONG, ULONG) {
  if (!holderStalled.exchange(true)) {
    SetEvent(holderHeld);
    WaitForSingleObject(holderRelease, 60000);
    if (holderDies) TerminateProcess(GetCurrentProcess(), 0);
  }
  return static_cast<LONG>(0xC0000002);  // STATUS_NOT_IMPLEMENTED: not pending
}

TEST(LogFileChild, DISABLED_HoldTheSharedLock) {
  const std::wstring base = Variable(kSyncVariable);
  ASSERT_FALSE(base.empty());
  holderHeld = OpenEventW(EVENT_MODIFY_STATE, FALSE, (base + L"-held").c_str());
  holderRelease = OpenEventW(SYNCHRONIZE, FALSE, (base + L"-release").c_str());
  ASSERT_TRUE(holderHeld != nullptr && holderRelease != nullptr);
  holderDies = Variable(kHolderEndVariable) == L"dies";
  CreateLog(kTestLogName);
  ASSERT_TRUE(ActiveLog != nullptr && ActiveLog->enabled);
  SetNtQueryInformationFileForTest(StallingQuery);
  LogWrite(L"holder line");
  SetNtQueryInformationFileForTest(nullptr);
  DestroyLog();
}

struct HolderCase {
  const char* name;
  bool dies;  // the holder ends without letting the lock go
  std::vector<std::wstring> holderLines;
};

const HolderCase kHolderCases[] = {
    {"LetsGo", false, {kStart, L"holder line", kEnd}},
    {"DiesHoldingIt", true, {kStart}},
};

class LogSharedLockHolderTest : public LogFileTest, public ::testing::WithParamInterface<HolderCase> {};

// While another process keeps the shared lock, this process waits for it
// once, then drops its lines without waiting; none of them is written
// outside the lock. Once the holder has let go (or ended holding it) the
// next line is written. The bound on the time lies far below one wait per
// line and far above one wait, so a loaded machine does not decide it.
TEST_P(LogSharedLockHolderTest, HolderOfTheSharedLockCostsOneWait) {
  const HolderCase& c = GetParam();
  constexpr int kStalledLines = 30;
  CreateLog(kTestLogName);
  const std::wstring base = SyncBase();
  EventOwner held(base + L"-held");
  EventOwner release(base + L"-release");
  ASSERT_TRUE(held.event != nullptr && release.event != nullptr);
  vantrel::test::ChildResult result;
  std::thread holder([&] {
    result = vantrel::test::RunTestInChild(
        "LogFileChild.DISABLED_HoldTheSharedLock",
        {{kSyncVariable, base}, {kHolderEndVariable, std::wstring(c.dies ? L"dies" : L"lets go")}},
        120000);
  });
  const bool holding = WaitForSingleObject(held.event, 90000) == WAIT_OBJECT_0;
  EXPECT_TRUE(holding) << "the holder never took the lock";
  ULONGLONG elapsed = 0;
  if (holding) {
    const ULONGLONG start = GetTickCount64();
    for (int i = 0; i < kStalledLines; ++i) LogWrite(L"while held %d", i);
    elapsed = GetTickCount64() - start;
  }
  SetEvent(release.event);
  holder.join();
  EXPECT_TRUE(result.started && !result.timedOut && result.exitCode == 0)
      << vantrel::test::Describe(result);
  EXPECT_GE(elapsed, kLogSharedLockWaitMs / 2) << "the lock was not held";
  EXPECT_LT(elapsed, kStalledLines * kLogSharedLockWaitMs / 3);
  LogWrite(L"after the holder");
  DestroyLog();

  const auto by = ByProcess(Parse(ReadLines(LogPath()), "the log"));
  ASSERT_EQ(2u, by.size());
  for (const auto& [tag, p] : by) {
    std::vector<std::wstring> messages = p.others;
    if (tag == ProcessTag()) {
      EXPECT_EQ((std::vector<std::wstring>{kStart, L"after the holder", kEnd}), messages);
    } else {
      EXPECT_EQ(c.holderLines, messages);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, LogSharedLockHolderTest, ::testing::ValuesIn(kHolderCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
