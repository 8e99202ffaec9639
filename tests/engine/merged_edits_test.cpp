// The build's edits of a scratch merged database: launch conditions and the
// disabled dependencies and features.
#include <sys/stat.h>

#include "engine/EngineTestSupport.h"
#include "engine/MergedDatabaseSupport.h"

using namespace KvxTest;

namespace {

// The tests act on a database file on disk, not on an open session. SetUp commits a scratch
// merged.bin where the build looks for volume 1, and the helpers below open it anew by the path in
// merged_, so a check sees what was committed and nothing else. The handle in a helper is local to
// it, so no test keeps the file open while the engine edits it.
class MergedEditsTest : public EngineTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(Open(), 0);
    ASSERT_EQ(_KVXConfig_SetBuildDir((dir_.Win("out") + "\\").c_str()), 0);
    // The build directory is set before this, because the root asked for below is the one the
    // edits will use. The texts fit together as out, then Volume1, then supportfiles\merged.bin,
    // and the host paths in this class spell out the same place.
    Dist().SetVolumeCount(1);
    VornToolbox::StrictPath root(VornToolbox::StrictPath::KindDirectory);
    Dist().GetDistRootForVolume(1, root);
    // The root text already ends in a backslash, so the rest is joined to it directly.
    merged_ = std::string(root.GetText()) + "supportfiles\\merged.bin";
    // The placeholder is written for the sake of its folder: creating the database does not create
    // supportfiles.
    WriteFile(dir_ / "out/Volume1/supportfiles/.keep", "");
    MsiSmartPtr<MsiDatabase> db = MsiDatabase::Open(merged_.c_str(), Win::MSIDBOPEN_CREATE);
    CreateMergedTables(*db);
    // An installer database reaches the disk only on a commit. Without this the later opens would
    // not find the tables.
    db->Commit();
  }
  KVX::BuildDistribution& Dist() { return KVX::GetInstance().buildDist; }
  KVX::DistributionBuildList& List() { return KVX::GetInstance().distributionBuildList; }
  // Each call is a transaction of its own: open, run, commit. The values bind to the question
  // marks in order.
  void Run(const char* query, std::initializer_list<MsiValue> values = {}) {
    MsiSmartPtr<MsiDatabase> db = MsiDatabase::Open(merged_.c_str(), Win::MSIDBOPEN_TRANSACT);
    // The query goes in as an argument of "%s", so a percent sign in it is not read as a format.
    db->OpenBoundView(values, "%s", query);
    db->Commit();
  }
  // The level is an MsiValue and not an int, so that a test can also store a null.
  void Condition(const char* feature, MsiValue level, const char* condition) {
    Run("INSERT INTO `Condition` (`Feature_`, `Level`, `Condition`) VALUES (?, ?, ?)", {feature, level, condition});
  }
  void Dependency(const char* feature, const char* dependency, const char* condition) {
    Run("INSERT INTO `ZQDependency` (`Feature_`, `Dependency_`, `Type`, `Condition`) VALUES (?, ?, 1, ?)",
        {feature, dependency, condition});
  }
  std::vector<std::string> Rows(const char* query) {
    MsiSmartPtr<MsiDatabase> db = MsiDatabase::Open(merged_.c_str(), Win::MSIDBOPEN_READONLY);
    return SortedRows(*db, query);
  }
  bool HasLaunchTable() {
    MsiSmartPtr<MsiDatabase> db = MsiDatabase::Open(merged_.c_str(), Win::MSIDBOPEN_READONLY);
    return db->TableExists("ZQDistributionLaunchCondition");
  }
  // Puts the real table definition in the data directory, where the import looks for it. Tests
  // about a missing table file leave this call out.
  void ShipIdt() {
    WriteFile(dir_ / "data/ZQDistributionLaunchCondition.idt",
              ReadFile(KVX_BUILD_DIR "/data/ZQDistributionLaunchCondition.idt"));
  }
  time_t Modified() {
    // The struct starts zeroed, so a failed stat gives time 0 and not a stray value.
    struct stat st {};
    stat((dir_ / "out/Volume1/supportfiles/merged.bin").c_str(), &st);
    return st.st_mtime;
  }
  std::string merged_;
};

// The order of the columns here is the order of the fields in the expected texts: feature Kept
// with level 5 and condition D reads "Kept|5|D". An empty or null field leaves nothing between the
// bars.
const char ConditionRows[] = "SELECT `Feature_`, `Level`, `Condition` FROM `Condition`";
const char DependencyRows[] = "SELECT `Feature_`, `Dependency_`, `Condition` FROM `ZQDependency`";
const char LaunchRows[] = "SELECT `Condition`, `Description` FROM `ZQDistributionLaunchCondition`";

TEST_F(MergedEditsTest, LaunchConditionsImportTheTableAndSkipTextsAlreadyThere) {
  ShipIdt();
  ASSERT_EQ(_KVXConfig_AddLaunchCondition("VersionNT >= 600", "Needs Vista"), 0);
  ASSERT_EQ(_KVXConfig_AddLaunchCondition("Privileged", "Admins only"), 0);
  // The same condition with another description. The text of the condition alone decides what is a
  // duplicate, so the first description, "Needs Vista", is the one that is stored.
  ASSERT_EQ(_KVXConfig_AddLaunchCondition("VersionNT >= 600", "Said twice"), 0);
  // Empties the log first, so that the message checked below can come only from the call under
  // test.
  DrainUserLog();
  ASSERT_EQ(Guarded([&] { Dist().AddLaunchConditionsToMerged(); }), 0);
  EXPECT_TRUE(Contains(DrainUserLog(), "Adding launch conditions"));
  EXPECT_EQ(Rows(LaunchRows), (std::vector<std::string>{"Privileged|Admins only", "VersionNT >= 600|Needs Vista"}));
  // A second pass finds every text there, whatever its description.
  Run("UPDATE `ZQDistributionLaunchCondition` SET `Description` = 'Other' WHERE `Condition` = 'Privileged'");
  ASSERT_EQ(Guarded([&] { Dist().AddLaunchConditionsToMerged(); }), 0);
  EXPECT_EQ(Rows(LaunchRows), (std::vector<std::string>{"Privileged|Other", "VersionNT >= 600|Needs Vista"}));
}

TEST_F(MergedEditsTest, NoLaunchConditionLeavesTheDatabaseAlone) {
  // Not even the table file is needed.
  time_t before = Modified();
  DrainUserLog();
  ASSERT_EQ(Guarded([&] { Dist().AddLaunchConditionsToMerged(); }), 0);
  EXPECT_FALSE(HasLaunchTable());
  EXPECT_FALSE(Contains(DrainUserLog(), "Adding launch conditions"));
  EXPECT_EQ(Modified(), before);
}

TEST_F(MergedEditsTest, AMissingTableFileIsFileNotFoundAndNothingIsWritten) {
  ASSERT_EQ(_KVXConfig_AddLaunchCondition("Privileged", "Admins only"), 0);
  // The condition is pending but its table cannot be imported. The call gives -40 and the table is
  // absent afterwards, so a failed import leaves no empty table behind.
  EXPECT_EQ(Guarded([&] { Dist().AddLaunchConditionsToMerged(); }), -40);
  EXPECT_FALSE(HasLaunchTable());
}

TEST_F(MergedEditsTest, AMissingMergedDatabaseIsAnInstallerError) {
  ASSERT_EQ(_KVXConfig_AddLaunchCondition("Privileged", "Admins only"), 0);
  // With the table file in place, the missing database is the one thing left that can fail.
  ShipIdt();
  std::remove((dir_ / "out/Volume1/supportfiles/merged.bin").c_str());
  EXPECT_EQ(Guarded([&] { Dist().AddLaunchConditionsToMerged(); }), -12);
  List().featuresToDisable.insert("F");
  EXPECT_EQ(Guarded([&] { Dist().DisableItemsInMerged(); }), -12);
}

// In an installer Condition table a true condition gives the feature that row's level, and level 0
// disables it. So the level 0 row must become true and the others false: "Both" has levels 0 and
// 3, which turn into "1 OR ..." and "0 AND ...". "Five" has only level 5, so that row is made
// false and a level 0 row is added. "None" has no row and gets just the added one. "Kept" is not
// in the set and stays as it was.
TEST_F(MergedEditsTest, FeaturesAreSwitchedOffByTheirLevels) {
  Condition("Both", 0, "A");
  Condition("Both", 3, "B");
  Condition("Five", 5, "C");
  Condition("Kept", 5, "D");
  // An apostrophe would end a quoted text inside a query, so this name shows that features are
  // matched and inserted whole.
  Condition("It's", 4, "E");
  for (const char* f : {"Both", "Five", "None", "It's"}) List().featuresToDisable.insert(f);
  ASSERT_EQ(Guarded([&] { Dist().DisableItemsInMerged(); }), 0);
  EXPECT_EQ(Rows(ConditionRows), (std::vector<std::string>{
                                     "Both|0|1 OR ZQKVX_DISABLED_THIS_FEATURE",
                                     "Both|3|0 AND ZQKVX_DISABLED_THIS_FEATURE",
                                     "Five|0|1 OR ZQKVX_DISABLED_THIS_FEATURE",
                                     "Five|5|0 AND ZQKVX_DISABLED_THIS_FEATURE",
                                     "It's|0|1 OR ZQKVX_DISABLED_THIS_FEATURE",
                                     "It's|4|0 AND ZQKVX_DISABLED_THIS_FEATURE",
                                     "Kept|5|D",
                                     "None|0|1 OR ZQKVX_DISABLED_THIS_FEATURE",
                                 }));
}

// One dependency can have several rows, and all of them change: {UA} is switched off for F1 and
// F2. The old condition is replaced, not combined, so an empty one and "X" end up the same.
TEST_F(MergedEditsTest, DependenciesAreSwitchedOffAndAMissingOneIsOnlyAWarning) {
  Dependency("F1", "{UA}", "");
  Dependency("F2", "{UA}", "X");
  Dependency("F3", "It's", "Y");
  Dependency("F4", "{UB}", "Z");
  for (const char* d : {"{UA}", "It's", "{UNone}"}) List().dependenciesToDisable.insert(d);
  ScopedDebugLog log;
  ASSERT_EQ(Guarded([&] { Dist().DisableItemsInMerged(); }), 0);
  EXPECT_EQ(Rows(DependencyRows), (std::vector<std::string>{
                                      "F1|{UA}|0 AND ZQKVX_DISABLED_THIS_DEPENDENCY",
                                      "F2|{UA}|0 AND ZQKVX_DISABLED_THIS_DEPENDENCY",
                                      "F3|It's|0 AND ZQKVX_DISABLED_THIS_DEPENDENCY",
                                      "F4|{UB}|Z",
                                  }));
  // {UNone} has no row. That costs a warning in the debug log, and the call still returns 0 with
  // the other edits done.
  EXPECT_NE(log.Content().find("*** WARNING: KVX::BuildDistribution::DisableDependencyInMerged did not find "
                               "dependency {UNone} in merged.bin."),
            std::string::npos);
  EXPECT_EQ(log.Content().find("dependency {UA}"), std::string::npos);
}

TEST_F(MergedEditsTest, EmptySetsDoNotOpenTheDatabase) {
  // With the file gone, an open would give -12 as in the test above, so a result of 0 shows that
  // none was tried.
  std::remove((dir_ / "out/Volume1/supportfiles/merged.bin").c_str());
  EXPECT_EQ(Guarded([&] { Dist().DisableItemsInMerged(); }), 0);
}

TEST_F(MergedEditsTest, ANullLevelFailsAndNothingReachesTheFile) {
  // The table is built again with a Level that accepts null, and the insert below then stores one.
  Run("DROP TABLE `Condition`");
  Run("CREATE TABLE `Condition` (`Feature_` CHAR(38) NOT NULL, `Level` SHORT, `Condition` CHAR(255) "
      "PRIMARY KEY `Feature_`)");
  Condition("Null", static_cast<const char*>(nullptr), "A");
  Dependency("F1", "{UA}", "");
  // This edit is valid on its own. The row of F1 must still keep its empty condition afterwards,
  // which shows that the two kinds of edit are committed together or not at all.
  List().dependenciesToDisable.insert("{UA}");
  List().featuresToDisable.insert("Null");
  EXPECT_EQ(Guarded([&] { Dist().DisableItemsInMerged(); }), -12);
  EXPECT_EQ(Rows(DependencyRows), (std::vector<std::string>{"F1|{UA}|"}));
  EXPECT_EQ(Rows(ConditionRows), (std::vector<std::string>{"Null||A"}));
}

}  // namespace
