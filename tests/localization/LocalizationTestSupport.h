// Helpers of the localisation tests: the fixture DLLs whose resource
// "BIN" 111 the archive reader maps, whole-file reads and writes, and the
// look-up of built-in texts by their text rather than by id.
#pragma once

#include <windows.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/com/Module.h"
#include "foundation/localization/StringTable.h"
#include "support/ChildProcess.h"
#include "support/GuardedBytes.h"

namespace vantrel::test {

// Loads a fixture DLL from beside the test program and makes it the module
// whose resources ResourceData reads (ModuleInstance, as DllMain sets it in
// the real DLL). The previous module comes back on destruction.
class FixtureModule {
 public:
  explicit FixtureModule(const std::wstring& fileName, DWORD flags = 0)
      : path_(CurrentProgramFolder() + L"\\" + fileName), previous_(ModuleInstance) {
    module_ = LoadLibraryExW(path_.c_str(), nullptr, flags);
    ModuleInstance = module_;
  }
  ~FixtureModule() {
    ModuleInstance = previous_;
    if (module_ != nullptr) FreeLibrary(module_);
  }
  FixtureModule(const FixtureModule&) = delete;
  FixtureModule& operator=(const FixtureModule&) = delete;

  bool Loaded() const { return module_ != nullptr; }
  HMODULE Handle() const { return module_; }
  const std::wstring& Path() const { return path_; }

 private:
  std::wstring path_;
  HINSTANCE previous_;
  HMODULE module_ = nullptr;
};

inline constexpr wchar_t kMembersFixture[] = L"loc_fixture_members.dll";
inline constexpr wchar_t kNotZipFixture[] = L"loc_fixture_notzip.dll";
inline constexpr wchar_t kNoResourceFixture[] = L"loc_fixture_none.dll";
inline constexpr wchar_t kRulesFixture[] = L"loc_fixture_rules.dll";
inline constexpr wchar_t kRealArchiveFixture[] = L"loc_fixture_real.dll";

inline bool ReadBytes(const std::wstring& path, std::string* bytes) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  bytes->clear();
  char buffer[65536];
  DWORD got = 0;
  bool ok = true;
  while ((ok = ReadFile(h, buffer, sizeof buffer, &got, nullptr) != FALSE) && got != 0) {
    bytes->append(buffer, got);
  }
  CloseHandle(h);
  return ok;
}

inline bool WriteBytes(const std::wstring& path, const std::string& bytes) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD put = 0;
  const bool ok = bytes.empty() ||
                  (WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr) &&
                   put == bytes.size());
  CloseHandle(h);
  return ok;
}

inline bool FileExists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// The ids whose built-in text is exactly text (embedded NULs as in the
// block). Needs InitStringTable.
inline std::vector<uint32_t> IdsWithBuiltin(const std::wstring& text) {
  std::vector<uint32_t> ids;
  for (uint32_t id = 0; id < kStringCount; ++id) {
    if (BuiltinStringLength[id] == text.size() &&
        std::wmemcmp(BuiltinStringText[id], text.data(), text.size()) == 0) {
      ids.push_back(id);
    }
  }
  return ids;
}

inline uint32_t FirstIdWithBuiltin(const std::wstring& text) {
  const std::vector<uint32_t> ids = IdsWithBuiltin(text);
  return ids.empty() ? kStringCount : ids.front();
}

// A language code from its letters ("ptBR"), the first letter lowest.
inline int32_t CodeOf(const char* letters) {
  uint32_t code = 0;
  for (int k = 0; k < 4 && letters[k] != '\0'; ++k) {
    code |= static_cast<uint32_t>(static_cast<unsigned char>(letters[k])) << (8 * k);
  }
  return static_cast<int32_t>(code);
}

}  // namespace vantrel::test
