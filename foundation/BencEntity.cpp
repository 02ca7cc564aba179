// Bencode values: the byte buffer, the key order, and the operations that
// build, query, move and release entities. Releasing a value walks a heap
// work list instead of recursing, so a value of any depth is released on a
// small, fixed amount of stack.
#include "foundation/BencEntity.h"

#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <iterator>
#include <tuple>

// ---------------------------------------------------------------------------
// ByteBuffer

ByteBuffer::ByteBuffer(ByteBuffer&& other) noexcept : GrowBuffer(std::move(other)), borrowed(other.borrowed) {
  // The flag moves with the pointer. Once the base has taken the block, a set flag on the source
  // would describe bytes it no longer holds.
  other.borrowed = false;
}

ByteBuffer& ByteBuffer::operator=(ByteBuffer&& other) noexcept {
  if (this != &other) {
    // Borrowed bytes are dropped before the base assignment runs, because the base treats whatever
    // this object holds as its own block to release.
    if (borrowed) {
      data = nullptr;
      capacity = 0;
      length = 0;
    }
    GrowBuffer::operator=(std::move(other));
    borrowed = other.borrowed;
    other.borrowed = false;
  }
  return *this;
}

ByteBuffer::~ByteBuffer() {
  // The bytes belong to someone else: forget them before the base frees.
  if (borrowed) {
    data = nullptr;
    capacity = 0;
    length = 0;
  }
}

// Returns a new buffer that owns a copy of the bytes, for the caller to delete. A negative length,
// a null pointer with a nonzero length, or lack of memory gives null; a zero length gives a valid
// empty buffer.
ByteBuffer* ByteBuffer::MakeFromBytes(const char* bytes, int length) {
  if (length < 0) return nullptr;
  ByteBuffer* buffer = new (std::nothrow) ByteBuffer();
  if (buffer == nullptr) return nullptr;
  if (!buffer->AssignCopy(bytes, static_cast<size_t>(length))) {
    delete buffer;
    return nullptr;
  }
  return buffer;
}

// Makes a view without copying. The bytes must outlive the view and every key shared from it
// through AssignKeyCopy, and they need no terminating NUL since the length is kept apart.
ByteBuffer ByteBuffer::Borrow(const char* bytes, size_t length) {
  ByteBuffer view;
  view.data = const_cast<char*>(bytes);  // a borrowed buffer never writes
  view.capacity = length;
  view.length = length;
  view.borrowed = true;
  return view;
}

// Replaces the contents with an owned, NUL-terminated copy. The length leaves the NUL out while
// the capacity counts it. On failure the old contents stay as they were, because nothing is
// touched until the new block exists.
bool ByteBuffer::AssignCopy(const char* bytes, size_t n) {
  // SIZE_MAX is refused because n + 1 would wrap to 0 and the block would be too small for the
  // copy.
  if (n == SIZE_MAX || (bytes == nullptr && n != 0)) return false;
  const size_t size = n + 1 < kMinCapacity ? kMinCapacity : n + 1;
  char* block = static_cast<char*>(malloc(size));
  if (block == nullptr) return false;
  // Copy before releasing: bytes may lie in the block being replaced.
  if (n != 0) memcpy(block, bytes, n);
  block[n] = '\0';
  // Only an owned block may be freed. This is also what lets EnsureOwned pass the buffer's own
  // borrowed bytes back in here.
  if (!borrowed) free(data);
  data = block;
  capacity = size;
  length = n;
  borrowed = false;
  return true;
}

// Copies an owned key, but shares the bytes of a borrowed one. A key shared this way stays valid
// only as long as the memory the source points to, so that memory must outlive the dictionary
// holding the key.
bool ByteBuffer::AssignKeyCopy(const ByteBuffer& source) {
  if (!source.borrowed) return AssignCopy(source.data, source.length);
  if (!borrowed) free(data);
  data = source.data;
  capacity = source.length;
  length = source.length;
  borrowed = true;
  return true;
}

// Turns a view into an owned copy and does nothing for a buffer that already owns its block. Code
// that grows, reallocates or hands out the block has to call this first, or it would act on
// someone else's memory.
bool ByteBuffer::EnsureOwned() { return !borrowed || AssignCopy(data, length); }

bool ByteBuffer::AppendBytes(const void* bytes, size_t n) { return EnsureOwned() && Append(bytes, n, 1); }

// A null text counts as nothing to append and succeeds.
bool ByteBuffer::AppendCString(const char* text) {
  return text == nullptr || AppendBytes(text, strlen(text));
}

// Hands the block to the caller, who releases it with free, and leaves this buffer empty. An empty
// buffer gives null and length 0, and so does a failed copy of borrowed bytes.
char* ByteBuffer::TakeData(size_t* outLength) {
  if (outLength != nullptr) *outLength = 0;
  if (length == 0) {
    if (borrowed) {
      data = nullptr;
      capacity = 0;
      borrowed = false;
    }
    Free();
    return nullptr;
  }
  // The caller frees the block: it must be ours.
  if (!EnsureOwned()) return nullptr;
  // The block is cut to the length alone once that reaches kMinCapacity, which can drop the NUL,
  // so callers must go by outLength and not look for a terminator.
  const size_t size = length < kMinCapacity ? kMinCapacity : length;
  char* block = static_cast<char*>(realloc(data, size));
  if (block == nullptr) block = data;  // the larger block is still good
  if (outLength != nullptr) *outLength = length;
  data = nullptr;
  capacity = 0;
  length = 0;
  return block;
}

// Orders keys by their bytes, which is the order of the dictionary's map. For "ab" and "abc" the
// first 2 bytes match, so the lengths decide: 2 < 3 puts "ab" first, and the reverse call gives
// false.
bool BencKeyLess::operator()(const ByteBuffer& a, const ByteBuffer& b) const {
  const size_t n = a.length < b.length ? a.length : b.length;
  const int order = n != 0 ? strncmp(a.data, b.data, n) : 0;
  if (order != 0) return order < 0;
  // Equal over the shorter length: the shorter key first. (Compared as
  // sizes; the same as a 32-bit difference for every key the reader can
  // make, and a strict order for any length.)
  return a.length < b.length;
}

// ---------------------------------------------------------------------------
// Allocation policies

BencEntity::AllocRegime::~AllocRegime() = default;

bool BencEntity::AllocRegime::KeepIntegersAsText() { return false; }

// Keys and strings alike become owned copies, so entities built under this policy do not depend on
// the input they were read from.
ByteBuffer* BencEntity::AllocateMemRegime::AllocKey(const char* bytes, int length) {
  return ByteBuffer::MakeFromBytes(bytes, length);
}

ByteBuffer* BencEntity::AllocateMemRegime::AllocString(const char* bytes, int length) {
  return ByteBuffer::MakeFromBytes(bytes, length);
}

// ---------------------------------------------------------------------------
// Release

namespace {

// The bits of an entity as kept on the release work list.
struct RawEntity {
  int64_t payload;
  BencType type;
};
static_assert(sizeof(RawEntity) <= GrowBuffer::kSlotSize, "work list slots hold an entity");

template <typename T>
T* PayloadRecord(int64_t payload) {
  return reinterpret_cast<T*>(static_cast<uintptr_t>(static_cast<uint64_t>(payload)));
}

bool IsContainer(BencType type) {
  return type == BencType::List || type == BencType::Dict || type == BencType::GeneratedList;
}

// Takes a child container out of its parent onto the work list, so that
// releasing it needs no recursion. Strings and scalars are released here.
void ReleaseChild(BencEntity& child, GrowBuffer& pending) {
  // A container is moved as raw bits and the child is reset to None, so the child's own
  // destruction afterwards finds nothing to release and the record is freed once, from the work
  // list.
  if (IsContainer(child.type)) {
    void* slot = pending.PushSlot();
    if (slot != nullptr) {
      const RawEntity raw{child.payload, child.type};
      memcpy(slot, &raw, sizeof raw);
      child.payload = 0;
      child.type = BencType::None;
      return;
    }
    // No memory for the work list: release this child in place (its own
    // children still go through a work list of their own).
  }
  child.Clear();
}

// Releases one payload record; its container children go to pending.
void ReleaseRecord(int64_t payload, BencType type, GrowBuffer& pending) {
  switch (type) {
    // IntText keeps its digits in a ByteBuffer just as String does, so both are released alike. A
    // null record is harmless to delete.
    case BencType::String:
    case BencType::IntText:
      delete PayloadRecord<ByteBuffer>(payload);
      break;
    case BencType::List: {
      BencList* list = PayloadRecord<BencList>(payload);
      if (list == nullptr) break;
      for (uint64_t i = 0; i < list->count; ++i) {
        ReleaseChild(list->items[i], pending);
        // The items were constructed in place inside a realloc block by AddEmptyItem, so each is
        // destroyed by hand and the block then goes back through free, not delete[].
        list->items[i].~BencEntity();
      }
      free(static_cast<void*>(list->items));
      delete list;
      break;
    }
    case BencType::Dict: {
      BencDict* dict = PayloadRecord<BencDict>(payload);
      if (dict == nullptr) break;
      for (auto& entry : dict->entries) ReleaseChild(entry.second, pending);
      delete dict;  // the keys go with their nodes
      break;
    }
    case BencType::GeneratedList: {
      BencGeneratedList* generated = PayloadRecord<BencGeneratedList>(payload);
      if (generated == nullptr) break;
      // The cached item is an ordinary entity and may itself be a container, so it takes the same
      // route as a list element.
      ReleaseChild(generated->cached, pending);
      delete generated;
      break;
    }
    default:
      break;  // no payload record
  }
}

}  // namespace

// Takes over other's value and leaves other as None. Since the bits are taken out before Clear, a
// list can be replaced by one of its own elements: the element's slot is already None when the old
// list is released. Moving onto itself changes nothing.
void BencEntity::MoveFrom(BencEntity& other) noexcept {
  if (&other == this) return;
  // Take other's bits first: other may live inside what this releases.
  const int64_t newPayload = other.payload;
  const BencType newType = other.type;
  other.payload = 0;
  other.type = BencType::None;
  Clear();
  payload = newPayload;
  type = newType;
}

// Releases the value and leaves None. For a list holding "x", a list and a dictionary, the first
// ReleaseRecord frees "x" and queues the two containers; the loop then takes the dictionary, the
// last one queued, and queues its own containers in turn until nothing is left.
void BencEntity::Clear() noexcept {
  const int64_t oldPayload = payload;
  const BencType oldType = type;
  payload = 0;
  type = BencType::None;
  // Scalars and strings have no children, so the buffer passed along stays unused.
  if (!IsContainer(oldType)) {
    GrowBuffer none;
    ReleaseRecord(oldPayload, oldType, none);
    return;
  }
  GrowBuffer pending;
  ReleaseRecord(oldPayload, oldType, pending);
  while (pending.length != 0) {
    RawEntity raw;
    // The slot is copied out and dropped before its record is released, because that release may
    // push children into the same slot or move the whole work list.
    memcpy(&raw, pending.data + (pending.length - 1) * GrowBuffer::kSlotSize, sizeof raw);
    pending.DropLast();
    ReleaseRecord(raw.payload, raw.type, pending);
  }
}

// ---------------------------------------------------------------------------
// Payload access and setters

ByteBuffer* BencEntity::GetStringBuffer() const {
  // Also answers for IntText, so a caller that needs a real string must check the type as well, as
  // SetUtf8FromWide does.
  return type == BencType::String || type == BencType::IntText ? Record<ByteBuffer>() : nullptr;
}

BencList* BencEntity::GetList() const { return type == BencType::List ? Record<BencList>() : nullptr; }

BencDict* BencEntity::GetDict() const { return type == BencType::Dict ? Record<BencDict>() : nullptr; }

BencGeneratedList* BencEntity::GetGenerated() const {
  return type == BencType::GeneratedList ? Record<BencGeneratedList>() : nullptr;
}

void BencEntity::SetInt(int32_t value) {
  Clear();
  payload = value;
  type = BencType::Int;
}

void BencEntity::SetInt64(int64_t value) {
  Clear();
  payload = value;
  type = BencType::Int64;
}

void BencEntity::SetInt64FromText(const char* text) {
  // The text is parsed before SetInt64 clears the old value, so it may point into this entity's
  // own buffer. Null text gives 0.
  SetInt64(text != nullptr ? strtoll(text, nullptr, 10) : 0);
}

void BencEntity::SetBool(bool value) {
  Clear();
  payload = value ? 1 : 0;
  type = BencType::Bool;
}

int32_t BencEntity::GetInt() const {
  // Keeps the low 32 bits of the payload: 4294967297 (2^32 + 1) reads as 1, and -1 stays -1. A
  // value that is not an integer reads as 0.
  return IsInt() ? static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(payload))) : 0;
}

int64_t BencEntity::GetInt64() const { return IsInt() ? payload : 0; }

bool BencEntity::SetEmptyList() {
  // The old value is released even when the allocation fails; the entity is then None, not the
  // previous value.
  BencList* list = new (std::nothrow) BencList();
  Clear();
  if (list == nullptr) return false;
  SetRecord(BencType::List, list);
  return true;
}

bool BencEntity::SetEmptyDict() {
  BencDict* dict = new (std::nothrow) BencDict();
  Clear();
  if (dict == nullptr) return false;
  SetRecord(BencType::Dict, dict);
  return true;
}

bool BencEntity::SetBytes(const char* bytes, size_t length) {
  ByteBuffer* buffer = new (std::nothrow) ByteBuffer();
  // The copy is made before Clear, so the bytes may come from this entity's present value.
  if (buffer != nullptr && !buffer->AssignCopy(bytes, length)) {
    delete buffer;
    buffer = nullptr;
  }
  Clear();
  if (buffer == nullptr) return false;
  SetRecord(BencType::String, buffer);
  return true;
}

bool BencEntity::SetGeneratedList(BencItemCallback callback, void* user, uint64_t count) {
  BencGeneratedList* generated = new (std::nothrow) BencGeneratedList();
  Clear();
  if (generated == nullptr) return false;
  generated->callback = callback;
  generated->user = user;
  generated->count = count;
  SetRecord(BencType::GeneratedList, generated);
  return true;
}

// ---------------------------------------------------------------------------
// Dictionaries

namespace {

enum class KeySource { CopyAsDictionary, CopyOwned, Move };

// Shared by Insert and InsertKey. The value is consumed on every path: moved into the dictionary,
// or cleared when there is no dictionary, the key exists or the key cannot be stored. A duplicate
// returns the existing entry with inserted false, so callers must not take a non-null result as
// proof that their value went in.
BencEntity* InsertPair(BencDict* dict, ByteBuffer& key, KeySource source, BencEntity& value, bool* inserted) {
  if (inserted != nullptr) *inserted = false;
  if (dict == nullptr) {
    value.Clear();
    return nullptr;
  }
  BencDict::Map& entries = dict->entries;
  // What the writer emits arrives in key order: a key after the last one
  // goes to the end without a search.
  auto at = entries.end();
  // With keys "a" and "c", adding "d" skips the search because "c" < "d". Adding "b" does search
  // and lands on "c", the first key not less than it.
  if (!entries.empty() && !BencKeyLess()(std::prev(at)->first, key)) at = entries.lower_bound(key);
  // The entry found is not less than the key; if the key is not less than the entry either, they
  // are equal. At end() there is nothing to compare.
  if (at != entries.end() && !BencKeyLess()(key, at->first)) {
    value.Clear();  // the first value stays
    return &at->second;
  }
  ByteBuffer stored;
  bool ok = true;
  switch (source) {
    case KeySource::Move:
      // The key is moved only here, after the duplicate test, so a rejected key stays intact with
      // its caller.
      stored = std::move(key);
      break;
    case KeySource::CopyOwned:
      ok = stored.AssignCopy(key.data, key.length);
      break;
    case KeySource::CopyAsDictionary:
      ok = stored.AssignKeyCopy(key);
      break;
  }
  if (!ok) {
    value.Clear();
    return nullptr;
  }
  // The position found above is the element the new key goes in front of, so the map can insert
  // there without searching again. The entry starts empty and receives the value by a move.
  at = entries.emplace_hint(at, std::piecewise_construct, std::forward_as_tuple(std::move(stored)),
                            std::forward_as_tuple());
  at->second.MoveFrom(value);
  if (inserted != nullptr) *inserted = true;
  return &at->second;
}

}  // namespace

BencEntity* BencEntity::LookupKey(const ByteBuffer& key) const {
  const BencDict* dict = GetDict();
  if (dict == nullptr) return nullptr;
  auto found = dict->entries.find(key);
  return found != dict->entries.end() ? const_cast<BencEntity*>(&found->second) : nullptr;
}

BencEntity* BencEntity::Lookup(const char* key) const {
  if (key == nullptr || GetDict() == nullptr) return nullptr;
  // The borrowed view lives only for the search, so a lookup allocates nothing for the key.
  return LookupKey(ByteBuffer::Borrow(key, strlen(key)));
}

int32_t BencEntity::GetIntByKey(const char* key) const {
  const BencEntity* value = Lookup(key);
  return value != nullptr ? value->GetInt() : 0;
}

// A missing status and a status of 0 both return 0.
int64_t BencEntity::GetStatus() const {
  const BencEntity* value = Lookup("kvx_status");
  return value != nullptr ? value->GetInt64() : 0;
}

std::wstring BencEntity::GetOwner() const {
  const BencEntity* value = Lookup("owner");
  // An owner entry that is not a string counts as no owner.
  return value != nullptr && value->IsString() ? value->GetWideString() : std::wstring();
}

// The key text is copied into an owned key, so it need not outlive the call. The value is used up
// whatever the result.
BencEntity* BencEntity::Insert(const char* key, BencEntity& value) {
  if (key == nullptr) {
    value.Clear();
    return nullptr;
  }
  ByteBuffer view = ByteBuffer::Borrow(key, strlen(key));
  return InsertPair(GetDict(), view, KeySource::CopyOwned, value, nullptr);
}

// A temporary key is moved into the dictionary when the pair is added. Otherwise the key is left
// alone and copied, or shared if it is borrowed, in which case its bytes must outlive the
// dictionary.
BencEntity* BencEntity::InsertKey(ByteBuffer& key, BencEntity& value, bool* inserted, bool keyIsTemporary) {
  return InsertPair(GetDict(), key, keyIsTemporary ? KeySource::Move : KeySource::CopyAsDictionary, value,
                    inserted);
}

// An existing entry is not overwritten: the result then points to the old value, not to this
// number.
BencEntity* BencEntity::AddInt(const char* key, int32_t value) {
  BencEntity item;
  item.SetInt(value);
  return Insert(key, item);
}

BencEntity* BencEntity::AddPath(const wchar_t* path) {
  BencEntity item;
  item.SetUtf8FromWide(path);
  return Insert("path", item);
}

BencEntity* BencEntity::AddFilesList() {
  BencEntity item;
  item.SetEmptyList();
  return Insert("files", item);
}

// ---------------------------------------------------------------------------
// Lists

BencEntity* BencEntity::Append(BencEntity& item) {
  BencList* list = GetList();
  // Held aside first: item may be an element of this very list, which the
  // growth below moves.
  BencEntity held(std::move(item));
  // The item has already been moved out of the caller's hands, so on failure it is released with
  // held and the caller is left with None.
  if (list == nullptr) return nullptr;
  BencEntity* stored = list->AddEmptyItem();
  if (stored == nullptr) return nullptr;
  stored->MoveFrom(held);
  return stored;
}

// Adds a None item at the end, or returns null with the list unchanged when memory runs out.
// Growth may move the block, so pointers to earlier items do not survive a call.
BencEntity* BencList::AddEmptyItem() {
  if (count >= capacity) {
    // Doubling keeps repeated appends cheap: a full list of 64 grows to 128. An empty list doubles
    // to 0, is raised to 1 and then to kMinCapacity.
    uint64_t grown = 2 * capacity;
    if (grown < count + 1) grown = count + 1;
    if (grown < GrowBuffer::kMinCapacity) grown = GrowBuffer::kMinCapacity;
    if (grown > SIZE_MAX / sizeof(BencEntity)) return nullptr;
    // Entities may be moved bitwise by realloc because each is just a type and a payload, with no
    // pointer to itself.
    void* block = realloc(static_cast<void*>(items), static_cast<size_t>(grown) * sizeof(BencEntity));
    if (block == nullptr) return nullptr;
    items = static_cast<BencEntity*>(block);
    capacity = grown;
  }
  BencEntity* item = new (&items[count]) BencEntity();
  ++count;
  return item;
}

BencEntity* BencEntity::AppendWideString(const wchar_t* text) {
  BencEntity item;
  item.SetUtf8FromWide(text);
  return Append(item);
}

uint64_t BencEntity::GetListCount() const {
  if (const BencList* list = GetList()) return list->count;
  if (const BencGeneratedList* generated = GetGenerated()) return generated->count;
  return 0;
}

// Returns null past the end or when this is no list. A generated list keeps one item at a time, so
// its pointer holds a given item only until a different index is asked for; asking for the same
// index again does not call the callback.
BencEntity* BencEntity::GetListItem(uint64_t index) const {
  if (BencList* list = GetList()) return index < list->count ? &list->items[index] : nullptr;
  BencGeneratedList* generated = GetGenerated();
  if (generated == nullptr || index >= generated->count) return nullptr;
  if (index != generated->cachedIndex) {
    generated->cachedIndex = index;
    // The previous item is released first, so without a callback the result is an empty entity and
    // not the item of another index.
    generated->cached.Clear();
    if (generated->callback != nullptr) generated->callback(generated->user, index, &generated->cached);
  }
  return &generated->cached;
}

// ---------------------------------------------------------------------------
// Strings

void BencEntity::SetUtf8FromWide(const wchar_t* text) {
  // An existing String record is reused. IntText has a buffer too, but is replaced so that the
  // type becomes String.
  if (GetStringBuffer() == nullptr || type != BencType::String) {
    ByteBuffer* fresh = new (std::nothrow) ByteBuffer();
    Clear();
    if (fresh == nullptr) return;
    SetRecord(BencType::String, fresh);
  }
  ByteBuffer* buffer = Record<ByteBuffer>();
  if (buffer->borrowed) {
    buffer->data = nullptr;
    buffer->borrowed = false;
  }
  // The old text goes before the conversion, so a null text or a failed conversion leaves an empty
  // string, not the former one.
  buffer->Free();
  if (text == nullptr) return;
  const int needed = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (needed <= 0) return;
  char* block = static_cast<char*>(malloc(static_cast<size_t>(needed)));
  if (block == nullptr) return;
  const int written = WideCharToMultiByte(CP_UTF8, 0, text, -1, block, needed, nullptr, nullptr);
  if (written <= 0) {
    free(block);
    return;
  }
  buffer->data = block;
  buffer->length = static_cast<size_t>(written - 1);  // the count includes the NUL
  buffer->capacity = buffer->length;
}

std::wstring BencEntity::GetWideString() const {
  // Only String is converted; IntText gives an empty result although it holds characters.
  if (type != BencType::String) return std::wstring();
  const ByteBuffer* buffer = Record<ByteBuffer>();
  if (buffer == nullptr) return std::wstring();
  return AdoptWideString(MultiByteToWideAlloc(0, buffer->data, buffer->length, nullptr));
}
