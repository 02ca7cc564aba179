// Registry look-ups and changes of the registration writer and removers:
// what a removal reads before it deletes a key that another registration
// may still need, the changes themselves (recorded while an install is
// under way, so that a failed install can put the registry back as it
// was), and the owner of an open registry key that the registration units
// share.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

// Closes the key it holds with RegCloseKey.
struct RegistryKeyOwner {
  HKEY key = nullptr;
  RegistryKeyOwner() = default;
  RegistryKeyOwner(const RegistryKeyOwner&) = delete;
  RegistryKeyOwner& operator=(const RegistryKeyOwner&) = delete;
  ~RegistryKeyOwner() {
    if (key) RegCloseKey(key);
  }
};

// A class is looked for under root\Software\Classes\CLSID\<clsid>; view 0
// is the process's own registry view.
//
// Since Windows 7 the keys below Software\Classes other than CLSID (the
// handler keys of "*", "Directory" and the placeholder type among them) are
// one key for the 32-bit and the 64-bit view, while each view keeps its own
// CLSID. Both builds of a DLL name the same class identifier in such a key,
// each registering it in its own view.

// The view of the other build: the 32-bit view for the x64 build, the
// 64-bit view for the x86 build (on 32-bit Windows there is one view, and
// the flag changes nothing).
REGSAM OtherRegistryView();

// The REG_SZ default value of root\key in view; nullopt when the key or the
// value is missing or is no string.
std::optional<std::wstring> ReadDefaultText(HKEY root, const std::wstring& key, REGSAM view = 0);

// Whether the class has an InprocServer32 key under root in view.
bool ClassRegistered(HKEY root, const std::wstring& clsid, REGSAM view = 0);

// Whether the class's InprocServer32 under root, in the process's own view,
// names dllPath (case ignored, as Windows compares file names).
bool ClassServedBy(HKEY root, const std::wstring& clsid, const std::wstring& dllPath);

// Records every registry change that the functions below make, from its
// construction until its destruction, so that Undo can put each one back.
// An install is one such span: the removal of the earlier registration
// and the rows written after it. Registration runs on the installer's
// thread, one install at a time; while no journal is open nothing is
// recorded (a plain uninstall).
class RegistryJournal {
 public:
  RegistryJournal();
  ~RegistryJournal();
  RegistryJournal(const RegistryJournal&) = delete;
  RegistryJournal& operator=(const RegistryJournal&) = delete;

  // Puts back every recorded change, the newest first: values written get
  // their earlier data back or go again, keys made go again, keys and
  // values deleted come back with their values. The recording stops.
  void Undo();

  struct Change;

 private:
  std::vector<Change> changes_;
};

// Whether this process may write the value name of root\key in its own
// view, judged without changing anything: the key, when it exists, must
// open for setting values; otherwise the nearest key above it that exists
// must open for making subkeys. False only for a refusal (an access list,
// a root this process may not write); other failures are left to the
// write itself.
bool MayWriteKey(HKEY root, const std::wstring& key);

// Creates root\key (and the keys above it) in the process's own view and
// sets the value; ERROR_SUCCESS or the Win32 error of the step that
// failed.
LSTATUS WriteRegistryValue(HKEY root, const std::wstring& key, const std::wstring& name,
                           DWORD type, const BYTE* data, DWORD bytes);

// RegDeleteKeyW of root\key (a key without subkeys), the deletion
// recorded; the Win32 result.
LSTATUS DeleteRegistryKey(HKEY root, const std::wstring& key);

// Deletes the keys of a handler's path that are left empty (no value, no
// subkey), from the parent of handlerKey up to topKey ("...\shellex")
// included; stops at the first key that still holds something. The keys
// above topKey (the class or type key) stay.
void DeleteEmptyKeysUpTo(HKEY root, const std::wstring& handlerKey, const std::wstring& topKey);

// Deletes root\key, a key shared by both views that names a handler class,
// only while it still names this build's class: its default value is clsid
// and the other view registers no class under clsid (the other build still
// needs the key then). The caller removes its own class first. A key that a
// newer version has taken over names that version's class and stays.
void DeleteSharedHandlerKey(HKEY root, const std::wstring& key, const std::wstring& clsid);

// Marks of per-user registrations on a key that several of them share: a
// value named by the user's security identifier (CurrentUserSidText,
// foundation/Strings.h).
//
// Deletes the value mark (when mark is not empty) from root\key, in the
// process's own view, and answers whether another named value is left
// there. A key whose values cannot be listed answers true (keep it); a
// missing key false.
bool DeleteMarkAndFindOthers(HKEY root, const std::wstring& key, const std::wstring& mark);
