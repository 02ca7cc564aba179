// The registration of ShellMenuExt: the names and keys it registers under
// (RegistrationInfo), its table of rows for the shared writer and its
// remover (the per-DLL part of foundation/com/Registration.h).
//
// A per-user registration (the default) goes under HKEY_CURRENT_USER with
// the class indices 0 and 1 and the handler name "Vantrel Sync 2.5.9"; a
// machine-wide one (DllInstall with the command line "S", for an
// application that runs as a service) under HKEY_LOCAL_MACHINE with 5 and 6
// and "Vantrel Sync Service 2.5.9". Keys are made in the registry view of
// the DLL's own bitness; from Windows 7 on only the class keys are kept
// apart per view, and the handler keys are one for both builds, so the
// removal deletes a handler key only while it names this build's class and
// the other build has none registered. The keys of a handler's path that
// the removal leaves empty go with it, up to the "shellex" key.
#pragma once

#include <windows.h>

#include <string>

struct RegistrationInfo {
  std::wstring handlerName;
  // The context-menu handler keys of all files ("*") and of folders.
  std::wstring allFilesMenuKey;
  std::wstring directoryMenuKey;
  // The icon handler key of the placeholders' file type.
  std::wstring iconHandlerKey;
  // Class-identifier texts, with braces.
  std::wstring menuClsid;
  std::wstring iconClsid;
};

// The six strings for the current RegistryRoot: machine-wide exactly when
// it is HKEY_LOCAL_MACHINE.
RegistrationInfo BuildRegistrationInfo();
