/*
 * Builds an installer database for each test, reads the column layout of one table into an
 * MsiTableInformation and compares column lookups and generated row keys with known answers. The
 * fixture creates the table, and Add puts in rows where a test needs keys that are already taken.
 * The object keeps a running key suffix, so the expected keys depend on the order of the calls
 * within a test.
 */
#include <gtest/gtest.h>

#include <regex>

#include "msidb/InstallerError.h"
#include "msidb/MsiTableInformation.h"
#include "platform/Files.h"
#include "tests/platform/msi_support.h"

using namespace Win;

namespace {

class TableInformationTest : public MsiTest::Scratch {
 protected:
  void SetUp() override {
    db_ = MsiDatabase::Open("T:\\t.msi", MSIDBOPEN_CREATE);
    db_->OpenView(
           "CREATE TABLE `ZQCustomExecute` (`ZQExecutable` CHAR(72) NOT NULL, `Name` CHAR(255), "
           "`CustomExecuteType` SHORT NOT NULL PRIMARY KEY `ZQExecutable`)")
        ->Execute();
  }

  void Add(const char* key) {
    // The record's two fields follow the order of the columns selected here. Name is nullable and
    // can be left out of the insert.
    MsiSmartPtr<MsiView> view = db_->OpenView("SELECT `ZQExecutable`, `CustomExecuteType` FROM `ZQCustomExecute`");
    view->Execute();
    MsiSmartPtr<MsiRecord> rec = MsiRecord::Create(2);
    rec->SetString(1, key);
    rec->SetInteger(2, 2);
    view->Modify(MSIMODIFY_INSERT, *rec);
  }

  MsiSmartPtr<MsiDatabase> db_;
};

TEST_F(TableInformationTest, ReadsTheColumns) {
  MsiTableInformation info(db_, "ZQCustomExecute");
  EXPECT_EQ(info.GetColumnCount(), 3u);
  // Column numbers start at 1, which leaves 0 free to report an unknown name.
  EXPECT_EQ(info.GetColumnIndex("Name"), 2u);
  EXPECT_EQ(info.GetColumnIndex("name"), 0u);  // names compare exactly
  EXPECT_EQ(info.GetColumnName(3), "CustomExecuteType");
  // A lower-case type letter means NOT NULL and an upper-case one nullable: s72 is the CHAR(72)
  // NOT NULL column, S255 the nullable CHAR(255).
  EXPECT_EQ(info.GetColumnType(1), "s72");
  EXPECT_EQ(info.GetColumnType(2), "S255");
  OmegaString text;
  EXPECT_EQ(info.Describe(text), "MsiTableInformation Object for table ZQCustomExecute");
  EXPECT_EQ(info.GetHandle(), 0u);
}

TEST_F(TableInformationTest, AMissingTableIs1628) {
  try {
    MsiTableInformation info(db_, "Nope");
    ADD_FAILURE() << "no error";
  } catch (const MsiInstallerError& e) {
    EXPECT_EQ(e.GetCode(), ERROR_INVALID_TABLE);
    EXPECT_EQ(e.GetErrorRecord()->GetHandle(), 0u);
  }
}

TEST_F(TableInformationTest, UniqueKeysFollowTheSuffixOfTheObject) {
  {
    MsiTableInformation empty(db_, "ZQCustomExecute");
    EXPECT_STREQ(empty.MakeUniqueKey(db_, "ZQExecutable", "Key"), "Key");
  }
  Add("Key");
  Add("Key2");
  Add("Other");
  MsiTableInformation info(db_, "ZQCustomExecute");
  // Key and Key2 are taken, so the suffix moves on to 3. It stays in the object: Free needs none,
  // and the taken Other then gets 4 instead of starting again at 2.
  EXPECT_STREQ(info.MakeUniqueKey(db_, "ZQExecutable", "Key"), "Key3");
  EXPECT_STREQ(info.MakeUniqueKey(db_, "ZQExecutable", "Free"), "Free");
  EXPECT_STREQ(info.MakeUniqueKey(db_, "ZQExecutable", "Other"), "Other4");
  // A base with a quote is a value like any other.
  EXPECT_STREQ(info.MakeUniqueKey(db_, "ZQExecutable", "it's"), "it's");
  // A column that is not the table's never reaches the query.
  for (const char* column : {"Nope", "ZQExecutable` FROM `ZQCustomExecute", ""}) {
    try {
      info.MakeUniqueKey(db_, column, "Key");
      ADD_FAILURE() << column;
    } catch (const MsiInstallerError& e) {
      EXPECT_EQ(e.GetCode(), ERROR_INVALID_FIELD);
    }
  }
  // Its own last key as the base.
  const char* last = info.MakeUniqueKey(db_, "ZQExecutable", "Key");
  // The call above moved the suffix from 4 to 5 but inserted no row, so Key5 is still free and
  // comes back unchanged.
  EXPECT_STREQ(info.MakeUniqueKey(db_, "ZQExecutable", last), "Key5");
}

TEST_F(TableInformationTest, AnEmptyBaseGivesAGuidKey) {
  MsiTableInformation info(db_, "ZQCustomExecute");
  std::string key = info.MakeUniqueKey(db_, "ZQExecutable", "");
  // The key is a GUID without its braces and with underscores in place of hyphens; FormatNewGuid
  // below keeps both.
  EXPECT_TRUE(std::regex_match(key, std::regex("[0-9A-F]{8}_[0-9A-F]{4}_[0-9A-F]{4}_[0-9A-F]{4}_[0-9A-F]{12}"))) << key;
  // A GUID key uses up no number: the suffix is still 1.
  EXPECT_EQ(info.GetKeySuffix(), 1u);
  OmegaString guid;
  FormatNewGuid(guid);
  EXPECT_TRUE(std::regex_match(guid.CStr(), std::regex("\\{[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}\\}")))
      << guid.CStr();
  OmegaString other;
  MsiTableInformation::MakeGuidKey(other);
  EXPECT_NE(other, key.c_str());
}

}  // namespace
