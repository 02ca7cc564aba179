// A stand-in for ntdll's NtQueryInformationFile, installed through the file
// layer's test hook. Wine lists no alternate data streams and never reports
// a file as delete-pending; tests that need those answers script them here.
// Only one fake may be installed at a time.
#pragma once

#include <windows.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/FileUtil.h"

namespace vantrel::test {

struct StreamRecord {
  std::wstring name;  // as the file system spells it: ":notes:$DATA", "::$DATA"
  int64_t size;
};

// FILE_STREAM_INFORMATION records for the given streams, 8-byte aligned and
// chained through NextEntryOffset as NTFS returns them.
std::vector<unsigned char> BuildStreamRecords(const std::vector<StreamRecord>& records);

// ":" + name + ":$DATA".
std::wstring NamedStream(const std::wstring& name);

// While alive, the library's stream listing and delete-pending query call
// this fake instead of ntdll.
class FakeNtQuery {
 public:
  FakeNtQuery();
  ~FakeNtQuery();
  FakeNtQuery(const FakeNtQuery&) = delete;
  FakeNtQuery& operator=(const FakeNtQuery&) = delete;

  // Stream queries (class 22): the records to return. A buffer too small
  // gets STATUS_BUFFER_OVERFLOW, as from NTFS.
  std::vector<unsigned char> streamRecords;
  // Information := the records' size, or `information` when false.
  bool reportSize = true;
  ULONG_PTR information = 0;
  // A non-zero status fails every stream query with it.
  LONG status = 0;
  // Standard information (class 5): the DeletePending byte for every handle.
  bool deletePending = false;

  // What each call asked for, in call order.
  std::vector<ULONG> Lengths() const;
  std::vector<ULONG> Classes() const;
  void ClearCalls();

 private:
  static LONG NTAPI Query(HANDLE file, NtIoStatusBlock* status, void* buffer, ULONG length,
                          ULONG informationClass);

  mutable std::mutex mutex_;
  std::vector<ULONG> lengths_;
  std::vector<ULONG> classes_;
};

}  // namespace vantrel::test
