// The developer part through its exports, against a recording kit: what each
// build mode does, the uniquifier's calls, stops and aborts, the settings
// and entries, call order and bad input.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "deffile/ProductInfo.h"
#include "engine/DistKitRecorder.h"
#include "engine/EngineTestSupport.h"
#include "toolbox/XmlFile.h"

using namespace KvxTest;

namespace {

// Both values start empty, so a test can tell whether the close filled them in or left the file as
// it was copied.
const char* const SetupIniTemplate = "[Installer]\r\nTitle=\r\nPackage=\r\n";

// Gives each test a data folder of tiny shipped files and a recording kit, with helpers that take
// the instance up to a chosen point: Start configures it, Named also opens a developer part and
// names its files.
class DevPartTest : public EngineTest {
 protected:
  DevPartTest() {
    // Each file holds its own name as content, so a copy can be traced to its source under another
    // name.
    for (const char* name :
         {"RIZerurodi1033.msi", "RIZerurodi1031.msi", "MergeMod.dll", "ZQVornUtils.msm", "VURurur.bin", "instmsiw.exe"})
      WriteFile(dir_ / (std::string("data/") + name), name);
    WriteFile(dir_ / "data/VURurur.ini", SetupIniTemplate);
  }
  // The instance is closed here as well as in the base class because the kit member is gone by
  // then, and closing an open part calls the kit.
  ~DevPartTest() override { _KVXCommon_Close(); }

  // An open instance configured for a build in `mode`.
  void Start(int mode, uint16_t language = 1033) {
    ASSERT_EQ(Open(), 0);
    ASSERT_EQ(_KVXConfig_SetDistributionLanguage(language), 0);
    ASSERT_EQ(_KVXConfig_SetBuildDir(dir_.Win("build").c_str()), 0);
    ASSERT_EQ(_KVXConfig_SetBuildMode(mode), 0);
  }
  // A developer part named app.msi / app.cab.
  void Named(int mode, uint16_t language = 1033) {
    Start(mode, language);
    ASSERT_EQ(_KVXBuildDevPart_Open(), 0);
    ASSERT_EQ(_KVXBuildDevPart_SetFileNames("app.msi", "app.cab"), 0);
    DrainUserLog();
  }
  int Other(const char* title, int allUsers = 0) {
    return _KVXBuildDevPart_SetOtherProperties("Maker", title, "contact", "help", "about", "comments", allUsers);
  }
  // The working folder of a mode, Windows form with its backslash.
  std::string Folder(int mode) const { return dir_.Win("build") + (mode == 1 ? "\\temp\\dp\\" : "\\"); }
  // The same folder as a host path, for looking at files directly. Mode 1 works in temp/dp below
  // the build folder, the other modes in the build folder itself.
  std::string HostFolder(int mode) const { return dir_ / (mode == 1 ? "build/temp/dp/" : "build/"); }
  bool Has(uint32_t bit) const { return (KVX::GetInstance().GetState() & bit) != 0; }

  KitRecorder kit;
};

TEST_F(DevPartTest, EachBuildModeBuildsItsOwnFolderAndFiles) {
  struct Case {
    int mode;
    int initArgument;
    bool setupFiles;
    // Other passes 0 for all users, yet mode 1 must give the kit 1.
    int allUsersType;
    bool uniquified;
  } cases[] = {{1, 1, false, 1, true}, {0, 0, true, 0, false}, {2, 0, false, 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    kit.Clear();
    RunCommand("rm -rf '" + dir_ / "build" + "'");
    Named(c.mode);
    ASSERT_EQ(Other("My App"), 0);
    ASSERT_EQ(_KVXBuildDevPart_Close(), 0);
    const std::string folder = Folder(c.mode), host = HostFolder(c.mode);
    std::vector<std::string> calls = kit.Calls();
    ASSERT_GE(calls.size(), 3u);
    // The first three kit calls are checked by position: initialise the library, tell it where
    // MergeMod.dll is, and only then open the database in the mode's folder.
    EXPECT_EQ(calls[0], "zmdkInitLibrary(" + std::to_string(c.initArgument) + ")");
    EXPECT_EQ(calls[1], "zmdkSetPathToMergeModDll(" + DataDir() + "\\MergeMod.dll)");
    EXPECT_EQ(calls[2], "zmdkOpen(" + folder + "|app.msi|app.cab)");
    EXPECT_EQ(kit.Calls("zmdkSetAllUsersType"),
              std::vector<std::string>{"zmdkSetAllUsersType(" + std::to_string(c.allUsersType) + ")"});
    // The content shows which shipped database was copied; the missing devpart.msi shows that the
    // working copy was renamed and not copied again.
    EXPECT_EQ(ReadFile(host + "app.msi"), "RIZerurodi1033.msi");
    EXPECT_FALSE(Exists(host + "devpart.msi"));
    for (const char* name : {"setup.exe", "instmsiw.exe"}) EXPECT_EQ(Exists(host + name), c.setupFiles) << name;
    EXPECT_EQ(KVX::GetInstance().buildDevPart.installDirProperty, "INSTALLDIR");
    EXPECT_TRUE(Has(KVX::BuildDevPartClosed));
    std::vector<std::string> uniquifier;
    for (const std::string& call : calls)
      if (call.compare(0, 2, "ZU") == 0) uniquifier.push_back(call);
    if (c.uniquified) {
      EXPECT_EQ(uniquifier,
                (std::vector<std::string>{"ZUOpen()", "ZUSetInputMsi(" + folder + "app.msi)", "ZUSetKey(TRQ582)",
                                          "ZUAutoKeyTrunc(1)", "ZUUniquify()", "ZUClose()"}));
      EXPECT_FALSE(Exists(host + "setup.ini"));
      KVX::ProductInfo saved;
      // The definition is read back from disk, so this checks what a later load would find and not
      // what the instance remembers.
      VornToolbox::XmlFile file(1252);
      file.Load((folder + "DevPartDef.xml").c_str(), nullptr);
      saved.ReadFromXml(file.rootItem);
      ASSERT_EQ(saved.parts.Size(), 1);
      EXPECT_TRUE(saved.parts[0].isCore);
      EXPECT_STREQ(saved.parts[0].MSIName.GetText(), "app.msi");
      ASSERT_EQ(saved.flavors.Size(), 1);
      EXPECT_EQ(saved.flavors[0].id, "_full_");
      EXPECT_EQ(saved.GetName(), "My App");
      EXPECT_STREQ(KVX::GetInstance().buildDevPart.definitionFileName.GetText(), "DevPartDef.xml");
    } else {
      EXPECT_TRUE(uniquifier.empty());
      EXPECT_FALSE(Exists(host + "DevPartDef.xml"));
      std::string ini = ReadFile(host + "setup.ini");
      EXPECT_NE(ini.find("Title=My App\r\n"), std::string::npos) << ini;
      EXPECT_NE(ini.find("Package=app.msi\r\n"), std::string::npos) << ini;
      // Mode 2 starts from no file: only this section.
      if (c.mode == 2) {
        EXPECT_EQ(ini, "[Installer]\r\nTitle=My App\r\nPackage=app.msi\r\n");
      }
    }
    ASSERT_EQ(_KVXCommon_Close(), 0);
  }
}

// A part that was closed may be opened again. Nothing of the first round may survive: neither its
// files nor its part, flavor and title in the definition.
TEST_F(DevPartTest, ASecondOpenStartsAfreshAndEmptiesTheWorkingFolder) {
  Named(1);
  ASSERT_EQ(Other("My App"), 0);
  ASSERT_EQ(_KVXBuildDevPart_Close(), 0);
  WriteFile(HostFolder(1) + "left-over.cab", "old");
  ASSERT_EQ(_KVXBuildDevPart_Open(), 0);
  EXPECT_FALSE(Exists(HostFolder(1) + "left-over.cab"));
  EXPECT_FALSE(Exists(HostFolder(1) + "app.msi"));
  ASSERT_EQ(_KVXBuildDevPart_SetFileNames("two.msi", "two.cab"), 0);
  ASSERT_EQ(Other("Second"), 0);
  ASSERT_EQ(_KVXBuildDevPart_Close(), 0);
  KVX::ProductInfo saved;
  VornToolbox::XmlFile file(1252);
  file.Load((Folder(1) + "DevPartDef.xml").c_str(), nullptr);
  saved.ReadFromXml(file.rootItem);
  ASSERT_EQ(saved.parts.Size(), 1);
  EXPECT_STREQ(saved.parts[0].MSIName.GetText(), "two.msi");
  ASSERT_EQ(saved.flavors.Size(), 1);
  EXPECT_EQ(saved.GetName(), "Second");
}

// A link planted where the build makes its own folders is removed as a
// link: nothing behind it is emptied or written.
TEST_F(DevPartTest, LinksInTheWorkingFoldersAreRemovedNotFollowed) {
  // The link stands once for the upper folder and once for the inner one, as the build makes both.
  for (const char* planted : {"build/temp", "build/temp/dp"}) {
    SCOPED_TRACE(planted);
    WriteFile(dir_ / "outside/keep.txt", "keep");
    // Makes build/temp exist so that the inner link has a parent; whatever stands at the planted
    // place is then removed to make room for it.
    WriteFile(dir_ / "build/temp/.keep", "");
    std::filesystem::remove_all(dir_ / planted);
    ASSERT_EQ(symlink((dir_ / "outside").c_str(), (dir_ / planted).c_str()), 0);
    Named(1);
    ASSERT_EQ(Other("My App"), 0);
    ASSERT_EQ(_KVXBuildDevPart_Close(), 0);
    EXPECT_EQ(ReadFile(dir_ / "outside/keep.txt"), "keep");
    // One entry means that only keep.txt is there and nothing was written through the link.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_ / "outside"), {}), 1);
    struct stat st;
    for (const char* folder : {"build/temp", "build/temp/dp"}) {
      // lstat looks at the entry itself. stat would follow a surviving link and report the folder
      // behind it as a directory.
      ASSERT_EQ(lstat((dir_ / folder).c_str(), &st), 0);
      EXPECT_TRUE(S_ISDIR(st.st_mode)) << folder;
    }
    EXPECT_TRUE(Exists(HostFolder(1) + "app.msi"));
    ASSERT_EQ(_KVXCommon_Close(), 0);
    std::filesystem::remove_all(dir_ / "build");
  }
}

// Each uniquifier function in turn answers 5, and the close must turn that into -21 with a log
// line naming the function and, for the input and the key, the value passed.
TEST_F(DevPartTest, UniquifierFailuresNameTheCallAndLeaveThePartUnfinished) {
  struct Case {
    const char* function;
    std::string message;
  } cases[] = {
      {"ZUOpen", "ZUOpen returned error code 5"},
      {"ZUSetInputMsi", "ZUSetInputMsi returned error code 5 (fullPathToMsi = " + Folder(1) + "app.msi)"},
      {"ZUSetKey", "ZUSetKey returned error code 5 (DEVPART_UNIQUIFER_KEY = TRQ582)"},
      {"ZUAutoKeyTrunc", "ZUAutoKeyTrunc returned error code 5"},
      {"ZUUniquify", "ZUUniquify returned error code 5"},
      {"ZUClose", "ZUClose returned error code 5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.function);
    kit.Clear();
    kit.results = {{c.function, 5}};
    Named(1);
    ASSERT_EQ(Other("My App"), 0);
    {
      ScopedDebugLog log;
      EXPECT_EQ(_KVXBuildDevPart_Close(), -21);
      EXPECT_NE(log.Content().find(c.message), std::string::npos) << log.Content();
    }
    // The first failure ends the sequence, so ZUClose is reached only in the row where it is
    // itself the one that fails.
    EXPECT_EQ(kit.Called("ZUClose"), std::string(c.function) == "ZUClose");
    EXPECT_FALSE(Exists(HostFolder(1) + "DevPartDef.xml"));
    EXPECT_FALSE(Has(KVX::BuildDevPartClosed));
    // Closed all the same: a second close only warns; a new open may start.
    EXPECT_EQ(_KVXBuildDevPart_Close(), 0);
    kit.results.clear();
    EXPECT_EQ(_KVXBuildDevPart_Open(), 0);
    ASSERT_EQ(_KVXCommon_Close(), 0);
  }
}

// An error stored by the uniquifier during the call takes precedence over its bare result: the
// close returns the stored -33 and not the -21 that a result of 1 would give by itself.
TEST_F(DevPartTest, TheUniquifiersPendingErrorIsRaised) {
  kit.results = {{"ZUUniquify", 1}};
  kit.hooks["ZUUniquify"] = [] {
    try {
      VornToolbox::ReportError(VornToolbox::BadInputData, "     Key too long: %s", "Component.TRQ582");
    } catch (...) {
      VornToolbox::DeferException();
    }
  };
  Named(1);
  ASSERT_EQ(Other("My App"), 0);
  ScopedDebugLog log;
  EXPECT_EQ(_KVXBuildDevPart_Close(), -33);
  EXPECT_NE(log.Content().find("Key too long: Component.TRQ582"), std::string::npos);
  EXPECT_EQ(log.Content().find("ZUUniquify returned"), std::string::npos);
}

// Asks for an abort from within the progress report, so the request arrives while the kit is still
// working.
void AbortingProgress(int, int, const char*, int) { _KVXCommon_Abort(); }

// A kit call that stops early gives -100 if an abort was requested and otherwise counts as an
// ordinary failure, -21, with the kit's code in the log.
TEST_F(DevPartTest, StopsAreAbortsOnlyWhenOneWasRequested) {
  struct Case {
    const char* function;
    int stopResult;
    bool abortRequested;
    int expected;
    std::function<int()> call;
  } cases[] = {
      {"zmdkClose", 25250, true, -100, [] { return _KVXBuildDevPart_Close(); }},
      {"zmdkClose", 25250, false, -21, [] { return _KVXBuildDevPart_Close(); }},
      {"zmdkAddFile", 26040, true, -100,
       [] { return _KVXBuildDevPart_AddFile("Z:\\src\\app.exe", "INSTALLDIR", "app.exe", "", "", "", 0, 0, nullptr); }},
      {"zmdkAddFile", 26040, false, -21,
       [] { return _KVXBuildDevPart_AddFile("Z:\\src\\app.exe", "INSTALLDIR", "app.exe", "", "", "", 0, 0, nullptr); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.function) + (c.abortRequested ? " aborted" : " stopped"));
    kit.results.clear();
    // Only the rows without an abort force the code here; in the others the recorder's progress
    // report sets off the abort.
    if (!c.abortRequested) kit.results[c.function] = c.stopResult;
    Named(0);
    // Set after Named, so the abort cannot strike while the part is still being prepared.
    ASSERT_EQ(_KVXCommon_SetCProgressCallback(c.abortRequested ? AbortingProgress : nullptr), 0);
    ScopedDebugLog log;
    EXPECT_EQ(c.call(), c.expected);
    if (c.expected == -21) {
      EXPECT_NE(log.Content().find(std::string(c.function) + " returned error code " + std::to_string(c.stopResult)),
                std::string::npos);
    }
    // The kit's text reached the progress record.
    uint32_t value = 0, range = 0;
    EXPECT_STREQ(VornToolbox::GetProgress(&value, &range), "Compressing");
    // Taken away before the instance closes: rows that only added a file still have an open part,
    // and closing it reports progress again.
    ASSERT_EQ(_KVXCommon_SetCProgressCallback(nullptr), 0);
    ASSERT_EQ(_KVXCommon_Close(), 0);
  }
}

// Each row holds an export call, what the kit answers, and the kit call it must lead to. Switches
// are reduced to 0 or 1 on the way, so dialog state 7, reboot 2 and relocation 3 all arrive as 1.
// A failing relocation is only logged and still returns 0, while the other kit failures listed
// return -21.
TEST_F(DevPartTest, SettingsAndEntriesReachTheKit) {
  struct Case {
    const char* what;
    std::function<int()> call;
    std::map<std::string, int> kitResults;
    int expected;
    // Arguments are joined with bars and a null shows as (null). The last value of zmdkAddFile,
    // 144, is the key buffer's size: 143 characters and the NUL.
    std::string kitCall;  // the one call recorded, or "" for none
    std::string message;  // in the debug log or the user log
  } cases[] = {
      {"dialog 5 enabled",
       [] { return _KVXBuildDevPart_SetDialogEnabled(5, 7); },
       {},
       0,
       "zmdkSetAllowUsersSelectFeatures(1)",
       ""},
      {"dialog 5 disabled",
       [] { return _KVXBuildDevPart_SetDialogEnabled(5, 0); },
       {},
       0,
       "zmdkSetAllowUsersSelectFeatures(0)",
       ""},
      {"dialog 4",
       [] { return _KVXBuildDevPart_SetDialogEnabled(4, 1); },
       {},
       -30,
       "",
       "Invalid enumeration value 4 for dialog"},
      {"reboot 2", [] { return _KVXBuildDevPart_ScheduleReboot(2); }, {}, 0, "zmdkScheduleRebootAfterInstall(1)", ""},
      {"relocation fails",
       [] { return _KVXBuildDevPartJEX_TOLAInstallRelocate(3); },
       {{"zmdk_TOLA_InstallRelocate", 9}},
       0,
       "zmdk_TOLA_InstallRelocate(1)",
       "zmdk_TOLA_InstallRelocate returned error code 9"},
      {"relocation",
       [] { return _KVXBuildDevPartJEX_JEXRTEInstallRelocate(0); },
       {},
       0,
       "zmdk_JEXRTE_InstallRelocate(0)",
       ""},
      {"relocation",
       [] { return _KVXBuildDevPartJEX_BENCHSUPInstallRelocate(1); },
       {},
       0,
       "zmdk_BENCHSUP_InstallRelocate(1)",
       ""},
      {"relocation",
       [] { return _KVXBuildDevPartJEX_JEXYWRTInstallRelocate(1); },
       {},
       0,
       "zmdk_JEX_YWRT_InstallRelocate(1)",
       ""},
      {"property fails",
       [] { return _KVXBuildDevPart_SetProperty("ARPNOREPAIR", "1"); },
       {{"zmdkSetProperty", 87}},
       -21,
       "zmdkSetProperty(ARPNOREPAIR|1)",
       "zmdkSetProperty returned error code 87"},
      {"install dir",
       [] { return _KVXBuildDevPart_SetDefaultInstallDir("ProgramFilesFolder", "Maker\\App"); },
       {},
       0,
       "zmdkSetDefaultInstallDir(ProgramFilesFolder|Maker\\App)",
       ""},
      {"upgrade",
       [] { return _KVXBuildDevPart_SetUpgradeInfo("{U}", "1.2.3"); },
       {},
       0,
       "zmvuRurUrgradeInfo({U}|1.2.3)",
       ""},
      {"summary",
       [] { return _KVXBuildDevPart_SetSummaryProperties("t", "s", "a", "k", "c", nullptr, "app"); },
       {},
       0,
       "zmdkSetSummaryProperties(t|s|a|k|c|(null)|app)",
       ""},
      {"ZUL options fail",
       [] { return _KVXBuildDevPart_SetZULImportOptions(1, 2, "tag"); },
       {{"zmdkSetZULImportOptions", 4}},
       -21,
       "zmdkSetZULImportOptions(1|2|tag)",
       "Error setting ZUL import mode"},
      {"ZUL files",
       [] { return _KVXBuildDevPart_SetZULConfigFiles("Z:\\zul.xml"); },
       {},
       0,
       "zmdkSetZULImportFiles(Z:\\zul.xml)",
       ""},
      {"paths requested",
       [] { return _KVXBuildDevPart_AddEntryToZqPathsRequested("DATADIR"); },
       {},
       0,
       "zmdkAddEntryToZqPathsRequested(DATADIR)",
       ""},
      {"registry fails",
       [] { return _KVXBuildDevPart_AddRegKey(2, "", "Software\\Maker", "Level", "#5", 1); },
       {{"zmdkAddRegKey", 87}},
       -21,
       "zmdkAddRegKey(2||Software\\Maker|Level|#5|1)",
       "Error adding registry key: Software\\Maker Name: Level"},
      {"shortcut fails",
       [] { return _KVXBuildDevPart_AddShortcut("ProgramMenuFolder", "app.exe.1", "", "d", "App", "", "", 1); },
       {{"zmdkAddShortcut", 5}},
       -21,
       "zmdkAddShortcut(ProgramMenuFolder|app.exe.1||d|App|||1)",
       "Error adding shortcut: App"},
      {"commit fails",
       [] { return _KVXBuildDevPart_CommitChanges(); },
       {{"zmdkCommitChanges", 3}},
       -21,
       "zmdkCommitChanges()",
       "zmdkCommitChanges returned error code 3"},
      {"missing source",
       [] { return _KVXBuildDevPart_AddFile("Z:\\nope.exe", "INSTALLDIR", "nope.exe", "", "", "", 0, 0, nullptr); },
       {{"zmdkAddFile", 2}},
       -21,
       "zmdkAddFile(Z:\\nope.exe|INSTALLDIR|nope.exe||||0|0|144)",
       "Error adding file: Z:\\nope.exe"},
  };
  Named(1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    kit.Clear();
    kit.results = c.kitResults;
    ScopedDebugLog log;
    EXPECT_EQ(c.call(), c.expected);
    std::vector<std::string> calls = kit.Calls();
    EXPECT_EQ(calls, c.kitCall.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.kitCall});
    std::vector<std::string> userLog = ExportedUserLog();
    if (!c.message.empty()) {
      EXPECT_TRUE(log.Content().find(c.message) != std::string::npos || Contains(userLog, c.message)) << log.Content();
    }
  }
}

// A key longer than the buffer is cut to 143 characters and the call still returns 0.
TEST_F(DevPartTest, AddFileReturnsTheKitsKey) {
  Named(1);
  kit.fileKey = std::string(200, 'k');  // the kit's buffer holds 143 characters and the NUL
  VARIANT key;
  VariantInit(&key);
  EXPECT_EQ(_KVXBuildDevPart_AddFile("Z:\\src\\a.exe", "INSTALLDIR", "a.exe", "Main", "MainFeature", "", 0, 0, &key),
            0);
  EXPECT_EQ(BstrText(key), std::string(143, 'k'));
  VariantClear(&key);
}

// 1033 is English and 1031 German. The feature title is built from the product title with that
// language's wording, while the second argument and the other properties keep the plain title.
TEST_F(DevPartTest, MainFeatureTitleComesFromTheDistributionLanguage) {
  struct Case {
    uint16_t language;
    const char* featureTitle;
  } cases[] = {{1033, "My App Files"}, {1031, "My App-Dateien"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.language);
    kit.Clear();
    Named(0, c.language);
    ASSERT_EQ(Other("My App"), 0);
    EXPECT_EQ(kit.Calls("zmdkSetMainFeatureInfo"),
              std::vector<std::string>{std::string("zmdkSetMainFeatureInfo(") + c.featureTitle + "|My App)"});
    EXPECT_EQ(kit.Calls("zmdkSetInformationalProperties"),
              std::vector<std::string>{"zmdkSetInformationalProperties(Maker|My App)"});
    EXPECT_EQ(kit.Calls("zmdkSetArpProperties"),
              std::vector<std::string>{"zmdkSetArpProperties(contact|help|about|comments)"});
    ASSERT_EQ(_KVXCommon_Close(), 0);
  }
}

// The title becomes a line of setup.ini, where a line break would start a line of its own: here a
// second Package entry naming other.msi.
TEST_F(DevPartTest, ATitleWithALineBreakIsRefusedBeforeAnyKitCall) {
  Named(0);
  kit.Clear();
  EXPECT_EQ(Other("App\r\nPackage=other.msi"), -30);
  EXPECT_EQ(Other("App\nX"), -30);
  EXPECT_TRUE(kit.Calls().empty());
  EXPECT_EQ(Other(nullptr), 0);  // no title: empty
  ASSERT_EQ(_KVXBuildDevPart_Close(), 0);
  EXPECT_NE(ReadFile(HostFolder(0) + "setup.ini").find("Title=\r\n"), std::string::npos);
}

// These exports need an open part whose files are named. Before the naming and after the close
// they return -31 and leave the kit alone; their arguments are mere fillers.
TEST_F(DevPartTest, EntriesNeedNamedFiles) {
  std::vector<std::function<int()>> exports = {
      [] { return _KVXBuildDevPart_CommitChanges(); },
      [] { return _KVXBuildDevPart_GetMSIError(); },
      [] { return _KVXBuildDevPart_SetDefaultInstallDir("a", "b"); },
      [] { return _KVXBuildDevPart_SetUpgradeInfo("a", "b"); },
      [] { return _KVXBuildDevPart_SetOtherProperties("a", "b", "c", "d", "e", "f", 0); },
      [] { return _KVXBuildDevPart_SetSummaryProperties("a", "b", "c", "d", "e", "f", "g"); },
      [] { return _KVXBuildDevPart_SetDialogEnabled(5, 1); },
      [] { return _KVXBuildDevPart_SetProperty("a", "b"); },
      [] { return _KVXBuildDevPart_SetZULImportOptions(0, 0, "a"); },
      [] { return _KVXBuildDevPart_SetZULConfigFiles("a"); },
      [] { return _KVXBuildDevPart_ScheduleReboot(1); },
      [] { return _KVXBuildDevPart_AddEntryToZqPathsRequested("a"); },
      [] { return _KVXBuildDevPart_AddRegKey(0, "a", "b", "c", "d", 0); },
      [] { return _KVXBuildDevPart_AddShortcut("a", "b", "c", "d", "e", "f", "g", 0); },
      [] { return _KVXBuildDevPartJEX_JEXRTEInstallRelocate(1); },
      [] { return _KVXBuildDevPartJEX_BENCHSUPInstallRelocate(1); },
      [] { return _KVXBuildDevPartJEX_JEXYWRTInstallRelocate(1); },
      [] { return _KVXBuildDevPartJEX_TOLAInstallRelocate(1); },
      [] { return _KVXBuildDevPart_AddFile("a", "b", "c", "d", "e", "f", 0, 0, nullptr); },
      [] { return _KVXBuildDevPart_RunInstalledProgram("a", "b", "c", 0, 2); },
      [] { return _KVXBuildDevPart_RunExistingProgram("a", "b", "c", 0, 2); },
      [] { return _KVXBuildDevPart_RegisterActiveXServer("a"); },
  };
  Start(1);
  ASSERT_EQ(_KVXBuildDevPart_Open(), 0);
  // The first round ends by naming and closing the part, so the second finds the same refusals in
  // a part that is finished.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "before the names" : "after the close");
    kit.Clear();
    ScopedDebugLog log;
    for (size_t i = 0; i < exports.size(); ++i) EXPECT_EQ(exports[i](), -31) << i;
    // This export returns a handle and has no room for an error code, so a refusal shows as 0.
    EXPECT_EQ(_KVXBuildDevPart_GetMsiHandle(), 0u);
    EXPECT_TRUE(kit.Calls().empty());
    EXPECT_NE(log.Content().find("Function cannot be called before KVXBuildDevPart_SetFileNames"), std::string::npos);
    if (round == 0) {
      ASSERT_EQ(_KVXBuildDevPart_SetFileNames("app.msi", "app.cab"), 0);
      ASSERT_EQ(Other("App"), 0);
      ASSERT_EQ(_KVXBuildDevPart_Close(), 0);
    }
  }
  EXPECT_EQ(_KVXBuildDevPart_SetFileNames("x.msi", "x.cab"), -31);
}

// Both exports hand on the kit's own value: 42 is the recorder's default handle, and 7 is the
// kit's last error and not a failure of the export.
TEST_F(DevPartTest, HandleAndLastErrorFrames) {
  Named(0);
  EXPECT_EQ(_KVXBuildDevPart_GetMsiHandle(), 42u);
  kit.lastError = 7;
  EXPECT_EQ(_KVXBuildDevPart_GetMSIError(), 7);
  // An abort requested during the call: the handle is lost (0), the last
  // error is still given.
  kit.hooks["zmdkGetMsiHandle"] = [] { _KVXCommon_Abort(); };
  kit.hooks["zmdkLastError"] = [] { _KVXCommon_Abort(); };
  EXPECT_EQ(_KVXBuildDevPart_GetMsiHandle(), 0u);
  EXPECT_EQ(_KVXBuildDevPart_GetMSIError(), 7);
}

// Walks through the calls out of order: a close before the open only warns, while naming before
// the open and a second open return -31.
TEST_F(DevPartTest, OpenAndCloseOrder) {
  Start(0);
  {
    ScopedDebugLog log;
    EXPECT_EQ(_KVXBuildDevPart_Close(), 0);  // never opened: a warning only
    EXPECT_NE(log.Content().find("WARNING: Function should not be called before KVXBuildDevPart_Open"),
              std::string::npos);
  }
  EXPECT_TRUE(kit.Calls().empty());
  EXPECT_EQ(_KVXBuildDevPart_SetFileNames("a.msi", "a.cab"), -31);
  ASSERT_EQ(_KVXBuildDevPart_Open(), 0);
  EXPECT_TRUE(Contains(DrainUserLog(), "Adding files to installer"));
  EXPECT_EQ(_KVXBuildDevPart_Open(), -31);
  // Before the files are named the cost is 0, even though a working database is already in the
  // folder.
  EXPECT_EQ(KVX::GetInstance().buildDevPart.GetMediaCost(), 0u);
  // Closing a part that was never named closes only the kit.
  kit.Clear();
  ASSERT_EQ(_KVXBuildDevPart_Close(), 0);
  EXPECT_EQ(kit.Calls(), std::vector<std::string>{"zmdkClose()"});
  // With no names there is nothing to fill in, so the copied template stays as it was.
  EXPECT_EQ(ReadFile(dir_ / "build/setup.ini"), SetupIniTemplate);
  EXPECT_TRUE(Has(KVX::BuildDevPartClosed));
  EXPECT_TRUE(Contains(DrainUserLog(), "Done adding files"));
}

TEST_F(DevPartTest, MediaCostCountsDatabaseAndCabinet) {
  Named(2);
  WriteFile(HostFolder(2) + "app.cab", std::string(1000, 'c'));
  // The database holds its own 18-character name as content, so the sum is 1000 + 18 = 1018.
  EXPECT_EQ(KVX::GetInstance().buildDevPart.GetMediaCost(), 1000u + std::string("RIZerurodi1033.msi").size());
}

// Each row removes one shipped file and opens in a mode that needs it. The open returns -40, names
// the file in the user log and leaves the open bit unset.
TEST_F(DevPartTest, MissingShippedFilesFailTheOpen) {
  struct Case {
    int mode;
    const char* missing;
  } cases[] = {
      {0, "VURurur.ini"}, {0, "VURurur.bin"}, {0, "instmsiw.exe"}, {1, "MergeMod.dll"}, {2, "RIZerurodi1033.msi"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.missing);
    Start(c.mode);
    std::string shipped = dir_ / (std::string("data/") + c.missing);
    std::string content = ReadFile(shipped);
    std::remove(shipped.c_str());
    DrainUserLog();
    EXPECT_EQ(_KVXBuildDevPart_Open(), -40);
    EXPECT_TRUE(Contains(ExportedUserLog(), std::string("Error finding file \"") + c.missing + "\"."));
    EXPECT_FALSE(Has(KVX::BuildDevPartOpen));
    WriteFile(shipped, content);
    ASSERT_EQ(_KVXCommon_Close(), 0);
  }
}

TEST_F(DevPartTest, BadFileNamesAreRefusedBeforeTheRename) {
  // Names are compared without regard to case, so app.msi and APP.MSI clash. The names setup.ini,
  // setup.exe, instmsiw.exe and DevPartDef.xml are reserved, the last even in mode 0, which writes
  // no such file. A missing or empty name also gives -30.
  struct Case {
    const char* msi;
    const char* cab;
    int expected;  // -41: refused by the path rules
  } cases[] = {
      {"app.msi", "APP.MSI", -30},   {"setup.ini", "app.cab", -30},    {"app.msi", "DevPartDef.XML", -30},
      {"Setup.exe", "app.cab", -30}, {"app.msi", "instmsiw.exe", -30}, {nullptr, "app.cab", -30},
      {"app.msi", "", -30},          {"sub\\app.msi", "app.cab", -41}, {"a\r\nb.msi", "app.cab", -41},
      {"app.msi", "a:b.cab", -41},
  };
  Start(0);
  ASSERT_EQ(_KVXBuildDevPart_Open(), 0);
  DrainUserLog();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.msi ? c.msi : "(null)") + " " + c.cab);
    kit.Clear();
    EXPECT_EQ(_KVXBuildDevPart_SetFileNames(c.msi, c.cab), c.expected);
    EXPECT_TRUE(Contains(ExportedUserLog(), std::string("Error accessing msi file name ") + (c.msi ? c.msi : "") +
                                                " or/and cab file name " + c.cab));
    EXPECT_TRUE(kit.Calls().empty());
    // The working database keeps its first name after a refusal, which is why a valid pair can
    // still be set on the same open part after the loop.
    EXPECT_TRUE(Exists(HostFolder(0) + "devpart.msi"));
    // This flag is true although no names were accepted, so it can't stand in for the state bit
    // checked next.
    EXPECT_TRUE(KVX::GetInstance().buildDevPart.msiNamed);
    EXPECT_FALSE(Has(KVX::BuildDevPartFileNamesSet));
  }
  EXPECT_EQ(_KVXBuildDevPart_SetFileNames("app.msi", "app.cab"), 0);
}

// Naming the files merges the shipped utilities module, its folders moved
// under INSTALLDIR; a module the kit refuses fails the naming.
TEST_F(DevPartTest, NamingTheFilesMergesTheUtilitiesModule) {
  const std::string module = DataDir() + "\\ZQVornUtils.msm";
  // The language the kit reports for the module is passed on to the load: 0 here shows up as the
  // second argument of zmdkLoadMergeModule.
  kit.moduleLanguage = 0;
  Named(0);
  std::vector<std::string> calls = kit.Calls();
  auto open = std::find(calls.begin(), calls.end(), "zmdkOpen(" + Folder(0) + "|app.msi|app.cab)");
  ASSERT_NE(open, calls.end());
  ASSERT_GE(calls.end() - open, 3);
  EXPECT_EQ(open[1], "zmdkGetMMLangID(" + module + ")");
  EXPECT_EQ(open[2], "zmdkLoadMergeModule(" + module + "|0|1)");
  ASSERT_EQ(_KVXCommon_Close(), 0);

  // The kit's reason for refusing the module. The naming then fails with -33 and the part stays
  // unnamed.
  kit.loadWhy = "the module's language is 1031, not 1033";
  Start(0);
  ASSERT_EQ(_KVXBuildDevPart_Open(), 0);
  ScopedDebugLog log;
  EXPECT_EQ(_KVXBuildDevPart_SetFileNames("app.msi", "app.cab"), -33);
  EXPECT_NE(log.Content().find("Failed to load ZQVornUtils.msm (load path was " + module + ")"), std::string::npos)
      << log.Content();
  EXPECT_FALSE(Has(KVX::BuildDevPartFileNamesSet));
  ASSERT_EQ(_KVXCommon_Close(), 0);

  // Without the module no part is named.
  kit.loadWhy = "";
  kit.Clear();
  std::remove((dir_ / "data/ZQVornUtils.msm").c_str());
  Start(0);
  // The open succeeds without the module; it is looked for when the files are named, and before
  // the kit is asked to load it.
  ASSERT_EQ(_KVXBuildDevPart_Open(), 0);
  DrainUserLog();
  EXPECT_EQ(_KVXBuildDevPart_SetFileNames("app.msi", "app.cab"), -40);
  EXPECT_TRUE(Contains(ExportedUserLog(), "Error finding file \"ZQVornUtils.msm\"."));
  EXPECT_FALSE(kit.Called("zmdkLoadMergeModule"));
}

// A folder of the name setup.ini stands in the way, so the write fails with -12. Mode 2 fits
// because it puts no file there beforehand.
TEST_F(DevPartTest, UnwritableSetupIniIsAWindowsError) {
  Named(2);
  ASSERT_EQ(RunCommand("mkdir '" + HostFolder(2) + "setup.ini'"), "");
  ScopedDebugLog log;
  EXPECT_EQ(_KVXBuildDevPart_Close(), -12);
  EXPECT_NE(log.Content().find("WritePrivateProfileString"), std::string::npos) << log.Content();
  EXPECT_FALSE(Has(KVX::BuildDevPartClosed));
}

// Closing the instance finishes the part as its own close would, down to the names in setup.ini,
// and does not just drop it.
TEST_F(DevPartTest, ClosingTheInstanceClosesAnOpenPart) {
  Named(2);
  ASSERT_EQ(_KVXCommon_Close(), 0);
  EXPECT_TRUE(kit.Called("zmdkClose"));
  EXPECT_NE(ReadFile(HostFolder(2) + "setup.ini").find("Package=app.msi"), std::string::npos);
}

TEST_F(DevPartTest, AMissingKitLibraryFailsTheOpen) {
  Start(1);
  // Without a table the open has to look for the shared library. The call returns the recorder's
  // table, which is put back below so that the remaining cleanup runs against it.
  const KVX::DistKit* recorder = KVX::SetDistKit(nullptr);
  DrainUserLog();
  EXPECT_EQ(_KVXBuildDevPart_Open(), -40);
  EXPECT_TRUE(Contains(ExportedUserLog(), "Error finding file \"libRoVavOvovOdi.so\"."));
  EXPECT_FALSE(Has(KVX::BuildDevPartOpen));
  KVX::SetDistKit(recorder);
}

}  // namespace
