// Guarded bencode files on disk: the exact bytes written, reading back with
// the entry verified (tampering and format cases in one table), and the
// save sequence with its ".new" and ".old" files, run directly and on a
// thread. The digests in the expected files were computed with Python's
// hashlib, independently of the CryptoAPI that the code uses.
//
// test-lock: registry
#include "foundation/GuardedFile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "foundation/BencEntity.h"
#include "support/ChildProcess.h"
#include "support/TempFolder.h"
#include "support/WineDllOverride.h"

namespace {

using vantrel::test::TempFolder;

// Guarded forms, with digests from hashlib.sha1 of the plain data.
const std::string kGuardedDe = "d10:.fileguard40:600CCD1B71569232D01D110BC63E906BEAB04D8Ce";
const std::string kPlainA = "d1:ai1ee";
const std::string kGuardedA = "d10:.fileguard40:F07B49D80353D8BC839CB1B2782F2EB8FC1CCDD21:ai1ee";
const std::string kPlainB = "d1:bi2ee";
const std::string kGuardedB = "d10:.fileguard40:15EE7936B4C514B4DB07580A6787735DF71E63DE1:bi2ee";
const std::string kGuardedTrailing = "d10:.fileguard40:CD9C4B77BECD95B5C3C307A0092C17E2CDC1B91Eexyz";

bool WriteBytes(const std::wstring& path, const std::string& bytes) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const BOOL ok = WriteFile(h, bytes.data(), DWORD(bytes.size()), &written, nullptr);
  CloseHandle(h);
  return ok && written == bytes.size();
}

// The file's bytes, or nullopt when it cannot be opened.
std::optional<std::string> ReadBytes(const std::wstring& path) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  std::string bytes;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(h, buffer, sizeof(buffer), &got, nullptr) && got > 0) bytes.append(buffer, got);
  CloseHandle(h);
  return bytes;
}

bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// ReadGuardedFile as a string, or nullopt for null.
std::optional<std::string> ReadGuarded(const std::wstring& path, int& error) {
  size_t length = 12345;
  char* data = ReadGuardedFile(path.c_str(), length, error);
  if (data == nullptr) return std::nullopt;
  std::string text(data, length);
  std::free(data);
  return text;
}

class GuardedFileTest : public ::testing::Test {
 protected:
  TempFolder folder_;
  const std::wstring target_ = folder_ / L"state.dat";
};

TEST_F(GuardedFileTest, EmptyDictionaryIsWrittenAs58Bytes) {
  ASSERT_TRUE(WriteGuardedFile(target_.c_str(), "de", 2));
  EXPECT_EQ(ReadBytes(target_), kGuardedDe);
  EXPECT_EQ(ReadBytes(target_).value_or("").size(), 58u);

  int error = -1;
  EXPECT_EQ(ReadGuarded(target_, error), std::string("de"));
  EXPECT_EQ(error, 0);
  BencEntity out;
  EXPECT_EQ(LoadGuardedBencode(target_.c_str(), out), kGuardedLoadOk);
  EXPECT_TRUE(out.IsDict());
}

// What is not a dictionary is stored as it is; zero bytes give an empty file
// (even when the pointer shows a "d" beyond the length).
TEST_F(GuardedFileTest, OtherDataIsWrittenUnchanged) {
  const std::string kInputs[] = {"li1ee", "i5e", "xyz"};
  for (const std::string& input : kInputs) {
    ASSERT_TRUE(WriteGuardedFile(target_.c_str(), input.data(), input.size())) << input;
    EXPECT_EQ(ReadBytes(target_), input);
    int error = -1;
    EXPECT_EQ(ReadGuarded(target_, error), input);
    EXPECT_EQ(error, 0);
  }
  ASSERT_TRUE(WriteGuardedFile(target_.c_str(), "dxy", 0));
  EXPECT_EQ(ReadBytes(target_), std::string());
  ASSERT_TRUE(WriteGuardedFile(target_.c_str(), nullptr, 0));
  EXPECT_EQ(ReadBytes(target_), std::string());
}

TEST_F(GuardedFileTest, WriteIntoMissingFolderFails) {
  EXPECT_FALSE(WriteGuardedFile((folder_ / L"no\\such.dat").c_str(), "de", 2));
}

// ---------------------------------------------------------------------------
// Reading: one table of file contents

enum class Item { File, Missing, Folder };

struct ReadCase {
  const char* name;
  Item item;
  std::string content;
  std::optional<std::string> data;  // ReadGuardedFile's plain data, or null
  int error;                        // its error
  int load;                         // LoadGuardedBencode's result
};

std::string WithByte(std::string s, size_t at, char c) {
  s[at] = c;
  return s;
}

std::string Lowercase(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'F') c = char(c - 'A' + 'a');
  }
  return s;
}

std::string LegacyKey(std::string s) { return s.replace(4, 10, "file_guard"); }

const ReadCase kReadCases[] = {
    {"Guarded", Item::File, kGuardedA, kPlainA, 0, kGuardedLoadOk},
    {"LowercaseDigits", Item::File, Lowercase(kGuardedA), kPlainA, 0, kGuardedLoadOk},
    {"LegacyKey", Item::File, LegacyKey(kGuardedA), kPlainA, 0, kGuardedLoadOk},
    {"LegacyKeyLowercase", Item::File, Lowercase(LegacyKey(kGuardedA)), kPlainA, 0, kGuardedLoadOk},
    {"NoEntry", Item::File, kPlainA, kPlainA, 0, kGuardedLoadOk},
    {"List", Item::File, "li1ei2ee", std::string("li1ei2ee"), 0, kGuardedLoadOk},
    {"Integer", Item::File, "i5e", std::string("i5e"), 0, kGuardedLoadNotBencode},
    {"EmptyFile", Item::File, "", std::string(), 0, kGuardedLoadNotBencode},
    // The key counts only right after the opening "d".
    {"EntryDeeperDown", Item::File, "d1:a" + kGuardedDe + "e", "d1:a" + kGuardedDe + "e", 0, kGuardedLoadOk},
    {"TamperedValue", Item::File, WithByte(kGuardedA, 61, '2'), std::nullopt, kGuardedFileBadEntry,
     kGuardedLoadUnverified},
    {"TamperedClosingByte", Item::File, WithByte(kGuardedA, 57 + 6, 'x'), std::nullopt, kGuardedFileBadEntry,
     kGuardedLoadUnverified},
    {"TamperedDigest", Item::File, WithByte(kGuardedA, 17, 'E'), std::nullopt, kGuardedFileBadEntry,
     kGuardedLoadUnverified},
    {"NotADigit", Item::File, WithByte(kGuardedA, 56, 'G'), std::nullopt, kGuardedFileBadEntry,
     kGuardedLoadUnverified},
    {"AppendedBytes", Item::File, kGuardedA + "x", std::nullopt, kGuardedFileBadEntry, kGuardedLoadUnverified},
    // Too short to hold an entry: returned as it is, and no bencode.
    {"CutTo56Bytes", Item::File, kGuardedA.substr(0, 56), kGuardedA.substr(0, 56), 0, kGuardedLoadNotBencode},
    // Verified, but bytes follow the dictionary.
    {"TrailingBytes", Item::File, kGuardedTrailing, std::string("dexyz"), 0, kGuardedLoadNotBencode},
    // Any other key is ordinary content.
    {"OtherKey", Item::File, WithByte(kGuardedA, 5, 'F'), WithByte(kGuardedA, 5, 'F'), 0, kGuardedLoadOk},
    {"Missing", Item::Missing, "", std::nullopt, 0, kGuardedLoadMissing},
    {"Folder", Item::Folder, "", std::nullopt, 0, kGuardedLoadMissing},
};

class GuardedReadTest : public ::testing::TestWithParam<ReadCase> {
 protected:
  TempFolder folder_;
};

TEST_P(GuardedReadTest, ReadAndLoad) {
  const ReadCase& c = GetParam();
  const std::wstring path = folder_ / L"state.dat";
  if (c.item == Item::File) {
    ASSERT_TRUE(WriteBytes(path, c.content));
  } else if (c.item == Item::Folder) {
    ASSERT_TRUE(CreateDirectoryW(path.c_str(), nullptr));
  }

  int error = -1;
  EXPECT_EQ(ReadGuarded(path, error), c.data);
  EXPECT_EQ(error, c.error);
  BencEntity out;
  EXPECT_EQ(LoadGuardedBencode(path.c_str(), out), c.load);
  if (c.load == kGuardedLoadOk) {
    EXPECT_TRUE(out.IsDict() || out.IsList());
  }
}

INSTANTIATE_TEST_SUITE_P(GuardedFile, GuardedReadTest, ::testing::ValuesIn(kReadCases),
                         [](const ::testing::TestParamInfo<ReadCase>& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// Saving

class GuardedSaveTest : public GuardedFileTest {
 protected:
  bool Save(const std::string& data) {
    BencEntity scratch;
    return SaveGuardedFile(target_.c_str(), data.data(), data.size(), scratch);
  }
  std::wstring New() const { return target_ + L".new"; }
  std::wstring Old() const { return target_ + L".old"; }
};

TEST_F(GuardedSaveTest, FirstSaveLeavesNoOldFile) {
  BencEntity scratch;
  ASSERT_TRUE(SaveGuardedFile(target_.c_str(), kPlainA.data(), kPlainA.size(), scratch));
  EXPECT_TRUE(scratch.IsDict()) << "the verification read fills the scratch entity";
  EXPECT_EQ(ReadBytes(target_), kGuardedA);
  EXPECT_FALSE(Exists(Old()));
  EXPECT_FALSE(Exists(New()));
}

TEST_F(GuardedSaveTest, SecondSaveKeepsThePreviousContentAsOld) {
  ASSERT_TRUE(Save(kPlainA));
  ASSERT_TRUE(Save(kPlainB));
  EXPECT_EQ(ReadBytes(target_), kGuardedB);
  EXPECT_EQ(ReadBytes(Old()), kGuardedA);
  EXPECT_FALSE(Exists(New()));
  // A third save replaces the older ".old".
  ASSERT_TRUE(Save("de"));
  EXPECT_EQ(ReadBytes(target_), kGuardedDe);
  EXPECT_EQ(ReadBytes(Old()), kGuardedB);
}

// Data that does not load back leaves the target and ".old" alone; what was
// written stays in ".new".
TEST_F(GuardedSaveTest, DataThatFailsToParseChangesNothing) {
  ASSERT_TRUE(Save(kPlainA));
  ASSERT_TRUE(Save(kPlainB));
  const std::string kBadData[] = {"i5e", "d1:a", "dexyz", ""};
  for (const std::string& bad : kBadData) {
    EXPECT_FALSE(Save(bad)) << bad;
    EXPECT_EQ(ReadBytes(target_), kGuardedB) << bad;
    EXPECT_EQ(ReadBytes(Old()), kGuardedA) << bad;
    EXPECT_TRUE(Exists(New())) << bad;
  }
}

TEST_F(GuardedSaveTest, SaveIntoMissingFolderFails) {
  BencEntity scratch;
  EXPECT_FALSE(SaveGuardedFile((folder_ / L"no\\state.dat").c_str(), "de", 2, scratch));
}

TEST_F(GuardedSaveTest, SaveOnAThread) {
  ASSERT_TRUE(Save(kPlainA));
  GuardedSaveRequest* request = MakeGuardedSaveRequest(target_.c_str(), kPlainB.data(), kPlainB.size());
  ASSERT_NE(request, nullptr);
  HANDLE thread = CreateThread(nullptr, 0, SaveGuardedFileThread, request, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  EXPECT_EQ(WaitForSingleObject(thread, 30000), WAIT_OBJECT_0);
  DWORD code = 1;
  GetExitCodeThread(thread, &code);
  CloseHandle(thread);
  EXPECT_EQ(code, 0u);
  EXPECT_EQ(ReadBytes(target_), kGuardedB);
  EXPECT_EQ(ReadBytes(Old()), kGuardedA);
}

// A path that does not fit the request would be saved cut short, elsewhere.
TEST(GuardedSaveRequest, PathMustFit) {
  const std::wstring longest(519, L'x');
  GuardedSaveRequest* request = MakeGuardedSaveRequest(longest.c_str(), "de", 2);
  ASSERT_NE(request, nullptr);
  EXPECT_EQ(request->length, 2u);
  EXPECT_EQ(std::wstring(request->path), longest);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(request + 1), 2), "de");
  std::free(request);
  EXPECT_EQ(MakeGuardedSaveRequest(std::wstring(520, L'x').c_str(), "de", 2), nullptr);
}

// ---------------------------------------------------------------------------
// Without SHA-1

// Runs in a child process without a CryptoAPI provider (see above).
TEST(GuardedNoProvider, DISABLED_Child) {
  TempFolder folder;
  const std::wstring target = folder / L"state.dat";
  ASSERT_TRUE(WriteBytes(target, kGuardedA));

  // Nothing can be verified.
  int error = -1;
  EXPECT_EQ(ReadGuarded(target, error), std::nullopt);
  EXPECT_EQ(error, kGuardedFileBadEntry);
  BencEntity out;
  EXPECT_EQ(LoadGuardedBencode(target.c_str(), out), kGuardedLoadUnverified);

  // A dictionary cannot be guarded: the write fails before the file is
  // truncated, and a save leaves everything as it was.
  EXPECT_FALSE(WriteGuardedFile(target.c_str(), kPlainB.data(), kPlainB.size()));
  EXPECT_EQ(ReadBytes(target), kGuardedA);
  BencEntity scratch;
  EXPECT_FALSE(SaveGuardedFile(target.c_str(), kPlainB.data(), kPlainB.size(), scratch));
  EXPECT_EQ(ReadBytes(target), kGuardedA);
  EXPECT_FALSE(Exists(target + L".old"));

  // Other data needs no digest.
  EXPECT_TRUE(WriteGuardedFile((folder / L"list.dat").c_str(), "li1ee", 5));
}

TEST(GuardedNoProvider, NothingIsWrittenWithoutADigest) {
  if (!vantrel::test::RunningUnderWine()) {
    GTEST_SKIP() << "needs a Wine DLL override to remove the provider";
  }
  const auto result = vantrel::test::RunTestWithoutDll("GuardedNoProvider.DISABLED_Child", L"bcrypt");
  EXPECT_TRUE(result.started && !result.timedOut && result.exitCode == 0) << vantrel::test::Describe(result);
}

}  // namespace
