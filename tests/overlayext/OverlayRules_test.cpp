// The overlay decisions without COM: the "EnableOverlay" switch, the folder
// and Done membership rules over real sync folders with real identity
// streams, and the choice of the overlay picture. The COM objects in the
// DLL answer exactly these functions (OverlayDll_test shows that).
// test-libs: overlayrules
// test-lock: registry driveroot
#include <windows.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <cwctype>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "overlayext/OverlayRules.h"
#include "support/FileWriter.h"
#include "support/RegistrySandbox.h"
#include "support/SyncFolderBuilder.h"
#include "support/TempFolder.h"

namespace vantrel::test {
namespace {

// IsOverlayEnabled and the member functions take no registry argument, so the tests can reach the
// switch only through this key under HKEY_CURRENT_USER. Both names must match what the rules read,
// or the cases that expect true fail.
constexpr wchar_t kSettingsKey[] = L"Software\\Vantrel\\Sync";
constexpr wchar_t kSwitch[] = L"EnableOverlay";

// Maps each character on its own, so the length stays the same. Text without lower-case letters
// comes back unchanged, a case OwnerText has to handle.
std::wstring Upper(std::wstring text) {
  for (auto& c : text) c = static_cast<wchar_t>(towupper(c));
  return text;
}

// A temporary folder, the overlay switch on, and the registry put back
// afterwards.
class OverlayRulesTest : public ::testing::Test {
 protected:
  // With the switch on from the start, a false answer in a test comes from the folder or the file.
  // The user name must not be empty, because the empty-owner cases would then name the current
  // user and expect the wrong answer. Fixtures that override SetUp call this one first.
  void SetUp() override {
    ASSERT_TRUE(registry.SetDword(HKEY_CURRENT_USER, kSettingsKey, kSwitch, 1));
    ASSERT_FALSE(CurrentUserName().empty());
  }

  RegistrySandbox registry;
  TempFolder temp;
  // Built from temp.Path(), so it must stay declared after temp: members are initialised in the
  // order of their declaration.
  SyncFolderBuilder disk{temp.Path()};
};

// ---------------------------------------------------------------------------
// FindExtension

struct ExtensionCase {
  // Becomes the last part of the test's name, so it must be unique within the table and hold only
  // characters that GoogleTest accepts there.
  const char* name;
  const wchar_t* path;
  const wchar_t* expected;  // null: no extension
};
// GoogleTest finds this overload through the argument's namespace and prints the case name in
// failure messages. Without it, the raw bytes of the struct would be shown.
void PrintTo(const ExtensionCase& c, std::ostream* os) { *os << c.name; }

// Null and empty are different answers. "C:\a\b." has a dot in its last component, so the result
// is an empty text, while the dot in "C:\a.b\c" stands before the last backslash and gives null.
// After a trailing backslash the last component is empty, so "b.c\" gives null too.
const ExtensionCase kExtensionCases[] = {
    {"DotInFolderOnly", L"C:\\a.b\\c", nullptr},
    {"LastDotCounts", L"C:\\a\\b.tar.gz", L"gz"},
    {"TrailingDotIsEmpty", L"C:\\a\\b.", L""},
    {"DotFileIsExtension", L"C:\\a\\.vxln", L"vxln"},
    {"NoDotNoSlash", L"name", nullptr},
    {"NoSlash", L"x.vxln", L"vxln"},
    {"TrailingBackslash", L"C:\\a\\b.c\\", nullptr},
    {"Empty", L"", nullptr},
    {"Null", nullptr, nullptr},
};

class FindExtensionTest : public ::testing::TestWithParam<ExtensionCase> {};

TEST_P(FindExtensionTest, ExtensionOfTheLastComponent) {
  const ExtensionCase& c = GetParam();
  const wchar_t* got = FindExtension(c.path);
  // The null case has to be split off, since the pointer comparisons below make sense only for a
  // result inside c.path.
  if (!c.expected) {
    EXPECT_EQ(got, nullptr);
  } else {
    ASSERT_NE(got, nullptr);
    EXPECT_STREQ(got, c.expected);
    // A pointer into the caller's text, not a copy.
    EXPECT_GE(got, c.path);
    // The bound includes the terminator: for "C:\a\b.", which has seven characters, the result is
    // path + 7, exactly path + wcslen(path).
    EXPECT_LE(got, c.path + wcslen(c.path));
  }
}

// The lambda uses the case name in place of a running number, which gives names such as
// Paths/FindExtensionTest.ExtensionOfTheLastComponent/NoSlash.
INSTANTIATE_TEST_SUITE_P(Paths, FindExtensionTest, ::testing::ValuesIn(kExtensionCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The "EnableOverlay" switch

enum class Stored { NoKey, NoValue, Dword, Qword, Text, Binary };

struct SwitchCase {
  const char* name;
  Stored stored;
  // The Binary case uses it as well and stores its raw bytes.
  DWORD number;           // Dword, Qword
  const wchar_t* text;    // Text
  bool expected;
};
void PrintTo(const SwitchCase& c, std::ostream* os) { *os << c.name; }

const SwitchCase kSwitchCases[] = {
    {"KeyAbsent", Stored::NoKey, 0, nullptr, false},
    {"ValueAbsent", Stored::NoValue, 0, nullptr, false},
    {"DwordZero", Stored::Dword, 0, nullptr, false},
    {"DwordOne", Stored::Dword, 1, nullptr, true},
    {"DwordSeven", Stored::Dword, 7, nullptr, true},
    // Only a REG_DWORD switches the overlays on: a text "0" or "1" does not.
    {"TextZero", Stored::Text, 0, L"0", false},
    {"TextOne", Stored::Text, 0, L"1", false},
    {"QwordOne", Stored::Qword, 1, nullptr, false},
    {"BinaryOne", Stored::Binary, 1, nullptr, false},
};

// OverlayRulesTest already derives from ::testing::Test, so the parameter comes in through
// WithParamInterface. TestWithParam would add a second Test base.
class OverlaySwitchTest : public OverlayRulesTest,
                          public ::testing::WithParamInterface<SwitchCase> {};

TEST_P(OverlaySwitchTest, OnOnlyForANonZeroDword) {
  const SwitchCase& c = GetParam();
  // SetUp has already stored a DWORD of 1, so each branch starts from "on" and must remove or
  // replace that value. NoKey takes away the whole key, while NoValue leaves the key in place
  // without the value.
  switch (c.stored) {
    case Stored::NoKey:
      ASSERT_TRUE(registry.DeleteKey(HKEY_CURRENT_USER, kSettingsKey));
      break;
    case Stored::NoValue:
      ASSERT_TRUE(registry.DeleteValue(HKEY_CURRENT_USER, kSettingsKey, kSwitch));
      break;
    case Stored::Dword:
      ASSERT_TRUE(registry.SetDword(HKEY_CURRENT_USER, kSettingsKey, kSwitch, c.number));
      break;
    case Stored::Qword:
      ASSERT_TRUE(registry.SetQword(HKEY_CURRENT_USER, kSettingsKey, kSwitch, c.number));
      break;
    case Stored::Text:
      ASSERT_TRUE(registry.SetString(HKEY_CURRENT_USER, kSettingsKey, kSwitch, c.text));
      break;
    case Stored::Binary:
      // BinaryOne stores the same four bytes as DwordOne and differs only in the registry type, so
      // its false answer shows that the type is checked and not just the data.
      ASSERT_TRUE(registry.SetValue(HKEY_CURRENT_USER, kSettingsKey, kSwitch, REG_BINARY,
                                    &c.number, sizeof(c.number)));
      break;
  }
  EXPECT_EQ(IsOverlayEnabled(), c.expected);

  // The switch governs every overlay: a folder and a file that match in
  // every other respect follow it.
  const std::wstring folder = disk.SyncFolder(L"RW", {2, true, std::nullopt});
  // One identity serves both questions below: type 2 matches the read-write folder overlay, and
  // the selective mode makes f.txt a Done member. Only the switch can then turn either answer to
  // false.
  const std::wstring file = disk.File(L"RW\\f.txt", "x");
  EXPECT_EQ(IsFolderOverlayMember(folder, 2), c.expected);
  EXPECT_EQ(IsDoneOverlayMember(file), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Stored, OverlaySwitchTest, ::testing::ValuesIn(kSwitchCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The folder stays the same while the switch goes from 1 to 0 and back to 1, so an answer
// remembered from an earlier call would fail one of the later checks.
TEST_F(OverlayRulesTest, SwitchIsReadAtEveryCall) {
  const std::wstring folder = disk.SyncFolder(L"RO", {1, false, std::nullopt});
  EXPECT_TRUE(IsFolderOverlayMember(folder, 1));
  ASSERT_TRUE(registry.SetDword(HKEY_CURRENT_USER, kSettingsKey, kSwitch, 0));
  EXPECT_FALSE(IsFolderOverlayMember(folder, 1));
  ASSERT_TRUE(registry.SetDword(HKEY_CURRENT_USER, kSettingsKey, kSwitch, 1));
  EXPECT_TRUE(IsFolderOverlayMember(folder, 1));
}

// The switch's key stays open between questions. A key deleted and made
// anew (the application's settings reset, or it was removed and installed
// again) is found again at the next question, also when no question came
// between the deletion and the new key.
TEST_F(OverlayRulesTest, SettingsKeyDeletedAndMadeAnewIsFoundAgain) {
  const std::wstring folder = disk.SyncFolder(L"RO", {1, false, std::nullopt});
  EXPECT_TRUE(IsFolderOverlayMember(folder, 1));
  ASSERT_TRUE(registry.DeleteKey(HKEY_CURRENT_USER, kSettingsKey));
  // A missing key counts as "off". This question falls between the deletion and the new key; the
  // loop below covers the order without one.
  EXPECT_FALSE(IsFolderOverlayMember(folder, 1));
  ASSERT_TRUE(registry.SetDword(HKEY_CURRENT_USER, kSettingsKey, kSwitch, 1));
  EXPECT_TRUE(IsFolderOverlayMember(folder, 1));

  // The 0 in the middle is the telling step: the old key held 1, so a rule still reading the
  // deleted key could not answer false. The last 1 shows that the way back to "on" works too.
  for (const DWORD value : {DWORD{1}, DWORD{0}, DWORD{1}}) {
    ASSERT_TRUE(registry.DeleteKey(HKEY_CURRENT_USER, kSettingsKey));
    ASSERT_TRUE(registry.SetDword(HKEY_CURRENT_USER, kSettingsKey, kSwitch, value));
    EXPECT_EQ(IsFolderOverlayMember(folder, 1), value != 0) << "switch " << value;
  }
}

// ---------------------------------------------------------------------------
// IsExistingFile

TEST_F(OverlayRulesTest, ExistingFileIsAFileThatExists) {
  EXPECT_TRUE(IsExistingFile(disk.File(L"a.txt", "x")));
  // A file created without content still counts, so existence decides and not size.
  EXPECT_TRUE(IsExistingFile(disk.File(L"empty.bin")));
  EXPECT_FALSE(IsExistingFile(disk.Folder(L"dir")));
  EXPECT_FALSE(IsExistingFile(temp / L"missing.txt"));
  EXPECT_FALSE(IsExistingFile(L""));
}

// ---------------------------------------------------------------------------
// Folder overlays

enum class Marker { IdentityStream, FallbackStream, NoStream, Garbage, MarkerIsFolder, None };
// The owner is given relative to the current user, whose name is known only at run time. OwnerText
// turns it into the text that is stored.
enum class Owner { User, Empty, UserUpperCase, Other, UserWithSuffix };

// Type, mode and owner reach the disk only for the IdentityStream and FallbackStream markers. With
// the other markers, MakeFolder leaves them unused.
struct FolderCase {
  const char* name;
  Marker marker;
  int type;
  bool mode;
  Owner owner;
  bool readOnly;   // expected answer of the read-only overlay
  bool readWrite;  // expected answer of the read-write overlay
};
void PrintTo(const FolderCase& c, std::ostream* os) { *os << c.name; }

// Type 1 answers only to the read-only overlay and type 2 only to the read-write one; 0 and 3
// answer to neither. The owner must equal the user name exactly, in case and in length.
const FolderCase kFolderCases[] = {
    {"ReadWriteOfUser", Marker::IdentityStream, 2, false, Owner::User, false, true},
    {"ReadOnlyOfUser", Marker::IdentityStream, 1, false, Owner::User, true, false},
    {"SelectiveModeDoesNotMatter", Marker::IdentityStream, 2, true, Owner::User, false, true},
    {"FallbackStream", Marker::FallbackStream, 1, false, Owner::User, true, false},
    {"OtherTypes", Marker::IdentityStream, 3, false, Owner::User, false, false},
    {"TypeZero", Marker::IdentityStream, 0, false, Owner::User, false, false},
    {"EmptyOwnerIsNotTheUser", Marker::IdentityStream, 2, false, Owner::Empty, false, false},
    {"OwnerCaseCounts", Marker::IdentityStream, 2, false, Owner::UserUpperCase, false, false},
    {"OtherOwner", Marker::IdentityStream, 1, false, Owner::Other, false, false},
    {"OwnerLengthCounts", Marker::IdentityStream, 1, false, Owner::UserWithSuffix, false, false},
    {"MarkerWithoutStream", Marker::NoStream, 0, false, Owner::User, false, false},
    {"UnparsableIdentity", Marker::Garbage, 0, false, Owner::User, false, false},
    {"MarkerIsAFolder", Marker::MarkerIsFolder, 2, false, Owner::User, false, false},
    {"PlainFolder", Marker::None, 2, false, Owner::User, false, false},
};

// Apart from Owner::User, the choices stand for owners that must not match. DoneOverlayTest uses
// this function too, for its folder "Upper".
std::wstring OwnerText(Owner owner) {
  const std::wstring user = CurrentUserName();
  switch (owner) {
    case Owner::User: return user;
    case Owner::Empty: return L"";
    // A name without lower-case letters would equal its own upper-case form and so be the real
    // owner. The added "x" keeps it different: "anna" becomes "ANNA", but "ANNA" becomes "ANNAx".
    case Owner::UserUpperCase: return Upper(user) == user ? user + L"x" : Upper(user);
    case Owner::Other: return L"somebody-else";
    // The user name is a prefix of this owner, so a comparison that stopped at the length of the
    // user name would wrongly accept it.
    case Owner::UserWithSuffix: return user + L" ";
  }
  return user;
}

class FolderOverlayTest : public OverlayRulesTest,
                          public ::testing::WithParamInterface<FolderCase> {
 protected:
  // Builds the folder "Sync" in the state the case asks for and returns its path. The name can be
  // the same for every case because each test object has its own temporary folder.
  std::wstring MakeFolder(const FolderCase& c) {
    const SyncFolderIdentity identity{c.type, c.mode, OwnerText(c.owner)};
    switch (c.marker) {
      case Marker::IdentityStream:
        return disk.SyncFolder(L"Sync", identity);
      case Marker::FallbackStream:
        // The bytes are those of a normal identity; only the name of the stream differs. The case
        // thus shows that the second stream name is read as well.
        return disk.SyncFolderWithStream(L"Sync", kIdentityFallbackStream, IdentityBytes(identity));
      case Marker::NoStream:
        return disk.SyncMarker(L"Sync");
      case Marker::Garbage:
        // The stream is there under its usual name but cannot be parsed, which must lead to "not a
        // member" just like a missing stream.
        return disk.SyncFolderWithStream(L"Sync", kIdentityStream, "not bencode");
      case Marker::MarkerIsFolder:
        // The path .sync\ID exists here, but as a folder, so a check for mere existence of the
        // marker would not be enough. PathOf then supplies the path of the outer folder, the one
        // to be asked about.
        disk.Folder(L"Sync\\.sync\\ID");
        return disk.PathOf(L"Sync");
      case Marker::None:
        return disk.Folder(L"Sync");
    }
    return std::wstring();
  }
};

TEST_P(FolderOverlayTest, MemberOnlyForItsTypeAndTheUser) {
  const FolderCase& c = GetParam();
  const std::wstring folder = MakeFolder(c);
  // Every folder is asked for both types, so a case also fails when the overlay that should stay
  // away claims the folder.
  EXPECT_EQ(IsFolderOverlayMember(folder, 1), c.readOnly);
  EXPECT_EQ(IsFolderOverlayMember(folder, 2), c.readWrite);
  // A folder is never a Done member, whatever its identity.
  EXPECT_FALSE(IsDoneOverlayMember(folder));
}

INSTANTIATE_TEST_SUITE_P(Identities, FolderOverlayTest, ::testing::ValuesIn(kFolderCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(OverlayRulesTest, FolderOverlaysMarkOnlyTheSyncFolderItself) {
  const std::wstring root = disk.SyncFolder(L"Sync", {2, false, std::nullopt});
  // Neither what lies inside nor the folder above carries the folder's
  // overlay.
  EXPECT_FALSE(IsFolderOverlayMember(disk.Folder(L"Sync\\inner"), 2));
  EXPECT_FALSE(IsFolderOverlayMember(temp.Path(), 2));
  EXPECT_FALSE(IsFolderOverlayMember(disk.File(L"Sync\\f.txt", "x"), 2));
  EXPECT_FALSE(IsFolderOverlayMember(L"", 2));
  // Asked last as a counter-check: the identity is valid and the switch is on, so the false
  // answers above come from the paths alone.
  EXPECT_TRUE(IsFolderOverlayMember(root, 2));
}

// ---------------------------------------------------------------------------
// The Done overlay

struct DoneCase {
  const char* name;
  const wchar_t* file;  // relative to the temporary folder; created
  bool expected;
};
void PrintTo(const DoneCase& c, std::ostream* os) { *os << c.name; }

// The layout every case shares:
//   Sel          selective, owned by the user
//   Sel\Inner    a nested sync folder, not selective
//   Full         not selective, owned by the user
//   Full\Inner   a nested sync folder, selective
//   Empty        selective, empty owner
//   Upper        selective, owner in other case
//   Fallback     selective, identity in the "_TYPE" stream
//   Plain        no sync folder
const DoneCase kDoneCases[] = {
    {"FileDirectlyInside", L"Sel\\f.txt", true},
    {"FileAtDepthEight", L"Sel\\1\\2\\3\\4\\5\\6\\7\\f.txt", true},
    {"Placeholder", L"Sel\\f.vxln", false},
    {"PlaceholderExtensionCaseCounts", L"Sel\\f.VXLN", true},
    {"MixedCaseExtension", L"Sel\\f.Vxln", true},
    {"LongerExtension", L"Sel\\f.vxlnx", true},
    {"PlaceholderNameInFolder", L"Sel\\d.vxln\\f.txt", true},
    {"NoExtension", L"Sel\\README", true},
    {"NotSelective", L"Full\\f.txt", false},
    {"NearestSyncFolderDecidesNo", L"Sel\\Inner\\f.txt", false},
    {"NearestSyncFolderDecidesYes", L"Full\\Inner\\f.txt", true},
    {"EmptyOwner", L"Empty\\f.txt", false},
    {"OwnerCaseCounts", L"Upper\\f.txt", false},
    {"FallbackStream", L"Fallback\\f.txt", true},
    {"OutsideSyncFolders", L"Plain\\f.txt", false},
};

class DoneOverlayTest : public OverlayRulesTest, public ::testing::WithParamInterface<DoneCase> {
 protected:
  // The base SetUp runs first because it turns the switch on. The whole layout is built anew for
  // each case, although a case looks at only one file in it.
  void SetUp() override {
    OverlayRulesTest::SetUp();
    const std::wstring user = CurrentUserName();
    disk.SyncFolder(L"Sel", {2, true, user});
    disk.SyncFolder(L"Sel\\Inner", {2, false, user});
    disk.SyncFolder(L"Full", {2, false, user});
    // Type 1 here, unlike the other folders of the layout. Its file is still expected to be Done,
    // so the type plays no part in this overlay.
    disk.SyncFolder(L"Full\\Inner", {1, true, user});
    // An empty string is an owner that is present but empty. It is not the same as std::nullopt,
    // with which other tests get a folder that counts as the user's own.
    disk.SyncFolder(L"Empty", {2, true, std::wstring()});
    disk.SyncFolder(L"Upper", {2, true, OwnerText(Owner::UserUpperCase)});
    disk.SyncFolderWithStream(L"Fallback", kIdentityFallbackStream,
                              IdentityBytes({2, true, user}));
    disk.Folder(L"Plain");
  }
};

TEST_P(DoneOverlayTest, FilesOfSelectiveFoldersOfTheUser) {
  const DoneCase& c = GetParam();
  const std::wstring file = disk.PathOf(c.file);
  // Creates the file only if the layout has not already put something at that path.
  if (!PathExists(file)) disk.File(c.file, "content");
  // The nearest sync folder above the file decides: Sel\Inner\f.txt is refused because Sel\Inner
  // is not selective, although Sel is. Within a selective folder only the exact extension "vxln"
  // is refused, so f.VXLN and f.vxlnx stay members.
  EXPECT_EQ(IsDoneOverlayMember(file), c.expected);
  // The folder overlays never claim a file.
  EXPECT_FALSE(IsFolderOverlayMember(file, 1));
  EXPECT_FALSE(IsFolderOverlayMember(file, 2));
}

INSTANTIATE_TEST_SUITE_P(Layout, DoneOverlayTest, ::testing::ValuesIn(kDoneCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The folder is selective and the user's own, so the first two answers are false only because the
// path names nothing or names a folder.
TEST_F(OverlayRulesTest, DoneNeedsAnExistingFile) {
  disk.SyncFolder(L"Sel", {2, true, std::nullopt});
  EXPECT_FALSE(IsDoneOverlayMember(disk.PathOf(L"Sel\\missing.txt")));
  EXPECT_FALSE(IsDoneOverlayMember(disk.Folder(L"Sel\\sub")));
  EXPECT_FALSE(IsDoneOverlayMember(L""));
}

// Paths of fewer than five characters are never Done members. Such short
// paths only come relative to the current folder, so the test works in a
// current folder that holds a selective sync folder "a".
class ShortPathTest : public OverlayRulesTest {
 protected:
  void SetUp() override {
    OverlayRulesTest::SetUp();
    wchar_t previous[MAX_PATH * 2] = {};
    GetCurrentDirectoryW(MAX_PATH * 2, previous);
    previous_ = previous;
    // The one-letter name leaves room for a path of four characters that still lies inside a sync
    // folder.
    disk.SyncFolder(L"a", {2, true, std::nullopt});
    disk.File(L"a\\bt", "x");
    disk.File(L"a\\b.t", "x");
    // The current folder belongs to the whole process and is the base for the relative paths in
    // the test.
    ASSERT_TRUE(SetCurrentDirectoryW(temp.Path().c_str()));
  }
  // Runs before the members are destroyed. Windows does not remove a folder that is some process's
  // current folder, so temp could not be cleaned up without this step.
  void TearDown() override { SetCurrentDirectoryW(previous_.c_str()); }

  std::wstring previous_;
};

TEST_F(ShortPathTest, FourCharactersAreTooShortFiveAreEnough) {
  // Shows that the four-character path does name an existing file, so the refusal on the next line
  // comes from its length. The missing extension is not the reason either, as the NoExtension case
  // proves.
  EXPECT_TRUE(IsExistingFile(L"a\\bt"));
  EXPECT_FALSE(IsDoneOverlayMember(L"a\\bt"));
  EXPECT_TRUE(IsDoneOverlayMember(L"a\\b.t"));
}

// ---------------------------------------------------------------------------
// The overlay picture

constexpr wchar_t kSentinel = 0xA5A5;

struct IconCase {
  const char* name;
  // 0 is Done, 1 read-only and 2 read-write. The number picks the icon file name in the test and
  // is also the index expected back when the DLL supplies the picture.
  int iconIndex;
  bool iconFileBeside;
  // cchMax relative to the length of the path that is chosen:
  // room = length + 1 + extra.
  int extra;
  // True exactly when extra is not negative, because room already counts the terminator.
  bool fits;
};
void PrintTo(const IconCase& c, std::ostream* os) { *os << c.name; }

// For a chosen path of 60 characters, extra 0 gives a room of 61, which just holds the text and
// its terminator. With -1 the room is 60: the characters would fit, but not the terminator, so the
// call must fail.
const IconCase kIconCases[] = {
    {"DoneFromDll", 0, false, 100, true},
    {"ReadOnlyFromDll", 1, false, 100, true},
    {"ReadWriteFromDll", 2, false, 100, true},
    {"DoneFromFile", 0, true, 100, true},
    {"ReadOnlyFromFile", 1, true, 100, true},
    {"ReadWriteFromFile", 2, true, 100, true},
    {"DllPathExactFit", 2, false, 0, true},
    {"FilePathExactFit", 2, true, 0, true},
    {"DllPathOneShort", 2, false, -1, false},
    {"FilePathOneShort", 2, true, -1, false},
    {"DllPathFarTooShort", 1, false, -40, false},
    {"FilePathFarTooShort", 0, true, -40, false},
};

class OverlayIconTest : public OverlayRulesTest, public ::testing::WithParamInterface<IconCase> {};

TEST_P(OverlayIconTest, NamesTheIconFileOrTheDllWithoutWritingPastTheBuffer) {
  const IconCase& c = GetParam();
  const std::wstring folder = disk.Folder(L"Program Files\\Vantrel Sync");
  const std::wstring dll = folder + L"\\ShellOverlayExt.dll";
  disk.File(L"Program Files\\Vantrel Sync\\ShellOverlayExt.dll", "MZ");
  // The order follows iconIndex.
  const wchar_t* names[] = {L"done.ico", L"ro.ico", L"rw.ico"};
  // Only the icon file that belongs to the index is created, so picking another overlay's name
  // could not pass.
  if (c.iconFileBeside) disk.File(std::wstring(L"Program Files\\Vantrel Sync\\") + names[c.iconIndex], "ico");
  const std::wstring chosen = c.iconFileBeside ? folder + L"\\" + names[c.iconIndex] : dll;
  const int room = static_cast<int>(chosen.size()) + 1 + c.extra;
  // The -40 cases need a path long enough to leave some room. A room of zero or less would be
  // answered with E_INVALIDARG, which is a different rule.
  ASSERT_GT(room, 0);

  // The buffer is 64 characters longer than the room that is announced. The sentinel in that tail
  // reveals a write past the limit without damaging other memory.
  std::vector<wchar_t> buffer(room + 64, kSentinel);
  // This start value and the one of flags differ from every result expected on success, so finding
  // them unchanged later proves that nothing was written.
  int index = -77;
  DWORD flags = 0xDEAD;
  const HRESULT hr = ChooseOverlayIcon(dll, c.iconIndex, buffer.data(), room, &index, &flags);
  for (size_t i = room; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], kSentinel) << "written at " << i;

  if (!c.fits) {
    // No cut path reaches the shell: an error, an empty text, nothing else.
    EXPECT_EQ(hr, HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(buffer[0], L'\0');
    EXPECT_EQ(index, -77);
    EXPECT_EQ(flags, 0xDEADu);
    return;
  }
  ASSERT_EQ(hr, S_OK);
  EXPECT_EQ(std::wstring(buffer.data()), chosen);
  if (c.iconFileBeside) {
    EXPECT_EQ(flags, static_cast<DWORD>(ISIOI_ICONFILE));
    EXPECT_EQ(index, -77) << "the index is not written for an icon file";
  } else {
    // A DLL can hold several pictures, so the shell needs the index as well, and the second flag
    // tells it that the index is valid.
    EXPECT_EQ(flags, static_cast<DWORD>(ISIOI_ICONFILE | ISIOI_ICONINDEX));
    EXPECT_EQ(index, c.iconIndex);
  }
}

INSTANTIATE_TEST_SUITE_P(Choices, OverlayIconTest, ::testing::ValuesIn(kIconCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(OverlayRulesTest, OverlayIconArgumentChecks) {
  wchar_t buffer[MAX_PATH] = {};
  int index = 0;
  DWORD flags = 0;
  // The file is never created; these checks concern the arguments alone.
  const std::wstring dll = temp / L"ShellOverlayExt.dll";
  EXPECT_EQ(ChooseOverlayIcon(dll, 2, nullptr, MAX_PATH, &index, &flags), E_POINTER);
  EXPECT_EQ(ChooseOverlayIcon(dll, 2, buffer, MAX_PATH, nullptr, &flags), E_POINTER);
  EXPECT_EQ(ChooseOverlayIcon(dll, 2, buffer, MAX_PATH, &index, nullptr), E_POINTER);
  // A refused length must leave the buffer untouched. This differs from a positive but too small
  // room, where the first character is set to the terminator.
  buffer[0] = kSentinel;
  EXPECT_EQ(ChooseOverlayIcon(dll, 2, buffer, 0, &index, &flags), E_INVALIDARG);
  EXPECT_EQ(ChooseOverlayIcon(dll, 2, buffer, -5, &index, &flags), E_INVALIDARG);
  EXPECT_EQ(buffer[0], kSentinel);
}

}  // namespace
}  // namespace vantrel::test
