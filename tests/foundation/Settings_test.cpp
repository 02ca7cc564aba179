// The log switch under the settings root (real registry keys, both views),
// binding entry points from system DLLs, the Unix / Windows time
// conversions, the user's locale strings and the log's time stamp. The
// user locale and time zone are fixed when a process starts (Wine takes
// them from the host's LC_ALL / LANG and TZ), so each is examined in a child
// copy of this program started from the host side.
// test-lock: registry
#include "foundation/Settings.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/ChildProcess.h"
#include "support/RegistrySandbox.h"

namespace {

using vantrel::test::Describe;
using vantrel::test::RegistrySandbox;
using vantrel::test::RegistryView;
using vantrel::test::RunTestInChild;

// ---------------------------------------------------------------------------
// The log switch

// Every test starts with no settings key under either root, in either view,
// and with the settings root back at HKEY_CURRENT_USER.
class SettingsRegistry : public testing::Test {
 protected:
  // The present root is saved before the first assertion. A fatal failure here skips the test body
  // but still runs TearDown, which would otherwise put a null root in place.
  void SetUp() override {
    savedRoot_ = RegistryRoot;
    RegistryRoot = HKEY_CURRENT_USER;
    // Two roots times two views makes four deletions. The tests rely on this: one that stores
    // under one root expects the other to answer with the default.
    for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
      for (RegistryView view : {RegistryView::View64, RegistryView::View32}) {
        ASSERT_TRUE(sandbox_.PreserveAndDelete(root, kSettingsKeyPath, view));
      }
    }
  }
  // Only the root variable is reset here. The registry contents come back later, when the fixture
  // and its sandbox_ member are destroyed.
  void TearDown() override { RegistryRoot = savedRoot_; }

  // Writes go through the sandbox so that they are undone after the test. Type and size are passed
  // raw, which lets a case store a value whose type does not fit its bytes, such as a REG_DWORD of
  // two bytes.
  bool Store(HKEY root, DWORD type, const void* data, DWORD size,
             RegistryView view = RegistryView::View64) {
    return sandbox_.SetValue(root, kSettingsKeyPath, kShellExtLogValue, type, data, size, view);
  }
  bool StoreDword(HKEY root, DWORD value, RegistryView view = RegistryView::View64) {
    return Store(root, REG_DWORD, &value, sizeof value, view);
  }

  RegistrySandbox sandbox_;
  HKEY savedRoot_ = nullptr;
};

// One state of the registry and the answers it must give. The switch defaults to 1, so expected
// alone cannot tell a stored 1 from a failed read: DwordOne and NoValue both expect 1 and differ
// only in readable.
struct SwitchCase {
  const char* name;
  bool createKey;
  DWORD type;              // REG_NONE: no value
  std::vector<BYTE> data;
  DWORD expected;
  bool readable;           // SettingsKey::QueryShellExtLog succeeds
};

// Bytes are in memory order, low byte first, so {0, 0, 0, 0x80} reads as 0x80000000. Most
// unreadable rows hold zero bytes on purpose: if a wrong type or length were accepted, the answer
// would turn from 1 to 0 and the row would fail.
const SwitchCase kSwitchCases[] = {
    {"NoKey", false, REG_NONE, {}, 1, false},
    {"NoValue", true, REG_NONE, {}, 1, false},
    {"DwordZero", true, REG_DWORD, {0, 0, 0, 0}, 0, true},
    {"DwordOne", true, REG_DWORD, {1, 0, 0, 0}, 1, true},
    {"DwordSeven", true, REG_DWORD, {7, 0, 0, 0}, 7, true},
    {"DwordHigh", true, REG_DWORD, {0, 0, 0, 0x80}, 0x80000000u, true},
    {"StringZero", true, REG_SZ, {'0', 0, 0, 0}, 1, false},
    {"QwordZero", true, REG_QWORD, {0, 0, 0, 0, 0, 0, 0, 0}, 1, false},
    {"BigEndianZero", true, REG_DWORD_BIG_ENDIAN, {0, 0, 0, 0}, 1, false},
    {"BinaryZero", true, REG_BINARY, {0, 0, 0, 0}, 1, false},
    {"DwordTooLong", true, REG_DWORD, {0, 0, 0, 0, 0, 0, 0, 0}, 1, false},
    {"DwordTooShort", true, REG_DWORD, {0, 0}, 1, false},
    {"DwordEmpty", true, REG_DWORD, {}, 1, false},
};

// The base fixture already derives from testing::Test, so the parameter is added through
// WithParamInterface. TestWithParam would bring in a second testing::Test base.
class ShellExtLogSwitch : public SettingsRegistry,
                          public testing::WithParamInterface<SwitchCase> {};

TEST_P(ShellExtLogSwitch, OnUnlessAReadableDwordSaysZero) {
  const SwitchCase& c = GetParam();
  // A key without the switch value is made by writing an unrelated value into it. The NoKey row
  // matches neither branch and leaves the registry as SetUp left it.
  if (c.createKey && c.type == REG_NONE) {
    ASSERT_TRUE(sandbox_.SetDword(HKEY_CURRENT_USER, kSettingsKeyPath, L"Other", 0,
                                  RegistryView::View64));
  } else if (c.type != REG_NONE) {
    ASSERT_TRUE(Store(HKEY_CURRENT_USER, c.type, c.data.data(), static_cast<DWORD>(c.data.size())));
  }
  EXPECT_EQ(ReadShellExtLog(), c.expected);

  // The same state is now examined through SettingsKey, which reports failure where
  // ReadShellExtLog falls back to 1. The out value is compared only after a successful query.
  SettingsKey key;
  DWORD value = 12345;
  if (c.createKey) {
    ASSERT_TRUE(key.Open(HKEY_CURRENT_USER));
    EXPECT_EQ(key.QueryShellExtLog(value), c.readable);
    if (c.readable) {
      EXPECT_EQ(value, c.expected);
    }
  } else {
    // With no key to open, the holder must stay null, and a query on that closed holder must fail
    // rather than report a value.
    EXPECT_FALSE(key.Open(HKEY_CURRENT_USER));
    EXPECT_EQ(key.key, nullptr);
    EXPECT_FALSE(key.QueryShellExtLog(value));
  }
}

// The row's name becomes the last part of the test name, so names within a table must be unique
// and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Settings, ShellExtLogSwitch, testing::ValuesIn(kSwitchCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The root is changed between two reads in one process, so this fails if either the root or an
// earlier answer is cached. The middle read gives 1 because SetUp emptied the local machine key.
TEST_F(SettingsRegistry, RootMovedToLocalMachineNoLongerSeesTheUserValue) {
  ASSERT_TRUE(StoreDword(HKEY_CURRENT_USER, 0));
  EXPECT_EQ(ReadShellExtLog(), 0u);
  RegistryRoot = HKEY_LOCAL_MACHINE;
  EXPECT_EQ(ReadShellExtLog(), 1u);
  ASSERT_TRUE(StoreDword(HKEY_LOCAL_MACHINE, 0));
  EXPECT_EQ(ReadShellExtLog(), 0u);
}

TEST_F(SettingsRegistry, ReadsTheSixtyFourBitView) {
  // Only the 64-bit view counts, for the x86 build as well.
  RegistryRoot = HKEY_LOCAL_MACHINE;
  ASSERT_TRUE(StoreDword(HKEY_LOCAL_MACHINE, 0, RegistryView::View32));
  // Proves that the 0 really is stored in the 32-bit view. Without it, a write that went astray
  // would also give the default 1 below and the test would pass for the wrong reason.
  ASSERT_EQ(RegistrySandbox::GetDword(HKEY_LOCAL_MACHINE, kSettingsKeyPath, kShellExtLogValue,
                                      RegistryView::View32),
            0u);
  EXPECT_EQ(ReadShellExtLog(), 1u);
  ASSERT_TRUE(StoreDword(HKEY_LOCAL_MACHINE, 5, RegistryView::View64));
  EXPECT_EQ(ReadShellExtLog(), 5u);
}

// Only the local machine key exists here, since SetUp removed the one under the current user. That
// makes the second Open a certain failure while the holder still has a key from the first.
TEST_F(SettingsRegistry, SettingsKeyClosesBeforeEachOpen) {
  ASSERT_TRUE(StoreDword(HKEY_LOCAL_MACHINE, 3));
  SettingsKey key;
  EXPECT_EQ(key.key, nullptr);
  ASSERT_TRUE(key.Open(HKEY_LOCAL_MACHINE));
  EXPECT_NE(key.key, nullptr);
  DWORD value = 0;
  EXPECT_TRUE(key.QueryShellExtLog(value));
  EXPECT_EQ(value, 3u);
  // A failing open leaves the holder closed, not holding the old key.
  EXPECT_FALSE(key.Open(HKEY_CURRENT_USER));
  EXPECT_EQ(key.key, nullptr);
  ASSERT_TRUE(key.Open(HKEY_LOCAL_MACHINE));
  key.Close();
  EXPECT_EQ(key.key, nullptr);
  key.Close();  // Closing twice is harmless.
}

// Each thread writes only its own element of a vector that is never resized, so no lock is needed.
// The index is captured by value because the loop goes on changing it.
TEST_F(SettingsRegistry, ManyThreadsReadTheSwitchAtOnce) {
  ASSERT_TRUE(StoreDword(HKEY_CURRENT_USER, 9));
  std::vector<std::thread> threads;
  std::vector<DWORD> seen(16, 0);
  for (size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&seen, i] {
      DWORD last = 0;
      for (int k = 0; k < 50; ++k) last = ReadShellExtLog();
      seen[i] = last;
    });
  }
  // All threads must be joined before the results are read and before seen, which they hold by
  // reference, goes out of scope.
  for (auto& t : threads) t.join();
  for (DWORD v : seen) EXPECT_EQ(v, 9u);
}

// The sandbox that these tests stand on puts the registry back as it was.
TEST(RegistrySandbox, RestoresChangedValuesAndRemovesNewKeys) {
  // The outer sandbox writes the starting state that the inner one has to bring back. The checks
  // follow the inner scope's closing brace because restoring happens in the destructor.
  RegistrySandbox outer;
  const std::wstring scratch = outer.ScratchKey();
  const std::wstring existing = scratch + L"\\Existing";
  ASSERT_TRUE(outer.SetDword(HKEY_CURRENT_USER, existing, L"Kept", 1));
  ASSERT_TRUE(outer.SetString(HKEY_CURRENT_USER, existing + L"\\Child", L"Text", L"before"));
  {
    RegistrySandbox sandbox;
    ASSERT_TRUE(sandbox.SetDword(HKEY_CURRENT_USER, existing, L"Kept", 2));
    ASSERT_TRUE(sandbox.SetDword(HKEY_CURRENT_USER, existing, L"Added", 3));
    ASSERT_TRUE(sandbox.SetString(HKEY_CURRENT_USER, existing + L"\\Child", L"Text", L"after"));
    // Neither New nor Deeper exists yet, so one write creates two levels. The check on New at the
    // end shows that the upper one is removed too.
    ASSERT_TRUE(sandbox.SetDword(HKEY_CURRENT_USER, scratch + L"\\New\\Deeper", L"X", 4));
    EXPECT_EQ(RegistrySandbox::GetDword(HKEY_CURRENT_USER, existing, L"Kept"), 2u);
  }
  EXPECT_EQ(RegistrySandbox::GetDword(HKEY_CURRENT_USER, existing, L"Kept"), 1u);
  EXPECT_FALSE(RegistrySandbox::GetDword(HKEY_CURRENT_USER, existing, L"Added").has_value());
  EXPECT_EQ(RegistrySandbox::GetString(HKEY_CURRENT_USER, existing + L"\\Child", L"Text"),
            std::wstring(L"before"));
  EXPECT_FALSE(RegistrySandbox::KeyExists(HKEY_CURRENT_USER, scratch + L"\\New"));
}

TEST(RegistrySandbox, KeepsTheTwoViewsApartAndRestoresMissingParents) {
  const std::wstring key = L"Software\\VantrelSandboxCheck\\Inner";
  // The parent must be absent beforehand. If it were already there, the sandbox would rightly
  // leave it in place and the last check would fail for no fault of the sandbox.
  ASSERT_FALSE(RegistrySandbox::KeyExists(HKEY_LOCAL_MACHINE, L"Software\\VantrelSandboxCheck",
                                          RegistryView::View32));
  {
    RegistrySandbox sandbox;
    ASSERT_TRUE(sandbox.SetDword(HKEY_LOCAL_MACHINE, key, L"V", 32, RegistryView::View32));
    EXPECT_EQ(RegistrySandbox::GetDword(HKEY_LOCAL_MACHINE, key, L"V", RegistryView::View32), 32u);
    EXPECT_FALSE(RegistrySandbox::KeyExists(HKEY_LOCAL_MACHINE, key, RegistryView::View64));
  }
  // The parent that the write created goes as well.
  EXPECT_FALSE(RegistrySandbox::KeyExists(HKEY_LOCAL_MACHINE, L"Software\\VantrelSandboxCheck",
                                          RegistryView::View32));
}

// ---------------------------------------------------------------------------
// LoadFunctionTable

const FARPROC kUntouched = reinterpret_cast<FARPROC>(static_cast<intptr_t>(0x1234));

// Gives the expected address by a route independent of the function under test. GetModuleHandleW
// loads nothing, so the module must already be in the process, as kernel32.dll and ntdll.dll are.
FARPROC SystemProc(const wchar_t* module, const char* name) {
  return GetProcAddress(GetModuleHandleW(module), name);
}

TEST(LoadFunctionTable, EmptyListWritesNothing) {
  // The marker is not null, so a slot that was never written can be told from one whose procedure
  // was looked up and not found.
  FARPROC table[1] = {kUntouched};
  EXPECT_TRUE(LoadFunctionTable(table, ""));
  EXPECT_EQ(table[0], kUntouched);
}

// Each group is a library name followed by its procedure names, closed by an empty string; an
// empty library name ends the list. The last \0\0 ends the name and the group, and the literal's
// own terminator ends the list. Slots are counted across groups: kernel32.dll fills 0 and 1,
// ntdll.dll fills 2.
TEST(LoadFunctionTable, FillsSlotsInListOrderAcrossGroups) {
  FARPROC table[3] = {kUntouched, kUntouched, kUntouched};
  EXPECT_TRUE(LoadFunctionTable(
      table, "kernel32.dll\0GetTickCount\0GetCurrentProcessId\0\0ntdll.dll\0"
             "RtlTimeToSecondsSince1970\0\0"));
  EXPECT_EQ(table[0], SystemProc(L"kernel32.dll", "GetTickCount"));
  EXPECT_EQ(table[1], SystemProc(L"kernel32.dll", "GetCurrentProcessId"));
  EXPECT_EQ(table[2], SystemProc(L"ntdll.dll", "RtlTimeToSecondsSince1970"));
  auto pid = FunctionFromProc<DWORD(WINAPI*)()>(table[1]);
  EXPECT_EQ(pid(), GetCurrentProcessId());
}

// The result is false, yet the missing name still uses up its slot. GetCurrentThreadId therefore
// lands in slot 2, where callers expect it, and is not moved up to slot 1.
TEST(LoadFunctionTable, MissingProcedureLeavesNullAndWalksOn) {
  FARPROC table[3] = {kUntouched, kUntouched, kUntouched};
  EXPECT_FALSE(LoadFunctionTable(
      table, "kernel32.dll\0GetTickCount\0VantrelNoSuchProcedure\0GetCurrentThreadId\0\0"));
  EXPECT_EQ(table[0], SystemProc(L"kernel32.dll", "GetTickCount"));
  EXPECT_EQ(table[1], nullptr);
  EXPECT_EQ(table[2], SystemProc(L"kernel32.dll", "GetCurrentThreadId"));
}

// Unlike a missing procedure, a missing library ends the walk: slot 0 keeps what the first group
// stored and slot 1 is not even set to null.
TEST(LoadFunctionTable, MissingLibraryStopsAtOnce) {
  FARPROC table[2] = {kUntouched, kUntouched};
  EXPECT_FALSE(LoadFunctionTable(
      table, "kernel32.dll\0GetTickCount\0\0vtest_no_such_library.dll\0Anything\0\0"));
  EXPECT_EQ(table[0], SystemProc(L"kernel32.dll", "GetTickCount"));
  EXPECT_EQ(table[1], kUntouched);
}

TEST(LoadFunctionTable, NeverTakesALibraryFromTheSearchPath) {
  // vtest_planted.dll lies beside this program: the search path finds it.
  HMODULE planted = LoadLibraryW(L"vtest_planted.dll");
  // The plain load and the export lookup prove that the fixture is present and usable, so the
  // refusals below cannot come from a missing file or procedure.
  ASSERT_NE(planted, nullptr) << "fixture missing beside the test program";
  ASSERT_NE(GetProcAddress(planted, "VantrelPlantedProbe"), nullptr);
  FreeLibrary(planted);
  // The library must be fully unloaded by now. A module still in the process can be found by its
  // base name without any search, which would spoil the check.
  ASSERT_EQ(GetModuleHandleW(L"vtest_planted.dll"), nullptr);

  FARPROC table[1] = {kUntouched};
  EXPECT_FALSE(LoadFunctionTable(table, "vtest_planted.dll\0VantrelPlantedProbe\0\0"));
  EXPECT_EQ(table[0], kUntouched);
  // Leaving the slot alone is not enough: the library must not have been loaded at all, since
  // loading would already run its entry point.
  EXPECT_EQ(GetModuleHandleW(L"vtest_planted.dll"), nullptr);
  EXPECT_EQ(LoadSystemLibrary(L"vtest_planted.dll"), nullptr);
}

TEST(LoadSystemLibrary, TakesBareNamesOnly) {
  HMODULE kernel = LoadSystemLibrary(L"kernel32.dll");
  EXPECT_EQ(kernel, GetModuleHandleW(L"kernel32.dll"));
  wchar_t folder[MAX_PATH];
  GetSystemDirectoryW(folder, MAX_PATH);
  // This path names the real system library, so the null result shows that paths are refused, not
  // that the file was not found.
  EXPECT_EQ(LoadSystemLibrary((std::wstring(folder) + L"\\kernel32.dll").c_str()), nullptr);
  EXPECT_EQ(LoadSystemLibrary(L"..\\kernel32.dll"), nullptr);
  EXPECT_EQ(LoadSystemLibrary(L""), nullptr);
  EXPECT_EQ(LoadSystemLibrary(nullptr), nullptr);
}

// ---------------------------------------------------------------------------
// Time

FILETIME MakeFileTime(uint64_t intervals) {
  FILETIME time;
  // The cast keeps the low 32 bits, and the shift below supplies the high ones.
  time.dwLowDateTime = static_cast<DWORD>(intervals);
  time.dwHighDateTime = static_cast<DWORD>(intervals >> 32);
  return time;
}

uint64_t Intervals(const FILETIME& time) {
  // The high half is widened before the shift, as shifting a 32-bit value by 32 is undefined. The
  // halves are joined by arithmetic because a FILETIME need not have the alignment of a 64-bit
  // integer.
  return (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

// An expected 0 has two meanings: the first second of 1970, and the answer for any time that does
// not fit in 32 bits of seconds.
struct FileTimeCase {
  const char* name;
  uint64_t intervals;
  uint32_t seconds;
};

// Intervals are 100 ns, ten million to a second. For LogExample, 131502169870420000 -
// 116444736000000000 = 15057433870420000, which is 1505743387.042 seconds, cut to 1505743387.
// HighBitSet shows that large times are rejected, not wrapped: keeping the low 32 bits of its
// seconds would give 159663333 instead of 0.
const FileTimeCase kFileTimeCases[] = {
    {"Epoch", 116444736000000000ull, 0},
    {"JustBeforeFirstSecond", 116444736009999999ull, 0},
    {"FirstSecond", 116444736010000000ull, 1},
    {"Before1970", 116444735990000000ull, 0},
    {"Year1601", 0, 0},
    {"LogExample", 131502169870420000ull, 1505743387},
    {"LastUnixSecond", 159394408950000000ull, 4294967295u},
    {"LastUnixSecondAndFraction", 159394408959999999ull, 4294967295u},
    {"OneSecondTooLate", 159394408960000000ull, 0},
    {"HighBitSet", 0x8000000000000000ull, 0},
    {"AllBitsSet", 0xFFFFFFFFFFFFFFFFull, 0},
};

class FileTimeToUnix : public testing::TestWithParam<FileTimeCase> {};

TEST_P(FileTimeToUnix, TruncatesToSecondsInsideTheUnixRange) {
  const FileTimeCase& c = GetParam();
  EXPECT_EQ(FileTimeToUnixTime(MakeFileTime(c.intervals)), c.seconds);
}

INSTANTIATE_TEST_SUITE_P(Time, FileTimeToUnix, testing::ValuesIn(kFileTimeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Seconds are signed 64-bit here, so times before 1970 are valid input: -11644473600 seconds is
// -116444736000000000 intervals, which cancels the epoch offset and gives 0, the start of 1601.
struct UnixTimeCase {
  const char* name;
  int64_t seconds;
  uint64_t intervals;
};

// Seconds far outside the FILETIME range wrap in unsigned arithmetic (to a
// defined value) instead of overflowing a signed one.
const UnixTimeCase kUnixTimeCases[] = {
    {"Epoch", 0, 116444736000000000ull},
    {"OneSecond", 1, 116444736010000000ull},
    {"OneSecondBefore", -1, 116444735990000000ull},
    {"Year1601", -11644473600ll, 0},
    {"LastUnixSecond", 4294967295ll, 159394408950000000ull},
    {"LogExample", 1505743387, 131502169870000000ull},
    {"LargestInt64", INT64_MAX, 116444735990000000ull},
    {"SmallestInt64", INT64_MIN, 116444736000000000ull},
};

class UnixToFileTime : public testing::TestWithParam<UnixTimeCase> {};

TEST_P(UnixToFileTime, GivesTheIntervalsOfThatSecond) {
  const UnixTimeCase& c = GetParam();
  // Both halves start with a junk pattern, so a conversion that filled only one of them would
  // show.
  FILETIME time = {0xDEADBEEF, 0xDEADBEEF};
  UnixTimeToFileTime(c.seconds, time);
  EXPECT_EQ(Intervals(time), c.intervals);
  EXPECT_EQ(UnixSecondsToFileTimeIntervals(c.seconds), c.intervals);
}

INSTANTIATE_TEST_SUITE_P(Time, UnixToFileTime, testing::ValuesIn(kUnixTimeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Signed overflow in a constant expression does not compile, so these prove
// that the arithmetic is done unsigned for the extreme inputs.
static_assert(UnixSecondsToFileTimeIntervals(INT64_MAX) == 116444735990000000ull);
// Ten million is even, so INT64_MIN times it is a multiple of 2^64 and wraps to 0, leaving just
// the epoch offset. INT64_MAX is one second less and lands ten million intervals below it.
static_assert(UnixSecondsToFileTimeIntervals(INT64_MIN) == 116444736000000000ull);
// The first whole second whose interval count passes 2^63 (9223372036854775808); one second
// earlier gives 9223372036850000000, still below it.
static_assert(UnixSecondsToFileTimeIntervals(910692730086ll) == 9223372036860000000ull);

TEST(Time, UnixSecondsSurviveTheRoundTrip) {
  // 2147483648 is the first value that a signed 32-bit count could not hold, and 4294967295 is the
  // last that the unsigned result can.
  for (int64_t seconds : {0ll, 1ll, 86399ll, 1505743387ll, 2147483648ll, 4294967295ll}) {
    FILETIME time;
    UnixTimeToFileTime(seconds, time);
    EXPECT_EQ(FileTimeToUnixTime(time), static_cast<uint32_t>(seconds)) << seconds;
  }
}

TEST(Time, GetUnixTimeIsNow) {
  const uint32_t ours = GetUnixTime();
  const uint64_t theirs = static_cast<uint64_t>(time(nullptr));
  // The two clocks are read one after the other and may tick in between, so two seconds of
  // difference either way are allowed.
  EXPECT_LE(theirs - 2, ours);
  EXPECT_LE(ours, theirs + 2);
}

TEST(Time, LocalSystemTimeHasNoMillisecondsAndFailsToZero) {
  SYSTEMTIME local = UnixTimeToLocalSystemTime(1505743387);
  // A mid-September moment falls in 2017 in every time zone, so this holds wherever the test runs.
  // The hour would not, and is left to the child process tests.
  EXPECT_EQ(local.wYear, 2017);
  EXPECT_EQ(local.wMilliseconds, 0);
  // A second whose FILETIME has the top bit set is no calendar time.
  SYSTEMTIME none = UnixTimeToLocalSystemTime(910692730086ll);
  EXPECT_EQ(none.wYear, 0);
  EXPECT_EQ(none.wMonth, 0);
  EXPECT_EQ(none.wDay, 0);
}

// Child body: the first use of the converter, by many threads at once.
TEST(SettingsChild, DISABLED_ConvertOnManyThreadsFirst) {
  // This has to be a fresh process, because an earlier test in the same one would already have
  // used the converter. The DISABLED_ prefix keeps the body out of ordinary runs; the parent test
  // asks for it by name.
  std::vector<std::thread> threads;
  std::vector<uint32_t> seen(16, 0);
  for (size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&seen, i] { seen[i] = FileTimeToUnixTime(MakeFileTime(131502169870420000ull)); });
  }
  for (auto& t : threads) t.join();
  // Printing waits until the threads are joined, so the lines the parent counts cannot be mixed
  // together.
  for (uint32_t v : seen) printf("seconds %u\n", v);
}

TEST(Time, ConverterResolvesOnceUnderConcurrentFirstUse) {
  auto child = RunTestInChild("SettingsChild.DISABLED_ConvertOnManyThreadsFirst");
  ASSERT_TRUE(child.started) << Describe(child);
  EXPECT_EQ(child.exitCode, 0u) << Describe(child);
  size_t count = 0;
  // Each match sets at to its start and ++at steps past it, so the next search finds the next
  // line. The total must be 16, one per thread; a thread that got another result leaves the count
  // short.
  for (size_t at = 0; (at = child.out.find("seconds 1505743387\n", at)) != std::string::npos; ++at) {
    ++count;
  }
  EXPECT_EQ(count, 16u) << Describe(child);
}

// Child body: local time in the zone the child was started with.
TEST(SettingsChild, DISABLED_PrintLocalTime) {
  // The same moment is printed twice, from the raw fields and through FormatLogTimestamp, so a
  // failure shows whether the conversion or the formatting is wrong.
  SYSTEMTIME t = UnixTimeToLocalSystemTime(1505743387);
  printf("local %04u-%02u-%02u %02u:%02u:%02u.%03u\n", t.wYear, t.wMonth, t.wDay, t.wHour,
         t.wMinute, t.wSecond, t.wMilliseconds);
  printf("stamp %s\n", FormatLogTimestamp(t).c_str());
}

// Runs a child body with host variables (LC_ALL, LANG, TZ) that Wine reads
// only when a process starts from the host.
vantrel::test::ChildResult RunWithHostVariables(
    const std::string& test,
    std::vector<std::pair<std::wstring, std::optional<std::wstring>>> variables) {
  vantrel::test::ChildOptions options;
  options.throughHost = true;
  options.environment = std::move(variables);
  return RunTestInChild(test, std::move(options));
}

struct ZoneCase {
  const char* name;
  const wchar_t* zone;
  const char* local;  // 2017-09-18 14:03:07 UTC in that zone
};

// Tokyo is nine hours ahead, so 14 becomes 23; Sao Paulo is three behind on that date, so 14
// becomes 11. Neither shift crosses midnight.
const ZoneCase kZoneCases[] = {
    {"Utc", L"UTC", "2017-09-18 14:03:07"},
    {"Tokyo", L"Asia/Tokyo", "2017-09-18 23:03:07"},
    {"SaoPaulo", L"America/Sao_Paulo", "2017-09-18 11:03:07"},
};

class LocalTimeZone : public testing::TestWithParam<ZoneCase> {};

TEST_P(LocalTimeZone, LocalSystemTimeFollowsTheTimeZone) {
  if (!vantrel::test::RunningUnderWine()) {
    GTEST_SKIP() << "the time zone of a Windows process is not chosen per process";
  }
  const ZoneCase& c = GetParam();
  auto child = RunWithHostVariables("SettingsChild.DISABLED_PrintLocalTime",
                                    {{L"TZ", std::wstring(c.zone)}});
  ASSERT_TRUE(child.started) << Describe(child);
  ASSERT_EQ(child.exitCode, 0u) << Describe(child);
  // The .000 is fixed because the input is whole seconds. The newline closes the match, so extra
  // trailing text would fail it.
  EXPECT_NE(child.out.find(std::string("local ") + c.local + ".000\n"), std::string::npos)
      << Describe(child);
  EXPECT_NE(child.out.find(std::string("stamp ") + c.local + ".000\n"), std::string::npos)
      << Describe(child);
}

INSTANTIATE_TEST_SUITE_P(Time, LocalTimeZone, testing::ValuesIn(kZoneCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Locale and the log's time stamp

SYSTEMTIME MakeTime(WORD year, WORD month, WORD day, WORD hour, WORD minute, WORD second,
                    WORD milliseconds) {
  // Nothing is checked here, so impossible values such as month 13 or hour 25 reach the formatter
  // as the table needs.
  SYSTEMTIME t = {};
  t.wYear = year;
  t.wMonth = month;
  t.wDay = day;
  t.wHour = hour;
  t.wMinute = minute;
  t.wSecond = second;
  t.wMilliseconds = milliseconds;
  // The day of the week is not needed by the pictures.
  return t;
}

struct StampCase {
  const char* name;
  SYSTEMTIME time;
  const char* expected;
};

// The stamp is built of independent parts. Month 13 loses the date together with its following
// space; hour 25 loses only the time, so the date, its space and .042 remain. Milliseconds are
// padded to three digits: 7 gives .007.
const StampCase kStampCases[] = {
    {"LogExample", MakeTime(2017, 9, 18, 14, 3, 7, 42), "2017-09-18 14:03:07.042"},
    {"SingleDigitMilliseconds", MakeTime(2017, 9, 18, 14, 3, 7, 7), "2017-09-18 14:03:07.007"},
    {"Midnight", MakeTime(2000, 1, 1, 0, 0, 0, 0), "2000-01-01 00:00:00.000"},
    {"LastMillisecondOfTheDay", MakeTime(1999, 12, 31, 23, 59, 59, 999), "1999-12-31 23:59:59.999"},
    {"AfternoonIn24HourForm", MakeTime(2024, 2, 29, 13, 5, 9, 100), "2024-02-29 13:05:09.100"},
    {"InvalidDateLeavesTimeAlone", MakeTime(2017, 13, 18, 14, 3, 7, 42), "14:03:07.042"},
    {"InvalidTimeLeavesDateAlone", MakeTime(2017, 9, 18, 25, 3, 7, 42), "2017-09-18 .042"},
};

class LogTimestamp : public testing::TestWithParam<StampCase> {};

TEST_P(LogTimestamp, FormatsDateTimeAndMilliseconds) {
  const StampCase& c = GetParam();
  EXPECT_EQ(FormatLogTimestamp(c.time), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Locale, LogTimestamp, testing::ValuesIn(kStampCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Locale, UnknownTypeGivesEmptyString) {
  EXPECT_EQ(GetLocaleString(0x7FFE), L"");
  EXPECT_FALSE(GetIso639LanguageName().empty());
  // Only a length limit is checked, as the text itself depends on the user's locale.
  EXPECT_LE(GetLocaleString(LOCALE_SENGLISHLANGUAGENAME).size(), 30u);
}

// Child body: the locale strings and time stamps of the child's locale.
TEST(SettingsChild, DISABLED_PrintLocale) {
  // The brackets mark where each string ends, so an empty or overlong one is visible and cannot
  // pass as a match in the parent.
  printf("language=[%ls]\n", GetIso639LanguageName().c_str());
  printf("country=[%ls]\n", GetIso3166CountryName().c_str());
  for (const StampCase& c : kStampCases) {
    printf("stamp %s=[%s]\n", c.name, FormatLogTimestamp(c.time).c_str());
  }
}

struct LocaleCase {
  const char* name;
  const wchar_t* unixLocale;
  const char* language;
  const char* country;
};

const LocaleCase kLocaleCases[] = {
    {"BrazilianPortuguese", L"pt_BR.UTF-8", "pt", "BR"},
    {"AustrianGerman", L"de_AT.UTF-8", "de", "AT"},
    {"Swedish", L"sv_SE.UTF-8", "sv", "SE"},
    {"AmericanEnglish", L"en_US.UTF-8", "en", "US"},
};

class UserLocale : public testing::TestWithParam<LocaleCase> {};

// LC_ALL and LANG get the same value so that a setting inherited from the host cannot override the
// locale under test.
TEST_P(UserLocale, IsoNamesFollowTheLocaleAndTheStampDoesNot) {
  if (!vantrel::test::RunningUnderWine()) {
    GTEST_SKIP() << "the user locale of a Windows process is not chosen per process";
  }
  const LocaleCase& c = GetParam();
  auto child = RunWithHostVariables("SettingsChild.DISABLED_PrintLocale",
                                    {{L"LC_ALL", std::wstring(c.unixLocale)},
                                     {L"LANG", std::wstring(c.unixLocale)}});
  ASSERT_TRUE(child.started) << Describe(child);
  ASSERT_EQ(child.exitCode, 0u) << Describe(child);
  EXPECT_NE(child.out.find(std::string("language=[") + c.language + "]\n"), std::string::npos)
      << Describe(child);
  EXPECT_NE(child.out.find(std::string("country=[") + c.country + "]\n"), std::string::npos)
      << Describe(child);
  // The pictures are fixed, so the stamp reads the same in every locale.
  for (const StampCase& s : kStampCases) {
    // Parent and child are the same program and share kStampCases, so every row printed there has
    // its expected text here. The row name in the line ties each stamp to its own case.
    EXPECT_NE(child.out.find(std::string("stamp ") + s.name + "=[" + s.expected + "]\n"),
              std::string::npos)
        << s.name << "\n" << Describe(child);
  }
}

INSTANTIATE_TEST_SUITE_P(Locale, UserLocale, testing::ValuesIn(kLocaleCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
