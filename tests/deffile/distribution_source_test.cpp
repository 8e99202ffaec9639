/*
 * Checks how a product's source distributions are compared and how their records survive a trip
 * through XML. The comparison tests run tables of near-identical records and language lists
 * through the matching rules. The XML tests first load a generated manifest into a ProductInfo,
 * because ReadFromXml needs the product to resolve the codes of missing parts. They then write or
 * build a distribution element in a scratch folder, load it and inspect the record, or the error
 * code and log when reading is refused.
 */
#include <gtest/gtest.h>

#include "deffile/DefFileTestSupport.h"
#include "deffile/ProductInfo.h"
#include "deffile/SourceFixtures.h"
#include "toolbox/XmlFile.h"
#include "toolbox/XmlFileItem.h"

using KvxTest::Fails;
using KvxTest::LoadManifestText;
using namespace KVX;
using SP = VornToolbox::StrictPath;

TEST(LanguageLists, CompareAsSets) {
  // The order of the arguments matters: "1033,1033" equals "1033", but not the other way round.
  // Entries are read as numbers, so blanks, a plus sign and trailing letters do not count, while
  // an empty or unreadable entry makes the lists differ. Two empty lists are not equal.
  struct Case {
    const char* first;
    const char* second;
    bool equal;
  } cases[] = {
      {"1033,1031", "1031,1033", true},
      {"1033,1033", "1033", true},
      {"1033", "1033,1033", false},
      {"", "", false},
      {"1033", "", false},
      {"", "1033", false},
      {"1033", "1031", false},
      {"1033,1031", "1033", false},
      {" 1033, +1031x", "1031,1033", true},
      {"1033,", "1033", false},
      {"1033", "1033,abc", false},
      {"1033,1031", "1031", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(LanguageListsEqual(c.first, c.second), c.equal) << "'" << c.first << "' vs '" << c.second << "'";
  // A null list gives false instead of a crash.
  EXPECT_FALSE(LanguageListsEqual(nullptr, "1033"));
}

namespace {

DistributionSourceInfo Record(const char* package, const char* guid, const char* version, const char* languages,
                              int volume, const char* location = "Z:\\dist\\") {
  DistributionSourceInfo record;
  record.DistPkgGUID = package;
  record.GUID = guid;
  record.version = version;
  record.language = languages;
  record.volume = volume;
  record.SetLocation(location);
  return record;
}

}  // namespace

TEST(DistributionSourceInfo, IsSameDistribution) {
  // Each case below changes this record in one respect, or in spelling only, so a wrong answer
  // points at a single rule.
  const DistributionSourceInfo base = Record("{P}", "{G-a}", "1.0", "1033,1031", 1);
  // The two flags are the expected answers without and with the location compared. An empty
  // package GUID or version in the other record matches anything, but a different one does not.
  // GUIDs ignore case, languages ignore order, and the volume must be the same. "Z:\DIST" equals
  // "Z:\dist\" because case and the closing backslash do not count; only a truly different folder
  // makes the two answers differ.
  struct Case {
    DistributionSourceInfo other;
    bool withoutLocation;
    bool withLocation;
  } cases[] = {
      {Record("{P}", "{G-A}", "1.0", "1031,1033", 1), true, true},
      {Record("", "{G-a}", "1.0", "1033,1031", 1), true, true},
      {Record("{Q}", "{G-a}", "1.0", "1033,1031", 1), false, false},
      {Record("{P}", "{G-b}", "1.0", "1033,1031", 1), false, false},
      {Record("{P}", "{G-a}", "", "1033,1031", 1), true, true},
      {Record("{P}", "{G-a}", "1.1", "1033,1031", 1), false, false},
      {Record("{P}", "{G-a}", "1.0", "1033", 1), false, false},
      {Record("{P}", "{G-a}", "1.0", "1033,1031", 2), false, false},
      {Record("{P}", "{G-a}", "1.0", "1033,1031", 1, "Z:\\DIST"), true, true},
      {Record("{P}", "{G-a}", "1.0", "1033,1031", 1, "Z:\\other\\"), true, false},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(base.IsSameDistribution(cases[i].other, false), cases[i].withoutLocation) << i;
    EXPECT_EQ(base.IsSameDistribution(cases[i].other, true), cases[i].withLocation) << i;
  }
  EXPECT_TRUE(base.HasLanguages("1031,1033"));
}

namespace {

// Keeps the scratch folder and the parsed file together. Load returns a reference to the member,
// so the XmlCase must outlive any use of the file or its root item.
struct XmlCase {
  KvxTest::TempDir dir;
  VornToolbox::XmlFile file{1252};

  VornToolbox::XmlFile& Load(const std::string& text) {
    KvxTest::WriteFile(dir / "d.xml", text);
    file.Load(dir.Win("d.xml").c_str());
    return file;
  }
};

// The attributes argument replaces the volume, and an empty package leaves DistPkgGUID out. A
// package text must end in a blank, since GUID follows it directly.
std::string DistributionXml(const std::string& inner, const std::string& attributes = "volume=\"2\"",
                            const std::string& package = "DistPkgGUID=\"{P}\" ") {
  return "<distribution " + package + "GUID=\"{G}\" version=\"2.1\" language=\"1033\" " + attributes +
         "><distLocation>Z:\\media\\disc</distLocation><distTitle>T, Disk 2</distTitle>" + inner + "</distribution>";
}

}  // namespace

TEST(ProductSourceInfo, WritesAndReadsEveryFieldButTheIniFile) {
  ProductInfo product;
  LoadManifestText(product, KvxTest::ManifestXml("P1"));
  ProductSourceInfo source;
  source.DistPkgGUID = "{P}";
  source.GUID = "{G}";
  source.version = "2.1.0.7";
  source.language = "1033,1031";
  source.volume = 3;
  source.SetLocation("Z:\\media\\disc");
  source.iniFile.Assign("setup.ini", SP::KindFile);
  source.title = "Title";
  source.productPath.Assign("Products\\P1", SP::KindDirectory);
  // This is the product code the generated manifest gives extra.msi for the id P1; reading refuses
  // a code that the product does not have.
  source.missingParts = {"{P1-EXTRA}"};

  KvxTest::TempDir dir;
  VornToolbox::XmlFile out(1252);
  out.rootItem.SetName("distribution");
  source.WriteToXml(out.rootItem);
  out.Save(dir.Win("d.xml").c_str());

  VornToolbox::XmlFile in(1252);
  in.Load(dir.Win("d.xml").c_str());
  ProductSourceInfo back;
  // The log has to start before the read, because the warning about missing parts is written
  // during it.
  KvxTest::ScopedDebugLog log;
  back.ReadFromXml(product, in.rootItem);
  // This covers the GUIDs, languages, volume and location. The version is compared again as text
  // below, since an empty version would also count as the same.
  EXPECT_TRUE(back.IsSameDistribution(source, true));
  EXPECT_STREQ(back.version.GetText(), "2.1.0.7");
  EXPECT_EQ(back.title, "Title");
  // The path was assigned without a closing backslash and comes back with one.
  EXPECT_STREQ(back.productPath.GetText(), "Products\\P1\\");
  EXPECT_EQ(back.missingParts, source.missingParts);
  EXPECT_TRUE(back.iniFile.IsEmpty());
  // The record stores a product code, but the warning names the package, extra.msi, found through
  // the product.
  EXPECT_NE(log.Content().find("WARNING! Distribution source for P1 Name is missing parts: extra.msi"),
            std::string::npos);
}

TEST(ProductSourceInfo, ReadingRefusesBadRecords) {
  ProductInfo product;
  LoadManifestText(product, KvxTest::ManifestXml("P1"));
  // The message is a piece of text that the report must contain. The volume cases try 0, 256 and a
  // non-number; the others cover paths that leave the distribution, an unknown part code, a
  // missing title and a relative location.
  struct Case {
    std::string xml;
    int code;
    const char* message;
  } cases[] = {
      {DistributionXml("<productPath>p\\</productPath>", "volume=\"0\""), -33, "invalid volume number 0"},
      {DistributionXml("<productPath>p\\</productPath>", "volume=\"256\""), -33, "invalid volume number 256"},
      {DistributionXml("<productPath>p\\</productPath>", "volume=\"x\""), -13, ""},
      {DistributionXml("<productPath>..\\p\\</productPath>"), -33,
       "Source distribution 'Z:\\media\\disc\\' has a path that is absolute or leaves the distribution: ..\\p\\"},
      {DistributionXml("<productPath>C:\\p\\</productPath>"), -33, "is absolute or leaves the distribution"},
      {DistributionXml("<productPath>p\\</productPath><missingPart>{NOPE}</missingPart>"), -40,
       "the list of missing parts for 'P1 Name' has an incorrect product code: {NOPE}"},
      {"<distribution GUID=\"{G}\" version=\"1\" language=\"1033\" volume=\"1\"><distLocation>Z:\\d</distLocation>"
       "<productPath>p</productPath></distribution>",
       -40, "distTitle"},
      {"<distribution GUID=\"{G}\" version=\"1\" language=\"1033\" volume=\"1\"><distLocation>d</distLocation>"
       "<distTitle>t</distTitle><productPath>p</productPath></distribution>",
       -41, "must be absolute"},
  };
  for (const Case& c : cases) {
    XmlCase x;
    VornToolbox::XmlFile& file = x.Load(c.xml);
    ProductSourceInfo source;
    // Only the read runs inside Fails; the file is loaded before it, so a loading error cannot
    // pass for the expected refusal.
    auto failure = Fails([&] { source.ReadFromXml(product, file.rootItem); });
    // For the volume that is not a number, any nonzero code will do, and the message is not
    // compared.
    if (c.code == -13) {
      EXPECT_NE(failure.code, 0) << c.xml;
      continue;
    }
    EXPECT_EQ(failure.code, c.code) << c.xml;
    EXPECT_TRUE(failure.Mentions(c.message)) << failure.report;
  }
}

TEST(ProductSourceInfo, MissingPartsMatchIgnoringCaseAndKeepThePartsCode) {
  ProductInfo product;
  LoadManifestText(product, KvxTest::ManifestXml("P1"));
  XmlCase x;
  VornToolbox::XmlFile& file = x.Load(
      DistributionXml("<productPath>p\\</productPath><missingPart>{p1-extra}</missingPart>", "volume=\"1\"", ""));
  ProductSourceInfo source;
  source.ReadFromXml(product, file.rootItem);
  EXPECT_TRUE(source.DistPkgGUID.empty());  // no DistPkgGUID attribute
  ASSERT_EQ(source.missingParts.size(), 1u);
  // The record gave {p1-extra}; what is kept is the spelling of the manifest, so later comparisons
  // can use the part's own code.
  EXPECT_EQ(source.missingParts[0], "{P1-EXTRA}");
  product.source = source;
  // Each flavor is linked to the product's flavor list before it is asked about missing parts.
  for (FlavorInfo& flavor : product.flavors) flavor.owner = &product.flavors;
  // The first flavor, Full, selects extra.msi and so lacks a part; Core selects only core.msi and
  // is complete.
  EXPECT_TRUE(product.flavors[0].HasMissingParts());
  EXPECT_FALSE(product.flavors[1].HasMissingParts());
}
