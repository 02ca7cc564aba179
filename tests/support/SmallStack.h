// Runs a piece of a test on a thread with a small stack: a walk that
// recursed once per level of a deeply nested input would overflow it and
// end the test program, which is how such recursion shows.
#pragma once

#include <cstddef>
#include <functional>

namespace vantrel::test {

// Runs work on a fresh thread whose stack reserve is stackBytes and waits
// for it. Records a test failure when the thread cannot be started.
void RunOnSmallStack(const std::function<void()>& work, size_t stackBytes = 256 * 1024);

}  // namespace vantrel::test
