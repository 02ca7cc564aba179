// The sync-folder identity and placeholder status readers against real
// folders, marker files and streams built the way the sync application
// leaves them (SyncFolderBuilder), plus the walk of FindSyncRoot over every
// path form, including the forms whose roots cannot exist here (UNC
// servers), through the list of folders the walk would test.
//
// Some tests put a marker at the top of the test prefix's drive C:, where
// every walk from the temporary folder ends; they hold the lock below.
//
// What Wine cannot show goes through FileCallSeam on this program's own
// file calls: Windows refusing plain paths of MAX_PATH characters or more
// (Explorer is not long-path aware; Wine accepts them), and access denied
// to a stream the application is replacing (Wine runs with one token). A
// stream held open without sharing is real under Wine, and so is the cut
// of a trailing dot from a plain path. So are DOS device names in plain
// paths ("aux.pdf.vxln" names the device, as on Windows 10). A named pipe
// at the end of a metadata path (where a planted link could lead) is
// staged by handing the readers a pipe path with a real server behind it;
// the identification-only security that the opens ask for, which Wine
// accepts without enforcing, is looked at through the seam.
// test-lock: driveroot
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cwchar>
#include <functional>
#include <optional>
#include <ostream>
#include <thread>
#include <string>
#include <vector>

#include "foundation/SyncIdentity.h"
#include "support/FileCallSeam.h"
#include "support/FileWriter.h"
#include "support/SyncFolderBuilder.h"
#include "support/TempFolder.h"

namespace {

using vantrel::test::SyncFolderBuilder;
using vantrel::test::TempFolder;

// Turns a row's name into the std::string that a name generator must return. The names consist of
// letters and digits only, as GoogleTest requires of parameter names.
std::string Name(const char* name) { return name; }

// ---------------------------------------------------------------------------
// The walk

struct CandidateCase {
  const char* name;
  const wchar_t* path;
  // The folders in the order the walk tests them, from the nearest up to the root of the path; the
  // list is compared as a whole, so the order counts.
  std::vector<std::wstring> candidates;
};

// Each step cuts the path at its last backslash and tests what is left, so "C:\data\Sync" yields
// "C:\data" and then "C:". The root is the last candidate: the drive, the share, the volume or,
// for a path with one leading backslash, the empty string. Nothing above it may appear, such as
// "\\server" alone or "\\?".
const CandidateCase kCandidateCases[] = {
    {"DriveFileClimbsToTheDrive",
     L"C:\\data\\Sync\\a\\f.txt",
     {L"C:\\data\\Sync\\a", L"C:\\data\\Sync", L"C:\\data", L"C:"}},
    {"FolderItselfIsNotTested", L"C:\\data\\Sync", {L"C:\\data", L"C:"}},
    {"TrailingBackslashTestsTheFolder", L"C:\\data\\Sync\\", {L"C:\\data\\Sync", L"C:\\data", L"C:"}},
    {"NoBackslashTestsNothing", L"f.txt", {}},
    {"DriveAloneTestsNothing", L"C:", {}},
    {"DriveRootTestsTheDrive", L"C:\\", {L"C:"}},
    {"RelativePathEndsAtItsFirstComponent", L"a\\b\\f.txt", {L"a\\b", L"a"}},
    {"LeadingBackslashEndsAtTheCurrentDrive", L"\\a\\f.txt", {L"\\a", L""}},
    {"OnlyLeadingBackslash", L"\\f.txt", {L""}},
    {"ForwardSlashIsAnOrdinaryCharacter", L"C:\\a/b\\c/d.txt", {L"C:\\a/b", L"C:"}},
    {"UncStopsAtTheShare",
     L"\\\\server\\share\\a\\f.txt",
     {L"\\\\server\\share\\a", L"\\\\server\\share"}},
    {"UncShareItselfTestsNothing", L"\\\\server\\share", {}},
    {"UncShareWithTrailingBackslash", L"\\\\server\\share\\", {L"\\\\server\\share"}},
    {"UncServerAloneTestsNothing", L"\\\\server", {}},
    {"LongDrivePathStopsAtTheDrive",
     L"\\\\?\\C:\\data\\Sync\\f.txt",
     {L"\\\\?\\C:\\data\\Sync", L"\\\\?\\C:\\data", L"\\\\?\\C:"}},
    {"LongUncPathStopsAtTheShare",
     L"\\\\?\\UNC\\server\\share\\a\\f.txt",
     {L"\\\\?\\UNC\\server\\share\\a", L"\\\\?\\UNC\\server\\share"}},
    {"LongUncPrefixInLowerCase",
     L"\\\\?\\unc\\server\\share\\a",
     {L"\\\\?\\unc\\server\\share"}},
    {"LongVolumePathStopsAtTheVolume",
     L"\\\\?\\Volume{1b3c}\\a\\f.txt",
     {L"\\\\?\\Volume{1b3c}\\a", L"\\\\?\\Volume{1b3c}"}},
    {"DevicePathStopsAtTheDrive", L"\\\\.\\C:\\a\\f.txt", {L"\\\\.\\C:\\a", L"\\\\.\\C:"}},
    {"LongPrefixAloneTestsNothing", L"\\\\?\\", {}},
};

class SyncRootWalkTest : public ::testing::TestWithParam<CandidateCase> {};

TEST_P(SyncRootWalkTest, TestsTheFoldersAboveThePathUpToItsRoot) {
  // Looks only at the text of the path, which lets the table cover servers and volumes that do not
  // exist.
  EXPECT_EQ(GetParam().candidates, SyncRootCandidates(GetParam().path));
}

INSTANTIATE_TEST_SUITE_P(Cases, SyncRootWalkTest, ::testing::ValuesIn(kCandidateCases),
                         [](const auto& info) { return Name(info.param.name); });

// ---------------------------------------------------------------------------
// Markers on disk

struct FindCase {
  const char* name;
  std::vector<std::wstring> markers;        // folders holding ".sync\ID"
  std::vector<std::wstring> folderMarkers;  // folders holding a ".sync\ID" directory
  const wchar_t* query;                     // below the temporary folder
  // Kept apart from an empty string, which would name the temporary folder itself; nullopt becomes
  // the empty result of FindSyncRoot in the test body.
  std::optional<std::wstring> expected;     // below the temporary folder; nullopt: not found
};

// A nearer marker hides one further up, but a directory called ID is passed over and the climb
// goes on. The rows with nullopt climb to the top of the drive, so they hold only while nothing
// above the temporary folder carries a marker.
const FindCase kFindCases[] = {
    {"NearestMarkerAboveAFile", {L"Sync"}, {}, L"Sync\\a\\f.txt", L"Sync"},
    {"NestedMarkerIsNearer", {L"Sync", L"Sync\\a"}, {}, L"Sync\\a\\b\\f.txt", L"Sync\\a"},
    {"SyncFolderItselfIsNotItsOwnRoot", {L"Sync"}, {}, L"Sync", std::nullopt},
    {"TrailingBackslashFindsTheFolder", {L"Sync"}, {}, L"Sync\\", L"Sync"},
    {"NoMarkerAnywhere", {}, {}, L"Plain\\a\\f.txt", std::nullopt},
    {"DirectoryNamedIdIsNoMarker", {}, {L"Sync"}, L"Sync\\a\\f.txt", std::nullopt},
    {"DirectoryMarkerIsPassedOver", {L"Sync"}, {L"Sync\\a"}, L"Sync\\a\\f.txt", L"Sync"},
    {"ForwardSlashDoesNotSplit", {L"Sync"}, {}, L"Sync\\a/b", L"Sync"},
};

class FindSyncRootTest : public ::testing::TestWithParam<FindCase> {
 protected:
  TempFolder temp;
  SyncFolderBuilder build{temp.Path()};
};

TEST_P(FindSyncRootTest, FindsTheNearestMarker) {
  const FindCase& c = GetParam();
  for (const auto& folder : c.markers) build.SyncFolder(folder);
  // Creates ID as a directory, so the name exists at the marker's place but is not a file.
  for (const auto& folder : c.folderMarkers) build.Folder(folder + L"\\.sync\\ID");
  const std::wstring query = build.PathOf(c.query);
  // The answer is a full path spelled like the query, and an empty string when the climb finds
  // nothing.
  EXPECT_EQ(c.expected ? build.PathOf(*c.expected) : std::wstring(), FindSyncRoot(query));
  // The long-path form of the same path finds the same folder in that form.
  EXPECT_EQ(c.expected ? L"\\\\?\\" + build.PathOf(*c.expected) : std::wstring(),
            FindSyncRoot(L"\\\\?\\" + query));
}

INSTANTIATE_TEST_SUITE_P(Cases, FindSyncRootTest, ::testing::ValuesIn(kFindCases),
                         [](const auto& info) { return Name(info.param.name); });

// ---------------------------------------------------------------------------
// The stop at the path's root, on disk

// A real marker at the top of the temporary folder's drive, and a marker
// above every root: the DOS device ".sync" names a folder holding an ID
// file, so "\\?\.sync\ID" and "\\.\.sync\ID" (what a walk past "\\?\C:" or
// "\\.\C:" would test next) are real files. A walk that went past its root
// would find that marker and answer "\\?" or "\\.".
class RootStopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t root[MAX_PATH] = {};
    ASSERT_TRUE(GetVolumePathNameW(temp.Path().c_str(), root, MAX_PATH));
    drive = root;
    // Without its trailing backslash the root has the form the walk tests, "C:", to which
    // "\.sync\ID" can be added. Two characters are then the sign of a lettered drive and not a
    // mounted folder or a share.
    if (drive.back() == L'\\') drive.pop_back();
    ASSERT_EQ(2u, drive.size()) << "the temporary folder must lie on a lettered drive";
    ASSERT_NE(L'Z', drive[0]) << "the temporary folder must not lie on the host's root drive";
    // Keeps its leading backslash, so that any spelling of the root can be put in front of it to
    // form a full path.
    below = temp.Path().substr(drive.size());
    deviceFolder = build.Folder(L"device");
    // The file lies directly in the device folder, because the device name ".sync" already stands
    // for the marker's folder in "\\?\.sync\ID".
    build.File(L"device\\ID", "");
    // Skipping leaves the set-up here, but TearDown still runs; `madeDevice` is still false then,
    // so it does not try to remove a device that was never made.
    if (!vantrel::test::MakeDosDevice(kDevice, deviceFolder)) GTEST_SKIP() << "no DOS device can be made here";
    madeDevice = true;
    // Proves that the trap works. If these markers could not be reached, a walk that climbed too
    // far would find nothing and the tests would pass for the wrong reason.
    ASSERT_TRUE(HasSyncId(L"\\\\?")) << "the marker above the roots";
    ASSERT_TRUE(HasSyncId(L"\\\\."));
  }
  // Runs before the members are destroyed, so the device is removed while the folder it names
  // still exists.
  void TearDown() override {
    RemoveDriveMarker();
    if (madeDevice) {
      EXPECT_TRUE(vantrel::test::RemoveDosDevice(kDevice, deviceFolder));
    }
  }

  // C:\.sync\ID, a file; the test fails when one is there already, rather
  // than touch it.
  void PlantDriveMarker() {
    ASSERT_FALSE(HasSyncId(drive)) << "a marker at the top of " << Narrow(drive) << " already";
    // Stays false when the folder is there already, and then the clean-up leaves that folder
    // alone.
    createdSync = CreateDirectoryW((drive + L"\\.sync").c_str(), nullptr) != FALSE;
    const std::wstring marker = drive + L"\\.sync\\ID";
    // CREATE_NEW fails if the file exists, so a marker that belongs to someone else cannot be
    // overwritten even if it appeared after the check above.
    HANDLE file = CreateFileW(marker.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, file) << "cannot write " << Narrow(marker) << ": " << GetLastError();
    CloseHandle(file);
    // Set only once the file has been created, so the clean-up deletes nothing but this test's own
    // marker.
    plantedMarker = true;
    ASSERT_TRUE(HasSyncId(drive));
  }
  void RemoveDriveMarker() {
    if (plantedMarker) {
      // The file has to go first, because RemoveDirectoryW removes only an empty folder.
      EXPECT_TRUE(DeleteFileW((drive + L"\\.sync\\ID").c_str()));
    }
    if (createdSync) {
      EXPECT_TRUE(RemoveDirectoryW((drive + L"\\.sync").c_str()));
    }
    // With the flags cleared, a further call does nothing.
    plantedMarker = createdSync = false;
  }

  // Cuts each character down to a char, which is enough for paths of plain ASCII in a failure
  // message but not for opening a file.
  static std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

  static constexpr wchar_t kDevice[] = L".sync";
  TempFolder temp;
  SyncFolderBuilder build{temp.Path()};
  std::wstring drive;         // "C:"
  std::wstring below;         // the temporary folder without its drive
  std::wstring deviceFolder;  // what "\\?\.sync" names
  bool madeDevice = false;
  bool plantedMarker = false;
  bool createdSync = false;
};

struct RootStopCase {
  const char* name;
  const wchar_t* form;  // before the drive letter's path: "%V" stands for the drive's volume name
  bool driveMarker;
  // The placeholder is needed because the root depends on the drive or volume of the machine and
  // is known only when the test runs.
  const wchar_t* expected;  // "%R": the form's root, drive included; "": nothing found
};

// Each form of the path runs with and without a marker on the drive. With it the climb must reach
// the root; without it the only markers left are the ones above the root, and the answer must be
// empty.
const RootStopCase kRootStopCases[] = {
    // The Part's own example: the walk ends by testing C:\.sync\ID.
    {"DriveFormFindsTheDriveMarker", L"", true, L"%R"},
    {"LongDriveFormFindsTheDriveMarker", L"\\\\?\\", true, L"%R"},
    {"DeviceDriveFormFindsTheDriveMarker", L"\\\\.\\", true, L"%R"},
    {"DriveFormWithoutMarker", L"", false, L""},
    {"LongDriveFormStopsAtTheDrive", L"\\\\?\\", false, L""},
    {"DeviceDriveFormStopsAtTheDrive", L"\\\\.\\", false, L""},
    {"VolumeFormWithTheDriveMarker", L"%V", true, L"%R"},
    {"VolumeFormStopsAtTheVolume", L"%V", false, L""},
};

// The fixture is a plain Test and does not carry a parameter, so WithParamInterface adds one.
class RootStopFindTest : public RootStopTest, public ::testing::WithParamInterface<RootStopCase> {};

TEST_P(RootStopFindTest, NeverClimbsAboveTheRoot) {
  const RootStopCase& c = GetParam();
  if (c.driveMarker) {
    PlantDriveMarker();
  } else {
    // With a marker already on the drive, the rows that expect nothing would find it and fail for
    // a reason unrelated to where the walk stops.
    ASSERT_FALSE(HasSyncId(drive)) << "a marker at the top of " << Narrow(drive);
  }
  std::wstring root;  // the form's root: "C:", "\\?\C:", "\\.\C:" or "\\?\Volume{...}"
  if (wcscmp(c.form, L"%V") == 0) {
    wchar_t volume[MAX_PATH] = {};
    // The function wants the mount point with its trailing backslash, so the one removed in SetUp
    // is added again.
    if (!GetVolumeNameForVolumeMountPointW((drive + L"\\").c_str(), volume, MAX_PATH)) {
      GTEST_SKIP() << "the drive has no volume name here";
    }
    root = volume;
    // The volume name comes back as "\\?\Volume{...}\". `below` starts with a backslash of its
    // own, so keeping this one would double it and the result would not match the walk's answer.
    root.pop_back();  // its trailing backslash
  } else {
    root = c.form + drive;
  }
  // The last two parts are never created. The climb looks only for marker files, so the path
  // itself does not have to exist.
  const std::wstring query = root + below + L"\\a\\f.txt";
  std::wstring expected = c.expected;
  if (expected == L"%R") {
    expected = root;
    // Wine names the volume (GetVolumeNameForVolumeMountPointW answers) but
    // opens nothing through that name (error 66): there the marker cannot
    // be reached in this form, and the walk must still end at the volume.
    if (!HasSyncId(root)) {
      // Anywhere but under Wine, a marker that was planted and cannot be reached through this root
      // is a failure and not an accepted difference.
      ASSERT_TRUE(vantrel::test::IsRunningUnderWine()) << "the marker is not reachable as " << Narrow(root);
      expected.clear();
    }
  }
  EXPECT_EQ(expected, FindSyncRoot(query)) << Narrow(query);
}

INSTANTIATE_TEST_SUITE_P(Forms, RootStopFindTest, ::testing::ValuesIn(kRootStopCases),
                         [](const auto& info) { return Name(info.param.name); });

// The marker must be a file and must lie in the folder asked about. The inner folder below a
// marked one answers false, since climbing is the job of FindSyncRoot.
TEST(HasSyncIdTest, NeedsAMarkerFileDirectlyInside) {
  TempFolder temp;
  SyncFolderBuilder build(temp.Path());
  const std::wstring sync = build.SyncMarker(L"Sync");
  const std::wstring dirMarker = build.Folder(L"Dir\\.sync\\ID");
  EXPECT_TRUE(HasSyncId(sync));
  EXPECT_FALSE(HasSyncId(build.PathOf(L"Dir")));
  EXPECT_FALSE(HasSyncId(build.Folder(L"Sync\\inner")));
  EXPECT_FALSE(HasSyncId(build.PathOf(L"missing")));
}

// ---------------------------------------------------------------------------
// Folder identity

struct IdentityCase {
  const char* name;
  // Pairs of stream name and content, written to the marker file. A row may leave the list empty,
  // which leaves a marker without identity data.
  std::vector<std::pair<std::wstring, std::string>> streams;  // marker streams
  // Tells whether either stream could be opened, not whether its content made sense: "hello" still
  // answers true, with the fields reset.
  bool expectedResult;
  FolderIdentity expected;
};

// Stands for "untouched" in the cases that find no stream.
const FolderIdentity kPreset{77, true, L"preset"};

// The size must not be below the length of the bytes, or the unsigned subtraction wraps round. The
// spaces land behind the dictionary, where the reader ignores them, so only the size changes.
std::string Padded(const std::string& bytes, size_t size) {
  return bytes + std::string(size - bytes.size(), ' ');
}

// A bencoded dictionary with mode 1, owner "alice" and type 2. The number before each string is
// its length in bytes, and the keys are in sorted order.
const std::string kAlice = "d4:modei1e5:owner5:alice4:typei2ee";

const IdentityCase kIdentityCases[] = {
    {"ReadWriteSelectiveOwnedByAlice", {{L"com.vantrel.Sync", kAlice}}, true, {2, true, L"alice"}},
    {"ModeZeroAndTypeNotAnInteger",
     {{L"com.vantrel.Sync", "d4:modei0e4:type3:abce"}},
     true,
     {0, false, L""}},
    {"ReadOnlyWithoutOwner", {{L"com.vantrel.Sync", "d4:modei0e4:typei1ee"}}, true, {1, false, L""}},
    {"OwnerNotAString", {{L"com.vantrel.Sync", "d5:owneri5ee"}}, true, {0, false, L""}},
    {"OwnerInUtf8", {{L"com.vantrel.Sync", "d5:owner5:J\xC3\xB6rge"}}, true, {0, false, L"J\u00F6rg"}},
    {"OtherKeysIgnored",
     {{L"com.vantrel.Sync", "d3:aaai9e4:modei3e5:owner1:b4:typei1e3:zzz1:ze"}},
     true,
     {1, true, L"b"}},
    {"TypeTakesTheLow32Bits", {{L"com.vantrel.Sync", "d4:typei4294967298ee"}}, true, {2, false, L""}},
    {"ModeWithZeroLow32BitsIsOff",
     {{L"com.vantrel.Sync", "d4:modei4294967296ee"}},
     true,
     {0, false, L""}},
    {"FallbackStream", {{L"_TYPE", kAlice}}, true, {2, true, L"alice"}},
    {"PrimaryStreamWinsOverFallback",
     {{L"com.vantrel.Sync", "d4:typei1ee"}, {L"_TYPE", kAlice}},
     true,
     {1, false, L""}},
    {"EmptyStream", {{L"com.vantrel.Sync", ""}}, true, {0, false, L""}},
    {"NotBencode", {{L"com.vantrel.Sync", "hello"}}, true, {0, false, L""}},
    {"ListInsteadOfDictionary", {{L"com.vantrel.Sync", "li2ei1ee"}}, true, {0, false, L""}},
    {"TruncatedDictionary", {{L"com.vantrel.Sync", "d4:modei1e5:owner5:al"}}, true, {0, false, L""}},
    {"StreamAtTheSizeLimitIsRead",
     {{L"com.vantrel.Sync", Padded(kAlice, kMetadataStreamLimit)}},
     true,
     {2, true, L"alice"}},
    // Over the cap the stream is unreadable, not an empty identity, and the
    // older stream does not stand in for it.
    {"StreamOverTheSizeLimitIsNotRead",
     {{L"com.vantrel.Sync", Padded(kAlice, kMetadataStreamLimit + 1)}},
     false,
     kPreset},
    {"OversizedPrimaryDoesNotFallBack",
     {{L"com.vantrel.Sync", Padded(kAlice, kMetadataStreamLimit + 1)}, {L"_TYPE", kAlice}},
     false,
     kPreset},
    {"MarkerWithoutStreams", {}, false, kPreset},
    {"OtherStreamOnly", {{L"notes", kAlice}}, false, kPreset},
};

class FolderIdentityTest : public ::testing::TestWithParam<IdentityCase> {
 protected:
  TempFolder temp;
  SyncFolderBuilder build{temp.Path()};
};

TEST_P(FolderIdentityTest, ReadsWhatTheStreamSays) {
  const IdentityCase& c = GetParam();
  const std::wstring root = build.SyncMarker(L"Sync");
  for (const auto& [stream, bytes] : c.streams) {
    // The streams belong to the ID file inside the folder, not to the folder, hence MarkerOf.
    build.Stream(SyncFolderBuilder::MarkerOf(root), stream, bytes);
  }
  // Starting from values no stream here contains separates two outcomes: fields reset by a stream
  // without usable data, and fields left alone because no stream was found.
  FolderIdentity identity = kPreset;
  EXPECT_EQ(c.expectedResult, ReadFolderIdentity(root, identity));
  EXPECT_EQ(c.expected.type, identity.type);
  EXPECT_EQ(c.expected.mode, identity.mode);
  EXPECT_EQ(c.expected.owner, identity.owner);
}

INSTANTIATE_TEST_SUITE_P(Cases, FolderIdentityTest, ::testing::ValuesIn(kIdentityCases),
                         [](const auto& info) { return Name(info.param.name); });

TEST(FolderIdentityBuilderTest, BuiltFolderIsOwnedByTheCurrentUser) {
  TempFolder temp;
  SyncFolderBuilder build(temp.Path());
  // The missing owner makes the builder fill in the current user, which ties the builder's idea of
  // a folder to what the reader gets back.
  const std::wstring root = build.SyncFolder(L"Sync", {1, false, std::nullopt});
  FolderIdentity identity{0, false, std::wstring()};
  ASSERT_TRUE(ReadFolderIdentity(root, identity));
  EXPECT_EQ(1, identity.type);
  EXPECT_FALSE(identity.mode);
  EXPECT_EQ(vantrel::test::CurrentUserName(), identity.owner);
  EXPECT_FALSE(identity.owner.empty());
}

TEST(FolderIdentityMissingTest, MissingFolderAnswersFalse) {
  TempFolder temp;
  FolderIdentity identity = kPreset;
  EXPECT_FALSE(ReadFolderIdentity(temp.Path() + L"\\missing", identity));
  // The type keeps its preset, so a caller's values survive a failed read.
  EXPECT_EQ(77, identity.type);
}

// The empty root is FindSyncRoot's "not found". Read as a path it would
// name the marker at the root of the current drive, so the test puts one
// there (in the test prefix's own drive C:) and the reader must not use it.
class EmptyRootTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GetCurrentDirectoryW(MAX_PATH, savedDirectory);
    // A path that starts with a single backslash is resolved against the current drive. Moving
    // into the temporary folder makes that the drive where the marker is planted.
    ASSERT_TRUE(SetCurrentDirectoryW(temp.Path().c_str()));
    wchar_t root[MAX_PATH] = {};
    ASSERT_TRUE(GetVolumePathNameW(temp.Path().c_str(), root, MAX_PATH));
    driveRoot = root;
    if (driveRoot.back() == L'\\') driveRoot.pop_back();
    ASSERT_NE(L'Z', driveRoot[0]) << "the temporary folder must not lie on the host's root drive";
    createdSync = CreateDirectoryW((driveRoot + L"\\.sync").c_str(), nullptr) != FALSE;
    SyncFolderBuilder(driveRoot).Stream(SyncFolderBuilder::MarkerOf(driveRoot), L"com.vantrel.Sync",
                                        kAlice);
  }
  void TearDown() override {
    const std::wstring marker = SyncFolderBuilder::MarkerOf(driveRoot);
    // Goes from the inside out, the stream, the file and then the folder, since the folder can be
    // removed only when it is empty.
    DeleteFileW((marker + L":com.vantrel.Sync").c_str());
    DeleteFileW(marker.c_str());
    if (createdSync) RemoveDirectoryW((driveRoot + L"\\.sync").c_str());
    // Windows does not delete a directory that is some process's current one, so the test has to
    // leave the temporary folder before `temp` is destroyed.
    SetCurrentDirectoryW(savedDirectory);
  }

  TempFolder temp;
  wchar_t savedDirectory[MAX_PATH] = {};
  std::wstring driveRoot;
  bool createdSync = false;
};

TEST_F(EmptyRootTest, EmptyRootAnswersFalseAtOnce) {
  // The marker and its stream are really there for the empty root.
  ASSERT_TRUE(HasSyncId(L""));
  // Opens the same path an empty root would lead to. Without this proof, a false answer below
  // could simply mean that there was nothing to read.
  HANDLE stream = CreateFileW(L"\\.sync\\ID:com.vantrel.Sync", GENERIC_READ, FILE_SHARE_READ,
                              nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, stream);
  CloseHandle(stream);

  FolderIdentity identity = kPreset;
  // The refusal has to come from the empty root itself, and it leaves the identity as it was.
  EXPECT_FALSE(ReadFolderIdentity(L"", identity));
  EXPECT_EQ(77, identity.type);
  EXPECT_EQ(L"preset", identity.owner);
}

// ---------------------------------------------------------------------------
// Placeholder status

struct StatusCase {
  const char* name;
  std::vector<std::pair<std::wstring, std::string>> streams;
  PlaceholderStatus expected;
};

// Builds a status dictionary in which either key can be left out, so "absent" can be tested apart
// from a value of 0 or of the wrong kind.
std::string Status(std::optional<int64_t> status, std::optional<int64_t> type = std::nullopt) {
  return vantrel::test::StatusBytes(status, type);
}

// Takes unsigned values because 0xFF in a braced list of char would be a narrowing error. The
// range constructor keeps zero bytes, where a C string would end.
std::string Bytes(std::initializer_list<unsigned char> bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// The three streams are tried in the order of these names, and the first one that opens decides,
// even when it is empty or too large.
const wchar_t kPrimary[] = L"com.vantrel.Sync";
const wchar_t kLegacy[] = L"com.skelvorant.sync";
const wchar_t kDown[] = L"KVXDOWN";

// An absent status gives -1, but one that is a string or a list gives 0. Numbers pass through the
// rounding, so 47 becomes 45. The download stream needs eight bytes, of which the first four count
// as a little-endian number: 0x37 is 55 whatever the next four hold, and anything after the eighth
// byte is ignored.
const StatusCase kStatusCases[] = {
    {"Status0", {{kPrimary, Status(0)}}, {0, false}},
    {"Status47RoundsDown", {{kPrimary, Status(47)}}, {45, false}},
    {"Status100", {{kPrimary, Status(100)}}, {100, false}},
    {"Status104", {{kPrimary, Status(104)}}, {100, false}},
    {"Status105", {{kPrimary, Status(105)}}, {100, false}},
    {"StatusInt32Max", {{kPrimary, Status(2147483647)}}, {100, false}},
    {"StatusMinusOne", {{kPrimary, Status(-1)}}, {-1, false}},
    {"StatusMinusTwo", {{kPrimary, Status(-2)}}, {-6, false}},
    {"StatusLow32BitsOfALargeValue", {{kPrimary, Status(2147483650)}}, {-2147483646, false}},
    {"StatusString", {{kPrimary, "d10:kvx_status2:50e"}}, {0, false}},
    {"StatusList", {{kPrimary, "d10:kvx_statusli50eee"}}, {0, false}},
    {"StatusAbsent", {{kPrimary, Status(std::nullopt, 1)}}, {-1, false}},
    {"TypeTwoIsAFolder", {{kPrimary, Status(40, 2)}}, {40, true}},
    {"TypeOneIsAFile", {{kPrimary, Status(40, 1)}}, {40, false}},
    {"TypeString", {{kPrimary, "d10:kvx_statusi40e8:kvx_type1:2e"}}, {40, false}},
    {"FolderWithoutStatus", {{kPrimary, Status(std::nullopt, 2)}}, {-1, true}},
    {"LegacyStream", {{kLegacy, Status(60, 2)}}, {60, true}},
    {"PrimaryWinsOverLegacy", {{kPrimary, Status(10)}, {kLegacy, Status(60)}}, {10, false}},
    {"EmptyPrimaryDecides",
     {{kPrimary, ""}, {kLegacy, Status(60)}, {kDown, Bytes({0x37, 0, 0, 0, 0, 0, 0, 0})}},
     {-1, false}},
    {"EmptyLegacyDecides", {{kLegacy, ""}, {kDown, Bytes({0x37, 0, 0, 0, 0, 0, 0, 0})}}, {-1, false}},
    {"NotADictionary", {{kPrimary, "li50ee"}}, {-1, false}},
    {"NotBencode", {{kPrimary, "50"}}, {-1, false}},
    {"PrimaryAtTheSizeLimit",
     {{kPrimary, Padded(Status(35, 2), kMetadataStreamLimit)}},
     {35, true}},
    {"PrimaryOverTheSizeLimit",
     {{kPrimary, Padded(Status(35, 2), kMetadataStreamLimit + 1)},
      {kDown, Bytes({0x37, 0, 0, 0, 0, 0, 0, 0})}},
     {-1, false}},
    {"DownloadValue", {{kDown, Bytes({0x37, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF})}}, {55, false}},
    {"DownloadMinusOne", {{kDown, Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0})}}, {-1, false}},
    {"DownloadOfFourBytes", {{kDown, Bytes({0x37, 0, 0, 0})}}, {-1, false}},
    {"DownloadBytesAfterTheEighthIgnored",
     {{kDown, Bytes({0x64, 0, 0, 0, 0, 0, 0, 0, 0x99, 0x99})}},
     {100, false}},
    {"DownloadFromTheBuilder", {{kDown, vantrel::test::DownloadBytes(12)}}, {10, false}},
    {"NoStreams", {}, {-1, false}},
};

class PlaceholderStatusTest : public ::testing::TestWithParam<StatusCase> {
 protected:
  TempFolder temp;
  SyncFolderBuilder build{temp.Path()};
};

TEST_P(PlaceholderStatusTest, ReadsTheFirstStreamThatOpens) {
  const std::wstring file = build.File(L"Sync\\movie.mkv.vxln");
  // These streams hang on the placeholder file itself, while the folder identity sits on the
  // marker file.
  for (const auto& [stream, bytes] : GetParam().streams) build.Stream(file, stream, bytes);
  const PlaceholderStatus status = ReadPlaceholderStatus(file);
  EXPECT_EQ(GetParam().expected.percent, status.percent);
  EXPECT_EQ(GetParam().expected.isFolder, status.isFolder);
}

INSTANTIATE_TEST_SUITE_P(Cases, PlaceholderStatusTest, ::testing::ValuesIn(kStatusCases),
                         [](const auto& info) { return Name(info.param.name); });

// A file that cannot be opened reads the same as one without any stream: -1 and not a folder.
TEST(PlaceholderStatusMissingTest, MissingFileHasNoStatus) {
  TempFolder temp;
  const PlaceholderStatus status = ReadPlaceholderStatus(temp.Path() + L"\\missing.vxln");
  EXPECT_EQ(-1, status.percent);
  EXPECT_FALSE(status.isFolder);
}

// ---------------------------------------------------------------------------
// Busy streams: an older stream stands in only for a newer one that does
// not exist

using vantrel::test::FileCall;
using vantrel::test::FileCallSeam;

const std::string kBob = "d4:modei0e5:owner3:bob4:typei1ee";

enum class Busy { HeldWithoutSharing, AccessDenied };

struct BusyCase {
  const char* name;
  bool identity;  // the identity stream of a marker, else a placeholder's status
  std::vector<std::pair<std::wstring, std::string>> streams;
  const wchar_t* busyStream;  // the stream that cannot be had
  Busy busy;
};

void PrintTo(const BusyCase& c, std::ostream* os) { *os << c.name; }

const BusyCase kBusyCases[] = {
    {"IdentityHeldWhileRewritten", true, {{kPrimary, kAlice}, {L"_TYPE", kBob}}, kPrimary,
     Busy::HeldWithoutSharing},
    {"IdentityDeniedWhileReplaced", true, {{kPrimary, kAlice}, {L"_TYPE", kBob}}, kPrimary,
     Busy::AccessDenied},
    {"StatusHeldWhileRewritten",
     false,
     {{kPrimary, Status(45)}, {kLegacy, Status(60)}, {kDown, Bytes({80, 0, 0, 0, 0, 0, 0, 0})}},
     kPrimary,
     Busy::HeldWithoutSharing},
    {"StatusDeniedWhileReplaced",
     false,
     {{kPrimary, Status(45)}, {kLegacy, Status(60)}, {kDown, Bytes({80, 0, 0, 0, 0, 0, 0, 0})}},
     kPrimary,
     Busy::AccessDenied},
    {"LegacyStatusHeld",
     false,
     {{kLegacy, Status(60)}, {kDown, Bytes({80, 0, 0, 0, 0, 0, 0, 0})}},
     kLegacy,
     Busy::HeldWithoutSharing},
    {"LegacyStatusDenied",
     false,
     {{kLegacy, Status(60)}, {kDown, Bytes({80, 0, 0, 0, 0, 0, 0, 0})}},
     kLegacy,
     Busy::AccessDenied},
};

class BusyStreamTest : public ::testing::TestWithParam<BusyCase> {
 protected:
  TempFolder temp;
  SyncFolderBuilder build{temp.Path()};
};

TEST_P(BusyStreamTest, IsUnreadableNotReplacedByAnOlderStream) {
  const BusyCase& c = GetParam();
  const std::wstring root = build.SyncMarker(L"Sync");
  const std::wstring item = c.identity ? SyncFolderBuilder::MarkerOf(root) : build.File(L"Sync\\f.txt.vxln");
  for (const auto& [stream, bytes] : c.streams) build.Stream(item, stream, bytes);
  const std::wstring busyName = item + L":" + c.busyStream;

  HANDLE held = INVALID_HANDLE_VALUE;
  FileCallSeam seam(GetModuleHandleW(nullptr));
  ASSERT_TRUE(seam.Installed());
  if (c.busy == Busy::HeldWithoutSharing) {
    // The application rewriting the stream holds it without sharing.
    held = CreateFileW(busyName.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, held) << GetLastError();
  } else {
    // A replace in progress refuses access; Wine cannot stage that.
    seam.SetInterceptor([&](const FileCall& call) -> DWORD {
      return call.kind == FileCall::Kind::Open && call.path == busyName ? ERROR_ACCESS_DENIED : 0;
    });
  }

  if (c.identity) {
    FolderIdentity identity = kPreset;
    EXPECT_FALSE(ReadFolderIdentity(root, identity));
    EXPECT_EQ(77, identity.type);
    EXPECT_EQ(L"preset", identity.owner);
  } else {
    const PlaceholderStatus status = ReadPlaceholderStatus(item);
    EXPECT_EQ(-1, status.percent);
    EXPECT_FALSE(status.isFolder);
  }
  // The stream that could not be had was asked for, and nothing after it.
  const std::vector<FileCall> calls = seam.Calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(busyName, calls.back().path);
  if (held != INVALID_HANDLE_VALUE) CloseHandle(held);

  // Once the stream is free again, it is read.
  seam.SetInterceptor(nullptr);
  if (c.identity) {
    FolderIdentity identity = kPreset;
    EXPECT_TRUE(ReadFolderIdentity(root, identity));
    EXPECT_EQ(L"alice", identity.owner);
  } else {
    EXPECT_EQ(c.busyStream == kPrimary ? 45 : 60, ReadPlaceholderStatus(item).percent);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, BusyStreamTest, ::testing::ValuesIn(kBusyCases),
                         [](const auto& info) { return Name(info.param.name); });

// What a missing newer stream looks like: its file, or the folder above
// it, missing answers "not there" (ERROR_FILE_NOT_FOUND,
// ERROR_PATH_NOT_FOUND) and the older stream is read.
TEST(MissingStreamTest, OlderStreamStandsInForOneThatIsNotThere) {
  TempFolder temp;
  SyncFolderBuilder build(temp.Path());
  const std::wstring root = build.SyncFolderWithStream(L"Sync", L"_TYPE", kBob);
  FolderIdentity identity = kPreset;
  EXPECT_TRUE(ReadFolderIdentity(root, identity));
  EXPECT_EQ(L"bob", identity.owner);

  const std::wstring file = build.Placeholder(L"Sync\\f.vxln", kDown, Bytes({80, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(80, ReadPlaceholderStatus(file).percent);
}

// ---------------------------------------------------------------------------
// Long paths and trailing dots

// A sync folder ("Inner", owned by alice, selective, read-write) whose path
// is exactly `length` units long, inside another sync folder ("Outer",
// bob's, not selective) with a short path; Inner's marker also carries an
// older "_TYPE" stream with bob's identity, and a placeholder in Inner
// carries three status streams of different values. Each reader must find
// and read Inner's own newest streams whatever the length, in a process
// that Windows treats as not long-path aware (the seam). The tree is built
// through the long form, which Windows accepts at any length too.
struct DepthCase {
  const char* name;
  size_t length;
};

const DepthCase kDepthCases[] = {
    {"Short", 120},
    {"IdentityStreamPastMaxPath", 236},  // "\.sync\ID:com.vantrel.Sync" reaches 260
    {"StatusStreamPastMaxPath", 244},    // the placeholder's "com.vantrel.Sync" reaches 260
    {"MarkerPastMaxPath", 252},          // "\.sync\ID" reaches 260
    {"FolderItselfAt259", 259},
    {"FolderPastMaxPath", 300},
    {"FolderFarPastMaxPath", 1000},
};

class LongPathTest : public ::testing::TestWithParam<DepthCase> {
 protected:
  TempFolder temp;
  SyncFolderBuilder build{L"\\\\?\\" + temp.Path()};
  // The plain form of a path the builder answered.
  static std::wstring Plain(const std::wstring& path) { return path.substr(4); }
};

TEST_P(LongPathTest, DeepSyncFolderIsFoundAndReadAsItsOwnNewestStreams) {
  const size_t outerLength = temp.Path().size() + 6;  // "\Outer"
  ASSERT_GT(GetParam().length, outerLength + 1);
  build.SyncFolder(L"Outer", {1, false, L"bob"});
  const std::wstring innerRelative = L"Outer\\" + vantrel::test::FolderPadding(GetParam().length - outerLength - 1);
  const std::wstring inner = Plain(build.SyncFolder(innerRelative, {2, true, L"alice"}));
  ASSERT_EQ(GetParam().length, inner.size());
  build.Stream(L"\\\\?\\" + SyncFolderBuilder::MarkerOf(inner), L"_TYPE", kBob);
  const std::wstring placeholder = inner + L"\\movie.mkv.vxln";
  build.Stream(L"\\\\?\\" + placeholder, kPrimary, Status(45));
  build.Stream(L"\\\\?\\" + placeholder, kLegacy, Status(60, 2));
  build.Stream(L"\\\\?\\" + placeholder, kDown, Bytes({80, 0, 0, 0, 0, 0, 0, 0}));
  const std::wstring file = build.File(innerRelative + L"\\a\\f.txt", "x");

  FileCallSeam seam(GetModuleHandleW(nullptr));
  ASSERT_TRUE(seam.Installed());
  EXPECT_TRUE(HasSyncId(inner));
  // Answers keep the caller's plain form.
  EXPECT_EQ(inner, FindSyncRoot(placeholder));
  EXPECT_EQ(inner, FindSyncRoot(Plain(file)));
  FolderIdentity identity{0, false, std::wstring()};
  EXPECT_TRUE(ReadFolderIdentity(inner, identity));
  EXPECT_EQ(2, identity.type);
  EXPECT_TRUE(identity.mode);
  EXPECT_EQ(L"alice", identity.owner);
  const PlaceholderStatus status = ReadPlaceholderStatus(placeholder);
  EXPECT_EQ(45, status.percent);
  EXPECT_FALSE(status.isFolder);

  // Every call went in a form Windows takes; short ones as they were.
  for (const FileCall& call : seam.Calls()) {
    const bool longForm = call.path.compare(0, 4, L"\\\\?\\") == 0;
    EXPECT_EQ(call.path.size() >= (longForm ? MAX_PATH + 4 : MAX_PATH), longForm)
        << std::string(call.path.begin(), call.path.end());
  }
}

INSTANTIATE_TEST_SUITE_P(Depths, LongPathTest, ::testing::ValuesIn(kDepthCases),
                         [](const auto& info) { return Name(info.param.name); });

// A folder named with a trailing dot is its own item: the plain path
// "Sync.\.sync\ID" is looked up as "Sync\.sync\ID" (under Wine as on
// Windows), which names the marker of the folder beside it, or nothing.
class TrailingDotTest : public ::testing::Test {
 protected:
  TempFolder temp;
  SyncFolderBuilder build{L"\\\\?\\" + temp.Path()};
};

TEST_F(TrailingDotTest, FolderWithTrailingDotIsReadAsItself) {
  for (const bool neighbour : {false, true}) {
    SCOPED_TRACE(neighbour ? "beside a sync folder without the dot" : "alone");
    const std::wstring base = neighbour ? L"Pair" : L"Alone";
    if (neighbour) build.SyncFolder(base + L"\\Sync", {1, false, L"bob"});
    const std::wstring dotted = build.SyncFolder(base + L"\\Sync.", {2, true, L"alice"}).substr(4);
    const std::wstring placeholder = build.Placeholder(base + L"\\Sync.\\a\\f.vxln", 45).substr(4);
    if (neighbour) build.Placeholder(base + L"\\Sync\\a\\f.vxln", 70);
    const std::wstring file = build.File(base + L"\\Sync.\\a\\f.txt", "x").substr(4);

    EXPECT_TRUE(HasSyncId(dotted));
    EXPECT_EQ(dotted, FindSyncRoot(file));
    FolderIdentity identity{0, false, std::wstring()};
    EXPECT_TRUE(ReadFolderIdentity(dotted, identity));
    EXPECT_EQ(L"alice", identity.owner);
    EXPECT_EQ(45, ReadPlaceholderStatus(placeholder).percent);
  }
}

// ---------------------------------------------------------------------------
// Items named like devices

// A plain path whose last component is named like a DOS device ("aux",
// "com1.log", "aux.exe.vxln:KVXDOWN") names the device, under Wine as on
// Windows 10; under Wine "aux" and "com1" are the serial port, whose read
// never returns wherever the machine has one. Each read here runs on a
// thread of its own and is waited for at most kReadBoundMs, so that a
// reader that reaches the device fails the test instead of hanging it. A
// read that does not return leaves its thread blocked, with its state,
// until the process ends.
constexpr DWORD kReadBoundMs = 60000;

template <class Result>
struct BoundedRead {
  std::function<Result()> read;
  Result result{};
  static DWORD WINAPI Run(void* context) {
    auto* job = static_cast<BoundedRead*>(context);
    job->result = job->read();
    return 0;
  }
};

// read()'s answer, or nullopt when it has not returned within the bound.
template <class Result>
std::optional<Result> WithinBound(std::function<Result()> read) {
  auto* job = new BoundedRead<Result>{std::move(read)};
  HANDLE thread = CreateThread(nullptr, 0, &BoundedRead<Result>::Run, job, 0, nullptr);
  if (thread == nullptr) {
    delete job;
    ADD_FAILURE() << "no thread for the read";
    return std::nullopt;
  }
  if (WaitForSingleObject(thread, kReadBoundMs) != WAIT_OBJECT_0) {
    CloseHandle(thread);
    return std::nullopt;  // job stays with the blocked thread
  }
  CloseHandle(thread);
  std::optional<Result> result(job->result);
  delete job;
  return result;
}

int32_t BoundedPercent(const std::wstring& placeholder) {
  const std::optional<int32_t> percent =
      WithinBound<int32_t>([placeholder] { return ReadPlaceholderStatus(placeholder).percent; });
  if (!percent) {
    ADD_FAILURE() << "the status read did not return: it reached a device";
    return -99;
  }
  return *percent;
}

// Every metadata open asks for identification only (a pipe server at the
// far end may learn who reads, never act as the reader). Wine accepts the
// flags without enforcing them, so they are looked at through the seam.
void ExpectIdentificationOnly(const vantrel::test::FileCallSeam& seam) {
  size_t opens = 0;
  for (const vantrel::test::FileCall& call : seam.Calls()) {
    if (call.kind != vantrel::test::FileCall::Kind::Open) continue;
    ++opens;
    EXPECT_EQ(call.flags & (SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION | SECURITY_DELEGATION),
              static_cast<DWORD>(SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION))
        << std::string(call.path.begin(), call.path.end());
  }
  EXPECT_GT(opens, 0u);
}

struct DeviceNameCase {
  const char* name;
  const wchar_t* placeholder;  // in the sync folder "Sync"
  const wchar_t* stream;       // the one status stream it carries, holding 40 %
};
void PrintTo(const DeviceNameCase& c, std::ostream* os) { *os << c.name; }

const DeviceNameCase kDeviceNameCases[] = {
    {"AuxWithExtension", L"aux.pdf.vxln", kPrimary},
    {"AuxInCapitalsOlderStream", L"AUX.pdf.vxln", kLegacy},
    {"AuxDownloadValue", L"aux.exe.vxln", kDown},
    {"SerialPortDownloadValue", L"com1.vxln", kDown},
    {"SerialPortNine", L"COM9.log.vxln", kPrimary},
    {"ConsoleWithBlank", L"con .d.vxln", kPrimary},
    {"PrinterPort", L"lpt1.txt.vxln", kPrimary},
    {"NulDevice", L"nul.vxln", kDown},
    {"Printer", L"Prn.vxln", kPrimary},
    {"ConsoleInput", L"conin$.vxln", kPrimary},
    {"ConsoleOutput", L"CONOUT$.doc.vxln", kPrimary},
    {"SuperscriptPort", L"com\u00b9.vxln", kPrimary},
};

class DeviceNameTest : public ::testing::TestWithParam<DeviceNameCase> {
 protected:
  TempFolder temp;
  SyncFolderBuilder build{L"\\\\?\\" + temp.Path()};
};

// The placeholder itself is read, in any of its three status streams.
TEST_P(DeviceNameTest, PlaceholderIsReadAsItselfNotAsTheDevice) {
  const DeviceNameCase& c = GetParam();
  const std::wstring root = build.SyncFolder(L"Aux", {2, true, L"alice"}).substr(4);
  const std::string bytes = c.stream == kDown ? Bytes({40, 0, 0, 0, 0, 0, 0, 0}) : Status(40);
  const std::wstring placeholder =
      build.Placeholder(std::wstring(L"Aux\\") + c.placeholder, c.stream, bytes).substr(4);

  vantrel::test::FileCallSeam seam(GetModuleHandleW(nullptr));
  ASSERT_TRUE(seam.Installed());
  EXPECT_EQ(40, BoundedPercent(placeholder));
  EXPECT_EQ(root, FindSyncRoot(placeholder));
  ExpectIdentificationOnly(seam);
  // Not one plain path of the placeholder went out.
  for (const vantrel::test::FileCall& call : seam.Calls()) {
    if (call.path.find(c.placeholder) == std::wstring::npos) continue;
    EXPECT_EQ(call.path.compare(0, 4, L"\\\\?\\"), 0) << std::string(call.path.begin(), call.path.end());
  }
}

INSTANTIATE_TEST_SUITE_P(Names, DeviceNameTest, ::testing::ValuesIn(kDeviceNameCases),
                         [](const auto& info) { return Name(info.param.name); });

// The placeholder "aux.exe.vxln" deep enough that its two dictionary
// stream paths reach MAX_PATH and its "KVXDOWN" path does not: the long
// ones take the long form for their length, and the short one must take
// it for its name. Windows' refusal of plain long paths through the seam.
TEST(DeviceNameDepthTest, ShortDownloadPathOfADeepPlaceholderIsReadAsItself) {
  TempFolder temp;
  SyncFolderBuilder build{L"\\\\?\\" + temp.Path()};
  const std::wstring name = L"aux.exe.vxln";
  const size_t length = 245;  // + ":com.vantrel.Sync" 262, + ":KVXDOWN" 253
  const size_t folderLength = length - 1 - name.size();
  const std::wstring relative = vantrel::test::FolderPadding(folderLength - temp.Path().size() - 1);
  build.SyncFolder(relative, {2, true, L"alice"});
  const std::wstring placeholder =
      build.Placeholder(relative + L"\\" + name, kDown, Bytes({40, 0, 0, 0, 0, 0, 0, 0})).substr(4);
  ASSERT_EQ(length, placeholder.size());

  vantrel::test::FileCallSeam seam(GetModuleHandleW(nullptr));
  ASSERT_TRUE(seam.Installed());
  EXPECT_EQ(40, BoundedPercent(placeholder));
  EXPECT_EQ(1u, seam.Count(vantrel::test::FileCall::Kind::Open, L"\\\\?\\" + placeholder + L":KVXDOWN"));
  ExpectIdentificationOnly(seam);
}

// A server that answers every client of its pipe with the same bytes: what
// a link planted at a metadata path could lead to. One instance, served on
// a thread of its own until the object goes.
class AnsweringPipe {
 public:
  AnsweringPipe(const std::wstring& name, std::string bytes) : bytes_(std::move(bytes)) {
    stop_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    pipe_ = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_OUTBOUND | FILE_FLAG_OVERLAPPED,
                             PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr);
    if (pipe_ != INVALID_HANDLE_VALUE && stop_ != nullptr) thread_ = std::thread([this] { Serve(); });
  }
  ~AnsweringPipe() {
    if (stop_ != nullptr) SetEvent(stop_);
    if (thread_.joinable()) thread_.join();
    if (pipe_ != INVALID_HANDLE_VALUE) CloseHandle(pipe_);
    if (stop_ != nullptr) CloseHandle(stop_);
  }
  AnsweringPipe(const AnsweringPipe&) = delete;
  AnsweringPipe& operator=(const AnsweringPipe&) = delete;

  bool Started() const { return thread_.joinable(); }
  // A client opened the pipe.
  bool Connected() const { return connected_.load(); }

 private:
  // Waits for the overlapped operation or the stop; true when it completed.
  bool Await(OVERLAPPED& overlapped) {
    HANDLE waits[] = {overlapped.hEvent, stop_};
    DWORD done = 0;
    if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) == WAIT_OBJECT_0) {
      return GetOverlappedResult(pipe_, &overlapped, &done, FALSE) != FALSE;
    }
    CancelIo(pipe_);
    GetOverlappedResult(pipe_, &overlapped, &done, TRUE);
    return false;
  }

  void Serve() {
    OVERLAPPED overlapped{};
    overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    bool connected = ConnectNamedPipe(pipe_, &overlapped) != FALSE;
    const DWORD error = GetLastError();
    if (!connected) {
      connected = error == ERROR_PIPE_CONNECTED || error == ERROR_NO_DATA ||
                  (error == ERROR_IO_PENDING && Await(overlapped));
    }
    if (connected) {
      connected_ = true;
      ResetEvent(overlapped.hEvent);
      if (!WriteFile(pipe_, bytes_.data(), static_cast<DWORD>(bytes_.size()), nullptr, &overlapped) &&
          GetLastError() == ERROR_IO_PENDING) {
        Await(overlapped);
      }
    }
    WaitForSingleObject(stop_, INFINITE);
    CloseHandle(overlapped.hEvent);
  }

  std::string bytes_;
  HANDLE stop_ = nullptr;
  HANDLE pipe_ = INVALID_HANDLE_VALUE;
  std::atomic<bool> connected_{false};
  std::thread thread_;
};

std::wstring UniquePipeName(const wchar_t* tail) {
  return L"\\\\.\\pipe\\vantrel-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" + tail;
}

// A metadata path that leads to a named pipe (as a link planted there
// would; staged here by giving the readers a pipe path, whose name may hold
// '\' and ':'): the open reaches the server, and what it answers is never
// read. Under Wine a pipe has no size, so the identity reader would find
// nothing to read either way; on Windows the size is the data waiting. The
// status reader's 8-byte read needs no size.
TEST(PlantedPipeTest, MetadataStreamThatIsAPipeIsClosedUnread) {
  const std::wstring file = UniquePipeName(L"f.vxln");
  AnsweringPipe download(file + L":KVXDOWN", Bytes({40, 0, 0, 0, 0, 0, 0, 0}));
  ASSERT_TRUE(download.Started());
  vantrel::test::FileCallSeam seam(GetModuleHandleW(nullptr));
  ASSERT_TRUE(seam.Installed());
  EXPECT_EQ(-1, BoundedPercent(file));
  EXPECT_TRUE(download.Connected()) << "the read never reached the pipe";
  ExpectIdentificationOnly(seam);

  const std::wstring root = UniquePipeName(L"root");
  AnsweringPipe identityStream(root + L"\\.sync\\ID:com.vantrel.Sync", kAlice);
  ASSERT_TRUE(identityStream.Started());
  FolderIdentity identity = kPreset;
  const std::optional<bool> read =
      WithinBound<bool>([&root, &identity] { return ReadFolderIdentity(root, identity); });
  ASSERT_TRUE(read.has_value());
  EXPECT_FALSE(*read);
  EXPECT_EQ(kPreset.owner, identity.owner);
  EXPECT_TRUE(identityStream.Connected());
}

// ---------------------------------------------------------------------------
// Rounding

struct RoundCase {
  const char* name;
  // Unsigned, because the rounding works on the raw 32 bits; a negative status takes part as a
  // large positive number.
  uint32_t stored;
  int32_t expected;
};

// The value is rounded down to a multiple of 5 as an unsigned number and only then read as signed
// and capped at 100. 0xFFFFFFFE is 4294967294, rounds to 4294967290 and reads as -6. 0xFFFFFFFF is
// itself a multiple of 5 and stays -1. 2147483648 rounds to 2147483645, which is still positive
// and gives 100.
const RoundCase kRoundCases[] = {
    {"Zero", 0, 0},
    {"Four", 4, 0},
    {"Five", 5, 5},
    {"FortySeven", 47, 45},
    {"NinetyNine", 99, 95},
    {"Hundred", 100, 100},
    {"HundredFour", 104, 100},
    {"HundredFive", 105, 100},
    {"Int32Max", 2147483647u, 100},
    {"Int32MaxPlusTwo", 2147483649u, 100},
    {"FirstNegativeResult", 2147483650u, -2147483646},
    {"StoredInt32MinGives100", 2147483648u, 100},
    {"MinusTwo", 0xFFFFFFFEu, -6},
    {"MinusSix", 0xFFFFFFFAu, -6},
    {"MinusSeven", 0xFFFFFFF9u, -11},
    {"MinusOne", 0xFFFFFFFFu, -1},
};

class RoundStatusPercentTest : public ::testing::TestWithParam<RoundCase> {};

TEST_P(RoundStatusPercentTest, Rounds) {
  EXPECT_EQ(GetParam().expected, RoundStatusPercent(GetParam().stored));
}

INSTANTIATE_TEST_SUITE_P(Cases, RoundStatusPercentTest, ::testing::ValuesIn(kRoundCases),
                         [](const auto& info) { return Name(info.param.name); });

// Over the whole 32-bit range (a prime stride, plus every value around the
// edges): 0..100 in steps of 5 for stored 0 to 2147483649, -1 for
// 0xFFFFFFFF, and otherwise the unsigned multiple of 5 just below the value,
// which reads as a negative number.
TEST(RoundStatusPercentRangeTest, WholeRange) {
  // The assertions return only from this lambda, so one wrong value does not stop the loops from
  // checking the others.
  auto check = [](uint32_t v) {
    const int32_t r = RoundStatusPercent(v);
    if (v == 0xFFFFFFFFu) {
      ASSERT_EQ(-1, r) << v;
    } else if (v <= 2147483649u) {
      ASSERT_TRUE(r >= 0 && r <= 100 && r % 5 == 0) << v << " -> " << r;
      // Below 100 the result is the value less its remainder, 99 - 4 = 95; from 100 on it is the
      // cap.
      ASSERT_EQ(v >= 100 ? 100 : static_cast<int32_t>(v - v % 5), r) << v;
    } else {
      ASSERT_LT(r, 0) << v;
      // Turns the negative result back into the unsigned number it came from, so that it can be
      // compared with the input: -2147483646 becomes 2147483650.
      const uint32_t back = static_cast<uint32_t>(r);
      ASSERT_EQ(0u, back % 5) << v;
      ASSERT_LE(back, v) << v;
      // Relies on the check before it: were `back` greater than the value, the unsigned difference
      // would wrap. Less than 5 means it is the nearest multiple below, not just some multiple.
      ASSERT_LT(v - back, 5u) << v;
    }
  };
  // The counter has 64 bits because a 32-bit one would wrap before passing the limit, and the loop
  // would never end.
  for (uint64_t v = 0; v <= 0xFFFFFFFFull; v += 7919) check(static_cast<uint32_t>(v));
  // Fifteen values from each base cover the places where the result changes its nature: zero, the
  // cap at 100, the step from 2147483649 to 2147483650 and the top of the range up to 0xFFFFFFFE.
  for (uint32_t base : {0u, 100u, 2147483645u, 0xFFFFFFF0u}) {
    for (uint32_t i = 0; i < 15; ++i) check(base + i);
  }
}

}  // namespace
