#include "engine/PointerTable.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(PointerTableTest, FindsEveryEntryAcrossGrowthAndNothingElse) {
  KVX::PointerTable<int> table;
  std::vector<int> keys(1000), others(1000);
  EXPECT_EQ(table.Find(&keys[0]), nullptr);
  for (int i = 0; i < 1000; ++i) {
    table.Insert(&keys[i], i);
    // Entries added before the table grew are still found.
    ASSERT_NE(table.Find(&keys[i / 2]), nullptr);
    EXPECT_EQ(*table.Find(&keys[i / 2]), i / 2);
  }
  EXPECT_EQ(table.Size(), 1000u);
  for (int i = 0; i < 1000; ++i) {
    ASSERT_NE(table.Find(&keys[i]), nullptr);
    EXPECT_EQ(*table.Find(&keys[i]), i);
    EXPECT_EQ(table.Find(&others[i]), nullptr);
  }
}

}  // namespace
