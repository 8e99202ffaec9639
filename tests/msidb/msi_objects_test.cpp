// The installer objects on real databases, checked with msitools.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>

#include "msidb/InstallerError.h"
#include "msidb/MsiObjects.h"
#include "platform/Files.h"
#include "platform/Handles.h"
#include "support/TestSupport.h"
#include "tests/platform/msi_support.h"

using namespace Win;
using Lines = std::vector<std::string>;

namespace {

// The tests share one database file with a committed Feature table, write and read it through
// views, and compare the result with what msitools finds on disk. Records, views and databases are
// counted pointers that keep each other alive, so several tests compare the number of open handles
// before and after. msitools reads the file itself and sees only what has been committed. Failures
// arrive as exceptions, which CodeOf turns into plain installer codes.
class MsiObjectsTest : public MsiTest::Scratch {
 protected:
  void SetUp() override {
    db_ = MsiDatabase::Open("T:\\t.msi", MSIDBOPEN_CREATE);
    db_->OpenView(
           "CREATE TABLE `Feature` (`Feature` CHAR(38) NOT NULL, `Title` CHAR(64) LOCALIZABLE, "
           "`Level` SHORT NOT NULL PRIMARY KEY `Feature`)")
        ->Execute();
    // Committed here so that a second open of the file finds the table, even when a test later
    // drops its own changes.
    db_->Commit();
  }

  // Inserts through a view of the whole table.
  void Insert(const char* feature, const char* title, int level, int mode = MSIMODIFY_INSERT) {
    // The record's fields follow the order of the selected columns. The view has to be executed
    // before Modify can use it.
    MsiSmartPtr<MsiView> view = db_->OpenView("SELECT `Feature`, `Title`, `Level` FROM `Feature`");
    view->Execute();
    MsiSmartPtr<MsiRecord> rec = MsiRecord::Create(3);
    rec->SetString(1, feature);
    rec->SetString(2, title);
    rec->SetInteger(3, level);
    view->Modify(mode, *rec);
  }

  Lines Rows(const MsiSmartPtr<MsiDatabase>& db) {
    Lines out;
    MsiSmartPtr<MsiView> view = db->OpenView("SELECT `Feature`, `Title`, `Level` FROM `Feature`");
    view->Execute();
    // Fetch returns a null pointer after the last row, which ends the loop. The query asks for no
    // order, so the lines are sorted for comparison.
    while (MsiSmartPtr<MsiRecord> r = view->Fetch())
      out.push_back(std::string(r->GetString(1).CStr()) + "|" + r->GetString(2).CStr() + "|" +
                    std::to_string(r->GetInteger(3)));
    std::sort(out.begin(), out.end());
    return out;
  }

  // The installer code of what f throws (0 when nothing).
  template <class F>
  static uint32_t CodeOf(F f) {
    // Only installer errors are caught; any other exception passes through and fails the test.
    try {
      f();
    } catch (const MsiInstallerError& e) {
      return e.GetCode();
    }
    return 0;
  }

  // Kept open for the whole test unless a test releases it.
  MsiSmartPtr<MsiDatabase> db_;
};

TEST_F(MsiObjectsTest, ARecordOutlivesItsViewAndDatabase) {
  Insert("F1", "First", 1);
  db_->Commit();
  size_t before = OpenHandleCount();
  MsiSmartPtr<MsiRecord> rec;
  {
    MsiSmartPtr<MsiDatabase> db = MsiDatabase::Open("T:\\t.msi", MSIDBOPEN_READONLY);
    // A bound view is already executed when it is returned, so Fetch can follow directly.
    MsiSmartPtr<MsiView> view = db->OpenBoundView({"F1"}, "SELECT `Title` FROM `Feature` WHERE `Feature` = ?");
    rec = view->Fetch();
    EXPECT_TRUE(view->Fetch().IsNull());  // past the end
    // The failed fetch past the end is not counted.
    EXPECT_EQ(view->GetFetchCount(), 1u);
  }
  ASSERT_TRUE(rec);
  EXPECT_EQ(OpenHandleCount(), before + 3);  // database, view and record are still open
  EXPECT_EQ(rec->GetString(1), "First");
  OmegaString text;
  // The description walks from the record to its view and on to the database, which works only
  // because each still holds the next.
  EXPECT_EQ(std::string(rec->Describe(text).CStr()),
            "MSI View Record Handle: " + std::to_string(rec->GetHandle()) +
                " ('First' ) from MSI View Handle: " + std::to_string(rec->GetView()->GetHandle()) +
                " (Queried \"SELECT `Title` FROM `Feature` WHERE `Feature` = ?\" on MSI Database Handle: " +
                std::to_string(rec->GetView()->GetDatabase()->GetHandle()) + " (T:\\t.msi))");
  // The record was the last holder of the view, and the view of the database, so this one release
  // closes all three handles.
  rec.Reset();
  EXPECT_EQ(OpenHandleCount(), before);
}

TEST_F(MsiObjectsTest, ModifyModesAndDuplicateKeys) {
  Insert("F1", "First", 1);
  // F1 exists, so a plain insert is refused. Replace then overwrites it, assign adds F2 because
  // the key is new, and update changes F2 but refuses F9, which has no row to change.
  EXPECT_EQ(CodeOf([&] { Insert("F1", "Again", 2); }), ERROR_FUNCTION_FAILED);
  Insert("F1", "Replaced", 3, MSIMODIFY_REPLACE);
  Insert("F2", "Second", 4, MSIMODIFY_ASSIGN);
  Insert("F2", "Updated", 5, MSIMODIFY_UPDATE);
  EXPECT_EQ(CodeOf([&] { Insert("F9", "Nobody", 5, MSIMODIFY_UPDATE); }), ERROR_FUNCTION_FAILED);
  EXPECT_EQ(Rows(db_), (Lines{"F1|Replaced|3", "F2|Updated|5"}));

  // A table update that fails can be tolerated.
  MsiSmartPtr<MsiView> view = db_->OpenView("SELECT `Feature`, `Title`, `Level` FROM `Feature`");
  view->Execute();
  MsiSmartPtr<MsiRecord> dup = MsiRecord::Create(3);
  dup->SetString(1, "F1");
  dup->SetInteger(3, 1);
  // The third argument makes a refused update return quietly; the same call without it throws
  // below.
  EXPECT_NO_THROW(view->Modify(MSIMODIFY_INSERT, *dup, true));
  try {
    view->Modify(MSIMODIFY_INSERT, *dup);
    ADD_FAILURE() << "no error";
  } catch (const MsiInstallerError& e) {
    // The exception carries the installer's last error record, whose first field is the error
    // number.
    EXPECT_EQ(e.GetErrorRecord()->GetInteger(1), MSIERR_UPDATE_FAILED);
    EXPECT_EQ(e.GetErrorRecord()->GetKind(), MsiRecord::LastError);
  }
}

TEST_F(MsiObjectsTest, CommittedChangesStayAndOthersAreGone) {
  Insert("F1", "Kept", 1);
  db_->Commit();
  Insert("F2", "Lost", 2);
  // Releasing the database without a commit discards F2.
  db_.Reset();
  MsiSmartPtr<MsiDatabase> db = MsiDatabase::Open("T:\\t.msi", MSIDBOPEN_TRANSACT);
  EXPECT_EQ(Rows(db), (Lines{"F1|Kept|1"}));
  // The export's second line gives the column types: CHAR(38) NOT NULL becomes s38, the nullable
  // localizable CHAR(64) becomes L64, and SHORT NOT NULL becomes i2. The third line names the
  // table and its key.
  EXPECT_EQ(KvxTest::RunCommand("msiinfo export '" + dir_ / "t.msi" + "' Feature"),
            "Feature\tTitle\tLevel\r\ns38\tL64\ti2\r\nFeature\tFeature\r\nF1\tKept\t1\r\n");
}

TEST_F(MsiObjectsTest, Code1252TextRoundTrips) {
  // In code page 1252 the byte E9 is é and 80 is the euro sign. msiinfo prints UTF-8, so they
  // appear there as C3 A9 and E2 82 AC, while the objects return the original single bytes.
  Insert("F\xe9", "Caf\xe9 \x80 \xfc", 1);
  db_->Commit();
  EXPECT_EQ(Rows(db_), (Lines{"F\xe9|Caf\xe9 \x80 \xfc|1"}));
  EXPECT_NE(KvxTest::RunCommand("msiinfo export '" + dir_ / "t.msi" + "' Feature")
                .find("F\xc3\xa9\tCaf\xc3\xa9 \xe2\x82\xac \xc3\xbc\t1"),
            std::string::npos);
  EXPECT_TRUE(db_->OpenBoundView({"F\xe9"}, "SELECT `Level` FROM `Feature` WHERE `Feature` = ?")->Fetch());
}

TEST_F(MsiObjectsTest, ValuesAreBoundNotWritten) {
  Insert("it's", "quote", 1);
  Insert("x' OR '1'='1", "injection", 2);
  EXPECT_EQ(db_->OpenBoundView({"it's"}, "SELECT `Title` FROM `Feature` WHERE `Feature` = ?")->Fetch()->GetString(1),
            "quote");
  // Pasted into the query, this text would make the condition true for every row. Bound as a
  // value, it is compared as a whole and matches nothing.
  MsiSmartPtr<MsiView> none =
      db_->OpenBoundView({"nobody' OR '1'='1"}, "SELECT `Title` FROM `Feature` WHERE `Feature` = ?");
  EXPECT_TRUE(none->Fetch().IsNull());
  EXPECT_TRUE(db_->OpenBoundView({2}, "SELECT `Title` FROM `Feature` WHERE `Level` = ?")->Fetch());
  EXPECT_TRUE(db_->TableExists("Feature"));
  EXPECT_FALSE(db_->TableExists("Feature' OR '1'='1"));
  EXPECT_FALSE(db_->TableExists("Nope"));
}

TEST_F(MsiObjectsTest, RecordFields) {
  MsiSmartPtr<MsiRecord> rec = MsiRecord::Create(3);
  rec->SetString(1, nullptr);
  EXPECT_EQ(rec->GetString(1), "");
  EXPECT_EQ(rec->GetString(2), "");
  // 0x80000000 is the installer's value for a null integer, so an unset field can be told from a
  // zero.
  EXPECT_EQ(rec->GetInteger(2), static_cast<int>(0x80000000));
  rec->SetInteger(3, 7);
  EXPECT_EQ(rec->GetString(3), "7");
  EXPECT_EQ(rec->GetIntegerChecked(3), 7);
  EXPECT_EQ(rec->GetFieldCount(), 3u);
  // The record has three fields; an index beyond them is an error, not an extension.
  EXPECT_EQ(CodeOf([&] { rec->SetString(4, "x"); }), ERROR_INVALID_PARAMETER);

  // A failure of the layer's own carries no stale record of an earlier one.
  EXPECT_EQ(CodeOf([&] { db_->OpenView("SELEC nonsense"); }), ERROR_BAD_QUERY_SYNTAX);
  EXPECT_EQ(CodeOf([&] { db_->OpenView("SELEC nonsense"); }), ERROR_BAD_QUERY_SYNTAX);
  try {
    // The field is unset, so the checked getter throws where GetInteger returns the null value.
    // This error does not come from the installer, and the text of the failed query just before
    // must not appear in it.
    rec->GetIntegerChecked(2);
    ADD_FAILURE() << "no error";
  } catch (const MsiInstallerError& e) {
    EXPECT_EQ(e.GetCode(), ERROR_INVALID_PARAMETER);
    OmegaString text;
    EXPECT_EQ(e.Format(text), "<Unable to format error record.>");
  }
}

TEST_F(MsiObjectsTest, AttachedHandlesStayOpenWhenAskedTo) {
  MSIHANDLE h = 0;
  ASSERT_EQ(MsiOpenDatabaseA("T:\\t.msi", MSIDBOPEN_READONLY, &h), ERROR_SUCCESS);
  // With false the object does not own the handle, so releasing it leaves the handle usable. With
  // true, below, the release closes it.
  MsiDatabase::Attach(h, false).Reset();
  EXPECT_EQ(MsiDatabaseCommit(h), ERROR_SUCCESS);  // still open
  OmegaString text;
  MsiSmartPtr<MsiDatabase> attached = MsiDatabase::Attach(h, true);
  // An attached handle comes without a path, hence the empty parentheses.
  EXPECT_EQ(std::string(attached->Describe(text).CStr()), "MSI Database Handle: " + std::to_string(h) + " ()");
  attached.Reset();
  EXPECT_EQ(MsiDatabaseCommit(h), ERROR_INVALID_HANDLE);
  EXPECT_EQ(MsiDatabase::Attach(0, true)->Describe(text), "<Null MSI Database Handle>");
}

TEST_F(MsiObjectsTest, ImportFromAFolderOrTheCurrentDirectory) {
  // The three header lines give column names, column types, and the table name with its key; rows
  // follow.
  const std::string idt = "Property\tValue\r\ns72\tl0\r\nProperty\tProperty\r\nProductName\tDemo\r\n";
  KvxTest::WriteFile(dir_ / "in/Property.idt", idt);
  db_->Import("T:\\in\\Property.idt");
  EXPECT_TRUE(db_->TableExists("Property"));

  KvxTest::WriteFile(dir_ / "cwd/Other.idt", "Name\tValue\r\ns72\tl0\r\nOther\tName\r\nA\tone\r\n");
  char old[4096];
  ASSERT_TRUE(getcwd(old, sizeof old));
  // The current directory belongs to the whole process, so it is restored once both lookups by
  // bare name are done.
  ASSERT_EQ(chdir((dir_ / "cwd").c_str()), 0);
  EXPECT_NO_THROW(db_->Import("Other.idt"));
  EXPECT_EQ(CodeOf([&] { db_->Import("Missing.idt"); }), ERROR_BAD_PATHNAME);
  ASSERT_EQ(chdir(old), 0);
  db_->Commit();
  // The export must give back the imported text byte for byte.
  EXPECT_EQ(KvxTest::RunCommand("msiinfo export '" + dir_ / "t.msi" + "' Property"), idt);
  EXPECT_EQ(KvxTest::RunCommand("msiinfo export '" + dir_ / "t.msi" + "' Other"),
            "Name\tValue\r\ns72\tl0\r\nOther\tName\r\nA\tone\r\n");
}

TEST_F(MsiObjectsTest, OpenFailureLeavesNothingOpen) {
  size_t before = OpenHandleCount();
  // The open fails before any object is returned, so nobody could close a handle left behind; the
  // count shows there is none.
  EXPECT_EQ(CodeOf([] { MsiDatabase::Open("T:\\missing.msi", MSIDBOPEN_READONLY); }), ERROR_OPEN_FAILED);
  EXPECT_EQ(OpenHandleCount(), before);
}

}  // namespace
