// Commits of installer databases on a full disk: they fail with
// ERROR_DISK_FULL, the file that was there stays byte for byte, nothing is
// left beside it, and the database handle stays usable.
#include <functional>

#include "platform/DatabaseCheck.h"
#include "support/SmallDisk.h"
#include "tests/platform/msi_support.h"

using namespace MsiTest;
using namespace Win;

namespace {

class MsiCommitTest : public Scratch {
 protected:
  void SetUp() override {
    if (!disk_.Mounted()) GTEST_SKIP() << disk_.Why();
  }

  std::string OnDisk(const std::string& name) const { return HostToWindows(disk_ / name); }

  // A committed database t.msi on the disk with the table T and a few rows.
  void MakeDatabase() {
    Handle db;
    ASSERT_EQ(MsiOpenDatabaseA(OnDisk("t.msi").c_str(), MSIDBOPEN_CREATE, &db), ERROR_SUCCESS);
    ASSERT_EQ(Exec(db, "CREATE TABLE `T` (`K` CHAR(72) NOT NULL, `V` LONGCHAR PRIMARY KEY `K`)"), ERROR_SUCCESS);
    AddRows(db, 0, 3);
    ASSERT_EQ(MsiDatabaseCommit(db), ERROR_SUCCESS);
  }

  // Rows from..to-1, each with its own text, so that the database grows.
  static void AddRows(MSIHANDLE db, int from, int to) {
    for (int i = from; i < to; ++i) {
      Handle rec(MsiCreateRecord(2));
      MsiRecordSetStringA(rec, 1, ("k" + std::to_string(i)).c_str());
      MsiRecordSetStringA(rec, 2, (std::to_string(i) + std::string(200, 'v')).c_str());
      ASSERT_EQ(Exec(db, "INSERT INTO `T` (`K`, `V`) VALUES (?, ?)", rec), ERROR_SUCCESS);
    }
  }

  static size_t Count(MSIHANDLE db) { return Rows(db, "SELECT `K` FROM `T`").size(); }

  static int LastErrorNumber() {
    Handle e(MsiGetLastErrorRecord());
    return e ? MsiRecordGetInteger(e, 1) : 0;
  }

  KvxTest::SmallDisk disk_{dir_ / "small", 1 << 20};
};

// Each way of writing a database: `change` opens it and changes it, `write`
// writes it out once the disk is full.
struct Writer {
  const char* name;
  std::function<void(const std::string& path, Handle& handle)> change;
  std::function<UINT(MSIHANDLE handle)> write;
};

TEST_F(MsiCommitTest, EveryWriteOnAFullDiskFailsAndKeepsTheFile) {
  auto grow = [](MSIHANDLE db) { AddRows(db, 100, 2100); };
  auto commit = [](MSIHANDLE db) { return MsiDatabaseCommit(db); };
  const std::vector<Writer> writers = {
      {"a database opened for changes",
       [&](const std::string& path, Handle& db) {
         ASSERT_EQ(MsiOpenDatabaseA(path.c_str(), MSIDBOPEN_TRANSACT, &db), ERROR_SUCCESS);
         grow(db);
       },
       commit},
      {"a database created over the file",
       [&](const std::string& path, Handle& db) {
         ASSERT_EQ(MsiOpenDatabaseA(path.c_str(), MSIDBOPEN_CREATE, &db), ERROR_SUCCESS);
         ASSERT_EQ(Exec(db, "CREATE TABLE `T` (`K` CHAR(72) NOT NULL, `V` LONGCHAR PRIMARY KEY `K`)"), ERROR_SUCCESS);
         grow(db);
       },
       commit},
      {"summary information opened by path",
       [&](const std::string& path, Handle& si) {
         ASSERT_EQ(MsiGetSummaryInformationA(0, path.c_str(), 5, &si), ERROR_SUCCESS);
         std::string title(300000, 't');
         ASSERT_EQ(MsiSummaryInfoSetPropertyA(si, PID_TITLE, VT_LPSTR, 0, nullptr, title.c_str()), ERROR_SUCCESS);
       },
       [](MSIHANDLE si) { return MsiSummaryInfoPersist(si); }},
  };
  for (const Writer& w : writers) {
    SCOPED_TRACE(w.name);
    MakeDatabase();
    const std::string before = KvxTest::ReadFile(disk_ / "t.msi");
    {
      Handle handle;
      w.change(OnDisk("t.msi"), handle);
      disk_.Fill();
      EXPECT_EQ(w.write(handle), static_cast<UINT>(ERROR_DISK_FULL));
      EXPECT_EQ(LastErrorNumber(), MSIERR_SAVE_DATABASE);
      EXPECT_TRUE(KvxTest::ReadFile(disk_ / "t.msi") == before);
    }
    disk_.Free();
    // Nothing libmsi does when the handle closes touches the file, and its
    // scratch files are gone.
    EXPECT_TRUE(KvxTest::ReadFile(disk_ / "t.msi") == before);
    EXPECT_EQ(disk_.Names(), std::vector<std::string>{"t.msi"});
    unlink((disk_ / "t.msi").c_str());
  }
}

// After a failed commit the handle reads the database as last committed (the
// changes of the failed one are gone) and takes changes and commits again.
TEST_F(MsiCommitTest, ADatabaseWhoseCommitFailedGoesOnAndCommitsOnceThereIsRoom) {
  MakeDatabase();
  Handle db;
  ASSERT_EQ(MsiOpenDatabaseA(OnDisk("t.msi").c_str(), MSIDBOPEN_TRANSACT, &db), ERROR_SUCCESS);
  AddRows(db, 100, 2100);
  disk_.Fill();
  ASSERT_EQ(MsiDatabaseCommit(db), static_cast<UINT>(ERROR_DISK_FULL));
  EXPECT_EQ(Count(db), 3u);
  AddRows(db, 100, 2100);
  EXPECT_EQ(MsiDatabaseCommit(db), static_cast<UINT>(ERROR_DISK_FULL));
  disk_.Free();
  AddRows(db, 100, 2100);
  ASSERT_EQ(MsiDatabaseCommit(db), ERROR_SUCCESS);
  MsiCloseHandle(db.Release());
  Handle reread;
  ASSERT_EQ(MsiOpenDatabaseA(OnDisk("t.msi").c_str(), MSIDBOPEN_READONLY, &reread), ERROR_SUCCESS);
  EXPECT_EQ(Count(reread), 2003u);
}

TEST_F(MsiCommitTest, ADatabaseCreatedOverAnOlderFileTakesNoCommitAfterAFailedOne) {
  MakeDatabase();
  const std::string before = KvxTest::ReadFile(disk_ / "t.msi");
  Handle db;
  ASSERT_EQ(MsiOpenDatabaseA(OnDisk("t.msi").c_str(), MSIDBOPEN_CREATE, &db), ERROR_SUCCESS);
  ASSERT_EQ(Exec(db, "CREATE TABLE `T` (`K` CHAR(72) NOT NULL, `V` LONGCHAR PRIMARY KEY `K`)"), ERROR_SUCCESS);
  AddRows(db, 100, 2100);
  disk_.Fill();
  ASSERT_EQ(MsiDatabaseCommit(db), static_cast<UINT>(ERROR_DISK_FULL));
  disk_.Free();
  // libmsi now reads from the older file, which is not this database's.
  EXPECT_EQ(MsiDatabaseCommit(db), static_cast<UINT>(ERROR_DISK_FULL));
  EXPECT_TRUE(KvxTest::ReadFile(disk_ / "t.msi") == before);
}

TEST_F(MsiCommitTest, ANewDatabaseIsWrittenAtOnceAndAFailedCommitLeavesItSound) {
  disk_.Fill();
  Handle none;
  EXPECT_EQ(MsiOpenDatabaseA(OnDisk("new.msi").c_str(), MSIDBOPEN_CREATE, &none), static_cast<UINT>(ERROR_DISK_FULL));
  EXPECT_EQ(none, 0u);
  EXPECT_EQ(disk_.Names(), std::vector<std::string>{});

  disk_.Free();
  Handle db;
  ASSERT_EQ(MsiOpenDatabaseA(OnDisk("new.msi").c_str(), MSIDBOPEN_CREATE, &db), ERROR_SUCCESS);
  EXPECT_EQ(CheckDatabaseFile(disk_ / "new.msi"), ERROR_SUCCESS);
  ASSERT_EQ(Exec(db, "CREATE TABLE `T` (`K` CHAR(72) NOT NULL, `V` LONGCHAR PRIMARY KEY `K`)"), ERROR_SUCCESS);
  AddRows(db, 0, 2000);
  disk_.Fill();
  EXPECT_EQ(MsiDatabaseCommit(db), static_cast<UINT>(ERROR_DISK_FULL));
  // The file and the handle are the empty database: T is not there.
  EXPECT_EQ(CheckDatabaseFile(disk_ / "new.msi"), ERROR_SUCCESS);
  Handle view;
  EXPECT_EQ(MsiDatabaseOpenViewA(db, "SELECT `K` FROM `T`", &view), static_cast<UINT>(ERROR_BAD_QUERY_SYNTAX));
  MsiCloseHandle(db.Release());
  EXPECT_EQ(disk_.Names(), std::vector<std::string>{"new.msi"});
}

}  // namespace
