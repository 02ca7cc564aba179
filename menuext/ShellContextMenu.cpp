// The context-menu object (see ShellContextMenu.h): its life, the menu it
// builds from the selection and the commands it hands to the sender.
#include "menuext/ShellContextMenu.h"

#include <gdiplus.h>

#include <memory>

#include "foundation/LogFile.h"
#include "foundation/Settings.h"
#include "foundation/Strings.h"
#include "menuext/CommandSender.h"
#include "menuext/IconBitmap.h"
#include "menuext/InstallScope.h"
#include "menuext/MenuResources.h"
#include "menuext/Win32Owner.h"

const wchar_t* const kMenuIconFiles[kMenuBitmapCount] = {
    L"menu_sync.ico", L"menu_remove.ico", L"menu_destroy.ico", L"menu_stop.ico"};
const WORD kMenuIconIds[kMenuBitmapCount] = {IDI_MENU_SYNC, IDI_MENU_REMOVE, IDI_MENU_DESTROY,
                                             IDI_MENU_STOP};

namespace {

// The folder of a path: the text before its last backslash, or the whole
// path when it has none.
std::wstring FolderOf(const std::wstring& path) {
  const size_t slash = path.rfind(L'\\');
  return slash == std::wstring::npos ? path : path.substr(0, slash);
}

// bitmap drawn stretched to cx by cy pixels, as a 32-bit HBITMAP with alpha.
HBITMAP MakeMenuBitmap(Gdiplus::Bitmap& bitmap, int cx, int cy) {
  Gdiplus::Bitmap scaled(cx, cy, bitmap.GetPixelFormat());
  if (scaled.GetLastStatus() != Gdiplus::Ok) return nullptr;
  {
    Gdiplus::Graphics graphics(&scaled);
    graphics.DrawImage(&bitmap, 0, 0, cx, cy);
  }
  HBITMAP result = nullptr;
  if (scaled.GetHBITMAP(Gdiplus::Color(0, 0, 0, 0), &result) != Gdiplus::Ok) return nullptr;
  return result;
}

}  // namespace

HMODULE GetThisModuleHandle() noexcept {
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          reinterpret_cast<LPCWSTR>(&GetThisModuleHandle), &module)) {
    return nullptr;
  }
  return module;
}

ShellContextMenu::ShellContextMenu() {
  BuildMenuBitmaps();
  LoadMenuStrings();
  DetectInstallScope();
}

ShellContextMenu::~ShellContextMenu() {
  if (dataObject != nullptr) dataObject->Release();
  ReleaseMedium();
  ReleaseMenuBitmaps();
}

void ShellContextMenu::ReleaseMedium() {
  if (medium.tymed != TYMED_NULL || medium.pUnkForRelease != nullptr) ReleaseStgMedium(&medium);
  // Cleared, so that neither a later query nor the destructor releases it
  // a second time.
  medium = STGMEDIUM{};
  fileCount = 0;
}

void ShellContextMenu::BuildMenuBitmaps() {
  menuBitmaps.assign(kMenuBitmapCount, nullptr);
  const int cx = GetSystemMetrics(SM_CXMENUCHECK);
  const int cy = GetSystemMetrics(SM_CYMENUCHECK);
  const HMODULE module = GetThisModuleHandle();
  if (module == nullptr) return;
  const std::wstring folder = ModulePath.empty() ? std::wstring() : FolderOf(ModulePath);
  for (size_t i = 0; i < kMenuBitmapCount; ++i) {
    DestroyIconOwner icon;
    if (!folder.empty()) {
      const std::wstring file = folder + L"\\" + kMenuIconFiles[i];
      icon = static_cast<HICON>(LoadImageW(nullptr, file.c_str(), IMAGE_ICON, cx, cy, LR_LOADFROMFILE));
    }
    if (!icon) {
      icon = static_cast<HICON>(
          LoadImageW(module, MAKEINTRESOURCEW(kMenuIconIds[i]), IMAGE_ICON, cx, cy, LR_DEFAULTCOLOR));
    }
    if (!icon) continue;
    const std::unique_ptr<Gdiplus::Bitmap> bitmap(IconToBitmap(icon.Get()));
    icon.Reset();
    if (!bitmap) continue;
    menuBitmaps[i] = MakeMenuBitmap(*bitmap, cx, cy);
  }
}

void ShellContextMenu::ReleaseMenuBitmaps() {
  for (HBITMAP& bitmap : menuBitmaps) {
    if (bitmap != nullptr) DeleteObject(bitmap);
    bitmap = nullptr;
  }
}

STDMETHODIMP ShellContextMenu::Initialize(PCIDLIST_ABSOLUTE, IDataObject* data, HKEY) {
  if (dataObject != nullptr) dataObject->Release();
  dataObject = data;
  if (dataObject != nullptr) dataObject->AddRef();
  return S_OK;
}

std::wstring ShellContextMenu::GetCommandPipeName() {
  return GetCommandPipeNameForScope(GetInstallScope());
}

std::vector<std::wstring> ShellContextMenu::ReadSelectedPaths() const {
  std::vector<std::wstring> paths;
  if (medium.tymed != TYMED_HGLOBAL || medium.hGlobal == nullptr) return paths;
  DropFileList list(medium.hGlobal);
  paths.reserve(fileCount);
  for (UINT i = 0; i < fileCount; ++i) {
    std::wstring path;
    // Every item is sent, whatever the examination made of it; one that
    // cannot be read goes as an empty path rather than shifting the others.
    list.Read(i, path);
    paths.push_back(std::move(path));
  }
  return paths;
}

STDMETHODIMP ShellContextMenu::QueryContextMenu(HMENU menu, UINT position, UINT firstId,
                                                UINT lastId, UINT flags) {
  return ComCall([&]() -> HRESULT {
    // Only the default verb is wanted (a double-click): the menu has none,
    // so it adds nothing and reads neither the selection nor the disk.
    if (flags & CMF_DEFAULTONLY) return MAKE_HRESULT(SEVERITY_SUCCESS, 0, 0);
    LogWrite(L"Called context menu");
    ReleaseMedium();

    FORMATETC format = {CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    HRESULT hr = E_NOTIMPL;
    if (dataObject != nullptr) {
      hr = dataObject->GetData(&format, &medium);
      // A failed GetData hands nothing over.
      if (FAILED(hr)) medium = STGMEDIUM{};
    }
    if (FAILED(hr) || medium.tymed != TYMED_HGLOBAL || medium.hGlobal == nullptr) {
      LogWrite(L"Context menu: GetData failed (%lx); mh : %d", static_cast<unsigned long>(hr),
               medium.hGlobal != nullptr ? 1 : 0);
      ReleaseMedium();
      return E_NOTIMPL;
    }
    DropFileList list(medium.hGlobal);
    fileCount = list.Count();

    if (GetCommandPipeName().empty() && GetInstallScope() != InstallScope::User) {
      LogWrite(L"Context menu: menu will not be shown. No pipe and scope isn't USER");
      return E_NOTIMPL;
    }

    const SelectionSummary summary = ExamineSelection(
        fileCount, [&list](UINT i, std::wstring& path) { return list.Read(i, path); },
        GetCurrentUserName());

    const bool sharing = IsFileSharingEnabled(RegistryRoot);
    if (!sharing) LogWrite(L"File sharing is disabled");
    // The shell gives this handler the ids firstId to lastId; one above
    // would belong to the next handler, whose command would then run for
    // ours. An item whose id does not fit is left out.
    const UINT available = CommandIdsAvailable(firstId, lastId);
    // Position (UINT)-1 asks for the items at the end of the menu: each is
    // appended in turn (raising that position would wrap it to the top).
    const bool append = position == static_cast<UINT>(-1);
    for (const PlannedItem& planned : ChooseMenuItems(summary, sharing)) {
      const MenuItem& item = *planned.command->item;
      if (item.commandOffset >= available) continue;
      LogWrite(planned.command->addedLogLine);
      const BOOL inserted =
          InsertMenuW(menu, position, MF_BYPOSITION | MF_STRING | (planned.grayed ? MF_GRAYED : 0),
                      firstId + item.commandOffset, item.text.c_str());
      if (append) {
        // The item just appended is the menu's last.
        const int count = GetMenuItemCount(menu);
        if (inserted && count > 0) {
          SetMenuItemBitmap(menu, static_cast<UINT>(count - 1), item.bitmapIndex);
        }
      } else {
        SetMenuItemBitmap(menu, position, item.bitmapIndex);
        ++position;
      }
    }
    if (!summary.OffersSyncItems()) {
      LogWrite(L"Selective Sync: inSyncFolder(%d) isSelectiveFolder(%d) isOwner(%d)",
               summary.inSyncFolder ? 1 : 0, summary.isSelectiveFolder ? 1 : 0,
               summary.isOwner ? 1 : 0);
    }
    LogWrite(L"End of menu handler");
    // The count of command ids used: the highest offset plus one, whatever
    // was inserted, as far as the ids reach.
    return MAKE_HRESULT(SEVERITY_SUCCESS, 0, available);
  });
}

void ShellContextMenu::SetMenuItemBitmap(HMENU menu, UINT position, uint32_t index) {
  if (index >= menuBitmaps.size()) return;
  MENUITEMINFOW item = {};
  item.cbSize = sizeof(item);
  item.fMask = MIIM_BITMAP;
  item.hbmpItem = menuBitmaps[index];
  SetMenuItemInfoW(menu, position, TRUE, &item);
  MENUINFO info = {};
  info.cbSize = sizeof(info);
  info.fMask = MIM_STYLE;
  info.dwStyle = MNS_CHECKORBMP;
  SetMenuInfo(menu, &info);
}

STDMETHODIMP ShellContextMenu::InvokeCommand(CMINVOKECOMMANDINFO* info) {
  return ComCall([&]() -> HRESULT {
    if (info == nullptr) return E_INVALIDARG;
    // Only the numeric verb form is ours; a string verb's pointer is never
    // one of the offsets 1 to 5.
    const MenuCommand* command = FindMenuCommand(reinterpret_cast<uintptr_t>(info->lpVerb));
    if (command == nullptr) return E_INVALIDARG;
    return SendCommand(command->action);
  });
}

HRESULT ShellContextMenu::SendCommand(CommandAction action) {
  return ComCall([&]() -> HRESULT {
    std::wstring pipeName = GetCommandPipeName();
    if (pipeName.empty() && GetInstallScope() != InstallScope::User) return S_OK;
    CommandQueue queue;
    if (!BuildCommandQueue(action, ReadSelectedPaths(), queue)) return E_OUTOFMEMORY;
    return StartCommandSender(std::move(pipeName), std::move(queue));
  });
}

STDMETHODIMP ShellContextMenu::GetCommandString(UINT_PTR offset, UINT type, UINT*, CHAR* buffer,
                                                UINT size) {
  return ComCall([&]() -> HRESULT {
    const MenuCommand* command = FindMenuCommand(offset);
    if (command == nullptr || buffer == nullptr || size == 0) return E_INVALIDARG;
    const int capacity = size > INT_MAX ? INT_MAX : static_cast<int>(size);
    switch (type) {
      case GCS_HELPTEXTA:
        // The ANSI help text is the UTF-8 form of the item text.
        lstrcpynA(buffer, command->item->utf8Text.c_str(), capacity);
        return S_OK;
      case GCS_HELPTEXTW:
        lstrcpynW(reinterpret_cast<wchar_t*>(buffer), command->item->text.c_str(), capacity);
        return S_OK;
      default:
        return E_INVALIDARG;
    }
  });
}
