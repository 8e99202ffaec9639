// Writing single rows of an installer database through a view of the
// columns: values are bound, never part of the query text.
#pragma once

#include <initializer_list>
#include <map>
#include <string>

#include "msidb/MsiObjects.h"

namespace Kits {

// Inserts one row (mode: an MSIMODIFY value, INSERT or ASSIGN). columns
// names the columns in the order of values, e.g. "`Property`,`Value`".
void WriteRow(MsiDatabase& db, const char* table, const char* columns, std::initializer_list<MsiValue> values,
              int mode);
// INSERT statements kept prepared, one per table and column list, for
// tables that take many rows. Clear it before the database goes.
class RowInserter {
 public:
  void Insert(MsiDatabase& db, const char* table, const char* columns, std::initializer_list<MsiValue> values);
  void Clear() { views_.clear(); }

 private:
  std::map<std::string, MsiSmartPtr<MsiView>> views_;
};

// The text of field 1 of the first row a bound query gives; found tells
// whether there was one.
std::string QueryText(MsiDatabase& db, std::initializer_list<MsiValue> values, const char* query, bool* found);

}  // namespace Kits
