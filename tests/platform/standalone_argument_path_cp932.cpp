// Host paths of exports under code page 932: a Japanese name in UTF-8 or in
// Shift-JIS names the same file.
#include <cstdlib>

#include "platform/ArgumentPathCases.h"
#include "platform/CodePage.h"

namespace {

// Before anything asks for the ANSI code page.
const int codePageSet = (setenv("KVX_ANSI_CODEPAGE", "932", 1), 0);

TEST(ArgumentPathCodePage932, UnicodeAndShiftJisNames) {
  (void)codePageSet;
  ASSERT_EQ(Win::GetACP(), 932u);
  // テスト.txt
  KvxTest::ExpectBothEncodingsNameTheFile({"\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88.txt", "\x83\x65\x83\x58\x83\x67.txt"});
}

}  // namespace
