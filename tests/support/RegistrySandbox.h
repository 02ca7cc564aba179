// Registry fixture. A test names the keys it is going to touch (under
// HKCU or HKLM, in the native, 64-bit or 32-bit view); the sandbox saves
// each key's whole subtree first and puts it back as it was when it goes
// away: values and subkeys the test added are removed, changed ones are
// restored, and a key that did not exist is deleted. It also hands out
// throwaway keys of its own that are deleted afterwards.
//
// Tests that use it write the real registry of the test prefix: mark them
// `// test-lock: registry` so that they do not race each other.
#pragma once

#include <windows.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vantrel::test {

// Registry views, as the REGSAM bits that select them.
enum class RegistryView : REGSAM {
  Native = 0,
  View64 = KEY_WOW64_64KEY,
  View32 = KEY_WOW64_32KEY,
};

// The view this program's own architecture writes machine-wide rows in,
// and the view of the other architecture.
#ifdef _WIN64
inline constexpr RegistryView kOwnView = RegistryView::View64;
inline constexpr RegistryView kOtherView = RegistryView::View32;
#else
inline constexpr RegistryView kOwnView = RegistryView::View32;
inline constexpr RegistryView kOtherView = RegistryView::View64;
#endif

// What a key holds: its values (name -> text; values that are not REG_SZ
// show as "<type N>") and the names of its subkeys.
struct RegistryKeyContent {
  std::map<std::wstring, std::wstring> values;
  std::set<std::wstring> subkeys;
};
inline bool operator==(const RegistryKeyContent& a, const RegistryKeyContent& b) {
  return a.values == b.values && a.subkeys == b.subkeys;
}

class RegistrySandbox {
 public:
  RegistrySandbox();
  ~RegistrySandbox();  // Restores everything preserved, newest first.
  RegistrySandbox(const RegistrySandbox&) = delete;
  RegistrySandbox& operator=(const RegistrySandbox&) = delete;

  // Saves root\subkey (whole subtree, or its absence) for restoring.
  // Preserving a key again, or a key inside one already preserved, does
  // nothing more.
  bool Preserve(HKEY root, const std::wstring& subkey, RegistryView view = RegistryView::Native);
  // Preserve, then delete the key, so that the test starts without it.
  bool PreserveAndDelete(HKEY root, const std::wstring& subkey,
                         RegistryView view = RegistryView::Native);

  // A fresh, empty key "Software\VantrelTest\<pid>-<n>" under HKCU (in its
  // single view), deleted with its contents by the destructor.
  std::wstring ScratchKey();

  // Writers; each preserves the key first when it lies outside everything
  // already preserved. True on success.
  bool SetDword(HKEY root, const std::wstring& subkey, const wchar_t* name, DWORD value,
                RegistryView view = RegistryView::Native);
  bool SetQword(HKEY root, const std::wstring& subkey, const wchar_t* name, uint64_t value,
                RegistryView view = RegistryView::Native);
  bool SetString(HKEY root, const std::wstring& subkey, const wchar_t* name,
                 const std::wstring& value, RegistryView view = RegistryView::Native);
  bool SetValue(HKEY root, const std::wstring& subkey, const wchar_t* name, DWORD type,
                const void* data, DWORD size, RegistryView view = RegistryView::Native);
  bool DeleteValue(HKEY root, const std::wstring& subkey, const wchar_t* name,
                   RegistryView view = RegistryView::Native);
  bool DeleteKey(HKEY root, const std::wstring& subkey, RegistryView view = RegistryView::Native);

  // Gives the existing key root\subkey an access list that refuses every
  // write and delete under it to everyone (a deny ACE for Everyone before
  // an allow: what a standard user meets under HKEY_LOCAL_MACHINE on
  // Windows, and what Wine enforces). The key's own access list is put
  // back first thing when the sandbox goes away, before any key is
  // restored. True when the list was set.
  bool RefuseWrites(HKEY root, const std::wstring& subkey, RegistryView view = RegistryView::Native);
  // Puts back every access list that RefuseWrites changed, newest first;
  // true when every one was put back.
  bool RestoreAccessLists();

  // Readers, usable without preserving anything.
  static bool KeyExists(HKEY root, const std::wstring& subkey,
                        RegistryView view = RegistryView::Native);
  static std::optional<DWORD> GetDword(HKEY root, const std::wstring& subkey,
                                       const wchar_t* name,
                                       RegistryView view = RegistryView::Native);
  static std::optional<std::wstring> GetString(HKEY root, const std::wstring& subkey,
                                               const wchar_t* name,
                                               RegistryView view = RegistryView::Native);
  // The values and subkey names of a key; nullopt when it does not exist.
  static std::optional<RegistryKeyContent> ReadKey(HKEY root, const std::wstring& subkey,
                                                   RegistryView view = RegistryView::Native);
  // When the key was last written (created, or a value set), as a FILETIME
  // count; nullopt when it does not exist.
  static std::optional<uint64_t> LastWriteTime(HKEY root, const std::wstring& subkey,
                                               RegistryView view = RegistryView::Native);
  // Deletes a key with all its subkeys and values in one view; true when the
  // key is gone afterwards (also when it never existed).
  static bool DeleteTree(HKEY root, const std::wstring& subkey, RegistryView view);

  struct Snapshot;

 private:
  bool Covered(HKEY root, const std::wstring& subkey, RegistryView view) const;

  struct AccessList {
    HKEY root;
    std::wstring path;
    RegistryView view;
    std::vector<BYTE> descriptor;  // the key's own, self-relative
  };

  std::vector<std::unique_ptr<Snapshot>> saved_;
  std::vector<AccessList> accessLists_;
  std::vector<std::wstring> scratch_;
  unsigned scratchCount_ = 0;
};

// Keys as they stand at one moment, each under a name of the caller's
// choosing (nullopt: not there), and when each was last written: what a
// registration that fails must leave as it found.
struct RegistryKeysState {
  std::map<std::wstring, std::optional<RegistryKeyContent>> keys;
  std::map<std::wstring, std::optional<uint64_t>> written;

  void Add(const std::wstring& name, HKEY root, const std::wstring& subkey, RegistryView view);
};

// Every key of before is in after with the same values and subkeys (the
// times of last write are left to the caller).
void ExpectSameKeys(const RegistryKeysState& after, const RegistryKeysState& before);

}  // namespace vantrel::test
