// The per-user start: with the application installed for the user alone
// and no command pipe, the menu still appears, and a chosen command starts
// "Vantrel Sync.exe" from the install location (here a stand-in program in
// a temporary folder with a blank in its name), waits for its pipe and
// delivers the messages. Also: the DLL stays loaded while the worker runs,
// a missing program starts nothing, and a pipe that never appears is given
// up after about 30 seconds, also when the wall clock goes back or cannot
// be read (the slow tests). A program raised through UAC starts nothing.
//
// Every DLL copy here has only the per-user uninstall entry to go by, so
// its install scope is per-user. Its process runs as an administrator's
// normal program unless a test says otherwise (a staged elevation type:
// see StagedGetTokenInformation).
// test-lock: registry commandpipe appdata driveroot
// test-timeout: 300
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "menuext/MenuTestSupport.h"
#include "support/FileWriter.h"
#include "support/PipeServer.h"
#include "support/RegistrySandbox.h"
#include "support/TempFolder.h"
#include "support/Text.h"

namespace vantrel::test {
namespace {

// Sets an environment variable for this process (and so for the programs
// it starts) while the object lives.
class ScopedEnvironment {
 public:
  ScopedEnvironment(const wchar_t* name, const std::wstring& value) : name_(name) {
    SetEnvironmentVariableW(name, value.c_str());
  }
  ~ScopedEnvironment() { SetEnvironmentVariableW(name_, nullptr); }

 private:
  const wchar_t* name_;
};

// Points every import of one function in a loaded module's import tables
// at a replacement while the object lives. A test cannot set the machine's
// clock back (other programs run on it) or make it unreadable, so the DLL
// is given a clock of its own this way.
class ImportPatch {
 public:
  ImportPatch(HMODULE module, const wchar_t* library, const char* function, void* replacement) {
    const HMODULE owner = GetModuleHandleW(library);
    const void* original =
        owner ? reinterpret_cast<const void*>(GetProcAddress(owner, function)) : nullptr;
    if (module == nullptr || original == nullptr) return;
    BYTE* base = reinterpret_cast<BYTE*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& imports =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (imports.VirtualAddress == 0) return;
    for (auto* entry = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
         entry->Name != 0; ++entry) {
      for (auto* slot = reinterpret_cast<IMAGE_THUNK_DATA*>(base + entry->FirstThunk);
           slot->u1.Function != 0; ++slot) {
        if (reinterpret_cast<const void*>(slot->u1.Function) != original) continue;
        Write(slot, reinterpret_cast<ULONG_PTR>(replacement));
        patched_.push_back({slot, reinterpret_cast<ULONG_PTR>(original)});
      }
    }
  }
  ~ImportPatch() {
    for (const Slot& slot : patched_) {
      // A module that is gone (its last reference was the worker's) has
      // nothing left to put back.
      HMODULE loaded = nullptr;
      if (!GetModuleHandleExW(
              GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
              reinterpret_cast<LPCWSTR>(slot.slot), &loaded)) {
        continue;
      }
      Write(slot.slot, slot.original);
    }
  }
  ImportPatch(const ImportPatch&) = delete;
  ImportPatch& operator=(const ImportPatch&) = delete;

  bool Applied() const { return !patched_.empty(); }

 private:
  struct Slot {
    IMAGE_THUNK_DATA* slot;
    ULONG_PTR original;
  };
  static void Write(IMAGE_THUNK_DATA* slot, ULONG_PTR value) {
    DWORD protection = 0;
    VirtualProtect(slot, sizeof(*slot), PAGE_READWRITE, &protection);
    InterlockedExchangePointer(reinterpret_cast<void* volatile*>(&slot->u1.Function),
                               reinterpret_cast<void*>(value));
    VirtualProtect(slot, sizeof(*slot), protection, &protection);
  }
  std::vector<Slot> patched_;
};

// Wall clocks for the DLL: one that goes back an hour at every reading,
// and one that gives a time no conversion accepts.
volatile LONG clockReadings = 0;

void WINAPI ClockGoingBack(SYSTEMTIME* time) {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  ULARGE_INTEGER value;
  value.LowPart = now.dwLowDateTime;
  value.HighPart = now.dwHighDateTime;
  value.QuadPart -= static_cast<ULONGLONG>(InterlockedIncrement(&clockReadings)) * 3600ull * 10000000ull;
  now.dwLowDateTime = value.LowPart;
  now.dwHighDateTime = value.HighPart;
  FileTimeToSystemTime(&now, time);
}

void WINAPI ClockUnreadable(SYSTEMTIME* time) {
  *time = SYSTEMTIME{};
  time->wMonth = 13;
}

// The elevation type that the DLL reads from its process token. Wine runs
// every process elevated (TokenElevationTypeFull), so an administrator's
// normal program (the limited half of a split token) and a process without
// a split (UAC off, a standard user) cannot be run here, and neither can a
// program raised through UAC be told from them: the DLL's import of
// GetTokenInformation is pointed at this one, which answers the staged type
// and passes every other question to the real function.
volatile LONG stagedElevation = TokenElevationTypeLimited;

BOOL WINAPI StagedGetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS kind, void* info,
                                      DWORD length, DWORD* returned) {
  if (kind != TokenElevationType) return GetTokenInformation(token, kind, info, length, returned);
  if (returned != nullptr) *returned = sizeof(TOKEN_ELEVATION_TYPE);
  if (info == nullptr || length < sizeof(TOKEN_ELEVATION_TYPE)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  *static_cast<TOKEN_ELEVATION_TYPE*>(info) =
      static_cast<TOKEN_ELEVATION_TYPE>(InterlockedCompareExchange(&stagedElevation, 0, 0));
  return TRUE;
}

// The elevation type of this process's own token, as the system gives it.
TOKEN_ELEVATION_TYPE RealElevationType() {
  HANDLE token = nullptr;
  TOKEN_ELEVATION_TYPE type = TokenElevationTypeDefault;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return type;
  DWORD size = 0;
  GetTokenInformation(token, TokenElevationType, &type, sizeof(type), &size);
  CloseHandle(token);
  return type;
}

bool WaitForFile(const std::wstring& path, DWORD timeoutMs) {
  const DWORD start = GetTickCount();
  while (!PathExists(path)) {
    if (GetTickCount() - start > timeoutMs) return false;
    Sleep(50);
  }
  return true;
}

class ApplicationStartTest : public testing::Test {
 protected:
  void SetUp() override {
    sandbox.PreserveAndDelete(HKEY_CURRENT_USER, kUninstallKey);
    sandbox.PreserveAndDelete(HKEY_LOCAL_MACHINE, kUninstallKey, RegistryView::View64);
    sandbox.PreserveAndDelete(HKEY_LOCAL_MACHINE, kUninstallKey, RegistryView::View32);
    installFolder = root / L"Vantrel Sync app";
    records = root / L"records";
    ASSERT_TRUE(CreateFolders(installFolder));
    ASSERT_TRUE(CreateFolders(records));
    ASSERT_TRUE(CreateFolders(root / L"dll"));
    ASSERT_TRUE(sandbox.SetString(HKEY_CURRENT_USER, kUninstallKey, L"InstallLocation", installFolder));
    selected = root / L"a.txt";
    ASSERT_TRUE(WriteFileBytes(selected, "x"));
    dll = std::make_unique<MenuDll>(root / L"dll");
    ASSERT_TRUE(dll->Loaded());
    // Unless a test says otherwise, an administrator's normal program,
    // which starts the application.
    InterlockedExchange(&stagedElevation, TokenElevationTypeLimited);
    elevation = std::make_unique<ImportPatch>(dll->Module(), L"advapi32.dll", "GetTokenInformation",
                                              reinterpret_cast<void*>(StagedGetTokenInformation));
    ASSERT_TRUE(elevation->Applied());
  }
  void TearDown() override {
    // A stand-in still running is ended by its own process id.
    const auto pid = ReadFileBytes(records + L"\\pid.txt");
    if (pid) {
      HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE,
                                   static_cast<DWORD>(std::stoul(*pid)));
      if (process) {
        if (WaitForSingleObject(process, 0) == WAIT_TIMEOUT) TerminateProcess(process, 1);
        WaitForSingleObject(process, 5000);
        CloseHandle(process);
      }
    }
    // Wait for the worker to let go of the DLL before its folder goes.
    for (int i = 0; i < 100 && dll->Loaded() && dll->canUnloadNow() != S_OK; ++i) Sleep(50);
    // The DLL's import table is put back while the DLL is still there.
    elevation.reset();
    dll.reset();
  }

  // Waits until the worker has let go of the DLL; false when it has not
  // within the bound, generous for a loaded machine.
  bool WaitForWorkerEnd() {
    HRESULT answer = S_FALSE;
    for (int i = 0; i < 1000 && (answer = dll->canUnloadNow()) != S_OK; ++i) Sleep(20);
    return answer == S_OK;
  }

  void InstallStandIn() {
    const std::wstring built = CurrentProgramFolder() + L"\\Vantrel Sync.exe";
    ASSERT_TRUE(CopyFileW(built.c_str(), (installFolder + L"\\Vantrel Sync.exe").c_str(), FALSE));
  }

  TempFolder root;
  RegistrySandbox sandbox;
  std::wstring installFolder;
  std::wstring records;
  std::wstring selected;
  std::unique_ptr<MenuDll> dll;
  std::unique_ptr<ImportPatch> elevation;
};

TEST_F(ApplicationStartTest, StartsTheApplicationAndDeliversOnceItsPipeAppears) {
  InstallStandIn();
  ScopedEnvironment out(L"VANTREL_STANDIN_OUT", records);
  ScopedEnvironment delay(L"VANTREL_STANDIN_DELAY_MS", L"500");
  const std::wstring second = root / L"B\u00FCcher";
  ASSERT_TRUE(CreateFolders(second));
  {
    RightClick click(*dll, {selected, second});
    // No pipe, but a per-user install: the menu is there.
    ASSERT_EQ(click.queried, 6);
    EXPECT_EQ(click.Invoke(4), S_OK);
  }
  ASSERT_TRUE(WaitForFile(records + L"\\done.txt", 20000));
  EXPECT_EQ(ReadFileBytes(records + L"\\done.txt"), std::optional<std::string>("2"));
  const std::string a = Utf8FromWide(selected), b = Utf8FromWide(second);
  EXPECT_EQ(ReadFileBytes(records + L"\\message-1.bin"),
            std::optional<std::string>("d6:actioni5e4:path" + std::to_string(a.size()) + ":" + a + "e"));
  EXPECT_EQ(ReadFileBytes(records + L"\\message-2.bin"),
            std::optional<std::string>("d6:actioni5e4:lasti1e4:path" + std::to_string(b.size()) + ":" +
                                       b + "e"));
  // Started without arguments: the command line is the program alone.
  const auto commandLine = ReadFileBytes(records + L"\\started.txt");
  ASSERT_TRUE(commandLine.has_value());
  const std::string exe = Utf8FromWide(installFolder + L"\\Vantrel Sync.exe");
  EXPECT_TRUE(*commandLine == exe || *commandLine == "\"" + exe + "\"" || commandLine->empty())
      << *commandLine;
}

TEST_F(ApplicationStartTest, DllCannotUnloadWhileTheWorkerRuns) {
  InstallStandIn();
  ScopedEnvironment out(L"VANTREL_STANDIN_OUT", records);
  ScopedEnvironment delay(L"VANTREL_STANDIN_DELAY_MS", L"1500");
  {
    RightClick click(*dll, {selected});
    ASSERT_EQ(click.queried, 6);
    EXPECT_EQ(click.Invoke(1), S_OK);
  }
  // Every object is gone; only the worker holds the DLL now.
  EXPECT_EQ(dll->canUnloadNow(), S_FALSE);
  ASSERT_TRUE(WaitForFile(records + L"\\done.txt", 20000));
  HRESULT answer = S_FALSE;
  for (int i = 0; i < 100 && (answer = dll->canUnloadNow()) != S_OK; ++i) Sleep(50);
  EXPECT_EQ(answer, S_OK);
}

TEST_F(ApplicationStartTest, WorkerKeepsTheDllLoadedAfterTheHostFreesIt) {
  InstallStandIn();
  ScopedEnvironment out(L"VANTREL_STANDIN_OUT", records);
  ScopedEnvironment delay(L"VANTREL_STANDIN_DELAY_MS", L"1500");
  {
    RightClick click(*dll, {selected});
    ASSERT_EQ(click.queried, 6);
    EXPECT_EQ(click.Invoke(1), S_OK);
  }
  const std::wstring path = dll->Path();
  dll->Unload();
  // The host let go, the worker's own reference keeps the code mapped.
  EXPECT_NE(GetModuleHandleW(path.c_str()), nullptr);
  ASSERT_TRUE(WaitForFile(records + L"\\done.txt", 20000));
  EXPECT_TRUE(PathExists(records + L"\\message-1.bin"));
  HMODULE still = GetModuleHandleW(path.c_str());
  for (int i = 0; i < 100 && still != nullptr; ++i) {
    Sleep(50);
    still = GetModuleHandleW(path.c_str());
  }
  EXPECT_EQ(still, nullptr);
}

TEST_F(ApplicationStartTest, MissingProgramStartsNothing) {
  ScopedEnvironment out(L"VANTREL_STANDIN_OUT", records);
  // "Vantrel Sync.exe" is a folder here, and in the second round absent.
  ASSERT_TRUE(CreateFolders(installFolder + L"\\Vantrel Sync.exe"));
  for (int round = 0; round < 2; ++round) {
    {
      RightClick click(*dll, {selected});
      ASSERT_EQ(click.queried, 6);
      EXPECT_EQ(click.Invoke(1), S_OK);
    }
    HRESULT answer = S_FALSE;
    for (int i = 0; i < 500 && (answer = dll->canUnloadNow()) != S_OK; ++i) Sleep(20);
    EXPECT_EQ(answer, S_OK) << round;
    EXPECT_FALSE(PathExists(records + L"\\started.txt")) << round;
    RemoveDirectoryW((installFolder + L"\\Vantrel Sync.exe").c_str());
  }
}

// A program raised through UAC (the elevated half of a split token) never
// starts the application: the folder it would start from, and the scope
// that sends it there, are values of HKEY_CURRENT_USER that the user's
// unelevated programs can write, and whatever it started would run
// elevated. The command is dropped as when no application is installed;
// the menu stays as it is, since the install scope is left alone. Without
// a split, and in an administrator's normal programs, the application is
// started as before. The elevation type is staged (see
// StagedGetTokenInformation).
struct ElevationCase {
  const char* name;
  TOKEN_ELEVATION_TYPE type;
  bool starts;
};

const ElevationCase kElevationCases[] = {
    {"NoSplitToken", TokenElevationTypeDefault, true},
    {"LimitedHalfOfASplitToken", TokenElevationTypeLimited, true},
    {"ElevatedHalfOfASplitToken", TokenElevationTypeFull, false},
};

void PrintTo(const ElevationCase& c, std::ostream* os) { *os << c.name; }

class ElevationTest : public ApplicationStartTest,
                      public testing::WithParamInterface<ElevationCase> {};

TEST_P(ElevationTest, OnlyAnElevatedProgramNeverStartsTheApplication) {
  InterlockedExchange(&stagedElevation, GetParam().type);
  InstallStandIn();
  ScopedEnvironment out(L"VANTREL_STANDIN_OUT", records);
  {
    RightClick click(*dll, {selected});
    // Still a per-user install without a pipe: the menu is there.
    ASSERT_EQ(click.queried, 6);
    EXPECT_EQ(MenuTexts(click.popup), std::vector<std::wstring>{kShareText});
    EXPECT_EQ(click.Invoke(1), S_OK);
  }
  // The worker ends once it has delivered to the application it started,
  // or at once when it starts nothing.
  ASSERT_TRUE(WaitForWorkerEnd());
  EXPECT_EQ(PathExists(records + L"\\started.txt"), GetParam().starts);
  if (!GetParam().starts) return;
  ASSERT_TRUE(WaitForFile(records + L"\\done.txt", 20000));
  const std::string a = Utf8FromWide(selected);
  EXPECT_EQ(ReadFileBytes(records + L"\\message-1.bin"),
            std::optional<std::string>("d6:actioni7e5:filesl" + std::to_string(a.size()) + ":" + a +
                                       "e4:lasti1ee"));
}

INSTANTIATE_TEST_SUITE_P(Tokens, ElevationTest, testing::ValuesIn(kElevationCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ApplicationStartTest, ThisProcessStartsTheApplicationAsItsOwnTokenSays) {
  // The same through the real token, without the stage: under Wine it is
  // always the elevated half, so nothing is started here.
  elevation.reset();
  const bool starts = RealElevationType() != TokenElevationTypeFull;
  InstallStandIn();
  ScopedEnvironment out(L"VANTREL_STANDIN_OUT", records);
  {
    RightClick click(*dll, {selected});
    ASSERT_EQ(click.queried, 6);
    EXPECT_EQ(click.Invoke(1), S_OK);
  }
  ASSERT_TRUE(WaitForWorkerEnd());
  EXPECT_EQ(PathExists(records + L"\\started.txt"), starts);
}

// The wait for the pipe is measured on a clock that only moves forward: a
// wall clock set back, or one that cannot be read, changes nothing.
struct ClockCase {
  const char* name;
  void(WINAPI* clock)(SYSTEMTIME*);  // null: the system's
};

const ClockCase kClockCases[] = {
    {"SystemClock", nullptr},
    {"ClockSetBack", ClockGoingBack},
    {"ClockUnreadable", ClockUnreadable},
};

void PrintTo(const ClockCase& c, std::ostream* os) { *os << c.name; }

class PipeNeverAppearsTest : public ApplicationStartTest,
                             public testing::WithParamInterface<ClockCase> {};

TEST_P(PipeNeverAppearsTest, IsGivenUpAfterThirtySeconds) {
  std::unique_ptr<ImportPatch> clock;
  if (GetParam().clock != nullptr) {
    clock = std::make_unique<ImportPatch>(dll->Module(), L"kernel32.dll", "GetSystemTime",
                                          reinterpret_cast<void*>(GetParam().clock));
    ASSERT_TRUE(clock->Applied());
  }
  InstallStandIn();
  ScopedEnvironment out(L"VANTREL_STANDIN_OUT", records);
  ScopedEnvironment noPipe(L"VANTREL_STANDIN_NO_PIPE", L"1");
  const auto start = std::chrono::steady_clock::now();
  {
    RightClick click(*dll, {selected});
    ASSERT_EQ(click.queried, 6);
    EXPECT_EQ(click.Invoke(1), S_OK);
  }
  ASSERT_TRUE(WaitForFile(records + L"\\started.txt", 20000));
  // The mutex and pipe never appear: the worker waits for them until its
  // 30 s are up, then gives up and lets go of the DLL.
  while (dll->canUnloadNow() != S_OK &&
         std::chrono::steady_clock::now() - start < std::chrono::seconds(60)) {
    Sleep(200);
  }
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(dll->canUnloadNow(), S_OK);
  EXPECT_GE(waited, std::chrono::seconds(28));
  EXPECT_LT(waited, std::chrono::seconds(40));
}

INSTANTIATE_TEST_SUITE_P(Clocks, PipeNeverAppearsTest, testing::ValuesIn(kClockCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vantrel::test
