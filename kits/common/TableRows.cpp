#include "kits/common/TableRows.h"

#include <algorithm>
#include <cstdlib>

#include "kits/common/KitCall.h"
#include "kits/common/Names.h"
#include "platform/Files.h"

namespace Kits {

namespace {

constexpr size_t kMaxName = 64;

// Setting bit 0x20 lowers an ASCII letter, so "I2" and "i2" both give 'i'; an empty type counts as
// text.
char KindLetter(const std::string& type) { return type.empty() ? 's' : static_cast<char>(type[0] | 0x20); }
// The case of the letter carries the null rule: "S72" accepts null, "s72" does not.
bool IsNullable(const std::string& type) { return !type.empty() && type[0] >= 'A' && type[0] <= 'Z'; }
int Width(const std::string& type) { return type.size() > 1 ? std::atoi(type.c_str() + 1) : 0; }

std::string ColumnList(const TableRows& t) {
  std::string list;
  for (const std::string& c : t.columns) list += (list.empty() ? "`" : ",`") + c + "`";
  return list;
}

// A Null field is left unset, which is null in a new record. A Stream field is skipped too;
// InsertRows attaches its data from a file.
void PutField(MsiRecord& record, uint32_t field, const TableField& f) {
  if (f.kind == TableField::Integer) record.SetInteger(field, f.number);
  if (f.kind == TableField::Text) record.SetString(field, f.text.c_str());
}

// Binds the key fields of a row to a query "... WHERE `k1`=? AND ...".
MsiSmartPtr<MsiRecord> KeyRecord(const TableRows& t, const TableRow& row, std::string& where) {
  MsiSmartPtr<MsiRecord> record = MsiRecord::Create(static_cast<uint32_t>(t.keys.size()));
  // The question marks and the record fields are filled in the same loop, so the first mark takes
  // field 1, the second field 2.
  for (size_t k = 0; k < t.keys.size(); ++k) {
    where += (k ? " AND `" : "`") + t.columns[t.keys[k]] + "`=?";
    PutField(*record, static_cast<uint32_t>(k + 1), row[t.keys[k]]);
  }
  return record;
}

}  // namespace

size_t TableRows::Column(const std::string& column) const {
  for (size_t i = 0; i < columns.size(); ++i)
    if (columns[i] == column) return i;
  return columns.size();
}

std::string ReadStreamField(MsiRecord& row, uint32_t field) {
  std::string data;
  char buffer[65536];
  for (;;) {
    // Going in, size is the room in the buffer; coming out, it is the bytes read. Each call goes
    // on where the last one stopped: 150000 bytes arrive as 65536, 65536 and 18928, then 0 ends
    // the loop.
    Win::DWORD size = sizeof buffer;
    if (Win::UINT r = Win::MsiRecordReadStream(row.GetHandle(), field, buffer, &size))
      Fail(r, "a stream could not be read");
    if (size == 0) break;
    data.append(buffer, size);
  }
  return data;
}

TableRows ReadTableRows(MsiDatabase& db, const std::string& name, bool withRows, uint32_t badNameCode) {
  // Checked before the name is put between backquotes in the query below.
  if (!IsIdentifier(name.c_str(), kMaxName))
    Fail(badNameCode, "the table name \"%s\" is not an identifier", name.c_str());
  TableRows t;
  t.name = name;
  MsiSmartPtr<MsiView> view = db.OpenView("SELECT * FROM `%s`", name.c_str());
  view->Execute();
  MsiSmartPtr<MsiRecord> names = view->GetColumnNames();
  MsiSmartPtr<MsiRecord> types = view->GetColumnTypes();
  for (uint32_t i = 1; i <= names->GetFieldCount(); ++i) {
    t.columns.push_back(names->GetString(i).CStr());
    t.types.push_back(types->GetString(i).CStr());
    if (!IsIdentifier(t.columns.back().c_str(), kMaxName))
      Fail(badNameCode, "the column name \"%s\" of %s is not an identifier", t.columns.back().c_str(), name.c_str());
  }
  Win::MSIHANDLE keys = 0;
  if (Win::UINT r = Win::MsiDatabaseGetPrimaryKeysA(db.GetHandle(), name.c_str(), &keys))
    Fail(r, "the keys of %s could not be read", name.c_str());
  for (uint32_t k = 1; k <= Win::MsiRecordGetFieldCount(keys); ++k) {
    char key[kMaxName + 2];
    Win::DWORD size = sizeof key;
    // Starts as "not found", so a key name that cannot be read or does not fit the buffer ends in
    // the same failure as an unknown one. Column names of up to 64 characters fit with their
    // terminator.
    size_t index = t.columns.size();
    if (Win::MsiRecordGetStringA(keys, k, key, &size) == Win::ERROR_SUCCESS) index = t.Column(key);
    if (index == t.columns.size()) {
      // This is a plain handle with no owner, and Fail throws, so it is closed first.
      Win::MsiCloseHandle(keys);
      Fail(badNameCode, "a key column of %s is not one of its columns", name.c_str());
    }
    t.keys.push_back(index);
  }
  Win::MsiCloseHandle(keys);
  if (t.keys.empty()) Fail(badNameCode, "the table %s has no key", name.c_str());
  if (!withRows) return t;
  while (MsiSmartPtr<MsiRecord> row = view->Fetch()) {
    TableRow fields(t.columns.size());
    for (uint32_t i = 1; i <= fields.size(); ++i) {
      TableField& f = fields[i - 1];
      // Tested before the type, because a null integer would otherwise come back as a special
      // number. The field keeps its default kind, Null.
      if (Win::MsiRecordIsNull(row->GetHandle(), i)) continue;
      switch (KindLetter(t.types[i - 1])) {
        case 'i':
          f.kind = TableField::Integer;
          f.number = row->GetInteger(i);
          break;
        case 'v':
          f.kind = TableField::Stream;
          f.text = ReadStreamField(*row, i);
          break;
        default: f.kind = TableField::Text; f.text = row->GetString(i).CStr();
      }
    }
    t.rows.push_back(std::move(fields));
  }
  return t;
}

std::string KeyText(const TableRows& table, const TableRow& row) {
  std::string text;
  for (size_t k : table.keys) {
    const TableField& f = row[k];
    std::string value = f.kind == TableField::Integer ? std::to_string(f.number) : f.text;
    // The kind digit and the length keep neighbouring values apart: the text keys "a","bc" give
    // "21:a22:bc", while "ab","c" give "22:ab21:c". An integer 7 gives "11:7", so it differs from
    // the text "7", which is "21:7".
    text += static_cast<char>('0' + f.kind) + std::to_string(value.size()) + ":" + value;
  }
  return text;
}

bool SameColumnType(const std::string& a, const std::string& b) {
  auto plain = [](const std::string& type) {
    char kind = KindLetter(type);
    // Brings a type to one spelling: "L0" and "S0" both become "sN0", while "s72" and "S72" stay
    // different because only the second accepts null.
    return std::string(1, kind == 'l' ? 's' : kind) + (IsNullable(type) ? "N" : "") + std::to_string(Width(type));
  };
  return plain(a) == plain(b);
}

void CreateTable(MsiDatabase& db, const TableRows& t) {
  std::string sql = "CREATE TABLE `" + t.name + "` (";
  for (size_t i = 0; i < t.columns.size(); ++i) {
    std::string column;
    if (!Win::MsiColumnSql(t.types[i], column))
      Fail(Win::ERROR_INVALID_PARAMETER, "\"%s\" is no column type", t.types[i].c_str());
    sql += (i ? ", `" : "`") + t.columns[i] + "` " + column;
  }
  sql += " PRIMARY KEY ";
  for (size_t k = 0; k < t.keys.size(); ++k) sql += (k ? ", `" : "`") + t.columns[t.keys[k]] + "`";
  // The statement is passed as an argument, not as the format; the format adds the bracket that
  // closes the column list.
  db.OpenView("%s)", sql.c_str())->Execute();
}

void InsertRows(MsiDatabase& db, const TableRows& t, const std::vector<const TableRow*>& rows,
                const std::string& tempBase, std::vector<std::string>& temp) {
  if (rows.empty()) return;
  std::string list = ColumnList(t), marks;
  for (size_t i = 0; i < t.columns.size(); ++i) marks += i ? ",?" : "?";
  // Rows with streams go in through a SELECT of the columns; others through
  // one INSERT run once per row.
  MsiSmartPtr<MsiView> select = db.OpenView("SELECT %s FROM `%s`", list.c_str(), t.name.c_str());
  select->Execute();
  MsiSmartPtr<MsiView> insert =
      db.OpenView("INSERT INTO `%s` (%s) VALUES (%s)", t.name.c_str(), list.c_str(), marks.c_str());
  for (const TableRow* row : rows) {
    MsiSmartPtr<MsiRecord> record = MsiRecord::Create(static_cast<uint32_t>(row->size()));
    bool streams = false;
    for (uint32_t i = 0; i < row->size(); ++i) {
      const TableField& f = (*row)[i];
      if (f.kind != TableField::Stream) {
        PutField(*record, i + 1, f);
        continue;
      }
      streams = true;
      // The number is the count of files already listed, so a list kept over several calls does
      // not repeat a name. The path is listed before the write, so the caller can also remove a
      // file whose write failed.
      temp.push_back(tempBase + std::to_string(temp.size()));
      if (!Win::WriteWholeFileAtomic(temp.back(), f.text))
        Fail(Win::GetLastError(), "%s could not be written", temp.back().c_str());
      if (Win::UINT r = Win::MsiRecordSetStreamA(record->GetHandle(), i + 1, temp.back().c_str()))
        Fail(r, "a stream of %s could not be written", t.name.c_str());
    }
    if (streams) {
      select->Modify(Win::MSIMODIFY_INSERT, *record);
    } else {
      insert->Execute(record.Get());
      // The view must be closed before the next row can execute it again.
      Win::MsiViewClose(insert->GetHandle());
    }
  }
}

void OrderForInsert(std::vector<std::string>& tables) {
  // File and Component name each other (Component_, KeyPath), and
  // FeatureComponents' key holds the component: of the three only Component
  // is left to be checked row by row.
  static const char* const kFirst[] = {"Directory", "FeatureComponents", "File", "Registry"};
  auto rank = [](const std::string& table) {
    size_t n = std::size(kFirst);
    for (size_t i = 0; i < n; ++i)
      if (table == kFirst[i]) return i;
    return n;
  };
  std::stable_sort(tables.begin(), tables.end(),
                   [&](const std::string& a, const std::string& b) { return rank(a) < rank(b); });
}

void DeleteRow(MsiDatabase& db, const TableRows& t, const TableRow& row) {
  std::string where;
  MsiSmartPtr<MsiRecord> key = KeyRecord(t, row, where);
  MsiSmartPtr<MsiView> view = db.OpenView("DELETE FROM `%s` WHERE %s", t.name.c_str(), where.c_str());
  view->Execute(key.Get());
  // The installer keeps a row's stream as "Table.key" ("Table.key1.key2").
  bool streams = false;
  // The streams are looked for only when the given row has a Stream field, so a row holding just
  // its keys would leave them behind.
  for (const TableField& f : row) streams |= f.kind == TableField::Stream;
  if (!streams) return;
  // Builds the stream's name from the key values in key order: table Binary with the key "Logo"
  // gives "Binary.Logo".
  std::string name = t.name;
  for (size_t k : t.keys)
    name += "." + (row[k].kind == TableField::Integer ? std::to_string(row[k].number) : row[k].text);
  db.OpenBoundView({name.c_str()}, "DELETE FROM `_Streams` WHERE `Name`=?");
}

}  // namespace Kits
