// The registration of ShellOverlayExt: its table of rows for the shared
// writer and its remover (the per-DLL part of Registration.h).
//
// The shell reads the overlay identifiers from HKEY_LOCAL_MACHINE only, so
// the identifier keys always go there. The classes follow the settings
// root: a machine-wide registration (DllInstall with "S") puts them under
// HKEY_LOCAL_MACHINE beside the identifiers; a per-user one puts them
// under the user's own HKEY_CURRENT_USER\Software\Classes. A per-user
// install lies in a folder that its user can write, and a class under
// HKEY_LOCAL_MACHINE would have every account's Explorer, and every
// elevated program with a file dialog, load a DLL that a standard user can
// replace. Under HKEY_CURRENT_USER only that user's own, non-elevated
// processes find the class (COM ignores per-user classes in elevated
// processes), and every other process passes over the identifier.
//
// One identifier key serves the machine-wide registration and every user's
// per-user one of the same version. A per-user registration therefore
// marks the identifier key with a value of its own, named by the user's
// security identifier and holding the registered DLL path; a removal takes
// away its own class and mark, and the identifier key only when no class
// under HKEY_LOCAL_MACHINE and no other user's mark is left, so that one
// user's removal never takes another's overlays away.
//
// The x86 build's rows land in the 32-bit view, where a 32-bit file dialog
// looks for them.
#include <shlobj.h>

#include <vector>

#include "foundation/Settings.h"
#include "foundation/Strings.h"
#include "foundation/com/ClassId.h"
#include "foundation/com/Registration.h"
#include "foundation/com/RegistrationLookup.h"
#include "foundation/strfmt.h"
#include "overlayext/OverlayNames.h"

namespace {

constexpr wchar_t kClassKey[] = L"CLSID\\%s";
constexpr wchar_t kServerKey[] = L"CLSID\\%s\\InprocServer32";

struct OverlayClass {
  ClsidIndex clsidIndex;
  const OverlayIdentifier* identifier;
};
const OverlayClass kOverlayClasses[] = {
    {kClsidIndexRWFolderOverlay, &ReadWriteOverlayIdentifier},
    {kClsidIndexROFolderOverlay, &ReadOnlyOverlayIdentifier},
    {kClsidIndexDoneOverlay, &DoneOverlayIdentifier},
};

bool IsMachineWide(HKEY root) { return root == HKEY_LOCAL_MACHINE; }

std::vector<RegistryRow> BuildRows(HKEY classesRoot, const std::wstring& dllPath,
                                   const std::wstring& userMark) {
  std::vector<RegistryRow> rows;
  for (const OverlayClass& overlay : kOverlayClasses) {
    const std::wstring clsid = ClsidStrings[overlay.clsidIndex];
    rows.push_back({classesRoot, ClassesPrefix + kClassKey, L"", REG_SZ, clsid,
                    overlay.identifier->name});
    rows.push_back({classesRoot, ClassesPrefix + kServerKey, L"", REG_SZ, clsid, dllPath});
    rows.push_back({classesRoot, ClassesPrefix + kServerKey, L"ThreadingModel", REG_SZ, clsid,
                    L"Apartment"});
    rows.push_back({HKEY_LOCAL_MACHINE, overlay.identifier->key, L"", REG_SZ, L"", clsid});
    if (!IsMachineWide(classesRoot) && !userMark.empty())
      rows.push_back({HKEY_LOCAL_MACHINE, overlay.identifier->key, userMark, REG_SZ, L"", dllPath});
  }
  rows.push_back({nullptr, L"", L"", 0, L"", L""});
  return rows;
}

// Server subkey first: RegDeleteKeyW removes only keys without subkeys.
void DeleteClass(HKEY root, const wchar_t* clsid) {
  DeleteRegistryKey(root, PrependClassesPrefix(FormatToStdWString(kServerKey, clsid)));
  DeleteRegistryKey(root, PrependClassesPrefix(FormatToStdWString(kClassKey, clsid)));
}

}  // namespace

const RegistryRow* GetRegistryTable() {
  const std::wstring dllPath = GetRegisteredDllPath();
  // Built on the first call only, for the settings root of that moment;
  // later calls get the same rows.
  static const std::vector<RegistryRow> rows =
      BuildRows(RegistryRoot, dllPath, IsMachineWide(RegistryRoot) ? L"" : CurrentUserSidText());
  return rows.data();
}

bool UninstallRegistration() {
  // The scope of the current settings root, as the menu's removal does.
  const bool machine = IsMachineWide(RegistryRoot);
  const std::wstring dllPath = GetRegisteredDllPath();
  const std::wstring userMark = machine ? L"" : CurrentUserSidText();
  // Results are not examined: keys that are missing or cannot be deleted
  // are passed over, so an uninstall always succeeds.
  for (const OverlayClass& overlay : kOverlayClasses) {
    const wchar_t* clsid = ClsidStrings[overlay.clsidIndex];
    if (machine) {
      DeleteClass(HKEY_LOCAL_MACHINE, clsid);
    } else {
      DeleteClass(HKEY_CURRENT_USER, clsid);
      // An earlier per-user registration put the class under
      // HKEY_LOCAL_MACHINE; it goes when it names this user's DLL. One
      // naming another DLL belongs to a machine-wide install and stays.
      if (ClassServedBy(HKEY_LOCAL_MACHINE, clsid, dllPath)) DeleteClass(HKEY_LOCAL_MACHINE, clsid);
    }
    const std::wstring& identifierKey = overlay.identifier->key;
    const bool othersMarked = DeleteMarkAndFindOthers(HKEY_LOCAL_MACHINE, identifierKey, userMark);
    if (!othersMarked && !ClassRegistered(HKEY_LOCAL_MACHINE, clsid))
      DeleteRegistryKey(HKEY_LOCAL_MACHINE, identifierKey);
  }
  SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, nullptr, nullptr);
  return true;
}
