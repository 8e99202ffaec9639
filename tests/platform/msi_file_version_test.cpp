// MsiGetFileVersionA on PE files built with windres, on a PE without a
// version resource, on other files and on missing ones.
#include "tests/platform/msi_support.h"

using namespace MsiTest;
using namespace Win;

namespace {

class FileVersionTest : public Scratch {
 protected:
  void CopyIn(const std::string& from, const std::string& name) {
    KvxTest::RunCommand("cp '" + from + "' '" + HostPath(name) + "'");
  }
};

TEST_F(FileVersionTest, VersionAndLanguageOfTheVersionResource) {
  CopyIn(std::string(KVX_BUILD_DIR) + "/data/zqres1041.dll", "ja.dll");
  CopyIn(std::string(KVX_BUILD_DIR) + "/tests/fixtures/pe/empty.dll", "empty.dll");
  KvxTest::WriteFile(HostPath("text.txt"), "MZ but no PE file");
  char version[32], language[32];
  DWORD vs = sizeof version, ls = sizeof language;
  ASSERT_EQ(MsiGetFileVersionA(WinPath("ja.dll").c_str(), version, &vs, language, &ls), ERROR_SUCCESS);
  EXPECT_STREQ(version, "1.2.0.0");
  EXPECT_EQ(vs, 7u);
  EXPECT_STREQ(language, "1041");
  EXPECT_EQ(ls, 4u);
  // Either buffer may be left out.
  vs = sizeof version;
  EXPECT_EQ(MsiGetFileVersionA(WinPath("ja.dll").c_str(), version, &vs, nullptr, nullptr), ERROR_SUCCESS);
  struct Case {
    const char* name;
    UINT result;
  } cases[] = {{"empty.dll", ERROR_FILE_INVALID}, {"text.txt", ERROR_FILE_INVALID}, {"none.dll", ERROR_FILE_NOT_FOUND}};
  for (const Case& c : cases) {
    vs = sizeof version;
    ls = sizeof language;
    EXPECT_EQ(MsiGetFileVersionA(WinPath(c.name).c_str(), version, &vs, language, &ls), c.result) << c.name;
  }
}

TEST_F(FileVersionTest, BufferRulesAreThoseOfRecordStrings) {
  CopyIn(std::string(KVX_BUILD_DIR) + "/data/zqres1041.dll", "ja.dll");
  char version[4] = "xyz";
  DWORD vs = sizeof version;
  // Too small: cut and ended, the length needed in size.
  EXPECT_EQ(MsiGetFileVersionA(WinPath("ja.dll").c_str(), version, &vs, nullptr, nullptr), ERROR_MORE_DATA);
  EXPECT_STREQ(version, "1.2");
  EXPECT_EQ(vs, 7u);
  // No buffer: the length only.
  vs = 0;
  EXPECT_EQ(MsiGetFileVersionA(WinPath("ja.dll").c_str(), nullptr, &vs, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(vs, 7u);
  // A buffer without its size is a bad argument.
  EXPECT_EQ(MsiGetFileVersionA(WinPath("ja.dll").c_str(), version, nullptr, nullptr, nullptr), ERROR_INVALID_PARAMETER);
}

}  // namespace
