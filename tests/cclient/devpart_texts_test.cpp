// Texts a database cannot keep, handed to the developer part through the
// exports, the shipped kit writing in this process.
#include <gtest/gtest.h>

#include <string>

#include "engine/EngineTestSupport.h"
#include "platform/DatabaseCheck.h"

using namespace KvxTest;

namespace {

class DevPartTexts : public EngineTest {
 protected:
  void SetUp() override {
    // The shipped libraries are found in the caller's module folder.
    const std::string data = std::string(KVX_BUILD_DIR) + "/data", lib = std::string(KVX_BUILD_DIR) + "/lib";
    ASSERT_EQ(_KVXCommon_Open("1.2", data.c_str(), lib.c_str()), 0);
    ASSERT_EQ(_KVXConfig_SetDistributionLanguage(1033), 0);
    ASSERT_EQ(_KVXConfig_SetBuildDir(dir_.Win("build").c_str()), 0);
    ASSERT_EQ(_KVXConfig_SetBuildMode(0), 0);
    ASSERT_EQ(_KVXBuildDevPart_Open(), 0);
    ASSERT_EQ(_KVXBuildDevPart_SetFileNames("app.msi", "app.cab"), 0);
  }
  std::string Exported(const std::string& table) {
    return RunCommand("msiinfo export '" + dir_ / "build/app.msi" + "' " + table, false);
  }
};

// A value of 140,000 bytes fails its export with -21, the debug log names
// its length and the limit, and the finished part holds none of it.
TEST_F(DevPartTexts, AValueLongerThanADatabaseKeepsFailsItsExport) {
  const std::string tooLong(140000, 'x');
  struct Case {
    const char* what;
    std::function<int()> call;
  } cases[] = {
      {"property", [&] { return _KVXBuildDevPart_SetProperty("LONGPROPERTY", tooLong.c_str()); }},
      {"registry value",
       [&] { return _KVXBuildDevPart_AddRegKey(2, nullptr, "Software\\Maker", "LongValue", tooLong.c_str(), 1); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedDebugLog log;
    EXPECT_EQ(c.call(), KVX_INTERNAL_TOOL_ERROR);
    std::string text = log.Content();
    EXPECT_NE(text.find("140000 bytes long; a database keeps texts of at most 131071 bytes"), std::string::npos)
        << text;
    DrainUserLog();
  }
  ASSERT_EQ(_KVXBuildDevPart_SetProperty("SHORTPROPERTY", "kept"), 0);
  ASSERT_EQ(_KVXBuildDevPart_Close(), 0);
  std::string problem;
  EXPECT_EQ(Win::CheckDatabaseFile(dir_ / "build/app.msi", &problem), Win::ERROR_SUCCESS) << problem;
  std::string properties = Exported("Property");
  EXPECT_NE(properties.find("SHORTPROPERTY\tkept"), std::string::npos) << properties;
  EXPECT_EQ(properties.find("LONGPROPERTY"), std::string::npos);
  // Neither the value nor the component it would have made.
  EXPECT_EQ(Exported("Registry").find("LongValue"), std::string::npos);
  EXPECT_EQ(Exported("Component").find("ZQRegistryComponent"), std::string::npos);
  EXPECT_EQ(Exported("Media").find("xxxx"), std::string::npos);
}

}  // namespace
