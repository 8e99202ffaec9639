/*
 * Rows go in here by two routes: an INSERT statement with one question mark per value, or a SELECT
 * view whose Modify takes a filled record. WriteRow opens a view for each call, while RowInserter
 * keeps its prepared view and runs it again for later rows. QueryText is the reading side and
 * hands back a single text.
 */
#include "kits/common/Rows.h"

namespace Kits {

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

void RowInserter::Insert(MsiDatabase& db, const char* table, const char* columns,
                         std::initializer_list<MsiValue> values) {
  MsiSmartPtr<MsiView>& view = views_[std::string(table) + "(" + columns + ")"];
  if (view.IsNull()) {
    std::string marks;
    for (size_t i = 0; i < values.size(); ++i) marks += i ? ",?" : "?";
    view = db.OpenView("INSERT INTO `%s` (%s) VALUES (%s)", table, columns, marks.c_str());
  }
  // Closes the view after each row, also when Execute throws; the kept view has to be closed
  // before it can be executed again.
  struct Closer {
    Win::MSIHANDLE h;
    ~Closer() { Win::MsiViewClose(h); }
  } closer{view->GetHandle()};
  view->Execute(values);
}

std::string QueryText(MsiDatabase& db, std::initializer_list<MsiValue> values, const char* query, bool* found) {
  MsiSmartPtr<MsiView> view = db.OpenBoundView(values, "%s", query);
  MsiSmartPtr<MsiRecord> row = view->Fetch();
  // Without found, a missing row and an empty text look the same to the caller.
  if (found) *found = !row.IsNull();
  return row.IsNull() ? std::string() : std::string(row->GetString(1).CStr());
}

}  // namespace Kits
