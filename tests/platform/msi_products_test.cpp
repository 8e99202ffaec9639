// Installed-product state read from the registry file.
#include <gtest/gtest.h>

#include <string>

#include "platform/Msi.h"
#include "support/TestSupport.h"

using namespace KvxTest;

namespace {

// The three codes stand for the cases the queries must tell apart: a product key with a State
// value, a product key without one, and no key at all. The registry text below spells the first
// two out again, so a changed code has to be changed there as well.
const char* const kKnown = "{A1000000-0000-0000-0000-000000000001}";
const char* const kStateless = "{A2000000-0000-0000-0000-000000000002}";
const char* const kUnknown = "{A3000000-0000-0000-0000-000000000003}";

class MsiProductsTest : public ::testing::Test {
 protected:
  // The variable is set before the file it names exists, which is enough because the tests query
  // only after this constructor has finished. dir_ must stay declared above env_, since members
  // are built in declaration order and env_ takes its value from dir_.
  MsiProductsTest() : env_("KVX_REGISTRY", dir_ / "reg.reg") {
    // The second product's key is written in lower case while the tests ask for it in upper case,
    // so it is found only if key paths compare ignoring case. "Text" holds the string "3" and not
    // a dword, to show that the type of a value counts as well as its content.
    WriteFile(
        dir_ / "reg.reg",
        "Windows Registry Editor Version 5.00\r\n\r\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\KvxPlatform\\Installer\\Products\\{A1000000-0000-0000-0000-000000000001}]\r\n"
        "\"State\"=dword:00000003\r\n\"PackageName\"=\"one.msi\"\r\n\"Language\"=dword:00000409\r\n"
        "\"Blob\"=hex:01,02\r\n\r\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\KvxPlatform\\Installer\\Products\\{A1000000-0000-0000-0000-000000000001}"
        "\\Features]\r\n\"Main\"=dword:00000003\r\n\"Off\"=dword:00000002\r\n\"Text\"=\"3\"\r\n\r\n"
        "[HKEY_LOCAL_MACHINE\\software\\kvxplatform\\installer\\products\\{a2000000-0000-0000-0000-000000000002}]\r\n"
        "\"PackageName\"=\"two.msi\"\r\n");
  }
  TempDir dir_;
  ScopedEnv env_;
};

TEST_F(MsiProductsTest, ProductAndFeatureStates) {
  EXPECT_EQ(Win::MsiQueryProductStateA(kKnown), Win::INSTALLSTATE_LOCAL);
  EXPECT_EQ(Win::MsiQueryProductStateA("{a1000000-0000-0000-0000-000000000001}"), Win::INSTALLSTATE_LOCAL);
  // The key exists but has no State value, which gives DEFAULT; UNKNOWN is kept for a product with
  // no key.
  EXPECT_EQ(Win::MsiQueryProductStateA(kStateless), Win::INSTALLSTATE_DEFAULT);
  EXPECT_EQ(Win::MsiQueryProductStateA(kUnknown), Win::INSTALLSTATE_UNKNOWN);
  EXPECT_EQ(Win::MsiQueryProductStateA(nullptr), Win::INSTALLSTATE_INVALIDARG);
  // A code that is no product code cannot name other keys.
  EXPECT_EQ(Win::MsiQueryProductStateA("{A1000000-0000-0000-0000-000000000001}\\Features"),
            Win::INSTALLSTATE_INVALIDARG);
  EXPECT_EQ(Win::MsiQueryFeatureStateA(kKnown, "Main"), Win::INSTALLSTATE_LOCAL);
  EXPECT_EQ(Win::MsiQueryFeatureStateA(kKnown, "Off"), Win::INSTALLSTATE_ABSENT);
  EXPECT_EQ(Win::MsiQueryFeatureStateA(kKnown, "Text"), Win::INSTALLSTATE_UNKNOWN);
  // Feature names are value names here and compare with case, unlike the product codes in the key
  // path.
  EXPECT_EQ(Win::MsiQueryFeatureStateA(kKnown, "main"), Win::INSTALLSTATE_UNKNOWN);
  EXPECT_EQ(Win::MsiQueryFeatureStateA(kStateless, "Main"), Win::INSTALLSTATE_UNKNOWN);
  EXPECT_EQ(Win::MsiQueryFeatureStateA(kUnknown, "Main"), Win::INSTALLSTATE_UNKNOWN);
  EXPECT_EQ(Win::MsiQueryFeatureStateA(kKnown, nullptr), Win::INSTALLSTATE_INVALIDARG);
  EXPECT_EQ(Win::MsiQueryFeatureStateA(nullptr, "Main"), Win::INSTALLSTATE_INVALIDARG);
}

TEST_F(MsiProductsTest, ProductInfoAndBufferSizes) {
  // On input size counts the terminator, on output it does not. "one.msi" has 7 characters, so 8
  // is the smallest size that fits, 7 returns "one.ms" with ERROR_MORE_DATA, and 1 leaves room for
  // the terminator alone; the size comes back as 7 in all three. The error rows other than
  // ERROR_MORE_DATA expect size to stay at 64. Language is stored as hexadecimal 409 and read as
  // decimal text, "1033".
  struct {
    const char* product;
    const char* property;
    bool withBuffer;
    Win::DWORD size;
    Win::UINT result;
    const char* text;
    Win::DWORD sizeAfter;
  } cases[] = {
      {kKnown, "PackageName", true, 64, 0, "one.msi", 7},
      {kKnown, "PackageName", true, 8, 0, "one.msi", 7},
      {kKnown, "PackageName", true, 7, Win::ERROR_MORE_DATA, "one.ms", 7},
      {kKnown, "PackageName", true, 1, Win::ERROR_MORE_DATA, "", 7},
      {kKnown, "PackageName", false, 0, 0, nullptr, 7},
      {kKnown, "Language", true, 64, 0, "1033", 4},
      {kKnown, "Blob", true, 64, Win::ERROR_UNKNOWN_PROPERTY, "", 64},
      {kKnown, "packagename", true, 64, Win::ERROR_UNKNOWN_PROPERTY, "", 64},
      {kStateless, "PackageName", true, 64, 0, "two.msi", 7},
      {kUnknown, "PackageName", true, 64, Win::ERROR_UNKNOWN_PRODUCT, "", 64},
      {nullptr, "PackageName", true, 64, Win::ERROR_INVALID_PARAMETER, "", 64},
      {kKnown, nullptr, true, 64, Win::ERROR_INVALID_PARAMETER, "", 64},
      {"not a code", "PackageName", true, 64, Win::ERROR_INVALID_PARAMETER, "", 64},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(std::string(c.product ? c.product : "null") + " " + (c.property ? c.property : "null") + " " +
                 std::to_string(c.size));
    char buffer[64] = "";
    Win::DWORD size = c.size;
    EXPECT_EQ(Win::MsiGetProductInfoA(c.product, c.property, c.withBuffer ? buffer : nullptr, &size), c.result);
    // A null text marks the row that passes no buffer and asks for the length alone.
    if (c.text) EXPECT_STREQ(buffer, c.text);
    EXPECT_EQ(size, c.sizeAfter);
  }
  char buffer[8];
  // A buffer without a size pointer is refused, as its capacity would be unknown.
  EXPECT_EQ(Win::MsiGetProductInfoA(kKnown, "PackageName", buffer, nullptr), Win::ERROR_INVALID_PARAMETER);
}

}  // namespace
