// Bulk rows through libmsi's own inserts: the same rows and refusals as the
// bulk writer, at libmsi's cost per row.
#include "platform/Msi.h"

namespace Win {

namespace {

UINT SetValue(MSIHANDLE record, UINT field, const MsiBulkValue& v) {
  switch (v.kind) {
    case MsiBulkValue::Int: return MsiRecordSetInteger(record, field, v.number);
    case MsiBulkValue::Text: return MsiRecordSetStringA(record, field, v.text.c_str());
    default: return MsiRecordSetStringA(record, field, "");
  }
}

UINT WriteTable(MSIHANDLE database, const MsiBulkTable& table) {
  std::string name = "`" + table.name + "`";
  MSIHANDLE view = 0;
  if (table.replace) {
    if (UINT e = MsiDatabaseOpenViewA(database, ("DELETE FROM " + name).c_str(), &view)) return e;
    UINT e = MsiViewExecute(view, 0);
    MsiCloseHandle(view);
    if (e) return e;
  }
  if (UINT e = MsiDatabaseOpenViewA(database, ("SELECT * FROM " + name).c_str(), &view)) return e;
  UINT result = MsiViewExecute(view, 0);
  for (const auto& row : table.rows) {
    if (result) break;
    MSIHANDLE record = MsiCreateRecord(static_cast<UINT>(row.size()));
    for (UINT i = 0; i < row.size() && !result; ++i) result = SetValue(record, i + 1, row[i]);
    if (!result) result = MsiViewModify(view, MSIMODIFY_INSERT, record);
    MsiCloseHandle(record);
  }
  MsiCloseHandle(view);
  return result;
}

}  // namespace

UINT MsiDatabaseWriteRows(MSIHANDLE database, const std::vector<MsiBulkTable>& tables) {
  if (UINT e = MsiDatabaseCommit(database)) return e;
  for (const auto& table : tables)
    if (UINT e = WriteTable(database, table)) return e;
  return MsiDatabaseCommit(database);
}

}  // namespace Win
