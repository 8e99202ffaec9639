#include "engine/IndexTable.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(IndexTableTest, FindsEveryPlaceAcrossGrowthAndNothingElse) {
  std::vector<int> values(1000), others(1000);
  std::vector<int*> items;
  KVX::IndexTable<int> table(items);
  EXPECT_EQ(table.Find(&values[0]), -1);
  for (int i = 0; i < 1000; ++i) {
    items.push_back(&values[static_cast<size_t>(i)]);
    table.Insert(&values[static_cast<size_t>(i)], static_cast<uint32_t>(i));
    // Places added before the table grew are still found.
    EXPECT_EQ(table.Find(&values[static_cast<size_t>(i / 2)]), i / 2);
  }
  for (int i = 0; i < 1000; ++i) {
    EXPECT_EQ(table.Find(&values[static_cast<size_t>(i)]), i);
    EXPECT_EQ(table.Find(&others[static_cast<size_t>(i)]), -1);
  }
  table.Clear();
  EXPECT_EQ(table.Find(&values[0]), -1);
  table.Insert(&values[7], 7);
  EXPECT_EQ(table.Find(&values[7]), 7);
}

}  // namespace
