// Bulk rows: what MsiDatabaseWriteRows writes reads back through libmsi and
// msidump as the same rows inserted by libmsi, in the same table streams; its
// refusals leave the file as it was and the handle usable; libmsi goes on
// with the new file; a full disk leaves the old file.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

#include "platform/DatabaseCheck.h"
#include "platform/TableStore.h"
#include "support/SmallDisk.h"
#include "tests/platform/msi_support.h"

using namespace MsiTest;
using namespace Win;

namespace {

// Each table brings its own case: File mixes texts, 4-byte and 2-byte integers and nullable
// columns, FeatureComponents has a key of two texts, Numbers a key of two integers. Binary has a
// stream column, which bulk rows refuse, so it stays empty.
const char* const kSchema[] = {
    "CREATE TABLE `File` (`File` CHAR(72) NOT NULL, `Component_` CHAR(72) NOT NULL, `FileName` CHAR(255) NOT NULL, "
    "`FileSize` LONG NOT NULL, `Version` CHAR(72), `Language` CHAR(20), `Attributes` SHORT, `Sequence` SHORT NOT "
    "NULL PRIMARY KEY `File`)",
    "CREATE TABLE `FeatureComponents` (`Feature_` CHAR(38) NOT NULL, `Component_` CHAR(72) NOT NULL PRIMARY KEY "
    "`Feature_`, `Component_`)",
    "CREATE TABLE `Numbers` (`Id` LONG NOT NULL, `Small` SHORT NOT NULL, `Text` LONGCHAR PRIMARY KEY `Id`, `Small`)",
    "CREATE TABLE `Binary` (`Name` CHAR(72) NOT NULL, `Data` OBJECT NOT NULL PRIMARY KEY `Name`)",
};

// Rows of File, FeatureComponents and Numbers, numbered from..to-1: keys in
// another order than their numbers, texts shared between rows, a text
// beyond ASCII, nulls, negative integers.
std::vector<MsiBulkTable> SampleTables(int from, int to) {
  std::vector<MsiBulkTable> t(3);
  t[0].name = "File";
  t[1].name = "FeatureComponents";
  t[2].name = "Numbers";
  for (int i = from; i < to; ++i) {
    // 7919 and 100003 have no common factor, so numbers below 100003 give distinct keys: 1 gives
    // f7919, 13 gives f2944. Keys thus neither repeat nor rise with i, also across separate calls
    // with ranges that don't overlap.
    std::string n = std::to_string((i * 7919) % 100003);
    std::string component = "Comp" + std::to_string(i / 3);
    // Row 1, for example, is f7919, Comp0, size -4000, version 1.0.1, attributes -1, sequence 2.
    // Sizes are negative below i = 5, even rows have no version, and every third row has no
    // attributes. Sequence is a 2-byte column, so i + 1 has to stay below 32768.
    t[0].rows.push_back({"f" + n, component, "file" + n + ".txt|caf\xe9 " + n, i * 1000 - 5000,
                         i % 2 ? MsiBulkValue("1.0." + std::to_string(i)) : MsiBulkValue(), "1033",
                         i % 3 ? MsiBulkValue(i % 5 - 2) : MsiBulkValue(), i + 1});
    // Three files share a component, and only the first of them adds its two rows here; otherwise
    // the key would repeat. A range that starts inside a group, such as 50, leaves Comp16 to the
    // call that covered row 48.
    if (i % 3 == 0) {
      t[1].rows.push_back({"Feature" + std::to_string(i % 4), component});
      t[1].rows.push_back({"Other", component});
    }
    // The product has to fit an int; the largest number used here, 1499, gives -149904497.
    t[2].rows.push_back({-i * 100003, i % 2 ? -(i % 700) : i % 700, i % 4 ? MsiBulkValue("n" + n) : MsiBulkValue()});
  }
  return t;
}

// The same rows through libmsi's own inserts.
void InsertThroughLibmsi(MSIHANDLE db, const std::vector<MsiBulkTable>& tables) {
  // The view lives for one table only. MsiDatabaseWriteRows refuses a database that has a view
  // open, and tests call it right after this function.
  for (auto& t : tables) {
    Handle view;
    ASSERT_EQ(MsiDatabaseOpenViewA(db, ("SELECT * FROM `" + t.name + "`").c_str(), &view), ERROR_SUCCESS);
    ASSERT_EQ(MsiViewExecute(view, 0), ERROR_SUCCESS);
    for (auto& row : t.rows) {
      Handle rec(MsiCreateRecord(static_cast<UINT>(row.size())));
      for (UINT f = 0; f < row.size(); ++f) {
        // Record fields count from 1. A null value matches neither kind, so its field stays unset,
        // which libmsi takes as null.
        if (row[f].kind == MsiBulkValue::Int) MsiRecordSetInteger(rec, f + 1, row[f].number);
        if (row[f].kind == MsiBulkValue::Text) MsiRecordSetStringA(rec, f + 1, row[f].text.c_str());
      }
      ASSERT_EQ(MsiViewModify(view, MSIMODIFY_INSERT, rec), ERROR_SUCCESS) << t.name;
    }
  }
}

// Takes a copy, so the caller's order stays. Two results then compare equal whenever they hold the
// same rows, whatever order they came in.
std::vector<std::string> Sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// Looks at a database from two sides: TableRows asks through an open handle, while Stored, Dump
// and ExpectSound read the file on disk. A test needs both, since the handle could show rows that
// never reached the file, or the file rows that the handle doesn't know.
class MsiBulkRowsTest : public Scratch {
 protected:
  // A database with the sample schema, committed.
  void Create(const std::string& name, Handle& db, uintptr_t mode = MSIDBOPEN_CREATE) {
    // The commit puts the schema into the file, so later reads from disk find the tables even
    // before any row is written.
    ASSERT_EQ(MsiOpenDatabaseA(WinPath(name).c_str(), mode, &db), ERROR_SUCCESS);
    for (const char* sql : kSchema) ASSERT_EQ(Exec(db, sql), ERROR_SUCCESS) << sql;
    ASSERT_EQ(MsiDatabaseCommit(db), ERROR_SUCCESS);
  }

  // Each row becomes one text with | between the fields and ~ for null, as in
  // only|40|only.txt|-1|~|~|2|3.
  static std::vector<std::string> TableRows(MSIHANDLE db, const std::string& table) {
    return Sorted(Rows(db, "SELECT * FROM `" + table + "`"));
  }

  // msidump's files of the database, each sorted by lines.
  std::map<std::string, std::vector<std::string>> Dump(const std::string& name) {
    // The directory is emptied first because a test may dump the same database twice. ls runs only
    // if msidump succeeded, so a failed dump gives an empty map.
    std::string dir = HostPath(name + ".dump");
    std::string out = KvxTest::RunCommand("rm -rf '" + dir + "' && mkdir -p '" + dir + "' && msidump -d '" + dir +
                                          "' '" + HostPath(name) + "' >/dev/null && ls '" + dir + "'");
    std::map<std::string, std::vector<std::string>> files;
    size_t at = 0;
    while (at < out.size()) {
      size_t end = out.find('\n', at);
      std::string file = out.substr(at, end - at);
      at = end == std::string::npos ? out.size() : end + 1;
      if (file.empty() || file == "_SummaryInformation.idt") continue;  // its times differ
      std::string text = KvxTest::ReadFile(dir + "/" + file), line;
      std::vector<std::string> lines;
      // A line counts once its newline is reached. The three header lines of an .idt file are kept
      // too, which is why the tests expect the number of rows + 3.
      for (char c : text) {
        if (c != '\n') {
          line += c;
          continue;
        }
        lines.push_back(line);
        line.clear();
      }
      files[file] = Sorted(lines);
    }
    return files;
  }

  // Reads the file and not the handle, so changes that are still uncommitted don't appear.
  StoredTables Stored(const std::string& name) { return StoredAt(HostPath(name)); }
  static StoredTables StoredAt(const std::string& host) {
    StoredTables s;
    std::string problem;
    EXPECT_EQ(ReadStoredTables(host, s, &problem), ERROR_SUCCESS) << problem;
    return s;
  }

  // Gives the error code from field 1 of libmsi's last-error record, or 0 when there is no record.
  // The reason, from field 4, is filled in only on request, and is left alone without a record.
  static int LastError(std::string* why = nullptr) {
    Handle e(MsiGetLastErrorRecord());
    if (why && e) *why = GetString(e, 4);
    return e ? MsiRecordGetInteger(e, 1) : 0;
  }

  // Asks two independent readers, the project's own checker and msiinfo. The echo runs only if
  // msiinfo exits with 0, so a failure shows as a missing "ok".
  void ExpectSound(const std::string& name) {
    std::string problem;
    EXPECT_EQ(CheckDatabaseFile(HostPath(name), &problem), ERROR_SUCCESS) << problem;
    EXPECT_EQ(KvxTest::RunCommand("msiinfo tables '" + HostPath(name) + "' >/dev/null && echo ok"), "ok\n");
  }
};

TEST_F(MsiBulkRowsTest, RowsReadBackAsLibmsiInsertsThemInTheSameStreams) {
  auto tables = SampleTables(0, 600);
  {
    // The inner block ends the handles before the files are compared. Only a is committed by hand:
    // MsiDatabaseWriteRows has to bring b's rows into the file by itself.
    Handle a, b;
    Create("libmsi.msi", a);
    Create("bulk.msi", b);
    InsertThroughLibmsi(a, tables);
    ASSERT_EQ(MsiDatabaseCommit(a), ERROR_SUCCESS);
    ASSERT_EQ(MsiDatabaseWriteRows(b, tables), ERROR_SUCCESS);
    for (const char* t : {"File", "FeatureComponents", "Numbers"}) {
      SCOPED_TRACE(t);
      EXPECT_EQ(TableRows(b, t), TableRows(a, t));
      // The two letters pick out FeatureComponents: 600 files make 200 components with two rows
      // each, 400 in all.
      EXPECT_EQ(TableRows(b, t).size(), t[0] == 'F' && t[1] == 'e' ? 400u : 600u);
    }
    // A query that names a key finds its row.
    EXPECT_EQ(Rows(b, "SELECT `FileName` FROM `File` WHERE `File` = 'f7919'"),
              std::vector<std::string>{"file7919.txt|caf\xe9 7919"});
  }
  ExpectSound("bulk.msi");
  EXPECT_EQ(Dump("bulk.msi"), Dump("libmsi.msi"));
  // Table streams hold references into the string pool, so they can be equal only if both ways
  // also number the strings alike. This is stricter than the comparison of rows above.
  StoredTables a = Stored("libmsi.msi"), b = Stored("bulk.msi");
  for (const char* t : {"File", "FeatureComponents", "Numbers", "_Tables", "_Columns", "_StringData"})
    EXPECT_TRUE(a.streams[t] == b.streams[t]) << t;
}

TEST_F(MsiBulkRowsTest, TheSameRowsGiveTheSameStreamsInTwoDatabases) {
  for (const char* name : {"one.msi", "two.msi"}) {
    Handle db;
    Create(name, db);
    // Two calls, so that the result of joining rows to existing ones is compared as well, not just
    // the first fill.
    ASSERT_EQ(MsiDatabaseWriteRows(db, SampleTables(0, 300)), ERROR_SUCCESS);
    ASSERT_EQ(MsiDatabaseWriteRows(db, SampleTables(300, 400)), ERROR_SUCCESS);
  }
  StoredTables one = Stored("one.msi"), two = Stored("two.msi");
  EXPECT_EQ(one.streams.size(), two.streams.size());
  EXPECT_TRUE(one.streams == two.streams);
  EXPECT_EQ(one.rows, two.rows);
}

TEST_F(MsiBulkRowsTest, RowsJoinOrReplaceTheRowsThereAndLibmsiGoesOnWithThem) {
  Handle db;
  Create("t.msi", db);
  auto first = SampleTables(0, 50), second = SampleTables(50, 120);
  // Not committed: the bulk call has to take these 50 rows along with its own 70, which gives the
  // 120 below.
  InsertThroughLibmsi(db, first);
  ASSERT_EQ(MsiDatabaseWriteRows(db, second), ERROR_SUCCESS);
  EXPECT_EQ(TableRows(db, "File").size(), 120u);

  // libmsi's own insert and delete on the handle, then a commit.
  InsertThroughLibmsi(db, SampleTables(120, 125));
  // Sequence is i + 1, so this removes rows 0 to 9 and leaves 115 of 125. FeatureComponents is
  // untouched: 42 numbers from 0 to 123 divide by 3, which makes 84 rows.
  ASSERT_EQ(Exec(db, "DELETE FROM `File` WHERE `Sequence` < 11"), ERROR_SUCCESS);
  ASSERT_EQ(MsiDatabaseCommit(db), ERROR_SUCCESS);
  // The old handle is closed before the reopen, so the counts that follow come from the file and
  // not from its memory.
  MsiCloseHandle(db.Release());
  ExpectSound("t.msi");
  ASSERT_EQ(MsiOpenDatabaseA(WinPath("t.msi").c_str(), MSIDBOPEN_TRANSACT, &db), ERROR_SUCCESS);
  EXPECT_EQ(TableRows(db, "File").size(), 115u);
  EXPECT_EQ(TableRows(db, "FeatureComponents").size(), 84u);
  EXPECT_EQ(Dump("t.msi")["File.idt"].size(), 115u + 3);

  // Replaced: only the new rows, and the texts only the old rows had are gone.
  // Values as an insert takes them: a number as a text, an integer as a text.
  MsiBulkTable replace{"File", true, {{"only", 40, "only.txt", "-1", MsiBulkValue(), MsiBulkValue(), 2, "3"}}};
  // The flag true drops the old rows of File only. Here 40 goes into a text column, and "-1" and
  // "3" into integer columns.
  ASSERT_EQ(MsiDatabaseWriteRows(db, {replace}), ERROR_SUCCESS);
  EXPECT_EQ(TableRows(db, "File"), std::vector<std::string>{"only|40|only.txt|-1|~|~|2|3"});
  EXPECT_EQ(TableRows(db, "Numbers").size(), 125u);
  // Closed without a commit: the replacement must already be in the file.
  MsiCloseHandle(db.Release());
  ExpectSound("t.msi");
  StoredTables s = Stored("t.msi");
  EXPECT_EQ(s.streams["_StringData"].find("file7919.txt"), std::string::npos);
  EXPECT_NE(s.streams["_StringData"].find("Comp39"), std::string::npos);  // FeatureComponents keeps it
  // One row and three header lines.
  EXPECT_EQ(Dump("t.msi")["File.idt"].size(), 4u);
}

TEST_F(MsiBulkRowsTest, EachModeOfTheHandleGoesOnWithTheNewFile) {
  // Created and not yet committed by hand.
  {
    Handle db;
    ASSERT_EQ(MsiOpenDatabaseA(WinPath("new.msi").c_str(), MSIDBOPEN_CREATE, &db), ERROR_SUCCESS);
    ASSERT_EQ(Exec(db, kSchema[1]), ERROR_SUCCESS);
    // The keys come in descending order on purpose; the call may not rely on sorted input.
    ASSERT_EQ(MsiDatabaseWriteRows(db, {{"FeatureComponents", false, {{"F", "C1"}, {"F", "C0"}}}}), ERROR_SUCCESS);
    InsertThroughLibmsi(db, {{"FeatureComponents", false, {{"A", "C9"}}}});
    ASSERT_EQ(MsiDatabaseCommit(db), ERROR_SUCCESS);
  }
  {
    Handle db;
    ASSERT_EQ(MsiOpenDatabaseA(WinPath("new.msi").c_str(), MSIDBOPEN_READONLY, &db), ERROR_SUCCESS);
    EXPECT_EQ(TableRows(db, "FeatureComponents"), (std::vector<std::string>{"A|C9", "F|C0", "F|C1"}));
  }
  // With an output file: the source stays as it is.
  const std::string source = KvxTest::ReadFile(HostPath("new.msi"));
  {
    Handle db;
    ASSERT_EQ(MsiOpenDatabaseA(WinPath("new.msi").c_str(), WinPath("out.msi").c_str(), &db), ERROR_SUCCESS);
    ASSERT_EQ(MsiDatabaseWriteRows(db, {{"FeatureComponents", false, {{"G", "C2"}}}}), ERROR_SUCCESS);
    InsertThroughLibmsi(db, {{"FeatureComponents", false, {{"H", "C3"}}}});
    // Three rows from the source, one written in bulk and one inserted by libmsi.
    EXPECT_EQ(TableRows(db, "FeatureComponents").size(), 5u);
    ASSERT_EQ(MsiDatabaseCommit(db), ERROR_SUCCESS);
  }
  // Whole bytes are compared here, not just streams, because nothing may write to the source at
  // all.
  EXPECT_TRUE(KvxTest::ReadFile(HostPath("new.msi")) == source);
  {
    Handle db;
    ASSERT_EQ(MsiOpenDatabaseA(WinPath("out.msi").c_str(), MSIDBOPEN_READONLY, &db), ERROR_SUCCESS);
    EXPECT_EQ(TableRows(db, "FeatureComponents").size(), 5u);
  }
  ExpectSound("out.msi");
  // Opened for direct writes: the new file is there while the handle is.
  {
    Handle db;
    ASSERT_EQ(MsiOpenDatabaseA(WinPath("out.msi").c_str(), MSIDBOPEN_DIRECT, &db), ERROR_SUCCESS);
    ASSERT_EQ(MsiDatabaseWriteRows(db, {{"FeatureComponents", false, {{"I", "C4"}}}}), ERROR_SUCCESS);
    // Checked while db is still open: with direct writes the rows don't wait for a commit or for
    // the handle's end. The second handle below reads the same file at the same time and must also
    // find 5 + 1 rows.
    ExpectSound("out.msi");
    Handle other;
    ASSERT_EQ(MsiOpenDatabaseA(WinPath("out.msi").c_str(), MSIDBOPEN_READONLY, &other), ERROR_SUCCESS);
    EXPECT_EQ(TableRows(other, "FeatureComponents").size(), 6u);
    EXPECT_EQ(TableRows(db, "FeatureComponents").size(), 6u);
    // Nothing is pending any more, but a commit must still work on the handle after its file was
    // replaced.
    ASSERT_EQ(MsiDatabaseCommit(db), ERROR_SUCCESS);
  }
  ExpectSound("out.msi");
  Handle db;
  ASSERT_EQ(MsiOpenDatabaseA(WinPath("out.msi").c_str(), MSIDBOPEN_READONLY, &db), ERROR_SUCCESS);
  EXPECT_EQ(TableRows(db, "FeatureComponents").size(), 6u);
}

TEST_F(MsiBulkRowsTest, RefusalsLeaveTheFileAsItWasAndTheHandleUsable) {
  Handle db;
  Create("t.msi", db);
  ASSERT_EQ(MsiDatabaseWriteRows(db, SampleTables(0, 10)), ERROR_SUCCESS);
  ASSERT_EQ(MsiDatabaseCommit(db), ERROR_SUCCESS);
  // libmsi's commits, one of which each call makes, write the same streams
  // in a container whose bytes differ from commit to commit.
  const StoredTables before = Stored("t.msi");
  const std::vector<MsiBulkValue> good = {"new", "Comp", "new.txt", 1, MsiBulkValue(), MsiBulkValue(), 2, 3};
  // Changes one field of a valid row, so each case fails for that field alone. The captured row
  // itself stays as it is.
  auto with = [&](size_t field, MsiBulkValue v) {
    auto row = good;
    row[field] = std::move(v);
    return row;
  };
  struct Case {
    const char* what;
    std::vector<MsiBulkTable> tables;
    UINT code;
    const char* why;  // part of the last-error record's reason
  };
  // f7919 is the key of sample row 1, so it is already in File. -32768 would fit a signed 16-bit
  // integer, but a 2-byte column stores values shifted by 32768, where 0 means null. The long text
  // is one byte over the limit of 131071. Two equal File rows are expected to give "row 1" in one
  // case and "row 2" in another, so the reason names both.
  const std::vector<Case> cases = {
      {"a key the table has", {{"File", false, {good, with(0, "f7919")}}}, ERROR_FUNCTION_FAILED, "already"},
      {"a key given twice", {{"File", false, {good, good}}}, ERROR_FUNCTION_FAILED, "row 1"},
      {"two keys equal in a table of two",
       {{"FeatureComponents", false, {{"A", "B"}, {"A", "B"}}}},
       ERROR_FUNCTION_FAILED,
       "row 1"},
      {"null in a required column", {{"File", false, {with(2, MsiBulkValue())}}}, ERROR_FUNCTION_FAILED, "FileName"},
      {"an empty text in a required column", {{"File", false, {with(2, "")}}}, ERROR_FUNCTION_FAILED, "FileName"},
      {"a text that is no number in an integer column",
       {{"File", false, {with(3, "12x")}}},
       ERROR_FUNCTION_FAILED,
       "FileSize"},
      {"a 2-byte integer out of range", {{"File", false, {with(7, 40000)}}}, ERROR_FUNCTION_FAILED, "Sequence"},
      {"a 2-byte integer out of range as a text",
       {{"File", false, {with(7, "-32768")}}},
       ERROR_FUNCTION_FAILED,
       "Sequence"},
      {"too few values", {{"File", false, {{"x", "y"}}}}, ERROR_FUNCTION_FAILED, "2 values"},
      {"too many values", {{"FeatureComponents", false, {{"x", "y", "z"}}}}, ERROR_FUNCTION_FAILED, "3 values"},
      {"a text too long", {{"File", false, {with(4, std::string(131072, 'v'))}}}, ERROR_FUNCTION_FAILED, "131071"},
      {"an unknown table", {{"Nothing", false, {{"x"}}}}, ERROR_INVALID_TABLE, "no such table"},
      {"a table with a stream column", {{"Binary", false, {{"x", MsiBulkValue()}}}}, ERROR_INVALID_TABLE, "stream"},
      {"a catalog", {{"_Tables", false, {{"x"}}}}, ERROR_INVALID_TABLE, "no such table"},
      {"a good table, then a bad one",
       {{"Numbers", true, {}}, {"File", false, {good, good}}},
       ERROR_FUNCTION_FAILED,
       "row 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string why;
    EXPECT_EQ(MsiDatabaseWriteRows(db, c.tables), c.code);
    EXPECT_EQ(LastError(&why), MSIERR_UPDATE_FAILED);
    EXPECT_NE(why.find(c.why), std::string::npos) << why;
    // Nothing of a refused call may remain, neither in the file nor in the handle. The last case
    // shows why Numbers is counted too: its first table would empty Numbers if tables were applied
    // one by one before all were checked.
    EXPECT_TRUE(Stored("t.msi").streams == before.streams);
    EXPECT_EQ(TableRows(db, "File").size(), 10u);
    EXPECT_EQ(TableRows(db, "Numbers").size(), 10u);
  }
  {
    Handle view;
    // An open view alone is enough for the refusal, even though it was never executed.
    ASSERT_EQ(MsiDatabaseOpenViewA(db, "SELECT * FROM `File`", &view), ERROR_SUCCESS);
    EXPECT_EQ(MsiDatabaseWriteRows(db, {{"File", false, {good}}}), static_cast<UINT>(ERROR_INVALID_HANDLE_STATE));
    Handle summary;
    // The view is closed first, so the next refusal can come only from the summary information
    // handle.
    MsiCloseHandle(view.Release());
    ASSERT_EQ(MsiGetSummaryInformationA(db, nullptr, 0, &summary), ERROR_SUCCESS);
    EXPECT_EQ(MsiDatabaseWriteRows(db, {{"File", false, {good}}}), static_cast<UINT>(ERROR_INVALID_HANDLE_STATE));
  }
  EXPECT_TRUE(Stored("t.msi").streams == before.streams);
  // The same row that was refused twice goes in once both handles are closed.
  ASSERT_EQ(MsiDatabaseWriteRows(db, {{"File", false, {good}}}), ERROR_SUCCESS);
  EXPECT_EQ(TableRows(db, "File").size(), 11u);
  MsiCloseHandle(db.Release());

  const std::string after = KvxTest::ReadFile(HostPath("t.msi"));
  ASSERT_EQ(MsiOpenDatabaseA(WinPath("t.msi").c_str(), MSIDBOPEN_READONLY, &db), ERROR_SUCCESS);
  // A key that the table lacks, so that only the read-only mode can be the reason. No commit
  // happens in this mode, so the file can be compared byte for byte.
  EXPECT_EQ(MsiDatabaseWriteRows(db, {{"File", false, {with(0, "other")}}}), static_cast<UINT>(ERROR_ACCESS_DENIED));
  MsiCloseHandle(db.Release());
  EXPECT_TRUE(KvxTest::ReadFile(HostPath("t.msi")) == after);
}

TEST_F(MsiBulkRowsTest, ATemporaryTableIsRefused) {
  Handle db;
  Create("t.msi", db);
  // HOLD keeps the temporary table alive after the statement that creates it is closed; without it
  // there would be no table left to refuse.
  ASSERT_EQ(Exec(db, "CREATE TABLE `Tmp` (`K` CHAR(10) TEMPORARY PRIMARY KEY `K`) HOLD"), ERROR_SUCCESS);
  std::string why;
  EXPECT_EQ(MsiDatabaseWriteRows(db, {{"Tmp", false, {{"x"}}}}), static_cast<UINT>(ERROR_INVALID_TABLE));
  EXPECT_EQ(LastError(&why), MSIERR_UPDATE_FAILED);
  EXPECT_EQ(why, "the table is temporary");
  // The refusal leaves the table in place and empty.
  EXPECT_EQ(Rows(db, "SELECT * FROM `Tmp`"), std::vector<std::string>{});
}

TEST_F(MsiBulkRowsTest, MoreThan65535StringsTakeThreeByteReferences) {
  Handle db;
  Create("t.msi", db);
  MsiBulkTable numbers{"Numbers", false, {}};
  // Each row adds a text of its own, so 70000 strings exceed what a 2-byte reference can number.
  for (int i = 0; i < 70000; ++i) numbers.rows.push_back({i, i % 3, "text " + std::to_string(i)});
  // File is written in the same call, so a table with few rows must use the wider references as
  // well.
  ASSERT_EQ(MsiDatabaseWriteRows(db, {numbers, SampleTables(0, 30)[0]}), ERROR_SUCCESS);
  EXPECT_EQ(Stored("t.msi").refBytes, 3u);
  EXPECT_EQ(Rows(db, "SELECT `Text` FROM `Numbers` WHERE `Id` = 69999"), std::vector<std::string>{"text 69999"});
  EXPECT_EQ(TableRows(db, "File").size(), 30u);
  // libmsi adds to it and writes it back.
  InsertThroughLibmsi(db, {{"Numbers", false, {{-1, 0, "last"}}}});
  // libmsi now has to write all tables back with 3-byte references, including the row with the
  // negative key just added.
  ASSERT_EQ(MsiDatabaseCommit(db), ERROR_SUCCESS);
  MsiCloseHandle(db.Release());
  ExpectSound("t.msi");
  auto dump = Dump("t.msi");
  EXPECT_EQ(dump["Numbers.idt"].size(), 70001u + 3);
  EXPECT_EQ(dump["File.idt"].size(), 30u + 3);
  // Read again from the file libmsi wrote: a reference of the wrong width would give another text
  // or none.
  ASSERT_EQ(MsiOpenDatabaseA(WinPath("t.msi").c_str(), MSIDBOPEN_READONLY, &db), ERROR_SUCCESS);
  EXPECT_EQ(Rows(db, "SELECT `Text` FROM `Numbers` WHERE `Id` = 12345"), std::vector<std::string>{"text 12345"});
}

// A full disk at several sizes: the call fails with ERROR_DISK_FULL and the
// old file stays whole (as the call's commit left it: the same streams), or
// it succeeds with every row; nothing is left beside the file.
TEST_F(MsiBulkRowsTest, AFullDiskLeavesTheOldFile) {
  // Sizes grow until the write fits. Both outcomes have to occur, or the range of sizes no longer
  // tests anything useful.
  bool failed = false, succeeded = false;
  for (size_t kib = 96; kib <= 640 && !succeeded; kib += 16) {
    SCOPED_TRACE(kib);
    KvxTest::SmallDisk disk(dir_ / ("disk" + std::to_string(kib)), kib * 1024);
    // Where no small disk can be mounted, the test is skipped instead of failing.
    if (!disk.Mounted()) GTEST_SKIP() << disk.Why();
    std::string path = HostToWindows(disk / "t.msi");
    Handle db;
    ASSERT_EQ(MsiOpenDatabaseA(path.c_str(), MSIDBOPEN_CREATE, &db), ERROR_SUCCESS);
    for (const char* sql : kSchema) ASSERT_EQ(Exec(db, sql), ERROR_SUCCESS);
    // Even the smallest disk must hold the schema and these 100 rows; the lower bound of the loop
    // depends on that.
    ASSERT_EQ(MsiDatabaseWriteRows(db, SampleTables(0, 100)), ERROR_SUCCESS);
    // Taken after the first write, as the state that a failed second write must leave.
    const StoredTables before = StoredAt(disk / "t.msi");
    UINT r = MsiDatabaseWriteRows(db, SampleTables(100, 1500));
    if (r == ERROR_SUCCESS) {
      succeeded = true;
      EXPECT_EQ(TableRows(db, "File").size(), 1500u);
    } else {
      failed = true;
      EXPECT_EQ(r, static_cast<UINT>(ERROR_DISK_FULL));
      EXPECT_EQ(LastError(), MSIERR_SAVE_DATABASE);
      EXPECT_TRUE(StoredAt(disk / "t.msi").streams == before.streams);
      // The handle must go on with the old rows too, not with the ones that found no room.
      EXPECT_EQ(TableRows(db, "File").size(), 100u);
    }
    MsiCloseHandle(db.Release());
    // With the handle closed, a leftover temporary file would show up as a second name.
    EXPECT_EQ(disk.Names(), std::vector<std::string>{"t.msi"});
    ASSERT_EQ(MsiOpenDatabaseA(path.c_str(), MSIDBOPEN_READONLY, &db), ERROR_SUCCESS);
    // A nonzero r is the failure, so the reopened file has to hold either all 1500 rows or just
    // the first 100, never a part of the second write.
    EXPECT_EQ(TableRows(db, "File").size(), r ? 100u : 1500u);
  }
  EXPECT_TRUE(failed);
  EXPECT_TRUE(succeeded);
}

}  // namespace
