// Mutation soak of the localisation inputs: damaged language texts through
// the line reader, damaged override files through the override layer, and
// damaged language archives (real DLLs whose resource bytes were changed)
// through the zip reader and LoadLanguage. Each soak runs for a bounded time
// from a fixed seed; nothing may crash, hang or leave an embedded NUL in the
// string table.
// test-libs: localization
// test-timeout: 120
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "LocalizationTestSupport.h"
#include "foundation/Strings.h"
#include "foundation/localization/Language.h"
#include "foundation/localization/StringTable.h"
#include "support/TempFolder.h"

namespace vantrel::test {
namespace {

constexpr DWORD kSoakMilliseconds = 1500;
constexpr int kMaxRounds = 5000;
constexpr unsigned kSeed = 0x5eed1115u;

// Bytes that mean something to the readers.
const char kSpecial[] = {'\\', '|', '*', '\r', '\n', '\0', '\xef', '\xbb', '\xbf', '\xff', '\xc3', '!', '.', 'P', 'K'};

class Mutator {
 public:
  explicit Mutator(unsigned seed) : rng_(seed) {}

  size_t Below(size_t n) { return n == 0 ? 0 : std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }

  // A few random edits inside [from, to) of bytes (the whole string when
  // to is 0); the length may change only when the range is the whole.
  void Mutate(std::string& bytes, size_t from = 0, size_t to = 0) {
    const bool fixedLength = to != 0;
    if (to == 0) to = bytes.size();
    const size_t edits = 1 + Below(8);
    for (size_t e = 0; e < edits && to > from; ++e) {
      const size_t at = from + Below(to - from);
      switch (Below(fixedLength ? 3 : 6)) {
        case 0:
          bytes[at] = static_cast<char>(Below(256));
          break;
        case 1:
          bytes[at] = kSpecial[Below(sizeof kSpecial)];
          break;
        case 2:
          bytes[at] = static_cast<char>(bytes[at] ^ (1 << Below(8)));
          break;
        case 3:
          bytes.insert(at, 1, kSpecial[Below(sizeof kSpecial)]);
          to = bytes.size();
          break;
        case 4:
          bytes.erase(at, 1 + Below(16));
          to = bytes.size();
          break;
        default:
          bytes.resize(at);
          to = bytes.size();
          break;
      }
    }
  }

 private:
  std::mt19937 rng_;
};

bool TableHasNoEmbeddedNul() {
  for (uint32_t id = 0; id < kStringCount; ++id) {
    if (StringTable[id].find(L'\0') != std::wstring::npos) return false;
  }
  return true;
}

std::string ReadMember(const wchar_t* dll, const wchar_t* member) {
  FixtureModule fixture(dll);
  ZipArchive zip;
  zip.Open(std::make_shared<ResourceData>());
  std::vector<uint8_t> bytes;
  zip.ReadEntry(member, bytes);
  return std::string(bytes.begin(), bytes.end());
}

// Damaged translations through the line reader, each ending right before a
// page that faults: every call must move on or stop on the terminator.
TEST(LanguageSoak, LineReaderOnDamagedTexts) {
  const std::string base = ReadMember(kRealArchiveFixture, L"Russian!ru.txt");
  ASSERT_FALSE(base.empty());
  Mutator m(kSeed);
  const DWORD start = GetTickCount();
  int rounds = 0;
  for (; rounds < kMaxRounds && GetTickCount() - start < kSoakMilliseconds; ++rounds) {
    std::string bytes = base;
    m.Mutate(bytes);
    wchar_t* wide = MultiByteToWideAlloc(CP_UTF8, bytes.data(), bytes.size(), nullptr);
    ASSERT_NE(wide, nullptr);
    const size_t n = wcslen(wide) + 1;
    GuardedBytes guard(n * sizeof(wchar_t));
    wchar_t* text = guard.PlaceAtEnd(wide, n);
    free(wide);
    ASSERT_NE(text, nullptr);
    wchar_t* cursor = text;
    std::wstring line;
    size_t length = 0;
    size_t calls = 0;
    while (*cursor != L'\0') {
      wchar_t* before = cursor;
      NextLanguageLine(line, &cursor, &length);
      ASSERT_TRUE(cursor > before) << "round " << rounds;
      ASSERT_LE(++calls, n) << "round " << rounds;
    }
    ASSERT_EQ(cursor, text + n - 1) << "round " << rounds;
  }
  RecordProperty("rounds", rounds);
  EXPECT_GT(rounds, 50);
}

// Damaged override files: pairs, escapes, markers and a whole translation.
TEST(LanguageSoak, DamagedOverrideFiles) {
  const std::string bases[] = {
      ReadMember(kRealArchiveFixture, L"German!de.txt"),
      "Cancel\nAbbrechen\n?\n*\nShare with %APPNAME%\nTeilen||x\\n\\\n\r\nSpeed limit: *\nTempo: *\n",
      "\xef\xbb\xbf" "Settings files (*.vxcfg)||*.vxcfg||All files (*.*)||*.*||\r\nEinstellungen\r\n",
  };
  TempFolder folder;
  const std::wstring path = folder / L"soak.lang.txt";
  Mutator m(kSeed + 1);
  const DWORD start = GetTickCount();
  int rounds = 0;
  for (; rounds < kMaxRounds && GetTickCount() - start < kSoakMilliseconds; ++rounds) {
    std::string bytes = bases[m.Below(std::size(bases))];
    m.Mutate(bytes);
    ASSERT_TRUE(WriteBytes(path, bytes));
    InitStringTable();
    ApplyLanguageOverride(path.c_str());
    ASSERT_TRUE(TableHasNoEmbeddedNul()) << "round " << rounds;
  }
  DeleteFileW(HostLanguageReportPath().c_str());
  RecordProperty("rounds", rounds);
  EXPECT_GT(rounds, 20);
}

// A resource-only DLL from beside the test program, with the bytes of its
// resource "BIN" 111 located in the file so that they can be damaged.
struct ArchiveDll {
  std::string file;
  size_t offset = 0;
  size_t size = 0;
};

ArchiveDll LocateArchive(const wchar_t* dll) {
  ArchiveDll a;
  FixtureModule fixture(dll, LOAD_LIBRARY_AS_DATAFILE);
  EXPECT_TRUE(fixture.Loaded());
  EXPECT_TRUE(ReadBytes(fixture.Path(), &a.file));
  ResourceData data;
  EXPECT_EQ(data.GetStatus(), DataLoaded);
  const std::string resource(static_cast<const char*>(data.GetData()), data.GetSize());
  a.offset = a.file.find(resource);
  EXPECT_NE(a.offset, std::string::npos);
  a.size = resource.size();
  return a;
}

TEST(LanguageSoak, DamagedArchives) {
  const ArchiveDll bases[] = {LocateArchive(kRealArchiveFixture), LocateArchive(kRulesFixture),
                              LocateArchive(kMembersFixture)};
  for (const ArchiveDll& b : bases) ASSERT_NE(b.offset, std::string::npos);
  TempFolder folder;
  const std::wstring path = folder / L"soak_archive.dll";
  Mutator m(kSeed + 2);
  const HINSTANCE previous = ModuleInstance;
  const DWORD start = GetTickCount();
  int rounds = 0;
  for (; rounds < kMaxRounds && GetTickCount() - start < kSoakMilliseconds; ++rounds) {
    const ArchiveDll& b = bases[m.Below(std::size(bases))];
    std::string bytes = b.file;
    // Half of the rounds damage the central directory and its end record,
    // where a reader is most easily led astray.
    const size_t tail = b.size < 1024 ? b.size : 1024;
    if (m.Below(2) == 0) {
      m.Mutate(bytes, b.offset + b.size - tail, b.offset + b.size);
    } else {
      m.Mutate(bytes, b.offset, b.offset + b.size);
    }
    ASSERT_TRUE(WriteBytes(path, bytes));
    HMODULE module = LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(module, nullptr) << "round " << rounds;
    ModuleInstance = module;
    {
      ZipArchive zip;
      zip.Open(std::make_shared<ResourceData>());
      std::vector<uint8_t> out;
      for (const std::wstring& name : zip.Names()) zip.ReadEntry(name, out);
      zip.ReadEntry(L"english.txt", out);
      BuildLanguageList(zip);
    }
    const int32_t code = LanguageList[m.Below(LanguageList.size())].code;
    InitStringTable();
    LoadLanguage(code);
    ModuleInstance = previous;
    FreeLibrary(module);
    ASSERT_TRUE(TableHasNoEmbeddedNul()) << "round " << rounds;
  }
  RecordProperty("rounds", rounds);
  EXPECT_GT(rounds, 20);
}

}  // namespace
}  // namespace vantrel::test
