// The kit's merge of merge modules made here with msibuild and gcab: a
// merged module read back with msitools, and refused, stopped or damaged
// modules that leave the database exactly as it was.
#include <gtest/gtest.h>

#include <map>

#include "kits/KitTestSupport.h"
#include "kits/distkit/RoVavOvovOdi.h"

namespace {

// A module's tables as table files (name -> lines after the three header
// lines are joined), files by File key, and a cabinet made of them.
struct ModuleContents {
  std::map<std::string, std::vector<std::string>> tables;
  // File key to file contents. The key also becomes the entry's name in the cabinet, which is how
  // a cabinet entry is matched to its File row.
  std::map<std::string, std::string> files;
  std::map<std::string, std::string> binaries;  // Binary rows: key -> data
  // When false, the tables are written but the module gets no MergeModule.CABinet stream.
  bool withCabinet = true;
};

// A binary stream with a NUL inside.
std::string ModuleBinary() { return std::string("\x01\x02", 2) + "binary" + std::string(1, '\0') + "data"; }

// Builds a module that merges without complaint. Each call returns a new value, so a test can
// spoil one detail and know that the refusal comes from it.
ModuleContents GoodModule() {
  ModuleContents m;
  // The signature is the last line, so a test can swap the language through back().
  m.tables["ModuleSignature"] = {"ModuleID\tLanguage\tVersion", "s72\ti2\ts32", "ModuleSignature\tModuleID\tLanguage",
                                 "Mod.M1\t1033\t1.0.0"};
  m.tables["ModuleComponents"] = {"Component\tModuleID\tLanguage", "s72\ts72\ti2",
                                  "ModuleComponents\tComponent\tModuleID\tLanguage", "CompA.M1\tMod.M1\t1033",
                                  "CompB.M1\tMod.M1\t1033"};
  // DirA.M1 and ProgramFilesFolder both hang below TARGETDIR, but only the first is to move below
  // INSTALLDIR. DirB.M1 follows through its parent, so its own row stays unchanged.
  m.tables["Directory"] = {"Directory\tDirectory_Parent\tDefaultDir",
                           "s72\tS72\tl255",
                           "Directory\tDirectory",
                           "TARGETDIR\t\tSourceDir",
                           "ProgramFilesFolder\tTARGETDIR\t.",
                           "DirA.M1\tTARGETDIR\tMODA|Module A",
                           "DirB.M1\tDirA.M1\tmodb"};
  m.tables["Component"] = {"Component\tComponentId\tDirectory_\tAttributes\tCondition\tKeyPath",
                           "s72\tS38\ts72\ti2\tS255\tS72", "Component\tComponent",
                           "CompA.M1\t{6C4F0D4E-1A2B-4C3D-8E9F-000000000001}\tDirA.M1\t0\t\tFileA.M1",
                           "CompB.M1\t{6C4F0D4E-1A2B-4C3D-8E9F-000000000002}\tDirB.M1\t0\t\tFileB.M1"};
  // FileB.M1 is listed first but has Sequence 2, so a merge that followed row order instead of
  // Sequence would be noticed. Its attributes 8194 are 8192, the mark for an uncompressed file,
  // plus 2; after the merge 2 must remain.
  m.tables["File"] = {"File\tComponent_\tFileName\tFileSize\tVersion\tLanguage\tAttributes\tSequence",
                      "s72\ts72\tl255\ti4\tS72\tS20\tI2\ti4", "File\tFile",
                      "FileB.M1\tCompB.M1\tb.txt\t6\t1.2.3.4\t1033\t8194\t2",
                      "FileA.M1\tCompA.M1\tALONGN~1.TXT|a long name.txt\t5\t\t\t0\t1"};
  m.tables["Registry"] = {"Registry\tRoot\tKey\tName\tValue\tComponent_", "s72\ti2\tl255\tL255\tL0\ts72",
                          "Registry\tRegistry", "RegA.M1\t2\tSoftware\\ModTest\tValue\thello\tCompA.M1"};
  // The database has no such table, so the merge has to create it and not just add rows.
  m.tables["ZQModTable"] = {"Key\tValue", "s72\tS255", "ZQModTable\tKey", "K1\tv1"};
  m.tables["CustomAction"] = {"Action\tType\tSource\tTarget", "s72\ti2\tS72\tS255", "CustomAction\tAction",
                              "ActA.M1\t51\tMODPROP\t1"};
  // ActA.M1 has no number of its own: it is placed by its base action and the After flag. With
  // InstallFiles at 4000 and After 1, it ends up at 4001.
  m.tables["ModuleInstallExecuteSequence"] = {"Action\tSequence\tBaseAction\tAfter\tCondition",
                                              "s72\tI2\tS72\tI2\tS255", "ModuleInstallExecuteSequence\tAction",
                                              "ActA.M1\t\tInstallFiles\t1\tNOT X", "InstallFiles\t4000\t\t\t"};
  // The database's own validation rows stay; the module's new ones join.
  m.tables["_Validation"] = {
      "Table\tColumn\tNullable\tMinValue\tMaxValue\tKeyTable\tKeyColumn\tCategory\tSet\tDescription",
      "s32\ts32\ts4\tI4\tI4\tS255\tI2\tS32\tS255\tS255", "_Validation\tTable\tColumn",
      "Component\tAttributes\tN\t0\t1\t\t\t\t\tthe module's", "ZQModTable\tKey\tN\t\t\t\t\tIdentifier\t\t"};
  // The lengths, 5 and 6 bytes, agree with the FileSize values of the File rows.
  m.files = {{"FileA.M1", "aaaaa"}, {"FileB.M1", "bbbbbb"}};
  m.binaries = {{"Bin.M1", ModuleBinary()}};
  return m;
}

// Number of the callback call that asks for a stop, counted from 1. It is a global because the
// callback receives no user pointer.
int stopAt = 0;
// Has to be set to 0 before each load that counts, since StopAtCall just keeps adding.
int calls = 0;
// Asks for a stop on exactly one call and answers 0 again afterwards, so the kit has to act on the
// first -1 it gets.
int StopAtCall(uint32_t, uint32_t, const char*) { return ++calls == stopAt ? -1 : 0; }

// Gives each test a new app.msi, opened through the kit and already holding one file of its own.
// That file takes sequence 1, so the module's files are numbered from 2.
class KitMergeTest : public KitTest::Scratch {
 protected:
  void SetUp() override {
    MakeTemplate("app.msi");
    // The result is ignored, as there may be nothing open. The assertions that follow are fatal,
    // and a fatal failure in SetUp makes the framework skip the test body.
    zmdkClose(nullptr);
    ASSERT_EQ(zmdkInitLibrary(0), 0);
    ASSERT_EQ(zmdkOpen(WinPath("").c_str(), "app.msi", "app.cab"), 0);
    MakeFile("src/own.txt", "own file");
    // Receives the key the kit gives the file; the merge test finds the file again as own.txt.
    char key[144];
    ASSERT_EQ(zmdkAddFile(WinPath("src\\own.txt").c_str(), "", nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr, key,
                          sizeof key),
              0);
  }
  // Runs after a failed assertion as well, so a database left open does not reach the next test.
  // Tests that have closed it already make this a second close, whose result is ignored.
  void TearDown() override { zmdkClose(nullptr); }

  // Writes the module `name`.msm; cabinet, when given, replaces the
  // cabinet made from the files.
  void MakeModule(const std::string& name, const ModuleContents& m, const std::string* cabinet = nullptr) {
    std::string dir = HostPath(name + ".src");
    // Loops build a module of the same name again and again. Without the removal, tables from the
    // previous case could stay in the .msm and blur what the current case tests.
    KvxTest::RunCommand("rm -rf '" + dir + "' '" + HostPath(name + ".msm") + "'; mkdir -p '" + dir + "/files' '" + dir +
                        "/Binary'");
    std::string imports;
    // A copy, because the Binary table is derived from the binaries and the caller's module must
    // stay as it is.
    ModuleContents withBinaries = m;
    if (!m.binaries.empty()) {
      // Type v0 is a stream column. In a table file its cell holds a file name, which is looked up
      // in the folder named after the table, hence Binary/Bin.M1.bin for the key Bin.M1.
      std::vector<std::string>& rows = withBinaries.tables["Binary"] = {"Name\tData", "s72\tv0", "Binary\tName"};
      for (const auto& [key, data] : m.binaries) {
        KvxTest::WriteFile(dir + "/Binary/" + key + ".bin", data);
        rows.push_back(key + "\t" + key + ".bin");
      }
    }
    for (const auto& [table, lines] : withBinaries.tables) {
      std::string text;
      for (const std::string& line : lines) text += line + "\r\n";
      KvxTest::WriteFile(dir + "/" + table + ".idt", text);
      imports += " -i '" + table + ".idt'";
    }
    std::string msm = HostPath(name + ".msm");
    // Runs inside the source folder so that the relative .idt names and the Binary folder resolve.
    // Error output is folded in, and empty output counts as success.
    ASSERT_EQ(KvxTest::RunCommand("cd '" + dir + "' && msibuild '" + msm + "'" + imports + " 2>&1"), "");
    if (!m.withCabinet) return;
    std::string cab = dir + "/module.cab";
    // Given bytes are stored as they are, which lets a test put a cut or damaged cabinet into a
    // module whose tables are sound.
    if (cabinet) {
      KvxTest::WriteFile(cab, *cabinet);
    } else {
      // The names come in key order from the map. Running gcab inside the files folder keeps the
      // entry names equal to the bare File keys.
      std::string names;
      for (const auto& [key, data] : m.files) {
        KvxTest::WriteFile(dir + "/files/" + key, data);
        names += " '" + key + "'";
      }
      ASSERT_EQ(KvxTest::RunCommand("cd '" + dir + "/files' && gcab -c -z '" + cab + "'" + names + " 2>&1"), "");
    }
    // A second run on the finished module adds the cabinet as a stream under the name the merge
    // looks for.
    ASSERT_EQ(KvxTest::RunCommand("msibuild '" + msm + "' -a MergeModule.CABinet '" + cab + "' 2>&1"), "");
  }
  // Builds a throwaway module and picks up the cabinet left in its source folder, so the module
  // passed in must have withCabinet set.
  std::string CabinetOf(const ModuleContents& m) {
    MakeModule("cabsource", m);
    return KvxTest::ReadFile(HostPath("cabsource.src/module.cab"));
  }

  // Wraps the load call and copies both texts into strings. A module that is refused still gives
  // result 0 and explains itself in why, so a caller has to check both: 0 with an empty why means
  // merged.
  int Load(const std::string& name, int language, int flag, std::string& why, std::string& log,
           ZmdkProgressCallback callback = nullptr) {
    // Starting from null makes an output the kit did not set show up as <null>, distinct from an
    // empty text.
    char* w = nullptr;
    char* l = nullptr;
    int r = zmdkLoadMergeModule(WinPath(name + ".msm").c_str(), language, flag, &w, &l, callback);
    why = w ? w : "<null>";
    log = l ? l : "<null>";
    return r;
  }

  // The database as msidump writes it, tables and streams, as one digest.
  std::string Dump() {
    // msidump reads the file on disk, so pending changes are committed first. This also means that
    // rows left half merged by a refused load would be written and change the digest.
    EXPECT_EQ(zmdkCommitChanges(), 0);
    std::string dir = HostPath("dump");
    // The folder is emptied first so that exports of an earlier dump do not count. Sorting is
    // needed because find promises no order, and the last md5sum folds the list into one line that
    // can be compared.
    return KvxTest::RunCommand("rm -rf '" + dir + "' && mkdir '" + dir + "' && cd '" + dir + "' && msidump -t -s '" +
                               HostPath("app.msi") + "' >/dev/null && find . -type f | sort | xargs md5sum | md5sum");
  }
  // Lists files left under paths containing zmdk_; an empty result means that the load cleaned up
  // after itself.
  std::string ScratchFiles() { return KvxTest::RunCommand("find '" + HostPath("") + "' -path '*zmdk_*' -type f"); }
};

TEST_F(KitMergeTest, MergesTablesFilesAndSequences) {
  MakeModule("mod", GoodModule());
  std::string why, log;
  ASSERT_EQ(Load("mod", 1033, 1, why, log), 0);
  EXPECT_EQ(why, "");
  EXPECT_NE(log.find("Table File: 2 rows"), std::string::npos) << log;
  EXPECT_NE(log.find("Table ZQModTable: 1 rows (new table)"), std::string::npos) << log;
  EXPECT_NE(log.find("File FileA.M1"), std::string::npos) << log;
  // The checks below read app.msi and app.cab from disk with outside tools, so the kit has to
  // finish both first.
  ASSERT_EQ(zmdkClose(nullptr), 0);

  // Files continue the part's sequence in the module's order; versions stay.
  EXPECT_EQ(Rows("app.msi", "SELECT `File`,`Version`,`Sequence` FROM `File`"),
            (std::vector<std::string>{"own.txt|~|1", "FileA.M1|~|2", "FileB.M1|1.2.3.4|3"}));
  // A file marked uncompressed joins the cabinet and loses only that mark.
  EXPECT_EQ(Rows("app.msi", "SELECT `Attributes` FROM `File` WHERE `File`='FileB.M1'"),
            (std::vector<std::string>{"2"}));
  // The last sequence of the medium must grow with the files: one of its own plus two merged gives
  // 3.
  EXPECT_EQ(KvxTest::RunCommand("msiinfo export '" + HostPath("app.msi") + "' Media | tail -1"),
            "1\t3\t\tapp.cab\t\t\r\n");
  // Folders below TARGETDIR move below INSTALLDIR; the installer's own
  // folders and the rest stay.
  EXPECT_EQ(
      Rows("app.msi",
           "SELECT `Directory`,`Directory_Parent`,`DefaultDir` FROM `Directory` WHERE `Directory`='DirA.M1' OR "
           "`Directory`='DirB.M1' OR `Directory`='TARGETDIR'"),
      (std::vector<std::string>{"TARGETDIR|~|SourceDir", "DirA.M1|INSTALLDIR|MODA|Module A", "DirB.M1|DirA.M1|modb"}));
  // The module carries no FeatureComponents table, so these rows must come from the merge, which
  // ties the new components to the database's feature.
  EXPECT_EQ(Rows("app.msi",
                 "SELECT `Feature_`,`Component_` FROM `FeatureComponents` WHERE `Component_`='CompA.M1' "
                 "OR `Component_`='CompB.M1'"),
            (std::vector<std::string>{"MainFeature|CompA.M1", "MainFeature|CompB.M1"}));
  EXPECT_EQ(Row("app.msi", "SELECT `Key`,`Value`,`Component_` FROM `Registry` WHERE `Registry`='RegA.M1'"),
            "Software\\ModTest|hello|CompA.M1");
  EXPECT_EQ(Row("app.msi", "SELECT `Key`,`Value` FROM `ZQModTable`"), "K1|v1");
  // Both sides describe this column. The module's row says 1 with a description, and the
  // database's 32767 with a null description, shown as ~, must win.
  EXPECT_EQ(Row("app.msi",
                "SELECT `MaxValue`,`Description` FROM `_Validation` WHERE `Table`='Component' AND "
                "`Column`='Attributes'"),
            "32767|~");
  EXPECT_EQ(Row("app.msi", "SELECT `Category` FROM `_Validation` WHERE `Table`='ZQModTable'"), "Identifier");
  EXPECT_EQ(Row("app.msi", "SELECT `ModuleID`,`Language`,`Version` FROM `ModuleSignature`"), "Mod.M1|1033|1.0.0");
  EXPECT_EQ(Rows("app.msi", "SELECT `Component` FROM `ModuleComponents`").size(), 2u);
  // The module's sequence rows join the database's sequence after their base.
  EXPECT_EQ(Row("app.msi", "SELECT `Condition`,`Sequence` FROM `InstallExecuteSequence` WHERE `Action`='ActA.M1'"),
            "NOT X|4001");
  EXPECT_EQ(Row("app.msi", "SELECT `Sequence` FROM `InstallExecuteSequence` WHERE `Action`='InstallFiles'"), "4000");
  // The module's sequence table is an instruction for the merge and must not appear as a table of
  // the database.
  EXPECT_EQ(Rows("app.msi", "SELECT `Name` FROM `_Tables` WHERE `Name`='ModuleInstallExecuteSequence'").size(), 0u);
  std::string dump = HostPath("out");
  KvxTest::RunCommand("mkdir -p '" + dump + "' && cd '" + dump + "' && msidump -t -s '" + HostPath("app.msi") + "'");
  // The exported stream is named after table and key. Comparing the whole value catches a copy
  // that stops at the NUL byte.
  EXPECT_EQ(KvxTest::ReadFile(dump + "/_Streams/Binary.Bin.M1"), ModuleBinary());
  // The cabinet holds the module's files under their keys, in sequence order.
  EXPECT_EQ(KvxTest::RunCommand("gcab -l '" + HostPath("app.cab") + "' | cut -d' ' -f1"),
            "own.txt\nFileA.M1\nFileB.M1\n");
  KvxTest::RunCommand("mkdir -p '" + dump + "/cab' && cd '" + dump + "/cab' && gcab -x '" + HostPath("app.cab") + "'");
  EXPECT_EQ(KvxTest::ReadFile(dump + "/cab/FileB.M1"), "bbbbbb");
  EXPECT_EQ(ScratchFiles(), "");
}

// With flag 0 the same module keeps its parent folder, which shows that the move to INSTALLDIR
// comes from the flag and not from the module.
TEST_F(KitMergeTest, WithoutTheFlagFoldersStayBelowTargetDir) {
  MakeModule("mod", GoodModule());
  std::string why, log;
  ASSERT_EQ(Load("mod", 1033, 0, why, log), 0);
  EXPECT_EQ(why, "");
  // The kit stays open here, so a commit is needed before the row can be read from the file.
  EXPECT_EQ(zmdkCommitChanges(), 0);
  EXPECT_EQ(Row("app.msi", "SELECT `Directory_Parent` FROM `Directory` WHERE `Directory`='DirA.M1'"), "TARGETDIR");
}

// Each refused module leaves the database, its streams included, as it was.
TEST_F(KitMergeTest, RefusedModulesLeaveTheDatabaseAsItWas) {
  // The change is applied to a fresh good module, language is what the load asks for, and reason
  // is a part of the expected explanation.
  struct Case {
    const char* what;
    std::function<void(ModuleContents&)> change;
    int language;
    const char* reason;
  };
  // The cases cover rows, names, column types, the cabinet and the sequence. For another language,
  // module and request both say 1031, so the refusal cannot come from a mismatch between those
  // two. The column type case differs only in S72 for s72, a nullable column in place of a
  // required one. The two cabinet cases are opposites: a File row without an entry, and an entry
  // without a File row.
  const Case cases[] = {
      {"a conflicting row",
       [](ModuleContents& m) {
         m.tables["Property"] = {"Property\tValue", "s72\tl0", "Property\tProperty", "ProductLanguage\t1031"};
       },
       1033, "ProductLanguage of table Property"},
      {"another language", [](ModuleContents& m) { m.tables["ModuleSignature"].back() = "Mod.M1\t1031\t1.0.0"; }, 1031,
       "language"},
      {"a bad table name",
       [](ModuleContents& m) {
         m.tables["Bad-Name"] = {"Key", "s72", "Bad-Name\tKey", "x"};
       },
       1033, "Bad-Name"},
      {"a bad column name", [](ModuleContents& m) { m.tables["ZQModTable"][0] = "Key\tVal ue"; }, 1033, "Val ue"},
      {"other column types", [](ModuleContents& m) { m.tables["Registry"][1] = "s72\ti2\tl255\tL255\tL0\tS72"; }, 1033,
       "other columns"},
      {"a cabinet missing a file", [](ModuleContents& m) { m.files.erase("FileB.M1"); }, 1033, "lacks the file FileB.M1"},
      {"an extra entry", [](ModuleContents& m) { m.files["Other.M1"] = "x"; }, 1033, "holds Other.M1"},
      {"no cabinet", [](ModuleContents& m) { m.withCabinet = false; }, 1033, "no MergeModule.CABinet"},
      {"an unknown base action",
       [](ModuleContents& m) { m.tables["ModuleInstallExecuteSequence"][3] = "ActA.M1\t\tNoSuchAction\t1\t"; }, 1033,
       "ActA.M1"},
  };
  // Taken once for the whole loop: since no case may change the database, the same digest holds
  // for each of them.
  std::string before = Dump();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ModuleContents m = GoodModule();
    c.change(m);
    MakeModule("bad", m);
    std::string why, log;
    EXPECT_EQ(Load("bad", c.language, 1, why, log), 0);
    EXPECT_NE(why.find(c.reason), std::string::npos) << why;
    // A refused module reports an empty log, not a partial list of what would have been merged.
    EXPECT_EQ(log, "");
    EXPECT_EQ(Dump(), before);
    EXPECT_EQ(ScratchFiles(), "");
  }
}

// Table and column names of a module go into SQL in backquotes: a name in
// the module's string pool with a backquote or a character no identifier
// holds is refused, one with a zero byte (which libmsi would read as the
// name before it) makes the module no database, and the database stays as
// it was. The names are written by msibuild, then changed in the file.
TEST_F(KitMergeTest, NamesThatAreNoIdentifiersAreRefused) {
  struct Case {
    const char* what;
    // The patched name has the same length as the name it replaces, so the lengths and offsets
    // stored in the file stay valid. Names with a zero byte are built with an explicit length,
    // because a plain literal would end at that byte.
    std::string name, patched;
    // 0 is a refusal explained in why; the other code means the file could not be opened as a
    // module database at all.
    int result;
    const char* reason;
  } cases[] = {
      {"a backquote in a table name", "ZQModTable", "ZQMod`able", 0, "\"ZQMod`able\" is not an identifier"},
      {"a zero byte in a table name", "ZQModTable", std::string("ZQMod\0able", 10), ZMDK_ERROR_NOT_A_TEMPLATE, ""},
      {"a hyphen in a table name", "ZQModTable", "ZQMod-able", 0, "\"ZQMod-able\" is not an identifier"},
      {"a backquote in a column name", "ZQModKey", "ZQM`dKey", 0, "\"ZQM`dKey\" of ZQModTable is not an identifier"},
      {"a zero byte in a column name", "ZQModKey", std::string("ZQM\0dKey", 8), ZMDK_ERROR_NOT_A_TEMPLATE, ""},
      {"a blank in a column name", "ZQModKey", "ZQM dKey", 0, "\"ZQM dKey\" of ZQModTable is not an identifier"},
  };
  std::string before = Dump();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ModuleContents m = GoodModule();
    // The key column gets a longer name here because a plain Key also occurs inside other names,
    // and the search in the raw file needs a single match.
    m.tables["ZQModTable"] = {"ZQModKey\tValue", "s72\tS255", "ZQModTable\tZQModKey", "K1\tv1"};
    MakeModule("bad", m);
    std::string bytes = KvxTest::ReadFile(HostPath("bad.msm"));
    size_t at = bytes.find(c.name);
    ASSERT_NE(at, std::string::npos);
    // The string pool keeps a repeated string once, so one replacement changes the name wherever
    // the tables refer to it. A second match would make it unclear what was patched.
    ASSERT_EQ(bytes.find(c.name, at + 1), std::string::npos);
    bytes.replace(at, c.name.size(), c.patched);
    KvxTest::WriteFile(HostPath("bad.msm"), bytes);
    std::string why, log;
    EXPECT_EQ(Load("bad", 1033, 1, why, log), c.result);
    if (c.result == 0) EXPECT_NE(why.find(c.reason), std::string::npos) << why;
    EXPECT_EQ(Dump(), before);
    EXPECT_EQ(ScratchFiles(), "");
  }
}

TEST_F(KitMergeTest, ASecondLoadIsRefused) {
  MakeModule("mod", GoodModule());
  std::string why, log;
  ASSERT_EQ(Load("mod", 1033, 1, why, log), 0);
  ASSERT_EQ(why, "");
  // The digest is taken after the first merge, so it proves that the second load adds nothing to
  // the merged state.
  std::string before = Dump();
  EXPECT_EQ(Load("mod", 1033, 1, why, log), 0);
  EXPECT_NE(why.find("merged already"), std::string::npos) << why;
  EXPECT_EQ(Dump(), before);
  // The cabinet is listed after closing, and the module's files must appear once each.
  ASSERT_EQ(zmdkClose(nullptr), 0);
  EXPECT_EQ(KvxTest::RunCommand("gcab -l '" + HostPath("app.cab") + "' | cut -d' ' -f1"),
            "own.txt\nFileA.M1\nFileB.M1\n");
}

// Cut and damaged cabinets are refused before anything is written.
TEST_F(KitMergeTest, CutOrDamagedCabinetsAreRefused) {
  std::string cabinet = CabinetOf(GoodModule());
  // Guarantees that the fixed offsets below, up to 40, lie inside the cabinet.
  ASSERT_GT(cabinet.size(), 100u);
  struct Case {
    // For a cut this is the number of bytes kept, so 0 gives an empty cabinet; otherwise it is the
    // index of the changed byte.
    size_t offset;
    bool cut;  // else the byte there is changed
  };
  // The fixed cabinet header is 36 bytes long, so a cut at 20 falls inside it and one at 40 just
  // behind it. Changed bytes hit the signature at 0, the offset of the file table at 16, the file
  // count at 28, and the data near the end.
  const Case cases[] = {{0, true},  {20, true},  {40, true},  {cabinet.size() / 2, true}, {cabinet.size() - 2, true},
                        {0, false}, {16, false}, {28, false}, {cabinet.size() - 4, false}};
  std::string before = Dump();
  for (const Case& c : cases) {
    SCOPED_TRACE((c.cut ? "cut at " : "damaged at ") + std::to_string(c.offset));
    std::string data = c.cut ? cabinet.substr(0, c.offset) : cabinet;
    // XOR with a value other than zero is certain to change the byte, whatever it was: 0x4D
    // becomes 0x17.
    if (!c.cut) data[c.offset] = static_cast<char>(data[c.offset] ^ 0x5A);
    MakeModule("bad", GoodModule(), &data);
    std::string why, log;
    EXPECT_EQ(Load("bad", 1033, 1, why, log), 0);
    EXPECT_NE(why, "");
    EXPECT_EQ(Dump(), before);
    EXPECT_EQ(ScratchFiles(), "");
  }
}

// A stop at any call of the callback merges nothing: before the checks,
// while extracting, or after tables were written.
TEST_F(KitMergeTest, AStopMergesNothing) {
  MakeModule("mod", GoodModule());
  std::string before = Dump();
  std::string why, log;
  // A first run counts the callback calls of a full merge. Its stop number is set far beyond the
  // expected count, and the result 0 confirms that it was not reached.
  calls = 0;
  stopAt = 1000;
  ASSERT_EQ(Load("mod", 1033, 1, why, log, StopAtCall), 0);
  int all = calls;
  // With at least 6 calls, the stop points 1, 2, half and last are four different calls; for 12
  // calls they are 1, 2, 6 and 12.
  ASSERT_GT(all, 5);
  ASSERT_EQ(zmdkClose(nullptr), 0);
  for (int at : {1, 2, all / 2, all}) {
    SCOPED_TRACE("stopped at call " + std::to_string(at));
    // The counting run has merged the module into app.msi, so each round starts from a new
    // template. No file of its own is added this time.
    MakeTemplate("app.msi");
    ASSERT_EQ(zmdkInitLibrary(0), 0);
    ASSERT_EQ(zmdkOpen(WinPath("").c_str(), "app.msi", "app.cab"), 0);
    // A digest of this round's database is needed, because the one taken at the start also covers
    // own.txt.
    std::string fresh = Dump();
    // Without the reset the count would go on from the previous run, pass the wanted number and
    // never match it.
    calls = 0;
    stopAt = at;
    // A stop has its own result code, unlike a refusal, which returns 0.
    EXPECT_EQ(Load("mod", 1033, 1, why, log, StopAtCall), ZMDK_LOADMM_STOPPED);
    EXPECT_EQ(Dump(), fresh);
    ASSERT_EQ(zmdkClose(nullptr), 0);
    EXPECT_EQ(ScratchFiles(), "");
  }
  (void)before;
}

}  // namespace
