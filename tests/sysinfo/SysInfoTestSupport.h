// Helpers of the installed-system tests: a registry file of the test's own
// and fresh lists.
#pragma once

#include <string>

#include "deffile/DefFileTestSupport.h"
#include "support/TestSupport.h"
#include "sysinfo/SysInfo.h"

namespace KvxTest {

constexpr const char* kRegHeader = "Windows Registry Editor Version 5.00\r\n\r\n";
constexpr const char* kInstaller = "HKEY_LOCAL_MACHINE\\Software\\Morvane\\Common\\Installer\\";

class SysInfoTest : public ::testing::Test {
 protected:
  SysInfoTest() : env_("KVX_REGISTRY", dir_ / "registry.reg") { SysInfo::ResetForTests(); }
  ~SysInfoTest() override {
    SysInfo::ResetForTests();
    SysInfo::SetLegacyTablesForTests(nullptr, nullptr);
  }
  std::string RegPath() const { return dir_ / "registry.reg"; }
  // A registry of these lines after the header; the lists are read afresh.
  void UseRegistry(const std::string& lines) {
    WriteFile(RegPath(), kRegHeader + lines);
    SysInfo::ResetForTests();
  }
  void UseFixture() {
    WriteFile(RegPath(), ReadFile(std::string(KVX_SOURCE_DIR) + "/tests/sysinfo/fixtures/installed.reg"));
    SysInfo::ResetForTests();
  }

  TempDir dir_;
  ScopedEnv env_;
};

}  // namespace KvxTest
