/*
 * Checks a string class whose copies share one buffer until one of them is changed, and whose
 * searches and fills follow a global code page. Lengths and positions count bytes, even where a
 * character takes two. The tests cover sharing, range checks, sources that lie in the string's own
 * buffer, double-byte text and editing. Those that need a certain code page set it through a
 * scoped object before they make their strings.
 */
#include <gtest/gtest.h>

#include <string>

#include "msidb/OmegaString.h"

namespace {

// Strings made while the object lives follow a code page.
class ScopedCodePage {
 public:
  // SetGlobalCodePage returns the page it replaces. The destructor puts that one back, so nested
  // scopes unwind in reverse order.
  explicit ScopedCodePage(uint32_t cp) : old_(OmegaString::SetGlobalCodePage(cp)) {}
  ~ScopedCodePage() { OmegaString::SetGlobalCodePage(old_); }

 private:
  uint32_t old_;
};

TEST(OmegaString, CopiesShareUntilOneChanges) {
  OmegaString a("hello");
  OmegaString b(a);
  EXPECT_TRUE(a.SharesWith(b));
  EXPECT_EQ(a.RefCount(), 2u);
  // Changing b gives it a buffer of its own, which leaves a's text alone and drops a's count from
  // 2 to 1.
  b.Append(" world");
  EXPECT_STREQ(a.CStr(), "hello");
  EXPECT_STREQ(b.CStr(), "hello world");
  EXPECT_FALSE(a.SharesWith(b));
  EXPECT_EQ(a.RefCount(), 1u);

  OmegaString c = a;
  c.Clear();
  EXPECT_STREQ(a.CStr(), "hello");
  EXPECT_TRUE(c.IsEmpty());

  OmegaString d;
  d.Assign(a, 1, 3);  // a part is copied
  EXPECT_STREQ(d.CStr(), "ell");
  EXPECT_FALSE(d.SharesWith(a));
  d.Assign(a);  // the whole string is shared
  EXPECT_TRUE(d.SharesWith(a));
}

TEST(OmegaString, RangesAreChecked) {
  OmegaString s("keep");
  EXPECT_THROW(s.Assign("abc", 5), OmegaOutOfRange);
  // A count that reaches past the end is refused, not cut short: 1 + 3 = 4 is more than the 3
  // characters of the source.
  EXPECT_THROW(s.Assign("abc", 1, 3), OmegaOutOfRange);
  EXPECT_THROW(s.Append("abc", 4), OmegaOutOfRange);
  EXPECT_THROW(s.KeepRange(5), OmegaOutOfRange);
  EXPECT_THROW(s.Replace("x", 9, 1), OmegaOutOfRange);
  EXPECT_STREQ(s.CStr(), "keep");  // unchanged
  try {
    s.Assign("abc", 5);
  } catch (const std::out_of_range& e) {
    EXPECT_STREQ(e.what(), "OmegaString position index out of bounds.");
  }
  // A start equal to the length is still in range and gives an empty string. The result is the
  // number of bytes taken, here 0.
  EXPECT_EQ(s.Assign("abc", 3), 0u);
  EXPECT_STREQ(s.CStr(), "");
  EXPECT_EQ(s.Assign("abcdef", 2, 3), 3u);
  EXPECT_STREQ(s.CStr(), "cde");
}

TEST(OmegaString, AssigningOrAppendingItsOwnTextWorks) {
  OmegaString s("abcdef");
  // The source points into the buffer being rewritten, so the text must survive until it has been
  // copied: from offset 2, "abcdef" becomes "cdef".
  s.Assign(s.CStr() + 2);
  EXPECT_STREQ(s.CStr(), "cdef");
  s.Append(s.CStr(), 1, 2);
  EXPECT_STREQ(s.CStr(), "cdefde");
  s.Append(s.CStr());
  EXPECT_STREQ(s.CStr(), "cdefdecdefde");
  s.Format("<%s>", s.CStr());
  EXPECT_STREQ(s.CStr(), "<cdefdecdefde>");
  OmegaString& self = s;
  s = self;
  EXPECT_STREQ(s.CStr(), "<cdefdecdefde>");
}

TEST(OmegaString, FillsCountWholeCharacters) {
  {
    ScopedCodePage japanese(932);
    OmegaString s;
    // The result is the size of one character in bytes, not of the whole fill: 0x8140 takes 2
    // bytes, and three of them make the length 6.
    EXPECT_EQ(s.Assign(0x8140, 3), 2u);
    EXPECT_EQ(s.Length(), 6u);
    EXPECT_EQ(s, "\x81\x40\x81\x40\x81\x40");
    EXPECT_EQ(s.Append('x', 2), 1u);
    EXPECT_EQ(s, "\x81\x40\x81\x40\x81\x40xx");
  }
  OmegaString single('a', 3);
  EXPECT_EQ(single, "aaa");
  // Where char is signed, '\xe9' arrives as the int -23, or 0xFFFFFFE9. It must still count as the
  // single byte 0xE9, not as a double-byte code.
  OmegaString high(static_cast<int>('\xe9'), 2);  // a char that arrived sign-extended
  EXPECT_EQ(high, "\xe9\xe9");
  char* encoded = OmegaString::EncodeChar(0x8140);
  EXPECT_STREQ(encoded, "\x81\x40");
  // EncodeChar hands over an array that the caller frees with delete[].
  delete[] encoded;
}

TEST(OmegaString, FindStepsOverDoubleByteCharacters) {
  ScopedCodePage japanese(932);
  // 0x82 0x61 is one character; 0x61 alone is "a".
  OmegaString s(
      "\x82\x61"
      "a\x82\x61");
  // The bytes are 82 61 | 61 | 82 61. The 61 at offset 1 is a trail byte, so the first real "a" is
  // at 2; from 3 on, only another trail byte is left.
  EXPECT_EQ(s.Find("a"), 2u);
  EXPECT_EQ(s.Find("a", 3), OmegaString::npos);
  EXPECT_EQ(s.Find("\x82\x61", 1), 3u);
  EXPECT_EQ(s.Find(""), 0u);
  // Unlike Assign and Append, a search that starts past the end reports npos and does not throw.
  EXPECT_EQ(s.Find("x", 99), OmegaString::npos);
  // A lead byte at the very end is a character of its own.
  OmegaString cut("a\x82");
  EXPECT_EQ(cut.Find("\x82"), 1u);
  EXPECT_EQ(cut.Find("b"), OmegaString::npos);
  ScopedCodePage western(1252);
  OmegaString w("\x82\x61");
  // Code page 1252 has no lead bytes, so the same 0x61 is now a character of its own at offset 1.
  EXPECT_EQ(w.Find("a"), 1u);
}

TEST(OmegaString, EditingOperations) {
  OmegaString s("one two one two");
  EXPECT_EQ(s.ReplaceAll("one", "1"), 2u);
  EXPECT_EQ(s, "1 two 1 two");
  EXPECT_EQ(s.ReplaceAll("two", "two two", 0, 1), 1u);  // the search goes on after the replacement
  EXPECT_EQ(s, "1 two two 1 two");
  // Position 6 is the second "two", so the first one stays as it is.
  EXPECT_EQ(s.ReplaceAll("t", "tt", 6), 2u);
  EXPECT_EQ(s, "1 two ttwo 1 ttwo");
  EXPECT_EQ(s.ReplaceAll("", "x"), 0u);
  s.Replace("X", 2, 3);
  EXPECT_EQ(s, "1 X ttwo 1 ttwo");
  s.KeepRange(2, 6);
  EXPECT_EQ(s, "X ttwo");
  s.KeepRange(2);
  EXPECT_EQ(s, "ttwo");

  EXPECT_EQ(OmegaString("abc").Compare("abd"), -1);
  EXPECT_EQ(OmegaString("abc").Compare("abd", 2), 0);
  EXPECT_EQ(OmegaString("abc").Compare("ab"), 1);
  // 0xE9 is 233 and "e" is 101; compared as signed chars, 0xE9 would be -23 and sort first.
  EXPECT_EQ(OmegaString("\xe9").Compare("e"), 1);  // unsigned bytes

  OmegaString long_text;
  long_text.formatGrowth = 8;
  long_text.Format("%s-%d", std::string(200, 'x').c_str(), 42);
  // 200 + 1 + 2 = 203 characters, far more than the formatGrowth of 8, and none may be cut off.
  EXPECT_EQ(long_text.Length(), 203u);
  long_text.AppendFormat("%c", '!');
  EXPECT_EQ(long_text.Length(), 204u);
}

}  // namespace
