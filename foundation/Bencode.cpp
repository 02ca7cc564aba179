// Bencode writer and reader. Both walk values with an explicit heap stack,
// so neither the depth of a value nor hostile input can exhaust the thread's
// stack (Explorer's threads have little to spare). The reader checks every
// length against the bytes left before it moves its cursor.
#include "foundation/Bencode.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>

#include "foundation/strfmt.h"

IBencParser::~IBencParser() = default;

// ---------------------------------------------------------------------------
// Tokens

namespace {

constexpr uint64_t kMaxStringLength = static_cast<uint64_t>(INT_MAX);

// The token rules, shared by BencParser::NextToken and the parse steps
// (which must not go through the virtual interface).
inline BencTokenKind ReadToken(BencParser& p, const char** start, size_t* length) {
  *length = 0;
  *start = nullptr;
  if (p.cur == p.end) return BencTokenKind::EndOfInput;
  if (p.cur > p.end || p.cur == nullptr) return BencTokenKind::Error;
  const char c = *p.cur++;
  switch (c) {
    case 'i':
      *start = p.ReadIntBody(length);
      return BencTokenKind::Integer;
    case 'l':
      *start = p.cur;
      return BencTokenKind::ListStart;
    case 'd':
      *start = p.cur;
      return BencTokenKind::DictStart;
    case 'e':
      *start = p.cur;
      return BencTokenKind::End;
    default:
      break;
  }
  if (c >= '0' && c <= '9') {
    --p.cur;
    *start = p.ReadStringHead(length);
    return *start != nullptr ? BencTokenKind::String : BencTokenKind::Error;
  }
  return BencTokenKind::Error;
}

// The integer body as strtoll reads a NUL-terminated copy of it in base 10
// (white space, a sign, digits; out-of-range values saturate), without
// making the copy.
int64_t ParseDecimalBody(const char* p, size_t n) {
  const char* const stop = p + n;
  while (p < stop && (*p == ' ' || (*p >= '\t' && *p <= '\r'))) ++p;
  bool negative = false;
  if (p < stop && (*p == '+' || *p == '-')) {
    negative = *p == '-';
    ++p;
  }
  const uint64_t limit = negative ? (static_cast<uint64_t>(INT64_MAX) + 1) : static_cast<uint64_t>(INT64_MAX);
  uint64_t value = 0;
  for (; p < stop && *p >= '0' && *p <= '9'; ++p) {
    const unsigned digit = static_cast<unsigned>(*p - '0');
    if (value > (limit - digit) / 10) {
      value = limit;
      // Saturated: the remaining digits change nothing.
      while (p < stop && *p >= '0' && *p <= '9') ++p;
      break;
    }
    value = value * 10 + digit;
  }
  return negative ? static_cast<int64_t>(0 - value) : static_cast<int64_t>(value);
}

}  // namespace

const char* BencParser::ReadIntBody(size_t* length) {
  const char* body = cur;
  const size_t left = cur < end ? static_cast<size_t>(end - cur) : 0;
  const void* e = left != 0 ? memchr(cur, 'e', left) : nullptr;
  if (e != nullptr) {
    *length = static_cast<size_t>(static_cast<const char*>(e) - body);
    cur = static_cast<const char*>(e) + 1;
  } else {
    *length = left;
    cur = body + left;
  }
  return body;
}

const char* BencParser::ReadStringHead(size_t* length) {
  *length = 0;
  uint64_t value = 0;
  const char* p = cur;
  while (p < end) {
    const unsigned char c = static_cast<unsigned char>(*p++);
    if (c >= '0' && c <= '9') {
      // Past INT_MAX the value only has to stay too large: it stops
      // growing there, so it can never wrap round to a small length.
      if (value <= kMaxStringLength) value = value * 10 + (c - '0');
      continue;
    }
    if (c != ':') {
      cur = p;  // just after the offending byte
      return nullptr;
    }
    const uint64_t left = static_cast<uint64_t>(end - p);
    if (value > left || value > kMaxStringLength) {
      // The string would run past the input (or past what an int length
      // can carry): nothing is read, and the cursor stops at the end
      // rather than being moved beyond it.
      cur = end;
      return nullptr;
    }
    cur = p + value;
    *length = static_cast<size_t>(value);
    return p;
  }
  cur = end;  // the end came before the ":"
  return nullptr;
}

BencTokenKind BencParser::NextToken(const char** start, size_t* length) { return ReadToken(*this, start, length); }

BencTokenKind KeySpanParser::NextToken(const char** start, size_t* length) {
  const char* first = cur;
  const BencTokenKind kind = BencParser::NextToken(start, length);
  if (spanStart != nullptr && spanEnd != nullptr) return kind;
  // A candidate key matches when it is keyName, all of it and no more: a
  // key "ab" is not the key "a".
  const bool match = lastString != nullptr && spanStart == nullptr && lastStringLength == keyLength &&
                     (keyLength == 0 || memcmp(lastString, keyName, keyLength) == 0);
  switch (kind) {
    case BencTokenKind::Integer:
      if (match) {
        spanStart = *start - 1;
        spanEnd = cur;  // just after the closing "e" (or the end of input)
      }
      break;
    case BencTokenKind::String:
      if (match) {
        spanStart = first;
        spanEnd = *start + *length;
      }
      lastString = *start;
      lastStringLength = *length;
      break;
    case BencTokenKind::ListStart:
    case BencTokenKind::DictStart:
      if (match) {
        spanStart = *start - 1;
        targetDepth = depth;
      }
      ++depth;
      break;
    case BencTokenKind::End:
      --depth;
      if (targetDepth != 0 && spanStart != nullptr && spanEnd == nullptr && depth == targetDepth) spanEnd = *start;
      break;
    default:
      break;
  }
  return kind;
}

// ---------------------------------------------------------------------------
// Entities from tokens

bool BencEntity::SetFromToken(BencTokenKind kind, const char* start, size_t length, AllocRegime& regime) {
  switch (kind) {
    case BencTokenKind::Integer: {
      if (regime.KeepIntegersAsText()) {
        if (length > kMaxStringLength) return false;
        ByteBuffer* digits = regime.AllocString(start, static_cast<int>(length));
        if (digits == nullptr) return false;
        Clear();
        SetRecord(BencType::IntText, digits);
        return true;
      }
      SetInt64(ParseDecimalBody(start, length));
      return true;
    }
    case BencTokenKind::String: {
      // The policy takes an int: a longer length is refused, not cut.
      if (length > kMaxStringLength) return false;
      ByteBuffer* bytes = regime.AllocString(start, static_cast<int>(length));
      if (bytes == nullptr) return false;
      Clear();
      SetRecord(BencType::String, bytes);
      return true;
    }
    case BencTokenKind::ListStart:
      return SetEmptyList();
    case BencTokenKind::DictStart:
      return SetEmptyDict();
    default:
      return false;
  }
}

// ---------------------------------------------------------------------------
// Reader

namespace {

// Reads items into the list until a nested container (named in *child) or
// the list's "e".
bool ParseListStep(BencEntity& listEntity, BencParser& reader, BencEntity::AllocRegime& regime,
                   BencEntity** child) {
  BencList* list = listEntity.GetList();
  for (;;) {
    const char* start;
    size_t length;
    const BencTokenKind kind = ReadToken(reader, &start, &length);
    switch (kind) {
      case BencTokenKind::End:
        if (list->count != 0) {
          const uint64_t trimmed = list->count < GrowBuffer::kMinCapacity ? GrowBuffer::kMinCapacity : list->count;
          if (trimmed != list->capacity) {
            void* block = realloc(static_cast<void*>(list->items), static_cast<size_t>(trimmed) * sizeof(BencEntity));
            if (block != nullptr) {
              list->items = static_cast<BencEntity*>(block);
              list->capacity = trimmed;
            }
          }
        }
        return true;
      case BencTokenKind::Integer:
      case BencTokenKind::String:
      case BencTokenKind::ListStart:
      case BencTokenKind::DictStart: {
        BencEntity* item = list->AddEmptyItem();
        if (item == nullptr) return false;
        if (!item->SetFromToken(kind, start, length, regime)) return false;
        if (kind == BencTokenKind::ListStart || kind == BencTokenKind::DictStart) {
          *child = item;
          return true;
        }
        break;
      }
      default:
        // End of input inside the list, a byte that begins no token, or a
        // string running past the end: the list is not well formed, and
        // the whole parse fails as it does in a dictionary.
        return false;
    }
  }
}

// Reads pairs into the dictionary until a nested container value (named in
// *child) or the dictionary's "e".
bool ParseDictStep(BencEntity& dictEntity, BencParser& reader, BencEntity::AllocRegime& regime,
                   BencEntity** child) {
  for (;;) {
    const char* keyStart;
    size_t keyLength;
    const BencTokenKind keyKind = ReadToken(reader, &keyStart, &keyLength);
    if (keyKind == BencTokenKind::End) return true;
    if (keyKind != BencTokenKind::String) return false;

    const char* valueStart;
    size_t valueLength;
    const BencTokenKind valueKind = ReadToken(reader, &valueStart, &valueLength);
    if (valueKind == BencTokenKind::EndOfInput || valueKind == BencTokenKind::End ||
        valueKind == BencTokenKind::Error)
      return false;

    ByteBuffer* key = regime.AllocKey(keyStart, static_cast<int>(keyLength));
    if (key == nullptr) return false;
    BencEntity empty;
    bool inserted = false;
    // The policy's buffer is the reader's to dispose of: it moves into the
    // dictionary (a borrowed one stays borrowed) instead of being copied.
    BencEntity* value = dictEntity.InsertKey(*key, empty, &inserted, true);
    delete key;
    if (!inserted || value == nullptr) return false;  // duplicate key
    if (!value->SetFromToken(valueKind, valueStart, valueLength, regime)) return false;
    if (valueKind == BencTokenKind::ListStart || valueKind == BencTokenKind::DictStart) {
      *child = value;
      return true;
    }
  }
}

}  // namespace

bool ParseBencode(BencEntity& out, BencParser& reader, BencEntity::AllocRegime& regime) {
  out.Clear();
  const char* start;
  size_t length;
  const BencTokenKind kind = ReadToken(reader, &start, &length);
  if (kind != BencTokenKind::ListStart && kind != BencTokenKind::DictStart) return false;
  if (!out.SetFromToken(kind, start, length, regime)) return false;

  GrowBuffer stack;  // open containers, innermost last
  BencEntity* top = &out;
  if (!stack.Append(&top, 1, sizeof top)) {
    out.Clear();
    return false;
  }
  while (stack.length != 0) {
    memcpy(&top, stack.data + (stack.length - 1) * sizeof top, sizeof top);
    BencEntity* child = nullptr;
    const bool ok = top->IsList() ? ParseListStep(*top, reader, regime, &child)
                                  : ParseDictStep(*top, reader, regime, &child);
    if (!ok || (child != nullptr && (stack.length >= kBencMaxDepth || !stack.Append(&child, 1, sizeof child)))) {
      out.Clear();
      return false;
    }
    if (child == nullptr) stack.DropLast();
  }
  return true;
}

const char* ParseBencodeRange(const char* begin, BencEntity& out, const char* end) {
  BencEntity::AllocateMemRegime regime;
  BencParser parser(begin, end);
  return ParseBencode(out, parser, regime) ? parser.cur : nullptr;
}

bool ParseBencodeWhole(const char* data, size_t length, BencEntity& out) {
  if (data == nullptr) {
    out.Clear();
    return false;
  }
  const char* end = data + length;
  return ParseBencodeRange(data, out, end) == end;
}

// ---------------------------------------------------------------------------
// Writer

namespace {

bool IsContainer(BencType type) {
  return type == BencType::List || type == BencType::Dict || type == BencType::GeneratedList;
}

// A container being written, with how far it has got.
struct WriteFrame {
  const BencEntity* container;
  uint64_t index;                         // lists
  BencDict::Map::const_iterator next;     // dictionaries
};
static_assert(std::is_trivially_copyable<WriteFrame>::value, "frames live in a realloc'd block");

bool AppendFormatted(ByteBuffer& out, const char* format, uint64_t value) {
  char scratch[64];
  const int n = FormatToBufferA(scratch, sizeof scratch, format, value);
  return out.Append(scratch, static_cast<size_t>(n), 1);
}

bool WriteScalar(ByteBuffer& out, const BencEntity& value) {
  switch (value.type) {
    case BencType::Int:
    case BencType::Int64:
      return AppendFormatted(out, "i%Lde", static_cast<uint64_t>(value.payload));
    case BencType::String: {
      const ByteBuffer* bytes = value.GetStringBuffer();
      if (bytes == nullptr) return true;
      // Written as an unsigned 64-bit count: the same digits as "%d" for
      // every length the reader accepts, and never a negative length.
      return AppendFormatted(out, "%Lu:", bytes->length) && out.Append(bytes->data, bytes->length, 1);
    }
    default:
      return true;  // empty, integers as text, booleans: nothing on the wire
  }
}

bool OpenContainer(ByteBuffer& out, const BencEntity& value, GrowBuffer& frames) {
  WriteFrame frame{&value, 0, BencDict::Map::const_iterator()};
  // A container type without its record holds nothing to write.
  switch (value.type) {
    case BencType::Dict: {
      const BencDict* dict = value.GetDict();
      if (dict == nullptr) return true;
      frame.next = dict->entries.begin();
      break;
    }
    case BencType::List:
      if (value.GetList() == nullptr) return true;
      break;
    default:
      if (value.GetGenerated() == nullptr) return true;
      break;
  }
  return out.PushByte(value.type == BencType::Dict ? 'd' : 'l') && frames.Append(&frame, 1, sizeof frame);
}

bool SerializeInto(ByteBuffer& out, const BencEntity& value) {
  if (!out.EnsureOwned()) return false;
  if (!IsContainer(value.type)) return WriteScalar(out, value);
  GrowBuffer frames;
  if (!OpenContainer(out, value, frames)) return false;
  while (frames.length != 0) {
    WriteFrame* frame = reinterpret_cast<WriteFrame*>(frames.data) + (frames.length - 1);
    const BencEntity* item = nullptr;
    if (const BencDict* dict = frame->container->GetDict()) {
      if (frame->next == dict->entries.end()) {
        if (!out.PushByte('e')) return false;
        frames.DropLast();
        continue;
      }
      // Every byte of the key, NULs included: a key that the reader took
      // in must come back as the same key (cut at a NUL it could clash
      // with another key and make the message unreadable).
      const ByteBuffer& key = frame->next->first;
      if (!AppendFormatted(out, "%Lu:", key.length) || !out.Append(key.data, key.length, 1)) return false;
      item = &frame->next->second;
      ++frame->next;
    } else {
      if (frame->index >= frame->container->GetListCount()) {
        if (!out.PushByte('e')) return false;
        frames.DropLast();
        continue;
      }
      item = frame->container->GetListItem(frame->index++);
      if (item == nullptr) continue;
    }
    // frame may move once another container is pushed: not used below.
    if (IsContainer(item->type)) {
      if (!OpenContainer(out, *item, frames)) return false;
    } else if (!WriteScalar(out, *item)) {
      return false;
    }
  }
  return true;
}

}  // namespace

void SerializeBencode(ByteBuffer& out, const BencEntity& value) { SerializeInto(out, value); }

char* SerializeBencodeToBuffer(const BencEntity& value, size_t* outLength) {
  if (outLength != nullptr) *outLength = 0;
  ByteBuffer out;
  if (!out.Reserve(4096) || !SerializeInto(out, value)) return nullptr;
  return out.TakeData(outLength);
}
