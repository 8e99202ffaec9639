#include <gtest/gtest.h>

#include <cstring>

#include "resources/StringIds.h"
#include "toolbox/DynamicLibrary.h"
#include "toolbox/Errors.h"
#include "toolbox/Strings.h"
#include "toolbox/ToolboxTestSupport.h"
#include "toolbox/VersionString.h"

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
  FormatWithInserts(out, "%1!s!: %2!u! of %3!I64u!", "n", 5u, 12345678901ULL);
  EXPECT_EQ(out, "n: 5 of 12345678901");
  FormatWithInserts(out, "100%% done%0 ignored");
  EXPECT_EQ(out, "100% done");
  FormatWithInserts(out, "a%nb%tc%.%!");
  EXPECT_EQ(out, "a\r\nb\tc.!");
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
  StringBlock* block = LoadStringBlock(GetOwnModuleHandle(), (9000 >> 4) + 1, 9);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(block->languageId, 1033);
  uint32_t size = 0;
  GetString(block, 9000 & 15, nullptr, &size);
  EXPECT_EQ(size, 15u);  // 14 characters and the terminator
  char small[14] = "untouched";
  uint32_t smallSize = sizeof small;
  GetString(block, 9000 & 15, small, &smallSize);
  EXPECT_EQ(smallSize, 15u);
  EXPECT_STREQ(small, "untouched");
  SetString(block, 3, "neu");
  char buf[16];
  uint32_t n = sizeof buf;
  GetString(block, 3, buf, &n);
  EXPECT_STREQ(buf, "neu");
  EXPECT_EQ(Guarded([&] { GetString(block, 16, buf, &n); }), ImproperCall);
  EXPECT_EQ(Guarded([&] { GetString(block, 1, buf, nullptr); }), ImproperCall);
  EXPECT_EQ(Guarded([] { SetString(nullptr, 0, "x"); }), InternalError);
  // Serialised form: a count and the units per entry.
  std::vector<uint16_t> data(SerializedStringBlockSize(block));
  EXPECT_EQ(SerializeStringBlock(block, data.data()), data.size());
  DeleteStringBlock(block);
  DrainUserLog();
}

TEST(Bstr, Conversions) {
  BSTR b = reinterpret_cast<BSTR>(1);
  ConvertStringToBstr(nullptr, &b, 0);
  EXPECT_EQ(b, nullptr);
  ConvertStringToBstr("", &b, 0);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(SysStringLen(b), 0u);
  SysFreeString(b);
  ConvertStringToBstr("caf\xE9", &b, 4);  // code page 1252
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(std::u16string(b, SysStringLen(b)), u"caf\u00e9");
  SysFreeString(b);

  VARIANT v;
  ConvertStringToVariant("text", &v);
  EXPECT_EQ(v.vt, VT_BSTR);
  std::string back;
  EXPECT_EQ(ConvertVariantToString(&v, &back), 0u);
  EXPECT_EQ(back, "text");
  VariantClear(&v);
  v.vt = VT_I4;
  v.lVal = 5;
  back = "old";
  EXPECT_EQ(ConvertVariantToString(&v, &back), 0u);
  EXPECT_EQ(back, "");
  EXPECT_EQ(ConvertStringToVariant("x", nullptr), 0);
}

// Version strings ---------------------------------------------------------

TEST(VersionString, Parses) {
  EXPECT_EQ(VersionString::Parse("1.2"), 1ULL << 48 | 2ULL << 32);
  EXPECT_EQ(VersionString::Parse("1.2.3.4"), 1ULL << 48 | 2ULL << 32 | 3ULL << 16 | 4);
  EXPECT_EQ(VersionString::Parse(""), 0u);
  EXPECT_EQ(VersionString::Parse(nullptr), 0u);
  EXPECT_EQ(VersionString::Parse("2.x.5"), 2ULL << 48);
  EXPECT_EQ(VersionString::Parse("1.70000"), 1ULL << 48 | 0xFFFFULL << 32);  // clamped, no spill
  std::string longText(60, '1');
  longText[1] = '.';
  VersionString v(longText.c_str());
  EXPECT_EQ(std::string(v.GetText()), longText.substr(0, 49));
  EXPECT_EQ(v.GetValue(), VersionString::Parse(longText.c_str()));
}

TEST(VersionString, OrdersWithUnsetPassing) {
  VersionString a("1.2"), b("2.0"), unset;
  EXPECT_TRUE(a < b);
  EXPECT_FALSE(b < a);
  EXPECT_TRUE(unset < a);
  EXPECT_TRUE(a < unset);
  EXPECT_TRUE(b > a);
  EXPECT_FALSE(a > b);
  EXPECT_TRUE(unset > a);
  EXPECT_TRUE(unset == VersionString(""));
  EXPECT_EQ(VersionString("1.5").Compare("1.5.0.0"), 0);
  EXPECT_EQ(VersionString("1.5").Compare(""), 0);
  EXPECT_EQ(VersionString("1.5").Compare("1.6"), -1);
  EXPECT_EQ(VersionString("1.7").Compare("1.6"), 1);
}

TEST(VersionString, Increments) {
  struct Case {
    const char* from;
    bool threePart;
    bool ok;
    const char* to;
    bool rolled;
  } cases[] = {
      {"1.0.65535", true, true, "1.1.0", true},
      {"1.255.65535", true, true, "2.0.0", true},
      {"255.255.65535", true, false, "255.255.65535", true},
      {"1.0.0.65535", false, true, "1.0.1.0", true},
      {"1.2.3.4", true, true, "1.2.4.4", false},
      {"1.2.3", false, true, "1.2.3.1", false},
      {"1.2", true, true, "1.2.1", false},
  };
  for (auto& c : cases) {
    VersionString v(c.from);
    bool rolled = !c.rolled;
    EXPECT_EQ(v.Increment(c.threePart, &rolled), c.ok) << c.from;
    EXPECT_STREQ(v.GetText(), c.to) << c.from;
    EXPECT_EQ(rolled, c.rolled) << c.from;
  }
  VersionString unset;
  bool rolled = true;
  EXPECT_FALSE(unset.Increment(true, &rolled));
  EXPECT_TRUE(rolled);  // not written
}

// Dynamic libraries ---------------------------------------------------------

TEST(DynamicLibrary, MissingFunctionIsLoggedOnce) {
  KvxTest::ScopedDebugLog log;
  DynamicLibraryFunctionA<void (*)()> missing(&Shlwapi(), "PathIsUNC");
  EXPECT_FALSE(missing.IsLoaded());
  EXPECT_FALSE(missing.IsLoaded());
  std::string content = log.Content();
  std::string line = "VornToolbox: Dynamic library function PathIsUNCA was not loaded from library shlwapi.dll.\r\n";
  EXPECT_EQ(content, line);
  EXPECT_EQ(Guarded([&] { missing.GetAddress(); }), WindowsSdkError);
  DynamicLibraryFunctionA<void (*)()> present(&Kernel32(), "GetModuleHandleEx");
  EXPECT_TRUE(present.IsLoaded());
  DrainUserLog();
}

TEST(DynamicLibrary, UnknownLibraryFails) {
  DynamicLibrary lib("no-such-library-kvx.dll");
  EXPECT_EQ(Guarded([&] { lib.Load(nullptr); }), InternalError);
  DrainUserLog();
}

extern "C" __attribute__((visibility("default"))) int KvxTestExportedMarker() { return 1; }

TEST(LoadedModules, VisitsEachExportingModuleOnceInOrder) {
  LoadedModules modules;
  std::vector<Win::HMODULE> seen;
  while (modules.FindNextExporting("ZQ_VornToolbox_VornOutput_GetSharedGlobalData"))
    seen.push_back(modules.GetHandle());
  ASSERT_EQ(seen.size(), 1u);  // this test binary only
  EXPECT_EQ(seen[0], GetOwnModuleHandle());
  LoadedModules again;
  EXPECT_TRUE(again.FindNextExporting("KvxTestExportedMarker"));
  EXPECT_FALSE(again.FindNextExporting("KvxTestExportedMarker"));
  std::set<Win::HMODULE> all;
  EnumerateLoadedModules(all);
  EXPECT_TRUE(all.count(GetOwnModuleHandle()));
  EXPECT_GT(all.size(), 2u);
}

}  // namespace
