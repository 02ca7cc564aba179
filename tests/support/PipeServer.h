// Stand-ins for the sync application's side of the command pipe: a
// message-mode pipe server on a thread of its own that records every
// message it receives, byte for byte, per connection; and the named mutex
// by which the application announces the pipe. The server creates its
// first pipe instance before its mutex, as the application must, so a
// client that sees the mutex finds the pipe.
#pragma once

#include <windows.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vantrel::test {

inline constexpr wchar_t kTestUserPipe[] = L"\\\\.\\pipe\\synccmd_sync";
inline constexpr wchar_t kTestUserMutex[] = L"Local\\pipesynccmd_sync";
inline constexpr wchar_t kTestServicePipe[] = L"\\\\.\\pipe\\syncsvccmd_sync";
inline constexpr wchar_t kTestServiceMutex[] = L"Global\\pipesynccmd_sync";

// A named mutex held while the object lives.
class MarkerMutex {
 public:
  explicit MarkerMutex(const std::wstring& name);
  // The same with the security descriptor that the SDDL text gives it, for
  // a mutex that others may not open (a service's, say).
  MarkerMutex(const std::wstring& name, const wchar_t* sddl);
  ~MarkerMutex();
  MarkerMutex(const MarkerMutex&) = delete;
  MarkerMutex& operator=(const MarkerMutex&) = delete;
  bool Held() const { return handle_ != nullptr; }
  void Close();

 private:
  HANDLE handle_ = nullptr;
};

class PipeServer {
 public:
  // Serves pipeName (inbound, message mode) until destroyed; with a
  // mutexName, holds that mutex from when the first instance exists.
  explicit PipeServer(std::wstring pipeName, std::wstring mutexName = std::wstring());
  ~PipeServer();
  PipeServer(const PipeServer&) = delete;
  PipeServer& operator=(const PipeServer&) = delete;

  // The first pipe instance was created (and the mutex, if asked for).
  bool Started() const { return started_; }

  // Waits until `count` connections have ended (the client closed its
  // end); false when that has not happened within timeoutMs.
  bool WaitForConnections(size_t count, DWORD timeoutMs);

  // Messages of each ended connection, in order.
  std::vector<std::vector<std::string>> Connections() const;
  // All messages of all ended connections, in order.
  std::vector<std::string> Messages() const;

 private:
  void Serve();
  // Reads messages from a connected instance until the client goes.
  std::vector<std::string> ReadConnection(HANDLE pipe, OVERLAPPED& overlapped);
  HANDLE NewInstance() const;

  std::wstring pipeName_;
  std::wstring mutexName_;
  HANDLE stop_ = nullptr;
  HANDLE firstInstance_ = INVALID_HANDLE_VALUE;
  std::unique_ptr<MarkerMutex> mutex_;
  bool started_ = false;
  mutable std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::vector<std::string>> connections_;
  std::thread thread_;
};

}  // namespace vantrel::test
