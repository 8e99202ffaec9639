#include "kits/uniquifier/TableRewriter.h"

#include <set>

#include "kits/common/KitCall.h"
#include "kits/common/Names.h"
#include "kits/common/TableRows.h"
#include "kits/uniquifier/ReferenceText.h"
#include "kits/uniquifier/ZOZevadevi.h"
#include "platform/Files.h"

namespace Uniquifier {

namespace {

// Categories of _Validation whose values are no references and no text.
const std::set<std::string> kPlainCategories = {
    "Identifier", "GUID",     "Filename", "DefaultDir",       "Cabinet",      "Version",      "Language",
    "UpperCase",  "Property", "Binary",   "WildCardFilename", "CustomSource", "DoubleInteger"};

std::vector<std::string> SplitList(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  // Runs one step past the end so that the last name needs no semicolon: "File;Registry" gives two
  // names, and empty pieces are dropped.
  for (size_t i = 0; i <= text.size(); ++i)
    if (i == text.size() || text[i] == ';') {
      if (i > start) out.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  return out;
}

// The table a CustomAction's Source names, by the action's type.
const char* CustomSourceTable(int type) {
  // The low three bits tell the kind of action, 0x30 where its source lies; option bits such as
  // 0x40 and 0x80 are masked out. Type 18 (0x12) gives 2 and 0x10, so File; type 34 (0x22) gives 2
  // and 0x20, so Directory.
  int code = type & 0x7, source = type & 0x30;
  bool program = code == 1 || code == 2 || code == 5 || code == 6;
  if (source == 0x00 && program) return "Binary";
  if (source == 0x10 && program) return "File";
  if (source == 0x20 && (code == 2 || code == 3)) return "Directory";
  return nullptr;
}

}  // namespace

TableRewriter::TableRewriter(MsiDatabase& db, const KeyMap& keys, std::string tempBase)
    : db_(db), keys_(keys), tempBase_(std::move(tempBase)) {
  LoadValidation();
}

void TableRewriter::LoadValidation() {
  // Without _Validation the map stays empty and RuleFor goes by table and column names alone.
  if (!db_.TableExists("_Validation")) return;
  MsiSmartPtr<MsiView> view =
      db_.OpenView("SELECT `Table`,`Column`,`KeyTable`,`KeyColumn`,`Category` FROM `_Validation`");
  view->Execute();
  while (MsiSmartPtr<MsiRecord> row = view->Fetch()) {
    Validation& v = validation_[{row->GetString(1).CStr(), row->GetString(2).CStr()}];
    v.keyTables = SplitList(row->GetString(3).CStr());
    v.keyColumn = row->GetInteger(4);
    v.category = row->GetString(5).CStr();
  }
}

TableRewriter::Rule TableRewriter::RuleFor(const std::string& table, const std::string& column, uint32_t index,
                                           const std::string& type) const {
  // The installer writes the type letter in upper case for nullable columns; 0x20 folds "S72" and
  // "s72" together. Integers and streams cannot name a key and leave at the next line.
  char t = type.empty() ? 's' : static_cast<char>(type[0] | 0x20);
  if (t != 's' && t != 'l') return {};
  // The tests run from special to general and the first match wins, so the fixed cases below take
  // precedence over _Validation.
  if (index == 1 && KeyMap::IsRekeyedTable(table)) return {Kind::Exact, {table}};
  // A directory's key is also the name of the property that holds its path, so a Property row of
  // that name has to follow the rename.
  if (index == 1 && table == "Property") return {Kind::Exact, {"Directory"}};
  // What Source refers to differs from row to row, so the choice waits until Apply knows the
  // action's type.
  if (table == "CustomAction" && column == "Source") return {Kind::CustomSource, {}};
  if (table == "Shortcut" && column == "Target") return {Kind::ShortcutTarget, {}};
  // Also covers the Module*Sequence tables. Standard actions have no CustomAction row, so their
  // names find no new key and stay.
  if (Kits::EndsWith(table, "Sequence") && column == "Action") return {Kind::Exact, {"CustomAction"}};
  if (table == "ControlEvent" && column == "Argument") return {Kind::EventArgument, {}};
  if ((table == "Control" && column == "Property") || (table == "Shortcut" && column == "WkDir") ||
      (table == "RemoveFile" && column == "DirProperty"))
    return {Kind::Exact, {"Directory"}};
  if (table == "Component" && column == "KeyPath") return {Kind::Exact, {"File", "Registry"}};
  if (table == "ModuleComponents" && column == "Component") return {Kind::Exact, {"Component"}};
  // Merged modules: a required module that this database lacks keeps its name.
  if ((table == "ModuleComponents" && column == "ModuleID") ||
      (table == "ModuleDependency" && (column == "ModuleID" || column == "RequiredID")))
    return {Kind::Exact, {"ModuleSignature"}};
  if (table == "ZQDependency" && column == "Dependency_") return {Kind::Exact, {"ZQPartDependency"}};
  // KeyMap holds first-column keys, so a reference to another column is not followed here.
  auto v = validation_.find({table, column});
  if (v != validation_.end() && v->second.keyColumn == 1 && !v->second.keyTables.empty())
    return {Kind::Exact, v->second.keyTables};
  // Fallback for columns that _Validation does not describe as references: "Component_" in a
  // custom table is looked up in Component.
  if (column.size() > 1 && column.back() == '_' && KeyMap::IsRekeyedTable(column.substr(0, column.size() - 1)))
    return {Kind::Exact, {column.substr(0, column.size() - 1)}};
  std::string category = v == validation_.end() ? "" : v->second.category;
  if (column == "Condition" || category == "Condition") return {Kind::Condition, {}};
  if (kPlainCategories.count(category)) return {};
  // Remaining text is searched for bracketed tokens; a value without a renamed key in it comes
  // back as it was.
  return {Kind::Formatted, {}};
}

std::string TableRewriter::Exact(const std::vector<std::string>& tables, const std::string& value) const {
  // The order of the tables matters when two of them hold the same old key: the first that renames
  // it decides.
  for (const std::string& table : tables)
    if (const std::string* fresh = keys_.Find(table, value)) return *fresh;
  return value;
}

std::string TableRewriter::Apply(const Rule& rule, const std::string& value, int customActionType) const {
  switch (rule.kind) {
    case Kind::Plain: return value;
    case Kind::Exact: return Exact(rule.tables, value);
    case Kind::CustomSource: {
      const char* table = CustomSourceTable(customActionType);
      return table ? Exact({table}, value) : value;
    }
    case Kind::ShortcutTarget: {
      // An advertised shortcut names a feature here, others a formatted target such as "[#app]". A
      // renamed key differs from its old one, so an unequal result means the feature was found.
      std::string feature = Exact({"Feature"}, value);
      return feature != value ? feature : RewriteFormatted(value, keys_);
    }
    case Kind::EventArgument: {
      // Depending on the event, the argument can be a feature, an action or a directory; failing
      // those it is treated as Formatted text.
      std::string key = Exact({"Feature", "CustomAction", "Directory"}, value);
      return key != value ? key : RewriteFormatted(value, keys_);
    }
    case Kind::Condition: return RewriteCondition(value, keys_);
    case Kind::Formatted: return RewriteFormatted(value, keys_);
  }
  return value;
}

bool TableRewriter::Rewrite(const std::string& table) {
  // Names from the database go into query texts: only plain identifiers.
  if (!Kits::IsIdentifier(table.c_str(), 64))
    Kits::Fail(ZU_ERROR_BAD_ARGUMENT, "the table name \"%s\" is not an identifier", table.c_str());
  MsiSmartPtr<MsiView> view = db_.OpenView("SELECT * FROM `%s`", table.c_str());
  view->Execute();
  MsiSmartPtr<MsiRecord> names = view->GetColumnNames();
  MsiSmartPtr<MsiRecord> types = view->GetColumnTypes();
  uint32_t count = names->GetFieldCount();
  std::vector<std::string> columns;
  std::vector<Rule> rules;
  uint32_t typeColumn = 0;
  bool anyReference = false, streamColumn = false;
  for (uint32_t i = 1; i <= count; ++i) {
    columns.push_back(names->GetString(i).CStr());
    if (!Kits::IsIdentifier(columns.back().c_str(), 64))
      Kits::Fail(ZU_ERROR_BAD_ARGUMENT, "the column name \"%s\" of %s is not an identifier", columns.back().c_str(),
                 table.c_str());
    rules.push_back(RuleFor(table, columns.back(), i, types->GetString(i).CStr()));
    streamColumn |= (types->GetString(i).CStr()[0] | 0x20) == 'v';
    anyReference |= rules.back().kind != Kind::Plain;
    if (table == "CustomAction" && columns.back() == "Type") typeColumn = i;
  }
  if (!anyReference) return false;

  std::vector<std::vector<Field>> rows;
  bool changed = false;
  while (MsiSmartPtr<MsiRecord> row = view->Fetch()) {
    std::vector<Field> fields(count);
    int actionType = typeColumn ? row->GetInteger(typeColumn) : 0;
    for (uint32_t i = 1; i <= count; ++i) {
      Field& f = fields[i - 1];
      char t = static_cast<char>(types->GetString(i).CStr()[0] | 0x20);
      f.isNull = Win::MsiRecordIsNull(row->GetHandle(), i);
      if (t == 'v') {
        f.isStream = true;
        if (!f.isNull) f.text = Kits::ReadStreamField(*row, i);
        if (i > 1 && !f.isNull) f.oldKey = row->GetString(1).CStr();
      } else if (t == 'i' || t == 'j') {
        f.isInteger = true;
        f.number = row->GetInteger(i);
      } else if (!f.isNull) {
        std::string value = row->GetString(i).CStr();
        f.text = Apply(rules[i - 1], value, actionType);
        changed |= f.text != value;
      }
    }
    rows.push_back(std::move(fields));
  }
  view = MsiSmartPtr<MsiView>();
  if (!changed) return false;
  if (!streamColumn) {
    Keep(table, rows);
    return true;
  }
  EmptyTable(table);
  WriteRows(table, columns, rules, rows);
  DropOldStreams(table, rows);
  return true;
}

void TableRewriter::Keep(const std::string& table, const std::vector<std::vector<Field>>& rows) {
  Win::MsiBulkTable bulk;
  bulk.name = table;
  bulk.replace = true;
  bulk.rows.reserve(rows.size());
  for (const std::vector<Field>& row : rows) {
    std::vector<Win::MsiBulkValue>& values = bulk.rows.emplace_back();
    values.reserve(row.size());
    for (const Field& f : row) {
      if (f.isNull)
        values.emplace_back();
      else if (f.isInteger)
        values.emplace_back(f.number);
      else
        values.emplace_back(f.text);
    }
  }
  kept_.push_back(std::move(bulk));
}

void TableRewriter::WriteKept() {
  if (kept_.empty()) {
    db_.Commit();
    return;
  }
  if (Win::UINT r = Win::MsiDatabaseWriteRows(db_.GetHandle(), kept_))
    Kits::Fail(r, "the re-keyed tables could not be written");
  kept_.clear();
}

// The streams of rows whose key changed stay in the file under the old
// name ("Table.key") unless they are removed.
void TableRewriter::DropOldStreams(const std::string& table, const std::vector<std::vector<Field>>& rows) {
  // A row that kept its key has its newly written stream under that same name; the comparison with
  // row[0] keeps that one from being deleted.
  for (const std::vector<Field>& row : rows)
    for (const Field& f : row)
      if (f.isStream && !f.oldKey.empty() && f.oldKey != row[0].text)
        db_.OpenBoundView({(table + "." + f.oldKey).c_str()}, "DELETE FROM `_Streams` WHERE `Name`=?");
}

size_t TableRewriter::CountRows(const std::string& table) {
  MsiSmartPtr<MsiView> view = db_.OpenView("SELECT * FROM `%s`", table.c_str());
  view->Execute();
  size_t n = 0;
  while (view->Fetch()) ++n;
  return n;
}

// libmsi's DELETE walks row by row and skips rows of the table it walks:
// it is repeated until the table is empty, keeping the streams' rows.
void TableRewriter::EmptyTable(const std::string& table) {
  for (size_t left = CountRows(table); left;) {
    db_.OpenView("DELETE FROM `%s`", table.c_str())->Execute();
    size_t now = CountRows(table);
    // Each pass has to remove something: going from 5 rows to 2 earns another pass, staying at 2
    // fails instead of looping for ever.
    if (now >= left) Kits::Fail(ZU_ERROR_ROW_REFUSED, "the rows of %s could not be removed", table.c_str());
    left = now;
  }
}

std::string TableRewriter::StreamFile(const std::string& data) {
  // The count of files written so far serves as the suffix, giving base0, base1 and so on, so
  // streams do not overwrite each other's file.
  std::string path = tempBase_ + std::to_string(tempFiles_.size());
  if (!Win::WriteWholeFileAtomic(path, data)) Kits::Fail(Win::GetLastError(), "%s could not be written", path.c_str());
  tempFiles_.push_back(path);
  return path;
}

void TableRewriter::WriteRows(const std::string& table, const std::vector<std::string>& columns,
                              const std::vector<Rule>&, const std::vector<std::vector<Field>>& rows) {
  // For columns A and B this builds "`A`,`B`" and "?,?", keeping names and marks in the order of a
  // row's fields.
  std::string list, marks;
  for (const std::string& c : columns) {
    list += (list.empty() ? "`" : ",`") + c + "`";
    marks += marks.empty() ? "?" : ",?";
  }
  // One stream that is not null switches the whole table to the SELECT route; a stream column with
  // nulls alone stays with INSERT.
  bool streams = false;
  for (const std::vector<Field>& row : rows)
    for (const Field& f : row) streams |= f.isStream && !f.isNull;
  // Streams go in through the rows of a SELECT; other rows through one
  // INSERT run once per row (it takes null key columns too).
  MsiSmartPtr<MsiView> view =
      streams ? db_.OpenView("SELECT %s FROM `%s`", list.c_str(), table.c_str())
              : db_.OpenView("INSERT INTO `%s` (%s) VALUES (%s)", table.c_str(), list.c_str(), marks.c_str());
  if (streams) view->Execute();
  for (const std::vector<Field>& row : rows) {
    MsiSmartPtr<MsiRecord> record = MsiRecord::Create(static_cast<uint32_t>(row.size()));
    for (uint32_t i = 0; i < row.size(); ++i) {
      const Field& f = row[i];
      // Fields of a new record start as null, so skipping one writes a null.
      if (f.isNull) continue;
      if (f.isStream) {
        // MsiRecordSetStream takes its data from a file, hence the temporary one. Record fields
        // count from 1, the vector from 0.
        if (Win::UINT r = Win::MsiRecordSetStreamA(record->GetHandle(), i + 1, StreamFile(f.text).c_str()))
          Kits::Fail(r, "a stream of %s could not be carried", table.c_str());
      } else if (f.isInteger) {
        record->SetInteger(i + 1, f.number);
      } else {
        record->SetString(i + 1, f.text.c_str());
      }
    }
    if (streams) {
      view->Modify(Win::MSIMODIFY_INSERT, *record);
    } else {
      view->Execute(record.Get());
      // An executed view has to be closed before it can be executed again with the next row.
      Win::MsiViewClose(view->GetHandle());
    }
  }
}

}  // namespace Uniquifier
