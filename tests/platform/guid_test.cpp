/*
 * Converts one fixed GUID to text through several functions, parses it back and checks that the
 * value survives, then draws a hundred new GUIDs and checks their form. Both tests lean on
 * GuidToString, whose braced upper-case text is what the second one inspects by position.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>

#include "platform/Guid.h"

using namespace Win;

TEST(Guid, TextFormsAndRoundTrip) {
  GUID g{0x01234567, 0x89AB, 0xCDEF, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}};
  EXPECT_EQ(GuidToString(g), "{01234567-89AB-CDEF-0123-456789ABCDEF}");
  EXPECT_EQ(GuidToString(g, false), "01234567-89AB-CDEF-0123-456789ABCDEF");
  unsigned char* rpc = nullptr;
  ASSERT_EQ(UuidToStringA(&g, &rpc), RPC_S_OK);
  EXPECT_STREQ(reinterpret_cast<char*>(rpc), "01234567-89ab-cdef-0123-456789abcdef");
  GUID back{};
  EXPECT_EQ(UuidFromStringA(rpc, &back), RPC_S_OK);
  EXPECT_TRUE(back == g);
  RpcStringFreeA(&rpc);
  EXPECT_EQ(rpc, nullptr);
  // Room for 36 digits and hyphens, two braces and the terminating null. The returned 39 counts
  // that null, and a buffer one character shorter gives 0.
  WCHAR w[39];
  EXPECT_EQ(StringFromGUID2(g, w, 39), 39);
  EXPECT_EQ(w[0], u'{');
  EXPECT_EQ(w[37], u'}');
  EXPECT_EQ(StringFromGUID2(g, w, 38), 0);
  for (const char* bad : {"", "{01234567-89AB-CDEF-0123-456789ABCDEF", "01234567-89AB-CDEF-0123-456789ABCDEG",
                          "0123456789AB-CDEF-0123-456789ABCDEF--"})
    EXPECT_FALSE(GuidFromString(bad, back)) << bad;
  EXPECT_TRUE(GuidFromString("{01234567-89ab-cdef-0123-456789abcdef}", back));
  EXPECT_TRUE(back == g);
}

TEST(Guid, NewGuidsAreRandomVersion4) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    GUID g;
    ASSERT_EQ(CoCreateGuid(&g), 0);
    std::string s = GuidToString(g);
    // Index 0 is the brace, so the third group starts at 15 and the fourth at 20.
    EXPECT_EQ(s[15], '4') << s;                                              // version nibble
    EXPECT_TRUE(std::string("89AB").find(s[20]) != std::string::npos) << s;  // RFC variant
    seen.insert(s);
  }
  EXPECT_EQ(seen.size(), 100u);
}
