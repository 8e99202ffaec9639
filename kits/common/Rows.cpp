#include "kits/common/Rows.h"

#include "kits/common/KitCall.h"

namespace Kits {

namespace {

// Texts up to this length fit a database of any code page.
constexpr size_t kSafeText = 65535;

std::string Backquoted(const std::vector<std::string>& names, size_t count) {
  std::string list;
  for (size_t i = 0; i < count; ++i) list += (i ? ",`" : "`") + names[i] + "`";
  return list;
}

void PutValue(MsiRecord& record, uint32_t field, const Win::MsiBulkValue& v) {
  if (v.kind == Win::MsiBulkValue::Int) record.SetInteger(field, v.number);
  if (v.kind == Win::MsiBulkValue::Text) record.SetString(field, v.text.c_str());
}

}  // namespace

void WriteRow(MsiDatabase& db, const char* table, const char* columns, std::initializer_list<MsiValue> values,
              int mode) {
  if (mode == Win::MSIMODIFY_INSERT) {
    std::string marks;
    for (size_t i = 0; i < values.size(); ++i) marks += i ? ",?" : "?";
    db.OpenBoundView(values, "INSERT INTO `%s` (%s) VALUES (%s)", table, columns, marks.c_str());
    return;
  }
  MsiSmartPtr<MsiView> view = db.OpenView("SELECT %s FROM `%s`", columns, table);
  view->Execute();
  MsiSmartPtr<MsiRecord> record = MsiRecord::Create(static_cast<uint32_t>(values.size()));
  uint32_t field = 1;
  for (const MsiValue& v : values) v.Put(*record, field++);
  view->Modify(mode, *record);
}

std::string QueryText(MsiDatabase& db, std::initializer_list<MsiValue> values, const char* query, bool* found) {
  MsiSmartPtr<MsiView> view = db.OpenBoundView(values, "%s", query);
  MsiSmartPtr<MsiRecord> row = view->Fetch();
  // Without found, a missing row and an empty text look the same to the caller.
  if (found) *found = !row.IsNull();
  return row.IsNull() ? std::string() : std::string(row->GetString(1).CStr());
}

BulkTable::BulkTable(std::string name, std::vector<std::string> columns, size_t keyCount)
    : name_(std::move(name)), columns_(std::move(columns)), keyCount_(keyCount) {}

// Key texts joined by NUL, which no text of a record holds.
std::string BulkTable::KeyOf(const Row& row) const {
  std::string key;
  for (size_t i = 0; i < keyCount_; ++i) (key += row[i].text) += '\0';
  return key;
}

std::string BulkTable::KeyOf(std::initializer_list<const char*> key) const {
  std::string text;
  for (const char* part : key) (text += part ? part : "") += '\0';
  return text;
}

void BulkTable::Load(MsiDatabase& db) {
  if (loaded_) return;
  MsiSmartPtr<MsiView> view = db.OpenView("SELECT * FROM `%s`", name_.c_str());
  view->Execute();
  MsiSmartPtr<MsiRecord> names = view->GetColumnNames();
  bool same = names->GetFieldCount() == columns_.size();
  for (uint32_t i = 1; same && i <= columns_.size(); ++i) same = columns_[i - 1] == names->GetString(i).CStr();
  MsiSmartPtr<MsiRecord> keys = db.GetPrimaryKeys(name_.c_str());
  same = same && keys->GetFieldCount() == keyCount_;
  for (uint32_t i = 1; same && i <= keyCount_; ++i) same = columns_[i - 1] == keys->GetString(i).CStr();
  if (!same)
    Fail(Win::ERROR_INVALID_TABLE, "the table %s has other columns or keys than the kit writes", name_.c_str());
  view = MsiSmartPtr<MsiView>();
  view = db.OpenView("SELECT %s FROM `%s`", Backquoted(columns_, keyCount_).c_str(), name_.c_str());
  view->Execute();
  while (MsiSmartPtr<MsiRecord> row = view->Fetch()) {
    std::string key;
    for (uint32_t i = 1; i <= keyCount_; ++i) (key += row->GetString(i).CStr()) += '\0';
    stored_.insert(std::move(key));
  }
  loaded_ = true;
}

bool BulkTable::Has(MsiDatabase& db, std::initializer_list<const char*> key) {
  Load(db);
  std::string text = KeyOf(key);
  return kept_.count(text) || stored_.count(text);
}

const BulkTable::Row* BulkTable::Kept(std::initializer_list<const char*> key) const {
  auto it = kept_.find(KeyOf(key));
  return it == kept_.end() ? nullptr : &rows_[it->second];
}

void BulkTable::InsertNow(MsiDatabase& db, const Row& row) {
  std::string marks;
  for (size_t i = 0; i < columns_.size(); ++i) marks += i ? ",?" : "?";
  MsiSmartPtr<MsiView> view = db.OpenView("INSERT INTO `%s` (%s) VALUES (%s)", name_.c_str(),
                                          Backquoted(columns_, columns_.size()).c_str(), marks.c_str());
  MsiSmartPtr<MsiRecord> record = MsiRecord::Create(static_cast<uint32_t>(row.size()));
  for (uint32_t i = 0; i < row.size(); ++i) PutValue(*record, i + 1, row[i]);
  view->Execute(record.Get());
}

void BulkTable::Add(MsiDatabase& db, Row row) {
  Load(db);
  if (row.size() != columns_.size()) Fail(Win::ERROR_INVALID_PARAMETER, "a row of %s lacks values", name_.c_str());
  std::string key = KeyOf(row);
  if (kept_.count(key) || stored_.count(key))
    Fail(Win::ERROR_FUNCTION_FAILED, "the table %s holds the key of the row already", name_.c_str());
  bool longText = false;
  for (const Win::MsiBulkValue& v : row) longText |= v.text.size() > kSafeText;
  if (longText) {
    InsertNow(db, row);
    stored_.insert(std::move(key));
    return;
  }
  kept_.emplace(std::move(key), rows_.size());
  rows_.push_back(std::move(row));
}

Win::MsiBulkTable BulkTable::Take() {
  Win::MsiBulkTable table;
  table.name = name_;
  for (auto& [key, index] : kept_) stored_.insert(key);
  kept_.clear();
  table.rows = std::move(rows_);
  rows_.clear();
  return table;
}

void BulkTable::PutBack(Win::MsiBulkTable& table) {
  rows_ = std::move(table.rows);
  for (size_t i = 0; i < rows_.size(); ++i) {
    std::string key = KeyOf(rows_[i]);
    stored_.erase(key);
    kept_.emplace(std::move(key), i);
  }
}

void BulkTable::Reload() {
  stored_.clear();
  loaded_ = false;
}

void BulkTable::Clear() {
  Reload();
  kept_.clear();
  rows_.clear();
}

bool WriteBulkTables(MsiDatabase& db, const std::vector<BulkTable*>& tables) {
  std::vector<Win::MsiBulkTable> written;
  std::vector<BulkTable*> from;
  for (BulkTable* t : tables) {
    if (t->Empty()) continue;
    written.push_back(t->Take());
    from.push_back(t);
  }
  if (written.empty()) return false;
  if (Win::UINT r = Win::MsiDatabaseWriteRows(db.GetHandle(), written)) {
    std::string names;
    for (size_t i = 0; i < from.size(); ++i) {
      from[i]->PutBack(written[i]);
      names += (i ? ", " : "") + from[i]->Name();
    }
    Fail(r, "the rows of %s could not be written", names.c_str());
  }
  return true;
}

}  // namespace Kits
