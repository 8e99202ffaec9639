// WBBuild end to end: products on a fixed-disk source are copied into their
// volumes, their rows merged into merged.bin, and each volume marked so that
// it reads back as a source distribution.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "deffile/DefFileTestSupport.h"
#include "deffile/ProductInfo.h"
#include "deffile/SourceFixtures.h"
#include "kits/KitTestSupport.h"
#include "kits/builder/VornBuilder.h"
#include "toolbox/Errors.h"
#include "toolbox/Log.h"
#include "toolbox/ToolboxTestSupport.h"
#include "toolbox/XmlFile.h"

using KvxTest::ManifestXml;
using KvxTest::RunCommand;

namespace {

// The schema that the test databases share, and the base text for the ones that are meant to
// differ. `edited` in the merge-failure test searches this string for literal pieces such as
// "`Level` SHORT" and replaces them without checking that they were found, so rewording a column
// here means changing those pieces too.
const char FeatureTable[] =
    "CREATE TABLE `Feature` (`Feature` CHAR(38) NOT NULL, `Feature_Parent` CHAR(38), `Title` CHAR(64) LOCALIZABLE, "
    "`Level` SHORT NOT NULL PRIMARY KEY `Feature`)";
// MakeDatabase runs this before a test's own statements, because the row with the ProductCode goes
// into this table.
const char PropertyTable[] =
    "CREATE TABLE `Property` (`Property` CHAR(72) NOT NULL, `Value` LONGCHAR NOT NULL PRIMARY KEY `Property`)";

// Builds an INSERT that leaves Feature_Parent null and uses the name as the title as well, which
// is why an exported row reads "Shared", an empty field, "Shared", "3". The name goes into the SQL
// text unescaped, so it must not contain a single quote.
std::string Feature(const std::string& name, int level) {
  return "INSERT INTO `Feature` (`Feature`, `Title`, `Level`) VALUES ('" + name + "', '" + name + "', " +
         std::to_string(level) + ")";
}

// The code of the error WBBuild left pending, and its report; the error is
// cleared.
KvxTest::Failure PendingError() {
  // Taking the error consumes it: a second call finds nothing pending and gives code 0. A test
  // that expects a failure therefore keeps the returned value when it has several checks to make
  // on it.
  return KvxTest::Fails([] { VornToolbox::ThrowPendingError(); });
}

// Fixture for whole builds with two products, A and B. A test writes the products with
// MakeProduct, adjusts labels_, bFolder_ or bVolume_ if it needs another layout, then calls Build.
// When it wants to build again in the same test it must call WBClose first, since Build opens a
// new session.
class BuildTest : public KitTest::Scratch {
 protected:
  BuildTest() {
    // This text has to survive at the head of the written setup.ini, and the first test compares
    // it byte for byte, CR LF included.
    MakeFile("template.ini", "; template\r\n[Setup]\r\nVersion=1\r\n");
    MakeFile("eula/lic.rtf", "licence text");
    MakeFile("out/Volume1/setup.exe", "MZ");
  }
  ~BuildTest() override {
    // An error still pending here fails the test, so a test that provokes one must fetch it with
    // PendingError before it ends. The result of WBClose is ignored because some tests have
    // already closed. The progress callback and the abort request live outside the fixture and
    // would otherwise reach the next test.
    KvxTest::Failure pending = PendingError();
    EXPECT_EQ(pending.code, 0) << pending.report;
    WBClose();
    VornToolbox::SetCProgressCallback(nullptr);
    VornToolbox::ClearAbort();
  }

  // A part database on T: with a ProductCode and the given statements.
  void MakeDatabase(const std::string& name, const std::string& productCode, const std::vector<std::string>& sql) {
    // MakeFile is called for its side effect of making the parent folders on the host; the
    // database is then created at the same path.
    MakeFile(name, "");
    MsiTest::Handle db;
    ASSERT_EQ(Win::MsiOpenDatabaseA(WinPath(name).c_str(), Win::MsiPersistMode(Win::MSIDBOPEN_CREATE), &db), 0u);
    std::vector<std::string> all = {
        PropertyTable, "INSERT INTO `Property` (`Property`, `Value`) VALUES ('ProductCode', '" + productCode + "')"};
    all.insert(all.end(), sql.begin(), sql.end());
    for (const std::string& statement : all) ASSERT_EQ(MsiTest::Exec(db, statement), 0u) << statement;
    // Statements run on a database handle reach the file only through the commit. Without it the
    // tables and rows would be gone once the handle closes.
    ASSERT_EQ(Win::MsiDatabaseCommit(db), 0u);
  }

  // Product id with its manifest in m\ and its two parts below src\<id>\bin\.
  void MakeProduct(const std::string& id, const std::vector<std::string>& coreSql,
                   std::initializer_list<std::pair<std::string, std::string>> edits = {}) {
    // Each replacement is anchored on the closing tag of its part, so core.msi is listed under the
    // core part and extra.msi under the child part although both have the same output root.
    std::string text = ManifestXml(id, {{"<outputRoot>bin</outputRoot></corePart>",
                                         "<outputRoot>bin</outputRoot><file>core.msi</file></corePart>"},
                                        {"<outputRoot>bin</outputRoot></childPart>",
                                         "<outputRoot>bin</outputRoot><file>extra.msi</file></childPart>"}});
    // Each edit replaces the first match in the text as the earlier edits left it. Giving the same
    // `from` twice thus reaches two places: with "lic" to "NONE" and then "lic" to "none", the
    // second edit finds the next licence. A text that isn't found is skipped silently, so a
    // mistyped edit leaves the manifest unchanged.
    for (const auto& [from, to] : edits) {
      size_t at = text.find(from);
      if (at != std::string::npos) text.replace(at, from.size(), to);
    }
    MakeFile("m/" + id + ".xml", text);
    // The codes are derived from the id, such as {A-CORE} and {A-EXTRA}, and the tests look for
    // them in the merged rows and in setup.ini. The caller chooses the content of core.msi, while
    // extra.msi holds a single feature named after the product, such as AExtra.
    MakeDatabase("src/" + id + "/bin/core.msi", "{" + id + "-CORE}", coreSql);
    MakeDatabase("src/" + id + "/bin/extra.msi", "{" + id + "-EXTRA}", {FeatureTable, Feature(id + "Extra", 1)});
  }

  // The engine's settings, then A (flavor Full) on volume 1 and B (Core) on
  // volume 2; more calls before WBBuild.
  int Build(const std::function<void()>& more = [] {}) {
    // The settings are checked with EXPECT because the ASSERT macros can't be used in a function
    // that returns a value. A refused setting is thus reported and the build still runs.
    EXPECT_EQ(WBOpen(1), 0);
    EXPECT_EQ(WBSetDistOutputRoot(WinPath("out").c_str()), 0);
    EXPECT_EQ(WBSetDistGUID("{DIST}"), 0);
    EXPECT_EQ(WBSetDistVersion("2.1"), 0);
    EXPECT_EQ(WBSetDistIniTemplatePath(WinPath("template.ini").c_str()), 0);
    EXPECT_EQ(WBSetEULAOutputRoot("license"), 0);
    EXPECT_EQ(WBSetEULAInputRoot(WinPath("eula").c_str()), 0);
    EXPECT_EQ(WBSetDistExeSourcePath(WinPath("out\\Volume1\\setup.exe").c_str()), 0);
    EXPECT_EQ(WBSetMergedOutputPath("supportfiles"), 0);
    EXPECT_EQ(WBSetMergedName("merged.bin"), 0);
    EXPECT_EQ(WBSetMergedLanguage(1033), 0);
    EXPECT_EQ(WBSetMergedDefaultLanguage(1033), 0);
    // Products are numbered in the order of these calls: A is 1, B is 2, and one added through
    // `more` is 3, which gives section names such as Part3.1. The manifest path is the key by
    // which the feature state and property calls below find their product.
    EXPECT_EQ(WBSetProductInfo(WinPath("m\\A.xml").c_str(), "Full", WinPath("src\\A").c_str(), "bin\\p1\\", 1), 0);
    EXPECT_EQ(WBSetFeatureState(WinPath("m\\A.xml").c_str(), "AMain", 3), 0);
    EXPECT_EQ(WBSetPropertyValue(WinPath("m\\A.xml").c_str(), "P1", "one"), 0);
    EXPECT_EQ(WBSetPropertyValue(WinPath("m\\A.xml").c_str(), "P2", "two"), 0);
    EXPECT_EQ(WBSetProductInfo(WinPath("m\\B.xml").c_str(), "Core", WinPath("src\\B").c_str(), bFolder_, bVolume_), 0);
    if (labels_) {
      EXPECT_EQ(WBSetVolumeLabelDefault("Volume[Volume]"), 0);
      EXPECT_EQ(WBSetDiskLabelDefault("Disk [Volume]"), 0);
    }
    // Runs after the other settings, so a test can override one of them, as the test without
    // labels does with the setup.exe path, or add a third product.
    more();
    return WBBuild();
  }

  // When false, no label defaults are set: volume 1 is then the output folder itself and volume 2
  // the folder "2", instead of Volume1 and Volume2. Merged and MergedRows assume the labelled
  // layout.
  bool labels_ = true;
  // Where B goes inside its volume. Setting this to A's folder and bVolume_ to 1 makes B's
  // core.msi overwrite A's.
  const char* bFolder_ = "bin\\p2\\";
  int bVolume_ = 2;
  std::string Merged() const { return HostPath("out/Volume1/supportfiles/merged.bin"); }
  std::vector<std::string> MergedRows(const std::string& sql) {
    return Rows("out\\Volume1\\supportfiles\\merged.bin", sql);
  }
  int SummaryCodePage() {
    // The summary is opened by path, with 0 for the database handle and 0 updates, so it is
    // read-only. The code page is an integer property, so no text buffer is passed. A failure
    // gives -1, which can't match the expected 1252.
    MsiTest::Handle summary;
    Win::UINT type = 0;
    int value = 0;
    Win::DWORD size = 0;
    if (Win::MsiGetSummaryInformationA(0, WinPath("out\\Volume1\\supportfiles\\merged.bin").c_str(), 0, &summary) ||
        Win::MsiSummaryInfoGetPropertyA(summary, Win::PID_CODEPAGE, &type, &value, nullptr, nullptr, &size))
      return -1;
    return value;
  }
  // Looks for the temporary name beside the final one too, so a half-written database left behind
  // by a failed build also counts as a failure.
  bool NoMerged() const { return !KvxTest::Exists(Merged()) && !KvxTest::Exists(Merged() + ".kvxtmp"); }
};

TEST_F(BuildTest, BuildsVolumesThatReadBackAsSourceDistributions) {
  // Both products define the feature Shared, A with level 3 and B with level 5. A is merged first,
  // so level 3 must stay, and B's row must show up as a conflict that names B's database. The
  // Condition table exists in A alone and must still be carried over.
  MakeProduct("A", {FeatureTable, Feature("AMain", 1), Feature("Shared", 3),
                    "CREATE TABLE `Condition` (`Feature_` CHAR(38) NOT NULL, `Level` SHORT NOT NULL, `Condition` "
                    "CHAR(255) PRIMARY KEY `Feature_`, `Level`)",
                    "INSERT INTO `Condition` (`Feature_`, `Level`, `Condition`) VALUES ('AMain', 0, 'NOT X')"});
  MakeProduct("B", {FeatureTable, Feature("BMain", 1), Feature("Shared", 5)});
  ASSERT_EQ(Build(), 0);
  EXPECT_EQ(VornToolbox::GetErrorCode(), 0);

  // Copied: the selected parts only.
  EXPECT_TRUE(KvxTest::Exists(HostPath("out/Volume1/bin/p1/bin/core.msi")));
  // A is built with the flavor Full, which selects the extra part, and B with Core, which doesn't.
  // The same choice explains why AExtra is in the merged features and BExtra is not.
  EXPECT_TRUE(KvxTest::Exists(HostPath("out/Volume1/bin/p1/bin/extra.msi")));
  EXPECT_TRUE(KvxTest::Exists(HostPath("out/Volume2/bin/p2/bin/core.msi")));
  EXPECT_FALSE(KvxTest::Exists(HostPath("out/Volume2/bin/p2/bin/extra.msi")));
  EXPECT_EQ(KvxTest::ReadFile(HostPath("out/Volume1/license/lic.rtf")), "licence text");

  // merged.bin as msitools read it: the first row of a key wins.
  std::string features = MsiTest::Export(Merged(), "Feature");
  EXPECT_NE(features.find("Shared\t\tShared\t3"), std::string::npos) << features;
  EXPECT_EQ(features.find("Shared\t\tShared\t5"), std::string::npos) << features;
  for (const char* f : {"AMain", "AExtra", "BMain"}) EXPECT_NE(features.find(f), std::string::npos) << f;
  EXPECT_EQ(features.find("BExtra"), std::string::npos);
  EXPECT_EQ(MergedRows("SELECT * FROM `ZQMergeConflict`"),
            std::vector<std::string>{"Conflict1|Feature|Shared|bin\\p2\\bin\\core.msi"});
  EXPECT_EQ(MergedRows("SELECT * FROM `Condition`"), std::vector<std::string>{"AMain|0|NOT X"});
  EXPECT_EQ(MergedRows("SELECT * FROM `ZQDependency`"), std::vector<std::string>{});
  EXPECT_EQ(MergedRows("SELECT `Product`, `ProductID`, `Flavor`, `Volume`, `Directory` FROM `ZQDistProduct`"),
            (std::vector<std::string>{"1|A|Full|1|bin\\p1\\", "2|B|Core|2|bin\\p2\\"}));
  // The columns are product number, part number within the product, file, ProductCode, path within
  // the volume and section name. The last one, such as Part1.2, is the section under which
  // setup.ini lists the part.
  EXPECT_EQ(MergedRows("SELECT * FROM `ZQDistPart`"),
            (std::vector<std::string>{"1|1|core.msi|{A-CORE}|bin\\p1\\bin\\core.msi|Part1.1",
                                      "1|2|extra.msi|{A-EXTRA}|bin\\p1\\bin\\extra.msi|Part1.2",
                                      "2|1|core.msi|{B-CORE}|bin\\p2\\bin\\core.msi|Part2.1"}));
  EXPECT_EQ(MergedRows("SELECT * FROM `ZQDistFeatureState`"), std::vector<std::string>{"1|1|AMain|3"});
  // The second column is a sequence number counted within the product, in the order of the
  // WBSetPropertyValue calls.
  EXPECT_EQ(MergedRows("SELECT * FROM `ZQDistProperty`"), (std::vector<std::string>{"1|1|P1|one", "1|2|P2|two"}));
  EXPECT_EQ(MergedRows("SELECT * FROM `ZQDistVolume`"),
            (std::vector<std::string>{"1|Volume1|Disk 1", "2|Volume2|Disk 2"}));
  std::string summary = RunCommand("msiinfo suminfo '" + Merged() + "'");
  EXPECT_NE(summary.find("Template: Intel;1033"), std::string::npos) << summary;
  EXPECT_EQ(SummaryCodePage(), 1252);
  EXPECT_NE(summary.find("Revision number (UUID): {"), std::string::npos) << summary;
  RunCommand("mkdir '" + dir_ / "dump" + "'");
  // The echo runs only if msidump exits with success, and its normal output is discarded, so "ok"
  // alone means that the tables could be exported.
  EXPECT_EQ(RunCommand("msidump -d '" + dir_ / "dump" + "' -t '" + Merged() + "' >/dev/null && echo ok"), "ok\n");

  // The template is kept; each volume lists its own parts.
  std::string ini = KvxTest::ReadFile(HostPath("out/Volume1/setup.ini"));
  // Searching backwards from position 0 can match only at the start, so this tests for a prefix:
  // the template must come first and be unchanged.
  EXPECT_EQ(ini.rfind("; template\r\n[Setup]\r\nVersion=1\r\n", 0), 0u) << ini;
  for (const char* line :
       {"[Distribution]\r\nDistributionGUID={DIST}\r\n", "[Merged]\r\nPath=supportfiles\\merged.bin",
        "License1=license\\lic.rtf", "[Part1.2]\r\nProductCode={A-EXTRA}\r\nPath=bin\\p1\\bin\\extra.msi"})
    EXPECT_NE(ini.find(line), std::string::npos) << line;
  // B's part is on volume 2, so volume 1 must have no section for it. The next check finds it in
  // the setup.ini of volume 2.
  EXPECT_EQ(ini.find("Part2.1]"), std::string::npos);
  EXPECT_NE(KvxTest::ReadFile(HostPath("out/Volume2/setup.ini")).find("[Parts]\r\nPart2.1=core.msi"),
            std::string::npos);
  std::string mark = KvxTest::ReadFile(HostPath("out/Volume2/zqdist.id"));
  EXPECT_NE(mark.find("DistributionGUID={DIST}\r\nDistributionVersion=2.1\r\nDistributionLanguage=1033\r\n"
                      "Volume=2\r\nExePath=setup.exe\r\n"),
            std::string::npos)
      << mark;

  // Read back with the source-distribution reader, each product on its volume.
  for (auto [id, volume, folder] : {std::tuple{"A", "Volume1", "bin\\p1\\"}, std::tuple{"B", "Volume2", "bin\\p2\\"}}) {
    // The reader gets the original manifest and the root of the written volume. It must find the
    // distribution's GUID there and arrive at the same product folder that was given to
    // WBSetProductInfo.
    KVX::ProductInfo product;
    VornToolbox::XmlReader reader;
    product.LoadManifest(reader, WinPath(std::string("m\\") + id + ".xml").c_str());
    std::string root = WinPath(std::string("out\\") + volume);
    ASSERT_EQ(KvxTest::Guarded([&] { product.SetDistributionPath(root.c_str()); }), 0) << id;
    EXPECT_EQ(product.source.GUID, "{DIST}");
    EXPECT_STREQ(product.source.productPath.GetText(), folder);
  }
}

// "None" (in any letter case) is a flavor without a licence: no text is
// looked for in the licence folder, and none is listed.
TEST_F(BuildTest, TheLicenceIdNoneNamesNoText) {
  MakeProduct("A", {FeatureTable, Feature("AMain", 1)}, {{"<EULA>lic</EULA>", "<EULA>None</EULA>"}});
  // B's manifest is edited twice with the same search text, so two of its licences are replaced,
  // each in a different letter case.
  MakeProduct("B", {FeatureTable, Feature("BMain", 1)},
              {{"<EULA>lic</EULA>", "<EULA>NONE</EULA>"}, {"<EULA>lic</EULA>", "<EULA>none</EULA>"}});
  ASSERT_EQ(Build(), 0) << PendingError().report;
  EXPECT_FALSE(KvxTest::Exists(HostPath("out/Volume1/license")));
  std::string ini = KvxTest::ReadFile(HostPath("out/Volume1/setup.ini"));
  EXPECT_NE(ini.find("[Licenses]\r\nCount=0\r\n"), std::string::npos) << ini;
  EXPECT_EQ(ini.find("License1="), std::string::npos) << ini;
}

// Without label defaults volume 1 is the output folder itself.
// The merged database numbers a product's feature states and properties in a
// 16-bit column: the last number it holds builds, one more is refused.
TEST_F(BuildTest, AProductTakesTheSettingsTheMergedDatabaseCanNumber) {
  EXPECT_EQ(WB_MAX_PRODUCT_SETTINGS, 32767);
  MakeProduct("A", {FeatureTable, Feature("AMain", 1)});
  MakeProduct("B", {FeatureTable, Feature("BMain", 1)});
  const std::string b = WinPath("m\\B.xml");
  ASSERT_EQ(Build([&] {
              // The count is kept per product: A already has P1 and P2, yet B still takes the full
              // 32767. Repeating the name "P" uses up a number each time. The refused extra call
              // returns an argument error and doesn't spoil the build that follows.
              for (int n = 0; n < WB_MAX_PRODUCT_SETTINGS; ++n) ASSERT_EQ(WBSetPropertyValue(b.c_str(), "P", "v"), 0);
              EXPECT_EQ(WBSetPropertyValue(b.c_str(), "P", "v"), WB_ERROR_ARGUMENT);
            }),
            0);
  EXPECT_EQ(MergedRows("SELECT `Product`, `Sequence` FROM `ZQDistProperty` WHERE `Sequence` > 32766"),
            std::vector<std::string>{"2|32767"});
  // Feature states count alike (their rows take the same column type).
  ASSERT_EQ(WBClose(), 0);
  // This session is never built, since the limit already shows in the return value of the setter.
  ASSERT_EQ(WBOpen(1), 0);
  ASSERT_EQ(WBSetProductInfo(b.c_str(), "Core", WinPath("src\\B").c_str(), "bin\\p2\\", 1), 0);
  for (int n = 0; n < WB_MAX_PRODUCT_SETTINGS; ++n) ASSERT_EQ(WBSetFeatureState(b.c_str(), "BMain", 3), 0);
  EXPECT_EQ(WBSetFeatureState(b.c_str(), "BMain", 3), WB_ERROR_ARGUMENT);
}

TEST_F(BuildTest, WithoutLabelsVolumeOneIsTheOutputFolder) {
  MakeProduct("A", {FeatureTable, Feature("AMain", 1)});
  MakeProduct("B", {FeatureTable, Feature("BMain", 1)});
  // The fixture puts setup.exe into out/Volume1 only. With the output folder itself as volume 1
  // the program has to lie in out, so the path is overridden through `more` below.
  MakeFile("out/setup.exe", "MZ");
  labels_ = false;
  ASSERT_EQ(Build([&] { EXPECT_EQ(WBSetDistExeSourcePath(WinPath("out\\setup.exe").c_str()), 0); }), 0);
  for (const char* file : {"out/supportfiles/merged.bin", "out/setup.ini", "out/bin/p1/bin/core.msi", "out/2/zqdist.id",
                           "out/2/bin/p2/bin/core.msi"})
    EXPECT_TRUE(KvxTest::Exists(HostPath(file))) << file;
  EXPECT_EQ(Rows("out\\supportfiles\\merged.bin", "SELECT * FROM `ZQDistVolume`"),
            (std::vector<std::string>{"1|~|~", "2|2|2"}));
}

// The developer part: a product definition already in its folder on
// volume 1, its ProductCode taken from its database.
TEST_F(BuildTest, TheDeveloperPartIsReadFromItsDefinitionInPlace) {
  MakeProduct("A", {FeatureTable, Feature("AMain", 1)},
              {{"<extraFlavorInfo>",
                "<beautification><SQLStatement>DROP TABLE `Feature`</SQLStatement>"
                "</beautification><extraFlavorInfo>"}});
  MakeProduct("B", {FeatureTable, Feature("BMain", 1)});
  // Both roots are empty and the source folder given below is the product's own folder on volume
  // 1, so source and target of devpart.msi are the same file. The licence is named by a full path
  // outside the input folder for licences, and must still end up in the volume's licence folder.
  MakeFile("out/Volume1/bin/dp/DevPartDef.xml", R"(<?xml version="1.0" encoding="UTF-8"?>
<productDefinition pdfVersion="1.0">
  <name language="1033">Developer part</name>
  <description language="1033">Files of the developer</description>
  <parts><corePart MSIName="devpart.msi"><inputRoot></inputRoot><outputRoot></outputRoot><file>devpart.msi</file>
  </corePart></parts>
  <flavor id="_full_"><name language="1033">devpart.msi</name><description language="1033">Full flavor</description>
    <EULA OEMLicense="1033">T:\oem\custom.txt</EULA><partSelection MSIName="devpart.msi"/></flavor>
</productDefinition>
)");
  MakeDatabase("out/Volume1/bin/dp/devpart.msi", "{DEV-CODE}",
               {FeatureTable, Feature("DevMain", 1),
                "CREATE TABLE `ZQPartDependency` (`Dependency` CHAR(72) NOT NULL, `UpgradeCode` CHAR(38) NOT NULL "
                "PRIMARY KEY `Dependency`)",
                "INSERT INTO `ZQPartDependency` (`Dependency`, `UpgradeCode`) VALUES ('Dependency1', '{A-UPGRADE}')"});
  MakeFile("oem/custom.txt", "custom licence");
  // Kept to show that the build reads the part without changing a byte of it, while the log check
  // shows that no copy was attempted.
  std::string before = KvxTest::ReadFile(HostPath("out/Volume1/bin/dp/devpart.msi"));
  KvxTest::ScopedDebugLog log;
  ASSERT_EQ(Build([&] {
              EXPECT_EQ(WBSetProductInfo(WinPath("out\\Volume1\\bin\\dp\\DevPartDef.xml").c_str(), "_full_",
                                         WinPath("out\\Volume1\\bin\\dp").c_str(), "bin\\dp\\", 1),
                        0);
            }),
            0);
  EXPECT_EQ(KvxTest::ReadFile(HostPath("out/Volume1/bin/dp/devpart.msi")), before);
  EXPECT_EQ(log.Content().find("Copying file(s): devpart.msi"), std::string::npos) << "copied onto itself";
  EXPECT_EQ(MergedRows("SELECT * FROM `ZQDistPart` WHERE `Product` = 3"),
            std::vector<std::string>{"3|1|devpart.msi|{DEV-CODE}|bin\\dp\\devpart.msi|Part3.1"});
  EXPECT_EQ(MergedRows("SELECT `Dependency` FROM `ZQPartDependency`"), std::vector<std::string>{"Dependency1"});
  std::string ini = KvxTest::ReadFile(HostPath("out/Volume1/setup.ini"));
  EXPECT_NE(ini.find("[Part3.1]\r\nProductCode={DEV-CODE}\r\nPath=bin\\dp\\devpart.msi\r\n"), std::string::npos) << ini;
  EXPECT_EQ(KvxTest::ReadFile(HostPath("out/Volume1/license/custom.txt")), "custom licence");
  // Licences are numbered in the order of the products that bring them: lic.rtf from A comes
  // before custom.txt from the third product.
  EXPECT_NE(ini.find("License1=license\\lic.rtf\r\nLicense2=license\\custom.txt\r\n"), std::string::npos);
  // The manifests' statements are not run.
  EXPECT_EQ(MergedRows("SELECT `Feature` FROM `Feature` WHERE `Feature` = 'AMain'"), std::vector<std::string>{"AMain"});
  EXPECT_NE(log.Content().find("beautification statement(s) of flavor 'Full' of product 'A Name' are not run"),
            std::string::npos)
      << log.Content();
}

// A cache holds products laid out by their output roots; a distribution by
// their input roots.
TEST_F(BuildTest, ASourceIsReadAsAProductFolderOrThroughTheInputRoots) {
  MakeProduct("B", {FeatureTable, Feature("BMain", 1)});
  for (bool laidOut : {true, false}) {
    // Only the input root of the core part becomes "build"; its output root stays "bin". In the
    // first round core.msi lies in src\A\bin, as the output root says, and in the second it is
    // moved to src\A\build. The copy must land in bin\p1\bin both times.
    MakeProduct("A", {FeatureTable, Feature("AMain", 1)},
                {{"<corePart MSIName=\"core.msi\"><inputRoot>bin", "<corePart MSIName=\"core.msi\"><inputRoot>build"}});
    if (!laidOut) RunCommand("cd '" + HostPath("src/A") + "' && mkdir build && mv bin/core.msi build/");
    // Without this the second round could pass on the files that the first one copied.
    RunCommand("rm -rf '" + HostPath("out/Volume1/bin") + "'");
    ASSERT_EQ(Build(), 0) << laidOut;
    EXPECT_TRUE(KvxTest::Exists(HostPath("out/Volume1/bin/p1/bin/core.msi"))) << laidOut;
    EXPECT_TRUE(KvxTest::Exists(HostPath("out/Volume1/bin/p1/bin/extra.msi"))) << laidOut;
    EXPECT_EQ(WBClose(), 0);
  }
}

TEST_F(BuildTest, TablesThatCannotBeMergedFailNamingTheDatabases) {
  // Returns a changed copy of the shared schema. `from` must occur in it: the result of the search
  // isn't checked, and replacing at a position that wasn't found throws.
  auto edited = [](const char* from, const char* to) {
    std::string table = FeatureTable;
    table.replace(table.find(from), std::strlen(from), to);
    return table;
  };
  struct Case {
    const char* what;
    std::string bTable;
    const char* message;
  } cases[] = {
      {"another type", edited("`Level` SHORT", "`Level` LONG"),
       "Table 'Feature' has other columns or types in 'bin\\p2\\bin\\core.msi' than in 'bin\\p1\\bin\\core.msi'."},
      {"another name", edited("`Feature_Parent`", "`Parent`"), "Table 'Feature' has other columns or types"},
  };
  MakeProduct("A", {FeatureTable, Feature("AMain", 1)});
  for (const Case& c : cases) {
    // A keeps the plain schema, so the mismatch comes up when B's core.msi is merged after it. The
    // INSERT from Feature names neither of the renamed columns, so it works with both variants.
    MakeProduct("B", {c.bTable, Feature("BMain", 1)});
    EXPECT_EQ(Build(), WB_ERROR_STATE) << c.what;
    // Fetched in each round, so that no error stays pending for the next build or for the
    // destructor.
    KvxTest::Failure failure = PendingError();
    EXPECT_EQ(failure.code, -33) << c.what;
    EXPECT_TRUE(failure.Mentions(c.message)) << c.what << failure.report;
    EXPECT_TRUE(NoMerged()) << c.what;
    EXPECT_EQ(WBClose(), 0);
  }
  // A column name that is no identifier would change the statement that
  // makes the table.
  MakeProduct("A", {edited("`Title`", "`Ti tle`"), "INSERT INTO `Feature` (`Feature`, `Level`) VALUES ('AMain', 1)"});
  EXPECT_EQ(Build(), WB_ERROR_STATE);
  KvxTest::Failure failure = PendingError();
  EXPECT_EQ(failure.code, -33);
  EXPECT_TRUE(
      failure.Mentions("Table 'Feature' of 'bin\\p1\\bin\\core.msi' has a column name that is no identifier: "
                       "Ti tle"))
      << failure.report;
  EXPECT_TRUE(NoMerged());
}

// The parts' databases are read while later products are copied; a failure
// is still the one the build meets first when it copies every product before
// it reads a database: a later copy's, else the database's.
TEST_F(BuildTest, AFailureIsTheFirstInTheBuildsOrder) {
  MakeProduct("A", {FeatureTable, Feature("AMain", 1)});
  MakeProduct("B", {FeatureTable, Feature("BMain", 1)});
  // A text file under the database's name can be copied, so the failure comes only when the part
  // is read.
  MakeFile("src/A/bin/extra.msi", "not a database");
  EXPECT_EQ(Build(), WB_ERROR_STATE);
  KvxTest::Failure unreadable = PendingError();
  EXPECT_EQ(unreadable.code, -12);
  EXPECT_TRUE(unreadable.Mentions("extra.msi")) << unreadable.report;
  EXPECT_TRUE(NoMerged());
  EXPECT_EQ(WBClose(), 0);

  // Now there are two faults: A's extra.msi still can't be read, and B's core.msi can't be copied.
  // The report must be the one about the copy, although A comes first.
  RunCommand("rm '" + HostPath("src/B/bin/core.msi") + "'");
  EXPECT_EQ(Build(), WB_ERROR_STATE);
  KvxTest::Failure copy = PendingError();
  EXPECT_NE(copy.report, unreadable.report);
  EXPECT_TRUE(copy.Mentions("FindFirstFile")) << copy.report;
  EXPECT_FALSE(copy.Mentions("extra.msi")) << copy.report;
  EXPECT_TRUE(NoMerged());
}

// Products copied into one folder: the database a later copy replaced is
// the one merged, for each part that names it.
TEST_F(BuildTest, ADatabaseReplacedByALaterCopyIsMergedAsReplaced) {
  MakeProduct("A", {FeatureTable, Feature("AMain", 1)});
  MakeProduct("B", {FeatureTable, Feature("BMain", 1)});
  // B's core.msi now overwrites A's, so the parts 1.1 and 2.1 name the same file. It is merged
  // once for each: the first time adds BMain, the second finds that key taken and records a
  // conflict. AMain is gone with the replaced file, while A's extra.msi remains.
  bFolder_ = "bin\\p1\\";
  bVolume_ = 1;
  ASSERT_EQ(Build(), 0) << PendingError().report;
  std::vector<std::string> features = MergedRows("SELECT `Feature` FROM `Feature`");
  // The query has no ORDER BY, so the rows are sorted before the comparison.
  std::sort(features.begin(), features.end());
  EXPECT_EQ(features, (std::vector<std::string>{"AExtra", "BMain"}));
  EXPECT_EQ(MergedRows("SELECT `Key`, `Source` FROM `ZQMergeConflict`"),
            (std::vector<std::string>{"BMain|bin\\p1\\bin\\core.msi"}));
}

// Built again from the same products, the merged database holds the same
// tables, row for row.
TEST_F(BuildTest, TheSameBuildWritesTheSameMergedTables) {
  MakeProduct("A", {FeatureTable, Feature("AMain", 1), Feature("Shared", 3)});
  MakeProduct("B", {FeatureTable, Feature("BMain", 1), Feature("Shared", 5)});
  std::vector<std::string> builds;
  for (int n = 0; n < 2; ++n) {
    ASSERT_EQ(Build(), 0) << PendingError().report;
    std::string tables = RunCommand("msiinfo tables '" + Merged() + "'"), all;
    std::istringstream names(tables);
    for (std::string table; std::getline(names, table);)
      if (table != "_SummaryInformation") all += MsiTest::Export(Merged(), table);
    // Makes sure that real content is compared, since two empty exports would be equal too.
    EXPECT_NE(all.find("Conflict1\tFeature\tShared\t"), std::string::npos) << all;
    builds.push_back(tables + all);
    EXPECT_EQ(WBClose(), 0);
  }
  EXPECT_EQ(builds[0], builds[1]);
}

TEST_F(BuildTest, AnAbortDuringTheCopyLeavesNoMergedDatabase) {
  MakeProduct("A", {FeatureTable, Feature("AMain", 1)});
  MakeProduct("B", {FeatureTable, Feature("BMain", 1)});
  // An earlier build's database and volume marks go too.
  MakeFile("out/Volume1/supportfiles/merged.bin", "old");
  MakeFile("out/Volume1/zqdist.id", "old");
  MakeFile("out/Volume2/zqdist.id", "old");
  // The abort is requested at the first progress message that names product B. A comes before B in
  // the build, so the abort falls in the middle of the work and not before it starts.
  VornToolbox::SetCProgressCallback([](const char* message, uint32_t, uint32_t) {
    if (std::string(message).find("B Name") != std::string::npos) VornToolbox::RequestAbort();
  });
  EXPECT_EQ(Build(), WB_ERROR_STATE);
  EXPECT_EQ(PendingError().code, -100);
  EXPECT_TRUE(NoMerged());
  EXPECT_FALSE(KvxTest::Exists(HostPath("out/Volume1/zqdist.id")));
  EXPECT_FALSE(KvxTest::Exists(HostPath("out/Volume2/zqdist.id")));
}

// A caller with steps after the build has the marks written under a name of
// its own, to rename when it is done.
TEST_F(BuildTest, VolumeMarksGoUnderTheGivenName) {
  MakeProduct("A", {FeatureTable, Feature("AMain", 1)});
  MakeProduct("B", {FeatureTable, Feature("BMain", 1)});
  ASSERT_EQ(Build([] { EXPECT_EQ(WBSetVolumeMarkName("zqdist.id.pending"), 0); }), 0);
  for (const char* volume : {"out/Volume1/", "out/Volume2/"}) {
    EXPECT_FALSE(KvxTest::Exists(HostPath(std::string(volume) + "zqdist.id"))) << volume;
    EXPECT_NE(KvxTest::ReadFile(HostPath(std::string(volume) + "zqdist.id.pending")).find("[Volume Id]"),
              std::string::npos)
        << volume;
  }
}

TEST_F(BuildTest, ManifestIniTextsThatWouldAddKeysAreRefused) {
  struct Case {
    const char* what;
    const char* section;
    const char* item;
    const char* value;
    const char* message;
  } cases[] = {
      {"LF in a section", "Ex&#10;[Injected]", "Key", "v", "ini section name that is not allowed: Ex\n[Injected]"},
      {"CR in a key", "Extra", "K&#13;ey", "v", "ini key that is not allowed: K\rey"},
      {"= in a key", "Extra", "K=ey", "v", "ini key that is not allowed: K=ey"},
      {"] in a section", "Ex]tra", "Key", "v", "ini section name that is not allowed: Ex]tra"},
      {"a section of the builder", "parts", "Key", "v", "The setup.ini section 'parts' of product 'A Name'"},
  };
  MakeProduct("B", {FeatureTable, Feature("BMain", 1)});
  for (const Case& c : cases) {
    // Removed so that the check after the build speaks of this build alone.
    RunCommand("rm -f '" + HostPath("out/Volume1/setup.ini") + "'");
    std::string section = std::string("<setup.ini><section name=\"") + c.section + "\"><item name=\"" + c.item + "\">" +
                          c.value + "</item></section></setup.ini><extraFlavorInfo>";
    MakeProduct("A", {FeatureTable, Feature("AMain", 1)}, {{"<extraFlavorInfo>", section}});
    EXPECT_EQ(Build(), WB_ERROR_STATE) << c.what;
    KvxTest::Failure failure = PendingError();
    EXPECT_EQ(failure.code, -33) << c.what;
    EXPECT_TRUE(failure.Mentions(c.message)) << c.what << failure.report;
    EXPECT_TRUE(NoMerged()) << c.what;
    EXPECT_FALSE(KvxTest::Exists(HostPath("out/Volume1/setup.ini"))) << c.what;
    EXPECT_EQ(WBClose(), 0);
  }
}

// setup.ini and zqdist.id are created through the umask, as every file is.
TEST_F(BuildTest, IniFilesAndVolumeMarksFollowTheUmask) {
  MakeProduct("A", {FeatureTable, Feature("AMain", 1)});
  MakeProduct("B", {FeatureTable, Feature("BMain", 1)});
  // With this mask a file created with mode 0666 gets 0666 & ~027 = 0640, the value expected
  // below. The mask belongs to the whole process, so it is put back before the first ASSERT, which
  // could leave the test early. The products are made before the change and keep their usual
  // modes.
  mode_t saved = umask(027);
  int result = Build();
  umask(saved);
  ASSERT_EQ(result, 0);
  for (const char* file : {"out/Volume1/setup.ini", "out/Volume1/zqdist.id", "out/Volume2/zqdist.id"}) {
    struct stat st;
    ASSERT_EQ(stat(HostPath(file).c_str(), &st), 0) << file;
    EXPECT_EQ(st.st_mode & 07777, 0640u) << file;
  }
}

}  // namespace
