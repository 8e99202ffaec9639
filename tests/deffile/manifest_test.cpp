/*
 * Checks how a manifest's XML fills a ProductInfo and how its contents are matched against the
 * product definition it carries. Each test takes the document that ManifestXml makes, swaps pieces
 * of its text, and loads it through LoadManifestText or, for a lone definition,
 * LoadManifestOrDefinition. Fails catches what the load raises, so code 0 means the load went
 * through. The swaps are plain text matches, so the search strings here must keep the exact
 * wording and spacing of that document.
 */
#include <gtest/gtest.h>

#include "deffile/DefFileTestSupport.h"
#include "deffile/ProductInfo.h"
#include "deffile/SourceFixtures.h"
#include "toolbox/XmlFile.h"

using KvxTest::Fails;
using KvxTest::LoadManifestText;
using KvxTest::ManifestXml;
using namespace KVX;

namespace {

// Ends with the flavor tag it is swapped in for, so the provider lands just before the first
// flavor and the XML stays well formed. Its MSIName must have a matching ZULBaseProviderInfo in
// the manifest part, or the load fails with -40.
const char* const kProvider = R"(<ZULBaseProvider MSIName="zul.msi" setupIniSection="ZUL">
      <driverVersion property="DRV" min="1" max="2"/>
      <upgradeCode>{U}</upgradeCode>
      <ZULBaseProviderVersion>3</ZULBaseProviderVersion>
      <inputRoot>zsrc</inputRoot>
      <outputRoot>zout</outputRoot>
    </ZULBaseProvider>
    <flavor id="Full">)";

}  // namespace

TEST(Manifest, ReadsTheBuiltProductsInformation) {
  ProductInfo product;
  LoadManifestText(product,
                   ManifestXml("P1", {{"<flavor id=\"Full\">", kProvider},
                                      {"<flavorInfo id=\"Full\">",
                                       "<ZULBaseProviderInfo MSIName=\"other.msi\"><mediaCost>1</mediaCost>"
                                       "</ZULBaseProviderInfo><ZULBaseProviderInfo MSIName=\"ZUL.MSI\"><mediaCost>77"
                                       "</mediaCost></ZULBaseProviderInfo><flavorInfo id=\"Full\">"}}));
  EXPECT_EQ(product.productID, "P1");
  EXPECT_EQ(product.vornBuilderVersion, "5.1");
  // Stops the test on a wrong count, since the checks below index into the list.
  ASSERT_EQ(product.parts.Size(), 2);
  EXPECT_EQ(product.parts[0].productCode, "{P1-CORE}");
  EXPECT_EQ(product.parts[0].upgradeCode, "{P1-UPGRADE}");
  EXPECT_EQ(product.parts[1].partVersion, "1.2.4");
  EXPECT_EQ(product.parts[1].mediaCost, 2000u);
  EXPECT_EQ(product.parts[0].dependencies.Size(), 0);
  // The entry for other.msi is passed over and ZUL.MSI matches zul.msi in spite of its case, so
  // the cost is 77 and not 1.
  EXPECT_EQ(product.zulBaseProviders[0].mediaCost, 77u);
  EXPECT_EQ(product.flavors[0].mediaCost, 3145729u);
  EXPECT_EQ(product.flavors[1].mediaCost, 1048576u);
  EXPECT_STRNE(product.manifestPath.GetText(), "");
}

TEST(Manifest, AcceptsSchemaVersionsOfOneAndLetterCaseOfNames) {
  for (const char* version : {"1.0", "1.99.0.5"}) {
    ProductInfo product;
    EXPECT_EQ(Fails([&] {
                LoadManifestText(
                    product,
                    ManifestXml("P", {{"schemaVersion=\"1.0.0.0\"", std::string("schemaVersion=\"") + version + "\""},
                                      {"<corePart MSIName=\"core.msi\" productCode",
                                       "<corePart MSIName=\"CORE.MSI\" productCode"},
                                      {"<flavorInfo id=\"Full\">", "<flavorInfo id=\"FULL\">"}}));
              }).code,
              0)
        << version;
  }
}

TEST(Manifest, RefusesWhatDoesNotMatchTheDefinition) {
  // Search text that cuts the whole child part out of the manifest, leaving one part against the
  // definition's two. It has to equal the document's text to the last space.
  const std::string childPart = R"(<childPart MSIName="extra.msi" productCode="{P-EXTRA}">
      <upgradeCode>{P-UPGRADE2}</upgradeCode>
      <partVersion>1.2.4</partVersion>
      <mediaCost>2000</mediaCost>
    </childPart>)";
  // One document with one rule broken, the code it must raise and a fragment of the report.
  // Mismatched content gives -33, missing items or differing counts -40, a number that cannot be
  // read -13 and text that is not XML -20. The out-of-order row names index 0 for extra.msi
  // because the position counts child parts without the core part.
  struct Case {
    std::string xml;
    int code;
    const char* message;
  } cases[] = {
      {"<?xml version=\"1.0\"?><productDefinition schemaVersion=\"1.0\"/>", -33,
       "Product definition file doesn't contain manifest information."},
      {ManifestXml("P", {{"schemaVersion=\"1.0.0.0\"", "schemaVersion=\"2.0.0.0\""}}), -33,
       "XML file is not a manifest."},
      {ManifestXml("P", {{"schemaVersion=\"1.0.0.0\"", "schemaVersion=\"0.9\""}}), -33, "XML file is not a manifest."},
      {ManifestXml("P", {{"schemaVersion=\"1.0.0.0\"", ""}}), -33, "XML file is not a manifest."},
      {ManifestXml("P", {{"schemaVersion=\"1.0.0.0\"", "schemaVersion=\"one\""}}), -33, "XML file is not a manifest."},
      {"<?xml version=\"1.0\"?><other schemaVersion=\"1.0\"/>", -33, "XML file is not a manifest."},
      {"not xml at all", -20, "Failed to load XML file."},
      {ManifestXml("P", {{childPart, ""}}), -40,
       "Product 'P Name' has a different number of parts in product definition (2) vs. manifest (1)."},
      {ManifestXml("P",
                   {{"<childPart MSIName=\"extra.msi\" productCode", "<childPart MSIName=\"other.msi\" productCode"}}),
       -33,
       "Product 'P Name' has parts listed out of order! Expected part 'extra.msi' at index 0; found part 'other.msi'."},
      {ManifestXml("P", {{"<corePart MSIName=\"core.msi\" productCode", "<corePart MSIName=\"c2.msi\" productCode"}}),
       -33, "Product definition core part: 'core.msi'; manifest core part: 'c2.msi'."},
      {ManifestXml("P", {{"<flavorInfo id=\"Full\">", "<flavorInfo id=\"Core\">"}}), -33,
       "Product 'P Name' has flavors listed out of order! Expected flavor 'Full' at index 0; found flavor 'Core'."},
      {ManifestXml("P", {{"<flavorInfo id=\"Core\"><mediaCost>1048576</mediaCost></flavorInfo>", ""}}), -40,
       "Product 'P Name' has a different number of flavors in product definition (2) vs. manifest (1)."},
      {ManifestXml("P", {{"<flavor id=\"Full\">", kProvider}}), -40, "ZULBaseProviderInfo"},
      {ManifestXml("P", {{"<mediaCost>1000</mediaCost>", "<mediaCost>1000</mediaCost><dependencies/>"}}), -40,
       "partDependency"},
      {ManifestXml("P", {{"<mediaCost>1000</mediaCost>", "<mediaCost>lots</mediaCost>"}}), -13, ""},
      {ManifestXml("P", {{"<upgradeCode>{P-UPGRADE}</upgradeCode>", ""}}), -40, "upgradeCode"},
  };
  for (const Case& c : cases) {
    // A fresh object for each row keeps a half-read product from one refusal out of the next.
    ProductInfo product;
    auto failure = Fails([&] { LoadManifestText(product, c.xml); });
    EXPECT_EQ(failure.code, c.code) << c.xml;
    EXPECT_TRUE(failure.Mentions(c.message)) << failure.report;
  }
}

// An input root names where the product's files are inside its own folder:
// a manifest whose file-system root reaches elsewhere is refused as an
// output root is; depot paths and relative folders pass.
TEST(Manifest, InputRootsStayInTheProductsFolder) {
  // The tag without productCode is the definition's; the manifest's own core part carries that
  // attribute, so only the definition is edited.
  const std::string coreRoot = "<corePart MSIName=\"core.msi\"><inputRoot>bin</inputRoot>";
  auto core = [&](const std::string& root) {
    return ManifestXml("P", {{coreRoot, "<corePart MSIName=\"core.msi\">" + root}});
  };
  auto provider = [&](const std::string& root) {
    std::string zul = kProvider;
    // 27 is the length of the searched element: 11 for the opening tag, 4 for zsrc and 12 for the
    // closing tag.
    zul.replace(zul.find("<inputRoot>zsrc</inputRoot>"), 27, root);
    return ManifestXml("P", {{"<flavor id=\"Full\">", zul},
                             {"<flavorInfo id=\"Full\">",
                              "<ZULBaseProviderInfo MSIName=\"zul.msi\"><mediaCost>1</mediaCost></ZULBaseProviderInfo>"
                              "<flavorInfo id=\"Full\">"}});
  };
  struct Case {
    std::string xml;
    const char* refused;  // the path named in the message; null: accepted
  } cases[] = {
      {core("<inputRoot>Z:\\etc</inputRoot>"), "Z:\\etc\\"},
      {core("<inputRoot>\\\\server\\share\\bin</inputRoot>"), "\\\\server\\share\\bin\\"},
      {core("<inputRoot>..\\..\\</inputRoot>"), "..\\..\\"},
      {core("<inputRoot>bin\\..\\..\\other</inputRoot>"), "..\\other\\"},
      {provider("<inputRoot>D:\\zsrc</inputRoot>"), "D:\\zsrc\\"},
      {provider("<inputRoot>..\\zsrc</inputRoot>"), "..\\zsrc\\"},
      {core("<inputRoot>bin\\sub</inputRoot>"), nullptr},
      {core("<inputRoot></inputRoot>"), nullptr},
      {core("<inputRoot pathType=\"P4\">//depot/p/bin/...</inputRoot>"), nullptr},
      {provider("<inputRoot>zsrc\\x</inputRoot>"), nullptr},
  };
  for (const Case& c : cases) {
    ProductInfo product;
    auto failure = Fails([&] { LoadManifestText(product, c.xml); });
    if (!c.refused) {
      EXPECT_EQ(failure.code, 0) << failure.report;
      continue;
    }
    EXPECT_EQ(failure.code, -33) << c.refused;
    EXPECT_TRUE(failure.Mentions(std::string("Product 'P Name' has a path that is absolute or leaves its folder: ") +
                                 c.refused))
        << failure.report;
  }
  // A product definition of the builder's own (the developer part's) keeps
  // the absolute folder it was built in.
  KvxTest::TempDir dir;
  std::string text = core("<inputRoot>Z:\\build\\temp\\dp</inputRoot>");
  // Cuts the definition element out of the combined document. The end is searched after the front
  // is gone, so its offset fits the shortened text, and 20 is the length of the closing tag.
  text = text.substr(text.find("<productDefinition"));
  text = text.substr(0, text.find("</productDefinition>") + 20);
  KvxTest::WriteFile(dir / "d.xml", text);
  ProductInfo definition;
  VornToolbox::XmlReader reader;
  EXPECT_EQ(Fails([&] { definition.LoadManifestOrDefinition(reader, dir.Win("d.xml").c_str()); }).code, 0);
  EXPECT_STREQ(definition.parts[0].inputRoot.GetText(), "Z:\\build\\temp\\dp\\");
}
