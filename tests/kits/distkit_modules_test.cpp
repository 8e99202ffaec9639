// The kit's merge-module queries on modules made here: language, signature,
// dependencies, the map, and loads that are refused.
#include <gtest/gtest.h>

#include "kits/KitTestSupport.h"
#include "kits/distkit/RoVavOvovOdi.h"
#include "platform/Msi.h"
#include "support/SmallDisk.h"

using MsiTest::Exec;
using namespace Win;

namespace {

// Works on one open part, app.msi, made from a template copy for each test. The modules the tests
// query are separate databases that MakeModule writes beside it, so the part itself changes only
// through kit calls.
class KitModulesTest : public KitTest::Scratch {
 protected:
  void SetUp() override {
    MakeTemplate("app.msi");
    // Drops a part that an earlier test may have left open; zmdkInitLibrary refuses to run while a
    // database is open. With nothing open the close simply answers 0.
    zmdkClose(nullptr);
    ASSERT_EQ(zmdkInitLibrary(0), 0);
    ASSERT_EQ(zmdkOpen(WinPath("").c_str(), "app.msi", "app.cab"), 0);
  }
  void TearDown() override { zmdkClose(nullptr); }
  // A module with its signature and dependencies ("id;language;version").
  void MakeModule(const std::string& name, const std::string& id, int language,
                  const std::vector<std::string>& depends = {}) {
    // The empty file is made only to be removed again: what remains is its folder, for example
    // mods/sub, which MsiOpenDatabaseA needs to be there before it can create the database.
    MakeFile(name, "");
    KvxTest::RunCommand("rm -f '" + HostPath(name) + "'");
    MSIHANDLE db = 0;
    ASSERT_EQ(MsiOpenDatabaseA(WinPath(name).c_str(), MSIDBOPEN_CREATE, &db), ERROR_SUCCESS);
    ASSERT_EQ(Exec(db,
                   "CREATE TABLE `ModuleSignature` (`ModuleID` CHAR(72) NOT NULL, `Language` SHORT NOT NULL, "
                   "`Version` CHAR(32) NOT NULL PRIMARY KEY `ModuleID`, `Language`)"),
              ERROR_SUCCESS);
    ASSERT_EQ(Exec(db, "INSERT INTO `ModuleSignature` (`ModuleID`,`Language`,`Version`) VALUES ('" + id + "'," +
                           std::to_string(language) + ",'1.2.3')"),
              ERROR_SUCCESS);
    // The table is made even when `depends` is empty. Its key spans all four ID and language
    // columns, so one module can hold several requirements as long as they differ in ID or
    // language.
    ASSERT_EQ(Exec(db,
                   "CREATE TABLE `ModuleDependency` (`ModuleID` CHAR(72) NOT NULL, `ModuleLanguage` SHORT NOT "
                   "NULL, `RequiredID` CHAR(72) NOT NULL, `RequiredLanguage` SHORT NOT NULL, `RequiredVersion` "
                   "CHAR(32) PRIMARY KEY `ModuleID`, `ModuleLanguage`, `RequiredID`, `RequiredLanguage`)"),
              ERROR_SUCCESS);
    for (const std::string& d : depends) {
      // Splits at the first and the last semicolon. For "ModB.2222;0;1.0" a is 9 and b is 11,
      // which gives ModB.2222, 0 and 1.0. The language goes into the SQL unquoted, so it must be a
      // number.
      size_t a = d.find(';'), b = d.rfind(';');
      // ModuleLanguage is written as 0 whatever `language` says, so a query that matched the rows
      // on the module's own language would miss them.
      ASSERT_EQ(
          Exec(db,
               "INSERT INTO `ModuleDependency` (`ModuleID`,`ModuleLanguage`,`RequiredID`,"
               "`RequiredLanguage`,`RequiredVersion`) VALUES ('" +
                   id + "',0,'" + d.substr(0, a) + "'," + d.substr(a + 1, b - a - 1) + ",'" + d.substr(b + 1) + "')"),
          ERROR_SUCCESS);
    }
    // Without the commit, closing the handle would discard the tables and rows.
    ASSERT_EQ(MsiDatabaseCommit(db), ERROR_SUCCESS);
    MsiCloseHandle(db);
  }
};

TEST_F(KitModulesTest, SignatureLanguageAndDependencies) {
  MakeModule("mods/a.msm", "ModA.1111", 1033, {"ModB.2222;0;1.0", "ModC.3333;1031;2.5"});
  int language = 0;
  EXPECT_EQ(zmdkGetMMLangID(WinPath("mods\\a.msm").c_str(), &language), 0);
  EXPECT_EQ(language, 1033);
  char signature[50] = "x";
  EXPECT_EQ(zmdkGetMMSignature(WinPath("mods\\a.msm").c_str(), signature), 0);
  EXPECT_STREQ(signature, "ModA.1111");
  char* text = nullptr;
  EXPECT_EQ(zmdkListDirectMergeModuleDepends(WinPath("mods\\a.msm").c_str(), &text), 0);
  EXPECT_STREQ(text, "ModB.2222;0;1.0\nModC.3333;1031;2.5\n");
  // The part merged none of them yet.
  EXPECT_EQ(zmdkCheckDependsMergeModule(WinPath("mods\\a.msm").c_str(), &text), 0);
  EXPECT_STREQ(text, "ModB.2222;0;1.0\nModC.3333;1031;2.5\n");
  // A ModuleID longer than the buffer: nothing longer is written.
  MakeModule("mods/long.msm", std::string(50, 'L'), 0);
  // Fifty letters and the terminator need 51 bytes, one more than `signature` has. The buffer
  // still holds ModA.1111 from the earlier call, so the empty string shows that it is cleared and
  // not filled with a cut-off ID.
  EXPECT_EQ(zmdkGetMMSignature(WinPath("mods\\long.msm").c_str(), signature), ZMDK_ERROR_MORE_DATA);
  EXPECT_STREQ(signature, "");
}

TEST_F(KitModulesTest, TheMapListsTheModulesOfAFolder) {
  MakeModule("mods/a.msm", "ModA.1111", 1033);
  MakeModule("mods/sub/b.msm", "ModB.2222", 0);
  MakeFile("mods/not.msm", "no database");
  char map[260];
  // The map goes to the part's folder, not the scanned one. With 0 as the second argument
  // sub/b.msm stays out, and not.msm, which is no database, is passed over without failing the
  // call.
  ASSERT_EQ(zmdkGenerateMergeModuleMap(WinPath("mods").c_str(), 0, 1, map, sizeof map), 0);
  EXPECT_EQ(std::string(map), WinPath("MergeModules.map"));
  EXPECT_EQ(KvxTest::ReadFile(HostPath("MergeModules.map")), "ModA.1111;1033;1.2.3;" + WinPath("mods\\a.msm") + "\n");
  // With 0 as the third argument the line for b.msm is added behind the one already in the map.
  ASSERT_EQ(zmdkGenerateMergeModuleMap(WinPath("mods\\sub").c_str(), 1, 0, map, sizeof map), 0);
  EXPECT_EQ(
      KvxTest::ReadFile(HostPath("MergeModules.map")),
      "ModA.1111;1033;1.2.3;" + WinPath("mods\\a.msm") + "\nModB.2222;0;1.2.3;" + WinPath("mods\\sub\\b.msm") + "\n");
  EXPECT_EQ(zmdkGenerateMergeModuleMap(WinPath("mods").c_str(), 1, 1, map, 5), ZMDK_ERROR_MORE_DATA);
}

// A map the disk has no room for fails with the system's error and leaves the
// old map as it was.
TEST_F(KitModulesTest, TheMapOnAFullDiskKeepsTheOldMap) {
  zmdkClose(nullptr);
  // `disk` is destroyed when the test body ends, before TearDown, so the part on it is closed at
  // the end of the body.
  KvxTest::SmallDisk disk(HostPath("small"), 4 << 20);
  if (!disk.Mounted()) GTEST_SKIP() << disk.Why();
  MakeTemplate("small/app.msi");
  ASSERT_EQ(zmdkInitLibrary(0), 0);
  ASSERT_EQ(zmdkOpen(WinPath("small").c_str(), "app.msi", "app.cab"), 0);
  MakeModule("mods/a.msm", "ModA.1111", 1033);
  // The old map must be written before Fill takes the remaining room.
  KvxTest::WriteFile(disk / "MergeModules.map", "old map\n");
  disk.Fill();
  char map[260];
  // Covers both adding to the map and replacing it; a map cut short or partly extended would fail
  // the comparison.
  for (int replace : {0, 1}) {
    EXPECT_EQ(zmdkGenerateMergeModuleMap(WinPath("mods").c_str(), 0, replace, map, sizeof map), ERROR_DISK_FULL);
    EXPECT_EQ(KvxTest::ReadFile(disk / "MergeModules.map"), "old map\n");
  }
  zmdkClose(nullptr);
}

TEST_F(KitModulesTest, BadModulesAndRefusedLoadsLeaveThePartAlone) {
  MakeModule("a.msm", "ModA.1111", 1033);
  MakeFile("text.msm", "no database");
  int language = 0;
  EXPECT_EQ(zmdkGetMMLangID(WinPath("none.msm").c_str(), &language), ZMDK_ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(zmdkGetMMLangID(WinPath("text.msm").c_str(), &language), ZMDK_ERROR_NOT_A_TEMPLATE);
  // The part is a readable database but no merge module, and gets the same code as a plain text
  // file.
  EXPECT_EQ(zmdkGetMMLangID(WinPath("app.msi").c_str(), &language), ZMDK_ERROR_NOT_A_TEMPLATE);
  char* why = nullptr;
  char* log = nullptr;
  ASSERT_EQ(zmdkCommitChanges(), 0);
  // Folds the whole database into one checksum: each table and stream is exported to a file, the
  // files are hashed in sorted order, and that list is hashed again. The folder is emptied first
  // so that no older export counts.
  std::string before = KvxTest::RunCommand("rm -rf '" + HostPath("dump") + "' && mkdir '" + HostPath("dump") +
                                           "' && cd '" + HostPath("dump") + "' && msidump -t -s '" +
                                           HostPath("app.msi") + "' && find . -type f | sort | xargs md5sum | md5sum");
  // The module exists only in 1033. Asking for 1031 still returns 0, so a caller has to look at
  // `why` to learn that the load was refused.
  EXPECT_EQ(zmdkLoadMergeModule(WinPath("a.msm").c_str(), 1031, 0, &why, &log, nullptr), 0);
  EXPECT_STRNE(why, "");
  EXPECT_EQ(zmdkLoadMergeModule(WinPath("a.msm").c_str(), 1033, 0, &why, &log,
                                [](uint32_t, uint32_t, const char*) { return -1; }),
            ZMDK_LOADMM_STOPPED);
  // Commits whatever the two loads may have left pending, so that a stray row would reach the file
  // and change the checksum.
  ASSERT_EQ(zmdkCommitChanges(), 0);
  EXPECT_EQ(KvxTest::RunCommand("rm -rf '" + HostPath("dump") + "' && mkdir '" + HostPath("dump") + "' && cd '" +
                                HostPath("dump") + "' && msidump -t -s '" + HostPath("app.msi") +
                                "' && find . -type f | sort | xargs md5sum | md5sum"),
            before);
}

}  // namespace
