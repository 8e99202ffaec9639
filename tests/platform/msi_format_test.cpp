// MsiFormatRecordA without an installation.
#include "support/TestSupport.h"
#include "tests/platform/msi_support.h"

using namespace MsiTest;
using namespace Win;

namespace {

TEST(MsiFormatRecord, TemplatesAndGroups) {
  // Set for the length of this test, for the template that reads an environment variable.
  KvxTest::ScopedEnv env("KVX_FORMAT_TEST", "env value");
  struct Case {
    const char* tmpl;
    std::string expected;
  };
  // Fields: 1 "one", 2 null, 3 the integer 3, 4 "[1]" (a value is not formatted again).
  const Case cases[] = {
      {"[1] and [3]", "one and 3"},
      {"<[2]>", "<>"},
      {"[4]", "[1]"},
      {"[9]", ""},
      {"{a [1] b}", "a one b"},
      {"{a [2] b}x", "x"},
      {"{no brackets}", "{no brackets}"},
      {"{outer {inner [2]} [1]}", "outer  one"},
      {"[\\[]1]", "[1]"},
      {"a[~]b", std::string("a\0b", 3)},
      {"[%KVX_FORMAT_TEST]", "env value"},
      {"[SomeProperty][#file][$comp]", ""},
      {"[[3]]", ""},
      {"unclosed [1", "unclosed [1"},
      {"100% [1]", "100% one"},
  };
  // A group in braces vanishes if a field in it is null. In "{outer {inner [2]} [1]}" the inner
  // group goes and the spaces on both sides of it stay, hence two spaces before "one". Braces
  // without any field are kept as plain text.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tmpl);
    Handle rec(MakeRecord({"one", "~", "#3", "[1]"}));
    // Field 0 is the template; values count from 1.
    ASSERT_EQ(MsiRecordSetStringA(rec, 0, c.tmpl), ERROR_SUCCESS);
    EXPECT_EQ(FormatRecord(rec), c.expected);
  }
}

TEST(MsiFormatRecord, WithoutTemplateListsTheFields) {
  Handle rec(MakeRecord({"a", "~", "#7"}));
  // The null field keeps its number and its spaces, so "2: " is followed directly by the space
  // that ends the entry.
  EXPECT_EQ(FormatRecord(rec), "1: a 2:  3: 7 ");
  Handle none(MsiCreateRecord(0));
  EXPECT_EQ(FormatRecord(none), "");
}

TEST(MsiFormatRecord, BufferRulesAndBadArguments) {
  Handle rec(MakeRecord({"abc"}));
  MsiRecordSetStringA(rec, 0, "[1][1]");
  char buf[4];
  DWORD size = sizeof buf;
  // The result "abcabc" has 6 characters; four bytes hold "abc" and the null, and size reports the
  // full length.
  EXPECT_EQ(MsiFormatRecordA(0, rec, buf, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 6u);
  EXPECT_STREQ(buf, "abc");
  EXPECT_EQ(MsiFormatRecordA(0, rec, buf, nullptr), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(MsiFormatRecordA(1234, rec, buf, &size), ERROR_INVALID_HANDLE);
  EXPECT_EQ(MsiFormatRecordA(0, 0, buf, &size), ERROR_INVALID_HANDLE);
}

TEST(MsiFormatRecord, AnsiTextIsConverted) {
  Handle rec(MakeRecord({"\xe9t\xe9"}));
  // The template is converted as well as the values.
  MsiRecordSetStringA(rec, 0, "[1] \x80");
  EXPECT_EQ(FormatRecord(rec), "\xe9t\xe9 \x80");
}

}  // namespace
