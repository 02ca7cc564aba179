// The UI string table's built-in English layer: the texts the extension
// shows, the product names put in, the split of the built-in block (with
// its embedded NULs), english.txt of the language archive against that
// block, and the formatter's byte-size units taken from the table.
// test-libs: localization
#include <gtest/gtest.h>
#include <windows.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "LocalizationTestSupport.h"
#include "foundation/localization/Language.h"
#include "foundation/localization/StringTable.h"
#include "foundation/strfmt.h"

namespace vantrel::test {
namespace {

class StringTableTest : public ::testing::Test {
 protected:
  void SetUp() override { InitStringTable(); }
};

struct ShownText {
  uint32_t id;
  const wchar_t* text;
};

// Everything the extension reads from the table, in English.
const ShownText kShownTexts[] = {
    {StrUnitB, L"B"},
    {StrUnitEB, L"EB"},
    {StrUnitGB, L"GB"},
    {StrUnitKB, L"kB"},
    {StrUnitMB, L"MB"},
    {StrUnitPB, L"PB"},
    {StrUnitTB, L"TB"},
    {StrCancelReceiving, L"Cancel receiving"},
    {StrRemoveFromAllDevices, L"Remove from all devices"},
    {StrRemoveFromThisDevice, L"Remove from this device"},
    {StrShareWith, L"Share with Vantrel Sync"},
    {StrSyncToThisDevice, L"Sync to this device"},
};

TEST_F(StringTableTest, TextsTheExtensionShows) {
  for (const ShownText& t : kShownTexts) {
    EXPECT_EQ(StringTable[t.id], t.text) << "id " << t.id;
    EXPECT_STREQ(GetTableString(t.id), t.text) << "id " << t.id;
  }
  EXPECT_STREQ(GetTableString(kStringCount), L"");
  EXPECT_STREQ(GetTableString(0xFFFFFFFFu), L"");
}

TEST_F(StringTableTest, ProductNamesArePutIn) {
  size_t withName = 0;
  size_t withShortName = 0;
  for (uint32_t id = 0; id < kStringCount; ++id) {
    const std::wstring raw = BuiltinStringText[id];
    EXPECT_EQ(StringTable[id].find(L"%APP"), std::wstring::npos) << "id " << id;
    if (raw.find(L"%APPNAME%") != std::wstring::npos) {
      ++withName;
      EXPECT_NE(StringTable[id].find(L"Vantrel Sync"), std::wstring::npos) << "id " << id;
    }
    if (raw.find(L"%APPSHORTNAME%") != std::wstring::npos) ++withShortName;
  }
  EXPECT_GT(withName, 10u);
  EXPECT_GT(withShortName, 3u);
  EXPECT_EQ(StringTable[FirstIdWithBuiltin(L"%APPSHORTNAME% tray icon")], L"Sync tray icon");
}

TEST_F(StringTableTest, BuiltinBlockSplitsWithEmbeddedNuls) {
  // The file-dialog filter is the one text with embedded NULs: its length
  // counts them, its table entry ends at the first.
  const std::wstring filter(L"Settings files (*.vxcfg)\0*.vxcfg\0All files (*.*)\0*.*\0", 53);
  const std::vector<uint32_t> ids = IdsWithBuiltin(filter);
  ASSERT_EQ(ids.size(), 1u);
  EXPECT_EQ(BuiltinStringLength[ids[0]], 53u);
  EXPECT_EQ(StringTable[ids[0]], L"Settings files (*.vxcfg)");

  // Texts follow one another: each starts right after the previous NUL.
  for (uint32_t id = 1; id < kStringCount; ++id) {
    EXPECT_EQ(BuiltinStringText[id], BuiltinStringText[id - 1] + BuiltinStringLength[id - 1] + 1);
  }
  EXPECT_EQ(BuiltinStringText[0], BuiltinWideText);
  // The last text is followed by its own terminator and the three closing NULs.
  const wchar_t* end = BuiltinStringText[kStringCount - 1] + BuiltinStringLength[kStringCount - 1];
  EXPECT_EQ(end + 4, BuiltinWideText + BuiltinEnglishTextSize);
  EXPECT_EQ(end[0] | end[1] | end[2] | end[3], 0);
}

TEST_F(StringTableTest, SomeTextsOccurUnderSeveralIds) {
  EXPECT_GE(IdsWithBuiltin(L"Cancel").size(), 2u);
  EXPECT_EQ(IdsWithBuiltin(L"Read only").size(), 3u);
}

TEST_F(StringTableTest, InitAgainGivesTheSameTable) {
  StringTable[StrShareWith] = L"changed";
  StringTable[5] = L"";
  InitStringTable();
  EXPECT_EQ(StringTable[StrShareWith], L"Share with Vantrel Sync");
  EXPECT_EQ(StringTable[5], L"PB");
  EXPECT_EQ(BuiltinStringLength[FirstIdWithBuiltin(L"Speed limit: ")], 13u);
}

TEST_F(StringTableTest, ResetRestoresEnglish) {
  for (uint32_t id = 0; id < kStringCount; ++id) StringTable[id] = L"x";
  ResetStringsToEnglish();
  for (const ShownText& t : kShownTexts) EXPECT_EQ(StringTable[t.id], t.text);
}

TEST(SubstituteAppNames, BothPlaceholdersEveryTime) {
  std::wstring s = L"%APPNAME% and %APPSHORTNAME%, %APPNAME%%APPSHORTNAME%";
  SubstituteAppNames(s);
  EXPECT_EQ(s, L"Vantrel Sync and Sync, Vantrel SyncSync");
  std::wstring none = L"%APPNAME";
  SubstituteAppNames(none);
  EXPECT_EQ(none, L"%APPNAME");
}

// english.txt of the language archive, read the way the loader reads it,
// lists every built-in text once, in the order of its first id.
TEST_F(StringTableTest, EnglishTxtMatchesTheBuiltinTexts) {
  FixtureModule fixture(kRealArchiveFixture);
  ASSERT_TRUE(fixture.Loaded());
  ZipArchive zip;
  zip.Open(std::make_shared<ResourceData>());
  wchar_t* text = ReadZipEntryText(zip, L"english.txt");
  ASSERT_NE(text, nullptr);

  std::vector<std::wstring> distinct;
  std::set<std::wstring> seen;
  for (uint32_t id = 0; id < kStringCount; ++id) {
    std::wstring t(BuiltinStringText[id], BuiltinStringLength[id]);
    if (seen.insert(t).second) distinct.push_back(t);
  }
  std::vector<std::wstring> lines;
  wchar_t* cursor = text;
  while (*cursor != L'\0') {
    const wchar_t* start = cursor;
    std::wstring line;
    size_t length = 0;
    NextLanguageLine(line, &cursor, &length);
    lines.emplace_back(start, length);
  }
  free(text);
  EXPECT_EQ(lines.size(), 270u);
  EXPECT_EQ(lines, distinct);
}

TEST_F(StringTableTest, ByteSizeUnitsComeFromTheTable) {
  const ByteSizeUnitTextHook previous = GetByteSizeUnitTextHook();
  UseStringTableForByteSizeUnits();
  EXPECT_STREQ(StringTableByteSizeUnitText(ByteSizeUnitB), L"B");
  EXPECT_STREQ(StringTableByteSizeUnitText(ByteSizeUnitKB), L"kB");
  EXPECT_STREQ(StringTableByteSizeUnitText(ByteSizeUnitEB), L"EB");

  StringTable[StrUnitKB] = L"ko";
  StringTable[StrUnitMB] = L"Mo";
  const std::wstring k = FormatToStdWString(L"%Z", static_cast<int64_t>(2048));
  const std::wstring m = FormatToStdWString(L"%Z", static_cast<int64_t>(3) << 20);
  const std::wstring b = FormatToStdWString(L"%Z", static_cast<int64_t>(12));
  SetByteSizeUnitTextHook(previous);
  ASSERT_GE(k.size(), 2u);
  EXPECT_EQ(k.substr(k.size() - 2), L"ko") << k;
  EXPECT_EQ(m.substr(m.size() - 2), L"Mo") << m;
  EXPECT_EQ(b.substr(b.size() - 1), L"B") << b;
}

}  // namespace
}  // namespace vantrel::test
