// Checks that a test program runs as the process its build stands for: the
// x64 build natively on the 64-bit system, the x86 build as a 32-bit
// process beside it (WoW64), both in the build's 64-bit prefix. A rig that
// ran either build in some other way would test neither shell.
#include <gtest/gtest.h>
#include <windows.h>

TEST(Rig, ProcessArchitectureMatchesBuild) {
  SYSTEM_INFO native = {};
  GetNativeSystemInfo(&native);
  EXPECT_EQ(PROCESSOR_ARCHITECTURE_AMD64, native.wProcessorArchitecture);

  BOOL wow64 = TRUE;
  ASSERT_TRUE(IsWow64Process(GetCurrentProcess(), &wow64));
#ifdef _WIN64
  EXPECT_FALSE(wow64);
#else
  EXPECT_TRUE(wow64);
#endif
}
