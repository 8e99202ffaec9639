// The stand-ins shipped in the data folder in place of the setup program and
// its helpers: PE modules whose version block names them stand-ins, and the
// setup ini template.
#include <gtest/gtest.h>

#include <string>

#include "support/TestSupport.h"

namespace {

std::string DataFile(const std::string& name) { return std::string(KVX_BUILD_DIR) + "/data/" + name; }

std::string Utf16(const std::string& ascii) {
  std::string out;
  for (char c : ascii) {
    out += c;
    out += '\0';
  }
  return out;
}

TEST(StandIns, VersionBlocksNameThemStandIns) {
  for (const char* name : {"VURurur.bin", "instmsiw.exe", "MergeMod.dll"}) {
    SCOPED_TRACE(name);
    std::string file = DataFile(name);
    ASSERT_TRUE(KvxTest::Exists(file));
    EXPECT_EQ(KvxTest::ReadFile(file).substr(0, 2), "MZ");
    std::string version = KvxTest::RunCommand("wrestool -x --raw -t16 '" + file + "'", false);
    EXPECT_NE(version.find(Utf16("VS_VERSION_INFO")), std::string::npos);
    EXPECT_NE(version.find(Utf16("KvxCommon stand-in")), std::string::npos);
    EXPECT_NE(version.find(Utf16("A stand-in, not the real " + std::string(name))), std::string::npos);
    EXPECT_NE(version.find(Utf16("OriginalFilename") + std::string(2, '\0') + Utf16(name)), std::string::npos);
  }
}

TEST(StandIns, SetupIniHasAnEmptyInstallerSection) {
  EXPECT_EQ(KvxTest::ReadFile(DataFile("VURurur.ini")), "[Installer]\r\nTitle=\r\nPackage=\r\n");
}

}  // namespace
