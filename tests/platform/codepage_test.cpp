/*
 * Checks conversion between Windows code pages and UTF-16, and the comparison without case that
 * builds on it. The ToUtf16 and FromUtf16 helpers are tested by round trips, the Windows-style
 * calls by their return values and GetLastError. The last test holds FoldCase and CompareNoCase to
 * the same expected order, so the two cannot drift apart. The tests share no state.
 */
#include <gtest/gtest.h>

#include "platform/CodePage.h"
#include "platform/WinError.h"

using namespace Win;

namespace {

TEST(CodePage, SingleByteRoundTripKeepsHoles) {
  // Every byte of 1252 converts and comes back, the five undefined ones too.
  std::string all;
  // Zero is left out, so byte b sits at index b - 1, as the lookups below expect.
  for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
  std::u16string wide = ToUtf16(all, 1252);
  ASSERT_EQ(wide.size(), all.size());
  EXPECT_EQ(wide[0x80 - 1], u'\u20AC');
  EXPECT_EQ(wide[0x81 - 1], u'\u0081');
  // Starting from true proves that FromUtf16 clears the flag when nothing was replaced.
  bool used = true;
  EXPECT_EQ(FromUtf16(wide, 1252, &used), all);
  EXPECT_FALSE(used);
}

TEST(CodePage, UnmappableBecomesQuestionMarkAndSetsTheFlag) {
  WCHAR text[] = u"a\u4E2Db";
  char out[8] = {};
  BOOL used = FALSE;
  // The length 3 leaves out the terminator, so the result is 3 and no zero is counted.
  EXPECT_EQ(WideCharToMultiByte(1252, 0, text, 3, out, sizeof out, nullptr, &used), 3);
  EXPECT_EQ(std::string(out, 3), "a?b");
  EXPECT_TRUE(used);
}

TEST(CodePage, DoubleByteJapanese) {
  std::u16string jp = u"\u65E5\u672C\u8A9E\u30C6\u30B9\u30C8";  // 日本語テスト
  bool used = true;
  std::string sjis = FromUtf16(jp, 932, &used);
  EXPECT_FALSE(used);
  EXPECT_EQ(sjis.size(), 12u);
  EXPECT_TRUE(IsDBCSLeadByteEx(932, static_cast<BYTE>(sjis[0])));
  EXPECT_EQ(CharNextExA(932, sjis.c_str()), sjis.c_str() + 2);
  EXPECT_EQ(ToUtf16(sjis, 932), jp);
  // A lone lead byte at the end does not read past the text.
  std::string cut = sjis.substr(0, 3);
  // The three bytes are one whole character and the lead byte of the next, so two code units come
  // back.
  std::u16string back = ToUtf16(cut, 932);
  EXPECT_EQ(back.size(), 2u);
  EXPECT_EQ(back[0], u'\u65E5');
}

TEST(CodePage, WindowsCallConventions) {
  const char* text = "abc";
  EXPECT_EQ(MultiByteToWideChar(1252, 0, text, -1, nullptr, 0), 4);  // with terminator
  EXPECT_EQ(MultiByteToWideChar(1252, 0, text, 3, nullptr, 0), 3);
  // Two units are too few for the four that "abc" and its terminator need.
  WCHAR small[2];
  EXPECT_EQ(MultiByteToWideChar(1252, 0, text, -1, small, 2), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(MultiByteToWideChar(12345, 0, text, -1, nullptr, 0), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, "\xFF", 1, nullptr, 0), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
}

TEST(CodePage, LocaleCodePages) {
  // The low ten bits of a LANGID are the primary language: 1041 is 0x411, so 17 is its bare form.
  // The rest matters as well, since 2052 and 1028 share primary language 4 but need 936 and 950.
  struct Case {
    LANGID lang;
    UINT cp;
  } cases[] = {{1033, 1252}, {1031, 1252}, {1036, 1252}, {1041, 932}, {1042, 949}, {2052, 936},
               {1028, 950},  {1049, 1251}, {1045, 1250}, {9, 1252},   {17, 932},   {0x7F, 0}};
  for (auto& c : cases) EXPECT_EQ(GetCodePageForLocale(c.lang), c.cp) << c.lang;
}

TEST(CodePage, CaseFoldIgnoresCaseBeyondAscii) {
  // The literal is split because a hex escape takes every hex digit that follows, and "e" is one.
  EXPECT_EQ(CompareNoCase("Stra\xDF"
                          "e",
                          "STRA\xDF"
                          "E",
                          1252),
            0);
  EXPECT_EQ(CompareNoCase("\xE9t\xE9", "\xC9T\xC9", 1252), 0);  // été
  EXPECT_NE(CompareNoCase("abc", "abd", 1252), 0);
  // By bytes "a" (0x61) is greater than "A" (0x41); the result must come from "c" against "d".
  EXPECT_LT(CompareNoCase("abc", "ABD", 1252), 0);
}

// The order is that of the folded UTF-16 texts, not of the bytes: '_' sorts
// after a folded 'a', 1252's euro sign (U+20AC) after its y with diaeresis.
TEST(CodePage, CompareNoCaseOrdersByTheFoldedText) {
  struct Case {
    const char* a;
    const char* b;
    UINT codePage;
    int expected;
  } cases[] = {
      {"_", "a", 1252, 1},
      {"_", "a", CP_UTF8, 1},
      {"ab", "AB", CP_UTF8, 0},
      {"ab", "ABC", 1252, -1},
      {"abc", "AB", CP_UTF8, 1},
      {"", "", 1252, 0},
      {"\x80", "\xFF", 1252, 1},
      {"\xFF", "\x9F", 1252, 0},
      {"\xE0", "\xC0", 1251, 0},
      {"\xC3\xA9", "\xC3\x89", CP_UTF8, 0},
      {"\xC3\xA9", "z", CP_UTF8, 1},
      {"\x82\xA0", "\x82\xA0", 932, 0},
      {"a\x82\xA0", "A\x82\xA1", 932, -1},
  };
  for (const Case& c : cases) {
    const std::u16string fa = FoldCase(c.a, c.codePage), fb = FoldCase(c.b, c.codePage);
    // The fold is compared by code units here, independently of CompareNoCase, which must return
    // exactly -1, 0 or 1.
    const int folded = fa < fb ? -1 : (fa == fb ? 0 : 1);
    EXPECT_EQ(folded, c.expected) << c.a << " " << c.b << " " << c.codePage;
    EXPECT_EQ(CompareNoCase(c.a, c.b, c.codePage), c.expected) << c.a << " " << c.b << " " << c.codePage;
  }
}

}  // namespace
