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
#include <aclapi.h>
#include <sddl.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <atomic>
#include <clocale>
#include <cwctype>
#include <optional>
#include <map>
#include <ostream>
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
#include "support/ProcessUser.h"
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
    SetLogLockCreateForTest(nullptr);
    SetLogStateOpenForTest(nullptr);
    SetLogLockWaitForTest(0);
    SetLogFileIndexForTest(nullptr);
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

// A file deleted while open is let go without its end line; the lines
// until the next refresh are dropped, and the refresh opens the path again.
// Wine never reports a file as deleted while open: the file layer's hook
// reports it (for the file at the path as well, so the line finds no other
// file there).
TEST_F(LogFileTest, FileDeletedWhileOpenIsOpenedAgainAtTheNextRefresh) {
  CreateLog(kTestLogName);
  LogWrite(L"before");
  SetNtQueryInformationFileForTest(DeletePendingQuery);
  LogWrite(L"dropped, lets the file go");
  SetNtQueryInformationFileForTest(nullptr);
  LogWrite(L"dropped until the next refresh");
  EXPECT_EQ((std::vector<std::wstring>{kStart, L"before"}), Messages(LogPath()));
  { RefCountedObject object; }
  EXPECT_TRUE(ActiveLog->enabled);
  LogWrite(L"after the refresh");
  DestroyLog();
  EXPECT_EQ((std::vector<std::wstring>{kStart, L"before", kStart, L"after the refresh", kEnd}),
            Messages(LogPath()));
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

// The shared lock and its section as another process uses them.
class OtherProcessLock {
 public:
  OtherProcessLock()
      : mutex_(OpenMutexW(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, LogLockName(LogPath()).c_str())),
        section_(OpenFileMappingW(FILE_MAP_READ | FILE_MAP_WRITE, FALSE,
                                  LogStateName(LogPath()).c_str())),
        state_(section_ != nullptr ? static_cast<LogSharedState*>(MapViewOfFile(
                                         section_, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, 0))
                                   : nullptr) {}
  ~OtherProcessLock() {
    if (state_ != nullptr) UnmapViewOfFile(state_);
    if (section_ != nullptr) CloseHandle(section_);
    if (mutex_ != nullptr) CloseHandle(mutex_);
  }
  OtherProcessLock(const OtherProcessLock&) = delete;
  OtherProcessLock& operator=(const OtherProcessLock&) = delete;

  bool Take() { return mutex_ != nullptr && WaitForSingleObject(mutex_, 10000) == WAIT_OBJECT_0; }
  void Release() { ReleaseMutex(mutex_); }
  LogSharedState* State() { return state_; }

 private:
  HANDLE mutex_;
  HANDLE section_;
  LogSharedState* state_;
};

// A section that cannot be had.
HANDLE RefuseTheSection(LPSECURITY_ATTRIBUTES, const wchar_t*) {
  SetLastError(ERROR_ACCESS_DENIED);
  return nullptr;
}

// Another process's rotation, made by hand: the file is moved aside while
// the log has it open, and perhaps a new file is begun at the path. Where
// the section beside the lock can be had, the other process raises its
// rotation count under the lock; where it cannot, the log looks at the path.
struct MovedAsideCase {
  const char* name;
  bool newFileBegun;
  bool withSection;
};

const MovedAsideCase kMovedAsideCases[] = {
    // The next line goes to the new file, after this process's start line.
    {"NewFileBegun", true, true},
    // The count tells of a rotation: the next line begins the file at the
    // path that the rotating process did not manage to begin.
    {"NothingBegun", false, true},
    {"NewFileBegunSeenAtThePath", true, false},
    // Nothing at the path: the file is gone as if deleted, and the log
    // rests; no file is created.
    {"NothingBegunSeenAtThePath", false, false},
};

class LogMovedAsideTest : public LogFileTest, public ::testing::WithParamInterface<MovedAsideCase> {};

TEST_P(LogMovedAsideTest, LinesNeverFollowTheMovedFile) {
  const MovedAsideCase& c = GetParam();
  const std::wstring oldPath = LogPath() + L".old";
  if (!c.withSection) SetLogStateOpenForTest(RefuseTheSection);
  CreateLog(kTestLogName);
  SetLogStateOpenForTest(nullptr);
  LogWrite(L"before");
  OtherProcessLock other;
  ASSERT_TRUE(other.Take());
  ASSERT_EQ(c.withSection, other.State() != nullptr);
  ASSERT_TRUE(MoveFileExW(LogPath().c_str(), oldPath.c_str(), 0));
  if (c.newFileBegun) {
    ASSERT_TRUE(vantrel::test::WriteFileBytes(LogPath(), Utf16Bytes(L"other process\r\n")));
  }
  if (c.withSection) ++other.State()->rotations;
  other.Release();
  LogWrite(L"after");
  DestroyLog();
  // Neither a line nor an end line after the move.
  EXPECT_EQ((std::vector<std::wstring>{kStart, L"before"}), Messages(oldPath));
  const bool fileAtPath = c.newFileBegun || c.withSection;
  EXPECT_EQ(fileAtPath, vantrel::test::PathExists(LogPath()));
  if (c.newFileBegun) {
    EXPECT_EQ((std::vector<std::wstring>{L"<bad> other process", kStart, L"after", kEnd}),
              Messages(LogPath()));
  } else if (fileAtPath) {
    EXPECT_EQ((std::vector<std::wstring>{kStart, L"after", kEnd}), Messages(LogPath()));
  }
}

std::vector<std::wstring> ReadLinesFrom(const std::wstring& path, uint64_t offset);

// A process that keeps no rotation count (an earlier build of the DLL)
// moves the full file aside under the lock and begins a new one: the moved
// file is past the limit, so the next line looks at the path before it is
// written, and goes to the new file.
TEST_F(LogFileTest, FullFileMovedWithoutTheCountIsFollowed) {
  const std::wstring oldPath = LogPath() + L".old";
  constexpr uint64_t kFull = kLogRotateSize + 2;
  CreateLog(kTestLogName);
  PresizeFile(LogPath(), kFull);
  OtherProcessLock other;
  ASSERT_TRUE(other.Take());
  ASSERT_TRUE(MoveFileExW(LogPath().c_str(), oldPath.c_str(), 0));
  ASSERT_TRUE(vantrel::test::WriteFileBytes(LogPath(), Utf16Bytes(L"earlier build\r\n")));
  other.Release();
  LogWrite(L"after");
  DestroyLog();
  EXPECT_TRUE(ReadLinesFrom(oldPath, kFull).empty());
  EXPECT_EQ((std::vector<std::wstring>{L"<bad> earlier build", kStart, L"after", kEnd}), Messages(LogPath()));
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
// A C runtime locale that the child sets before it creates its log, as
// hosts that call setlocale do.
constexpr wchar_t kLocaleVariable[] = L"VANTREL_LOG_TEST_LOCALE";
constexpr char kHostLocale[] = "French_France.1252";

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

// The signals of a child host, named after the parent's kSyncVariable: the
// semaphore "-ready" that the child releases once its log is open, and the
// parent's event (its suffix given) that the child waits on.
struct ChildSignals {
  explicit ChildSignals(const wchar_t* parentSuffix) {
    const std::wstring base = Variable(kSyncVariable);
    if (base.empty()) return;
    ready = OpenSemaphoreW(SEMAPHORE_MODIFY_STATE, FALSE, (base + L"-ready").c_str());
    parent = OpenEventW(SYNCHRONIZE, FALSE, (base + parentSuffix).c_str());
  }
  ~ChildSignals() {
    if (ready != nullptr) CloseHandle(ready);
    if (parent != nullptr) CloseHandle(parent);
  }
  ChildSignals(const ChildSignals&) = delete;
  ChildSignals& operator=(const ChildSignals&) = delete;
  bool Opened() const { return ready != nullptr && parent != nullptr; }

  HANDLE ready = nullptr;
  HANDLE parent = nullptr;
};

// Run by the rotation tests: one more host of this architecture or of the
// other one. It opens the log, says so, waits until every writer has opened
// it, then writes its numbered lines.
TEST(LogFileChild, DISABLED_WriteAcrossARotation) {
  ChildSignals signals(L"-go");
  ASSERT_TRUE(signals.Opened());
  if (!Variable(kLocaleVariable).empty()) {
    ASSERT_NE(nullptr, setlocale(LC_ALL, kHostLocale));
    // The host's locale now upper-cases letters outside ASCII.
    ASSERT_EQ(L'\u00C9', towupper(L'\u00E9'));
  }
  CreateLog(kTestLogName);
  ASSERT_NE(nullptr, ActiveLog);
  ASSERT_TRUE(ActiveLog->enabled);
  ReleaseSemaphore(signals.ready, 1, nullptr);
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(signals.parent, 60000));
  for (int i = 0; i < kRotationLines; ++i) LogWrite(L"line %d", i);
  DestroyLog();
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

// How the writer children ended (the first two of this build, the others
// of the other one); the number of writers that ran childTest, this process
// included. A program of the other architecture from an older build may
// lack the test and end at once.
size_t WritersThatRan(const std::vector<vantrel::test::ChildResult>& results, const char* childTest) {
  const std::string ok = std::string("[       OK ] ") + childTest;
  size_t writers = 1;
  for (size_t i = 0; i < results.size(); ++i) {
    const auto& result = results[i];
    EXPECT_TRUE(result.started && !result.timedOut && result.exitCode == 0)
        << vantrel::test::Describe(result);
    const bool ran = result.out.find(ok) != std::string::npos;
    EXPECT_TRUE(ran || i >= 2) << vantrel::test::Describe(result);
    if (ran) ++writers;
  }
  return writers;
}

// Writers in child hosts, each running childTest: two of this build and,
// when it was built, two of the other, every second one with childLocale
// when one is given. The constructor returns once every child that runs
// the test has its log open (has released "<base>-ready"); a program of the
// other architecture from an older build may lack the test and end first.
class WriterChildren {
 public:
  WriterChildren(const char* childTest, const std::wstring& base, const wchar_t* childLocale = nullptr)
      : test(childTest), ready(CreateSemaphoreW(nullptr, 0, 16, (base + L"-ready").c_str())) {
    EXPECT_NE(nullptr, ready);
    const std::wstring other = OtherArchitectureProgram();
    const size_t count = other.empty() ? 2 : 4;
    results.resize(count);
    ended = std::vector<std::atomic<bool>>(count);
    for (size_t i = 0; i < count; ++i) {
      children.emplace_back([this, i, other, base, childLocale] {
        vantrel::test::ChildOptions options;
        if (i >= 2) options.program = other;
        options.environment = {{kSyncVariable, base}};
        if (childLocale != nullptr && i % 2 == 1) {
          options.environment.push_back({kLocaleVariable, std::wstring(childLocale)});
        }
        options.timeoutMs = 120000;
        results[i] = vantrel::test::RunTestInChild(test, options);
        ended[i] = true;
      });
    }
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
  }
  ~WriterChildren() {
    JoinThreads();
    if (ready != nullptr) CloseHandle(ready);
  }
  WriterChildren(const WriterChildren&) = delete;
  WriterChildren& operator=(const WriterChildren&) = delete;

  // Waits for every child; answers the number of writers that ran the
  // test, this process included.
  size_t Join() {
    JoinThreads();
    return WritersThatRan(results, test);
  }

  // The children that said they had the log open.
  size_t ReadyCount() const { return readyCount; }

 private:
  void JoinThreads() {
    for (auto& child : children) {
      if (child.joinable()) child.join();
    }
  }

  const char* test;
  HANDLE ready;
  std::vector<vantrel::test::ChildResult> results;
  std::vector<std::atomic<bool>> ended;
  std::vector<std::thread> children;
  size_t readyCount = 0;
};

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
  size_t RunWriters(const wchar_t* childLocale = nullptr) {
    PresizeFile(LogPath(), kPresize);
    CreateLog(kTestLogName);
    const std::wstring base = SyncBase();
    EventOwner go(base + L"-go");
    EXPECT_NE(nullptr, go.event);
    WriterChildren writers("LogFileChild.DISABLED_WriteAcrossARotation", base, childLocale);
    SetEvent(go.event);
    for (int i = 0; i < kRotationLines; ++i) LogWrite(L"line %d", i);
    const size_t ran = writers.Join();
    DestroyLog();
    EXPECT_EQ(ran, writers.ReadyCount() + 1);
    return ran;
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

// A child process that takes the shared lock inside its one line and keeps
// it until Release (or ends holding it, when it dies). Construction waits
// until it holds the lock.
class SharedLockHolder {
 public:
  explicit SharedLockHolder(bool dies)
      : base_(SyncBase()), held_(base_ + L"-held"), release_(base_ + L"-release") {
    if (held_.event == nullptr || release_.event == nullptr) return;
    thread_ = std::thread([this, dies] {
      result_ = vantrel::test::RunTestInChild(
          "LogFileChild.DISABLED_HoldTheSharedLock",
          {{kSyncVariable, base_}, {kHolderEndVariable, std::wstring(dies ? L"dies" : L"lets go")}},
          120000);
    });
    holding_ = WaitForSingleObject(held_.event, 90000) == WAIT_OBJECT_0;
  }
  ~SharedLockHolder() { Release(); }
  SharedLockHolder(const SharedLockHolder&) = delete;
  SharedLockHolder& operator=(const SharedLockHolder&) = delete;

  bool Holding() const { return holding_; }
  // Lets the child go on and waits for it to end; its result.
  const vantrel::test::ChildResult& Release() {
    if (release_.event != nullptr) SetEvent(release_.event);
    if (thread_.joinable()) thread_.join();
    return result_;
  }

 private:
  std::wstring base_;
  EventOwner held_;
  EventOwner release_;
  std::thread thread_;
  vantrel::test::ChildResult result_;
  bool holding_ = false;
};

// While another process keeps the shared lock, this process waits for it
// once, then drops its lines without waiting; none of them is written
// outside the lock. Once the holder has let go (or ended holding it) the
// next line is written. The bound on the time lies far below one wait per
// line and far above one wait, so a loaded machine does not decide it.
TEST_P(LogSharedLockHolderTest, HolderOfTheSharedLockCostsOneWait) {
  const HolderCase& c = GetParam();
  constexpr int kStalledLines = 30;
  CreateLog(kTestLogName);
  SharedLockHolder holder(c.dies);
  EXPECT_TRUE(holder.Holding()) << "the holder never took the lock";
  ULONGLONG elapsed = 0;
  if (holder.Holding()) {
    const ULONGLONG start = GetTickCount64();
    for (int i = 0; i < kStalledLines; ++i) LogWrite(L"while held %d", i);
    elapsed = GetTickCount64() - start;
  }
  const vantrel::test::ChildResult& result = holder.Release();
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

// ---------------------------------------------------------------------------
// The lock's name, its security, and a process that cannot have it.

const std::wstring kNonAsciiFolder = L"Jos\u00E9-\u00C5ngstr\u00F6m";

// A host that called setlocale upper-cases letters outside ASCII in its C
// runtime; the lock's name must not follow it.
TEST(LogLockNameTest, NameIgnoresTheHostLocaleAndTheLetterCase) {
  const std::wstring path = L"C:\\Users\\" + kNonAsciiFolder + L"\\AppData\\Roaming\\Vantrel Sync\\x.log";
  const std::wstring upper = L"C:\\USERS\\JOS\u00C9-\u00C5NGSTR\u00D6M\\APPDATA\\ROAMING\\VANTREL SYNC\\X.LOG";
  const std::wstring before = LogLockName(path);
  const std::string saved = setlocale(LC_ALL, nullptr);
  ASSERT_NE(nullptr, setlocale(LC_ALL, kHostLocale));
  const bool localeUpperCases = towupper(L'\u00E9') == L'\u00C9';
  const std::wstring after = LogLockName(path);
  const std::wstring afterState = LogStateName(path);
  setlocale(LC_ALL, saved.c_str());
  ASSERT_TRUE(localeUpperCases) << "the locale took no effect: the test would show nothing";
  EXPECT_EQ(before, after);
  EXPECT_EQ(before, LogLockName(upper));
  EXPECT_EQ(LogStateName(upper), afterState);
  EXPECT_NE(before, LogLockName(path + L"2"));
  // A path in ASCII keeps the name that earlier builds gave it.
  EXPECT_EQ(L"Local\\VantrelSyncLog-", LogLockName(L"C:\\a.log").substr(0, 21));
}

// Part of an object's security descriptor in SDDL; empty when it cannot be
// read.
std::wstring SecurityText(HANDLE object, SECURITY_INFORMATION what) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetSecurityInfo(object, SE_KERNEL_OBJECT, what, nullptr, nullptr, nullptr, nullptr,
                      &descriptor) != ERROR_SUCCESS) {
    return std::wstring();
  }
  wchar_t* text = nullptr;
  std::wstring sddl;
  if (ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1, what, &text,
                                                           nullptr)) {
    sddl = text;
    LocalFree(text);
  }
  LocalFree(descriptor);
  return sddl;
}

// The lock and its section as another process finds them: owned by this
// user, their access lists admit this user with what a line needs, and
// their medium label keeps code of the user at low integrity from holding
// the lock or writing the section. (Under Wine every process has one token,
// so a program of another integrity level or elevation cannot be shown
// refused or admitted; the descriptor is what decides it on Windows. Wine
// keeps no label: it is checked where the platform keeps one.)
TEST_F(LogFileTest, LockAdmitsEveryProcessOfTheUser) {
  CreateLog(kTestLogName);
  const std::wstring user = ProcessUserSid();
  struct Found {
    const char* name;
    HANDLE handle;
  };
  const Found objects[] = {
      {"lock", OpenMutexW(SYNCHRONIZE | MUTEX_MODIFY_STATE | READ_CONTROL, FALSE,
                          LogLockName(LogPath()).c_str())},
      {"section", OpenFileMappingW(FILE_MAP_READ | FILE_MAP_WRITE | READ_CONTROL, FALSE,
                                   LogStateName(LogPath()).c_str())},
  };
  for (const Found& object : objects) {
    SCOPED_TRACE(object.name);
    ASSERT_NE(nullptr, object.handle);
    const std::wstring sddl = SecurityText(object.handle, DACL_SECURITY_INFORMATION);
    EXPECT_NE(std::wstring::npos, sddl.find(L";;;" + user + L")")) << Narrow(sddl);
    EXPECT_NE(std::wstring::npos, sddl.find(L"D:P")) << "access inherited from the creator: "
                                                     << Narrow(sddl);
    EXPECT_EQ(L"O:" + user, SecurityText(object.handle, OWNER_SECURITY_INFORMATION));
    const std::wstring label = SecurityText(object.handle, LABEL_SECURITY_INFORMATION);
    if (label.find(L"ML") != std::wstring::npos) {
      EXPECT_NE(std::wstring::npos, label.find(L"(ML;;NWNX;;;ME)")) << Narrow(label);
    }
    CloseHandle(object.handle);
  }
}

// The security the log asks for when it makes the lock and its section, as
// the creation calls receive it.
std::wstring askedForLock;
std::wstring askedForSection;

// Owner and access list in SDDL, then the label read from the system access
// list ACE by ACE (Wine's SDDL writer leaves labels out): "S:(ML;;<mask in
// hex>;;;<SID>)".
std::wstring AskedFor(LPSECURITY_ATTRIBUTES security) {
  if (security == nullptr || security->lpSecurityDescriptor == nullptr) return L"<default>";
  PSECURITY_DESCRIPTOR descriptor = security->lpSecurityDescriptor;
  wchar_t* text = nullptr;
  if (!ConvertSecurityDescriptorToStringSecurityDescriptorW(
          descriptor, SDDL_REVISION_1, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &text,
          nullptr)) {
    return L"<unreadable>";
  }
  std::wstring sddl = text;
  LocalFree(text);
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL sacl = nullptr;
  if (!GetSecurityDescriptorSacl(descriptor, &present, &sacl, &defaulted) || !present || sacl == nullptr) {
    return sddl;
  }
  sddl += L"S:";
  for (DWORD i = 0; i < sacl->AceCount; ++i) {
    ACE_HEADER* header = nullptr;
    if (!GetAce(sacl, i, reinterpret_cast<void**>(&header))) break;
    if (header->AceType != SYSTEM_MANDATORY_LABEL_ACE_TYPE) {
      sddl += L"(other)";
      continue;
    }
    auto* ace = reinterpret_cast<SYSTEM_MANDATORY_LABEL_ACE*>(header);
    wchar_t* sid = nullptr;
    if (!ConvertSidToStringSidW(reinterpret_cast<PSID>(&ace->SidStart), &sid)) break;
    wchar_t mask[16] = {};
    swprintf(mask, 16, L"%lX", static_cast<unsigned long>(ace->Mask));
    sddl += std::wstring(L"(ML;;") + mask + L";;;" + sid + L")";
    LocalFree(sid);
  }
  return sddl;
}

HANDLE WINAPI RecordingLockCreate(LPSECURITY_ATTRIBUTES security, LPCWSTR name, DWORD flags,
                                  DWORD access) {
  askedForLock = AskedFor(security);
  return CreateMutexExW(security, name, flags, access);
}

HANDLE RecordingStateOpen(LPSECURITY_ATTRIBUTES security, const wchar_t* name) {
  askedForSection = AskedFor(security);
  return CreateFileMappingW(INVALID_HANDLE_VALUE, security, PAGE_READWRITE, 0, sizeof(LogSharedState),
                            name);
}

// The label asked for: medium, with no-write-up and no-execute-up, so that
// code of the user at low integrity may neither hold the lock nor write the
// section, while the user's normal processes may, whoever made them. Wine
// keeps no label on the object (see LockAdmitsEveryProcessOfTheUser), so
// the creation calls' seams record what they are given.
TEST_F(LogFileTest, LockAndSectionAreMadeWithAMediumLabel) {
  SetLogLockCreateForTest(RecordingLockCreate);
  SetLogStateOpenForTest(RecordingStateOpen);
  CreateLog(kTestLogName);
  const std::wstring user = ProcessUserSid();
  // No-write-up (1) and no-execute-up (4) for medium integrity (S-1-16-8192).
  const std::wstring expected =
      L"O:" + user + L"D:P(A;;GA;;;" + user + L")(A;;GA;;;SY)S:(ML;;5;;;S-1-16-8192)";
  EXPECT_EQ(Narrow(expected), Narrow(askedForLock));
  EXPECT_EQ(Narrow(expected), Narrow(askedForSection));
}

// What Windows answers a normal host when an elevated program made the lock
// with its default security.
HANDLE WINAPI RefuseTheLock(LPSECURITY_ATTRIBUTES, LPCWSTR, DWORD, DWORD) {
  SetLastError(ERROR_ACCESS_DENIED);
  return nullptr;
}

// Without the lock the lines are written, whole, but the full file is
// neither moved nor deleted; the next refresh tries the lock again, and
// with it the file rotates.
TEST_F(LogFileTest, WithoutTheLockNothingRotatesAndTheNextRefreshTriesAgain) {
  const std::wstring oldPath = LogPath() + L".old";
  constexpr uint64_t kFull = kLogRotateSize + 2;
  PresizeFile(LogPath(), kFull);
  SetLogLockCreateForTest(RefuseTheLock);
  CreateLog(kTestLogName);
  ASSERT_TRUE(ActiveLog->enabled);
  LogWrite(L"without the lock");
  EXPECT_TRUE(RefreshLogState());
  LogWrite(L"still without it");
  EXPECT_FALSE(vantrel::test::PathExists(oldPath));
  SetLogLockCreateForTest(nullptr);
  EXPECT_TRUE(RefreshLogState());
  LogWrite(L"with the lock");
  std::vector<std::wstring> moved;
  for (const auto& line : ReadLinesFrom(oldPath, kFull)) {
    const auto message = MessageOf(line, ProcessTag());
    moved.push_back(message ? *message : L"<bad> " + line);
  }
  EXPECT_EQ((std::vector<std::wstring>{kStart, L"without the lock", L"still without it", L"with the lock",
                                       kEnd}),
            moved);
  EXPECT_EQ(std::vector<std::wstring>{kStart}, Messages(LogPath()));
}

// ---------------------------------------------------------------------------
// Rotations that cannot rename, doomed files, and many rotations in a row.

// A full file that turned read-only while open is doomed and deleted all
// the same; doomed files of earlier rotations are removed, other files are
// not.
TEST_F(LogFileTest, DoomedFilesGoReadOnlyOrLeftOver) {
  const std::wstring oldPath = LogPath() + L".old";
  const std::wstring leftover = LogPath() + L".77.5.del";
  const std::wstring unrelated = LogFolder() + L"\\other.del";
  ASSERT_TRUE(vantrel::test::WriteFileBytes(oldPath, Utf16Bytes(L"earlier rotation\r\n")));
  ASSERT_TRUE(vantrel::test::WriteFileBytes(leftover, "left by a crash"));
  ASSERT_TRUE(vantrel::test::WriteFileBytes(unrelated, "not the log's"));
  ASSERT_TRUE(SetFileAttributesW(leftover.c_str(), FILE_ATTRIBUTE_READONLY));
  CreateLog(kTestLogName);
  LogWrite(L"a");
  PresizeFile(LogPath(), kLogRotateSize + 2);
  ASSERT_TRUE(SetFileAttributesW(LogPath().c_str(), FILE_ATTRIBUTE_READONLY));
  LogWrite(L"b");
  EXPECT_EQ(std::vector<std::wstring>{kStart}, Messages(LogPath()));
  EXPECT_EQ((std::set<std::wstring>{kTestLogName, std::wstring(kTestLogName) + L".old", L"other.del"}),
            FolderNames());
}

// A viewer holds the full file without delete sharing: it can be neither
// moved nor deleted. The lines go on into it without end and start lines,
// and the rotation is tried again only once the file has grown by
// kLogRotateRetryBytes.
TEST_F(LogFileTest, FullFileThatCannotBeRenamedIsTriedAgainAfterGrowth) {
  const std::wstring oldPath = LogPath() + L".old";
  constexpr uint64_t kFull = kLogRotateSize + 2;
  CreateLog(kTestLogName);
  HANDLE viewer = CreateFileW(LogPath().c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, viewer);
  CloseHandle(viewer);
  PresizeFile(LogPath(), kFull);
  viewer = CreateFileW(LogPath().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, viewer);
  for (int i = 0; i < 5; ++i) LogWrite(L"held %d", i);
  CloseHandle(viewer);
  LogWrite(L"free, short of the bound");
  EXPECT_FALSE(vantrel::test::PathExists(oldPath));
  std::vector<std::wstring> kept;
  for (const auto& line : ReadLinesFrom(LogPath(), kFull)) {
    const auto message = MessageOf(line, ProcessTag());
    kept.push_back(message ? *message : L"<bad> " + line);
  }
  EXPECT_EQ((std::vector<std::wstring>{L"held 0", L"held 1", L"held 2", L"held 3", L"held 4",
                                       L"free, short of the bound"}),
            kept);
  // Past the bound the file rotates.
  PresizeFile(LogPath(), (FileSize(LogPath()) + kLogRotateRetryBytes + 1) & ~uint64_t{1});
  LogWrite(L"past the bound");
  EXPECT_TRUE(vantrel::test::PathExists(oldPath));
  const std::wstring prefix = L" (" + ProcessTag() + L") ";
  EXPECT_NE(std::wstring::npos, Tail(oldPath, 300).find(prefix + L"past the bound\r\n"));
  EXPECT_EQ(std::vector<std::wstring>{kStart}, Messages(LogPath()));
}

// Run by ManyRotationsWhileTheFullFilesStayHeld: a host that writes numbered
// lines, a few milliseconds apart, until the parent says stop.
TEST(LogFileChild, DISABLED_WriteUntilStopped) {
  ChildSignals signals(L"-stop");
  ASSERT_TRUE(signals.Opened());
  CreateLog(kTestLogName);
  ASSERT_TRUE(ActiveLog != nullptr && ActiveLog->enabled);
  ReleaseSemaphore(signals.ready, 1, nullptr);
  for (int i = 0; WaitForSingleObject(signals.parent, 3) == WAIT_TIMEOUT && i < 100000; ++i) {
    LogWrite(L"line %d", i);
  }
  DestroyLog();
}

// Six rotations in a row while ".old" is taken and every full file stays
// held (by idle hosts, here by a handle of the test), with writers of both
// builds: whichever writes first to a full file rotates it, so some process
// rotates more than once, and each doomed file needs a name of its own, for
// a deleted file keeps its name until its last handle goes. The file at the
// path is the newest one throughout: every writer's lines there run on
// without a gap up to its end line, after the last rotation's line.
TEST_F(LogFileTest, ManyRotationsWhileTheFullFilesStayHeld) {
  constexpr int kRotations = 6;
  const std::wstring oldPath = LogPath() + L".old";
  ASSERT_TRUE(vantrel::test::WriteFileBytes(oldPath, Utf16Bytes(L"earlier rotation\r\n")));
  CreateLog(kTestLogName);
  const std::wstring base = SyncBase();
  EventOwner stop(base + L"-stop");
  ASSERT_NE(nullptr, stop.event);
  WriterChildren children("LogFileChild.DISABLED_WriteUntilStopped", base);
  std::vector<HANDLE> held;
  for (int r = 0; r < kRotations; ++r) {
    // The file at the path is made full and stays held.
    HANDLE full = CreateFileW(LogPath().c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(INVALID_HANDLE_VALUE, full);
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(kLogRotateSize + 2);
    EXPECT_TRUE(SetFilePointerEx(full, at, nullptr, FILE_BEGIN) && SetEndOfFile(full));
    held.push_back(full);
    LogWrite(L"passes the limit %d", r);
    LogWrite(L"after rotation %d", r);
    Sleep(30);
  }
  Sleep(200);
  SetEvent(stop.event);
  const size_t writers = children.Join();
  DestroyLog();
  for (HANDLE h : held) CloseHandle(h);

  const auto lines = Parse(ReadLines(LogPath()), "the newest file");
  const auto by = ByProcess(lines);
  EXPECT_EQ(writers, by.size());
  const auto mine = by.find(ProcessTag());
  ASSERT_NE(by.end(), mine);
  // Whoever wrote first to the last full file rotated it: this process's
  // line that passed the limit went with it, or into the new file.
  std::vector<std::wstring> others = mine->second.others;
  if (others.size() == 4 && others[1] == L"passes the limit 5") others.erase(others.begin() + 1);
  EXPECT_EQ((std::vector<std::wstring>{kStart, L"after rotation 5", kEnd}), others);
  for (const auto& [tag, p] : by) {
    EXPECT_EQ(kStart, p.first) << Narrow(tag);
    EXPECT_EQ(kEnd, p.last) << Narrow(tag);
    for (size_t i = 1; i < p.numbers.size(); ++i) {
      EXPECT_EQ(p.numbers[i - 1] + 1, p.numbers[i]) << Narrow(tag) << " at " << i;
    }
  }
  // The doomed files went with their last handles.
  EXPECT_EQ((std::set<std::wstring>{kTestLogName, std::wstring(kTestLogName) + L".old"}),
            FolderNames());
}

// Run by OnceHadTheLockIsWaitedForAgain: a host that takes the lock twice
// in two lines and stalls in each (see StallingQuery), letting the parent
// go between them.
int twiceStall = 0;
HANDLE twiceHeld[2] = {};
HANDLE twiceRelease[2] = {};

LONG NTAPI StallingTwiceQuery(HANDLE, NtIoStatusBlock*, void*, ULONG, ULONG) {
  if (twiceStall < 2) {
    const int n = twiceStall++;
    SetEvent(twiceHeld[n]);
    WaitForSingleObject(twiceRelease[n], 60000);
  }
  return static_cast<LONG>(0xC0000002);  // STATUS_NOT_IMPLEMENTED: not pending
}

TEST(LogFileChild, DISABLED_HoldTheSharedLockTwice) {
  const std::wstring base = Variable(kSyncVariable);
  ASSERT_FALSE(base.empty());
  for (int n = 0; n < 2; ++n) {
    twiceHeld[n] = OpenEventW(EVENT_MODIFY_STATE, FALSE, (base + L"-held" + std::to_wstring(n)).c_str());
    twiceRelease[n] = OpenEventW(SYNCHRONIZE, FALSE, (base + L"-release" + std::to_wstring(n)).c_str());
    ASSERT_TRUE(twiceHeld[n] != nullptr && twiceRelease[n] != nullptr);
  }
  HANDLE between = OpenEventW(EVENT_MODIFY_STATE, FALSE, (base + L"-between").c_str());
  HANDLE next = OpenEventW(SYNCHRONIZE, FALSE, (base + L"-next").c_str());
  ASSERT_TRUE(between != nullptr && next != nullptr);
  CreateLog(kTestLogName);
  ASSERT_TRUE(ActiveLog != nullptr && ActiveLog->enabled);
  SetNtQueryInformationFileForTest(StallingTwiceQuery);
  LogWrite(L"holder line 1");
  SetEvent(between);
  WaitForSingleObject(next, 60000);
  LogWrite(L"holder line 2");
  SetNtQueryInformationFileForTest(nullptr);
  DestroyLog();
}

// A process whose wait for the lock once timed out takes only a free lock
// until it has had the lock again; from then on it waits as every line
// does, so an ordinary wait behind another process's line loses nothing.
TEST_F(LogFileTest, OnceHadTheLockIsWaitedForAgain) {
  CreateLog(kTestLogName);
  const std::wstring base = SyncBase();
  EventOwner held0(base + L"-held0"), held1(base + L"-held1");
  EventOwner release0(base + L"-release0"), release1(base + L"-release1");
  EventOwner between(base + L"-between"), next(base + L"-next");
  vantrel::test::ChildResult result;
  std::thread holder([&] {
    result = vantrel::test::RunTestInChild("LogFileChild.DISABLED_HoldTheSharedLockTwice",
                                           {{kSyncVariable, base}}, 120000);
  });
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(held0.event, 90000)) << "the holder never took the lock";
  // A short wait times out behind the stalled holder: the line is dropped.
  SetLogLockWaitForTest(200);
  LogWrite(L"dropped behind the stalled holder");
  // From here every wait is long enough for any machine.
  SetLogLockWaitForTest(120000);
  SetEvent(release0.event);
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(between.event, 90000));
  LogWrite(L"the lock was free");
  SetEvent(next.event);
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(held1.event, 90000));
  // This line waits behind the holder's second line.
  std::thread waiter([] { LogWrite(L"waited behind the holder"); });
  Sleep(300);
  SetEvent(release1.event);
  waiter.join();
  holder.join();
  EXPECT_TRUE(result.started && !result.timedOut && result.exitCode == 0) << vantrel::test::Describe(result);
  DestroyLog();
  const auto by = ByProcess(Parse(ReadLines(LogPath()), "the log"));
  ASSERT_EQ(2u, by.size());
  for (const auto& [tag, p] : by) {
    if (tag == ProcessTag()) {
      EXPECT_EQ((std::vector<std::wstring>{kStart, L"the lock was free", L"waited behind the holder", kEnd}),
                p.others);
    } else {
      EXPECT_EQ((std::vector<std::wstring>{kStart, L"holder line 1", L"holder line 2", kEnd}), p.others);
    }
  }
}

// The log under a roaming folder outside ASCII, written across a rotation
// by processes of both builds, half of which set a C runtime locale that
// upper-cases that folder's letters: all share one lock.
class LogNonAsciiFolderTest : public LogRotationProcessesTest {
 protected:
  void SetUp() override {
    wchar_t appData[MAX_PATH] = {};
    ASSERT_TRUE(SHGetSpecialFolderPathW(nullptr, appData, CSIDL_APPDATA, FALSE));
    moved = std::wstring(appData) + L"\\" + kNonAsciiFolder;
    vantrel::test::RemoveTree(moved);
    ASSERT_TRUE(CreateDirectoryW(moved.c_str(), nullptr));
    ASSERT_TRUE(registry.SetString(HKEY_CURRENT_USER, kShellFolders, L"AppData", moved));
    LogRotationProcessesTest::SetUp();
    ASSERT_EQ(moved + L"\\Vantrel Sync", LogFolder());
  }
  void TearDown() override {
    LogRotationProcessesTest::TearDown();
    vantrel::test::RemoveTree(moved);
  }
  static constexpr wchar_t kShellFolders[] =
      L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
  std::wstring moved;
};

TEST_F(LogNonAsciiFolderTest, HostsWithALocaleShareTheLock) {
  const size_t writers = RunWriters(L"1");
  const std::wstring oldPath = LogPath() + L".old";
  const auto newBy = CheckNewFile(writers);
  const auto oldBy = ByProcess(Parse(ReadLinesFrom(oldPath, kPresize), "\".old\""));
  EXPECT_EQ(writers, oldBy.size());
  for (const auto& [tag, p] : oldBy) {
    std::vector<int> all = p.numbers;
    const auto found = newBy.find(tag);
    if (found != newBy.end()) all.insert(all.end(), found->second.numbers.begin(), found->second.numbers.end());
    std::vector<int> expected(kRotationLines);
    for (int i = 0; i < kRotationLines; ++i) expected[i] = i;
    EXPECT_EQ(expected, all) << Narrow(tag);
  }
}

// ---------------------------------------------------------------------------
// The path looked at by every refresh, and a file doomed by an earlier build.

// A tool moves the log while it is open (Explorer's Delete moves it into the
// Recycle Bin; a support tool renames it to collect it), and perhaps begins
// another file at the path. Lines until the next refresh still go into the
// moved file (a line never looks at the path); the refresh lets it go and
// opens the path again, creating the file when none is there. On a
// network share whose file indexes tell nothing (0 for every file), an
// empty path still shows that the file was moved away. Wine's files always
// have an index: the log's index hook answers 0 there, as such a share does.
struct MovedByAToolCase {
  const char* name;
  bool newFileBegun;
  bool noFileIndexes;
};

void PrintTo(const MovedByAToolCase& c, std::ostream* os) { *os << c.name; }

const MovedByAToolCase kMovedByAToolCases[] = {
    {"NothingAtThePath", false, false},
    {"AnotherFileAtThePath", true, false},
    {"NothingAtThePathOfAShareWithoutFileIndexes", false, true},
};

bool NoFileIndex(HANDLE, uint64_t* index);

class LogMovedByAToolTest : public LogFileTest, public ::testing::WithParamInterface<MovedByAToolCase> {};

TEST_P(LogMovedByAToolTest, TheNextRefreshOpensThePathAgain) {
  const std::wstring moved = LogFolder() + L"\\Recycled";
  ASSERT_TRUE(CreateDirectoryW(moved.c_str(), nullptr));
  const std::wstring movedPath = moved + L"\\" + kTestLogName;
  if (GetParam().noFileIndexes) SetLogFileIndexForTest(NoFileIndex);
  CreateLog(kTestLogName);
  LogWrite(L"before");
  ASSERT_TRUE(MoveFileExW(LogPath().c_str(), movedPath.c_str(), 0));
  if (GetParam().newFileBegun) {
    ASSERT_TRUE(vantrel::test::WriteFileBytes(LogPath(), Utf16Bytes(L"another file\r\n")));
  }
  LogWrite(L"before the refresh");
  { RefCountedObject object; }
  LogWrite(L"after the refresh");
  { RefCountedObject object; }
  LogWrite(L"after the next refresh");
  DestroyLog();
  EXPECT_EQ((std::vector<std::wstring>{kStart, L"before", L"before the refresh"}), Messages(movedPath));
  std::vector<std::wstring> expected = {kStart, L"after the refresh", L"after the next refresh", kEnd};
  if (GetParam().newFileBegun) expected.insert(expected.begin(), L"<bad> another file");
  EXPECT_EQ(expected, Messages(LogPath()));
}

INSTANTIATE_TEST_SUITE_P(Cases, LogMovedByAToolTest, ::testing::ValuesIn(kMovedByAToolCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The index of the doomed file of DoomedFileQuery.
uint64_t doomedIndex = 0;

uint64_t IndexOf(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION info = {};
  if (!GetFileInformationByHandle(file, &info)) return 0;
  return (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
}

// NtQueryInformationFile as Windows answers it once the file of index
// doomedIndex was deleted while open: delete-pending for that file alone.
LONG NTAPI DoomedFileQuery(HANDLE file, NtIoStatusBlock* status, void* buffer, ULONG length,
                           ULONG informationClass) {
  static const NtQueryInformationFileFn system = ResolveNtQueryInformationFile();
  const LONG result = system(file, status, buffer, length, informationClass);
  if (result == 0 && informationClass == kFileStandardInformationClass &&
      length >= sizeof(NtFileStandardInformation) && IndexOf(file) == doomedIndex) {
    static_cast<NtFileStandardInformation*>(buffer)->DeletePending = TRUE;
  }
  return result;
}

// An earlier build's rotation while ".old" is taken: it moves the full file
// to a doomed name, begins a new file at the path and deletes the doomed
// one, which this process still holds. The next line goes to the new file,
// after this process's start line. Wine never reports a file as deleted
// while open (and keeps a deleted file's name while it is held): the file
// layer's hook reports the doomed file as delete-pending, as Windows does.
TEST_F(LogFileTest, FileDoomedByAnEarlierBuildGivesWayToTheFileAtThePath) {
  const std::wstring doomed = LogPath() + L".4242.7.del";
  CreateLog(kTestLogName);
  LogWrite(L"before");
  OtherProcessLock other;
  ASSERT_TRUE(other.Take());
  ASSERT_TRUE(MoveFileExW(LogPath().c_str(), doomed.c_str(), 0));
  ASSERT_TRUE(vantrel::test::WriteFileBytes(LogPath(), Utf16Bytes(L"earlier build\r\n")));
  HANDLE probe = CreateFileW(doomed.c_str(), FILE_READ_ATTRIBUTES,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, probe);
  doomedIndex = IndexOf(probe);
  CloseHandle(probe);
  ASSERT_NE(0u, doomedIndex);
  DeleteFileW(doomed.c_str());
  other.Release();
  SetNtQueryInformationFileForTest(DoomedFileQuery);
  LogWrite(L"after");
  DestroyLog();
  SetNtQueryInformationFileForTest(nullptr);
  EXPECT_EQ((std::vector<std::wstring>{L"<bad> earlier build", kStart, L"after", kEnd}),
            Messages(LogPath()));
}

// ---------------------------------------------------------------------------
// What other processes leave in the shared state, with hosts of both builds.

// Run by AbandonedLockMeansARotationMayBeHalfDone: a host killed in the
// middle of a rotation. It holds the lock, has left a failed rotation's
// retry size in the section, has moved the file to ".old", and ends holding
// the lock, before it could raise the count.
TEST(LogFileChild, DISABLED_DieHoldingTheLockAfterAMove) {
  HANDLE mutex = OpenMutexW(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, LogLockName(LogPath()).c_str());
  ASSERT_NE(nullptr, mutex);
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(mutex, 60000));
  HANDLE section = OpenFileMappingW(FILE_MAP_READ | FILE_MAP_WRITE, FALSE, LogStateName(LogPath()).c_str());
  ASSERT_NE(nullptr, section);
  auto* state = static_cast<LogSharedState*>(MapViewOfFile(section, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, 0));
  ASSERT_NE(nullptr, state);
  state->retryAtLow = 0;
  state->retryAtHigh = 1;  // 4 GiB
  ASSERT_TRUE(MoveFileExW(LogPath().c_str(), (LogPath() + L".old").c_str(), 0));
  TerminateProcess(GetCurrentProcess(), 0);
}

// Run by CountOfARotationIsFollowedWhereFileIndexesTellNothing: a host that
// makes the file full and rotates it with its next line.
TEST(LogFileChild, DISABLED_RotateOnce) {
  CreateLog(kTestLogName);
  ASSERT_TRUE(ActiveLog != nullptr && ActiveLog->enabled);
  PresizeFile(LogPath(), kLogRotateSize + 2);
  LogWrite(L"passes the limit");
  DestroyLog();
  EXPECT_TRUE(vantrel::test::PathExists(LogPath() + L".old"));
}

// Run by RetrySizeIsSharedBetweenProcesses: a host that opens the log (its
// start line passes the limit of a full file) and closes it.
TEST(LogFileChild, DISABLED_OpenAndClose) {
  CreateLog(kTestLogName);
  ASSERT_TRUE(ActiveLog != nullptr && ActiveLog->enabled);
  DestroyLog();
}

struct BuildCase {
  const char* name;
  bool otherBuild;
};

void PrintTo(const BuildCase& c, std::ostream* os) { *os << c.name; }

const BuildCase kBuildCases[] = {{"ThisBuild", false}, {"OtherBuild", true}};

class LogOtherHostTest : public LogFileTest, public ::testing::WithParamInterface<BuildCase> {
 protected:
  void SetUp() override {
    LogFileTest::SetUp();
    if (GetParam().otherBuild && OtherArchitectureProgram().empty()) {
      GTEST_SKIP() << "the other build was not built";
    }
  }
  // Runs childTest in a host of the case's build and checks that it ended
  // well; passed: it printed its OK line (a host that ends holding the lock
  // prints none).
  void RunHost(const char* childTest, bool passes = true) {
    vantrel::test::ChildOptions options;
    if (GetParam().otherBuild) options.program = OtherArchitectureProgram();
    options.timeoutMs = 120000;
    const auto result = vantrel::test::RunTestInChild(childTest, options);
    EXPECT_TRUE(result.started && !result.timedOut && result.exitCode == 0)
        << vantrel::test::Describe(result);
    if (passes) {
      EXPECT_NE(std::string::npos, result.out.find(std::string("[       OK ] ") + childTest))
          << vantrel::test::Describe(result);
    }
  }
};

// A holder that ended in the middle of a rotation (the next owner's wait
// answers WAIT_ABANDONED) may have moved the file aside without raising the
// count: the next owner raises it, so its own next line, and every other
// process's, goes to the file at the path; and the retry size the holder
// left is cleared, so the next full file rotates.
TEST_P(LogOtherHostTest, AbandonedLockMeansARotationMayBeHalfDone) {
  const std::wstring oldPath = LogPath() + L".old";
  CreateLog(kTestLogName);
  LogWrite(L"before");
  RunHost("LogFileChild.DISABLED_DieHoldingTheLockAfterAMove", false);
  LogWrite(L"after");
  EXPECT_EQ((std::vector<std::wstring>{kStart, L"before"}), Messages(oldPath));
  EXPECT_EQ((std::vector<std::wstring>{kStart, L"after"}), Messages(LogPath()));
  PresizeFile(LogPath(), kLogRotateSize + 2);
  LogWrite(L"passes the limit");
  ASSERT_LT(FileSize(LogPath()), 4096u) << "the full file was not rotated";
  EXPECT_EQ(std::vector<std::wstring>{kStart}, Messages(LogPath()));
}

// Where file indexes tell nothing (some network shares answer 0 for every
// file), only the rotation count tells this process that another one moved
// the file aside. Wine's files always have an index: the log's index hook
// answers 0 in this process, as such a share does.
bool NoFileIndex(HANDLE, uint64_t* index) {
  *index = 0;
  return false;
}

TEST_P(LogOtherHostTest, CountOfARotationIsFollowedWhereFileIndexesTellNothing) {
  const std::wstring oldPath = LogPath() + L".old";
  SetLogFileIndexForTest(NoFileIndex);
  CreateLog(kTestLogName);
  LogWrite(L"before");
  RunHost("LogFileChild.DISABLED_RotateOnce");
  LogWrite(L"after");
  DestroyLog();
  const std::wstring mine = L" (" + ProcessTag() + L") ";
  EXPECT_EQ(std::wstring::npos, Tail(oldPath, 400).find(mine + L"after\r\n"));
  const auto by = ByProcess(Parse(ReadLines(LogPath()), "the new file"));
  ASSERT_EQ(2u, by.size());
  for (const auto& [tag, p] : by) {
    EXPECT_EQ(tag == ProcessTag() ? (std::vector<std::wstring>{kStart, L"after", kEnd})
                                  : (std::vector<std::wstring>{kStart, kEnd}),
              p.others)
        << Narrow(tag);
  }
}

// A rotation that could rename the full file nowhere leaves the size to
// wait for in the shared section: another process does not try again
// before the file has grown by kLogRotateRetryBytes, even once it could.
TEST_P(LogOtherHostTest, RetrySizeIsSharedBetweenProcesses) {
  const std::wstring oldPath = LogPath() + L".old";
  CreateLog(kTestLogName);
  PresizeFile(LogPath(), kLogRotateSize + 2);
  HANDLE viewer = CreateFileW(LogPath().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, viewer);
  RunHost("LogFileChild.DISABLED_OpenAndClose");
  CloseHandle(viewer);
  LogWrite(L"free, short of the bound");
  EXPECT_FALSE(vantrel::test::PathExists(oldPath));
  EXPECT_NE(std::wstring::npos,
            Tail(LogPath(), 200).find(L" (" + ProcessTag() + L") free, short of the bound\r\n"));
}

INSTANTIATE_TEST_SUITE_P(Builds, LogOtherHostTest, ::testing::ValuesIn(kBuildCases),
                         [](const auto& info) { return std::string(info.param.name); });

// At process detach the loader lock is held: the end line is written only
// when the shared lock is free at once, never after a wait, however long a
// line would wait.
TEST_F(LogFileTest, DetachDropsTheEndLineWhileAnotherProcessHoldsTheLock) {
  CreateLog(kTestLogName);
  LogWrite(L"work");
  SharedLockHolder holder(false);
  EXPECT_TRUE(holder.Holding()) << "the holder never took the lock";
  SetLogLockWaitForTest(120000);
  if (holder.Holding()) DllMain(nullptr, DLL_PROCESS_DETACH, nullptr);
  EXPECT_EQ(nullptr, ActiveLog);
  const vantrel::test::ChildResult& result = holder.Release();
  EXPECT_TRUE(result.started && !result.timedOut && result.exitCode == 0)
      << vantrel::test::Describe(result);
  const auto by = ByProcess(Parse(ReadLines(LogPath()), "the log"));
  ASSERT_EQ(2u, by.size());
  for (const auto& [tag, p] : by) {
    EXPECT_EQ(tag == ProcessTag() ? (std::vector<std::wstring>{kStart, L"work"})
                                  : (std::vector<std::wstring>{kStart, L"holder line", kEnd}),
              p.others)
        << Narrow(tag);
  }
}

// ---------------------------------------------------------------------------
// Objects found under the shared names that are not to be used.

// The owner that another account in the same session has. Wine runs every
// process with one token: the owner hook answers another account for the
// lock or the section.
std::wstring ForeignOwner(HANDLE) { return L"S-1-5-21-1111111111-2222222222-3333333333-1001"; }

// Whether a handle is a section's: only a section can be mapped.
bool IsSection(HANDLE object) {
  void* view = MapViewOfFile(object, FILE_MAP_READ, 0, 0, 0);
  if (view == nullptr) return false;
  UnmapViewOfFile(view);
  return true;
}

std::wstring ForeignLockOwner(HANDLE object) {
  return IsSection(object) ? ProcessUserSid() : ForeignOwner(object);
}
std::wstring ForeignSectionOwner(HANDLE object) {
  return IsSection(object) ? ForeignOwner(object) : ProcessUserSid();
}

enum class Found { kLockOfAnotherAccount, kSectionOfAnotherAccount, kSectionOnlyReserved };

struct FoundCase {
  const char* name;
  Found found;
};

void PrintTo(const FoundCase& c, std::ostream* os) { *os << c.name; }

const FoundCase kFoundCases[] = {
    {"LockOfAnotherAccount", Found::kLockOfAnotherAccount},
    {"SectionOfAnotherAccount", Found::kSectionOfAnotherAccount},
    // Made for real, as another account would: its pages reserved, none
    // committed, so that a read of the state would fault.
    {"SectionOnlyReserved", Found::kSectionOnlyReserved},
};

class LogFoundObjectTest : public LogFileTest, public ::testing::WithParamInterface<FoundCase> {
 protected:
  void TearDown() override {
    SetLogObjectOwnerForTest(nullptr);
    if (reserved != nullptr) CloseHandle(reserved);
    LogFileTest::TearDown();
  }
  HANDLE reserved = nullptr;
};

// A lock or section found with another owner, or a section whose pages are
// not committed, is not used: the process writes its lines as one without
// the lock (whole appended lines, no rotation of the full file), and the
// next refresh tries again.
TEST_P(LogFoundObjectTest, NotUsedAndTheProcessWorksWithoutTheLock) {
  const std::wstring oldPath = LogPath() + L".old";
  constexpr uint64_t kFull = kLogRotateSize + 2;
  PresizeFile(LogPath(), kFull);
  switch (GetParam().found) {
    case Found::kLockOfAnotherAccount:
      SetLogObjectOwnerForTest(ForeignLockOwner);
      break;
    case Found::kSectionOfAnotherAccount:
      SetLogObjectOwnerForTest(ForeignSectionOwner);
      break;
    case Found::kSectionOnlyReserved: {
      // Owned by this user, so that only its pages keep it from being used.
      PSECURITY_DESCRIPTOR descriptor = nullptr;
      const std::wstring sddl = L"O:" + ProcessUserSid() + L"D:P(A;;GA;;;" + ProcessUserSid() + L")";
      ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                                       &descriptor, nullptr));
      SECURITY_ATTRIBUTES security = {sizeof security, descriptor, FALSE};
      reserved = CreateFileMappingW(INVALID_HANDLE_VALUE, &security, PAGE_READWRITE | SEC_RESERVE, 0, 65536,
                                    LogStateName(LogPath()).c_str());
      LocalFree(descriptor);
      ASSERT_NE(nullptr, reserved);
      EXPECT_EQ(L"O:" + ProcessUserSid(), SecurityText(reserved, OWNER_SECURITY_INFORMATION));
      break;
    }
  }
  CreateLog(kTestLogName);
  ASSERT_TRUE(ActiveLog->enabled);
  LogWrite(L"without the lock");
  EXPECT_FALSE(vantrel::test::PathExists(oldPath));
  // Nothing found is held: another process finds no lock of this log.
  if (GetParam().found != Found::kSectionOnlyReserved) {
    HANDLE mutex = OpenMutexW(SYNCHRONIZE, FALSE, LogLockName(LogPath()).c_str());
    EXPECT_EQ(nullptr, mutex);
    if (mutex != nullptr) CloseHandle(mutex);
  }
  SetLogObjectOwnerForTest(nullptr);
  if (reserved != nullptr) {
    CloseHandle(reserved);
    reserved = nullptr;
  }
  EXPECT_TRUE(RefreshLogState());
  LogWrite(L"with the lock");
  std::vector<std::wstring> moved;
  for (const auto& line : ReadLinesFrom(oldPath, kFull)) {
    const auto message = MessageOf(line, ProcessTag());
    moved.push_back(message ? *message : L"<bad> " + line);
  }
  EXPECT_EQ((std::vector<std::wstring>{kStart, L"without the lock", L"with the lock", kEnd}), moved);
  EXPECT_EQ(std::vector<std::wstring>{kStart}, Messages(LogPath()));
}

INSTANTIATE_TEST_SUITE_P(Cases, LogFoundObjectTest, ::testing::ValuesIn(kFoundCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The sweep of doomed files and the lock's exact names.

// The sweep takes names of exactly the doomed shape, "<log>.<pid>.<n>.del",
// whatever their letter case, and no other name beside the log.
TEST_F(LogFileTest, SweepTakesOnlyNamesOfTheDoomedShape) {
  const std::wstring log = kTestLogName;
  const std::pair<std::wstring, bool> names[] = {
      {log + L".77.5.del", true},
      {log + L".4294967295.123456.DEL", true},
      {L"SHELLEXTTEST.LOG.1.2.del", true},
      {log + L".old.del", false},
      {log + L".77.del", false},
      {log + L".77.5.6.del", false},
      {log + L"..5.del", false},
      {log + L".77..del", false},
      {log + L".7a.5.del", false},
      {log + L".77.5x.del", false},
      {log + L".77.5.del.txt", false},
      {log + L".x.del", false},
      {L"other.log.77.5.del", false},
  };
  for (const auto& [name, swept] : names) {
    ASSERT_TRUE(vantrel::test::WriteFileBytes(LogFolder() + L"\\" + name, "left"));
  }
  ASSERT_TRUE(vantrel::test::WriteFileBytes(LogPath() + L".old", Utf16Bytes(L"earlier rotation\r\n")));
  CreateLog(kTestLogName);
  PresizeFile(LogPath(), kLogRotateSize + 2);
  LogWrite(L"passes the limit");
  EXPECT_EQ(std::vector<std::wstring>{kStart}, Messages(LogPath()));
  const auto left = FolderNames();
  for (const auto& [name, swept] : names) {
    EXPECT_EQ(!swept, left.count(name) == 1) << Narrow(name);
  }
}

// The names earlier builds gave the lock and its section of a path in
// ASCII, character for character: a build that made any other name (an
// upper-casing that follows the user's language, a different hash or
// prefix) would share no lock with them.
TEST(LogLockNameTest, AsciiPathsKeepTheNamesOfEarlierBuilds) {
  const std::wstring path = L"C:\\Users\\jim\\AppData\\Roaming\\Vantrel Sync\\ShellExtCM.log";
  EXPECT_EQ(L"Local\\VantrelSyncLog-8F9D54B412ED6A4B", LogLockName(L"C:\\a.log"));
  EXPECT_EQ(L"Local\\VantrelSyncLogState-8F9D54B412ED6A4B", LogStateName(L"C:\\a.log"));
  EXPECT_EQ(L"Local\\VantrelSyncLog-677D44EFFD09E2AE", LogLockName(path));
  EXPECT_EQ(L"Local\\VantrelSyncLogState-677D44EFFD09E2AE", LogStateName(path));
}
}  // namespace
