// Splitting a file's text into lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/TextLines.h"

namespace {

TEST(TextLines, SplitsAtNewlinesAndDropsTheCarriageReturn) {
  using Lines = std::vector<std::string>;
  const struct {
    const char* text;
    Lines lines;
  } cases[] = {
      {"", {}},
      {"one", {"one"}},
      {"one\r\ntwo\r\n", {"one", "two"}},
      {"one\n\ntwo", {"one", "", "two"}},
      {"a\rb\r\r\n\r\n", {"a\rb\r", ""}},  // only the CR before the LF goes
  };
  for (auto& c : cases) EXPECT_EQ(Win::SplitLines(c.text), c.lines) << c.text;
}

}  // namespace
