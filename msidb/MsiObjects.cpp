#include "msidb/MsiObjects.h"

#include <vector>

#include "msidb/InstallerError.h"
#include "msidb/InstallerText.h"
#include "platform/Files.h"

using namespace Win;

namespace {

// Call it directly after the failing call: the error takes the thread's last error record as it is
// built, and another installer call in between could replace that record.
[[noreturn]] void Fail(UINT code, const IMsiObject* object) { ThrowMsiInstallerError(MsiInstallerError(code, object)); }

}  // namespace

void MsiValue::Put(MsiRecord& record, uint32_t field) const {
  if (isNumber_)
    record.SetInteger(field, number_);
  else
    record.SetString(field, text_);
}

// MsiDatabase -----------------------------------------------------------

MsiSmartPtr<MsiDatabase> MsiDatabase::Open(const char* path, uintptr_t persistMode) {
  MsiSmartPtr<MsiDatabase> db(new MsiDatabase);
  // The MSIDBOPEN modes are small integers passed where the installer expects a string pointer,
  // hence the conversion.
  UINT r = MsiOpenDatabaseA(path, MsiPersistMode(persistMode), &db->handle_);
  if (r) Fail(r, db.Get());
  db->path_ = path;
  return db;
}

// With closeHandleOnDestroy false the handle stays the caller's to close. No path is known here,
// so path_ is not set.
MsiSmartPtr<MsiDatabase> MsiDatabase::Attach(MSIHANDLE handle, bool closeHandleOnDestroy) {
  MsiSmartPtr<MsiDatabase> db(new MsiDatabase);
  db->handle_ = handle;
  db->closeHandleOnDestroy_ = closeHandleOnDestroy;
  return db;
}

MsiDatabase::~MsiDatabase() {
  if (handle_ && closeHandleOnDestroy_) MsiCloseHandle(handle_);
}

// The query is a printf format, so a literal percent sign must be doubled. The view comes back
// unexecuted; call Execute before Fetch.
MsiSmartPtr<MsiView> MsiDatabase::OpenView(const char* format, ...) {
  OmegaString query;
  va_list args;
  va_start(args, format);
  query.FormatV(format, args);
  va_end(args);
  return MsiView::Open(MsiSmartPtr<MsiDatabase>(this), query.CStr());
}

// Each value replaces one ? marker, in order, and the view is ready for Fetch.
// TableExists("Media") binds "Media" as field 1, so quotes in a value cannot disturb the query
// text.
MsiSmartPtr<MsiView> MsiDatabase::OpenBoundView(std::initializer_list<MsiValue> values, const char* format, ...) {
  OmegaString query;
  va_list args;
  va_start(args, format);
  query.FormatV(format, args);
  va_end(args);
  MsiSmartPtr<MsiView> view = MsiView::Open(MsiSmartPtr<MsiDatabase>(this), query.CStr());
  view->Execute(values);
  return view;
}

bool MsiDatabase::TableExists(const char* table) {
  MsiSmartPtr<MsiView> view = OpenBoundView({table}, "SELECT `Name` FROM `_Tables` WHERE `Name`=?");
  return !view->Fetch().IsNull();
}

// Field 1 names the first key column, field 2 the second. No view stands behind this record, so
// its view pointer is null.
MsiSmartPtr<MsiRecord> MsiDatabase::GetPrimaryKeys(const char* table) {
  MSIHANDLE h = 0;
  if (UINT r = MsiDatabaseGetPrimaryKeysA(handle_, table, &h)) Fail(r, this);
  return MsiSmartPtr<MsiRecord>(new MsiRecord(h, MsiRecord::ColumnInfo, MsiSmartPtr<MsiView>()));
}

// Changes to a database opened in transact mode are kept only by this call; closing the handle
// without it drops them.
void MsiDatabase::Commit() {
  if (UINT r = MsiDatabaseCommit(handle_)) Fail(r, this);
}

void MsiDatabase::WriteRows(const std::vector<Win::MsiBulkTable>& tables) {
  if (UINT r = MsiDatabaseWriteRows(handle_, tables)) Fail(r, this);
}

// The installer wants folder and name apart: "C:\t\File.idt" is split into "C:\t\" and "File.idt",
// and a bare name gets the current directory.
void MsiDatabase::Import(const char* file) {
  std::string path = file ? file : "";
  std::string folder, name;
  size_t slash = path.rfind('\\');
  if (slash != std::string::npos) {
    folder = path.substr(0, slash + 1);
    name = path.substr(slash + 1);
  } else {
    char buffer[260];
    DWORD n = GetCurrentDirectoryA(sizeof buffer, buffer);
    // On success n is the length without the NUL, but for a short buffer it is the size needed
    // with it. A directory of 300 characters gives 301 first, then 300 from the second call, which
    // is the length to assign.
    if (n >= sizeof buffer) {  // a longer current directory: ask again with room for it
      std::vector<char> longer(n);
      n = GetCurrentDirectoryA(n, longer.data());
      folder.assign(longer.data(), n);
    } else {
      folder.assign(buffer, n);
    }
    name = path;
  }
  if (UINT r = MsiDatabaseImportA(handle_, folder.c_str(), name.c_str())) Fail(r, this);
}

OmegaString& MsiDatabase::Describe(OmegaString& out) const {
  if (!handle_)
    out = "<Null MSI Database Handle>";
  else
    out.Format("MSI Database Handle: %u (%s)", handle_, path_.CStr());
  return out;
}

// MsiView ---------------------------------------------------------------

MsiSmartPtr<MsiView> MsiView::Open(const MsiSmartPtr<MsiDatabase>& database, const char* query) {
  MsiSmartPtr<MsiView> view(new MsiView);
  view->fetchCount_ = 0;
  UINT r = MsiDatabaseOpenViewA(database ? database->GetHandle() : 0, query, &view->handle_);
  if (r) Fail(r, view.Get());
  view->database_ = database;
  view->query_ = query;
  return view;
}

// The members are released after this body, so the view's handle is closed while its reference
// still holds the database.
MsiView::~MsiView() {
  if (handle_) {
    MsiViewClose(handle_);
    MsiCloseHandle(handle_);
  }
}

void MsiView::Execute(MsiRecord* parameters) {
  if (UINT r = MsiViewExecute(handle_, parameters ? parameters->GetHandle() : 0)) Fail(r, this);
}

void MsiView::Execute(std::initializer_list<MsiValue> values) {
  MsiSmartPtr<MsiRecord> params = MsiRecord::Create(static_cast<uint32_t>(values.size()));
  // Parameters start at field 1, because field 0 of a record is its format template.
  uint32_t field = 1;
  for (const MsiValue& v : values) v.Put(*params, field++);
  Execute(params.Get());
}

MsiSmartPtr<MsiRecord> MsiView::Fetch() {
  MSIHANDLE h = 0;
  UINT r = MsiViewFetch(handle_, &h);
  // The end of the rows is no failure: the null pointer ends loops of the form while (row =
  // view->Fetch()).
  if (r == ERROR_NO_MORE_ITEMS) return MsiSmartPtr<MsiRecord>();
  if (r) Fail(r, this);
  ++fetchCount_;
  return MsiSmartPtr<MsiRecord>(new MsiRecord(h, MsiRecord::Fetched, MsiSmartPtr<MsiView>(this)));
}

void MsiView::Modify(int mode, MsiRecord& record, bool tolerateUpdateFailure) {
  UINT r = MsiViewModify(handle_, static_cast<MSIMODIFY>(mode), record.GetHandle());
  if (!r) return;
  // Built before anything else is called, so that it holds the record of this failure. With
  // tolerance on, only MSIERR_UPDATE_FAILED in field 1 of that record is swallowed; other failures
  // are still thrown.
  MsiInstallerError error(r, this);
  if (tolerateUpdateFailure) {
    MsiSmartPtr<MsiRecord> why = error.GetErrorRecord();
    if (why && why->GetHandle() && why->GetInteger(1) == MSIERR_UPDATE_FAILED) return;
  }
  ThrowMsiInstallerError(error);
}

// The record has one field per column of the query, from field 1, holding its name or its type.
MsiSmartPtr<MsiRecord> MsiView::ColumnInfo(MSICOLINFO which) {
  MSIHANDLE h = 0;
  if (UINT r = MsiViewGetColumnInfo(handle_, which, &h)) Fail(r, this);
  return MsiSmartPtr<MsiRecord>(new MsiRecord(h, MsiRecord::ColumnInfo, MsiSmartPtr<MsiView>(this)));
}

MsiSmartPtr<MsiRecord> MsiView::GetColumnNames() { return ColumnInfo(MSICOLINFO_NAMES); }

MsiSmartPtr<MsiRecord> MsiView::GetColumnTypes() { return ColumnInfo(MSICOLINFO_TYPES); }

OmegaString& MsiView::Describe(OmegaString& out) const {
  if (!handle_) {
    out = "<Null MSI View Handle>";
    return out;
  }
  OmegaString db;
  if (database_)
    database_->Describe(db);
  else
    db = "<Null MSI Database Handle>";
  out.Format("MSI View Handle: %u (Queried \"%s\" on %s)", handle_, query_.CStr(), db.CStr());
  return out;
}

// MsiRecord -------------------------------------------------------------

MsiRecord::MsiRecord(MSIHANDLE handle, RecordKind kind, const MsiSmartPtr<MsiView>& view)
    : handle_(handle), view_(view), kind_(kind) {}

MsiRecord::~MsiRecord() {
  if (handle_) MsiCloseHandle(handle_);
}

MsiSmartPtr<MsiRecord> MsiRecord::Create(uint32_t fieldCount) {
  MsiSmartPtr<MsiRecord> record(new MsiRecord(MsiCreateRecord(fieldCount), Created, MsiSmartPtr<MsiView>()));
  // The installer gives no code for a record it could not make.
  if (!record->handle_) ThrowMsiInstallerError(MsiInstallerError::OwnCode(ERROR_INVALID_PARAMETER, record.Get()));
  return record;
}

// The result is never a null pointer, but its handle is 0 when the installer has no error record;
// test GetHandle before reading it.
MsiSmartPtr<MsiRecord> MsiRecord::GetLastErrorRecord() {
  return MsiSmartPtr<MsiRecord>(new MsiRecord(MsiGetLastErrorRecord(), LastError, MsiSmartPtr<MsiView>()));
}

MsiSmartPtr<MsiRecord> MsiRecord::NoErrorRecord() {
  return MsiSmartPtr<MsiRecord>(new MsiRecord(0, LastError, MsiSmartPtr<MsiView>()));
}

OmegaString MsiRecord::GetString(uint32_t field) const {
  OmegaString text;
  UINT code = 0;
  if (!ReadInstallerText([this, field](char* b, DWORD* n) { return MsiRecordGetStringA(handle_, field, b, n); }, text,
                         code))
    Fail(code, this);
  return text;
}

// A null pointer is written as empty text, which the installer stores as a null field.
void MsiRecord::SetString(uint32_t field, const char* text) {
  if (UINT r = MsiRecordSetStringA(handle_, field, text ? text : "")) Fail(r, this);
}

int MsiRecord::GetInteger(uint32_t field) const { return MsiRecordGetInteger(handle_, field); }

// GetInteger returns MSI_NULL_INTEGER for a null field and for text that is not a number; here
// both throw. The installer reports no error for them, hence OwnCode.
int MsiRecord::GetIntegerChecked(uint32_t field) const {
  int value = MsiRecordGetInteger(handle_, field);
  if (value == MSI_NULL_INTEGER) ThrowMsiInstallerError(MsiInstallerError::OwnCode(ERROR_INVALID_PARAMETER, this));
  return value;
}

void MsiRecord::SetInteger(uint32_t field, int value) {
  if (UINT r = MsiRecordSetInteger(handle_, field, value)) Fail(r, this);
}

uint32_t MsiRecord::GetFieldCount() const { return MsiRecordGetFieldCount(handle_); }

OmegaString& MsiRecord::Describe(OmegaString& out) const {
  if (!handle_) {
    out = "<Null Msi Record Handle>";
    return out;
  }
  if (kind_ == Fetched || kind_ == ColumnInfo) {
    // A template that lists every field in quotes.
    OmegaString tmpl;
    uint32_t count = GetFieldCount();
    // Two fields give the template '[1]' '[2]'. It is written to field 0 of the record itself, so
    // describing a fetched row replaces what stood there; created and error records keep theirs.
    for (uint32_t i = 1; i <= count; ++i) tmpl.AppendFormat("'[%u]' ", i);
    MsiRecordSetStringA(handle_, 0, tmpl.CStr());
  }
  OmegaString text;
  UINT code = 0;
  if (!ReadInstallerText([this](char* b, DWORD* n) { return MsiFormatRecordA(0, handle_, b, n); }, text, code))
    text = "<Unable to read record>";
  // Indexed by RecordKind, so the order must follow that enum. A kind beyond LastError gets the
  // first text's Created prefix.
  static const char* const prefixes[] = {
      "MSI Record Handle: ", "MSI View Record Handle: ", "MSI ViewInfo Record Handle: ", "MSI Error Record Handle: "};
  out = prefixes[kind_ <= LastError ? kind_ : Created];
  out.AppendFormat("%u (%s)", handle_, text.CStr());
  // The view's description includes its database, so a fetched row is traced back to its query and
  // file.
  if (view_) {
    OmegaString view;
    view_->Describe(view);
    out.Append(" from ");
    out.Append(view);
  }
  return out;
}
