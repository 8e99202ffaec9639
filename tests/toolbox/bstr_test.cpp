// Texts as BSTR and VARIANT, in and out of the code page of a language.
#include <gtest/gtest.h>

#include <string>

#include "toolbox/Strings.h"

using namespace VornToolbox;

namespace {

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

}  // namespace
