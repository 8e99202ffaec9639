// The new keys of a database's identifiers: for each table that defines
// keys, old key -> old key + "." + KEY.
#pragma once

#include <map>
#include <string>

#include "msidb/MsiObjects.h"

namespace Uniquifier {

class KeyMap {
 public:
  // Reads the keys of every re-keyed table the database holds. Keys that
  // already end in "." + key are kept; a new key longer than an installer
  // identifier is cut and numbered when truncate is set, else refused (87).
  void Build(MsiDatabase& db, const std::string& key, bool truncate);

  // The new key of old in table, or null when table does not re-key it.
  const std::string* Find(const std::string& table, const std::string& old) const;
  // The renamed keys of one table (old -> new; kept keys are left out).
  const std::map<std::string, std::string>& Renames(const std::string& table) const;
  // Whether the table's first column is re-keyed.
  static bool IsRekeyedTable(const std::string& table);

 private:
  void AddTable(MsiDatabase& db, const std::string& table, const std::string& key, bool truncate);
  std::map<std::string, std::map<std::string, std::string>> renames_;
};

}  // namespace Uniquifier
