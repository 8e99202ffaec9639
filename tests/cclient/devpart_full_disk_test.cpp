// The developer part built by the plain C front end with its build folder on
// a small disk, of each size from far too small to enough: every run either
// fails with a negative code, the database it leaves reading as the kit last
// wrote it before the close or as the whole part, or succeeds with the whole
// part.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "engine/EngineTestSupport.h"
#include "support/SmallDisk.h"
#include "support/TestSupport.h"

using namespace KvxTest;

namespace {

const std::string TestModule = std::string(KVX_BUILD_DIR) + "/testdata/KvxTestModule.msm";

// The File rows of a database, -1 when msiinfo cannot read it.
int FileRows(const std::string& msi) {
  std::string out = RunCommand("msiinfo export '" + msi + "' File 2>/dev/null | tail -n +4 | wc -l; "
                               "msiinfo tables '" + msi + "' >/dev/null 2>&1 || echo unreadable",
                               false);
  return out.find("unreadable") != std::string::npos ? -1 : std::atoi(out.c_str());
}

int CabinetEntries(const std::string& cab) {
  return std::atoi(RunCommand("gcab -l '" + cab + "' 2>/dev/null | wc -l", false).c_str());
}

class DevPartFullDisk : public EngineTest {
 protected:
  // Small files throughout, so that the database is a large part of what
  // the close writes.
  DevPartFullDisk() {
    for (const char* name : {"readme.txt", "app.dat", "extra.txt", "settings.zul", "server.dll", "tool.exe", "cmd.exe"})
      WriteFile(dir_ / ("src/" + std::string(name)), std::string("MZ ") + name);
  }

  struct Run {
    int code = 0;       // of the call that failed, 0 when none did
    std::string call;   // the call that failed
    std::string output;
  };
  Run Build(const std::string& buildDir) {
    Run r;
    r.output = RunCommand(std::string(KVX_BUILD_DIR) + "/bin/kvx_devpart_client 1 '" + KVX_BUILD_DIR + "/data' '" +
                              buildDir + "' '" + dir_ / "src" + "' 1033 1 '" + TestModule + "' 0",
                          true);
    size_t at = r.output.find("failed (");
    if (at != std::string::npos) {
      r.code = std::atoi(r.output.c_str() + at + 8);
      size_t call = r.output.find("): ", at);
      r.call = r.output.substr(call + 3, r.output.find('(', call + 3) - call - 3);
    }
    return r;
  }
};

TEST_F(DevPartFullDisk, EachDiskSizeGivesAnErrorOrTheWholePart) {
  int closeFailures = 0, successes = 0;
  for (size_t kb = 16; kb <= 200; kb += 4) {
    SCOPED_TRACE(std::to_string(kb) + " KiB");
    SmallDisk disk(dir_ / ("disk" + std::to_string(kb)), kb << 10);
    if (!disk.Mounted()) GTEST_SKIP() << disk.Why();
    Run run = Build(disk / "b");
    const std::string dp = disk / "b/temp/dp/";
    if (run.code == 0) {
      ++successes;
      EXPECT_EQ(FileRows(dp + "app.msi"), 8) << run.output;
      EXPECT_EQ(CabinetEntries(dp + "app.cab"), 8);
      EXPECT_TRUE(Exists(dp + "DevPartDef.xml"));
      continue;
    }
    EXPECT_LT(run.code, 0) << run.output;
    if (run.call != "_KVXBuildDevPart_Close") continue;
    ++closeFailures;
    // The database the kit opened stays as the kit last wrote it before the
    // close (it writes its rows when a program, a server or the module needs
    // them in the database: 6 files then) or whole.
    int rows = FileRows(dp + "app.msi");
    EXPECT_TRUE(rows == 6 || rows == 8) << rows << "\n" << run.output;
  }
  EXPECT_GT(closeFailures, 0);
  EXPECT_GT(successes, 0);
}

}  // namespace
