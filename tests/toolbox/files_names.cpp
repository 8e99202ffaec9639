/*
 * Checks the helpers that work on path text, along with code page lookup, GUID strings and
 * AppendPath. Most of them edit the caller's buffer in place, so the tests copy a literal into a
 * local array, call the helper and compare the array. AppendPath is the one that needs the test
 * drive, because it resolves against a directory that has to exist.
 */
#include <sys/stat.h>

#include <cstring>
#include <regex>
#include <string>

#include "paths_support.h"
#include "platform/files_fixture.h"
#include "toolbox/Files.h"

using namespace VornToolbox;
using KvxTest::Attempt;
using KvxTest::Outcome;

namespace {
// Gives the in-place functions a writable copy; the input must fit in 300 bytes with its
// terminator.
std::string Apply(void (*f)(char*), const char* in) {
  char buf[300];
  std::strcpy(buf, in);
  f(buf);
  return buf;
}
}  // namespace

TEST(FileNames, ExtractAndSplit) {
  struct {
    const char* in;
    const char* name;
    const char* extension;
  } cases[] = {
      {"C:\\a\\b.txt", "b.txt", "txt"},
      {"C:b.txt", "b.txt", "txt"},
      {"b.txt", "b.txt", "txt"},
      {"a.b.txt", "a.b.txt", "txt"},
      {"README", "README", ""},
      {"C:\\dir\\", "", ""},
      {"", "", ""},
  };
  for (auto& c : cases) {
    EXPECT_EQ(Apply(ExtractFileName, c.in), c.name) << c.in;
    EXPECT_EQ(Apply(ExtractFileExtension, c.in), c.extension) << c.in;
  }
  ExtractFileName(nullptr);
  ExtractFileExtension(nullptr);

  char s[64], l[64];
  SplitShortLongName("FOO~1.TXT|FooBar.txt", s, l);
  EXPECT_STREQ(s, "FOO~1.TXT");
  EXPECT_STREQ(l, "FooBar.txt");
  SplitShortLongName("a.txt", s, l);
  EXPECT_STREQ(s, "a.txt");
  EXPECT_STREQ(l, "a.txt");
  // The split is at the last bar, so "a|b|c" gives "a|b" and "c"; without a bar both outputs get
  // the whole name.
  SplitShortLongName("a|b|c", s, l);
  EXPECT_STREQ(s, "a|b");
  EXPECT_STREQ(l, "c");
  SplitShortLongName(nullptr, s, l);
  EXPECT_STREQ(s, "");
  EXPECT_STREQ(l, "");
  SplitShortLongName("x|y", nullptr, l);
  EXPECT_STREQ(l, "y");
}

TEST(FileNames, UncAndUrls) {
  EXPECT_TRUE(IsUncPath("\\\\srv\\share"));
  // A server without a share is not enough for a UNC path.
  EXPECT_FALSE(IsUncPath("\\\\srv"));
  EXPECT_FALSE(IsUncPath("C:\\a"));
  EXPECT_FALSE(IsUncPath(nullptr));
  struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"C:\\Program Files\\x.xsd", "C:/Program%20Files/x.xsd"},
      {"C:\\a-b\\c~d.xsd", "C:/a%2db/c%7ed.xsd"},
      {"C:\\caf\xe9.xsd", "C:/caf%e9.xsd"},
      {"\\\\srv\\share\\a b-c.xsd", "\\\\srv/share/a%20b-c.xsd"},
  };
  // In a drive path '-' becomes %2d and '~' becomes %7e, while the UNC path keeps its '-' and its
  // two leading backslashes.
  for (auto& c : cases) {
    char buf[260];
    std::strcpy(buf, c.in);
    EXPECT_EQ(Attempt([&] { EscapeUrl(buf); }).code, 0);
    EXPECT_STREQ(buf, c.out) << c.in;
  }
  char buf[260];
  // Each space grows to three characters, so 3 + 100 * 3 = 303 would not fit in 260.
  std::string spaces = "C:\\" + std::string(100, ' ');
  std::strcpy(buf, spaces.c_str());
  Outcome o = Attempt([&] { EscapeUrl(buf); });
  EXPECT_EQ(o.code, -40);
  EXPECT_EQ(std::string(buf), spaces) << "a refused text is left as it was";
}

TEST(FileNames, CodePagesAndGuids) {
  EXPECT_EQ(GetCodePageForLanguage(1041), 932u);
  EXPECT_EQ(GetCodePageForLanguage(1033), 1252u);
  Outcome o = Attempt([] { GetCodePageForLanguage(0x7F7F); });
  EXPECT_EQ(o.code, -13);
  EXPECT_TRUE(o.Says("VornToolbox: VornToolbox::GetCodePageForLanguage could not convert locale string")) << o.log;

  char a[40], b[40];
  CreateGuidString(a);
  CreateGuidString(b);
  // The braces and the 36 characters between them make 38, so with the terminator 39 of the 40
  // bytes are used.
  EXPECT_TRUE(std::regex_match(a, std::regex("\\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\}")))
      << a;
  EXPECT_STRNE(a, b);
  CreateGuidString(nullptr);
}

using AppendPathTest = DriveFixture;

TEST_F(AppendPathTest, ResolvesAgainstTheDirectory) {
  // AppendPath changes into the base directory, so it must exist; C:\missing below fails in
  // _tchdir for that reason.
  mkdir(C("base").c_str(), 0777);
  struct {
    const char* append;
    const char* out;
  } cases[] = {
      {"sub\\x.dll", "C:\\base\\sub\\x.dll"}, {"..\\y.dll", "C:\\y.dll"},
      {"..\\..\\..\\y.dll", "C:\\y.dll"},     {"D:\\z.dll", "D:\\z.dll"},
      {"\\top\\t.dll", "C:\\top\\t.dll"},     {"", "C:\\base"},
  };
  // Climbing above the root stops at C:\, a leading backslash keeps just the drive, and a path
  // with its own drive replaces the base.
  for (auto& c : cases) {
    char buf[260] = "C:\\base";
    EXPECT_EQ(Attempt([&] { AppendPath(buf, c.append); }).code, 0) << c.append;
    EXPECT_STREQ(buf, c.out) << c.append;
  }
  char buf[260] = "C:\\missing";
  Outcome o = Attempt([&] { AppendPath(buf, "x"); });
  EXPECT_EQ(o.code, -13);
  EXPECT_TRUE(o.Says("C Runtime function _tchdir returned an error")) << o.log;
  EXPECT_TRUE(o.Says("VornToolbox: Error in VornToolbox::AppendPath function")) << o.log;
  o = Attempt([&] { AppendPath(nullptr, "x"); });
  EXPECT_TRUE(o.Says("             Parameter fullPath is NULL")) << o.log;
  o = Attempt([&] { AppendPath(buf, nullptr); });
  EXPECT_TRUE(o.Says("             Parameter pathToAppend is NULL")) << o.log;
}
