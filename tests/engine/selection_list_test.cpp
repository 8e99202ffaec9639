/*
 * Exercises the lists that pair a product with one of its flavors. The fixture registers two
 * products; tests add them by id text or by pointer and read the entries back in order as
 * product/flavor strings. The plain selection list keeps one entry per product and the candidate
 * list can keep several, while the build lists also carry source, destination, volume, properties
 * and feature states. Failures are checked by error code and, where the wording matters, by the
 * logged text.
 */
#include "engine/SelectionList.h"

#include "engine/SelectionTestSupport.h"

namespace KvxTest {
namespace {

class SelectionListTest : public SelectionTest {
 protected:
  // The three flavors cost 100, 200 and 50, so every combination has a different sum and a total
  // shows which flavors are selected. Both flavors of A share one part.
  SelectionListTest() {
    a = AddProduct("A");
    KVX::Part* pa = AddPart(a, "a", "{UA}");
    f1 = AddFlavor(a, "f1", {pa}, 100);
    f2 = AddFlavor(a, "f2", {pa}, 200);
    b = AddProduct("B");
    KVX::Part* pb = AddPart(b, "b", "{UB}");
    bf = AddFlavor(b, "bf", {pb}, 50);
  }
  KVX::ProductInfo* a;
  KVX::ProductInfo* b;
  KVX::FlavorInfo* f1;
  KVX::FlavorInfo* f2;
  KVX::FlavorInfo* bf;
};

TEST_F(SelectionListTest, AddReplacesAProductWhichMovesToTheEnd) {
  KVX::ProductSelectionList list;
  // Ids are matched without regard to case: "F1" finds f1 here and "a" finds A below, yet the
  // entries read back in the registered spelling.
  list.AddProduct("A", "F1");
  list.AddProduct(b, bf);
  list.AddProduct("a", "f2");
  EXPECT_EQ(Ids(list), (std::vector<std::string>{"B/bf", "A/f2"}));
  EXPECT_EQ(list.FindIndex("a"), 1);
  EXPECT_EQ(list.FindIndex("C"), -1);
  EXPECT_TRUE(list.Contains("b"));
  // Comparing addresses shows that lookup by id returns the list's own entry, not a copy.
  EXPECT_EQ(&list.GetProductSelection("B"), &list.GetAt(0));
  // 50 for bf plus 200 for f2. If the replaced f1 were still counted, the sum would be 350.
  EXPECT_EQ(KVX::GetListMediaCost(list), 250u);
}

TEST_F(SelectionListTest, BadIndexesAndUnknownProductsFailWithTheirMessages) {
  KVX::ProductSelectionList list;
  struct Case {
    std::function<void()> call;
    int code;
    const char* message;
  } cases[] = {
      {[&] { list.GetAt(0); }, -30, "Index value 0 is too high. The list size is 0."},
      {[&] { list.GetAt(-1); }, -30, "Index value -1 is less than 0"},
      {[&] { list.GetProductSelection("A"); }, -30, "Product selection could not be found in the list!"},
      {[&] { list.AddProduct("Z", "f1"); }, -30, "product id 'Z' does not exist!"},
      {[&] { list.AddProduct("A", "zz"); }, -30, "Flavor id 'zz' does not exist."},
      {[&] { KVX::ProductSelection().GetProduct(); }, -40, "Product member is NULL!"},
      {[&] { KVX::ProductSelection().GetFlavor(); }, -40, "Flavor member is NULL!"},
  };
  for (const Case& c : cases) {
    // A fresh log for each case keeps a message from an earlier case from satisfying this one.
    ScopedDebugLog log;
    EXPECT_EQ(CodeOf(c.call), c.code) << c.message;
    EXPECT_NE(log.Content().find(c.message), std::string::npos) << log.Content();
  }
  DrainUserLog();
}

TEST_F(SelectionListTest, RefusedProductsLeaveTheEntryInPlace) {
  KVX::ProductSelectionList list;
  list.AddProduct("A", "f1");
  list.AddProduct("B", "bf");
  a->source.missingParts.push_back(PC("a"));
  EXPECT_EQ(CodeOf([&] { list.AddProduct("A", "f2"); }), -30);
  EXPECT_TRUE(
      Contains(ExportedUserLog(), "Type 'A/f2' of product 'A' is not found on the source distribution.  Insert"));
  // The first cause is removed before the second is set, so -33 can only come from the disabled
  // deployment.
  a->source.missingParts.clear();
  a->disableDeployment = true;
  EXPECT_EQ(CodeOf([&] { list.AddProduct("A", "f2"); }), -33);
  EXPECT_TRUE(
      Contains(ExportedUserLog(), "Product 'A' cannot be included in this build because it has deployment disabled."));
  // A/f1 is still first, so a refusal must not drop or move the entry it would have replaced.
  EXPECT_EQ(Ids(list), (std::vector<std::string>{"A/f1", "B/bf"}));
}

TEST_F(SelectionListTest, CandidateListsKeepEveryFlavorOfAProduct) {
  KVX::FlavorCandidateList candidates;
  candidates.AddProduct(a, f1);
  candidates.AddProduct(a, f2);
  EXPECT_EQ(Ids(candidates), (std::vector<std::string>{"A/f1", "A/f2"}));
  candidates.RemoveAt(0);
  // With A/f1 gone, lookup by product id finds the remaining entry of A, now at index 0.
  EXPECT_EQ(&candidates.GetProductSelection("A"), &candidates.GetAt(0));
  EXPECT_TRUE(candidates.GetAt(0).flag);
}

TEST_F(SelectionListTest, BuildEntriesTakeTheirSourceFromTheCacheOrTheDistribution) {
  // Only B gets a cache location, so B is taken from there and A from its distribution folder. The
  // path is given without a final backslash and reads back with one.
  b->cacheLocation.SetProductPath("C:\\Cache\\B [1.0]");
  KVX::ProductSelectionList list;
  list.AddProduct("A", "f1");
  list.AddProduct("B", "bf");
  KVX::ProductBuildList builds;
  builds.AppendProducts(list);
  ASSERT_EQ(builds.GetCount(), 2);
  EXPECT_STREQ(builds.GetAt(0).sourceDirectory.GetText(), "D:\\A\\pA\\");
  EXPECT_STREQ(builds.GetAt(1).sourceDirectory.GetText(), "C:\\Cache\\B [1.0]\\");
  EXPECT_EQ(builds.GetAt(0).volume, 1u);
  EXPECT_TRUE(builds.GetAt(0).dependencyFlag);
}

TEST_F(SelectionListTest, CopiesKeepEveryField) {
  KVX::DistributionBuildList list;
  list.AddProduct("A", "f1");
  KVX::ProductBuild* build = list.GetProductBuild("a");
  build->SetProperty("P", "1");
  // A repeated property name adds a second entry instead of replacing the first, so the count is 2
  // and index 1 holds "2".
  build->SetProperty("P", "2");
  build->SetFeatureState("F", 3);
  build->destinationDirectory.Assign("E:\\bin\\p1", VornToolbox::StrictPath::KindDirectory);
  build->volume = 2;
  list.dependenciesToDisable.insert("k");
  list.featuresToDisable.insert("f");

  // The caller owns the object NewCopy returns.
  std::unique_ptr<KVX::ProductBuild> copy(build->NewCopy());
  KVX::DistributionBuildList copied(list);
  KVX::DistributionBuildList assigned;
  // The target starts with B so that assignment has something to discard; afterwards only A/f1 may
  // be left.
  assigned.AddProduct("B", "bf");
  assigned = list;
  for (const KVX::ProductBuild* c : {copy.get(), &copied.GetAt(0), &assigned.GetAt(0)}) {
    std::string name, value, feature;
    ASSERT_EQ(c->GetPropertyCount(), 2);
    c->GetProperty(1, name, value);
    EXPECT_EQ(name + "=" + value, "P=2");
    EXPECT_EQ(c->GetFeatureState(0, feature), 3);
    EXPECT_EQ(feature, "F");
    EXPECT_STREQ(c->destinationDirectory.GetText(), "E:\\bin\\p1\\");
    EXPECT_EQ(c->volume, 2u);
  }
  EXPECT_EQ(Ids(assigned), (std::vector<std::string>{"A/f1"}));
  EXPECT_EQ(copied.dependenciesToDisable, list.dependenciesToDisable);
  EXPECT_EQ(assigned.featuresToDisable, list.featuresToDisable);
  std::string name, value;
  // Valid indexes are 0 and 1, so 2 is the first one past the end.
  EXPECT_EQ(CodeOf([&] { build->GetProperty(2, name, value); }), -40);
  DrainUserLog();
}

}  // namespace
}  // namespace KvxTest
