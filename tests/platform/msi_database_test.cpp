// The installer functions on real databases, checked with msitools.
#include <algorithm>
#include <cstdlib>
#include <functional>

#include "platform/CodePage.h"
#include "platform/DatabaseCheck.h"
#include "platform/Handles.h"
#include "tests/platform/msi_support.h"

using namespace MsiTest;
using namespace Win;

namespace {

// Every test starts from a committed, still open t.msi whose table T has no rows. Fields are
// written as strings: "~" stands for null and "#5" for the integer 5, while plain text stays text.
// Rows come back as one string each, with the fields joined by "|" and null shown as "~" again.
// WinPath names a file for the installer functions and HostPath names the same file for host tools
// and file helpers.
class MsiDatabaseTest : public Scratch {
 protected:
  // A new database with the table T (K key text, V text, N short integer).
  void SetUp() override {
    ASSERT_EQ(MsiOpenDatabaseA(WinPath("t.msi").c_str(), MSIDBOPEN_CREATE, &db_), ERROR_SUCCESS);
    // K is the only column that cannot be null, so tests may leave V or N empty. CHAR(0) puts no
    // width on V, which the test of very long texts depends on.
    ASSERT_EQ(Exec(db_, "CREATE TABLE `T` (`K` CHAR(72) NOT NULL, `V` CHAR(0), `N` SHORT PRIMARY KEY `K`)"),
              ERROR_SUCCESS);
    // Without this commit a test that closes db_ and reopens the file would not find T at all, and
    // an empty result there would prove nothing about its rows.
    ASSERT_EQ(MsiDatabaseCommit(db_), ERROR_SUCCESS);
  }

  // Runs the whole sequence of open, execute and modify on a fresh view and returns the first code
  // that is not ERROR_SUCCESS. Nothing is fetched, so the view has no current row and the record
  // alone must name the row through its key fields. The fields follow the column order of the
  // query: with the default query that is K, V, N.
  UINT Modify(MSIMODIFY mode, const std::vector<std::string>& fields, const char* query = "SELECT * FROM `T`") {
    Handle view, rec(MakeRecord(fields));
    UINT r = MsiDatabaseOpenViewA(db_, query, &view);
    if (r) return r;
    if ((r = MsiViewExecute(view, 0))) return r;
    return MsiViewModify(view, mode, rec);
  }

  // Field 1 of the thread's last-error record (0 when there is none).
  int LastErrorNumber() {
    // Reading the record also uses it up, and a later installer call clears it, so call this once
    // and directly after the call that failed.
    Handle e(MsiGetLastErrorRecord());
    return e ? MsiRecordGetInteger(e, 1) : 0;
  }

  // The rows in key order (a table keeps its rows in the order they came).
  std::vector<std::string> All() {
    std::vector<std::string> rows = Rows(db_, "SELECT `K`, `V`, `N` FROM `T`");
    std::sort(rows.begin(), rows.end());
    return rows;
  }

  // Tests that need the file closed pass db_.Release() to MsiCloseHandle, so that db_ no longer
  // owns the closed handle. Some then open the file again into db_, which lets All() and Modify()
  // work on the reopened database.
  Handle db_;
};

using Lines = std::vector<std::string>;

TEST_F(MsiDatabaseTest, InsertedRowsAreThereAfterCommitAndReopenAndMsiinfoReadsThem) {
  // b goes in before a on purpose: the reopened table must give the rows in this order, which is
  // why the check below uses Rows() and not the sorting All().
  ASSERT_EQ(Modify(MSIMODIFY_INSERT, {"b", "two", "#2"}), ERROR_SUCCESS);
  ASSERT_EQ(Modify(MSIMODIFY_INSERT, {"a", "~", "#1"}), ERROR_SUCCESS);
  ASSERT_EQ(MsiDatabaseCommit(db_), ERROR_SUCCESS);
  MsiCloseHandle(db_.Release());

  Handle db;
  ASSERT_EQ(MsiOpenDatabaseA(WinPath("t.msi").c_str(), MSIDBOPEN_READONLY, &db), ERROR_SUCCESS);
  EXPECT_EQ(Rows(db, "SELECT `K`, `V`, `N` FROM `T`"), (Lines{"b|two|2", "a|~|1"}));
  // The export starts with the column names, the column types, and the table name with its key. A
  // capital letter in a type means the column may be null, so K is s72 but V is S0. The null V of
  // row a is the empty field between two tabs.
  EXPECT_EQ(Export(HostPath("t.msi"), "T"), "K\tV\tN\r\ns72\tS0\tI2\r\nT\tK\r\nb\ttwo\t2\r\na\t\t1\r\n");
}

TEST_F(MsiDatabaseTest, ChangesWithoutCommitAreGone) {
  ASSERT_EQ(Modify(MSIMODIFY_INSERT, {"a", "x", "#1"}), ERROR_SUCCESS);
  // Closing the handle drops the insert. T itself was committed in SetUp, so the query after the
  // reopen succeeds and finds no rows.
  MsiCloseHandle(db_.Release());
  Handle db;
  ASSERT_EQ(MsiOpenDatabaseA(WinPath("t.msi").c_str(), MSIDBOPEN_TRANSACT, &db), ERROR_SUCCESS);
  EXPECT_EQ(Rows(db, "SELECT `K` FROM `T`"), Lines{});
}

TEST_F(MsiDatabaseTest, ModifyModesWorkFromThePrimaryKeys) {
  ASSERT_EQ(Modify(MSIMODIFY_INSERT, {"a", "x", "#1"}), ERROR_SUCCESS);
  // A second row with the same key is refused and leaves the first as it was.
  EXPECT_EQ(Modify(MSIMODIFY_INSERT, {"a", "y", "#2"}), ERROR_FUNCTION_FAILED);
  // The error number is read before All(), whose own installer calls would clear the record.
  EXPECT_EQ(LastErrorNumber(), MSIERR_UPDATE_FAILED);
  EXPECT_EQ(All(), (Lines{"a|x|1"}));

  // UPDATE needs a row with the same key: a becomes u and 3, while zz is refused and not added.
  EXPECT_EQ(Modify(MSIMODIFY_UPDATE, {"a", "u", "#3"}), ERROR_SUCCESS);
  EXPECT_EQ(Modify(MSIMODIFY_UPDATE, {"zz", "u", "#3"}), ERROR_FUNCTION_FAILED);
  EXPECT_EQ(All(), (Lines{"a|u|3"}));

  // ASSIGN takes both cases: a exists and is overwritten, here with a null V, and b does not exist
  // and is added.
  EXPECT_EQ(Modify(MSIMODIFY_ASSIGN, {"a", "~", "#4"}), ERROR_SUCCESS);
  EXPECT_EQ(Modify(MSIMODIFY_ASSIGN, {"b", "new", "#5"}), ERROR_SUCCESS);
  EXPECT_EQ(All(), (Lines{"a|~|4", "b|new|5"}));

  // Without a fetched row REPLACE acts like ASSIGN: b is overwritten and c is added.
  EXPECT_EQ(Modify(MSIMODIFY_REPLACE, {"b", "r", "#6"}), ERROR_SUCCESS);
  EXPECT_EQ(Modify(MSIMODIFY_REPLACE, {"c", "r", "#7"}), ERROR_SUCCESS);
  EXPECT_EQ(All(), (Lines{"a|~|4", "b|r|6", "c|r|7"}));

  // MERGE never overwrites. A record equal to the stored row c succeeds without a change, the same
  // key with another V is refused, and the unknown key d is added.
  EXPECT_EQ(Modify(MSIMODIFY_MERGE, {"c", "r", "#7"}), ERROR_SUCCESS);
  EXPECT_EQ(Modify(MSIMODIFY_MERGE, {"c", "other", "#7"}), ERROR_FUNCTION_FAILED);
  EXPECT_EQ(Modify(MSIMODIFY_MERGE, {"d", "m", "#8"}), ERROR_SUCCESS);

  // One field is enough although the view has three columns, because deletion looks only at the
  // key. The second call finds no b any more and fails.
  EXPECT_EQ(Modify(MSIMODIFY_DELETE, {"b"}), ERROR_SUCCESS);
  EXPECT_EQ(Modify(MSIMODIFY_DELETE, {"b"}), ERROR_FUNCTION_FAILED);
  EXPECT_EQ(All(), (Lines{"a|~|4", "c|r|7", "d|m|8"}));

  // A view of some columns changes only those.
  EXPECT_EQ(Modify(MSIMODIFY_UPDATE, {"a", "only v"}, "SELECT `K`, `V` FROM `T`"), ERROR_SUCCESS);
  // N was not in the view and keeps the 4 that the ASSIGN above gave it.
  EXPECT_EQ(All()[0], "a|only v|4");
}

// Views of one query text share what they know of the table until the
// table is dropped and created again with other columns and keys.
TEST_F(MsiDatabaseTest, ARecreatedTableIsSeenWithItsNewColumnsAndKeys) {
  // These two calls use the same query text as the ones after the table is recreated, so knowledge
  // of the old columns is in place before DROP TABLE and would show up below if it were kept.
  ASSERT_EQ(Modify(MSIMODIFY_INSERT, {"a", "x", "#1"}), ERROR_SUCCESS);
  ASSERT_EQ(Modify(MSIMODIFY_ASSIGN, {"a", "y", "#2"}), ERROR_SUCCESS);
  ASSERT_EQ(Exec(db_, "DROP TABLE `T`"), ERROR_SUCCESS);
  // Now "SELECT *" gives N first and K second, and both form the key. With the old layout the
  // first field would still be taken as the text K, and {"#1", "b"} would collide with {"#1",
  // "a"}.
  ASSERT_EQ(Exec(db_, "CREATE TABLE `T` (`N` SHORT NOT NULL, `K` CHAR(72) NOT NULL PRIMARY KEY `N`, `K`)"),
            ERROR_SUCCESS);
  EXPECT_EQ(Modify(MSIMODIFY_INSERT, {"#1", "a"}), ERROR_SUCCESS);
  EXPECT_EQ(Modify(MSIMODIFY_INSERT, {"#1", "b"}), ERROR_SUCCESS);   // another key: (N, K)
  EXPECT_EQ(Modify(MSIMODIFY_INSERT, {"#1", "a"}), ERROR_FUNCTION_FAILED);
  EXPECT_EQ(Modify(MSIMODIFY_INSERT, {"a", "c"}), ERROR_FUNCTION_FAILED);  // N takes an integer
  EXPECT_EQ(Rows(db_, "SELECT `N`, `K` FROM `T`"), (Lines{"1|a", "1|b"}));
}

TEST_F(MsiDatabaseTest, ReplaceOfAFetchedRecordWithAChangedKeyMovesTheRow) {
  ASSERT_EQ(Modify(MSIMODIFY_INSERT, {"a", "x", "#1"}), ERROR_SUCCESS);
  ASSERT_EQ(Modify(MSIMODIFY_INSERT, {"c", "z", "#3"}), ERROR_SUCCESS);
  Handle view, rec;
  ASSERT_EQ(MsiDatabaseOpenViewA(db_, "SELECT * FROM `T` WHERE `K` = 'a'", &view), ERROR_SUCCESS);
  ASSERT_EQ(MsiViewExecute(view, 0), ERROR_SUCCESS);
  ASSERT_EQ(MsiViewFetch(view, &rec), ERROR_SUCCESS);
  // This changes only the record. The view still stands on the fetched row a, and that is how the
  // calls below can tell the old key from the new one.
  MsiRecordSetStringA(rec, 1, "c");
  EXPECT_EQ(MsiViewModify(view, MSIMODIFY_REPLACE, rec), ERROR_FUNCTION_FAILED);  // c is taken
  EXPECT_EQ(MsiViewModify(view, MSIMODIFY_UPDATE, rec), ERROR_FUNCTION_FAILED);   // keys do not change
  MsiRecordSetStringA(rec, 1, "b");
  // Both refusals left row a in place, so the move can still happen: a disappears and its values x
  // and 1 turn up under b.
  EXPECT_EQ(MsiViewModify(view, MSIMODIFY_REPLACE, rec), ERROR_SUCCESS);
  EXPECT_EQ(All(), (Lines{"b|x|1", "c|z|3"}));
}

TEST_F(MsiDatabaseTest, RefusedValuesLeaveTheTableAsItWas) {
  struct Case {
    std::vector<std::string> fields;
    UINT result;
    const char* row;  // the row K = 'k' afterwards, or null when there is none
  };
  const Case cases[] = {
      {{"k", "v", "12"}, ERROR_SUCCESS, "k|v|12"},  // a number as text goes into an integer column
      {{"k", "#5", "#1"}, ERROR_SUCCESS, "k|5|1"},  // an integer into a text column
      {{"k", "v", "abc"}, ERROR_FUNCTION_FAILED, nullptr},
      {{"k", "v", "#40000"}, ERROR_FUNCTION_FAILED, nullptr},  // beyond a short
      {{"~", "v", "#1"}, ERROR_FUNCTION_FAILED, nullptr},      // null key
  };
  for (const Case& c : cases) {
    // The trace reads fields 0 to 2, so a new case needs at least three fields.
    SCOPED_TRACE(c.fields[0] + "," + c.fields[1] + "," + c.fields[2]);
    EXPECT_EQ(Modify(MSIMODIFY_INSERT, c.fields), c.result);
    Lines rows = All();
    if (c.row)
      EXPECT_EQ(rows, Lines{c.row});
    else
      EXPECT_EQ(rows, Lines{});
    // The cases share the key k. If an accepted row stayed, the next case would fail as a
    // duplicate and not for the value it is about.
    ASSERT_EQ(Exec(db_, "DELETE FROM `T`"), ERROR_SUCCESS);
  }
}

TEST_F(MsiDatabaseTest, ViewsThatCannotChangeTheirTableRefuse) {
  EXPECT_EQ(Modify(MSIMODIFY_INSERT, {"a"}, "SELECT `V` FROM `T`"), ERROR_FUNCTION_FAILED);  // no key column
  // The view does hold T's key column, but it joins two tables, and that alone makes it refuse
  // changes.
  EXPECT_EQ(Modify(MSIMODIFY_INSERT, {"a", "b"}, "SELECT `K`, `Name` FROM `T`, `_Tables`"), ERROR_FUNCTION_FAILED);
  EXPECT_EQ(All(), Lines{});
}

TEST_F(MsiDatabaseTest, BadQueriesGiveTheInstallerCodeAndAnErrorRecord) {
  Handle view;
  EXPECT_EQ(MsiDatabaseOpenViewA(db_, "SELECT * FROM `Nope`", &view), ERROR_BAD_QUERY_SYNTAX);
  EXPECT_EQ(view, 0u);
  {
    Handle e(MsiGetLastErrorRecord());
    ASSERT_NE(e, 0u);
    // Field 1 is the error number, followed by the database path, the table that was not found and
    // the whole query. The path is the one the database was opened with.
    EXPECT_EQ(FormatRecord(e), "1: 2228 2: " + WinPath("t.msi") + " 3: Nope 4: SELECT * FROM `Nope` ");
    EXPECT_EQ(MsiGetLastErrorRecord(), 0u);  // handed out once
  }
  EXPECT_EQ(MsiDatabaseOpenViewA(db_, "SELEC * FROM `T`", &view), ERROR_BAD_QUERY_SYNTAX);
  EXPECT_EQ(LastErrorNumber(), MSIERR_BAD_QUERY);

  // The next call clears the record of an earlier failure.
  EXPECT_EQ(MsiDatabaseOpenViewA(db_, "SELEC * FROM `T`", &view), ERROR_BAD_QUERY_SYNTAX);
  // Neither this call nor the next one fails, yet the record of the bad query is gone afterwards.
  // A field that was never set reads as MSI_NULL_INTEGER, which is a value and not an error.
  Handle rec(MsiCreateRecord(1));
  EXPECT_EQ(MsiRecordGetInteger(rec, 1), MSI_NULL_INTEGER);
  EXPECT_EQ(MsiGetLastErrorRecord(), 0u);
}

TEST_F(MsiDatabaseTest, FetchEndsWithNoMoreItemsAndRecordsOutliveTheirView) {
  ASSERT_EQ(Modify(MSIMODIFY_INSERT, {"a", "x", "#1"}), ERROR_SUCCESS);
  Handle view, rec, none;
  ASSERT_EQ(MsiDatabaseOpenViewA(db_, "SELECT `K`, `N` FROM `T` WHERE `K` = ?", &view), ERROR_SUCCESS);
  EXPECT_EQ(MsiViewFetch(view, &rec), ERROR_FUNCTION_FAILED);  // not executed
  // The record fills the ? of the query in order, so the view selects the single row a. The first
  // fetch returns it and the second finds the end.
  Handle params(MakeRecord({"a"}));
  ASSERT_EQ(MsiViewExecute(view, params), ERROR_SUCCESS);
  ASSERT_EQ(MsiViewFetch(view, &rec), ERROR_SUCCESS);
  EXPECT_EQ(MsiViewFetch(view, &none), ERROR_NO_MORE_ITEMS);
  EXPECT_EQ(none, 0u);
  // View and database are both closed before the record is read, so the record has to hold its
  // values itself and not look them up in the table.
  MsiCloseHandle(view.Release());
  MsiCloseHandle(db_.Release());
  EXPECT_EQ(GetString(rec, 1), "a");
  EXPECT_EQ(MsiRecordGetInteger(rec, 2), 1);
  // An integer field reports the size of an int, although the column N is a SHORT.
  EXPECT_EQ(MsiRecordDataSize(rec, 2), sizeof(int));
}

TEST_F(MsiDatabaseTest, HandlesAreCheckedAndShareTheProcessTable) {
  Handle view;
  EXPECT_EQ(MsiDatabaseOpenViewA(0xdead0, "SELECT * FROM `T`", &view), ERROR_INVALID_HANDLE);
  Handle rec(MsiCreateRecord(2));
  EXPECT_EQ(MsiDatabaseOpenViewA(rec, "SELECT * FROM `T`", &view), ERROR_INVALID_HANDLE);  // wrong kind
  // A field count has no room for an error code, so a handle of the wrong kind gives -1, the
  // largest UINT.
  EXPECT_EQ(MsiRecordGetFieldCount(db_), static_cast<UINT>(-1));
  // An MSIHANDLE is a number narrower than a pointer on 64-bit builds, so it is widened through
  // uintptr_t before it becomes a HANDLE. Finding it this way shows that installer handles live in
  // the same table as the other handles of the process.
  EXPECT_NE(LookupHandle(reinterpret_cast<HANDLE>(static_cast<uintptr_t>(static_cast<MSIHANDLE>(rec)))), nullptr);
  EXPECT_EQ(MsiCloseHandle(0xdead0), ERROR_INVALID_HANDLE);
  // More fields than a record may have give the null handle, as there is no status to return.
  EXPECT_EQ(MsiCreateRecord(70000), 0u);
}

TEST_F(MsiDatabaseTest, RecordTextFollowsTheBufferRules) {
  Handle rec(MakeRecord({"hello", "~", "#-7"}));
  char buf[8] = "zzzzzzz";
  // On the way in, size counts the buffer with its terminating zero; on the way out it is the text
  // length without it. For "hello" a size of 5 leaves room for four characters, giving "hell" and
  // ERROR_MORE_DATA, and 6 is the smallest that succeeds. The result is 5 each time, so a caller
  // must add one before allocating.
  DWORD size = 0;
  EXPECT_EQ(MsiRecordGetStringA(rec, 1, buf, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 5u);
  EXPECT_EQ(buf[0], 'z');  // a buffer of size 0 is not written
  size = 5;
  EXPECT_EQ(MsiRecordGetStringA(rec, 1, buf, &size), ERROR_MORE_DATA);
  EXPECT_STREQ(buf, "hell");
  size = 6;
  EXPECT_EQ(MsiRecordGetStringA(rec, 1, buf, &size), ERROR_SUCCESS);
  EXPECT_STREQ(buf, "hello");
  EXPECT_EQ(size, 5u);
  size = 0;
  // With no buffer the call is a question about the length and succeeds, unlike the size 0 with a
  // buffer above.
  EXPECT_EQ(MsiRecordGetStringA(rec, 1, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, 5u);
  EXPECT_EQ(GetString(rec, 2), "");    // null
  EXPECT_EQ(GetString(rec, 3), "-7");  // an integer as text
  EXPECT_EQ(GetString(rec, 9), "");    // beyond the count
  EXPECT_EQ(MsiRecordGetStringA(rec, 1, buf, nullptr), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(MsiRecordGetInteger(rec, 1), MSI_NULL_INTEGER);
  // The record has three fields. Reading past them gives an empty text, but writing past them is
  // an error.
  EXPECT_EQ(MsiRecordSetStringA(rec, 4, "x"), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(MsiRecordSetStringA(rec, 1, nullptr), ERROR_SUCCESS);
  EXPECT_TRUE(MsiRecordIsNull(rec, 1));
  // MSI_NULL_INTEGER cannot be stored as a number: setting it makes the field null.
  EXPECT_EQ(MsiRecordSetInteger(rec, 3, MSI_NULL_INTEGER), ERROR_SUCCESS);
  EXPECT_TRUE(MsiRecordIsNull(rec, 3));
}

TEST_F(MsiDatabaseTest, AnsiTextAboveAsciiRoundTrips) {
  // The byte strings below are meant as code page 1252, where \xe9 is é and \x80 is the euro sign.
  // Under another code page the expected UTF-8 would not match.
  ASSERT_EQ(GetACP(), 1252u);
  ASSERT_EQ(Modify(MSIMODIFY_INSERT, {"k\xe9", "caf\xe9 \x80", "#1"}), ERROR_SUCCESS);
  ASSERT_EQ(MsiDatabaseCommit(db_), ERROR_SUCCESS);
  EXPECT_EQ(All(), (Lines{"k\xe9|caf\xe9 \x80|1"}));
  // msiinfo writes UTF-8.
  EXPECT_NE(Export(HostPath("t.msi"), "T").find("k\xc3\xa9\tcaf\xc3\xa9 \xe2\x82\xac\t1"), std::string::npos);
  // A value bound as a parameter finds the row.
  Handle view, params(MakeRecord({"k\xe9"})), rec;
  ASSERT_EQ(MsiDatabaseOpenViewA(db_, "SELECT `V` FROM `T` WHERE `K` = ?", &view), ERROR_SUCCESS);
  ASSERT_EQ(MsiViewExecute(view, params), ERROR_SUCCESS);
  ASSERT_EQ(MsiViewFetch(view, &rec), ERROR_SUCCESS);
  EXPECT_EQ(GetString(rec, 1), "caf\xe9 \x80");
}

// libmsi faults on saving a string its code page lacks: such characters are
// stored as '?', whichever way the value comes in, and a query holding them
// is refused.
TEST_F(MsiDatabaseTest, TextTheCodePageLacksIsStoredAsQuestionMarks) {
  // Two empty lines and then a number with _ForceCodepage is the table file form that sets the
  // database's code page and brings no table. 932 has no é, ü or ï, while the caller's texts are
  // still read as 1252.
  KvxTest::WriteFile(HostPath("cp/cp.idt"), "\r\n\r\n932\t_ForceCodepage\r\n");
  ASSERT_EQ(MsiDatabaseImportA(db_, WinPath("cp").c_str(), "cp.idt"), ERROR_SUCCESS);
  ASSERT_EQ(Modify(MSIMODIFY_INSERT, {"k1", "caf\xe9 \x80", "#1"}), ERROR_SUCCESS);
  Handle params(MakeRecord({"k\xe9", "Z\xfcrich", "#2"}));
  ASSERT_EQ(Exec(db_, "INSERT INTO `T` (`K`, `V`, `N`) VALUES (?, ?, ?)", params), ERROR_SUCCESS);
  ASSERT_EQ(Modify(MSIMODIFY_UPDATE, {"k1", "na\xefve", "#3"}), ERROR_SUCCESS);
  // A literal is part of the query text, so the whole query is refused and no row k3 appears in
  // the final list.
  EXPECT_EQ(Exec(db_, "INSERT INTO `T` (`K`, `V`, `N`) VALUES ('k3', 'caf\xe9', 4)"), ERROR_BAD_QUERY_SYNTAX);
  EXPECT_EQ(LastErrorNumber(), MSIERR_BAD_QUERY);
  {
    Handle si;
    ASSERT_EQ(MsiGetSummaryInformationA(db_, nullptr, 5, &si), ERROR_SUCCESS);
    ASSERT_EQ(MsiSummaryInfoSetPropertyA(si, PID_TITLE, VT_LPSTR, 0, nullptr, "Titl\xe9"), ERROR_SUCCESS);
    ASSERT_EQ(MsiSummaryInfoPersist(si), ERROR_SUCCESS);
  }
  ASSERT_EQ(MsiDatabaseCommit(db_), ERROR_SUCCESS);
  MsiCloseHandle(db_.Release());
  ASSERT_EQ(MsiOpenDatabaseA(WinPath("t.msi").c_str(), MSIDBOPEN_READONLY, &db_), ERROR_SUCCESS);
  // k1 sorts before k? because the digit 1 comes before the question mark in ASCII. Keys are
  // replaced too, so two keys that differ only in lacking characters would become the same.
  EXPECT_EQ(All(), (Lines{"k1|na?ve|3", "k?|Z?rich|2"}));
  EXPECT_NE(Export(HostPath("t.msi"), "T").find("k?\tZ?rich\t2"), std::string::npos);
}

// libmsi cannot read back the string pool it writes with a text of 128 KiB
// or more. Such a text is refused on every way into a database, counted in
// the database's code page (here 1252: one byte for each \xe9, two in
// UTF-8), and the longest one that fits is kept whole.
TEST_F(MsiDatabaseTest, TextsLongerThanADatabaseKeepsAreRefusedOnEveryWayIn) {
  ASSERT_EQ(Modify(MSIMODIFY_INSERT, {"k", "short", "#1"}), ERROR_SUCCESS);
  using Write = std::function<UINT(const std::string&)>;
  // Each entry tries to put the text into V of row k and returns the installer's code, so one loop
  // can hold all of them to the same rules. A new way in needs only another entry here.
  const std::pair<const char*, Write> ways[] = {
      {"a bound value",
       [&](const std::string& v) {
         Handle params(MakeRecord({v}));
         return Exec(db_, "UPDATE `T` SET `V` = ? WHERE `K` = 'k'", params);
       }},
      {"an updated record", [&](const std::string& v) { return Modify(MSIMODIFY_UPDATE, {"k", v, "#1"}); }},
      {"an assigned record", [&](const std::string& v) { return Modify(MSIMODIFY_ASSIGN, {"k", v, "#1"}); }},
      {"an imported row",
       [&](const std::string& v) {
         // An import replaces the row k that T already has. A refused one must stop before that,
         // since the loop expects k|short|1 to be still there.
         KvxTest::WriteFile(HostPath("in/T.idt"), "K\tV\tN\r\ns72\tS0\tI2\r\nT\tK\r\nk\t" + v + "\t1\r\n");
         return MsiDatabaseImportA(db_, WinPath("in").c_str(), "T.idt");
       }},
      {"a text in the query",
       [&](const std::string& v) { return Exec(db_, "UPDATE `T` SET `V` = '" + v + "' WHERE `K` = 'k'"); }},
  };
  // 128 KiB is 131072 bytes, so 131071 is the last length that fits. In UTF-8 the longest text
  // would take 262142 bytes, so a check that counted UTF-8 would wrongly refuse it.
  const std::string longest(131071, '\xe9'), tooLong(131072, '\xe9');
  for (const auto& [what, write] : ways) {
    SCOPED_TRACE(what);
    EXPECT_EQ(write(tooLong), ERROR_INVALID_PARAMETER);
    // The record is taken before All() runs, because the calls made there would clear it.
    Handle e(MsiGetLastErrorRecord());
    std::string text = FormatRecord(e);
    EXPECT_NE(text.find("131072 bytes long"), std::string::npos) << text;
    EXPECT_NE(text.find("at most 131071 bytes"), std::string::npos) << text;
    EXPECT_EQ(All(), Lines{"k|short|1"});
    ASSERT_EQ(write(longest), ERROR_SUCCESS);
    EXPECT_EQ(All(), Lines{"k|" + longest + "|1"});
    // Back to the short text, so that the next way in starts from the same row and its refusal can
    // be told from a write.
    ASSERT_EQ(Modify(MSIMODIFY_UPDATE, {"k", "short", "#1"}), ERROR_SUCCESS);
  }
  // The longest text survives a commit and a reopen.
  ASSERT_EQ(Modify(MSIMODIFY_UPDATE, {"k", longest, "#1"}), ERROR_SUCCESS);
  ASSERT_EQ(MsiDatabaseCommit(db_), ERROR_SUCCESS);
  MsiCloseHandle(db_.Release());
  std::string problem;
  EXPECT_EQ(CheckDatabaseFile(HostPath("t.msi"), &problem), ERROR_SUCCESS) << problem;
  ASSERT_EQ(MsiOpenDatabaseA(WinPath("t.msi").c_str(), MSIDBOPEN_READONLY, &db_), ERROR_SUCCESS);
  EXPECT_EQ(All(), Lines{"k|" + longest + "|1"});
}

TEST_F(MsiDatabaseTest, ImportAndExportTableFiles) {
  // A table file has the column names, the column types, and the table name with its key columns
  // on its first three lines, then one line for each row. Prop does not exist yet, so the import
  // creates it.
  KvxTest::WriteFile(HostPath("in/Prop.idt"),
                     "Property\tValue\r\ns72\tl0\r\nProp\tProperty\r\nA\tone\r\nB\ttwo words\r\n");
  EXPECT_EQ(MsiDatabaseImportA(db_, WinPath("in").c_str(), "Prop.idt"), ERROR_SUCCESS);
  EXPECT_EQ(Rows(db_, "SELECT * FROM `Prop`"), (Lines{"A|one", "B|two words"}));
  EXPECT_EQ(MsiDatabaseImportA(db_, WinPath("in\\").c_str(), "Missing.idt"), ERROR_BAD_PATHNAME);
  // Malformed files are refused before they reach the database.
  const char* const malformed[] = {
      "",
      "garbage",
      "\r\n\r\n\r\n",
      "Property\tValue\r\ns72\tl0\r\n",
      "Property\tValue\r\ns72\r\nProp\tProperty\r\n",
      "Property\tValue\r\ns72\tl0\r\nProp\tProperty\r\nA\r\n",
      "Property\tValue\r\ns72\tl0\r\nProp\r\nA\tone\r\n",
  };
  // Among the texts are a file without the table line, one with two names but a single type, one
  // whose row has one field of two, and one that names no key column. Each is written over the
  // same Prop.idt, and the table imported before must survive them all.
  for (const char* text : malformed) {
    SCOPED_TRACE(text);
    KvxTest::WriteFile(HostPath("in/Prop.idt"), text);
    EXPECT_EQ(MsiDatabaseImportA(db_, WinPath("in").c_str(), "Prop.idt"), ERROR_FUNCTION_FAILED);
    EXPECT_EQ(LastErrorNumber(), MSIERR_UPDATE_FAILED);
  }
  EXPECT_EQ(Rows(db_, "SELECT * FROM `Prop`"), (Lines{"A|one", "B|two words"}));
  KvxTest::WriteFile(HostPath("in/Prop.idt"),
                     "Property\tValue\r\ns72\tl0\r\nProp\tProperty\r\nA\tone\r\nB\ttwo words\r\n");

  ASSERT_EQ(MsiDatabaseExportA(db_, "Prop", WinPath("").c_str(), "out.idt"), ERROR_SUCCESS);
  EXPECT_EQ(KvxTest::ReadFile(HostPath("out.idt")),
            "Property\tValue\r\ns72\tl0\r\nProp\tProperty\r\nA\tone\r\nB\ttwo words\r\n");
  ASSERT_EQ(MsiDatabaseCommit(db_), ERROR_SUCCESS);
  // The two exporters must agree byte for byte, line ends included.
  EXPECT_EQ(Export(HostPath("t.msi"), "Prop"), KvxTest::ReadFile(HostPath("out.idt")));
}

TEST_F(MsiDatabaseTest, PrimaryKeysAndColumnInfo) {
  Handle keys, view, names, types;
  ASSERT_EQ(MsiDatabaseGetPrimaryKeysA(db_, "T", &keys), ERROR_SUCCESS);
  // Field 0 holds the table name, and the key columns are counted from 1.
  EXPECT_EQ(GetString(keys, 0), "T");
  EXPECT_EQ(GetString(keys, 1), "K");
  EXPECT_EQ(MsiDatabaseGetPrimaryKeysA(db_, "Nope", &view), ERROR_INVALID_TABLE);
  // The columns are asked for in another order than the table has them, and names and types must
  // both follow the query. I2 is a short that may be null, s72 a text that may not.
  ASSERT_EQ(MsiDatabaseOpenViewA(db_, "SELECT `N`, `K` FROM `T`", &view), ERROR_SUCCESS);
  ASSERT_EQ(MsiViewGetColumnInfo(view, MSICOLINFO_NAMES, &names), ERROR_SUCCESS);
  ASSERT_EQ(MsiViewGetColumnInfo(view, MSICOLINFO_TYPES, &types), ERROR_SUCCESS);
  EXPECT_EQ(GetString(names, 1) + "," + GetString(names, 2), "N,K");
  EXPECT_EQ(GetString(types, 1) + "," + GetString(types, 2), "I2,s72");
  EXPECT_EQ(MsiDatabaseIsTablePersistentA(db_, "T"), MSICONDITION_TRUE);
  EXPECT_EQ(MsiDatabaseIsTablePersistentA(db_, "Nope"), MSICONDITION_NONE);
}

TEST_F(MsiDatabaseTest, OpenFailures) {
  Handle db;
  EXPECT_EQ(MsiOpenDatabaseA(WinPath("missing.msi").c_str(), MSIDBOPEN_READONLY, &db), ERROR_OPEN_FAILED);
  EXPECT_EQ(LastErrorNumber(), MSIERR_OPEN_DATABASE);
  KvxTest::WriteFile(HostPath("junk.msi"), "not a database");
  EXPECT_EQ(MsiOpenDatabaseA(WinPath("junk.msi").c_str(), MSIDBOPEN_TRANSACT, &db), ERROR_OPEN_FAILED);
  EXPECT_EQ(MsiOpenDatabaseA(WinPath("t.msi").c_str(), MsiPersistMode(9), &db), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(MsiOpenDatabaseA("Q:\\nowhere.msi", MSIDBOPEN_READONLY, &db), ERROR_OPEN_FAILED);
  // All the failed opens above were given this same handle, and none of them may have set it.
  EXPECT_EQ(db, 0u);
}

TEST_F(MsiDatabaseTest, OutputDatabaseLeavesTheSourceAlone) {
  ASSERT_EQ(Modify(MSIMODIFY_INSERT, {"a", "x", "#1"}), ERROR_SUCCESS);
  ASSERT_EQ(MsiDatabaseCommit(db_), ERROR_SUCCESS);
  MsiCloseHandle(db_.Release());
  {
    Handle db;
    // A path in place of a mode names an output database: t.msi is read, and the commit writes to
    // copy.msi. The inner block closes the handle before the two files are exported.
    ASSERT_EQ(MsiOpenDatabaseA(WinPath("t.msi").c_str(), WinPath("copy.msi").c_str(), &db), ERROR_SUCCESS);
    ASSERT_EQ(Exec(db, "DELETE FROM `T`"), ERROR_SUCCESS);
    ASSERT_EQ(MsiDatabaseCommit(db), ERROR_SUCCESS);
  }
  EXPECT_NE(Export(HostPath("t.msi"), "T").find("a\tx\t1"), std::string::npos);
  EXPECT_EQ(Export(HostPath("copy.msi"), "T").find("a\tx\t1"), std::string::npos);
}

TEST_F(MsiDatabaseTest, StreamsGoInAndComeOut) {
  ASSERT_EQ(Exec(db_, "CREATE TABLE `Binary` (`Name` CHAR(72) NOT NULL, `Data` OBJECT NOT NULL PRIMARY KEY `Name`)"),
            ERROR_SUCCESS);
  // The length is given because the text holds a zero byte; without it the string would end after
  // "bin".
  std::string data("bin\0ary", 7);
  KvxTest::WriteFile(HostPath("blob"), data);
  Handle rec(MakeRecord({"blob", "~"}));
  EXPECT_EQ(MsiRecordSetStreamA(rec, 2, WinPath("nope").c_str()), ERROR_BAD_PATHNAME);
  ASSERT_EQ(MsiRecordSetStreamA(rec, 2, WinPath("blob").c_str()), ERROR_SUCCESS);
  EXPECT_EQ(MsiRecordDataSize(rec, 2), 7u);
  Handle view;
  ASSERT_EQ(MsiDatabaseOpenViewA(db_, "SELECT * FROM `Binary`", &view), ERROR_SUCCESS);
  ASSERT_EQ(MsiViewExecute(view, 0), ERROR_SUCCESS);
  ASSERT_EQ(MsiViewModify(view, MSIMODIFY_INSERT, rec), ERROR_SUCCESS);
  Handle text(MakeRecord({"other", "not a stream"}));
  EXPECT_EQ(MsiViewModify(view, MSIMODIFY_INSERT, text), ERROR_FUNCTION_FAILED);

  Handle again, row;
  ASSERT_EQ(MsiDatabaseOpenViewA(db_, "SELECT `Data` FROM `Binary`", &again), ERROR_SUCCESS);
  ASSERT_EQ(MsiViewExecute(again, 0), ERROR_SUCCESS);
  ASSERT_EQ(MsiViewFetch(again, &row), ERROR_SUCCESS);
  char buf[16];
  // On return size is the number of bytes read, and the record remembers how far it got. The first
  // call takes the four bytes "bin\0", the second has room for 16 but gets the remaining three,
  // "ary".
  DWORD size = 4;
  ASSERT_EQ(MsiRecordReadStream(row, 1, buf, &size), ERROR_SUCCESS);
  std::string read(buf, size);
  size = sizeof buf;
  ASSERT_EQ(MsiRecordReadStream(row, 1, buf, &size), ERROR_SUCCESS);
  read.append(buf, size);
  EXPECT_EQ(read, data);
  size = sizeof buf;
  EXPECT_EQ(MsiRecordGetStringA(row, 1, buf, &size), ERROR_INVALID_DATATYPE);
  ASSERT_EQ(MsiDatabaseCommit(db_), ERROR_SUCCESS);
  // msidump writes each stream to a file named after its table and key, here Binary.blob, so the
  // bytes are compared as another program finds them in the committed file.
  EXPECT_EQ(
      KvxTest::RunCommand("mkdir -p '" + HostPath("dump") + "' && msidump -s -d '" + HostPath("dump") + "' '" +
                          HostPath("t.msi") + "' >/dev/null; cat '" + HostPath("dump/_Streams/Binary.blob") + "'"),
      data);
}

TEST_F(MsiDatabaseTest, SummaryInformation) {
  {
    Handle si;
    // The 5 is the number of properties that may be changed through this handle. The reading
    // handle further down asks for 0.
    ASSERT_EQ(MsiGetSummaryInformationA(db_, nullptr, 5, &si), ERROR_SUCCESS);
    ASSERT_EQ(MsiSummaryInfoSetPropertyA(si, PID_TITLE, VT_LPSTR, 0, nullptr, "Titl\xe9"), ERROR_SUCCESS);
    ASSERT_EQ(MsiSummaryInfoSetPropertyA(si, PID_PAGECOUNT, VT_I4, 200, nullptr, nullptr), ERROR_SUCCESS);
    // The title is a text property, so an integer type is refused, and the title set before must
    // still be there when it is read back.
    EXPECT_NE(MsiSummaryInfoSetPropertyA(si, PID_TITLE, VT_I4, 1, nullptr, nullptr), ERROR_SUCCESS);
    ASSERT_EQ(MsiSummaryInfoPersist(si), ERROR_SUCCESS);
  }
  // Persisting only hands the properties to the open database; this commit brings them into the
  // file, where msiinfo and the handle opened by path look for them.
  ASSERT_EQ(MsiDatabaseCommit(db_), ERROR_SUCCESS);
  std::string info = KvxTest::RunCommand("msiinfo suminfo '" + HostPath("t.msi") + "'");
  EXPECT_NE(info.find("Title: Titl\xc3\xa9"), std::string::npos) << info;

  Handle si;
  ASSERT_EQ(MsiGetSummaryInformationA(0, WinPath("t.msi").c_str(), 0, &si), ERROR_SUCCESS);
  UINT type = 0;
  int value = 0;
  char buf[32];
  DWORD size = sizeof buf;
  ASSERT_EQ(MsiSummaryInfoGetPropertyA(si, PID_TITLE, &type, &value, nullptr, buf, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, VT_LPSTR);
  EXPECT_STREQ(buf, "Titl\xe9");
  // An integer property comes back through value, so the text buffer and its size may be null.
  ASSERT_EQ(MsiSummaryInfoGetPropertyA(si, PID_PAGECOUNT, &type, &value, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(type, static_cast<UINT>(VT_I4));
  EXPECT_EQ(value, 200);
  UINT count = 0;
  EXPECT_EQ(MsiSummaryInfoGetPropertyCount(si, &count), ERROR_SUCCESS);
  // Only a lower bound is checked, as the summary may hold properties besides the two set here.
  EXPECT_GE(count, 2u);
}

}  // namespace
