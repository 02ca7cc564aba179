// Guard-paged memory for reader tests (see GuardedBytes.h).
#include "support/GuardedBytes.h"

#include <windows.h>

namespace vantrel::test {

// Allocates guard page, room and guard page as one block, then bars access to the outer two.
// Capacity rounds up to whole pages: with 4096-byte pages, 5000 gives 8192. If allocation fails,
// base_ stays null and Place returns nullptr.
GuardedBytes::GuardedBytes(size_t capacity) {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  page_ = info.dwPageSize;
  size_ = (capacity + page_ - 1) / page_ * page_;
  base_ = static_cast<char*>(
      VirtualAlloc(nullptr, size_ + 2 * page_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
  if (base_ == nullptr) return;
  DWORD old = 0;
  VirtualProtect(base_, page_, PAGE_NOACCESS, &old);
  VirtualProtect(base_ + page_ + size_, page_, PAGE_NOACCESS, &old);
}

GuardedBytes::~GuardedBytes() {
  if (base_ != nullptr) VirtualFree(base_, 0, MEM_RELEASE);
}

}  // namespace vantrel::test
