// The string-interface library in the default code page (1252).
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "platform/CodePage.h"
#include "sysinfo/StlIString.h"
#include "toolbox/DynamicLibrary.h"

namespace {

// The default factory makes the stlIString kind, as the first test shows, so a test that builds
// its strings here exercises that kind and not stltIString.
IStringPtr Make(const char* text) {
  IStringPtr s = GetDefaultStringFactory()->Create();
  s->Assign(text);
  return s;
}

TEST(IString, LoadTimeFactoriesAndTheirKinds) {
  IStringFactory* def = GetDefaultStringFactory();
  ASSERT_NE(def, nullptr);
  // The lookup is given a sample object to tell which kind is wanted. The default has to be the
  // very factory registered for stlIString, not just one like it.
  EXPECT_EQ(FindStringFactory(stlIString()), def);
  IStringFactory* stlt = FindStringFactory(stltIString());
  ASSERT_NE(stlt, nullptr);
  EXPECT_NE(stlt, def);

  IStringPtr a = def->Create(), b = stlt->Create();
  EXPECT_EQ(a->GetRefCount(), 1u);
  EXPECT_NE(dynamic_cast<stlIString*>(a.Get()), nullptr);
  EXPECT_NE(dynamic_cast<stltIString*>(b.Get()), nullptr);
  // Emptying: stltIString keeps its storage, stlIString gives it back.
  const std::string longText(500, 'x');
  // Both strings grow to 500 characters first, so that the capacity left after Empty tells the two
  // kinds apart.
  a->Assign(longText.c_str());
  b->Assign(longText.c_str());
  a->Empty();
  b->Empty();
  // Lengths are unsigned, so a sum of 0 shows that both strings are empty.
  EXPECT_EQ(a->Length() + b->Length(), 0u);
  EXPECT_GE(b->Capacity(), 500u);
  EXPECT_LT(a->Capacity(), 500u);
  // Substring results come from the stlIString factory, whatever the source.
  EXPECT_NE(dynamic_cast<stlIString*>(b->Mid(0, 0).Get()), nullptr);
}

TEST(IString, Operations) {
  using Op = std::function<std::string(IString&)>;
  // Spelling npos as a word lets one row join several results in a single text, such as 412npos
  // for 4, 1, 2 and not found.
  auto n = [](size_t v) { return v == IString::npos ? std::string("npos") : std::to_string(v); };
  // A row gets a fresh string made from text, runs op on it, and is judged by what op returned and
  // by the text left behind. A null in after skips the second check.
  struct Case {
    const char* name;
    const char* text;
    Op op;
    const char* result;  // what op returns
    const char* after;   // the text afterwards
  } cases[] = {
      {"length", "abc", [n](IString& s) { return n(s.Length()); }, "3", "abc"},
      {"at", "abc", [](IString& s) { return std::string(1, *s.At(1)); }, "b", "abc"},
      {"set at", "abc",
       [](IString& s) {
         // Operations that only change the text return an empty string here, so the after column
         // alone judges them.
         s.SetAt(2, 'Z');
         return "";
       },
       "", "abZ"},
      {"assign char", "abc",
       [](IString& s) {
         s.AssignChar('q');
         return "";
       },
       "", "q"},
      {"append", "ab",
       [](IString& s) {
         // The last call appends the string to itself. It holds abcde by then and must end as that
         // text twice, even if the target has to grow while it is being read.
         s.Append("cd").AppendChar('e').AppendString(s);
         return "";
       },
       "", "abcdeabcde"},
      {"compare", "abc",
       [](IString& s) { return std::to_string(s.Compare("abd")) + std::to_string(s.CompareText("abc")); }, "-10",
       "abc"},
      {"compare no case", "\xC9t\xE9", [](IString& s) { return std::to_string(s.CompareNoCase("\xE9T\xC9")); }, "0",
       "\xC9t\xE9"},
      // By code point: U+00E9 before U+2019 (0x92 in 1252), unlike the bytes.
      {"collate", "\xE9",
       [](IString& s) { return std::to_string(s.Collate("\x92")) + std::to_string(s.Compare("\x92")); }, "-11", "\xE9"},
      {"mid", "abcdef", [](IString& s) { return std::string(s.Mid(2, 3)->CStr()) + s.Mid(6, 1)->CStr(); }, "cde",
       "abcdef"},
      {"span including", "aabxa", [](IString& s) { return std::string(s.SpanIncluding("ab")->CStr()); }, "aab",
       "aabxa"},
      {"span excluding", "abc;d", [](IString& s) { return std::string(s.SpanExcluding(";,")->CStr()); }, "abc",
       "abc;d"},
      {"upper", "ab\xE9\xFF",
       [](IString& s) {
         // The byte 0xFF has its capital at 0x9F in code page 1252, not 0x20 below it like the
         // other letters here, so the mapping must follow the code page.
         s.MakeUpper();
         return "";
       },
       "", "AB\xC9\x9F"},
      {"lower", "AB\xC9\x9F",
       [](IString& s) {
         s.MakeLower();
         return "";
       },
       "", "ab\xE9\xFF"},
      {"reverse", "abc",
       [](IString& s) {
         s.MakeReverse();
         return "";
       },
       "", "cba"},
      {"trim", " \t a b \r\n",
       [](IString& s) {
         s.TrimLeft();
         s.TrimRight();
         return "";
       },
       "", "a b"},
      {"replace grows", "aXbX", [n](IString& s) { return n(s.Replace("X", "XX")); }, "2", "aXXbXX"},
      {"replace empty", "abc", [n](IString& s) { return n(s.Replace("", "x")); }, "0", "abc"},
      {"remove", "a-b-c", [n](IString& s) { return n(s.Remove('-')); }, "2", "abc"},
      {"insert", "ad", [n](IString& s) { return n(s.Insert(1, "bc")); }, "4", "abcd"},
      {"delete", "abcd", [n](IString& s) { return n(s.Delete(1, 2)); }, "2", "ad"},
      {"find", "abcabc",
       [n](IString& s) {
         // From 2, the match at 1 is passed over and 4 is found. Backwards from 3, the match at 4
         // starts too late, so 1 is found. The c is at 2, and z is nowhere.
         return n(s.Find("bc", 2)) + n(s.ReverseFind("bc", 3)) + n(s.FindOneOf("xc", 0)) + n(s.Find("z", 0));
       },
       "412npos", "abcabc"},
      {"format", "",
       [n](IString& s) {
         // The length is 304: a, 7 and two dashes, then z padded to 300. The text itself is
         // compared after the loop.
         s.Format("%s-%d-%300s", "a", 7, "z");
         return n(s.Length());
       },
       "304", nullptr},
      {"format message", "", [](IString& s) { return std::to_string(s.FormatMessage("%1 and %2!d!", "x", 42)); }, "1",
       "x and 42"},
      {"buffer", "abc",
       [](IString& s) {
         // Writing a zero at index 1 cuts the text, and ReleaseBuffer takes the new length from
         // that zero. Without that call the string would not learn of the cut.
         char* b = s.GetBuffer(10);
         b[1] = 0;
         s.ReleaseBuffer();
         return "";
       },
       "", "a"},
      {"buffer pads", "ab",
       [n](IString& s) {
         // The length becomes 4 without a ReleaseBuffer, and FreeExtra must not shorten it again.
         // What the two added characters hold is left unchecked.
         s.GetBufferSetLength(4);
         s.FreeExtra();
         return n(s.Length());
       },
       "4", nullptr},
  };
  for (const Case& c : cases) {
    IStringPtr s = Make(c.text);
    EXPECT_EQ(c.op(*s), c.result) << c.name;
    if (c.after) {
      EXPECT_EQ(s->Std(), c.after) << c.name;
    }
  }
  IStringPtr f = Make("");
  f->Format("%s-%d-%300s", "a", 7, "z");
  EXPECT_EQ(f->Std(), "a-7-" + std::string(299, ' ') + "z");
}

// At and SetAt need an index below the length, so 3 already fails for abc. Mid accepts a start
// equal to the length, as the mid row shows with 6 on abcdef, so it is tried with 4.
TEST(IString, PositionsPastTheEndThrow) {
  IStringPtr s = Make("abc");
  EXPECT_THROW(s->At(3), std::out_of_range);
  EXPECT_THROW(s->SetAt(3, 'x'), std::out_of_range);
  EXPECT_THROW(s->Mid(4, 1), std::out_of_range);
  EXPECT_THROW(s->Insert(4, "x"), std::out_of_range);
  EXPECT_THROW(s->Delete(4, 1), std::out_of_range);
  // The refused calls must leave the text whole, so the position has to be checked before anything
  // changes.
  EXPECT_EQ(s->Std(), "abc");
}

TEST(IString, WideTextResourcesAndLocale) {
  IStringPtr s = Make("");
  // U+2019 exists in code page 1252 as 0x92. U+4E00 does not and becomes a question mark.
  s->AssignWide(u"caf\u00E9 \u2019 \u4E00");
  EXPECT_EQ(s->Std(), "caf\xE9 \x92 ?");

  ASSERT_TRUE(s->LoadString(1052, 1033));
  // A search with rfind from position 0 can match only at the start, so this compares a prefix.
  EXPECT_EQ(s->Std().rfind("Warning: One or more Morvane products needed to support ZUL", 0), 0u) << s->Std();
  ASSERT_TRUE(s->LoadString(1052, 1041));
  EXPECT_EQ(s->Std().rfind(Win::FromUtf8("\xE8\xAD\xA6\xE5\x91\x8A: ZUL", 932), 0), 0u);  // "警告: ZUL" in 932
  s->Assign("kept");
  // An unknown id and a language without the text both return false, and the old text stays.
  EXPECT_FALSE(s->LoadString(1, 1033));
  EXPECT_FALSE(s->LoadString(1052, 0x0419));
  EXPECT_EQ(s->Std(), "kept");

  EXPECT_EQ(s->GetResourceModule(), VornToolbox::GetOwnModuleHandle());
  // Loading the text for 1041 above has not changed the locale of the string.
  EXPECT_EQ(s->GetLocale(), 1033);
}

TEST(IString, ASubstringLivesAsLongAsItsLastPointer) {
  IStringPtr whole = Make("substring");
  IStringPtr part = whole->Mid(3, 6);
  EXPECT_EQ(part->GetRefCount(), 1u);
  {
    // The copy shares the string and adds a reference. Its end must drop only that one, since part
    // is still read below.
    IStringPtr copy = part;
    EXPECT_EQ(part->GetRefCount(), 2u);
  }
  EXPECT_STREQ(part->CStr(), "string");
  part = IStringPtr();  // freed here; ASan reports a leak or a double free
  EXPECT_TRUE(part.IsNull());
}

}  // namespace
