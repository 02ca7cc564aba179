// The formatter's own conversions: escapes, byte vectors and hashes, the
// bencode dump (key display modes, nesting bound), addresses, byte sizes
// with the per-DLL unit texts, and doubles. Each family's table runs through
// the fixed narrow and wide buffers and the allocating narrow and wide forms.
#include "foundation/strfmt.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "foundation/BencEntity.h"
#include "support/ChildProcess.h"

namespace {

using vantrel::test::ChildResult;
using vantrel::test::Describe;
using vantrel::test::RunTestInChild;

// Each byte becomes one wide character of the same value; nothing is decoded as UTF-8. The loop
// variable is unsigned char so that 0xC3 widens to 0x00C3 instead of being sign-extended to
// 0xFFC3. This lets narrow and wide results be compared against one expected text.
std::wstring Widen(const std::string& s) {
  std::wstring w;
  for (unsigned char c : s) w.push_back(static_cast<wchar_t>(c));
  return w;
}

// The four results are held in widened form, including the two that came out narrow, so a single
// expected string serves them all.
struct Outputs {
  std::wstring bufferA, bufferW, stdString, stdWString;
};

// One argument through the four entry points, with a narrow format and its
// widened twin.
template <typename T>
Outputs FormatEverywhere(const std::string& format, T arg) {
  // T is deduced from the caller's expression, so callers must pass the exact type the conversion
  // reads, such as long long for %Z or a typed pointer when the value is null.
  Outputs out;
  const std::wstring wideFormat = Widen(format);
  // The buffers must hold the longest text of any table without cutting it. The 1024-byte vector
  // case needs 2048 characters, well within 8192.
  std::vector<char> narrow(8192);
  const int n = FormatToBufferA(narrow.data(), narrow.size(), format.c_str(), arg);
  // The string is built from the returned count instead of stopping at a NUL, so a wrong return
  // value fails the comparison even when the characters in the buffer are right.
  out.bufferA = Widen(std::string(narrow.data(), static_cast<size_t>(n)));
  std::vector<wchar_t> wide(8192);
  const int w = FormatToBufferW(wide.data(), wide.size(), wideFormat.c_str(), arg);
  out.bufferW.assign(wide.data(), static_cast<size_t>(w));
  out.stdString = Widen(FormatToStdString(format.c_str(), arg));
  out.stdWString = FormatToStdWString(wideFormat.c_str(), arg);
  return out;
}

// The entry point's name is attached to each check because the four comparisons share one expected
// text and would otherwise be hard to tell apart in a failure.
void ExpectEverywhere(const Outputs& out, const std::string& expected) {
  const std::wstring wide = Widen(expected);
  EXPECT_EQ(out.bufferA, wide) << "FormatToBufferA";
  EXPECT_EQ(out.bufferW, wide) << "FormatToBufferW";
  EXPECT_EQ(out.stdString, wide) << "FormatToStdString";
  EXPECT_EQ(out.stdWString, wide) << "FormatToStdWString";
}

// Supplies the suffix googletest gives each case. Names must therefore be unique within their
// table and use only letters, digits and underscores.
template <typename C>
std::string CaseName(const ::testing::TestParamInfo<C>& info) {
  return info.param.name;
}

// ---------------------------------------------------------------------------
// %e and %U

struct EscapeCase {
  const char* name;
  const char* format;
  // A std::string can hold NUL bytes inside the text. Only c_str() reaches the formatter, so bytes
  // after a NUL are seen only when the precision in the format says how many to read.
  std::string text;
  // Set when a null pointer is to be passed, which is a different case from an empty text: null
  // gives an escaped "<NULL>", empty gives nothing.
  bool null;
  const char* expected;
};

// Precision counts input bytes, not output characters: "%.3U" of "a b c" takes "a b" and yields
// the five characters "a%20b". A null pointer is replaced by "<NULL>" before escaping, so
// precision cuts that text too: two of its bytes, "<N", become "%3cN" under %U, which leaves
// letters alone, while %e escapes the letters as well.
const EscapeCase kEscapeCases[] = {
    {"HexEscapesEveryByte", "%e", "a b", false, "%61%20%62"},
    {"HexPrecisionCountsBytes", "%.2e", "abc", false, "%61%62"},
    {"HexPrecisionTakesNulBytes", "%.3e", std::string("a\0b", 3), false, "%61%00%62"},
    {"HexHighBytesLowerCase", "%e", "\xC3\xA4\xFF", false, "%c3%a4%ff"},
    {"HexWidthIgnored", "[%10e]", "a", false, "[%61]"},
    {"HexEmpty", "[%e]", "", false, "[]"},
    {"HexPrecisionZero", "[%.0e]", "abc", false, "[]"},
    {"HexNull", "%e", "", true, "%3c%4e%55%4c%4c%3e"},
    {"UrlKeepsSafeBytes", "%U", "a b/c~", false, "a%20b/c~"},
    {"UrlUtf8", "%U", "\xC3\xA4", false, "%c3%a4"},
    {"UrlAllSafe", "%U", "azAZ09-./_~", false, "azAZ09-./_~"},
    {"UrlReserved", "%U", "?&=+%:\x7F", false, "%3f%26%3d%2b%25%3a%7f"},
    {"UrlPrecision", "%.3U", "a b c", false, "a%20b"},
    {"UrlNull", "%U", "", true, "%3cNULL%3e"},
    {"UrlNullPrecision", "%.2U", "", true, "%3cN"},
};

class EscapeTable : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(EscapeTable, Escapes) {
  const EscapeCase& c = GetParam();
  // The conditional's common type is const char*, so the null case reaches the formatter as a null
  // string pointer and not as a bare nullptr_t.
  ExpectEverywhere(FormatEverywhere(c.format, c.null ? nullptr : c.text.c_str()), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Conversions, EscapeTable, ::testing::ValuesIn(kEscapeCases),
                         CaseName<EscapeCase>);

TEST(Escapes, LongTextsAreCutAtTheLimitByInputAndOutput) {
  // 400,000 input bytes escape to 1,200,000 characters: cut at the limit.
  const std::string text(400000, ' ');
  const std::string escaped = FormatToStdString("%e", text.c_str());
  // The limit is 2^20 characters. 349,525 whole escapes fill 1,048,575 of them, leaving room for
  // just the '%' of the next one, which is why the text ends in "%20%".
  ASSERT_EQ(escaped.size(), 1048576u);
  EXPECT_EQ(escaped.substr(0, 6), "%20%20");
  EXPECT_EQ(escaped.substr(escaped.size() - 4), "%20%");
  // Seven characters and the terminator fit. The full text would be "a%20b%20c%20d", so the cut
  // falls inside the second escape; an escape is not kept whole at the end of a buffer.
  char small[8];
  EXPECT_EQ(FormatToBufferA(small, sizeof small, "%U", "a b c d"), 7);
  EXPECT_STREQ(small, "a%20b%2");
}

// The DISABLED_ prefix keeps this test out of ordinary runs, where the failed assertion would end
// the whole test program. It is run by name in a child process from the test below, so renaming it
// means changing the table there as well.
TEST(EscapeCheck, DISABLED_NegativeHexCount) {
  char out[8];
  // The sink is given 7 of the 8 characters. The count of -1 should be caught before its size
  // matters.
  FormatSink sink = FixedNarrowSink(out, 7);
  WriteHexEscaped(sink, "abc", -1);
}

TEST(EscapeCheck, DISABLED_NegativeUrlCount) {
  char out[8];
  FormatSink sink = FixedNarrowSink(out, 7);
  WriteUrlEscaped(sink, "abc", -1);
}

// Runs each disabled test in its own process and checks that it died with the expected report. The
// error output is compared whole, numbers included, so any change to the report text, or anything
// else the child writes there, fails the test.
TEST(EscapeCheck, NegativeCountsStopTheProcessWithTheirReports) {
  const struct {
    const char* child;
    const char* report;
  } cases[] = {
      {"EscapeCheck.DISABLED_NegativeHexCount", "\nassert failed strfmt:582 (33882121)\n"},
      {"EscapeCheck.DISABLED_NegativeUrlCount", "\nassert failed strfmt:553 (33882121)\n"},
  };
  for (const auto& c : cases) {
    ChildResult child = RunTestInChild(c.child);
    // Stops here if the child could not be launched, since its exit code and output would then say
    // nothing about the assertion.
    ASSERT_TRUE(child.started) << Describe(child);
    EXPECT_NE(child.exitCode, 0u) << Describe(child);
    EXPECT_EQ(child.err, c.report) << Describe(child);
  }
}

// ---------------------------------------------------------------------------
// %B, %H and %h

std::vector<uint8_t> Counting(size_t n) {
  // Byte i holds i modulo 256, so sizes above 256 repeat the sequence from zero.
  std::vector<uint8_t> bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(i);
  return bytes;
}

std::string Repeat(const std::string& s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

// Builds the text expected for the first n bytes of Counting without using the formatter. It wraps
// in the same way: for i = 300 the low byte is 44, or 0x2C, giving the digits '2' and 'C'.
std::string HexOfCounting(size_t n, bool upper) {
  std::string out;
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  for (size_t i = 0; i < n; ++i) {
    out += digits[(i & 0xFF) >> 4];
    out += digits[i & 0x0F];
  }
  return out;
}

struct HexCase {
  const char* name;
  const char* format;
  // Cases for %H and %h need exactly 20 bytes here unless null is set, because only the data
  // pointer is passed and it carries no length.
  std::vector<uint8_t> bytes;
  bool asVector;  // %B takes the vector, %H / %h its 20 bytes
  bool null;
  std::string expected;
};

// The '#' flag works on different units: %#B puts "0x" before every byte, while %#h puts it before
// every four bytes, so 20 zero bytes give five groups of "0x00000000". A null pointer prints
// nothing in this family, unlike the "<NULL>" of the string and address conversions.
const HexCase kHexCases[] = {
    {"VectorTwoBytes", "%B", {0x01, 0xAB}, true, false, "01AB"},
    {"VectorAlternate", "%#B", {0x01, 0xAB}, true, false, "0x010xAB"},
    {"VectorWidthIgnored", "[%8B]", {0x0F}, true, false, "[0F]"},
    {"VectorEmpty", "[%B]", {}, true, false, "[]"},
    {"VectorNull", "[%B]", {}, true, true, "[]"},
    {"VectorShowsAtMost1024Bytes", "%B", Counting(2000), true, false, HexOfCounting(1024, true)},
    {"HashLower", "%h", Counting(20), false, false, "000102030405060708090a0b0c0d0e0f10111213"},
    {"HashUpper", "%H", Counting(20), false, false, "000102030405060708090A0B0C0D0E0F10111213"},
    {"HashHighBytes", "%h", std::vector<uint8_t>(20, 0xFE), false, false, Repeat("fe", 20)},
    {"HashAlternate", "%#h", std::vector<uint8_t>(20, 0), false, false,
     Repeat("0x00000000", 5)},
    {"HashNull", "[%H]", {}, false, true, "[]"},
};

class HexTable : public ::testing::TestWithParam<HexCase> {};

TEST_P(HexTable, ShowsBytesInHex) {
  const HexCase& c = GetParam();
  // The two branches differ in argument type: a pointer to the vector itself for %B, a pointer to
  // its first byte for the hashes. Swapping them would make the formatter read the wrong kind of
  // object.
  if (c.asVector) {
    ExpectEverywhere(FormatEverywhere(c.format, c.null ? nullptr : &c.bytes), c.expected);
  } else {
    ExpectEverywhere(FormatEverywhere(c.format, c.null ? nullptr : c.bytes.data()), c.expected);
  }
}

INSTANTIATE_TEST_SUITE_P(Conversions, HexTable, ::testing::ValuesIn(kHexCases),
                         CaseName<HexCase>);

TEST(HexVector, TwoThousandBytesGive2048Digits) {
  const std::vector<uint8_t> bytes(2000, 0x5A);
  const std::string text = FormatToStdString("%B", &bytes);
  EXPECT_EQ(text.size(), 2048u);
  EXPECT_EQ(text, Repeat("5A", 1024));
}

// ---------------------------------------------------------------------------
// %D

BencEntity String(const char* bytes, size_t n) {
  // The explicit length allows NUL bytes inside the value. The overload below measures with strlen
  // and would stop at the first one.
  BencEntity e;
  e.SetBytes(bytes, n);
  return e;
}
BencEntity String(const char* text) { return String(text, strlen(text)); }
BencEntity Int(int v) {
  BencEntity e;
  e.SetInt(v);
  return e;
}

// A dictionary of one key and value.
BencEntity Dict1(const char* key, BencEntity value) {
  // The value is a by-value parameter, so callers can hand over temporaries or moved lists while
  // Insert still gets a named object to work on.
  BencEntity d;
  d.SetEmptyDict();
  d.Insert(key, value);
  return d;
}

BencEntity CommandMessage() {
  BencodedDict d;
  d.AddInt("action", 7);
  // The key "files" is not spelled out here; AddFilesList supplies it, as the expected dump shows.
  d.AddFilesList()->AppendWideString(L"a");
  d.AddInt("last", 1);
  BencEntity out;
  // The table's factories return a plain BencEntity, so the contents are moved out of the
  // BencodedDict before returning.
  out.MoveFrom(d);
  return out;
}

// Item callback for a generated list: item i is i squared, so a list of four items dumps as 0, 1,
// 4, 9. The user pointer is not needed.
void GenerateSquares(void*, uint64_t index, BencEntity* out) {
  out->SetInt(static_cast<int>(index * index));
}

struct DumpCase {
  const char* name;
  const char* format;
  // A factory instead of a finished value, so the entity is built inside the test that uses it and
  // not while the table is being initialised. It is empty for the null case and must not be called
  // then.
  std::function<BencEntity()> make;
  bool null;
  const char* expected;
};

const DumpCase kDumpCases[] = {
    {"CommandMessage", "%D", CommandMessage, false,
     "{ \"action\": 7, \"files\": [ \"a\" ], \"last\": 1 }"},
    {"SecretMasked", "%D", [] { return Dict1("secret", String("abc")); }, false,
     "{ \"secret\": *** }"},
    {"HashAsSignedHex", "%D", [] { return Dict1("hash", String("\x01\xAB")); }, false,
     "{ \"hash\": \"1FFFFFFAB\" }"},
    {"OwnerAsHex", "%D", [] { return Dict1("owner", String("\x7F\x10")); }, false,
     "{ \"owner\": \"7F10\" }"},
    {"EmptyHexString", "%D", [] { return Dict1("pk", String("")); }, false, "{ \"pk\": \"\" }"},
    {"KeyNamesAreCaseSensitive", "%D", [] { return Dict1("Hash", String("ab")); }, false,
     "{ \"Hash\": \"ab\" }"},
    {"LongerKeyIsText", "%D", [] { return Dict1("hashes", String("ab")); }, false,
     "{ \"hashes\": \"ab\" }"},
    {"KeyNameEndsAtItsNul", "%D",
     [] {
       BencEntity d;
       d.SetEmptyDict();
       // The key is five bytes long with a NUL after "sig". Choosing the display mode looks only
       // as far as the NUL and so matches "sig", which turns the byte 0x0A into "A"; printing the
       // key shows all five bytes.
       ByteBuffer key = ByteBuffer::Borrow("sig\0x", 5);
       BencEntity value = String("\x0A");
       bool inserted = false;
       d.InsertKey(key, value, &inserted, false);
       return d;
     },
     false, "{ \"sig\\u0000x\": \"A\" }"},
    {"ModeReachesOnlyTheStringItself", "%D",
     [] {
       // A list under "hash" and a dictionary under "secret" both print their strings as plain
       // text: the mode chosen by a key is not passed down into containers.
       BencEntity list;
       list.SetEmptyList();
       BencEntity item = String("ab");
       list.Append(item);
       BencEntity d = Dict1("hash", std::move(list));
       BencEntity inner = Dict1("x", String("cd"));
       d.Insert("secret", inner);
       return d;
     },
     false, "{ \"hash\": [ \"ab\" ], \"secret\": { \"x\": \"cd\" } }"},
    {"TabAndQuote", "%D", [] { return Dict1("k", String("a\tb\"c")); }, false,
     "{ \"k\": \"a\\tb\\\"c\" }"},
    {"ControlBytes", "%D", [] { return Dict1("k", String("\x01\x08\x0C\x0A\x0D\x1F\\", 7)); },
     false, "{ \"k\": \"\\u0001\\b\\f\\n\\r\\u001f\\\\\" }"},
    {"DeleteStaysHighBytesWidenSigned", "%D", [] { return Dict1("k", String("\x7F\x80\xFF")); },
     false, "{ \"k\": \"\x7F\\u00ffffff80\\u00ffffffff\" }"},
    {"NulInsideString", "%D", [] { return Dict1("k", String("a\0b", 3)); }, false,
     "{ \"k\": \"a\\u0000b\" }"},
    {"EmptyDictionary",
     "%D",
     [] {
       BencEntity d;
       d.SetEmptyDict();
       return d;
     },
     false, "{  }"},
    {"EmptyList", "%D",
     [] {
       BencEntity list;
       list.SetEmptyList();
       return Dict1("l", std::move(list));
     },
     false, "{ \"l\": [  ] }"},
    {"BooleansAndBigIntegers", "%D",
     [] {
       BencEntity d;
       d.SetEmptyDict();
       // Inserted as t, f, big but expected as big, f, t, which shows that the dump follows sorted
       // key order and not insertion order.
       BencEntity t, f, big;
       t.SetBool(true);
       f.SetBool(false);
       big.SetInt64(-9000000000LL);
       d.Insert("t", t);
       d.Insert("f", f);
       d.Insert("big", big);
       return d;
     },
     false, "{ \"big\": -9000000000, \"f\": false, \"t\": true }"},
    {"EmptyValuePrintsNothing", "%D", [] { return Dict1("e", BencEntity()); }, false,
     "{ \"e\":  }"},
    {"GeneratedList", "%D",
     [] {
       BencEntity list;
       list.SetGeneratedList(GenerateSquares, nullptr, 4);
       return Dict1("g", std::move(list));
     },
     false, "{ \"g\": [ 0, 1, 4, 9 ] }"},
    {"WidthAndFlagsAddNoPadding", "[%-40D]", [] { return Dict1("a", Int(1)); }, false,
     "[{ \"a\": 1 }]"},
    {"ListIsInvalid", "%D",
     [] {
       BencEntity list;
       list.SetEmptyList();
       return list;
     },
     false, "invalid"},
    {"IntegerIsInvalid", "%D", [] { return Int(3); }, false, "invalid"},
    {"EmptyIsInvalid", "%D", [] { return BencEntity(); }, false, "invalid"},
    {"NullPrintsNothing", "[%D]", nullptr, true, "[]"},
};

class DumpTable : public ::testing::TestWithParam<DumpCase> {};

TEST_P(DumpTable, DumpsTheValue) {
  const DumpCase& c = GetParam();
  // This case has no factory, and calling an empty std::function would throw, so it is handled
  // before make is used. The cast gives the null pointer the type that %D expects.
  if (c.null) {
    ExpectEverywhere(FormatEverywhere(c.format, static_cast<const BencEntity*>(nullptr)),
                     c.expected);
    return;
  }
  // The named object keeps the value alive across the four calls, which receive only its address.
  // They dump the same object one after another, so a dump that altered it would show up in the
  // later results.
  BencEntity value = c.make();
  ExpectEverywhere(FormatEverywhere(c.format, static_cast<const BencEntity*>(&value)),
                   c.expected);
}

INSTANTIATE_TEST_SUITE_P(Conversions, DumpTable, ::testing::ValuesIn(kDumpCases),
                         CaseName<DumpCase>);

// Lists, integers and empty values, which %D reports as "invalid" or refuses at the top level, are
// written out normally by this function.
TEST(Dump, FormatBencValueDumpsAnyValue) {
  BencEntity list;
  list.SetEmptyList();
  BencEntity item = String("x");
  list.Append(item);
  EXPECT_EQ(FormatBencValue(list), "[ \"x\" ]");
  EXPECT_EQ(FormatBencValue(Int(-4)), "-4");
  EXPECT_EQ(FormatBencValue(BencEntity()), "");
}

TEST(Dump, EscapesInABorrowedBufferAreOctal) {
  ByteBuffer borrowed = ByteBuffer::Borrow("xy", 2);
  AppendJsonString(borrowed, "\x1F", 1);
  EXPECT_EQ(std::string(borrowed.data, borrowed.length), "xy\"\\u0037\"");
  ByteBuffer owned;
  AppendJsonString(owned, "\x1F", 1);
  EXPECT_EQ(std::string(owned.data, owned.length), "\"\\u001f\"");
  // Both calls have nothing to write, one through a null pointer despite its count of 4 and the
  // other through a zero count. Each still appends its pair of quotes, giving four in all.
  ByteBuffer quoted;
  AppendHexQuoted(quoted, nullptr, 4);
  AppendJsonString(quoted, "abc", 0);
  EXPECT_EQ(std::string(quoted.data, quoted.length), "\"\"\"\"");
}

// Nested lists inside a dictionary: {"k": [[[...]]]}, the innermost holding 1.
BencEntity NestedLists(size_t lists) {
  BencEntity outer;
  outer.SetEmptyList();
  BencEntity* current = &outer;
  // Starts at 1 because outer is already the first list. Append returns a pointer to the stored
  // item, and following it makes the next child go inside the tree instead of into the local
  // variable. Building in a loop lets the test create 100,000 levels without recursing.
  for (size_t i = 1; i < lists; ++i) {
    BencEntity child;
    child.SetEmptyList();
    current = current->Append(child);
  }
  BencEntity one = Int(1);
  current->Append(one);
  return Dict1("k", std::move(outer));
}

// With two lists and "1" as the innermost text this gives { "k": [ [ 1 ] ] }. For values that are
// too deep, the innermost text is "..." in place of the first list that is not printed.
std::string ExpectedNesting(size_t printedLists, const char* innermost) {
  return "{ \"k\": " + Repeat("[ ", printedLists) + innermost + Repeat(" ]", printedLists) + " }";
}

TEST(DumpDepth, ValuesAsDeepAsTheReaderAcceptsArePrintedWhole) {
  // The dictionary is level 1, so 255 lists reach the deepest level.
  const BencEntity value = NestedLists(kBencMaxDepth - 1);
  EXPECT_EQ(FormatToStdString("%D", &value), ExpectedNesting(kBencMaxDepth - 1, "1"));
}

TEST(DumpDepth, DeeperLevelsAreElided) {
  // One list more than the bound allows: 255 are printed and the next is replaced by "...". The
  // 100,000-level value below must give the same text, as nothing under the cut affects the
  // output.
  const BencEntity value = NestedLists(kBencMaxDepth);
  EXPECT_EQ(FormatToStdString("%D", &value), ExpectedNesting(kBencMaxDepth - 1, "..."));
  const BencEntity deep = NestedLists(100000);
  EXPECT_EQ(FormatBencValue(deep), ExpectedNesting(kBencMaxDepth - 1, "..."));
}

// Item 0 of level n is a generated list of level n - 1, down to an integer:
// a million levels of nesting that exist only while they are walked.
void GenerateDeeper(void* user, uint64_t, BencEntity* out) {
  // The user pointer carries a countdown, not an address, and is never dereferenced, so there is
  // nothing to allocate or free. With 2 remaining, the item is a list whose item is a list holding
  // the integer 1.
  const uintptr_t remaining = reinterpret_cast<uintptr_t>(user);
  if (remaining == 0) {
    out->SetInt(1);
  } else {
    out->SetGeneratedList(GenerateDeeper, reinterpret_cast<void*>(remaining - 1), 1);
  }
}

TEST(DumpDepth, AMillionNestedListsDoNotExhaustTheStack) {
  BencEntity list;
  // The depth exists only in the callback's counter, so the value itself stays small and the test
  // exercises the walk alone. The dump has to stop at the nesting bound, and the expected text is
  // the same as for stored lists.
  list.SetGeneratedList(GenerateDeeper, reinterpret_cast<void*>(uintptr_t{1000000}), 1);
  const BencEntity value = Dict1("k", std::move(list));
  EXPECT_EQ(FormatToStdWString(L"%D", &value), Widen(ExpectedNesting(kBencMaxDepth - 1, "...")));
}

// ---------------------------------------------------------------------------
// %I, %V, %a and %A

using Bytes16 = std::array<uint8_t, 16>;

constexpr Bytes16 kDocumentation = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
// An ISATAP address: inet_ntop writes it with a dotted tail, 42 characters.
constexpr Bytes16 kIsatap = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                             0,    0,    0x5e, 0xfe, 0xff, 0xff, 0xff, 0xff};

// Family is left alone because a default-constructed SocketAddress already has the IPv6 family, as
// the constructor test below checks.
SocketAddress V6(const Bytes16& bytes, uint16_t port) {
  SocketAddress a;
  memcpy(a.address, bytes.data(), 16);
  a.port = port;
  return a;
}

SocketAddress MappedWithFamily23(uint32_t ipv4, uint16_t port) {
  SocketAddress a(ipv4, port);
  a.family = 23;
  return a;
}

// Tells the test which field of the case to pass. The fields that are not selected are ignored and
// left at zero in the table.
enum class AddressArg { IPv4, IPv6, Socket, NullPointer };

struct AddressCase {
  const char* name;
  const char* format;
  AddressArg kind;
  // The first octet is in the highest byte: 0xC0A80102 is 192.168.1.2.
  uint32_t ipv4;
  Bytes16 ipv6;
  SocketAddress socket;
  const char* expected;
};

constexpr uint32_t kHost = 0xC0A80102;  // 192.168.1.2

// Width means different things here. %V is padded and cut like a string, with spaces in front
// unless '-' is given. %I, %a and %A pad after the text with or without '-'. For IPv4, a zero flag
// or a precision sets the digits per octet: "%-020I" writes 15 characters with three-digit octets,
// then five spaces. Precision also applies to the port, so "%.2A" shows port 7 as "07". IPv6
// addresses get brackets only when a port follows.
const AddressCase kAddressCases[] = {
    {"IPv4", "%I", AddressArg::IPv4, kHost, {}, {}, "192.168.1.2"},
    {"IPv4Zero", "%I", AddressArg::IPv4, 0, {}, {}, "0.0.0.0"},
    {"IPv4Broadcast", "%I", AddressArg::IPv4, 0xFFFFFFFF, {}, {}, "255.255.255.255"},
    {"IPv4ZeroWidthPadsOctets", "%03I", AddressArg::IPv4, kHost, {}, {}, "192.168.001.002"},
    {"IPv4LeftZeroWidth", "[%-020I]", AddressArg::IPv4, kHost, {}, {},
     "[192.168.001.002     ]"},
    {"IPv4WidthPadsAfter", "[%20I]", AddressArg::IPv4, kHost, {}, {}, "[192.168.1.2         ]"},
    {"IPv4LeftWidth", "[%-13I]", AddressArg::IPv4, kHost, {}, {}, "[192.168.1.2  ]"},
    {"IPv4PrecisionPerOctet", "%.3I", AddressArg::IPv4, kHost, {}, {}, "192.168.001.002"},
    {"IPv6", "%V", AddressArg::IPv6, 0, kDocumentation, {}, "2001:db8::1"},
    {"IPv6Unspecified", "%V", AddressArg::IPv6, 0, {}, {}, "::"},
    {"IPv6WidthLikeAString", "[%14V]", AddressArg::IPv6, 0, kDocumentation, {},
     "[   2001:db8::1]"},
    {"IPv6LeftWidth", "[%-14V]", AddressArg::IPv6, 0, kDocumentation, {}, "[2001:db8::1   ]"},
    {"IPv6Precision", "%.4V", AddressArg::IPv6, 0, kDocumentation, {}, "2001"},
    {"IPv6LongestForm", "%V", AddressArg::IPv6, 0, kIsatap, {},
     "ffff:ffff:ffff:ffff:0:5efe:255.255.255.255"},
    {"IPv6Null", "%V", AddressArg::NullPointer, 0, {}, {}, "<NULL>"},
    {"SocketIPv4", "%a", AddressArg::Socket, 0, {}, SocketAddress(kHost, 8080), "192.168.1.2"},
    {"SocketIPv4Port", "%A", AddressArg::Socket, 0, {}, SocketAddress(kHost, 8080),
     "192.168.1.2:8080"},
    {"SocketIPv4PortPrecision", "%.2A", AddressArg::Socket, 0, {}, SocketAddress(kHost, 7),
     "192.168.01.02:07"},
    {"SocketUnspecified", "%a", AddressArg::Socket, 0, {}, SocketAddress(), "::"},
    {"SocketUnspecifiedPort", "%A", AddressArg::Socket, 0, {}, SocketAddress(), "[::]:0"},
    {"SocketIPv6Port", "%A", AddressArg::Socket, 0, {}, V6(kDocumentation, 443),
     "[2001:db8::1]:443"},
    {"SocketIPv6LongestForm", "%A", AddressArg::Socket, 0, {}, V6(kIsatap, 65535),
     "[ffff:ffff:ffff:ffff:0:5efe:255.255.255.255]:65535"},
    {"SocketMappedIsIPv4", "%A", AddressArg::Socket, 0, {}, MappedWithFamily23(0x0A000001, 80),
     "10.0.0.1:80"},
    {"SocketWidthPadsAfter", "[%-20A]", AddressArg::Socket, 0, {}, SocketAddress(kHost, 80),
     "[192.168.1.2:80      ]"},
    {"SocketRightWidthAlsoPadsAfter", "[%12a]", AddressArg::Socket, 0, {},
     V6(kDocumentation, 1), "[2001:db8::1 ]"},
    {"SocketNull", "%A", AddressArg::NullPointer, 0, {}, {}, "<NULL>"},
};

class AddressTable : public ::testing::TestWithParam<AddressCase> {};

TEST_P(AddressTable, ShowsTheAddress) {
  const AddressCase& c = GetParam();
  // Every branch calls the template with a different argument type, so the cases cannot share one
  // call.
  switch (c.kind) {
    case AddressArg::IPv4:
      ExpectEverywhere(FormatEverywhere(c.format, c.ipv4), c.expected);
      break;
    case AddressArg::IPv6:
      ExpectEverywhere(FormatEverywhere(c.format, c.ipv6.data()), c.expected);
      break;
    case AddressArg::Socket:
      ExpectEverywhere(FormatEverywhere(c.format, &c.socket), c.expected);
      break;
    case AddressArg::NullPointer:
      ExpectEverywhere(FormatEverywhere(c.format, static_cast<const void*>(nullptr)), c.expected);
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(Conversions, AddressTable, ::testing::ValuesIn(kAddressCases),
                         CaseName<AddressCase>);

TEST(SocketAddressValue, ConstructorsFillTheMappedForm) {
  const SocketAddress v4(kHost, 8080);
  // 2 and 23 are the Windows values of AF_INET and AF_INET6.
  EXPECT_EQ(v4.family, 2);
  // An IPv4-mapped IPv6 address: ten zero bytes, two 0xFF bytes, then the four octets in network
  // order.
  const uint8_t mapped[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 192, 168, 1, 2};
  EXPECT_EQ(memcmp(v4.address, mapped, 16), 0);
  EXPECT_EQ(v4.port, 8080);
  EXPECT_EQ(v4.extra, 0u);
  const SocketAddress any;
  EXPECT_EQ(any.family, 23);
  EXPECT_EQ(any.port, 0);
  EXPECT_EQ(any.extra, 0u);
  for (uint8_t b : any.address) EXPECT_EQ(b, 0);
}

// ---------------------------------------------------------------------------
// %Z and %z

struct SizeCase {
  const char* name;
  const char* format;
  long long bytes;
  const char* expected;
};

constexpr long long kKiB = 1024;
constexpr long long kMiB = kKiB * 1024;
constexpr long long kGiB = kMiB * 1024;
constexpr long long kTiB = kGiB * 1024;
constexpr long long kPiB = kTiB * 1024;

// Values are cut, not rounded: 1048575 bytes are 1023.999 kB and show as 1023.9. With '#' the
// number of decimals depends on the scaled value in hundredths: below 1000 two decimals, from 1000
// one (15.0 MB), from 10000 none (1023 kB). The largest inputs guard that scaling, since INT64_MAX
// times 100 does not fit in 64 bits. Negative values stay in bytes and are clamped to the 32-bit
// minimum. Width covers number and unit together and pads after them.
const SizeCase kSizeCases[] = {
    {"Bytes", "%Z", 1023, "1023 B"},
    {"Zero", "%Z", 0, "0 B"},
    {"OneKilo", "%Z", 1024, "1.0 kB"},
    {"OneAndAHalfKilo", "%Z", 1536, "1.5 kB"},
    {"AlternateTwoDecimals", "%#Z", 1536, "1.50 kB"},
    {"JustBelowAMega", "%Z", 1048575, "1023.9 kB"},
    {"AlternateWholeAbove10000", "%#Z", 1048575, "1023 kB"},
    {"AlternateOneDecimalFrom1000", "%#Z", 15 * kMiB, "15.0 MB"},
    {"AlternateZeroHundredths", "%#z", 5, "0.0 kB"},
    {"TenMega", "%Z", 10485760, "10.0 MB"},
    {"Giga", "%Z", 5 * kGiB + kGiB / 2, "5.5 GB"},
    {"Tera", "%Z", 3 * kTiB, "3.0 TB"},
    {"Peta", "%Z", 2 * kPiB, "2.0 PB"},
    {"PetaRowEndsAt2To62Hundredths", "%Z", 46116860184273879LL, "40.9 PB"},
    {"Exa", "%Z", 4 * kPiB * 1024, "4.0 EB"},
    {"HundredfoldBeyondInt64", "%#Z", INT64_MAX, "7.99 EB"},
    {"AlwaysScaledSmall", "%z", 5, "0.0 kB"},
    {"AlwaysScaledKilo", "%z", 1536, "1.5 kB"},
    {"WidthPadsAfter", "[%10Z]", 1536, "[1.5 kB    ]"},
    {"LeftWidthPadsAfter", "[%-8Z]", 1023, "[1023 B  ]"},
    {"PlusSign", "%+Z", 1536, "+1.5 kB"},
    {"NegativeBytes", "%Z", -5, "-5 B"},
    {"NegativeBeyondInt32IsClamped", "%Z", INT64_MIN, "-2147483648 B"},
};

class SizeTable : public ::testing::TestWithParam<SizeCase> {};

TEST_P(SizeTable, ShowsTheSizeWithItsUnit) {
  const SizeCase& c = GetParam();
  ExpectEverywhere(FormatEverywhere(c.format, c.bytes), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Conversions, SizeTable, ::testing::ValuesIn(kSizeCases),
                         CaseName<SizeCase>);

// The per-DLL unit texts: a DLL with a string table installs a hook; one
// without (and every test program) keeps the fixed texts.
class UnitTextHook : public ::testing::Test {
 protected:
  // The hook is shared by the whole process. Clearing it here, even after a failed check, keeps
  // one test's units from appearing in later size tests.
  void TearDown() override { SetByteSizeUnitTextHook(nullptr); }

  static const wchar_t* French(ByteSizeUnit unit) {
    // Indexed directly by the enumerator, so the order must follow ByteSizeUnit from B to EB.
    static const wchar_t* const kTexts[] = {L"o", L"Ko", L"Mo", L"Go", L"To", L"Po", L"Eo"};
    return kTexts[unit];
  }
  static const wchar_t* Cyrillic(ByteSizeUnit unit) {
    // Only the kilobyte text is real; a "?" in the output would mean that the formatter had asked
    // for another unit.
    return unit == ByteSizeUnitKB ? L"\x041A\x0431" : L"?";
  }
  static const wchar_t* Unfilled(ByteSizeUnit) { return nullptr; }
};

TEST_F(UnitTextHook, FixedTextsByDefault) {
  EXPECT_EQ(GetByteSizeUnitTextHook(), nullptr);
  const wchar_t* const expected[] = {L"B", L"kB", L"MB", L"GB", L"TB", L"PB", L"EB"};
  // Relies on the enumerators starting at zero and running without gaps, since u also indexes the
  // expected texts.
  for (int u = ByteSizeUnitB; u <= ByteSizeUnitEB; ++u) {
    EXPECT_STREQ(FixedByteSizeUnitText(static_cast<ByteSizeUnit>(u)), expected[u]);
  }
  EXPECT_EQ(FormatToStdWString(L"%Z|%Z", 1LL, 3 * kTiB), L"1 B|3.0 TB");
}

TEST_F(UnitTextHook, InstalledHookSuppliesEveryUnit) {
  SetByteSizeUnitTextHook(French);
  EXPECT_EQ(GetByteSizeUnitTextHook(), &French);
  // Apart from the single byte, every argument is the smallest amount shown in its unit, so one
  // call asks the hook for all seven texts in order.
  EXPECT_EQ(FormatToStdWString(L"%Z %Z %Z %Z %Z %Z %Z", 1LL, kKiB, kMiB, kGiB, kTiB, kPiB,
                               1024 * kPiB),
            L"1 o 1.0 Ko 1.0 Mo 1.0 Go 1.0 To 1.0 Po 1.0 Eo");
  EXPECT_EQ(FormatToStdString("[%-9Z]", 1536LL), "[1.5 Ko   ]");
  // Passing null removes the hook and brings back the fixed texts at once.
  SetByteSizeUnitTextHook(nullptr);
  EXPECT_EQ(FormatToStdString("%Z", 1536LL), "1.5 kB");
}

TEST_F(UnitTextHook, UnitTextsAreWideOnEveryOutput) {
  SetByteSizeUnitTextHook(Cyrillic);
  EXPECT_EQ(FormatToStdWString(L"%Z", 1536LL), L"1.5 \x041A\x0431");
  wchar_t wide[16];
  FormatToBufferW(wide, 16, L"%Z", 1536LL);
  EXPECT_STREQ(wide, L"1.5 \x041A\x0431");
  // Narrow outputs keep the low 8 bits of each unit, as for any wide text.
  EXPECT_EQ(FormatToStdString("%Z", 1536LL), "1.5 \x1A\x31");
}

TEST_F(UnitTextHook, AnUnfilledTableGivesEmptyUnits) {
  SetByteSizeUnitTextHook(Unfilled);
  // The space between number and unit stays even when the unit is missing. In the padded form
  // below, "1.5 " counts as four characters, so width 8 adds four more spaces.
  EXPECT_EQ(FormatToStdWString(L"[%Z]", 1536LL), L"[1.5 ]");
  EXPECT_EQ(FormatToStdString("[%8Z]", 1536LL), "[1.5     ]");
}

// ---------------------------------------------------------------------------
// %f

struct DoubleCase {
  const char* name;
  const char* format;
  double value;
  const char* expected;
};

// Halves round away from zero: 2.5 gives 3, where rounding to even would give 2. A carry may run
// through into the integer part, as -9.96 to -10.0 shows. For -0.25 the integer part is zero and
// cannot carry the sign, so the minus has to be written separately. 9007199254740993 is 2^53 + 1,
// which a double cannot hold, so the literal itself is already ...992. Values beyond 64-bit
// integers are still written digit by digit, without an exponent.
const DoubleCase kDoubleCases[] = {
    {"Plain", "%f", 3.25, "3.250000"},
    {"Negative", "%f", -2.25, "-2.250000"},
    {"LeadingFractionZeros", "%f", 0.05, "0.050000"},
    {"Whole", "%f", 2.0, "2.000000"},
    {"Precision", "%.2f", 1.5, "1.50"},
    {"WidthPadsAfter", "[%8.1f]", 2.5, "[2.5     ]"},
    {"Zero", "%f", 0.0, "0.000000"},
    {"PrecisionZeroRounds", "%.0f", 2.5, "3"},
    {"PrecisionZeroRoundsDown", "%.0f", 0.4, "0"},
    {"RoundingCarriesIntoTheInteger", "%f", 0.9999999, "1.000000"},
    {"RoundingCarriesOnNegative", "%.1f", -9.96, "-10.0"},
    {"BetweenMinusOneAndZeroKeepsItsSign", "%f", -0.25, "-0.250000"},
    {"TinyFractionIsZeros", "%f", 1e-7, "0.000000"},
    {"TinyFractionRoundsUp", "%f", 6e-7, "0.000001"},
    {"PlusFlag", "%+f", 1.5, "+1.500000"},
    {"AlternateFlagAddsNoPrefix", "%#.1f", 1.5, "1.5"},
    {"LongPrecision", "%.20f", 0.5, "0.50000000000000000000"},
    {"LargeInt64", "%.1f", 9007199254740993.0, "9007199254740992.0"},
    {"BeyondInt64", "%.0f", 18446744073709551616.0, "18446744073709551616"},
    {"FarBeyondInt64", "%.0f", 1267650600228229401496703205376.0,
     "1267650600228229401496703205376"},
    {"NegativeBeyondInt64", "%.2f", -1e20, "-100000000000000000000.00"},
    {"Infinity", "%f", HUGE_VAL, "inf"},
    {"NegativeInfinity", "[%6f]", -HUGE_VAL, "[-inf  ]"},
    {"NotANumber", "%f", NAN, "nan"},
};

class DoubleTable : public ::testing::TestWithParam<DoubleCase> {};

TEST_P(DoubleTable, FixedPoint) {
  const DoubleCase& c = GetParam();
  ExpectEverywhere(FormatEverywhere(c.format, c.value), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Conversions, DoubleTable, ::testing::ValuesIn(kDoubleCases),
                         CaseName<DoubleCase>);

TEST(Doubles, LargestDoubleIsWrittenWholeAndExactly) {
  // The largest finite double has 309 digits before the point. The checks on both ends go beyond
  // the 17 significant digits that identify a double, so padding with zeros after those would
  // fail; the full binary value has to be expanded exactly.
  const std::string text = FormatToStdString("%.0f", 1.7976931348623157e308);
  EXPECT_EQ(text.size(), 309u);
  EXPECT_EQ(text.substr(0, 20), "17976931348623157081");
  EXPECT_EQ(text.substr(text.size() - 10), "4124858368");
}

}  // namespace
