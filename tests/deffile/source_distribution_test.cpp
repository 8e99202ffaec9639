/*
 * Builds small distributions in a temporary folder and checks how they are found, read and matched
 * to a product. A marker file is first read into a DistributionSourceInfo record;
 * ProductSourceInfo then looks in that record for the product's parts, and SetDistributionPath
 * runs the whole chain on a product. Bad input goes through Fails, which hands back an error code
 * and a report text for comparison. Folders are reached either as real paths from dir_.Win or as
 * D:, which the fixture maps to the "cd" folder.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <tuple>

#include "deffile/DefFileTestSupport.h"
#include "deffile/DistributionIni.h"
#include "deffile/ProductInfo.h"
#include "deffile/SourceFixtures.h"
#include "platform/Files.h"
#include "toolbox/XmlFile.h"

using KvxTest::DistPart;
using KvxTest::Fails;
using KvxTest::ManifestXml;
using KvxTest::ProductParts;
using KvxTest::WriteDistribution;
using KvxTest::WriteFile;
using namespace KVX;
using SP = VornToolbox::StrictPath;

namespace {

// Gives a test its own registry file and a CD-ROM drive D: backed by the temporary "cd" folder.
// That folder is not created here, so a test that writes nothing to it sees a drive whose folder
// is missing.
class SourceDistributionTest : public ::testing::Test {
 protected:
  // The drive map is reloaded in the body because KVX_DRIVES has its new value only once the
  // member initialisers have run. Without the reload, D: would still resolve by whatever map was
  // loaded before.
  SourceDistributionTest()
      : registry_("KVX_REGISTRY", dir_ / "registry.reg"), drives_("KVX_DRIVES", "D=" + dir_ / "cd" + ":cdrom") {
    Win::ReloadDriveMap();
  }
  ~SourceDistributionTest() override { Win::ReloadDriveMap(); }

  void LoadProduct(ProductInfo& product, const std::string& id) {
    KvxTest::LoadManifestText(product, ManifestXml(id), dir_);
  }

  // Must stay the first member: registry_ and drives_ are initialised from its path, and members
  // are built in the order of declaration.
  KvxTest::TempDir dir_;
  KvxTest::ScopedEnv registry_;
  KvxTest::ScopedEnv drives_;
};

}  // namespace

// Covers file names in capitals, as on older discs: the marker and ini file are written as
// ZQDIST.ID and SETUP.INI, and both must still be found through D:.
TEST_F(SourceDistributionTest, ReadsEveryFieldOfAnUpperCaseDisc) {
  WriteDistribution(dir_ / "cd", "{G}", "2.1.0.3", "1033,1031", "2", ProductParts("P1"), "ZQDIST.ID", "SETUP.INI");
  DistributionSourceInfo record;
  record.LoadFromDistribution("D:\\", false);
  EXPECT_EQ(record.DistPkgGUID, "{PKG}");
  EXPECT_EQ(record.GUID, "{G}");
  EXPECT_STREQ(record.version.GetText(), "2.1.0.3");
  EXPECT_EQ(record.language, "1033,1031");
  EXPECT_EQ(record.volume, 2);
  // The expected name is in lower case although the file was written as SETUP.INI, so the record
  // does not echo the spelling on disc.
  EXPECT_STREQ(record.iniFile.GetText(), "setup.ini");
  EXPECT_EQ(record.title, "(Distribution Title Unavailable)");
  EXPECT_STREQ(record.location.GetText(), "D:\\");

  ProductInfo product;
  LoadProduct(product, "P1");
  ProductSourceInfo source;
  ASSERT_TRUE(source.LoadFromDistribution(product, record));
  // The root is what is left of a part's distribution path once its path inside the product is
  // taken off the end; it keeps its trailing backslash.
  EXPECT_STREQ(source.productPath.GetText(), "Products\\P1\\");
  EXPECT_TRUE(source.missingParts.empty());
  // The volume comes from the record, which read 2 from the marker file; the product manifest
  // plays no part in it.
  EXPECT_EQ(source.volume, 2);
}

TEST_F(SourceDistributionTest, RefusesBadVolumeIdFiles) {
  struct Case {
    const char* guid;
    const char* version;
    const char* volume;
    // Zero stands for a load that must succeed; its message is then empty.
    int code;
    const char* message;
    // Compared only in rows whose code is 0; the zeros in the failing rows are fillers.
    int expectedVolume;
  } cases[] = {
      {"{G}", "1.0", "", 0, "", 1},
      {"", "1.0", "1", -33, "Zqdist.id file invalid - no GUID found.", 0},
      {"{G}", "", "1", -33, "Zqdist.id file invalid - distribution version not found or invalid.", 0},
      {"{G}", "0.0.0.0", "1", -33, "distribution version not found or invalid.", 0},
      {"{G}", "abc", "1", -33, "distribution version not found or invalid.", 0},
      {"{G}", "1.0", "0", -33, "invalid volume number 0", 0},
      {"{G}", "1.0", "256", -33, "invalid volume number 256", 0},
      {"{G}", "1.0", "255", 0, "", 255},
  };
  // The rows share one folder, which is rewritten on each pass, while the record is new each time
  // so that no field survives from the row before.
  for (const Case& c : cases) {
    WriteDistribution(dir_ / "cd", c.guid, c.version, "1033", c.volume, ProductParts("P1"));
    DistributionSourceInfo record;
    auto failure = Fails([&] { record.LoadFromDistribution(dir_.Win("cd").c_str(), false); });
    EXPECT_EQ(failure.code, c.code) << c.guid << c.version << c.volume;
    EXPECT_TRUE(failure.Mentions(c.message)) << failure.report;
    if (!c.code) {
      EXPECT_EQ(record.volume, c.expectedVolume);
    }
  }
  // Written by hand so that the file can carry an ExePath that climbs out of the distribution
  // root. GUID and version are valid, which leaves the path as the reason for the failure.
  WriteFile(dir_ / "cd/zqdist.id",
            "[Volume Id]\r\nDistributionGUID={G}\r\nDistributionVersion=1\r\nExePath=..\\x.exe\r\n");
  DistributionSourceInfo record;
  auto failure = Fails([&] { record.LoadFromDistribution("D:\\", false); });
  EXPECT_EQ(failure.code, -33);
  EXPECT_TRUE(failure.Mentions("has a path that is absolute or leaves the distribution: ..\\x.exe")) << failure.report;
}

// Walks through the search order: a folder with no marker fails, a volume id file is taken
// directly, and a suite file leads to the folders it lists. One result vector is reused
// throughout, so the counts also show that a search replaces earlier results.
TEST_F(SourceDistributionTest, FindsDistributionsByTheirMarkers) {
  std::vector<DistributionSourceInfo> found;
  // No marker, also when the mapped folder of D: is missing.
  std::filesystem::create_directories(dir_ / "empty");
  // D: points to the "cd" folder, which this test never creates, so a missing folder has to give
  // the same error as an empty one.
  for (std::string path : {dir_.Win("empty"), std::string("D:\\")}) {
    auto failure = Fails([&] { DistributionSourceInfo::FindDistributions(found, path.c_str(), false); });
    EXPECT_EQ(failure.code, -33) << path;
    EXPECT_TRUE(failure.Mentions("Input path does not contain a zqdist.id or zqsuite.xml file.")) << failure.report;
  }

  // zqdist.id wins over zqsuite.xml, which is then not opened.
  WriteDistribution(dir_ / "both", "{G}", "1.0", "1033", "1", {});
  // Text that no XML parser would accept: if the suite file were opened after all, the search
  // below would fail instead of returning one record.
  WriteFile(dir_ / "both/zqsuite.xml", "not xml");
  DistributionSourceInfo::FindDistributions(found, dir_.Win("both").c_str(), false);
  EXPECT_EQ(found.size(), 1u);

  WriteDistribution(dir_ / "suite/v1", "{G}", "1.0", "1033", "1", {});
  WriteDistribution(dir_ / "suite/v2", "{G}", "1.0", "1033", "2", {});
  // The first distribution is marked nonZQDistInfo and is skipped, so its folder "missing" need
  // not exist. The second lists v2 before v1 to tell document order from volume order.
  WriteFile(dir_ / "suite/zqsuite.xml", R"(<suite>
  <distribution><nonZQDistInfo/><inputRoot>missing</inputRoot></distribution>
  <distribution><inputRoot distVolume="2">v2</inputRoot><inputRoot>v1</inputRoot></distribution>
</suite>)");
  DistributionSourceInfo::FindDistributions(found, dir_.Win("suite").c_str(), false);
  // The vector still held one record from the search in "both"; a total of 2 rather than 3 shows
  // that it was cleared first.
  ASSERT_EQ(found.size(), 2u);
  // Results follow the order of the inputRoot elements, so volume 2 comes before volume 1.
  EXPECT_EQ(found[0].volume, 2);
  EXPECT_EQ(found[1].volume, 1);
  EXPECT_STREQ(found[1].location.GetText(), (dir_.Win("suite/v1") + "\\").c_str());

  struct Case {
    const char* suite;
    int code;
    const char* message;
    size_t count;
  } cases[] = {
      {"<s><distribution><nonZQDistInfo/></distribution></s>", 0, "", 0},
      {"<s><distribution><inputRoot>nothing</inputRoot></distribution></s>", -30,
       "No Zqdist.id file found at specified path.", 0},
      {"<s><distribution><inputRoot>..\\both</inputRoot></distribution></s>", -33,
       "has a path that is absolute or leaves the distribution: ..\\both", 0},
      {"<s><distribution><inputRoot distVolume=\"x\">v1</inputRoot></distribution></s>", -13, "", 0},
  };
  for (const Case& c : cases) {
    WriteFile(dir_ / "suite/zqsuite.xml", c.suite);
    // The folder exists but holds no volume id file, so the "nothing" row tests the missing file
    // and not a missing folder.
    std::filesystem::create_directories(dir_ / "suite/nothing");
    // Starts with three blank records so that the row expecting a count of 0 proves the list was
    // emptied, not merely left alone.
    found.assign(3, DistributionSourceInfo());
    auto failure = Fails([&] { DistributionSourceInfo::FindDistributions(found, dir_.Win("suite").c_str(), false); });
    // For the row with a distVolume that is not a number, any non-zero code passes; neither the
    // exact value nor the message is compared.
    if (c.code == -13) {
      EXPECT_NE(failure.code, 0);
      continue;
    }
    EXPECT_EQ(failure.code, c.code) << c.suite;
    EXPECT_TRUE(failure.Mentions(c.message)) << failure.report;
    if (!c.code) {
      EXPECT_EQ(found.size(), c.count);
    }
  }
}

// The path inside the product must equal the end of the path on the distribution, ignoring letter
// case and matching whole components. With "bin\a.msi" and "Products\X\bin\a.msi" the root is
// "Products\X\". "Products\Xbin\a.msi" ends in the same letters but fails, because "Xbin" is a
// different component.
TEST(ExtrapolateProductRoot, MatchesWholeComponents) {
  struct Case {
    const char* inProduct;
    const char* onDistribution;
    const char* root;  // null: -40
  } cases[] = {
      {"bin\\a.msi", "Products\\X\\bin\\a.msi", "Products\\X\\"},
      {"BIN\\A.MSI", "Products\\X\\bin\\a.msi", "Products\\X\\"},
      {"bin\\a.msi", "bin\\a.msi", ""},
      {"bin\\b.msi", "Products\\X\\bin\\a.msi", nullptr},
      {"bin\\a.msi", "Products\\Xbin\\a.msi", nullptr},
      {"x\\bin\\a.msi", "bin\\a.msi", nullptr},
  };
  for (const Case& c : cases) {
    SP root(SP::KindDirectory);
    auto failure = Fails([&] {
      ProductSourceInfo::ExtrapolateProductRoot(SP(c.inProduct, SP::KindFile), SP(c.onDistribution, SP::KindFile),
                                                root);
    });
    // On a mismatch the report has to quote both paths, so that a reader can see which part failed
    // to line up.
    if (!c.root) {
      EXPECT_EQ(failure.code, -40) << c.onDistribution;
      EXPECT_TRUE(
          failure.Mentions("Could not extrapolate product location on distribution because paths do not match"));
      EXPECT_TRUE(failure.Mentions(std::string("Path of part on distribution: ") + c.onDistribution));
      EXPECT_TRUE(failure.Mentions(std::string("Path of part in product: ") + c.inProduct));
      continue;
    }
    EXPECT_EQ(failure.code, 0) << failure.report;
    // When both paths are equal nothing is left over, and the root is an empty string rather than
    // an error.
    EXPECT_STREQ(root.GetText(), c.root);
  }
}

// Separates three outcomes: core part present, product absent, and a matching part with an
// unusable path. A missing core part gives false without an error, a missing extra part gives true
// with a warning, and a bad path raises -33.
TEST_F(SourceDistributionTest, FindsTheCorePartAndTheMissingParts) {
  ProductInfo product;
  LoadProduct(product, "P1");
  DistributionSourceInfo record;
  // Rewrites the "d" folder with the given parts, reads it into the shared record and matches it
  // against P1. The record is reused between calls, so parts from an earlier load must not linger
  // in it.
  auto load = [&](const std::vector<DistPart>& parts) {
    WriteDistribution(dir_ / "d", "{G}", "1.0", "1033", "1", parts);
    record.LoadFromDistribution(dir_.Win("d").c_str(), false);
    ProductSourceInfo source;
    // Stays false if the load below raises an error, since the assignment is then never reached.
    bool found = false;
    auto failure = Fails([&] { found = source.LoadFromDistribution(product, record); });
    return std::make_tuple(found, source, failure);
  };
  // Codes in other letter case name the same parts.
  auto [found, source, failure] =
      load({{"C", "{p1-core}", "Products\\P1\\bin\\core.msi"}, {"E", "{P1-extra}", "Products\\P1\\bin\\extra.msi"}});
  EXPECT_TRUE(found);
  EXPECT_TRUE(source.missingParts.empty());

  std::tie(found, source, failure) =
      load({{"Other", "{X}", "x.msi"}, {"C", "{P1-CORE}", "Products\\P1\\bin\\core.msi"}});
  EXPECT_TRUE(found);
  // The list holds the product code as the manifest spells it, while the warning names the MSI
  // file.
  EXPECT_EQ(source.missingParts, std::vector<std::string>{"{P1-EXTRA}"});
  EXPECT_TRUE(failure.Mentions("WARNING! Distribution source for P1 Name is missing parts: extra.msi"));

  std::tie(found, source, failure) = load({{"Other", "{X}", "x.msi"}});
  EXPECT_FALSE(found);
  // Not holding the product is a normal answer here; SetDistributionPath is what turns it into an
  // error.
  EXPECT_EQ(failure.code, 0);

  // The part has the core part's code, so it is matched first and its path is then refused: once
  // for being empty, once for climbing out and once for naming a drive.
  struct Case {
    DistPart part;
    const char* message;
  } cases[] = {
      {{"C", "{P1-CORE}", ""}, "has no Path in part section 'C'"},
      {{"C", "{P1-CORE}", "..\\..\\bin\\core.msi"}, "leaves the distribution: ..\\..\\bin\\core.msi"},
      {{"C", "{P1-CORE}", "Z:\\bin\\core.msi"}, "leaves the distribution: Z:\\bin\\core.msi"},
  };
  for (const Case& c : cases) {
    std::tie(found, source, failure) = load({c.part});
    EXPECT_EQ(failure.code, -33) << c.message;
    EXPECT_TRUE(failure.Mentions(c.message)) << failure.report;
  }
}

// The source must change as a whole or not at all. The title "old" acts as a marker that has to
// survive each failed attempt and disappear after the successful one.
TEST_F(SourceDistributionTest, SetDistributionPathReplacesTheSourceOnlyWhenItHoldsTheProduct) {
  ProductInfo product;
  LoadProduct(product, "P1");
  product.source.title = "old";
  std::filesystem::create_directories(dir_ / "empty");
  // The "empty" folder appears twice: with a cached product it gives -30, without one -33. This
  // shows that the cache is checked before the folder is searched.
  struct Case {
    std::string path;
    bool cached;
    int code;
    const char* message;
  } cases[] = {
      {dir_.Win("empty"), true, -30, "Product has been cached."},
      {"relative\\dir", false, -30, "must be an absolute path"},
      {"", false, -30, "must be an absolute path"},
      {dir_.Win("empty"), false, -33, "Input path does not contain a zqdist.id or zqsuite.xml file."},
  };
  for (const Case& c : cases) {
    // An empty path takes the product out of the cached state again, so the setting of one row
    // does not leak into the next.
    product.cacheLocation.SetProductPath(c.cached ? "Z:\\cache\\p" : "");
    auto failure = Fails([&] { product.SetDistributionPath(c.path.c_str()); });
    EXPECT_EQ(failure.code, c.code) << c.path;
    EXPECT_TRUE(failure.Mentions(c.message)) << failure.report;
    // The cause is wrapped in a message naming the path and the product, and both texts must be in
    // the report.
    EXPECT_TRUE(failure.Mentions("KVX::ProductInfo::SetDistributionPath: Error setting disrtibution path '" + c.path +
                                 "' for product 'P1 Name'."))
        << failure.report;
    EXPECT_EQ(product.source.title, "old");
  }
  // A valid distribution that holds only the parts of P2, so reading it works and the failure
  // comes from the search for P1.
  WriteDistribution(dir_ / "other", "{G}", "1.0", "1033", "1", ProductParts("P2"));
  auto failure = Fails([&] { product.SetDistributionPath(dir_.Win("other").c_str()); });
  EXPECT_EQ(failure.code, -33);
  EXPECT_TRUE(failure.Mentions("Input path does not contain the product."));
  EXPECT_EQ(product.source.title, "old");

  // The extra part is left out. Only the core part decides whether the path is accepted; the gap
  // is recorded in missingParts.
  WriteDistribution(dir_ / "good", "{G}", "3.0", "1033", "1", ProductParts("P1", false));
  product.SetDistributionPath(dir_.Win("good").c_str());
  EXPECT_EQ(product.source.title, "(Distribution Title Unavailable)");
  EXPECT_STREQ(product.source.version.GetText(), "3.0");
  EXPECT_STREQ(product.source.productPath.GetText(), "Products\\P1\\");
  EXPECT_EQ(product.source.missingParts, std::vector<std::string>{"{P1-EXTRA}"});
}

// A value of 1000 characters has to come back whole, with its length as the result. Section and
// key are looked up in lower case though the file has them in capitals.
TEST_F(SourceDistributionTest, ReadIniStringGrowsItsBuffer) {
  const std::string value(1000, 'v');
  WriteFile(dir_ / "a.ini", "[S]\r\nK=" + value + "\r\n");
  std::string out;
  EXPECT_EQ(ReadIniString(dir_.Win("a.ini").c_str(), "s", "k", out), value.size());
  EXPECT_EQ(out, value);
  // The string still holds the 1000 characters from before, so a missing key must clear it as well
  // as return 0.
  EXPECT_EQ(ReadIniString(dir_.Win("a.ini").c_str(), "S", "missing", out), 0u);
  EXPECT_EQ(out, "");
}
