// The command sender below the menu: the byte-exact messages of each
// action, the choice of pipe per install scope from the marker mutexes, and
// the worker's delivery to a real message-mode pipe server, including the
// check of who serves the pipe, long and non-ASCII paths, and the worker's
// hold on the DLL object count while it runs.
// test-libs: menuext_core localization
// test-lock: commandpipe
#include <windows.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "foundation/Bencode.h"
#include "foundation/com/ObjectCount.h"
#include "menuext/CommandSender.h"
#include "support/PipeServer.h"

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

TEST(MessageTest, WorkedExampleLengths) {
  const auto share = Serialize(Queue(CommandAction::Share, {kPathA, kPathB}));
  const auto remove = Serialize(Queue(CommandAction::RemoveFromThis, {kPathA, kPathB}));
  const auto empty = Serialize(Queue(CommandAction::Share, {}));
  ASSERT_EQ(share.size(), 1u);
  ASSERT_EQ(remove.size(), 2u);
  ASSERT_EQ(empty.size(), 1u);
  EXPECT_EQ(share[0].size(), 65u);
  EXPECT_EQ(remove[0].size(), 35u);
  EXPECT_EQ(remove[1].size(), 46u);
  EXPECT_EQ(empty[0].size(), 31u);
}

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

// ---------------------------------------------------------------------------
// Delivery

// The current user's SID as text.
std::wstring CurrentUserSid() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return L"";
  std::vector<BYTE> buffer(512);
  DWORD size = 0;
  std::wstring result;
  if (GetTokenInformation(token, TokenUser, buffer.data(), static_cast<DWORD>(buffer.size()), &size)) {
    wchar_t* text = nullptr;
    if (ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) {
      result = text;
      LocalFree(text);
    }
  }
  CloseHandle(token);
  return result;
}

// Restores the real server accounts when a test ends.
struct AccountsOverride {
  AccountsOverride(const wchar_t* user, const wchar_t* service) {
    SetPipeServerAccountsForTest(user, service);
  }
  ~AccountsOverride() { SetPipeServerAccountsForTest(nullptr, nullptr); }
};

constexpr wchar_t kLocalSystemSid[] = L"S-1-5-18";

TEST(DeliveryTest, WritesEachMessageAsOneMessageOverOneConnection) {
  PipeServer server(kTestUserPipe, kTestUserMutex);
  ASSERT_TRUE(server.Started());
  CommandQueue queue = Queue(CommandAction::RemoveFromThis, {kPathA, kPathB});
  CommandSenderThread(kTestUserPipe, queue);
  ASSERT_TRUE(server.WaitForConnections(1, 5000));
  const auto connections = server.Connections();
  ASSERT_EQ(connections.size(), 1u);
  EXPECT_EQ(connections[0], Serialize(Queue(CommandAction::RemoveFromThis, {kPathA, kPathB})));
}

TEST(DeliveryTest, SendsLongNonAsciiPathWhole) {
  // 25,000 euro signs: 75,000 bytes, more than the server reads at once, in
  // one message.
  const std::wstring path = L"C:\\" + std::wstring(25000, L'\u20AC');
  PipeServer server(kTestUserPipe, kTestUserMutex);
  ASSERT_TRUE(server.Started());
  CommandQueue queue = Queue(CommandAction::Share, {path});
  CommandSenderThread(kTestUserPipe, queue);
  ASSERT_TRUE(server.WaitForConnections(1, 5000));
  const auto messages = server.Messages();
  ASSERT_EQ(messages.size(), 1u);
  std::string utf8 = "C:\\";
  for (int i = 0; i < 25000; ++i) utf8 += "\xE2\x82\xAC";
  EXPECT_EQ(messages[0], "d6:actioni7e5:filesl75003:" + utf8 + "e4:lasti1ee");
}

TEST(DeliveryTest, ServerOfAnotherAccountGetsNothing) {
  // A test process cannot serve the pipe as another user; the hook makes
  // the worker expect LocalSystem on the user pipe instead, so this
  // process's own server stands for a stranger.
  AccountsOverride expect(kLocalSystemSid, nullptr);
  PipeServer server(kTestUserPipe, kTestUserMutex);
  ASSERT_TRUE(server.Started());
  CommandQueue queue = Queue(CommandAction::Share, {kPathA});
  CommandSenderThread(kTestUserPipe, queue);
  ASSERT_TRUE(server.WaitForConnections(1, 5000));
  EXPECT_TRUE(server.Messages().empty());
}

TEST(DeliveryTest, ServicePipeNeedsLocalSystem) {
  // This process is not LocalSystem: the real check refuses it.
  PipeServer server(kTestServicePipe, kTestServiceMutex);
  ASSERT_TRUE(server.Started());
  CommandQueue queue = Queue(CommandAction::Share, {kPathA});
  CommandSenderThread(kTestServicePipe, queue);
  ASSERT_TRUE(server.WaitForConnections(1, 5000));
  EXPECT_TRUE(server.Messages().empty());
}

TEST(DeliveryTest, ServicePipeOfTheExpectedAccountGetsTheMessages) {
  // The hook names this process's user as the service account.
  const std::wstring self = CurrentUserSid();
  ASSERT_FALSE(self.empty());
  AccountsOverride expect(nullptr, self.c_str());
  PipeServer server(kTestServicePipe, kTestServiceMutex);
  ASSERT_TRUE(server.Started());
  CommandQueue queue = Queue(CommandAction::Download, {kPathA, kPathB});
  CommandSenderThread(kTestServicePipe, queue);
  ASSERT_TRUE(server.WaitForConnections(1, 5000));
  EXPECT_EQ(server.Messages(), Serialize(Queue(CommandAction::Download, {kPathA, kPathB})));
}

TEST(DeliveryTest, MutexWithoutPipeDropsTheCommand) {
  MarkerMutex mutex(kTestUserMutex);
  ASSERT_TRUE(mutex.Held());
  CommandQueue queue = Queue(CommandAction::Share, {kPathA});
  const auto start = std::chrono::steady_clock::now();
  CommandSenderThread(kTestUserPipe, queue);
  // No retry, no wait for an instance.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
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

}  // namespace
}  // namespace vantrel::test
