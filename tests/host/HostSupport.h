// What every command of the shell host needs to stand in for Explorer:
// output as UTF-8 lines, the class registration read from the registry the
// way COM reads it, and the in-process servers loaded, asked for objects and
// unloaded the way COM loads them. Nothing here knows our own DLLs: the host
// learns everything from the registry.
#pragma once

#include <windows.h>

#include <map>
#include <string>

namespace vantrel::host {

// printf-style output to standard output, converted to UTF-8 so that it
// survives a pipe (the console's own wide output does not).
void Print(const wchar_t* format, ...);
// The same to standard error.
void PrintError(const wchar_t* format, ...);

// "S_OK", "E_FAIL", ... or the hexadecimal value.
std::wstring HResultText(HRESULT hr);
// "{XXXXXXXX-...}" in upper case.
std::wstring GuidText(const GUID& guid);

// Reads a REG_SZ / REG_EXPAND_SZ value (expanded) of a key; empty name is
// the default value. False when the key or value is missing or not text.
bool ReadRegistryText(HKEY root, const std::wstring& key, const wchar_t* valueName,
                      std::wstring& out);

// The two halves of HKEY_CLASSES_ROOT in the order Windows merges them:
// the per-user classes first, then the machine's. The name is how the host
// prints where it found something.
struct ClassesHive {
  HKEY root;
  const wchar_t* name;
};
inline const ClassesHive kClassesHives[] = {{HKEY_CURRENT_USER, L"HKCU"},
                                            {HKEY_LOCAL_MACHINE, L"HKLM"}};

// Where COM finds a class's in-process server: the per-user classes
// (HKEY_CURRENT_USER\Software\Classes) first, then the machine's
// (HKEY_LOCAL_MACHINE\Software\Classes), the order in which Windows merges
// the two into HKEY_CLASSES_ROOT. Keys are opened in this process's own
// registry view, so an x86 host reads the 32-bit view like any 32-bit
// process on 64-bit Windows.
struct InprocServer {
  std::wstring path;            // default value of InprocServer32
  std::wstring threadingModel;  // its "ThreadingModel", may be empty
  std::wstring hive;            // "HKCU" or "HKLM": where it was found
};
bool FindInprocServer(const std::wstring& clsidText, InprocServer& out);

// The in-process servers loaded by this host. Like COM, each DLL path is
// loaded once and kept loaded while anything from it may be alive; Unload
// asks every DLL whether it can be unloaded and frees those that agree.
class ServerModules {
 public:
  ServerModules() = default;
  ~ServerModules();
  ServerModules(const ServerModules&) = delete;
  ServerModules& operator=(const ServerModules&) = delete;

  // Asks the server at `path` for an object of class `clsid` through its
  // DllGetClassObject and IClassFactory::CreateInstance. On failure the
  // step that failed is in `failedStep`.
  HRESULT CreateObject(const std::wstring& path, const GUID& clsid, const IID& iid,
                       void** object, std::wstring& failedStep);

  // The whole road from a class identifier to an object, as COM walks it:
  // the identifier parsed, its InprocServer32 found (FindInprocServer) and
  // printed as "  server PATH (THREADINGMODEL, HIVE)", the object created
  // (CreateObject). A step that fails is printed as "  error ..." and
  // answers false; `server` receives where the server was found. A DLL
  // that cannot be loaded because it is built for another machine adds
  // "  architecture dll MACHINE host MACHINE" (x86, x64, ...).
  bool CreateRegisteredObject(const std::wstring& clsidText, const IID& iid, void** object,
                              InprocServer& server);

  // DllCanUnloadNow for every loaded DLL, printed as "unload PATH RESULT";
  // the DLLs that answer S_OK are freed. True when all could be unloaded.
  bool UnloadAll();

 private:
  struct Module {
    HMODULE handle = nullptr;
  };
  std::map<std::wstring, Module> modules_;  // keyed by upper-cased path
};

}  // namespace vantrel::host
