// A seam over the file calls of one loaded module (the test program itself,
// or a product DLL it loaded), for what Wine does not show:
// - Windows refuses a plain path of MAX_PATH (260) characters or more in a
//   process that is not long-path aware, as Explorer is (CreateFileW fails
//   with ERROR_PATH_NOT_FOUND, GetFileAttributesW with
//   ERROR_FILENAME_EXCED_RANGE); Wine accepts them. The seam refuses them
//   the way Windows does, and passes the "\\?\" form, which Windows takes
//   whatever its length. (Trailing dots and blanks need no seam: Wine strips
//   them from plain paths as Windows does.)
// - Access denied while the application replaces a stream cannot be staged
//   under Wine's single token: an interceptor may fail any call with an
//   error of its choosing before it reaches the system.
// - Every call is recorded (kind, path, thread, an open's flags), so a test
//   can count the disk probes a question makes, look at them while they
//   happen, or see what an open asks for (its security quality of service,
//   which Wine accepts but does not enforce).
//
// The seam rewrites the module's import address table entries of
// kernel32's CreateFileW and GetFileAttributesW, and puts them back when it
// ends. One seam at a time in a process.
#pragma once

#include <windows.h>

#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace vantrel::test {

// Rewrites one entry of a module's import address table for the life of
// the object: the module's calls of that function then go to replacement.
class ImportHook {
 public:
  ImportHook(HMODULE module, const char* library, const char* function, void* replacement);
  ~ImportHook();
  ImportHook(const ImportHook&) = delete;
  ImportHook& operator=(const ImportHook&) = delete;

  bool Installed() const { return !slots_.empty(); }

 private:
  std::vector<std::pair<void**, void*>> slots_;  // each entry rewritten, with what it held
};

struct FileCall {
  enum class Kind { Attributes, Open };
  Kind kind;
  std::wstring path;  // as the module passed it
  DWORD thread;       // the calling thread's id
  DWORD flags = 0;    // an open's flags and attributes (0 for an attribute query)
};

class FileCallSeam {
 public:
  // Answers 0 to let the call go on, or a Win32 error the call then fails
  // with. Runs on the calling thread, before the call reaches the system.
  using Interceptor = std::function<DWORD(const FileCall&)>;

  explicit FileCallSeam(HMODULE module);
  ~FileCallSeam();
  FileCallSeam(const FileCallSeam&) = delete;
  FileCallSeam& operator=(const FileCallSeam&) = delete;

  // Both entries were found and rewritten.
  bool Installed() const;
  void SetInterceptor(Interceptor interceptor);

  std::vector<FileCall> Calls() const;
  void ClearCalls();
  // The calls of that kind whose path contains part.
  size_t Count(FileCall::Kind kind, const std::wstring& part) const;
  // The calls of either kind whose path contains part.
  size_t Count(const std::wstring& part) const;

 private:
  bool prepared_;  // the seam's state, ready before the entries change
  ImportHook open_;
  ImportHook attributes_;
};

// Folder names of `letter` (at most 100 units each, the last one shorter)
// joined by '\', exactly `units` long (at least 1): the padding that takes a
// path to the length a test needs.
std::wstring FolderPadding(size_t units, wchar_t letter = L'd');

}  // namespace vantrel::test
