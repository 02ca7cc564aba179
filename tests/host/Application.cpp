// The application as the shell host sees it from the outside (see
// Application.h).
#include "host/Application.h"

#include <vector>

#include "host/HostSupport.h"
#include "support/ProcessUser.h"

namespace vantrel::host {

namespace {

constexpr wchar_t kUninstallKey[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Vantrel Sync";
constexpr wchar_t kProgramName[] = L"Vantrel Sync.exe";
// The menu reads at most this many characters of an install folder, its
// terminator counted; a longer one counts as none.
constexpr DWORD kLocationCapacity = 260;

bool MutexThere(const wchar_t* name) {
  const HANDLE mutex = OpenMutexW(SYNCHRONIZE, FALSE, name);
  if (!mutex) return GetLastError() == ERROR_ACCESS_DENIED;
  CloseHandle(mutex);
  return true;
}

// Volume serial number and file index: the menu compares files by them.
bool FileIdentity(const std::wstring& path, BY_HANDLE_FILE_INFORMATION& info) {
  const HANDLE file = CreateFileW(path.c_str(), 0,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  const bool ok = GetFileInformationByHandle(file, &info) != FALSE;
  CloseHandle(file);
  return ok;
}

bool SameFile(const std::wstring& a, const std::wstring& b) {
  BY_HANDLE_FILE_INFORMATION x{}, y{};
  return FileIdentity(a, x) && FileIdentity(b, y) &&
         x.dwVolumeSerialNumber == y.dwVolumeSerialNumber && x.nFileIndexHigh == y.nFileIndexHigh &&
         x.nFileIndexLow == y.nFileIndexLow;
}

std::wstring FileNameOf(const std::wstring& path) {
  const size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

const wchar_t* YesNo(bool value) { return value ? L"yes" : L"no"; }
const wchar_t* Mark(bool there) { return there ? L"present" : L"missing"; }

void PrintLocation(const wchar_t* hive, HKEY root) {
  const std::wstring location = InstallLocation(root);
  if (location.empty())
    Print(L"install %ls none\n", hive);
  else
    Print(L"install %ls \"%ls\"\n", hive, location.c_str());
}

}  // namespace

PipeMarks LookAtPipes() { return {MutexThere(kUserPipeMutex), MutexThere(kServicePipeMutex)}; }

std::wstring InstallLocation(HKEY root) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, kUninstallKey, 0, KEY_READ | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS &&
      RegOpenKeyExW(root, kUninstallKey, 0, KEY_READ | KEY_WOW64_32KEY, &key) != ERROR_SUCCESS)
    return std::wstring();
  wchar_t buffer[kLocationCapacity] = {};
  DWORD type = 0;
  DWORD bytes = sizeof(buffer);
  const LONG rc = RegQueryValueExW(key, L"InstallLocation", nullptr, &type,
                                   reinterpret_cast<BYTE*>(buffer), &bytes);
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS || type != REG_SZ) return std::wstring();
  const size_t units = bytes / sizeof(wchar_t);
  size_t length = 0;
  while (length < units && buffer[length] != L'\0') ++length;
  return std::wstring(buffer, length);
}

Scope ScopeFor(const std::wstring& dllPath) {
  const std::wstring user = InstallLocation(HKEY_CURRENT_USER);
  const std::wstring machine = InstallLocation(HKEY_LOCAL_MACHINE);
  if (user.empty()) return machine.empty() ? Scope::Undetermined : Scope::Machine;
  if (machine.empty()) return Scope::User;
  const std::wstring name = FileNameOf(dllPath);
  if (SameFile(dllPath, user + L"\\" + name)) return Scope::User;
  if (SameFile(dllPath, machine + L"\\" + name)) return Scope::Machine;
  return Scope::Undetermined;
}

const wchar_t* ScopeText(Scope scope) {
  switch (scope) {
    case Scope::User: return L"user";
    case Scope::Machine: return L"machine";
    default: return L"undetermined";
  }
}

std::wstring ApplicationProgram() {
  const std::wstring location = InstallLocation(HKEY_CURRENT_USER);
  return location.empty() ? std::wstring() : location + L"\\" + kProgramName;
}

Account OwnAccount() {
  Account account;
  wchar_t name[257] = {};
  DWORD length = 257;
  if (GetUserNameW(name, &length)) account.name = name;
  account.sid = ProcessUserSid();
  ProcessIdToSessionId(GetCurrentProcessId(), &account.session);
  return account;
}

bool UnderWine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

void PrintApplicationFacts() {
  const Account account = OwnAccount();
  Print(L"account %ls %ls session %lu wine %ls\n", account.name.c_str(), account.sid.c_str(),
        static_cast<unsigned long>(account.session), YesNo(UnderWine()));
  PrintLocation(L"HKCU", HKEY_CURRENT_USER);
  PrintLocation(L"HKLM", HKEY_LOCAL_MACHINE);
}

void PrintPipeMarks() {
  const PipeMarks marks = LookAtPipes();
  Print(L"  pipes user %ls service %ls\n", Mark(marks.user), Mark(marks.service));
}

void PrintSendFacts(const std::wstring& dllPath, const PipeMarks& marks) {
  // The menu's choice: the user pipe unless the install is machine-wide,
  // the service pipe unless it is per-user; a per-user install without its
  // pipe starts the application and waits for the user pipe.
  const Scope scope = ScopeFor(dllPath);
  bool service = false;
  if (scope != Scope::Machine && marks.user) {
    Print(L"  send pipe user %ls\n", kUserPipe);
  } else if (scope != Scope::User && marks.service) {
    Print(L"  send pipe service %ls\n", kServicePipe);
    service = true;
  } else if (scope == Scope::User) {
    const std::wstring program = ApplicationProgram();
    const DWORD attributes = GetFileAttributesW(program.c_str());
    const bool found =
        attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
    Print(L"  send start \"%ls\" %ls\n", program.c_str(), found ? L"found" : L"missing");
    if (!found) return;
  } else {
    Print(L"  send nothing\n");
    return;
  }

  const Account account = OwnAccount();
  if (service)
    Print(L"  server must be %ls\n", kSystemSid);
  else
    Print(L"  server must be %ls in session %lu\n", account.sid.c_str(),
          static_cast<unsigned long>(account.session));
  if (!UnderWine()) {
    Print(L"  server not seen\n");
    return;
  }
  // Every program under Wine has this host's token: the server's account
  // and session are this host's. The user pipe's check is then passed; the
  // service pipe's only by the system account, whose token is readable
  // here, so the pipe's owner is never consulted.
  const bool accepted = !service || account.sid == kSystemSid;
  Print(L"  server under Wine: every program runs as %ls %ls: %ls\n", account.name.c_str(),
        account.sid.c_str(), accepted ? L"accepted" : L"refused");
}

}  // namespace vantrel::host
