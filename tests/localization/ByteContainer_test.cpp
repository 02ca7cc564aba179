// The in-memory byte container: size and data follow the held bytes, and
// an empty block has no data pointer.
// test-libs: localization
#include <gtest/gtest.h>

#include "foundation/localization/ResourceData.h"

TEST(ByteContainer, DataIsNullWhenEmptyAndFollowsTheBytes) {
  ByteContainer block;
  EXPECT_EQ(block.SizeInBytes(), 0u);
  EXPECT_EQ(block.Data(), nullptr);
  block.bytes = {1, 2, 3};
  EXPECT_EQ(block.SizeInBytes(), 3u);
  ASSERT_NE(block.Data(), nullptr);
  EXPECT_EQ(block.Data()[2], 3);
  block.Clear();
  EXPECT_EQ(block.SizeInBytes(), 0u);
  EXPECT_EQ(block.Data(), nullptr);
}
