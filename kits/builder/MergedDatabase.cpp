#include "kits/builder/MergedDatabase.h"

#include <algorithm>
#include <cctype>

#include "KvxVariant.h"
#include "kits/common/Names.h"
#include "msidb/MsiTableInformation.h"
#include "platform/Files.h"
#include "toolbox/Errors.h"
#include "toolbox/Files.h"

namespace VornBuilder {

namespace {

using VornToolbox::BadInputData;
using VornToolbox::ReportError;

// The schema of a table in Windows Installer's column codes. names and types run in parallel. The
// letter gives the kind (s text, i integer), a capital letter allows null, and the number is the
// width: "s38" is required text of up to 38 characters, "S255" is optional text, and "s0" has no
// length limit.
struct OwnTable {
  const char* name;
  std::vector<std::string> names;
  std::vector<std::string> types;
  std::vector<std::string> keys;
};

// Tables that exist even when no part has them (the build's later edits
// need them), and the distribution's own tables.
const OwnTable AlwaysThere[] = {
    {"Condition", {"Feature_", "Level", "Condition"}, {"s38", "i2", "S255"}, {"Feature_", "Level"}},
    {"ZQDependency",
     {"Feature_", "Dependency_", "Type", "Condition"},
     {"s38", "s72", "i2", "S255"},
     {"Feature_", "Dependency_"}},
};
const OwnTable OwnTables[] = {
    {"ZQDistProduct",
     {"Product", "ProductID", "Flavor", "Volume", "Directory", "Manifest"},
     {"i2", "S72", "s72", "i2", "s255", "s0"},
     {"Product"}},
    {"ZQDistPart",
     {"Product", "Part", "MSIName", "ProductCode", "Path", "Section"},
     {"i2", "i2", "s255", "S38", "s255", "s72"},
     {"Product", "Part"}},
    {"ZQDistFeatureState",
     {"Product", "Sequence", "Feature", "State"},
     {"i2", "i2", "s38", "i2"},
     {"Product", "Sequence"}},
    {"ZQDistProperty",
     {"Product", "Sequence", "Property", "Value"},
     {"i2", "i2", "s72", "S0"},
     {"Product", "Sequence"}},
    {"ZQDistVolume", {"Volume", "Label", "DiskLabel"}, {"i2", "S255", "S255"}, {"Volume"}},
    // Keyed by "Conflict<n>", a text new at every row: the installer then
    // adds a row without comparing it with the rows before it.
    {"ZQMergeConflict",
     {"Conflict", "Table", "Key", "Source"},
     {"s72", "s64", "s255", "s255"},
     {"Conflict"}},
};

bool IsStream(const std::string& type) { return !type.empty() && std::tolower(type[0]) == 'v'; }

}  // namespace

// The code page is set before any table exists, so all rows are stored under it. Nothing is
// committed until Finish.
MergedDatabase::MergedDatabase(const std::string& path, int language) {
  database_ = MsiDatabase::Open(path.c_str(), Win::MSIDBOPEN_CREATE);
  uint32_t codePage = VornToolbox::GetCodePageForLanguage(static_cast<uint16_t>(language));
  SetCodePage(path, codePage);
  WriteSummary(language, codePage);
  for (const OwnTable& t : OwnTables) CreateTable(t.name, t.names, t.types, t.keys, "");
}

// Texts of the parts are stored in the language's code page.
void MergedDatabase::SetCodePage(const std::string& path, uint32_t codePage) {
  std::string idt = path + ".codepage.idt";
  // This is the installer's import form for a code page: two empty lines, then the number, a tab
  // and _ForceCodepage. Code page 1252 gives the last line "1252", tab, "_ForceCodepage".
  std::string text = "\r\n\r\n" + std::to_string(codePage) + "\t_ForceCodepage\r\n";
  if (!Win::WriteWholeFileAtomic(idt, text)) VornToolbox::ReportLastWindowsError("WriteFile");
  try {
    database_->Import(idt.c_str());
  } catch (...) {
    // The import file is only a carrier, so it is deleted on the failing path as well as after a
    // successful import.
    Win::DeleteFileA(idt.c_str());
    throw;
  }
  Win::DeleteFileA(idt.c_str());
}

void MergedDatabase::WriteSummary(int language, uint32_t codePage) {
  OmegaString revision;
  FormatNewGuid(revision);
  std::string platform = "Intel;" + std::to_string(language);
  Win::MSIHANDLE summary = 0;
  // Closes the handle before raising, since a plain handle is not released by unwinding. While
  // summary is still 0, as when opening it fails, there is nothing to close.
  auto check = [&](Win::UINT result) {
    if (!result) return;
    if (summary) Win::MsiCloseHandle(summary);
    VornToolbox::ReportWindowsError(result, "MsiSummaryInfoSetProperty");
  };
  // The 20 is the most properties that may be changed through this handle. It must not be 0, which
  // would make it read-only, nor less than the seven set below.
  check(Win::MsiGetSummaryInformationA(database_->GetHandle(), nullptr, 20, &summary));
  check(
      Win::MsiSummaryInfoSetPropertyA(summary, Win::PID_CODEPAGE, VT_I2, static_cast<int>(codePage), nullptr, nullptr));
  check(Win::MsiSummaryInfoSetPropertyA(summary, Win::PID_TITLE, Win::VT_LPSTR, 0, nullptr, "Merged Database"));
  check(Win::MsiSummaryInfoSetPropertyA(summary, Win::PID_AUTHOR, Win::VT_LPSTR, 0, nullptr, "VornBuilder"));
  check(Win::MsiSummaryInfoSetPropertyA(summary, Win::PID_TEMPLATE, Win::VT_LPSTR, 0, nullptr, platform.c_str()));
  check(Win::MsiSummaryInfoSetPropertyA(summary, Win::PID_REVNUMBER, Win::VT_LPSTR, 0, nullptr, revision.CStr()));
  check(Win::MsiSummaryInfoSetPropertyA(summary, Win::PID_PAGECOUNT, VT_I4, 200, nullptr, nullptr));
  check(Win::MsiSummaryInfoSetPropertyA(summary, Win::PID_WORDCOUNT, VT_I4, 2, nullptr, nullptr));
  // The values set above reach the database only with this call, and the file itself only with the
  // commit in Finish.
  check(Win::MsiSummaryInfoPersist(summary));
  Win::MsiCloseHandle(summary);
}

MergedDatabase::Table& MergedDatabase::CreateTable(const std::string& name, const std::vector<std::string>& names,
                                                   const std::vector<std::string>& types,
                                                   const std::vector<std::string>& keys, const std::string& source) {
  Table table;
  table.names = names;
  table.types = types;
  table.source = source;
  // Column names go into the statement: identifiers only.
  for (const std::string& column : names)
    if (!Kits::IsIdentifier(column.c_str(), 64))
      ReportError(BadInputData, "Table '%s' of '%s' has a column name that is no identifier: %s", name.c_str(),
                  source.c_str(), column.c_str());
  std::string sql = "CREATE TABLE `" + name + "` (";
  for (size_t i = 0; i < names.size(); ++i) {
    std::string column;
    if (IsStream(types[i]) || !Win::MsiColumnSql(types[i], column))
      ReportError(BadInputData, "Table '%s' of '%s' has a column of a type that is not merged: %s", name.c_str(),
                  source.c_str(), types[i].c_str());
    sql += (i ? ", `" : "`") + names[i] + "` " + column;
  }
  sql += " PRIMARY KEY ";
  for (size_t k = 0; k < keys.size(); ++k) {
    sql += (k ? ", `" : "`") + keys[k] + "`";
    for (size_t i = 0; i < names.size(); ++i)
      if (names[i] == keys[k]) table.keyColumns.push_back(static_cast<uint32_t>(i + 1));
  }
  sql += ")";
  database_->OpenView("%s", sql.c_str())->Execute();
  table.rows.name = name;
  return tables_[name] = std::move(table);
}

void MergedDatabase::AddPartRows(PartRows& part, const std::string& source) {
  for (PartRows::Table& table : part.tables) MergeTable(table, source);
}

void MergedDatabase::MergeTable(PartRows::Table& from, const std::string& source) {
  const std::string& name = from.name;
  auto found = tables_.find(name);
  Table* table = nullptr;
  if (found == tables_.end()) {
    table = &CreateTable(name, from.names, from.types, from.keys, source);
  } else {
    table = &found->second;
    if (from.names != table->names || from.types != table->types)
      ReportError(BadInputData, "Table '%s' has other columns or types in '%s' than in '%s'.", name.c_str(),
                  source.c_str(), table->source.c_str());
  }
  for (std::vector<Win::MsiBulkValue>& row : from.rows) {
    std::string key, shown;
    for (uint32_t column : table->keyColumns) {
      const Win::MsiBulkValue& v = row[column - 1];
      std::string value = v.kind == Win::MsiBulkValue::Int ? std::to_string(v.number) : v.text;
      key += value + '\x1f';
      shown += (shown.empty() ? "" : ";") + value;
    }
    if (table->keys.insert(key).second)
      table->rows.rows.push_back(std::move(row));
    else
      conflicts_.emplace_back(name, shown, source);
  }
}

void MergedDatabase::AddOwnRow(const char* table, std::initializer_list<Win::MsiBulkValue> values) {
  tables_.at(table).rows.rows.emplace_back(values);
}

void MergedDatabase::Finish() {
  for (const OwnTable& t : AlwaysThere)
    if (!tables_.count(t.name)) CreateTable(t.name, t.names, t.types, t.keys, "");
  std::sort(conflicts_.begin(), conflicts_.end());
  conflicts_.erase(std::unique(conflicts_.begin(), conflicts_.end()), conflicts_.end());
  size_t number = 0;
  for (const auto& [table, key, source] : conflicts_)
    AddOwnRow("ZQMergeConflict", {"Conflict" + std::to_string(++number), table, key, source});
  std::vector<Win::MsiBulkTable> rows;
  for (auto& entry : tables_)
    if (!entry.second.rows.rows.empty()) rows.push_back(std::move(entry.second.rows));
  database_->WriteRows(rows);
  database_ = MsiSmartPtr<MsiDatabase>();
}

}  // namespace VornBuilder
