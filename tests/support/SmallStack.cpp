// Small-stack runner for tests of deep inputs (see SmallStack.h).
#include "support/SmallStack.h"

#include <windows.h>

#include <gtest/gtest.h>

namespace vantrel::test {

namespace {

DWORD WINAPI RunWork(LPVOID work) {
  (*static_cast<const std::function<void()>*>(work))();
  return 0;
}

}  // namespace

void RunOnSmallStack(const std::function<void()>& work, size_t stackBytes) {
  // Without the reservation flag stackBytes would only set the committed size, and the larger
  // default reserve could hide a deep recursion. Passing work by address relies on the wait below,
  // which keeps the caller's object alive.
  HANDLE thread = CreateThread(nullptr, stackBytes, &RunWork, const_cast<std::function<void()>*>(&work),
                               STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  ASSERT_NE(thread, nullptr);
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
}

}  // namespace vantrel::test
