// The bencode wire form: the writer that turns a BencEntity into the bytes
// of a pipe message, and the reader that takes the metadata the application
// leaves in a sync folder's streams back into entities.
//
// The reader takes whatever a folder on disk holds, so it treats every byte
// as hostile: it never forms a pointer outside [begin, end), refuses string
// lengths that do not fit the bytes left or an int, and refuses nesting
// deeper than kBencMaxDepth. It works without recursion (a heap stack of
// open containers), and so does the writer. After any failure the output
// entity is empty (type 0).
#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/BencEntity.h"

// The token reader interface.
class IBencParser {
 public:
  virtual ~IBencParser();
  virtual BencTokenKind NextToken(const char** start, size_t* length) = 0;
};

// Tokens over the byte range [cur, end), which it does not own. The cursor
// only moves forward and never passes end.
class BencParser : public IBencParser {
 public:
  BencParser() = default;
  BencParser(const char* begin, const char* finish) : cur(begin), end(finish) {}

  // One token: its kind, and for strings and integers the bytes it holds
  // (start and length). Invalid strings give Error with a null start.
  BencTokenKind NextToken(const char** start, size_t* length) override;
  // The integer body at the cursor (just after the "i"): the bytes up to
  // the first "e" or the end; the cursor moves past the "e".
  const char* ReadIntBody(size_t* length);
  // The string at the cursor (on its first length digit), or null when the
  // head is malformed, the length exceeds what is left or INT_MAX.
  const char* ReadStringHead(size_t* length);

  const char* cur = nullptr;
  const char* end = nullptr;
};

// A token reader that also finds the complete bencode text of the first
// value following a string equal to keyName, while its caller draws the
// tokens: afterwards [spanStart, spanEnd) is that value. Any string token
// counts as a candidate key; it matches when it equals keyName byte for
// byte, length included.
class KeySpanParser : public BencParser {
 public:
  KeySpanParser(const char* begin, const char* finish, const char* key, size_t keyLen)
      : BencParser(begin, finish), keyName(key), keyLength(keyLen) {}

  BencTokenKind NextToken(const char** start, size_t* length) override;

  int32_t depth = 0;
  int32_t targetDepth = 0;
  const char* spanStart = nullptr;
  const char* spanEnd = nullptr;
  const char* lastString = nullptr;
  size_t lastStringLength = 0;
  const char* keyName = nullptr;
  size_t keyLength = 0;
};

// Appends the bencode form of value to out (no terminator). Types 0, 7, 8,
// 0xFE and unknown codes write nothing; dictionary keys are written whole,
// NUL bytes included.
void SerializeBencode(ByteBuffer& out, const BencEntity& value);
// The bencode form in one malloc'd block (free it with free), or null with
// length 0 when nothing was written or memory ran out.
char* SerializeBencodeToBuffer(const BencEntity& value, size_t* outLength);

// Parses one top-level list or dictionary from the reader's cursor. Bytes
// after it are not read; the cursor stands just after its final "e".
bool ParseBencode(BencEntity& out, BencParser& reader, BencEntity::AllocRegime& regime);
// Parses [begin, end) with owned copies; answers the cursor after the value,
// or null on failure.
const char* ParseBencodeRange(const char* begin, BencEntity& out, const char* end);
// True when the bytes are exactly one list or dictionary. When bytes follow
// the value, out still holds it.
bool ParseBencodeWhole(const char* data, size_t length, BencEntity& out);
