// The language archive reader: the memory I/O callbacks that minizip reads
// through, the resource block of a module, and ZipArchive over real
// resource-only DLLs, each carrying its own "BIN" 111.
// test-libs: localization
#include <gtest/gtest.h>
#include <windows.h>

#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "LocalizationTestSupport.h"
#include "foundation/localization/ResourceData.h"
#include "foundation/localization/ZipArchive.h"

namespace vantrel::test {
namespace {

// ---- memory callbacks -----------------------------------------------------

struct Block {
  // The byte at index i holds i modulo 256, so a value that was read tells which offset it came
  // from. The stream points into the vector's own storage, so a copied Block would still have its
  // stream on the original's bytes; build each Block in place and don't resize the vector.
  std::vector<uint8_t> bytes;
  MemoryZipStream stream;
  explicit Block(size_t n) : bytes(n) {
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(i);
    stream.base = bytes.data();
    stream.size = n;
    stream.cur = bytes.data();
  }
  // Reports the position as an offset from base, so it can be compared with plain numbers in the
  // tests.
  long Tell() { return MemoryZipTell(nullptr, &stream); }
  long Seek(uLong offset, int origin) { return MemoryZipSeek(nullptr, &stream, offset, origin); }
};

TEST(MemoryZip, OpenHandsBackTheStreamAddress) {
  // The stream's address travels in the file name parameter and comes back as the handle that the
  // other callbacks take as their stream.
  Block b(4);
  EXPECT_EQ(MemoryZipOpen(nullptr, reinterpret_cast<const char*>(&b.stream), ZLIB_FILEFUNC_MODE_READ),
            static_cast<voidpf>(&b.stream));
}

TEST(MemoryZip, SeekFromEndThenTellGivesTheSize) {
  Block b(100);
  // minizip finds out how long its input is by this same pair of calls, so the end position must
  // be reachable although no byte can be read there.
  EXPECT_EQ(b.Seek(0, ZLIB_FILEFUNC_SEEK_END), 0);
  EXPECT_EQ(b.Tell(), 100);
}

TEST(MemoryZip, ReadCopiesAndAdvancesAndStopsAtTheEnd) {
  Block b(100);
  ASSERT_EQ(b.Seek(10, ZLIB_FILEFUNC_SEEK_SET), 0);
  uint8_t out[8] = {};
  EXPECT_EQ(MemoryZipRead(nullptr, &b.stream, out, 5), 5u);
  EXPECT_EQ(out[0], 10);
  EXPECT_EQ(out[4], 14);
  EXPECT_EQ(b.Tell(), 15);
  // The read left the position at 15, and a relative seek counts from there: 15 + 5 = 20.
  ASSERT_EQ(b.Seek(5, ZLIB_FILEFUNC_SEEK_CUR), 0);
  EXPECT_EQ(b.Tell(), 20);

  // Fewer bytes than asked near the end; none at the end, and no error.
  ASSERT_EQ(b.Seek(97, ZLIB_FILEFUNC_SEEK_SET), 0);
  // Only offsets 97, 98 and 99 remain, so 3 of the 8 bytes asked for arrive and the last of them
  // lands in out[2].
  EXPECT_EQ(MemoryZipRead(nullptr, &b.stream, out, 8), 3u);
  EXPECT_EQ(out[2], 99);
  // A leftover non-zero error value is planted here, so the check below shows that a read at the
  // end is not reported as an error.
  b.stream.error = 5;
  EXPECT_EQ(MemoryZipRead(nullptr, &b.stream, out, 8), 0u);
  EXPECT_EQ(MemoryZipError(nullptr, &b.stream), 0);
  EXPECT_EQ(b.Tell(), 100);
}

TEST(MemoryZip, WriteAndCloseDoNothing) {
  Block b(4);
  const uint8_t data[2] = {0xAA, 0xBB};
  // Zero bytes written is the answer to a write. Byte 0 still holding its fill value 0, not 0xAA,
  // shows that the block was left alone.
  EXPECT_EQ(MemoryZipWrite(nullptr, &b.stream, data, 2), 0u);
  EXPECT_EQ(MemoryZipClose(nullptr, &b.stream), 0);
  EXPECT_EQ(b.bytes[0], 0);
  EXPECT_EQ(b.Tell(), 0);
}

// A seek must keep the position inside the block: targets before its start
// or past its end fail and leave the position where it was, so no pointer
// outside the block is ever formed.
struct SeekCase {
  const char* name;
  long start;
  // Unsigned, so a seek can't express a negative distance; a large value is a long way forward,
  // not a step back.
  uLong offset;
  int origin;
  long result;
  // Where Tell must stand afterwards: the target when result is 0, the unchanged start when it is
  // -1.
  long position;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name where it would
// otherwise dump the struct's bytes.
void PrintTo(const SeekCase& c, std::ostream* os) { *os << c.name; }

// The block has 100 bytes and each case starts at 40. From there 60 reaches 100, the end position,
// which is allowed, while 61 gives 101 and fails. In 32-bit arithmetic 40 + 0xFFFFFFFF wraps to
// 39, which looks like a valid position, so a check made on the sum alone would let it through.
// Offsets from the end also count forward, which leaves 0 as the one that fits.
const SeekCase kSeekCases[] = {
    {"SetToStart", 40, 0, ZLIB_FILEFUNC_SEEK_SET, 0, 0},
    {"SetToEnd", 40, 100, ZLIB_FILEFUNC_SEEK_SET, 0, 100},
    {"SetPastEnd", 40, 101, ZLIB_FILEFUNC_SEEK_SET, -1, 40},
    {"SetFarPastEnd", 40, 0xFFFFFFFFu, ZLIB_FILEFUNC_SEEK_SET, -1, 40},
    {"CurForward", 40, 60, ZLIB_FILEFUNC_SEEK_CUR, 0, 100},
    {"CurPastEnd", 40, 61, ZLIB_FILEFUNC_SEEK_CUR, -1, 40},
    {"CurWrapsAround", 40, 0xFFFFFFFFu, ZLIB_FILEFUNC_SEEK_CUR, -1, 40},
    {"EndExact", 40, 0, ZLIB_FILEFUNC_SEEK_END, 0, 100},
    {"EndPastEnd", 40, 1, ZLIB_FILEFUNC_SEEK_END, -1, 40},
    {"UnknownOrigin", 40, 0, 7, -1, 40},
};

class MemorySeek : public ::testing::TestWithParam<SeekCase> {};

TEST_P(MemorySeek, StaysInsideTheBlock) {
  const SeekCase& c = GetParam();
  Block b(100);
  ASSERT_EQ(b.Seek(static_cast<uLong>(c.start), ZLIB_FILEFUNC_SEEK_SET), 0);
  EXPECT_EQ(b.Seek(c.offset, c.origin), c.result);
  EXPECT_EQ(b.Tell(), c.position);
  EXPECT_GE(b.stream.cur, b.stream.base);
  // Equality is allowed here: one past the last byte is the end position.
  EXPECT_LE(b.stream.cur, b.stream.base + b.stream.size);
}

// The case names become part of the test names, so they must be unique and keep to letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, MemorySeek, ::testing::ValuesIn(kSeekCases),
                         [](const auto& info) { return std::string(info.param.name); });

// With size 0 the start and the end coincide: seeking to the end succeeds at position 0, offset 1
// is already outside, and a read yields nothing.
TEST(MemoryZip, EmptyBlockWithoutData) {
  MemoryZipStream s;
  EXPECT_EQ(MemoryZipSeek(nullptr, &s, 0, ZLIB_FILEFUNC_SEEK_END), 0);
  EXPECT_EQ(MemoryZipTell(nullptr, &s), 0);
  EXPECT_EQ(MemoryZipSeek(nullptr, &s, 1, ZLIB_FILEFUNC_SEEK_SET), -1);
  uint8_t out[4];
  EXPECT_EQ(MemoryZipRead(nullptr, &s, out, 4), 0u);
}

// ---- member names ---------------------------------------------------------

// minizip leaves a name of 260 bytes or more unterminated in the 260-byte
// buffer; the name is taken by its length and nothing past the buffer is
// read (the guard page right after it would fault).
TEST(ZipMemberName, TakenByLengthNeverPastTheBuffer) {
  GuardedBytes guard;
  const std::string full(300, 'n');
  const char* buffer = guard.PlaceAtEnd(full.data(), 260);
  ASSERT_NE(buffer, nullptr);
  // The arguments are the buffer, its capacity and the stored name length. The smaller of the two
  // numbers decides: 300 is held to 260, while 12 takes just the first 12 characters.
  EXPECT_EQ(ZipMemberName(buffer, 260, 300), std::wstring(260, L'n'));
  EXPECT_EQ(ZipMemberName(buffer, 260, 260), std::wstring(260, L'n'));
  EXPECT_EQ(ZipMemberName(buffer, 260, 12), std::wstring(12, L'n'));
  EXPECT_EQ(ZipMemberName(buffer, 260, 0), L"");

  const char withNul[] = {'a', 'b', '\0', 'c'};
  const char* inner = guard.PlaceAtEnd(withNul, 4);
  // The length says 4, but the name ends at the embedded NUL, so the 'c' is dropped.
  EXPECT_EQ(ZipMemberName(inner, 4, 4), L"ab");
  const char utf8[] = {'\xc3', '\xbc', 'x'};
  // Names are decoded as UTF-8: the bytes C3 BC form one character, so three bytes give two. The
  // array has no terminator, and reading a fourth byte would hit the guard page.
  EXPECT_EQ(ZipMemberName(guard.PlaceAtEnd(utf8, 3), 3, 3), L"\u00fcx");
}

// ---- resource block -------------------------------------------------------

TEST(ResourceData, MapsTheModulesResource111) {
  // Must come before the ResourceData, which reads from the module that the fixture installs.
  // Being declared first, it is also destroyed last, so the DLL stays loaded as long as the block
  // is in use.
  FixtureModule fixture(kMembersFixture);
  ASSERT_TRUE(fixture.Loaded());
  ResourceData data;
  EXPECT_EQ(data.GetStatus(), DataLoaded);
  ASSERT_NE(data.GetData(), nullptr);
  ASSERT_GT(data.GetSize(), 4u);
  // These four bytes are the signature of a zip local file header; the size check above keeps the
  // comparison inside the block.
  EXPECT_EQ(std::memcmp(data.GetData(), "PK\x03\x04", 4), 0);

  data.Release();
  EXPECT_EQ(data.GetData(), nullptr);
  EXPECT_EQ(data.GetSize(), 0u);
}

TEST(ResourceData, ModuleWithoutTheResource) {
  // This fixture holds the same archive under id 112 only.
  FixtureModule fixture(kNoResourceFixture);
  ASSERT_TRUE(fixture.Loaded());
  ResourceData data;
  EXPECT_EQ(data.GetStatus(), DataResourceNotFound);
  EXPECT_EQ(data.GetData(), nullptr);
  EXPECT_EQ(data.GetSize(), 0u);
}

// ---- the archive ----------------------------------------------------------

std::wstring Repeat(wchar_t c, size_t n) { return std::wstring(n, c); }

TEST(ZipArchive, NamesInArchiveOrder) {
  FixtureModule fixture(kMembersFixture);
  ASSERT_TRUE(fixture.Loaded());
  ZipArchive zip;
  zip.Open(std::make_shared<ResourceData>());
  EXPECT_EQ(zip.LastError(), ZipOk);
  // Names of 260 bytes or more are cut to the 260 bytes that minizip
  // stores, without a terminator; they are taken by that length.
  const std::vector<std::wstring> expected = {
      L"english.txt",
      L"Docs/Readme.TXT",
      L"stored.bin",
      L"empty.txt",
      L"\u00fcber-\u540d.txt",
      L"long-" + Repeat(L'a', 254),
      L"long-" + Repeat(L'b', 255),
      L"long-" + Repeat(L'c', 255),
      L"crc-bad.txt",
      L"inflate-bad.txt",
      L"size-lie.txt",
      L"method-bad.txt",
  };
  // "long-" is 5 bytes, so the three long names come out at 259, 260 and 260 bytes; only the first
  // leaves room for a terminator. The damaged members are listed like the others, since their
  // faults show only when they are read.
  EXPECT_EQ(zip.Names(), expected);
}

TEST(ZipArchive, LanguageArchiveHoldsTheTranslationsThenEnglish) {
  FixtureModule fixture(kRealArchiveFixture);
  ASSERT_TRUE(fixture.Loaded());
  ZipArchive zip;
  zip.Open(std::make_shared<ResourceData>());
  EXPECT_EQ(zip.LastError(), ZipOk);
  const std::vector<std::wstring> expected = {
      L"Chinese (China)!zhCN.txt", L"Dutch!nl.txt",  L"French!fr.txt",
      L"German!de.txt",            L"Italian!it.txt", L"Japanese!ja.txt",
      L"Korean!ko.txt",            L"Portuguese (Brazil)!ptBR.txt",
      L"Russian!ru.txt",           L"Spanish (Traditional)!esES.txt",
      L"english.txt",
  };
  EXPECT_EQ(zip.Names(), expected);
}

struct ReadCase {
  const char* name;
  const wchar_t* member;
  bool ok;
  uint32_t lastError;
  // Expected content; for failures, whether out keeps what it held.
  std::string content;
  // Read for failing cases only. True means the failure came before out was changed; false means
  // out must end up empty.
  bool untouched;
};

void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

const std::string kSentinel = "left as it was";

// One leading slash is dropped, so "//english.txt" is looked up as "/english.txt" and matches
// nothing. In the Utf8Name content the literal is split before "e" because e is a hex digit and
// would otherwise extend the \x9f escape.
const ReadCase kReadCases[] = {
    {"Exact", L"english.txt", true, ZipOk, "Hello from the fixture archive.\n", false},
    {"LeadingSlash", L"/english.txt", true, ZipOk, "Hello from the fixture archive.\n", false},
    {"UpperCase", L"ENGLISH.TXT", true, ZipOk, "Hello from the fixture archive.\n", false},
    {"SlashAndMixedCase", L"/English.Txt", true, ZipOk, "Hello from the fixture archive.\n", false},
    {"OnlyOneSlashIsRemoved", L"//english.txt", false, ZipMemberNotFound, "", true},
    {"NestedAnyCase", L"docs/readme.txt", true, ZipOk, "nested member\n", false},
    {"Empty", L"empty.txt", true, ZipOk, "", false},
    {"Utf8Name", L"\u00fcber-\u540d.txt", true, ZipOk, "gr\xc3\xbc\xc3\x9f" "e\n", false},
    // Case is ignored for ASCII letters only.
    {"NonAsciiCaseDiffers", L"\u00dcBER-\u540d.txt", false, ZipMemberNotFound, "", true},
    {"Missing", L"missing.txt", false, ZipMemberNotFound, "", true},
    {"EmptyName", L"", false, ZipMemberNotFound, "", true},
    // A wrong CRC shows only when the member is closed; the data stands.
    {"WrongCrc", L"crc-bad.txt", true, ZipOk, "the stored CRC does not match\n", false},
    {"BrokenDeflate", L"inflate-bad.txt", false, ZipReadFailed, "", false},
    {"SizeItsBytesCannotHold", L"size-lie.txt", false, ZipReadFailed, "", false},
    {"UnknownMethod", L"method-bad.txt", false, ZipMemberOpenFailed, "", true},
};

class ZipArchiveRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ZipArchiveRead, Member) {
  const ReadCase& c = GetParam();
  FixtureModule fixture(kMembersFixture);
  ASSERT_TRUE(fixture.Loaded());
  ZipArchive zip;
  zip.Open(std::make_shared<ResourceData>());
  ASSERT_EQ(zip.LastError(), ZipOk);

  // Starting with known content lets the checks tell an untouched buffer from a cleared one, and
  // makes the Empty case prove that old content is replaced.
  std::vector<uint8_t> out(kSentinel.begin(), kSentinel.end());
  EXPECT_EQ(zip.ReadEntry(c.member, out), c.ok);
  // Has to be checked before the next ReadEntry, which sets the error anew.
  EXPECT_EQ(zip.LastError(), c.lastError);
  const std::string got(out.begin(), out.end());
  if (c.ok) {
    EXPECT_EQ(got, c.content);
  } else if (c.untouched) {
    EXPECT_EQ(got, kSentinel);
  } else {
    EXPECT_TRUE(got.empty());
  }
  // The archive stays usable after any failure.
  std::vector<uint8_t> again;
  EXPECT_TRUE(zip.ReadEntry(L"stored.bin", again));
  ASSERT_EQ(again.size(), 1024u);
  EXPECT_EQ(again[255], 255);
  EXPECT_EQ(again[256], 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, ZipArchiveRead, ::testing::ValuesIn(kReadCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ZipArchive, BlockThatIsNotAZip) {
  FixtureModule fixture(kNotZipFixture);
  ASSERT_TRUE(fixture.Loaded());
  ZipArchive zip;
  zip.Open(std::make_shared<ResourceData>());
  EXPECT_EQ(zip.LastError(), ZipOpenFailed);
  EXPECT_TRUE(zip.Names().empty());
  std::vector<uint8_t> out;
  EXPECT_FALSE(zip.ReadEntry(L"english.txt", out));
  // The failed lookup replaces the error that Open had left.
  EXPECT_EQ(zip.LastError(), ZipMemberNotFound);
}

TEST(ZipArchive, ModuleWithoutTheResource) {
  FixtureModule fixture(kNoResourceFixture);
  ASSERT_TRUE(fixture.Loaded());
  ZipArchive zip;
  zip.Open(std::make_shared<ResourceData>());
  // When the block itself could not be had, Open passes on the ResourceData status as its error,
  // not ZipOpenFailed.
  EXPECT_EQ(zip.LastError(), static_cast<uint32_t>(DataResourceNotFound));
  EXPECT_TRUE(zip.Names().empty());
  std::vector<uint8_t> out;
  EXPECT_FALSE(zip.ReadEntry(L"english.txt", out));
  EXPECT_EQ(zip.LastError(), ZipMemberNotFound);
}

TEST(ZipArchive, NeverOpened) {
  ZipArchive zip;
  std::vector<uint8_t> out;
  EXPECT_FALSE(zip.ReadEntry(L"english.txt", out));
  EXPECT_EQ(zip.LastError(), ZipMemberNotFound);
}

TEST(ZipArchive, OutlivesTheCallersReferenceToTheBlock) {
  FixtureModule fixture(kMembersFixture);
  ASSERT_TRUE(fixture.Loaded());
  ZipArchive zip;
  {
    auto block = std::make_shared<ResourceData>();
    // The archive must keep its own share of the block, because the caller's pointer is gone
    // before the read below.
    zip.Open(block);
  }
  std::vector<uint8_t> out;
  EXPECT_TRUE(zip.ReadEntry(L"docs/readme.txt", out));
}

// One archive read from several threads at once: the reader's lock keeps
// minizip's single current-member state consistent.
TEST(ZipArchive, ConcurrentReadersGetWholeMembers) {
  FixtureModule fixture(kRealArchiveFixture);
  ASSERT_TRUE(fixture.Loaded());
  ZipArchive zip;
  zip.Open(std::make_shared<ResourceData>());
  ASSERT_EQ(zip.Names().size(), 11u);
  std::vector<std::vector<uint8_t>> expected(zip.Names().size());
  // Read on a single thread first, as the reference that the concurrent reads are compared with.
  for (size_t i = 0; i < expected.size(); ++i) ASSERT_TRUE(zip.ReadEntry(zip.Names()[i], expected[i]));

  // One counter per thread, so the workers need no lock for them.
  std::vector<int> failures(4, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop changes it while the threads run; the rest is shared
    // by reference and must outlive them.
    threads.emplace_back([&, t] {
      for (int round = 0; round < 60; ++round) {
        // With 11 members a step of 7 visits every one within 11 rounds. Thread 0 reads 0, 7, 3
        // and so on, thread 1 reads 1, 8, 4, so in the same round the threads ask for different
        // members.
        const size_t i = static_cast<size_t>(round * 7 + t) % expected.size();
        std::vector<uint8_t> out;
        if (!zip.ReadEntry(zip.Names()[i], out) || out != expected[i]) ++failures[t];
      }
    });
  }
  // Joining comes before the counters are read and before the captured locals are destroyed.
  for (auto& th : threads) th.join();
  for (int t = 0; t < 4; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
}

}  // namespace
}  // namespace vantrel::test
