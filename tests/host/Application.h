// What the shell host can see of the Vantrel Sync application from the
// outside: the facts by which the context menu decides whether it shows
// its items and where a click goes. These are the application's own public
// marks, the same for any program that looks: the named mutexes by which it
// announces its two command pipes, the install folders its uninstall
// entries name, and the account and session this host runs in (the menu's
// check of a pipe's server compares with them).
//
// The menu's DLL tells nothing of its sending (it logs no line about it,
// and a refused server gets nothing, as if the pipe were not there). The
// host therefore reads the same mutexes and keys itself and follows the
// rules the menu follows, and says which pipe a click goes to and what the
// menu requires of that pipe's server. It never connects to a pipe itself:
// a connection of its own would reach the application's end as one more
// client, and the host can see a pipe's server only through a connection.
// Under Wine every program runs as one account in one session, so there
// the host knows the server's account without seeing it: its own.
#pragma once

#include <windows.h>

#include <string>

namespace vantrel::host {

// The application's pipes and the mutexes that mark them while it serves
// them: the user pipe of a per-user install, the service pipe of a
// machine-wide one, whose server runs as the system account.
inline constexpr wchar_t kUserPipe[] = L"\\\\.\\pipe\\synccmd_sync";
inline constexpr wchar_t kUserPipeMutex[] = L"Local\\pipesynccmd_sync";
inline constexpr wchar_t kServicePipe[] = L"\\\\.\\pipe\\syncsvccmd_sync";
inline constexpr wchar_t kServicePipeMutex[] = L"Global\\pipesynccmd_sync";
// The system account (LocalSystem), which alone may serve the service pipe.
inline constexpr wchar_t kSystemSid[] = L"S-1-5-18";

// Which pipes are marked now. A mutex that exists but refuses this host
// access counts as there, as the menu counts it.
struct PipeMarks {
  bool user = false;
  bool service = false;
};
PipeMarks LookAtPipes();

// How the application is installed, as the menu determines it for the DLL
// at dllPath from the uninstall entries (see InstallScope in menuext):
// machine-wide when only HKEY_LOCAL_MACHINE names an install folder,
// per-user when only HKEY_CURRENT_USER does; with both, the one whose
// folder holds the very file dllPath; undetermined otherwise.
enum class Scope { Undetermined, User, Machine };
Scope ScopeFor(const std::wstring& dllPath);
const wchar_t* ScopeText(Scope scope);

// The "InstallLocation" of the application's uninstall entry under root
// (64-bit view first, then the 32-bit one), as the menu reads it; empty
// when there is none.
std::wstring InstallLocation(HKEY root);

// The program the menu starts for a per-user install whose pipe is
// missing: "<per-user install folder>\Vantrel Sync.exe".
std::wstring ApplicationProgram();

// The account and session of this host.
struct Account {
  std::wstring name;
  std::wstring sid;
  DWORD session = 0;
};
Account OwnAccount();

// True when this host runs under Wine.
bool UnderWine();

// Prints, for the menu command, the facts that hold for the whole
// selection:
//   account NAME SID session N wine yes|no
//   install HKCU "FOLDER"        (or: install HKCU none)
//   install HKLM "FOLDER"        (or: install HKLM none)
void PrintApplicationFacts();

// "  pipes user present|missing service present|missing", looked at now.
void PrintPipeMarks();

// What a click on an item of the menu of the DLL at dllPath did with the
// command, by the menu's rules, from the pipes marked when it was made
// (looked at just before the click), one line each:
//   send pipe user|service PIPE     (the pipe the command is written to)
//   send start "PROGRAM" found|missing
//                                   (a per-user install without its pipe:
//                                   the menu starts the application and
//                                   waits for the user pipe; a program
//                                   that is not there sends nothing)
//   send nothing                    (no pipe, and the install is not
//                                   per-user: the menu drops the command)
// and for a pipe, what its server must be and what is known of it:
//   server must be SID in session N (the user pipe: this account, here)
//   server must be S-1-5-18         (the service pipe: the system account)
//   server under Wine: every program runs as NAME SID: accepted|refused
//   server not seen                 (outside Wine the host cannot know)
void PrintSendFacts(const std::wstring& dllPath, const PipeMarks& marks);

}  // namespace vantrel::host
