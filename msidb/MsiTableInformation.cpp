/*
 * Loads a table's column names and types once, in the constructor, and answers later column
 * lookups from maps in memory, so a column added afterwards is not seen. Key making checks the
 * column name against those maps, then probes the database passed to that call until a value is
 * free. Its numeric suffix belongs to the object and carries over from one call to the next.
 */
#include "msidb/MsiTableInformation.h"

#include <cctype>
#include <new>

#include "msidb/InstallerError.h"
#include "platform/Rpc.h"

MsiTableInformation::MsiTableInformation(MsiSmartPtr<MsiDatabase> database, const char* table) {
  // The name goes into the text of the query below, so an unknown table is turned away first.
  if (!database->TableExists(table))
    ThrowMsiInstallerError(MsiInstallerError::OwnCode(Win::ERROR_INVALID_TABLE, database.Get()));
  tableName_ = table;
  MsiSmartPtr<MsiView> view = database->OpenView("SELECT * FROM `%s`", table);
  view->Execute();
  MsiSmartPtr<MsiRecord> names = view->GetColumnNames();
  MsiSmartPtr<MsiRecord> types = view->GetColumnTypes();
  columnCount_ = names->GetFieldCount();
  for (uint32_t i = 1; i <= columnCount_; ++i) {
    OmegaString name = names->GetString(i);
    indexByName_.emplace(name, i);
    nameByIndex_.emplace(i, name);
    typeByIndex_.emplace(i, types->GetString(i));
  }
  keySuffix_ = 1;
}

const char* MsiTableInformation::MakeUniqueKey(MsiSmartPtr<MsiDatabase> database, const char* column,
                                               const char* base) {
  // The column goes into the query: it must be one of the table's.
  if (!GetColumnIndex(column))
    ThrowMsiInstallerError(MsiInstallerError::OwnCode(Win::ERROR_INVALID_FIELD, database.Get()));
  OmegaString start(base ? base : "");  // base may be our own last key
  lastKey_ = start;
  if (lastKey_.IsEmpty()) {
    MakeGuidKey(lastKey_);
    return lastKey_.CStr();
  }
  // The number is put after start, not after the last try: with Key and Key2 taken and the suffix
  // at 1, the tries are Key, Key2, Key3. The suffix stays at 3, so the next base that is taken
  // goes on with 4.
  for (;;) {
    MsiSmartPtr<MsiView> view =
        database->OpenBoundView({lastKey_}, "SELECT `%s` FROM `%s` WHERE `%s` = ?", column, tableName_.CStr(), column);
    // Nothing reserves the key: until a row holds it, a second call with the same base can return
    // it again.
    if (view->Fetch().IsNull()) return lastKey_.CStr();
    ++keySuffix_;
    lastKey_.Format("%s%u", start.CStr(), keySuffix_);
  }
}

void MsiTableInformation::MakeGuidKey(OmegaString& out) {
  FormatNewGuid(out);
  // Drops the braces: 38 characters become the 36 between them.
  out.KeepRange(1, out.Length() >= 2 ? out.Length() - 2 : 0);
  out.ReplaceAll("-", "_");
}

OmegaString& MsiTableInformation::Describe(OmegaString& out) const {
  out.Format("MsiTableInformation Object for table %s", tableName_.CStr());
  return out;
}

uint32_t MsiTableInformation::GetColumnIndex(const char* name) const {
  auto it = indexByName_.find(OmegaString(name ? name : ""));
  return it == indexByName_.end() ? 0 : it->second;
}

OmegaString MsiTableInformation::GetColumnName(uint32_t index) const {
  auto it = nameByIndex_.find(index);
  return it == nameByIndex_.end() ? OmegaString() : it->second;
}

OmegaString MsiTableInformation::GetColumnType(uint32_t index) const {
  auto it = typeByIndex_.find(index);
  return it == typeByIndex_.end() ? OmegaString() : it->second;
}

void FormatNewGuid(OmegaString& out) {
  Win::UUID uuid;
  Win::UuidCreate(&uuid);
  unsigned char* text = nullptr;
  if (Win::UuidToStringA(&uuid, &text) == Win::RPC_S_OUT_OF_MEMORY) throw std::bad_alloc();
  for (unsigned char* p = text; p && *p; ++p) *p = static_cast<unsigned char>(std::toupper(*p));
  out.Format("{%s}", text ? reinterpret_cast<const char*>(text) : "");
  Win::RpcStringFreeA(&text);
}
