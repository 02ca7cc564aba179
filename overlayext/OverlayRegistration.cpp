// The registration of ShellOverlayExt: its table of rows for the shared
// writer and its remover (the per-DLL part of Registration.h). The overlays
// are registered for the whole machine, under HKEY_LOCAL_MACHINE, whatever
// the settings root; the x86 build's rows land in the 32-bit view, where a
// 32-bit Explorer or file dialog looks for them.
#include <shlobj.h>

#include <vector>

#include "foundation/com/ClassId.h"
#include "foundation/com/Registration.h"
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

std::vector<RegistryRow> BuildRows(const std::wstring& dllPath) {
  std::vector<RegistryRow> rows;
  for (const OverlayClass& overlay : kOverlayClasses) {
    const std::wstring clsid = ClsidStrings[overlay.clsidIndex];
    rows.push_back({HKEY_LOCAL_MACHINE, ClassesPrefix + kClassKey, L"", REG_SZ, clsid,
                    overlay.identifier->name});
    rows.push_back({HKEY_LOCAL_MACHINE, ClassesPrefix + kServerKey, L"", REG_SZ, clsid, dllPath});
    rows.push_back({HKEY_LOCAL_MACHINE, ClassesPrefix + kServerKey, L"ThreadingModel", REG_SZ,
                    clsid, L"Apartment"});
    rows.push_back({HKEY_LOCAL_MACHINE, overlay.identifier->key, L"", REG_SZ, L"", clsid});
  }
  rows.push_back({nullptr, L"", L"", 0, L"", L""});
  return rows;
}

}  // namespace

const RegistryRow* GetRegistryTable() {
  const std::wstring dllPath = GetRegisteredDllPath();
  // Built on the first call only; later calls get the same rows.
  static const std::vector<RegistryRow> rows = BuildRows(dllPath);
  return rows.data();
}

bool UninstallRegistration() {
  for (const OverlayClass& overlay : kOverlayClasses) {
    const wchar_t* clsid = ClsidStrings[overlay.clsidIndex];
    // Results are not examined: keys that are missing or cannot be deleted
    // are passed over, so an uninstall always succeeds.
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, overlay.identifier->key.c_str());
    // The server subkey goes first: RegDeleteKeyW removes only keys
    // without subkeys.
    RegDeleteKeyW(HKEY_LOCAL_MACHINE,
                  PrependClassesPrefix(FormatToStdWString(kServerKey, clsid)).c_str());
    RegDeleteKeyW(HKEY_LOCAL_MACHINE,
                  PrependClassesPrefix(FormatToStdWString(kClassKey, clsid)).c_str());
  }
  SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, nullptr, nullptr);
  return true;
}
