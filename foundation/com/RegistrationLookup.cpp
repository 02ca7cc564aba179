// Registry look-ups and changes of the registration writer and removers,
// and the journal that undoes a failed install (see RegistrationLookup.h).
// Registry results are Win32 error codes, turned into this unit's answers
// where each call is made.
#include "foundation/com/RegistrationLookup.h"

#include <utility>
#include <vector>

namespace {

constexpr wchar_t kClassesClsid[] = L"Software\\Classes\\CLSID\\";

bool SameText(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                              static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

std::wstring ServerKey(const std::wstring& clsid) {
  return kClassesClsid + clsid + L"\\InprocServer32";
}

// The path of the key above key; empty for a key right below the root.
std::wstring ParentKey(const std::wstring& key) {
  const size_t cut = key.rfind(L'\\');
  return cut == std::wstring::npos ? std::wstring() : key.substr(0, cut);
}

struct SavedValue {
  std::wstring name;
  DWORD type = REG_NONE;
  std::vector<BYTE> data;
};

// One value of an open key; nullopt when it is not there or cannot be read.
std::optional<SavedValue> ReadValue(HKEY key, const std::wstring& name) {
  SavedValue value;
  value.name = name;
  DWORD bytes = 0;
  if (RegQueryValueExW(key, name.c_str(), nullptr, &value.type, nullptr, &bytes) != ERROR_SUCCESS)
    return std::nullopt;
  value.data.resize(bytes);
  if (RegQueryValueExW(key, name.c_str(), nullptr, &value.type, value.data.data(), &bytes) !=
      ERROR_SUCCESS)
    return std::nullopt;
  value.data.resize(bytes);
  return value;
}

// Every value of root\key; empty when the key cannot be read.
std::vector<SavedValue> ReadValues(HKEY root, const std::wstring& key) {
  std::vector<SavedValue> values;
  RegistryKeyOwner owner;
  if (RegOpenKeyExW(root, key.c_str(), 0, KEY_QUERY_VALUE, &owner.key) != ERROR_SUCCESS)
    return values;
  DWORD count = 0;
  DWORD longestName = 0;
  if (RegQueryInfoKeyW(owner.key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count,
                       &longestName, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
    return values;
  std::vector<wchar_t> name(longestName + 1);
  for (DWORD i = 0; i < count; ++i) {
    DWORD length = static_cast<DWORD>(name.size());
    if (RegEnumValueW(owner.key, i, name.data(), &length, nullptr, nullptr, nullptr, nullptr) !=
        ERROR_SUCCESS)
      break;
    if (std::optional<SavedValue> value = ReadValue(owner.key, std::wstring(name.data(), length)))
      values.push_back(std::move(*value));
  }
  return values;
}

LSTATUS SetSavedValue(HKEY key, const SavedValue& value) {
  return RegSetValueExW(key, value.name.c_str(), 0, value.type, value.data.data(),
                        static_cast<DWORD>(value.data.size()));
}

}  // namespace

// ---------------------------------------------------------------------------
// The journal of one install

struct RegistryJournal::Change {
  enum class Kind { MadeKey, DeletedKey, WroteValue, DeletedValue };
  Change(Kind k, HKEY r, std::wstring path) : kind(k), root(r), key(std::move(path)) {}
  Kind kind;
  HKEY root;
  std::wstring key;
  // WroteValue and DeletedValue: the value as it was before (name only
  // when there was none); DeletedKey: the key's values.
  bool had = false;
  SavedValue before;
  std::vector<SavedValue> values;
};

namespace {

// The changes of the install under way, if any (see RegistrationLookup.h:
// one install at a time, on the installer's thread).
std::vector<RegistryJournal::Change>* openChanges = nullptr;

void Record(RegistryJournal::Change change) {
  if (openChanges) openChanges->push_back(std::move(change));
}

}  // namespace

RegistryJournal::RegistryJournal() { openChanges = &changes_; }

RegistryJournal::~RegistryJournal() {
  if (openChanges == &changes_) openChanges = nullptr;
}

void RegistryJournal::Undo() {
  if (openChanges == &changes_) openChanges = nullptr;
  // Results are not examined: each change is put back as far as the
  // registry lets it; one that cannot be does not keep the others back.
  for (auto change = changes_.rbegin(); change != changes_.rend(); ++change) {
    switch (change->kind) {
      case Change::Kind::MadeKey:
        RegDeleteKeyW(change->root, change->key.c_str());
        break;
      case Change::Kind::DeletedKey: {
        RegistryKeyOwner owner;
        if (RegCreateKeyExW(change->root, change->key.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                            KEY_SET_VALUE, nullptr, &owner.key, nullptr) != ERROR_SUCCESS)
          break;
        for (const SavedValue& value : change->values) SetSavedValue(owner.key, value);
        break;
      }
      case Change::Kind::WroteValue:
      case Change::Kind::DeletedValue: {
        RegistryKeyOwner owner;
        if (RegOpenKeyExW(change->root, change->key.c_str(), 0, KEY_SET_VALUE, &owner.key) !=
            ERROR_SUCCESS)
          break;
        if (change->had)
          SetSavedValue(owner.key, change->before);
        else
          RegDeleteValueW(owner.key, change->before.name.c_str());
        break;
      }
    }
  }
  changes_.clear();
}

bool MayWriteKey(HKEY root, const std::wstring& key) {
  for (std::wstring path = key;; path = ParentKey(path)) {
    RegistryKeyOwner owner;
    const REGSAM access = path == key ? KEY_SET_VALUE : KEY_CREATE_SUB_KEY;
    const LSTATUS status = RegOpenKeyExW(root, path.c_str(), 0, access, &owner.key);
    if (status == ERROR_ACCESS_DENIED) return false;
    // A key that opens, or one that fails otherwise (a name the registry
    // refuses, say), leaves the answer to the write.
    if (status != ERROR_FILE_NOT_FOUND || path.empty()) return true;
  }
}

LSTATUS WriteRegistryValue(HKEY root, const std::wstring& key, const std::wstring& name,
                           DWORD type, const BYTE* data, DWORD bytes) {
  RegistryJournal::Change wrote{RegistryJournal::Change::Kind::WroteValue, root, key};
  wrote.before.name = name;
  if (openChanges) {
    // The keys that the create is about to make, nearest the root first,
    // so that the undo deletes the deepest first.
    std::vector<std::wstring> missing;
    for (std::wstring path = key; !path.empty(); path = ParentKey(path)) {
      RegistryKeyOwner owner;
      const LSTATUS status = RegOpenKeyExW(root, path.c_str(), 0, KEY_QUERY_VALUE, &owner.key);
      if (status == ERROR_SUCCESS && path == key) {
        if (std::optional<SavedValue> value = ReadValue(owner.key, name)) {
          wrote.had = true;
          wrote.before = std::move(*value);
        }
      }
      if (status != ERROR_FILE_NOT_FOUND) break;
      missing.push_back(path);
    }
    for (auto path = missing.rbegin(); path != missing.rend(); ++path)
      Record(RegistryJournal::Change(RegistryJournal::Change::Kind::MadeKey, root, *path));
  }
  RegistryKeyOwner owner;
  LSTATUS status = RegCreateKeyExW(root, key.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                   KEY_WRITE, nullptr, &owner.key, nullptr);
  if (status != ERROR_SUCCESS) return status;
  Record(std::move(wrote));
  return RegSetValueExW(owner.key, name.c_str(), 0, type, data, bytes);
}

LSTATUS DeleteRegistryKey(HKEY root, const std::wstring& key) {
  // The key has no subkeys when the delete succeeds: its values are all
  // that an undo needs to make it again.
  std::vector<SavedValue> values;
  if (openChanges) values = ReadValues(root, key);
  const LSTATUS status = RegDeleteKeyW(root, key.c_str());
  if (status == ERROR_SUCCESS) {
    RegistryJournal::Change deleted{RegistryJournal::Change::Kind::DeletedKey, root, key};
    deleted.values = std::move(values);
    Record(std::move(deleted));
  }
  return status;
}

void DeleteEmptyKeysUpTo(HKEY root, const std::wstring& handlerKey, const std::wstring& topKey) {
  for (std::wstring path = ParentKey(handlerKey);
       path.size() >= topKey.size() && path.compare(0, topKey.size(), topKey) == 0;
       path = ParentKey(path)) {
    RegistryKeyOwner owner;
    const LSTATUS status = RegOpenKeyExW(root, path.c_str(), 0, KEY_QUERY_VALUE, &owner.key);
    if (status == ERROR_SUCCESS) {
      DWORD subkeys = 0;
      DWORD values = 0;
      if (RegQueryInfoKeyW(owner.key, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr,
                           &values, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS ||
          subkeys != 0 || values != 0)
        return;
      RegCloseKey(owner.key);
      owner.key = nullptr;
      // RegDeleteKeyW refuses a key that has gained a subkey meanwhile.
      if (DeleteRegistryKey(root, path) != ERROR_SUCCESS) return;
    } else if (status != ERROR_FILE_NOT_FOUND) {
      return;
    }
  }
}

REGSAM OtherRegistryView() { return sizeof(void*) == 8 ? KEY_WOW64_32KEY : KEY_WOW64_64KEY; }

std::optional<std::wstring> ReadDefaultText(HKEY root, const std::wstring& key, REGSAM view) {
  RegistryKeyOwner owner;
  if (RegOpenKeyExW(root, key.c_str(), 0, KEY_QUERY_VALUE | view, &owner.key) != ERROR_SUCCESS)
    return std::nullopt;
  DWORD type = 0;
  DWORD bytes = 0;
  if (RegQueryValueExW(owner.key, nullptr, nullptr, &type, nullptr, &bytes) != ERROR_SUCCESS ||
      type != REG_SZ)
    return std::nullopt;
  // Room for a terminating null that the stored text may lack.
  std::wstring text(bytes / sizeof(wchar_t) + 1, L'\0');
  bytes = static_cast<DWORD>(text.size() * sizeof(wchar_t));
  if (RegQueryValueExW(owner.key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(&text[0]),
                       &bytes) != ERROR_SUCCESS ||
      type != REG_SZ)
    return std::nullopt;
  text.resize(bytes / sizeof(wchar_t));
  const size_t end = text.find(L'\0');
  if (end != std::wstring::npos) text.resize(end);
  return text;
}

bool ClassRegistered(HKEY root, const std::wstring& clsid, REGSAM view) {
  RegistryKeyOwner owner;
  return RegOpenKeyExW(root, ServerKey(clsid).c_str(), 0, KEY_QUERY_VALUE | view, &owner.key) ==
         ERROR_SUCCESS;
}

bool ClassServedBy(HKEY root, const std::wstring& clsid, const std::wstring& dllPath) {
  const std::optional<std::wstring> server = ReadDefaultText(root, ServerKey(clsid));
  return server && SameText(*server, dllPath);
}

void DeleteSharedHandlerKey(HKEY root, const std::wstring& key, const std::wstring& clsid) {
  const std::optional<std::wstring> named = ReadDefaultText(root, key);
  if (!named || !SameText(*named, clsid)) return;
  if (ClassRegistered(root, clsid, OtherRegistryView())) return;
  DeleteRegistryKey(root, key);
}

bool DeleteMarkAndFindOthers(HKEY root, const std::wstring& key, const std::wstring& mark) {
  RegistryKeyOwner owner;
  if (RegOpenKeyExW(root, key.c_str(), 0, KEY_QUERY_VALUE | KEY_SET_VALUE, &owner.key) ==
      ERROR_SUCCESS) {
    if (!mark.empty()) {
      RegistryJournal::Change deleted{RegistryJournal::Change::Kind::DeletedValue, root, key};
      if (std::optional<SavedValue> value = ReadValue(owner.key, mark)) {
        deleted.had = true;
        deleted.before = std::move(*value);
      }
      if (RegDeleteValueW(owner.key, mark.c_str()) == ERROR_SUCCESS && deleted.had)
        Record(std::move(deleted));
    }
  } else if (RegOpenKeyExW(root, key.c_str(), 0, KEY_QUERY_VALUE, &owner.key) != ERROR_SUCCESS) {
    // A key this process may read but not change still tells whether
    // others rely on it; one it cannot open at all is taken as missing.
    owner.key = nullptr;
    return false;
  }
  DWORD values = 0;
  DWORD longestName = 0;
  if (RegQueryInfoKeyW(owner.key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values,
                       &longestName, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
    return true;
  std::vector<wchar_t> name(longestName + 1);
  for (DWORD i = 0; i < values; ++i) {
    DWORD length = static_cast<DWORD>(name.size());
    const LSTATUS status =
        RegEnumValueW(owner.key, i, name.data(), &length, nullptr, nullptr, nullptr, nullptr);
    if (status == ERROR_NO_MORE_ITEMS) break;
    if (status != ERROR_SUCCESS || length > 0) return true;
  }
  return false;
}
