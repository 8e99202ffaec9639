// Paths in the double-byte code page 932, where the second byte of a
// character may be '\' (0x5C) or '|' (0x7C). The process code page is read
// once, so these run in their own process.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "paths_support.h"
#include "platform/CodePage.h"
#include "toolbox/Files.h"
#include "toolbox/StrictPath.h"

using namespace VornToolbox;
using KvxTest::Attempt;
using KvxTest::Outcome;
using SP = StrictPath;

namespace {
const int codePageSet = (setenv("KVX_ANSI_CODEPAGE", "932", 1), 0);

const std::string Hyo = "\x95\x5C";    // a character whose second byte is '\'
const std::string Po = "\x83\x7C";     // one whose second byte is '|'
const std::string WideA = "\x82\x60";  // full-width A
const std::string WideLowA = "\x82\x81";

std::string Held(const char* text, uint32_t attributes, int* code = nullptr) {
  std::string held;
  Outcome o = Attempt([&] { held = SP(text, attributes).GetText(); });
  if (code) *code = o.code;
  return o.code ? "error" : held;
}
}  // namespace

TEST(Dbcs932, TrailBytesAreNotSeparators) {
  ASSERT_EQ(codePageSet, 0);
  ASSERT_EQ(Win::GetACP(), 932u);
  EXPECT_EQ(Held(("C:\\" + Hyo).c_str(), SP::KindDirectory), "C:\\" + Hyo + "\\");
  EXPECT_EQ(Held(("C:\\" + Hyo).c_str(), SP::KindFile), "C:\\" + Hyo);
  EXPECT_EQ(Held((Hyo + "x").c_str(), SP::KindFileName), Hyo + "x");
  EXPECT_EQ(Held((Po + ".txt").c_str(), SP::KindFileName), Po + ".txt");
  // The '\' after a double-byte character is at index 1, counted in characters.
  Outcome o = Attempt([&] { SP((Hyo + "\\x").c_str(), SP::KindFileName); });
  EXPECT_TRUE(o.Says("Path has invalid character at index 1")) << o.log;
  EXPECT_EQ(Held(("C:\\a\\" + Hyo + "\\..\\x").c_str(), 0), "C:\\a\\x");
  EXPECT_EQ(Held(("C:\\" + Hyo + "\\.\\x").c_str(), 0), "C:\\" + Hyo + "\\x");
  EXPECT_EQ(Held((Hyo + "\\..\\x").c_str(), 0), "x");
}

TEST(Dbcs932, ParentsCutsAndComparisons) {
  std::string held;
  Attempt([&] {
    SP p(("C:\\a\\" + Hyo).c_str(), 0);
    p.GetParentDirectory();
    held = p.GetText();
  });
  EXPECT_EQ(held, "C:\\a\\");
  Attempt([&] {
    SP p(("C:\\" + Hyo).c_str(), SP::KindDirectory);
    p.Append("b", SP::KindFileName);
    held = p.GetText();
  });
  EXPECT_EQ(held, "C:\\" + Hyo + "\\b");
  char buf[16];
  std::strcpy(buf, ("C:\\" + Hyo).c_str());
  RemoveLastSlash(buf);
  EXPECT_EQ(std::string(buf), "C:\\" + Hyo);
  RemoveLastComponent(buf);
  EXPECT_STREQ(buf, "C:\\");
  std::strcpy(buf, ("C:\\" + Hyo).c_str());
  AppendLastSlash(buf);
  EXPECT_EQ(std::string(buf), "C:\\" + Hyo + "\\");
  EXPECT_EQ(GetPathCharType(Hyo.c_str()), 3u);

  // A cut never keeps half a character.
  std::string longText = "C:\\" + std::string(255, 'a') + Hyo;  // 260 bytes
  EXPECT_EQ(Held(longText.c_str(), SP::AllowLongPath), longText.substr(0, 258));

  Attempt([&] {
    EXPECT_EQ(SP(("C:\\" + WideA).c_str(), 0).Compare(SP(("c:\\" + WideLowA).c_str(), 0)), 0);
    EXPECT_NE(SP(("C:\\" + WideA).c_str(), 0).Compare(SP(("C:\\" + Hyo).c_str(), 0)), 0);
  });
}

TEST(Dbcs932, NameHelpers) {
  char buf[64];
  std::strcpy(buf, ("C:\\a\\" + Hyo).c_str());
  ExtractFileName(buf);
  EXPECT_EQ(std::string(buf), Hyo);
  std::strcpy(buf, ("x\\" + Hyo + "y").c_str());
  ExtractFileName(buf);
  EXPECT_EQ(std::string(buf), Hyo + "y");
  char s[64], l[64];
  SplitShortLongName(("A~1.TXT|" + Po + ".txt").c_str(), s, l);
  EXPECT_STREQ(s, "A~1.TXT");
  EXPECT_EQ(std::string(l), Po + ".txt");
  SplitShortLongName(Po.c_str(), s, l);  // its second byte is no '|'
  EXPECT_EQ(std::string(s), Po);
  EXPECT_EQ(std::string(l), Po);
  std::strcpy(buf, ("C:\\" + Hyo + " x").c_str());
  Attempt([&] { EscapeUrl(buf); });
  EXPECT_EQ(std::string(buf), "C:/" + Hyo + "%20x");
  EXPECT_FALSE(IsUncPath(("\\\\" + Hyo).c_str()));
}
