// The UTF-8 decoder: good sequences of every length, and each kind of bad
// sequence as one U+FFFD per byte that starts it.
#include <gtest/gtest.h>

#include <string>

#include "platform/Utf8.h"

namespace {

std::u16string Decode(const std::string& s, bool& invalid) {
  std::u16string out;
  invalid = false;
  Win::DecodeUtf8(reinterpret_cast<const unsigned char*>(s.data()), s.size(), out, invalid);
  return out;
}

TEST(Utf8, DecodesAndMarksBadSequences) {
  const struct {
    const char* in;
    std::u16string out;
    bool invalid;
  } cases[] = {
      {"", u"", false},
      {"a\x7F", u"a\x7F", false},
      {"\xC3\xA4\xE2\x82\xAC", u"\u00E4\u20AC", false},
      {"\xF0\x9F\x98\x80", u"\U0001F600", false},
      {"\xF4\x8F\xBF\xBF", u"\U0010FFFF", false},
      {"\x80x", u"\uFFFDx", true},                              // stray continuation byte
      {"\xC3", u"\uFFFD", true},                                // truncated at the end
      {"\xC3x", u"\uFFFDx", true},                              // continuation missing
      {"\xC0\xAF", u"\uFFFD\uFFFD", true},                      // overlong two-byte form
      {"\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD", true},            // overlong three-byte form
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD", true},            // a surrogate
      {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD", true},  // above U+10FFFF
      {"\xF8\x88\x80\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD", true},
  };
  for (auto& c : cases) {
    bool invalid = false;
    EXPECT_EQ(Decode(c.in, invalid), c.out) << c.in;
    EXPECT_EQ(invalid, c.invalid) << c.in;
  }
}

}  // namespace
