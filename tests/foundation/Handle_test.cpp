// Tests of the handle family on real files, folders and "path:stream"
// streams in a temporary folder: creation by kind, open modes, transfers,
// the stream position, copies, stream removal, folders, links, ownership and
// the consistency-check reports of the "Handle" unit (made in a child copy
// of this program, since a report ends the process).
//
// Stream listing and the delete-pending flag come from
// NtQueryInformationFile, which Wine does not serve; those cases script it
// with FakeNtQuery.
#include "foundation/Handle.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "foundation/Settings.h"
#include "support/ChildProcess.h"
#include "support/FileWriter.h"
#include "support/NtQueryFake.h"
#include "support/TempFolder.h"
#include "support/Text.h"

namespace {

using vantrel::test::CreateFolders;
using vantrel::test::Describe;
using vantrel::test::FakeNtQuery;
using vantrel::test::IsRunningUnderWine;
using vantrel::test::PathExists;
using vantrel::test::ReadFileBytes;
using vantrel::test::ReadStreamBytes;
using vantrel::test::TempFolder;
using vantrel::test::WriteFileBytes;
using vantrel::test::WriteStreamBytes;

constexpr uint32_t kNormal = FILE_ATTRIBUTE_NORMAL;

// gtest builds a new fixture object for each test, so each test works in its own temporary folder.
// That is why fixed names such as "file.txt" can be used again and again below without one test
// seeing another's files.
class HandleTest : public ::testing::Test {
 protected:
  std::wstring P(const std::wstring& name) const { return temp / name; }
  TempFolder temp;
};

// The buffer is made large enough for the request and then cut to the count that Read returned.
// Asking for 100 bytes with six left gives a string of six, and the end of the file gives "". A
// failed read gives "" as well, so a caller that must tell the two apart checks LastError.
std::string ReadAll(SyncHandle& h, uint32_t count) {
  std::string buffer(count, '\0');
  buffer.resize(h.Read(&buffer[0], count));
  return buffer;
}

// Whether anyone else may open the file exclusively, i.e. no handle to it
// is open anywhere.
bool NoHandleOpen(const std::wstring& name) {
  // Share mode 0 makes this open fail as long as another handle to the file exists. OPEN_EXISTING
  // makes a missing file answer false too, so true also says that the file is there.
  HANDLE h = CreateFileW(name.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, kNormal, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  CloseHandle(h);
  return true;
}

// ---------------------------------------------------------------------------
// ScopedLock

TEST(ScopedLockTest, HoldsUntilUnlockAndUnlocksOnce) {
  CRITICAL_SECTION cs;
  InitializeCriticalSection(&cs);
  auto othersCanEnter = [&cs] {
    bool entered = false;
    // The probe needs a thread of its own: a critical section lets its owner enter again, so
    // trying from the test's thread would succeed even while the guard holds it. The join comes
    // before "entered" is read, so the two threads never use it at the same time.
    std::thread([&] {
      entered = TryEnterCriticalSection(&cs) != FALSE;
      // The probe gives back what it took. Otherwise the thread would end as the owner and every
      // later probe would answer false.
      if (entered) LeaveCriticalSection(&cs);
    }).join();
    return entered;
  };
  {
    ScopedLock outer(&cs);
    EXPECT_TRUE(outer.IsHeld());
    {
      ScopedLock inner(&cs);  // re-entrant for the owner
      EXPECT_TRUE(inner.IsHeld());
    }
    EXPECT_FALSE(othersCanEnter());  // the outer guard still holds it
    outer.Unlock();
    EXPECT_FALSE(outer.IsHeld());
    EXPECT_TRUE(othersCanEnter());
    outer.Unlock();  // a second Unlock, and then the destructor, leave nothing
  }
  // Had the section been left too often, this would not balance.
  EnterCriticalSection(&cs);
  EXPECT_FALSE(othersCanEnter());
  LeaveCriticalSection(&cs);
  EXPECT_TRUE(othersCanEnter());
  // Both guards went out of scope above, so none of them can still touch the section once it is
  // deleted.
  DeleteCriticalSection(&cs);
}

// ---------------------------------------------------------------------------
// Creation by kind

struct KindCase {
  // The name becomes the suffix of the generated test's name, so it has to be unique within the
  // table and made of letters and digits. The other case tables follow the same rule.
  const char* name;
  int32_t kind;
  // Differs from the requested kind in one row: kind 4 is accepted, but the object made for it
  // reports 1.
  int32_t reported;
};

constexpr KindCase kKindCases[] = {
    {"File", 1, 1}, {"Folder", 2, 2}, {"Symlink", 3, 3}, {"FileAlias", 4, 1}, {"Stream", 5, 5},
};

// WithParamInterface adds the parameter without a second ::testing::Test base. TestWithParam would
// bring one in beside the one that HandleTest already has.
class KindTest : public HandleTest, public ::testing::WithParamInterface<KindCase> {};

TEST_P(KindTest, MakesAClosedObjectAndTouchesNothing) {
  const std::wstring path = P(L"item");
  std::shared_ptr<SyncHandle> h = CreateSyncHandleForPath(path, GetParam().kind);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->GetKind(), GetParam().reported);
  EXPECT_FALSE(h->IsOpen());
  // -1 is the mode of an object that was never opened or has been closed. A failed open leaves a
  // different trace, see AFailedOpenKeepsTheModeAndTheError.
  EXPECT_EQ(h->Mode(), -1);
  EXPECT_EQ(h->LastError(), 0u);
  EXPECT_EQ(h->Path(), path);
  EXPECT_FALSE(PathExists(path));
  // The reported kind picks the expected class, so the FileAlias row (kind 4) goes through case 1
  // and must be a FileHandle.
  switch (GetParam().reported) {
    case 1: EXPECT_NE(dynamic_cast<FileHandle*>(h.get()), nullptr); break;
    case 2: EXPECT_NE(dynamic_cast<FolderHandle*>(h.get()), nullptr); break;
    case 3: EXPECT_NE(dynamic_cast<SymlinkHandle*>(h.get()), nullptr); break;
    case 5: EXPECT_NE(dynamic_cast<StreamHandle*>(h.get()), nullptr); break;
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, KindTest, ::testing::ValuesIn(kKindCases),
                         [](const ::testing::TestParamInfo<KindCase>& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// Consistency-check reports. Child bodies run only when a parent asks.

TEST(HandleAssertChild, DISABLED_KindZero) { CreateSyncHandleForPath(L"C:\\x", 0); }
// Kinds 1 to 5 are accepted, so 0 and 6 are the nearest values on either side.
TEST(HandleAssertChild, DISABLED_KindSix) { CreateSyncHandleForPath(L"C:\\x", 6); }
// The report stops the child before any clean-up of its own, so it works in
// a folder that the parent made and removes.
constexpr wchar_t kChildFolderVariable[] = L"VANTREL_HANDLE_CHILD_FOLDER";

// ReportTest sets the variable when it starts the child. If it is not set, the zeroed array gives
// an empty string.
std::wstring ChildFolder() {
  wchar_t folder[MAX_PATH] = {};
  GetEnvironmentVariableW(kChildFolderVariable, folder, MAX_PATH);
  return folder;
}

TEST(HandleAssertChild, DISABLED_CreateWhileOpen) {
  std::shared_ptr<SyncHandle> h = CreateSyncHandleForPath(ChildFolder() + L"\\open.txt", 1);
  if (!h->Open(7, 0, kNormal)) return;  // no report: the parent sees the missing text
  // The open above has to succeed first, because the report is about calling Create on an object
  // that is already open.
  h->Create();
}
TEST(HandleAssertChild, DISABLED_StreamCopyOfUnknownKind) {
  WriteFileBytes(ChildFolder() + L"\\base.txt", "b");
  // 9 is the kind of the source, not of the destination. The expected report is the same one,
  // Handle:38, as for the two creation cases above, so an unknown source kind has to end at the
  // same check as an unknown kind given to CreateSyncHandleForPath.
  CreateSyncHandleForPath(ChildFolder() + L"\\base.txt\\s", 5)->CopyFrom(ChildFolder() + L"\\other", 9);
}

struct ReportCase {
  const char* name;
  const char* child;
  // The whole error output of the child, with its leading and trailing newline. It is compared for
  // equality, so a change to the unit name or to either number in the report has to be made here
  // too.
  const char* report;
};

constexpr ReportCase kReportCases[] = {
    {"KindZero", "HandleAssertChild.DISABLED_KindZero", "\nassert failed Handle:38 (33882121)\n"},
    {"KindSix", "HandleAssertChild.DISABLED_KindSix", "\nassert failed Handle:38 (33882121)\n"},
    {"CreateWhileOpen", "HandleAssertChild.DISABLED_CreateWhileOpen", "\nassert failed Handle:397 (33882121)\n"},
    {"StreamCopyOfUnknownKind", "HandleAssertChild.DISABLED_StreamCopyOfUnknownKind",
     "\nassert failed Handle:38 (33882121)\n"},
};

class ReportTest : public ::testing::TestWithParam<ReportCase> {};

TEST_P(ReportTest, ReportsTheUnitAndLineAndStops) {
  TempFolder folder;
  // The variable is passed in all cases, although the two kind cases never look at the folder.
  vantrel::test::ChildResult child =
      vantrel::test::RunTestInChild(GetParam().child, {{kChildFolderVariable, folder.Path()}});
  ASSERT_TRUE(child.started) << Describe(child);
  EXPECT_FALSE(child.timedOut) << Describe(child);
  EXPECT_EQ(child.rawErr, GetParam().report) << Describe(child);
  EXPECT_NE(child.exitCode, 0u) << Describe(child);
  // A child body that runs to its end prints this line. CreateWhileOpen, for example, returns
  // early when its open fails and would then count as passed in the child; this check and the exit
  // code catch that here.
  EXPECT_EQ(child.out.find("[       OK ]"), std::string::npos) << Describe(child);
}

INSTANTIATE_TEST_SUITE_P(Reports, ReportTest, ::testing::ValuesIn(kReportCases),
                         [](const ::testing::TestParamInfo<ReportCase>& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// Names

struct StreamNameCase {
  const char* name;
  const wchar_t* path;
  const wchar_t* stream;
  const wchar_t* file;
};

constexpr StreamNameCase kStreamNameCases[] = {
    {"Drive", L"C:\\f.txt\\s", L"s", L"C:\\f.txt"},
    {"Nested", L"D:\\data\\a.txt\\info", L"info", L"D:\\data\\a.txt"},
    {"LongPath", L"\\\\?\\C:\\a\\b.txt\\com.vantrel.Sync", L"com.vantrel.Sync", L"\\\\?\\C:\\a\\b.txt"},
    {"Unc", L"\\\\srv\\share\\f\\KVXDOWN", L"KVXDOWN", L"\\\\srv\\share\\f"},
    {"DoubledSeparators", L"C:\\dir\\\\f.vxln\\\\s\\", L"s", L"C:\\dir\\f.vxln"},
};

class StreamNameTest : public ::testing::TestWithParam<StreamNameCase> {};

TEST_P(StreamNameTest, TheLastComponentNamesTheStream) {
  std::shared_ptr<SyncHandle> h = CreateSyncHandleForPath(GetParam().path, 5);
  // Borrowed from h, which stays the owner; the pointer is good only as long as h is.
  auto* stream = dynamic_cast<StreamHandle*>(h.get());
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(stream->GetName(), GetParam().stream);
  EXPECT_EQ(stream->FilePath(), GetParam().file);
  // Handles are made from file\stream, but the system addresses a stream as file:stream. The first
  // row therefore gives C:\f.txt:s.
  EXPECT_EQ(stream->GetFullName(), std::wstring(GetParam().file) + L":" + GetParam().stream);
}

INSTANTIATE_TEST_SUITE_P(Paths, StreamNameTest, ::testing::ValuesIn(kStreamNameCases),
                         [](const ::testing::TestParamInfo<StreamNameCase>& info) { return info.param.name; });

TEST(StreamNames, AnEmptyVectorGivesEmptyNames) {
  // The braces matter: with parentheses, C++ would read this line as the declaration of a function
  // called h.
  StreamHandle h{PathVector()};
  EXPECT_EQ(h.GetName(), L"");
  EXPECT_EQ(h.FilePath(), L"");
  EXPECT_EQ(h.GetFullName(), L":");
  // An object without any path has to refuse the open quietly instead of ending the process with a
  // report.
  EXPECT_FALSE(h.Open(4, 0, kNormal));
}

struct NameCase {
  const char* name;
  const wchar_t* path;
  const wchar_t* expected;
};

// A trailing separator leaves an empty name here, whereas a stream path ignores it
// (DoubledSeparators above). Both kinds of slash count as separators.
constexpr NameCase kNameCases[] = {
    {"File", L"C:\\dir\\file.txt", L"file.txt"},
    {"ForwardSlash", L"C:\\dir/x.txt", L"x.txt"},
    {"TrailingSeparator", L"C:\\dir\\", L""},
    {"NoSeparator", L"name", L"name"},
    {"Empty", L"", L""},
};

class NameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(NameTest, TheTextAfterTheLastSeparator) {
  EXPECT_EQ(FileHandle(GetParam().path).GetName(), GetParam().expected);
  EXPECT_EQ(FolderHandle(GetParam().path).GetName(), GetParam().expected);
  EXPECT_EQ(SymlinkHandle(GetParam().path).GetName(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Paths, NameTest, ::testing::ValuesIn(kNameCases),
                         [](const ::testing::TestParamInfo<NameCase>& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// Open and the closed state, for files and streams alike

struct FamilyCase {
  const char* name;
  int32_t kind;
};

constexpr FamilyCase kFamilyCases[] = {{"File", 1}, {"Stream", 5}};

// Runs each test body once for a file and once for a stream. "item" is the name the system uses,
// for checking on disk; "handlePath" is the text the handle is made from. For a stream these are
// base.txt:s and base.txt\s, for a file they are the same.
class OpenTest : public HandleTest, public ::testing::WithParamInterface<FamilyCase> {
 protected:
  // The item a handle of the kind addresses, and the text to make it from.
  void SetUp() override {
    base = P(L"base.txt");
    if (GetParam().kind == 5) {
      // Only the host file is made, not the stream, so in both families the item is still missing
      // when a test starts. The delete test reads this text back to see that the host's own data
      // survives.
      ASSERT_TRUE(WriteFileBytes(base, "unnamed data"));
      item = base + L":s";
      handlePath = base + L"\\s";
    } else {
      item = base;
      handlePath = base;
    }
  }
  std::shared_ptr<SyncHandle> Make() { return CreateSyncHandleForPath(handlePath, GetParam().kind); }
  std::wstring base, item, handlePath;
};

TEST_P(OpenTest, AppendModeWritesAfterTheExistingContent) {
  ASSERT_TRUE(WriteFileBytes(item, "abc"));
  std::shared_ptr<SyncHandle> h = Make();
  ASSERT_TRUE(h->Open(9, 0, kNormal)) << h->LastError();
  // Position belongs to StreamHandle alone. For a file the cast gives null and the check is
  // skipped; the content read at the end covers both.
  if (auto* stream = dynamic_cast<StreamHandle*>(h.get())) {
    EXPECT_EQ(stream->Position(), 3u);
  }
  // Mode 9 starts at the end of the content: 3 after "abc", then 5 after "de" and 6 after "f".
  EXPECT_EQ(h->Write("de", 2), 2u);
  EXPECT_EQ(h->Write("f", 1), 1u);
  if (auto* stream = dynamic_cast<StreamHandle*>(h.get())) {
    EXPECT_EQ(stream->Position(), 6u);
  }
  h->Close();
  EXPECT_EQ(ReadFileBytes(item).value_or("<none>"), "abcdef");
}

TEST_P(OpenTest, CreateModeEmptiesAnExistingItem) {
  ASSERT_TRUE(WriteFileBytes(item, "old content"));
  std::shared_ptr<SyncHandle> h = Make();
  // Opening in mode 7 is enough to drop the old content; nothing is written before the close.
  ASSERT_TRUE(h->Open(7, 0, kNormal));
  EXPECT_EQ(h->Mode(), 7);
  h->Close();
  // The placeholder tells a missing item from an empty one. With "" as the fallback, a deleted
  // item would pass as well.
  EXPECT_EQ(ReadFileBytes(item).value_or("<none>"), "");
}

TEST_P(OpenTest, AFailedOpenKeepsTheModeAndTheError) {
  std::shared_ptr<SyncHandle> h = Make();
  EXPECT_FALSE(h->Open(4, 0, kNormal));
  EXPECT_FALSE(h->IsOpen());
  // The mode of the attempt is kept although nothing is open, so Mode() alone does not tell
  // whether the object is open; IsOpen() does.
  EXPECT_EQ(h->Mode(), 4);
  EXPECT_EQ(h->LastError(), static_cast<uint32_t>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(h->GetSize(), 0u);

  // Operations on the closed object answer false or 0 and record nothing.
  char buffer[4];
  EXPECT_EQ(h->Read(buffer, 4), 0u);
  EXPECT_EQ(h->Write("x", 1), 0u);
  EXPECT_FALSE(h->ReadAt(buffer, 1, 0));
  EXPECT_FALSE(h->WriteAt("x", 1, 0));
  EXPECT_FALSE(h->Seek(1));
  EXPECT_FALSE(h->SetEndOfFile(1));
  EXPECT_FALSE(h->Flush());
  EXPECT_FALSE(h->IsDeletePending());
  // Still the error of the failed open: neither GetSize nor the calls on the closed object may
  // overwrite it, or the caller would lose the reason for the failure.
  EXPECT_EQ(h->LastError(), static_cast<uint32_t>(ERROR_FILE_NOT_FOUND));
  EXPECT_FALSE(PathExists(item));

  // Close resets the error and the mode even though the open never succeeded. Whoever needs the
  // error has to read it before closing.
  h->Close();
  EXPECT_EQ(h->LastError(), 0u);
  EXPECT_EQ(h->Mode(), -1);
  h->Close();  // closing a closed object is fine
}

// Takes over SetUp and Make from OpenTest. gtest does not pass on an instantiation to a derived
// suite, so this one has its own further down.
class InvalidModeTest : public OpenTest {};

// A mode outside the table is refused before the table is read.
TEST_P(InvalidModeTest, OpenRefusesModesOutsideTheTable) {
  // 0 and 10 are used as modes elsewhere in these tests, so -1 and 11 are the nearest values
  // outside. The two extremes would show a range check that is done on a narrowed or shifted
  // value.
  for (int32_t mode : {-1, 11, 12, 1000, INT32_MIN, INT32_MAX}) {
    std::shared_ptr<SyncHandle> h = Make();
    EXPECT_FALSE(h->Open(mode, 0, kNormal)) << mode;
    EXPECT_FALSE(h->IsOpen());
    EXPECT_EQ(h->LastError(), static_cast<uint32_t>(ERROR_INVALID_PARAMETER)) << mode;
    EXPECT_EQ(h->Mode(), mode);
    // The refused mode is now stored in the object, so IsWritableMode has to cope with a value
    // outside the table too and answer false.
    EXPECT_FALSE(h->IsWritableMode());
    EXPECT_FALSE(PathExists(item));
  }
}

TEST_P(OpenTest, ReadsUpToTheCountAndReadAtNeedsTheWholeCount) {
  ASSERT_TRUE(WriteFileBytes(item, "0123456789"));
  std::shared_ptr<SyncHandle> h = Make();
  ASSERT_TRUE(h->Open(4, 0, kNormal));
  EXPECT_EQ(ReadAll(*h, 4), "0123");
  // Six of the ten bytes are left, so a request for 100 gives six. The next read gives nothing and
  // the error stays 0: reaching the end is not a failure for Read.
  EXPECT_EQ(ReadAll(*h, 100), "456789");
  EXPECT_EQ(ReadAll(*h, 1), "");
  EXPECT_EQ(h->LastError(), 0u);

  // Zeroed and larger than the three bytes read into it, so the text is terminated for the string
  // comparison.
  char buffer[8] = {};
  EXPECT_TRUE(h->ReadAt(buffer, 3, 2));
  EXPECT_STREQ(buffer, "234");
  // From offset 8 only two of the four bytes exist. Read would return the two; ReadAt answers
  // false and sets ERROR_NOT_FOUND.
  EXPECT_FALSE(h->ReadAt(buffer, 4, 8));  // past the end
  EXPECT_EQ(h->LastError(), static_cast<uint32_t>(ERROR_NOT_FOUND));
  EXPECT_EQ(h->GetSize(), 10u);
}

TEST_P(OpenTest, SetEndOfFileNeedsAWritableModeAndKeepsThePointer) {
  ASSERT_TRUE(WriteFileBytes(item, "0123456789"));
  std::shared_ptr<SyncHandle> h = Make();
  ASSERT_TRUE(h->Open(1, 0, kNormal));
  // The pointer is set to 8 and the new end to 4 on purpose. The system call cuts at the file
  // pointer, so code that did not move it to the given size first would leave 8 bytes instead of
  // 4.
  EXPECT_TRUE(h->Seek(8));
  EXPECT_TRUE(h->SetEndOfFile(4));
  EXPECT_EQ(h->GetSize(), 4u);
  EXPECT_TRUE(h->Flush());
  h->Close();
  EXPECT_EQ(ReadFileBytes(item).value_or(""), "0123");

  // The same object is opened again after its close, this time in a read mode.
  ASSERT_TRUE(h->Open(4, 0, kNormal));
  bool shrunk = h->SetEndOfFile(1);
  if (GetParam().kind == 5) {
    // A stream in a read mode refuses before asking the system.
    EXPECT_FALSE(shrunk);
    EXPECT_EQ(h->LastError(), 0u);
  } else {
    // A file asks, and the read-only handle is refused.
    EXPECT_FALSE(shrunk);
    EXPECT_NE(h->LastError(), 0u);
  }
  EXPECT_EQ(h->GetSize(), 4u);
}

TEST_P(OpenTest, WriteInAReadMode) {
  ASSERT_TRUE(WriteFileBytes(item, "keep"));
  std::shared_ptr<SyncHandle> h = Make();
  ASSERT_TRUE(h->Open(4, 0, kNormal));
  EXPECT_EQ(h->Write("x", 1), 0u);
  EXPECT_FALSE(h->WriteAt("x", 1, 0));
  if (GetParam().kind == 5) {
    EXPECT_EQ(h->LastError(), 0u);  // never reached WriteFile
  } else {
    // For a file the write is passed on to the system, which refuses it because the handle was
    // opened without write access.
    EXPECT_EQ(h->LastError(), static_cast<uint32_t>(ERROR_ACCESS_DENIED));
  }
  h->Close();
  EXPECT_EQ(ReadFileBytes(item).value_or(""), "keep");
}

// The last owner's release closes the system handle.
TEST_P(OpenTest, TheLastOwnerClosesTheHandle) {
  std::shared_ptr<SyncHandle> h = Make();
  ASSERT_TRUE(h->Open(7, 0, kNormal));
  std::shared_ptr<SyncHandle> second = h;
  h.reset();
  // One of two owners is gone, so the system handle has to be open still and the write below has
  // to work.
  EXPECT_FALSE(NoHandleOpen(item));
  EXPECT_EQ(second->Write("data", 4), 4u);
  second.reset();
  // Nobody called Close. Dropping the last shared_ptr has to be enough for others to open the item
  // exclusively.
  EXPECT_TRUE(NoHandleOpen(item));
  EXPECT_EQ(ReadFileBytes(item).value_or(""), "data");
}

TEST_P(OpenTest, DeleteRemovesOnlyTheItem) {
  ASSERT_TRUE(WriteFileBytes(item, "x"));
  std::shared_ptr<SyncHandle> h = Make();
  EXPECT_TRUE(h->Delete(false));
  EXPECT_FALSE(PathExists(item));
  if (GetParam().kind == 5) {
    EXPECT_EQ(ReadFileBytes(base).value_or(""), "unnamed data");
  }
  // Deleting a missing item is a failure with its own error, not a silent success.
  EXPECT_FALSE(h->Delete(false));
  EXPECT_EQ(h->LastError(), static_cast<uint32_t>(ERROR_FILE_NOT_FOUND));
}

TEST_P(OpenTest, DeletePendingIsAskedOfTheOpenHandle) {
  ASSERT_TRUE(WriteFileBytes(item, "x"));
  std::shared_ptr<SyncHandle> h = Make();
  // The flag is scripted here because Wine does not report it, which lets the test check both
  // answers on either platform.
  FakeNtQuery fake;
  fake.deletePending = true;
  EXPECT_FALSE(h->IsDeletePending());  // closed: no query
  EXPECT_TRUE(fake.Classes().empty());
  ASSERT_TRUE(h->Open(0, 0, kNormal));
  EXPECT_TRUE(h->IsDeletePending());
  fake.deletePending = false;
  EXPECT_FALSE(h->IsDeletePending());
  // Exactly two queries, one for each call on the open handle. The answer is asked anew each time
  // and not remembered, and the call on the closed object adds none.
  EXPECT_EQ(fake.Classes(), (std::vector<ULONG>{kFileStandardInformationClass, kFileStandardInformationClass}));
}

INSTANTIATE_TEST_SUITE_P(Family, OpenTest, ::testing::ValuesIn(kFamilyCases),
                         [](const ::testing::TestParamInfo<FamilyCase>& info) { return info.param.name; });
INSTANTIATE_TEST_SUITE_P(Family, InvalidModeTest, ::testing::ValuesIn(kFamilyCases),
                         [](const ::testing::TestParamInfo<FamilyCase>& info) { return info.param.name; });

// The log's deleted-while-open check on the platform itself: Windows reports
// the mark; Wine never does, which must read as not pending.
TEST_F(HandleTest, RealDeletePendingOfAFileHandle) {
  const std::wstring path = P(L"log.txt");
  std::shared_ptr<SyncHandle> log = CreateSyncHandleForPath(path, 1);
  ASSERT_TRUE(log->Open(9, 0, kNormal));
  EXPECT_FALSE(log->IsDeletePending());
  EXPECT_TRUE(DeleteFileW(path.c_str()));  // the handle shares delete
  EXPECT_EQ(log->IsDeletePending(), !IsRunningUnderWine());
}

// ---------------------------------------------------------------------------
// The stream position follows the file pointer

TEST_F(HandleTest, StreamPositionFollowsSeekReadAtAndWriteAt) {
  const std::wstring base = P(L"file.txt");
  ASSERT_TRUE(WriteStreamBytes(base, L"s", ""));
  std::shared_ptr<SyncHandle> h = CreateSyncHandleForPath(base + L"\\s", 5);
  auto* stream = dynamic_cast<StreamHandle*>(h.get());
  // Mode 1 allows reading and writing through one handle, which this test needs as it switches
  // between the two.
  ASSERT_TRUE(h->Open(1, 0, kNormal));
  EXPECT_EQ(h->Write("0123456789", 10), 10u);
  EXPECT_EQ(stream->Position(), 10u);

  // Seek, then read on from there.
  EXPECT_TRUE(h->Seek(2));
  EXPECT_EQ(stream->Position(), 2u);
  EXPECT_EQ(ReadAll(*h, 3), "234");
  EXPECT_EQ(stream->Position(), 5u);
  EXPECT_EQ(ReadAll(*h, 2), "56");

  // Write at an offset, then write on after it.
  EXPECT_TRUE(h->WriteAt("XY", 2, 3));
  EXPECT_EQ(stream->Position(), 5u);
  EXPECT_EQ(h->Write("Z", 1), 1u);
  EXPECT_EQ(stream->Position(), 6u);
  EXPECT_EQ(ReadAll(*h, 2), "67");

  // Read at an offset, then read on after it.
  char buffer[4] = {};
  // The offset read moves the pointer as well: two bytes from 0 leave it at 2, so the next three
  // bytes are "2XY". Code that mixes ReadAt with Read has to seek back first.
  EXPECT_TRUE(h->ReadAt(buffer, 2, 0));
  EXPECT_EQ(stream->Position(), 2u);
  EXPECT_EQ(ReadAll(*h, 3), "2XY");

  // A ReadAt that runs out leaves the position where the pointer stopped.
  EXPECT_FALSE(h->ReadAt(buffer, 4, 8));
  EXPECT_EQ(stream->Position(), 10u);
  EXPECT_EQ(ReadAll(*h, 1), "");
  h->Close();
  // Close sets the position back to 0. The raw pointer can still be used here because h keeps the
  // object alive.
  EXPECT_EQ(stream->Position(), 0u);
  EXPECT_EQ(ReadStreamBytes(base, L"s").value_or(""), "012XYZ6789");
}

TEST_F(HandleTest, StreamWriteAtNeedsAWritableModeAndACount) {
  const std::wstring base = P(L"file.txt");
  ASSERT_TRUE(WriteStreamBytes(base, L"s", "abc"));
  std::shared_ptr<SyncHandle> h = CreateSyncHandleForPath(base + L"\\s", 5);
  ASSERT_TRUE(h->Open(6, 0, kNormal));
  // A count of zero makes WriteAt answer false, just like a failure, and Write answer 0. Neither
  // changes the content.
  EXPECT_FALSE(h->WriteAt("x", 0, 1));
  EXPECT_EQ(h->Write("x", 0), 0u);
  EXPECT_TRUE(h->WriteAt("x", 1, 1));
  h->Close();
  // Only the byte at offset 1 was replaced, so mode 6 keeps the existing content where mode 7
  // would empty it.
  EXPECT_EQ(ReadStreamBytes(base, L"s").value_or(""), "axc");
}

// A stream past 4 GiB reports its whole size (the file is sparse).
TEST_F(HandleTest, StreamSizeIsNotCutTo32Bits) {
  const std::wstring base = P(L"file.txt");
  ASSERT_TRUE(WriteStreamBytes(base, L"big", "x"));
  std::shared_ptr<SyncHandle> h = CreateSyncHandleForPath(base + L"\\big", 5);
  ASSERT_TRUE(h->Open(1, 0, kNormal));
  // 4 GiB plus 5 bytes. Cut to 32 bits, the size would come back as 5.
  ASSERT_TRUE(h->SetEndOfFile(0x100000005ull));
  h->Close();
  // Asked after the close, so a closed object still finds the size through its path.
  EXPECT_EQ(h->GetSize(), 0x100000005ull);
  // A missing stream has size 0 as well, so a size of 0 does not prove that the stream exists.
  EXPECT_EQ(CreateSyncHandleForPath(base + L"\\missing", 5)->GetSize(), 0u);
}

// ---------------------------------------------------------------------------
// Files: Create, the read-only retry, modification time

TEST_F(HandleTest, CreateMakesAnEmptyFileAndEmptiesAnExistingOne) {
  const std::wstring path = P(L"made.txt");
  std::shared_ptr<SyncHandle> h = CreateSyncHandleForPath(path, 1);
  EXPECT_TRUE(h->Create());
  EXPECT_FALSE(h->IsOpen());
  EXPECT_EQ(ReadFileBytes(path).value_or("<none>"), "");
  ASSERT_TRUE(WriteFileBytes(path, "content"));
  // Create succeeds on an existing file and wipes its content, so it cannot be used to ask whether
  // the file is there.
  EXPECT_TRUE(h->Create());
  EXPECT_EQ(ReadFileBytes(path).value_or("<none>"), "");

  // A file handle does not make missing parent folders; the folder kind does, see
  // FolderCreateMakesEveryMissingLevel.
  std::shared_ptr<SyncHandle> nowhere = CreateSyncHandleForPath(P(L"no\\such\\dir.txt"), 1);
  EXPECT_FALSE(nowhere->Create());
  EXPECT_EQ(nowhere->LastError(), static_cast<uint32_t>(ERROR_PATH_NOT_FOUND));
}

class ReadOnlyRetryTest : public HandleTest, public ::testing::WithParamInterface<int32_t> {};

// A writable open refused because of the read-only attribute clears it and
// opens again. Root (as the tests run under Wine) is never refused.
TEST_P(ReadOnlyRetryTest, ClearsTheAttributeAndOpens) {
  const std::wstring path = P(L"ro.txt");
  ASSERT_TRUE(WriteFileBytes(path, "ro"));
  ASSERT_TRUE(SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY));
  // Tries the very access that the handle will ask for. The share value 7 is read, write and
  // delete together, so only the attribute can be what refuses it.
  HANDLE probe = CreateFileW(path.c_str(), GENERIC_WRITE, 7, nullptr, OPEN_EXISTING, kNormal, nullptr);
  if (probe != INVALID_HANDLE_VALUE) {
    CloseHandle(probe);
    // Windows does not delete a read-only file, so the attribute is taken off before the temporary
    // folder is cleaned up.
    SetFileAttributesW(path.c_str(), kNormal);
    GTEST_SKIP() << "this user may write read-only files, so the refusal never happens";
  }
  std::shared_ptr<SyncHandle> h = CreateSyncHandleForPath(path, 1);
  EXPECT_TRUE(h->Open(GetParam(), 0, kNormal)) << h->LastError();
  // The attribute stays off after the open; it is not put back.
  EXPECT_EQ(GetFileAttributesW(path.c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
}

INSTANTIATE_TEST_SUITE_P(WritableModes, ReadOnlyRetryTest, ::testing::Values(1, 6, 7, 9, 10));

TEST_F(HandleTest, ReadModeNeverTouchesTheReadOnlyAttribute) {
  const std::wstring path = P(L"ro.txt");
  ASSERT_TRUE(WriteFileBytes(path, "ro"));
  ASSERT_TRUE(SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY));
  std::shared_ptr<SyncHandle> h = CreateSyncHandleForPath(path, 1);
  EXPECT_TRUE(h->Open(0, 0, kNormal));
  EXPECT_NE(GetFileAttributesW(path.c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
  h->Close();
  SetFileAttributesW(path.c_str(), kNormal);
}

TEST_F(HandleTest, ModificationTimeNeedsTheExactName) {
  const std::wstring path = P(L"dated.txt");
  ASSERT_TRUE(WriteFileBytes(path, "d"));
  FILETIME when;
  UnixTimeToFileTime(1600000000, when);
  // The right to write attributes is all that SetFileTime needs. The two null arguments leave the
  // creation and access times alone.
  HANDLE f = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, 7, nullptr, OPEN_EXISTING, kNormal, nullptr);
  ASSERT_TRUE(SetFileTime(f, nullptr, nullptr, &when));
  CloseHandle(f);

  EXPECT_EQ(CreateSyncHandleForPath(path, 1)->GetModificationTime(), 1600000000);
  // Differs from the real name only in the case of one letter. An ordinary lookup on Windows would
  // find the file, but here a different spelling counts as missing and gives 0.
  EXPECT_EQ(CreateSyncHandleForPath(P(L"Dated.txt"), 1)->GetModificationTime(), 0);
  EXPECT_EQ(CreateSyncHandleForPath(P(L"missing.txt"), 1)->GetModificationTime(), 0);
  // Streams answer -1, which keeps "has no time of its own" apart from the 0 of a file that was
  // not found.
  EXPECT_EQ(CreateSyncHandleForPath(path + L"\\s", 5)->GetModificationTime(), -1);
  EXPECT_GT(CreateSyncHandleForPath(temp.Path(), 2)->GetModificationTime(), 0);
}

// ---------------------------------------------------------------------------
// CopyFrom

enum class Source { kFile, kStream, kMissingStream, kFolder };

struct CopyCase {
  const char* name;
  int32_t destinationKind;
  int32_t sourceKind;
  Source source;
  bool answer;
  const char* destination;  // content afterwards; null: does not exist
};

// The answer and the destination are checked separately because a failed copy can leave something
// behind. A missing source stream, and a folder or link as the source of a stream, leave an empty
// destination; a source kind that a file refuses leaves none. Kind 4 is refused by a file but
// copied by a stream.
constexpr CopyCase kCopyCases[] = {
    {"FileByCopy", 1, 1, Source::kFile, true, "file content"},
    {"FileFromStream", 1, 5, Source::kStream, true, "stream content"},
    {"FileFromMissingStream", 1, 5, Source::kMissingStream, false, ""},
    {"FileRefusesFolderKind", 1, 2, Source::kFolder, false, nullptr},
    {"FileRefusesFileAliasKind", 1, 4, Source::kFile, false, nullptr},
    {"StreamByCopy", 5, 1, Source::kFile, true, "file content"},
    {"StreamFromStream", 5, 5, Source::kStream, true, "stream content"},
    {"StreamFromFileAlias", 5, 4, Source::kFile, true, "file content"},
    {"StreamFromFolderIsLeftEmpty", 5, 2, Source::kFolder, false, ""},
    {"StreamFromSymlinkIsLeftEmpty", 5, 3, Source::kFile, false, ""},
};

class CopyTest : public HandleTest, public ::testing::WithParamInterface<CopyCase> {};

TEST_P(CopyTest, CopiesByKind) {
  const CopyCase& c = GetParam();
  const std::wstring sourceFile = P(L"source.txt");
  ASSERT_TRUE(WriteFileBytes(sourceFile, "file content"));
  ASSERT_TRUE(WriteStreamBytes(sourceFile, L"meta", "stream content"));
  ASSERT_TRUE(CreateFolders(P(L"folder")));
  std::wstring source;
  switch (c.source) {
    case Source::kFile: source = sourceFile; break;
    // CopyFrom takes a source stream in the handle form, file\stream. The colon form is used in
    // this test only to read the result from disk.
    case Source::kStream: source = sourceFile + L"\\meta"; break;
    case Source::kMissingStream: source = sourceFile + L"\\none"; break;
    case Source::kFolder: source = P(L"folder"); break;
  }
  const std::wstring destinationFile = P(L"destination.txt");
  std::wstring destination = destinationFile;
  std::wstring handlePath = destinationFile;
  if (c.destinationKind == 5) {
    ASSERT_TRUE(WriteFileBytes(destinationFile, "base"));
    destination = destinationFile + L":copy";
    handlePath = destinationFile + L"\\copy";
  }
  std::shared_ptr<SyncHandle> h = CreateSyncHandleForPath(handlePath, c.destinationKind);
  EXPECT_EQ(h->CopyFrom(source, c.sourceKind), c.answer);
  // CopyFrom opens what it needs by itself and has to leave the object closed, whether it
  // succeeded or not.
  EXPECT_FALSE(h->IsOpen());
  std::optional<std::string> content = ReadFileBytes(destination);
  if (c.destination == nullptr) {
    EXPECT_FALSE(content.has_value());
  } else {
    EXPECT_EQ(content.value_or("<none>"), c.destination);
  }
  // The source must not stay open either, and this is checked for the failing rows too.
  EXPECT_TRUE(NoHandleOpen(sourceFile));
}

INSTANTIATE_TEST_SUITE_P(Kinds, CopyTest, ::testing::ValuesIn(kCopyCases),
                         [](const ::testing::TestParamInfo<CopyCase>& info) { return info.param.name; });

TEST_F(HandleTest, CopyByKindOneOverwritesAndRecordsTheError) {
  const std::wstring destination = P(L"destination.txt");
  // The old text is longer than the new one, so a copy that did not cut the file would leave a
  // visible tail.
  ASSERT_TRUE(WriteFileBytes(destination, "old and longer"));
  ASSERT_TRUE(WriteFileBytes(P(L"source.txt"), "new"));
  std::shared_ptr<SyncHandle> h = CreateSyncHandleForPath(destination, 1);
  EXPECT_TRUE(h->CopyFrom(P(L"source.txt"), 1));
  EXPECT_EQ(ReadFileBytes(destination).value_or(""), "new");
  EXPECT_FALSE(h->CopyFrom(P(L"missing.txt"), 1));
  // The source is what is missing, but the error is recorded on the destination object, the one
  // the caller holds.
  EXPECT_EQ(h->LastError(), static_cast<uint32_t>(ERROR_FILE_NOT_FOUND));
}

// ---------------------------------------------------------------------------
// RemoveStreams

TEST_F(HandleTest, RemoveStreamsDeletesTheListedStreamsAndKeepsTheData) {
  const std::wstring path = P(L"file.vxln");
  ASSERT_TRUE(WriteFileBytes(path, "unnamed"));
  ASSERT_TRUE(WriteStreamBytes(path, L"a", "1"));
  ASSERT_TRUE(WriteStreamBytes(path, L"b", "22"));
  ASSERT_TRUE(WriteStreamBytes(path, L"empty", ""));
  FakeNtQuery fake;
  // The listing includes the unnamed stream, as the system's own does. It has to be passed over,
  // because it is the file's content.
  fake.streamRecords = vantrel::test::BuildStreamRecords(
      {{L"::$DATA", 7}, {vantrel::test::NamedStream(L"a"), 1}, {vantrel::test::NamedStream(L"b"), 2},
       {vantrel::test::NamedStream(L"empty"), 0}});
  EXPECT_TRUE(CreateSyncHandleForPath(path, 1)->RemoveStreams());
  EXPECT_FALSE(PathExists(path + L":a"));
  EXPECT_FALSE(PathExists(path + L":b"));
  EXPECT_TRUE(PathExists(path + L":empty"));  // size 0 is not listed
  EXPECT_EQ(ReadFileBytes(path).value_or(""), "unnamed");
}

TEST_F(HandleTest, RemoveStreamsGoesOnPastAFailure) {
  const std::wstring path = P(L"file.txt");
  ASSERT_TRUE(WriteStreamBytes(path, L"b", "2"));
  FakeNtQuery fake;
  // The stream that does not exist comes first. Its delete fails and makes the answer false, but
  // "b" after it must be removed all the same.
  fake.streamRecords = vantrel::test::BuildStreamRecords(
      {{vantrel::test::NamedStream(L"gone"), 1}, {vantrel::test::NamedStream(L"b"), 1}});
  EXPECT_FALSE(CreateSyncHandleForPath(path, 1)->RemoveStreams());
  EXPECT_FALSE(PathExists(path + L":b"));
}

TEST_F(HandleTest, RemoveStreamsWithoutAListing) {
  // A missing item cannot be listed: nothing to do.
  EXPECT_TRUE(CreateSyncHandleForPath(P(L"missing"), 1)->RemoveStreams());
  // Streams and the base class have no streams of their own.
  EXPECT_FALSE(CreateSyncHandleForPath(P(L"x\\s"), 5)->RemoveStreams());

  // The platform's own listing: Windows lists and deletes; Wine cannot list,
  // which counts as nothing to delete.
  const std::wstring path = P(L"file.txt");
  ASSERT_TRUE(WriteStreamBytes(path, L"notes", "12345"));
  EXPECT_TRUE(CreateSyncHandleForPath(path, 1)->RemoveStreams());
  // Removed where the platform can list streams, still there under Wine. RemoveStreams answers
  // true in both cases, so true does not prove that no stream is left.
  EXPECT_EQ(PathExists(path + L":notes"), IsRunningUnderWine());
}

// ---------------------------------------------------------------------------
// Folders and links

TEST_F(HandleTest, FolderCreateMakesEveryMissingLevel) {
  const std::wstring path = P(L"a\\b\\c");
  std::shared_ptr<SyncHandle> h = CreateSyncHandleForPath(path, 2);
  EXPECT_TRUE(h->Create());
  EXPECT_NE(GetFileAttributesW(path.c_str()) & FILE_ATTRIBUTE_DIRECTORY, 0u);
  EXPECT_TRUE(h->Create());  // already there

  ASSERT_TRUE(WriteFileBytes(P(L"file"), "f"));
  // The parent is a file, so the missing level cannot be made. Only a non-zero error is asked for,
  // not a particular one.
  std::shared_ptr<SyncHandle> blocked = CreateSyncHandleForPath(P(L"file\\sub"), 2);
  EXPECT_FALSE(blocked->Create());
  EXPECT_NE(blocked->LastError(), 0u);
}

// A path written with '/' makes its missing levels as well (they used to
// fail with error 3).
TEST_F(HandleTest, FolderCreateTakesSlashesAsSeparators) {
  const std::wstring path = P(L"s/t/u");
  std::shared_ptr<SyncHandle> h = CreateSyncHandleForPath(path, 2);
  EXPECT_TRUE(h->Create()) << h->LastError();
  EXPECT_NE(GetFileAttributesW(P(L"s\\t\\u").c_str()) & FILE_ATTRIBUTE_DIRECTORY, 0u);
}

// CreateDirectoryW answers "already exists" for a file too; that used to
// count as the folder being there.
TEST_F(HandleTest, FolderCreateOnAFileFails) {
  ASSERT_TRUE(WriteFileBytes(P(L"file"), "content"));
  // A separator at the end does not make the file a folder: both spellings have to fail with the
  // same error.
  for (const std::wstring& spelling : {P(L"file"), P(L"file") + L"\\"}) {
    std::shared_ptr<SyncHandle> h = CreateSyncHandleForPath(spelling, 2);
    EXPECT_FALSE(h->Create()) << vantrel::test::Utf8FromWide(spelling);
    EXPECT_EQ(h->LastError(), static_cast<uint32_t>(ERROR_ALREADY_EXISTS));
  }
  EXPECT_EQ(ReadFileBytes(P(L"file")).value_or("<gone>"), "content");
}

TEST_F(HandleTest, FolderDeleteIsRecursiveOnlyWhenAsked) {
  const std::wstring path = P(L"tree");
  ASSERT_TRUE(CreateFolders(path + L"\\sub"));
  ASSERT_TRUE(WriteFileBytes(path + L"\\sub\\f.txt", "f"));
  std::shared_ptr<SyncHandle> h = CreateSyncHandleForPath(path, 2);
  // Without the recursive flag a folder that is not empty is refused as a whole, and the file deep
  // inside stays.
  EXPECT_FALSE(h->Delete(false));
  EXPECT_EQ(h->LastError(), static_cast<uint32_t>(ERROR_DIR_NOT_EMPTY));
  EXPECT_TRUE(PathExists(path + L"\\sub\\f.txt"));
  EXPECT_TRUE(h->Delete(true));
  EXPECT_FALSE(PathExists(path));

  ASSERT_TRUE(CreateFolders(path));
  EXPECT_TRUE(h->Delete(false));
  EXPECT_FALSE(PathExists(path));
}

TEST_F(HandleTest, FolderAndLinkHandlesNeverOpen) {
  for (int32_t kind : {2, 3}) {
    // The path is a folder that exists, so the refusals below come from the kind of the handle and
    // not from a missing item.
    std::shared_ptr<SyncHandle> h = CreateSyncHandleForPath(temp.Path(), kind);
    EXPECT_FALSE(h->Open(8, 0, kNormal));
    EXPECT_FALSE(h->IsOpen());
    char buffer[4];
    EXPECT_EQ(h->Read(buffer, 4), 0u);
    EXPECT_FALSE(h->Seek(0));
    EXPECT_FALSE(h->Flush());
    EXPECT_EQ(h->GetSize(), 0u);
    EXPECT_FALSE(h->CopyFrom(temp.Path(), 1));
  }
}

TEST_F(HandleTest, SymlinkHandleKeepsItsTargetAndCreatesNothing) {
  const std::wstring path = P(L"link");
  std::shared_ptr<SyncHandle> h = CreateSyncHandleForPath(path, 3);
  auto* link = dynamic_cast<SymlinkHandle*>(h.get());
  ASSERT_NE(link, nullptr);
  const wchar_t* target = L"C:\\target\\folder";
  // The count is ignored. A link handle takes the data as zero-terminated wide text and returns
  // its length in characters, here 16 although 0 was passed. Text without a terminator must
  // therefore not be handed to it.
  EXPECT_EQ(h->Write(target, 0), wcslen(target));
  EXPECT_EQ(link->Target(), target);
  // Null clears the target and gives 0, whatever the count says.
  EXPECT_EQ(h->Write(nullptr, 99), 0u);
  EXPECT_EQ(link->Target(), L"");
  // Create answers true without making anything on disk, so its answer does not mean that a link
  // exists.
  EXPECT_TRUE(h->Create());
  EXPECT_FALSE(PathExists(path));
  EXPECT_FALSE(h->WriteAt(target, 4, 0));
}

// Deleting a folder handle whose tree holds a folder link removes the link,
// never what it points to.
TEST_F(HandleTest, RecursiveFolderDeleteLeavesALinksTargetWhole) {
  const std::wstring outside = P(L"outside");
  const std::wstring tree = P(L"tree");
  ASSERT_TRUE(CreateFolders(outside));
  ASSERT_TRUE(WriteFileBytes(outside + L"\\keep.txt", "keep"));
  ASSERT_TRUE(CreateFolders(tree));
  if (!vantrel::test::MakeFolderLink(tree + L"\\link", outside)) GTEST_SKIP() << "folder links cannot be made here";
  // The answer is not checked: what counts is the file on the other side of the link.
  CreateSyncHandleForPath(tree, 2)->Delete(true);
  EXPECT_TRUE(PathExists(outside + L"\\keep.txt"));
  // Takes away a link that the delete may have left, before the temporary folder is cleaned up.
  vantrel::test::RemoveFolderLink(tree + L"\\link");
}

}  // namespace
