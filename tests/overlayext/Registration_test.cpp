// The shared registration writer through the real DllInstall export of
// RegistrationProbe.dll, a fixture DLL that carries the writer with tables
// of the test's choosing (a product table cannot be made to hold a row
// that fails). Each case loads a fresh copy of the probe, so the settings
// root and the table start as they do in a new process. The product DLL's
// own registration is shown through regsvr32 in OverlayRegistration_test.
// test-lock: registry appdata driveroot
#include <windows.h>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string>

#include "foundation/com/Registration.h"
#include "support/ChildProcess.h"
#include "support/RegistrySandbox.h"
#include "support/TempFolder.h"

namespace vantrel::test {
namespace {

constexpr wchar_t kBase[] = L"Software\\VantrelTest\\RegistrationProbe";
constexpr wchar_t kLog[] = L"Software\\VantrelTest\\RegistrationProbeLog";

using DllInstallFunction = HRESULT(STDAPICALLTYPE*)(BOOL, const wchar_t*);
using PlainExport = HRESULT(STDAPICALLTYPE*)();
using RootFunction = ULONG_PTR (*)();
using PathFunction = int (*)(wchar_t*, int);

// ---------------------------------------------------------------------------
// The "_new.dll" rule

struct PathCase {
  const char* name;
  const wchar_t* module;
  const wchar_t* registered;
};
void PrintTo(const PathCase& c, std::ostream* os) { *os << c.name; }

const PathCase kPathCases[] = {
    {"NewCopyRegistersFinalName", L"C:\\Dir\\Name_new.dll", L"C:\\Dir\\Name.dll"},
    {"CaseCounts", L"C:\\Dir\\Name_NEW.DLL", L"C:\\Dir\\Name_NEW.DLL"},
    {"SuffixCaseCounts", L"C:\\Dir\\Name_new.DLL", L"C:\\Dir\\Name_new.DLL"},
    {"OrdinaryName", L"C:\\Dir\\ShellOverlayExt.dll", L"C:\\Dir\\ShellOverlayExt.dll"},
    {"NineCharacters", L"a_new.dll", L"a.dll"},
    {"ExactlyTheSuffix", L"_new.dll", L"_new.dll"},
    {"SuffixNotAtTheEnd", L"C:\\x_new.dll.bak", L"C:\\x_new.dll.bak"},
    {"NewInFolderName", L"C:\\a_new.dll\\b.dll", L"C:\\a_new.dll\\b.dll"},
    {"Empty", L"", L""},
};

class RegisteredPathTest : public ::testing::TestWithParam<PathCase> {};

TEST_P(RegisteredPathTest, NewCopiesRegisterTheirFinalName) {
  EXPECT_EQ(RegisteredPathFor(GetParam().module), GetParam().registered);
}

INSTANTIATE_TEST_SUITE_P(Paths, RegisteredPathTest, ::testing::ValuesIn(kPathCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The probe

// A fresh copy of the probe, loaded; the table named is the one its first
// GetRegistryTable builds.
class Probe {
 public:
  Probe(const std::wstring& table, const std::wstring& fileName = L"RegistrationProbe.dll") {
    SetEnvironmentVariableW(L"VANTREL_PROBE_TABLE", table.c_str());
    path_ = folder_ / fileName;
    const std::wstring built = CurrentProgramFolder() + L"\\RegistrationProbe.dll";
    if (!CopyFileW(built.c_str(), path_.c_str(), FALSE)) return;
    module_ = LoadLibraryW(path_.c_str());
    if (!module_) return;
    install = Bind<DllInstallFunction>("DllInstall");
    registerServer = Bind<PlainExport>("DllRegisterServer");
    unregisterServer = Bind<PlainExport>("DllUnregisterServer");
    root_ = Bind<RootFunction>("ProbeRegistryRoot");
    path = Bind<PathFunction>("ProbeRegisteredDllPath");
  }
  ~Probe() {
    if (module_) FreeLibrary(module_);
    SetEnvironmentVariableW(L"VANTREL_PROBE_TABLE", nullptr);
  }

  bool Loaded() const {
    return install && registerServer && unregisterServer && root_ && path;
  }
  HKEY Root() const { return reinterpret_cast<HKEY>(root_()); }
  std::wstring Folder() const { return folder_.Path(); }
  std::wstring RegisteredPath() const {
    wchar_t buffer[MAX_PATH * 2] = {};
    return path(buffer, MAX_PATH * 2) >= 0 ? buffer : L"<none>";
  }

  DllInstallFunction install = nullptr;
  PlainExport registerServer = nullptr;
  PlainExport unregisterServer = nullptr;
  PathFunction path = nullptr;

 private:
  template <class F>
  F Bind(const char* name) {
    return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module_, name)));
  }

  TempFolder folder_;
  std::wstring path_;
  HMODULE module_ = nullptr;
  RootFunction root_ = nullptr;
};

class RegistrationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(registry.PreserveAndDelete(HKEY_CURRENT_USER, kBase));
    ASSERT_TRUE(registry.PreserveAndDelete(HKEY_CURRENT_USER, kLog));
    ASSERT_TRUE(registry.PreserveAndDelete(HKEY_LOCAL_MACHINE, kBase));
  }

  static DWORD UninstallCount() {
    return RegistrySandbox::GetDword(HKEY_CURRENT_USER, kLog, L"UninstallCount").value_or(0);
  }
  static std::optional<std::wstring> Text(const std::wstring& key, const wchar_t* name = L"") {
    return RegistrySandbox::GetString(HKEY_CURRENT_USER, std::wstring(kBase) + key, name);
  }

  RegistrySandbox registry;
};

// ---------------------------------------------------------------------------
// The command line

struct CommandLineCase {
  const char* name;
  const wchar_t* commandLine;
  bool machine;
};
void PrintTo(const CommandLineCase& c, std::ostream* os) { *os << c.name; }

const CommandLineCase kCommandLineCases[] = {
    {"Null", nullptr, false},
    {"Empty", L"", false},
    {"UpperS", L"S", true},
    {"LowerS", L"s", false},
    {"TrailingBlank", L"S ", false},
    {"LeadingBlank", L" S", false},
    {"Longer", L"SS", false},
};

class CommandLineTest : public RegistrationTest,
                        public ::testing::WithParamInterface<CommandLineCase> {};

TEST_P(CommandLineTest, OnlyExactlySMovesTheRootToTheMachine) {
  const CommandLineCase& c = GetParam();
  for (BOOL installing : {TRUE, FALSE}) {
    Probe probe(L"empty");
    ASSERT_TRUE(probe.Loaded());
    ASSERT_EQ(probe.Root(), HKEY_CURRENT_USER) << "a fresh DLL starts per user";
    EXPECT_EQ(probe.install(installing, c.commandLine), S_OK);
    EXPECT_EQ(probe.Root(), c.machine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER)
        << (installing ? "install" : "uninstall");
  }
}

INSTANTIATE_TEST_SUITE_P(Lines, CommandLineTest, ::testing::ValuesIn(kCommandLineCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Writing rows

TEST_F(RegistrationTest, RowsBecomeKeysAndValues) {
  Probe probe(L"values");
  ASSERT_TRUE(probe.Loaded());
  ASSERT_EQ(probe.install(TRUE, L""), S_OK);
  EXPECT_EQ(UninstallCount(), 1u) << "the old registration is removed first";
  // keyArg fills the "%s"; an empty value name writes the default value.
  EXPECT_EQ(Text(L"\\{Arg}"), L"default text");
  EXPECT_EQ(Text(L"\\{Arg}\\Sub", L"Named"), L"named text");
  EXPECT_EQ(Text(L"\\{Arg}\\Sub"), std::nullopt);
  // With an empty keyArg the format is the key itself, percent sign kept.
  EXPECT_EQ(Text(L"\\100%done"), L"percent kept");
  EXPECT_EQ(Text(L"\\Dll"), probe.Folder() + L"\\RegistrationProbe.dll");

  // Installing again replaces what was there.
  ASSERT_EQ(probe.install(TRUE, nullptr), S_OK);
  EXPECT_EQ(UninstallCount(), 2u);
  EXPECT_EQ(Text(L"\\{Arg}"), L"default text");

  // Uninstalling removes it and always succeeds.
  EXPECT_EQ(probe.install(FALSE, nullptr), S_OK);
  EXPECT_FALSE(RegistrySandbox::KeyExists(HKEY_CURRENT_USER, kBase));
  EXPECT_EQ(probe.install(FALSE, nullptr), S_OK);
  EXPECT_EQ(UninstallCount(), 4u);
}

TEST_F(RegistrationTest, EmptyTableRemovesAndWritesNothing) {
  Probe probe(L"empty");
  ASSERT_TRUE(probe.Loaded());
  EXPECT_EQ(probe.install(TRUE, nullptr), S_OK);
  EXPECT_EQ(UninstallCount(), 1u);
  EXPECT_FALSE(RegistrySandbox::KeyExists(HKEY_CURRENT_USER, kBase));
}

struct FailureCase {
  const char* name;
  const wchar_t* table;
};
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

// A key that cannot be created (a name component over 255 characters) and
// a value that cannot be written (a value name over 16,383 characters) both
// fail the install, found only when the row is written: the removal of the
// earlier registration and the rows before are undone, the rows after are
// not written.
const FailureCase kFailureCases[] = {
    {"KeyCannotBeCreated", L"badkey"},
    {"ValueCannotBeWritten", L"badvalue"},
};

class FailureTest : public RegistrationTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(FailureTest, InstallAnswersFail) {
  // An earlier registration of the same rows, with a value that no row
  // writes.
  const std::wstring before = std::wstring(kBase) + L"\\Before";
  ASSERT_TRUE(registry.SetString(HKEY_CURRENT_USER, before, L"", L"earlier"));
  ASSERT_TRUE(registry.SetDword(HKEY_CURRENT_USER, before, L"Extra", 7));
  Probe probe(GetParam().table);
  ASSERT_TRUE(probe.Loaded());
  EXPECT_EQ(probe.install(TRUE, nullptr), E_FAIL);
  EXPECT_EQ(UninstallCount(), 1u) << "the earlier registration was removed, then put back";
  const std::optional<RegistryKeyContent> base = RegistrySandbox::ReadKey(HKEY_CURRENT_USER, kBase);
  ASSERT_TRUE(base);
  EXPECT_TRUE(base->values.empty());
  EXPECT_EQ(base->subkeys, (std::set<std::wstring>{L"Before"}));
  const std::optional<RegistryKeyContent> earlier = RegistrySandbox::ReadKey(HKEY_CURRENT_USER, before);
  ASSERT_TRUE(earlier);
  EXPECT_EQ(earlier->values, (std::map<std::wstring, std::wstring>{{L"", L"earlier"}, {L"Extra", L"<type 4>"}}));
  EXPECT_EQ(RegistrySandbox::GetDword(HKEY_CURRENT_USER, before, L"Extra"), 7u);

  // A failure with nothing registered before leaves nothing.
  EXPECT_EQ(probe.install(FALSE, nullptr), S_OK);
  EXPECT_FALSE(RegistrySandbox::KeyExists(HKEY_CURRENT_USER, kBase));
  EXPECT_EQ(probe.install(TRUE, nullptr), E_FAIL);
  EXPECT_FALSE(RegistrySandbox::KeyExists(HKEY_CURRENT_USER, kBase));
  // An uninstall of the same DLL still succeeds.
  EXPECT_EQ(probe.install(FALSE, nullptr), S_OK);
  EXPECT_FALSE(RegistrySandbox::KeyExists(HKEY_CURRENT_USER, kBase));
}

INSTANTIATE_TEST_SUITE_P(Rows, FailureTest, ::testing::ValuesIn(kFailureCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RegistrationTest, TableIsBuiltOnceEvenWhenTheRootMoves) {
  Probe probe(L"root");
  ASSERT_TRUE(probe.Loaded());
  ASSERT_EQ(probe.install(TRUE, nullptr), S_OK);
  EXPECT_EQ(Text(L"\\Root"), L"first");
  // The second install moves the settings root, but the rows were made
  // under the first one and are written there again.
  ASSERT_EQ(probe.install(TRUE, L"S"), S_OK);
  EXPECT_EQ(probe.Root(), HKEY_LOCAL_MACHINE);
  EXPECT_EQ(Text(L"\\Root"), L"first");
  EXPECT_FALSE(RegistrySandbox::KeyExists(HKEY_LOCAL_MACHINE, kBase));
}

TEST_F(RegistrationTest, RegisterAndUnregisterServerDoNothing) {
  Probe probe(L"values");
  ASSERT_TRUE(probe.Loaded());
  EXPECT_EQ(probe.registerServer(), S_OK);
  EXPECT_EQ(probe.unregisterServer(), S_OK);
  EXPECT_EQ(UninstallCount(), 0u);
  EXPECT_FALSE(RegistrySandbox::KeyExists(HKEY_CURRENT_USER, kBase));

  ASSERT_EQ(probe.install(TRUE, nullptr), S_OK);
  EXPECT_EQ(probe.unregisterServer(), S_OK);
  EXPECT_EQ(Text(L"\\{Arg}"), L"default text") << "DllUnregisterServer removes nothing";
}

TEST_F(RegistrationTest, NewCopyRegistersItsFinalName) {
  Probe fresh(L"values", L"Probe_new.dll");
  ASSERT_TRUE(fresh.Loaded());
  EXPECT_EQ(fresh.RegisteredPath(), fresh.Folder() + L"\\Probe.dll");
  ASSERT_EQ(fresh.install(TRUE, nullptr), S_OK);
  EXPECT_EQ(Text(L"\\Dll"), fresh.Folder() + L"\\Probe.dll");

  Probe upper(L"values", L"Probe_NEW.DLL");
  ASSERT_TRUE(upper.Loaded());
  EXPECT_EQ(upper.RegisteredPath(), upper.Folder() + L"\\Probe_NEW.DLL");
}

}  // namespace
}  // namespace vantrel::test
