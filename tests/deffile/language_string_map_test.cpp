/*
 * Covers turning text into language ids and back, and picking a string for a language with
 * fallbacks when it is absent.
 */
#include <gtest/gtest.h>

#include "deffile/DefFileTestSupport.h"
#include "deffile/LanguageStringMap.h"

using KvxTest::Fails;
using namespace KVX;

TEST(LangId, ParsesFourDigitsAndRefusesNonNumbers) {
  // Parsing skips leading blanks, takes at most four digits and ignores the rest: "10330" stops at
  // 1033, and "01033" reads 0103, which is 103.
  struct Case {
    const char* text;
    LANGID value;
  } cases[] = {{"1033", 1033}, {"0009", 9}, {"10330", 1033}, {"  1031x", 1031}, {"01033", 103}};
  for (const Case& c : cases) EXPECT_EQ(ParseLangId(c.text), c.value) << c.text;
  for (const char* bad : {"abc", "", " x1"}) {
    auto f = Fails([&] { ParseLangId(bad); });
    EXPECT_EQ(f.code, -13) << bad;
    EXPECT_TRUE(f.Mentions("String '" + std::string(bad) + "' could not be converted to LANGID.")) << f.report;
  }
  std::string text;
  LangIdToString(9, text);
  EXPECT_EQ(text, "0009");
  LangIdToString(1033, text);
  EXPECT_EQ(text, "1033");
}

TEST(LanguageStringMap, FallsBackToNineThenToTheFirst) {
  LanguageStringMap map;
  map.Set("English", 1033);
  // 1041 and the fallback 9 are both absent, so the first entry answers; once 9 is set, it takes
  // precedence over that entry.
  EXPECT_EQ(map.Get(1041, 9), "English");  // neither: index 0
  map.Set("Neutral", 9);
  EXPECT_EQ(map.Get(1041, 9), "Neutral");
  EXPECT_EQ(map.Get(1033, 9), "English");
  map.Set("English 2", 1033);  // replaces
  EXPECT_EQ(map.Size(), 2);
  EXPECT_EQ(map.Get(1033, 9), "English 2");
}

TEST(LanguageStringMap, IndexChecks) {
  LanguageStringMap map;
  // The last fallback is index 0, so an empty map fails the index check.
  auto f = Fails([&] { map.Get(1033, 9); });
  EXPECT_EQ(f.code, -40);
  EXPECT_TRUE(f.Mentions("Language index 0 is invalid; LanguageStringMap has 0 languages")) << f.report;
  map.Set("x", 1033);
  f = Fails([&] { map.At(-1); });
  EXPECT_TRUE(f.Mentions("Language index -1 is invalid; LanguageStringMap has 1 languages")) << f.report;
}
