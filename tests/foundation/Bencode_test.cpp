// Tests of the bencode writer and reader: the exact bytes of the command
// messages, the reader's acceptance rules, and its behaviour on hostile
// input (lengths past the end or beyond 32 bits, deep nesting), with the
// input placed against an inaccessible page so that any stray read faults.
#include "foundation/Bencode.h"

#include <gtest/gtest.h>
#include <malloc.h>
#include <windows.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "support/GuardedBytes.h"
#include "support/SmallStack.h"

namespace {

using namespace std::string_literals;
using vantrel::test::GuardedBytes;
using vantrel::test::RunOnSmallStack;

// ---------------------------------------------------------------------------
// Fixtures

std::string Serialized(const BencEntity& value) {
  // Nothing written means a null block with length 0, which becomes an empty string here. The
  // block belongs to the caller and is freed once its bytes are copied.
  size_t length = 0;
  char* block = SerializeBencodeToBuffer(value, &length);
  std::string bytes(block != nullptr ? block : "", length);
  free(block);
  return bytes;
}

// ---------------------------------------------------------------------------
// Writer

struct WriteCase {
  const char* name;
  void (*build)(BencEntity&);
  std::string expected;  // empty: nothing written, null block
};

// Needs no state, so the list is set up with a null user pointer; index 2 gives 20.
void Generate(void*, uint64_t index, BencEntity* out) { out->SetInt64(static_cast<int64_t>(index) * 10); }

const WriteCase kWriteCases[] = {
    {"MixedDictionaryShorterKeyFirst",
     [](BencEntity& v) {
       // The keys go in as "ab", "a", "b" and must come out as "a", "ab", "b". The empty string
       // still writes its length, as "0:".
       v.SetEmptyDict();
       v.AddInt("ab", -5);
       BencEntity s;
       s.SetBytes("xyz", 3);
       v.Insert("a", s);
       BencEntity list;
       list.SetEmptyList();
       BencEntity seven;
       seven.SetInt(7);
       list.Append(seven);
       BencEntity empty;
       empty.SetBytes("", 0);
       list.Append(empty);
       v.Insert("b", list);
     },
     "d1:a3:xyz2:abi-5e1:bli7e0:ee"},
    {"EmptyEntityWritesNothing", [](BencEntity&) {}, ""},
    {"EmptyDictionary", [](BencEntity& v) { v.SetEmptyDict(); }, "de"},
    {"EmptyList", [](BencEntity& v) { v.SetEmptyList(); }, "le"},
    {"KeyWithNulWrittenWhole",
     [](BencEntity& v) {
       v.SetEmptyDict();
       ByteBuffer key;
       key.AssignCopy("a\0b", 3);
       BencEntity one;
       one.SetInt(1);
       v.InsertKey(key, one, nullptr, false);
     },
     "d3:a\0bi1ee"s},
    // Cut at its NUL, the second key would be written as a second "a".
    {"KeyAndItsExtensionPastANul",
     [](BencEntity& v) {
       v.SetEmptyDict();
       v.AddInt("a", 1);
       ByteBuffer key;
       key.AssignCopy("a\0b", 3);
       BencEntity two;
       two.SetInt(2);
       v.InsertKey(key, two, nullptr, false);
     },
     "d1:ai1e3:a\0bi2ee"s},
    {"UnwrittenTypesLeaveNoTrace",
     [](BencEntity& v) {
       // The boolean and the empty entity are items of the list but add no bytes, so a list of
       // three is written as a list of one.
       v.SetEmptyList();
       BencEntity b;
       b.SetBool(true);
       v.Append(b);
       BencEntity none;
       v.Append(none);
       BencEntity one;
       one.SetInt(1);
       v.Append(one);
     },
     "li1ee"},
    {"EmptyValueWritesItsKeyAlone",
     [](BencEntity& v) {
       // The key is written although its value adds nothing. The reader refuses this form, as the
       // EndAsValue case shows, so such a dictionary does not survive a round trip.
       v.SetEmptyDict();
       BencEntity none;
       // Insert keeps an empty value as it is.
       v.Insert("k", none);
     },
     "d1:ke"},
    {"ExtremeIntegers",
     [](BencEntity& v) {
       // INT64_MIN has no positive counterpart in 64 bits, so a writer that simply negated it
       // before printing the digits would overflow.
       v.SetEmptyList();
       BencEntity lo;
       lo.SetInt64(INT64_MIN);
       v.Append(lo);
       BencEntity hi;
       hi.SetInt64(INT64_MAX);
       v.Append(hi);
       BencEntity zero;
       zero.SetInt(0);
       v.Append(zero);
     },
     "li-9223372036854775808ei9223372036854775807ei0ee"},
    {"StringsKeepEveryByte",
     [](BencEntity& v) {
       v.SetEmptyList();
       BencEntity s;
       // The length 3 counts the NUL and the 0xFF byte; both are written as they are, without any
       // text conversion.
       s.SetBytes("a\0\xFF", 3);
       v.Append(s);
     },
     "l3:a\0\xFF" "e"s},
    {"GeneratedList", [](BencEntity& v) { v.SetGeneratedList(&Generate, nullptr, 3); }, "li0ei10ei20ee"},
    {"TopLevelScalar", [](BencEntity& v) { v.SetInt(5); }, "i5e"},
    {"NestedContainers",
     [](BencEntity& v) {
       // Key "z" goes in before "a" but is written after it. The inner dictionary is filled first
       // because Insert moves it into the outer one and leaves the local entity empty.
       v.SetEmptyDict();
       BencEntity inner;
       inner.SetEmptyDict();
       inner.AddFilesList()->AppendWideString(L"x");
       v.Insert("z", inner);
       v.AddInt("a", 1);
     },
     "d1:ai1e1:zd5:filesl1:xeee"},
};

class Writer : public testing::TestWithParam<WriteCase> {};

TEST_P(Writer, WritesExactBytes) {
  const WriteCase& c = GetParam();
  BencEntity value;
  c.build(value);
  // An arbitrary nonzero start, so that the 0 expected when nothing is written must come from the
  // call itself.
  size_t length = 12345;
  char* block = SerializeBencodeToBuffer(value, &length);
  if (c.expected.empty()) {
    EXPECT_EQ(block, nullptr);
    EXPECT_EQ(length, 0u);
    return;
  }
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(std::string(block, length), c.expected);
  EXPECT_GE(_msize(block), length < 16 ? 16 : length);  // trimmed, never below 16
  // An upper bound on the real heap block, which shows that no large working block is handed out
  // for these short outputs.
  EXPECT_LT(_msize(block), 4096u);
  free(block);

  ByteBuffer appended;
  // SerializeBencode must append to what the buffer already holds, so the ">" has to remain in
  // front of the output.
  appended.AppendCString(">");
  SerializeBencode(appended, value);
  EXPECT_EQ(std::string(appended.data, appended.length), ">" + c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, Writer, testing::ValuesIn(kWriteCases),
                         [](const testing::TestParamInfo<WriteCase>& info) { return info.param.name; });

// The command messages as the application receives them, built the way the
// context menu builds them.
struct MessageCase {
  const char* name;
  int action;
  std::vector<std::wstring> paths;
  size_t message;  // which message of the command
  std::string expected;
};

const std::wstring kFile = L"C:\\Sync\\a.txt";
const std::wstring kFolder = L"C:\\Sync\\B\x00fc" L"cher";

// Action 7 puts the paths together into one message, even when there are none. Other actions give
// one message per path, so an empty selection gives no message.
std::vector<std::string> CommandMessages(int action, const std::vector<std::wstring>& paths) {
  std::vector<std::string> messages;
  if (action == 7) {
    BencodedDict dict;
    dict.AddInt("action", 7);
    // Added before "files" but written after it, because the dictionary keeps its keys sorted.
    dict.AddInt("last", 1);
    BencEntity* files = dict.AddFilesList();
    for (const std::wstring& path : paths) files->AppendWideString(path.c_str());
    messages.push_back(Serialized(dict));
    return messages;
  }
  for (size_t i = 0; i < paths.size(); ++i) {
    BencodedDict dict;
    dict.AddInt("action", action);
    dict.AddPath(paths[i].c_str());
    // Marks the final message of the series, so for two paths the first message has no "last" key
    // at all. Compared as i + 1, the test needs no subtraction from an unsigned size.
    if (i + 1 == paths.size()) dict.AddInt("last", 1);
    messages.push_back(Serialized(dict));
  }
  return messages;
}

const MessageCase kMessageCases[] = {
    {"ShareTwoItems", 7, {kFile, kFolder}, 0, "d6:actioni7e5:filesl13:C:\\Sync\\a.txt15:C:\\Sync\\B\xC3\xBC" "chere4:lasti1ee"},
    {"RemoveFirstOfTwo", 5, {kFile, kFolder}, 0, "d6:actioni5e4:path13:C:\\Sync\\a.txte"},
    {"RemoveLastOfTwo", 5, {kFile, kFolder}, 1, "d6:actioni5e4:lasti1e4:path15:C:\\Sync\\B\xC3\xBC" "chere"},
    {"ShareNothingSelected", 7, {}, 0, "d6:actioni7e5:filesle4:lasti1ee"},
};

class CommandMessage : public testing::TestWithParam<MessageCase> {};

TEST_P(CommandMessage, MatchesTheWire) {
  const MessageCase& c = GetParam();
  const std::vector<std::string> messages = CommandMessages(c.action, c.paths);
  // Stops the test before the index is used on a command that produced too few messages.
  ASSERT_LT(c.message, messages.size());
  EXPECT_EQ(messages[c.message], c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, CommandMessage, testing::ValuesIn(kMessageCases),
                         [](const testing::TestParamInfo<MessageCase>& info) { return info.param.name; });

TEST(CommandMessageLengths, AreTheProtocolLengths) {
  EXPECT_EQ(CommandMessages(7, {kFile, kFolder})[0].size(), 65u);
  const auto removal = CommandMessages(5, {kFile, kFolder});
  ASSERT_EQ(removal.size(), 2u);
  // One byte for "d", 8 for "6:action", 3 for "i5e", 6 for "4:path", 3 for "13:", 13 for the path
  // and one for "e" make 35. The second message adds 9 for "4:lasti1e" and 2 for the longer path,
  // which gives 46.
  EXPECT_EQ(removal[0].size(), 35u);
  EXPECT_EQ(removal[1].size(), 46u);
  EXPECT_EQ(CommandMessages(7, {})[0].size(), 31u);
  EXPECT_TRUE(CommandMessages(5, {}).empty());
}

// ---------------------------------------------------------------------------
// Reader

struct ParseCase {
  const char* name;
  std::string input;
  bool ok;
  std::string rewritten;  // the parsed value written back, when ok
};

// Accepted input need not be in the writer's form: unsorted keys and a length such as "03" are
// read, then written back sorted and without the zero. Duplicate keys are refused instead of
// merged, including "a\0b" and "a\0c", which compare as the same key.
const ParseCase kParseCases[] = {
    {"EmptyDictionary", "de", true, "de"},
    {"EmptyList", "le", true, "le"},
    {"KeysOutOfOrder", "d1:bi1e1:ai2ee", true, "d1:ai2e1:bi1ee"},
    {"LengthWithLeadingZero", "d1:a03:xyze", true, "d1:a3:xyze"},
    {"EmptyString", "d1:a0:e", true, "d1:a0:e"},
    {"NestedValues", "d1:ald1:bi1eeee", true, "d1:ald1:bi1eeee"},
    {"ListOfEverything", "li1e3:abcledee", true, "li1e3:abcledee"},
    {"KeyWithNulRoundTrips", "d3:a\0bi1ee"s, true, "d3:a\0bi1ee"s},
    {"KeysEqualUpToANulRoundTrip", "d3:a\0bi2e1:ai1ee"s, true, "d1:ai1e3:a\0bi2ee"s},
    {"KeysOfNulsOnly", "d2:\0\0i2e1:\0i1e0:i0ee"s, true, "d0:i0e1:\0i1e2:\0\0i2ee"s},
    {"BytesAfterTheValueAreNotRead", "dexyz", true, "de"},
    {"StringRunningToTheLastByte", "d1:a3:xyze", true, "d1:a3:xyze"},

    {"EmptyInput", "", false, ""},
    {"ListNotClosed", "li1e", false, ""},
    {"TopLevelInteger", "i5e", false, ""},
    {"TopLevelString", "3:abc", false, ""},
    {"TopLevelEnd", "e", false, ""},
    {"TopLevelStrayByte", "x", false, ""},
    {"DuplicateKey", "d1:ai1e1:ai2ee", false, ""},
    {"DuplicateUpToSharedNul", "d3:a\0bi1e3:a\0ci2ee"s, false, ""},
    {"StringPastTheEnd", "d1:a5:xye", false, ""},
    {"NonDigitInLength", "d1:a2x:xye", false, ""},
    {"NegativeLength", "d1:a-1:xe", false, ""},
    {"IntegerKey", "di1ei2ee", false, ""},
    {"EndAsValue", "d1:ae", false, ""},
    {"EndOfInputInDictionary", "d1:ai1e", false, ""},
    {"EndOfInputAfterKey", "d1:a", false, ""},
    {"EndOfInputInLength", "d1:", false, ""},
    {"IntegerBodyRunsToTheEnd", "d1:ai5", false, ""},
    {"ListWithStrayByte", "lxe", false, ""},
    {"ListWithStringPastTheEnd", "l5:abe", false, ""},
    {"UnterminatedNesting", "d1:ad", false, ""},
    // Lengths that an unchecked reader would wrap or cut to a small count
    // (2^64 - 1; 2^64 + 3 wraps to 3; 2^32 + 3 cuts to 3; 2^31 is no int).
    {"LengthNearTwoToThe64", "d1:a18446744073709551615:xe", false, ""},
    {"LengthWrappingToThree", "d1:a18446744073709551619:abce", false, ""},
    {"LengthCutToThreeBy32Bits", "d1:a4294967299:abce", false, ""},
    {"LengthBeyondInt", "d1:a2147483648:abce", false, ""},
    {"LengthOfManyDigitsInList", "l99999999999999999999999999:e", false, ""},
};

class Reader : public testing::TestWithParam<ParseCase> {};

TEST_P(Reader, AcceptsOrRefuses) {
  const ParseCase& c = GetParam();
  // One byte more than the input, so that the empty case does not ask for a guard of size 0.
  GuardedBytes guard(c.input.size() + 1);
  const char* begin = guard.Place(c.input);
  BencEntity::AllocateMemRegime regime;
  BencParser parser(begin, begin + c.input.size());
  BencEntity out;
  // An old value in the entity makes the check for None below meaningful: a failed parse has to
  // clear it, not just leave a fresh entity alone.
  out.SetBytes("stale", 5);
  const bool ok = ParseBencode(out, parser, regime);
  EXPECT_EQ(ok, c.ok);
  EXPECT_GE(parser.cur, begin);
  // The cursor may rest on the end, one past the last byte, but not beyond it.
  EXPECT_LE(parser.cur, begin + c.input.size());
  if (c.ok) {
    const std::string rewritten = Serialized(out);
    EXPECT_EQ(rewritten, c.rewritten);
    // What the writer made of an accepted value reads back as the same.
    BencEntity again;
    // The second pass uses the entry point that also demands that no bytes are left over, which
    // the first parse does not.
    EXPECT_TRUE(ParseBencodeWhole(rewritten.data(), rewritten.size(), again));
    EXPECT_EQ(Serialized(again), rewritten);
  } else {
    EXPECT_EQ(out.type, BencType::None);
    EXPECT_EQ(out.Lookup("a"), nullptr);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, Reader, testing::ValuesIn(kParseCases),
                         [](const testing::TestParamInfo<ParseCase>& info) { return info.param.name; });

TEST(ReaderCursor, NeverMovesBeforeTheInput) {
  // 2^64 - 3 would move an unchecked cursor three bytes before the string,
  // back onto "1:a", and reading would go on from there.
  const std::string input = "18446744073709551613:";
  GuardedBytes guard(input.size());
  // Placed at the start edge, so that a cursor moving backwards meets the inaccessible page at
  // once. The other tests guard the end of the input instead.
  const char* begin = guard.Place(input, GuardedBytes::Edge::AtStart);
  BencParser parser(begin, begin + input.size());
  // Both outputs begin with values that look valid, so the null and the 0 expected after an error
  // must have been written by NextToken.
  const char* start = begin;
  size_t length = 7;
  EXPECT_EQ(parser.NextToken(&start, &length), BencTokenKind::Error);
  EXPECT_EQ(start, nullptr);
  EXPECT_EQ(length, 0u);
  // An error moves the cursor to the end of the input. The next call therefore reports EndOfInput,
  // and a loop that draws tokens cannot meet the same error forever.
  EXPECT_EQ(parser.cur, begin + input.size());
  EXPECT_EQ(parser.NextToken(&start, &length), BencTokenKind::EndOfInput);
}

// ---------------------------------------------------------------------------
// Lengths beyond an int, in input that holds them

// An input range whose end lies more than 4 GiB after its start: the range
// is reserved, and only the pages given to Put are committed, so a string
// length of gigabytes fits the input without gigabytes of memory. The
// reader never reads a string's bytes, only the bytes around them. Only a
// 64-bit process has the room.
#ifdef _WIN64
class FarInput {
 public:
  // 4 GiB plus 1 MiB, so that a string of 4294967297 bytes and the few bytes around it fit inside
  // the range.
  static constexpr size_t kSize = (size_t(1) << 32) + (size_t(1) << 20);

  // Reserved pages without access fault when touched, so a reader that looked into the skipped
  // string bytes would crash the test. If the reservation fails, the null base makes Put return
  // false.
  FarInput() : base_(static_cast<char*>(VirtualAlloc(nullptr, kSize, MEM_RESERVE, PAGE_NOACCESS))) {}
  ~FarInput() {
    // MEM_RELEASE requires the size 0 and the base address of the reservation; it gives back the
    // committed pages as well.
    if (base_ != nullptr) VirtualFree(base_, 0, MEM_RELEASE);
  }
  // A copy would hold the same base address and release the range twice.
  FarInput(const FarInput&) = delete;
  FarInput& operator=(const FarInput&) = delete;

  const char* begin() const { return base_; }
  const char* end() const { return base_ + kSize; }
  // Commits the page(s) under [offset, offset + bytes.size()) and copies
  // the bytes there.
  bool Put(size_t offset, const std::string& bytes) {
    // Committing works on whole pages and keeps the contents of a page already committed, so two
    // calls may fall on the same page. The bytes must not be empty, since VirtualAlloc fails for
    // size 0.
    if (base_ == nullptr || VirtualAlloc(base_ + offset, bytes.size(), MEM_COMMIT, PAGE_READWRITE) == nullptr)
      return false;
    std::memcpy(base_ + offset, bytes.data(), bytes.size());
    return true;
  }

 private:
  char* base_;
};
#endif

struct FarLengthCase {
  const char* name;
  const char* head;
  BencTokenKind kind;
  uint64_t length;
};

// The limit lies exactly at INT_MAX: 2147483647 is taken, and one more is refused even though the
// range would hold a string of that length.
const FarLengthCase kFarLengthCases[] = {
    {"IntMaxIsTaken", "2147483647:", BencTokenKind::String, 2147483647u},
    {"OneBeyondIntMax", "2147483648:", BencTokenKind::Error, 0},
    {"TwoToThe32", "4294967296:", BencTokenKind::Error, 0},
    // Its low 32 bits say 1: a reader that cut it would take one byte.
    {"LowBitsSayOne", "4294967297:", BencTokenKind::Error, 0},
};

class FarLength : public testing::TestWithParam<FarLengthCase> {};

TEST_P(FarLength, TokenReaderRefusesWhatNoIntCarries) {
#ifndef _WIN64
  GTEST_SKIP() << "a 32-bit process has no room for input longer than an int";
#else
  const FarLengthCase& c = GetParam();
  FarInput input;
  // The rest of the range stays uncommitted. This is enough because the token reader needs just
  // the digits and the colon.
  ASSERT_TRUE(input.Put(0, c.head));
  BencParser parser(input.begin(), input.end());
  const char* start = nullptr;
  size_t length = 7;
  EXPECT_EQ(parser.NextToken(&start, &length), c.kind);
  EXPECT_EQ(uint64_t(length), c.length);
  if (c.kind == BencTokenKind::String) {
    // A string token starts right after the colon, and the cursor skips to its end without reading
    // the bytes between. On an error the start is null and the cursor goes to the end of the
    // input.
    EXPECT_EQ(start, input.begin() + std::strlen(c.head));
    EXPECT_EQ(parser.cur, start + length);
  } else {
    EXPECT_EQ(start, nullptr);
    EXPECT_EQ(parser.cur, input.end());
  }
#endif
}

INSTANTIATE_TEST_SUITE_P(Cases, FarLength, testing::ValuesIn(kFarLengthCases),
                         [](const testing::TestParamInfo<FarLengthCase>& info) { return info.param.name; });

// The whole reader on "d1:a4294967297:X" with an "e" where the string would
// end if it were taken whole, and another right after the "X", where it
// ends for a reader that cuts the length to 32 bits.
TEST(FarLengthParse, StringBeyondAnIntFailsTheParse) {
#ifndef _WIN64
  GTEST_SKIP() << "a 32-bit process has no room for input longer than an int";
#else
  FarInput input;
  const std::string head = "d1:a4294967297:Xe";
  // Dropping the "Xe" from the 17 bytes of the head leaves 15, where the string begins; its end is
  // at 15 + 4294967297 = 4294967312. A reader that took the length whole would find an "e" there,
  // and one that cut it to 1 would find the "e" after "X". Both would accept the input, so a
  // failed parse proves the refusal.
  const size_t stringEnd = head.size() - 2 + 4294967297u;
  ASSERT_TRUE(input.Put(0, head));
  ASSERT_TRUE(input.Put(stringEnd, "e"));
  BencEntity::AllocateMemRegime regime;
  BencParser parser(input.begin(), input.end());
  BencEntity out;
  EXPECT_FALSE(ParseBencode(out, parser, regime));
  EXPECT_EQ(out.type, BencType::None);
#endif
}

// SetFromToken is public: a length that an int cannot carry is refused
// before the policy (which takes an int) sees it, never cut.
class CountingRegime : public virtual BencEntity::AllocRegime {
 public:
  explicit CountingRegime(bool integersAsText) : integersAsText_(integersAsText) {}
  ByteBuffer* AllocKey(const char*, int) override { return nullptr; }
  // Records the length and does not touch the bytes, so a test can claim INT_MAX bytes while it
  // holds a single one.
  ByteBuffer* AllocString(const char*, int length) override {
    lengths.push_back(length);
    return new ByteBuffer();
  }
  // When this is true, integer tokens also go through AllocString, which gives the length check a
  // second path to cover.
  bool KeepIntegersAsText() override { return integersAsText_; }
  std::vector<int> lengths;

 private:
  bool integersAsText_;
};

TEST(SetFromToken, LengthBeyondAnIntIsRefusedNotCut) {
  static const char kByte[1] = {'7'};
  // Cut to a 32-bit int, these would typically become INT_MIN, -1 and 1. The last is the most
  // deceptive, because it looks like a valid length.
  const size_t lengths[] = {size_t(INT_MAX) + 1, SIZE_MAX,
#ifdef _WIN64
                            (size_t(1) << 32) + 1,
#endif
  };
  for (const bool asText : {false, true}) {
    const BencTokenKind kind = asText ? BencTokenKind::Integer : BencTokenKind::String;
    for (const size_t length : lengths) {
      CountingRegime regime(asText);
      BencEntity entity;
      // A refused token must leave the entity as it was. This differs from ParseBencode, which
      // empties its output on failure.
      entity.SetInt(5);
      EXPECT_FALSE(entity.SetFromToken(kind, kByte, length, regime)) << length;
      // An empty record proves that the policy was not called, not merely that its result was
      // dropped.
      EXPECT_TRUE(regime.lengths.empty()) << length;
      EXPECT_EQ(entity.type, BencType::Int) << "untouched";
      EXPECT_EQ(entity.GetInt(), 5);
    }
    // The largest that fits goes through whole.
    CountingRegime regime(asText);
    BencEntity entity;
    // Just one byte stands behind the pointer; the call works because CountingRegime reads none of
    // them.
    EXPECT_TRUE(entity.SetFromToken(kind, kByte, INT_MAX, regime));
    EXPECT_EQ(regime.lengths, std::vector<int>{INT_MAX});
  }
}

struct IntegerCase {
  const char* name;
  std::string body;
  int64_t expected;
};

// The text between "i" and "e" is not validated: a body without digits gives 0 and does not fail
// the parse. Digits end at the first other character, so "1.5" gives 1, and overflow clamps to the
// nearest limit.
const IntegerCase kIntegerCases[] = {
    {"NegativeZero", "-0", 0},
    {"EmptyBody", "", 0},
    {"Letters", "abc", 0},
    {"PlusSign", "+5", 5},
    {"LeadingBlank", " 7", 7},
    {"LeadingControlBlanks", "\t\r\n\v\f9", 9},
    {"TwentyNines", "99999999999999999999", INT64_MAX},
    {"NegativeTwentyNines", "-99999999999999999999", INT64_MIN},
    {"Fraction", "1.5", 1},
    {"Largest", "9223372036854775807", INT64_MAX},
    {"Smallest", "-9223372036854775808", INT64_MIN},
    {"NulStopsDigits", "12\x00" "34"s, 12},
};

class IntegerValue : public testing::TestWithParam<IntegerCase> {};

TEST_P(IntegerValue, ReadsAsStrtoll) {
  const IntegerCase& c = GetParam();
  // A bare integer is refused at the top level, so the body is wrapped in a dictionary. The first
  // "e" closes the integer, the second the dictionary.
  const std::string input = "d1:ai" + c.body + "ee";
  BencEntity out;
  ASSERT_TRUE(ParseBencodeWhole(input.data(), input.size(), out));
  const BencEntity* value = out.Lookup("a");
  ASSERT_NE(value, nullptr);
  // Parsed integers have type Int64 even when they are small, unlike those stored with SetInt.
  EXPECT_EQ(value->type, BencType::Int64);
  EXPECT_EQ(value->GetInt64(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, IntegerValue, testing::ValuesIn(kIntegerCases),
                         [](const testing::TestParamInfo<IntegerCase>& info) { return info.param.name; });

TEST(ReaderEntryPoints, WholeAndRange) {
  BencEntity out;
  const char* trailing = "dexyz";
  // False here means that bytes were left over, not that the value is bad, so a caller cannot take
  // false to mean an empty result. A real failure, as with the null input below, leaves type None.
  EXPECT_FALSE(ParseBencodeWhole(trailing, 5, out));
  EXPECT_TRUE(out.IsDict());  // the value is kept
  EXPECT_EQ(out.GetDict()->Count(), 0u);
  // On success the result points just past the value, here after "de", so a caller can go on
  // reading from there.
  EXPECT_EQ(ParseBencodeRange(trailing, out, trailing + 5), trailing + 2);

  EXPECT_TRUE(ParseBencodeWhole("de", 2, out));
  EXPECT_FALSE(ParseBencodeWhole(nullptr, 0, out));
  EXPECT_EQ(out.type, BencType::None);
  EXPECT_EQ(ParseBencodeRange(nullptr, out, nullptr), nullptr);
  EXPECT_EQ(ParseBencodeRange("d1:ae", out, trailing), nullptr);  // a failure gives null
}

TEST(ReaderEntryPoints, IdentityRecordReadsAsTheMetadataReadersUseIt) {
  // The owner length counts bytes, not characters: the umlaut takes two, which makes 7 for a name
  // of six letters.
  const std::string record = "d4:modei1e5:owner7:J\xC3\xBCrgen4:typei2ee";
  BencodedDict identity;
  BencEntity::AllocateMemRegime regime;
  BencParser parser(record.data(), record.data() + record.size());
  ASSERT_TRUE(ParseBencode(identity, parser, regime));
  EXPECT_EQ(identity.GetIntByKey("type"), 2);
  EXPECT_EQ(identity.GetIntByKey("mode"), 1);
  EXPECT_EQ(identity.GetOwner(), L"J\x00fcrgen");
}

struct CapacityCase {
  const char* name;
  int items;
  uint64_t capacity;
};

// A list of 17 items built by appending has a capacity of 32, but a parsed one is trimmed to 17
// when it ends. Trimming does not go below 16, so three items keep the first array.
const CapacityCase kCapacityCases[] = {
    {"ThreeItemsKeepSixteen", 3, 16},
    {"SixteenItems", 16, 16},
    {"SeventeenItemsTrimmed", 17, 17},
    {"FortyItemsTrimmed", 40, 40},
};

class ListCapacity : public testing::TestWithParam<CapacityCase> {};

TEST_P(ListCapacity, IsTrimmedAtTheEnd) {
  std::string input = "l";
  // The items are their own indexes, so the last one read back below also shows that trimming kept
  // the contents and the order.
  for (int i = 0; i < GetParam().items; ++i) input += "i" + std::to_string(i) + "e";
  input += "e";
  BencEntity out;
  ASSERT_TRUE(ParseBencodeWhole(input.data(), input.size(), out));
  EXPECT_EQ(out.GetListCount(), static_cast<uint64_t>(GetParam().items));
  EXPECT_EQ(out.GetList()->capacity, GetParam().capacity);
  EXPECT_EQ(out.GetListItem(GetParam().items - 1)->GetInt(), GetParam().items - 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, ListCapacity, testing::ValuesIn(kCapacityCases),
                         [](const testing::TestParamInfo<CapacityCase>& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// Allocation policies

class TextAndBorrowRegime : public virtual BencEntity::AllocRegime {
 public:
  ByteBuffer* AllocKey(const char* bytes, int length) override {
    // Counted before the possible refusal, so the number covers attempts, not just keys that were
    // accepted.
    ++keys;
    if (failKeys) return nullptr;
    // Only the view is allocated; the key bytes stay in the input. The parsed value must not be
    // used after that input is gone.
    return new ByteBuffer(ByteBuffer::Borrow(bytes, static_cast<size_t>(length)));
  }
  ByteBuffer* AllocString(const char* bytes, int length) override {
    return new ByteBuffer(ByteBuffer::Borrow(bytes, static_cast<size_t>(length)));
  }
  bool KeepIntegersAsText() override { return true; }
  int keys = 0;
  bool failKeys = false;
};

TEST(ReaderPolicy, BorrowedStringsPointIntoTheInput) {
  // Declared before the parsed entity and therefore destroyed after it, which the borrowed keys
  // and strings depend on.
  const std::string input = "d1:ai-12e1:b3:xyze";
  TextAndBorrowRegime regime;
  BencParser parser(input.data(), input.data() + input.size());
  BencEntity out;
  ASSERT_TRUE(ParseBencode(out, parser, regime));
  // Two calls for "a" and "b": string values go through AllocString and are not counted here.
  EXPECT_EQ(regime.keys, 2);
  const BencEntity* a = out.Lookup("a");
  ASSERT_EQ(a->type, BencType::IntText);
  // The text is the body alone, without the "i" and the "e" around it.
  EXPECT_EQ(std::string(a->GetStringBuffer()->data, a->GetStringBuffer()->length), "-12");
  EXPECT_EQ(a->GetInt(), 0);  // not an integer for the readers
  const BencEntity* b = out.Lookup("b");
  ASSERT_TRUE(b->GetStringBuffer()->borrowed);
  // Offset 14 is where "xyz" begins: 9 bytes for "d1:ai-12e", 3 for "1:b" and 2 for "3:". The
  // equal address shows that nothing was copied.
  EXPECT_EQ(b->GetStringBuffer()->data, input.data() + 14);
  EXPECT_TRUE(out.GetDict()->entries.begin()->first.borrowed);
  // Integers held as text are not written.
  EXPECT_EQ(Serialized(out), "d1:a1:b3:xyze");
}

TEST(ReaderPolicy, RefusedKeyFailsTheParse) {
  const std::string input = "d1:ai1ee";
  TextAndBorrowRegime regime;
  // AllocKey now returns null, which the parser must treat as a failure of the whole parse and not
  // as an entry to skip.
  regime.failKeys = true;
  BencParser parser(input.data(), input.data() + input.size());
  BencEntity out;
  EXPECT_FALSE(ParseBencode(out, parser, regime));
  EXPECT_EQ(out.type, BencType::None);
}

TEST(ReaderPolicy, ParseDrawsTokensWithoutTheVirtualInterface) {
  const std::string input = "d3:keyi5ee";
  KeySpanParser parser(input.data(), input.data() + input.size(), "key", 3);
  BencEntity::AllocateMemRegime regime;
  BencEntity out;
  ASSERT_TRUE(ParseBencode(out, parser, regime));
  // The input does contain the key, and drawing tokens through the KeySpanParser itself would have
  // set the span. A null start shows that ParseBencode did not go through the overriding
  // NextToken.
  EXPECT_EQ(parser.spanStart, nullptr);
}

// ---------------------------------------------------------------------------
// Key spans

struct SpanCase {
  const char* name;
  std::string input;
  std::string key;
  std::string span;  // empty: none found
};

// A span is the raw text of the value with its markers, such as "i42e" or "5:hello", and for
// containers it runs to the matching "e". The scanner compares any string with the key, whether it
// stands as a key or a value: in "d1:a3:key1:bi7ee" the value "key" matches, and the "1:b" after
// it is taken.
const SpanCase kSpanCases[] = {
    {"IntegerValue", "d3:abci5e3:keyi42ee", "key", "i42e"},
    {"StringValue", "d3:key5:hello1:zi1ee", "key", "5:hello"},
    {"ListValue", "d3:keyl1:xli1eee1:zi1ee", "key", "l1:xli1eee"},
    {"DictionaryValue", "d1:ai0e3:keyd1:bi1ee1:zi1ee", "key", "d1:bi1ee"},
    {"FirstMatchWins", "d3:keyi1e4:key2i2ee", "key", "i1e"},
    {"StringInValuePositionCounts", "d1:a3:key1:bi7ee", "key", "1:b"},
    {"Absent", "d1:ai1ee", "key", ""},
    // Only the whole key matches: "ab" is not "a", and the empty key is
    // not the start of every key.
    {"LongerKeyWithTheSameStart", "d2:abi1e1:ai2ee", "a", "i2e"},
    {"OnlyALongerKey", "d2:abi1ee", "a", ""},
    {"EmptyKey", "d1:ai1e0:i2ee", "", "i2e"},
    {"KeyWithNul", "d2:a\0i1e1:ai2ee"s, "a", "i2e"},
    // The key is longer than what is left after the last string: the
    // comparison must stop at the end of the input.
    {"KeyLongerThanTheRest", "d1:ai1ee", "averyveryverylongkeyname", ""},
};

class KeySpan : public testing::TestWithParam<SpanCase> {};

TEST_P(KeySpan, FindsTheValueText) {
  const SpanCase& c = GetParam();
  GuardedBytes guard(c.input.size());
  const char* begin = guard.Place(c.input);
  // The key is passed with its length, which is what lets the empty key be searched for and keeps
  // "a\0" distinct from "a".
  KeySpanParser parser(begin, begin + c.input.size(), c.key.data(), c.key.size());
  const char* start;
  size_t length;
  BencTokenKind kind;
  int guardCount = 0;
  do {
    // The tokens are drawn to the end because the span is gathered along the way. The counter
    // limits the loop to 1000 tokens, so a reader that stops advancing fails the test instead of
    // hanging it.
    kind = parser.NextToken(&start, &length);
  } while (kind != BencTokenKind::EndOfInput && kind != BencTokenKind::Error && ++guardCount < 1000);
  if (c.span.empty()) {
    // A start without an end counts as not found, so a user of the span must check both pointers.
    EXPECT_TRUE(parser.spanStart == nullptr || parser.spanEnd == nullptr);
    return;
  }
  ASSERT_NE(parser.spanStart, nullptr);
  ASSERT_NE(parser.spanEnd, nullptr);
  EXPECT_EQ(std::string(parser.spanStart, parser.spanEnd), c.span);
}

INSTANTIATE_TEST_SUITE_P(Cases, KeySpan, testing::ValuesIn(kSpanCases),
                         [](const testing::TestParamInfo<SpanCase>& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// Nesting

struct DepthCase {
  const char* name;
  size_t depth;
  bool ok;
};

// The limit itself is still accepted and one level more is refused. The million levels show that
// the reader gives up without using stack in proportion to the input.
const DepthCase kDepthCases[] = {
    {"AtTheLimit", kBencMaxDepth, true},
    {"OneBeyondTheLimit", kBencMaxDepth + 1, false},
    {"AMillionOpenLists", 1000000, false},
};

class NestingLimit : public testing::TestWithParam<DepthCase> {};

TEST_P(NestingLimit, DeepInputFailsCleanly) {
  const DepthCase& c = GetParam();
  // Lists alternating with dictionaries under the key "k"; the innermost
  // is an empty list.
  std::string input;
  // Counting from the inside makes the innermost level a list at every depth. Depth 3 gives "l",
  // "d1:k", "l" and then three closing bytes, so the input is well formed and depth is the sole
  // reason to refuse it.
  for (size_t i = 0; i < c.depth; ++i) input += (c.depth - 1 - i) % 2 == 0 ? "l" : "d1:k";
  // The decrement happens in the condition, so the unsigned counter ends the loop at 0 without
  // running the body on a wrapped value.
  for (size_t i = c.depth; i-- > 0;) input += "e";
  // Starts as the opposite of the expected result, and the type as one that no case expects, so
  // the test fails if the lambda does not run.
  bool ok = !c.ok;
  BencType type = BencType::Unused;
  RunOnSmallStack([&] {
    // Declared inside the lambda so that the release of the nested value also happens on the small
    // stack.
    BencEntity out;
    ok = ParseBencodeWhole(input.data(), input.size(), out);
    type = out.type;
  });
  EXPECT_EQ(ok, c.ok);
  // The outermost level has index 0 in the loop above, so its kind follows from the parity of
  // depth - 1: depth 3 starts with a list, depth 2 with a dictionary.
  const BencType outer = (c.depth - 1) % 2 == 0 ? BencType::List : BencType::Dict;
  EXPECT_EQ(type, c.ok ? outer : BencType::None);
}

INSTANTIATE_TEST_SUITE_P(Cases, NestingLimit, testing::ValuesIn(kDepthCases),
                         [](const testing::TestParamInfo<DepthCase>& info) { return info.param.name; });

TEST(Nesting, UnclosedMillionListsFail) {
  // Unlike the million levels in the table, this input has no closing bytes and no dictionaries.
  const std::string input(1000000, 'l');
  bool ok = true;
  RunOnSmallStack([&] {
    BencEntity out;
    ok = ParseBencodeWhole(input.data(), input.size(), out);
  });
  EXPECT_FALSE(ok);
}

TEST(Nesting, DeepValueBuiltInCodeIsWrittenAndReleasedWithoutRecursion) {
  // Deeper than any parse allows: only code can build it. Writing and
  // releasing it must still not need a stack frame per level.
  constexpr size_t kDepth = 100000;
  size_t length = 0;
  bool shapeOk = false;
  RunOnSmallStack([&] {
    BencEntity value;
    value.SetEmptyList();
    // Starts at 1 because the value is already one list. A round moves it into a new outer list
    // and moves that back, so no round copies the levels built so far.
    for (size_t i = 1; i < kDepth; ++i) {
      BencEntity outer;
      outer.SetEmptyList();
      outer.Append(value);
      value.MoveFrom(outer);
    }
    char* block = SerializeBencodeToBuffer(value, &length);
    // The output must be kDepth times "l" followed by kDepth times "e". The four positions checked
    // are the first and last byte of each run: 0, 99999, 100000 and 199999.
    shapeOk = block != nullptr && block[0] == 'l' && block[kDepth - 1] == 'l' && block[kDepth] == 'e' &&
              block[2 * kDepth - 1] == 'e';
    free(block);
    // Released explicitly while still on the small stack, so that a release using one frame per
    // level would overflow here.
    value.Clear();
  });
  // Each level adds its "l" and its "e", which makes 200000 bytes for 100000 levels.
  EXPECT_EQ(length, 2 * kDepth);
  EXPECT_TRUE(shapeOk);
}

}  // namespace
