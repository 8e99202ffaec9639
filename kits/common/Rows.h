// Writing rows of an installer database: single rows through a view of the
// columns, values bound, never part of the query text; and the rows a kit
// adds in bulk, kept in memory and written at once.
#pragma once

#include <initializer_list>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "msidb/MsiObjects.h"
#include "platform/Msi.h"

namespace Kits {

// Inserts one row (mode: an MSIMODIFY value, INSERT or ASSIGN). columns
// names the columns in the order of values, e.g. "`Property`,`Value`".
void WriteRow(MsiDatabase& db, const char* table, const char* columns, std::initializer_list<MsiValue> values,
              int mode);

// The text of field 1 of the first row a bound query gives; found tells
// whether there was one.
std::string QueryText(MsiDatabase& db, std::initializer_list<MsiValue> values, const char* query, bool* found);

// The rows a kit adds to one table, kept until they are written with
// Win::MsiDatabaseWriteRows, and the index of every key the table holds:
// the database's keys, read once on first use, and those of the kept rows.
// So a key is checked and a kept row found without a query, and a row costs
// the same whatever the table holds. The table's key is its first
// `keyCount` columns, all texts.
class BulkTable {
 public:
  using Row = std::vector<Win::MsiBulkValue>;
  // columns: the table's columns, in its order.
  BulkTable(std::string name, std::vector<std::string> columns, size_t keyCount);

  // Whether the database or the kept rows hold the key (one text per key
  // column). Fails when the database's table has other columns or keys.
  bool Has(MsiDatabase& db, std::initializer_list<const char*> key);
  // The kept row of the key, or null (also for a row of the database).
  const Row* Kept(std::initializer_list<const char*> key) const;
  // Adds a row whose key the table does not hold. A row with a text so long
  // that the database may refuse it goes in at once, so that a refusal
  // comes now.
  void Add(MsiDatabase& db, Row row);

  bool Empty() const { return rows_.empty(); }
  // The kept rows as a table to write; from now on they count as the
  // database's. PutBack undoes it after a write that failed.
  Win::MsiBulkTable Take();
  void PutBack(Win::MsiBulkTable& table);
  // The database's keys are read again on next use (after others wrote the
  // table); no rows may be kept.
  void Reload();
  // Forgets everything (the database goes).
  void Clear();
  const std::string& Name() const { return name_; }

 private:
  std::string KeyOf(const Row& row) const;
  std::string KeyOf(std::initializer_list<const char*> key) const;
  void Load(MsiDatabase& db);
  void InsertNow(MsiDatabase& db, const Row& row);

  std::string name_;
  std::vector<std::string> columns_;
  size_t keyCount_;
  bool loaded_ = false;
  std::unordered_set<std::string> stored_;
  std::unordered_map<std::string, size_t> kept_;
  std::vector<Row> rows_;
};

// Writes the kept rows of the tables in one Win::MsiDatabaseWriteRows call
// (nothing when none is kept); whether it wrote. A failure keeps the rows
// and throws.
bool WriteBulkTables(MsiDatabase& db, const std::vector<BulkTable*>& tables);

}  // namespace Kits
