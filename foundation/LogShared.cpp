// The log's shared lock and section: their names, their security, and the
// checks an object found under those names passes before it is used (see
// LogShared.h).
#include "foundation/LogShared.h"

#include <aclapi.h>
#include <sddl.h>

#include "foundation/LogFile.h"
#include "foundation/ScopedLock.h"
#include "foundation/Strings.h"
#include "foundation/strfmt.h"

namespace {

// The path upper-cased by the invariant rules, never by the host's locale:
// a host that called setlocale must find the same name as one that did not.
std::wstring UpperCaseInvariant(const std::wstring& text) {
  std::wstring upper = text;
  if (text.empty()) return upper;
  const int length = static_cast<int>(text.size());
  if (LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, text.data(), length, &upper[0], length,
                    nullptr, nullptr, 0) != length) {
    // Not expected; a-z alone is still the same for every host.
    upper = text;
    for (wchar_t& c : upper) {
      if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
    }
  }
  return upper;
}

// A hash of the upper-cased path (names cannot hold backslashes), in the
// session's namespace.
std::wstring SharedName(const wchar_t* prefix, const std::wstring& logPath) {
  uint64_t hash = 14695981039346656037ull;
  for (wchar_t c : UpperCaseInvariant(logPath)) {
    hash ^= static_cast<uint64_t>(c);
    hash *= 1099511628211ull;
  }
  return FormatToStdWString(L"Local\\%s-%08X%08X", prefix, static_cast<unsigned>(hash >> 32),
                            static_cast<unsigned>(hash));
}

// What a line needs of the lock (wait for it and release it), and what the
// owner check needs of both objects.
constexpr DWORD kLockAccess = SYNCHRONIZE | MUTEX_MODIFY_STATE | READ_CONTROL;
constexpr DWORD kStateAccess = FILE_MAP_READ | FILE_MAP_WRITE;
constexpr wchar_t kSystemSid[] = L"S-1-5-18";

HANDLE OpenOrCreateState(LPSECURITY_ATTRIBUTES security, const wchar_t* name) {
  HANDLE section = OpenFileMappingW(kStateAccess | READ_CONTROL, FALSE, name);
  if (section != nullptr) return section;
  return CreateFileMappingW(INVALID_HANDLE_VALUE, security, PAGE_READWRITE, 0, sizeof(LogSharedState),
                            name);
}

// The owner of a kernel object as a string SID; empty when it cannot be
// read.
std::wstring ObjectOwner(HANDLE object) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetSecurityInfo(object, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                      nullptr, &descriptor) != ERROR_SUCCESS) {
    return std::wstring();
  }
  std::wstring text;
  wchar_t* sid = nullptr;
  if (owner != nullptr && ConvertSidToStringSidW(owner, &sid)) {
    text = sid;
    LocalFree(sid);
  }
  LocalFree(descriptor);
  return text;
}

LogMutexCreator logMutexCreator = CreateMutexExW;
LogStateOpener logStateOpener = OpenOrCreateState;
LogOwnerReader logOwnerReader = ObjectOwner;

// The security of the lock and its section: owned by the user, usable by
// every process of the user at medium integrity or above, whoever made them
// (an elevated program's default access list would admit only
// administrators and the system, and its default owner would be the
// administrators' group). Null when it cannot be made (the default
// security then applies).
PSECURITY_DESCRIPTOR MakeSharedSecurity(const std::wstring& user) {
  if (user.empty()) return nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const std::wstring sddl = FormatToStdWString(
      L"O:%sD:P(A;;GA;;;%s)(A;;GA;;;SY)S:(ML;;NWNX;;;ME)", user.c_str(), user.c_str());
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                            &descriptor, nullptr)) {
    return nullptr;
  }
  return descriptor;
}

// Whether an object found by name may be used: made by this user or by the
// system.
bool OwnedByUserOrSystem(HANDLE object, const std::wstring& user) {
  const std::wstring owner = logOwnerReader(object);
  return !owner.empty() && (owner == user || owner == kSystemSid);
}

// Whether the view of the section can be read and written as the state:
// committed (another account could have left the pages only reserved) and
// large enough.
bool ViewUsable(const void* view) {
  MEMORY_BASIC_INFORMATION info = {};
  if (VirtualQuery(view, &info, sizeof info) != sizeof info) return false;
  const DWORD writable = PAGE_READWRITE | PAGE_EXECUTE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_WRITECOPY;
  return info.State == MEM_COMMIT && (info.Protect & writable) != 0 &&
         (info.Protect & (PAGE_GUARD | PAGE_NOACCESS)) == 0 &&
         static_cast<const char*>(info.BaseAddress) + info.RegionSize >=
             static_cast<const char*>(view) + sizeof(LogSharedState);
}

// Sets one of the seams under the log's lock; null puts the product's own
// back.
template <typename T>
void SetSharedSeam(T& seam, T value, T product) {
  ScopedLock guard(LogLock());
  seam = value ? value : product;
}

}  // namespace

std::wstring LogLockName(const std::wstring& logPath) { return SharedName(L"VantrelSyncLog", logPath); }

std::wstring LogStateName(const std::wstring& logPath) {
  return SharedName(L"VantrelSyncLogState", logPath);
}

bool LogSharedObjects::Connect(const std::wstring& logPath) {
  if (mutex_ != nullptr) return true;
  std::wstring lockName;
  std::wstring stateName;
  std::wstring user;
  try {
    lockName = LogLockName(logPath);
    stateName = LogStateName(logPath);
    user = CurrentUserSidText();
  } catch (...) {
    return false;  // out of memory: the next refresh tries again
  }
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  try {
    descriptor = MakeSharedSecurity(user);
  } catch (...) {
    descriptor = nullptr;
  }
  SECURITY_ATTRIBUTES security = {sizeof security, descriptor, FALSE};
  LPSECURITY_ATTRIBUTES attributes = descriptor != nullptr ? &security : nullptr;
  bool trusted = true;
  HANDLE mutex = logMutexCreator(attributes, lockName.c_str(), 0, kLockAccess);
  if (mutex != nullptr && !OwnedByUserOrSystem(mutex, user)) trusted = false;
  HANDLE section = nullptr;
  void* view = nullptr;
  if (mutex != nullptr && trusted) {
    section = logStateOpener(attributes, stateName.c_str());
    if (section != nullptr && !OwnedByUserOrSystem(section, user)) trusted = false;
    if (section != nullptr && trusted) {
      view = MapViewOfFile(section, kStateAccess, 0, 0, sizeof(LogSharedState));
      if (view != nullptr && !ViewUsable(view)) trusted = false;
    }
    // A section that cannot be mapped is as one that cannot be had.
    if (view == nullptr && section != nullptr && trusted) {
      CloseHandle(section);
      section = nullptr;
    }
  }
  if (descriptor != nullptr) LocalFree(descriptor);
  if (!trusted) {
    if (view != nullptr) UnmapViewOfFile(view);
    if (section != nullptr) CloseHandle(section);
    if (mutex != nullptr) CloseHandle(mutex);
    return false;
  }
  mutex_ = mutex;
  section_ = section;
  state_ = static_cast<LogSharedState*>(view);
  return mutex_ != nullptr;
}

void LogSharedObjects::Disconnect() {
  if (state_ != nullptr) UnmapViewOfFile(state_);
  if (section_ != nullptr) CloseHandle(section_);
  if (mutex_ != nullptr) CloseHandle(mutex_);
  state_ = nullptr;
  section_ = nullptr;
  mutex_ = nullptr;
}

void SetLogLockCreateForTest(LogMutexCreator creator) {
  SetSharedSeam<LogMutexCreator>(logMutexCreator, creator, CreateMutexExW);
}

void SetLogStateOpenForTest(LogStateOpener opener) {
  SetSharedSeam<LogStateOpener>(logStateOpener, opener, OpenOrCreateState);
}

void SetLogObjectOwnerForTest(LogOwnerReader reader) {
  SetSharedSeam<LogOwnerReader>(logOwnerReader, reader, ObjectOwner);
}
