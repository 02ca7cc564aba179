// Checks that a test program runs under the expected architecture.
#include <gtest/gtest.h>
#include <windows.h>

TEST(Rig, PointerWidthMatchesBuild) {
#ifdef _WIN64
  EXPECT_EQ(sizeof(void*), 8u);
#else
  EXPECT_EQ(sizeof(void*), 4u);
#endif
}
