// Tests of the text layer: buffer growth and hand-over, heap string
// adoption, UTF-8 / UTF-16 conversion, pattern replacement, the user name
// and the C-string helpers.
#include "foundation/Strings.h"

#include <gtest/gtest.h>
#include <malloc.h>
#include <windows.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>


namespace {

// ---------------------------------------------------------------------------
// GrowBuffer

struct GrowthCase {
  // One row of the growth table: the test appends `prefill` elements and then `append` elements to
  // a fresh buffer, and both counts are in elements, not bytes.
  const char* name;
  size_t prefill;        // bytes appended first
  size_t append;         // bytes appended then
  size_t elementSize;
  size_t expectedCapacity;
};

// The expected capacity is the largest of twice the old capacity, the elements needed and 16. From
// 16 full elements, one more gives max(32, 17, 16) = 32, while forty more give max(32, 56, 16) =
// 56. Three wide characters still give 16, because the floor counts elements.
const GrowthCase kGrowthCases[] = {
    {"OneByteIntoEmptyGetsFloor", 0, 1, 1, 16},
    {"TwentyBytesIntoEmptyGetsExactNeed", 0, 20, 1, 20},
    {"OneByteIntoFullSixteenDoubles", 16, 1, 1, 32},
    {"NeedAboveDoubleWins", 16, 40, 1, 56},
    {"WideElementsCountElements", 0, 3, sizeof(wchar_t), 16},
    {"RecordsDoubleToo", 16, 1, 16, 32},
};

class GrowBufferGrowth : public testing::TestWithParam<GrowthCase> {};

TEST_P(GrowBufferGrowth, FollowsTheGrowthRule) {
  const GrowthCase& c = GetParam();
  // Sized for both appends together, so each one can read from the start of the same block without
  // running past its end.
  const std::string source(c.elementSize * (c.prefill + c.append), 'x');
  GrowBuffer buffer;
  // With a prefill of 0 this append must succeed and leave the capacity at 0. Had it already
  // reserved the floor of 16, the next twenty bytes would give max(32, 20) = 32 instead of the
  // expected 20.
  ASSERT_TRUE(buffer.Append(source.data(), c.prefill, c.elementSize));
  ASSERT_TRUE(buffer.Append(source.data(), c.append, c.elementSize));
  EXPECT_EQ(buffer.capacity, c.expectedCapacity);
  EXPECT_EQ(buffer.length, c.prefill + c.append);
  // The block really is that large: the C runtime tells its size.
  EXPECT_GE(_msize(buffer.data), c.expectedCapacity * c.elementSize);
}

INSTANTIATE_TEST_SUITE_P(Cases, GrowBufferGrowth, testing::ValuesIn(kGrowthCases),
                         [](const testing::TestParamInfo<GrowthCase>& info) { return info.param.name; });

// Even with nothing stored, the caller gets a block of its own to read as a C string and to free,
// so code that detaches needs no special case for an empty buffer.
TEST(GrowBuffer, DetachOfEmptyBufferGivesOneZeroByte) {
  GrowBuffer buffer;
  char* block = buffer.Detach();
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(block[0], '\0');
  // After the hand-over the buffer must have forgotten the block. A pointer left behind would be
  // freed a second time when the buffer goes away.
  EXPECT_EQ(buffer.data, nullptr);
  EXPECT_EQ(buffer.capacity, 0u);
  EXPECT_EQ(buffer.length, 0u);
  free(block);
}

TEST(GrowBuffer, DetachTerminatesAndDoesNotShrink) {
  GrowBuffer buffer;
  ASSERT_TRUE(buffer.Append("abc", 3, 1));
  // Makes the block far larger than its three bytes, so the size check below can tell a hand-over
  // of the same room from a trimmed copy.
  ASSERT_TRUE(buffer.Reserve(100));
  char* block = buffer.Detach();
  EXPECT_STREQ(block, "abc");
  EXPECT_GE(_msize(block), 100u);
  free(block);

  GrowBuffer wide;
  // The count is two elements of wchar_t size. DetachWide then has to end the text with a whole
  // wide zero, since a single zero byte would not stop a wide string.
  ASSERT_TRUE(wide.Append(L"h\x00e9", 2, sizeof(wchar_t)));
  wchar_t* text = wide.DetachWide();
  EXPECT_STREQ(text, L"h\x00e9");
  EXPECT_EQ(wide.length, 0u);
  free(text);
}

TEST(GrowBuffer, TakeHandsOutContentWithoutTerminator) {
  GrowBuffer buffer;
  // Sixteen bytes use up the floor capacity exactly, leaving no spare byte. If Take wrote a
  // terminator as Detach does, it would have to grow the block first.
  ASSERT_TRUE(buffer.Append("abcdefghijklmnop", 16, 1));  // exactly full
  size_t length = 0;
  char* block = static_cast<char*>(buffer.Take(&length));
  EXPECT_EQ(length, 16u);
  // The string is built from pointer and length because the block has no terminator to stop at.
  EXPECT_EQ(std::string(block, length), "abcdefghijklmnop");
  EXPECT_EQ(buffer.data, nullptr);
  free(block);
  // The length pointer may be null. A null result here means an empty buffer, unlike Detach, which
  // allocates a block in that case.
  EXPECT_EQ(buffer.Take(nullptr), nullptr);  // nothing left
}

TEST(GrowBuffer, CapacityOperations) {
  GrowBuffer buffer;
  ASSERT_TRUE(buffer.Reserve(3));
  EXPECT_EQ(buffer.capacity, 16u);  // floor
  ASSERT_TRUE(buffer.Reserve(0));   // capacity already covers 0: nothing
  EXPECT_EQ(buffer.capacity, 16u);
  ASSERT_TRUE(buffer.Append("hello", 5, 1));
  // The new capacity is taken as asked, 64, without the doubling rule, and the five bytes in use
  // move along with the block.
  EXPECT_NE(buffer.SetCapacity(64, 1), nullptr);
  EXPECT_EQ(buffer.capacity, 64u);
  EXPECT_EQ(std::string(buffer.data, buffer.length), "hello");
  // Below the length in use: the content survives.
  EXPECT_NE(buffer.SetCapacity(2, 1), nullptr);
  // A request for 2 ends at 16, so the floor holds for shrinking too, and the five bytes in use
  // still fit.
  EXPECT_EQ(buffer.capacity, 16u);
  EXPECT_EQ(std::string(buffer.data, buffer.length), "hello");
  // For a capacity of 0 the null result is the normal answer: the block is released and the length
  // drops to 0.
  EXPECT_EQ(buffer.SetCapacity(0, 1), nullptr);
  EXPECT_EQ(buffer.data, nullptr);
  EXPECT_EQ(buffer.length, 0u);

  // Comes from malloc because the buffer takes the block over and later reallocates and frees it
  // through the C runtime. The four bytes carry no terminator, so Adopt has to rely on the length
  // it is given.
  char* block = static_cast<char*>(malloc(4));
  memcpy(block, "wxyz", 4);
  buffer.Adopt(block, 4);
  EXPECT_EQ(buffer.capacity, 4u);
  ASSERT_TRUE(buffer.PushByte('!'));  // 4 -> max(8, 5, 16)
  EXPECT_EQ(buffer.capacity, 16u);
  EXPECT_EQ(std::string(buffer.data, buffer.length), "wxyz!");
  buffer.DropLast();
  EXPECT_EQ(buffer.length, 4u);
  // With the length at 0, a plain decrement in DropLast would wrap the unsigned count to SIZE_MAX,
  // and the next append would compute its place from that.
  buffer.Free();
  buffer.DropLast();  // on an empty buffer: stays empty
  EXPECT_EQ(buffer.length, 0u);
}

// Uses the buffer as an array of fixed-size records, where length and capacity count slots while
// `data` still points to bytes.
TEST(GrowBuffer, RecordSlots) {
  GrowBuffer records;
  for (int i = 0; i < 17; ++i) {
    void* slot = records.PushSlot();
    ASSERT_NE(slot, nullptr);
    // Each slot is filled before the next PushSlot, because growing may move the block and leave
    // older slot pointers dangling. The seventeen slots hold the letters 'a' to 'q'.
    memset(slot, 'a' + i, GrowBuffer::kSlotSize);
  }
  EXPECT_EQ(records.length, 17u);
  EXPECT_EQ(records.capacity, 32u);
  // Removes the 'b' slot and closes the gap: slot 1 then holds 'c', and the last slot, now number
  // 15, holds 'q'. Checking both ends shows that the whole tail moved.
  records.EraseAt(1);
  ASSERT_EQ(records.length, 16u);
  EXPECT_EQ(records.data[0], 'a');
  EXPECT_EQ(records.data[GrowBuffer::kSlotSize], 'c');
  EXPECT_EQ(records.data[15 * GrowBuffer::kSlotSize], 'q');
  records.EraseAt(99);  // out of range: nothing moves
  EXPECT_EQ(records.length, 16u);
}

TEST(GrowBuffer, OverflowingRequestsFailAndKeepTheContent) {
  GrowBuffer buffer;
  ASSERT_TRUE(buffer.Append("abc", 3, 1));
  // Three bytes in use plus SIZE_MAX wraps round to 2, which would look like it fits. The request
  // must be refused before any copying, since the source holds only two bytes.
  EXPECT_FALSE(buffer.Append("x", SIZE_MAX, 1));
  // Here the element count itself still fits in a size_t, but multiplied by the element size of 4
  // it does not, so the byte count needs its own overflow check.
  EXPECT_EQ(buffer.Extend(SIZE_MAX / 2, 4), nullptr);
  EXPECT_EQ(std::string(buffer.data, buffer.length), "abc");
}

// Covers both move construction and move assignment. The source must end with a null pointer, so
// that only one of the two objects frees the block.
TEST(GrowBuffer, MovesOwnership) {
  GrowBuffer a;
  ASSERT_TRUE(a.Append("abc", 3, 1));
  GrowBuffer b(std::move(a));
  EXPECT_EQ(a.data, nullptr);
  EXPECT_EQ(std::string(b.data, b.length), "abc");
  GrowBuffer c;
  c = std::move(b);
  EXPECT_EQ(b.data, nullptr);
  EXPECT_EQ(std::string(c.data, c.length), "abc");
}

// ---------------------------------------------------------------------------
// Standard strings and replacement

TEST(StandardStrings, AdoptAndNullable) {
  // The adopting functions take over the heap string they are given, so the test frees none of
  // these blocks. Null is accepted and becomes an empty string.
  EXPECT_EQ(AdoptWideString(nullptr), L"");
  EXPECT_EQ(AdoptNarrowString(nullptr), "");
  EXPECT_EQ(AdoptWideString(WideStrDup(L"abc")), L"abc");
  char* narrow = static_cast<char*>(malloc(4));
  // Four bytes are copied so that the terminator comes along; the function gets no length and has
  // to find the end itself.
  memcpy(narrow, "xyz", 4);
  EXPECT_EQ(AdoptNarrowString(narrow), "xyz");
  EXPECT_EQ(WideFromNullable(nullptr), L"");
  EXPECT_EQ(WideFromNullable(L"q"), L"q");
  std::wstring s = L"old";
  // The result must be a reference to the same string, not a copy, hence the comparison of
  // addresses. Null clears the old text instead of leaving it in place.
  EXPECT_EQ(&AssignNullable(s, nullptr), &s);
  EXPECT_EQ(s, L"");
  AssignNullable(s, L"new");
  EXPECT_EQ(s, L"new");
}

struct ReplaceCase {
  const char* name;
  const wchar_t* input;
  const wchar_t* pattern;
  const wchar_t* replacement;
  const wchar_t* expected;
  // The return value of ReplaceAll, checked apart from the text because the two can disagree:
  // "%X%%X%" with an empty replacement is emptied, yet the answer is false.
  bool answer;
};

const ReplaceCase kReplaceCases[] = {
    {"EveryOccurrence", L"%APPNAME% and %APPNAME%", L"%APPNAME%", L"Vantrel Sync", L"Vantrel Sync and Vantrel Sync", true},
    {"ReplacementHoldingPatternIsNotReplacedAgain", L"a %APPNAME% b %APPNAME%", L"%APPNAME%", L"[%APPNAME%]",
     L"a [%APPNAME%] b [%APPNAME%]", true},
    {"NoOccurrence", L"nothing here", L"%APPNAME%", L"x", L"nothing here", false},
    {"EmptyPattern", L"abc", L"", L"x", L"abc", false},
    {"EmptyInput", L"", L"%A%", L"x", L"", false},
    {"ShorterReplacement", L"%APPSHORTNAME%!", L"%APPSHORTNAME%", L"Sync", L"Sync!", true},
    // Only replacements at position 0 that leave pos at 0 answer false.
    {"EmptyReplacementAtStartAnswersFalse", L"%X%%X%", L"%X%", L"", L"", false},
    {"EmptyReplacementLaterAnswersTrue", L"a%X%", L"%X%", L"", L"a", true},
};

class ReplaceAllCases : public testing::TestWithParam<ReplaceCase> {};

TEST_P(ReplaceAllCases, Replaces) {
  const ReplaceCase& c = GetParam();
  // ReplaceAll edits its argument in place, so the test works on a copy of the table's literal.
  std::wstring s = c.input;
  EXPECT_EQ(ReplaceAll(s, c.pattern, c.replacement), c.answer);
  EXPECT_EQ(s, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, ReplaceAllCases, testing::ValuesIn(kReplaceCases),
                         [](const testing::TestParamInfo<ReplaceCase>& info) { return info.param.name; });

TEST(ReplaceFirst, StartsAtPosAndReportsWhere) {
  std::wstring s = L"ab ab ab";
  size_t found = 0;
  // Searching from position 1 passes over the match at 0, and the next one starts at 3. The later
  // calls work on the string as changed here.
  EXPECT_TRUE(ReplaceFirst(s, L"ab", L"X", 1, &found));
  EXPECT_EQ(found, 3u);
  EXPECT_EQ(s, L"ab X ab");
  EXPECT_FALSE(ReplaceFirst(s, L"zz", L"X", 0, &found));
  EXPECT_EQ(found, std::wstring::npos);
  // Set back to 0 so that npos below must have been written by this call and cannot be left over
  // from the one before. An empty pattern counts as not found, although std::wstring::find would
  // match it at once.
  found = 0;
  EXPECT_FALSE(ReplaceFirst(s, L"", L"X", 0, &found));
  EXPECT_EQ(found, std::wstring::npos);
}

// ---------------------------------------------------------------------------
// Conversions

TEST(Conversion, Utf8RoundTrip) {
  EXPECT_EQ(WideToUtf8(L"\x00e9"), "\xC3\xA9");
  EXPECT_EQ(Utf8ToWide("\xC3\xA9"), L"\x00e9");
  // The literals are split before "cher" because a hex escape takes in every hex digit that
  // follows, and 'c' is one. Unsplit, the escape would swallow it.
  EXPECT_EQ(Utf8ToWide(std::string("C:\\Sync\\B\xC3\xBC" "cher")), L"C:\\Sync\\B\x00fc" L"cher");
  // Standard-string forms stop at the first NUL.
  EXPECT_EQ(Utf8ToWide(std::string("ab\0cd", 5)), L"ab");
  EXPECT_EQ(WideToUtf8(std::wstring(L"ab\0cd", 5)), "ab");
  // A character outside the basic plane: a surrogate pair, four bytes.
  EXPECT_EQ(WideToUtf8(L"\xD83D\xDE00"), "\xF0\x9F\x98\x80");
  // The cast picks the pointer form. A std::wstring cannot be built from a null pointer, so this
  // form has to handle null itself.
  EXPECT_EQ(WideToUtf8(static_cast<const wchar_t*>(nullptr)), "");
  EXPECT_EQ(Utf8ToWide(static_cast<const char*>(nullptr)), L"");
}

TEST(Conversion, Utf8ToWideAllocNeverWritesIntoAZeroSizedBlock) {
  // A null text makes the measuring call answer 0. The terminator must
  // still land inside the block: the block holds at least one character.
  wchar_t* empty = Utf8ToWideAlloc(nullptr);
  ASSERT_NE(empty, nullptr);
  EXPECT_GE(_msize(empty), sizeof(wchar_t));
  EXPECT_EQ(empty[0], L'\0');
  free(empty);

  // An empty text, unlike a null one, is valid input with a terminator of its own, but the caller
  // gets the same result: an allocated, terminated block to free.
  wchar_t* blank = Utf8ToWideAlloc("");
  ASSERT_NE(blank, nullptr);
  EXPECT_GE(_msize(blank), sizeof(wchar_t));
  EXPECT_EQ(blank[0], L'\0');
  free(blank);
}

TEST(Conversion, WideToUtf8AllocReportsByteCount) {
  size_t length = 99;
  char* bytes = WideToUtf8Alloc(L"a\x00e9", &length);
  // Counts bytes of UTF-8 without the terminator: one for 'a' and two for U+00E9. The preset of 99
  // shows that the function really stores a length, also in the null case below.
  EXPECT_EQ(length, 3u);
  EXPECT_STREQ(bytes, "a\xC3\xA9");
  free(bytes);
  length = 99;
  bytes = WideToUtf8Alloc(nullptr, &length);
  ASSERT_NE(bytes, nullptr);
  EXPECT_EQ(length, 0u);
  EXPECT_STREQ(bytes, "");
  free(bytes);
}

struct MultiByteCase {
  const char* name;
  const char* bytes;
  // The byte count passed to the function. It can reach past an embedded zero or exceed what the
  // text holds, as in the last row, where nothing may be read.
  size_t length;
  const wchar_t* expected;  // null: the result is null
  size_t expectedLength;
};

const MultiByteCase kMultiByteCases[] = {
    {"NullGivesNull", nullptr, 3, nullptr, 0},
    {"ZeroLengthGivesEmpty", "abc", 0, L"", 0},
    {"AllOnesMeansUpToNul", "ab\0cd", static_cast<size_t>(-1), L"ab", 2},
    {"EmbeddedNulShortensLength", "ab\0cd", 5, L"ab", 2},
    {"Utf8Decoded", "\xC3\xA9t\xC3\xA9", 5, L"\x00e9t\x00e9", 3},
    {"LengthCutsTheInput", "abcdef", 3, L"abc", 3},
    // The Windows functions take an int: a count beyond its range would be
    // cut (this one to INT_MIN, another to -1, "read up to the NUL", past
    // the caller's bytes). It converts to nothing, and nothing is read.
    {"LengthBeyondIntIsRefused", "abc", static_cast<size_t>(INT_MAX) + 1, L"", 0},
};

class MultiByteToWideCases : public testing::TestWithParam<MultiByteCase> {};

TEST_P(MultiByteToWideCases, Converts) {
  const MultiByteCase& c = GetParam();
  size_t length = 12345;
  // The first argument is 0 in each row, and the bytes are still expected to be read as UTF-8: the
  // Utf8Decoded row turns five bytes into three characters. The preset length shows whether the
  // function wrote to it.
  wchar_t* text = MultiByteToWideAlloc(0, c.bytes, c.length, &length);
  if (c.expected == nullptr) {
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(length, 12345u);  // untouched
    return;
  }
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, c.expected);
  EXPECT_EQ(length, c.expectedLength);
  free(text);
}

INSTANTIATE_TEST_SUITE_P(Cases, MultiByteToWideCases, testing::ValuesIn(kMultiByteCases),
                         [](const testing::TestParamInfo<MultiByteCase>& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// User name

TEST(UserName, MatchesTheSystem) {
  wchar_t name[300];
  // The size goes in as the room in characters, and GetUserNameW fails when the name and its
  // terminator do not fit.
  DWORD size = 300;
  ASSERT_TRUE(GetUserNameW(name, &size));
  EXPECT_EQ(GetCurrentUserName(), name);
  EXPECT_FALSE(GetCurrentUserName().empty());
}

struct UserNameCase {
  const char* name;
  size_t nameLength;
  size_t expectedLength;
};

// The limit lies between 255 and 256 characters, as with a 256-character buffer that also holds
// the terminator. A longer name gives an empty result and not a cut one, which could pass for
// another user's name.
const UserNameCase kUserNameCases[] = {
    {"LongestThatFits", 255, 255},
    {"TooLongGivesEmpty", 256, 0},
    {"FarTooLongGivesEmpty", 300, 0},
};

// Wine's GetUserNameW answers the process's WINEUSERNAME variable, so a
// long user name can be staged in this process and put back afterwards.
class UserNameLength : public testing::TestWithParam<UserNameCase> {
 protected:
  void SetUp() override {
    wchar_t saved[512];
    const DWORD n = GetEnvironmentVariableW(L"WINEUSERNAME", saved, 512);
    // The call answers 0 when the variable is not set, and the size it needs when the buffer is
    // too small. Only in between does `saved` hold the text.
    hadName_ = n > 0 && n < 512;
    if (hadName_) saved_ = saved;
  }
  // Passing null deletes the variable, which restores the state of a process that never had one.
  void TearDown() override { SetEnvironmentVariableW(L"WINEUSERNAME", hadName_ ? saved_.c_str() : nullptr); }

 private:
  bool hadName_ = false;
  std::wstring saved_;
};

TEST_P(UserNameLength, FitsOrIsEmpty) {
  const UserNameCase& c = GetParam();
  const std::wstring longName(c.nameLength, L'u');
  ASSERT_TRUE(SetEnvironmentVariableW(L"WINEUSERNAME", longName.c_str()));
  const std::wstring name = GetCurrentUserName();
  EXPECT_EQ(name.size(), c.expectedLength);
  // The full text is compared only for names that fit; in the other rows the empty size is the
  // whole expectation.
  if (c.expectedLength != 0) {
    EXPECT_EQ(name, longName);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, UserNameLength, testing::ValuesIn(kUserNameCases),
                         [](const testing::TestParamInfo<UserNameCase>& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// C strings

TEST(CStrings, DupFamily) {
  EXPECT_EQ(WideStrDup(nullptr), nullptr);
  wchar_t* copy = WideStrNDup(L"abcdef", 3);
  EXPECT_STREQ(copy, L"abc");
  free(copy);
  EXPECT_EQ(WideStrNDup(nullptr, 3), nullptr);

  wchar_t* slot = WideStrDup(L"first");
  // Puts a new copy in the slot, releases the old one and returns the new text, so only the slot
  // has to be freed at the end. Null as the text stores an empty string, while WideStrDup answers
  // null for null.
  EXPECT_STREQ(ReplaceWideStrDup(&slot, L"second"), L"second");
  EXPECT_STREQ(ReplaceWideStrDup(&slot, nullptr), L"");
  free(slot);
  slot = WideStrDup(L"same");
  // The slot's own pointer: an empty string, not a read of freed memory.
  EXPECT_STREQ(ReplaceWideStrDup(&slot, slot), L"");
  free(slot);

  void* block = malloc(8);
  FreeAndNull(&block);
  EXPECT_EQ(block, nullptr);
}

TEST(CStrings, SplitAtBackslash) {
  // A writable array, because the split overwrites the first backslash with a terminator. The
  // returned rest points into the same array and must not be freed.
  wchar_t path[] = L"a\\b\\c";
  wchar_t* rest = SplitAtBackslash(path);
  EXPECT_STREQ(path, L"a");
  EXPECT_STREQ(rest, L"b\\c");
  wchar_t plain[] = L"abc";
  EXPECT_EQ(SplitAtBackslash(plain), nullptr);
  EXPECT_STREQ(plain, L"abc");
  EXPECT_EQ(SplitAtBackslash(nullptr), nullptr);
}

struct CompareCase {
  const char* name;
  const wchar_t* a;
  const wchar_t* b;
  // Compared exactly, so WideStrCmp must return -1, 0 or 1 and not just any number with the right
  // sign.
  int expected;
};

// The order goes by code unit value: 'B' (0x42) comes before 'a' (0x61), and 0xFFFF comes last
// because units are not sign-extended. A prefix sorts first since its terminator is lower than any
// other unit.
const CompareCase kCompareCases[] = {
    {"Equal", L"abc", L"abc", 0},
    {"UnitsAreUnsigned", L"\xFFFF", L"a", 1},
    {"Less", L"a", L"\xFFFF", -1},
    {"PrefixFirst", L"ab", L"abc", -1},
    {"BothEmpty", L"", L"", 0},
    {"CaseCounts", L"B", L"a", -1},
};

class WideStrCmpCases : public testing::TestWithParam<CompareCase> {};

TEST_P(WideStrCmpCases, Orders) {
  const CompareCase& c = GetParam();
  EXPECT_EQ(WideStrCmp(c.a, c.b), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, WideStrCmpCases, testing::ValuesIn(kCompareCases),
                         [](const testing::TestParamInfo<CompareCase>& info) { return info.param.name; });

TEST(CStrings, BoundedLengths) {
  // The limit ends the count when no terminator has turned up by then, so the functions also suit
  // text that is not terminated within it.
  EXPECT_EQ(WideStrNLen(L"abcdef", 3), 3u);
  EXPECT_EQ(WideStrNLen(L"ab", 3), 2u);
  EXPECT_EQ(StrNLen("abcdef", 3), 3u);
  EXPECT_EQ(StrNLen("ab", 3), 2u);
  EXPECT_EQ(WideStrLen(L"abc"), 3u);
  // The strings differ at index 2, just past the two units compared, so they count as equal.
  EXPECT_EQ(WideStrNCmp(L"abX", L"abY", 2), 0);
  EXPECT_STREQ(WideStrChr(L"a\\b", L'\\'), L"\\b");
}

// Whether another thread may enter the section now (it leaves again at once).
bool OtherThreadMayEnter(CRITICAL_SECTION* cs) {
  bool entered = false;
  // The attempt needs a thread of its own: on the calling thread it would succeed even while the
  // section is held, since the owner may enter again. Trying instead of entering keeps the helper
  // from blocking forever.
  std::thread other([&] {
    entered = TryEnterCriticalSection(cs) != FALSE;
    if (entered) LeaveCriticalSection(cs);
  });
  // Joining before the return makes the result readable here and keeps the captured locals alive
  // while the thread uses them.
  other.join();
  return entered;
}

// The wrappers guard for real: re-entrant for the owner, as the log takes
// its lock, and closed to other threads until every entry is left.
TEST(CStrings, CriticalSectionWrappers) {
  CRITICAL_SECTION cs;
  CriticalSectionInit(&cs);
  EXPECT_TRUE(OtherThreadMayEnter(&cs));
  CriticalSectionEnter(&cs);
  CriticalSectionEnter(&cs);
  EXPECT_FALSE(OtherThreadMayEnter(&cs));
  // Undoes one of the two entries, so the section still belongs to this thread. Other threads get
  // in only after the second leave.
  CriticalSectionLeave(&cs);
  EXPECT_FALSE(OtherThreadMayEnter(&cs));
  CriticalSectionLeave(&cs);
  EXPECT_TRUE(OtherThreadMayEnter(&cs));
  CriticalSectionDelete(&cs);
}

}  // namespace
