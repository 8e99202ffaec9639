// The uniquifier on a database the kit built, with rows of every kind of
// reference added: every defined key takes the key, and a checker that knows
// the installer's reference columns finds each reference's target.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "kits/KitTestSupport.h"
#include "kits/distkit/RoVavOvovOdi.h"
#include "kits/uniquifier/ZOZevadevi.h"
#include "toolbox/Errors.h"

namespace {

// Rows go into an installer database through the kit's calls and through direct SQL, the ZU calls
// re-key that database, and the tables, streams and cabinet are then read back from disk. The kit
// session must be closed before the re-keying starts, because both work on the same dp.msi. The
// fixture wraps the ZU calls in the order they need and gathers queued messages for failing
// assertions. The toolbox's error code and pending flag are global, so they are reset around each
// test, and inside a test wherever a refusal was expected. Expected keys are built from this
// constant plus a dot, which adds seven characters.
const char* const kKey = "TRQ582";

// Keys of the tables the uniquifier re-keys.
const char* const kDefiningTables[] = {"Directory",       "Component", "File",         "Feature", "Registry",
                                       "Shortcut",        "Icon",      "CustomAction", "Binary",  "RemoveFile",
                                       "ZQPartDependency"};

class UniquifierTest : public KitTest::Scratch {
 protected:
  // The byte counts of these files matter: 2 for app.exe, 7 for lib.dll and 3 for app.zul are the
  // sizes that the cabinet listing is compared with. ZUClose ends a session an earlier test may
  // have left open; with none open it returns a call-order error, so its result is ignored.
  void SetUp() override {
    MakeTemplate("dp.msi");
    MakeFile("src/app.exe", "MZ");
    MakeFile("src/app.ico", "icon");
    MakeFile("src/lib.dll", "library");
    MakeFile("src/app.zul", "zul");
    VornToolbox::GetOutput()->SetErrorCode(0);
    VornToolbox::GetOutput()->SetErrorPending(false);
    ZUClose();
  }
  // A test that stops at a failed ASSERT can leave its session open, so it is closed here. The
  // reset comes after the close, so whatever the close reports is wiped as well.
  void TearDown() override {
    ZUClose();
    VornToolbox::GetOutput()->SetErrorCode(0);
    VornToolbox::GetOutput()->SetErrorPending(false);
  }

  // A developer part: files in two folders, a registry value naming a file
  // and a folder, a shortcut with an icon, and rows of the other kinds.
  void BuildPart() {
    // The ASSERT macros leave only this function when they fail, so a caller goes on with a
    // half-built part while the test is already marked as failed.
    ASSERT_EQ(zmdkInitLibrary(1), 0);
    ASSERT_EQ(zmdkOpen(WinPath("").c_str(), "dp.msi", "dp.cab"), 0);
    ASSERT_EQ(zmdkSetDefaultInstallDir("ProgramFilesFolder", "Vendor\\App"), 0);
    char key[144];
    ASSERT_EQ(
        zmdkAddFile(WinPath("src\\app.exe").c_str(), "", nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr, key, 144),
        0);
    // The next zmdkAddFile call writes into the same buffer, so the key is copied first. The
    // registry value and the shortcut below are built from it.
    exeKey_ = key;
    // "Core" becomes the component's key and "VersionNT" its condition. The custom action's
    // condition and the ZQCustomExecute row name this component, and the main test looks up
    // `Core.TRQ582`.
    ASSERT_EQ(zmdkAddFile(WinPath("src\\lib.dll").c_str(), "bin", nullptr, "Core", nullptr, "VersionNT", 0, 0, nullptr,
                          key, 144),
              0);
    ASSERT_EQ(zmdkSetZULImportFiles(WinPath("src\\app.zul").c_str()), 0);
    // The value holds two tokens to be re-keyed, a file and a folder. The key path holds
    // `[Manufacturer]`, a property, which has to come through unchanged.
    ASSERT_EQ(
        zmdkAddRegKey(2, nullptr, "Software\\[Manufacturer]", "Exe", ("[#" + exeKey_ + "] [INSTALLDIR]").c_str(), 1),
        0);
    ASSERT_EQ(zmdkAddShortcut("ProgramMenuFolder", exeKey_.c_str(), "", "", "App.lnk", "INSTALLDIR",
                              WinPath("src\\app.ico").c_str(), 1),
              0);
    // The kit's own open handle is used, so the rows below join the same database and must be
    // written before zmdkClose.
    MSIHANDLE_ db = *static_cast<uint32_t*>(zmdkConstReturn(ZMDK_CONST_DATABASE_HANDLE));
    // CREATE TABLE fails on a table that exists, so this step relies on the template having no
    // Binary table.
    ASSERT_EQ(MsiTest::Exec(db,
                            "CREATE TABLE `Binary` (`Name` CHAR(72) NOT NULL, `Data` OBJECT NOT NULL "
                            "PRIMARY KEY `Name`)"),
              0u);
    // SQL text cannot carry stream data. The row is therefore inserted through two parameter
    // markers, filled from the fields of this record: the name and the stream.
    MsiTest::Handle stream(Win::MsiCreateRecord(2));
    Win::MsiRecordSetStringA(stream, 1, "Helper");
    // The length is given because the data contains a zero byte; without it the string would end
    // after two bytes instead of four.
    KvxTest::WriteFile(HostPath("helper.bin"), std::string("\x01\x02\x00\x03", 4));
    Win::MsiRecordSetStreamA(stream, 2, WinPath("helper.bin").c_str());
    ASSERT_EQ(MsiTest::Exec(db, "INSERT INTO `Binary` (`Name`,`Data`) VALUES (?,?)", stream), 0u);
    // The action type decides which table Source refers to: 1 is a DLL in Binary, 18 an installed
    // file and 35 a folder to be set. The long condition uses all four state prefixes, and has
    // INSTALLDIR once as a name, which must change, and once as a quoted literal, which must not.
    for (const char* sql : {
             "INSERT INTO `CustomAction` (`Action`,`Type`,`Source`,`Target`) VALUES ('RunHelper',1,'Helper','Go')",
             "INSERT INTO `CustomAction` (`Action`,`Type`,`Source`,`Target`) VALUES ('SetDir',35,'INSTALLDIR',"
             "'[ProgramFilesFolder]x')",
             "INSERT INTO `CustomAction` (`Action`,`Type`,`Source`,`Target`) VALUES ('RunExe',18,'app.exe','/q')",
             "INSERT INTO `InstallExecuteSequence` (`Action`,`Condition`,`Sequence`) VALUES ('RunHelper',"
             "'$Core=3 AND &MainFeature=3 AND ?Core<>3 AND !MainFeature=2 AND INSTALLDIR<>\"INSTALLDIR\"',6500)",
             "INSERT INTO `InstallExecuteSequence` (`Action`,`Sequence`) VALUES ('SetDir',1001)",
             "INSERT INTO `InstallExecuteSequence` (`Action`,`Sequence`) VALUES ('RunExe',6550)",
             "INSERT INTO `ZQPartDependency` (`Dependency`,`UpgradeCode`,`VersionMin`,`Attributes`) VALUES "
             "('Dependency1','{11111111-2222-3333-4444-555555555555}','1.0',260)",
             "INSERT INTO `ZQDependency` (`Feature_`,`Dependency_`,`Type`) VALUES ('MainFeature','Dependency1',1)",
             "INSERT INTO `ZQCustomExecute` (`ZQExecutable`,`CmdLineFormatted`,`Condition`,`Name`,"
             "`CustomExecuteType`,`Attributes`) VALUES ('ZQKVXStdEndExec00001','[#app.exe] /x','($Core = 3)',"
             "'app.exe /x',2,0)",
         })
      ASSERT_EQ(MsiTest::Exec(db, sql), 0u) << sql;
    ASSERT_EQ(zmdkClose(nullptr), 0);
  }

  // Returns the result of ZUUniquify alone; the other calls are expected to succeed. They use
  // EXPECT because ASSERT cannot return from a function with a result, and so the session is also
  // closed after a failure. With truncate 0 a key that would become too long makes the run fail;
  // with 1 it is shortened.
  int Uniquify(int truncate = 1) {
    EXPECT_EQ(ZUOpen(), 0);
    EXPECT_EQ(ZUSetInputMsi(WinPath("dp.msi").c_str()), 0);
    EXPECT_EQ(ZUSetKey(kKey), 0);
    EXPECT_EQ(ZUAutoKeyTrunc(truncate), 0);
    int r = ZUUniquify();
    // Draining the queue keeps one run's messages out of the next run's. The text is appended, so
    // a test that expects a failure clears failure_ before it runs again.
    for (VornToolbox::VornOutput* out = VornToolbox::GetOutput(); !out->IsDebugErrorQueueEmpty();
         out->PopDebugErrorMessage())
      failure_ += out->FrontDebugErrorMessage() + "\n";
    EXPECT_EQ(ZUClose(), 0);
    return r;
  }

  // Rows joins columns with `|`, and the part before the first one is taken, so this works only
  // for tables whose key is the first column. In a table with a combined key, such as
  // ModuleSignature, rows that differ only in later columns fall together in the set.
  std::set<std::string> Keys(const std::string& table) {
    std::vector<std::string> rows = Rows("dp.msi", "SELECT * FROM `" + table + "`");
    std::set<std::string> keys;
    for (const std::string& r : rows) keys.insert(r.substr(0, r.find('|')));
    return keys;
  }

  // Every reference of the database names an existing key: the columns of
  // the installer's schema that hold keys, and the tokens of texts.
  void ExpectEveryReferenceResolves() {
    // The key sets are read once, before any reference is looked at. A table that is not in
    // kDefiningTables would get an empty set here, and every lookup in it would fail.
    std::map<std::string, std::set<std::string>> keys;
    for (const char* t : kDefiningTables) keys[t] = Keys(t);
    auto in = [&](const std::string& value, std::initializer_list<const char*> tables) {
      for (const char* t : tables)
        if (keys[t].count(value)) return true;
      return false;
    };
    // Each query yields one column, paired with the tables its values may point into. KeyPath has
    // two because a component can be marked by a file or by a registry value. CustomAction is
    // split by type, since the same Source column points to a different table for each.
    struct Column {
      const char* query;
      std::initializer_list<const char*> tables;
    } columns[] = {
        {"SELECT `Directory_Parent` FROM `Directory`", {"Directory"}},
        {"SELECT `Directory_` FROM `Component`", {"Directory"}},
        {"SELECT `KeyPath` FROM `Component`", {"File", "Registry"}},
        {"SELECT `Component_` FROM `File`", {"Component"}},
        {"SELECT `Feature_` FROM `FeatureComponents`", {"Feature"}},
        {"SELECT `Component_` FROM `FeatureComponents`", {"Component"}},
        {"SELECT `Component_` FROM `Registry`", {"Component"}},
        {"SELECT `Directory_` FROM `Shortcut`", {"Directory"}},
        {"SELECT `Component_` FROM `Shortcut`", {"Component"}},
        {"SELECT `Icon_` FROM `Shortcut`", {"Icon"}},
        {"SELECT `WkDir` FROM `Shortcut`", {"Directory"}},
        {"SELECT `Directory_` FROM `Feature`", {"Directory"}},
        {"SELECT `Source` FROM `CustomAction` WHERE `Type`=1", {"Binary"}},
        {"SELECT `Source` FROM `CustomAction` WHERE `Type`=18", {"File"}},
        {"SELECT `Source` FROM `CustomAction` WHERE `Type`=35", {"Directory"}},
        {"SELECT `Feature_` FROM `ZQDependency`", {"Feature"}},
        {"SELECT `Dependency_` FROM `ZQDependency`", {"ZQPartDependency"}},
    };
    // The value `~` passes without a lookup; anything else must be a key in one of the paired
    // tables.
    for (const Column& c : columns)
      for (const std::string& v : Rows("dp.msi", c.query))
        EXPECT_TRUE(v == "~" || in(v, c.tables)) << c.query << ": " << v;
    // These bounds take in the three added actions at 1001, 6500 and 6550. InstallFinalize also
    // lies above 6400, and as a standard action it has no CustomAction row.
    for (const std::string& v : Rows("dp.msi",
                                     "SELECT `Action` FROM `InstallExecuteSequence` WHERE `Sequence`>6400 "
                                     "OR `Sequence`=1001"))
      EXPECT_TRUE(v == "InstallFinalize" || in(v, {"CustomAction"})) << v;
    // Tokens of texts and names of conditions.
    std::regex token("\\[([#!$]?)([A-Za-z_][A-Za-z0-9_.]*)\\]|([$?&!])([A-Za-z_][A-Za-z0-9_.]*)");
    // The pattern has two branches. `[#app.exe.TRQ582]` fills group 1 with `#` and group 2 with
    // the name, while `$Core.TRQ582` in a condition fills groups 3 and 4. A bare INSTALLDIR in a
    // condition matches neither branch; the main test compares that text in full.
    for (const char* q : {"SELECT `Value` FROM `Registry`", "SELECT `Target` FROM `Shortcut`",
                          "SELECT `Value` FROM `Property` WHERE `Property`='ZQZULIMPORTFILE'",
                          "SELECT `Condition` FROM `InstallExecuteSequence`", "SELECT `Condition` FROM `Component`",
                          "SELECT `CmdLineFormatted`,`Condition` FROM `ZQCustomExecute`"})
      for (const std::string& text : Rows("dp.msi", q))
        for (std::sregex_iterator m(text.begin(), text.end(), token), end; m != end; ++m) {
          bool bracket = (*m)[2].matched;
          std::string sigil = bracket ? (*m)[1].str() : (*m)[3].str();
          std::string name = bracket ? (*m)[2].str() : (*m)[4].str();
          // `!` has two meanings: in brackets it asks for a file's short path, in a condition for
          // a feature's installed state. A bracketed name without a prefix may be a folder or a
          // plain property, so it counts as a folder only if it contains "DIR". `[Manufacturer]`
          // and `[ProgramFilesFolder]` thus get no table and pass.
          const char* table = sigil == "#" || (bracket && sigil == "!") ? "File"
                              : sigil == "$" || sigil == "?"            ? "Component"
                              : sigil == "&" || sigil == "!"            ? "Feature"
                              : name.find("DIR") != std::string::npos   ? "Directory"
                                                                        : nullptr;
          EXPECT_TRUE(!table || in(name, {table})) << text;
        }
  }

  // Set by BuildPart to the key the kit chose for app.exe, before any re-keying.
  std::string exeKey_;
  // Messages of all Uniquify calls in a test, one to a line.
  std::string failure_;
  using MSIHANDLE_ = Win::MSIHANDLE;
};

TEST_F(UniquifierTest, RekeysEveryDefinedKeyAndFollowsEveryReference) {
  BuildPart();
  std::string binary = Row("dp.msi", "SELECT `Data` FROM `Binary`");
  ASSERT_EQ(Uniquify(), 0) << failure_;

  for (const char* table : kDefiningTables)
    for (const std::string& key : Keys(table)) {
      bool standard =
          key == "TARGETDIR" || key == "ProgramFilesFolder" || key == "ProgramMenuFolder" || key == "DesktopFolder";
      EXPECT_EQ(standard, !std::regex_search(key, std::regex("\\.TRQ582(\\.ico)?$"))) << table << ": " << key;
    }
  EXPECT_EQ(Keys("Directory").count("INSTALLDIR.TRQ582"), 1u);
  EXPECT_EQ(Keys("Icon"), std::set<std::string>{"app.TRQ582.ico"});  // the extension stays last
  ExpectEveryReferenceResolves();
  EXPECT_EQ(Row("dp.msi", "SELECT `Value` FROM `Registry`"), "[#app.exe.TRQ582] [INSTALLDIR.TRQ582]");
  EXPECT_EQ(Row("dp.msi", "SELECT `Key` FROM `Registry`"), "Software\\[Manufacturer]");
  EXPECT_EQ(Row("dp.msi", "SELECT `Condition` FROM `InstallExecuteSequence` WHERE `Sequence`=6500"),
            "$Core.TRQ582=3 AND &MainFeature.TRQ582=3 AND ?Core.TRQ582<>3 AND !MainFeature.TRQ582=2 AND "
            "INSTALLDIR.TRQ582<>\"INSTALLDIR\"");
  EXPECT_EQ(Row("dp.msi", "SELECT `Condition` FROM `Component` WHERE `Component`='Core.TRQ582'"), "VersionNT");
  EXPECT_EQ(Row("dp.msi", "SELECT `Target` FROM `CustomAction` WHERE `Action`='SetDir.TRQ582'"),
            "[ProgramFilesFolder]x");
  EXPECT_EQ(Row("dp.msi", "SELECT `Data` FROM `Binary`"), binary);  // the stream is carried
  EXPECT_EQ(KvxTest::RunCommand("msiinfo streams '" + HostPath("dp.msi") + "' | sort"),
            "\x05SummaryInformation\nBinary.Helper.TRQ582\nIcon.app.TRQ582.ico\n");  // no stream left behind
  EXPECT_TRUE(std::regex_search(KvxTest::RunCommand("gcab -l '" + HostPath("dp.cab") + "'"),
                                std::regex("^app.exe.TRQ582 2 .*\\nlib.dll.TRQ582 7 .*\\napp.zul.TRQ582 3 ")));
  // msidump reads the whole database back.
  EXPECT_EQ(
      KvxTest::RunCommand("mkdir -p '" + HostPath("dump") + "' && cd '" + HostPath("dump") + "' && msidump -d . '" +
                          HostPath("dp.msi") + "' >/dev/null && grep -c TRQ582 File.idt"),
      "3\n");

  // A second run keeps keys that already end in the key.
  std::vector<std::string> before = Rows("dp.msi", "SELECT * FROM `Component`");
  ASSERT_EQ(Uniquify(), 0);
  EXPECT_EQ(Rows("dp.msi", "SELECT * FROM `Component`"), before);
}

// Merged modules' rows follow their re-keyed modules and components; a
// required module that the part lacks keeps its name.
TEST_F(UniquifierTest, MergedModuleRowsFollowTheirKeys) {
  ASSERT_EQ(zmdkInitLibrary(1), 0);
  ASSERT_EQ(zmdkOpen(WinPath("").c_str(), "dp.msi", "dp.cab"), 0);
  Win::MSIHANDLE db = zmdkGetMsiHandle();
  // Tables come before their rows. Mod.A1 owns the component and requires two modules: Base.B2,
  // which has a signature row here, and Elsewhere.C3, which has none.
  for (const char* sql : {
           "CREATE TABLE `ModuleSignature` (`ModuleID` CHAR(72) NOT NULL, `Language` SHORT NOT NULL, `Version` "
           "CHAR(32) NOT NULL PRIMARY KEY `ModuleID`, `Language`)",
           "CREATE TABLE `ModuleComponents` (`Component` CHAR(72) NOT NULL, `ModuleID` CHAR(72) NOT NULL, `Language` "
           "SHORT NOT NULL PRIMARY KEY `Component`, `ModuleID`, `Language`)",
           "CREATE TABLE `ModuleDependency` (`ModuleID` CHAR(72) NOT NULL, `ModuleLanguage` SHORT NOT NULL, "
           "`RequiredID` CHAR(72) NOT NULL, `RequiredLanguage` SHORT NOT NULL, `RequiredVersion` CHAR(32) PRIMARY "
           "KEY `ModuleID`, `ModuleLanguage`, `RequiredID`, `RequiredLanguage`)",
           "INSERT INTO `ModuleSignature` (`ModuleID`,`Language`,`Version`) VALUES ('Mod.A1',0,'1.0')",
           "INSERT INTO `ModuleSignature` (`ModuleID`,`Language`,`Version`) VALUES ('Base.B2',0,'2.0')",
           "INSERT INTO `Component` (`Component`,`Directory_`,`Attributes`) VALUES ('Part.A1','TARGETDIR',0)",
           "INSERT INTO `ModuleComponents` (`Component`,`ModuleID`,`Language`) VALUES ('Part.A1','Mod.A1',0)",
           "INSERT INTO `ModuleDependency` (`ModuleID`,`ModuleLanguage`,`RequiredID`,`RequiredLanguage`) VALUES "
           "('Mod.A1',0,'Base.B2',0)",
           "INSERT INTO `ModuleDependency` (`ModuleID`,`ModuleLanguage`,`RequiredID`,`RequiredLanguage`) VALUES "
           "('Mod.A1',0,'Elsewhere.C3',0)",
       })
    ASSERT_EQ(MsiTest::Exec(db, sql), 0u) << sql;
  ASSERT_EQ(zmdkClose(nullptr), 0);
  ASSERT_EQ(Uniquify(), 0) << failure_;
  // ModuleSignature is not among kDefiningTables, but its module names take the key as well.
  EXPECT_EQ(Keys("ModuleSignature"), (std::set<std::string>{"Mod.A1.TRQ582", "Base.B2.TRQ582"}));
  EXPECT_EQ(Rows("dp.msi", "SELECT `Component`,`ModuleID` FROM `ModuleComponents`"),
            std::vector<std::string>{"Part.A1.TRQ582|Mod.A1.TRQ582"});
  // Compared as a set, because the query asks for no order.
  std::vector<std::string> depends = Rows("dp.msi", "SELECT `ModuleID`,`RequiredID` FROM `ModuleDependency`");
  EXPECT_EQ(std::set<std::string>(depends.begin(), depends.end()),
            (std::set<std::string>{"Mod.A1.TRQ582|Base.B2.TRQ582", "Mod.A1.TRQ582|Elsewhere.C3"}));
}

TEST_F(UniquifierTest, LongKeysAreCutAndNumberedOnlyWhenAsked) {
  ASSERT_EQ(zmdkInitLibrary(1), 0);
  ASSERT_EQ(zmdkOpen(WinPath("").c_str(), "dp.msi", "dp.cab"), 0);
  char key[144];
  // This file's key is short enough to take the suffix. Its row therefore shows later whether a
  // refused run leaves alone even the keys it could have changed.
  ASSERT_EQ(
      zmdkAddFile(WinPath("src\\lib.dll").c_str(), "", nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr, key, 144), 0);
  // Two actions of 70 characters, as another tool may write them: cut to
  // the same text, then numbered.
  std::string a1 = std::string(69, 'A') + "1", a2 = std::string(69, 'A') + "2";
  Win::MSIHANDLE db = zmdkGetMsiHandle();
  for (const std::string& a : {a1, a2})
    ASSERT_EQ(MsiTest::Exec(db, "INSERT INTO `CustomAction` (`Action`,`Type`) VALUES ('" + a + "',19)"), 0u);
  // Only the second action is referred to, so the test can tell whether the reference follows the
  // right one of two nearly equal keys.
  ASSERT_EQ(MsiTest::Exec(db, "INSERT INTO `InstallExecuteSequence` (`Action`,`Sequence`) VALUES ('" + a2 + "',1)"),
            0u);
  // A feature key has 38 characters at most.
  std::string feature(36, 'F');
  // With the suffix this key would have 36 + 7 = 43 characters, five too many.
  ASSERT_EQ(MsiTest::Exec(db, "INSERT INTO `Feature` (`Feature`,`Display`,`Level`,`Attributes`) VALUES ('" + feature +
                                  "',0,1,0)"),
            0u);
  ASSERT_EQ(zmdkClose(nullptr), 0);
  std::vector<std::string> before = Rows("dp.msi", "SELECT * FROM `File`");

  // The actions would grow to 70 + 7 = 77 characters, but an action key may have 72. As cutting is
  // not allowed, the whole run is refused.
  EXPECT_EQ(Uniquify(0), ZU_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(Rows("dp.msi", "SELECT * FROM `File`"), before);  // nothing changed
  EXPECT_EQ(VornToolbox::GetOutput()->GetErrorCode(), VornToolbox::InternalToolError);
  EXPECT_TRUE(VornToolbox::GetOutput()->GetErrorPending());
  // The refusal left an error code and the pending flag set. Both are cleared so that the check at
  // the end speaks for the second run alone.
  VornToolbox::GetOutput()->SetErrorCode(0);
  VornToolbox::GetOutput()->SetErrorPending(false);
  failure_.clear();

  ASSERT_EQ(Uniquify(1), 0) << failure_;
  std::string cut(64, 'A');
  // The suffix leaves 72 - 7 = 65 characters. Cut to that length both actions would be 65 times A,
  // so one more character gives way to a number: 64 + 1 + 7 = 72.
  EXPECT_EQ(Keys("CustomAction"), (std::set<std::string>{cut + "1.TRQ582", cut + "2.TRQ582"}));
  EXPECT_EQ(Row("dp.msi", "SELECT `Action` FROM `InstallExecuteSequence` WHERE `Sequence`=1"), cut + "2.TRQ582");
  // Here 38 - 7 = 31 characters remain, 30 for the text and one for the number. A cut key is
  // numbered even when no other key collides with it. MainFeature fits and is not cut.
  EXPECT_EQ(Keys("Feature"), (std::set<std::string>{"MainFeature.TRQ582", std::string(30, 'F') + "1.TRQ582"}));
  EXPECT_EQ(VornToolbox::GetOutput()->GetErrorCode(), 0);
}

TEST_F(UniquifierTest, RefusesBadCallsAndLeavesTheDatabase) {
  // No session is open yet, and all three calls, even the closing one, report the wrong order.
  EXPECT_EQ(ZUSetKey(kKey), ZU_ERROR_CALL_ORDER);
  EXPECT_EQ(ZUUniquify(), ZU_ERROR_CALL_ORDER);
  EXPECT_EQ(ZUClose(), ZU_ERROR_CALL_ORDER);
  VornToolbox::GetOutput()->SetErrorCode(0);
  VornToolbox::GetOutput()->SetErrorPending(false);
  ASSERT_EQ(ZUOpen(), 0);
  // The second open is refused without ending the first session, which goes on to accept a key and
  // an input below.
  EXPECT_EQ(ZUOpen(), ZU_ERROR_CALL_ORDER);
  EXPECT_EQ(ZUUniquify(), ZU_ERROR_CALL_ORDER);  // no input, no key
  // Refused are an empty key, one with a space, one with the dot that separates key and suffix,
  // and one of 17 characters. 87 is the Windows code for an invalid parameter.
  for (const char* bad : {"", "TRQ 582", "TRQ.582", "ABCDEFGHIJKLMNOPQ"}) EXPECT_EQ(ZUSetKey(bad), 87) << bad;
  EXPECT_EQ(ZUSetKey(kKey), 0);
  // The path is accepted without a look at the disk; that the file does not exist comes out only
  // when the run starts.
  EXPECT_EQ(ZUSetInputMsi(WinPath("missing.msi").c_str()), 0);
  EXPECT_EQ(ZUUniquify(), ZU_ERROR_FILE_NOT_FOUND);
  EXPECT_TRUE(VornToolbox::GetOutput()->GetErrorPending());
  ASSERT_EQ(ZUClose(), 0);
}

TEST_F(UniquifierTest, AMissingCabinetLeavesTheDatabaseAsItWas) {
  BuildPart();
  KvxTest::RunCommand("rm '" + HostPath("dp.cab") + "'");
  std::vector<std::string> before = Rows("dp.msi", "SELECT * FROM `File`");
  EXPECT_EQ(Uniquify(), ZU_ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(Rows("dp.msi", "SELECT * FROM `File`"), before);
  EXPECT_FALSE(KvxTest::Exists(HostPath("dp.msi.zu.msi")));
}

// A cabinet whose entries cannot be renamed (it is no cabinet) leaves the
// database as it was, though its tables were written, and no copy of it
// behind.
TEST_F(UniquifierTest, ACabinetThatFailsLeavesTheDatabaseAsItWas) {
  BuildPart();
  KvxTest::WriteFile(HostPath("dp.cab"), "no cabinet");
  std::vector<std::string> before = Rows("dp.msi", "SELECT * FROM `File`");
  EXPECT_NE(Uniquify(), 0);
  EXPECT_EQ(Rows("dp.msi", "SELECT * FROM `File`"), before);
  EXPECT_FALSE(KvxTest::Exists(HostPath("dp.msi.zu.msi")));
}

}  // namespace

// A rewritten table is emptied and filled again: its rows, column types and
// keys come out as they were written when the rows were deleted one pass at
// a time (the fixtures), and _Validation is left alone.
TEST_F(UniquifierTest, RewrittenTablesKeepTheirRowsTypesAndKeys) {
  BuildPart();
  auto dump = [this](const std::string& dir) {
    // msidump writes the streams of Binary and Icon below the current folder.
    return KvxTest::RunCommand("mkdir -p '" + HostPath(dir) + "' && cd '" + HostPath(dir) + "' && msidump -d . '" +
                               HostPath("dp.msi") + "' >/dev/null");
  };
  auto heads = [this](const std::string& dir) {
    return KvxTest::RunCommand("cd '" + HostPath(dir) + "' && for f in *.idt; do echo \"$f\"; head -3 \"$f\"; done");
  };
  ASSERT_EQ(dump("before"), "");
  ASSERT_EQ(Uniquify(), 0) << failure_;
  ASSERT_EQ(dump("after"), "");
  // The order of a table's rows follows the database's string numbers, which
  // depend on the order in which tables are written: rows compare as a set.
  auto rowSet = [](const std::string& idt) {
    std::vector<std::string> lines;
    std::istringstream in(idt);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    if (lines.size() > 3) std::sort(lines.begin() + 3, lines.end());
    return lines;
  };
  for (const char* table : {"File", "FeatureComponents", "Directory"})
    EXPECT_EQ(rowSet(KvxTest::ReadFile(HostPath("after/") + table + ".idt")),
              rowSet(KvxTest::ReadFile(KVX_SOURCE_DIR "/tests/kits/uniquifier/" + std::string(table) + ".idt")))
        << table;
  EXPECT_EQ(KvxTest::ReadFile(HostPath("after/_Validation.idt")), KvxTest::ReadFile(HostPath("before/_Validation.idt")));
  EXPECT_EQ(heads("after"), heads("before"));
}
