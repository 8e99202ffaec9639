// The distribution build list and the selection preview through their
// exports, on products in memory.
#include "engine/DistributionBuildList.h"

#include "engine/SelectionTestSupport.h"

namespace KvxTest {
namespace {

using Strings = std::vector<std::string>;

class BuildListTest : public SelectionTest {
 protected:
  // A/full needs B's part; B has b1 (500 MB) and b2 (300 MB).
  void NeedB() {
    a = AddProduct("A", "Alpha");
    pa = AddPart(a, "a", "{UA}");
    Depend(pa, "{UB}");
    AddFlavor(a, "full", {pa}, 100ull << 20);
    b = AddProduct("B", "Beta");
    pb = AddPart(b, "b", "{UB}");
    AddFlavor(b, "b1", {pb}, 500ull << 20);
    AddFlavor(b, "b2", {pb}, 300ull << 20);
  }
  KVX::DistributionBuildList& List() { return I().distributionBuildList; }
  // A's part needs {MISSING}, which nothing provides, and its feature is
  // installed locally.
  void NeedMissing() {
    Depend(pa, "{MISSING}");
    UseRegistry("[HKEY_LOCAL_MACHINE\\SOFTWARE\\KvxPlatform\\Installer\\Products\\" + PC("a") +
                "\\Features]\r\n\"Feat\"=dword:00000003\r\n\r\n");
  }
  std::string Source(const char* id) { return List().GetProductBuild(id)->sourceDirectory.GetText(); }

  KVX::ProductInfo* a = nullptr;
  KVX::ProductInfo* b = nullptr;
  KVX::Part* pa = nullptr;
  KVX::Part* pb = nullptr;
};

TEST_F(BuildListTest, OpenAddSetCloseAndTheirCallOrder) {
  NeedB();
  ScopedDebugLog log;
  EXPECT_EQ(_KVXDistBuildList_Close(), 0);
  EXPECT_EQ(_KVXDistBuildList_AddProduct("A", "full"), -31);
  EXPECT_EQ(_KVXDistBuildList_Open(), 0);
  EXPECT_EQ(_KVXDistBuildList_Open(), -31);
  EXPECT_NE(log.Content().find("KVXDistBuildList_Open"), std::string::npos);
  EXPECT_EQ(_KVXDistBuildList_AddProduct("A", "full"), 0);
  EXPECT_EQ(_KVXDistBuildList_SetProperty("a", "P", "1"), 0);
  EXPECT_EQ(_KVXDistBuildList_SetProperty("A", "P", "2"), 0);
  EXPECT_EQ(_KVXDistBuildList_SetFeatureState("A", "F", 3), 0);
  EXPECT_EQ(_KVXDistBuildList_SetProperty("X", "P", "1"), -30);
  EXPECT_NE(log.Content().find("Product with id X not found."), std::string::npos);
  EXPECT_EQ(_KVXDistBuildList_SetProperty("A", nullptr, "1"), -30);
  EXPECT_NE(log.Content().find("Parameter 'name' cannot be NULL."), std::string::npos);
  EXPECT_EQ(_KVXDistBuildList_AddProduct("A", "nope"), -30);
  EXPECT_EQ(_KVXDistBuildList_Close(), 0);
  EXPECT_EQ(Ids(List()), (Strings{"A/full", "B/b2"}));
  EXPECT_EQ(List().GetProductBuild("A")->GetPropertyCount(), 2);
  EXPECT_EQ(List().GetProductBuild("A")->GetFeatureStateCount(), 1);
  EXPECT_EQ(List().dependenciesToDisable, KVX::StringSet{});
  EXPECT_EQ(_KVXDistBuildList_SetProperty("A", "P", "3"), -31);
  // The caller's own re-add starts afresh.
  EXPECT_EQ(_KVXDistBuildList_Open(), 0);
  EXPECT_EQ(_KVXDistBuildList_AddProduct("A", "full"), 0);
  EXPECT_EQ(_KVXDistBuildList_SetProperty("A", "P", "1"), 0);
  EXPECT_EQ(_KVXDistBuildList_AddProduct("A", "full"), 0);
  EXPECT_EQ(List().GetProductBuild("A")->GetPropertyCount(), 0);
  DrainUserLog();
}

// The distribution numbers a product's properties and feature states in a
// 16-bit column: the call past its range is refused, not the build.
TEST_F(BuildListTest, PropertiesAndFeatureStatesPastTheMergedColumnsRangeAreRefused) {
  NeedB();
  ASSERT_EQ(_KVXDistBuildList_Open(), 0);
  ASSERT_EQ(_KVXDistBuildList_AddProduct("A", "full"), 0);
  for (int n = 0; n < 32767; ++n) {
    ASSERT_EQ(_KVXDistBuildList_SetProperty("A", "P", "v"), 0) << n;
    ASSERT_EQ(_KVXDistBuildList_SetFeatureState("A", "F", 3), 0) << n;
  }
  ScopedDebugLog log;
  EXPECT_EQ(_KVXDistBuildList_SetProperty("A", "Last", "v"), -30);
  EXPECT_NE(log.Content().find("Could not set property Last of product A: a product holds at most 32767 properties."),
            std::string::npos);
  EXPECT_EQ(_KVXDistBuildList_SetFeatureState("A", "LastF", 3), -30);
  EXPECT_NE(log.Content().find("Could not set the state of feature LastF of product A: a product holds at most 32767 "
                               "feature states."),
            std::string::npos);
  EXPECT_EQ(List().GetProductBuild("A")->GetPropertyCount(), 32767);
  EXPECT_EQ(List().GetProductBuild("A")->GetFeatureStateCount(), 32767);
  // Another product has its own room.
  ASSERT_EQ(_KVXDistBuildList_AddProduct("B", "b1"), 0);
  EXPECT_EQ(_KVXDistBuildList_SetProperty("B", "P", "v"), 0);
  DrainUserLog();
}

// A dependent that needs another flavor of a caller's product keeps what the
// caller set on it.
TEST_F(BuildListTest, AReplacedFlavorKeepsTheCallersPairs) {
  KVX::ProductInfo* x = AddProduct("X", "Xeno");
  KVX::Part* core = AddPart(x, "x", "{UX}");
  KVX::Part* extra = AddPart(x, "xe", "{UXE}");
  AddFlavor(x, "small", {core}, 1);
  AddFlavor(x, "large", {core, extra}, 2);
  KVX::ProductInfo* y = AddProduct("Y");
  KVX::Part* py = AddPart(y, "y", "{UY}");
  Depend(py, "{UXE}");
  AddFlavor(y, "y1", {py});
  ASSERT_EQ(_KVXDistBuildList_Open(), 0);
  ASSERT_EQ(_KVXDistBuildList_AddProduct("X", "small"), 0);
  ASSERT_EQ(_KVXDistBuildList_SetProperty("X", "P", "1"), 0);
  ASSERT_EQ(_KVXDistBuildList_SetFeatureState("X", "F", 2), 0);
  ASSERT_EQ(_KVXDistBuildList_AddProduct("Y", "y1"), 0);
  DrainUserLog();
  ASSERT_EQ(_KVXDistBuildList_Close(), 0);
  EXPECT_EQ(Ids(List()), (Strings{"Y/y1", "X/large"}));
  const KVX::ProductBuild* moved = List().GetProductBuild("X");
  std::string name, value, feature;
  ASSERT_EQ(moved->GetPropertyCount(), 1);
  moved->GetProperty(0, name, value);
  EXPECT_EQ(name + "=" + value, "P=1");
  EXPECT_EQ(moved->GetFeatureState(0, feature), 2);
  EXPECT_EQ(ExportedUserLog(),
            (Strings{" ", "*** WARNING ***",
                     "Type 'X/small' of product 'Xeno' was replaced by type 'X/large', which has the parts that other "
                     "products of the build need. Its properties and feature states are kept.",
                     " "}));
}

// A failure in the walk, or at the second dependent (an installed record
// whose path does not end in the part's path): the list keeps only the
// caller's entries.
TEST_F(BuildListTest, AFailedCloseAddsNoneOfItsDependents) {
  NeedB();
  KVX::ProductInfo* c = AddProduct("C");
  KVX::Part* pc = AddPart(c, "c", "{UC}");
  AddFlavor(c, "c1", {pc}, 0, false);
  Depend(pa, "{UC}");
  for (bool inWalk : {true, false}) {
    SCOPED_TRACE(inWalk ? "in the walk" : "at the second dependent");
    if (inWalk) {
      NeedMissing();
    } else {
      pa->dependencies.records.pop_back();
      UseRegistry(
          "[HKEY_LOCAL_MACHINE\\Software\\Morvane\\Common\\Installer\\Distributions\\DistA]\r\n"
          "\"DistributionGUID\"=\"{A}\"\r\n\"DistributionVersion\"=\"1.0\"\r\n\"DistributionLanguage\"=\"1033\"\r\n"
          "\"DistRoot\"=\"E:\\\\DA\\\\\"\r\n\r\n"
          "[HKEY_LOCAL_MACHINE\\Software\\Morvane\\Common\\Installer\\Distributions\\DistA\\" +
          PC("c") + "]\r\n\"PartRelativePath\"=\"inst\\\\other.msi\"\r\n\r\n");
    }
    ScopedDebugLog log;
    ASSERT_EQ(_KVXDistBuildList_Open(), 0);
    ASSERT_EQ(_KVXDistBuildList_AddProduct("A", "full"), 0);
    EXPECT_EQ(_KVXDistBuildList_Close(), -40);
    EXPECT_EQ(log.Content().find("     Error adding product 'C' with flavor 'C/c1'.") != std::string::npos, !inWalk);
    EXPECT_EQ(Ids(List()), (Strings{"A/full"}));
    EXPECT_FALSE(I().GetState() & KVX::DistBuildListOpen);
  }
  DrainUserLog();
}

TEST_F(BuildListTest, DependentSourcesFromTheCacheOrAnInstalledDistribution) {
  NeedB();
  b->source.GUID = "{DB}";
  b->flavors[1].visibleForDeployment = false;
  const std::string distribution =
      "[HKEY_LOCAL_MACHINE\\Software\\Morvane\\Common\\Installer\\Distributions\\DistA]\r\n"
      "\"DistributionGUID\"=\"{A}\"\r\n\"DistributionVersion\"=\"1.0\"\r\n\"DistributionLanguage\"=\"1033\"\r\n"
      "\"DistRoot\"=\"E:\\\\DA\\\\\"\r\n\r\n";
  auto part = [](const std::string& code, const std::string& path) {
    return "[HKEY_LOCAL_MACHINE\\Software\\Morvane\\Common\\Installer\\Distributions\\DistA\\" + code +
           "]\r\n\"PartRelativePath\"=\"" + path + "\"\r\n\r\n";
  };
  struct Case {
    const char* name;
    std::string registry;
    bool cached;
    const char* source;
  } cases[] = {
      {"installed with the caller's distribution", distribution + part(PC("b"), "inst\\\\b\\\\b.msi"), false,
       "E:\\DA\\inst\\b\\"},
      {"no such distribution", "", false, "D:\\B\\pB\\"},
      {"a record path that climbs", distribution + part(PC("b"), "..\\\\b\\\\b.msi"), false, "D:\\B\\pB\\"},
      {"cached", distribution + part(PC("b"), "inst\\\\b\\\\b.msi"), true, "C:\\Cache\\Beta\\"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UseRegistry(c.registry);
    b->cacheLocation.productPath.Clear();
    if (c.cached) b->cacheLocation.SetProductPath("C:\\Cache\\Beta");
    ASSERT_EQ(_KVXDistBuildList_Open(), 0);
    ASSERT_EQ(_KVXDistBuildList_AddProduct("A", "full"), 0);
    ASSERT_EQ(_KVXDistBuildList_Close(), 0);
    EXPECT_EQ(Ids(List()), (Strings{"A/full", "B/b2"}));
    EXPECT_EQ(Source("B"), c.source);
  }
  DrainUserLog();
}

TEST_F(BuildListTest, PreviewListsDependentsWithTheirCost) {
  NeedB();
  ScopedDebugLog log;
  EXPECT_EQ(_KVXProdPreview_GetDependentProdCount(), -31);
  EXPECT_EQ(_KVXProdPreview_AddProduct("a", "FULL"), 0);
  EXPECT_EQ(_KVXProdPreview_AddProductDone(), 0);
  EXPECT_EQ(_KVXProdPreview_AddProduct("B", "b1"), -31);
  ASSERT_EQ(_KVXProdPreview_GetDependentProdCount(), 1);
  VARIANT id, flavor;
  VariantInit(&id);
  VariantInit(&flavor);
  EXPECT_EQ(_KVXProdPreview_GetDependentProduct(0, &id, &flavor), 0);
  EXPECT_EQ(BstrText(id) + "/" + BstrText(flavor), "B/b2");
  VariantClear(&id);
  VariantClear(&flavor);
  EXPECT_EQ(_KVXProdPreview_GetDependentProduct(1, &id, &flavor), -30);
  EXPECT_EQ(id.vt, VT_EMPTY);
  EXPECT_NE(log.Content().find("Index value 1 is too high. The list size is 1."), std::string::npos);
  uint32_t cost = 0;
  EXPECT_EQ(_KVXProdPreview_GetMediaCost(&cost), 0);
  EXPECT_EQ(cost, 400u);
  EXPECT_EQ(_KVXProdPreview_GetMediaCost(nullptr), -30);
  EXPECT_NE(log.Content().find("Parameter 'cost' cannot be NULL."), std::string::npos);
  // While the build list is open, nothing is added.
  EXPECT_EQ(_KVXProdPreview_ClearProductList(), 0);
  ASSERT_EQ(_KVXDistBuildList_Open(), 0);
  EXPECT_EQ(_KVXProdPreview_AddProduct("A", "full"), -31);
  DrainUserLog();
}

TEST_F(BuildListTest, ClearingAfterAFailedDoneEmptiesThePreview) {
  NeedB();
  NeedMissing();
  ScopedDebugLog log;
  ASSERT_EQ(_KVXProdPreview_AddProduct("A", "full"), 0);
  EXPECT_EQ(_KVXProdPreview_AddProductDone(), -40);
  EXPECT_EQ(_KVXProdPreview_ClearProductList(), 0);
  EXPECT_NE(log.Content().find("WARNING: Function should not be called before KVXProdPreview_AddProductDone"),
            std::string::npos);
  EXPECT_EQ(I().preview.GetCount(), 0);
  pa->dependencies.records.pop_back();
  EXPECT_EQ(_KVXProdPreview_AddProduct("B", "b1"), 0);
  EXPECT_EQ(_KVXProdPreview_AddProductDone(), 0);
  EXPECT_EQ(_KVXProdPreview_GetDependentProdCount(), 0);
  DrainUserLog();
}

// The catalogue keeps its products while the preview or the build list
// points to them; once both are empty it loads afresh.
TEST_F(BuildListTest, ReopeningTheCatalogueKeepsWhatTheListsHold) {
  NeedB();
  ScopedDebugLog log;
  ASSERT_EQ(_KVXProdPreview_AddProduct("A", "full"), 0);
  ASSERT_EQ(_KVXProdPreview_AddProductDone(), 0);
  ASSERT_EQ(_KVXDistBuildList_Open(), 0);
  ASSERT_EQ(_KVXDistBuildList_AddProduct("B", "b1"), 0);
  ASSERT_EQ(_KVXDistBuildList_Close(), 0);
  ASSERT_EQ(_KVXProdInfoList_Open(), 0);
  EXPECT_EQ(_KVXProdInfoList_GetCount(), 2);
  EXPECT_NE(log.Content().find("because the selection preview holds its products"), std::string::npos);
  EXPECT_EQ(I().preview.GetDependents().GetAt(0).GetProduct(), b);
  EXPECT_EQ(_KVXProdInfoList_Close(), 0);
  ASSERT_EQ(_KVXProdPreview_ClearProductList(), 0);
  ASSERT_EQ(_KVXProdInfoList_Open(), 0);
  EXPECT_NE(log.Content().find("because the distribution build list holds its products"), std::string::npos);
  EXPECT_EQ(List().GetProductBuild("B")->GetProduct(), b);
  EXPECT_EQ(_KVXProdInfoList_Close(), 0);
  ASSERT_EQ(_KVXDistBuildList_Open(), 0);
  ASSERT_EQ(_KVXDistBuildList_Close(), 0);
  ASSERT_EQ(_KVXProdInfoList_Open(), 0);
  EXPECT_EQ(_KVXProdInfoList_GetCount(), 0);
  DrainUserLog();
}

}  // namespace
}  // namespace KvxTest
