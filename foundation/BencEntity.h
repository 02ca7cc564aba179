// The in-memory form of bencode values: every command message sent to the
// application's pipe and every metadata record read from a sync folder's
// streams is a BencEntity. An entity is a tagged 64-bit payload: the integer
// itself, or an owning pointer to the record of its type (byte string,
// list, dictionary, generated list). Entities are moved, never copied;
// every setter releases what the entity held before.
//
// Dictionaries keep their keys in BencKeyLess order, which is also the
// order the writer emits them in.
//
// Nesting: nothing in this unit recurses per level (clearing walks a heap
// work list), and the reader refuses values nested deeper than
// kBencMaxDepth. Code that walks a value recursively (the text dump) should
// stop descending at that same depth.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>

#include "foundation/Strings.h"

// Type codes of a BencEntity. Any other code reads as holding nothing.
enum class BencType : uint8_t {
  None = 0,
  Int = 1,            // 32-bit integer, sign-extended into the payload
  Int64 = 2,          // 64-bit integer
  String = 3,         // owning pointer to a ByteBuffer
  List = 4,           // owning pointer to a BencList
  Dict = 5,           // owning pointer to a BencDict
  GeneratedList = 6,  // owning pointer to a BencGeneratedList
  Unused = 7,
  IntText = 8,        // owning pointer to a ByteBuffer of decimal digits
  Bool = 0xFE,        // payload non-zero: true; known only to the text dump
};

// Token codes of the bencode reader (see Bencode.h).
enum class BencTokenKind : int {
  Error = 0,       // a byte that begins no token, or a bad string
  Integer = 1,     // "i" body "e": the body
  String = 2,      // length ":" bytes: the bytes
  ListStart = 3,   // "l"
  DictStart = 4,   // "d"
  End = 5,         // "e"
  EndOfInput = 6,  // cursor at the end
};

// Deepest nesting of lists and dictionaries (the outermost container counts
// as 1) that the reader accepts. The system's own records are at most three
// levels deep; the bound keeps hostile input from taking unbounded memory
// and gives recursive walkers a safe limit.
constexpr size_t kBencMaxDepth = 256;

// A bencode byte string, dictionary key or serializer output: a GrowBuffer
// of bytes that may borrow its bytes instead of owning them. A borrowed
// buffer never frees or resizes its bytes; appending to one first makes an
// owned copy.
struct ByteBuffer : GrowBuffer {
  bool borrowed = false;

  ByteBuffer() = default;
  ByteBuffer(ByteBuffer&& other) noexcept;
  ByteBuffer& operator=(ByteBuffer&& other) noexcept;
  ~ByteBuffer();

  // A new heap buffer holding an owned copy of length bytes (capacity
  // max(16, length + 1), a NUL after the content). Null for a negative
  // length or when memory runs out.
  static ByteBuffer* MakeFromBytes(const char* bytes, int length);
  // A view of bytes that someone else owns (capacity = length).
  static ByteBuffer Borrow(const char* bytes, size_t length);

  // Replaces the content by an owned copy (capacity max(16, length + 1),
  // NUL after the content).
  bool AssignCopy(const char* bytes, size_t length);
  // The copy a dictionary keeps of a key: borrowed stays borrowed (same
  // bytes), owned gets its own copy.
  bool AssignKeyCopy(const ByteBuffer& source);
  // Turns a borrowed buffer into an owned copy of the same bytes.
  bool EnsureOwned();

  bool AppendBytes(const void* bytes, size_t n);
  bool AppendCString(const char* text);
  // Hands out the bytes as a heap block of at least 16 bytes (no
  // terminator added); null when empty. The buffer is empty afterwards.
  char* TakeData(size_t* outLength);
};

// Dictionary key order: the bytes compared as strncmp compares them over the
// shorter length (a NUL held by both ends the comparison as equal), then the
// shorter key first.
struct BencKeyLess {
  bool operator()(const ByteBuffer& a, const ByteBuffer& b) const;
};

class BencEntity;

// Payload of type 4. items is one realloc'd block; [0, count) are live.
struct BencList {
  BencEntity* items = nullptr;
  uint64_t capacity = 0;
  uint64_t count = 0;

  // Constructs an empty item after the last one, doubling the block first
  // when it is full; nullptr (list unchanged) when memory runs out.
  BencEntity* AddEmptyItem();
};

// Payload of type 5: pairs in key order. A key never appears twice.
struct BencDict;
// Payload of type 6: items produced on demand by a callback.
struct BencGeneratedList;

// Produces item `index` of a generated list into *out (which is empty).
using BencItemCallback = void (*)(void* user, uint64_t index, BencEntity* out);

class BencEntity {
 public:
  // How the reader makes the buffers of keys and strings.
  class AllocRegime {
   public:
    virtual ~AllocRegime();
    // A key buffer; the reader takes it into the dictionary and then
    // deletes the object. Null fails the parse.
    virtual ByteBuffer* AllocKey(const char* bytes, int length) = 0;
    // The payload of a string (or integer-as-text) entity. A borrowed
    // buffer points into the input, which must then outlive the value.
    virtual ByteBuffer* AllocString(const char* bytes, int length) = 0;
    // True: integers are kept as their digits (type 8).
    virtual bool KeepIntegersAsText();
  };

  // Owned copies of every key and string; integers as numbers.
  class AllocateMemRegime : public virtual AllocRegime {
   public:
    ByteBuffer* AllocKey(const char* bytes, int length) override;
    ByteBuffer* AllocString(const char* bytes, int length) override;
  };

  int64_t payload = 0;
  BencType type = BencType::None;

  BencEntity() noexcept = default;
  BencEntity(BencEntity&& other) noexcept { MoveFrom(other); }
  BencEntity& operator=(BencEntity&& other) noexcept {
    if (this != &other) MoveFrom(other);
    return *this;
  }
  BencEntity(const BencEntity&) = delete;
  BencEntity& operator=(const BencEntity&) = delete;
  ~BencEntity() { Clear(); }

  // Releases this, then takes other's type and payload; other becomes empty.
  void MoveFrom(BencEntity& other) noexcept;
  // Releases the payload (whatever its depth) and sets type 0.
  void Clear() noexcept;

  BencType GetType() const { return type; }
  bool IsInt() const { return type == BencType::Int || type == BencType::Int64; }
  bool IsString() const { return type == BencType::String; }
  bool IsList() const { return type == BencType::List; }
  bool IsDict() const { return type == BencType::Dict; }

  // Payload records, or null when the entity is of another type.
  // GetStringBuffer answers for types 3 and 8.
  ByteBuffer* GetStringBuffer() const;
  BencList* GetList() const;
  BencDict* GetDict() const;
  BencGeneratedList* GetGenerated() const;
  bool GetBool() const { return payload != 0; }

  // Integers.
  void SetInt(int32_t value);
  void SetInt64(int64_t value);
  void SetInt64FromText(const char* text);
  void SetBool(bool value);
  int32_t GetInt() const;
  int64_t GetInt64() const;

  // New empty containers and strings (false when memory runs out; the
  // entity is then empty).
  bool SetEmptyList();
  bool SetEmptyDict();
  bool SetBytes(const char* bytes, size_t length);
  // A list whose count items come from callback; user is not owned.
  bool SetGeneratedList(BencItemCallback callback, void* user, uint64_t count);
  // Fills the entity from one reader token (defined with the reader).
  bool SetFromToken(BencTokenKind kind, const char* start, size_t length, AllocRegime& regime);

  // Dictionary access. Lookups answer null / 0 for non-dictionaries and
  // missing keys.
  BencEntity* Lookup(const char* key) const;
  BencEntity* LookupKey(const ByteBuffer& key) const;
  int32_t GetIntByKey(const char* key) const;
  int64_t GetStatus() const;
  std::wstring GetOwner() const;
  // Moves value in under key unless the key is present; then the stored
  // value stays and value is cleared. Answers the stored value (null when
  // this is not a dictionary or memory runs out; value is cleared then).
  BencEntity* Insert(const char* key, BencEntity& value);
  // The same with a key buffer, copied as a dictionary copies keys (or
  // moved in when keyIsTemporary). *inserted tells whether value went in.
  BencEntity* InsertKey(ByteBuffer& key, BencEntity& value, bool* inserted, bool keyIsTemporary);
  BencEntity* AddInt(const char* key, int32_t value);
  BencEntity* AddPath(const wchar_t* path);
  BencEntity* AddFilesList();

  // Lists. Append needs a list (answers null and clears item otherwise).
  BencEntity* Append(BencEntity& item);
  BencEntity* AppendWideString(const wchar_t* text);
  // Items of a list or generated list; 0 / null for any other type and for
  // an index out of range. A generated item stays valid until the next
  // call with another index.
  uint64_t GetListCount() const;
  BencEntity* GetListItem(uint64_t index) const;

  // Strings.
  void SetUtf8FromWide(const wchar_t* text);
  std::wstring GetWideString() const;

 private:
  template <typename T>
  T* Record() const {
    return reinterpret_cast<T*>(static_cast<uintptr_t>(static_cast<uint64_t>(payload)));
  }
  template <typename T>
  void SetRecord(BencType newType, T* record) {
    payload = static_cast<int64_t>(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(record)));
    type = newType;
  }
};

static_assert(sizeof(BencEntity) == 16, "an entity is a 64-bit payload and a type code");

struct BencDict {
  using Map = std::map<ByteBuffer, BencEntity, BencKeyLess>;
  Map entries;
  size_t Count() const { return entries.size(); }
};

struct BencGeneratedList {
  BencItemCallback callback = nullptr;
  void* user = nullptr;
  uint64_t cachedIndex = UINT64_MAX;  // no valid index while cached is empty
  BencEntity cached;
  uint64_t count = 0;
};

// One command message: created as an empty dictionary.
class BencodedDict : public BencEntity {
 public:
  BencodedDict() { SetEmptyDict(); }
  BencodedDict(BencodedDict&& other) noexcept : BencEntity(std::move(other)) {}
  BencodedDict& operator=(BencodedDict&& other) noexcept {
    MoveFrom(other);
    return *this;
  }
};
