// Programs run by the developer part and ActiveX server registrations,
// against a recording kit whose database is a real one holding File and
// ZQCustomExecute.
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "engine/DistKitRecorder.h"
#include "engine/EngineTestSupport.h"
#include "platform/Msi.h"

using namespace KvxTest;
using namespace Win;

namespace {

// Checks that running a program from the developer part leaves two traces: a row in the
// ZQCustomExecute table of a real database, and a call to the recording kit. The fixture builds
// that database with a small File table and hands its handle to the kit, so the engine looks up
// components and writes rows in the same place that Rows reads. Named must come before the calls
// under test, and its mode decides whether rows are written. Reopening the part restarts the
// numbering of the row keys, while the rows stay until they are deleted.
const char* const Tail = ".5B97B745_4DD2_46DE_8FE5_E835ED6E4629";
// The condition the engine adds to the kit calls. It is joined with AND to a condition of the
// caller, stands alone without one, and does not appear in the table rows.
const char* const Launched = "NOT ZQVORNLAUNCHED AND NOT ZQVORNUNINSTLAUNCHED";

// Runs one statement and returns the code of the first step that fails; a failed open skips the
// execute.
UINT Exec(MSIHANDLE db, const char* query) {
  MSIHANDLE view = 0;
  UINT r = MsiDatabaseOpenViewA(db, query, &view);
  if (r == ERROR_SUCCESS) r = MsiViewExecute(view, 0);
  MsiCloseHandle(view);
  return r;
}

class ProgramsTest : public EngineTest {
 protected:
  ProgramsTest() {
    for (const char* name : {"RIZerurodi1033.msi", "MergeMod.dll", "ZQVornUtils.msm", "VURurur.bin", "instmsiw.exe"})
      WriteFile(dir_ / (std::string("data/") + name), name);
    WriteFile(dir_ / "data/VURurur.ini", "[Installer]\r\n");
    EXPECT_EQ(MsiOpenDatabaseA(dir_.Win("kit.msi").c_str(), MSIDBOPEN_CREATE, &db_), ERROR_SUCCESS);
    // The engine finds a component's file here: its key becomes [#key] in the command line and its
    // name the row's Name.
    EXPECT_EQ(Exec(db_,
                   "CREATE TABLE `File` (`File` CHAR(72) NOT NULL, `Component_` CHAR(72) NOT NULL, "
                   "`FileName` CHAR(255) NOT NULL PRIMARY KEY `File`)"),
              ERROR_SUCCESS);
    // Condition and Name may be null, so a row can be inserted without them.
    EXPECT_EQ(Exec(db_,
                   "CREATE TABLE `ZQCustomExecute` (`ZQExecutable` CHAR(72) NOT NULL, `CmdLineFormatted` "
                   "LONGCHAR NOT NULL, `Condition` CHAR(255), `Name` CHAR(255), `CustomExecuteType` SHORT "
                   "NOT NULL, `Attributes` SHORT NOT NULL PRIMARY KEY `ZQExecutable`)"),
              ERROR_SUCCESS);
    AddFileRow("F1", "C1", "srv.dll");
    // The short|long form of a file name; the tests expect the part after the bar.
    AddFileRow("F2", "C2", "SERVER~1.EXE|Server.Exe");
    AddFileRow("F3", "C3", "tool");
    // Two files under one component make the lookup by component ambiguous, which must be refused.
    AddFileRow("F4a", "C4", "a.dll");
    AddFileRow("F4b", "C4", "b.dll");
    kit.databaseHandle = db_;
  }
  ~ProgramsTest() override {
    // The instance closes first, because closing it also finishes an open part, and the kit's
    // database must still be valid then.
    _KVXCommon_Close();
    MsiCloseHandle(db_);
  }

  // The values are pasted between single quotes, so they must not contain one themselves.
  void AddFileRow(const std::string& key, const std::string& component, const std::string& name) {
    std::string q =
        "INSERT INTO `File` (`File`,`Component_`,`FileName`) VALUES ('" + key + "','" + component + "','" + name + "')";
    ASSERT_EQ(Exec(db_, q.c_str()), ERROR_SUCCESS);
  }
  void Named(int mode) {
    ASSERT_EQ(Open(), 0);
    ASSERT_EQ(_KVXConfig_SetDistributionLanguage(1033), 0);
    ASSERT_EQ(_KVXConfig_SetBuildDir(dir_.Win("build").c_str()), 0);
    ASSERT_EQ(_KVXConfig_SetBuildMode(mode), 0);
    ASSERT_EQ(_KVXBuildDevPart_Open(), 0);
    ASSERT_EQ(_KVXBuildDevPart_SetFileNames("app.msi", "app.cab"), 0);
    DrainUserLog();
    kit.Clear();
  }
  // The ZQCustomExecute rows, "key|command line|condition|name|type|attributes".
  std::vector<std::string> Rows() const {
    std::vector<std::string> out;
    MSIHANDLE view = 0, row = 0;
    EXPECT_EQ(MsiDatabaseOpenViewA(db_,
                                   "SELECT `ZQExecutable`,`CmdLineFormatted`,`Condition`,`Name`,"
                                   "`CustomExecuteType`,`Attributes` FROM `ZQCustomExecute` ORDER BY `ZQExecutable`",
                                   &view),
              ERROR_SUCCESS);
    MsiViewExecute(view, 0);
    while (MsiViewFetch(view, &row) == ERROR_SUCCESS) {
      std::string line;
      for (UINT i = 1; i <= 6; ++i) {
        char buffer[2048];
        // The call overwrites size with the text length, so it is set again for each column.
        DWORD size = sizeof buffer;
        // The last two columns are integers. A text that cannot be read, for instance one too long
        // for the buffer, shows up as an empty field.
        if (i >= 5)
          line += std::to_string(MsiRecordGetInteger(row, i));
        else if (MsiRecordGetStringA(row, i, buffer, &size) == ERROR_SUCCESS)
          line += buffer;
        if (i < 6) line += "|";
      }
      out.push_back(line);
      MsiCloseHandle(row);
    }
    MsiCloseHandle(view);
    return out;
  }
  // Builds the expected row key: 1 gives ZQKVXStdEndExec00001 followed by Tail, 57 characters in
  // all.
  static std::string Key(int n) {
    char text[32];
    std::snprintf(text, sizeof text, "ZQKVXStdEndExec%05d", n);
    return text + std::string(Tail);
  }

  KitRecorder kit;
  MSIHANDLE db_ = 0;
};

TEST_F(ProgramsTest, ServerRegistrationsOfTheWorkedExample) {
  Named(1);
  ASSERT_EQ(_KVXBuildDevPart_RegisterActiveXServer("C1"), 0);
  std::string program = "\"[SystemFolder]msiexec.exe\"";
  // A file that is not an .exe is registered through msiexec: /y at run time 2, /z at run time 3.
  // The Name repeats the whole command line, since the program is not a file of the component.
  EXPECT_EQ(Rows(), (std::vector<std::string>{
                        Key(1) + "|" + program + " /y \"[#F1]\"|($C1 = 3)|" + program + " /y \"[#F1]\"|2|0",
                        Key(2) + "|" + program + " /z \"[#F1]\"|($C1 = 3)|" + program + " /z \"[#F1]\"|3|0",
                    }));
  // In Windows Installer conditions $C1 is the component's action state, 3 for a local install and
  // 2 for absent. The kit calls use 3 for registering and 2 for unregistering, while both rows
  // carry 3. The condition is put in parentheses again before the launch condition is joined on.
  EXPECT_EQ(kit.Calls("zmdkRunExistingProgram"),
            (std::vector<std::string>{
                "zmdkRunExistingProgram(" + program + "|/y \"[#F1]\"|(($C1 = 3)) AND (" + Launched + ")|64|2)",
                "zmdkRunExistingProgram(" + program + "|/z \"[#F1]\"|(($C1 = 2)) AND (" + Launched + ")|64|3)",
            }));
  // An .exe of any letter case registers itself; its long name is the Name.
  kit.Clear();
  ASSERT_EQ(_KVXBuildDevPart_RegisterActiveXServer("C2"), 0);
  // The part was not reopened, so the numbering goes on and C2 gets keys 3 and 4.
  std::vector<std::string> rows = Rows();
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[2], Key(3) + "|[#F2] /RegServer|($C2 = 3)|Server.Exe|2|0");
  EXPECT_EQ(rows[3], Key(4) + "|[#F2] /UnregServer|($C2 = 3)|Server.Exe|3|0");
  // An installed program is named by its component, and the kit receives no $C2 condition; only
  // the row states it.
  EXPECT_EQ(kit.Calls("zmdkRunInstalledProgram"),
            (std::vector<std::string>{"zmdkRunInstalledProgram(C2|/RegServer|" + std::string(Launched) + "|64|2)",
                                      "zmdkRunInstalledProgram(C2|/UnregServer|" + std::string(Launched) + "|64|3)"}));
  // No extension: through msiexec.
  kit.Clear();
  ASSERT_EQ(_KVXBuildDevPart_RegisterActiveXServer("C3"), 0);
  EXPECT_EQ(kit.Calls("zmdkRunExistingProgram").size(), 2u);
}

TEST_F(ProgramsTest, RowsAndKitCallsPerCase) {
  struct Case {
    int mode;
    bool installed;
    const char* file;
    const char* arguments;
    const char* condition;
    // Passed to the kit unchanged, so 0xC0 is recorded as 192. In the row's last column 0xC0 gives
    // 1, while 0x80 or 0x40 alone gives 0.
    int flags;
    // Written without its key, which is put in front when comparing.
    std::string row;  // empty: none
    std::string call;
  } cases[] = {
      {1, true, "C1", "", "", 0, "|[#F1]|($C1 = 3)|srv.dll|2|0",
       "zmdkRunInstalledProgram(C1||" + std::string(Launched) + "|0|2)"},
      {1, true, "C1", "-x", "X", 0xC0, "|[#F1] -x|($C1 = 3) AND (X)|srv.dll|2|1",
       "zmdkRunInstalledProgram(C1|-x|(X) AND (" + std::string(Launched) + ")|192|2)"},
      {1, false, "[SystemFolder]a.exe", "-y", "X", 0x80, "|[SystemFolder]a.exe -y|X|[SystemFolder]a.exe -y|2|0",
       "zmdkRunExistingProgram([SystemFolder]a.exe|-y|(X) AND (" + std::string(Launched) + ")|128|2)"},
      {1, false, "b.exe", "-z", nullptr, 0x40, "|b.exe -z||b.exe -z|2|0",
       "zmdkRunExistingProgram(b.exe|-z|" + std::string(Launched) + "|64|2)"},
      {0, true, "C1", "-x", "X", 0, "", "zmdkRunInstalledProgram(C1|-x|(X) AND (" + std::string(Launched) + ")|0|2)"},
      {0, true, "NoSuchComponent", "", "", 0, "",
       "zmdkRunInstalledProgram(NoSuchComponent||" + std::string(Launched) + "|0|2)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    // The database outlives the cases, so the previous case's row must go; otherwise Key(1) would
    // be taken and the new key would get a suffix.
    Exec(db_, "DELETE FROM `ZQCustomExecute`");
    Named(c.mode);
    int r = c.installed ? _KVXBuildDevPart_RunInstalledProgram(c.file, c.arguments, c.condition, c.flags, 2)
                        : _KVXBuildDevPart_RunExistingProgram(c.file, c.arguments, c.condition, c.flags, 2);
    ASSERT_EQ(r, 0);
    EXPECT_EQ(Rows(), c.row.empty() ? std::vector<std::string>{} : std::vector<std::string>{Key(1) + c.row});
    // Mode 0 writes no row and takes no number. It does not look the component up either, which is
    // why NoSuchComponent reaches the kit there.
    EXPECT_EQ(KVX::GetInstance().buildDevPart.programCounter, c.mode == 1 ? 1u : 0u);
    std::vector<std::string> calls = kit.Calls(c.installed ? "zmdkRunInstalledProgram" : "zmdkRunExistingProgram");
    EXPECT_EQ(calls, std::vector<std::string>{c.call});
    _KVXCommon_Close();
  }
}

TEST_F(ProgramsTest, AKeyTakenIsNumberedAndAssignedRowsAreReplaced) {
  Named(1);
  std::string q =
      "INSERT INTO `ZQCustomExecute` (`ZQExecutable`,`CmdLineFormatted`,`CustomExecuteType`,`Attributes`) "
      "VALUES ('" +
      Key(1) + "','old',2,0)";
  // Occupies the key that the first program of this part would get.
  ASSERT_EQ(Exec(db_, q.c_str()), ERROR_SUCCESS);
  ASSERT_EQ(_KVXBuildDevPart_RunExistingProgram("a.exe", "-q", "", 0, 3), 0);
  std::vector<std::string> rows = Rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], Key(1) + "|old|||2|0");
  // The suffix 2 goes after the complete key, behind Tail, and the row already there is kept.
  EXPECT_EQ(rows[1], Key(1) + "2|a.exe -q||a.exe -q|3|0");
}

TEST_F(ProgramsTest, RefusedCallsWriteNothing) {
  struct Case {
    const char* what;
    // Wrapped in a function so that it runs after Named has opened the part, not while the table
    // is built.
    std::function<int()> call;
    int result;
    const char* message;
    bool kitCalled;
    // Shows how far a call got. Bad arguments are refused before a number is taken, leaving 0; a
    // failed file lookup comes after it and leaves 1. RegisterActiveXServer looks the file up
    // itself first, so its failure leaves 0.
    uint32_t counter;
  } cases[] = {
      {"existing without arguments", [] { return _KVXBuildDevPart_RunExistingProgram("a.exe", "", "", 0, 2); }, -30,
       "RunProgramImpl received empty commandLineArguments in RunExistingProgram mode!", false, 0},
      {"empty program", [] { return _KVXBuildDevPart_RunInstalledProgram(nullptr, "a", "", 0, 2); }, -30,
       "RunProgramImpl received empty fileToRun", false, 0},
      {"run time 1", [] { return _KVXBuildDevPart_RunInstalledProgram("C1", "a", "", 0, 1); }, -30,
       "Invalid runTimeType value: 1", false, 0},
      {"run time 4", [] { return _KVXBuildDevPart_RunExistingProgram("a.exe", "a", "", 0, 4); }, -30,
       "Invalid runTimeType value: 4", false, 0},
      {"no file", [] { return _KVXBuildDevPart_RunInstalledProgram("C9", "", "", 0, 2); }, -33,
       "Component 'C9' has no file.", false, 1},
      {"the key of an injection finds no file",
       [] { return _KVXBuildDevPart_RunInstalledProgram("x' OR Component_<>'x", "", "", 0, 2); }, -33, "has no file.",
       false, 1},
      {"two files", [] { return _KVXBuildDevPart_RunInstalledProgram("C4", "", "", 0, 2); }, -33,
       "Component has more than one file.", false, 1},
      {"server without key", [] { return _KVXBuildDevPart_RegisterActiveXServer(""); }, -21,
       "KVX::BuildDeveloperPart::RegisterActiveXServer was passed an empty component key!", false, 0},
      {"server with two files", [] { return _KVXBuildDevPart_RegisterActiveXServer("C4"); }, -33,
       "Component has more than one file.", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Named(1);
    ScopedDebugLog log;
    EXPECT_EQ(c.call(), c.result);
    // The component key containing quotes must be compared as plain text and match nothing. Were
    // it read as part of the query, it would match several rows and the message would be about
    // more than one file.
    EXPECT_NE(log.Content().find(c.message), std::string::npos) << log.Content();
    EXPECT_TRUE(Rows().empty());
    EXPECT_EQ(kit.Called("zmdkRunInstalledProgram") || kit.Called("zmdkRunExistingProgram"), c.kitCalled);
    EXPECT_EQ(KVX::GetInstance().buildDevPart.programCounter, c.counter);
    _KVXCommon_Close();
  }
}

TEST_F(ProgramsTest, AKitFailureKeepsTheRowAndStopsTheRegistration) {
  Named(1);
  // Set after Named, so only the program calls of this test fail.
  kit.results["zmdkRunExistingProgram"] = 87;
  ScopedDebugLog log;
  EXPECT_EQ(_KVXBuildDevPart_RegisterActiveXServer("C1"), -21);
  EXPECT_NE(log.Content().find("zmdkRunXXXProgram returned error code 87"), std::string::npos) << log.Content();
  EXPECT_TRUE(Contains(ExportedUserLog(), "Error creating ActiveX server registration (key: C1)"));
  // The row is written before the kit is called and is not taken back when the kit fails.
  EXPECT_EQ(Rows().size(), 1u);
  // The failure of the registering call ends the export, so the unregistering call is never made.
  EXPECT_EQ(kit.Calls("zmdkRunExistingProgram").size(), 1u);
}

TEST_F(ProgramsTest, ALongFileNameIsKeptWhole) {
  // With its extension the name has 304 characters, more than the 255 the columns declare, and
  // with the short name in front the File entry is longer still.
  std::string name(300, 'n');
  name += ".exe";
  AddFileRow("FL", "CL", "LONG~1.EXE|" + name);
  Named(1);
  ASSERT_EQ(_KVXBuildDevPart_RunInstalledProgram("CL", "", "", 0, 2), 0);
  std::vector<std::string> rows = Rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0], Key(1) + "|[#FL]|($CL = 3)|" + name + "|2|0");
}

}  // namespace
