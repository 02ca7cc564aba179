// Registry fixture: subtree snapshots taken before a test writes, and put
// back afterwards by deleting the key and rebuilding it from the snapshot
// in the same registry view.
#include "support/RegistrySandbox.h"

#include <sddl.h>

#include <gtest/gtest.h>

#include <cwctype>

namespace vantrel::test {

// Lets tests change the registry and undoes it on destruction. Each writing method first calls
// Preserve, which copies the subtree into a Snapshot unless an earlier snapshot or a scratch key
// already covers it; the destructor restores access lists, then deletes and rebuilds the saved
// subtrees, then removes the scratch keys. Reading helpers take no snapshot, and every open passes
// the registry view, so that a key is saved, changed and restored in the same view.
// RegistryKeysState uses the same readers to compare keys before and after an action.
struct RegistrySandbox::Snapshot {
  struct Value {
    std::wstring name;
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
  };
  HKEY root = nullptr;
  // Set only in the snapshot that Preserve makes; children are known by the name stored beside
  // them. For a key that was missing, this may be a parent of the key asked for.
  std::wstring path;
  RegistryView view = RegistryView::Native;
  // False means that the restore only deletes and rebuilds nothing.
  bool existed = false;
  std::vector<Value> values;
  std::vector<std::pair<std::wstring, std::unique_ptr<Snapshot>>> children;
};

namespace {

REGSAM ViewBits(RegistryView view) { return static_cast<REGSAM>(view); }

// What the readers ask for: KEY_READ without READ_CONTROL, which a key
// whose access list refuses writes refuses too (KEY_WRITE holds it).
constexpr REGSAM kReadAccess = KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS;

// Closes its handle at the end of the scope, so early returns need no cleanup.
struct Key {
  HKEY h = nullptr;
  ~Key() {
    if (h != nullptr) RegCloseKey(h);
  }
};

std::wstring Lower(const std::wstring& s) {
  std::wstring r = s;
  for (auto& c : r) c = static_cast<wchar_t>(towlower(c));
  return r;
}

// Reads a key's values and subkeys, recursively. False when the key exists
// but cannot be read whole.
bool Capture(HKEY key, RegistrySandbox::Snapshot& into, RegistryView view) {
  into.existed = true;
  DWORD subkeys = 0, maxSubkey = 0, values = 0, maxName = 0, maxData = 0;
  if (RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subkeys, &maxSubkey, nullptr, &values,
                       &maxName, &maxData, nullptr, nullptr) != ERROR_SUCCESS) {
    return false;
  }
  for (DWORD i = 0; i < values; ++i) {
    // The maximum lengths from RegQueryInfoKeyW leave out the terminating NUL, hence the one extra
    // character.
    std::wstring name(maxName + 1, L'\0');
    DWORD nameLength = maxName + 1;
    RegistrySandbox::Snapshot::Value value;
    // The extra byte keeps the buffer non-empty even when all values are empty; the resize below
    // cuts it to the stored size.
    value.data.resize(maxData + 1);
    DWORD size = maxData + 1;
    if (RegEnumValueW(key, i, &name[0], &nameLength, nullptr, &value.type, value.data.data(),
                      &size) != ERROR_SUCCESS) {
      return false;
    }
    name.resize(nameLength);
    value.name = name;
    value.data.resize(size);
    into.values.push_back(std::move(value));
  }
  for (DWORD i = 0; i < subkeys; ++i) {
    std::wstring name(maxSubkey + 1, L'\0');
    DWORD nameLength = maxSubkey + 1;
    if (RegEnumKeyExW(key, i, &name[0], &nameLength, nullptr, nullptr, nullptr, nullptr) !=
        ERROR_SUCCESS) {
      return false;
    }
    name.resize(nameLength);
    Key child;
    if (RegOpenKeyExW(key, name.c_str(), 0, KEY_READ | ViewBits(view), &child.h) !=
        ERROR_SUCCESS) {
      return false;
    }
    auto snapshot = std::make_unique<RegistrySandbox::Snapshot>();
    // A subkey that cannot be read fails the whole capture, so Preserve never stores a partial
    // copy that a restore would then treat as complete.
    if (!Capture(child.h, *snapshot, view)) return false;
    into.children.emplace_back(name, std::move(snapshot));
  }
  return true;
}

// True when path is key itself or lies below it (names compare without case).
bool IsInside(const std::wstring& path, const std::wstring& key) {
  const std::wstring p = Lower(path);
  const std::wstring k = Lower(key);
  // The backslash check keeps siblings apart: Software\Foobar begins with Software\Foo, but the
  // character at index 12 is b, so it is not inside.
  return p == k || (p.size() > k.size() && p.compare(0, k.size(), k) == 0 && p[k.size()] == L'\\');
}

// At the top level name is a whole path below the root, and RegCreateKeyExW creates missing
// parents; in the recursion it is a single subkey name.
void Rebuild(HKEY parent, const std::wstring& name, const RegistrySandbox::Snapshot& snapshot,
             RegistryView view) {
  Key key;
  if (RegCreateKeyExW(parent, name.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | ViewBits(view),
                      nullptr, &key.h, nullptr) != ERROR_SUCCESS) {
    return;
  }
  for (const auto& value : snapshot.values) {
    RegSetValueExW(key.h, value.name.c_str(), 0, value.type, value.data.data(),
                   static_cast<DWORD>(value.data.size()));
  }
  for (const auto& child : snapshot.children) Rebuild(key.h, child.first, *child.second, view);
}

}  // namespace

RegistrySandbox::RegistrySandbox() = default;

// Access lists come first, since a key that refuses writes could be neither deleted nor rebuilt.
// Snapshots are undone newest first: if A\B was saved, changed, and then A was saved, the copy of
// A holds the changed B. Restoring A first and A\B second ends with the original B.
RegistrySandbox::~RegistrySandbox() {
  RestoreAccessLists();
  for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
    const Snapshot& snapshot = **it;
    DeleteTree(snapshot.root, snapshot.path, snapshot.view);
    if (snapshot.existed) Rebuild(snapshot.root, snapshot.path, snapshot, snapshot.view);
  }
  for (auto it = scratch_.rbegin(); it != scratch_.rend(); ++it) {
    DeleteTree(HKEY_CURRENT_USER, *it, RegistryView::Native);
  }
  // Leave no empty parent behind.
  RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\VantrelTest");
}

// A covered key must not be captured again, because the later copy would already hold the test's
// changes. Scratch keys count as covered because they are deleted whole at the end.
bool RegistrySandbox::Covered(HKEY root, const std::wstring& subkey, RegistryView view) const {
  for (const auto& s : saved_) {
    if (s->root == root && s->view == view && IsInside(subkey, s->path)) return true;
  }
  for (const auto& s : scratch_) {
    if (root == HKEY_CURRENT_USER && IsInside(subkey, s)) return true;
  }
  return false;
}

// Must succeed before the first write to the key. A false result means nothing was recorded, and
// the callers then leave the key alone.
bool RegistrySandbox::Preserve(HKEY root, const std::wstring& subkey, RegistryView view) {
  if (Covered(root, subkey, view)) return true;
  auto snapshot = std::make_unique<Snapshot>();
  snapshot->root = root;
  snapshot->path = subkey;
  snapshot->view = view;
  Key key;
  LONG status = RegOpenKeyExW(root, subkey.c_str(), 0, KEY_READ | ViewBits(view), &key.h);
  if (status == ERROR_SUCCESS) {
    if (!Capture(key.h, *snapshot, view)) return false;
  } else if (status == ERROR_FILE_NOT_FOUND) {
    // Writing would create the missing parents too: the topmost missing one
    // is what has to go again.
    for (size_t cut = 0; (cut = subkey.find(L'\\', cut + 1)) != std::wstring::npos;) {
      // With only Software present, a request for Software\A\B tests Software, then Software\A,
      // and records Software\A. If only the last part is missing, no cut matches and the full path
      // stays.
      if (!KeyExists(root, subkey.substr(0, cut), view)) {
        snapshot->path = subkey.substr(0, cut);
        break;
      }
    }
  } else {
    return false;
  }
  saved_.push_back(std::move(snapshot));
  return true;
}

// The && makes sure that nothing is deleted unless the snapshot was stored.
bool RegistrySandbox::PreserveAndDelete(HKEY root, const std::wstring& subkey,
                                        RegistryView view) {
  return Preserve(root, subkey, view) && DeleteTree(root, subkey, view);
}

std::wstring RegistrySandbox::ScratchKey() {
  std::wstring path = L"Software\\VantrelTest\\" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                      std::to_wstring(++scratchCount_);
  // Process ids are reused, so a key of the same name may remain from an earlier run; the caller
  // must get an empty one.
  DeleteTree(HKEY_CURRENT_USER, path, RegistryView::Native);
  Key key;
  RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key.h,
                  nullptr);
  // Registering the path makes Covered true for it and everything below, so later writes there
  // take no snapshot.
  scratch_.push_back(path);
  return path;
}

bool RegistrySandbox::SetValue(HKEY root, const std::wstring& subkey, const wchar_t* name,
                               DWORD type, const void* data, DWORD size, RegistryView view) {
  if (!Preserve(root, subkey, view)) return false;
  Key key;
  if (RegCreateKeyExW(root, subkey.c_str(), 0, nullptr, 0, KEY_SET_VALUE | ViewBits(view),
                      nullptr, &key.h, nullptr) != ERROR_SUCCESS) {
    return false;
  }
  return RegSetValueExW(key.h, name, 0, type, static_cast<const BYTE*>(data), size) ==
         ERROR_SUCCESS;
}

bool RegistrySandbox::SetDword(HKEY root, const std::wstring& subkey, const wchar_t* name,
                               DWORD value, RegistryView view) {
  return SetValue(root, subkey, name, REG_DWORD, &value, sizeof value, view);
}

bool RegistrySandbox::SetQword(HKEY root, const std::wstring& subkey, const wchar_t* name,
                               uint64_t value, RegistryView view) {
  return SetValue(root, subkey, name, REG_QWORD, &value, sizeof value, view);
}

bool RegistrySandbox::SetString(HKEY root, const std::wstring& subkey, const wchar_t* name,
                                const std::wstring& value, RegistryView view) {
  // The stored size counts the terminator in bytes: three characters give (3 + 1) * 2 = 8.
  return SetValue(root, subkey, name, REG_SZ, value.c_str(),
                  static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)), view);
}

bool RegistrySandbox::DeleteValue(HKEY root, const std::wstring& subkey, const wchar_t* name,
                                  RegistryView view) {
  if (!Preserve(root, subkey, view)) return false;
  Key key;
  LONG status = RegOpenKeyExW(root, subkey.c_str(), 0, KEY_SET_VALUE | ViewBits(view), &key.h);
  // A missing key or value counts as success, since the value is absent either way.
  if (status == ERROR_FILE_NOT_FOUND) return true;
  if (status != ERROR_SUCCESS) return false;
  status = RegDeleteValueW(key.h, name);
  return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND;
}

bool RegistrySandbox::DeleteKey(HKEY root, const std::wstring& subkey, RegistryView view) {
  return PreserveAndDelete(root, subkey, view);
}

// Saves and replaces only the access list; it does not snapshot the key's values or subkeys.
bool RegistrySandbox::RefuseWrites(HKEY root, const std::wstring& subkey, RegistryView view) {
  Key key;
  if (RegOpenKeyExW(root, subkey.c_str(), 0, READ_CONTROL | WRITE_DAC | ViewBits(view), &key.h) !=
      ERROR_SUCCESS)
    return false;
  AccessList saved{root, subkey, view, {}};
  DWORD bytes = 0;
  // The first call only asks for the size; it leaves bytes at the length the second call needs.
  RegGetKeySecurity(key.h, DACL_SECURITY_INFORMATION, nullptr, &bytes);
  saved.descriptor.resize(bytes);
  if (bytes == 0 || RegGetKeySecurity(key.h, DACL_SECURITY_INFORMATION, saved.descriptor.data(),
                                      &bytes) != ERROR_SUCCESS)
    return false;
  PSECURITY_DESCRIPTOR refusing = nullptr;
  // The deny entry stands before the allow entry because entries are checked in order: everyone is
  // refused KEY_WRITE and DELETE, then granted the rest.
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:(D;;KWSD;;;WD)(A;;KA;;;WD)",
                                                            SDDL_REVISION_1, &refusing, nullptr))
    return false;
  const LSTATUS status = RegSetKeySecurity(key.h, DACL_SECURITY_INFORMATION, refusing);
  LocalFree(refusing);
  if (status != ERROR_SUCCESS) return false;
  // Recorded only once the new list is in place, so RestoreAccessLists touches only keys that were
  // really changed.
  accessLists_.push_back(std::move(saved));
  return true;
}

bool RegistrySandbox::RestoreAccessLists() {
  bool all = true;
  // Newest first, so that a key refused twice ends with the list it had at the start.
  for (auto it = accessLists_.rbegin(); it != accessLists_.rend(); ++it) {
    Key key;
    // The refusing list denies writes, not WRITE_DAC.
    all = RegOpenKeyExW(it->root, it->path.c_str(), 0, WRITE_DAC | ViewBits(it->view), &key.h) ==
              ERROR_SUCCESS &&
          RegSetKeySecurity(key.h, DACL_SECURITY_INFORMATION, it->descriptor.data()) ==
              ERROR_SUCCESS &&
          all;
  }
  // Cleared even after a failure, so a second call, such as the destructor's, does not try the
  // same entries again.
  accessLists_.clear();
  return all;
}

std::optional<uint64_t> RegistrySandbox::LastWriteTime(HKEY root, const std::wstring& subkey,
                                                       RegistryView view) {
  Key key;
  if (RegOpenKeyExW(root, subkey.c_str(), 0, KEY_QUERY_VALUE | ViewBits(view), &key.h) !=
      ERROR_SUCCESS)
    return std::nullopt;
  FILETIME written{};
  if (RegQueryInfoKeyW(key.h, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                       nullptr, nullptr, nullptr, &written) != ERROR_SUCCESS)
    return std::nullopt;
  // Joins the two halves into one 64-bit count: high 1 and low 2 give 4294967298.
  return (static_cast<uint64_t>(written.dwHighDateTime) << 32) | written.dwLowDateTime;
}

// Asks only for the read rights that a key refused by RefuseWrites still grants, so such a key is
// still found.
bool RegistrySandbox::KeyExists(HKEY root, const std::wstring& subkey, RegistryView view) {
  Key key;
  return RegOpenKeyExW(root, subkey.c_str(), 0, kReadAccess | ViewBits(view), &key.h) ==
         ERROR_SUCCESS;
}

// Returns nullopt when the key cannot be opened, which differs from an existing key with no
// content.
std::optional<RegistryKeyContent> RegistrySandbox::ReadKey(HKEY root, const std::wstring& subkey,
                                                          RegistryView view) {
  Key key;
  if (RegOpenKeyExW(root, subkey.c_str(), 0, kReadAccess | ViewBits(view), &key.h) != ERROR_SUCCESS)
    return std::nullopt;
  RegistryKeyContent content;
  for (DWORD i = 0;; ++i) {
    wchar_t name[16384];
    DWORD nameLength = 16384;
    DWORD type = 0;
    BYTE data[4096];
    // Room kept for a terminator the stored text may lack.
    DWORD size = sizeof(data) - sizeof(wchar_t);
    if (RegEnumValueW(key.h, i, name, &nameLength, nullptr, &type, data, &size) != ERROR_SUCCESS)
      break;
    // The size is at most 4094, so both zero bytes fit in the 4096-byte buffer.
    data[size] = data[size + 1] = 0;
    // Only REG_SZ keeps its text; other types keep just their number, so a REG_DWORD of any value
    // reads as <type 4>.
    content.values[std::wstring(name, nameLength)] =
        type == REG_SZ ? std::wstring(reinterpret_cast<const wchar_t*>(data))
                       : L"<type " + std::to_wstring(type) + L">";
  }
  for (DWORD i = 0;; ++i) {
    wchar_t name[256];
    DWORD nameLength = 256;
    if (RegEnumKeyExW(key.h, i, name, &nameLength, nullptr, nullptr, nullptr, nullptr) !=
        ERROR_SUCCESS)
      break;
    content.subkeys.insert(std::wstring(name, nameLength));
  }
  return content;
}

std::optional<DWORD> RegistrySandbox::GetDword(HKEY root, const std::wstring& subkey,
                                               const wchar_t* name, RegistryView view) {
  Key key;
  if (RegOpenKeyExW(root, subkey.c_str(), 0, kReadAccess | ViewBits(view), &key.h) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  DWORD type = 0, data = 0, size = sizeof data;
  // The size check also rejects a REG_DWORD stored with fewer than four bytes, which would fill
  // data only in part.
  if (RegQueryValueExW(key.h, name, nullptr, &type, reinterpret_cast<BYTE*>(&data), &size) !=
          ERROR_SUCCESS ||
      type != REG_DWORD || size != sizeof data) {
    return std::nullopt;
  }
  return data;
}

std::optional<std::wstring> RegistrySandbox::GetString(HKEY root, const std::wstring& subkey,
                                                       const wchar_t* name, RegistryView view) {
  Key key;
  if (RegOpenKeyExW(root, subkey.c_str(), 0, kReadAccess | ViewBits(view), &key.h) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  DWORD type = 0, size = 0;
  if (RegQueryValueExW(key.h, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
      (type != REG_SZ && type != REG_EXPAND_SZ)) {
    return std::nullopt;
  }
  // One spare character holds a terminator that the stored text may lack, and makes up for an odd
  // byte count: 7 bytes give 3 + 1 characters, room for 8.
  std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
  if (RegQueryValueExW(key.h, name, nullptr, &type, reinterpret_cast<BYTE*>(&text[0]), &size) !=
      ERROR_SUCCESS) {
    return std::nullopt;
  }
  // Cuts at the first NUL within the stored size: abc gives length 3 whether stored as 8 bytes
  // with its terminator or as 6 without.
  text.resize(wcsnlen(text.c_str(), size / sizeof(wchar_t)));
  return text;
}

// Deletes depth first, because RegDeleteKeyExW refuses a key that still has subkeys. A missing key
// counts as deleted.
bool RegistrySandbox::DeleteTree(HKEY root, const std::wstring& subkey, RegistryView view) {
  {
    // The enclosing block closes this handle before the key itself is deleted; a deleted key
    // lingers until its last handle is closed.
    Key key;
    LONG status = RegOpenKeyExW(root, subkey.c_str(), 0, KEY_ALL_ACCESS | ViewBits(view), &key.h);
    if (status == ERROR_FILE_NOT_FOUND) return true;
    if (status != ERROR_SUCCESS) return false;
    // Subkeys first, one by one, so that each is opened in the same view.
    for (;;) {
      wchar_t name[256];
      DWORD length = 256;
      // Index 0 each time, since deleting a subkey moves the next one up.
      if (RegEnumKeyExW(key.h, 0, name, &length, nullptr, nullptr, nullptr, nullptr) !=
          ERROR_SUCCESS) {
        break;
      }
      // Giving up here also ends the loop, which would otherwise meet the same undeletable subkey
      // at index 0 again.
      if (!DeleteTree(root, subkey + L"\\" + name, view)) return false;
    }
  }
  LONG status = RegDeleteKeyExW(root, subkey.c_str(), ViewBits(view), 0);
  return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND;
}

// Stores nullopt for a key that cannot be opened, so absence is recorded too; adding the same name
// again replaces the entry.
void RegistryKeysState::Add(const std::wstring& name, HKEY root, const std::wstring& subkey,
                            RegistryView view) {
  keys[name] = RegistrySandbox::ReadKey(root, subkey, view);
  written[name] = RegistrySandbox::LastWriteTime(root, subkey, view);
}

// Goes by the names in before, so a name present only in after is not looked at, and the written
// times are not compared.
void ExpectSameKeys(const RegistryKeysState& after, const RegistryKeysState& before) {
  for (const auto& [name, content] : before.keys) {
    SCOPED_TRACE(testing::Message() << "key " << name);
    const auto found = after.keys.find(name);
    ASSERT_NE(found, after.keys.end());
    // Both must be present or both absent. The ASSERT leaves the function on a mismatch, so the
    // dereferences below are reached only when both hold content.
    ASSERT_EQ(found->second.has_value(), content.has_value());
    if (!content) continue;
    EXPECT_EQ(found->second->values, content->values);
    EXPECT_EQ(found->second->subkeys, content->subkeys);
  }
}

}  // namespace vantrel::test
