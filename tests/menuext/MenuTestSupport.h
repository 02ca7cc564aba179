// Shared pieces of the context-menu tests that drive ShellMenuExt.dll the
// way Explorer does: a copy of the real DLL in a folder of the test's own
// (so that icon files and install folders can be arranged around it), its
// class factory and a new context-menu object per right-click, and the
// read-back of the shell menu that the object filled.
#pragma once

#include <windows.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/HdropDataObject.h"
#include "support/RegistrySandbox.h"
#include "support/ShellIds.h"
#include "support/TempFolder.h"

namespace vantrel::test {

// The menu texts in English.
inline constexpr wchar_t kShareText[] = L"Share with Vantrel Sync";
inline constexpr wchar_t kSyncText[] = L"Sync to this device";
inline constexpr wchar_t kCancelText[] = L"Cancel receiving";
inline constexpr wchar_t kRemoveHereText[] = L"Remove from this device";
inline constexpr wchar_t kRemoveAllText[] = L"Remove from all devices";

inline constexpr wchar_t kSettingsKey[] = L"Software\\Vantrel\\Sync";
inline constexpr wchar_t kUninstallKey[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Vantrel Sync";

// No uninstall entries and no settings of ours while a test program runs:
// a program registers it with testing::AddGlobalTestEnvironment.
class CleanMenuRegistry : public testing::Environment {
 public:
  void SetUp() override {
    sandbox_ = std::make_unique<RegistrySandbox>();
    sandbox_->PreserveAndDelete(HKEY_CURRENT_USER, kUninstallKey);
    sandbox_->PreserveAndDelete(HKEY_LOCAL_MACHINE, kUninstallKey, RegistryView::View64);
    sandbox_->PreserveAndDelete(HKEY_LOCAL_MACHINE, kUninstallKey, RegistryView::View32);
    sandbox_->PreserveAndDelete(HKEY_CURRENT_USER, kSettingsKey);
  }
  void TearDown() override { sandbox_.reset(); }

 private:
  std::unique_ptr<RegistrySandbox> sandbox_;
};

// Releases a COM pointer at the end of a scope.
template <class T>
struct Ref {
  T* p = nullptr;
  Ref() = default;
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  ~Ref() { Reset(); }
  void Reset() {
    if (p) p->Release();
    p = nullptr;
  }
  void** Out() {
    Reset();
    return reinterpret_cast<void**>(&p);
  }
  T* operator->() const { return p; }
  explicit operator bool() const { return p != nullptr; }
};

using GetClassObjectFunction = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
using CanUnloadNowFunction = HRESULT(STDAPICALLTYPE*)();

template <class F>
F ExportOf(HMODULE module, const char* name) {
  return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// A copy of ShellMenuExt.dll at folder\ShellMenuExt.dll, loaded.
class MenuDll {
 public:
  explicit MenuDll(const std::wstring& folder) {
    path_ = folder + L"\\ShellMenuExt.dll";
    const std::wstring built = CurrentProgramFolder() + L"\\ShellMenuExt.dll";
    if (!CopyFileW(built.c_str(), path_.c_str(), FALSE)) return;
    module_ = LoadLibraryW(path_.c_str());
    if (!module_) return;
    getClassObject = ExportOf<GetClassObjectFunction>(module_, "DllGetClassObject");
    canUnloadNow = ExportOf<CanUnloadNowFunction>(module_, "DllCanUnloadNow");
  }
  ~MenuDll() { Unload(); }
  MenuDll(const MenuDll&) = delete;
  MenuDll& operator=(const MenuDll&) = delete;

  bool Loaded() const { return module_ && getClassObject && canUnloadNow; }
  const std::wstring& Path() const { return path_; }
  HMODULE Module() const { return module_; }
  // Drops the test's reference to the DLL (the DLL may stay loaded while
  // something of its own holds it).
  void Unload() {
    if (module_) FreeLibrary(module_);
    module_ = nullptr;
  }

  // A new context-menu object through a new class factory (class index 0,
  // the per-user registration, unless told otherwise), as IContextMenu.
  HRESULT CreateMenu(Ref<IContextMenu>& menu, unsigned classIndex = 0) const {
    Ref<IClassFactory> factory;
    HRESULT hr = getClassObject(ProductClassId(classIndex), IID_IClassFactory, factory.Out());
    if (FAILED(hr)) return hr;
    return factory->CreateInstance(nullptr, IID_IContextMenu, menu.Out());
  }

  GetClassObjectFunction getClassObject = nullptr;
  CanUnloadNowFunction canUnloadNow = nullptr;

 private:
  std::wstring path_;
  HMODULE module_ = nullptr;
};

// One item of a filled menu.
struct MenuEntry {
  std::wstring text;
  UINT id = 0;
  bool grayed = false;
  bool hasBitmap = false;
  HBITMAP bitmap = nullptr;
};

inline std::vector<MenuEntry> ReadMenu(HMENU menu) {
  std::vector<MenuEntry> entries;
  const int count = GetMenuItemCount(menu);
  for (int i = 0; i < count; ++i) {
    wchar_t text[512] = {};
    MENUITEMINFOW info = {};
    info.cbSize = sizeof(info);
    info.fMask = MIIM_STRING | MIIM_ID | MIIM_STATE | MIIM_BITMAP;
    info.dwTypeData = text;
    info.cch = 512;
    if (!GetMenuItemInfoW(menu, static_cast<UINT>(i), TRUE, &info)) continue;
    entries.push_back(
        {text, info.wID, (info.fState & MFS_GRAYED) != 0, info.hbmpItem != nullptr, info.hbmpItem});
  }
  return entries;
}

// The texts of a filled menu, a grayed item followed by " (grayed)".
inline std::vector<std::wstring> MenuTexts(HMENU menu) {
  std::vector<std::wstring> texts;
  for (const MenuEntry& entry : ReadMenu(menu)) {
    texts.push_back(entry.grayed ? entry.text + L" (grayed)" : entry.text);
  }
  return texts;
}

// What the shell asks QueryContextMenu for: the ids it may take (the last
// one by default far above the first, as Explorer gives) and the flags.
struct MenuRequest {
  UINT position = 0;
  UINT firstId = 100;
  UINT lastId = 100 + 0x7FFF;
  UINT flags = CMF_NORMAL;
};

// The bytes of a CF_HDROP block made by hand, in place of a list of paths.
struct HdropBlock {
  explicit HdropBlock(std::string block) : bytes(std::move(block)) {}
  std::string bytes;
};

// A right-click: a new object, Initialize with the paths (or a block made
// by hand) and QueryContextMenu into a new popup menu at position 0 with
// first id 100 (or as the request says).
struct RightClick {
  Ref<IContextMenu> menu;
  Ref<IShellExtInit> init;
  HdropDataObject* data = nullptr;
  HMENU popup = CreatePopupMenu();
  HRESULT created = E_FAIL;
  HRESULT initialized = E_FAIL;
  HRESULT queried = E_FAIL;

  RightClick(const MenuDll& dll, const std::vector<std::wstring>& paths,
             const MenuRequest& request = MenuRequest(), bool ansi = false) {
    data = HdropDataObject::Create(paths);
    if (ansi) data->ServeAnsi();
    Click(dll, request);
  }
  RightClick(const MenuDll& dll, HdropBlock block, const MenuRequest& request = MenuRequest()) {
    data = HdropDataObject::Create({});
    data->ServeBlock(std::move(block.bytes));
    Click(dll, request);
  }
  ~RightClick() {
    menu.Reset();
    init.Reset();
    if (data) data->Release();
    DestroyMenu(popup);
  }
  RightClick(const RightClick&) = delete;
  RightClick& operator=(const RightClick&) = delete;

  void Click(const MenuDll& dll, const MenuRequest& request) {
    created = dll.CreateMenu(menu);
    if (FAILED(created)) return;
    if (FAILED(menu->QueryInterface(IID_IShellExtInit, init.Out()))) return;
    initialized = init->Initialize(nullptr, data, nullptr);
    queried = menu->QueryContextMenu(popup, request.position, request.firstId, request.lastId,
                                     request.flags);
  }

  // InvokeCommand with a numeric verb (the command offset).
  HRESULT Invoke(UINT_PTR offset) {
    CMINVOKECOMMANDINFO info = {};
    info.cbSize = sizeof(info);
    info.lpVerb = reinterpret_cast<LPCSTR>(offset);
    info.nShow = SW_SHOWNORMAL;
    return menu->InvokeCommand(&info);
  }
};

}  // namespace vantrel::test
