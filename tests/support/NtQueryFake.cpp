// The scripted NtQueryInformationFile behind FakeNtQuery.
#include "support/NtQueryFake.h"

#include <cstddef>
#include <cstring>

#include "foundation/FileUtil.h"

namespace vantrel::test {

namespace {
// Answers file information queries from values a test has set. The constructor points the file
// layer's hook at the static Query, which finds its object through g_installed and logs each call
// before answering. Stream queries return streamRecords, usually made by BuildStreamRecords. The
// mutex covers only the call log, so the scripted fields should be set before queries run.
FakeNtQuery* g_installed = nullptr;
constexpr size_t kHeader = offsetof(NtFileStreamInformation, StreamName);
}  // namespace

std::vector<unsigned char> BuildStreamRecords(const std::vector<StreamRecord>& records) {
  std::vector<unsigned char> out;
  size_t previous = 0;
  for (size_t i = 0; i < records.size(); ++i) {
    size_t at = out.size();
    size_t nameBytes = records[i].name.size() * sizeof(wchar_t);
    // Rounds the record up to a multiple of 8: with a 24-byte header, a 14-byte name gives 38 + 7
    // = 45, masked down to 40.
    out.resize(at + ((kHeader + nameBytes + 7) & ~static_cast<size_t>(7)));
    NtFileStreamInformation header = {};
    header.StreamNameLength = static_cast<ULONG>(nameBytes);
    header.StreamSize.QuadPart = records[i].size;
    header.StreamAllocationSize.QuadPart = records[i].size;
    memcpy(out.data() + at, &header, kHeader);
    memcpy(out.data() + at + kHeader, records[i].name.data(), nameBytes);
    // The distance is known only once the next record starts, so it is written back into the
    // previous one. The last record keeps 0, which ends the chain.
    if (i > 0) {
      ULONG next = static_cast<ULONG>(at - previous);
      memcpy(out.data() + previous, &next, sizeof next);
    }
    previous = at;
  }
  return out;
}

std::wstring NamedStream(const std::wstring& name) { return L":" + name + L":$DATA"; }

FakeNtQuery::FakeNtQuery() {
  // Set before the hook, since Query dereferences it without a check; the destructor undoes both
  // in reverse order.
  g_installed = this;
  SetNtQueryInformationFileForTest(&FakeNtQuery::Query);
}

FakeNtQuery::~FakeNtQuery() {
  SetNtQueryInformationFileForTest(nullptr);
  g_installed = nullptr;
}

LONG NTAPI FakeNtQuery::Query(HANDLE, NtIoStatusBlock* io, void* buffer, ULONG length, ULONG informationClass) {
  FakeNtQuery* fake = g_installed;
  {
    std::lock_guard<std::mutex> guard(fake->mutex_);
    fake->lengths_.push_back(length);
    fake->classes_.push_back(informationClass);
  }
  if (informationClass == kFileStandardInformationClass) {
    if (length < sizeof(NtFileStandardInformation)) return static_cast<LONG>(0xC0000004);  // length mismatch
    auto* standard = static_cast<NtFileStandardInformation*>(buffer);
    standard->DeletePending = fake->deletePending ? 1 : 0;
    io->Information = sizeof(NtFileStandardInformation);
    return 0;
  }
  if (fake->status != 0) return fake->status;
  const std::vector<unsigned char>& records = fake->streamRecords;
  // Copies what fits and reports overflow, so the caller can retry with a larger buffer.
  if (records.size() > length) {
    memcpy(buffer, records.data(), length);
    io->Information = length;
    return kStatusBufferOverflow;
  }
  memcpy(buffer, records.data(), records.size());
  // With reportSize off, a test can make Information disagree with the bytes copied.
  io->Information = fake->reportSize ? records.size() : fake->information;
  return 0;
}

std::vector<ULONG> FakeNtQuery::Lengths() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return lengths_;
}

std::vector<ULONG> FakeNtQuery::Classes() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return classes_;
}

void FakeNtQuery::ClearCalls() {
  std::lock_guard<std::mutex> guard(mutex_);
  lengths_.clear();
  classes_.clear();
}

}  // namespace vantrel::test
