// Path vectors and the utilexternal path helpers, driven with real folders
// in a temporary folder. The path-length consistency check stops the
// process, so it runs in a child copy of this program.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/PathVector.h"
#include "foundation/utilexternal.h"
#include "support/ChildProcess.h"
#include "support/FileCallSeam.h"
#include "support/GuardedBytes.h"
#include "support/TempFolder.h"

namespace {

using vantrel::test::GuardedBytes;
using vantrel::test::TempFolder;

// A unit at or above 128 becomes one '?', so the result is plain ASCII for failure messages and
// cannot be turned back into the path.
std::string Narrow(const std::wstring& w) {
  std::string s;
  for (wchar_t c : w) s += c < 128 ? static_cast<char>(c) : '?';
  return s;
}

// Replaces every "%T%" by the folder.
std::wstring Expand(const std::wstring& pattern, const std::wstring& folder) {
  std::wstring result = pattern;
  // The search restarts at the beginning after each replacement, so the folder must not contain
  // "%T%" itself or the loop would not end.
  for (size_t at; (at = result.find(L"%T%")) != std::wstring::npos;) {
    result.replace(at, 3, folder);
  }
  return result;
}

bool IsFolder(const std::wstring& path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  // INVALID_FILE_ATTRIBUTES has every bit set, the directory bit included. Without the first
  // comparison a missing path would count as a folder.
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// True for files and folders alike. A failed query of whatever cause counts as absent.
bool Exists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// CREATE_ALWAYS empties a file that is already there. The ASSERT leaves only this helper, so a
// caller carries on after a failure.
void CreateEmptyFile(const std::wstring& path) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
}

// ---------------------------------------------------------------------------
// PathVector

struct VectorCase {
  // Becomes part of the gtest test name, so it must be unique within its table and made of letters
  // and digits only.
  const char* name;
  // A std::wstring and not a pointer, because one row carries a null unit inside its text.
  std::wstring input;
  std::vector<std::wstring> components;
  std::wstring text;  // ToString of the result
};

// The prefix of a long path stays inside the first component, as in "\\?\C:". For a plain UNC path
// the first component is a single backslash: joined by the separator to "srv" it gives "\\srv"
// again. The rows with no components are texts that yield no path. The embedded null row passes
// its length of 7, since otherwise the string would end at the null before the parser saw the
// rest.
const VectorCase kVectorCases[] = {
    {"DoubledAndTrailingSeparators", L"C:\\a\\\\b\\", {L"C:", L"a", L"b"}, L"C:\\a\\b"},
    {"LongDrive", L"\\\\?\\C:\\a\\b", {L"\\\\?\\C:", L"a", L"b"}, L"\\\\?\\C:\\a\\b"},
    {"LongDriveAlone", L"\\\\?\\C:", {L"\\\\?\\C:"}, L"\\\\?\\C:"},
    {"LongDriveRoot", L"\\\\?\\C:\\", {L"\\\\?\\C:"}, L"\\\\?\\C:"},
    {"LongUnc", L"\\\\?\\UNC\\srv\\share\\x", {L"\\\\?\\UNC", L"srv", L"share", L"x"},
     L"\\\\?\\UNC\\srv\\share\\x"},
    {"Unc", L"\\\\srv\\share", {L"\\", L"srv", L"share"}, L"\\\\srv\\share"},
    {"SingleLeadingBackslashDropped", L"\\a\\b", {L"a", L"b"}, L"a\\b"},
    {"LongVolumeIsNoPath", L"\\\\?\\Volume{x}\\a", {}, L""},
    {"LongUncWithoutShare", L"\\\\?\\UNC\\a", {}, L""},
    {"TwoBackslashesAlone", L"\\\\", {}, L""},
    {"SlashIsOrdinary", L"a/b", {L"a/b"}, L"a/b"},
    {"Empty", L"", {}, L""},
    {"EmbeddedNulEndsText", std::wstring(L"C:\\a\0\\b", 7), {L"C:", L"a"}, L"C:\\a"},
};

class PathVectorParse : public testing::TestWithParam<VectorCase> {};

TEST_P(PathVectorParse, SplitsIntoComponentsAndJoinsBack) {
  const VectorCase& c = GetParam();
  PathVector vector(c.input);
  EXPECT_EQ(vector.tokens, c.components);
  EXPECT_EQ(vector.ToString(), c.text);
  EXPECT_EQ(vector.separator, L'\\');
  EXPECT_FALSE(vector.IsCanonical());
}

// The generator takes each test's suffix from its row, so a failure shows the row's name instead
// of an index.
INSTANTIATE_TEST_SUITE_P(Paths, PathVectorParse, testing::ValuesIn(kVectorCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PathVector, ParseReplacesComponentsButIgnoresTextsItCannotSplit) {
  // Starts with components of its own, so that the first Parse must drop "old" and "path" and not
  // append to them.
  PathVector vector(L"C:\\old\\path");
  vector.Parse(L"D:\\new");
  EXPECT_EQ(vector.tokens, (std::vector<std::wstring>{L"D:", L"new"}));
  // Neither an empty text nor an unknown "\\?\" form is a path: the vector
  // keeps what it had.
  vector.Parse(L"");
  vector.Parse(L"\\\\?\\Volume{x}\\a");
  EXPECT_EQ(vector.ToString(), L"D:\\new");
}

TEST(PathVector, EqualsComparesEveryUnitWithCase) {
  EXPECT_TRUE(PathVector(L"C:\\a\\b").Equals(PathVector(L"C:\\a\\\\b\\")));
  EXPECT_FALSE(PathVector(L"C:\\A").Equals(PathVector(L"c:\\a")));
  EXPECT_FALSE(PathVector(L"C:\\a").Equals(PathVector(L"C:\\a\\b")));
  TokenVector dotted(L"a.b");
  // The constructor has already parsed with the default backslash, so the text has to be parsed
  // again once the separator is changed. Only then is "a.b" split into "a" and "b".
  dotted.separator = L'.';
  dotted.Parse(L"a.b");
  TokenVector plain(L"a\\b");
  EXPECT_EQ(dotted.tokens, plain.tokens);
  EXPECT_FALSE(dotted.Equals(plain));  // Same components, other separator.
}

TEST(PathVector, CopyCanBeEditedToReachTheParent) {
  // The handle code finds a stream's file by dropping the last component.
  PathVector stream(L"\\\\?\\C:\\dir\\file.txt\\stream");
  // The copy must own its components: dropping "stream" from it leaves all four in the original,
  // which is checked below.
  PathVector file = stream;
  file.tokens.pop_back();
  EXPECT_EQ(file.ToString(), L"\\\\?\\C:\\dir\\file.txt");
  EXPECT_EQ(stream.tokens.size(), 4u);
  // Join puts the given separator between components only. The backslashes of "\\?\C:" belong to
  // the first component and stay.
  EXPECT_EQ(stream.Join(L'/'), L"\\\\?\\C:/dir/file.txt/stream");
}

TEST(CanonicalPathVector, DifferentSpellingsOfOnePathCompareEqual) {
  // The "." goes away and ".." removes "y", which leaves C:, x and z.
  CanonicalPathVector canonical(PathVector(L"C:\\x\\.\\y\\..\\z"));
  EXPECT_TRUE(canonical.IsCanonical());
  EXPECT_EQ(canonical.ToString(), L"C:\\x\\z");
  // The other vector is canonicalised before the comparison: "C:/x/z" is a
  // single component as a plain vector, and C:\x\z once normalised.
  EXPECT_TRUE(canonical.Equals(PathVector(L"C:/x/z")));
  EXPECT_TRUE(canonical.Equals(PathVector(L"C:\\x\\y\\..\\z\\")));
  // Normalising does not fold case, so "Z" and "z" remain different.
  EXPECT_FALSE(canonical.Equals(PathVector(L"C:\\x\\Z")));
  EXPECT_TRUE(canonical.Equals(CanonicalPathVector(PathVector(L"C:\\x\\z"))));
  // Polymorphic use through the base.
  std::unique_ptr<PathVector> base = std::make_unique<CanonicalPathVector>(PathVector(L"C:\\q\\..\\r"));
  EXPECT_TRUE(base->IsCanonical());
  EXPECT_TRUE(base->Equals(PathVector(L"C:\\r")));
}

// ---------------------------------------------------------------------------
// FileNamePart, IsAbsolutePath

struct NameCase {
  const char* name;
  const wchar_t* path;
  const wchar_t* expected;
};

const NameCase kNameCases[] = {
    {"AfterSlash", L"C:\\dir/x.txt", L"x.txt"},
    {"AfterBackslash", L"C:\\dir\\x.txt", L"x.txt"},
    {"NoSeparator", L"name", L"name"},
    {"TrailingSeparator", L"C:\\dir\\", L""},
    {"Empty", L"", L""},
};

class FileNamePartCases : public testing::TestWithParam<NameCase> {};

TEST_P(FileNamePartCases, PointsIntoThePath) {
  const NameCase& c = GetParam();
  const wchar_t* part = FileNamePart(c.path);
  EXPECT_STREQ(part, c.expected);
  // A pointer into the argument, not a copy.
  EXPECT_EQ(part, c.path + wcslen(c.path) - wcslen(c.expected));
}

INSTANTIATE_TEST_SUITE_P(Paths, FileNamePartCases, testing::ValuesIn(kNameCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A drive needs a letter and a colon but no separator after them. Two backslashes are enough
// without a server name, one backslash is not, and null is answered with false.
TEST(IsAbsolutePath, DriveOrTwoBackslashes) {
  EXPECT_TRUE(IsAbsolutePath(L"\\\\srv\\share"));
  EXPECT_TRUE(IsAbsolutePath(L"\\\\"));
  EXPECT_TRUE(IsAbsolutePath(L"c:"));
  EXPECT_TRUE(IsAbsolutePath(L"Z:\\x"));
  EXPECT_FALSE(IsAbsolutePath(L"\\a"));
  EXPECT_FALSE(IsAbsolutePath(L"1:"));
  EXPECT_FALSE(IsAbsolutePath(L"a"));
  EXPECT_FALSE(IsAbsolutePath(L""));
  EXPECT_FALSE(IsAbsolutePath(nullptr));
}

// ---------------------------------------------------------------------------
// GetFullPathNormalized

struct FullPathCase {
  const char* name;
  const wchar_t* input;
  const wchar_t* expected;  // "%T%" stands for the current directory
};

// The share is an ordinary component here, so ".." removes it: "\\srv\share\..\x" gives "\\srv\x".
// A final "." or ".." leaves the separator before it, as in "C:\a\" from "C:\a\b\..". A single
// leading backslash, or leading slashes, join the current directory and not the root of the drive.
const FullPathCase kFullPathCases[] = {
    {"DotsAndSlashes", L"C:/x/./y/../z", L"C:\\x\\z"},
    {"UncDotDot", L"\\\\srv\\share\\..\\x", L"\\\\srv\\x"},
    {"RelativeJoinsCurrentDirectory", L"a\\..\\b", L"%T%\\b"},
    {"TrailingSeparatorStays", L"C:\\a\\", L"C:\\a\\"},
    {"DoubledSeparators", L"C:\\a\\\\\\b", L"C:\\a\\b"},
    {"DotDotAtEndLeavesSeparator", L"C:\\a\\b\\..", L"C:\\a\\"},
    {"DotAtEnd", L"C:\\a\\.", L"C:\\a\\"},
    {"DotDotNeverClimbsAboveDrive", L"C:\\a\\..\\..\\..\\b", L"C:\\b"},
    {"DotDotRightAfterDrive", L"C:\\..\\a", L"C:\\a"},
    {"DotDotRightAfterUncPrefix", L"\\\\..\\x", L"\\\\x"},
    {"ThreeDotsIsAName", L"C:\\a\\...\\b", L"C:\\a\\...\\b"},
    {"DotNamesAreNames", L"C:\\a\\.git\\..b", L"C:\\a\\.git\\..b"},
    {"Dot", L".", L"%T%\\"},
    {"LeadingSlashesAreNotUnc", L"//srv/share", L"%T%\\srv\\share"},
    {"SingleBackslashIsRelative", L"\\x", L"%T%\\x"},
};

// The relative rows depend on the current directory, which belongs to the whole process. It is
// moved into the temporary folder for each test and put back afterwards.
class FullPathNormalized : public testing::TestWithParam<FullPathCase> {
 protected:
  void SetUp() override {
    wchar_t saved[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, saved);
    // Saved before the change, because gtest runs TearDown even when the ASSERT below fails.
    saved_ = saved;
    ASSERT_TRUE(SetCurrentDirectoryW(folder_.Path().c_str()));
  }
  // Runs before folder_ is destroyed. Windows does not remove a folder while it is a process's
  // current directory, so leaving it must come first.
  void TearDown() override { SetCurrentDirectoryW(saved_.c_str()); }

  TempFolder folder_;
  std::wstring saved_;
};

TEST_P(FullPathNormalized, GivesTheAbsoluteNormalisedPath) {
  const FullPathCase& c = GetParam();
  wchar_t* result = GetFullPathNormalized(c.input);
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(std::wstring(result), Expand(c.expected, folder_.Path()));
  // The result is a heap block that the caller owns and releases with free.
  free(result);
}

INSTANTIATE_TEST_SUITE_P(Paths, FullPathNormalized, testing::ValuesIn(kFullPathCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(GetFullPathNormalized, NullGivesNull) { EXPECT_EQ(GetFullPathNormalized(nullptr), nullptr); }

// ---------------------------------------------------------------------------
// CreateParentDirectories

struct CreateCase {
  const char* name;
  const wchar_t* path;  // "%T%" stands for the temporary folder
  bool expected;
  // The text after the last separator is taken as a file name and not created: "a\b\f.txt" makes
  // "a" and "a\b" only. With a trailing separator the last name is a folder too.
  std::vector<const wchar_t*> created;     // relative to the temporary folder
  std::vector<const wchar_t*> notCreated;  // relative to the temporary folder
};

const CreateCase kCreateCases[] = {
    {"FileInNestedFolders", L"%T%\\a\\b\\f.txt", true, {L"a", L"a\\b"}, {L"a\\b\\f.txt"}},
    {"TrailingSeparatorCreatesLast", L"%T%\\a\\b\\", true, {L"a", L"a\\b"}, {}},
    {"DoubledSeparator", L"%T%\\a\\\\b\\c", true, {L"a", L"a\\b"}, {L"a\\b\\c"}},
    {"LongPathForm", L"\\\\?\\%T%\\l\\m\\f", true, {L"l", L"l\\m"}, {L"l\\m\\f"}},
    {"ExistingFolders", L"%T%\\exists\\n\\", true, {L"exists", L"exists\\n"}, {}},
    {"FileInTheWay", L"%T%\\file.txt\\sub\\f", false, {}, {L"file.txt\\sub"}},
    // "Already exists" for the last folder comes from a file of its name.
    {"FileNamedAsTheLastFolder", L"%T%\\file.txt\\", false, {}, {}},
    // '/' separates as '\\' does (a missing parent written with it used to
    // fail with error 3).
    {"SlashSeparates", L"%T%/s/t/f.txt", true, {L"s", L"s\\t"}, {L"s\\t\\f.txt"}},
    {"MixedSeparators", L"%T%\\u/v\\w/", true, {L"u", L"u\\v", L"u\\v\\w"}, {}},
};

class CreateParents : public testing::TestWithParam<CreateCase> {
 protected:
  // Prepares what the rows rely on: a folder that is already there, which must not count as a
  // failure, and a file standing where a folder is wanted.
  void SetUp() override {
    ASSERT_TRUE(CreateDirectoryW((folder_ / L"exists").c_str(), nullptr));
    CreateEmptyFile(folder_ / L"file.txt");
  }
  TempFolder folder_;
};

TEST_P(CreateParents, CreatesEachFolderUpToTheLastSeparator) {
  const CreateCase& c = GetParam();
  const std::wstring path = Expand(c.path, folder_.Path());
  // A separate copy, so that a function cutting the text at each separator and not restoring it
  // would be noticed in spite of the const parameter.
  const std::wstring before = path;
  EXPECT_EQ(CreateParentDirectories(path.c_str()), c.expected);
  EXPECT_EQ(path, before);  // The caller's text is left alone.
  for (const wchar_t* relative : c.created) {
    EXPECT_TRUE(IsFolder(folder_ / relative)) << Narrow(relative);
  }
  for (const wchar_t* relative : c.notCreated) {
    EXPECT_FALSE(Exists(folder_ / relative)) << Narrow(relative);
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, CreateParents, testing::ValuesIn(kCreateCases),
                         [](const auto& info) { return std::string(info.param.name); });

// With no separator there is no parent to make, which counts as success. The name is relative, so
// the second check looks in the current directory.
TEST(CreateParentDirectories, PathWithoutSeparatorCreatesNothing) {
  EXPECT_TRUE(CreateParentDirectories(L"name-without-any-separator"));
  EXPECT_FALSE(Exists(L"name-without-any-separator"));
}

struct ShortRootCase {
  const char* name;
  const wchar_t* path;
  std::optional<bool> expected;  // nullopt: the system's answer, not ours
};

// Roots and fragments of roots that end before a folder to create. A drive form or a bare "\\?\"
// gives true, while a UNC form that stops at or before the share gives false.
const ShortRootCase kShortRootCases[] = {
    {"LongPrefixAlone", L"\\\\?\\", true},
    {"LongPrefixAndLetter", L"\\\\?\\C", true},
    {"LongDriveWithoutSeparator", L"\\\\?\\C:", true},
    {"LongPrefixThreeUnits", L"\\\\?", false},  // two backslashes, no server
    {"TwoBackslashes", L"\\\\", false},
    {"Server", L"\\\\srv", false},
    {"ServerAndShare", L"\\\\srv\\share", false},
    {"LongUncWithoutServer", L"\\\\?\\UNC\\s", false},
    {"LongUncServerOnly", L"\\\\?\\UNC\\srv\\share", false},
    {"LongUncPrefixAlone", L"\\\\?\\UNC\\", std::nullopt},
    {"Drive", L"C:", true},
    {"OneUnit", L"C", true},
    {"EmptyText", L"", true},
};

class CreateParentsShortRoot : public testing::TestWithParam<ShortRootCase> {};

TEST_P(CreateParentsShortRoot, NeverReadsPastTheTerminator) {
  const ShortRootCase& c = GetParam();
  // The terminator is the last unit before a page that cannot be read: a
  // single unit read past the end faults.
  const size_t units = wcslen(c.path) + 1;
  GuardedBytes guard(units * sizeof(wchar_t));
  const wchar_t* text = guard.PlaceAtEnd(c.path, units);
  ASSERT_NE(text, nullptr);
  const bool result = CreateParentDirectories(text);
  // For a row without an expected value the test is only that the call comes back without a fault.
  if (c.expected) {
    EXPECT_EQ(result, *c.expected);
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, CreateParentsShortRoot, testing::ValuesIn(kShortRootCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Child body: a path of 2^31 units, made of one 1 MB block of 'a' mapped
// over and over into one address range (so it costs 1 MB of memory), and a
// last block that ends in the terminator.
TEST(PathsChild, DISABLED_CreateParentsOfOverlongPath) {
#ifdef _WIN64
  constexpr size_t kBlock = 1u << 20;
  // 2^32 bytes in blocks of 2^20 bytes are 4096 blocks. Each holds 524288 units of two bytes,
  // which makes 2^31 units before the last block.
  constexpr size_t kBlocks = (size_t{1} << 32) / kBlock;  // 2^31 units
  HANDLE full = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kBlock, nullptr);
  // The last block needs a section of its own: a terminator written into the shared one would show
  // up in every repeat and end the path in the first block.
  HANDLE last = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kBlock, nullptr);
  ASSERT_NE(full, nullptr);
  ASSERT_NE(last, nullptr);
  for (HANDLE section : {full, last}) {
    auto* units = static_cast<wchar_t*>(MapViewOfFile(section, FILE_MAP_WRITE, 0, 0, kBlock));
    ASSERT_NE(units, nullptr);
    for (size_t i = 0; i < kBlock / sizeof(wchar_t); ++i) units[i] = L'a';
    if (section == last) units[kBlock / sizeof(wchar_t) - 1] = L'\0';
    // The section keeps its contents after the view is gone, because its handle stays open.
    UnmapViewOfFile(units);
  }
  char* base = nullptr;
  // The reservation only finds a free range that is large enough. It must be released before views
  // can be placed there, and another allocation may slip in meanwhile, so the whole step is tried
  // up to five times.
  for (int attempt = 0; attempt < 5 && base == nullptr; ++attempt) {
    char* range = static_cast<char*>(
        VirtualAlloc(nullptr, (kBlocks + 1) * kBlock, MEM_RESERVE, PAGE_NOACCESS));
    ASSERT_NE(range, nullptr);
    VirtualFree(range, 0, MEM_RELEASE);
    size_t mapped = 0;
    // Runs to kBlocks inclusive, 4097 views in all, the last one holding the terminator. After a
    // break, mapped is the number of views that succeeded.
    for (; mapped <= kBlocks; ++mapped) {
      HANDLE section = mapped < kBlocks ? full : last;
      if (MapViewOfFileEx(section, FILE_MAP_READ, 0, 0, kBlock, range + mapped * kBlock) == nullptr) {
        break;
      }
    }
    if (mapped == kBlocks + 1) {
      base = range;
    } else {
      // A partly filled range is of no use. Its views are removed so that the next attempt does
      // not start with less free address space.
      for (size_t i = 0; i < mapped; ++i) UnmapViewOfFile(range + i * kBlock);
    }
  }
  ASSERT_NE(base, nullptr) << "could not map the long path";
  const wchar_t* path = reinterpret_cast<const wchar_t*>(base);
  printf("length %zu\n", wcslen(path));
  // Flushed before the call, because the check ends the process and buffered text could be lost
  // with it.
  fflush(stdout);
  CreateParentDirectories(path);
  printf("returned\n");
  fflush(stdout);
#endif
}

TEST(CreateParentDirectories, OverlongPathFailsTheConsistencyCheck) {
#ifndef _WIN64
  GTEST_SKIP() << "a path of 2^31 - 1 units (4 GB) does not fit a 32-bit address space, so "
                  "the check cannot be reached in the x86 build";
#else
  // The DISABLED_ prefix keeps gtest from running the child body in a normal run, so it has to be
  // asked for by its full name.
  auto child = vantrel::test::RunTestInChild("PathsChild.DISABLED_CreateParentsOfOverlongPath", {},
                                             120000);
  ASSERT_TRUE(child.started) << vantrel::test::Describe(child);
  EXPECT_FALSE(child.timedOut) << vantrel::test::Describe(child);
  // 4096 blocks of 524288 units plus the 524287 before the terminator in the last block. This
  // proves that the child had the long path mapped before it stopped.
  EXPECT_NE(child.out.find("length 2148007935"), std::string::npos)
      << vantrel::test::Describe(child);
  // Compared as a whole, so any other text on the error stream fails the test. The line number in
  // the message is part of the comparison and changes when code above that check moves.
  EXPECT_EQ(child.rawErr, "\nassert failed utilexternal:317 (33882121)\n")
      << vantrel::test::Describe(child);
  // Neither the text printed after the call nor gtest's success line may appear: the process has
  // to end inside CreateParentDirectories.
  EXPECT_EQ(child.out.find("returned"), std::string::npos) << vantrel::test::Describe(child);
  EXPECT_EQ(child.out.find("[       OK ]"), std::string::npos) << vantrel::test::Describe(child);
  EXPECT_NE(child.exitCode, 0u) << vantrel::test::Describe(child);
#endif
}

// ---------------------------------------------------------------------------
// NamedMutexExists

TEST(NamedMutexExists, FindsALiveMutexByItsFullName) {
  // The process id keeps copies of this program that run at the same time from seeing each other's
  // mutex.
  const std::wstring name = L"vtest-mutex-" + std::to_wstring(GetCurrentProcessId());
  EXPECT_FALSE(NamedMutexExists(L"Local\\" + name));
  HANDLE local = CreateMutexW(nullptr, FALSE, (L"Local\\" + name).c_str());
  ASSERT_NE(local, nullptr);
  EXPECT_TRUE(NamedMutexExists(L"Local\\" + name));
  EXPECT_TRUE(NamedMutexExists(name));  // The session namespace is the default.
  CloseHandle(local);
  // A mutex lives until its last handle is closed, so this also shows that the earlier calls did
  // not leave a handle open.
  EXPECT_FALSE(NamedMutexExists(L"Local\\" + name));

  // The prefix is passed on unchanged: a global mutex is found under its
  // global name.
  HANDLE global = CreateMutexW(nullptr, FALSE, (L"Global\\" + name).c_str());
  ASSERT_NE(global, nullptr);
  EXPECT_TRUE(NamedMutexExists(L"Global\\" + name));
  CloseHandle(global);
  EXPECT_FALSE(NamedMutexExists(L"Global\\" + name));
}

TEST(NamedMutexExists, AnotherKindOfObjectIsNoMutex) {
  const std::wstring name = L"Local\\vtest-event-" + std::to_wstring(GetCurrentProcessId());
  // Events and mutexes share one namespace, so the name is in use, but it cannot be opened as a
  // mutex.
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, name.c_str());
  ASSERT_NE(event, nullptr);
  EXPECT_FALSE(NamedMutexExists(name));
  CloseHandle(event);
}

// ---------------------------------------------------------------------------
// MakeUniqueName

TEST(MakeUniqueName, FirstCandidateFollowsTheTickCount) {
  TempFolder folder;
  const std::wstring base = folder / L"log";
  // The count may advance during the call, so it is read on both sides and the number is checked
  // against a range. Readings of 5000 and 5016 allow 5001 to 5017.
  const DWORD before = GetTickCount();
  wchar_t* name = MakeUniqueName(base.c_str(), L"old");
  const DWORD after = GetTickCount();
  ASSERT_NE(name, nullptr);
  unsigned n = 0;
  ASSERT_EQ(swscanf(name + base.size(), L".%u.old", &n), 1) << Narrow(name);
  // swscanf returns 1 once the number is read, even if ".old" does not follow. Building the name
  // again from the number checks the ending as well.
  EXPECT_EQ(std::wstring(name), base + L"." + std::to_wstring(n) + L".old");
  EXPECT_GE(n, before + 1);
  EXPECT_LE(n, after + 1);
  free(name);
}

TEST(MakeUniqueName, SkipsExistingFilesButTakesAFolderName) {
  TempFolder folder;
  const std::wstring base = folder / L"log";
  // The names must reach well past the present tick count, because it goes on rising while the
  // files are made. The files after the folder matter too: a search that passed over the folder
  // would end at start + 401 and fail the comparison.
  constexpr DWORD kTaken = 400;
  constexpr DWORD kFolderAt = 300;
  for (int attempt = 0; attempt < 5; ++attempt) {
    const DWORD start = GetTickCount();
    for (DWORD i = 1; i <= kTaken; ++i) {
      const std::wstring candidate = base + L"." + std::to_wstring(start + i) + L".old";
      if (i == kFolderAt) {
        CreateDirectoryW(candidate.c_str(), nullptr);
      } else {
        CreateEmptyFile(candidate);
      }
    }
    const DWORD now = GetTickCount();
    wchar_t* name = MakeUniqueName(base.c_str(), L"old");
    ASSERT_NE(name, nullptr);
    const std::wstring result = name;
    free(name);
    // Only meaningful when the tick count had not yet passed the folder.
    if (now + 1 < start + kFolderAt) {
      EXPECT_EQ(result, base + L"." + std::to_wstring(start + kFolderAt) + L".old");
      return;
    }
  }
  GTEST_SKIP() << "the tick count ran past the prepared names every time";
}

// ---------------------------------------------------------------------------
// ParseSha1Hex

struct Sha1Case {
  const char* name;
  const char* text;
  bool expected;
};

// The "NotHex" and "Blank" texts are 40 characters long, so they fail for one bad character and
// not for their length.
const Sha1Case kSha1Cases[] = {
    {"Lower", "0123456789abcdef0123456789abcdeffedcba98", true},
    {"Upper", "0123456789ABCDEF0123456789ABCDEFFEDCBA98", true},
    {"Mixed", "0123456789aBcDeF0123456789AbCdEffEdCbA98", true},
    {"ThirtyNine", "0123456789abcdef0123456789abcdeffedcba9", false},
    {"FortyOne", "0123456789abcdef0123456789abcdeffedcba987", false},
    {"NotHex", "0123456789abcdef0123456789abcdeffedcba9g", false},
    {"Blank", "0123456789abcdef0123 56789abcdeffedcba98", false},
    {"Empty", "", false},
};

class Sha1Hex : public testing::TestWithParam<Sha1Case> {};

TEST_P(Sha1Hex, AcceptsExactlyFortyDigits) {
  const Sha1Case& c = GetParam();
  uint8_t out[20] = {};
  EXPECT_EQ(ParseSha1Hex(out, c.text), c.expected);
  // The output is compared only after success; what it holds after a refusal is left open. Each
  // pair of digits gives one byte, high digit first, and the three accepted spellings give the
  // same 20 bytes.
  if (c.expected) {
    const uint8_t expected[20] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef, 0x01, 0x23,
                                  0x45, 0x67, 0x89, 0xab, 0xcd, 0xef, 0xfe, 0xdc, 0xba, 0x98};
    EXPECT_EQ(memcmp(out, expected, 20), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, Sha1Hex, testing::ValuesIn(kSha1Cases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Small utilities

TEST(PathUtilities, CurrentDirectoryAndBlocks) {
  wchar_t expected[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, expected);
  wchar_t* current = GetCurrentDirectoryAlloc();
  ASSERT_NE(current, nullptr);
  EXPECT_STREQ(current, expected);
  free(current);

  wchar_t* dot = MakeDotPath();
  ASSERT_NE(dot, nullptr);
  EXPECT_STREQ(dot, L".");
  free(dot);

  // The zero in second place shows that the copy goes by the given size and does not stop as a
  // string copy would.
  const char bytes[] = {1, 0, 2, 3};
  void* copy = MemDup(bytes, sizeof bytes);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(memcmp(copy, bytes, sizeof bytes), 0);
  free(copy);
  EXPECT_EQ(MemDup(nullptr, 4), nullptr);

  // An array and not a pointer to a literal, because the function writes into it.
  wchar_t buffer[] = L"text";
  EXPECT_EQ(ClearWideString(buffer), 0);
  EXPECT_STREQ(buffer, L"");
}

// ---------------------------------------------------------------------------
// The long form of paths for Win32 file calls

struct LongFormCase {
  const char* name;
  const wchar_t* path;      // "%P" stands for padding that makes the path padTo units long
  size_t padTo;             // 0: no padding
  const wchar_t* expected;  // "%P" the same padding; null: the path unchanged
};

std::wstring WithPadding(const std::wstring& pattern, const std::wstring& pad) {
  std::wstring text = pattern;
  const size_t at = text.find(L"%P");
  if (at != std::wstring::npos) text.replace(at, 2, pad);
  return text;
}

const LongFormCase kLongFormCases[] = {
    // Short paths in normal form go to the system as they are.
    {"ShortDrivePath", L"C:\\data\\Sync\\f.txt", 0, nullptr},
    {"ShortUncPath", L"\\\\srv\\share\\Sync\\f.txt", 0, nullptr},
    {"DriveRoot", L"C:\\", 0, nullptr},
    {"Empty", L"", 0, nullptr},
    {"DotFolderIsNoTrailingDot", L"C:\\Sync\\.sync\\ID", 0, nullptr},
    {"StreamName", L"C:\\Sync\\.sync\\ID:com.vantrel.Sync", 0, nullptr},
    {"DriveAt259Units", L"C:\\%P\\f.txt", 259, nullptr},
    // From MAX_PATH on, a plain path is refused.
    {"DriveAt260Units", L"C:\\%P\\f.txt", 260, L"\\\\?\\C:\\%P\\f.txt"},
    {"LowerCaseDrive", L"d:\\%P", 300, L"\\\\?\\d:\\%P"},
    {"LongStreamName", L"C:\\%P\\ID:com.vantrel.Sync", 270, L"\\\\?\\C:\\%P\\ID:com.vantrel.Sync"},
    {"LongUnc", L"\\\\srv\\share\\%P", 260, L"\\\\?\\UNC\\srv\\share\\%P"},
    {"VeryLong", L"C:\\%P", 32000, L"\\\\?\\C:\\%P"},
    // A trailing dot or blank would be cut from the component.
    {"TrailingDotFolder", L"C:\\data\\Sync.\\.sync\\ID", 0, L"\\\\?\\C:\\data\\Sync.\\.sync\\ID"},
    {"TrailingBlankFolder", L"C:\\data\\Sync \\f", 0, L"\\\\?\\C:\\data\\Sync \\f"},
    {"TrailingDotFile", L"C:\\data\\f.", 0, L"\\\\?\\C:\\data\\f."},
    {"ThreeDots", L"C:\\a\\...\\b", 0, L"\\\\?\\C:\\a\\...\\b"},
    {"TrailingDotInUnc", L"\\\\srv\\share\\Sync.\\x", 0, L"\\\\?\\UNC\\srv\\share\\Sync.\\x"},
    // A last component named like a DOS device names the device: with an
    // extension, a stream or blanks, in any letter case.
    {"DeviceName", L"C:\\data\\aux", 0, L"\\\\?\\C:\\data\\aux"},
    {"DeviceNameInCapitals", L"C:\\data\\AUX", 0, L"\\\\?\\C:\\data\\AUX"},
    {"DeviceNameWithExtension", L"C:\\data\\aux.txt", 0, L"\\\\?\\C:\\data\\aux.txt"},
    {"DeviceNameWithStream", L"C:\\data\\aux.exe.vxln:KVXDOWN", 0,
     L"\\\\?\\C:\\data\\aux.exe.vxln:KVXDOWN"},
    {"DeviceNameWithBlank", L"C:\\data\\con .d", 0, L"\\\\?\\C:\\data\\con .d"},
    {"DeviceNameWithStreamOnly", L"C:\\data\\nul:s", 0, L"\\\\?\\C:\\data\\nul:s"},
    {"DeviceAtTheDriveRoot", L"C:\\prn", 0, L"\\\\?\\C:\\prn"},
    {"SerialPorts", L"C:\\data\\com1", 0, L"\\\\?\\C:\\data\\com1"},
    {"SerialPortNine", L"C:\\data\\COM9.log", 0, L"\\\\?\\C:\\data\\COM9.log"},
    {"PrinterPort", L"C:\\data\\Lpt5.pdf.vxln", 0, L"\\\\?\\C:\\data\\Lpt5.pdf.vxln"},
    {"ConsoleInput", L"C:\\data\\conin$", 0, L"\\\\?\\C:\\data\\conin$"},
    {"ConsoleOutput", L"C:\\data\\CONOUT$.txt", 0, L"\\\\?\\C:\\data\\CONOUT$.txt"},
    {"SuperscriptOne", L"C:\\data\\com\u00b9", 0, L"\\\\?\\C:\\data\\com\u00b9"},
    {"SuperscriptTwo", L"C:\\data\\LPT\u00b2.txt", 0, L"\\\\?\\C:\\data\\LPT\u00b2.txt"},
    {"SuperscriptThree", L"C:\\data\\com\u00b3", 0, L"\\\\?\\C:\\data\\com\u00b3"},
    {"DeviceNameInUnc", L"\\\\srv\\share\\aux.txt", 0, L"\\\\?\\UNC\\srv\\share\\aux.txt"},
    // Only the last component, and only the reserved names themselves.
    {"DeviceNameAsFolder", L"C:\\data\\aux\\f.txt", 0, nullptr},
    {"DeviceNameAsSyncFolder", L"C:\\aux\\.sync\\ID:com.vantrel.Sync", 0, nullptr},
    {"StreamNamedLikeADevice", L"C:\\data\\f.txt:aux", 0, nullptr},
    {"LongerName", L"C:\\data\\auxx", 0, nullptr},
    {"NameEndingInADeviceName", L"C:\\data\\xaux.txt", 0, nullptr},
    {"PortZero", L"C:\\data\\com0", 0, nullptr},
    {"PortTen", L"C:\\data\\lpt10", 0, nullptr},
    {"PortWithoutNumber", L"C:\\data\\com.txt", 0, nullptr},
    {"SuperscriptFour", L"C:\\data\\com\u2074", 0, nullptr},
    {"ConsoleWithoutDollar", L"C:\\data\\conin", 0, nullptr},
    {"RelativeDeviceName", L"data\\aux", 0, nullptr},
    {"DriveRelativeDeviceName", L"C:aux", 0, nullptr},
    {"DevicePathItself", L"\\\\.\\aux", 0, nullptr},
    // Not a full path in normal form: the long form would name something
    // else, so the path stays as it is however long.
    {"DotComponent", L"C:\\a\\.\\%P", 300, nullptr},
    {"DotDotComponent", L"C:\\a\\..\\%P", 300, nullptr},
    {"ForwardSlash", L"C:\\a/b\\%P", 300, nullptr},
    {"DoubledSeparator", L"C:\\a\\\\%P", 300, nullptr},
    {"TrailingSeparator", L"C:\\%P\\", 300, nullptr},
    {"DoubledSeparatorWithTrailingDot", L"C:\\a\\\\Sync.", 0, nullptr},
    {"Relative", L"a\\%P", 300, nullptr},
    {"RelativeWithTrailingDot", L"Sync.\\f", 0, nullptr},
    {"LeadingBackslash", L"\\%P", 300, nullptr},
    {"DriveRelative", L"C:%P", 300, nullptr},
    {"AlreadyLong", L"\\\\?\\C:\\%P", 300, nullptr},
    {"AlreadyLongWithTrailingDot", L"\\\\?\\C:\\Sync.", 0, nullptr},
    {"DevicePath", L"\\\\.\\C:\\%P", 300, nullptr},
    {"UncServerOnly", L"\\\\srv.", 0, nullptr},
    {"UncWithEmptyServer", L"\\\\\\share\\%P", 300, nullptr},
};

class LongPathFormTest : public testing::TestWithParam<LongFormCase> {};

TEST_P(LongPathFormTest, OnlyWhatTheSystemWouldRefuseOrAlter) {
  const LongFormCase& c = GetParam();
  std::wstring pad;
  if (c.padTo != 0) {
    const size_t fixed = wcslen(c.path) - 2;
    ASSERT_GT(c.padTo, fixed);
    pad = vantrel::test::FolderPadding(c.padTo - fixed, L'p');
  }
  const std::wstring path = WithPadding(c.path, pad);
  if (c.padTo != 0) {
    ASSERT_EQ(path.size(), c.padTo);
  }
  const std::wstring expected = c.expected ? WithPadding(c.expected, pad) : path;
  EXPECT_EQ(NeedsLongPathForm(path.c_str(), path.size()), c.expected != nullptr);
  EXPECT_EQ(Narrow(LongPathForm(path)), Narrow(expected));
  std::wstring inPlace = path;
  ApplyLongPathForm(inPlace);
  EXPECT_EQ(Narrow(inPlace), Narrow(expected));
}

INSTANTIATE_TEST_SUITE_P(Paths, LongPathFormTest, testing::ValuesIn(kLongFormCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LongPathForm, NullPathNeedsNothing) { EXPECT_FALSE(NeedsLongPathForm(nullptr, 0)); }

// The long form reaches what the plain form misses: a folder whose name
// ends in a dot (which the system's normalisation cuts, under Wine as on
// Windows) and a file past MAX_PATH (which Windows refuses plainly; Wine
// takes both forms).
TEST(LongPathForm, ReachesTheItemTheSystemWouldMiss) {
  TempFolder folder;
  const std::wstring dotted = folder.Path() + L"\\Sync.";
  ASSERT_TRUE(CreateDirectoryW((L"\\\\?\\" + dotted).c_str(), nullptr));
  EXPECT_FALSE(Exists(dotted)) << "the plain form names \"Sync\", which is not there";
  EXPECT_TRUE(IsFolder(LongPathForm(dotted)));
  EXPECT_TRUE(RemoveDirectoryW(LongPathForm(dotted).c_str()));

  std::wstring deep = folder.Path();
  while (deep.size() < 300) {
    deep += L"\\" + std::wstring(60, L'd');
    ASSERT_TRUE(CreateDirectoryW((L"\\\\?\\" + deep).c_str(), nullptr));
  }
  const std::wstring file = deep + L"\\f.txt";
  CreateEmptyFile(L"\\\\?\\" + file);
  EXPECT_TRUE(Exists(LongPathForm(file)));
  EXPECT_EQ(LongPathForm(file).substr(4), file);
}

TEST(PathUtilities, LongPathPrefixAndStringHelpers) {
  // Zero means that the prefix is there, as with wcsncmp, so the result must not be read as a yes
  // or no. The device form "\\.\" differs in its third unit.
  EXPECT_EQ(CompareLongPathPrefix(L"\\\\?\\C:\\x"), 0);
  EXPECT_EQ(CompareLongPathPrefix(L"\\\\?\\"), 0);
  EXPECT_NE(CompareLongPathPrefix(L"\\\\.\\pipe\\x"), 0);
  EXPECT_NE(CompareLongPathPrefix(L"C:\\x"), 0);
  EXPECT_NE(CompareLongPathPrefix(L""), 0);

  const wchar_t* text = L"ab\\cd";
  // The end is the address of the terminator, five units in, and not of the last character.
  EXPECT_EQ(WideStrEnd(text), text + 5);
  EXPECT_EQ(FindBackslash(text), text + 2);
  EXPECT_EQ(FindBackslash(L"none"), nullptr);
  // The count limits the comparison: two units see only "ab", the third brings in X before Y.
  EXPECT_EQ(WideStrNCompare(L"abX", L"abY", 2), 0);
  EXPECT_LT(WideStrNCompare(L"abX", L"abY", 3), 0);
}

}  // namespace
