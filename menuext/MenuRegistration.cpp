// The registration table and remover of ShellMenuExt (see
// MenuRegistration.h). The table is built once per process, from the
// settings root of its first use; the remover works on the current root.
#include "menuext/MenuRegistration.h"

#include <shlobj.h>

#include <initializer_list>
#include <vector>

#include "foundation/LogFile.h"
#include "foundation/Settings.h"
#include "foundation/com/ClassId.h"
#include "foundation/com/Registration.h"
#include "foundation/com/RegistrationLookup.h"
#include "foundation/strfmt.h"

namespace {

constexpr wchar_t kProductName[] = L"Vantrel Sync";
constexpr wchar_t kAllFilesMenuKey[] = L"Software\\Classes\\*\\shellex\\ContextMenuHandlers\\";
constexpr wchar_t kDirectoryMenuKey[] =
    L"Software\\Classes\\Directory\\shellex\\ContextMenuHandlers\\";
constexpr wchar_t kIconHandlerKey[] = L"Software\\Classes\\Vantrel Sync\\shellex\\IconHandler";
// The "shellex" keys of the three handler paths: the highest keys that a
// removal deletes when it leaves them empty.
constexpr wchar_t kAllFilesShellex[] = L"Software\\Classes\\*\\shellex";
constexpr wchar_t kDirectoryShellex[] = L"Software\\Classes\\Directory\\shellex";
constexpr wchar_t kIconShellex[] = L"Software\\Classes\\Vantrel Sync\\shellex";
constexpr wchar_t kClassKey[] = L"Software\\Classes\\CLSID\\%s";
constexpr wchar_t kServerKey[] = L"Software\\Classes\\CLSID\\%s\\InprocServer32";
constexpr wchar_t kSettingsKey[] = L"Software\\Classes\\CLSID\\%s\\Settings";

std::vector<RegistryRow> BuildRows(HKEY root, const RegistrationInfo& info,
                                   const std::wstring& dllPath) {
  return {
      {root, kClassKey, L"", REG_SZ, info.menuClsid, info.handlerName},
      {root, kServerKey, L"", REG_SZ, info.menuClsid, dllPath},
      {root, kServerKey, L"ThreadingModel", REG_SZ, info.menuClsid, L"Apartment"},
      {root, info.allFilesMenuKey, L"", REG_SZ, L"", info.menuClsid},
      {root, info.directoryMenuKey, L"", REG_SZ, L"", info.menuClsid},
      {root, kClassKey, L"", REG_SZ, info.iconClsid, info.handlerName},
      {root, kServerKey, L"", REG_SZ, info.iconClsid, dllPath},
      {root, kServerKey, L"ThreadingModel", REG_SZ, info.iconClsid, L"Apartment"},
      {root, info.iconHandlerKey, L"", REG_SZ, L"", info.iconClsid},
      {nullptr, L"", L"", REG_SZ, L"", L""},
  };
}

}  // namespace

RegistrationInfo BuildRegistrationInfo() {
  const bool machine = RegistryRoot == HKEY_LOCAL_MACHINE;
  RegistrationInfo info;
  info.handlerName =
      std::wstring(kProductName) + (machine ? L" Service " : L" ") + GetVersionString();
  info.allFilesMenuKey = kAllFilesMenuKey + info.handlerName;
  info.directoryMenuKey = kDirectoryMenuKey + info.handlerName;
  info.iconHandlerKey = kIconHandlerKey;
  info.menuClsid =
      ClsidStrings[machine ? kClsidIndexContextMenuMachine : kClsidIndexContextMenuUser];
  info.iconClsid = ClsidStrings[machine ? kClsidIndexFileIconMachine : kClsidIndexFileIconUser];
  return info;
}

const RegistryRow* GetRegistryTable() {
  LogWrite(L"RegisterServer");
  const std::wstring dllPath = GetRegisteredDllPath();
  const RegistrationInfo info = BuildRegistrationInfo();
  // Built on the first call only; later calls get the same rows, whatever
  // the root has become.
  static const std::vector<RegistryRow> rows = BuildRows(RegistryRoot, info, dllPath);
  return rows.data();
}

bool UninstallRegistration() {
  const RegistrationInfo info = BuildRegistrationInfo();
  const HKEY root = RegistryRoot;
  const wchar_t* const menuClsid = info.menuClsid.c_str();
  const wchar_t* const iconClsid = info.iconClsid.c_str();
  // Children before their parents (RegDeleteKeyW removes only keys without
  // subkeys); results are not examined, so that keys that are missing or
  // cannot be deleted are passed over. Each class goes before the handler
  // keys that name it: those keys are shared with the other build's view,
  // and whether they are still needed depends on what stays registered.
  // The keys of each handler's path that are left empty go with it, up to
  // its "shellex" key; the "*", "Directory" and placeholder type keys
  // above stay.
  for (const wchar_t* format : {kServerKey, kSettingsKey, kClassKey})
    DeleteRegistryKey(root, FormatToStdWString(format, menuClsid));
  DeleteSharedHandlerKey(root, info.allFilesMenuKey, info.menuClsid);
  DeleteEmptyKeysUpTo(root, info.allFilesMenuKey, kAllFilesShellex);
  DeleteSharedHandlerKey(root, info.directoryMenuKey, info.menuClsid);
  DeleteEmptyKeysUpTo(root, info.directoryMenuKey, kDirectoryShellex);
  for (const wchar_t* format : {kServerKey, kClassKey})
    DeleteRegistryKey(root, FormatToStdWString(format, iconClsid));
  // The icon handler key carries no version: after an upgrade it names the
  // newer version's class, which an older version's removal leaves alone.
  DeleteSharedHandlerKey(root, info.iconHandlerKey, info.iconClsid);
  DeleteEmptyKeysUpTo(root, info.iconHandlerKey, kIconShellex);
  SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, nullptr, nullptr);
  return true;
}
