// Wine's registry editor as an independent peer: keys it adds and exports
// read back through the lists, and the file of our cache write imports.
#include <gtest/gtest.h>

#include <string>

#include "SysInfoTestSupport.h"
#include "sysinfo/DistributionInfo.h"
#include "sysinfo/InstalledInfo.h"
#include "sysinfo/ProductCacheInfo.h"

using namespace KvxTest;

namespace {

// Runs a batch file in a Wine prefix of the test's directory.
std::string RunWineBatch(const TempDir& dir, const std::string& name, const std::string& lines) {
  // The commands go into a batch file, so the host's shell does not interpret their quotes and
  // backslashes.
  WriteFile(dir / name, lines);
  // WINEDEBUG=-all keeps Wine's own diagnostics out of the output that is searched later.
  return RunCommand("WINEPREFIX='" + dir / "prefix" + "' WINEDEBUG=-all wine cmd /c '" + dir.Win(name) + "'");
}

std::string RegAdd(const std::string& key, const char* value, const char* type, const char* data) {
  // The key is relative to the Installer key. The /f switch overwrites without a question, which
  // would hold up the batch, and the line ends in CR LF as batch files expect.
  return "reg add \"HKLM\\Software\\Morvane\\Common\\Installer\\" + key + "\" /v " + value + " /t " + type + " /d \"" +
         data + "\" /f\r\n";
}

TEST_F(SysInfoTest, WineRegistryEditorIsAPeer) {
  const char* part = "{A1000000-0000-0000-0000-000000000001}";
  // The batch builds one distribution with one part below it, and an installed part with the same
  // GUID under Parts. The export comes last because it has to contain all the values added before
  // it.
  std::string batch =
      RegAdd("Distributions\\W", "DistributionGUID", "REG_SZ", "{D0000000-0000-0000-0000-000000000001}") +
      RegAdd("Distributions\\W", "DistributionLanguage", "REG_SZ", "1033") +
      RegAdd("Distributions\\W", "DistributionVersion", "REG_SZ", "4.0") +
      RegAdd("Distributions\\W", "Title", "REG_EXPAND_SZ", "expanded") +
      RegAdd("Distributions\\W", "DistRoot", "REG_SZ", "D:\\Dist") +
      RegAdd("Distributions\\W\\" + std::string(part), "Volume", "REG_DWORD", "2") +
      RegAdd("Distributions\\W\\" + std::string(part), "ProductVersion", "REG_SZ", "1.2") +
      RegAdd("Parts\\" + std::string(part), "UpgradeCode", "REG_SZ", "{U}") +
      "reg export \"HKLM\\Software\\Morvane\" \"" + dir_.Win("exported.reg") + "\" /y\r\n";
  std::string output = RunWineBatch(dir_, "add.bat", batch);
  ASSERT_TRUE(Exists(dir_ / "exported.reg")) << output;
  // The two bytes are the byte order mark of little-endian UTF-16, so reading this file also tests
  // the decoding of that form.
  ASSERT_EQ(ReadFile(dir_ / "exported.reg").substr(0, 2), "\xFF\xFE");  // UTF-16

  {
    // The lists read the exported file within this block only. The reset makes them forget what
    // they had read before.
    ScopedEnv exported("KVX_REGISTRY", dir_ / "exported.reg");
    SysInfo::ResetForTests();
    CDistributionInfoList* dists = GetDistributionInfoList();
    ASSERT_EQ(dists->GetCount(), 1u);
    CDistributionInfo* d = dists->GetAt(0);
    EXPECT_EQ(d->DistributionGUID, "{D0000000-0000-0000-0000-000000000001}");
    EXPECT_EQ(d->DistributionVersion, "4.0");
    EXPECT_EQ(d->Title, "");  // REG_EXPAND_SZ is no text of the lists
    EXPECT_STREQ(d->GetDistRootForVolume(1), "D:\\Dist");
    ASSERT_EQ(d->GetPartCount(), 1u);
    // The number was added as a REG_DWORD, unlike the text values around it, and must come back as
    // a number.
    EXPECT_EQ(d->GetPart(0)->Volume, 2u);
    EXPECT_EQ(d->GetPart(0)->ProductVersion, "1.2");
    ASSERT_EQ(GetInstalledPartInfoList()->GetCount(), 1u);
    EXPECT_STREQ(GetInstalledPartInfoList()->GetAt(0)->GetUpgradeCode(), "{U}");
  }

  // Our cache write, imported and queried by Wine.
  SysInfo::ResetForTests();
  const char* key = "{C1000000-0000-0000-0000-000000000001}";
  // The path contains a space and square brackets, which also delimit section names in the file,
  // so Wine must still read them as part of the value.
  GetProductCacheList()->AddOrReplace(CProductCacheEntry(key, "C:\\Cache\\Product [1.0]", "C:\\Cache", 1));
  output =
      RunWineBatch(dir_, "query.bat",
                   "reg import \"" + dir_.Win("registry.reg") +
                       "\"\r\nreg query \"HKLM\\Software\\Morvane\\Common\\Installer\\ProductCache\\" + key + "\"\r\n");
  // The reg tool puts four spaces between name, type and data, and these searches depend on that.
  // It prints the DWORD 1 as 0x1.
  EXPECT_NE(output.find("FullProductPath    REG_SZ    C:\\Cache\\Product [1.0]"), std::string::npos) << output;
  EXPECT_NE(output.find("UserProductRoot    REG_SZ    C:\\Cache"), std::string::npos) << output;
  EXPECT_NE(output.find("DeleteOnUninstall    REG_DWORD    0x1"), std::string::npos) << output;
  // The Wine server can outlive the last command, so it is stopped rather than left running on the
  // test's temporary prefix.
  RunCommand("WINEPREFIX='" + dir_ / "prefix" + "' wineserver -k");
}

}  // namespace
