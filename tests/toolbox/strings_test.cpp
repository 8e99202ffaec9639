/*
 * Tests formatting, the null-tolerant string helpers, language ids and string resources, from
 * single texts down to whole blocks. Calls expected to fail run inside Guarded, which returns the
 * error code. A string id splits in two: shifted right by 4, plus 1, it gives the block number,
 * and its low four bits give the entry within that block of 16.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "resources/StringIds.h"
#include "toolbox/DynamicLibrary.h"
#include "toolbox/Errors.h"
#include "toolbox/Strings.h"
#include "toolbox/ToolboxTestSupport.h"

using namespace VornToolbox;
using KvxTest::DrainUserLog;
using KvxTest::Guarded;

namespace {

TEST(Format, GrowsToFitLongResults) {
  std::string out;
  std::string big(1000, 'x');
  EXPECT_EQ(Format(out, "%s", big.c_str()), 1000);
  EXPECT_EQ(out, big);
  EXPECT_EQ(Format(out, "%d-%s", 7, "a"), 3);
  EXPECT_EQ(out, "7-a");
}

TEST(Format, MessageInserts) {
  struct Case {
    const char* text;
    std::string expected;
  };
  std::string out;
  // Inserts are read by number; the format of each says how.
  FormatWithInserts(out, "%1 and %2", "a", "b");
  EXPECT_EQ(out, "a and b");
  FormatWithInserts(out, "%2 before %1", "a", "b");
  EXPECT_EQ(out, "b before a");
  FormatWithInserts(out, "(Error code %1!d!)", -30);
  EXPECT_EQ(out, "(Error code -30)");
  // The last value does not fit in 32 bits, so it shows that I64u reads a full 64-bit argument.
  FormatWithInserts(out, "%1!s!: %2!u! of %3!I64u!", "n", 5u, 12345678901ULL);
  EXPECT_EQ(out, "n: 5 of 12345678901");
  // %0 ends the message, so the rest of the text is dropped.
  FormatWithInserts(out, "100%% done%0 ignored");
  EXPECT_EQ(out, "100% done");
  FormatWithInserts(out, "a%nb%tc%.%!");
  EXPECT_EQ(out, "a\r\nb\tc.!");
  // A bare insert normally reads a string. Here it reuses the type already given for the same
  // number, so 42 is not taken for a pointer.
  FormatWithInserts(out, "%1!5d!|%1", 42);
  EXPECT_EQ(out, "   42|42");
  // A malformed insert fails with the system code, negated.
  EXPECT_LT(FormatWithInserts(out, "%1!d", 3), 0);
  EXPECT_EQ(out, "");
}

TEST(Strings, NullTolerantHelpers) {
  EXPECT_EQ(MakeString(nullptr), "");
  std::string s = "x";
  AssignString(s, nullptr);
  EXPECT_EQ(s, "");
  char* buf = GetStringBuffer(s, 10);
  std::strcpy(buf, "abc");
  // With npos the length is taken from the terminator, giving 3 here, not the 10 asked for.
  ReleaseStringBuffer(s, npos);
  EXPECT_EQ(s, "abc");
  EXPECT_EQ(CompareNoCase("ABC", "abc"), 0);
  EXPECT_NE(CompareNoCase("ABC", "abd"), 0);
}

TEST(Strings, FullLanguageIds) {
  EXPECT_EQ(GetFullLanguageId(9), 1033);
  EXPECT_EQ(GetFullLanguageId(7), 1031);
  EXPECT_EQ(GetFullLanguageId(12), 1036);
  EXPECT_EQ(GetFullLanguageId(17), 1041);
  EXPECT_EQ(GetFullLanguageId(18), 1042);
  EXPECT_EQ(GetFullLanguageId(1033), 1033);
  // A primary id outside the supported languages comes back unchanged.
  EXPECT_EQ(GetFullLanguageId(22), 22);
  EXPECT_EQ(GetCodePageForLangId(1041), 932u);
  EXPECT_EQ(GetCodePageForLangId(1031), 1252u);
}

TEST(Resources, LoadsAndReportsMissingIds) {
  DrainUserLog();
  EXPECT_EQ(LoadResourceString(StringId::ErrorReportBanner), "**************");
  EXPECT_EQ(LoadResourceString(StringId::ErrorCodeImproperCall),
            "Improper function call or command line argument. (Error code %1!d!)");
  EXPECT_EQ(LoadResourceString(0), "%1");
  KvxTest::ScopedDebugLog log;
  std::string text;
  int code = Guarded([&] { LoadResourceString(GetOutput(), 60000, text); });
  // The error is raised, but the caller's string still receives a placeholder made from the id.
  EXPECT_EQ(text, "#60000");
  EXPECT_NE(code, 0);
  EXPECT_NE(log.Content().find("Resource id not valid: 60000\r\n"), std::string::npos);
  // An id inside an existing block that the block leaves empty.
  code = Guarded([&] { LoadResourceString(GetOutput(), 9004, text); });
  EXPECT_EQ(text, "#9004");
  EXPECT_NE(code, 0);
  DrainUserLog();
}

TEST(StringBlock, GetStringSizesAndIndexChecks) {
  StringBlock* block = LoadStringBlock(GetOwnModuleHandle(), (StringId::ErrorReportBanner >> 4) + 1, 9);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(block->languageId, 1033);
  uint32_t size = 0;
  GetString(block, StringId::ErrorReportBanner & 15, nullptr, &size);
  EXPECT_EQ(size, 15u);  // 14 characters and the terminator
  char small[14] = "untouched";
  // One byte short of the 15 needed: the call reports the required size and leaves the buffer
  // alone.
  uint32_t smallSize = sizeof small;
  GetString(block, StringId::ErrorReportBanner & 15, small, &smallSize);
  EXPECT_EQ(smallSize, 15u);
  EXPECT_STREQ(small, "untouched");
  SetString(block, 3, "neu");
  char buf[16];
  uint32_t n = sizeof buf;
  GetString(block, 3, buf, &n);
  EXPECT_STREQ(buf, "neu");
  // Entries run from 0 to 15, so 16 is the first index out of range.
  EXPECT_EQ(Guarded([&] { GetString(block, 16, buf, &n); }), ImproperCall);
  EXPECT_EQ(Guarded([&] { GetString(block, 1, buf, nullptr); }), ImproperCall);
  EXPECT_EQ(Guarded([] { SetString(nullptr, 0, "x"); }), InternalError);
  // Serialised form: a count and the units per entry.
  std::vector<uint16_t> data(SerializedStringBlockSize(block));
  // The size counts 16-bit units, not bytes, and must equal what is really written.
  EXPECT_EQ(SerializeStringBlock(block, data.data()), data.size());
  DeleteStringBlock(block);
  DrainUserLog();
}

}  // namespace
