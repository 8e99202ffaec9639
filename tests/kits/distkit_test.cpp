// The MSI kit against a template copy: the rows and summary it writes, call
// order, bad arguments and stopping through the progress callback.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "kits/KitTestSupport.h"
#include "kits/distkit/RoVavOvovOdi.h"
#include "toolbox/Log.h"

namespace {

// Global because the progress callback is a plain function with no argument for caller data; a
// test that reads it sets it to 0 first.
int stopCalls = 0;
// A negative answer asks the kit to stop, and the count shows how often the kit asked.
int Stop(uint32_t, uint32_t, const char*) {
  ++stopCalls;
  return -1;
}
int GoOn(uint32_t, uint32_t, const char*) { return 0; }

// Leaves the library initialised but no part open, so that a test can make its source files, try
// calls out of order or open another database before it calls OpenApp.
class DistKitTest : public KitTest::Scratch {
 protected:
  void SetUp() override {
    MakeTemplate("app.msi");
    zmdkClose(nullptr);
    ASSERT_EQ(zmdkInitLibrary(0), 0);
  }
  void TearDown() override { zmdkClose(nullptr); }
  // A failed ASSERT here leaves only this helper; the calling test goes on and fails at its next
  // kit call.
  void OpenApp() { ASSERT_EQ(zmdkOpen(WinPath("").c_str(), "app.msi", "app.cab"), 0); }
  // Folds the result code and the key into one string, so a test compares a success such as
  // "a.txt" and a refusal such as "error 87" in the same way.
  std::string AddFile(const char* source, const char* folder, const char* name = nullptr,
                      const char* component = nullptr) {
    char key[144] = "unset";
    int r = zmdkAddFile(WinPath(source).c_str(), folder, name, component, nullptr, nullptr, 0, 0, GoOn, key, 144);
    return r ? "error " + std::to_string(r) : std::string(key);
  }
};

TEST_F(DistKitTest, WritesSettingsFilesRegistryAndShortcut) {
  MakeFile("src/app.exe", "MZ program");
  MakeFile("src/readme.txt", "read me");
  MakeFile("src/Long Plugin Name.dll", "plugin");
  OpenApp();
  // Kept for the comparison after the close, which shows that the part gets a ProductCode of its
  // own.
  std::string templateCode = Row("app.msi", "SELECT `Value` FROM `Property` WHERE `Property`='ProductCode'");
  EXPECT_EQ(zmdkSetDefaultInstallDir("ProgramFilesFolder", "Vendor\\My Application"), 0);
  // Passed in lower case on purpose: the Upgrade row checked below holds the code in capitals, the
  // form Windows Installer requires.
  EXPECT_EQ(zmvuRurUrgradeInfo("{8d3f1a52-1111-2222-3333-444455556666}", "2.1.7"), 0);
  EXPECT_EQ(zmdkSetSummaryProperties("Title", "Subject", "Author", "Keys", "Comments", "Saver", "App"), 0);
  EXPECT_EQ(zmdkSetAllowUsersSelectFeatures(1), 0);
  EXPECT_EQ(zmdkSetProperty("MYPROP", "value"), 0);
  EXPECT_EQ(zmdkSetInformationalProperties("Vendor", "My Application"), 0);
  EXPECT_EQ(zmdkSetArpProperties("Contact", "http://help", "", "Comments"), 0);
  EXPECT_EQ(zmdkSetAllUsersType(1), 0);
  EXPECT_EQ(zmdkSetMainFeatureInfo("My Application Files", "My Application"), 0);
  EXPECT_EQ(zmdk_TOLA_InstallRelocate(1), 0);
  EXPECT_EQ(zmdkAddEntryToZqPathsRequested("C:\\data"), 0);

  std::string exe = AddFile("src\\app.exe", "");
  std::string readme = AddFile("src\\readme.txt", "doc");
  // The trailing backslash is accepted, and the spaces of the file name become underscores in the
  // key, since an installer identifier cannot hold spaces.
  std::string plugin = AddFile("src\\Long Plugin Name.dll", "doc\\");
  EXPECT_EQ(exe, "app.exe");
  EXPECT_EQ(readme, "readme.txt");
  EXPECT_EQ(plugin, "Long_Plugin_Name.dll");
  EXPECT_EQ(zmdkAddRegKey(2, nullptr, "Software\\Vendor\\App", "Path", "[INSTALLDIR]", 1), 0);
  EXPECT_EQ(zmdkAddRegKey(2, nullptr, "Software\\Vendor\\App", "Count", "0x10", 4), 0);
  EXPECT_EQ(zmdkAddShortcut("ProgramMenuFolder", exe.c_str(), "-x", "Starts it", "My Application.lnk", "INSTALLDIR",
                            nullptr, 1),
            0);
  // The close writes the cabinet and commits; the checks below read the finished file and not the
  // kit's own handle, which is 0 from here on.
  ASSERT_EQ(zmdkClose(GoOn), 0);
  EXPECT_EQ(zmdkGetMsiHandle(), 0u);

  std::string productCode = Row("app.msi", "SELECT `Value` FROM `Property` WHERE `Property`='ProductCode'");
  EXPECT_TRUE(std::regex_match(productCode, std::regex("\\{[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}\\}")));
  EXPECT_NE(productCode, templateCode);
  // Sequence follows the order of the AddFile calls. FileName holds a short and a long name joined
  // by a bar when the long one does not fit 8.3, so the third row seems to have one column more
  // than the others.
  EXPECT_EQ(
      Rows("app.msi", "SELECT `File`,`Component_`,`FileName`,`FileSize`,`Sequence` FROM `File`"),
      (std::vector<std::string>{"app.exe|app.exe|app.exe|10|1", "readme.txt|readme.txt|readme.txt|7|2",
                                "Long_Plugin_Name.dll|Long_Plugin_Name.dll|LONGPL~1.DLL|Long Plugin Name.dll|6|3"}));
  EXPECT_EQ(Row("app.msi", "SELECT `Directory_`,`KeyPath` FROM `Component` WHERE `Component`='readme.txt'"),
            "dir_doc|readme.txt");
  // The last step of the install path becomes INSTALLDIR itself and the step before it gets a
  // directory row of its own, dir_Vendor. Folders given to AddFile hang below INSTALLDIR.
  EXPECT_EQ(Rows("app.msi",
                 "SELECT `Directory`,`Directory_Parent`,`DefaultDir` FROM `Directory` WHERE "
                 "`Directory`='INSTALLDIR' OR `Directory`='dir_Vendor' OR `Directory`='dir_doc'"),
            (std::vector<std::string>{"INSTALLDIR|dir_Vendor|MYAPPL~1|My Application",
                                      "dir_Vendor|ProgramFilesFolder|Vendor", "dir_doc|INSTALLDIR|doc"}));
  // Type 4 is a number: "0x10" is read as hexadecimal and stored as #16, the leading # being the
  // installer's mark for a DWORD. Type 1 text is stored as given.
  EXPECT_EQ(
      Rows("app.msi", "SELECT `Root`,`Key`,`Name`,`Value` FROM `Registry`"),
      (std::vector<std::string>{"2|Software\\Vendor\\App|Path|[INSTALLDIR]", "2|Software\\Vendor\\App|Count|#16"}));
  EXPECT_EQ(Row("app.msi",
                "SELECT `Directory_`,`Name`,`Component_`,`Target`,`Arguments`,`ShowCmd`,`WkDir` FROM "
                "`Shortcut`"),
            "ProgramMenuFolder|MYAPPL~1.LNK|My Application.lnk|app.exe|[#app.exe]|-x|1|INSTALLDIR");
  // Three files bring one component each; the fourth is the kit's own, which carries the registry
  // values added without naming a component.
  EXPECT_EQ(Rows("app.msi", "SELECT `Feature_`,`Component_` FROM `FeatureComponents`").size(), 4u);
  // LastSequence has to equal the highest Sequence in the File table, here 3, or the installer
  // would not find the last files in this cabinet.
  EXPECT_EQ(Row("app.msi", "SELECT `DiskId`,`LastSequence`,`Cabinet` FROM `Media`"), "1|3|app.cab");
  // The ~ stands for null, so there is no lower bound. Attributes 1 does not include the upper
  // bound, which means 2.1.6 is found as an older version and 2.1.7 itself is not.
  EXPECT_EQ(Row("app.msi",
                "SELECT `UpgradeCode`,`VersionMin`,`VersionMax`,`Attributes`,`ActionProperty` FROM "
                "`Upgrade`"),
            "{8D3F1A52-1111-2222-3333-444455556666}|~|2.1.7|1|ZQOLDERVERSIONFOUND");
  EXPECT_EQ(Row("app.msi", "SELECT `Display`,`Title` FROM `Feature` WHERE `Feature`='MainFeature'"),
            "1|My Application Files");
  // ARPURLINFOABOUT is queried but does not come back: the empty argument to zmdkSetArpProperties
  // writes no row, as a property in this table cannot have an empty value.
  EXPECT_EQ(Rows("app.msi",
                 "SELECT `Property`,`Value` FROM `Property` WHERE `Property`='ALLUSERS' OR "
                 "`Property`='ZQTOLARELOCATE' OR `Property`='ARPURLINFOABOUT' OR `Property`='MYPROP'"),
            (std::vector<std::string>{"MYPROP|value", "ALLUSERS|1", "ZQTOLARELOCATE|1"}));
  EXPECT_EQ(Rows("app.msi", "SELECT `Path` FROM `ZQPathsRequested`"), std::vector<std::string>{"C:\\data"});

  // Independent readers: msiinfo's summary, gcab's listing in Sequence order.
  std::string info = KvxTest::RunCommand("msiinfo suminfo '" + HostPath("app.msi") + "'");
  EXPECT_NE(info.find("Template: Intel;1033"), std::string::npos) << info;
  EXPECT_NE(info.find("Title: Title"), std::string::npos) << info;
  EXPECT_NE(info.find("Version: 200 "), std::string::npos) << info;  // PageCount
  EXPECT_NE(info.find("Source: 2 "), std::string::npos) << info;     // WordCount: compressed
  EXPECT_TRUE(std::regex_search(KvxTest::RunCommand("gcab -l '" + HostPath("app.cab") + "'"),
                                std::regex("^app.exe 10 .*\nreadme.txt 7 .*\nLong_Plugin_Name.dll 6 ")));
}

TEST_F(DistKitTest, TheSummaryNamesTheTemplatesLanguageAndCodePage) {
  // A template language and the code page its summary must name. Japanese and Korean need 932 and
  // 949; 9 is English without a country and still has to give 1252.
  struct Case {
    int language;
    int codePage;
  } cases[] = {{1031, 1252}, {1033, 1252}, {1036, 1252}, {1041, 932}, {1042, 949}, {9, 1252}};
  for (const Case& c : cases) {
    std::string name = "t" + std::to_string(c.language) + ".msi";
    MakeTemplate(name, c.language);
    // SetUp has initialised the library already. A repeated call is accepted as long as no
    // database is open, which the close at the end of each round ensures.
    ASSERT_EQ(zmdkInitLibrary(0), 0);
    ASSERT_EQ(zmdkOpen(WinPath("").c_str(), name.c_str(), "t.cab"), 0);
    ASSERT_EQ(zmdkClose(nullptr), 0);
    MsiTest::Handle summary;
    // Opens the summary from the closed file by its path, so the values are those on disk.
    ASSERT_EQ(Win::MsiGetSummaryInformationA(0, WinPath(name).c_str(), 0, &summary), 0u);
    Win::UINT type = 0;
    int codePage = 0;
    char text[64];
    Win::DWORD size = sizeof text;
    EXPECT_EQ(Win::MsiSummaryInfoGetPropertyA(summary, Win::PID_CODEPAGE, &type, &codePage, nullptr, nullptr, &size),
              0u);
    EXPECT_EQ(codePage, c.codePage) << c.language;
    // The call uses `size` for input and output, so it is set back to the full buffer before the
    // text is read.
    size = sizeof text;
    ASSERT_EQ(Win::MsiSummaryInfoGetPropertyA(summary, Win::PID_TEMPLATE, &type, nullptr, nullptr, text, &size), 0u);
    EXPECT_EQ(std::string(text), "Intel;" + std::to_string(c.language));
  }
}

TEST_F(DistKitTest, CallsOutOfOrderFailWithOne) {
  zmdkClose(nullptr);  // no database, no library: Close answers 0 and the rest 1
  EXPECT_EQ(zmdkClose(GoOn), 0);
  // zmdkConstReturn hands out an untyped pointer: the handle constant points to a number, the
  // property constant to text, and the caller must cast to match. An unknown constant gives null.
  EXPECT_EQ(*static_cast<uint32_t*>(zmdkConstReturn(ZMDK_CONST_DATABASE_HANDLE)), 0u);
  EXPECT_STREQ(static_cast<const char*>(zmdkConstReturn(ZMDK_CONST_INSTALL_DIR_PROPERTY)), "INSTALLDIR");
  EXPECT_EQ(zmdkConstReturn(7), nullptr);
  EXPECT_EQ(zmdkOpen(WinPath("").c_str(), "app.msi", "app.cab"), ZMDK_ERROR_CALL_ORDER);
  EXPECT_EQ(zmdkSetPathToMergeModDll("C:\\MergeMod.dll"), ZMDK_ERROR_CALL_ORDER);
  ASSERT_EQ(zmdkInitLibrary(1), 0);
  // The successful zmdkInitLibrary has cleared the call order error left by the two refused calls
  // before it.
  EXPECT_EQ(zmdkLastError(), 0);
  EXPECT_EQ(zmdkSetProperty("A", "b"), ZMDK_ERROR_CALL_ORDER);
  EXPECT_EQ(zmdkAddRegKey(2, nullptr, "K", "N", "V", 1), ZMDK_ERROR_CALL_ORDER);
  // The library is initialised now but no part is open, which is the second state in which these
  // calls are refused.
  EXPECT_EQ(zmdkCommitChanges(), ZMDK_ERROR_CALL_ORDER);
  EXPECT_EQ(zmdkLastError(), ZMDK_ERROR_CALL_ORDER);
  OpenApp();
  EXPECT_NE(zmdkGetMsiHandle(), 0u);
  // The constant follows the handle of the open part; before the open it pointed to 0.
  EXPECT_EQ(*static_cast<uint32_t*>(zmdkConstReturn(ZMDK_CONST_DATABASE_HANDLE)), zmdkGetMsiHandle());
  // With a part open neither a new initialisation nor a second open is allowed; the part has to be
  // closed first.
  EXPECT_EQ(zmdkInitLibrary(0), ZMDK_ERROR_CALL_ORDER);
  EXPECT_EQ(zmdkOpen(WinPath("").c_str(), "app.msi", "app.cab"), ZMDK_ERROR_CALL_ORDER);
}

TEST_F(DistKitTest, OpenRefusesMissingFilesAndNonTemplates) {
  MakeFile("text.msi", "not a database");
  // Builds a real database with just the Property table, which shows that being a readable
  // database is not enough to pass as a template.
  KvxTest::RunCommand("msibuild '" + HostPath("bare.msi") +
                      "' -i '" KVX_SOURCE_DIR "/kits/distkit/templates/tables/Property.idt'");
  // Both names must be plain names inside the given folder, so a path upwards or into a subfolder
  // is refused, as is a missing cabinet name.
  struct Case {
    const char* msi;
    const char* cab;
    int code;
  } cases[] = {
      {"missing.msi", "a.cab", ZMDK_ERROR_FILE_NOT_FOUND}, {"text.msi", "a.cab", ZMDK_ERROR_NOT_A_TEMPLATE},
      {"bare.msi", "a.cab", ZMDK_ERROR_NOT_A_TEMPLATE},    {"..\\app.msi", "a.cab", ZMDK_ERROR_BAD_ARGUMENT},
      {"app.msi", "sub\\a.cab", ZMDK_ERROR_BAD_ARGUMENT},  {"app.msi", nullptr, ZMDK_ERROR_BAD_ARGUMENT},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(zmdkOpen(WinPath("").c_str(), c.msi, c.cab), c.code) << c.msi;
    EXPECT_EQ(zmdkGetMsiHandle(), 0u);
  }
  // A correct open still succeeds after all the refusals, so a failed one leaves the library ready
  // for another try.
  OpenApp();
}

TEST_F(DistKitTest, BadArgumentsAddNothing) {
  MakeFile("src/a.txt", "a");
  OpenApp();
  std::string a = AddFile("src\\a.txt", "");
  ASSERT_EQ(a, "a.txt");
  char key[144];
  // The calls run while the array is being filled, in the order written and on the same open part;
  // the loop afterwards only compares. Several cases sit on a limit: a major version ends at 255,
  // so 256.0 fails, and A.TXT clashes with a.txt because names are compared without case. The 20
  // byte key buffer is refused although "d.txt" would fit, so its size is checked and not the
  // key's length.
  struct Case {
    const char* what;
    int result;
    int code;
  } cases[] = {
      {"property name", zmdkSetProperty("1abc", "v"), ZMDK_ERROR_BAD_ARGUMENT},
      {"property name with quote", zmdkSetProperty("A'; DROP", "v"), ZMDK_ERROR_BAD_ARGUMENT},
      {"install dir above", zmdkSetDefaultInstallDir("ProgramFilesFolder", "..\\x"), ZMDK_ERROR_BAD_ARGUMENT},
      {"install dir parent", zmdkSetDefaultInstallDir("NoSuchFolder", "x"), ZMDK_ERROR_BAD_ARGUMENT},
      {"upgrade code", zmvuRurUrgradeInfo("8D3F1A52", "1.0"), ZMDK_ERROR_BAD_ARGUMENT},
      {"version", zmvuRurUrgradeInfo("{8D3F1A52-1111-2222-3333-444455556666}", "256.0"), ZMDK_ERROR_BAD_ARGUMENT},
      {"all users", zmdkSetAllUsersType(3), ZMDK_ERROR_BAD_ARGUMENT},
      {"registry root", zmdkAddRegKey(4, nullptr, "K", "N", "V", 1), ZMDK_ERROR_BAD_ARGUMENT},
      {"registry type", zmdkAddRegKey(2, nullptr, "K", "N", "V", 11), ZMDK_ERROR_BAD_ARGUMENT},
      {"dword", zmdkAddRegKey(2, nullptr, "K", "N", "12a", 4), ZMDK_ERROR_BAD_ARGUMENT},
      {"registry component", zmdkAddRegKey(2, "NoSuch", "K", "N", "V", 1), ZMDK_ERROR_BAD_ARGUMENT},
      {"registry value past the longest text", zmdkAddRegKey(2, nullptr, "K", "N", std::string(140000, 'v').c_str(), 1),
       87},
      {"shortcut target", zmdkAddShortcut("DesktopFolder", "nokey", "", "", "a.lnk", "", "", 1),
       ZMDK_ERROR_BAD_ARGUMENT},
      {"shortcut folder", zmdkAddShortcut("INSTALLDIR", a.c_str(), "", "", "a.lnk", "", "", 1),
       ZMDK_ERROR_BAD_ARGUMENT},
      {"missing source",
       zmdkAddFile(WinPath("src\\none").c_str(), "", nullptr, nullptr, nullptr, nullptr, 0, 0, GoOn, key, 144),
       ZMDK_ERROR_FILE_NOT_FOUND},
      {"folder above",
       zmdkAddFile(WinPath("src\\a.txt").c_str(), "..", "b.txt", nullptr, nullptr, nullptr, 0, 0, GoOn, key, 144),
       ZMDK_ERROR_BAD_ARGUMENT},
      {"same name",
       zmdkAddFile(WinPath("src\\a.txt").c_str(), "", "A.TXT", nullptr, nullptr, nullptr, 0, 0, GoOn, key, 144),
       ZMDK_ERROR_BAD_ARGUMENT},
      {"feature",
       zmdkAddFile(WinPath("src\\a.txt").c_str(), "", "c.txt", nullptr, "NoFeature", nullptr, 0, 0, GoOn, key, 144),
       ZMDK_ERROR_BAD_ARGUMENT},
      {"key buffer",
       zmdkAddFile(WinPath("src\\a.txt").c_str(), "", "d.txt", nullptr, nullptr, nullptr, 0, 0, GoOn, key, 20),
       ZMDK_ERROR_BAD_ARGUMENT},
  };
  for (const Case& c : cases) EXPECT_EQ(c.result, c.code) << c.what;
  // The commit brings any row that a refused call might have left into the file, where the queries
  // below would see it.
  ASSERT_EQ(zmdkCommitChanges(), 0);
  EXPECT_EQ(Rows("app.msi", "SELECT `File` FROM `File`"), std::vector<std::string>{"a.txt"});
  EXPECT_EQ(Rows("app.msi", "SELECT `Registry` FROM `Registry`").size(), 0u);
  EXPECT_EQ(Rows("app.msi", "SELECT `Property` FROM `Property` WHERE `Property`='ALLUSERS'").size(), 0u);
}

// Values up to the longest text a database keeps are written, whatever
// way the kit takes for them.
TEST_F(DistKitTest, LongRegistryValuesAreWritten) {
  OpenApp();
  // 70000 no longer fits a 16-bit length, and 131071, which is 2 to the 17th less 1, is the
  // longest text accepted; BadArgumentsAddNothing has 140000 refused.
  for (size_t size : {size_t(70000), size_t(131071)})
    EXPECT_EQ(zmdkAddRegKey(2, nullptr, "K", ("N" + std::to_string(size)).c_str(), std::string(size, 'v').c_str(), 1),
              0);
  // A short value after the long ones has to arrive as well, so that the count of three below
  // covers both sizes side by side.
  EXPECT_EQ(zmdkAddRegKey(2, nullptr, "K", "Short", "s", 1), 0);
  ASSERT_EQ(zmdkClose(GoOn), 0);
  EXPECT_EQ(Row("app.msi", "SELECT `Value` FROM `Registry` WHERE `Name`='N131071'"), std::string(131071, 'v'));
  EXPECT_EQ(Rows("app.msi", "SELECT `Name` FROM `Registry`").size(), 3u);
}

TEST_F(DistKitTest, TheCallbackStopsAddFileAndClose) {
  MakeFile("src/a.txt", "a");
  OpenApp();
  char key[144] = "x";
  stopCalls = 0;
  // The kit must give up at the first -1 and not ask again, which is why exactly one call is
  // expected.
  EXPECT_EQ(zmdkAddFile(WinPath("src\\a.txt").c_str(), "", nullptr, nullptr, nullptr, nullptr, 0, 0, Stop, key, 144),
            ZMDK_ADDFILE_STOPPED);
  EXPECT_EQ(stopCalls, 1);
  EXPECT_EQ(zmdkLastError(), ZMDK_ADDFILE_STOPPED);
  // The same file gets the plain key a.txt and not a.txt_2, so the stopped call left neither a row
  // nor a reserved key behind.
  EXPECT_EQ(AddFile("src\\a.txt", ""), "a.txt");
  // A stopped close is still a close: the cabinet is gone, the handle is 0 and the pending file
  // row is dropped.
  EXPECT_EQ(zmdkClose(Stop), ZMDK_CLOSE_STOPPED);
  EXPECT_FALSE(KvxTest::Exists(HostPath("app.cab")));
  EXPECT_EQ(zmdkGetMsiHandle(), 0u);
  // Nothing was committed: the copy is the template still.
  EXPECT_EQ(Rows("app.msi", "SELECT `File` FROM `File`").size(), 0u);
}

TEST_F(DistKitTest, EachFailureWritesItsReasonToTheDebugLog) {
  // The log settings belong to the toolbox and not to the part, so logging is switched on just
  // around the failing call and off again before the file is read.
  VornToolbox::SetDebugLogFile((dir_.Win() + "\\debug.log").c_str());
  VornToolbox::EnableDebugLog(true);
  EXPECT_EQ(zmdkOpen(WinPath("").c_str(), "missing.msi", "a.cab"), ZMDK_ERROR_FILE_NOT_FOUND);
  VornToolbox::EnableDebugLog(false);
  std::string log = KvxTest::ReadFile(HostPath("debug.log"));
  // The line has to carry the function, the code and the full path, so that the log alone tells
  // which database was not found.
  EXPECT_NE(log.find("zmdkOpen failed with error 2: the database " + WinPath("missing.msi") + " does not exist"),
            std::string::npos)
      << log;
}

TEST_F(DistKitTest, TheInstallDirectoryMovesAsOften) {
  OpenApp();
  // The template's INSTALLDIR is ProgramFilesFolder\Product.
  ASSERT_EQ(zmdkSetDefaultInstallDir("ProgramFilesFolder", "Product\\Sub"), 0);
  // The second move finds dir_Product in place and must use it again; inserting it twice would
  // break the table's primary key. INSTALLDIR keeps its key and only its name changes from Sub to
  // Other.
  ASSERT_EQ(zmdkSetDefaultInstallDir("ProgramFilesFolder", "Product\\Other"), 0);
  ASSERT_EQ(zmdkCommitChanges(), 0);
  EXPECT_EQ(
      Rows("app.msi",
           "SELECT `Directory`,`Directory_Parent`,`DefaultDir` FROM `Directory` WHERE "
           "`Directory`='INSTALLDIR' OR `Directory`='dir_Product'"),
      (std::vector<std::string>{"INSTALLDIR|dir_Product|Other", "dir_Product|ProgramFilesFolder|PRODUC~1|Product"}));
}

// A key already taken gets the first free number from 2, also when a
// numbered key was taken before its turn.
TEST_F(DistKitTest, KeysTakenAgainGetTheFirstFreeNumber) {
  MakeFile("src/x", "x");
  OpenApp();
  // Each pair is the name asked for and the key expected. The third x finds x_2 taken and x_3 used
  // by the first add, so it gets x_4. X counts as the same key as x but keeps its capital, giving
  // X_5. Asking for x_2 numbers that whole name, giving x_2_2, and the last x goes on to x_6.
  const std::vector<std::pair<const char*, const char*>> adds = {
      {"x_3", "x_3"}, {"x", "x"}, {"x", "x_2"}, {"x", "x_4"}, {"X", "X_5"}, {"x_2", "x_2_2"}, {"x", "x_6"}};
  // A new folder for each add, d1 to d7, because the same name twice in one folder would be
  // refused before a key is chosen.
  int folder = 0;
  for (const auto& [name, key] : adds)
    EXPECT_EQ(AddFile("src\\x", ("d" + std::to_string(++folder)).c_str(), name), key) << name;
}

TEST_F(DistKitTest, NamedComponentsGatherFilesOfOneFolder) {
  MakeFile("src/a.txt", "a");
  MakeFile("src/b.txt", "bb");
  OpenApp();
  EXPECT_EQ(AddFile("src\\a.txt", "bin", nullptr, "Core"), "a.txt");
  EXPECT_EQ(AddFile("src\\b.txt", "bin", nullptr, "Core"), "b.txt");
  // An installer component has exactly one directory, and Core was tied to bin by its first file.
  EXPECT_EQ(AddFile("src\\b.txt", "", "c.txt", "Core"), "error 87");  // another folder
  // Without a component name the file gets its own component, named after its key; that is the
  // a.txt_2 in the list below.
  EXPECT_EQ(AddFile("src\\a.txt", "lib", "a.txt"), "a.txt_2");
  ASSERT_EQ(zmdkCommitChanges(), 0);
  // The first file added becomes the key path, and adding b.txt later does not move it.
  EXPECT_EQ(Row("app.msi", "SELECT `KeyPath` FROM `Component` WHERE `Component`='Core'"), "a.txt");
  std::vector<std::string> components = Rows("app.msi", "SELECT `Component_` FROM `File`");
  std::sort(components.begin(), components.end());  // the table's order is the database's
  EXPECT_EQ(components, (std::vector<std::string>{"Core", "Core", "a.txt_2"}));
}

}  // namespace

namespace {

TEST_F(DistKitTest, ProgramsBecomeCustomActionsInTheExecuteSequence) {
  MakeFile("src/app.exe", "MZ program");
  OpenApp();
  std::string exe = AddFile("src\\app.exe", "");
  // The last argument picks the moment: 2 runs the program after an install, 3 during removal. The
  // value before it holds option bits that go into the action's type.
  EXPECT_EQ(zmdkRunInstalledProgram(exe.c_str(), "/c echo ok", "X", 0x40, 2), 0);
  EXPECT_EQ(zmdkRunExistingProgram("[System64Folder]cmd.exe", "/c del x", nullptr, 0xC0, 3), 0);
  // Null arguments must leave the target as just a.exe, without a trailing space, and an empty
  // condition counts as none.
  EXPECT_EQ(zmdkRunExistingProgram("a.exe", nullptr, "", 0, 2), 0);
  // Refused: nothing written.
  EXPECT_EQ(zmdkRunInstalledProgram("NoSuchComponent", "", "", 0, 2), ZMDK_ERROR_BAD_ARGUMENT);
  // Refused in turn: a moment outside the known ones, an option bit that is not allowed, and an
  // empty program.
  EXPECT_EQ(zmdkRunExistingProgram("a.exe", "", "", 0, 4), ZMDK_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(zmdkRunExistingProgram("a.exe", "", "", 0x10, 2), ZMDK_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(zmdkRunExistingProgram("", "x", "", 0, 2), ZMDK_ERROR_BAD_ARGUMENT);
  ASSERT_EQ(zmdkClose(GoOn), 0);
  // Type is a base plus options. 82 is 18, a program installed with the part, plus 0x40. 1250 is
  // 34, a command line with a working directory, plus 0xC0 and plus 1024 for deferred, which the
  // removal action needs to run inside the install script. The refused calls used up no number, so
  // the names run on without a gap.
  EXPECT_EQ(Rows("app.msi", "SELECT `Action`,`Type`,`Source`,`Target` FROM `CustomAction`"),
            (std::vector<std::string>{"ZQRun00001|82|app.exe|/c echo ok",
                                      "ZQRun00002|1250|INSTALLDIR|[System64Folder]cmd.exe /c del x",
                                      "ZQRun00003|34|INSTALLDIR|a.exe"}));
  // The positions are read from the part instead of being fixed here, so the checks hold when the
  // template's sequence is renumbered.
  int finalize =
      std::stoi(Row("app.msi", "SELECT `Sequence` FROM `InstallExecuteSequence` WHERE `Action`='InstallFinalize'"));
  int removeFiles =
      std::stoi(Row("app.msi", "SELECT `Sequence` FROM `InstallExecuteSequence` WHERE `Action`='RemoveFiles'"));
  // Install actions line up behind InstallFinalize in call order, at +1 and +2, when the files are
  // in place; the removal action comes just before RemoveFiles, while they still exist. The
  // caller's condition is put in brackets before AND is added, so an OR inside it cannot change
  // the meaning.
  EXPECT_EQ(Rows("app.msi",
                 "SELECT `Action`,`Condition`,`Sequence` FROM `InstallExecuteSequence` WHERE `Action`='ZQRun00001' "
                 "OR `Action`='ZQRun00002' OR `Action`='ZQRun00003'"),
            (std::vector<std::string>{"ZQRun00001|(X) AND NOT REMOVE~=\"ALL\"|" + std::to_string(finalize + 1),
                                      "ZQRun00002|REMOVE~=\"ALL\"|" + std::to_string(removeFiles - 1),
                                      "ZQRun00003|NOT REMOVE~=\"ALL\"|" + std::to_string(finalize + 2)}));
}

TEST_F(DistKitTest, FileRowsCarryTheVersionResource) {
  MakeFile("src/readme.txt", "text");
  // Needs a file with a real version resource; the language expected below, 1041, comes from that
  // resource and not from the part.
  KvxTest::RunCommand("cp '" + std::string(KVX_BUILD_DIR) + "/data/zqres1041.dll' '" + HostPath("src/ja.dll") + "'");
  OpenApp();
  AddFile("src\\ja.dll", "");
  AddFile("src\\readme.txt", "");
  ASSERT_EQ(zmdkClose(GoOn), 0);
  EXPECT_EQ(Rows("app.msi", "SELECT `File`,`Version`,`Language` FROM `File`"),
            (std::vector<std::string>{"ja.dll|1.2.0.0|1041", "readme.txt|~|~"}));  // ~: null
}

}  // namespace

namespace {

using KitTest::Noise;

// Stops once more than 409600 bytes are done. The first 400 KiB file fills the first cabinet
// exactly to that mark, and since the comparison is strict the stop comes only while the second
// one is being packed.
int StopInTheSecondCabinet(uint32_t done, uint32_t, const char*) { return done > (400u << 10) ? -1 : 0; }

// The same part as DistKitTest, but with a cabinet limit of 512 KiB, small enough for a few test
// files to need several cabinets.
class SeveralCabinetsTest : public DistKitTest {
 protected:
  void SetUp() override {
    DistKitTest::SetUp();
    ASSERT_EQ(zmdkSetCabinetLimit(512 << 10), 0);
  }
  void TearDown() override {
    DistKitTest::TearDown();
    // Put back to 0 after the close, so that the limit cannot carry over into tests that expect a
    // single cabinet.
    zmdkSetCabinetLimit(0);
  }
  // Error output is taken in too, so a missing or unreadable cabinet shows up in the compared
  // text.
  std::string Gcab(const std::string& cab) { return KvxTest::RunCommand("gcab -l '" + HostPath(cab) + "' 2>&1"); }
};

// Files go into the cabinet in sequence order until the next would pass the
// limit; a merged module's files join like the part's own. msidump and gcab
// read every cabinet back.
TEST_F(SeveralCabinetsTest, StartsAnotherCabinetWhereTheNextFileWouldPassTheLimit) {
  // The limit is 524288 bytes. a and b together are 614400, so b starts the second cabinet; b and
  // c are 409600 and stay together; d would bring that to 819200 and starts the third, where the
  // module's file still fits.
  MakeFile("src/a.bin", Noise(300 << 10, 1));
  MakeFile("src/b.bin", Noise(300 << 10, 2));
  MakeFile("src/c.bin", Noise(100 << 10, 3));
  MakeFile("src/d.bin", Noise(400 << 10, 4));
  KvxTest::RunCommand("cp '" KVX_BUILD_DIR "/data/ZQVornUtils.msm' '" + HostPath("ZQVornUtils.msm") + "'");
  OpenApp();
  for (const char* f : {"src\\a.bin", "src\\b.bin", "src\\c.bin", "src\\d.bin"})
    ASSERT_EQ(AddFile(f, "").find("error"), std::string::npos);
  int language = -1;
  char *why = nullptr, *log = nullptr;
  // The language is asked from the module itself, because a load in a language it lacks is
  // refused.
  ASSERT_EQ(zmdkGetMMLangID(WinPath("ZQVornUtils.msm").c_str(), &language), 0);
  ASSERT_EQ(zmdkLoadMergeModule(WinPath("ZQVornUtils.msm").c_str(), language, 1, &why, &log, nullptr), 0);
  ASSERT_EQ(zmdkClose(GoOn), 0);

  std::string dump = HostPath("dump");
  ASSERT_EQ(KvxTest::RunCommand("mkdir -p '" + dump + "' && msidump -t -d '" + dump + "' '" + HostPath("app.msi") +
                                "' >/dev/null 2>&1; echo $?"),
            "0\n");
  std::string media = KvxTest::ReadFile(dump + "/Media.idt");
  // The columns are DiskId, LastSequence, an empty prompt and the cabinet, parted by tabs; the
  // leading line break ties the match to the start of a row. The last sequences 1, 3 and 5 mark
  // where each cabinet ends.
  for (const char* row : {"\n1\t1\t\tapp.cab", "\n2\t3\t\tapp2.cab", "\n3\t5\t\tapp3.cab"})
    EXPECT_NE(media.find(row), std::string::npos) << row << " in\n" << media;
  EXPECT_EQ(Rows("app.msi", "SELECT `DiskId` FROM `Media`").size(), 3u);
  std::vector<std::string> files = Rows("app.msi", "SELECT `File`,`Sequence` FROM `File`");
  ASSERT_EQ(files.size(), 5u);
  // The key of the merged file comes from the module, so it is read from the fifth row; the check
  // for |5 confirms that this row really is the last in sequence.
  std::string utilities = files[4].substr(0, files[4].find('|'));
  EXPECT_EQ(files[4].substr(files[4].find('|')), "|5");
  EXPECT_TRUE(std::regex_search(Gcab("app.cab"), std::regex("^a.bin 307200 [^\n]*\n$")));
  EXPECT_TRUE(std::regex_search(Gcab("app2.cab"), std::regex("^b.bin 307200 [^\n]*\nc.bin 102400 [^\n]*\n$")));
  EXPECT_TRUE(std::regex_search(Gcab("app3.cab"), std::regex("^d.bin 409600 [^\n]*\n" + utilities + " ")))
      << Gcab("app3.cab");
  std::string out = HostPath("out");
  // Each cabinet is unpacked by itself; comparing b.bin and d.bin shows that the second and third
  // hold whole files.
  KvxTest::RunCommand("mkdir -p '" + out + "' && cd '" + out + "' && for c in app app2 app3; do gcab -x '" +
                      HostPath("") + "'$c.cab; done");
  EXPECT_EQ(KvxTest::ReadFile(out + "/d.bin"), Noise(400 << 10, 4));
  EXPECT_EQ(KvxTest::ReadFile(out + "/b.bin"), Noise(300 << 10, 2));
}

// A failed or stopped close leaves no cabinet, the ones written before
// included; a cabinet name that would be the database's refuses the close.
TEST_F(SeveralCabinetsTest, AFailedCloseLeavesNoCabinet) {
  // Builds a fresh part and returns what its close answers. With keepLast false, b.bin is deleted
  // after it was added, so the close fails on a source that was still there when its row was
  // written. EXPECT is used because ASSERT cannot stand in a function that returns a value.
  auto build = [&](const char* msi, const char* cab, bool keepLast, ZmdkProgressCallback callback) {
    MakeTemplate(msi);
    MakeFile("src/a.bin", Noise(400 << 10, 1));
    MakeFile("src/b.bin", Noise(400 << 10, 2));
    EXPECT_EQ(zmdkInitLibrary(0), 0);
    EXPECT_EQ(zmdkOpen(WinPath("").c_str(), msi, cab), 0);
    AddFile("src\\a.bin", "");
    AddFile("src\\b.bin", "");
    if (!keepLast) KvxTest::RunCommand("rm '" + HostPath("src/b.bin") + "'");
    return zmdkClose(callback);
  };
  // a.bin fills the first cabinet before the missing b.bin is needed, so app.cab has to be removed
  // again as well.
  EXPECT_EQ(build("app.msi", "app.cab", false, GoOn), ZMDK_ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(KvxTest::Exists(HostPath("app.cab")));
  EXPECT_FALSE(KvxTest::Exists(HostPath("app2.cab")));
  EXPECT_EQ(build("app.msi", "app.cab", true, StopInTheSecondCabinet), ZMDK_CLOSE_STOPPED);
  EXPECT_FALSE(KvxTest::Exists(HostPath("app.cab")));
  EXPECT_FALSE(KvxTest::Exists(HostPath("app2.cab")));
  // The second cabinet takes the first one's name with a 2 added, so x.cab would be followed by
  // x2.cab, which is the database itself.
  EXPECT_EQ(build("x2.cab", "x.cab", true, GoOn), ZMDK_ERROR_BAD_ARGUMENT);
  EXPECT_FALSE(KvxTest::Exists(HostPath("x.cab")));
  EXPECT_EQ(Rows("x2.cab", "SELECT `Cabinet` FROM `Media`").size(), 0u) << "still the template";
  // One byte more than 2 GiB is past the largest limit the kit accepts.
  EXPECT_EQ(zmdkSetCabinetLimit(0x80000001ull), ZMDK_ERROR_BAD_ARGUMENT);
}

}  // namespace
