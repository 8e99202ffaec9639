// The distribution build list and the selection preview through their
// exports, on products in memory.
#include "engine/DistributionBuildList.h"

#include <sstream>

#include "engine/SelectionTestSupport.h"

namespace KvxTest {
namespace {

using Strings = std::vector<std::string>;

// The raw pointers start as null and are set by NeedB, so a test that uses a, b, pa or pb must
// call it first. Products stay editable through these pointers after they are added, which several
// tests use to change a dependency between two calls.
class BuildListTest : public SelectionTest {
 protected:
  // A/full needs B's part; B has b1 (500 MB) and b2 (300 MB).
  void NeedB() {
    a = AddProduct("A", "Alpha");
    pa = AddPart(a, "a", "{UA}");
    Depend(pa, "{UB}");
    // Sizes are given in bytes: 100ull << 20 is 104857600, which is 100 MB. The gap between b1 and
    // b2 decides which flavor a close picks when only B's part is needed.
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
    // This becomes the last dependency record of pa, after the one on {UB}. Tests take it away
    // again with pop_back, so nothing may be appended after it.
    Depend(pa, "{MISSING}");
    UseRegistry("[HKEY_LOCAL_MACHINE\\SOFTWARE\\KvxPlatform\\Installer\\Products\\" + PC("a") +
                "\\Features]\r\n\"Feat\"=dword:00000003\r\n\r\n");
  }
  // The entry is dereferenced at once, so the id must be in the list.
  std::string Source(const char* id) { return List().GetProductBuild(id)->sourceDirectory.GetText(); }

  KVX::ProductInfo* a = nullptr;
  KVX::ProductInfo* b = nullptr;
  KVX::Part* pa = nullptr;
  KVX::Part* pb = nullptr;
};

TEST_F(BuildListTest, OpenAddSetCloseAndTheirCallOrder) {
  NeedB();
  ScopedDebugLog log;
  // Closing a list that was not opened succeeds, while adding to it is a call out of order and
  // gives -31.
  EXPECT_EQ(_KVXDistBuildList_Close(), 0);
  EXPECT_EQ(_KVXDistBuildList_AddProduct("A", "full"), -31);
  EXPECT_EQ(_KVXDistBuildList_Open(), 0);
  // The refused second open leaves the list open, as the additions that follow show.
  EXPECT_EQ(_KVXDistBuildList_Open(), -31);
  EXPECT_NE(log.Content().find("KVXDistBuildList_Open"), std::string::npos);
  EXPECT_EQ(_KVXDistBuildList_AddProduct("A", "full"), 0);
  // Ids match without regard to case, and a repeated name is kept as a second entry. The two calls
  // for P therefore give a property count of 2 below.
  EXPECT_EQ(_KVXDistBuildList_SetProperty("a", "P", "1"), 0);
  EXPECT_EQ(_KVXDistBuildList_SetProperty("A", "P", "2"), 0);
  EXPECT_EQ(_KVXDistBuildList_SetFeatureState("A", "F", 3), 0);
  // An unknown id or a null name gives -30, which keeps bad arguments apart from the -31 for a
  // wrong call order.
  EXPECT_EQ(_KVXDistBuildList_SetProperty("X", "P", "1"), -30);
  EXPECT_NE(log.Content().find("Product with id X not found."), std::string::npos);
  EXPECT_EQ(_KVXDistBuildList_SetProperty("A", nullptr, "1"), -30);
  EXPECT_NE(log.Content().find("Parameter 'name' cannot be NULL."), std::string::npos);
  // The failed addition leaves A's existing entry and its properties in place.
  EXPECT_EQ(_KVXDistBuildList_AddProduct("A", "nope"), -30);
  EXPECT_EQ(_KVXDistBuildList_Close(), 0);
  // A needs {UB}, which both flavors of B provide; b2 is taken because it costs 300 MB and b1 500
  // MB.
  EXPECT_EQ(Ids(List()), (Strings{"A/full", "B/b2"}));
  EXPECT_EQ(List().GetProductBuild("A")->GetPropertyCount(), 2);
  EXPECT_EQ(List().GetProductBuild("A")->GetFeatureStateCount(), 1);
  // The one need was met, so there is no dependency to disable.
  EXPECT_EQ(List().dependenciesToDisable, KVX::StringSet{});
  EXPECT_EQ(_KVXDistBuildList_SetProperty("A", "P", "3"), -31);
  // The caller's own re-add starts afresh.
  EXPECT_EQ(_KVXDistBuildList_Open(), 0);
  EXPECT_EQ(_KVXDistBuildList_AddProduct("A", "full"), 0);
  EXPECT_EQ(_KVXDistBuildList_SetProperty("A", "P", "1"), 0);
  // Adding the same product and flavor again replaces the entry, and the property set just before
  // goes with it.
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
  // 32767 is the largest value of a signed 16-bit number. Repeating one name is enough to reach it
  // because repeated names each count.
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
  // The two refused calls have added nothing, so both counts stay exactly at the limit.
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
  // Only X/large has the part with {UXE}. The caller chose X/small, so the close has to change the
  // flavor of an entry the caller made.
  Depend(py, "{UXE}");
  AddFlavor(y, "y1", {py});
  ASSERT_EQ(_KVXDistBuildList_Open(), 0);
  ASSERT_EQ(_KVXDistBuildList_AddProduct("X", "small"), 0);
  ASSERT_EQ(_KVXDistBuildList_SetProperty("X", "P", "1"), 0);
  ASSERT_EQ(_KVXDistBuildList_SetFeatureState("X", "F", 2), 0);
  ASSERT_EQ(_KVXDistBuildList_AddProduct("Y", "y1"), 0);
  // Text from the calls so far is removed here, so that ExportedUserLog below returns just the
  // warning written by the close.
  DrainUserLog();
  ASSERT_EQ(_KVXDistBuildList_Close(), 0);
  // The replacement goes to the end of the list, so X now follows Y although the caller added it
  // first.
  EXPECT_EQ(Ids(List()), (Strings{"Y/y1", "X/large"}));
  // The entry is looked up after the close, because the close replaced the one the caller had
  // filled.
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
  // A now needs B and then C, which makes C the second dependent.
  Depend(pa, "{UC}");
  for (bool inWalk : {true, false}) {
    SCOPED_TRACE(inWalk ? "in the walk" : "at the second dependent");
    if (inWalk) {
      NeedMissing();
    } else {
      // The missing need from the first round is dropped so that the walk succeeds this time. The
      // record was removed directly in the part, so the product list has to be told of the edit.
      pa->dependencies.records.pop_back();
      I().productInfoList.NoteEdited();
      // The record for C names "inst\other.msi", which does not end in the path of C's part.
      // Adding B works, and the error comes only when C is added.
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
    // Comparing the two truth values checks both directions: the message must be absent when the
    // walk fails and present when adding C fails.
    EXPECT_EQ(log.Content().find("     Error adding product 'C' with flavor 'C/c1'.") != std::string::npos, !inWalk);
    // In the second round B had already been handled when C failed, yet it is not left in the
    // list.
    EXPECT_EQ(Ids(List()), (Strings{"A/full"}));
    // The open flag is cleared although the close failed, and the next round relies on this when
    // it opens the list again.
    EXPECT_FALSE(I().GetState() & KVX::DistBuildListOpen);
  }
  DrainUserLog();
}

TEST_F(BuildListTest, DependentSourcesFromTheCacheOrAnInstalledDistribution) {
  NeedB();
  b->source.GUID = "{DB}";
  // flavors[1] is b2. It is still picked below, so a flavor that is not visible for deployment can
  // serve as a dependent.
  b->flavors[1].visibleForDeployment = false;
  const std::string distribution =
      "[HKEY_LOCAL_MACHINE\\Software\\Morvane\\Common\\Installer\\Distributions\\DistA]\r\n"
      "\"DistributionGUID\"=\"{A}\"\r\n\"DistributionVersion\"=\"1.0\"\r\n\"DistributionLanguage\"=\"1033\"\r\n"
      "\"DistRoot\"=\"E:\\\\DA\\\\\"\r\n\r\n";
  // The path passes through two levels of escaping: four backslashes in the source are two in the
  // registry text and one in the value.
  auto part = [](const std::string& code, const std::string& path) {
    return "[HKEY_LOCAL_MACHINE\\Software\\Morvane\\Common\\Installer\\Distributions\\DistA\\" + code +
           "]\r\n\"PartRelativePath\"=\"" + path + "\"\r\n\r\n";
  };
  // In the first case "E:\DA\" joined with "inst\b\b.msi", less the file name, gives
  // "E:\DA\inst\b\". Without a record, or with one that starts with "..", the product's own source
  // directory is used. The last case has the same record as the first, but the cache takes
  // precedence over it.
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
    // The product object is shared by all cases, so a cache path must not carry over from one to
    // the next.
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
  // Dependents can be asked for only after AddProductDone has worked them out; before that the
  // answer is -31.
  EXPECT_EQ(_KVXProdPreview_GetDependentProdCount(), -31);
  EXPECT_EQ(_KVXProdPreview_AddProduct("a", "FULL"), 0);
  EXPECT_EQ(_KVXProdPreview_AddProductDone(), 0);
  // Once AddProductDone has succeeded the selection is fixed, and more products are refused until
  // the list is cleared.
  EXPECT_EQ(_KVXProdPreview_AddProduct("B", "b1"), -31);
  ASSERT_EQ(_KVXProdPreview_GetDependentProdCount(), 1);
  VARIANT id, flavor;
  // A VARIANT must be initialised before a call fills it. Each holds a string that VariantClear
  // frees, and clearing also sets the type back to VT_EMPTY for the next check.
  VariantInit(&id);
  VariantInit(&flavor);
  EXPECT_EQ(_KVXProdPreview_GetDependentProduct(0, &id, &flavor), 0);
  EXPECT_EQ(BstrText(id) + "/" + BstrText(flavor), "B/b2");
  VariantClear(&id);
  VariantClear(&flavor);
  EXPECT_EQ(_KVXProdPreview_GetDependentProduct(1, &id, &flavor), -30);
  // A failed call leaves the output untouched, so the type is still the VT_EMPTY from
  // VariantClear.
  EXPECT_EQ(id.vt, VT_EMPTY);
  EXPECT_NE(log.Content().find("Index value 1 is too high. The list size is 1."), std::string::npos);
  uint32_t cost = 0;
  EXPECT_EQ(_KVXProdPreview_GetMediaCost(&cost), 0);
  // The cost is in megabytes and includes the dependents: 100 for A/full plus 300 for B/b2.
  EXPECT_EQ(cost, 400u);
  EXPECT_EQ(_KVXProdPreview_GetMediaCost(nullptr), -30);
  EXPECT_NE(log.Content().find("Parameter 'cost' cannot be NULL."), std::string::npos);
  // While the build list is open, nothing is added.
  EXPECT_EQ(_KVXProdPreview_ClearProductList(), 0);
  ASSERT_EQ(_KVXDistBuildList_Open(), 0);
  // The preview has just been cleared, so the earlier AddProductDone cannot be the cause of this
  // -31; the open build list is.
  EXPECT_EQ(_KVXProdPreview_AddProduct("A", "full"), -31);
  DrainUserLog();
}

TEST_F(BuildListTest, ClearingAfterAFailedDoneEmptiesThePreview) {
  NeedB();
  NeedMissing();
  ScopedDebugLog log;
  ASSERT_EQ(_KVXProdPreview_AddProduct("A", "full"), 0);
  // The need for {MISSING} cannot be met, so no dependents are worked out and the preview is not
  // done.
  EXPECT_EQ(_KVXProdPreview_AddProductDone(), -40);
  // Clearing still succeeds in this state and only logs a warning, so a caller can recover from a
  // failed AddProductDone.
  EXPECT_EQ(_KVXProdPreview_ClearProductList(), 0);
  EXPECT_NE(log.Content().find("WARNING: Function should not be called before KVXProdPreview_AddProductDone"),
            std::string::npos);
  EXPECT_EQ(I().preview.GetCount(), 0);
  pa->dependencies.records.pop_back();
  I().productInfoList.NoteEdited();
  // Being able to add B shows that the failed selection no longer blocks the preview. B's part has
  // no dependencies, which gives the count of 0 below.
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
  // Both products survive the reopening, because a fresh load would leave the preview with
  // pointers to objects that are gone.
  EXPECT_EQ(_KVXProdInfoList_GetCount(), 2);
  EXPECT_NE(log.Content().find("because the selection preview holds its products"), std::string::npos);
  // Comparing with the pointer b shows that it is the same object and not a reloaded copy of the
  // product.
  EXPECT_EQ(I().preview.GetDependents().GetAt(0).GetProduct(), b);
  EXPECT_EQ(_KVXProdInfoList_Close(), 0);
  ASSERT_EQ(_KVXProdPreview_ClearProductList(), 0);
  // The preview is empty now, so the build list is the only holder left, and the logged reason
  // changes with it.
  ASSERT_EQ(_KVXProdInfoList_Open(), 0);
  EXPECT_NE(log.Content().find("because the distribution build list holds its products"), std::string::npos);
  EXPECT_EQ(List().GetProductBuild("B")->GetProduct(), b);
  EXPECT_EQ(_KVXProdInfoList_Close(), 0);
  // Opening discards the previous entries, so an open and close with nothing added leaves the list
  // empty.
  ASSERT_EQ(_KVXDistBuildList_Open(), 0);
  ASSERT_EQ(_KVXDistBuildList_Close(), 0);
  ASSERT_EQ(_KVXProdInfoList_Open(), 0);
  // The products existed only in memory, so a real reload finds none of them.
  EXPECT_EQ(_KVXProdInfoList_GetCount(), 0);
  DrainUserLog();
}

// A close of several passes over six groups of products: chains that only the
// picked flavor continues, a diamond, cost and flag ties, flavors with missing
// parts, needs outside every version range, and callers' flavors that the
// dependents keep or replace. Its entries, what it disables and its whole debug
// transcript are pinned, and the close without the debug log adds the same.
TEST_F(BuildListTest, AClosePinnedWithItsOrderAndTranscript) {
  std::vector<std::pair<std::string, std::string>> heads;
  KVX::ProductInfo* shared = AddProduct("S", "Shared");
  // All six heads need {US}, yet S/one must appear just once in the result.
  AddFlavor(shared, "one", {AddPart(shared, "s", "{US}")}, 5);
  for (int g = 0; g < 6; ++g) {
    const std::string p = "G" + std::to_string(g);
    // The lambda holds p by reference and is used only within the same turn of the loop, while p
    // exists.
    auto uc = [&p](const std::string& name) { return "{" + p + name + "}"; };
    KVX::ProductInfo* head = AddProduct(p + "H", p + " head");
    KVX::Part* h = AddPart(head, p + "h", uc("H"));
    KVX::Part* h2 = AddPart(head, p + "h2", uc("H2"));
    Depend(h, uc("M1"));
    Depend(h, uc("T")).zqFeatureSubset = "S";
    Depend(h, "{US}");
    // O has version 2.0. The range from 1.0 to 2.0 does not take it, since the upper bound is
    // exclusive, and neither does 3.0 to 4.0. Both needs stay unmet, so their keys and features
    // are disabled and O is not added.
    Depend(h, uc("O"), "1.0", "2.0", "K" + p + "O", "F" + p + "O");
    Depend(h2, uc("O"), "3.0", "4.0", "K" + p + "O3", "F" + p + "O3");
    Depend(h2, uc("D1"));
    AddFlavor(head, "full", {h, h2}, 10);
    for (int i = 1; i <= 3; ++i) {
      const std::string n = std::to_string(i);
      KVX::ProductInfo* link = AddProduct(p + "C" + n);
      KVX::Part* m = AddPart(link, p + "m" + n, uc("M" + n));
      KVX::Part* x = AddPart(link, p + "n" + n, uc("N" + n));
      // The n part of each link needs the next link, and that of the third needs D2. The chain
      // goes on only if the flavor with this part, "linked", is picked.
      Depend(x, i < 3 ? uc("M" + std::to_string(i + 1)) : uc("D2"));
      // The second link's m part needs {N2} of its group, which only "linked" provides. A caller's
      // "lite" of this product therefore has to be replaced.
      if (i == 2) Depend(m, uc("N" + n));
      AddFlavor(link, "lite", {m}, 2);
      // "linked" costs 1 and "lite" 2, so the cheaper flavor is the one with more parts and
      // further needs.
      AddFlavor(link, "linked", {m, x}, 1);
    }
    KVX::Part* d[3];
    for (int i = 0; i < 3; ++i) {
      KVX::ProductInfo* node = AddProduct(p + "D" + std::to_string(i + 1));
      d[i] = AddPart(node, p + "d" + std::to_string(i + 1), uc("D" + std::to_string(i + 1)));
      AddFlavor(node, "one", {d[i]}, 1);
    }
    // D1 is reached from the head and D2 from the end of the chain. Both need D3, which must still
    // be added once per group.
    Depend(d[0], uc("D3"));
    Depend(d[1], uc("D3"));
    KVX::ProductInfo* two = AddProduct(p + "T", p + " two");
    KVX::Part* t = AddPart(two, p + "t", uc("T"));
    KVX::Part* tx = AddPart(two, p + "tx", uc("TX"));
    // "flagged" and "plain" tie at a cost of 300. The expected entries have "plain" in groups 0,
    // 2, 3 and 5, where the caller leaves the choice open, whatever the last argument of "plain"
    // is.
    KVX::FlavorInfo* flagged = AddFlavor(two, "flagged", {t}, 300);
    flagged->partSelections[0].featureSubsets.push_back({"S", KVX::FeatureState::local});
    AddFlavor(two, "plain", {t}, 300, g % 2 == 0);
    AddFlavor(two, "big", {t}, 500);
    AddFlavor(two, "broken", {t, tx}, 1);
    // "broken" would be the cheapest at 1, but one of its parts is listed as missing, so it must
    // not be picked.
    two->source.missingParts.push_back(PC(p + "tx"));
    KVX::ProductInfo* out = AddProduct(p + "O");
    AddFlavor(out, "one", {AddPart(out, p + "o", uc("O"), "2.0")}, 1);
    heads.emplace_back(p + "H", "full");
    // Groups 1 and 4 get a caller's T/big, which meets the need and is kept despite its higher
    // cost. Groups 2 and 5 get C2/lite, which does not and is replaced.
    if (g % 3 == 1) heads.emplace_back(p + "T", "big");
    if (g % 3 == 2) heads.emplace_back(p + "C2", "lite");
  }
  auto close = [&] {
    // The lambda returns a value, and the ASSERT macros can be used only in functions that return
    // void, so these checks are EXPECTs.
    EXPECT_EQ(_KVXDistBuildList_Open(), 0);
    for (const auto& [id, flavor] : heads) {
      EXPECT_EQ(_KVXDistBuildList_AddProduct(id.c_str(), flavor.c_str()), 0);
      EXPECT_EQ(_KVXDistBuildList_SetProperty(id.c_str(), "P", flavor.c_str()), 0);
    }
    EXPECT_EQ(_KVXDistBuildList_Close(), 0);
    Strings entries = Ids(List());
    // The property count marks where an entry came from: 1 for those the caller added, 0 for
    // dependents. A replaced entry such as G2C2/linked still shows 1.
    for (int i = 0; i < List().GetCount(); ++i) entries[i] += " " + std::to_string(List().GetAt(i).GetPropertyCount());
    for (const std::string& key : List().dependenciesToDisable) entries.push_back("key " + key);
    for (const std::string& feature : List().featuresToDisable) entries.push_back("feature " + feature);
    return entries;
  };
  // The transcript as line count and FNV-1a hash of its lines.
  uint64_t hash = 14695981039346656037ull;
  int lines = 0;
  Strings logged;
  {
    // The log lives only in this block, so the second close below runs without it.
    ScopedDebugLog log;
    logged = close();
    std::istringstream text(log.Content());
    for (std::string line; std::getline(text, line); ++lines) {
      // The carriage return is dropped and a single newline hashed for each line, so the result
      // does not depend on the line ending. Reading the characters as unsigned keeps bytes above
      // 127 from being sign-extended.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      for (unsigned char c : line + "\n") hash = (hash ^ c) * 1099511628211ull;
    }
  }
  DrainUserLog();
  const Strings unlogged = close();
  DrainUserLog();
  // Logging must not influence the outcome: entries, order, property counts and disabled names
  // have to agree.
  EXPECT_EQ(logged, unlogged);
  // There are 49 entries: 8 callers' entries left as they were, the 2 replaced ones moved behind
  // them, and 39 dependents. The order is part of the check, so a change in how the passes visit
  // products shows up here even if the same set is picked.
  Strings expected = {"G0H/full 1",    "G1H/full 1",    "G1T/big 1",     "G2H/full 1",    "G3H/full 1",
                      "G4H/full 1",    "G4T/big 1",     "G5H/full 1",    "G2C2/linked 1", "G5C2/linked 1",
                      "G0C1/linked 0", "G0T/plain 0",   "S/one 0",       "G0D1/one 0",    "G1C1/linked 0",
                      "G1D1/one 0",    "G2C1/linked 0", "G2T/plain 0",   "G2D1/one 0",    "G3C1/linked 0",
                      "G3T/plain 0",   "G3D1/one 0",    "G4C1/linked 0", "G4D1/one 0",    "G5C1/linked 0",
                      "G5T/plain 0",   "G5D1/one 0",    "G0D3/one 0",    "G1D3/one 0",    "G2D3/one 0",
                      "G2C3/linked 0", "G3D3/one 0",    "G4D3/one 0",    "G5D3/one 0",    "G5C3/linked 0",
                      "G0C2/linked 0", "G1C2/linked 0", "G3C2/linked 0", "G4C2/linked 0", "G2D2/one 0",
                      "G5D2/one 0",    "G0C3/linked 0", "G1C3/linked 0", "G3C3/linked 0", "G4C3/linked 0",
                      "G0D2/one 0",    "G1D2/one 0",    "G3D2/one 0",    "G4D2/one 0"};
  // The keys come before the features, each in sorted order. Six groups with two unmet needs give
  // 12 of each.
  for (const char* kind : {"key K", "feature F"})
    for (int g = 0; g < 6; ++g)
      for (const char* suffix : {"O", "O3"}) expected.push_back(kind + ("G" + std::to_string(g)) + suffix);
  EXPECT_EQ(logged, expected);
  // The line count tells added or lost lines apart from reworded or reordered ones, which change
  // only the hash. A deliberate change to the debug text needs new values here.
  EXPECT_EQ(lines, 873);
  EXPECT_EQ(hash, 4734653958524144314ull);
}

}  // namespace
}  // namespace KvxTest
