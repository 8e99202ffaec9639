// Rewrites the references of one table to re-keyed keys. libmsi cannot
// change key columns in place, so a changed table is read whole, emptied and
// written again, streams carried through temporary files.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "kits/uniquifier/KeyMap.h"

namespace Uniquifier {

class TableRewriter {
 public:
  // Temporary stream files are made as tempBase + a number; the caller
  // deletes them (TempFiles) once the database is committed or dropped.
  TableRewriter(MsiDatabase& db, const KeyMap& keys, std::string tempBase);
  // Rewrites the table when one of its values changes; whether it did.
  bool Rewrite(const std::string& table);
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
  void EmptyTable(const std::string& table, bool streams);

  MsiDatabase& db_;
  const KeyMap& keys_;
  std::string tempBase_;
  std::vector<std::string> tempFiles_;
  std::map<std::pair<std::string, std::string>, Validation> validation_;
};

}  // namespace Uniquifier
