// ShellContextMenu: the context-menu handler that Explorer creates for every
// right-click on files and folders. IShellExtInit::Initialize hands it the
// selection; IContextMenu::QueryContextMenu adds the share item and, inside
// selective sync folders of the user, the sync, cancel and remove items
// (those whose ids fit the range the shell gives; none for a request of
// the default verb alone, which it answers without reading anything);
// InvokeCommand sends the chosen command to the application; and
// GetCommandString gives the items' help texts.
//
// The first object of a process fills the UI string table and the menu
// texts; every object, while the install scope is undetermined, tries to
// determine it; every object makes its own four menu bitmaps, from icon
// files beside the DLL when present, else from the DLL's icons.
#pragma once

#include <windows.h>
#include <shlobj.h>

#include <string>
#include <vector>

#include "foundation/com/ComServer.h"
#include "menuext/MenuItems.h"

// The optional icon files beside the DLL and the DLL's icon resources, by
// menu bitmap index.
extern const wchar_t* const kMenuIconFiles[kMenuBitmapCount];
extern const WORD kMenuIconIds[kMenuBitmapCount];

// The DLL's own module handle (the module holding this code), without
// taking a reference; null on failure.
HMODULE GetThisModuleHandle() noexcept;

class ShellContextMenu final : public ComObject<ShellContextMenu, IShellExtInit, IContextMenu> {
 public:
  ShellContextMenu();
  ~ShellContextMenu() override;

  // IShellExtInit
  STDMETHODIMP Initialize(PCIDLIST_ABSOLUTE folder, IDataObject* data, HKEY progIdKey) override;

  // IContextMenu
  STDMETHODIMP QueryContextMenu(HMENU menu, UINT position, UINT firstId, UINT lastId,
                                UINT flags) override;
  STDMETHODIMP InvokeCommand(CMINVOKECOMMANDINFO* info) override;
  STDMETHODIMP GetCommandString(UINT_PTR offset, UINT type, UINT* reserved, CHAR* buffer,
                                UINT size) override;

  // The pipe for the process's install scope; empty when none exists.
  static std::wstring GetCommandPipeName();
  // Builds the messages of action for the selection that QueryContextMenu
  // read and hands them to a worker thread. Nothing is sent without a pipe
  // unless the install is per-user (the worker then starts the application).
  HRESULT SendCommand(CommandAction action);

  void BuildMenuBitmaps();
  void ReleaseMenuBitmaps();
  void SetMenuItemBitmap(HMENU menu, UINT position, uint32_t index);

 private:
  // Releases the HDROP medium, if one is held, and forgets it.
  void ReleaseMedium();
  // Every selected path, read from the held medium.
  std::vector<std::wstring> ReadSelectedPaths() const;

  GdiplusUser gdiplus;
  UINT fileCount = 0;
  STGMEDIUM medium{};
  IDataObject* dataObject = nullptr;
  std::vector<HBITMAP> menuBitmaps;
};
