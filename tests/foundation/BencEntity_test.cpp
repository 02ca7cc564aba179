// Tests of the bencode value model: building, querying, moving and
// releasing entities, the dictionary key order, and the byte buffer.
#include "foundation/BencEntity.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// A buffer without data holds a null pointer, so "" stands in for it. Passing the length keeps NUL
// bytes inside the text.
std::string Bytes(const ByteBuffer& b) { return std::string(b.data != nullptr ? b.data : "", b.length); }

// Requires a dictionary, since the result of GetDict is used without a check. It walks the stored
// entries, so the result shows the order the key comparison gives, not the order of insertion.
std::vector<std::string> KeysInOrder(const BencEntity& dict) {
  std::vector<std::string> keys;
  for (const auto& entry : dict.GetDict()->entries) keys.push_back(Bytes(entry.first));
  return keys;
}

// ---------------------------------------------------------------------------
// Key order

struct KeyOrderCase {
  const char* name;
  std::vector<std::string> inserted;  // in this order, values 0, 1, 2, ...
  std::vector<std::string> expected;  // iteration order
  // Must be as long as expected, because the test indexes it once per entry. Inserting "b", "ab",
  // "a" stores 0, 1, 2, so the sorted keys "a", "ab", "b" carry 2, 1, 0.
  std::vector<int> values;            // value stored under each expected key
};

const KeyOrderCase kKeyOrderCases[] = {
    {"ShorterFirstOnCommonPrefix", {"b", "ab", "a"}, {"a", "ab", "b"}, {2, 1, 0}},
    {"CommandMessageKeys", {"path", "last", "action", "files"}, {"action", "files", "last", "path"}, {2, 3, 1, 0}},
    {"BytesCompareUnsigned", {"\xFF", "a", "\x01"}, {"\x01", "a", "\xFF"}, {2, 1, 0}},
    {"EmptyKeyFirst", {"x", ""}, {"", "x"}, {1, 0}},
    // A NUL held by both ends the comparison: same key, the first value wins.
    {"SharedNulMakesSameKey", {std::string("a\0b", 3), std::string("a\0c", 3)}, {std::string("a\0b", 3)}, {0}},
    // Different lengths stay different keys.
    {"NulKeyAndItsPrefixCoexist", {std::string("a\0b", 3), "a"}, {"a", std::string("a\0b", 3)}, {1, 0}},
    {"DuplicateKeepsFirst", {"k", "k", "k"}, {"k"}, {0}},
};

class KeyOrder : public testing::TestWithParam<KeyOrderCase> {};

// Stores the insertion index under each key, so the values show which insertion won. With "k"
// inserted three times, the one entry must still hold 0.
TEST_P(KeyOrder, IteratesInKeyOrder) {
  const KeyOrderCase& c = GetParam();
  BencodedDict dict;
  for (size_t i = 0; i < c.inserted.size(); ++i) {
    ByteBuffer key;
    // The explicit size carries a key such as "a\0b" over with its full 3 bytes; a C string copy
    // would stop after "a".
    ASSERT_TRUE(key.AssignCopy(c.inserted[i].data(), c.inserted[i].size()));
    BencEntity value;
    value.SetInt(static_cast<int32_t>(i));
    bool inserted = false;
    // The result is non-null for a duplicate key too, where it stands for the entry already
    // present.
    BencEntity* stored = dict.InsertKey(key, value, &inserted, false);
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(value.type, BencType::None);  // moved in, or cleared
  }
  EXPECT_EQ(KeysInOrder(dict), c.expected);
  // This has to be an ASSERT: the loop below reads one element of c.values per entry, so a surplus
  // entry would run past the vector.
  ASSERT_EQ(dict.GetDict()->Count(), c.expected.size());
  size_t i = 0;
  for (const auto& entry : dict.GetDict()->entries) EXPECT_EQ(entry.second.GetInt(), c.values[i++]);
}

// The case name becomes part of the test name, so it must be unique in the table and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Cases, KeyOrder, testing::ValuesIn(kKeyOrderCases),
                         [](const testing::TestParamInfo<KeyOrderCase>& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// Dictionary access

TEST(BencDictionary, AddIntKeepsTheFirstValue) {
  BencodedDict dict;
  BencEntity* first = dict.AddInt("action", 7);
  BencEntity* second = dict.AddInt("action", 3);
  // Checked first because two null results would also compare equal on the next line.
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first, second);
  EXPECT_EQ(second->GetInt(), 7);
  EXPECT_EQ(dict.GetIntByKey("action"), 7);
}

TEST(BencDictionary, LookupsOnOtherTypesAnswerNothing) {
  BencEntity empty;
  BencEntity list;
  list.SetEmptyList();
  BencEntity text;
  text.SetBytes("abc", 3);
  // None of these three is a dictionary, and the readers must answer with null, 0 or an empty
  // string instead of treating the payload as one.
  for (const BencEntity* e : {&empty, &list, &text}) {
    EXPECT_EQ(e->Lookup("a"), nullptr);
    EXPECT_EQ(e->GetIntByKey("a"), 0);
    EXPECT_EQ(e->GetStatus(), 0);
    EXPECT_EQ(e->GetOwner(), L"");
  }
  BencodedDict dict;
  BencEntity s;
  // A string holding a digit is still a string: GetIntByKey gives 0 for it below, not 5.
  s.SetBytes("5", 1);
  dict.Insert("string", s);
  dict.AddFilesList();
  EXPECT_EQ(dict.GetIntByKey("missing"), 0);
  EXPECT_EQ(dict.GetIntByKey("string"), 0);
  EXPECT_EQ(dict.GetIntByKey("files"), 0);
  EXPECT_EQ(dict.Lookup(nullptr), nullptr);
}

TEST(BencDictionary, IntegerViews) {
  BencodedDict dict;
  BencEntity wide;
  // The value is 2^32 + 2 = 4294967298, whose low 32 bits are 2. GetInt and GetIntByKey cut it to
  // 2, while GetInt64 and GetStatus return it whole.
  wide.SetInt64((int64_t{1} << 32) | 2);
  dict.Insert("kvx_status", wide);
  BencEntity* stored = dict.Lookup("kvx_status");
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(stored->GetInt(), 2);
  EXPECT_EQ(dict.GetIntByKey("kvx_status"), 2);
  EXPECT_EQ(stored->GetInt64(), (int64_t{1} << 32) | 2);
  EXPECT_EQ(dict.GetStatus(), (int64_t{1} << 32) | 2);

  BencEntity negative;
  // Stored as a 32-bit Int, the value must be sign-extended when read as 64 bits; zero extension
  // would give 4294967291.
  negative.SetInt(-5);
  EXPECT_EQ(negative.type, BencType::Int);
  EXPECT_EQ(negative.GetInt(), -5);
  EXPECT_EQ(negative.GetInt64(), -5);

  BencEntity text;
  text.SetBytes("12", 2);
  EXPECT_EQ(text.GetInt(), 0);
  EXPECT_EQ(text.GetInt64(), 0);
}

TEST(BencDictionary, GetOwner) {
  // A missing key, an integer and an empty string under "owner" give the same empty result, so a
  // caller cannot tell these cases apart.
  BencodedDict absent;
  EXPECT_EQ(absent.GetOwner(), L"");

  BencodedDict integer;
  integer.AddInt("owner", 5);
  EXPECT_EQ(integer.GetOwner(), L"");

  BencodedDict emptyString;
  BencEntity e;
  e.SetBytes("", 0);
  emptyString.Insert("owner", e);
  EXPECT_EQ(emptyString.GetOwner(), L"");

  BencodedDict named;
  BencEntity n;
  // The name takes 7 bytes, two of them for the u with umlaut, and the NUL is the eighth. The
  // remaining 3 of the 11 bytes must not show up in the result.
  n.SetBytes("J\xC3\xBCrgen\0tail", 11);  // decoded up to the NUL
  named.Insert("owner", n);
  EXPECT_EQ(named.GetOwner(), L"J\x00fcrgen");
}

TEST(BencDictionary, InsertOnANonDictionaryClearsTheValue) {
  BencEntity list;
  list.SetEmptyList();
  BencEntity value;
  value.SetBytes("abc", 3);
  // The value is consumed even when the insertion fails, so a caller cannot use it again after a
  // null result.
  EXPECT_EQ(list.Insert("k", value), nullptr);
  EXPECT_EQ(value.type, BencType::None);
  EXPECT_EQ(list.AddInt("k", 1), nullptr);
  EXPECT_EQ(list.AddFilesList(), nullptr);
}

TEST(BencDictionary, BorrowedKeysStayBorrowed) {
  static const char kKey[] = "borrowed";
  BencodedDict dict;
  // The dictionary will keep this pointer instead of a copy, so the bytes must outlive it; the
  // static array does. The length 8 leaves out the closing NUL.
  ByteBuffer key = ByteBuffer::Borrow(kKey, 8);
  BencEntity value;
  value.SetInt(1);
  bool inserted = false;
  dict.InsertKey(key, value, &inserted, false);
  EXPECT_TRUE(inserted);
  const ByteBuffer& stored = dict.GetDict()->entries.begin()->first;
  EXPECT_TRUE(stored.borrowed);
  // Compares addresses, not text: a copied key would hold the same characters at another place.
  EXPECT_EQ(stored.data, kKey);
  EXPECT_EQ(stored.capacity, 8u);
  EXPECT_EQ(dict.GetIntByKey("borrowed"), 1);
}

// ---------------------------------------------------------------------------
// Lists

TEST(BencListItems, FilesListGrowsFromSixteenToThirtyTwo) {
  BencodedDict dict;
  BencEntity* files = dict.AddFilesList();
  ASSERT_NE(files, nullptr);
  // A new list has no array yet; the first append allocates room for 16 items.
  EXPECT_EQ(files->GetList()->capacity, 0u);
  for (int i = 0; i < 16; ++i) ASSERT_NE(files->AppendWideString(L"x"), nullptr);
  EXPECT_EQ(files->GetList()->capacity, 16u);
  // The array is full at 16, so this append doubles it to 32. The returned pointer refers to a
  // slot in the new array.
  BencEntity* seventeenth = files->AppendWideString(L"\x00e9");
  ASSERT_NE(seventeenth, nullptr);
  EXPECT_EQ(files->GetList()->capacity, 32u);
  EXPECT_EQ(files->GetListCount(), 17u);
  EXPECT_EQ(Bytes(*seventeenth->GetStringBuffer()), "\xC3\xA9");
  EXPECT_EQ(files->GetListItem(16), seventeenth);
}

// Reading list items of something that is not a list must not read a
// record that is not there: the answer is 0 items and no item.
struct NotAListCase {
  const char* name;
  // Receives an empty entity and gives it the type under test. The lambdas below capture nothing,
  // which lets them convert to this plain function pointer.
  void (*make)(BencEntity&);
};

const NotAListCase kNotAListCases[] = {
    {"Empty", [](BencEntity&) {}},
    {"Integer", [](BencEntity& e) { e.SetInt64(123456789012345); }},
    {"String", [](BencEntity& e) { e.SetBytes("abcdefgh", 8); }},
    {"Dictionary", [](BencEntity& e) {
       e.SetEmptyDict();
       e.AddInt("a", 1);
     }},
    {"Boolean", [](BencEntity& e) { e.SetBool(true); }},
};

class NotAList : public testing::TestWithParam<NotAListCase> {};

TEST_P(NotAList, HasNoItems) {
  BencEntity e;
  GetParam().make(e);
  EXPECT_EQ(e.GetListCount(), 0u);
  EXPECT_EQ(e.GetListItem(0), nullptr);
  EXPECT_EQ(e.GetListItem(1), nullptr);
  BencEntity item;
  item.SetInt(1);
  // As with Insert on a non-dictionary, the failed call still empties the item handed in.
  EXPECT_EQ(e.Append(item), nullptr);
  EXPECT_EQ(item.type, BencType::None);
}

INSTANTIATE_TEST_SUITE_P(Cases, NotAList, testing::ValuesIn(kNotAListCases),
                         [](const testing::TestParamInfo<NotAListCase>& info) { return info.param.name; });

TEST(BencListItems, IndexOutOfRangeGivesNull) {
  BencEntity list;
  list.SetEmptyList();
  EXPECT_EQ(list.GetListItem(0), nullptr);
  BencEntity a;
  a.SetInt(1);
  list.Append(a);
  BencEntity b;
  b.SetInt(2);
  list.Append(b);
  EXPECT_EQ(list.GetListItem(1)->GetInt(), 2);
  EXPECT_EQ(list.GetListItem(2), nullptr);  // within capacity, past count
  // With the largest index, a bound check written as index + 1 would wrap to 0 and let it through.
  EXPECT_EQ(list.GetListItem(UINT64_MAX), nullptr);
}

TEST(BencListItems, AppendingAnItemOfTheSameListKeepsIt) {
  BencEntity list;
  list.SetEmptyList();
  // Sixteen items fill the first array exactly, so the next append has to move to a larger one
  // while its argument still points into the old one.
  for (int i = 0; i < 16; ++i) list.AppendWideString(L"item");
  // The 17th append reallocates the array the item lives in.
  BencEntity* first = list.GetListItem(0);
  ASSERT_NE(list.Append(*first), nullptr);
  EXPECT_EQ(list.GetListCount(), 17u);
  // The item was moved, not copied: slot 0 stays in the list as an empty entity and still counts,
  // which is why the count is 17 and not 16.
  EXPECT_EQ(list.GetListItem(0)->type, BencType::None);
  EXPECT_EQ(Bytes(*list.GetListItem(16)->GetStringBuffer()), "item");
}

struct Generator {
  int calls = 0;
  // The list hands back the user pointer it was given, so the Generator must live as long as the
  // list may ask for items. The call count reveals whether an item was produced or reused.
  static void Produce(void* user, uint64_t index, BencEntity* out) {
    Generator* self = static_cast<Generator*>(user);
    ++self->calls;
    out->SetInt64(static_cast<int64_t>(index) * 10);
  }
};

TEST(BencListItems, GeneratedListCachesTheLastItem) {
  Generator generator;
  BencEntity list;
  ASSERT_TRUE(list.SetGeneratedList(&Generator::Produce, &generator, 3));
  EXPECT_EQ(list.GetListCount(), 3u);
  EXPECT_EQ(list.GetListItem(1)->GetInt64(), 10);
  // The repeated request for index 1 is served from the kept item, so the count stays at 1. The
  // requests for 2 and 0 then bring it to 3.
  EXPECT_EQ(list.GetListItem(1)->GetInt64(), 10);
  EXPECT_EQ(generator.calls, 1);
  EXPECT_EQ(list.GetListItem(2)->GetInt64(), 20);
  EXPECT_EQ(list.GetListItem(0)->GetInt64(), 0);
  EXPECT_EQ(generator.calls, 3);
  EXPECT_EQ(list.GetListItem(3), nullptr);  // past its count: no call
  EXPECT_EQ(generator.calls, 3);
}

// ---------------------------------------------------------------------------
// Strings, integers, moves

TEST(BencStrings, Utf8FromWide) {
  BencEntity s;
  // A null pointer makes an empty string, not an empty entity.
  s.SetUtf8FromWide(nullptr);
  ASSERT_EQ(s.type, BencType::String);
  EXPECT_EQ(s.GetStringBuffer()->length, 0u);
  EXPECT_EQ(s.GetWideString(), L"");

  // The literal is split because "c" is a hex digit and would otherwise be read as part of the \x
  // escape.
  s.SetUtf8FromWide(L"C:\\Sync\\B\x00fc" L"cher");
  EXPECT_EQ(Bytes(*s.GetStringBuffer()), "C:\\Sync\\B\xC3\xBC" "cher");
  // Nine bytes for "C:\Sync\B", two for the umlaut and four for "cher" make 15, although the wide
  // text has 14 characters. The capacity matches exactly, with no terminator counted.
  EXPECT_EQ(s.GetStringBuffer()->length, 15u);
  EXPECT_EQ(s.GetStringBuffer()->capacity, 15u);
  EXPECT_EQ(s.GetWideString(), L"C:\\Sync\\B\x00fc" L"cher");

  BencEntity list;
  list.SetEmptyList();
  BencEntity* item = list.AppendWideString(L"\x00e9");
  EXPECT_EQ(Bytes(*item->GetStringBuffer()), "\xC3\xA9");

  // On an entity of another type it becomes a string first.
  BencEntity n;
  n.SetInt(3);
  n.SetUtf8FromWide(L"ok");
  EXPECT_EQ(n.type, BencType::String);
  EXPECT_EQ(n.GetWideString(), L"ok");
  EXPECT_EQ(n.GetInt(), 0);
}

struct TextIntCase {
  const char* name;
  const char* text;
  int64_t expected;
};

// The rules are those of strtoll: leading blanks and a sign are taken, reading stops at the first
// non-digit, and values out of range clamp to the 64-bit limits. Null text, which strtoll does not
// take, gives 0.
const TextIntCase kTextIntCases[] = {
    {"Plain", "42", 42},
    {"LeadingSpaceAndSign", " \t-12abc", -12},
    {"Plus", "+7", 7},
    {"NoDigits", "abc", 0},
    {"Empty", "", 0},
    {"SaturatesHigh", "99999999999999999999", INT64_MAX},
    {"SaturatesLow", "-99999999999999999999", INT64_MIN},
    {"Null", nullptr, 0},
};

class SetInt64FromTextCases : public testing::TestWithParam<TextIntCase> {};

TEST_P(SetInt64FromTextCases, ReadsAsStrtoll) {
  BencEntity e;
  // Starting from a string shows that the setter replaces the old value and type even when the
  // text yields 0.
  e.SetBytes("old", 3);
  e.SetInt64FromText(GetParam().text);
  EXPECT_EQ(e.type, BencType::Int64);
  EXPECT_EQ(e.GetInt64(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, SetInt64FromTextCases, testing::ValuesIn(kTextIntCases),
                         [](const testing::TestParamInfo<TextIntCase>& info) { return info.param.name; });

TEST(BencMoves, MoveLeavesTheSourceEmpty) {
  BencodedDict source;
  source.AddInt("a", 1);
  BencEntity target;
  target.SetBytes("replaced", 8);
  target.MoveFrom(source);
  EXPECT_EQ(source.type, BencType::None);
  // With type and payload both reset, the Clear below has nothing to release, and the moved
  // dictionary stays intact in the target.
  EXPECT_EQ(source.payload, 0);
  EXPECT_EQ(target.GetIntByKey("a"), 1);
  source.Clear();  // releases nothing
  EXPECT_EQ(target.GetIntByKey("a"), 1);

  BencEntity constructed(std::move(target));
  EXPECT_EQ(target.type, BencType::None);
  EXPECT_EQ(constructed.GetIntByKey("a"), 1);
}

TEST(BencMoves, MovingAChildOverItsParent) {
  BencodedDict parent;
  // This pointer leads into the parent's own dictionary. The move must take the child's payload
  // before the parent is released, or the list would be freed while being moved.
  BencEntity* files = parent.AddFilesList();
  files->AppendWideString(L"kept");
  // The parent is released, the child's payload survives in it.
  parent.MoveFrom(*files);
  ASSERT_EQ(parent.type, BencType::List);
  EXPECT_EQ(parent.GetListItem(0)->GetWideString(), L"kept");
}

TEST(BencMoves, SettersReleaseWhatWasThere) {
  BencEntity e;
  e.SetEmptyDict();
  // Nests a string in a list in a dictionary, so that SetBool has a whole tree to release.
  e.AddFilesList()->AppendWideString(L"x");
  e.SetBool(true);
  EXPECT_EQ(e.type, BencType::Bool);
  EXPECT_TRUE(e.GetBool());
  e.SetInt(-1);
  EXPECT_EQ(e.GetInt64(), -1);
}

// ---------------------------------------------------------------------------
// ByteBuffer

TEST(ByteBufferTest, MadeFromBytesOwnsATerminatedCopy) {
  ByteBuffer* b = ByteBuffer::MakeFromBytes("abc", 3);
  ASSERT_NE(b, nullptr);
  EXPECT_FALSE(b->borrowed);
  // Three bytes and a terminator need 4, but the smallest block is 16. Forty bytes are above that
  // minimum and get exactly 41 below.
  EXPECT_EQ(b->capacity, 16u);
  EXPECT_EQ(b->data[3], '\0');
  delete b;

  const std::string big(40, 'z');
  b = ByteBuffer::MakeFromBytes(big.data(), 40);
  EXPECT_EQ(b->capacity, 41u);
  EXPECT_EQ(b->data[40], '\0');
  delete b;

  EXPECT_EQ(ByteBuffer::MakeFromBytes("x", -1), nullptr);
}

TEST(ByteBufferTest, TakeData) {
  ByteBuffer empty;
  // A nonzero start shows that TakeData writes the length even when it has no block to give.
  size_t length = 99;
  EXPECT_EQ(empty.TakeData(&length), nullptr);
  EXPECT_EQ(length, 0u);

  ByteBuffer three;
  ASSERT_TRUE(three.AppendBytes("xyz", 3));
  char* block = three.TakeData(&length);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(length, 3u);
  EXPECT_EQ(std::string(block, 3), "xyz");
  EXPECT_GE(_msize(block), 16u);
  // The block now belongs to the caller, who must release it with free. The emptied buffer keeps
  // no pointer, so its destructor cannot free the block a second time.
  EXPECT_EQ(three.data, nullptr);
  EXPECT_EQ(three.length, 0u);
  EXPECT_EQ(three.capacity, 0u);
  free(block);
}

TEST(ByteBufferTest, BorrowedBytesAreNeverResizedOrFreed) {
  // An array on the stack: freeing or resizing it as a heap block would be an error, so the buffer
  // must copy the bytes before it grows.
  char source[] = "shared";
  ByteBuffer view = ByteBuffer::Borrow(source, 6);
  ASSERT_TRUE(view.AppendCString("+more"));
  EXPECT_FALSE(view.borrowed);
  EXPECT_NE(view.data, source);
  EXPECT_EQ(Bytes(view), "shared+more");
  EXPECT_STREQ(source, "shared");

  // A borrowed buffer handed out must become a block the caller may free.
  ByteBuffer other = ByteBuffer::Borrow(source, 6);
  size_t length = 0;
  char* block = other.TakeData(&length);
  ASSERT_NE(block, nullptr);
  EXPECT_NE(block, source);
  EXPECT_EQ(std::string(block, length), "shared");
  free(block);

  {
    ByteBuffer dropped = ByteBuffer::Borrow(source, 6);
  }  // destroyed without touching source
  EXPECT_STREQ(source, "shared");
}

}  // namespace
