// The language text format and the two file layers of the string table:
// the line reader and its escapes, a translation from the archive paired
// line by line with english.txt (rules.zip of the fixtures), and the
// override file with its report, checked byte for byte.
// test-libs: localization
#include <gtest/gtest.h>
#include <windows.h>

#include <map>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "LocalizationTestSupport.h"
#include "foundation/localization/Language.h"
#include "foundation/localization/StringTable.h"
#include "support/TempFolder.h"

namespace vantrel::test {
namespace {

// The explicit count keeps NULs inside the text. Built from the bare pointer, L"a\0b" would end at
// its first NUL and hold one unit instead of three.
std::wstring W(const wchar_t* s, size_t n) { return std::wstring(s, n); }

// ---- escapes ----------------------------------------------------------------

struct UnescapeCase {
  // Also the suffix of the generated test name, so it must be unique within the table and hold
  // only letters, digits or underscores.
  const char* name;
  std::wstring input;
  std::wstring expected;  // embedded NULs included
};

// googletest finds this overload by argument type and prints the case's name on a failure, not the
// raw bytes of the struct.
void PrintTo(const UnescapeCase& c, std::ostream* os) { *os << c.name; }

// Bars pair up from left to right: in "|||" the first two become one NUL and the third stays,
// which gives two units. A backslash takes the next character before it can pair, so "\|\|" yields
// two plain bars. A backslash with nothing after it vanishes.
const UnescapeCase kUnescapeCases[] = {
    {"Plain", L"plain text", L"plain text"},
    {"NewLine", L"a\\nb", L"a\nb"},
    {"CarriageReturn", L"a\\rb", L"a\rb"},
    {"Backslash", L"a\\\\b", L"a\\b"},
    {"OtherCharacter", L"\\x\\|\\*", L"x|*"},
    {"TrailingBackslashDropped", L"ab\\", L"ab"},
    {"LoneBackslash", L"\\", L""},
    {"DoubleBarIsNul", L"a||b", W(L"a\0b", 3)},
    {"SingleBar", L"a|b|", L"a|b|"},
    {"TripleBar", L"|||", W(L"\0|", 2)},
    {"FourBars", L"||||", W(L"\0\0", 2)},
    {"EscapedBars", L"\\|\\|", L"||"},
    {"Empty", L"", L""},
};

class Unescape : public ::testing::TestWithParam<UnescapeCase> {};

TEST_P(Unescape, InPlace) {
  const UnescapeCase& c = GetParam();
  // The text is unescaped where it lies, so each case needs a writable copy with its own
  // terminator.
  std::vector<wchar_t> buffer(c.input.begin(), c.input.end());
  buffer.push_back(L'\0');
  wchar_t* end = UnescapeLanguageText(buffer.data());
  // Comparing up to the returned end, not up to the first NUL, is what lets a case check NULs that
  // the unescaping itself produced.
  EXPECT_EQ(std::wstring(buffer.data(), end), c.expected);
  EXPECT_EQ(*end, L'\0');
}

INSTANTIATE_TEST_SUITE_P(Cases, Unescape, ::testing::ValuesIn(kUnescapeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- line reader ------------------------------------------------------------

// Reads every line of text the way ApplyLanguageFile does: until the cursor
// rests on the text's terminator. Each line with its embedded NULs.
std::vector<std::wstring> ReadLines(wchar_t* text, size_t maxLines = 1000) {
  std::vector<std::wstring> lines;
  wchar_t* cursor = text;
  // The limit on lines turns a reader that never moves on into a failed comparison instead of an
  // endless loop.
  while (*cursor != L'\0' && lines.size() < maxLines) {
    // The call moves the cursor past the line, while the unescaped text stays at its old place, so
    // the start has to be saved first.
    const wchar_t* start = cursor;
    std::wstring line;
    size_t length = 0;
    NextLanguageLine(line, &cursor, &length);
    // The string and the length differ once a line holds a NUL: "x||y||" gives the string "x" but
    // a length of 4, and only the length reaches the rest.
    EXPECT_EQ(line, std::wstring(start)) << "line is the text up to its first NUL";
    lines.emplace_back(start, length);
  }
  return lines;
}

struct LineCase {
  const char* name;
  std::wstring text;
  std::vector<std::wstring> lines;
};

void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

// Line ends that follow a line are swallowed together, so blank lines vanish. At the very start no
// line comes before them, so "\r\n\r\n" still gives one empty line. One closing star is dropped,
// before the escapes are resolved: "star**" keeps a star, and "a\*" first becomes "a\", whose lone
// backslash then vanishes too.
const LineCase kLineCases[] = {
    {"LineFeeds", L"one\ntwo\n", {L"one", L"two"}},
    {"CrLf", L"one\r\ntwo\r\n", {L"one", L"two"}},
    {"CarriageReturns", L"one\rtwo\r", {L"one", L"two"}},
    {"NoFinalLineEnd", L"one\ntwo", {L"one", L"two"}},
    {"BlankLinesDoNotCount", L"one\n\n\r\n\rtwo\n\n\n", {L"one", L"two"}},
    {"LeadingLineEndIsAnEmptyLine", L"\r\none\ntwo", {L"", L"one", L"two"}},
    {"TrailingStarDropped", L"blank *\nstar**\n*\n", {L"blank ", L"star*", L""}},
    {"StarBeforeEscapeOnly", L"a\\*\n", {L"a"}},
    {"Escapes", L"a\\nb\\rc\\\\d\n", {L"a\nb\rc\\d"}},
    {"EmbeddedNuls", L"x||y||\n||\n", {W(L"x\0y\0", 4), W(L"\0", 1)}},
    {"Empty", L"", {}},
    {"OnlyLineEnds", L"\r\n\r\n", {L""}},
};

class LineReader : public ::testing::TestWithParam<LineCase> {};

TEST_P(LineReader, Lines) {
  const LineCase& c = GetParam();
  std::vector<wchar_t> buffer(c.text.begin(), c.text.end());
  buffer.push_back(L'\0');
  EXPECT_EQ(ReadLines(buffer.data()), c.lines);
}

INSTANTIATE_TEST_SUITE_P(Cases, LineReader, ::testing::ValuesIn(kLineCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The reader stops on the text's terminator instead of stepping past it:
// the text ends right before a page that faults on any access.
TEST(LineReaderBounds, StopsAtTheTerminator) {
  // The texts end in different ways, because each is a separate chance to read too far: no line
  // end, CR LF, a dropped star, a lone backslash, and a line end alone.
  const std::wstring texts[] = {L"a\nb", L"a\nb\r\n", L"last*", L"x\\", L"\n"};
  for (const std::wstring& t : texts) {
    GuardedBytes guard;
    std::vector<wchar_t> source(t.begin(), t.end());
    source.push_back(L'\0');
    // The count includes the terminator, so that the terminator is the last readable unit before
    // the faulting page.
    wchar_t* text = guard.PlaceAtEnd(source.data(), source.size());
    ASSERT_NE(text, nullptr);
    wchar_t* cursor = text;
    std::wstring line;
    size_t length = 0;
    while (*cursor != L'\0') NextLanguageLine(line, &cursor, &length);
    // The cursor moves over the source text, not over the shortened result: for "x\" it ends at
    // offset 2 although the line holds one unit.
    EXPECT_EQ(cursor, text + t.size());
  }
}

// ---- a translation from the archive -----------------------------------------

class RulesArchive : public ::testing::TestWithParam<const wchar_t*> {
 protected:
  void SetUp() override {
    // ResourceData is given no module below, so the fixture has to be loaded before the archive is
    // opened.
    fixture_ = std::make_unique<FixtureModule>(kRulesFixture);
    ASSERT_TRUE(fixture_->Loaded());
    zip_.Open(std::make_shared<ResourceData>());
    ASSERT_EQ(zip_.LastError(), ZipOk);
    // The string table is global. Refilling it with the built-in English keeps the translation of
    // one member from showing up in the test of the next.
    InitStringTable();
  }
  // Declared before the archive so that it outlives it: members are destroyed in reverse order,
  // and the module goes last.
  std::unique_ptr<FixtureModule> fixture_;
  ZipArchive zip_;
};

// A plain TEST_F on the parameterized fixture runs once and has no parameter of its own, so
// neither it nor SetUp may call GetParam.
TEST_F(RulesArchive, MemberTextSkipsTheByteOrderMark) {
  wchar_t* plain = ReadZipEntryText(zip_, L"Plain!pl.txt");
  wchar_t* bom = ReadZipEntryText(zip_, L"Bom!bo.txt");
  wchar_t* missing = ReadZipEntryText(zip_, L"Missing!mi.txt");
  ASSERT_NE(plain, nullptr);
  ASSERT_NE(bom, nullptr);
  // A missing member is answered with an allocated empty text, not with null, and the caller frees
  // it like the others.
  ASSERT_NE(missing, nullptr);
  EXPECT_EQ(std::wstring(plain).substr(0, 10), L"Abbrechen\n");
  EXPECT_STREQ(plain, bom);
  EXPECT_STREQ(missing, L"");
  // UTF-8 decoded.
  EXPECT_NE(std::wstring(plain).find(L"Zur\u00fcck"), std::wstring::npos);
  free(plain);
  free(bom);
  free(missing);
}

// Every member holds the same translation in another encoding or line-end
// style; the table must come out the same.
TEST_P(RulesArchive, TranslationPairsLineByLine) {
  // Copied before the translation is applied, so that the last check can tell that the entry
  // really changed.
  const std::wstring englishShare = StringTable[StrShareWith];
  ApplyLanguageFile(zip_, GetParam());

  // "Cancel" is English line 1 and line 3: every id holding the text takes
  // the translation of the first equal line; the later one changes nothing.
  const std::vector<uint32_t> cancel = IdsWithBuiltin(L"Cancel");
  ASSERT_GE(cancel.size(), 2u);
  for (uint32_t id : cancel) EXPECT_EQ(StringTable[id], L"Abbrechen") << "id " << id;

  EXPECT_EQ(StringTable[StrShareWith], L"Teilen mit Vantrel Sync");
  // Ids are looked up by the raw built-in text, in which %APPNAME% is still a placeholder, and not
  // by what the table currently shows.
  EXPECT_EQ(StringTable[FirstIdWithBuiltin(L"Changing advanced settings can make %APPNAME% stop working.\r\n"
                                           L"Change them only when you know what they do.")],
            L"Zeile eins\nZeile zwei\\");
  // The count covers the four parts with a NUL after each: 24+1, 7+1, 15+1 and 3+1 make 53. The
  // final NUL belongs to the built-in text, so a smaller count would find no id.
  const std::wstring filter(L"Settings files (*.vxcfg)\0*.vxcfg\0All files (*.*)\0*.*\0", 53);
  EXPECT_EQ(StringTable[FirstIdWithBuiltin(filter)], L"Einstellungen");
  EXPECT_EQ(StringTable[FirstIdWithBuiltin(L"Speed limit: ")], L"Tempo: ");
  for (uint32_t id : IdsWithBuiltin(L"Back")) EXPECT_EQ(StringTable[id], L"Zur\u00fcck");
  EXPECT_EQ(StringTable[FirstIdWithBuiltin(L"Click the %APPSHORTNAME% icon to see the status of your folders.")],
            L"Klick auf Sync");
  // The translation is one line short: the last English line stays English.
  EXPECT_EQ(StringTable[FirstIdWithBuiltin(L"Hide this message")], L"Hide this message");
  // Untouched ids keep their English text; the orphan translations land nowhere.
  EXPECT_EQ(StringTable[StrSyncToThisDevice], L"Sync to this device");
  for (uint32_t id = 0; id < kStringCount; ++id) {
    EXPECT_NE(StringTable[id], L"Abbrechen-zwei");
    EXPECT_NE(StringTable[id], L"Nirgends");
  }
  EXPECT_NE(englishShare, StringTable[StrShareWith]);
}

INSTANTIATE_TEST_SUITE_P(Members, RulesArchive,
                         ::testing::Values(L"Plain!pl.txt", L"Bom!bo.txt", L"Crlf!cl.txt", L"Cr!cr.txt",
                                           L"Blank!bl.txt", L"/klingon!tlhingan.txt"));

TEST_F(RulesArchive, MissingMemberChangesNothing) {
  ApplyLanguageFile(zip_, L"Missing!mi.txt");
  EXPECT_EQ(StringTable[StrShareWith], L"Share with Vantrel Sync");
  for (uint32_t id : IdsWithBuiltin(L"Cancel")) EXPECT_EQ(StringTable[id], L"Cancel");
}

// ---- the override report ----------------------------------------------------

struct ReportCase {
  const char* name;
  std::wstring text;
  // Passed apart from the text, since it may be shorter than the text, zero or negative, and must
  // count embedded NULs.
  int32_t length;
  std::string expected;
};

void PrintTo(const ReportCase& c, std::ostream* os) { *os << c.name; }

// A star closes a line that is empty or ends in a blank, a tab or a line break, so that the end
// stays visible; a final NUL, written as two bars, gets none. Each unit is cut to its low byte:
// U+0141 becomes 0x41, the letter A, and U+0100 becomes a zero byte, here followed by a star.
const ReportCase kReportCases[] = {
    {"Plain", L"abc", 3, "abc\r\n"},
    {"EndsInBlank", L"ab ", 3, "ab *\r\n"},
    {"EndsInTab", L"ab\t", 3, "ab\t*\r\n"},
    {"Empty", L"", 0, "*\r\n"},
    {"NegativeLength", L"abc", -1, "*\r\n"},
    {"LineBreak", L"a\r\nb", 4, "a\\r\\nb\r\n"},
    {"OnlyALineBreak", L"\n", 1, "\\n*\r\n"},
    {"EmbeddedNul", W(L"a\0b", 3), 3, "a||b\r\n"},
    {"EndsInNul", W(L"a\0", 2), 2, "a||\r\n"},
    {"BlankBeforeLineBreak", L"a \n", 3, "a \\n*\r\n"},
    {"LengthShorterThanText", L"abcdef", 2, "ab\r\n"},
    {"UnitKeepsItsLowByte", L"\u0141\u00fc", 2, "A\xfc\r\n"},
    {"LowByteZero", L"\u0100", 1, std::string("\0*\r\n", 4)},
};

class Report : public ::testing::TestWithParam<ReportCase> {};

TEST_P(Report, Line) {
  const ReportCase& c = GetParam();
  GrowBuffer report;
  // Pretends that this section is already open, so that the call writes the line alone and no
  // header comes before it.
  LastReportHeader = kUnknownStringsHeader;
  AppendLanguageReport(report, kUnknownStringsHeader, c.text.c_str(), c.length);
  // Built from pointer and length because a report may contain a zero byte, as the LowByteZero
  // case does.
  EXPECT_EQ(std::string(report.data, report.length), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, Report, ::testing::ValuesIn(kReportCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ReportSections, HeaderOncePerRunOfLines) {
  GrowBuffer report;
  // Null means that no section is open, so the first call writes its header. The second call finds
  // the same header and adds only its line; the third closes the section with two line ends before
  // the new header.
  LastReportHeader = nullptr;
  AppendLanguageReport(report, kUnknownStringsHeader, L"one", 3);
  AppendLanguageReport(report, kUnknownStringsHeader, L"two", 3);
  AppendLanguageReport(report, kUntranslatedStringsHeader, L"three", 5);
  EXPECT_EQ(std::string(report.data, report.length),
            std::string(kUnknownStringsHeader) + "one\r\ntwo\r\n\r\n\r\n" + kUntranslatedStringsHeader +
                "three\r\n");
  // This compares addresses, not characters: the section in progress is remembered as a pointer to
  // its header.
  EXPECT_EQ(LastReportHeader, kUntranslatedStringsHeader);
}

// ---- the override file --------------------------------------------------------

// A change an override case makes: the occurrence-th id (in id order) whose
// built-in text is builtin ends up holding value.
struct Change {
  std::wstring builtin;
  // Counts from 0, so 1 names the second id that holds the text.
  size_t occurrence;
  std::wstring value;
};

struct OverrideCase {
  const char* name;
  std::string file;
  // Lists ids set to their own English text as well, since that can alter the report. Every id not
  // named here must keep its old value.
  std::vector<Change> changes;
  // The report's list of unknown English lines, without its header.
  std::string unknown;
};

void PrintTo(const OverrideCase& c, std::ostream* os) { *os << c.name; }

// Lines are read in pairs, English then translation. Unlike an archive translation, which reaches
// every id with the text, each repeated English line takes the next id: three "Cancel" lines put
// A1, A2 and A3 into the first three ids. A "?" leaves its id unchanged but uses it up, so
// "Zweite" lands in the second. An unknown English line takes its translation with it, which keeps
// later pairs in step. Literals are split after \xbc because the following c would be read as
// another hex digit.
const OverrideCase kOverrideCases[] = {
    {"Pair", "Cancel\nAbbrechen\n", {{L"Cancel", 0, L"Abbrechen"}}, ""},
    {"DuplicatesFillIdsInOrder",
     "Cancel\nA1\nCancel\nA2\nCancel\nA3\n",
     {{L"Cancel", 0, L"A1"}, {L"Cancel", 1, L"A2"}, {L"Cancel", 2, L"A3"}},
     ""},
    {"QuestionMarkKeepsTheEntry", "Cancel\n?\nBack\nZur\xc3\xbc" "ck\n", {{L"Back", 0, L"Zur\u00fcck"}}, ""},
    {"QuestionMarkStillUsesTheId", "Cancel\n?\nCancel\nZweite\n", {{L"Cancel", 1, L"Zweite"}}, ""},
    {"StarMakesItEmpty", "Cancel\n*\n", {{L"Cancel", 0, L""}}, ""},
    {"UnknownEnglishLineSkipsItsTranslation",
     "No such text\nIrgendwas\nCancel\nAbbrechen\n",
     {{L"Cancel", 0, L"Abbrechen"}},
     "No such text\r\n"},
    {"UnknownLineIsSingleByteText", "Zur\xc3\xbc" "ck\nx\n", {}, "Zur\xfc" "ck\r\n"},
    {"UnknownLineWithEscapes", "Nope||x\\nz \nfoo\n", {}, "Nope||x\\nz *\r\n"},
    {"EmptyEnglishLineIsUnknown", "*\nNichts\nCancel\nAbbrechen\n", {{L"Cancel", 0, L"Abbrechen"}}, "*\r\n"},
    {"EmptyFile", "", {}, ""},
    {"EnglishLineWithoutTranslation", "Cancel\n", {}, ""},
    {"ByteOrderMarkCrLfAndBlankLines", "\xef\xbb\xbf" "Cancel\r\n\r\nAbbrechen\r\n\r\n",
     {{L"Cancel", 0, L"Abbrechen"}}, ""},
    {"CarriageReturns", "Cancel\rAbbrechen\r", {{L"Cancel", 0, L"Abbrechen"}}, ""},
    {"LeadingLineEnd", "\r\nCancel\nAbbrechen", {{L"Cancel", 0, L"Abbrechen"}}, ""},
    {"LoneBackslashStartsAPairAfresh", "No such text\n\\\nCancel\nAbbrechen\n",
     {{L"Cancel", 0, L"Abbrechen"}}, "No such text\r\n"},
    {"EscapesAndNoNameReplacement",
     "Changing advanced settings can make %APPNAME% stop working.\\r\\nChange them only when you know what "
     "they do.\nZeile 1\\nZeile 2 %APPNAME%\n",
     {{L"Changing advanced settings can make %APPNAME% stop working.\r\nChange them only when you know what "
       L"they do.",
       0, L"Zeile 1\nZeile 2 %APPNAME%"}},
     ""},
    {"TranslationEqualToEnglishIsListed",
     "Share with %APPNAME%\nShare with %APPNAME%\nHide this message\nHide this message\n",
     {{L"Share with %APPNAME%", 0, L"Share with %APPNAME%"}, {L"Hide this message", 0, L"Hide this message"}},
     ""},
    {"FilterWithEmbeddedNuls", "Settings files (*.vxcfg)||*.vxcfg||All files (*.*)||*.*||\nEinstellungen||x\n",
     {{std::wstring(L"Settings files (*.vxcfg)\0*.vxcfg\0All files (*.*)\0*.*\0", 53), 0, L"Einstellungen"}},
     ""},
    {"TrailingBlankKeptByStar", "Speed limit: *\nTempo: *\n", {{L"Speed limit: ", 0, L"Tempo: "}}, ""},
    {"TranslationCutAtNul", "Back\nZur||\xc3\xbc" "ck\n", {{L"Back", 0, L"Zur"}}, ""},
};

// "id<TAB>line" of every built-in text without a name placeholder, as the
// report lists it, from the fixture generator.
std::map<uint32_t, std::string> LoadUntranslated() {
  std::string bytes;
  // ASSERT cannot be used in a function that returns a value. If the read fails the map stays
  // empty, which the caller checks before relying on it.
  EXPECT_TRUE(ReadBytes(CurrentProgramFolder() + L"\\loc_untranslated.tsv", &bytes));
  std::map<uint32_t, std::string> lines;
  std::istringstream in(bytes);
  std::string row;
  while (std::getline(in, row)) {
    const size_t tab = row.find('\t');
    if (tab == std::string::npos) continue;
    // The map sorts by id, and that is the order in which the expected report lists the lines.
    // Only the first tab separates; later ones stay in the line.
    lines[static_cast<uint32_t>(std::stoul(row.substr(0, tab)))] = row.substr(tab + 1);
  }
  return lines;
}

class Override : public ::testing::TestWithParam<OverrideCase> {
 protected:
  void SetUp() override {
    InitStringTable();
    reportPath_ = HostLanguageReportPath();
    // A report left by an earlier run would otherwise be taken for the result of this one.
    DeleteFileW(reportPath_.c_str());
  }
  void TearDown() override { DeleteFileW(reportPath_.c_str()); }

  // Runs the override and answers the report written beside the host.
  std::string Apply(const std::string& file) {
    const std::wstring path = folder_ / L"override.lang.txt";
    EXPECT_TRUE(WriteBytes(path, file));
    ApplyLanguageOverride(path.c_str());
    std::string report;
    // No expected report equals this text, so a report that was never written shows up as a plain
    // mismatch.
    if (!ReadBytes(reportPath_, &report)) report = "<no report>";
    // Removed at once, so that a second call in the same test cannot read the report of the first.
    DeleteFileW(reportPath_.c_str());
    return report;
  }

  TempFolder folder_;
  std::wstring reportPath_;
};

TEST_P(Override, TableAndReport) {
  const OverrideCase& c = GetParam();
  std::vector<std::wstring> before(StringTable, StringTable + kStringCount);

  const std::string report = Apply(c.file);

  // Starts as the list for an untouched table; the loop below then adjusts it for each change of
  // the case.
  std::map<uint32_t, std::string> listed = LoadUntranslated();
  ASSERT_FALSE(listed.empty());
  std::vector<bool> changed(kStringCount, false);
  for (const Change& ch : c.changes) {
    const std::vector<uint32_t> ids = IdsWithBuiltin(ch.builtin);
    // Has to stop the test, because the next line indexes with this value.
    ASSERT_LT(ch.occurrence, ids.size());
    const uint32_t id = ids[ch.occurrence];
    EXPECT_EQ(StringTable[id], ch.value) << "id " << id;
    changed[id] = true;
    const std::wstring raw(BuiltinStringText[id]);
    // An entry counts as untranslated when it equals the raw built-in text. "Share with %APPNAME%"
    // is not listed at first, since the table holds it with the name filled in; overriding it with
    // the raw text adds it. "Hide this message" is listed already and stays.
    if (ch.value == raw) {
      // Equal to the raw built-in text: listed, placeholders and all.
      if (listed.count(id) == 0) listed[id] = std::string(raw.begin(), raw.end());
    } else {
      // A real translation, an empty one included, takes the id off the list.
      listed.erase(id);
    }
  }
  for (uint32_t id = 0; id < kStringCount; ++id) {
    if (!changed[id]) {
      EXPECT_EQ(StringTable[id], before[id]) << "id " << id;
    }
  }

  std::string expected;
  // The section of unknown lines appears only when there are some, and two line ends close it. The
  // header of the untranslated section is expected in every report, even for an empty file.
  if (!c.unknown.empty()) expected += std::string(kUnknownStringsHeader) + c.unknown + "\r\n\r\n";
  expected += kUntranslatedStringsHeader;
  for (const auto& [id, line] : listed) expected += line + "\r\n";
  EXPECT_EQ(report, expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, Override, ::testing::ValuesIn(kOverrideCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Each report starts its own sections: a second report in the same process
// carries its headers as the first did.
TEST_F(Override, EveryReportHasItsHeaders) {
  const std::string first = Apply("No such text\nx\n");
  const std::string second = Apply("No such text\nx\n");
  const std::string third = Apply("");
  EXPECT_EQ(first, second);
  // rfind with position 0 can match only at the start, so this asks whether the report begins with
  // the header.
  EXPECT_EQ(first.rfind(kUnknownStringsHeader, 0), 0u);
  // An empty file has no unknown lines, so its report opens directly with the second section.
  EXPECT_EQ(third.rfind(kUntranslatedStringsHeader, 0), 0u);
}

TEST_F(Override, NoFileChangesNothingAndWritesNoReport) {
  // Planted so that a report that was written, emptied or deleted by mistake would show, not just
  // one that was newly created.
  ASSERT_TRUE(WriteBytes(reportPath_, "earlier report"));
  std::vector<std::wstring> before(StringTable, StringTable + kStringCount);
  ApplyLanguageOverride((folder_ / L"missing.lang.txt").c_str());
  EXPECT_EQ(std::vector<std::wstring>(StringTable, StringTable + kStringCount), before);
  std::string report;
  ASSERT_TRUE(ReadBytes(reportPath_, &report));
  EXPECT_EQ(report, "earlier report");
}

// The override file that LoadLanguage reads lies beside the host executable.
TEST_F(Override, HostFileBesideTheExecutable) {
  const std::wstring hostFile = HostLanguageOverridePath();
  // The suffix is added to the full program path, extension included, so host.exe would read
  // host.exe.lang.txt.
  EXPECT_EQ(hostFile, CurrentProgramPath() + L".lang.txt");
  EXPECT_EQ(reportPath_, CurrentProgramPath() + L".log");
  ASSERT_TRUE(WriteBytes(hostFile, "Sync to this device\nJetzt synchronisieren\n"));
  ApplyHostLanguageOverride();
  // Deleted before the checks, since TearDown removes only the report, and a file left here would
  // change the result of any later LoadLanguage in this program.
  DeleteFileW(hostFile.c_str());
  EXPECT_EQ(StringTable[StrSyncToThisDevice], L"Jetzt synchronisieren");
  EXPECT_TRUE(FileExists(reportPath_));
}

}  // namespace
}  // namespace vantrel::test
