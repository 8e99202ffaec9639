// Helpers of the tests reading and making scratch installer databases: the
// merged database's edited tables, and a query's rows as sortable texts.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "msidb/MsiObjects.h"

namespace KvxTest {

// The feature-condition and dependency tables the build edits.
inline void CreateMergedTables(MsiDatabase& db) {
  db.OpenView(
        "CREATE TABLE `Condition` (`Feature_` CHAR(38) NOT NULL, `Level` SHORT NOT NULL, `Condition` CHAR(255) "
        "PRIMARY KEY `Feature_`, `Level`)")
      ->Execute();
  db.OpenView(
        "CREATE TABLE `ZQDependency` (`Feature_` CHAR(38) NOT NULL, `Dependency_` CHAR(72) NOT NULL, `Type` SHORT, "
        "`Condition` CHAR(255) PRIMARY KEY `Feature_`, `Dependency_`)")
      ->Execute();
}

// "a|b|c" per row of the query, sorted.
inline std::vector<std::string> SortedRows(MsiDatabase& db, const char* query) {
  MsiSmartPtr<MsiView> view = db.OpenView("%s", query);
  view->Execute();
  std::vector<std::string> rows;
  while (MsiSmartPtr<MsiRecord> r = view->Fetch()) {
    std::string line;
    for (uint32_t f = 1; f <= r->GetFieldCount(); ++f) line += (f > 1 ? "|" : "") + std::string(r->GetString(f).CStr());
    rows.push_back(line);
  }
  std::sort(rows.begin(), rows.end());
  return rows;
}

}  // namespace KvxTest
