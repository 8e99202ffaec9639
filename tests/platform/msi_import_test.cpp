// Table files read by the layer itself: every malformed or hostile file is
// refused before the database changes, and names that are no identifiers
// never reach SQL.
#include <algorithm>

#include "platform/CodePage.h"
#include "tests/platform/msi_support.h"

using namespace MsiTest;
using namespace Win;

namespace {

using Lines = std::vector<std::string>;

// Every test starts from its own database T:\t.msi, in which table T holds the single row old|row,
// so an import that changed something shows up as a different table list or a different row. The
// derived member db_ is destroyed before the members of Scratch, so the database handle closes
// while its directory and drive map still exist.
class MsiImportTest : public Scratch {
 protected:
  void SetUp() override {
    ASSERT_EQ(MsiOpenDatabaseA(WinPath("t.msi").c_str(), MSIDBOPEN_CREATE, &db_), ERROR_SUCCESS);
    // In table-file terms these columns are s72 and S0: a small letter stands for a required
    // column, a capital for one that may be null. An import into T has to give the same types, as
    // the well-formed test does.
    ASSERT_EQ(Exec(db_, "CREATE TABLE `T` (`K` CHAR(72) NOT NULL, `V` CHAR(0) PRIMARY KEY `K`)"), ERROR_SUCCESS);
    ASSERT_EQ(Exec(db_, "INSERT INTO `T` (`K`, `V`) VALUES ('old', 'row')"), ERROR_SUCCESS);
  }

  // The text is a std::string with its own length, so a case can carry a NUL byte into the file.
  UINT Import(const std::string& text, const std::string& name = "In.idt") {
    KvxTest::WriteFile(HostPath("in/" + name), text);
    return MsiDatabaseImportA(db_, WinPath("in").c_str(), name.c_str());
  }
  // Gives field 1 of the last error record, or 0 when there is no record. It must follow the
  // failed call directly.
  int LastErrorNumber() {
    Handle e(MsiGetLastErrorRecord());
    return e ? MsiRecordGetInteger(e, 1) : 0;
  }
  // Sorted, so that two lists compare equal whatever order the query returns.
  Lines Tables() {
    Lines t = Rows(db_, "SELECT `Name` FROM `_Tables`");
    std::sort(t.begin(), t.end());
    return t;
  }

  Handle db_;
};

// The three header lines of a table file: column names, column types, then the table's name with
// its key column. Cases append data rows to it. The table New does not exist after SetUp, so a
// refused import that had created it would be seen in Tables().
const std::string kHeader = "Key\tValue\tNumber\r\ns72\tL0\tI2\r\nNew\tKey\r\n";

// The cases share one database and run in turn, so anything a refused file left behind would also
// fail the cases after it.
TEST_F(MsiImportTest, MalformedOrHostileFilesAreRefusedAndChangeNothing) {
  struct Case {
    const char* name;
    std::string text;
  } cases[] = {
      {"zero-length file", ""},
      {"truncated header", "Key\tValue\r\ns72\tl0\r\n"},
      {"truncated row", kHeader + "a\tb"},
      {"lone CR in a header line", "Key\tVal\rue\tNumber\r\ns72\tL0\tI2\r\nNew\tKey\r\n"},
      {"lone CR in a row", kHeader + "a\tb\rc\t1\r\n"},
      {"long column type", "Key\tValue\r\ns" + std::string(5000, '7') + "\tL0\r\nNew\tKey\r\n"},
      {"unknown column type", "Key\tValue\r\ns72\tx0\r\nNew\tKey\r\n"},
      {"string wider than 255", "Key\tValue\r\ns72\ts256\r\nNew\tKey\r\n"},
      {"integer of width 3", "Key\tValue\r\ns72\ti3\r\nNew\tKey\r\n"},
      {"table name with bytes 0xFF", "Key\tValue\r\ns72\tL0\r\nN\xff\xffw\tKey\r\n"},
      {"table name with a back quote", "Key\tValue\r\ns72\tL0\r\nNew`; DROP TABLE `T\tKey\r\n"},
      {"table name with a period", "Key\tValue\r\ns72\tL0\r\nN.ew\tKey\r\n"},
      {"column name with a space", "Key\tThe Value\r\ns72\tL0\r\nNew\tKey\r\n"},
      {"column name starting with a digit", "Key\t1Value\r\ns72\tL0\r\nNew\tKey\r\n"},
      {"column name repeated", "Key\tKey\r\ns72\tL0\r\nNew\tKey\r\n"},
      {"33 columns",
       [] {
         // C0 becomes the s72 key and C1 to C32 become S0 columns, which is one column more than
         // the 32 an installer table may have.
         std::string names, types;
         for (int i = 0; i < 33; ++i) {
           names += (i ? "\tC" : "C") + std::to_string(i);
           types += i ? "\tS0" : "s72";
         }
         return names + "\r\n" + types + "\r\nNew\tC0\r\n";
       }()},
      {"key that is no column", "Key\tValue\r\ns72\tL0\r\nNew\tOther\r\n"},
      {"NUL byte in a field", kHeader + std::string("a\tb\0c\t1\r\n", 9)},
      {"too few fields", kHeader + "a\tb\r\n"},
      {"too many fields", kHeader + "a\tb\t1\t2\r\n"},
      {"integer out of range", kHeader + "a\tb\t40000\r\n"},
      {"no integer", kHeader + "a\tb\tone\r\n"},
      {"no value for a required column", kHeader + "\tb\t1\r\n"},
      {"repeated key", kHeader + "a\tb\t1\r\na\tc\t2\r\n"},
      {"text the database cannot store", kHeader + "a\t\xe4\xb8\xad\t1\r\n"},
      {"unknown code page", "Key\tValue\r\ns72\tL0\r\n4711\tNew\tKey\r\n"},
      {"unknown forced code page", "\r\n\r\n4711\t_ForceCodepage\r\n"},
      {"stream outside its folder", "Key\tData\r\ns72\tv0\r\nNew\tKey\r\na\t..\\..\\t.msi\r\n"},
      {"stream file missing", "Key\tData\r\ns72\tv0\r\nNew\tKey\r\na\tmissing.ibd\r\n"},
      {"existing table with other columns", "K\tOther\r\ns72\tI4\r\nT\tK\r\nx\t1\r\n"},
      {"64 MiB row without its fields", kHeader + std::string(64u << 20, 'x') + "\r\n"},
  };
  const Lines tables = Tables();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Import(c.text), ERROR_FUNCTION_FAILED);
    // Read before the queries below make installer calls of their own.
    EXPECT_EQ(LastErrorNumber(), MSIERR_UPDATE_FAILED);
    EXPECT_EQ(Tables(), tables);
    EXPECT_EQ(Rows(db_, "SELECT * FROM `T`"), Lines{"old|row"});
  }
  // After all the refusals the database can still be saved.
  EXPECT_EQ(MsiDatabaseCommit(db_), ERROR_SUCCESS);
}

TEST_F(MsiImportTest, WellFormedFilesImportAndExportAgain) {
  // Text in the code page the third line names; empty fields are null.
  ASSERT_EQ(Import("Key\tValue\tNumber\r\ns72\tL0\tI2\r\n1252\tNew\tKey\r\nCaf\xe9\tlatte\t-7\r\nx\t\t\r\n"),
            ERROR_SUCCESS);
  // The byte E9 comes back unchanged, and the two empty fields of row x read as null, which Rows
  // shows as "~".
  EXPECT_EQ(Rows(db_, "SELECT * FROM `New`"), (Lines{"Caf\xe9|latte|-7", "x|~|~"}));
  // An existing table with the same columns gets the file's rows.
  ASSERT_EQ(Import("K\tV\r\ns72\tS0\r\nT\tK\r\nnew\trow\r\n"), ERROR_SUCCESS);
  // The row old|row is gone: an import replaces the rows of an existing table and does not add to
  // them.
  EXPECT_EQ(Rows(db_, "SELECT * FROM `T`"), Lines{"new|row"});
  // Streams come from the folder of the table's name.
  KvxTest::WriteFile(HostPath("in/Bin/one.ibd"), "stream bytes");
  // The field holds a file name, looked up in in/Bin because the table is called Bin.
  ASSERT_EQ(Import("Name\tData\r\ns72\tv0\r\nBin\tName\r\none\tone.ibd\r\n"), ERROR_SUCCESS);
  // Two empty lines and this third line make no table; they set the code page of the database.
  ASSERT_EQ(Import("\r\n\r\n1252\t_ForceCodepage\r\n"), ERROR_SUCCESS);
  ASSERT_EQ(MsiDatabaseCommit(db_), ERROR_SUCCESS);
  ASSERT_EQ(MsiDatabaseExportA(db_, "New", WinPath("").c_str(), "New.idt"), ERROR_SUCCESS);
  std::string exported = KvxTest::ReadFile(HostPath("New.idt"));
  EXPECT_NE(exported.find("Key\tValue\tNumber\r\ns72\tL0\tI2\r\nNew\tKey\r\n"), std::string::npos) << exported;
  EXPECT_EQ(FirstStream(db_, "SELECT `Data` FROM `Bin`"), "stream bytes");
}

TEST_F(MsiImportTest, NamesThatAreNoIdentifiersNeverReachSql) {
  // The export target exists beforehand, so a refused export that had already opened it for
  // writing would show as lost content.
  KvxTest::WriteFile(HostPath("keep.idt"), "kept");
  for (const char* name : {"T`", "T; DROP TABLE `T`", "T T", "", "\xff"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(MsiDatabaseExportA(db_, name, WinPath("").c_str(), "keep.idt"), ERROR_INVALID_TABLE);
    Handle keys;
    EXPECT_EQ(MsiDatabaseGetPrimaryKeysA(db_, name, &keys), ERROR_INVALID_TABLE);
    EXPECT_EQ(MsiDatabaseIsTablePersistentA(db_, name), MSICONDITION_NONE);
  }
  EXPECT_EQ(KvxTest::ReadFile(HostPath("keep.idt")), "kept");
  EXPECT_EQ(Rows(db_, "SELECT * FROM `T`"), Lines{"old|row"});
}

}  // namespace
