// Version strings: parsing, order and increment.
#include <gtest/gtest.h>

#include <string>

#include "toolbox/VersionString.h"

using namespace VornToolbox;

namespace {

// Each part takes 16 bits, the first in the top ones, so "1.2" is 1 << 48 | 2 << 32 and absent
// parts count as 0.
TEST(VersionString, Parses) {
  EXPECT_EQ(VersionString::Parse("1.2"), 1ULL << 48 | 2ULL << 32);
  EXPECT_EQ(VersionString::Parse("1.2.3.4"), 1ULL << 48 | 2ULL << 32 | 3ULL << 16 | 4);
  EXPECT_EQ(VersionString::Parse(""), 0u);
  EXPECT_EQ(VersionString::Parse(nullptr), 0u);
  // Parsing stops at the first part that is not a number: the 5 after the x is not taken.
  EXPECT_EQ(VersionString::Parse("2.x.5"), 2ULL << 48);
  EXPECT_EQ(VersionString::Parse("1.70000"), 1ULL << 48 | 0xFFFFULL << 32);  // clamped, no spill
  // The text keeps 49 of the 60 characters, while the value is the one parsed from the full text.
  std::string longText(60, '1');
  longText[1] = '.';
  VersionString v(longText.c_str());
  EXPECT_EQ(std::string(v.GetText()), longText.substr(0, 49));
  EXPECT_EQ(v.GetValue(), VersionString::Parse(longText.c_str()));
}

// An unset version passes on either side, so unset < a and a < unset both hold; this is no strict
// order to sort by.
TEST(VersionString, OrdersWithUnsetPassing) {
  VersionString a("1.2"), b("2.0"), unset;
  EXPECT_TRUE(a < b);
  EXPECT_FALSE(b < a);
  EXPECT_TRUE(unset < a);
  EXPECT_TRUE(a < unset);
  EXPECT_TRUE(b > a);
  EXPECT_FALSE(a > b);
  EXPECT_TRUE(unset > a);
  EXPECT_TRUE(unset == VersionString(""));
  EXPECT_EQ(VersionString("1.5").Compare("1.5.0.0"), 0);
  EXPECT_EQ(VersionString("1.5").Compare(""), 0);
  EXPECT_EQ(VersionString("1.5").Compare("1.6"), -1);
  EXPECT_EQ(VersionString("1.7").Compare("1.6"), 1);
}

// In three-part mode a fourth part stays as it is, and the second part rolls over at 255:
// 1.255.65535 becomes 2.0.0.
TEST(VersionString, Increments) {
  struct Case {
    const char* from;
    bool threePart;
    bool ok;
    const char* to;
    bool rolled;
  } cases[] = {
      {"1.0.65535", true, true, "1.1.0", true},
      {"1.255.65535", true, true, "2.0.0", true},
      {"255.255.65535", true, false, "255.255.65535", true},
      {"1.0.0.65535", false, true, "1.0.1.0", true},
      {"1.2.3.4", true, true, "1.2.4.4", false},
      {"1.2.3", false, true, "1.2.3.1", false},
      {"1.2", true, true, "1.2.1", false},
  };
  for (auto& c : cases) {
    VersionString v(c.from);
    bool rolled = !c.rolled;
    EXPECT_EQ(v.Increment(c.threePart, &rolled), c.ok) << c.from;
    EXPECT_STREQ(v.GetText(), c.to) << c.from;
    EXPECT_EQ(rolled, c.rolled) << c.from;
  }
  VersionString unset;
  bool rolled = true;
  EXPECT_FALSE(unset.Increment(true, &rolled));
  EXPECT_TRUE(rolled);  // not written
}

}  // namespace
