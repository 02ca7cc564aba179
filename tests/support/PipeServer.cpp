// The application's side of the command pipe, for tests (see PipeServer.h).
#include "support/PipeServer.h"

#include <sddl.h>

#include <chrono>

namespace vantrel::test {

// Runs an overlapped, message-mode pipe server on one background thread and keeps what clients
// wrote, grouped by connection. The constructor creates the first pipe instance, then the mutex,
// then the thread, which takes one client at a time: connect, read to the end, store, replace the
// instance. A manual-reset stop event interrupts each wait of that thread, and the stored
// connections are shared with the test's thread under a lock, with a condition variable to
// announce new ones.
MarkerMutex::MarkerMutex(const std::wstring& name) {
  handle_ = CreateMutexW(nullptr, FALSE, name.c_str());
}

MarkerMutex::MarkerMutex(const std::wstring& name, const wchar_t* sddl) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &descriptor,
                                                            nullptr)) {
    return;
  }
  SECURITY_ATTRIBUTES attributes{sizeof(attributes), descriptor, FALSE};
  handle_ = CreateMutexW(&attributes, FALSE, name.c_str());
  LocalFree(descriptor);
}

MarkerMutex::~MarkerMutex() { Close(); }

void MarkerMutex::Close() {
  if (handle_) CloseHandle(handle_);
  handle_ = nullptr;
}

PipeServer::PipeServer(std::wstring pipeName, std::wstring mutexName)
    : pipeName_(std::move(pipeName)), mutexName_(std::move(mutexName)) {
  stop_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  firstInstance_ = NewInstance();
  // Returning here leaves Started() false and no thread running; the destructor then closes
  // whichever handles were made.
  if (firstInstance_ == INVALID_HANDLE_VALUE || stop_ == nullptr) return;
  if (!mutexName_.empty()) {
    mutex_ = std::make_unique<MarkerMutex>(mutexName_);
    if (!mutex_->Held()) return;
  }
  started_ = true;
  thread_ = std::thread([this] { Serve(); });
}

// The order matters: the stop event must be set before the join, or the thread could wait for a
// client forever, and may be closed only after it, because the thread waits on that handle.
// firstInstance_ is still valid here only if Serve never ran, since Serve takes it over.
PipeServer::~PipeServer() {
  // The mutex goes first: from then on no client should come.
  mutex_.reset();
  if (stop_) SetEvent(stop_);
  if (thread_.joinable()) thread_.join();
  if (firstInstance_ != INVALID_HANDLE_VALUE) CloseHandle(firstInstance_);
  if (stop_) CloseHandle(stop_);
}

HANDLE PipeServer::NewInstance() const {
  return CreateNamedPipeW(pipeName_.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED,
                          PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT,
                          PIPE_UNLIMITED_INSTANCES, 0, 65536, 0, nullptr);
}

// One string is returned per message, even for an empty message. A message larger than the buffer
// arrives in pieces: 100000 bytes come as 65536 with ERROR_MORE_DATA, then 34464 with success, and
// are joined in current.
std::vector<std::string> PipeServer::ReadConnection(HANDLE pipe, OVERLAPPED& overlapped) {
  std::vector<std::string> messages;
  std::string current;
  std::vector<char> buffer(65536);
  for (;;) {
    DWORD got = 0;
    ResetEvent(overlapped.hEvent);
    BOOL ok = ReadFile(pipe, buffer.data(), static_cast<DWORD>(buffer.size()), nullptr, &overlapped);
    DWORD error = ok ? ERROR_SUCCESS : GetLastError();
    if (!ok && error == ERROR_IO_PENDING) {
      const HANDLE waits[] = {overlapped.hEvent, stop_};
      if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) {
        CancelIo(pipe);
        // Waits for the cancelled read to finish, because the system may use buffer and overlapped
        // until then.
        GetOverlappedResult(pipe, &overlapped, &got, TRUE);
        break;
      }
      ok = GetOverlappedResult(pipe, &overlapped, &got, FALSE);
      error = ok ? ERROR_SUCCESS : GetLastError();
    } else if (ok || error == ERROR_MORE_DATA) {
      // The read has already completed, so this only fetches the byte count; its result is ignored
      // because ok and error already hold the outcome.
      GetOverlappedResult(pipe, &overlapped, &got, FALSE);
    }
    if (ok) {
      current.append(buffer.data(), got);
      messages.push_back(std::move(current));
      current.clear();
    } else if (error == ERROR_MORE_DATA) {
      current.append(buffer.data(), got);
    } else {
      break;  // ERROR_BROKEN_PIPE: the client closed its end
    }
  }
  // Keeps the start of a message whose remainder was never read.
  if (!current.empty()) messages.push_back(std::move(current));
  return messages;
}

void PipeServer::Serve() {
  HANDLE pipe = firstInstance_;
  // From here this thread owns the handle and closes it, so the destructor must not find it.
  firstInstance_ = INVALID_HANDLE_VALUE;
  OVERLAPPED overlapped{};
  overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  while (pipe != INVALID_HANDLE_VALUE) {
    ResetEvent(overlapped.hEvent);
    BOOL connected = ConnectNamedPipe(pipe, &overlapped);
    const DWORD error = connected ? ERROR_SUCCESS : GetLastError();
    if (!connected && error == ERROR_IO_PENDING) {
      const HANDLE waits[] = {overlapped.hEvent, stop_};
      if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) {
        CancelIo(pipe);
        DWORD ignored = 0;
        GetOverlappedResult(pipe, &overlapped, &ignored, TRUE);
        CloseHandle(pipe);
        break;
      }
      DWORD ignored = 0;
      connected = GetOverlappedResult(pipe, &overlapped, &ignored, FALSE);
    } else if (!connected && (error == ERROR_PIPE_CONNECTED || error == ERROR_NO_DATA)) {
      // The client came before ConnectNamedPipe (and may be gone again:
      // what it wrote can still be read).
      connected = TRUE;
    }
    if (connected) {
      std::vector<std::string> messages = ReadConnection(pipe, overlapped);
      {
        // The lock covers only the append, so readers are not held up while a client is being
        // read.
        std::lock_guard<std::mutex> guard(lock_);
        connections_.push_back(std::move(messages));
      }
      changed_.notify_all();
    }
    DisconnectNamedPipe(pipe);
    CloseHandle(pipe);
    // The stop event stays set once signalled, so a stop that ended ReadConnection is seen again
    // here and ends the loop.
    pipe = WaitForSingleObject(stop_, 0) == WAIT_OBJECT_0 ? INVALID_HANDLE_VALUE : NewInstance();
  }
  CloseHandle(overlapped.hEvent);
}

// Counts all connections since the start, not new ones: with two already stored, waiting for two
// returns true at once.
bool PipeServer::WaitForConnections(size_t count, DWORD timeoutMs) {
  std::unique_lock<std::mutex> guard(lock_);
  return changed_.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                           [&] { return connections_.size() >= count; });
}

std::vector<std::vector<std::string>> PipeServer::Connections() const {
  std::lock_guard<std::mutex> guard(lock_);
  return connections_;
}

std::vector<std::string> PipeServer::Messages() const {
  std::lock_guard<std::mutex> guard(lock_);
  std::vector<std::string> all;
  for (const auto& connection : connections_) all.insert(all.end(), connection.begin(), connection.end());
  return all;
}

}  // namespace vantrel::test
