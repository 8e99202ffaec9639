// The configuration-import support through its exports, on fixture
// catalogues: the tags a file needs, the products and flavors that carry
// them, and the call order.
#include <filesystem>

#include "deffile/SourceFixtures.h"
#include "engine/EngineTestSupport.h"
#include "engine/Instance.h"

using namespace KvxTest;

namespace {

const char kMissingProducts[] =
    "Warning: One or more Morvane products needed to support ZUL configuration data import are not installed. For "
    "the import to succeed, ensure that the latest version of Teskarel (ZUL) is installed on this computer or the "
    "target computer.";

// Tags carried by the two flavors of a fixture product ("Full", then "Core").
struct Product {
  std::string id, fullTags, coreTags;
};

// Turns a comma-separated list into one element per tag. With "x,y" the first round takes 0 to 1
// and moves on to 2; the second finds no comma, takes the end as 3 and moves on to 4, which ends
// the loop. An empty list gives no element.
std::string Entries(const std::string& tags) {
  std::string out;
  size_t start = 0;
  while (start < tags.size()) {
    size_t end = tags.find(',', start);
    if (end == std::string::npos) end = tags.size();
    out += "<extraFlavorInfo>" + tags.substr(start, end - start) + "</extraFlavorInfo>";
    start = end + 1;
  }
  return out;
}

// The class writes only the registry file and an empty manifest folder. A test adds the products,
// opens the instance and names a configuration file, which sets the tags needed. The first count
// then searches the flavors for them, and the pairs are read by index.
class ZulSupportTest : public EngineTest {
 protected:
  ZulSupportTest() {
    WriteFile(dir_ / "registry.reg",
              "Windows Registry Editor Version 5.00\r\n\r\n"
              "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Morvane\\Common\\Installer\\KVX\\Manifests]\r\n"
              "\"Path\"=\"" +
                  Escaped(dir_.Win("manifests")) + "\"\r\n");
    WriteFile(dir_ / "manifests/.keep", "");
  }
  static std::string Escaped(const std::string& text) {
    std::string out;
    for (char c : text) out += c == '\\' ? std::string("\\\\") : std::string(1, c);
    return out;
  }
  // Each product with its manifest and its source in KVXInfo.xml.
  void AddProducts(const std::vector<Product>& products) {
    // The file is built whole on each call, so products of an earlier call do not remain in it.
    // Their manifests do, and a caller that reuses the folder must clear it first.
    std::string sources = "<?xml version=\"1.0\"?><KVXInfo>";
    for (const Product& p : products)
      sources += "<manifest productID=\"" + p.id +
                 "\"><distribution GUID=\"{G}\" version=\"1.0\" language=\"1033\" volume=\"1\"><distLocation>C:\\"
                 "</distLocation><distTitle>Disc</distTitle><productPath>" +
                 p.id + "</productPath></distribution></manifest>";
    WriteFile(dir_ / "data/KVXInfo.xml", sources + "</KVXInfo>");
    // The first replacement exchanges the entry of "Full", the second adds entries at the end of
    // "Core". Both look for an exact piece of the fixture manifest, line break and indentation
    // included, so a change to that layout must be repeated here.
    for (const Product& p : products)
      WriteFile(
          dir_ / ("manifests/" + p.id + ".xml"),
          ManifestXml(p.id, {{"<extraFlavorInfo>x=1</extraFlavorInfo>", Entries(p.fullTags)},
                             {"<partSelection MSIName=\"core.msi\"/>\n    </flavor>",
                              "<partSelection MSIName=\"core.msi\"/>" + Entries(p.coreTags) + "\n    </flavor>"}}));
  }
  // Every pair, as "product/flavor".
  std::vector<std::string> Pairs(int count) {
    // The count is a parameter because the export's own count can be -1 while pairs have been
    // found.
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i) {
      VARIANT product, flavor;
      EXPECT_EQ(_KVXProdInfoZULSupport_GetProductAndFlavorId(i, &product, &flavor), 0);
      out.push_back(BstrText(product) + "/" + BstrText(flavor));
      VariantClear(&product);
      VariantClear(&flavor);
    }
    return out;
  }
  // The product output goes in uninitialised and must come back empty, so a failed call leaves
  // nothing to free.
  int PairError(int index) {
    VARIANT product, flavor;
    int code = _KVXProdInfoZULSupport_GetProductAndFlavorId(index, &product, &flavor);
    EXPECT_EQ(product.vt, VT_EMPTY);
    return code;
  }
};

TEST_F(ZulSupportTest, FindsTheCarriersOfEachNeededTag) {
  // A carries one tag in both flavors, in lower case in "Core", and B carries the other tag. A
  // needed tag gives one pair and not one for each flavor that mentions it: A is listed only as
  // "A/Full".
  const std::vector<Product> ab = {{"A", "ZQPCImportSupport", "zqpcimportsupport"}, {"B", "WRBImportSupport", ""}};
  // A .wrb file, in any letter case, needs two tags, and any other name needs one. The pairs
  // follow the order of the tags, so B comes before A. A flavor that carries both tags is listed
  // once. If a needed tag has no carrier, the first count is -1.
  struct Case {
    const char* name;
    std::vector<Product> products;
    const char* file;
    int count;
    std::vector<std::string> pairs;
  } cases[] = {
      {"wrb needs both tags, found in tag order", ab, "C:\\cfg\\setup.WRB", 2, {"B/Full", "A/Full"}},
      {"other extension", ab, "setup.cfg", 1, {"A/Full"}},
      {"no extension", ab, "setup", 1, {"A/Full"}},
      {"one flavor with both tags", {{"A", "", "WRBImportSupport,ZQPCImportSupport"}}, "x.wrb", 1, {"A/Core"}},
      {"no carrier", {{"B", "WRBImportSupport", ""}}, "a.cfg", -1, {}},
  };
  for (const Case& c : cases) {
    // Removes the manifests of the previous case, which would otherwise be loaded as well and
    // could supply a tag that this case lacks.
    std::filesystem::remove_all(dir_ / "manifests");
    AddProducts(c.products);
    ScopedDebugLog log;
    ASSERT_EQ(Open(), 0) << c.name;
    DrainUserLog();
    EXPECT_EQ(_KVXProdInfoZULSupport_SetConfigFiles(c.file), 0);
    // This first count loads the catalogue and does the search, so the messages drained after it
    // belong to the search.
    EXPECT_EQ(_KVXProdInfoZULSupport_GetCountProductIds(), c.count) << c.name;
    const std::vector<std::string> messages = DrainUserLog();
    EXPECT_EQ(Pairs(static_cast<int>(c.pairs.size())), c.pairs) << c.name;
    const bool missing = c.count < 0;
    EXPECT_EQ(Contains(messages, kMissingProducts), missing) << c.name;
    EXPECT_EQ(log.Content().find("Warning: Cannot find product with tag: ZQPCImportSupport") != std::string::npos,
              missing)
        << c.name;
    // A second count reads the pairs found, without searching or messages.
    EXPECT_EQ(_KVXProdInfoZULSupport_GetCountProductIds(), static_cast<int>(c.pairs.size())) << c.name;
    EXPECT_TRUE(DrainUserLog().empty());
    // The loop needs a new instance each time: the tags, the pairs and the loaded catalogue all
    // belong to the old one.
    _KVXCommon_Close();
  }
}

TEST_F(ZulSupportTest, IndexesAndCallOrder) {
  AddProducts({{"A", "ZQPCImportSupport", ""}});
  ASSERT_EQ(Open(), 0);
  // Nothing can be counted or read before a configuration file has been named.
  EXPECT_EQ(_KVXProdInfoZULSupport_GetCountProductIds(), -31);
  EXPECT_EQ(PairError(0), -31);
  EXPECT_EQ(_KVXProdInfoZULSupport_SetConfigFiles("a.cfg"), 0);
  {
    ScopedDebugLog log;
    EXPECT_EQ(PairError(0), -30);  // no search has run
    EXPECT_NE(log.Content().find("     Index parameter is invalid. Product count = 0"), std::string::npos);
  }
  {
    // The context names the outputs by their low 32 bits.
    ScopedDebugLog log;
    // The pointers are outputs that the failing call does not need to fill. Only their addresses
    // matter, since these appear in the log.
    KVX::ProductInfo* product = nullptr;
    KVX::FlavorInfo* flavor = nullptr;
    EXPECT_EQ(Guarded([&] { KVX::GetInstance().productInfoZULSupport.GetProductAndFlavorId(7, &product, &flavor); }),
              -30);
    const auto low = [](const void* p) {
      return std::to_string(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)));
    };
    EXPECT_NE(
        log.Content().find("Error in KVX::ProductInfoZULSupport::GetProductAndFlavorId. Index: 7; ProductInfo **: " +
                           low(&product) + "; FlavorInfo **: " + low(&flavor)),
        std::string::npos)
        << log.Content();
  }
  // The search loads the catalogue without _KVXProdInfoList_Open.
  EXPECT_EQ(_KVXProdInfoZULSupport_GetCountProductIds(), 1);
  // There is one pair, so 0 is the only valid index, and both neighbours are refused.
  EXPECT_EQ(PairError(-1), -30);
  EXPECT_EQ(PairError(1), -30);
  // A tag asked for later is searched for.
  EXPECT_EQ(_KVXProdInfoZULSupport_SetConfigFiles("b.wrb"), 0);
  // The .wrb file also needs the second tag, which no product carries, so the count is -1. The
  // pair found earlier for the first tag is kept and can still be read at index 0.
  EXPECT_EQ(_KVXProdInfoZULSupport_GetCountProductIds(), -1);
  EXPECT_EQ(Pairs(1), std::vector<std::string>{"A/Full"});

  // No file name withdraws the request, and the calls are back to -31 as at the start.
  EXPECT_EQ(_KVXProdInfoZULSupport_SetConfigFiles(nullptr), 0);
  EXPECT_EQ(_KVXProdInfoZULSupport_GetCountProductIds(), -31);
  EXPECT_EQ(_KVXProdInfoZULSupport_SetConfigFiles("a.cfg"), 0);
  EXPECT_EQ(_KVXProdInfoList_Open(), 0);  // a catalogue open forgets the tags
  EXPECT_EQ(_KVXProdInfoZULSupport_GetCountProductIds(), -31);
  EXPECT_EQ(PairError(0), -31);
}

TEST_F(ZulSupportTest, AFailedCatalogueLoadIsSearchedAgain) {
  // An empty manifest folder value fails the load.
  WriteFile(dir_ / "registry.reg",
            "Windows Registry Editor Version 5.00\r\n\r\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Morvane\\Common\\Installer\\KVX\\Manifests]\r\n\"Path\"=\"\"\r\n");
  ASSERT_EQ(Open(), 0);
  EXPECT_EQ(_KVXProdInfoZULSupport_SetConfigFiles("a.cfg"), 0);
  // The search has to load the catalogue first, so the code of that failed load is passed on.
  EXPECT_EQ(_KVXProdInfoZULSupport_GetCountProductIds(), -32);
  DrainUserLog();
  // Not "0 needed": the tag is still missing.
  EXPECT_EQ(_KVXProdInfoZULSupport_GetCountProductIds(), -1);
  EXPECT_TRUE(Contains(DrainUserLog(), kMissingProducts));
}

}  // namespace
