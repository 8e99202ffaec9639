// The developer part's OS launch conditions and the product dependencies
// that its build-mode-1 close writes into the kit's database.

#include "deffile/ProductInfo.h"
#include "engine/DistKitRecorder.h"
#include "engine/MergedDatabaseSupport.h"
#include "engine/SelectionTestSupport.h"
#include "toolbox/XmlFile.h"

using namespace KvxTest;

namespace {

// The tests end in _KVXBuildDevPart_Close and then query the recorder's database, so they check
// what was written there and not only the return code.
class DevPartDependenciesTest : public SelectionTest {
 protected:
  DevPartDependenciesTest() {
    // Each file holds just its own name as text, which is enough for the closes below to succeed.
    for (const char* name : {"RIZerurodi1033.msi", "MergeMod.dll", "ZQVornUtils.msm", "VURurur.bin", "instmsiw.exe"})
      WriteFile(dir_ / (std::string("data/") + name), name);
    WriteFile(dir_ / "data/VURurur.ini", "[Installer]\r\n");
    // The launch condition test reads its messages back under this language, 1033.
    EXPECT_EQ(_KVXConfig_SetDistributionLanguage(1033), 0);
    EXPECT_EQ(_KVXConfig_SetBuildDir(dir_.Win("build").c_str()), 0);
  }
  // Takes the part to the state where its files are named, which AddOSLaunchCondition needs. An
  // ASSERT that fails here leaves only this helper, so the calling test would still go on to its
  // own checks.
  void Named(int mode) {
    ASSERT_EQ(_KVXConfig_SetBuildMode(mode), 0);
    ASSERT_EQ(_KVXBuildDevPart_Open(), 0);
    ASSERT_EQ(_KVXBuildDevPart_SetFileNames("app.msi", "app.cab"), 0);
    ASSERT_EQ(_KVXBuildDevPart_SetOtherProperties("Maker", "My App", "", "", "", "", 0), 0);
  }
  // Products A (its flavor depends on the feature subset "Sub") and B (none)
  // in the build list.
  void TwoProducts() {
    KVX::ProductInfo* a = AddProduct("A");
    KVX::FlavorInfo* fa = AddFlavor(a, "full", {AddPart(a, "a", "{UA}", "1.5")});
    // This name comes back in the ZQFeatureSubset column. A's row then has 256 in Attributes,
    // where B's row, without a subset, has 260.
    fa->coreFeatureSubsetDepTarget = "Sub";
    KVX::ProductInfo* b = AddProduct("B");
    KVX::FlavorInfo* fb = AddFlavor(b, "full", {AddPart(b, "b", "{UB}", "2.0")});
    // The products go straight into the list object, so no open or close of the build list is
    // needed first.
    I().distributionBuildList.AddProduct(a, fa);
    I().distributionBuildList.AddProduct(b, fb);
  }
  void Features(KitRecorder& kit, std::initializer_list<const char*> topLevel) {
    // The tests compare whole result sets, so features already in the database must go first.
    kit.database->OpenView("DELETE FROM `Feature`")->Execute();
    for (const char* f : topLevel)
      kit.database->OpenBoundView({f}, "INSERT INTO `Feature` (`Feature`, `Level`, `Attributes`) VALUES (?, 1, 0)");
    // Child has a parent and must therefore yield no ZQDependency row. It is inserted even when
    // topLevel is empty, so that case still has one feature to skip.
    kit.database->OpenView(
        "INSERT INTO `Feature` (`Feature`, `Feature_Parent`, `Level`, `Attributes`) VALUES ('Child', 'F1', 1, 0)");
  }
  static std::vector<std::string> PartRows(KitRecorder& kit) {
    // The key comes first because FirstNumber reads the number from the start of a row. Empty
    // columns show as nothing between two bars.
    return SortedRows(*kit.database,
                      "SELECT `Dependency`, `UpgradeCode`, `ZQFeatureSubset`, `VersionMin`, `VersionMax`, `Languages`, "
                      "`Attributes` FROM `ZQPartDependency`");
  }
  static std::vector<std::string> FeatureRows(KitRecorder& kit) {
    return SortedRows(*kit.database, "SELECT `Feature_`, `Dependency_`, `Type`, `Condition` FROM `ZQDependency`");
  }
  // The number of the first key, "DependencyN".
  static int FirstNumber(KitRecorder& kit) {
    std::vector<std::string> rows = PartRows(kit);
    // "Dependency" has ten characters, so the number starts at offset 10 and atoi stops at the
    // bar: "Dependency7|{UA}" gives 7. With no rows the result is -1, which the caller's check for
    // a number above 0 catches.
    return rows.empty() ? -1 : std::atoi(rows[0].c_str() + 10);
  }
  static std::string Key(int n) { return "Dependency" + std::to_string(n); }
};

TEST_F(DevPartDependenciesTest, OneRowPerProductAndOnePerTopLevelFeatureAndProduct) {
  KitRecorder kit;
  TwoProducts();
  Features(kit, {"F1", "F2"});
  Named(1);
  ASSERT_EQ(_KVXBuildDevPart_Close(), 0);
  // The numbering runs on through the process, so tests that ran before may have used numbers. The
  // first one is read here and not taken to be 1.
  int n = FirstNumber(kit);
  ASSERT_GT(n, 0);
  EXPECT_EQ(PartRows(kit), (std::vector<std::string>{Key(n) + "|{UA}|Sub|1.5|||256", Key(n + 1) + "|{UB}||2.0|||260"}));
  // Two top-level features times two products make four rows; Child adds none.
  EXPECT_EQ(FeatureRows(kit), (std::vector<std::string>{"F1|" + Key(n) + "|1|", "F1|" + Key(n + 1) + "|1|",
                                                        "F2|" + Key(n) + "|1|", "F2|" + Key(n + 1) + "|1|"}));

  // A second developer part of the process continues the numbering; one
  // without top-level features gets no ZQDependency rows.
  {
    KitRecorder second;
    // The build list still holds A and B, so this kit gets its two part rows although no feature
    // refers to them.
    Features(second, {});
    Named(1);
    ASSERT_EQ(_KVXBuildDevPart_Close(), 0);
    // The first part used n and n + 1.
    EXPECT_EQ(FirstNumber(second), n + 2);
    EXPECT_EQ(PartRows(second).size(), 2u);
    EXPECT_TRUE(FeatureRows(second).empty());
  }
}

TEST_F(DevPartDependenciesTest, NoBuildListNoRowsAndOtherModesWriteNone) {
  KitRecorder kit;
  Named(1);
  ASSERT_EQ(_KVXBuildDevPart_Close(), 0);
  EXPECT_TRUE(PartRows(kit).empty());
  // The list is filled before the second part, so only build mode 0 can explain that the table
  // stays empty.
  TwoProducts();
  Named(0);
  ASSERT_EQ(_KVXBuildDevPart_Close(), 0);
  EXPECT_TRUE(PartRows(kit).empty());
}

TEST_F(DevPartDependenciesTest, AProductWithoutCorePartFailsAfterTheRowsBefore) {
  KitRecorder kit;
  TwoProducts();
  KVX::ProductInfo* c = AddProduct("C");
  KVX::Part* part = AddPart(c, "c", "{UC}");
  KVX::FlavorInfo* fc = AddFlavor(c, "full", {part});
  // C is third in the list, so the rows of A and B are written before the close reaches it.
  I().distributionBuildList.AddProduct(c, fc);
  // With its only part no longer core, the search for C's core part yields index -1 against a list
  // of one, as the logged message says.
  part->isCore = false;
  Named(1);
  ScopedDebugLog log;
  EXPECT_EQ(_KVXBuildDevPart_Close(), -40);
  EXPECT_NE(log.Content().find("Invalid index -1 passed to part list (list size is 1)"), std::string::npos);
  // The failure does not roll back the rows of A and B.
  EXPECT_EQ(PartRows(kit).size(), 2u);
  // The kit was closed all the same.
  EXPECT_TRUE(kit.Called("zmdkClose"));
}

TEST_F(DevPartDependenciesTest, AMissingTableIsAnInstallerError) {
  KitRecorder kit;
  TwoProducts();
  // The insert now fails in the database, which gives -12, unlike the -40 for a product without a
  // core part.
  kit.database->OpenView("DROP TABLE `ZQPartDependency`")->Execute();
  Named(1);
  EXPECT_EQ(_KVXBuildDevPart_Close(), -12);
  EXPECT_TRUE(kit.Called("zmdkClose"));
}

TEST_F(DevPartDependenciesTest, OSLaunchConditions) {
  KitRecorder kit;
  Named(1);
  // The cases run in order on one open part, so "winnt" is refused because "WinNT" is already
  // there: families are compared without regard to case. One bound may be null or empty, but not
  // both, and the family must not be empty.
  struct Case {
    const char *family, *min, *max, *message;
    int result;
  } cases[] = {
      {"WinNT", "6.1", "", "Windows 7 or later", 0},
      {"Win9x", nullptr, "4.90", "", 0},
      {"winnt", "10.0", nullptr, "again", -30},  // a family once
      {"", "1", "2", "m", -30},
      {nullptr, "1", "2", "m", -30},
      {"Other", "", nullptr, "m", -30},
      {"Other", nullptr, nullptr, nullptr, -30},
  };
  for (const Case& c : cases) {
    ScopedDebugLog log;
    EXPECT_EQ(_KVXBuildDevPart_AddOSLaunchCondition(c.family, c.min, c.max, c.message), c.result)
        << (c.family ? c.family : "(null)");
    if (c.result != 0) {
      EXPECT_NE(log.Content().find("KVX::BuildDeveloperPart::AddOSLaunchCondition"), std::string::npos);
    }
  }
  KVX::FlavorInfo& flavor = I().buildDevPart.product->flavors[0];
  // A null bound is stored as an empty string, and the refused calls have left nothing behind.
  EXPECT_EQ(flavor.osRestrictions,
            (std::vector<KVX::OSVersionRestriction>{{"WinNT", "6.1", ""}, {"Win9x", "", "4.90"}}));
  // The empty message given with Win9x and the refused "again" did not replace the first text.
  EXPECT_EQ(flavor.osRestrictionMessage.Get(1033, 1033), "Windows 7 or later");
  // A later message of the language replaces the earlier one.
  ASSERT_EQ(_KVXBuildDevPart_AddOSLaunchCondition("Mac", "1", "2", "Second"), 0);
  EXPECT_EQ(flavor.osRestrictionMessage.Size(), 1);
  EXPECT_EQ(flavor.osRestrictionMessage.Get(1033, 1033), "Second");

  ASSERT_EQ(_KVXBuildDevPart_Close(), 0);
  KVX::ProductInfo saved;
  VornToolbox::XmlFile file(1252);
  file.Load((dir_.Win("build") + "\\temp\\dp\\DevPartDef.xml").c_str(), nullptr);
  saved.ReadFromXml(file.rootItem);
  ASSERT_EQ(saved.flavors.Size(), 1);
  // WinNT, Win9x and the later Mac were all saved by the close and read back from its file.
  EXPECT_EQ(saved.flavors[0].osRestrictions.size(), 3u);
}

TEST_F(DevPartDependenciesTest, OSLaunchConditionNeedsNamedFiles) {
  KitRecorder kit;
  ASSERT_EQ(_KVXConfig_SetBuildMode(0), 0);
  EXPECT_EQ(_KVXBuildDevPart_AddOSLaunchCondition("WinNT", "6.1", "", ""), -31);
  ASSERT_EQ(_KVXBuildDevPart_Open(), 0);
  // Opening the part is not enough: until SetFileNames has been called the condition is still
  // refused with -31.
  EXPECT_EQ(_KVXBuildDevPart_AddOSLaunchCondition("WinNT", "6.1", "", ""), -31);
}

}  // namespace
