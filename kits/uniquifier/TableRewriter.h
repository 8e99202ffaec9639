// Rewrites the references of tables to re-keyed keys. libmsi cannot change
// key columns in place, so a changed table is read whole and written again:
// a table with stream columns is emptied and filled through libmsi, streams
// carried through temporary files; the others are kept and take the place
// of their rows in one bulk write (WriteKept).
#pragma once

#include <map>
#include <string>
#include <vector>

#include "kits/uniquifier/KeyMap.h"
#include "platform/Msi.h"

namespace Uniquifier {

class TableRewriter {
 public:
  // Temporary stream files are made as tempBase + a number; the caller
  // deletes them (TempFiles) once the database is committed or dropped.
  TableRewriter(MsiDatabase& db, const KeyMap& keys, std::string tempBase);
  // Rewrites the table when one of its values changes; whether it did.
  bool Rewrite(const std::string& table);
  // Writes the kept tables and commits the database.
  void WriteKept();
  const std::vector<std::string>& TempFiles() const { return tempFiles_; }

 private:
  enum class Kind { Plain, Exact, CustomSource, ShortcutTarget, EventArgument, Condition, Formatted };
  struct Rule {
    Kind kind = Kind::Plain;
    std::vector<std::string> tables;
  };
  struct Validation {
    std::vector<std::string> keyTables;
    int keyColumn = 0;
    std::string category;
  };
  struct Field {
    bool isNull = true;
    bool isInteger = false;
    bool isStream = false;
    int number = 0;
    std::string text;
    std::string oldKey;  // of a stream field: the row's first key before
  };

  void LoadValidation();
  Rule RuleFor(const std::string& table, const std::string& column, uint32_t index, const std::string& type) const;
  std::string Exact(const std::vector<std::string>& tables, const std::string& value) const;
  std::string Apply(const Rule& rule, const std::string& value, int customActionType) const;
  void WriteRows(const std::string& table, const std::vector<std::string>& columns, const std::vector<Rule>& rules,
                 const std::vector<std::vector<Field>>& rows);
  std::string StreamFile(const std::string& data);
  size_t CountRows(const std::string& table);
  void DropOldStreams(const std::string& table, const std::vector<std::vector<Field>>& rows);
  void EmptyTable(const std::string& table);
  void Keep(const std::string& table, const std::vector<std::vector<Field>>& rows);

  MsiDatabase& db_;
  const KeyMap& keys_;
  std::string tempBase_;
  std::vector<std::string> tempFiles_;
  std::vector<Win::MsiBulkTable> kept_;
  std::map<std::pair<std::string, std::string>, Validation> validation_;
};

}  // namespace Uniquifier
