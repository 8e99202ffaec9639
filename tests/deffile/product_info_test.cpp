/*
 * Checks the in-memory product model without any XML: index checks, lookups, feature states, name
 * languages, cache state and pointer stability. Products are put together by hand, with parts
 * added through MakePart and flavors created with Resize. A flavor reaches product-wide data such
 * as the display language and the missing parts through its owner link, so tests that need this
 * set the link first. Selections point into the product's lists, which is why growing those lists
 * must not move their elements.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "deffile/DefFileTestSupport.h"
#include "deffile/ProductInfo.h"

using KvxTest::Fails;
using namespace KVX;
using SP = VornToolbox::StrictPath;

namespace {

// Gives a part only what the lookups need. The product code may be left empty when a test searches
// by file name or by address.
Part MakePart(const char* msi, const char* code = "") {
  Part part;
  part.MSIName.Assign(msi, SP::KindFile);
  part.productCode = code;
  return part;
}

}  // namespace

// Calls that have nothing valid to return must fail with code -40 and name the list or object
// concerned. The lists are empty throughout, so even index 0 is out of range, and -1, the result
// of a failed search, is caught as well.
TEST(DataModel, IndexChecksNameTheirList) {
  ProductInfo product;
  FlavorInfo flavor;
  struct Case {
    std::function<void()> check;
    const char* message;
  } cases[] = {
      {[&] { product.parts.CheckIndex(0); }, "Invalid index 0 passed to part list (list size is 0)"},
      {[&] { product.flavors.CheckIndex(-1); }, "Invalid index -1 passed to flavor list (list size is 0)"},
      {[&] { product.zulBaseProviders.CheckIndex(3); },
       "Invalid index 3 passed to ZUL baseline provider list (list size is 0)"},
      {[&] { flavor.partSelections.CheckIndex(1); }, "Invalid index 1 passed to part selection list (list size is 0)"},
      {[&] { flavor.zulBaseSelections.CheckIndex(2); },
       "Invalid index 2 passed to ZUL baseline provider selection list (list size is 0)"},
      {[&] { PartSelection().GetPart(); }, "PartSelection does not have a Part!"},
      {[&] { ZulBaseSelection().GetProvider(); }, "ZulBaseSelection does not have a ZulBaseProvider!"},
      {[&] {
         ZulBaseSelection empty;
         // Copying a selection without a provider is an error in itself, just like asking it for
         // the provider.
         ZulBaseSelection copy(empty);
         (void)copy;
       },
       "ZulBaseSelection does not have a ZulBaseProvider!"},
      {[&] { product.GetName(); }, "Language index 0 is invalid; LanguageStringMap has 0 languages"},
      {[&] {
         std::string s;
         // 7 is not a FeatureState, and the cast forces it in to reach the branch for unknown
         // values.
         FeatureStateToString(static_cast<FeatureState>(7), s);
       },
       "Invalid feature state enum value: 7"},
      {[&] { ParseFeatureState("sometimes"); },
       "Invalid feature state string 'sometimes'; valid strings are 'absent', 'local', 'default'"},
  };
  for (const Case& c : cases) {
    auto f = Fails(c.check);
    EXPECT_EQ(f.code, -40) << c.message;
    EXPECT_TRUE(f.Mentions(c.message)) << f.report;
  }
}

TEST(DataModel, LookupsIgnoreCaseWhereIdentifiersDo) {
  ProductInfo product;
  product.productID = "Suite";
  EXPECT_TRUE(product.HasProductID("SUITE"));
  product.parts.Add(MakePart("Core.msi", "{AB}"));
  product.parts[0].isCore = true;
  product.parts.Add(MakePart("Child.msi", "{CD}"));
  EXPECT_EQ(product.parts.FindByMSIName(SP("CHILD.MSI", SP::KindFile)), 1);
  // A search by name reports a miss as -1 and does not fail, so callers have to check the result
  // before using it as an index.
  EXPECT_EQ(product.parts.FindByMSIName(SP("other.msi", SP::KindFile)), -1);
  EXPECT_EQ(product.parts.FindByProductCode("{cd}"), 1);
  EXPECT_EQ(product.parts.GetCorePartIndex(), 0);

  product.flavors.Resize(1);
  product.flavors[0].id = "base";
  // Compares addresses to show that GetFlavor returns the element in the list and not a copy.
  EXPECT_EQ(&product.flavors.GetFlavor("BASE"), &product.flavors[0]);
  auto f = Fails([&] { product.flavors.GetFlavor("full"); });
  // Unlike the index searches, GetFlavor fails when the id is unknown, and with a different code
  // than the range checks.
  EXPECT_EQ(f.code, -30);
  EXPECT_TRUE(f.Mentions("Flavor id 'full' does not exist.")) << f.report;
}

// State names are read without regard to case and empty text means default_, whereas feature
// subset names have to match exactly.
TEST(DataModel, FeatureStates) {
  struct Case {
    const char* text;
    FeatureState state;
  } cases[] = {{"", FeatureState::default_},
               {"LOCAL", FeatureState::local},
               {"Absent", FeatureState::absent},
               {"default", FeatureState::default_}};
  for (const Case& c : cases) EXPECT_EQ(ParseFeatureState(c.text), c.state) << c.text;

  PartSelection selection;
  selection.AddFeatureSubset("core", FeatureState::absent);
  selection.AddFeatureSubset("Tools", FeatureState::local);
  EXPECT_TRUE(selection.IsFeatureSubsetLocal("Tools"));
  EXPECT_FALSE(selection.IsFeatureSubsetLocal("core"));
  EXPECT_FALSE(selection.IsFeatureSubsetLocal("Core"));  // exact names; falls back to the default
  // Changing the default turns the answer for Core to true although no entry was added, which
  // shows that the earlier false came from the default and not from the entry core.
  selection.defaultState = FeatureState::local;
  EXPECT_TRUE(selection.IsFeatureSubsetLocal("Core"));
}

TEST(DataModel, ExtraFlavorInfoAndMissingParts) {
  ProductInfo product;
  product.parts.Add(MakePart("a.msi", "{A}"));
  product.parts.Add(MakePart("b.msi", "{B}"));
  product.flavors.Resize(3);
  // HasMissingParts compares a flavor's parts with the list kept in product.source, which the
  // flavor can only get at through its owner.
  for (FlavorInfo& flavor : product.flavors) flavor.owner = &product.flavors;
  std::string info;
  product.GetExtraFlavorInfo(info);
  EXPECT_EQ(info, "");
  product.flavors[0].id = "a";
  product.flavors[0].extraFlavorInfo = {"x", "y"};
  product.flavors[1].id = "none";
  product.flavors[2].id = "b";
  product.flavors[2].extraFlavorInfo = {"z"};
  product.GetExtraFlavorInfo(info);
  // Each flavor with extra info adds its id in braces, followed by its entries joined with
  // semicolons. The flavor none has no entries and is left out completely, so x and y of a and z
  // of b give {a}x;y{b}z.
  EXPECT_EQ(info, "{a}x;y{b}z");

  FlavorInfo& flavor = product.flavors[0];
  EXPECT_FALSE(flavor.HasMissingParts());
  product.source.missingParts = {"{B}"};
  EXPECT_FALSE(flavor.HasMissingParts());  // selects nothing
  flavor.partSelections.items.emplace_back(&product.parts[0]);
  EXPECT_FALSE(flavor.HasMissingParts());
  // The flavor now selects the part with code {B}, the one listed as missing. Before this it
  // selected only {A}, which is present.
  flavor.partSelections.items.emplace_back(&product.parts[1]);
  EXPECT_TRUE(flavor.HasMissingParts());
  product.source.missingParts = {"{b}"};  // product codes compare exactly here
  EXPECT_FALSE(flavor.HasMissingParts());
}

// Each list grows from 1 to 201 elements while pointers to the first ones are held. A container
// that moves its elements when it grows, such as a plain vector, would leave those pointers
// dangling.
TEST(DataModel, SelectionsStayValidWhenTheListsGrow) {
  ProductInfo product;
  product.parts.Add(MakePart("core.msi"));
  product.zulBaseProviders.Resize(1);
  product.flavors.Resize(1);
  FlavorInfo* flavor = &product.flavors[0];
  flavor->partSelections.items.emplace_back(&product.parts[0]);
  flavor->zulBaseSelections.items.emplace_back(&product.zulBaseProviders[0]);
  for (int i = 0; i < 200; ++i) {
    // The temporary string lives until the end of the full statement, so the pointer from c_str
    // stays valid during the call.
    product.parts.Add(MakePart(("p" + std::to_string(i) + ".msi").c_str()));
    product.zulBaseProviders.Resize(product.zulBaseProviders.Size() + 1);
    product.flavors.Resize(product.flavors.Size() + 1);
  }
  EXPECT_EQ(flavor, &product.flavors[0]);
  EXPECT_EQ(flavor->partSelections[0].GetPart(), &product.parts[0]);
  EXPECT_EQ(flavor->zulBaseSelections[0].GetProvider(), &product.zulBaseProviders[0]);
  EXPECT_STREQ(flavor->partSelections[0].GetPart()->MSIName.GetText(), "core.msi");
}

// With no display language chosen, the text for language 9 is used even though 1031 was set first,
// so the order of the calls does not decide.
TEST(DataModel, NamesUseTheDisplayLanguageWithFallbackNine) {
  ProductInfo product;
  product.SetName("Produkt", 1031);
  product.SetName("Product", 9);
  product.flavors.Resize(1);
  FlavorInfo& flavor = product.flavors[0];
  flavor.owner = &product.flavors;
  flavor.SetName("Full", 9);
  flavor.SetName("Voll", 1031);
  EXPECT_EQ(product.GetName(), "Product");
  EXPECT_EQ(flavor.GetName(), "Full");
  // Set on the product only, yet the flavor's name changes with it.
  product.displayLanguage = 1031;
  EXPECT_EQ(product.GetName(), "Produkt");
  EXPECT_EQ(flavor.GetName(), "Voll");
}

TEST(DataModel, CacheValidationAndOemLicenses) {
  KvxTest::TempDir dir;
  std::filesystem::create_directory(dir / "cache");
  ProductInfo product;
  product.source.title = "Suite 1.0";
  product.source.SetLocation("C:\\dist");
  // Locations are compared without case, as Windows paths are.
  EXPECT_TRUE(product.source.IsAtLocation(SP("c:\\DIST", SP::KindDirectory)));
  product.cacheLocation.SetProductPath(dir.Win("cache").c_str());
  product.cacheLocation.SetUserProductRoot(dir.Win("cache").c_str());
  // Has to run after both paths are set, since it checks them against the disk.
  product.cacheLocation.Validate();
  EXPECT_TRUE(product.IsCached());
  SP location;
  product.GetProductLocation(location);
  // While the product is cached, its location is the cache folder and not the source C:\dist.
  EXPECT_EQ(location.Compare(product.cacheLocation.userProductRoot), 0);

  // This remove deletes only an empty folder, which is enough because nothing was put into the
  // cache.
  std::filesystem::remove(dir / "cache");
  // Validating again notices that the folder is gone and clears the stored root, so the product no
  // longer counts as cached.
  product.cacheLocation.Validate();
  EXPECT_FALSE(product.IsCached());
  EXPECT_TRUE(product.cacheLocation.userProductRoot.IsEmpty());
  std::string text;
  product.GetLocationText(text);
  EXPECT_EQ(text, "Suite 1.0");

  FlavorInfo flavor;
  // Null and empty paths are ignored without an error, so callers can pass on an optional licence
  // as it is.
  flavor.AddOEMLicense(nullptr, 1033);
  flavor.AddOEMLicense("", 1033);
  EXPECT_TRUE(flavor.eulas.empty());
  flavor.AddOEMLicense("lic\\oem.rtf", 1031);
  ASSERT_EQ(flavor.eulas.size(), 1u);
  EXPECT_TRUE(flavor.eulas[0].isOEM);
  EXPECT_EQ(flavor.eulas[0].language, 1031);
  EXPECT_STREQ(flavor.eulas[0].oemLicense.GetText(), "lic\\oem.rtf");
  // Never set in this test: 1 is the starting value of a new flavor.
  EXPECT_EQ(flavor.flavorPropertyValue, "1");
}
