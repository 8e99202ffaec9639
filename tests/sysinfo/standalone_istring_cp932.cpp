// The string-interface library in a double-byte code page.
#include <gtest/gtest.h>

#include <cstdlib>

#include "sysinfo/StlIString.h"

namespace {

// Before anything asks for the ANSI code page.
const int codePageSet = (setenv("KVX_ANSI_CODEPAGE", "932", 1), 0);

TEST(IStringCodePage932, CharactersAreNeverSplit) {
  (void)codePageSet;
  IStringPtr s = GetDefaultStringFactory()->Create();
  // "ab", U+30C2 (0x83 0x61: its trail byte is an 'a'), "c", U+3042 (0x82 0xA0).
  s->Assign(
      "ab\x83\x61"
      "c\x82\xA0");
  s->MakeUpper();
  EXPECT_EQ(s->Std(),
            "AB\x83\x61"
            "C\x82\xA0");
  s->MakeLower();
  EXPECT_EQ(s->Std(),
            "ab\x83\x61"
            "c\x82\xA0");
  s->MakeReverse();
  EXPECT_EQ(s->Std(),
            "\x82\xA0"
            "c\x83\x61"
            "ba");
  EXPECT_EQ(s->CompareNoCase("\x82\xA0"
                             "C\x83\x61"
                             "BA"),
            0);
  EXPECT_NE(s->CompareNoCase("\x82\xA0"
                             "C\x83\x41"
                             "BA"),
            0);

  s->AssignWide(u"\u3042x");
  EXPECT_EQ(s->Std(), "\x82\xA0x");
  EXPECT_EQ(s->GetLocale(), 1041);
}

}  // namespace
