// The merged installer database of a distribution: the feature, condition and
// dependency rows of every selected part's database, and the tables that
// describe the distribution (VornBuilder.h lists them).
#pragma once

#include <initializer_list>
#include <map>
#include <string>
#include <tuple>
#include <unordered_set>
#include <vector>

#include "kits/builder/PartRows.h"
#include "msidb/MsiObjects.h"
#include "platform/Msi.h"

namespace VornBuilder {

class MergedDatabase {
 public:
  // Creates a new database at path (a file that must not be kept on failure)
  // with the summary information and code page of the language.
  MergedDatabase(const std::string& path, int language);

  // Adds the rows of one part's database; source names it in ZQMergeConflict
  // and in errors. A key already taken keeps its first row; a table whose
  // columns differ from the first schema seen gives -33.
  void AddPartRows(PartRows& part, const std::string& source);
  // One row of the distribution's own tables.
  void AddOwnRow(const char* table, std::initializer_list<Win::MsiBulkValue> values);
  // Creates the merged tables no part had, then writes every row and the
  // conflicts into the file at once.
  void Finish();

 private:
  struct Table {
    std::vector<std::string> names;
    std::vector<std::string> types;
    std::vector<uint32_t> keyColumns;  // 1-based
    std::string source;
    std::unordered_set<std::string> keys;
    Win::MsiBulkTable rows;
  };
  Table& CreateTable(const std::string& name, const std::vector<std::string>& names,
                     const std::vector<std::string>& types, const std::vector<std::string>& keys,
                     const std::string& source);
  void MergeTable(PartRows::Table& from, const std::string& source);
  void SetCodePage(const std::string& path, uint32_t codePage);
  void WriteSummary(int language, uint32_t codePage);

  MsiSmartPtr<MsiDatabase> database_;
  std::map<std::string, Table> tables_;
  // Table, key and source of each row left out; sorted and made unique at
  // the end.
  std::vector<std::tuple<std::string, std::string, std::string>> conflicts_;
};

}  // namespace VornBuilder
