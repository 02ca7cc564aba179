// The choice of a translation: language codes from member names and from
// the user's locale (per process: Wine takes the locale from the host's
// LC_ALL, so each locale runs in a child process started from the host), the language list of the
// archive, and LoadLanguage over the language archive that ShellMenuExt
// carries, with and without the override file beside the host executable.
// test-libs: localization
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "LocalizationTestSupport.h"
#include "foundation/Strings.h"
#include "foundation/localization/Language.h"
#include "foundation/localization/StringTable.h"

namespace vantrel::test {
namespace {

// ---- codes and names ----------------------------------------------------------

struct FileNameCase {
  const char* name;
  std::string member;
  const char* language;
  int32_t code;
};

void PrintTo(const FileNameCase& c, std::ostream* os) { *os << c.name; }

const FileNameCase kFileNameCases[] = {
    {"TwoLetters", "Dutch!nl.txt", "Dutch", CodeOf("nl")},
    {"FourLetters", "Portuguese (Brazil)!ptBR.txt", "Portuguese (Brazil)", CodeOf("ptBR")},
    {"NoExtension", "German!de", "German", CodeOf("de")},
    {"DotRightAfterBang", "Odd!.txt", "Odd", 0},
    {"BangEndsTheName", "Trailing!", "Trailing", -1},
    // A longer code is cut to its first four letters, never shifted out.
    {"FiveLetters", "Klingon!tlhIngan.txt", "Klingon", CodeOf("tlhI")},
    {"ManyLetters", "Long!abcdefghijkl", "Long", CodeOf("abcd")},
    {"SecondBangBelongsToTheCode", "Two!a!b.txt", "Two", CodeOf("a!b")},
    {"EmptyName", "!xx.txt", "", CodeOf("xx")},
    {"NameCutTo31Bytes", "A language name that is far too long!xx.txt", "A language name that is far too",
     CodeOf("xx")},
    {"HighBytesUnsigned", "N!\xc3\xbc.txt", "N", static_cast<int32_t>(0xBCC3)},
    {"HighBytesInTheTopByte", "N!abc\xc3.txt", "N", static_cast<int32_t>(0xC3636261u)},
};

class FileName : public ::testing::TestWithParam<FileNameCase> {};

TEST_P(FileName, NameAndCode) {
  const FileNameCase& c = GetParam();
  LanguageEntry entry{};
  entry.code = 12345;
  ParseLanguageFileName(entry, c.member);
  EXPECT_STREQ(entry.name, c.language);
  EXPECT_EQ(entry.code, c.code);
}

INSTANTIATE_TEST_SUITE_P(Cases, FileName, ::testing::ValuesIn(kFileNameCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FileName, WithoutBangChangesNothing) {
  LanguageEntry entry{};
  std::strcpy(entry.name, "kept");
  entry.code = 77;
  ParseLanguageFileName(entry, "english.txt");
  EXPECT_STREQ(entry.name, "kept");
  EXPECT_EQ(entry.code, 77);
}

TEST(LanguageCode, ParseLetters) {
  EXPECT_EQ(ParseLanguageCode(nullptr), -1);
  EXPECT_EQ(ParseLanguageCode(""), -1);
  EXPECT_EQ(ParseLanguageCode(".txt"), 0);
  EXPECT_EQ(ParseLanguageCode("de"), 'd' | 'e' << 8);
  EXPECT_EQ(ParseLanguageCode("ptBR.txt"), 'p' | 't' << 8 | 'B' << 16 | 'R' << 24);
  EXPECT_EQ(ParseLanguageCode("tlhIngan"), CodeOf("tlhI"));
}

TEST(LanguageCode, NamesCompareAsUnsignedBytes) {
  EXPECT_TRUE(LanguageNameLess("Dutch", "English"));
  EXPECT_FALSE(LanguageNameLess("English", "English"));
  EXPECT_TRUE(LanguageNameLess("Eng", "English"));
  EXPECT_TRUE(LanguageNameLess("Zulu", "\xc3\x84gyptisch"));
}

// ---- the language list ----------------------------------------------------------

struct ListedLanguage {
  const char* name;
  const char* code;
  const wchar_t* fileName;
};

TEST(LanguageList, FromTheLanguageArchive) {
  FixtureModule fixture(kRealArchiveFixture);
  ASSERT_TRUE(fixture.Loaded());
  ZipArchive zip;
  zip.Open(std::make_shared<ResourceData>());
  BuildLanguageList(zip);
  const ListedLanguage expected[] = {
      {"Chinese (China)", "zhCN", L"Chinese (China)!zhCN.txt"},
      {"Dutch", "nl", L"Dutch!nl.txt"},
      {"English", "", L""},
      {"French", "fr", L"French!fr.txt"},
      {"German", "de", L"German!de.txt"},
      {"Italian", "it", L"Italian!it.txt"},
      {"Japanese", "ja", L"Japanese!ja.txt"},
      {"Korean", "ko", L"Korean!ko.txt"},
      {"Portuguese (Brazil)", "ptBR", L"Portuguese (Brazil)!ptBR.txt"},
      {"Russian", "ru", L"Russian!ru.txt"},
      {"Spanish (Traditional)", "esES", L"Spanish (Traditional)!esES.txt"},
  };
  ASSERT_EQ(LanguageList.size(), std::size(expected));
  for (size_t i = 0; i < LanguageList.size(); ++i) {
    EXPECT_STREQ(LanguageList[i].name, expected[i].name);
    EXPECT_EQ(LanguageList[i].code, CodeOf(expected[i].code)) << expected[i].name;
    EXPECT_EQ(LanguageList[i].fileName, expected[i].fileName);
  }
  EXPECT_EQ(FindLanguage(0), 2);
  EXPECT_EQ(FindLanguage(CodeOf("ptBR")), 8);
  EXPECT_EQ(FindLanguage(CodeOf("pt")), -1);
}

TEST(LanguageList, EnglishAloneWithoutAnArchive) {
  for (const wchar_t* dll : {kNoResourceFixture, kNotZipFixture}) {
    FixtureModule fixture(dll);
    ASSERT_TRUE(fixture.Loaded());
    ZipArchive zip;
    zip.Open(std::make_shared<ResourceData>());
    BuildLanguageList(zip);
    ASSERT_EQ(LanguageList.size(), 1u);
    EXPECT_STREQ(LanguageList[0].name, "English");
    EXPECT_EQ(LanguageList[0].code, 0);
    EXPECT_TRUE(LanguageList[0].fileName.empty());
  }
}

// ---- LoadLanguage ----------------------------------------------------------------

// Keeps the override file and its report away from a test and cleans up
// what the test left there.
class HostFiles {
 public:
  HostFiles() { Remove(); }
  ~HostFiles() { Remove(); }
  void Remove() {
    DeleteFileW(HostLanguageOverridePath().c_str());
    DeleteFileW(HostLanguageReportPath().c_str());
  }
};

struct LoadCase {
  const char* name;
  const char* code;  // letters; "" is English (0)
  const char* share;  // UTF-8
  const char* kiloBytes;
  const char* bytes;
};

void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.name; }

const LoadCase kLoadCases[] = {
    {"BrazilianByFullCode", "ptBR", "Compartilhar com Vantrel Sync", "KB", "B"},
    {"German", "de", "Mit Vantrel Sync teilen", "kB", "B"},
    {"French", "fr", "Partager avec Vantrel Sync", "ko", "o"},
    {"Russian", "ru", "\xd0\x9f\xd0\xbe\xd0\xb4\xd0\xb5\xd0\xbb\xd0\xb8\xd1\x82\xd1\x8c\xd1\x81\xd1\x8f "
                      "\xd1\x87\xd0\xb5\xd1\x80\xd0\xb5\xd0\xb7 Vantrel Sync",
     "\xd0\x9a\xd0\x91", "\xd0\x91"},
    {"Chinese", "zhCN", "\xe4\xbd\xbf\xe7\x94\xa8 Vantrel Sync \xe5\x85\xb1\xe4\xba\xab", "KB",
     "\xe5\xad\x97\xe8\x8a\x82"},
    {"Spanish", "esES", "Compartir con Vantrel Sync", "KB", "B"},
    {"English", "", "Share with Vantrel Sync", "kB", "B"},
    // A code given by the caller is both the full and the short code: "pt"
    // matches no entry (Brazilian is "ptBR"), "deAT" none either.
    {"ShortCodeOfAFullEntry", "pt", "Share with Vantrel Sync", "kB", "B"},
    {"FullCodeOfAShortEntry", "deAT", "Share with Vantrel Sync", "kB", "B"},
    {"NotInTheArchive", "sv", "Share with Vantrel Sync", "kB", "B"},
};

class LoadLanguageTest : public ::testing::TestWithParam<LoadCase> {};

TEST_P(LoadLanguageTest, TextsTheMenuShows) {
  const LoadCase& c = GetParam();
  HostFiles host;
  FixtureModule fixture(kRealArchiveFixture);
  ASSERT_TRUE(fixture.Loaded());
  InitStringTable();
  // Start from another translation, so that English must come back too.
  LoadLanguage(CodeOf("ja"));
  ASSERT_NE(StringTable[StrShareWith], L"Share with Vantrel Sync");

  LoadLanguage(CodeOf(c.code));
  EXPECT_EQ(WideToUtf8(StringTable[StrShareWith]), c.share);
  EXPECT_EQ(WideToUtf8(StringTable[StrUnitKB]), c.kiloBytes);
  EXPECT_EQ(WideToUtf8(StringTable[StrUnitB]), c.bytes);
  EXPECT_FALSE(FileExists(HostLanguageReportPath()));
}

INSTANTIATE_TEST_SUITE_P(Cases, LoadLanguageTest, ::testing::ValuesIn(kLoadCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Every translation the archive carries translates the texts the extension
// shows, and leaves no placeholder in them.
TEST(LoadLanguage, EveryTranslationCoversTheMenu) {
  HostFiles host;
  FixtureModule fixture(kRealArchiveFixture);
  ASSERT_TRUE(fixture.Loaded());
  InitStringTable();
  const std::vector<std::wstring> english(StringTable, StringTable + kStringCount);
  LoadLanguage(0);
  const std::vector<LanguageEntry> languages = LanguageList;
  ASSERT_EQ(languages.size(), 11u);
  for (const LanguageEntry& language : languages) {
    if (language.code == 0) continue;
    InitStringTable();
    LoadLanguage(language.code);
    for (uint32_t id = StrCancelReceiving; id <= StrSyncToThisDevice; ++id) {
      EXPECT_NE(StringTable[id], english[id]) << language.name << " id " << id;
      EXPECT_EQ(StringTable[id].find(L'%'), std::wstring::npos) << language.name << " id " << id;
    }
    for (uint32_t id = StrUnitB; id <= StrUnitTB; ++id) {
      EXPECT_FALSE(StringTable[id].empty()) << language.name << " id " << id;
    }
    EXPECT_NE(StringTable[StrShareWith].find(L"Vantrel Sync"), std::wstring::npos) << language.name;
  }
}

TEST(LoadLanguage, WithoutTheArchiveEnglishStays) {
  HostFiles host;
  for (const wchar_t* dll : {kNoResourceFixture, kNotZipFixture}) {
    FixtureModule fixture(dll);
    ASSERT_TRUE(fixture.Loaded());
    InitStringTable();
    StringTable[StrShareWith] = L"stale";
    LoadLanguage(CodeOf("de"));
    EXPECT_EQ(StringTable[StrShareWith], L"Share with Vantrel Sync");
    EXPECT_EQ(LanguageList.size(), 1u);
  }
}

// The override file beside the host executable comes last and wins over the
// translation; its report lands beside the executable too.
TEST(LoadLanguage, OverrideBesideTheHostComesLast) {
  HostFiles host;
  FixtureModule fixture(kRealArchiveFixture);
  ASSERT_TRUE(fixture.Loaded());
  ASSERT_TRUE(WriteBytes(HostLanguageOverridePath(),
                         "Sync to this device\nHierher synchronisieren\nNo such text\n?\n"));
  InitStringTable();
  LoadLanguage(CodeOf("de"));
  EXPECT_EQ(StringTable[StrSyncToThisDevice], L"Hierher synchronisieren");
  EXPECT_EQ(StringTable[StrShareWith], L"Mit Vantrel Sync teilen");
  std::string report;
  ASSERT_TRUE(ReadBytes(HostLanguageReportPath(), &report));
  EXPECT_EQ(report.rfind(std::string(kUnknownStringsHeader) + "No such text\r\n\r\n\r\n" +
                             kUntranslatedStringsHeader,
                         0),
            0u);
}

// ---- the user's locale, one process per locale -------------------------------------

// The environment variable that tells the child which archive to load:
// "rules" for the rules fixture, anything else for the real archive.
constexpr wchar_t kLocaleArchiveVariable[] = L"VANTREL_LOCALE_ARCHIVE";

// Run in a child process by LocaleChoice: prints what the locale chose.
TEST(LocaleChild, DISABLED_Report) {
  wchar_t archive[16] = L"";
  GetEnvironmentVariableW(kLocaleArchiveVariable, archive, 16);
  FixtureModule fixture(std::wstring(archive) == L"rules" ? kRulesFixture : kRealArchiveFixture);
  ASSERT_TRUE(fixture.Loaded());
  int32_t fullCode = 0;
  int32_t shortCode = 0;
  DetectLanguageCode(&fullCode, &shortCode);
  InitStringTable();
  LoadLanguage(-1);
  std::printf("\nLOCALE full=%08x\nLOCALE short=%08x\nLOCALE share=%s\n", static_cast<unsigned>(fullCode),
              static_cast<unsigned>(shortCode), WideToUtf8(StringTable[StrShareWith]).c_str());
  std::fflush(stdout);
}

struct LocaleCase {
  const char* name;
  const wchar_t* locale;
  const char* fullCode;
  const char* share;
  const wchar_t* archive = L"real";
};

void PrintTo(const LocaleCase& c, std::ostream* os) { *os << c.name; }

const LocaleCase kLocaleCases[] = {
    // The full code picks the Brazilian file.
    {"BrazilianPortuguese", L"pt_BR.UTF-8", "ptBR", "Compartilhar com Vantrel Sync"},
    // No "deAT" file: the short code picks the German one.
    {"AustrianGerman", L"de_AT.UTF-8", "deAT", "Mit Vantrel Sync teilen"},
    // Swedish is not in the archive: English stays.
    {"Swedish", L"sv_SE.UTF-8", "svSE", "Share with Vantrel Sync"},
    // Only "esES" exists, and "es" alone matches no file.
    {"MexicanSpanish", L"es_MX.UTF-8", "esMX", "Share with Vantrel Sync"},
    {"ChineseByFullCode", L"zh_CN.UTF-8", "zhCN", "\xe4\xbd\xbf\xe7\x94\xa8 Vantrel Sync \xe5\x85\xb1\xe4\xba\xab"},
    // The rules archive holds both "pt" and "ptBR" (the short one listed
    // first): the full code wins when it matches, the short code serves
    // the rest of the language.
    {"FullCodeBeforeShortCode", L"pt_BR.UTF-8", "ptBR", "Compartilhar com Vantrel Sync", L"rules"},
    {"ShortCodeWhenNoFullMatch", L"pt_PT.UTF-8", "ptPT", "Partilhar com Vantrel Sync", L"rules"},
};

class LocaleChoice : public ::testing::TestWithParam<LocaleCase> {};

std::string ReportedValue(const std::string& out, const std::string& key) {
  const std::string marker = "LOCALE " + key + "=";
  const size_t at = out.find(marker);
  if (at == std::string::npos) return "<missing>";
  const size_t start = at + marker.size();
  return out.substr(start, out.find('\n', start) - start);
}

TEST_P(LocaleChoice, ChildProcessPicksTheTranslation) {
  if (!RunningUnderWine()) {
    GTEST_SKIP() << "the user locale of a Windows process is not chosen per process";
  }
  const LocaleCase& c = GetParam();
  HostFiles host;
  // Wine reads the host's LC_ALL only in a process started from the host.
  ChildOptions options;
  options.throughHost = true;
  options.environment = {{L"LC_ALL", std::wstring(c.locale)},
                         {L"LANG", std::wstring(c.locale)},
                         {kLocaleArchiveVariable, std::wstring(c.archive)}};
  const ChildResult r = RunTestInChild("LocaleChild.DISABLED_Report", options);
  ASSERT_TRUE(r.started && !r.timedOut && r.exitCode == 0) << Describe(r);
  char full[16];
  std::snprintf(full, sizeof full, "%08x", static_cast<unsigned>(CodeOf(c.fullCode)));
  char shortCode[16];
  std::snprintf(shortCode, sizeof shortCode, "%08x", static_cast<unsigned>(CodeOf(c.fullCode)) & 0xFFFFu);
  EXPECT_EQ(ReportedValue(r.out, "full"), full);
  EXPECT_EQ(ReportedValue(r.out, "short"), shortCode);
  EXPECT_EQ(ReportedValue(r.out, "share"), c.share);
}

INSTANTIATE_TEST_SUITE_P(Cases, LocaleChoice, ::testing::ValuesIn(kLocaleCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vantrel::test
