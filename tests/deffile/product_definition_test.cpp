/*
 * Exercises the XML form of a ProductInfo in both directions, reading with ReadFromXml and writing
 * with SaveProductDefinition. Reader cases take the kBase text, let Definition turn it into a
 * variant and pass it through a temporary file in ReadDefinition. Writer cases start from the
 * product that FillRich builds, save it, then look at the decoded UTF-16 text or load the file
 * again with LoadSaved. Flavor selections hold pointers into the product's own part and provider
 * lists, so those lists are filled before the flavors. Refusals are caught with Fails and compared
 * by error code and a fragment of the report.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>

#include "deffile/DefFileTestSupport.h"
#include "deffile/ProductInfo.h"
#include "platform/CodePage.h"
#include "toolbox/XmlFile.h"
#include "toolbox/XmlFileItem.h"

using KvxTest::Fails;
using namespace KVX;
using SP = VornToolbox::StrictPath;

namespace {

// A small valid definition; each case replaces one marked piece.
const char* const kBase = R"(<?xml version="1.0" encoding="UTF-8"?>
<productDefinition pdfVersion="1.0">
  <name language="1033">P</name>
  <description language="1033">D</description>
  <parts>
    <corePart MSIName="core.msi">
      <inputRoot>src</inputRoot>
      <outputRoot>out</outputRoot>
      @FILES@
    </corePart>
    @CHILD@
  </parts>
  @PROVIDER@
  <flavor id="F">
    <name language="1033">F</name>
    <description language="1033">FD</description>
    <EULA>lic</EULA>
    @FLAVOR@
  </flavor>
  @FLAVOR2@
</productDefinition>
)";

// Builds a variant of kBase by applying the pieces in order, each to the first match only. A key
// may be a marker or any literal stretch of the text, such as a whole inputRoot element. Because
// the text is searched again for each piece, a later piece can also match what an earlier one
// inserted.
std::string Definition(std::initializer_list<std::pair<const char*, std::string>> pieces) {
  std::string text = kBase;
  for (const auto& [marker, value] : pieces) {
    const size_t at = text.find(marker);
    // A key that is not found is skipped silently, so a mistyped one leaves the text as it was,
    // and a refusal case then fails because nothing was refused.
    if (at != std::string::npos) text.replace(at, std::strlen(marker), value);
  }
  // Markers that no piece used must go, or they would stay in the document as stray text. The
  // closing @ keeps @FLAVOR@ from matching inside @FLAVOR2@.
  for (const char* marker : {"@FILES@", "@CHILD@", "@PROVIDER@", "@FLAVOR@", "@FLAVOR2@"}) {
    const size_t at = text.find(marker);
    if (at != std::string::npos) text.replace(at, std::strlen(marker), "");
  }
  return text;
}

// Loads the text as a document and reads it into product.
void ReadDefinition(const std::string& text, ProductInfo& product) {
  // Declared before the XmlFile, so the folder object outlives the document that was loaded from
  // it. An error from Load or ReadFromXml leaves through here to the caller, which is what the
  // Fails cases rely on.
  KvxTest::TempDir dir;
  KvxTest::WriteFile(dir / "def.xml", text);
  VornToolbox::XmlFile file(1252);
  file.Load(dir.Win("def.xml").c_str(), nullptr);
  product.ReadFromXml(file.rootItem);
}

// Takes a Windows-style path to a file that is already on disk, so the bytes the writer produced
// are read back untouched.
void LoadSaved(const std::string& winPath, ProductInfo& product) {
  VornToolbox::XmlFile file(1252);
  file.Load(winPath.c_str(), nullptr);
  product.ReadFromXml(file.rootItem);
}

// The section name is an attribute here, while the writer emits it as a setupIniSection element.
// The reader has to take both: this text covers the attribute and the round trip covers the
// element.
const char* const kProvider = R"(<ZULBaseProvider MSIName="zul.msi" setupIniSection="ZUL">
    <driverVersion property="DRV" min="1" max="2"/>
    <upgradeCode>{U}</upgradeCode>
    <ZULBaseProviderVersion>3</ZULBaseProviderVersion>
    <inputRoot>zsrc</inputRoot>
    <outputRoot>zout</outputRoot>
  </ZULBaseProvider>)";

}  // namespace

// Each document carries one violation, and the reader must answer with the expected code and text.
// Names are compared without case, so a.dll and A.DLL collide, and the report shows the second
// spelling. A wildcard such as *.dll is no duplicate of a.dll. A repeated part selection is
// reported as core.msi, the spelling of the part itself, although the second selection says
// Core.msi.
TEST(ProductDefinition, RefusesWhatTheGrammarForbids) {
  struct Case {
    // Usually built with Definition. The case with two parts elements edits kBase directly, so its
    // markers remain in the text, and it is expected to fail on the element count.
    std::string xml;
    int code;
    // A fragment to be found in the report, not the whole of it. Paths appear there in normalised
    // form: for the folder a\..\..\x, the first .. cancels a, the second stays in front, and the
    // directory kind adds a backslash, which gives ..\x\.
    const char* message;
  } cases[] = {
      {std::string(kBase).replace(
           std::string(kBase).find("<parts>"), 0,
           "<parts><corePart MSIName=\"x.msi\"><inputRoot>a</inputRoot><outputRoot>b</outputRoot></corePart></parts>"),
       -40, "NumItems=2 MinSize=1 MaxSize=1"},
      {Definition({{"@CHILD@",
                    "<childPart MSIName=\"CORE.MSI\"><inputRoot>a</inputRoot><outputRoot>b</outputRoot></childPart>"}}),
       -33, "Product 'P' has the same part listed twice: CORE.MSI"},
      {Definition({{"<corePart MSIName=\"core.msi\">", "<corePart MSIName=\"core.msi\" platform=\"win64exclusive\">"}}),
       -40, "Invalid platform enum value"},
      {Definition({{"@FILES@", "<file>a.dll</file><file>*.dll</file><file>A.DLL</file>"}}), -33,
       "Part 'core.msi' has file listed twice: A.DLL"},
      {Definition({{"@FLAVOR2@",
                    "<flavor id=\"f\"><name language=\"1033\">G</name><description "
                    "language=\"1033\">x</description><EULA>lic</EULA></flavor>"}}),
       -33, "Product 'P' has the same flavor listed twice: f"},
      {Definition({{"@FLAVOR@", "<flavorProperty>PROP</flavorProperty>"}}), -40, "the attribute could not be found"},
      {Definition({{"@FLAVOR@", "<flavorProperty value=\"\">PROP</flavorProperty>"}}), -33,
       "flavorProperty element value attribute does not have a value."},
      {Definition({{"<EULA>lic</EULA>", "<EULA>lic</EULA><EULA>LIC</EULA>"}}), -33,
       "Product 'P', flavor 'F', has EULA listed twice: LIC"},
      {Definition({{"@FLAVOR@", "<partSelection MSIName=\"x.msi\"/>"}}), -33,
       "Part list 'productDefinition.flavor.partSelection' has invalid part name: x.msi"},
      {Definition({{"@FLAVOR@", "<partSelection MSIName=\"core.msi\"/><partSelection MSIName=\"Core.msi\"/>"}}), -33,
       "Part list 'productDefinition.flavor' has part listed twice: core.msi"},
      {Definition({{"@FLAVOR@", "<partSelection MSIName=\"core.msi\" defaultFeatureState=\"on\"/>"}}), -40,
       "Invalid feature state string 'on'; valid strings are 'absent', 'local', 'default'"},
      {Definition({{"@FLAVOR@", "<ZULBaseProviderSelection MSIName=\"zul.msi\"/>"}}), -40,
       "Invalid index -1 passed to ZUL baseline provider list (list size is 0)"},
      {Definition({{"@PROVIDER@", std::string(kProvider) + kProvider}}), -33,
       "Product 'P' has the same zul baseline provider listed twice: zul.msi"},
      {Definition({{"@FLAVOR@",
                    "<setup.ini><section name=\"S\"><item name=\"k\">1</item><item "
                    "name=\"K\">2</item></section></setup.ini>"}}),
       -33, "Product 'P', flavor 'F', has setupIni item listed twice: [S]K"},
      {Definition({{"@FLAVOR@",
                    "<setup.ini><section name=\"S\"><item name=\"k\">1</item></section><section "
                    "name=\"s\"><item name=\"k\">1</item></section></setup.ini>"}}),
       -33, "Product 'P', flavor 'F', has setupIni section listed twice: s"},
      {Definition({{"@FLAVOR@", "<setup.ini><section name=\"S\"/></setup.ini>"}}), -40, "NumItems=0 MinSize=1"},
      {Definition({{"@FLAVOR@",
                    "<OSRestriction><OSVersion OSFamily=\"NT\" min=\"5\" max=\"6\"/><OSVersion OSFamily=\"nt\" "
                    "min=\"5\" max=\"6\"/></OSRestriction>"}}),
       -33, "Product 'P', flavor 'F', has OS Restriction Family section listed twice: nt"},
      {Definition(
           {{"<name language=\"1033\">P</name>", "<name language=\"1033\">P</name><name language=\"1033\">Q</name>"}}),
       -33, "String list 'productDefinition.name' has duplicate langid: 1033"},
      {Definition({{"<name language=\"1033\">P</name>", "<name language=\"abc\">P</name>"}}), -13,
       "String 'abc' could not be converted to LANGID."},
      {Definition({{"<inputRoot>src</inputRoot>", "<inputRoot pathType=\"Perforce\">src</inputRoot>"}}), -40,
       "Invalid input path type 'Perforce' in file. Value is: src"},
      {Definition({{"<inputRoot>src</inputRoot>", "<inputRoot p4Port=\"srv:1666\">src</inputRoot>"}}), -33,
       "For <inputRoot ...>src -- attribute p4Port or p4ClientSpec used, but pathType is not P4 type!"},
      // Paths that must stay inside their folder.
      {Definition({{"<outputRoot>out</outputRoot>", "<outputRoot>C:\\out</outputRoot>"}}), -33,
       "Product 'P' has a path that is absolute or leaves its folder: C:\\out\\"},
      {Definition({{"<outputRoot>out</outputRoot>", "<outputRoot>a\\..\\..\\x</outputRoot>"}}), -33,
       "Product 'P' has a path that is absolute or leaves its folder: ..\\x\\"},
      {Definition({{"@FILES@", "<file>..\\secret.txt</file>"}}), -33,
       "Product 'P' has a path that is absolute or leaves its folder: ..\\secret.txt"},
      {Definition({{"@FILES@", "<file>\\\\server\\share\\x</file>"}}), -33,
       "Product 'P' has a path that is absolute or leaves its folder: \\\\server\\share\\x"},
  };
  for (const Case& c : cases) {
    // A fresh product for each case, since a read that fails halfway may already have filled some
    // lists, and leftovers could cause false duplicates in the next case.
    ProductInfo product;
    auto f = Fails([&] { ReadDefinition(c.xml, product); });
    EXPECT_EQ(f.code, c.code) << c.message;
    EXPECT_TRUE(f.Mentions(c.message)) << c.message << "\n" << f.report;
  }
}

// The counterpart of the refusals: input that looks close to an error but has to be read, together
// with the values it must lead to. The checks below rely on the core part being at index 0 and the
// child part at index 1.
TEST(ProductDefinition, AcceptsTheLenientForms) {
  ProductInfo product;
  ReadDefinition(
      Definition(
          {{"<inputRoot>src</inputRoot>", "<inputRoot pathType=\"p4\" p4Port=\"srv:1666\">//depot/src/...</inputRoot>"},
           {"@CHILD@",
            "<childPart MSIName=\"child.msi\"><inputRoot p4Port=\"\" "
            "isDirectory=\"false\">c</inputRoot><outputRoot>a\\..\\c</outputRoot></childPart>"},
           {"@PROVIDER@", kProvider},
           {"<EULA>lic</EULA>",
            "<EULA>lic</EULA><EULA OEMLicense=\"1031\">oem.rtf</EULA><EULA OEMLicense=\"1031\">oem.rtf</EULA>"},
           {"@FLAVOR@",
            "<partSelection MSIName=\"CHILD.msi\"><featureSubset>ignored</featureSubset><featureSubset "
            "state=\"LOCAL\">Tools</featureSubset></partSelection>"
            "<ZULBaseProviderSelection MSIName=\"ZUL.MSI\"/>"
            "<setup.ini><section name=\"A\"><item name=\"k\">1</item></section><section name=\"B\"><item "
            "name=\"k\">2</item></section></setup.ini>"}}),
      product);
  // The path type was written as p4, so its case does not matter, whereas the unknown type
  // Perforce is refused above.
  EXPECT_TRUE(product.parts[0].inputRoot.IsP4());
  EXPECT_EQ(product.parts[0].inputRoot.p4Port, "srv:1666");
  // The child's input root says isDirectory="false" and still ends up as a directory. Its empty
  // p4Port is accepted on a path that is not P4; only a port with a value is refused there.
  EXPECT_EQ(product.parts[1].inputRoot.GetAttributes() & SP::KindMask, SP::KindDirectory);
  // a\..\c is reduced to c because the .. stays within the folder, and the directory kind adds the
  // trailing backslash.
  EXPECT_STREQ(product.parts[1].outputRoot.GetText(), "c\\");
  EXPECT_EQ(product.zulBaseProviders[0].setupIniSection, "ZUL");
  const FlavorInfo& flavor = product.flavors[0];
  // The definition has no visibleForDeployment element, and a flavor without one is hidden.
  EXPECT_FALSE(flavor.visibleForDeployment);
  // There is no flavorProperty element either, so this is the default value and not something that
  // was read.
  EXPECT_EQ(flavor.flavorPropertyValue, "1");
  ASSERT_EQ(flavor.partSelections.Size(), 1);
  // Compares addresses: the selection must point at the element in this product's list, found
  // although it was written CHILD.msi.
  EXPECT_EQ(flavor.partSelections[0].part, &product.parts[1]);
  // Two subsets were given, but the one without a state attribute is dropped, so Tools is left at
  // index 0.
  ASSERT_EQ(flavor.partSelections[0].featureSubsets.size(), 1u);
  EXPECT_EQ(flavor.partSelections[0].featureSubsets[0].state, FeatureState::local);
  // One plain EULA plus two identical OEM ones. The duplicate check that refuses lic and LIC does
  // not apply to OEM licences.
  EXPECT_EQ(flavor.eulas.size(), 3u);
  EXPECT_EQ(flavor.zulBaseSelections[0].provider, &product.zulBaseProviders[0]);
  // Both sections have an item k. Items must be unique within their section, not across the
  // flavor.
  EXPECT_EQ(flavor.setupIniSections.size(), 2u);
}

// The document is opened with code page 1252, yet a text tagged with language 1049 must come out
// in 1251. The language of each text decides its code page, not the one given for the file.
TEST(ProductDefinition, PerLanguageTextsUseTheirCodePage) {
  ProductInfo product;
  ReadDefinition(
      Definition({{"<name language=\"1033\">P</name>",
                   "<name language=\"1033\">P</name><name language=\"1049\">\xD0\x9F\xD1\x80\xD0\xBE</name>"}}),
      product);
  // GetName looks up the language when it is called, so it can be switched after reading without
  // loading again.
  product.displayLanguage = 1049;
  EXPECT_EQ(product.GetName(), Win::FromUtf8("\xD0\x9F\xD1\x80\xD0\xBE", 1251));
  product.displayLanguage = 1041;  // neither listed nor 9: the first
  EXPECT_EQ(product.GetName(), "P");
}

namespace {

// Fills a product with a value for nearly everything the writer can emit, so that a lost field
// shows up in the round trip. It expects a fresh product: selections and EULAs are appended, so a
// second call on the same product would double them. The spoiling cases further down depend on the
// indexes and names chosen here.
void FillRich(ProductInfo& p) {
  p.pdfVersion = "2.1";
  p.disableDeployment = true;
  p.SetName("Product", 1033);
  p.SetName("Produkt", 1031);
  p.SetDescription("Desc", 1033);
  // The parts come first because the flavor selections below store the addresses of these
  // elements.
  p.parts.Resize(2);
  for (int i = 0; i < 2; ++i) {
    Part& part = p.parts[i];
    part.owner = &p.parts;
    // Index 0 is the core part and index 1 the child. The reader accepts exactly one core part,
    // and the writer refuses a second one.
    part.isCore = i == 0;
    part.MSIName.Assign(i ? "child.msi" : "core.msi", SP::KindFile);
    // The core part stays Neutral on purpose: that value must not appear in the saved text, while
    // the child's Win64Exclusive must.
    part.platform = i ? Platform::Win64Exclusive : Platform::Neutral;
    part.outputRoot.Assign(i ? "bin\\child" : "bin", SP::KindDirectory);
    part.xfmLanguageFiles.Set("core1031.mst", 1031);
    part.dbLanguageFiles.Set("core1033.msi", 1033);
    part.files = {SP("*.dll", SP::AllowWildcards), SP("doc\\readme.txt", SP::AllowWildcards)};
  }
  p.parts[0].inputRoot.Assign("C:\\src\\core", SP::KindDirectory);
  // The P4 flag has to go with the port and client spec set below, since the reader refuses those
  // attributes on a path of another type.
  p.parts[1].inputRoot.Assign("//depot/child/...", SP::P4Path | SP::KindDirectory);
  p.parts[1].inputRoot.SetP4Port("srv:1666");
  p.parts[1].inputRoot.SetP4ClientSpec("ws");
  p.zulBaseProviders.Resize(1);
  ZulBaseProvider& z = p.zulBaseProviders[0];
  z.owner = &p.zulBaseProviders;
  z.MSIName.Assign("zul.msi", SP::KindFile);
  z.setupIniSection = "ZUL";
  z.driverVersion = {"DRV", "1.0", "2.0", "1.5;1.6"};
  // Leaves the versions list empty, in contrast to the driver version above, so both forms are
  // written.
  z.secondaryDriverVersion = {"DRV2", "3", "4"};
  z.upgradeCode = "{UP}";
  z.zulBaseProviderVersion = "7";
  z.inputRoot.Assign("zsrc", SP::KindDirectory);
  z.outputRoot.Assign("zout", SP::KindDirectory);
  z.xfmLanguageFiles.Set("z.mst", 1033);
  z.files = {SP("z.dat", SP::AllowWildcards)};
  p.flavors.Resize(2);
  for (int i = 0; i < 2; ++i) {
    FlavorInfo& f = p.flavors[i];
    f.owner = &p.flavors;
    f.id = i ? "Lite" : "Full";
    f.SetName(i ? "Lite" : "Full", 1033);
    f.SetDescription("flavor", 1033);
  }
  // Only the first flavor gets details. Lite keeps its id, name and description, which lets the
  // round trip show what the writer does with unset values.
  FlavorInfo& f = p.flavors[0];
  f.visibleForDeployment = true;
  f.flavorPropertyName = "FULL";
  f.flavorPropertyValue = "yes";
  f.coreFeatureSubsetDepTarget = "Core";
  PartSelection selection(&p.parts[0]);
  selection.defaultState = FeatureState::absent;
  selection.AddFeatureSubset("Tools", FeatureState::local);
  // Features are a separate list from the feature subsets, and this one carries the default state
  // explicitly so that it has to survive saving too.
  selection.features.push_back({"Help", FeatureState::default_});
  f.partSelections.items.push_back(selection);
  // The second selection has no states at all, so the writer meets both a full and an empty one.
  f.partSelections.items.emplace_back(&p.parts[1]);
  f.zulBaseSelections.items.emplace_back(&z);
  EULAInfo eula;
  eula.id = "Standard";
  f.eulas.push_back(eula);
  // Appended after the standard EULA, so the OEM licence is at index 1 in the checks below.
  f.AddOEMLicense("lic\\oem.rtf", 1031);
  f.setupIniSections = {{"Startup", {{"Run", "setup.exe"}, {"Wait", "1"}}}, {"Other", {{"A", "b"}}}};
  f.osRestrictions = {{"NT", "5.1", "10.0"}, {"Win9x", "4.0", "4.9"}};
  f.osRestrictionMessage.Set("Not on this system", 1033);
  f.extraFlavorInfo = {"x=1", "y=2"};
  f.beautification = {"UPDATE `Property` SET `Value`='1'", "DELETE FROM `Foo`"};
}

// Compares languages as well as strings, because a text filed under the wrong language would go
// unnoticed if only the strings were checked.
void ExpectSameMap(const LanguageStringMap& a, const LanguageStringMap& b) {
  EXPECT_EQ(a.languages, b.languages);
  EXPECT_EQ(a.strings, b.strings);
}

// The text must match exactly, including case and trailing backslash. Of the attributes only the
// bits in TypeMask count, so a difference in other flags is not reported.
void ExpectSamePath(const SP& a, const SP& b) {
  EXPECT_STREQ(a.GetText(), b.GetText());
  EXPECT_EQ(a.GetAttributes() & SP::TypeMask, b.GetAttributes() & SP::TypeMask) << a.GetText();
}

}  // namespace

// Saves the rich product, checks encoding, line ends and element order in the raw file, then reads
// it back and compares field by field. The raw checks matter because a reader and writer that
// share a mistake would still agree with each other.
TEST(ProductDefinition, RichDefinitionRoundTrips) {
  KvxTest::TempDir dir;
  ProductInfo written;
  FillRich(written);
  written.SaveProductDefinition(dir.Win("DevPartDef.xml").c_str());

  const std::string bytes = KvxTest::ReadFile(dir / "DevPartDef.xml");
  ASSERT_GE(bytes.size(), 2u);
  // Accepts UTF-16 in either byte order but insists on a byte order mark: FF FE means little
  // endian, FE FF big endian.
  const bool little = bytes[0] == '\xFF' && bytes[1] == '\xFE';
  ASSERT_TRUE(little || (bytes[0] == '\xFE' && bytes[1] == '\xFF'));
  std::u16string wide;
  // Starts behind the two bytes of the mark, and i + 1 keeps an odd last byte from being read past
  // the end. In little endian the bytes 3C 00 give 0x003C, the character <. The uint8_t casts stop
  // bytes above 7F from being sign-extended into the other half.
  for (size_t i = 2; i + 1 < bytes.size(); i += 2)
    wide.push_back(little ? char16_t(uint8_t(bytes[i]) | uint8_t(bytes[i + 1]) << 8)
                          : char16_t(uint8_t(bytes[i]) << 8 | uint8_t(bytes[i + 1])));
  const std::string text = Win::Utf16ToUtf8(wide);
  EXPECT_NE(text.find("\r\n"), std::string::npos);
  // Checks that the second line break is CRLF as well. If the first \r\n is at 38, the search
  // resumes at 40; should the next \n be at 60, then the next \r\n must be at 59. A bare \n would
  // make the two positions differ.
  EXPECT_EQ(text.find("\n", text.find("\r\n") + 2) - 1, text.find("\r\n", text.find("\r\n") + 2));
  // Finds each piece at or after the start of the previous match, so a name such as <inputRoot can
  // be listed again for a later element. A failed ASSERT leaves only this lambda, and the test
  // itself goes on.
  auto inOrder = [&](std::initializer_list<const char*> pieces) {
    size_t at = 0;
    for (const char* piece : pieces) {
      const size_t next = text.find(piece, at);
      ASSERT_NE(next, std::string::npos) << piece << "\n" << text;
      at = next;
    }
  };
  // The DOM keeps attributes in its own order; the elements keep ours.
  const std::string rootTag =
      text.substr(text.find("<productDefinition"), text.find("<name") - text.find("<productDefinition"));
  for (const char* attribute : {"pdfVersion=\"2.1\"", "disableDeployment=\"true\"", "xmlns=\"ZqDeployment\"",
                                "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"",
                                "xsi:schemaLocation=\"ZqDeployment ProductDefinition.xsd\""})
    EXPECT_NE(rootTag.find(attribute), std::string::npos) << attribute;
  inOrder({"<name",
           "<description",
           "<parts>",
           "<corePart",
           "<inputRoot",
           "<outputRoot",
           "<langFile",
           "type=\"Db\"",
           "<file>",
           "<childPart",
           "platform=\"Win64Exclusive\"",
           "pathType=\"P4\"",
           "</parts>",
           "<ZULBaseProvider",
           "<setupIniSection",
           "<driverVersion",
           "<secondaryDriverVersion",
           "<upgradeCode",
           "<ZULBaseProviderVersion",
           "<inputRoot",
           "<flavor",
           "<visibleForDeployment>true",
           "<flavorProperty",
           "<coreFeatureSubsetDepTarget",
           "<partSelection",
           "<ZULBaseProviderSelection",
           "<EULA",
           "OEMLicense=\"1031\"",
           "<setup.ini",
           "<OSRestriction",
           "<OSRestrictionMessage",
           "<extraFlavorInfo",
           "<beautification",
           "<SQLStatement",
           "id=\"Lite\"",
           "<visibleForDeployment>false",
           "<EULA>None</EULA>"});
  // Neutral is the default and is expressed by leaving the attribute out.
  EXPECT_EQ(text.find("platform=\"Neutral\""), std::string::npos);

  ProductInfo read;
  LoadSaved(dir.Win("DevPartDef.xml"), read);
  EXPECT_EQ(read.pdfVersion, written.pdfVersion);
  EXPECT_TRUE(read.disableDeployment);
  ExpectSameMap(read.name, written.name);
  ExpectSameMap(read.description, written.description);
  ASSERT_EQ(read.parts.Size(), 2);
  for (int i = 0; i < 2; ++i) {
    const Part &a = read.parts[i], &b = written.parts[i];
    EXPECT_EQ(a.isCore, b.isCore);
    ExpectSamePath(a.MSIName, b.MSIName);
    EXPECT_EQ(a.platform, b.platform);
    ExpectSamePath(a.inputRoot, b.inputRoot);
    EXPECT_EQ(a.inputRoot.p4Port, b.inputRoot.p4Port);
    EXPECT_EQ(a.inputRoot.p4ClientSpec, b.inputRoot.p4ClientSpec);
    ExpectSamePath(a.outputRoot, b.outputRoot);
    ExpectSameMap(a.xfmLanguageFiles, b.xfmLanguageFiles);
    ExpectSameMap(a.dbLanguageFiles, b.dbLanguageFiles);
    ASSERT_EQ(a.files.size(), b.files.size());
    for (size_t k = 0; k < a.files.size(); ++k) ExpectSamePath(a.files[k], b.files[k]);
    // The owner must be the list of the product that was read; a link back to the written product
    // would dangle once that one is gone.
    EXPECT_EQ(a.owner, &read.parts);
  }
  const ZulBaseProvider &za = read.zulBaseProviders[0], &zb = written.zulBaseProviders[0];
  ExpectSamePath(za.MSIName, zb.MSIName);
  EXPECT_EQ(za.setupIniSection, zb.setupIniSection);
  // Joins the four fields to compare them at once: DRV, 1.0, 2.0 and 1.5;1.6 run together into the
  // expected text.
  EXPECT_EQ(za.driverVersion.property + za.driverVersion.min + za.driverVersion.max + za.driverVersion.versions,
            "DRV1.02.01.5;1.6");
  EXPECT_EQ(za.secondaryDriverVersion.property + za.secondaryDriverVersion.min + za.secondaryDriverVersion.max,
            "DRV234");
  EXPECT_EQ(za.upgradeCode, zb.upgradeCode);
  EXPECT_EQ(za.zulBaseProviderVersion, zb.zulBaseProviderVersion);
  ExpectSamePath(za.inputRoot, zb.inputRoot);
  ExpectSamePath(za.outputRoot, zb.outputRoot);
  ExpectSameMap(za.xfmLanguageFiles, zb.xfmLanguageFiles);
  ASSERT_EQ(za.files.size(), 1u);
  ASSERT_EQ(read.flavors.Size(), 2);
  const FlavorInfo &fa = read.flavors[0], &fb = written.flavors[0];
  EXPECT_EQ(fa.id, fb.id);
  ExpectSameMap(fa.name, fb.name);
  ExpectSameMap(fa.description, fb.description);
  EXPECT_TRUE(fa.visibleForDeployment);
  EXPECT_EQ(fa.flavorPropertyName, "FULL");
  EXPECT_EQ(fa.flavorPropertyValue, "yes");
  EXPECT_EQ(fa.coreFeatureSubsetDepTarget, "Core");
  ASSERT_EQ(fa.partSelections.Size(), 2);
  // Selections are saved by name and resolved again on reading, so the pointer has to lead into
  // read.parts and not into written.parts.
  EXPECT_EQ(fa.partSelections[0].part, &read.parts[0]);
  EXPECT_EQ(fa.partSelections[0].defaultState, FeatureState::absent);
  EXPECT_EQ(fa.partSelections[0].featureSubsets, fb.partSelections[0].featureSubsets);
  EXPECT_EQ(fa.partSelections[0].features, fb.partSelections[0].features);
  EXPECT_EQ(fa.partSelections[1].part, &read.parts[1]);
  ASSERT_EQ(fa.zulBaseSelections.Size(), 1);
  EXPECT_EQ(fa.zulBaseSelections[0].provider, &read.zulBaseProviders[0]);
  ASSERT_EQ(fa.eulas.size(), 2u);
  EXPECT_FALSE(fa.eulas[0].isOEM);
  EXPECT_EQ(fa.eulas[0].id, "Standard");
  EXPECT_TRUE(fa.eulas[1].isOEM);
  EXPECT_EQ(fa.eulas[1].language, 1031);
  ExpectSamePath(fa.eulas[1].oemLicense, fb.eulas[1].oemLicense);
  EXPECT_EQ(fa.setupIniSections, fb.setupIniSections);
  EXPECT_EQ(fa.osRestrictions, fb.osRestrictions);
  ExpectSameMap(fa.osRestrictionMessage, fb.osRestrictionMessage);
  EXPECT_EQ(fa.extraFlavorInfo, fb.extraFlavorInfo);
  EXPECT_EQ(fa.beautification, fb.beautification);
  // The flavor without licences was written with "None".
  ASSERT_EQ(read.flavors[1].eulas.size(), 1u);
  // Reading is not an exact inverse here: a flavor saved with no EULA comes back with one entry
  // whose id is None.
  EXPECT_EQ(read.flavors[1].eulas[0].id, "None");
  EXPECT_EQ(read.flavors[1].partSelections.Size(), 0);
}

// The writer applies the reader's rules before it touches the target, so a product that could not
// be loaded again never replaces a good file.
TEST(ProductDefinition, WhatTheReaderWouldRefuseIsNeverWritten) {
  KvxTest::TempDir dir;
  const std::string target = dir.Win("DevPartDef.xml");
  // Stands for an earlier save. Its content must survive each failed attempt below.
  KvxTest::WriteFile(dir / "DevPartDef.xml", "previous");
  struct Case {
    // Breaks one rule in a product fresh from FillRich. For example, renaming the second flavor to
    // FULL collides with the existing Full, because ids are compared without case.
    std::function<void(ProductInfo&)> spoil;
    const char* message;
  } cases[] = {
      {[](ProductInfo& p) { p.flavors[1].id = "FULL"; }, "a flavor is listed twice: FULL"},
      {[](ProductInfo& p) { p.parts[1].MSIName.Assign("CORE.MSI", SP::KindFile); }, "a part is listed twice"},
      {[](ProductInfo& p) { p.parts[1].isCore = true; }, "core part"},
      {[](ProductInfo& p) { p.parts[0].outputRoot.Assign("..\\up", SP::KindDirectory); },
       "has a path that is absolute or leaves its folder: ..\\up\\"},
      {[](ProductInfo& p) { p.parts[0].files.push_back(SP("*.DLL", SP::AllowWildcards)); }, "a file is listed twice"},
      {[](ProductInfo& p) { p.flavors[0].setupIniSections[1].items.clear(); }, "has no items: Other"},
      {[](ProductInfo& p) {
         p.flavors[0].eulas[0].id = "None";
         p.flavors[0].eulas.push_back(p.flavors[0].eulas[0]);
       },
       "a EULA is listed twice"},
      {[](ProductInfo& p) { p.flavors[0].partSelections.items.emplace_back(&p.parts[0]); }, "a part is selected twice"},
      {[](ProductInfo& p) { p.flavors[1].name = LanguageStringMap(); }, "no text in any language for flavor Lite"},
      {[](ProductInfo& p) { p.flavors[0].flavorPropertyValue.clear(); }, "a flavor property has no value"},
  };
  for (const Case& c : cases) {
    // Built anew for each case so that one breakage cannot hide or cause the next.
    ProductInfo product;
    FillRich(product);
    c.spoil(product);
    auto f = Fails([&] { product.SaveProductDefinition(target.c_str()); });
    EXPECT_EQ(f.code, -33) << c.message;
    EXPECT_TRUE(f.Mentions(c.message)) << c.message << "\n" << f.report;
    // The old content must still be there, which rules out a writer that truncates the file first
    // and validates afterwards.
    EXPECT_EQ(KvxTest::ReadFile(dir / "DevPartDef.xml"), "previous");
  }
  ProductInfo other;
  FillRich(other);
  // A copy with the same MSIName as the product's own core part, so a matching name is not enough
  // for a selection to be accepted. It goes into the flavor that selects nothing, which means the
  // refusal cannot come from a duplicate selection.
  Part stray = other.parts[0];
  ProductInfo product;
  FillRich(product);
  product.flavors[1].partSelections.items.emplace_back(&stray);  // a part of no product
  EXPECT_EQ(Fails([&] { product.SaveProductDefinition(target.c_str()); }).code, -33);
}

// Shows the two ways a language map is written into an element that already has such items, which
// matters when the same element is written more than once.
TEST(ProductDefinition, LanguageMapsReplaceButTypedFilesAppend) {
  KvxTest::TempDir dir;
  VornToolbox::XmlFile file(1252);
  VornToolbox::XmlFileItem& root = file.rootItem;
  LanguageStringMap names;
  names.Set("one", 1033);
  names.Set("two", 1031);
  names.WriteToXml(root, "name", "language");
  names.WriteToXml(root, "name", "language");
  names.WriteToXml(root, "langFile", "type", "Xfm", "language");
  names.WriteToXml(root, "langFile", "type", "Xfm", "language");
  std::vector<VornToolbox::XmlFileItem> items;
  // Two languages written twice still give two items, since the second call replaces those of the
  // first.
  EXPECT_EQ(root.GetItems("name", items, 0, 0), 2);
  // With a type attribute the calls add up, 2 + 2 = 4. Files of different types share the element
  // name langFile, so replacing by name would wipe out the other type.
  EXPECT_EQ(root.GetItems("langFile", items, 0, 0), 4);
}

// Clears single values of the rich product and checks that their elements or attributes vanish
// from the text, then that reading yields the defaults.
TEST(ProductDefinition, WriterLeavesOutWhatIsNotSet) {
  KvxTest::TempDir dir;
  ProductInfo product;
  FillRich(product);
  ZulBaseProvider& provider = product.zulBaseProviders[0];
  // The property name decides whether the element is written. Without it, min 3 and max 4 are
  // dropped too, and both come back empty.
  provider.secondaryDriverVersion = {"", "3", "4"};
  PartSelection& selection = product.flavors[0].partSelections[0];
  // With no subsets and no features left, the writer also omits the default state. The selection
  // was set to absent, but it is read back as default_.
  selection.featureSubsets.clear();
  selection.features.clear();
  // An empty name means there is no flavor property, so the value yes is not written and reading
  // gives 1. A name with an empty value, by contrast, is refused.
  product.flavors[0].flavorPropertyName.clear();
  // Null and the empty string both have to count as not set, so each is used once.
  product.parts[1].inputRoot.SetP4Port(nullptr);
  product.parts[1].inputRoot.SetP4ClientSpec("");
  product.SaveProductDefinition(dir.Win("def.xml").c_str());
  const std::string raw = KvxTest::ReadFile(dir / "def.xml");
  // Half the bytes are UTF-16 units and one of them is the byte order mark: a file of 10 bytes has
  // 5 units, 4 of them text.
  std::u16string wide(raw.size() / 2 - 1, u'\0');
  // Copies the units as they are, without looking at the mark, so this check needs the file to be
  // in the byte order of the host.
  std::memcpy(wide.data(), raw.data() + 2, wide.size() * 2);
  const std::string text = Win::Utf16ToUtf8(wide);
  EXPECT_EQ(text.find("secondaryDriverVersion"), std::string::npos);
  EXPECT_EQ(text.find("defaultFeatureState"), std::string::npos);
  EXPECT_EQ(text.find("flavorProperty"), std::string::npos);
  // Matches the complete element, which proves that neither p4Port nor p4ClientSpec is written
  // once they are empty.
  EXPECT_NE(text.find("<inputRoot pathType=\"P4\">//depot/child/...</inputRoot>"), std::string::npos) << text;
  EXPECT_NE(text.find("<inputRoot>C:\\src\\core\\</inputRoot>"), std::string::npos);

  ProductInfo read;
  LoadSaved(dir.Win("def.xml"), read);
  EXPECT_EQ(
      read.zulBaseProviders[0].secondaryDriverVersion.property + read.zulBaseProviders[0].secondaryDriverVersion.min,
      "");
  EXPECT_EQ(read.flavors[0].partSelections[0].defaultState, FeatureState::default_);
  EXPECT_EQ(read.flavors[0].flavorPropertyValue, "1");
  EXPECT_TRUE(read.parts[1].inputRoot.IsP4());
  // Still a P4 path, only without a port: the type is kept independently of the port.
  EXPECT_EQ(read.parts[1].inputRoot.p4Port, "");
}
