// The file-call seam (see FileCallSeam.h).
#include "support/FileCallSeam.h"

#include <cstring>
#include <cwchar>
#include <mutex>
#include <utility>

namespace vantrel::test {
namespace {

using CreateFileFunction = HANDLE(WINAPI*)(LPCWSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD,
                                           DWORD, HANDLE);
using GetFileAttributesFunction = DWORD(WINAPI*)(LPCWSTR);

struct SeamState {
  std::mutex lock;
  std::vector<FileCall> calls;
  FileCallSeam::Interceptor interceptor;
  CreateFileFunction createFile = nullptr;
  GetFileAttributesFunction getAttributes = nullptr;
};

SeamState& State() {
  static SeamState state;
  return state;
}

// Records the call and asks the interceptor; the error the call must fail
// with, or 0.
DWORD Observe(FileCall::Kind kind, LPCWSTR path, DWORD flags = 0) {
  SeamState& state = State();
  FileCall call{kind, path != nullptr ? path : L"", GetCurrentThreadId(), flags};
  FileCallSeam::Interceptor interceptor;
  {
    const std::lock_guard<std::mutex> guard(state.lock);
    state.calls.push_back(call);
    interceptor = state.interceptor;
  }
  if (interceptor) {
    const DWORD error = interceptor(call);
    if (error != 0) return error;
  }
  // Windows' rule for a process that is not long-path aware.
  if (path != nullptr && wcsncmp(path, L"\\\\?\\", 4) != 0 && wcslen(path) >= MAX_PATH) {
    return kind == FileCall::Kind::Open ? ERROR_PATH_NOT_FOUND : ERROR_FILENAME_EXCED_RANGE;
  }
  return 0;
}

HANDLE WINAPI SeamCreateFile(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                             DWORD disposition, DWORD flags, HANDLE templateFile) {
  const DWORD error = Observe(FileCall::Kind::Open, path, flags);
  if (error != 0) {
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
  }
  return State().createFile(path, access, share, security, disposition, flags, templateFile);
}

DWORD WINAPI SeamGetFileAttributes(LPCWSTR path) {
  const DWORD error = Observe(FileCall::Kind::Attributes, path);
  if (error != 0) {
    SetLastError(error);
    return INVALID_FILE_ATTRIBUTES;
  }
  return State().getAttributes(path);
}

bool PrepareState() {
  SeamState& state = State();
  const HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
  const std::lock_guard<std::mutex> guard(state.lock);
  state.calls.clear();
  state.interceptor = nullptr;
  state.createFile = reinterpret_cast<CreateFileFunction>(
      reinterpret_cast<void*>(GetProcAddress(kernel32, "CreateFileW")));
  state.getAttributes = reinterpret_cast<GetFileAttributesFunction>(
      reinterpret_cast<void*>(GetProcAddress(kernel32, "GetFileAttributesW")));
  return state.createFile != nullptr && state.getAttributes != nullptr;
}

// The import address table slots of library!function in module (a module
// may import one library through several descriptors).
std::vector<void**> FindImportSlots(HMODULE module, const char* library, const char* function) {
  std::vector<void**> found;
  auto* base = reinterpret_cast<BYTE*>(module);
  if (base == nullptr) return found;
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (imports.VirtualAddress == 0) return found;
  for (auto* entry = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
       entry->Name != 0; ++entry) {
    if (_stricmp(reinterpret_cast<const char*>(base + entry->Name), library) != 0) continue;
    if (entry->OriginalFirstThunk == 0) continue;  // no names to go by
    auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + entry->OriginalFirstThunk);
    auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + entry->FirstThunk);
    for (; names->u1.AddressOfData != 0; ++names, ++slots) {
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      const auto* byName = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
      if (strcmp(reinterpret_cast<const char*>(byName->Name), function) == 0) {
        found.push_back(reinterpret_cast<void**>(&slots->u1.Function));
      }
    }
  }
  return found;
}

void WriteSlot(void** slot, void* value) {
  DWORD previous = 0;
  if (!VirtualProtect(slot, sizeof(void*), PAGE_READWRITE, &previous)) return;
  InterlockedExchangePointer(slot, value);
  VirtualProtect(slot, sizeof(void*), previous, &previous);
}

}  // namespace

ImportHook::ImportHook(HMODULE module, const char* library, const char* function, void* replacement) {
  for (void** slot : FindImportSlots(module, library, function)) {
    void* original = *slot;
    WriteSlot(slot, replacement);
    if (*slot != replacement) continue;
    slots_.push_back({slot, original});
  }
}

ImportHook::~ImportHook() {
  for (const auto& [slot, original] : slots_) WriteSlot(slot, original);
}

FileCallSeam::FileCallSeam(HMODULE module)
    : prepared_(PrepareState()),
      open_(module, "kernel32.dll", "CreateFileW", reinterpret_cast<void*>(&SeamCreateFile)),
      attributes_(module, "kernel32.dll", "GetFileAttributesW",
                  reinterpret_cast<void*>(&SeamGetFileAttributes)) {}

FileCallSeam::~FileCallSeam() { SetInterceptor(nullptr); }

bool FileCallSeam::Installed() const { return prepared_ && open_.Installed() && attributes_.Installed(); }

void FileCallSeam::SetInterceptor(Interceptor interceptor) {
  const std::lock_guard<std::mutex> guard(State().lock);
  State().interceptor = std::move(interceptor);
}

std::vector<FileCall> FileCallSeam::Calls() const {
  const std::lock_guard<std::mutex> guard(State().lock);
  return State().calls;
}

void FileCallSeam::ClearCalls() {
  const std::lock_guard<std::mutex> guard(State().lock);
  State().calls.clear();
}

size_t FileCallSeam::Count(FileCall::Kind kind, const std::wstring& part) const {
  size_t count = 0;
  for (const FileCall& call : Calls()) {
    if (call.kind == kind && call.path.find(part) != std::wstring::npos) ++count;
  }
  return count;
}

std::wstring FolderPadding(size_t units, wchar_t letter) {
  std::wstring pad;
  while (units > 101) {
    pad += std::wstring(100, letter) + L"\\";
    units -= 101;
  }
  return pad + std::wstring(units, letter);
}

size_t FileCallSeam::Count(const std::wstring& part) const {
  return Count(FileCall::Kind::Open, part) + Count(FileCall::Kind::Attributes, part);
}

}  // namespace vantrel::test
