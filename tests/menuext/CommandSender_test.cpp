// The command sender below the menu: the byte-exact messages of each
// action, the choice of pipe per install scope from the marker mutexes, and
// the worker's delivery to a real message-mode pipe server, including the
// check of who serves the pipe, long and non-ASCII paths, the rhythm of the
// wait for the user pipe, the wait for a busy or not yet created pipe, the
// bound on a write that the server never takes, and the worker's hold on
// the DLL object count while it runs.
// test-libs: menuext_core localization
// test-lock: commandpipe
#include <windows.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/Bencode.h"
#include "foundation/com/ObjectCount.h"
#include "menuext/CommandSender.h"
#include "support/PipeServer.h"
#include "support/ProcessUser.h"

namespace vantrel::test {
namespace {

std::vector<std::string> Serialize(const CommandQueue& queue) {
  std::vector<std::string> out;
  for (const auto& message : queue) {
    size_t length = 0;
    char* bytes = SerializeBencodeToBuffer(*message, &length);
    out.emplace_back(bytes ? bytes : "", length);
    free(bytes);
  }
  return out;
}

CommandQueue Queue(CommandAction action, const std::vector<std::wstring>& paths) {
  CommandQueue queue;
  EXPECT_TRUE(BuildCommandQueue(action, paths, queue));
  return queue;
}

// "Bücher" with the ü as U+00FC: 15 bytes in UTF-8 after "C:\Sync\".
const std::wstring kPathA = L"C:\\Sync\\a.txt";
const std::wstring kPathB = L"C:\\Sync\\B\u00FCcher";

struct MessageCase {
  const char* name;
  CommandAction action;
  std::vector<std::wstring> paths;
  std::vector<std::string> expected;
};

const MessageCase kMessageCases[] = {
    {"ShareTwo", CommandAction::Share, {kPathA, kPathB},
     {"d6:actioni7e5:filesl13:C:\\Sync\\a.txt15:C:\\Sync\\B\xC3\xBC" "chere4:lasti1ee"}},
    {"RemoveFromThisTwo", CommandAction::RemoveFromThis, {kPathA, kPathB},
     {"d6:actioni5e4:path13:C:\\Sync\\a.txte",
      "d6:actioni5e4:lasti1e4:path15:C:\\Sync\\B\xC3\xBC" "chere"}},
    {"ShareNothing", CommandAction::Share, {}, {"d6:actioni7e5:filesle4:lasti1ee"}},
    {"DownloadNothing", CommandAction::Download, {}, {}},
    {"CancelOne", CommandAction::CancelDownload, {L"x"}, {"d6:actioni4e4:lasti1e4:path1:xe"}},
    {"RemoveFromAllFour", CommandAction::RemoveFromAll, {L"a", L"b", L"c", L"d"},
     {"d6:actioni6e4:path1:ae", "d6:actioni6e4:path1:be", "d6:actioni6e4:path1:ce",
      "d6:actioni6e4:lasti1e4:path1:de"}},
};

class MessageTest : public testing::TestWithParam<MessageCase> {};

TEST_P(MessageTest, BuildsTheBytesOnTheWire) {
  const MessageCase& c = GetParam();
  EXPECT_EQ(Serialize(Queue(c.action, c.paths)), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Actions, MessageTest, testing::ValuesIn(kMessageCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Pipe choice

struct PipeChoiceCase {
  const char* name;
  InstallScope scope;
  bool userMutex;
  bool serviceMutex;
  const wchar_t* expected;
};

const PipeChoiceCase kPipeChoiceCases[] = {
    {"UndeterminedNone", InstallScope::Undetermined, false, false, L""},
    {"UndeterminedUser", InstallScope::Undetermined, true, false, kTestUserPipe},
    {"UndeterminedService", InstallScope::Undetermined, false, true, kTestServicePipe},
    {"UndeterminedBothPrefersUser", InstallScope::Undetermined, true, true, kTestUserPipe},
    {"UserNone", InstallScope::User, false, false, L""},
    {"UserUser", InstallScope::User, true, false, kTestUserPipe},
    {"UserIgnoresService", InstallScope::User, false, true, L""},
    {"UserBoth", InstallScope::User, true, true, kTestUserPipe},
    {"MachineNone", InstallScope::Machine, false, false, L""},
    {"MachineIgnoresUser", InstallScope::Machine, true, false, L""},
    {"MachineService", InstallScope::Machine, false, true, kTestServicePipe},
    {"MachineBoth", InstallScope::Machine, true, true, kTestServicePipe},
    {"UnknownScope", static_cast<InstallScope>(3), true, true, L""},
};

class PipeChoiceTest : public testing::TestWithParam<PipeChoiceCase> {};

TEST_P(PipeChoiceTest, FollowsScopeAndMutexes) {
  const PipeChoiceCase& c = GetParam();
  std::unique_ptr<MarkerMutex> user, service;
  if (c.userMutex) user = std::make_unique<MarkerMutex>(kTestUserMutex);
  if (c.serviceMutex) service = std::make_unique<MarkerMutex>(kTestServiceMutex);
  EXPECT_EQ(GetCommandPipeNameForScope(c.scope), std::wstring(c.expected));
}

INSTANTIATE_TEST_SUITE_P(Scopes, PipeChoiceTest, testing::ValuesIn(kPipeChoiceCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A mutex that this process may not open: owned by LocalSystem, and only
// LocalSystem is let in, as a service may make its own. Wine checks the
// access of named objects like Windows, so the refusal is real here.
constexpr wchar_t kSystemOnly[] = L"O:SYD:(A;;GA;;;SY)";

enum class Marker { Openable, Refused, OtherObject };

struct MarkerCase {
  const char* name;
  const wchar_t* mutexName;
  Marker marker;
  InstallScope scope;
  const wchar_t* expected;
};

const MarkerCase kMarkerCases[] = {
    {"RefusedUserMutexPerUser", kTestUserMutex, Marker::Refused, InstallScope::User, kTestUserPipe},
    {"RefusedUserMutexUndetermined", kTestUserMutex, Marker::Refused, InstallScope::Undetermined,
     kTestUserPipe},
    {"RefusedServiceMutexMachine", kTestServiceMutex, Marker::Refused, InstallScope::Machine,
     kTestServicePipe},
    {"RefusedServiceMutexUndetermined", kTestServiceMutex, Marker::Refused,
     InstallScope::Undetermined, kTestServicePipe},
    // An event of the mutex's name is no mutex: the pipe is not there.
    {"EventOfTheUserMutexName", kTestUserMutex, Marker::OtherObject, InstallScope::User, L""},
    {"EventOfTheServiceMutexName", kTestServiceMutex, Marker::OtherObject, InstallScope::Machine,
     L""},
};

void PrintTo(const MarkerCase& c, std::ostream* os) { *os << c.name; }

class MarkerTest : public testing::TestWithParam<MarkerCase> {};

TEST_P(MarkerTest, ARefusedMutexIsThere) {
  const MarkerCase& c = GetParam();
  std::unique_ptr<MarkerMutex> mutex;
  HANDLE event = nullptr;
  if (c.marker == Marker::OtherObject) {
    event = CreateEventW(nullptr, TRUE, FALSE, c.mutexName);
    ASSERT_NE(event, nullptr);
  } else {
    mutex = c.marker == Marker::Refused ? std::make_unique<MarkerMutex>(c.mutexName, kSystemOnly)
                                        : std::make_unique<MarkerMutex>(c.mutexName);
    ASSERT_TRUE(mutex->Held());
  }
  if (c.marker == Marker::Refused) {
    // The staging holds: this process is refused the mutex.
    ASSERT_EQ(OpenMutexW(SYNCHRONIZE, FALSE, c.mutexName), nullptr);
    ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  }
  EXPECT_EQ(GetCommandPipeNameForScope(c.scope), std::wstring(c.expected));
  if (event != nullptr) CloseHandle(event);
}

INSTANTIATE_TEST_SUITE_P(Markers, MarkerTest, testing::ValuesIn(kMarkerCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Delivery

// Installs server check hooks for one test and restores the real check
// when it ends.
struct HooksOverride {
  explicit HooksOverride(const PipeServerCheckHooks& hooks) { SetPipeServerCheckHooksForTest(hooks); }
  ~HooksOverride() { SetPipeServerCheckHooksForTest(PipeServerCheckHooks{}); }
};

constexpr wchar_t kLocalSystemSid[] = L"S-1-5-18";

// One pipe instance of the test's own, created with the owner the SDDL text
// names (null: the default, which under Wine is no owner at all), that the
// worker connects to without anyone waiting on it; small messages go into
// its buffer, and ReadAll collects them once the worker has closed.
class OwnedPipe {
 public:
  OwnedPipe(const wchar_t* name, const std::wstring& sddl) {
    SECURITY_ATTRIBUTES attributes{sizeof(attributes), nullptr, FALSE};
    if (!sddl.empty() && !ConvertStringSecurityDescriptorToSecurityDescriptorW(
                             sddl.c_str(), SDDL_REVISION_1, &descriptor_, nullptr)) {
      return;
    }
    attributes.lpSecurityDescriptor = descriptor_;
    pipe_ = CreateNamedPipeW(name, PIPE_ACCESS_INBOUND, PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT,
                             1, 0, 65536, 0, sddl.empty() ? nullptr : &attributes);
  }
  ~OwnedPipe() {
    if (pipe_ != INVALID_HANDLE_VALUE) CloseHandle(pipe_);
    LocalFree(descriptor_);
  }
  OwnedPipe(const OwnedPipe&) = delete;
  OwnedPipe& operator=(const OwnedPipe&) = delete;

  bool Ok() const { return pipe_ != INVALID_HANDLE_VALUE; }
  // The messages in the pipe, once its client has closed; they end with a
  // broken pipe when a client came, with "listening" when none did.
  std::vector<std::string> ReadAll() {
    std::vector<std::string> messages;
    std::vector<char> buffer(65536);
    DWORD got = 0;
    while (ReadFile(pipe_, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr)) {
      messages.emplace_back(buffer.data(), got);
    }
    clientCame_ = GetLastError() == ERROR_BROKEN_PIPE;
    return messages;
  }
  bool ClientCame() const { return clientCame_; }

 private:
  PSECURITY_DESCRIPTOR descriptor_ = nullptr;
  HANDLE pipe_ = INVALID_HANDLE_VALUE;
  bool clientCame_ = false;
};

const std::wstring kSelf = L"self";

// What the hooks stage besides the expected account.
enum class Staged { Nothing, OtherSession, TokenUnreadable, ServerReplaced };

// Who serves the pipe, and whether the worker writes to it. This process
// serves every pipe here: it is the current user in this session, not
// LocalSystem; the hooks stage the rest (see PipeServerCheckHooks).
struct ServerCase {
  const char* name;
  bool servicePipe;
  // The account the pipe's server must run as ("self": this process's
  // user); empty for the real one.
  std::wstring expectedAccount;
  Staged staged;
  // The pipe's owner as SDDL ("O:SY"; "self": this process's user); empty
  // for the default.
  std::wstring owner;
  bool delivered;
};

const ServerCase kServerCases[] = {
    {"UserPipeOfTheUser", false, L"", Staged::Nothing, L"", true},
    {"UserPipeOfAnotherAccount", false, kLocalSystemSid, Staged::Nothing, L"", false},
    {"UserPipeInAnotherSession", false, L"", Staged::OtherSession, L"", false},
    // Refused whoever owns the pipe: the owner says nothing of the user.
    {"UserPipeTokenUnreadableOwnedByAdministrators", false, L"", Staged::TokenUnreadable, L"O:BA",
     false},
    {"UserPipeTokenUnreadableOwnedByTheUser", false, L"", Staged::TokenUnreadable, kSelf, false},
    {"UserPipeServerReplaced", false, L"", Staged::ServerReplaced, L"", false},
    {"ServicePipeNotLocalSystem", true, L"", Staged::Nothing, L"", false},
    {"ServicePipeOfTheExpectedAccount", true, kSelf, Staged::Nothing, L"", true},
    // The service runs in session 0, the user elsewhere: not compared.
    {"ServicePipeInAnotherSession", true, kSelf, Staged::OtherSession, L"", true},
    {"ServicePipeServerReplaced", true, kSelf, Staged::ServerReplaced, L"", false},
    // A standard user cannot read a service's token: the pipe's owner
    // decides.
    {"ServicePipeTokenUnreadableOwnedBySystem", true, L"", Staged::TokenUnreadable, L"O:SY", true},
    {"ServicePipeTokenUnreadableOwnedByAdministrators", true, L"", Staged::TokenUnreadable, L"O:BA",
     true},
    {"ServicePipeTokenUnreadableOwnedByTheUser", true, L"", Staged::TokenUnreadable, kSelf, false},
    {"ServicePipeTokenUnreadableOwnedByEveryone", true, L"", Staged::TokenUnreadable, L"O:WD", false},
    {"ServicePipeTokenUnreadableWithoutOwner", true, L"", Staged::TokenUnreadable, L"", false},
};

void PrintTo(const ServerCase& c, std::ostream* os) { *os << c.name; }

class ServerCheckTest : public testing::TestWithParam<ServerCase> {};

TEST_P(ServerCheckTest, WritesOnlyToTheRightServer) {
  const ServerCase& c = GetParam();
  const std::wstring self = ProcessUserSid();
  ASSERT_FALSE(self.empty());
  PipeServerCheckHooks hooks;
  const std::wstring account = c.expectedAccount == kSelf ? self : c.expectedAccount;
  (c.servicePipe ? hooks.serviceSid : hooks.userSid) = account;
  hooks.otherSession = c.staged == Staged::OtherSession;
  hooks.tokenUnreadable = c.staged == Staged::TokenUnreadable;
  hooks.serverReplaced = c.staged == Staged::ServerReplaced;
  const HooksOverride expect(hooks);

  const wchar_t* name = c.servicePipe ? kTestServicePipe : kTestUserPipe;
  OwnedPipe pipe(name, c.owner == kSelf ? L"O:" + self : c.owner);
  ASSERT_TRUE(pipe.Ok());
  CommandQueue queue = Queue(CommandAction::Download, {kPathA, kPathB});
  CommandSenderThread(name, queue);
  const std::vector<std::string> expected =
      c.delivered ? Serialize(Queue(CommandAction::Download, {kPathA, kPathB}))
                  : std::vector<std::string>();
  EXPECT_EQ(pipe.ReadAll(), expected);
  // The worker did connect: a refusal is the check's, not a missed pipe.
  EXPECT_TRUE(pipe.ClientCame());
}

INSTANTIATE_TEST_SUITE_P(Servers, ServerCheckTest, testing::ValuesIn(kServerCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Shortens the worker's bounds for one test and restores the product's
// when it ends.
struct BoundsOverride {
  explicit BoundsOverride(const CommandSenderBounds& bounds) { SetCommandSenderBoundsForTest(bounds); }
  ~BoundsOverride() { SetCommandSenderBoundsForTest(CommandSenderBounds{}); }
};

using Clock = std::chrono::steady_clock;

long long MillisecondsBetween(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

TEST(DeliveryTest, BusyPipeIsWaitedForUntilAnInstanceIsFree) {
  // The application serves one instance at a time, and another command
  // holds it: a second client is told the pipe is busy.
  PipeServer server(kTestUserPipe, kTestUserMutex);
  ASSERT_TRUE(server.Started());
  HANDLE other = CreateFileW(kTestUserPipe, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(other, INVALID_HANDLE_VALUE);
  ASSERT_EQ(CreateFileW(kTestUserPipe, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr),
            INVALID_HANDLE_VALUE);
  ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PIPE_BUSY));
  // The other command ends a little later and the instance listens again.
  std::thread otherCommand([other] {
    Sleep(300);
    CloseHandle(other);
  });
  CommandQueue queue = Queue(CommandAction::RemoveFromThis, {kPathA, kPathB});
  CommandSenderThread(kTestUserPipe, queue);
  otherCommand.join();
  ASSERT_TRUE(server.WaitForConnections(2, 10000));
  const auto connections = server.Connections();
  ASSERT_EQ(connections.size(), 2u);
  EXPECT_TRUE(connections[0].empty());
  EXPECT_EQ(connections[1], Serialize(Queue(CommandAction::RemoveFromThis, {kPathA, kPathB})));
}

TEST(DeliveryTest, PipeCreatedAfterItsMutexIsWaitedFor) {
  // The mutex is there before the pipe: the application is still setting
  // up, and creates its pipe a little later.
  MarkerMutex mutex(kTestUserMutex);
  ASSERT_TRUE(mutex.Held());
  std::unique_ptr<PipeServer> server;
  std::thread application([&server] {
    Sleep(300);
    server = std::make_unique<PipeServer>(kTestUserPipe);
  });
  CommandQueue queue = Queue(CommandAction::Share, {kPathA, kPathB});
  CommandSenderThread(kTestUserPipe, queue);
  application.join();
  ASSERT_TRUE(server && server->Started());
  ASSERT_TRUE(server->WaitForConnections(1, 10000));
  EXPECT_EQ(server->Messages(), Serialize(Queue(CommandAction::Share, {kPathA, kPathB})));
}

// A pipe that never becomes available is given up at the bound (shortened
// here from the product's 30 s), not before.
enum class NeverAvailable { NotCreated, AlwaysBusy };

class GiveUpTest : public testing::TestWithParam<NeverAvailable> {};

TEST_P(GiveUpTest, WaitsForThePipeUntilTheBound) {
  CommandSenderBounds bounds;
  bounds.pipeWaitMs = 700;
  const BoundsOverride shortened(bounds);
  MarkerMutex mutex(kTestUserMutex);
  ASSERT_TRUE(mutex.Held());
  std::unique_ptr<PipeServer> server;
  HANDLE other = INVALID_HANDLE_VALUE;
  if (GetParam() == NeverAvailable::AlwaysBusy) {
    server = std::make_unique<PipeServer>(kTestUserPipe);
    ASSERT_TRUE(server->Started());
    other = CreateFileW(kTestUserPipe, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(other, INVALID_HANDLE_VALUE);
  }
  CommandQueue queue = Queue(CommandAction::Share, {kPathA});
  const Clock::time_point start = Clock::now();
  CommandSenderThread(kTestUserPipe, queue);
  EXPECT_GE(MillisecondsBetween(start, Clock::now()), 650);
  if (server) {
    CloseHandle(other);
    ASSERT_TRUE(server->WaitForConnections(1, 10000));
    // Only the other client came, and it wrote nothing.
    EXPECT_FALSE(server->WaitForConnections(2, 300));
    EXPECT_TRUE(server->Messages().empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Pipes, GiveUpTest,
                         testing::Values(NeverAvailable::NotCreated, NeverAvailable::AlwaysBusy),
                         [](const auto& info) {
                           return std::string(info.param == NeverAvailable::NotCreated
                                                  ? "NotCreated"
                                                  : "AlwaysBusy");
                         });

// ---------------------------------------------------------------------------
// Waiting for the user pipe after starting the application

// The bounds allow for a loaded machine, where a look may come late but
// never early; a poll of 10 ms or of 1 s falls outside them.
TEST(PipeWaitTest, FirstLookComesOneIntervalAfterTheStart) {
  PipeServer server(kTestUserPipe, kTestUserMutex);
  ASSERT_TRUE(server.Started());
  const Clock::time_point start = Clock::now();
  EXPECT_EQ(WaitForUserPipe(PipeWaitDeadline()), kTestUserPipe);
  const long long found = MillisecondsBetween(start, Clock::now());
  EXPECT_GE(found, 80);
  EXPECT_LT(found, 900);
}

TEST(PipeWaitTest, PipeArrivingLaterIsFoundAtTheNextLook) {
  // The pipe and its mutex appear 250 ms after the start, between the
  // second and the third look; the time counts from their arrival.
  Clock::time_point arrival;
  std::unique_ptr<PipeServer> server;
  std::thread application([&] {
    Sleep(250);
    server = std::make_unique<PipeServer>(kTestUserPipe, kTestUserMutex);
    arrival = Clock::now();
  });
  const std::wstring name = WaitForUserPipe(PipeWaitDeadline());
  const Clock::time_point found = Clock::now();
  application.join();
  ASSERT_TRUE(server && server->Started());
  EXPECT_EQ(name, kTestUserPipe);
  EXPECT_LT(MillisecondsBetween(arrival, found), 400);
}

// A pipe instance that nobody reads until the test says so: a message
// larger than its buffer keeps the worker in WriteFile meanwhile.
class HeldPipe {
 public:
  HeldPipe() {
    pipe_ = CreateNamedPipeW(kTestUserPipe, PIPE_ACCESS_INBOUND,
                             PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1, 0, 4096, 0,
                             nullptr);
  }
  ~HeldPipe() {
    if (pipe_ != INVALID_HANDLE_VALUE) CloseHandle(pipe_);
  }
  bool Ok() const { return pipe_ != INVALID_HANDLE_VALUE; }
  // Reads whole messages until the client closes.
  std::vector<std::string> ReadAll() {
    std::vector<std::string> messages;
    std::string current;
    std::vector<char> buffer(65536);
    for (;;) {
      DWORD got = 0;
      if (ReadFile(pipe_, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr)) {
        messages.push_back(current + std::string(buffer.data(), got));
        current.clear();
      } else if (GetLastError() == ERROR_MORE_DATA) {
        current.append(buffer.data(), got);
      } else {
        return messages;
      }
    }
  }

 private:
  HANDLE pipe_ = INVALID_HANDLE_VALUE;
};

TEST(WorkerTest, CountsItselfFromBeforeItStartsUntilItEnds) {
  HeldPipe pipe;
  ASSERT_TRUE(pipe.Ok());
  MarkerMutex mutex(kTestUserMutex);
  const LONG before = DllObjectCountNow();
  const std::wstring big = L"C:\\" + std::wstring(40000, L'x');
  ASSERT_EQ(StartCommandSender(kTestUserPipe, Queue(CommandAction::Share, {big})), S_OK);
  // Counted already when the start returns, and still while it writes.
  EXPECT_EQ(DllObjectCountNow(), before + 1);
  Sleep(300);
  EXPECT_EQ(DllObjectCountNow(), before + 1);
  const auto messages = pipe.ReadAll();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].size(), 40003u + 37u);
  // The worker ends soon after the pipe closes; allow for a loaded machine.
  for (int i = 0; i < 500 && DllObjectCountNow() != before; ++i) Sleep(20);
  EXPECT_EQ(DllObjectCountNow(), before);
}

TEST(WorkerTest, EndsWhenTheServerNeverTakesAMessage) {
  // The server has stopped reading: nothing leaves its 4 KB buffer, and a
  // message larger than that cannot be written whole. The bound on each
  // write (shortened here from the product's 30 s) cancels it; the worker
  // writes nothing more, lets go of the pipe and ends, so the DLL could be
  // unloaded.
  CommandSenderBounds bounds;
  bounds.writeTimeoutMs = 300;
  const BoundsOverride shortened(bounds);
  HeldPipe pipe;
  ASSERT_TRUE(pipe.Ok());
  MarkerMutex mutex(kTestUserMutex);
  const LONG before = DllObjectCountNow();
  const std::wstring big = L"C:\\" + std::wstring(40000, L'x');
  ASSERT_EQ(StartCommandSender(kTestUserPipe, Queue(CommandAction::RemoveFromAll, {big, big})), S_OK);
  // Generous, for a loaded machine; without the bound the worker stays
  // until the pipe goes at the end of the test.
  for (int i = 0; i < 1000 && DllObjectCountNow() != before; ++i) Sleep(20);
  EXPECT_EQ(DllObjectCountNow(), before);
  // The worker has closed its end: what is in the pipe ends there, and no
  // second message is among it.
  const auto messages = pipe.ReadAll();
  EXPECT_LE(messages.size(), 1u);
}

TEST(WorkerTest, StopsAtTheFirstMessageTheServerDoesNotTake) {
  // A hung application: its pipe holds what fits in its 4 KB buffer and
  // nobody reads it. The first message is larger than that, so it is not
  // taken within the bound (shortened here from the product's 30 s); the
  // messages after it would fit. A worker that went on after the timed-out
  // write would put them into the pipe, and with messages that do not fit
  // either it would stay for the bound once per message (N messages, N
  // times 30 s in Explorer). This one gives up the connection at the first
  // message that is not taken.
  CommandSenderBounds bounds;
  bounds.writeTimeoutMs = 300;
  const BoundsOverride shortened(bounds);
  HeldPipe pipe;
  ASSERT_TRUE(pipe.Ok());
  MarkerMutex mutex(kTestUserMutex);
  const std::wstring big = L"C:\\" + std::wstring(40000, L'x');
  const std::vector<std::wstring> paths = {big, L"C:\\b", L"C:\\c", L"C:\\d"};
  const std::vector<std::string> sent = Serialize(Queue(CommandAction::RemoveFromAll, paths));
  CommandQueue queue = Queue(CommandAction::RemoveFromAll, paths);
  // On this thread: it returns when the worker would end.
  CommandSenderThread(kTestUserPipe, queue);
  // The worker has closed its end; what it left in the pipe is read now.
  const auto messages = pipe.ReadAll();
  for (size_t i = 1; i < sent.size(); ++i) {
    for (const std::string& message : messages) EXPECT_NE(message, sent[i]) << i;
  }
  EXPECT_LE(messages.size(), 1u);
}

}  // namespace
}  // namespace vantrel::test
