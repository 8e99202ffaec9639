// The distribution build through its export, over a builder library whose
// build step is a stand-in that writes volume 1's supportfiles\merged.bin.
#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "deffile/SourceFixtures.h"
#include "engine/MergedDatabaseSupport.h"
#include "engine/SelectionTestSupport.h"
#include "engine/VornBuilderRecorder.h"
#include "msidb/MsiObjects.h"
#include "platform/Profile.h"
#include "toolbox/Files.h"
#include "toolbox/XmlFile.h"

using namespace KvxTest;
using VornToolbox::StrictPath;

namespace {

// The builder calls of the build step, answered here: the library's own
// would check products on disk.
const char* const buildCalls[] = {"WBSetDistExeSourcePath", "WBSetMergedOutputPath",      "WBSetMergedName",
                                  "WBSetMergedLanguage",    "WBSetMergedDefaultLanguage", "WBSetProductInfo",
                                  "WBSetFeatureState",      "WBSetPropertyValue",         "WBSetVolumeLabelDefault",
                                  "WBSetDiskLabelDefault",  "WBSetEULAOutputRoot",        "WBSetEULAInputRoot",
                                  "WBSetVolumeMarkName"};

// ShipFiles copies these from the build tree. The list holds zqres1033.dll but no zqres0009.dll,
// so a build for language 9 finds none to copy, and WhatIsNotConfiguredIsNotWritten expects that
// build to succeed.
const char* const shippedFiles[] = {"vrsetup.bin",
                                    "zqPie.exe",
                                    "ZQSysInf.dll",
                                    "instmsiw.exe",
                                    "zqres1033.dll",
                                    "customResource1033.dll",
                                    "customResource0009.dll",
                                    "ZQDistributionLaunchCondition.idt"};

// Widens ASCII to little-endian UTF-16 by putting a zero byte after each character, so "AB"
// becomes the bytes 41 00 42 00. That lets a plain std::string::find look for text in raw string
// tables and in the developer part's definition. It holds for ASCII only.
std::string Utf16(const std::string& ascii) {
  std::string out;
  // The zero is added as a char. Written as the string literal "\0" it would count as an empty C
  // string and add nothing.
  for (char c : ascii) out += std::string(1, c) + '\0';
  return out;
}

// The shipped files the build takes from the data directory.
void ShipFiles(const TempDir& dir) {
  // The template comes from the source tree, while the files of the list come from the data folder
  // of the build tree, so both must be present before a test runs.
  WriteFile(dir / "data/template.ini", ReadFile(KVX_SOURCE_DIR "/resources/template.ini"));
  for (const char* name : shippedFiles)
    WriteFile(dir / ("data/" + std::string(name)), ReadFile(std::string(KVX_BUILD_DIR "/data/") + name));
}

// Fixture with an open distribution of one product, whose builder calls go to a recorder. The
// recorder keeps each call as text and answers it from results or actions, so a test can compare
// the exact sequence of calls or make a single one fail.
class DistributionBuildTest : public SelectionTest {
 protected:
  void SetUp() override {
    ShipFiles(dir_);
    ASSERT_EQ(_KVXConfig_SetBuildDir(BuildDir().c_str()), 0);
    I().config.distributionLanguage = 1033;
    // 0 is success. A test makes a call fail by giving its name another result here, and has to
    // put the 0 back before it tries the next one.
    for (const char* name : buildCalls) builder_.results[name] = 0;
    // WBBuild gets an action rather than a fixed result, because the engine's later steps edit the
    // merged database and need one on disk when the call returns.
    builder_.actions["WBBuild"] = [this] { return WriteMerged(); };
    // The state is set by hand to the one that lets a distribution be opened, which saves building
    // a developer part first. Tests that close and reopen the distribution do the same.
    I().SetState(KVX::BuildDevPartClosed);
    ASSERT_EQ(_KVXBuildDist_Open("{D1}", "1.0"), 0);
    KVX::ProductInfo* product = AddProduct("A", "Product A");
    // Only a string as far as these tests go: it comes back as the first argument of the product's
    // builder calls, and no such file is written.
    product->manifestPath.Assign("D:\\A\\pA\\A.xml", StrictPath::KindFile);
    KVX::Part* core = AddPart(product, "coreA", "{UC-A}");
    AddFlavor(product, "Full", {core});
    // The list entry points at the flavor just added, so AddFlavor has to come before this.
    List().AddProduct(product, &product->flavors.items.back());
    // The states come back unchanged and in this order, as Main,3 and then Extras,2 in the
    // WBSetFeatureState calls.
    List().GetAt(0).SetFeatureState("Main", 3);
    List().GetAt(0).SetFeatureState("Extras", 2);
    List().GetAt(0).SetProperty("PROP", "value");
    // Takes out what the setup logged, so that a test can compare the user log of its build line
    // by line.
    DrainUserLog();
  }
  void TearDown() override { _KVXBuildDist_Close(); }

  std::string BuildDir() const { return dir_.Win("out") + "\\"; }
  // Windows form of volume 1 for paths given to the engine. Vol1 below gives the host path of a
  // file in the same folder, and both follow vol1_, so a test that moves the volume changes that
  // one field.
  std::string Vol1Win() const { return dir_.Win(vol1_) + "\\"; }
  std::string Vol1(const std::string& name) const { return dir_ / (vol1_ + "/" + name); }
  KVX::BuildDistribution& Dist() { return I().buildDist; }
  KVX::DistributionBuildList& List() { return I().distributionBuildList; }
  // Opens the copy list, which Build requires, and drops the lines this logs so they don't mix
  // with those of the build. The result is handed back for the test to check.
  int OpenCopyList() {
    int result = _KVXDistCopyList_Open();
    DrainUserLog();
    return result;
  }

  // What a developer part closed in build mode 1 leaves in temp\dp\.
  void BuildDeveloperPart() {
    KVX::BuildDeveloperPart& part = I().buildDevPart;
    WriteFile(dir_ / "out/temp/dp/DevPartDef.xml", "<productDefinition/>");
    WriteFile(dir_ / "out/temp/dp/dp.msi", "database");
    WriteFile(dir_ / "out/temp/dp/dp.cab", "cabinet");
    part.buildDir.Assign((BuildDir() + "temp\\dp\\").c_str(), StrictPath::KindDirectory);
    part.msiName.Assign("dp.msi", StrictPath::KindFileName);
    part.cabName.Assign("dp.cab", StrictPath::KindFileName);
    part.definitionFileName.Assign("DevPartDef.xml", 0);
    part.flavorId = "_full_";
    // Marks the part as present. RefusedInputsWriteNothing sets it back to false to be rid of the
    // part between its cases.
    part.msiNamed = true;
    // The name behind the dialog value DevPartInstallDir: the template then gets INSTALLDIR.TRQ582
    // for it.
    part.installDirProperty = "INSTALLDIR";
  }

  // The stand-in build step: a merged database with one feature condition
  // and one dependency.
  int WriteMerged() {
    // Written for its folder: supportfiles has to exist before the database can be created in it.
    WriteFile(Vol1("supportfiles/.keep"), "");
    std::string path = Vol1Win() + "supportfiles\\merged.bin";
    MsiSmartPtr<MsiDatabase> db = MsiDatabase::Open(path.c_str(), Win::MSIDBOPEN_CREATE);
    CreateMergedTables(*db);
    // The condition "1" is true, so Extras starts out enabled at level 3. When a test disables the
    // feature, this row must turn into one that begins with "0 AND", and a level 0 row must join
    // it.
    db->OpenBoundView({"Extras", 3, "1"},
                      "INSERT INTO `Condition` (`Feature_`, `Level`, `Condition`) VALUES (?, ?, ?)");
    // Likewise true at first. With DepB among the disabled dependencies, the condition must begin
    // with "0 AND" after the build.
    db->OpenBoundView(
        {"Main", "DepB", 1, "1"},
        "INSERT INTO `ZQDependency` (`Feature_`, `Dependency_`, `Type`, `Condition`) VALUES (?, ?, ?, ?)");
    // A Windows Installer database keeps its changes only when committed. Without this the engine
    // would open a file that lacks the tables and rows above.
    db->Commit();
    return 0;
  }

  // The calls since the distribution was last opened.
  std::vector<std::string> BuildCalls() const {
    std::vector<std::string> out;
    for (auto& c : builder_.calls) {
      out.push_back(c);
      // The list is emptied after the push, so the opening call itself is dropped too. With the
      // distribution opened twice, only what follows the second opening is left.
      if (c.rfind("WBSetDistIniTemplatePath", 0) == 0) out.clear();
    }
    return out;
  }
  // Tells a missing file, "(no file)", from a missing key, "(none)", so a failed check shows which
  // of the two it was.
  std::string Ini(const std::string& hostFile, const char* section, const char* key) {
    if (!Exists(hostFile)) return "(no file)";
    std::string win = dir_.Win(hostFile.substr(dir_.Path().size() + 1));
    char value[512];
    Win::DWORD n = Win::GetPrivateProfileStringA(section, key, "(none)", value, sizeof value, win.c_str());
    // n counts the characters copied without the closing zero, so at most 511 come back and a
    // longer value is cut.
    return std::string(value, n);
  }
  std::string Template(const char* section, const char* key) {
    return Ini(dir_ / "out/temp/template.ini", section, key);
  }
  std::string MsiExport(const char* table) {
    // The export separates columns with tabs, which is why the tests search for rows with \t
    // between the values.
    return RunCommand("msiinfo export '" + Vol1("supportfiles/merged.bin") + "' " + table, false);
  }
  // The custom resource DLL's string tables, raw.
  std::string CustomStrings(const char* dll = "customResource1033.dll") {
    // Type 6 is the string table resource. Its text is UTF-16, so searches in the result go
    // through Utf16.
    return RunCommand("wrestool -x --raw -t6 '" + Vol1(std::string("supportfiles/") + dll) + "'", false);
  }

  BuilderRecorder builder_;
  // Volume 1 relative to the test directory. The test with an empty volume template sets it to
  // out, where the volume then lies.
  std::string vol1_ = "out/Volume1";
};

// The full run with each option set. The checks follow the order of the build: the log and the
// builder calls, then what is on the volume before WBBuild, then what the engine adds and edits
// after it.
TEST_F(DistributionBuildTest, BuildsVolumeOneAndHandsEveryPartToTheBuilder) {
  BuildDeveloperPart();
  WriteFile(dir_ / "docs/Read Me.rtf", "{\\rtf1 readme}");
  ASSERT_EQ(_KVXConfig_SetReadme(dir_.Win("docs/Read Me.rtf").c_str()), 0);
  // Dialog indexes start at 0 and the template's keys at 1, so index 0 becomes Dir1 and index 3
  // becomes Dir4. Only the exact text DevPartInstallDir is replaced by the part's property: the
  // lower-case form and the one ending in 2 come through as they are.
  ASSERT_EQ(_KVXConfig_SetDirectoryDlgInfo(0, "DevPartInstallDir"), 0);
  ASSERT_EQ(_KVXConfig_SetDirectoryDlgInfo(1, "devpartinstalldir"), 0);
  ASSERT_EQ(_KVXConfig_SetDirectoryDlgInfo(3, "DevPartInstallDir2"), 0);
  // A label is stored as a string whose id is 8 plus the index, and the template holds the id:
  // index 2 gives Dir3EditLabel=10. No directory is set for this index, so Dir3 itself stays
  // absent.
  ASSERT_EQ(_KVXConfig_SetDirectoryDlgString(2, "Tools folder:"), 0);
  // Index 0 means string id 8, which the next call fills as well. "Set first" must win although
  // this call is made earlier: the label gives way to a text the caller set for that id.
  ASSERT_EQ(_KVXConfig_SetDirectoryDlgString(0, "Ignored label"), 0);
  ASSERT_EQ(_KVXBuildDist_SetString(8, "Set first"), 0);
  ASSERT_EQ(_KVXBuildDist_SetString(40, "Caller text"), 0);
  // Ids past the blocks the shipped DLL holds get blocks of their own.
  ASSERT_EQ(_KVXBuildDist_SetString(64, "Block five"), 0);
  // String resources come in blocks of 16, and the block number is the id divided by 16, plus 1.
  // So 64 falls into block 5, 9001 into 563 (9001 / 16 is 562) and 65535, the highest 16-bit id,
  // into 4096.
  ASSERT_EQ(_KVXBuildDist_SetString(9001, "Block 563"), 0);
  ASSERT_EQ(_KVXBuildDist_SetString(65535, "Last id"), 0);
  ASSERT_EQ(_KVXConfig_SuppressReboot(1), 0);
  ASSERT_EQ(_KVXConfig_AddLaunchCondition("VersionNT >= 600", "Needs Vista"), 0);
  // These two names match the rows WriteMerged inserts. Without such rows the build would have
  // nothing to disable.
  List().featuresToDisable.insert("Extras");
  List().dependenciesToDisable.insert("DepB");
  ASSERT_EQ(OpenCopyList(), 0);
  // The folder need not exist here, since it only travels to the recorder as the third argument of
  // WBSetProductInfo.
  List().GetAt(0).sourceDirectory.Assign("E:\\cache\\A\\", StrictPath::KindDirectory);

  ScopedDebugLog log;
  ASSERT_EQ(_KVXBuildDist_Build(), 0) << log.Content();
  EXPECT_NE(log.Content().find("\r\n    [VORNBUILD]  "), std::string::npos);
  // The whole list is compared, so a missing, extra or reordered message fails the test.
  EXPECT_EQ(DrainUserLog(), (std::vector<std::string>{
                                "Building deployment", "Copying setup files", "Setting merged database information",
                                "Setting product information", "Setting developer part information",
                                "Starting final build", "Copying additional setup files", "Adding launch conditions"}));
  const std::string dp = Vol1Win() + "bin\\dp\\";
  // The developer part comes after the products, and its definition and source paths already lie
  // on the volume, so it must have been moved there before this call. The volume mark is asked for
  // under a .kvxtmp name; the end-to-end tests check that a finished volume holds zqdist.id
  // instead.
  EXPECT_EQ(BuildCalls(), (std::vector<std::string>{
                              "WBSetDistExeSourcePath(" + Vol1Win() + "setup.exe)",
                              "WBSetMergedOutputPath(supportfiles)",
                              "WBSetMergedName(merged.bin)",
                              "WBSetMergedLanguage(1033)",
                              "WBSetMergedDefaultLanguage(1033)",
                              "WBSetVolumeMarkName(zqdist.id.kvxtmp)",
                              "WBSetProductInfo(D:\\A\\pA\\A.xml,Full,E:\\cache\\A\\,bin\\p0\\,1)",
                              "WBSetFeatureState(D:\\A\\pA\\A.xml,Main,3)",
                              "WBSetFeatureState(D:\\A\\pA\\A.xml,Extras,2)",
                              "WBSetPropertyValue(D:\\A\\pA\\A.xml,PROP,value)",
                              "WBSetProductInfo(" + dp + "DevPartDef.xml,_full_," + dp + ",bin\\dp\\,1)",
                              "WBSetVolumeLabelDefault(Volume[Volume])",
                              "WBSetDiskLabelDefault([Volume])",
                              "WBSetEULAOutputRoot(license)",
                              "WBBuild()",
                          }));

  // Volume 1 before the builder: the setup program, the readme, the moved
  // developer part and the template's entries.
  EXPECT_EQ(ReadFile(Vol1("setup.exe")), ReadFile(dir_ / "data/vrsetup.bin"));
  EXPECT_EQ(ReadFile(Vol1("Read Me.rtf")), "{\\rtf1 readme}");
  // The entry names the file without its folder, because the readme was copied to the root of the
  // volume.
  EXPECT_EQ(Template("EndDialog", "Readme"), "Read Me.rtf;7,43,377,205;RTF");
  EXPECT_EQ(ReadFile(Vol1("bin/dp/DevPartDef.xml")), "<productDefinition/>");
  EXPECT_TRUE(Exists(Vol1("bin/dp/dp.cab")));
  // The part is moved and not copied, so nothing may remain in the temporary folder.
  EXPECT_FALSE(Exists(dir_ / "out/temp/dp"));
  struct {
    const char* key;
    const char* value;
  } dialogs[] = {{"Dir1", "INSTALLDIR.TRQ582"},  {"Dir2", "devpartinstalldir"}, {"Dir3", "(none)"},
                 {"Dir4", "DevPartInstallDir2"}, {"Dir1EditLabel", "8"},        {"Dir2EditLabel", "(none)"},
                 {"Dir3EditLabel", "10"}};
  // Directory and label are written independently: Dir4 has no label, and label 3 has no
  // directory.
  for (auto& d : dialogs) EXPECT_EQ(Template("SingleDirectoryDialog", d.key), d.value) << d.key;

  // After the builder: support files, strings (the first text of an id
  // stays), the reboot setting and the merged database's edits.
  for (const char* name : {"zqPie.exe", "ZQSysInf.dll", "instmsiw.exe", "zqres1033.dll"})
    EXPECT_EQ(ReadFile(Vol1(std::string("supportfiles/") + name)), ReadFile(dir_ / ("data/" + std::string(name))))
        << name;
  std::string strings = CustomStrings();
  for (const char* text : {"Tools folder:", "Set first", "Caller text", "Block five", "Block 563", "Last id"})
    EXPECT_NE(strings.find(Utf16(text)), std::string::npos) << text;
  // Finding "Set first" would not be enough, as the losing text could still sit elsewhere in the
  // tables.
  EXPECT_EQ(strings.find(Utf16("Ignored label")), std::string::npos);
  EXPECT_EQ(Ini(Vol1("setup.ini"), "Settings", "Reboot"), "Suppress");
  EXPECT_NE(MsiExport("ZQDistributionLaunchCondition").find("VersionNT >= 600\tNeeds Vista"), std::string::npos);
  // In the Condition table a true condition gives the feature the level of its row, and level 0
  // disables it. "1 OR x" is true and "0 AND x" is false whatever x is, so the level 0 row applies
  // and the level 3 row cannot.
  EXPECT_NE(MsiExport("Condition").find("Extras\t0\t1 OR ZQKVX_DISABLED_THIS_FEATURE"), std::string::npos);
  EXPECT_NE(MsiExport("Condition").find("Extras\t3\t0 AND ZQKVX_DISABLED_THIS_FEATURE"), std::string::npos);
  EXPECT_NE(MsiExport("ZQDependency").find("Main\tDepB\t1\t0 AND ZQKVX_DISABLED_THIS_DEPENDENCY"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(stat(Vol1("setup.exe").c_str(), &st), 0);
  // The cost of volume 1 has to cover more than the setup program, as the support files and the
  // developer part lie there too.
  EXPECT_GT(Dist().GetVolumeFinalCost(1), static_cast<uint64_t>(st.st_size));
}

// The opposite of the test above: each optional step must leave no call, entry or file behind. The
// distribution is closed and opened again because SetUp opened it with language 1033.
TEST_F(DistributionBuildTest, WhatIsNotConfiguredIsNotWritten) {
  // No readme, no developer part, no dialogs, no reboot setting, no label
  // templates, distribution language 9.
  ASSERT_EQ(_KVXBuildDist_Close(), 0);
  I().config.distributionLanguage = 9;
  // Has to be set before the build, because WriteMerged uses it to place the merged database.
  vol1_ = "out";
  I().SetState(KVX::BuildDevPartClosed);
  ASSERT_EQ(_KVXBuildDist_Open("{D1}", "1.0"), 0);
  // Empty templates also keep WBSetVolumeLabelDefault and WBSetDiskLabelDefault out of the list of
  // calls expected below.
  ASSERT_EQ(_KVXBuildDist_SetVolumeInfo("", ""), 0);
  ASSERT_EQ(OpenCopyList(), 0);
  ASSERT_EQ(_KVXBuildDist_Build(), 0);
  std::vector<std::string> names;
  // Keeps the text before the bracket, so only names and order are compared.
  for (auto& c : BuildCalls()) names.push_back(c.substr(0, c.find('(')));
  EXPECT_EQ(names, (std::vector<std::string>{"WBSetDistExeSourcePath", "WBSetMergedOutputPath", "WBSetMergedName",
                                             "WBSetMergedLanguage", "WBSetMergedDefaultLanguage", "WBSetVolumeMarkName",
                                             "WBSetProductInfo", "WBSetFeatureState", "WBSetFeatureState",
                                             "WBSetPropertyValue", "WBSetEULAOutputRoot", "WBBuild"}));
  EXPECT_FALSE(Contains(DrainUserLog(), "Setting developer part information"));
  // The empty template puts volume 1 into the build directory itself.
  std::string out = dir_ / "out/";
  EXPECT_TRUE(Exists(out + "setup.exe"));
  EXPECT_FALSE(Exists(out + "bin/dp"));
  EXPECT_EQ(Ini(dir_ / "out/temp/template.ini", "EndDialog", "Readme"), "(none)");
  char section[64];
  // The return value is the number of characters copied, and 0 means that the section is missing
  // or has no entries.
  EXPECT_EQ(Win::GetPrivateProfileSectionA("SingleDirectoryDialog", section, sizeof section,
                                           (BuildDir() + "temp\\template.ini").c_str()),
            0u);
  // WriteMerged makes no setup.ini, so one found here would come from the engine's reboot step,
  // which must not run without a setting.
  EXPECT_FALSE(Exists(out + "setup.ini"));
  EXPECT_TRUE(Exists(out + "supportfiles/customResource0009.dll"));
  // The language goes into the file name as four digits, 9 giving 0009. The shipped file for 1033
  // must not be taken in its place.
  EXPECT_FALSE(Exists(out + "supportfiles/zqres1033.dll"));
  EXPECT_FALSE(Exists(out + "supportfiles/zqres0009.dll"));
  // Nor is ZQDistributionLaunchCondition added without a launch condition.
  EXPECT_EQ(RunCommand("msiinfo tables '" + out + "supportfiles/merged.bin'", false).find("ZQDistribution"),
            std::string::npos);
}

// Builds the same open distribution twice, so the second value has to replace the first in an
// existing setup.ini. A setting of 0 writes "Normal", which differs from never calling
// _KVXConfig_SuppressReboot: then no entry is made.
TEST_F(DistributionBuildTest, RebootSettings) {
  struct {
    int suppress;
    const char* value;
  } cases[] = {{0, "Normal"}, {1, "Suppress"}};
  ASSERT_EQ(OpenCopyList(), 0);
  for (auto& c : cases) {
    ASSERT_EQ(_KVXConfig_SuppressReboot(c.suppress), 0);
    ASSERT_EQ(_KVXBuildDist_Build(), 0) << c.suppress;
    EXPECT_EQ(Ini(Vol1("setup.ini"), "Settings", "Reboot"), c.value);
  }
  // A setup.ini that cannot be written fails the build.
  std::remove(Vol1("setup.ini").c_str());
  // Makes setup.ini a folder, which cannot be opened for writing whatever rights the test runs
  // with. The file of that name had to go first.
  WriteFile(Vol1("setup.ini/x"), "");
  ScopedDebugLog log;
  EXPECT_EQ(_KVXBuildDist_Build(), -12);
  EXPECT_NE(log.Content().find("WritePrivateProfileString"), std::string::npos);
  DrainUserLog();
}

// Fails one call per round and expects the build to stop there. The developer part is built only
// once: if a round has already moved it to the volume, later rounds find it in place.
TEST_F(DistributionBuildTest, EachFailingBuilderCallEndsTheBuildWithMinus21) {
  ASSERT_EQ(OpenCopyList(), 0);
  BuildDeveloperPart();
  for (const char* name : {"WBSetDistExeSourcePath", "WBSetMergedOutputPath", "WBSetMergedName", "WBSetMergedLanguage",
                           "WBSetMergedDefaultLanguage", "WBSetVolumeMarkName", "WBSetProductInfo", "WBSetFeatureState",
                           "WBSetPropertyValue", "WBSetVolumeLabelDefault", "WBSetDiskLabelDefault", "WBBuild"}) {
    SCOPED_TRACE(name);
    builder_.calls.clear();
    // Two different codes are used so that the log check below shows the builder's own number
    // being reported, while the caller gets -21 either way.
    builder_.results[name] = std::strcmp(name, "WBBuild") == 0 ? -1 : -6;
    ScopedDebugLog log;
    EXPECT_EQ(_KVXBuildDist_Build(), -21);
    std::string message = std::string(name) + " returned error code " + (builder_.results[name] == -1 ? "-1" : "-6");
    EXPECT_NE(log.Content().find(message), std::string::npos);
    // WBBuild is the last call, so it may be reached only in the round where it is the one that
    // fails.
    EXPECT_EQ(builder_.Called("WBBuild"), std::strcmp(name, "WBBuild") == 0);
    EXPECT_FALSE(Exists(Vol1("supportfiles/merged.bin")));
    // Without this the next round would stop at this call again and never reach its own.
    builder_.results[name] = 0;
    DrainUserLog();
  }
  // The licence-text calls are not checked.
  builder_.results["WBSetEULAOutputRoot"] = -6;
  // Leaves WBBuild without a fixed result, as after SetUp, so that WriteMerged answers it and the
  // build can finish.
  builder_.results.erase("WBBuild");
  EXPECT_EQ(_KVXBuildDist_Build(), 0);
  DrainUserLog();
}

// When the builder has left a more exact error behind, that error must come back instead of the
// general -21. The three cases replace WriteMerged, so no supportfiles folder is made in this
// test.
TEST_F(DistributionBuildTest, TheBuildersOwnErrorsComeBack) {
  ASSERT_EQ(OpenCopyList(), 0);
  WriteFile(dir_ / "src/big.bin", std::string(3 << 20, 'x'));
  struct Case {
    const char* what;
    std::function<int()> build;
    int result;
  } cases[] = {
      {"a recorded error",
       [] {
         try {
           VornToolbox::ReportError(VornToolbox::BadInputData, "Two types for one column");
         } catch (...) {
           // The exception is stored and the function returns a plain -1, since the builder
           // reports by return value. The build must find the stored error and return its code,
           // -33, rather than one made from the -1.
           VornToolbox::DeferException();
         }
         return -1;
       },
       -33},
      {"an abort in a product copy",
       [this] {
         // The request is raised before the copy starts, so the copy is what notices it. The next
         // case must return -32, so the request may not outlast this build.
         VornToolbox::RequestAbort();
         try {
           VornToolbox::CopyFileIgnoreAttribs(dir_.Win("src/big.bin").c_str(), (Vol1Win() + "big.bin").c_str(), false);
         } catch (...) {
           VornToolbox::DeferException();
         }
         return -1;
       },
       -100},
      {"no supportfiles folder", [] { return 0; }, -32},
  };
  for (auto& c : cases) {
    builder_.actions["WBBuild"] = c.build;
    ScopedDebugLog log;
    EXPECT_EQ(_KVXBuildDist_Build(), c.result) << c.what;
    EXPECT_FALSE(Exists(Vol1("supportfiles/merged.bin"))) << c.what;
    // The general message about WBBuild's return value would hide the real cause, so it must not
    // be logged in these cases.
    EXPECT_EQ(log.Content().find("WBBuild returned"), std::string::npos) << c.what;
    DrainUserLog();
  }
  // The copy that was broken off may not leave part of its target behind.
  EXPECT_FALSE(Exists(Vol1("big.bin")));
}

// One file needed before the builder runs and two that are copied after it: all three must give
// the same result, -40.
TEST_F(DistributionBuildTest, MissingShippedFilesAreFileNotFound) {
  ASSERT_EQ(OpenCopyList(), 0);
  for (const char* name : {"vrsetup.bin", "zqPie.exe", "customResource1033.dll"}) {
    SCOPED_TRACE(name);
    // Kept in memory and written back at the end of the round, so that only one file is missing at
    // a time.
    std::string data = ReadFile(dir_ / ("data/" + std::string(name)));
    std::remove((dir_ / ("data/" + std::string(name))).c_str());
    builder_.calls.clear();
    EXPECT_EQ(_KVXBuildDist_Build(), -40);
    // A missing setup program stops the build before the builder hears of it.
    EXPECT_EQ(builder_.Called("WBSetDistExeSourcePath"), std::strcmp(name, "vrsetup.bin") != 0);
    WriteFile(dir_ / ("data/" + std::string(name)), data);
    DrainUserLog();
  }
}

// Each input must be refused before anything happens: no builder call, no volume folder and a
// template with the same content as before.
TEST_F(DistributionBuildTest, RefusedInputsWriteNothing) {
  struct Case {
    const char* what;
    // Returns nothing because the ASSERT macros need a void function. A failed one leaves only the
    // lambda, and the case goes on to its build.
    std::function<void()> arrange;
    int result;
    const char* message;
  } cases[] = {
      {"copy list never opened", [] {}, -31, "Function cannot be called before KVXDistCopyList_Open"},
      {"a product without its folder",
       [this] {
         ASSERT_EQ(OpenCopyList(), 0);
         // The copy list was opened, yet the message is the same as if it had not been: the build
         // checks each product's destination folder and not just that the call was made.
         List().GetAt(0).destinationDirectory.Clear();
       },
       -31, "Function cannot be called before KVXDistCopyList_Open"},
      {"a readme name with a line break",
       [this] {
         ASSERT_EQ(OpenCopyList(), 0);
         // The setter accepts the name and the build refuses it. Written out as it is, this text
         // would end the readme entry and add a [Settings] section with Reboot=Normal to the
         // template.
         ASSERT_EQ(_KVXConfig_SetReadme("C:\\docs\\readme.rtf\r\n[Settings]\r\nReboot=Normal"), 0);
       },
       -30, "readme file name holds a line break"},
      {"a dialog text with a line break",
       [this] {
         ASSERT_EQ(OpenCopyList(), 0);
         // A single line feed is enough to be refused. It would otherwise start a second entry,
         // here for Dir1.
         ASSERT_EQ(_KVXConfig_SetDirectoryDlgInfo(4, "[TARGETDIR]\nDir1=C:\\"), 0);
       },
       -30, "dialog text holds a line break"},
      {"a developer part in the build directory itself",
       [this] {
         ASSERT_EQ(OpenCopyList(), 0);
         BuildDeveloperPart();
         // In build mode 0 a part lies directly in the build directory, so moving its folder would
         // mean moving the whole build directory into a volume inside itself.
         I().buildDevPart.buildDir.Assign(BuildDir().c_str(), StrictPath::KindDirectory);
         I().config.buildMode = 0;
       },
       -30, "into the build directory itself"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(_KVXBuildDist_Close(), 0);
    I().SetState(KVX::BuildDevPartClosed);
    ASSERT_EQ(_KVXBuildDist_Open("{D1}", "1.0"), 0);
    c.arrange();
    // Opening makes builder calls of its own, so the list is emptied after it to show that the
    // build made none.
    builder_.calls.clear();
    std::string before = ReadFile(dir_ / "out/temp/template.ini");
    ScopedDebugLog log;
    EXPECT_EQ(_KVXBuildDist_Build(), c.result);
    EXPECT_NE(log.Content().find(c.message), std::string::npos);
    EXPECT_TRUE(builder_.calls.empty());
    EXPECT_FALSE(Exists(dir_ / "out/Volume1"));
    EXPECT_EQ(ReadFile(dir_ / "out/temp/template.ini"), before);
    DrainUserLog();
    // The configuration is not reset by closing the distribution. Each setting an arrange step may
    // have made is undone here, so the next case is refused for its own reason.
    I().config.SetReadme(nullptr);
    I().config.SetDirectoryDlgInfo(4, "");
    I().config.buildMode = 1;
    I().buildDevPart.msiNamed = false;
  }
  // With the distribution closed, Build gives the same -31. It is opened again afterwards so that
  // TearDown has one to close.
  ASSERT_EQ(_KVXBuildDist_Close(), 0);
  EXPECT_EQ(_KVXBuildDist_Build(), -31);
  I().SetState(KVX::BuildDevPartClosed);
  ASSERT_EQ(_KVXBuildDist_Open("{D1}", "1.0"), 0);
}

// Three builds in a row: the first replaces an old bin\dp, the second finds the part already
// there, and the third can neither use what is there nor move a new one.
TEST_F(DistributionBuildTest, TheDeveloperPartMovesOnceAndReplacesAnOldOne) {
  ASSERT_EQ(OpenCopyList(), 0);
  BuildDeveloperPart();
  // Left by an earlier distribution built into the same directory.
  WriteFile(Vol1("bin/dp/old.msi"), "old");
  ASSERT_EQ(_KVXBuildDist_Build(), 0);
  EXPECT_FALSE(Exists(Vol1("bin/dp/old.msi")));
  EXPECT_TRUE(Exists(Vol1("bin/dp/dp.msi")));

  // A second build keeps the part in place and hands it over again.
  WriteFile(Vol1("bin/dp/marker"), "kept");
  builder_.calls.clear();
  ASSERT_EQ(_KVXBuildDist_Build(), 0);
  EXPECT_EQ(ReadFile(Vol1("bin/dp/marker")), "kept");
  EXPECT_TRUE(Exists(Vol1("bin/dp/dp.msi")));
  // Exactly one call: the part is not skipped because it was moved earlier, nor handed over twice.
  EXPECT_EQ(std::count_if(builder_.calls.begin(), builder_.calls.end(),
                          [](const std::string& c) { return c.find("DevPartDef.xml,_full_") != std::string::npos; }),
            1);

  // Without its definition there, bin\dp is no developer part: the move
  // fails for want of a source and deletes nothing.
  std::remove(Vol1("bin/dp/DevPartDef.xml").c_str());
  ScopedDebugLog log;
  // The temporary folder is gone since the first build, so the move has no source. The old folder
  // must survive this, which means it may not be deleted ahead of a move that then fails.
  EXPECT_EQ(_KVXBuildDist_Build(), -12);
  EXPECT_NE(log.Content().find("Could not move the developer part"), std::string::npos);
  EXPECT_NE(log.Content().find("MoveFileEx"), std::string::npos);
  EXPECT_EQ(ReadFile(Vol1("bin/dp/marker")), "kept");
  DrainUserLog();
}

// bin\dp is replaced, never written through; a developer part's folder
// that is a link is not moved into the distribution.
TEST_F(DistributionBuildTest, LinksAtTheDeveloperPartsFoldersAreNotFollowed) {
  ASSERT_EQ(OpenCopyList(), 0);
  BuildDeveloperPart();
  WriteFile(dir_ / "outside/keep.txt", "keep");
  // Creates the bin folder, without which the link below could not be made.
  WriteFile(Vol1("bin/.keep"), "");
  ASSERT_EQ(symlink((dir_ / "outside").c_str(), Vol1("bin/dp").c_str()), 0);
  ASSERT_EQ(_KVXBuildDist_Build(), 0);
  EXPECT_EQ(ReadFile(dir_ / "outside/keep.txt"), "keep");
  EXPECT_FALSE(Exists(dir_ / "outside/dp.msi"));
  struct stat st;
  // lstat looks at the entry itself. stat would follow a link and report a folder in both cases.
  ASSERT_EQ(lstat(Vol1("bin/dp").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_TRUE(Exists(Vol1("bin/dp/dp.msi")));

  // Second half: a fresh part is built, its folder moved away and a link put in its place, so the
  // files can still be reached but only through the link.
  BuildDeveloperPart();
  std::rename((dir_ / "out/temp/dp").c_str(), (dir_ / "elsewhere").c_str());
  ASSERT_EQ(symlink((dir_ / "elsewhere").c_str(), (dir_ / "out/temp/dp").c_str()), 0);
  ScopedDebugLog log;
  EXPECT_EQ(_KVXBuildDist_Build(), -30);
  EXPECT_NE(log.Content().find("The developer part's folder is a link"), std::string::npos);
  EXPECT_TRUE(Exists(dir_ / "elsewhere/dp.msi"));
  // The part moved by the first build stays, so the refusal comes before the old folder is
  // replaced.
  EXPECT_TRUE(Exists(Vol1("bin/dp/dp.msi")));
  DrainUserLog();
}

// Through the builder library itself: one product on a fixed-disk source,
// copied by the library into volume 1, and a developer part, with the
// engine's entries and edits in what the library wrote.
class DistributionBuildEndToEnd : public SelectionTest {
 protected:
  // No recorder here, so the calls reach the real library, which reads the manifest and the part
  // databases from disk. That is why these files are written in full. There is no TearDown, and
  // the tests close the distribution themselves.
  void SetUp() override {
    ShipFiles(dir_);
    I().config.distributionLanguage = 1033;
    ASSERT_EQ(_KVXConfig_SetBuildDir((dir_.Win("out") + "\\").c_str()), 0);
    // Each pair is a text to find in the manifest and its replacement. They add core.msi to the
    // core part and extra.msi to the child part, matching the two databases made below.
    WriteFile(dir_ / "m/A.xml", ManifestXml("A", {{"<outputRoot>bin</outputRoot></corePart>",
                                                   "<outputRoot>bin</outputRoot><file>core.msi</file></corePart>"},
                                                  {"<outputRoot>bin</outputRoot></childPart>",
                                                   "<outputRoot>bin</outputRoot><file>extra.msi</file></childPart>"}}));
    PartDatabase("src/A/bin/core.msi", "{A-CORE}", "AMain", "AExtras");
    PartDatabase("src/A/bin/extra.msi", "{A-EXTRA}", "AMore", "");
    auto product = std::make_unique<KVX::ProductInfo>();
    VornToolbox::XmlReader reader;
    ASSERT_EQ(Guarded([&] { product->LoadManifest(reader, dir_.Win("m/A.xml").c_str()); }), 0);
    // The list takes over the product, so the pointer it returns is the one to use from here on.
    KVX::ProductInfo* a = I().productInfoList.AddForTests(std::move(product));
    List().AddProduct(a, &a->flavors.items.front());
    List().GetAt(0).SetFeatureState("AMain", 3);
    List().GetAt(0).SetProperty("P1", "one");
  }
  KVX::DistributionBuildList& List() { return I().distributionBuildList; }

  // A developer part built by the kit and the uniquifier (in build mode 1
  // unless set), holding the files given (host paths).
  void BuildDeveloperPart(const std::vector<std::string>& files = {}) {
    // The kit must be in the data folder before the part is opened and built.
    ShipKit();
    ASSERT_EQ(_KVXBuildDevPart_Open(), 0);
    ASSERT_EQ(_KVXBuildDevPart_SetFileNames("dp.msi", "dp.cab"), 0);
    ASSERT_EQ(_KVXBuildDevPart_SetOtherProperties("Maker", "My App", "", "", "", "", 0), 0);
    for (const std::string& file : files)
      ASSERT_EQ(_KVXBuildDevPart_AddFile(Win::HostToWindows(file).c_str(), "", nullptr, "", "", "", 0, 0, nullptr), 0);
    ASSERT_EQ(_KVXBuildDevPart_Close(), 0);
  }
  void ShipKit() {
    for (const char* name : {"RIZerurodi1033.msi", "MergeMod.dll", "ZQVornUtils.msm"})
      WriteFile(dir_ / ("data/" + std::string(name)), ReadFile(std::string(KVX_BUILD_DIR "/data/") + name));
    for (const char* name : {"libRoVavOvovOdi.so", "libZOZevadevi.so"})
      if (!Exists(dir_ / ("data/" + std::string(name))))
        WriteFile(dir_ / ("data/" + std::string(name)), ReadFile(std::string(KVX_BUILD_DIR "/lib/") + name));
  }

  // A part database with its ProductCode, a feature and, when given, a
  // feature with a condition row.
  void PartDatabase(const std::string& name, const char* productCode, const char* feature, const char* conditioned) {
    // Writing an empty file creates the folders above it, and the database then replaces the file.
    WriteFile(dir_ / name, "");
    MsiSmartPtr<MsiDatabase> db = MsiDatabase::Open(dir_.Win(name).c_str(), Win::MSIDBOPEN_CREATE);
    db->OpenView(
          "CREATE TABLE `Property` (`Property` CHAR(72) NOT NULL, `Value` LONGCHAR NOT NULL PRIMARY KEY "
          "`Property`)")
        ->Execute();
    db->OpenView(
          "CREATE TABLE `Feature` (`Feature` CHAR(38) NOT NULL, `Feature_Parent` CHAR(38), `Title` CHAR(64) "
          "LOCALIZABLE, `Description` CHAR(255) LOCALIZABLE, `Display` SHORT, `Level` SHORT NOT NULL, `Directory_` "
          "CHAR(72), `Attributes` SHORT NOT NULL PRIMARY KEY `Feature`)")
        ->Execute();
    db->OpenBoundView({"ProductCode", productCode}, "INSERT INTO `Property` (`Property`, `Value`) VALUES (?, ?)");
    db->OpenBoundView({feature, feature, 1},
                      "INSERT INTO `Feature` (`Feature`, `Title`, `Level`, `Attributes`) VALUES (?, ?, ?, 0)");
    // An empty string means no second feature and no Condition table at all. The pointer is read
    // here, so it must not be null.
    if (*conditioned) {
      db->OpenBoundView({conditioned, conditioned, 1},
                        "INSERT INTO `Feature` (`Feature`, `Title`, `Level`, `Attributes`) VALUES (?, ?, ?, 0)");
      db->OpenView(
            "CREATE TABLE `Condition` (`Feature_` CHAR(38) NOT NULL, `Level` SHORT NOT NULL, `Condition` "
            "CHAR(255) PRIMARY KEY `Feature_`, `Level`)")
          ->Execute();
      db->OpenBoundView({conditioned, 4, "VersionNT"},
                        "INSERT INTO `Condition` (`Feature_`, `Level`, `Condition`) VALUES (?, ?, ?)");
    }
    db->Commit();
  }
  // Reads from volume 1 only and doesn't look whether the file exists, so a missing file gives
  // "(none)" as well.
  std::string Ini(const char* file, const char* section, const char* key) {
    char value[512];
    Win::DWORD n = Win::GetPrivateProfileStringA(section, key, "(none)", value, sizeof value,
                                                 dir_.Win(std::string("out/Volume1/") + file).c_str());
    return std::string(value, n);
  }
};

TEST_F(DistributionBuildEndToEnd, TheLibrarysVolumeCarriesTheEnginesEntriesAndEdits) {
  // The part is built before the distribution is opened, the order which the other fixture
  // imitates by setting the state.
  BuildDeveloperPart();
  ASSERT_EQ(_KVXConfig_SetDirectoryDlgInfo(1, "DevPartInstallDir"), 0);
  ASSERT_EQ(_KVXConfig_SetDirectoryDlgInfo(0, "[ProgramFilesFolder]Sample"), 0);
  ASSERT_EQ(_KVXConfig_SetDirectoryDlgString(0, "Install A to:"), 0);
  ASSERT_EQ(_KVXConfig_SuppressReboot(1), 0);
  ASSERT_EQ(_KVXConfig_AddLaunchCondition("VersionNT >= 601", "Needs Windows 7"), 0);
  List().featuresToDisable.insert("AExtras");
  ASSERT_EQ(_KVXBuildDist_Open("{5D1C2E7A-0B7E-4D59-9C7B-1E2F3A4B5C6D}", "1.0.0"), 0);
  // Does the layout directly instead of opening the copy list, and so gives the product the folder
  // bin\p0 that is checked below. The source folder is then set by hand.
  ASSERT_EQ(Guarded([&] { List().CalculateLayout(); }), 0);
  List().GetAt(0).sourceDirectory.Assign((dir_.Win("src/A") + "\\").c_str(), StrictPath::KindDirectory);
  ScopedDebugLog log;
  ASSERT_EQ(_KVXBuildDist_Build(), 0) << log.Content();
  std::string vol1 = dir_ / "out/Volume1/";

  EXPECT_TRUE(Exists(vol1 + "bin/p0/bin/core.msi"));
  EXPECT_TRUE(Exists(vol1 + "bin/p0/bin/extra.msi"));
  EXPECT_TRUE(Exists(vol1 + "bin/dp/DevPartDef.xml"));
  EXPECT_TRUE(Exists(vol1 + "bin/dp/dp.msi"));
  EXPECT_FALSE(Exists(dir_ / "out/temp/dp"));
  // The property's name comes from the part the engine built, so it is read back here and not
  // spelled out.
  EXPECT_EQ(Ini("setup.ini", "SingleDirectoryDialog", "Dir2"), I().buildDevPart.installDirProperty + ".TRQ582");
  EXPECT_EQ(Ini("zqdist.id", "Volume Id", "Volume"), "1");
  EXPECT_EQ(Ini("zqdist.id", "Volume Id", "ExePath"), "setup.exe");
  // The template's entries went through the library; the reboot setting
  // joined its setup.ini.
  EXPECT_EQ(Ini("setup.ini", "SingleDirectoryDialog", "Dir1"), "[ProgramFilesFolder]Sample");
  EXPECT_EQ(Ini("setup.ini", "SingleDirectoryDialog", "Dir1EditLabel"), "8");
  EXPECT_EQ(Ini("setup.ini", "Localization", "CustomRes1033"), "supportfiles\\customResource1033.dll");
  EXPECT_EQ(Ini("setup.ini", "Settings", "Reboot"), "Suppress");
  char parts[256];
  EXPECT_GT(Win::GetPrivateProfileSectionA("Parts", parts, sizeof parts, dir_.Win("out/Volume1/setup.ini").c_str()),
            0u);
  std::string merged = vol1 + "supportfiles/merged.bin";
  auto exported = [&](const char* table) { return RunCommand("msiinfo export '" + merged + "' " + table, false); };
  EXPECT_NE(exported("ZQDistributionLaunchCondition").find("VersionNT >= 601\tNeeds Windows 7"), std::string::npos);
  std::string conditions = exported("Condition");
  // The row came from core.msi at level 4 with the condition VersionNT. Finding it changed shows
  // that the engine edits what the library merged, not only a database made by a test.
  EXPECT_NE(conditions.find("AExtras\t4\t0 AND ZQKVX_DISABLED_THIS_FEATURE"), std::string::npos) << conditions;
  EXPECT_NE(conditions.find("AExtras\t0\t1 OR ZQKVX_DISABLED_THIS_FEATURE"), std::string::npos) << conditions;
  EXPECT_NE(exported("Feature").find("AMore"), std::string::npos);
  // The developer part's dependency on the one product of the list.
  std::string partDependencies = exported("ZQPartDependency");
  EXPECT_NE(partDependencies.find("{A-UPGRADE}"), std::string::npos) << partDependencies;
  // The echo prints the exit status of the commands before it, so "0" means that the whole
  // database could be dumped after the engine's edits.
  EXPECT_EQ(RunCommand("mkdir -p '" + dir_ / "dump" + "' && msidump -d '" + dir_ / "dump" + "' '" + merged +
                           "' >/dev/null 2>&1; echo $?",
                       false),
            "0\n");
  EXPECT_NE(RunCommand("wrestool -x --raw -t6 '" + vol1 + "supportfiles/customResource1033.dll'", false)
                .find(Utf16("Install A to:")),
            std::string::npos);
  EXPECT_GT(I().buildDist.GetVolumeFinalCost(1), 0u);
  ASSERT_EQ(_KVXBuildDist_Close(), 0);
}

// The kit that the engine loads, with its cabinet limit lowered while the
// test runs (the same file, so the same loaded library).
class LoweredCabinetLimit {
 public:
  // dlopen gives the same loaded library for the same file, so a limit set through this handle
  // also holds for the engine's own use of the kit. The file must be the very one the engine
  // loads.
  LoweredCabinetLimit(const std::string& kit, uint64_t bytes) : library_(dlopen(kit.c_str(), RTLD_NOW | RTLD_LOCAL)) {
    if (library_) set_ = reinterpret_cast<int (*)(uint64_t)>(dlsym(library_, "zmdkSetCabinetLimit"));
    if (set_) set_(bytes);
  }
  // Passing 0 ends the lowered limit, so later tests don't inherit it. It must come before
  // dlclose, after which the function pointer may no longer be valid.
  ~LoweredCabinetLimit() {
    if (set_) set_(0);
    if (library_) dlclose(library_);
  }
  // False when the library could not be loaded or lacks the function. The test has to ask, since
  // it would otherwise run with the normal limit.
  bool Lowered() const { return set_ != nullptr; }

 private:
  void* library_;
  // Starts as null because the constructor assigns it only once the library has loaded, and the
  // destructor tests it.
  int (*set_)(uint64_t) = nullptr;
};

// A part of several cabinets: in build mode 0 its build folder holds every
// cabinet, and its media cost counts them; in build mode 1 its definition
// lists them and the distribution carries them all to the volume.
TEST_F(DistributionBuildEndToEnd, EveryCabinetOfTheDeveloperPartReachesTheVolume) {
  // Needed before the limit is lowered, as the library must be in the data folder to be loaded
  // from there.
  ShipKit();
  for (const char* name : {"VURurur.bin", "instmsiw.exe"}) WriteFile(dir_ / ("data/" + std::string(name)), name);
  WriteFile(dir_ / "data/VURurur.ini", "[Installer]\r\nTitle=\r\nPackage=\r\n");
  // The limit is 65536 bytes and each file below has 51200, so two files, 102400 bytes together,
  // go past it. Three files thus lead to three cabinets.
  LoweredCabinetLimit limit(dir_ / "data/libRoVavOvovOdi.so", 64 << 10);
  ASSERT_TRUE(limit.Lowered());
  std::vector<std::string> files;
  for (int i = 0; i < 3; ++i) {
    std::string data(50 << 10, '\0');
    // Takes eight bits from the middle of a product, giving 0 for the first byte of file 0 and 187
    // for the second. Varied bytes keep the data from shrinking to almost nothing, as a run of
    // zeros would when compressed.
    for (size_t j = 0; j < data.size(); ++j) data[j] = static_cast<char>((j * 2654435761u + i) >> 13);
    files.push_back(dir_ / ("src/f" + std::to_string(i) + ".bin"));
    WriteFile(files.back(), data);
  }
  const std::vector<std::string> cabinets = {"dp.cab", "dp2.cab", "dp3.cab"};

  ASSERT_EQ(_KVXConfig_SetBuildMode(0), 0);
  BuildDeveloperPart(files);
  // In build mode 0 the part lies directly in the build directory. The expected cost is the
  // database plus each cabinet, added up from the sizes on disk.
  uint64_t cost = std::filesystem::file_size(dir_ / "out/dp.msi");
  for (const std::string& cab : cabinets) {
    EXPECT_NE(RunCommand("gcab -l '" + dir_ / ("out/" + cab) + "'", false), "") << cab;
    cost += std::filesystem::file_size(dir_ / ("out/" + cab));
  }
  EXPECT_EQ(I().buildDevPart.GetMediaCost(), cost);

  ASSERT_EQ(_KVXConfig_SetBuildMode(1), 0);
  BuildDeveloperPart(files);
  std::string definition = ReadFile(dir_ / "out/temp/dp/DevPartDef.xml");
  // The definition is stored as UTF-16, so the element is widened before the search.
  for (const std::string& cab : cabinets)
    EXPECT_NE(definition.find(Utf16("<file>" + cab + "</file>")), std::string::npos);
  ASSERT_EQ(_KVXBuildDist_Open("{5D1C2E7A-0B7E-4D59-9C7B-1E2F3A4B5C6D}", "1.0.0"), 0);
  ASSERT_EQ(Guarded([&] { List().CalculateLayout(); }), 0);
  List().GetAt(0).sourceDirectory.Assign((dir_.Win("src/A") + "\\").c_str(), StrictPath::KindDirectory);
  ScopedDebugLog log;
  ASSERT_EQ(_KVXBuildDist_Build(), 0) << log.Content();
  std::string dp = dir_ / "out/Volume1/bin/dp/";
  std::string extracted = dir_ / "x/";
  // Unpacks the cabinets from the volume into one folder, so a cabinet that is missing or damaged
  // there shows up as a file too few.
  for (const std::string& cab : cabinets)
    RunCommand("mkdir -p '" + extracted + "' && cd '" + extracted + "' && gcab -x '" + dp + cab + "'", false);
  std::string keys = RunCommand("ls '" + extracted + "'", false);
  EXPECT_EQ(std::count(keys.begin(), keys.end(), '\n'), 4) << keys;  // three files and the utilities' one
  EXPECT_TRUE(Exists(dp + "dp.msi"));
  ASSERT_EQ(_KVXBuildDist_Close(), 0);
}

// The progress calls of a build, counted; at the call numbered abortAt the
// caller asks to abort.
int progressCalls = 0;
// 0 turns the abort off: the counter is raised before it is compared, so it is at least 1 by then.
int abortAt = 0;
// The callback is a plain function pointer and its arguments carry no context, so the counter and
// the limit have to be globals.
void CountAndAbort(int, int, const char*, int) {
  if (++progressCalls == abortAt) _KVXCommon_Abort();
}

// An aborted build, wherever it stops, leaves no volume that reads as a
// distribution; the next build into the same folder is whole again.
TEST_F(DistributionBuildEndToEnd, AnAbortedBuildLeavesNoVolumeMark) {
  // A first build without abort counts the progress calls, then one build per call is aborted at
  // exactly that point, and a last one runs to its end.
  BuildDeveloperPart();
  ASSERT_EQ(_KVXBuildDist_Open("{5D1C2E7A-0B7E-4D59-9C7B-1E2F3A4B5C6D}", "1.0.0"), 0);
  ASSERT_EQ(Guarded([&] { List().CalculateLayout(); }), 0);
  List().GetAt(0).sourceDirectory.Assign((dir_.Win("src/A") + "\\").c_str(), StrictPath::KindDirectory);
  KVX::ProductInfo* product = List().GetAt(0).GetProduct();
  // Asks the engine to read the volume as a distribution of this product. 0 means that it was
  // accepted.
  auto readsBack = [&] { return Guarded([&] { product->SetDistributionPath(dir_.Win("out/Volume1").c_str()); }); };
  ASSERT_EQ(_KVXCommon_SetCProgressCallback(CountAndAbort), 0);
  progressCalls = 0;
  abortAt = 0;
  ASSERT_EQ(_KVXBuildDist_Build(), 0);
  const int calls = progressCalls;
  // Guards the loop below, which would prove little or nothing with hardly any progress calls.
  ASSERT_GT(calls, 3);
  ASSERT_EQ(readsBack(), 0);
  for (int n = 1; n <= calls; ++n) {
    SCOPED_TRACE(n);
    progressCalls = 0;
    abortAt = n;
    EXPECT_EQ(_KVXBuildDist_Build(), -100);
    // The build before the loop left a valid mark, so even an abort at the first progress call
    // requires that the old mark is already gone. The .kvxtmp name must not stay behind either.
    EXPECT_FALSE(Exists(dir_ / "out/Volume1/zqdist.id"));
    EXPECT_FALSE(Exists(dir_ / "out/Volume1/zqdist.id.kvxtmp"));
    EXPECT_NE(readsBack(), 0);
    DrainUserLog();
  }
  abortAt = 0;
  ASSERT_EQ(_KVXBuildDist_Build(), 0);
  EXPECT_EQ(Ini("zqdist.id", "Volume Id", "Volume"), "1");
  EXPECT_FALSE(Exists(dir_ / "out/Volume1/zqdist.id.kvxtmp"));
  EXPECT_EQ(readsBack(), 0);
  // The callback would otherwise stay registered and be called during later tests.
  ASSERT_EQ(_KVXCommon_SetCProgressCallback(nullptr), 0);
  ASSERT_EQ(_KVXBuildDist_Close(), 0);
  DrainUserLog();
}

}  // namespace
