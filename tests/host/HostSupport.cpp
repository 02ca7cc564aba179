// Output, registry reading and server loading for the shell host.
#include "host/HostSupport.h"

#include <objbase.h>

#include <cstdarg>
#include <cstdio>
#include <cwchar>
#include <vector>

namespace vantrel::host {

namespace {

// Formats the whole text in memory, converts it from UTF-16 to UTF-8 and writes the bytes in one
// go. Text that cannot be formatted or converted is dropped without a message.
void WriteUtf8(FILE* stream, const wchar_t* format, va_list args) {
  std::vector<wchar_t> text(512);
  for (;;) {
    va_list copy;
    // Each try uses up a va_list, so every pass formats from a fresh copy and args stays usable
    // for the next one.
    va_copy(copy, args);
    int n = vswprintf(text.data(), text.size(), format, copy);
    va_end(copy);
    // A negative result means the text did not fit or could not be formatted; the two are not told
    // apart, so both lead to a larger buffer.
    if (n >= 0 && static_cast<size_t>(n) < text.size()) break;
    // Ends the growth for a format that keeps failing: the buffer goes 512, 2048, 8192 and so on
    // up to 8388608 characters, and a failure at that size gives up.
    if (text.size() > (1u << 22)) return;
    text.resize(text.size() * 4);
  }
  int bytes = WideCharToMultiByte(CP_UTF8, 0, text.data(), -1, nullptr, 0, nullptr, nullptr);
  // The count includes the terminator, so 1 is an empty text and 0 a failed conversion.
  if (bytes <= 1) return;
  std::vector<char> utf8(bytes);
  WideCharToMultiByte(CP_UTF8, 0, text.data(), -1, utf8.data(), bytes, nullptr, nullptr);
  fwrite(utf8.data(), 1, bytes - 1, stream);
  // Flushed at once, so what was printed is not lost if a loaded DLL brings the process down.
  fflush(stream);
}

struct KeyOwner {
  HKEY key = nullptr;
  ~KeyOwner() {
    if (key) RegCloseKey(key);
  }
};

#ifdef _WIN64
constexpr wchar_t kHostMachine[] = L"x64";
#else
constexpr wchar_t kHostMachine[] = L"x86";
#endif

using GetClassObjectFunction = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
using CanUnloadNowFunction = HRESULT(STDAPICALLTYPE*)();

std::wstring Upper(std::wstring text) {
  for (auto& c : text) c = static_cast<wchar_t>(towupper(c));
  return text;
}

// The machine a PE file is built for, from its file header: "x86",
// "x64", "arm64", the number in hexadecimal, or "unknown" when the file is
// no PE file.
std::wstring PeMachine(const std::wstring& path) {
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return L"unknown";
  const auto readAt = [&](LONG offset, void* buffer, DWORD size) {
    DWORD read = 0;
    return SetFilePointer(file, offset, nullptr, FILE_BEGIN) != INVALID_SET_FILE_POINTER &&
           ReadFile(file, buffer, size, &read, nullptr) && read == size;
  };
  IMAGE_DOS_HEADER dos{};
  DWORD signature = 0;
  IMAGE_FILE_HEADER header{};
  const bool pe = readAt(0, &dos, sizeof(dos)) && dos.e_magic == IMAGE_DOS_SIGNATURE &&
                  dos.e_lfanew > 0 && readAt(dos.e_lfanew, &signature, sizeof(signature)) &&
                  signature == IMAGE_NT_SIGNATURE &&
                  readAt(dos.e_lfanew + static_cast<LONG>(sizeof(signature)), &header,
                         sizeof(header));
  CloseHandle(file);
  if (!pe) return L"unknown";
  switch (header.Machine) {
    case IMAGE_FILE_MACHINE_I386: return L"x86";
    case IMAGE_FILE_MACHINE_AMD64: return L"x64";
    case IMAGE_FILE_MACHINE_ARM64: return L"arm64";
    default: break;
  }
  wchar_t text[16];
  swprintf(text, 16, L"0x%04X", static_cast<unsigned>(header.Machine));
  return text;
}

}  // namespace

// Wide arguments take %ls: a plain %s in a wide format means different things to different C
// runtimes.
void Print(const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  WriteUtf8(stdout, format, args);
  va_end(args);
}

void PrintError(const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  WriteUtf8(stderr, format, args);
  va_end(args);
}

std::wstring HResultText(HRESULT hr) {
  switch (hr) {
    case S_OK: return L"S_OK";
    case S_FALSE: return L"S_FALSE";
    case E_FAIL: return L"E_FAIL";
    case E_POINTER: return L"E_POINTER";
    case E_INVALIDARG: return L"E_INVALIDARG";
    case E_NOINTERFACE: return L"E_NOINTERFACE";
    case E_OUTOFMEMORY: return L"E_OUTOFMEMORY";
    case E_NOTIMPL: return L"E_NOTIMPL";
    case CLASS_E_CLASSNOTAVAILABLE: return L"CLASS_E_CLASSNOTAVAILABLE";
    case CLASS_E_NOAGGREGATION: return L"CLASS_E_NOAGGREGATION";
    default: break;
  }
  // Any other code, success or failure, is shown as ten characters, such as 0x8007007F for
  // ERROR_PROC_NOT_FOUND.
  wchar_t text[16];
  swprintf(text, 16, L"0x%08lX", static_cast<unsigned long>(hr));
  return text;
}

std::wstring GuidText(const GUID& guid) {
  wchar_t text[64];
  swprintf(text, 64, L"{%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
           static_cast<unsigned long>(guid.Data1), guid.Data2, guid.Data3, guid.Data4[0],
           guid.Data4[1], guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5],
           guid.Data4[6], guid.Data4[7]);
  return text;
}

// Assigns out only on success, so a caller's earlier text survives a failure. A value that exists
// but is empty still answers true.
bool ReadRegistryText(HKEY root, const std::wstring& key, const wchar_t* valueName,
                      std::wstring& out) {
  KeyOwner k;
  if (RegOpenKeyExW(root, key.c_str(), 0, KEY_READ, &k.key) != ERROR_SUCCESS) return false;
  DWORD type = 0;
  DWORD size = 0;
  if (RegQueryValueExW(k.key, valueName, nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
    return false;
  if (type != REG_SZ && type != REG_EXPAND_SZ) return false;
  // Registry strings may be stored without a terminator. For 6 bytes this makes 5 zeroed
  // characters, of which the read below may fill 4, so the last one always ends the text.
  std::vector<wchar_t> data(size / sizeof(wchar_t) + 2, L'\0');
  DWORD got = static_cast<DWORD>((data.size() - 1) * sizeof(wchar_t));
  if (RegQueryValueExW(k.key, valueName, nullptr, &type, reinterpret_cast<BYTE*>(data.data()),
                       &got) != ERROR_SUCCESS)
    return false;
  std::wstring text(data.data());
  if (type == REG_EXPAND_SZ) {
    // The first call only measures; 0 means failure, and the text is then kept unexpanded.
    DWORD n = ExpandEnvironmentStringsW(text.c_str(), nullptr, 0);
    if (n > 0) {
      std::vector<wchar_t> expanded(n + 1);
      ExpandEnvironmentStringsW(text.c_str(), expanded.data(), n + 1);
      text = expanded.data();
    }
  }
  out = text;
  return true;
}

bool FindInprocServer(const std::wstring& clsidText, InprocServer& out) {
  const std::wstring key = L"Software\\Classes\\CLSID\\" + clsidText + L"\\InprocServer32";
  for (const ClassesHive& hive : kClassesHives) {
    std::wstring path;
    if (!ReadRegistryText(hive.root, key, nullptr, path)) continue;
    out.path = path;
    out.hive = hive.name;
    // ReadRegistryText leaves its output alone when the value is missing, so a model from an
    // earlier use of out must be cleared here. A missing model does not fail the search.
    out.threadingModel.clear();
    ReadRegistryText(hive.root, key, L"ThreadingModel", out.threadingModel);
    return true;
  }
  return false;
}

ServerModules::~ServerModules() {
  // Whatever UnloadAll left loaded stays loaded until the process ends, as
  // it would in Explorer.
}

HRESULT ServerModules::CreateObject(const std::wstring& path, const GUID& clsid, const IID& iid,
                                    void** object, std::wstring& failedStep) {
  *object = nullptr;
  // Paths that differ only in case share one entry. A failed load leaves the entry with a null
  // handle, which the next call tries again and UnloadAll skips.
  Module& module = modules_[Upper(path)];
  if (!module.handle) {
    // COM loads in-process servers with the DLL's own folder searched first
    // for its dependencies.
    module.handle = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!module.handle) {
      failedStep = L"LoadLibrary";
      return HRESULT_FROM_WIN32(GetLastError());
    }
  }
  auto getClassObject = reinterpret_cast<GetClassObjectFunction>(
      reinterpret_cast<void*>(GetProcAddress(module.handle, "DllGetClassObject")));
  if (!getClassObject) {
    failedStep = L"GetProcAddress(DllGetClassObject)";
    return HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
  }
  IClassFactory* factory = nullptr;
  HRESULT hr = getClassObject(clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory));
  if (FAILED(hr) || !factory) {
    failedStep = L"DllGetClassObject";
    // A server that reports success but hands back no pointer counts as failed, so S_OK from this
    // method guarantees an object.
    return FAILED(hr) ? hr : E_POINTER;
  }
  hr = factory->CreateInstance(nullptr, iid, object);
  factory->Release();
  if (FAILED(hr) || !*object) {
    failedStep = L"IClassFactory::CreateInstance";
    *object = nullptr;
    return FAILED(hr) ? hr : E_POINTER;
  }
  return S_OK;
}

bool ServerModules::CreateRegisteredObject(const std::wstring& clsidText, const IID& iid,
                                           void** object, InprocServer& server) {
  *object = nullptr;
  CLSID clsid;
  if (FAILED(CLSIDFromString(clsidText.c_str(), &clsid))) {
    Print(L"  error CLSIDFromString %ls\n", clsidText.c_str());
    return false;
  }
  if (!FindInprocServer(clsidText, server)) {
    Print(L"  error InprocServer32 not registered\n");
    return false;
  }
  Print(L"  server %ls (%ls, %ls)\n", server.path.c_str(), server.threadingModel.c_str(),
        server.hive.c_str());
  std::wstring failedStep;
  const HRESULT hr = CreateObject(server.path, clsid, iid, object, failedStep);
  if (FAILED(hr)) {
    Print(L"  error %ls %ls\n", failedStep.c_str(), HResultText(hr).c_str());
    // A DLL of the other architecture: a process loads only its own.
    if (hr == HRESULT_FROM_WIN32(ERROR_BAD_EXE_FORMAT))
      Print(L"  architecture dll %ls host %ls\n", PeMachine(server.path).c_str(),
            kHostMachine);
    return false;
  }
  return true;
}

// Goes on past a DLL that refuses, so each loaded one is asked and printed. With nothing loaded
// the answer is true.
bool ServerModules::UnloadAll() {
  bool all = true;
  for (auto& entry : modules_) {
    Module& module = entry.second;
    if (!module.handle) continue;
    wchar_t path[MAX_PATH * 4] = {};
    GetModuleFileNameW(module.handle, path, MAX_PATH * 4);
    auto canUnload = reinterpret_cast<CanUnloadNowFunction>(
        reinterpret_cast<void*>(GetProcAddress(module.handle, "DllCanUnloadNow")));
    // A DLL without the export cannot say that it is idle, so it counts as refusing and stays
    // loaded.
    HRESULT hr = canUnload ? canUnload() : HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
    Print(L"unload %ls %ls\n", path, HResultText(hr).c_str());
    // Must compare with S_OK: a busy DLL answers S_FALSE, which SUCCEEDED would accept too.
    if (hr == S_OK) {
      FreeLibrary(module.handle);
      // With the handle cleared, a second UnloadAll skips this entry and a later CreateObject
      // loads the DLL afresh.
      module.handle = nullptr;
    } else {
      all = false;
    }
  }
  return all;
}

}  // namespace vantrel::host
