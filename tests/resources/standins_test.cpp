// The stand-ins shipped in the data folder in place of the setup program and
// its helpers: PE modules whose version block names them stand-ins, and the
// setup ini template.
#include <gtest/gtest.h>

#include <string>

#include "platform/Files.h"
#include "platform/Profile.h"
#include "support/TestSupport.h"

namespace {

std::string DataFile(const std::string& name) { return std::string(KVX_BUILD_DIR) + "/data/" + name; }

// Puts a zero byte after each character, which is UTF-16LE for ASCII input only: "MZ" becomes M,
// 0, Z, 0. The version block keeps its strings in UTF-16, and the tests search its raw bytes.
std::string Utf16(const std::string& ascii) {
  std::string out;
  for (char c : ascii) {
    out += c;
    out += '\0';
  }
  return out;
}

TEST(StandIns, VersionBlocksNameThemStandIns) {
  for (const char* name : {"VURurur.bin", "instmsiw.exe", "MergeMod.dll", "vrsetup.bin", "zqPie.exe", "ZQSysInf.dll"}) {
    SCOPED_TRACE(name);
    std::string file = DataFile(name);
    ASSERT_TRUE(KvxTest::Exists(file));
    EXPECT_EQ(KvxTest::ReadFile(file).substr(0, 2), "MZ");
    // Resource type 16 is the version block, and --raw hands it over as stored. stderr stays out
    // so that a message of the tool cannot mix with the bytes searched.
    std::string version = KvxTest::RunCommand("wrestool -x --raw -t16 '" + file + "'", false);
    EXPECT_NE(version.find(Utf16("VS_VERSION_INFO")), std::string::npos);
    EXPECT_NE(version.find(Utf16("KvxCommon stand-in")), std::string::npos);
    EXPECT_NE(version.find(Utf16("A stand-in, not the real " + std::string(name))), std::string::npos);
    // The two zero bytes are the key's UTF-16 terminator. The value follows without padding
    // because the 6-byte header, 32 bytes of key and 2 of terminator make 40, already a multiple
    // of 4.
    EXPECT_NE(version.find(Utf16("OriginalFilename") + std::string(2, '\0') + Utf16(name)), std::string::npos);
  }
}

// The engine copies it to setup.ini and sets both keys.
TEST(StandIns, SetupIniHasAnEmptyInstallerSection) {
  EXPECT_EQ(KvxTest::ReadFile(DataFile("VURurur.ini")), "[Installer]\r\nTitle=\r\nPackage=\r\n");
  KvxTest::TempDir dir;
  KvxTest::ScopedEnv drives("KVX_DRIVES", "T=" + dir.Path() + ":fixed");
  KvxTest::ScopedEnv registry("KVX_REGISTRY", dir / "registry.reg");
  Win::ReloadDriveMap();
  KvxTest::WriteFile(dir / "setup.ini", KvxTest::ReadFile(DataFile("VURurur.ini")));
  char section[64];
  Win::DWORD n = Win::GetPrivateProfileSectionA("Installer", section, sizeof section, "T:\\setup.ini");
  // Each line ends in a zero that n counts: 7 bytes for "Title=" and 9 for "Package=" make 16. The
  // explicit length keeps the literal from ending at its first zero.
  EXPECT_EQ(std::string(section, n), std::string("Title=\0Package=\0", 16));
  EXPECT_TRUE(Win::WritePrivateProfileStringA("Installer", "Title", "My Product", "T:\\setup.ini"));
  EXPECT_TRUE(Win::WritePrivateProfileStringA("Installer", "Package", "app.msi", "T:\\setup.ini"));
  char value[64];
  n = Win::GetPrivateProfileStringA("Installer", "Package", "", value, sizeof value, "T:\\setup.ini");
  EXPECT_EQ(std::string(value, n), "app.msi");
  n = Win::GetPrivateProfileStringA("Installer", "Title", "", value, sizeof value, "T:\\setup.ini");
  EXPECT_EQ(std::string(value, n), "My Product");
  Win::ReloadDriveMap();
}

}  // namespace
