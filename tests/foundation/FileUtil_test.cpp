// Tests of the raw file layer on real files in a temporary folder: the open
// mode table, transfers, whole-file reads, forced and recursive deletion,
// FileInfo, the stream listing, the delete-pending query and the safe
// whole-file write.
//
// The stream listing and the delete-pending flag come from
// NtQueryInformationFile, which Wine does not serve (no stream list, never
// delete-pending): those paths are driven through the test hook with a fake
// that returns the records Windows would, and one real call each shows that
// the platform's answer is handled cleanly.
#include "foundation/FileUtil.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "foundation/Settings.h"
#include "support/FileWriter.h"
#include "support/NtQueryFake.h"
#include "support/TempFolder.h"

namespace {

using vantrel::test::BuildStreamRecords;
using vantrel::test::CreateFolders;
using vantrel::test::FakeNtQuery;
using vantrel::test::NamedStream;
using vantrel::test::StreamRecord;
using vantrel::test::IsRunningUnderWine;
using vantrel::test::PathExists;
using vantrel::test::ReadFileBytes;
using vantrel::test::TempFolder;
using vantrel::test::WriteFileBytes;

class FileUtilTest : public ::testing::Test {
 protected:
  std::wstring P(const std::wstring& name) const { return temp / name; }

  // Names in the temporary folder, for checking that nothing was left behind.
  std::vector<std::wstring> Entries() const {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((temp.Path() + L"\\*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return names;
    do {
      if (wcscmp(data.cFileName, L".") != 0 && wcscmp(data.cFileName, L"..") != 0) names.push_back(data.cFileName);
    } while (FindNextFileW(find, &data));
    FindClose(find);
    return names;
  }

  TempFolder temp;
};

// A file handle that closes itself.
struct OwnedFile {
  explicit OwnedFile(HANDLE handle) : h(handle) {}
  ~OwnedFile() { CloseFileHandle(&h); }
  OwnedFile(const OwnedFile&) = delete;
  OwnedFile& operator=(const OwnedFile&) = delete;
  bool valid() const { return h != INVALID_HANDLE_VALUE; }
  HANDLE h;
};

HANDLE OpenPlain(const std::wstring& path, DWORD access, DWORD disposition, DWORD share = 7) {
  return CreateFileW(path.c_str(), access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Two pages, the second inaccessible: a write from memory that runs into it
// fails inside the system call, which is how a failed write is staged.
class FaultingBuffer {
 public:
  FaultingBuffer() {
    base_ = static_cast<char*>(VirtualAlloc(nullptr, 2 * kPage, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    DWORD old = 0;
    if (base_) VirtualProtect(base_ + kPage, kPage, PAGE_NOACCESS, &old);
  }
  ~FaultingBuffer() {
    if (base_) VirtualFree(base_, 0, MEM_RELEASE);
  }
  // count bytes of which the last ones are inaccessible.
  const void* Data() const { return base_ + kPage - 100; }
  static constexpr uint64_t kCount = 200;

 private:
  static constexpr size_t kPage = 4096;
  char* base_ = nullptr;
};

// ---------------------------------------------------------------------------
// Open modes: the table itself and what each mode does to real files.

struct ModeCase {
  const char* name;
  int mode;
  DWORD access;
  DWORD disposition;
  DWORD flags;
  bool writable;
};

constexpr ModeCase kModeCases[] = {
    {"Mode0", 0, GENERIC_READ, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, false},
    {"Mode1", 1, GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS, FILE_FLAG_WRITE_THROUGH | FILE_ATTRIBUTE_NORMAL, true},
    {"Mode2", 2, GENERIC_READ, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, false},
    {"Mode3", 3, GENERIC_READ, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN | FILE_ATTRIBUTE_NORMAL, false},
    {"Mode4", 4, GENERIC_READ, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN | FILE_ATTRIBUTE_NORMAL, false},
    {"Mode5", 5, GENERIC_READ, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, false},
    {"Mode6", 6, GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, true},
    {"Mode7", 7, GENERIC_READ | GENERIC_WRITE, CREATE_ALWAYS, FILE_FLAG_SEQUENTIAL_SCAN | FILE_ATTRIBUTE_NORMAL, true},
    {"Mode8", 8, 0, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_ATTRIBUTE_NORMAL, false},
    {"Mode9", 9, GENERIC_WRITE, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, true},
    {"Mode10", 10, GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_ATTRIBUTE_NORMAL,
     true},
};

class OpenModeTest : public FileUtilTest, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(OpenModeTest, TableEntryAndBehaviourOnRealFiles) {
  const ModeCase& c = GetParam();
  const FileOpenModeEntry& entry = FileOpenMode[c.mode];
  EXPECT_EQ(entry.access, c.access);
  EXPECT_EQ(entry.disposition, c.disposition);
  EXPECT_EQ(entry.flags, c.flags);
  EXPECT_EQ(IsWritableOpenMode(c.mode), c.writable);

  // A missing file is created only by the OPEN_ALWAYS and CREATE_ALWAYS modes.
  const std::wstring missing = P(L"missing.txt");
  {
    OwnedFile f(OpenFileByMode(missing.c_str(), c.mode, FILE_ATTRIBUTE_NORMAL));
    bool creates = c.disposition != OPEN_EXISTING;
    EXPECT_EQ(f.valid(), creates);
    if (!creates) {
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    }
  }
  EXPECT_EQ(PathExists(missing), c.disposition != OPEN_EXISTING);

  // On an existing file: only CREATE_ALWAYS empties it; reads and writes
  // succeed exactly when the access allows them.
  const std::wstring existing = P(L"existing.txt");
  ASSERT_TRUE(WriteFileBytes(existing, "hello"));
  {
    OwnedFile f(OpenFileByMode(existing.c_str(), c.mode, FILE_ATTRIBUTE_NORMAL));
    ASSERT_TRUE(f.valid()) << GetLastError();
    char byte = 0;
    DWORD got = 0;
    bool read = ReadFile(f.h, &byte, 1, &got, nullptr) != FALSE;
    EXPECT_EQ(read, (c.access & GENERIC_READ) != 0);
    // Sharing read, write and delete: a second opener with any access coexists.
    OwnedFile other(OpenPlain(existing, GENERIC_READ | GENERIC_WRITE | DELETE, OPEN_EXISTING));
    EXPECT_TRUE(other.valid()) << GetLastError();
    DWORD written = 0;
    bool wrote = WriteFile(f.h, "!", 1, &written, nullptr) != FALSE;
    EXPECT_EQ(wrote, (c.access & GENERIC_WRITE) != 0);
  }
  std::string content = ReadFileBytes(existing).value_or("<unreadable>");
  if (c.disposition == CREATE_ALWAYS) {
    EXPECT_EQ(content, "!");
  } else if (c.access & GENERIC_WRITE) {
    // Read-write modes wrote after the byte they read; mode 9 at the start.
    EXPECT_EQ(content, (c.access & GENERIC_READ) ? "h!llo" : "!ello");
  } else {
    EXPECT_EQ(content, "hello");
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, OpenModeTest, ::testing::ValuesIn(kModeCases),
                         [](const ::testing::TestParamInfo<ModeCase>& info) { return info.param.name; });

TEST_F(FileUtilTest, BackupSemanticsModeOpensAFolder) {
  OwnedFile f(OpenFileByMode(temp.Path().c_str(), 8, FILE_ATTRIBUTE_NORMAL));
  EXPECT_TRUE(f.valid()) << GetLastError();
}

class InvalidModeTest : public FileUtilTest, public ::testing::WithParamInterface<int> {};

// A mode outside the table is refused before the table is read, and no file
// is created.
TEST_P(InvalidModeTest, RefusedWithInvalidParameter) {
  const std::wstring path = P(L"never.txt");
  SetLastError(0);
  HANDLE h = OpenFileByMode(path.c_str(), GetParam(), FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_FALSE(PathExists(path));
  EXPECT_FALSE(IsWritableOpenMode(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Modes, InvalidModeTest, ::testing::Values(-1, 11, 12, 31, 64, INT_MAX, INT_MIN));

// ---------------------------------------------------------------------------
// Transfers

struct ReadCase {
  const char* name;
  uint64_t count;
  uint64_t offset;
  uint32_t error;
  const char* bytes;  // what lands in the buffer
};

// From the 6-byte file "abcdef".
constexpr ReadCase kReadCases[] = {
    {"Whole", 6, 0, 0, "abcdef"},
    {"MoreThanTheFile", 10, 0, ERROR_NOT_FOUND, "abcdef"},
    {"Middle", 3, 2, 0, "cde"},
    {"RunsOverTheEnd", 4, 4, ERROR_NOT_FOUND, "ef"},
    {"AtTheEnd", 1, 6, ERROR_NOT_FOUND, ""},
    {"Nothing", 0, 3, 0, ""},
};

class ReadAtTest : public FileUtilTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(ReadAtTest, ReadsExactlyOrReportsTheEnd) {
  const ReadCase& c = GetParam();
  const std::wstring path = P(L"six.bin");
  ASSERT_TRUE(WriteFileBytes(path, "abcdef"));
  OwnedFile f(OpenFileByMode(path.c_str(), 0, 0));
  ASSERT_TRUE(f.valid());
  char buffer[16] = {};
  EXPECT_EQ(ReadFileAt(f.h, buffer, c.count, c.offset), c.error);
  EXPECT_EQ(std::string(buffer), c.bytes);
  if (c.offset == 0) {
    char again[16] = {};
    ASSERT_EQ(SetFilePosition(f.h, 0), 0u);
    EXPECT_EQ(ReadFileAll(f.h, again, c.count), c.error);
    EXPECT_EQ(std::string(again), c.bytes);
  }
}

INSTANTIATE_TEST_SUITE_P(Reads, ReadAtTest, ::testing::ValuesIn(kReadCases),
                         [](const ::testing::TestParamInfo<ReadCase>& info) { return info.param.name; });

TEST_F(FileUtilTest, ReadFileCountedStopsAtTheEndOrAFailure) {
  const std::wstring path = P(L"six.bin");
  ASSERT_TRUE(WriteFileBytes(path, "abcdef"));
  {
    OwnedFile f(OpenFileByMode(path.c_str(), 0, 0));
    char buffer[16] = {};
    uint32_t got = 99;
    EXPECT_TRUE(ReadFileCounted(f.h, buffer, 10, &got));
    EXPECT_EQ(got, 6u);
    EXPECT_STREQ(buffer, "abcdef");
  }
  {
    // Mode 9 has no read access: the first ReadFile fails.
    OwnedFile f(OpenFileByMode(path.c_str(), 9, 0));
    char buffer[16] = {};
    uint32_t got = 99;
    EXPECT_FALSE(ReadFileCounted(f.h, buffer, 10, &got));
    EXPECT_EQ(got, 0u);
  }
}

TEST_F(FileUtilTest, WritesAtOffsetsAndSetsTheEndWithoutMovingThePointer) {
  const std::wstring path = P(L"w.bin");
  ASSERT_TRUE(WriteFileBytes(path, "0123456789"));
  {
    OwnedFile f(OpenFileByMode(path.c_str(), 6, 0));
    ASSERT_TRUE(f.valid());
    EXPECT_EQ(WriteFileAt(f.h, "AB", 2, 3), 0u);  // pointer now at 5
    EXPECT_EQ(SetFileEndOfFile(f.h, 7), 0u);
    EXPECT_EQ(WriteFileAll(f.h, "xy", 2), 0u);   // lands at 5, not at the new end
    EXPECT_EQ(WriteFileAt(f.h, "Z", 1, 9), 0u);  // beyond the end: the gap is zeros
  }
  EXPECT_EQ(ReadFileBytes(path).value(), std::string("012ABxy\0\0Z", 10));
  uint64_t size = 12345;
  EXPECT_TRUE(GetFileSizeByPath(path.c_str(), &size));
  EXPECT_EQ(size, 10u);
  size = 12345;
  EXPECT_FALSE(GetFileSizeByPath(P(L"none").c_str(), &size));
  EXPECT_EQ(size, 12345u);
}

TEST_F(FileUtilTest, WriteFileAllReportsAShortWriteAsDiskFull) {
  // A non-blocking pipe with a tiny buffer takes fewer bytes than offered and
  // still reports success: exactly the short write of a full disk.
  const wchar_t* name = L"\\\\.\\pipe\\vantrel-fileutil-short-write";
  HANDLE server = CreateNamedPipeW(name, PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE | PIPE_NOWAIT, 1, 16, 16, 0, nullptr);
  ASSERT_NE(server, INVALID_HANDLE_VALUE) << GetLastError();
  OwnedFile serverOwner(server);
  OwnedFile client(OpenPlain(name, GENERIC_WRITE, OPEN_EXISTING, 0));
  ASSERT_TRUE(client.valid()) << GetLastError();
  DWORD mode = PIPE_NOWAIT;
  ASSERT_TRUE(SetNamedPipeHandleState(client.h, &mode, nullptr, nullptr));
  std::vector<char> data(100000, 'x');
  EXPECT_EQ(WriteFileAll(client.h, data.data(), data.size()), static_cast<uint32_t>(ERROR_DISK_FULL));
}

TEST_F(FileUtilTest, WriteFileAllPassesAFailedWriteOn) {
  const std::wstring path = P(L"fail.bin");
  OwnedFile f(OpenFileByMode(path.c_str(), 7, 0));
  ASSERT_TRUE(f.valid());
  FaultingBuffer faulting;
  uint32_t error = WriteFileAll(f.h, faulting.Data(), FaultingBuffer::kCount);
  EXPECT_NE(error, 0u);
  EXPECT_NE(error, static_cast<uint32_t>(ERROR_DISK_FULL));
}

// ---------------------------------------------------------------------------
// Whole-file reads

struct WholeCase {
  const char* name;
  std::string content;
};

const WholeCase kWholeCases[] = {
    {"Empty", std::string()},
    {"Text", "language=de\r\n"},
    {"BinaryWithNuls", std::string("\0\x01\xff\0z", 5)},
    {"LargerThanOneReadChunk", std::string(300000, 'q')},
};

class ReadWholeFileTest : public FileUtilTest, public ::testing::WithParamInterface<WholeCase> {};

TEST_P(ReadWholeFileTest, ReturnsTheContentWithATerminatingNul) {
  const std::wstring path = P(L"whole.bin");
  ASSERT_TRUE(WriteFileBytes(path, GetParam().content));
  size_t length = 999;
  auto* block = static_cast<char*>(ReadWholeFile(path.c_str(), length));
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(length, GetParam().content.size());
  EXPECT_EQ(std::string(block, length), GetParam().content);
  EXPECT_EQ(block[length], '\0');
  free(block);
}

INSTANTIATE_TEST_SUITE_P(Contents, ReadWholeFileTest, ::testing::ValuesIn(kWholeCases),
                         [](const ::testing::TestParamInfo<WholeCase>& info) { return info.param.name; });

TEST_F(FileUtilTest, ReadWholeFileAnswersNullForWhatCannotBeRead) {
  size_t length = 999;
  EXPECT_EQ(ReadWholeFile(P(L"missing").c_str(), length), nullptr);
  EXPECT_EQ(length, 0u);
  length = 999;
  EXPECT_EQ(ReadWholeFile(temp.Path().c_str(), length), nullptr);  // a folder
  EXPECT_EQ(length, 0u);
}

// A file of 4 GiB and 6 bytes used to come back as its first 6 bytes (the
// size modulo 2^32). The file is sparse: setting its end costs nothing.
TEST_F(FileUtilTest, ReadWholeFileRefusesFilesOf4GiBOrMore) {
  const std::wstring path = P(L"huge.bin");
  for (uint64_t size : {0x100000000ull, 0x100000006ull}) {
    {
      OwnedFile f(OpenFileByMode(path.c_str(), 7, 0));
      ASSERT_TRUE(f.valid());
      ASSERT_EQ(WriteFileAll(f.h, "abcdef", 6), 0u);
      ASSERT_EQ(SetFileEndOfFile(f.h, size), 0u);
    }
    size_t length = 999;
    void* block = ReadWholeFile(path.c_str(), length);
    EXPECT_EQ(block, nullptr) << "size " << size;
    EXPECT_EQ(length, 0u);
    free(block);
  }
}

// ---------------------------------------------------------------------------
// Deletion

TEST_F(FileUtilTest, DeleteFileForceRemovesAReadOnlyFile) {
  const std::wstring path = P(L"ro.txt");
  ASSERT_TRUE(WriteFileBytes(path, "x"));
  ASSERT_TRUE(SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_TRUE(DeleteFileForce(path.c_str()));
  EXPECT_FALSE(PathExists(path));

  SetLastError(0);
  EXPECT_FALSE(DeleteFileForce(P(L"missing").c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST_F(FileUtilTest, DeleteFolderRecursiveRemovesATreeWithReadOnlyFiles) {
  const std::wstring tree = P(L"tree");
  ASSERT_TRUE(CreateFolders(tree + L"\\a\\b"));
  ASSERT_TRUE(CreateFolders(tree + L"\\c"));
  ASSERT_TRUE(WriteFileBytes(tree + L"\\top.txt", "1"));
  ASSERT_TRUE(WriteFileBytes(tree + L"\\a\\b\\deep.txt", "2"));
  ASSERT_TRUE(WriteFileBytes(tree + L"\\c\\ro.txt", "3"));
  ASSERT_TRUE(SetFileAttributesW((tree + L"\\c\\ro.txt").c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_TRUE(DeleteFolderRecursive(tree.c_str()));
  EXPECT_FALSE(PathExists(tree));
  EXPECT_FALSE(DeleteFolderRecursive(P(L"missing").c_str()));
}

TEST_F(FileUtilTest, DeleteFolderRecursiveKeepsAFolderWhoseFileIsHeldOpen) {
  const std::wstring tree = P(L"tree");
  ASSERT_TRUE(CreateFolders(tree + L"\\sub"));
  ASSERT_TRUE(WriteFileBytes(tree + L"\\sub\\held.txt", "held"));
  ASSERT_TRUE(WriteFileBytes(tree + L"\\free.txt", "free"));
  OwnedFile held(OpenPlain(tree + L"\\sub\\held.txt", GENERIC_READ, OPEN_EXISTING, FILE_SHARE_READ));
  ASSERT_TRUE(held.valid());
  EXPECT_FALSE(DeleteFolderRecursive(tree.c_str()));
  EXPECT_TRUE(PathExists(tree + L"\\sub\\held.txt"));
  EXPECT_FALSE(PathExists(tree + L"\\free.txt"));
}

// Descending into a folder link used to delete what it points to. Links are
// removed as links; what lies behind them stays whole. (Wine cannot remove a
// host link through any Windows call, so there the link stays and the tree
// with it; on Windows both go.)
class FolderLinkTest : public FileUtilTest {
 protected:
  void SetUp() override {
    outside = P(L"outside");
    tree = P(L"tree");
    link = tree + L"\\link";
    ASSERT_TRUE(CreateFolders(outside + L"\\inner"));
    ASSERT_TRUE(WriteFileBytes(outside + L"\\keep.txt", "keep"));
    ASSERT_TRUE(WriteFileBytes(outside + L"\\inner\\keep2.txt", "keep"));
    ASSERT_TRUE(CreateFolders(tree + L"\\sub"));
    ASSERT_TRUE(WriteFileBytes(tree + L"\\sub\\gone.txt", "gone"));
    if (!vantrel::test::MakeFolderLink(link, outside)) GTEST_SKIP() << "folder links cannot be made here";
    DWORD attributes = GetFileAttributesW(link.c_str());
    ASSERT_NE(attributes & FILE_ATTRIBUTE_REPARSE_POINT, 0u) << std::hex << attributes;
  }
  void TearDown() override {
    if (!link.empty()) vantrel::test::RemoveFolderLink(link);
  }
  void ExpectOutsideWhole() {
    EXPECT_TRUE(PathExists(outside + L"\\keep.txt"));
    EXPECT_TRUE(PathExists(outside + L"\\inner\\keep2.txt"));
  }
  std::wstring outside, tree, link;
};

TEST_F(FolderLinkTest, ALinkInsideTheTreeIsNotEntered) {
  bool removed = DeleteFolderRecursive(tree.c_str());
  ExpectOutsideWhole();
  EXPECT_FALSE(PathExists(tree + L"\\sub"));
  EXPECT_EQ(removed, !PathExists(tree));
  if (!IsRunningUnderWine()) {
    EXPECT_TRUE(removed);
  }
}

// The folder's own spelling: a trailing separator used to make the probe
// for a link find nothing, and the link was then entered and its target
// emptied.
struct SpellingCase {
  const char* name;
  bool longForm;       // "\\?\" before the path
  const wchar_t* tail;  // after the path
};

constexpr SpellingCase kSpellingCases[] = {
    {"Plain", false, L""},
    {"TrailingBackslash", false, L"\\"},
    {"TrailingSlash", false, L"/"},
    {"TwoTrailingBackslashes", false, L"\\\\"},
    {"LongForm", true, L""},
    {"LongFormTrailingBackslash", true, L"\\"},
};

std::wstring Spelled(const SpellingCase& c, const std::wstring& path) {
  return (c.longForm ? L"\\\\?\\" : L"") + path + c.tail;
}

class FolderLinkSpellingTest : public FolderLinkTest, public ::testing::WithParamInterface<SpellingCase> {};

TEST_P(FolderLinkSpellingTest, ALinkGivenAsTheFolderIsNotEntered) {
  bool removed = DeleteFolderRecursive(Spelled(GetParam(), link).c_str());
  ExpectOutsideWhole();
  // Windows removes the link itself; Wine cannot remove a host link.
  EXPECT_EQ(removed, !PathExists(link));
  if (!IsRunningUnderWine()) {
    EXPECT_TRUE(removed);
  }
}

// The same spellings of an ordinary folder still remove the whole tree.
TEST_P(FolderLinkSpellingTest, AnOrdinaryFolderIsRemovedWhole) {
  const std::wstring plain = P(L"plain");
  ASSERT_TRUE(CreateFolders(plain + L"\\a"));
  ASSERT_TRUE(WriteFileBytes(plain + L"\\a\\f.txt", "f"));
  ASSERT_TRUE(WriteFileBytes(plain + L"\\g.txt", "g"));
  EXPECT_TRUE(DeleteFolderRecursive(Spelled(GetParam(), plain).c_str()));
  EXPECT_FALSE(PathExists(plain));
}

INSTANTIATE_TEST_SUITE_P(Spellings, FolderLinkSpellingTest, ::testing::ValuesIn(kSpellingCases),
                         [](const ::testing::TestParamInfo<SpellingCase>& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// Names and FileInfo

TEST_F(FileUtilTest, OnDiskNameKeepsTheStoredLetterCase) {
  ASSERT_TRUE(WriteFileBytes(P(L"Report.txt"), "r"));
  EXPECT_EQ(GetOnDiskFileName(P(L"REPORT.TXT")), L"Report.txt");
  EXPECT_EQ(GetOnDiskFileName(P(L"missing.txt")), L"");
}

struct SuffixCase {
  const char* name;
  const wchar_t* text;
  int position;  // -1: none
};

constexpr SuffixCase kSuffixCases[] = {
    {"NamedStream", L":notes:$DATA", 6},
    {"UnnamedStream", L"::$DATA", 1},
    {"NoSuffix", L":notes", -1},
    {"LowerCase", L":notes:$data", -1},
    {"FirstOfTwo", L":a:$DATA:$DATA", 2},
    {"Empty", L"", -1},
};

class SuffixTest : public ::testing::TestWithParam<SuffixCase> {};

TEST_P(SuffixTest, FindsTheFirstDataSuffix) {
  const SuffixCase& c = GetParam();
  const wchar_t* found = FindDataStreamSuffix(c.text);
  if (c.position < 0) {
    EXPECT_EQ(found, nullptr);
  } else {
    EXPECT_EQ(found, c.text + c.position);
  }
}

INSTANTIATE_TEST_SUITE_P(Names, SuffixTest, ::testing::ValuesIn(kSuffixCases),
                         [](const ::testing::TestParamInfo<SuffixCase>& info) { return info.param.name; });

TEST_F(FileUtilTest, FileInfoQueriesFilesAndFolders) {
  const std::wstring path = P(L"report.txt");
  ASSERT_TRUE(WriteFileBytes(path, "12345"));
  FileInfo file(path);
  EXPECT_EQ(file.lastError, 0u);
  EXPECT_EQ(file.info.nFileSizeLow, 5u);
  EXPECT_EQ(file.info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
  EXPECT_TRUE(file.streams.empty());

  FileInfo folder(temp.Path());
  EXPECT_EQ(folder.lastError, 0u);
  EXPECT_NE(folder.info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
}

TEST_F(FileUtilTest, FileInfoRequiresTheExactLetterCase) {
  ASSERT_TRUE(WriteFileBytes(P(L"report.txt"), "12345"));
  FileInfo info(P(L"Report.txt"));
  EXPECT_FALSE(info.Query());
  EXPECT_EQ(info.lastError, static_cast<uint32_t>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(info.info.nFileSizeLow, 0u);
  EXPECT_EQ(info.GetModificationTime(), 0u);

  FileInfo missing(P(L"missing.txt"));
  EXPECT_EQ(missing.lastError, static_cast<uint32_t>(ERROR_FILE_NOT_FOUND));
}

TEST_F(FileUtilTest, ModificationTimeIsTheLastWriteInUnixSeconds) {
  const std::wstring path = P(L"dated.txt");
  ASSERT_TRUE(WriteFileBytes(path, "d"));
  FILETIME when;
  UnixTimeToFileTime(1500000000, when);
  {
    OwnedFile f(OpenPlain(path, FILE_WRITE_ATTRIBUTES, OPEN_EXISTING));
    ASSERT_TRUE(SetFileTime(f.h, nullptr, nullptr, &when));
  }
  EXPECT_EQ(FileInfo(path).GetModificationTime(), 1500000000u);
}

// ---------------------------------------------------------------------------
// Stream listing and delete-pending through a fake NtQueryInformationFile.

// The fake's answer to any query, for the hook-resolution test.
LONG NTAPI NeverCalled(HANDLE, NtIoStatusBlock*, void*, ULONG, ULONG) { return static_cast<LONG>(0xC0000001); }

struct ListCase {
  const char* name;
  std::vector<StreamRecord> records;
  std::vector<std::pair<std::wstring, uint64_t>> expected;
};

const ListCase kListCases[] = {
    {"NamedEmptyAndUnnamed",
     {{L"::$DATA", 12}, {NamedStream(L"notes"), 5}, {NamedStream(L"empty"), 0}},
     {{L"notes", 5}}},
    {"OnlyTheUnnamedStream", {{L"::$DATA", 3}}, {}},
    {"NoRecordsAtAll", {}, {}},
    {"SeveralInOrder",
     {{NamedStream(L"com.vantrel.Sync"), 40}, {NamedStream(L"KVXDOWN"), 8}, {NamedStream(L"a"), 0x123456789ll}},
     {{L"com.vantrel.Sync", 40}, {L"KVXDOWN", 8}, {L"a", 0x123456789ull}}},
    {"LongestNtfsName", {{NamedStream(std::wstring(255, L'n')), 9}}, {{std::wstring(255, L'n'), 9}}},
    // No NTFS name is this long: the record is not copied into the name
    // buffer, and the listing goes on.
    {"NameLongerThanAnyStream",
     {{NamedStream(std::wstring(400, L'x')), 9}, {NamedStream(L"after"), 1}},
     {{L"after", 1}}},
    {"ZeroLengthName", {{L"", 4}, {NamedStream(L"b"), 2}}, {{L"b", 2}}},
};

class ListStreamsTest : public FileUtilTest, public ::testing::WithParamInterface<ListCase> {};

TEST_P(ListStreamsTest, ListsNamedStreamsOfNonZeroSize) {
  const std::wstring path = P(L"file.txt");
  ASSERT_TRUE(WriteFileBytes(path, "data"));
  FakeNtQuery fake;
  fake.streamRecords = BuildStreamRecords(GetParam().records);
  FileInfo info(path);
  ASSERT_TRUE(info.ListDataStreams());
  std::vector<std::pair<std::wstring, uint64_t>> listed;
  for (const auto& s : info.streams) listed.emplace_back(s.name, s.size);
  EXPECT_EQ(listed, GetParam().expected);
  ASSERT_FALSE(fake.Classes().empty());
  EXPECT_EQ(fake.Classes().back(), kFileStreamInformationClass);
}

INSTANTIATE_TEST_SUITE_P(Records, ListStreamsTest, ::testing::ValuesIn(kListCases),
                         [](const ::testing::TestParamInfo<ListCase>& info) { return info.param.name; });

// Records that do not lie inside the bytes the query returned are refused,
// not read: the listing fails and lists nothing.
struct MalformedCase {
  const char* name;
  std::vector<StreamRecord> records;
  // Applied to the built bytes; answers the Information to report.
  size_t (*damage)(std::vector<unsigned char>& bytes);
};

const MalformedCase kMalformedCases[] = {
    {"NextRecordBeyondTheBytes",
     {{NamedStream(L"a"), 1}},
     [](std::vector<unsigned char>& bytes) {
       ULONG next = 0x10000;
       memcpy(bytes.data(), &next, sizeof next);
       return bytes.size();
     }},
    {"NameLengthBeyondTheBytes",
     {{NamedStream(L"a"), 1}},
     [](std::vector<unsigned char>& bytes) {
       ULONG nameLength = 0x7FFFFFF0;
       memcpy(bytes.data() + 4, &nameLength, sizeof nameLength);
       return bytes.size();
     }},
    {"NameRunsPastTheReportedBytes",
     {{NamedStream(L"abcdefgh"), 1}},
     [](std::vector<unsigned char>& bytes) { return bytes.size() - 12; }},
    {"LessThanOneHeader",
     {{NamedStream(L"a"), 1}},
     [](std::vector<unsigned char>&) { return static_cast<size_t>(10); }},
    {"SecondRecordCutShort",
     {{NamedStream(L"a"), 1}, {NamedStream(L"b"), 2}},
     [](std::vector<unsigned char>& bytes) { return bytes.size() - 20; }},
};

class MalformedStreamsTest : public FileUtilTest, public ::testing::WithParamInterface<MalformedCase> {};

TEST_P(MalformedStreamsTest, RefusedWithoutReadingOutside) {
  const std::wstring path = P(L"file.txt");
  ASSERT_TRUE(WriteFileBytes(path, "data"));
  FakeNtQuery fake;
  fake.streamRecords = BuildStreamRecords(GetParam().records);
  fake.reportSize = false;
  fake.information = GetParam().damage(fake.streamRecords);
  FileInfo info(path);
  EXPECT_FALSE(info.ListDataStreams());
  EXPECT_TRUE(info.streams.empty());
  EXPECT_EQ(info.lastError, static_cast<uint32_t>(ERROR_INVALID_DATA));
}

INSTANTIATE_TEST_SUITE_P(Records, MalformedStreamsTest, ::testing::ValuesIn(kMalformedCases),
                         [](const ::testing::TestParamInfo<MalformedCase>& info) { return info.param.name; });

TEST_F(FileUtilTest, StreamQueryBufferGrowsIn1024ByteSteps) {
  const std::wstring path = P(L"file.txt");
  ASSERT_TRUE(WriteFileBytes(path, "data"));
  std::vector<StreamRecord> records;
  for (int i = 0; i < 60; ++i) records.push_back({NamedStream(L"stream-" + std::to_wstring(100 + i)), i + 1});
  FakeNtQuery fake;
  fake.streamRecords = BuildStreamRecords(records);
  ASSERT_GT(fake.streamRecords.size(), 3072u);
  ASSERT_LE(fake.streamRecords.size(), 4096u);
  FileInfo info(path);
  ASSERT_TRUE(info.ListDataStreams());
  EXPECT_EQ(fake.Lengths(), (std::vector<ULONG>{1024, 2048, 3072, 4096}));
  ASSERT_EQ(info.streams.size(), 60u);
  EXPECT_EQ(info.streams[59].name, L"stream-159");
  EXPECT_EQ(info.streams[59].size, 60u);
}

TEST_F(FileUtilTest, StreamListingFailsForAFailedQueryOrAMissingFile) {
  const std::wstring path = P(L"file.txt");
  ASSERT_TRUE(WriteFileBytes(path, "data"));
  FakeNtQuery fake;
  fake.status = static_cast<LONG>(0xC0000002);  // STATUS_NOT_IMPLEMENTED
  FileInfo info(path);
  EXPECT_FALSE(info.ListDataStreams());
  EXPECT_TRUE(info.streams.empty());

  fake.ClearCalls();
  FileInfo missing(P(L"missing.txt"));
  EXPECT_FALSE(missing.ListDataStreams());
  EXPECT_TRUE(fake.Lengths().empty());  // the item did not open, so no query
}

// The platform's own answer. Windows lists the stream; Wine answers
// STATUS_NOT_IMPLEMENTED, which must come back as a clean failure.
TEST_F(FileUtilTest, RealStreamListing) {
  const std::wstring path = P(L"file.txt");
  ASSERT_TRUE(vantrel::test::WriteStreamBytes(path, L"notes", "12345"));
  FileInfo info(path);
  bool listed = info.ListDataStreams();
  if (IsRunningUnderWine()) {
    EXPECT_FALSE(listed);
    EXPECT_TRUE(info.streams.empty());
  } else {
    ASSERT_TRUE(listed);
    ASSERT_EQ(info.streams.size(), 1u);
    EXPECT_EQ(info.streams[0].name, L"notes");
    EXPECT_EQ(info.streams[0].size, 5u);
  }
}

TEST_F(FileUtilTest, DeletePendingComesFromTheStandardInformation) {
  const std::wstring path = P(L"file.txt");
  ASSERT_TRUE(WriteFileBytes(path, "data"));
  OwnedFile f(OpenFileByMode(path.c_str(), 0, 0));
  FakeNtQuery fake;
  EXPECT_FALSE(IsHandleDeletePending(f.h));
  fake.deletePending = true;
  EXPECT_TRUE(IsHandleDeletePending(f.h));
  EXPECT_EQ(fake.Classes(), (std::vector<ULONG>{kFileStandardInformationClass, kFileStandardInformationClass}));
  EXPECT_EQ(fake.Lengths(), (std::vector<ULONG>{24, 24}));
  // No query for INVALID_HANDLE_VALUE.
  EXPECT_FALSE(IsHandleDeletePending(INVALID_HANDLE_VALUE));
  EXPECT_EQ(fake.Classes().size(), 2u);
}

// The platform's own answer for a file marked for deletion while open:
// Windows reports it; Wine never does, and that must read as not pending.
TEST_F(FileUtilTest, RealDeletePendingQuery) {
  const std::wstring path = P(L"doomed.txt");
  ASSERT_TRUE(WriteFileBytes(path, "data"));
  OwnedFile f(OpenPlain(path, GENERIC_READ | DELETE, OPEN_EXISTING));
  ASSERT_TRUE(f.valid());
  EXPECT_FALSE(IsHandleDeletePending(f.h));
  FILE_DISPOSITION_INFO disposition = {TRUE};
  ASSERT_TRUE(SetFileInformationByHandle(f.h, FileDispositionInfo, &disposition, sizeof disposition));
  EXPECT_EQ(IsHandleDeletePending(f.h), !IsRunningUnderWine());
}

TEST(NtQueryResolution, ResolvesNtdllsEntryPointWhateverTheHook) {
  FARPROC expected = GetProcAddress(GetModuleHandleA("ntdll"), "NtQueryInformationFile");
  ASSERT_NE(expected, nullptr);
  SetNtQueryInformationFileForTest(&NeverCalled);
  NtQueryInformationFileFn resolved = ResolveNtQueryInformationFile();
  SetNtQueryInformationFileForTest(nullptr);
  EXPECT_EQ(reinterpret_cast<void*>(resolved), reinterpret_cast<void*>(expected));
}

// ---------------------------------------------------------------------------
// Safe whole-file write

TEST_F(FileUtilTest, WriteFileSafelyCreatesANewFileInPlace) {
  const std::wstring path = P(L"new.txt");
  EXPECT_TRUE(WriteFileSafely(path.c_str(), "fresh", 5));
  EXPECT_EQ(ReadFileBytes(path).value_or(""), "fresh");
  EXPECT_EQ(Entries(), std::vector<std::wstring>{L"new.txt"});
}

TEST_F(FileUtilTest, WriteFileSafelyReplacesAnExistingFileAndLeavesNothingBehind) {
  const std::wstring path = P(L"app.exe.log");
  ASSERT_TRUE(WriteFileBytes(path, "old content that is longer"));
  EXPECT_TRUE(WriteFileSafely(path.c_str(), "new", 3));
  EXPECT_EQ(ReadFileBytes(path).value_or(""), "new");
  EXPECT_EQ(Entries(), std::vector<std::wstring>{L"app.exe.log"});
}

// ReplaceFileW cannot replace a file held open without delete sharing; the
// copy that follows can.
TEST_F(FileUtilTest, WriteFileSafelyFallsBackToACopyWhenReplaceFails) {
  const std::wstring path = P(L"held.txt");
  ASSERT_TRUE(WriteFileBytes(path, "old"));
  {
    OwnedFile held(OpenPlain(path, GENERIC_READ, OPEN_EXISTING, FILE_SHARE_READ | FILE_SHARE_WRITE));
    ASSERT_TRUE(held.valid());
    ASSERT_FALSE(ReplaceFileViaNew(path.c_str(), path.c_str()));  // the failure the fallback handles
    EXPECT_TRUE(WriteFileSafely(path.c_str(), "copied", 6));
  }
  EXPECT_EQ(ReadFileBytes(path).value_or(""), "copied");
  EXPECT_EQ(Entries(), std::vector<std::wstring>{L"held.txt"});
}

TEST_F(FileUtilTest, WriteFileSafelyRefusesAFolder) {
  const std::wstring folder = P(L"folder");
  ASSERT_TRUE(CreateFolders(folder));
  EXPECT_FALSE(WriteFileSafely(folder.c_str(), "x", 1));
  EXPECT_NE(GetFileAttributesW(folder.c_str()) & FILE_ATTRIBUTE_DIRECTORY, 0u);
}

// The ".new" and backup names used to be cut to 259 characters: for a path
// of 258 or 259 characters they fell onto the target itself, which was then
// deleted while the call answered true.
class LongPathWriteTest : public FileUtilTest, public ::testing::WithParamInterface<size_t> {};

TEST_P(LongPathWriteTest, ExistingTargetIsReplacedUnderItsFullName) {
  size_t total = GetParam();
  size_t nameLength = total - temp.Path().size() - 1;
  ASSERT_LE(nameLength + 7, 255u) << "the backup name must stay a valid component";
  const std::wstring path = P(std::wstring(nameLength - 4, L'n') + L".txt");
  ASSERT_EQ(path.size(), total);
  ASSERT_TRUE(WriteFileBytes(path, "old"));
  EXPECT_TRUE(WriteFileSafely(path.c_str(), "new data", 8));
  EXPECT_EQ(ReadFileBytes(path).value_or("<gone>"), "new data");
  EXPECT_EQ(Entries().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Lengths, LongPathWriteTest, ::testing::Values(250, 255, 256, 257, 258, 259, 260, 270));

// A target whose name is a full 255-character component cannot have a
// ".new" beside it: the call fails and the target keeps its content.
TEST_F(FileUtilTest, WriteFileSafelyLeavesTheTargetWhenTheNewFileCannotBeMade) {
  const std::wstring path = P(std::wstring(251, L'f') + L".txt");
  ASSERT_TRUE(WriteFileBytes(path, "old"));
  EXPECT_FALSE(WriteFileSafely(path.c_str(), "new", 3));
  EXPECT_EQ(ReadFileBytes(path).value_or("<gone>"), "old");
  EXPECT_EQ(Entries().size(), 1u);
}

TEST_F(FileUtilTest, WriteFileSafelyLeavesTheTargetWhenTheWriteFails) {
  const std::wstring path = P(L"target.txt");
  ASSERT_TRUE(WriteFileBytes(path, "old"));
  FaultingBuffer faulting;
  EXPECT_FALSE(WriteFileSafely(path.c_str(), faulting.Data(), FaultingBuffer::kCount));
  EXPECT_EQ(ReadFileBytes(path).value_or("<gone>"), "old");
  EXPECT_EQ(Entries(), std::vector<std::wstring>{L"target.txt"});
}

// A path spelled with "x\.." pieces names an ordinary file, but is too long
// to take a ".new" ending: nothing may be touched.
TEST_F(FileUtilTest, WriteFileSafelyRefusesWhenNoNewNameCanBeFormed) {
  const std::wstring path = P(L"target.txt");
  ASSERT_TRUE(WriteFileBytes(path, "old"));
  const std::wstring leaf = L"\\target.txt";
  std::wstring spelled = temp.Path();
  while (32766 - spelled.size() - leaf.size() > 200) spelled += L"\\x\\..";
  // One piece of the length that is left makes the path exactly 32766 long.
  spelled += L"\\" + std::wstring(32766 - spelled.size() - leaf.size() - 4, L'y') + L"\\..";
  spelled += leaf;
  ASSERT_EQ(spelled.size(), 32766u);
  EXPECT_FALSE(WriteFileSafely(spelled.c_str(), "new", 3));
  EXPECT_EQ(ReadFileBytes(path).value_or("<gone>"), "old");
  EXPECT_EQ(Entries(), std::vector<std::wstring>{L"target.txt"});
}

// ---------------------------------------------------------------------------
// Failures of the replacement, driven through the library's seam: a
// ReplaceFileW that fails after moving the target aside, a copy that fails
// part-way (leaving a cut destination) and a rename that fails cannot be
// staged on the file system here. The stand-ins do exactly what those
// failures do to the files; every other call goes to the system.

struct FailureScript {
  DWORD replaceError = 0;      // 0: the system's ReplaceFileW
  bool moveAside = false;      // before failing, move the target to the backup name
  std::vector<std::wstring> cutCopiesFrom;  // copies from these names fail part-way
  std::vector<std::wstring> failMovesFrom;  // renames of these names fail
  int replaceCalls = 0;
};

FailureScript g_script;

bool Listed(const std::vector<std::wstring>& names, LPCWSTR name) {
  for (const std::wstring& n : names) {
    if (n == name) return true;
  }
  return false;
}

BOOL WINAPI ScriptedReplace(LPCWSTR replaced, LPCWSTR replacement, LPCWSTR backup, DWORD flags, LPVOID exclude,
                            LPVOID reserved) {
  ++g_script.replaceCalls;
  if (g_script.replaceError == 0) return ReplaceFileW(replaced, replacement, backup, flags, exclude, reserved);
  if (g_script.moveAside && !MoveFileExW(replaced, backup, MOVEFILE_REPLACE_EXISTING)) return FALSE;
  SetLastError(g_script.replaceError);
  return FALSE;
}

BOOL WINAPI ScriptedCopy(LPCWSTR from, LPCWSTR to, BOOL failIfExists) {
  // A copy onto itself fails and changes nothing, scripted or not.
  if (wcscmp(from, to) == 0 || !Listed(g_script.cutCopiesFrom, from)) return CopyFileW(from, to, failIfExists);
  // What a copy that runs out of room leaves: the destination emptied and
  // only partly written.
  WriteFileBytes(to, "cut");
  SetLastError(ERROR_DISK_FULL);
  return FALSE;
}

BOOL WINAPI ScriptedMove(LPCWSTR from, LPCWSTR to, DWORD flags) {
  if (!Listed(g_script.failMovesFrom, from)) return MoveFileExW(from, to, flags);
  SetLastError(ERROR_ACCESS_DENIED);
  return FALSE;
}

class ReplaceFailureTest : public FileUtilTest {
 protected:
  void SetUp() override {
    g_script = FailureScript();
    SetFileReplaceCallsForTest(&ScriptedReplace, &ScriptedCopy, &ScriptedMove);
  }
  void TearDown() override { SetFileReplaceCallsForTest(nullptr, nullptr, nullptr); }

  const std::wstring target = P(L"t.txt");
  const std::wstring fresh = target + L".new";
  const std::wstring backup = target + L".38.tmp";
};

// The files a case scripts failures for, as bits.
enum ScriptedFile { kNoFile = 0, kFresh = 1, kBackup = 2, kTarget = 4 };

struct FailureCase {
  const char* name;
  DWORD replaceError;
  bool moveAside;
  int cutCopies;  // ScriptedFile bits: copies from these fail part-way
  int failMoves;  // ScriptedFile bits: renames of these fail
  bool expected;
  const char* targetContent;  // null: no target
  const char* backupContent;  // null: no backup left
};

const FailureCase kFailureCases[] = {
    {"MovedAsideThenCopied", ERROR_UNABLE_TO_MOVE_REPLACEMENT_2, true, kNoFile, kNoFile, true, "new", nullptr},
    {"MovedAsideAndTheCopyIsCut", ERROR_UNABLE_TO_MOVE_REPLACEMENT_2, true, kFresh, kNoFile, false, "old", nullptr},
    {"RefusedAndTheCopyIsCut", ERROR_SHARING_VIOLATION, false, kFresh, kNoFile, false, "old", nullptr},
    // The rename back fails as it does for a target held without delete
    // sharing; the backup is copied over instead.
    {"CopyIsCutAndTheBackupCannotBeRenamed", ERROR_SHARING_VIOLATION, false, kFresh, kBackup, false, "old",
     nullptr},
    // Without a copy of the old content nothing is written over it.
    {"NoBackupCanBeMade", ERROR_SHARING_VIOLATION, false, kTarget, kNoFile, false, "old", nullptr},
    // Nothing can put the old content back: it stays as the backup.
    {"NothingPutsTheOldContentBack", ERROR_UNABLE_TO_MOVE_REPLACEMENT_2, true, kFresh | kBackup, kBackup, false,
     "cut", "old"},
};

class WriteSafelyFailureTest : public ReplaceFailureTest, public ::testing::WithParamInterface<FailureCase> {
 protected:
  void Script(const FailureCase& c) {
    g_script.replaceError = c.replaceError;
    g_script.moveAside = c.moveAside;
    const std::pair<int, std::wstring> names[] = {{kFresh, fresh}, {kBackup, backup}, {kTarget, target}};
    for (const auto& [bit, name] : names) {
      if (c.cutCopies & bit) g_script.cutCopiesFrom.push_back(name);
      if (c.failMoves & bit) g_script.failMovesFrom.push_back(name);
    }
  }
};

TEST_P(WriteSafelyFailureTest, TheTargetKeepsItsOldOrItsNewContent) {
  const FailureCase& c = GetParam();
  ASSERT_TRUE(WriteFileBytes(target, "old"));
  Script(c);
  EXPECT_EQ(WriteFileSafely(target.c_str(), "new", 3), c.expected);
  EXPECT_EQ(g_script.replaceCalls, 1);
  EXPECT_EQ(ReadFileBytes(target), c.targetContent ? std::optional<std::string>(c.targetContent) : std::nullopt);
  EXPECT_EQ(ReadFileBytes(backup), c.backupContent ? std::optional<std::string>(c.backupContent) : std::nullopt);
  EXPECT_FALSE(PathExists(fresh));
}

INSTANTIATE_TEST_SUITE_P(Failures, WriteSafelyFailureTest, ::testing::ValuesIn(kFailureCases),
                         [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

TEST_F(ReplaceFailureTest, ATargetMovedAsideIsPutBack) {
  const std::wstring source = P(L"source.txt");
  ASSERT_TRUE(WriteFileBytes(source, "replacement"));
  ASSERT_TRUE(WriteFileBytes(target, "original"));
  g_script.replaceError = ERROR_UNABLE_TO_MOVE_REPLACEMENT_2;
  g_script.moveAside = true;
  EXPECT_FALSE(ReplaceFileViaNew(source.c_str(), target.c_str()));
  EXPECT_EQ(ReadFileBytes(target).value_or("<gone>"), "original");
  EXPECT_FALSE(PathExists(backup));
}

TEST_F(ReplaceFailureTest, ABackupThatCannotBePutBackStays) {
  const std::wstring source = P(L"source.txt");
  ASSERT_TRUE(WriteFileBytes(source, "replacement"));
  ASSERT_TRUE(WriteFileBytes(target, "original"));
  g_script.replaceError = ERROR_UNABLE_TO_MOVE_REPLACEMENT_2;
  g_script.moveAside = true;
  g_script.cutCopiesFrom = {backup};
  g_script.failMovesFrom = {backup};
  EXPECT_FALSE(ReplaceFileViaNew(source.c_str(), target.c_str()));
  EXPECT_EQ(ReadFileBytes(backup).value_or("<gone>"), "original");
}

TEST_F(FileUtilTest, ReplaceFileViaNewCopiesTheSourceOverTheTarget) {
  const std::wstring source = P(L"source.txt");
  const std::wstring target = P(L"target.txt");
  ASSERT_TRUE(WriteFileBytes(source, "replacement"));
  ASSERT_TRUE(WriteFileBytes(target, "original"));
  EXPECT_TRUE(ReplaceFileViaNew(source.c_str(), target.c_str()));
  EXPECT_EQ(ReadFileBytes(target).value_or(""), "replacement");
  EXPECT_EQ(ReadFileBytes(source).value_or(""), "replacement");
  EXPECT_FALSE(PathExists(target + L".new"));
  EXPECT_FALSE(PathExists(target + L".38.tmp"));
}

TEST_F(FileUtilTest, ReplaceFileViaNewRefusesATargetTooLongForItsNames) {
  const std::wstring source = P(L"source.txt");
  ASSERT_TRUE(WriteFileBytes(source, "replacement"));
  std::wstring target = L"\\\\?\\" + temp.Path() + L"\\" + std::wstring(32760 - temp.Path().size(), L't');
  EXPECT_FALSE(ReplaceFileViaNew(source.c_str(), target.c_str()));
  EXPECT_EQ(ReadFileBytes(source).value_or(""), "replacement");
  EXPECT_EQ(Entries(), std::vector<std::wstring>{L"source.txt"});
}

// A source that cannot be copied into "<target>.new" (missing, or held
// without read sharing) makes the call fail with the target as it was: a
// ".new" left by an earlier failed call is never installed.
struct UncopiableSourceCase {
  const char* name;
  bool sourceExists;  // held open without sharing when it exists
};

const UncopiableSourceCase kUncopiableSourceCases[] = {
    {"SourceMissing", false},
    {"SourceHeldWithoutSharing", true},
};

class ReplaceUncopiableSourceTest : public FileUtilTest,
                                    public ::testing::WithParamInterface<UncopiableSourceCase> {};

TEST_P(ReplaceUncopiableSourceTest, TargetIsLeftAsItWas) {
  const std::wstring source = P(L"source.txt");
  const std::wstring target = P(L"target.txt");
  ASSERT_TRUE(WriteFileBytes(target, "original"));
  ASSERT_TRUE(WriteFileBytes(target + L".new", "left by an earlier call"));
  if (GetParam().sourceExists) {
    ASSERT_TRUE(WriteFileBytes(source, "unreadable"));
  }
  OwnedFile held(GetParam().sourceExists
                     ? OpenPlain(source, GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING, 0)
                     : INVALID_HANDLE_VALUE);
  ASSERT_EQ(GetParam().sourceExists, held.valid());
  EXPECT_FALSE(ReplaceFileViaNew(source.c_str(), target.c_str()));
  EXPECT_EQ(ReadFileBytes(target).value_or("<gone>"), "original");
}

INSTANTIATE_TEST_SUITE_P(Cases, ReplaceUncopiableSourceTest, ::testing::ValuesIn(kUncopiableSourceCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The flush of the new file, seen through the library's seam (a power cut
// that would leave an unflushed target holding zeros cannot be staged).
struct FlushRecord {
  int flushes = 0;
  uint64_t flushedSize = 0;
  bool failFlush = false;
  bool flushedBeforeReplace = false;
};
FlushRecord g_flush;

BOOL WINAPI RecordingFlush(HANDLE file) {
  ++g_flush.flushes;
  LARGE_INTEGER size = {};
  GetFileSizeEx(file, &size);
  g_flush.flushedSize = static_cast<uint64_t>(size.QuadPart);
  if (g_flush.failFlush) {
    SetLastError(ERROR_WRITE_FAULT);
    return FALSE;
  }
  return FlushFileBuffers(file);
}

BOOL WINAPI ReplaceAfterFlush(LPCWSTR replaced, LPCWSTR replacement, LPCWSTR backup, DWORD flags, LPVOID, LPVOID) {
  g_flush.flushedBeforeReplace = g_flush.flushes > 0;
  return ReplaceFileW(replaced, replacement, backup, flags, nullptr, nullptr);
}

class WriteFileSafelyFlushTest : public FileUtilTest {
 protected:
  void SetUp() override {
    g_flush = FlushRecord();
    SetFileFlushForTest(RecordingFlush);
    SetFileReplaceCallsForTest(ReplaceAfterFlush, nullptr, nullptr);
  }
  void TearDown() override {
    SetFileFlushForTest(nullptr);
    SetFileReplaceCallsForTest(nullptr, nullptr, nullptr);
  }
};

TEST_F(WriteFileSafelyFlushTest, NewFileIsFlushedWholeBeforeItReplacesTheTarget) {
  const std::wstring path = P(L"target.txt");
  ASSERT_TRUE(WriteFileBytes(path, "old"));
  EXPECT_TRUE(WriteFileSafely(path.c_str(), "new content", 11));
  EXPECT_EQ(1, g_flush.flushes);
  EXPECT_EQ(11u, g_flush.flushedSize);
  EXPECT_TRUE(g_flush.flushedBeforeReplace);
  EXPECT_EQ(ReadFileBytes(path).value_or(""), "new content");
  // A new path is flushed as well.
  EXPECT_TRUE(WriteFileSafely(P(L"fresh.txt").c_str(), "fresh", 5));
  EXPECT_EQ(2, g_flush.flushes);
}

TEST_F(WriteFileSafelyFlushTest, FailedFlushReplacesNothingAndLeavesNothing) {
  const std::wstring path = P(L"target.txt");
  ASSERT_TRUE(WriteFileBytes(path, "old"));
  g_flush.failFlush = true;
  EXPECT_FALSE(WriteFileSafely(path.c_str(), "new content", 11));
  EXPECT_EQ(ReadFileBytes(path).value_or("<gone>"), "old");
  EXPECT_EQ(Entries(), std::vector<std::wstring>{L"target.txt"});
}

// A new path is written in place under its own name: a failed flush fails
// the write there too (its data may never reach the disk), and the file is
// not left behind.
TEST_F(WriteFileSafelyFlushTest, FailedFlushOfANewPathFailsTheWriteAndLeavesNothing) {
  g_flush.failFlush = true;
  EXPECT_FALSE(WriteFileSafely(P(L"fresh.txt").c_str(), "fresh", 5));
  EXPECT_EQ(1, g_flush.flushes);
  EXPECT_EQ(5u, g_flush.flushedSize);
  EXPECT_TRUE(Entries().empty());
}

// A new path whose write fails part-way is removed, not left cut.
TEST_F(FileUtilTest, WriteFileSafelyRemovesANewPathWhoseWriteFails) {
  const std::wstring path = P(L"fresh.txt");
  FaultingBuffer faulting;
  EXPECT_FALSE(WriteFileSafely(path.c_str(), faulting.Data(), FaultingBuffer::kCount));
  EXPECT_FALSE(PathExists(path));
  EXPECT_TRUE(Entries().empty());
}
}  // namespace
