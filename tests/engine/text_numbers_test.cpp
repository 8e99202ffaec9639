#include "engine/TextNumbers.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Texts that share prefixes, the empty text and texts with zero characters
// keep their numbers across growth; a text is never taken for another.
TEST(TextNumbersTest, EachTextKeepsTheNumberItGotFirst) {
  KVX::TextNumbers<char16_t> numbers;
  std::vector<std::u16string> texts = {u"", std::u16string(1, u'\0'), std::u16string(2, u'\0')};
  for (int i = 0; i < 2000; ++i)
    texts.push_back(u"{" + std::u16string(static_cast<size_t>(i % 7), u'A') + u"}" +
                    std::u16string(static_cast<size_t>(i), u'0' + i % 10));
  for (size_t i = 0; i < texts.size(); ++i) {
    ASSERT_EQ(numbers.Number(texts[i]), static_cast<int>(i));
    // Texts numbered before the table grew keep their numbers.
    ASSERT_EQ(numbers.Number(texts[i / 2]), static_cast<int>(i / 2));
  }
  EXPECT_EQ(numbers.Size(), texts.size());
  for (size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(numbers.Number(texts[i]), static_cast<int>(i));
  EXPECT_EQ(numbers.Size(), texts.size());
  KVX::TextNumbers<char> bytes;
  EXPECT_EQ(bytes.Number("a"), 0);
  EXPECT_EQ(bytes.Number(std::string_view("a\0b", 3)), 1);
  EXPECT_EQ(bytes.Number("a"), 0);
}

}  // namespace
