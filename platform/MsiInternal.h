// Shared inside the installer functions of the platform layer: the objects
// behind installer handles, the call frame, text and error helpers.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Handles.h"
#include "platform/Msi.h"
// After the layer's headers: GLib defines TRUE and FALSE as macros.
#include <libmsi.h>

namespace Win::MsiImpl {

// Every installer function runs inside one Call: it holds the lock that
// serialises libmsi, clears the thread's last-error record (unless told not
// to) and collects what libmsi logs while it runs.
class Call {
 public:
  explicit Call(bool clearLastError = true);
  ~Call();
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;

 private:
  std::unique_lock<std::mutex> lock_;
};

// The last line libmsi logged during the current call (empty when none).
std::string LibmsiDiagnostic();

struct Object : HandleObject {};

struct Database : Object {
  ~Database() override;
  LibmsiDatabase* db = nullptr;
  std::string path;  // as the caller gave it (Windows form, ANSI)
};

struct ModifyInfo;

struct View : Object {
  View();
  ~View() override;
  std::shared_ptr<Database> database;
  LibmsiQuery* query = nullptr;
  std::string sql;    // UTF-8
  std::string table;  // the one table of a SELECT (UTF-8), else empty
  bool select = false;
  bool executed = false;
  std::unique_ptr<ModifyInfo> modify;  // built on first use
};

// How a field was last set through this layer: libmsi keeps no type that a
// caller can ask for, and a change of a table needs to know it.
enum class FieldKind : unsigned char { Unknown, Int, Text, Stream };

struct Record : Object {
  ~Record() override;
  LibmsiRecord* rec = nullptr;
  std::vector<FieldKind> kinds;  // index = field
  // A record fetched from a view: the view and the row's primary key values
  // as fetched (texts, UTF-8), so that a replace can tell a changed key.
  std::weak_ptr<View> fetchedFrom;
  std::vector<std::string> fetchedKeys;
  std::vector<bool> fetchedKeyNull;
  // Streams being read with MsiRecordReadStream, by field.
  std::map<UINT, GInputStream*> reading;

  void SetKind(UINT field, FieldKind kind) {
    if (field < kinds.size()) kinds[field] = kind;
  }
  FieldKind Kind(UINT field) const { return field < kinds.size() ? kinds[field] : FieldKind::Unknown; }
};

struct Summary : Object {
  ~Summary() override;
  LibmsiSummaryInfo* si = nullptr;
  std::shared_ptr<Database> database;  // the database it belongs to
  bool ownDatabase = false;            // opened by path: persist commits it
};

MSIHANDLE Register(std::shared_ptr<Object> object);
template <class T>
std::shared_ptr<T> Get(MSIHANDLE handle) {
  if (!handle) return nullptr;
  return LookupHandleAs<T>(reinterpret_cast<HANDLE>(static_cast<uintptr_t>(handle)));
}
// A new record object around a libmsi record (which it takes over).
std::shared_ptr<Record> WrapRecord(LibmsiRecord* rec);

// Text between the ANSI code page of the "A" functions and libmsi's UTF-8.
std::string ToUtf8(const char* ansi);
std::string ToAnsi(std::string_view utf8);
// Copies text to a caller's buffer by the rules of MsiRecordGetStringA.
UINT CopyOut(const std::string& text, char* buffer, DWORD* size);

// The installer code of a libmsi error (the error is freed); fallback when
// libmsi failed without saying why.
UINT ResultOf(GError*& error, UINT fallback = ERROR_FUNCTION_FAILED);
// Sets the thread's last-error record: field 1 the number, then the texts
// (UTF-8) as fields 2, 3, ...
void SetLastErrorRecord(int number, std::vector<std::string> fields);

// The host path of a Windows-form path (relative paths are taken from the
// current directory); false when it cannot be mapped.
bool HostPath(const std::string& windowsPath, std::string& host);

// What a query is: a SELECT or not, and the tables it names (UTF-8).
struct QueryShape {
  bool select = false;
  std::vector<std::string> tables;
};
QueryShape ParseQueryShape(const std::string& sql);

// Called for every record a view fetches: gives it the kinds of the view's
// columns and, for a view over one table, the row's primary key values.
void NoteFetchedRecord(const std::shared_ptr<View>& view, Record& record);

// Text of a field as libmsi has it (UTF-8); empty for null fields.
std::string FieldText(LibmsiRecord* rec, UINT field);

}  // namespace Win::MsiImpl
