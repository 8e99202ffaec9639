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
struct ViewShape;

struct Database : Object {
  ~Database() override;
  LibmsiDatabase* db = nullptr;
  std::string path;   // as the caller gave it (Windows form, ANSI)
  std::string host;   // the file commits write (host path)
  guint flags = 0;    // libmsi's flags of its opening
  UINT codePage = 0;  // of its strings, as last read from libmsi
  // Created where an older file lies, and not yet committed: libmsi reads
  // from that file until the first commit replaces it.
  bool overOlderFile = false;
  UINT lostCommit = 0;  // the error that ends its commits (see CommitDatabase)
  // What views of each query text know of their table's columns and keys,
  // read once per text; cleared when a statement or an import changes
  // the tables.
  std::map<std::string, std::shared_ptr<const ViewShape>> viewShapes;
};

struct ModifyInfo;

struct View : Object {
  View();
  ~View() override;
  std::shared_ptr<Database> database;
  LibmsiQuery* query = nullptr;
  std::string sql;    // UTF-8
  std::string table;  // the one table the statement names (UTF-8), else empty
  bool select = false;
  bool changesTables = false;  // CREATE, DROP or ALTER
  bool executed = false;
  std::unique_ptr<ModifyInfo> modify;  // built on first use
};

enum class FieldKind : unsigned char { Null, Int, Text, Stream };

// A record keeps its fields itself; libmsi records exist only while a call
// hands values to libmsi or takes a row from it.
struct Field {
  FieldKind kind = FieldKind::Null;
  int number = 0;
  // Text: the text (UTF-8). Stream: the host path of the file it comes
  // from, empty when the record's fetched row holds it.
  std::string text;
};

struct Record : Object {
  ~Record() override;
  UINT Count() const { return static_cast<UINT>(fields.size() - 1); }
  // Field i (an empty field beyond the count).
  const Field& At(UINT i) const;
  bool IsNull(UINT i) const { return At(i).kind == FieldKind::Null; }
  // The text of a field as libmsi would give it: integers in decimal, empty
  // for null and stream fields.
  std::string Text(UINT i) const;

  std::vector<Field> fields;    // index = field, 0 .. count
  LibmsiRecord* row = nullptr;  // the fetched row, for its streams
  // A record fetched from a view over one table: the view and the row's
  // primary key values as fetched, so that a replace can tell a changed key.
  std::weak_ptr<View> fetchedFrom;
  std::vector<Field> fetchedKeys;
  // Streams being read with MsiRecordReadStream, by field.
  std::map<UINT, GInputStream*> reading;
};

struct Summary : Object {
  ~Summary() override;
  LibmsiSummaryInfo* si = nullptr;
  std::shared_ptr<Database> database;  // the database it belongs to
  bool ownDatabase = false;            // opened by path: persist commits it
};

// Commits the database to its file and checks what libmsi wrote there:
// ERROR_SUCCESS when a new file is in place, passes CheckDatabaseFile and is
// flushed to the disk; otherwise the Windows error (ERROR_DISK_FULL for a
// write libmsi lost), with the file that was there as it was, and the
// last-error record set.
UINT CommitDatabase(Database& database);
// Opens a database for libmsi (host path, flags, output host path or "")
// and wraps it; a database to be written whose file does not exist yet is
// committed at once, so that libmsi always has a file to read on from.
UINT OpenLibmsiDatabase(const std::string& path, const std::string& host, guint flags, const std::string& output,
                        std::shared_ptr<Database>& out);

MSIHANDLE Register(std::shared_ptr<Object> object);
template <class T>
std::shared_ptr<T> Get(MSIHANDLE handle) {
  if (!handle) return nullptr;
  return LookupHandleAs<T>(reinterpret_cast<HANDLE>(static_cast<uintptr_t>(handle)));
}

std::shared_ptr<Record> NewRecord(UINT count);
// A record with the fields of a libmsi record, each read as the kind given
// for it (Text where none is given). Stream fields keep the row.
std::shared_ptr<Record> FromLibmsi(LibmsiRecord* rec, const std::vector<FieldKind>& kinds = {});
// Field `from` of a record into field `to` of a libmsi record, its text as a
// database of the code page keeps it; false when libmsi refuses it (a stream
// that cannot be read).
bool PutField(const Record& r, UINT from, LibmsiRecord* to, UINT toField, UINT codePage);
// A new libmsi record with every field of the record.
LibmsiRecord* ToLibmsi(const Record& r, UINT codePage);

// A file in memory only, for what libmsi reads or writes through a file:
// a killed process leaves nothing behind. -1 when none can be made.
int OpenMemoryFile();
// The path under which libmsi opens a memory file.
std::string MemoryFilePath(int fd);
// The code page the database keeps its strings in (0: neutral).
UINT DatabaseCodePage(LibmsiDatabase* db);
// Whether libmsi can write the text in the code page. It cannot save a
// database holding a string it cannot convert: its commit faults.
bool Storable(const std::string& utf8, UINT codePage);
// The text as a database of the code page keeps it: characters the code
// page lacks become '?', as Windows stores them.
std::string StorableText(const std::string& utf8, UINT codePage);
// The longest text a database keeps, in bytes of its code page: libmsi
// cannot read back the string pool it writes with a longer one.
constexpr size_t kLongestDatabaseText = 131071;
// Whether the text fits a database of the code page; otherwise `why` names
// it as `what`, with its length and the limit.
bool FitsDatabase(const std::string& utf8, UINT codePage, const std::string& what, std::string& why);
// Whether every text field of the record fits; `names`, when it has an
// entry for a field, names the field's column.
bool TextsFitDatabase(const Record& r, UINT codePage, const std::vector<std::string>& names, std::string& why);
// A stream field of a record, read from its start (null when it has none).
GInputStream* OpenStream(const Record& r, UINT field);
// Bytes from the stream's position to its end (0 when it cannot tell).
goffset StreamRemaining(GInputStream* in);

// Text between the ANSI code page of the "A" functions and libmsi's UTF-8.
std::string ToUtf8(const char* ansi);
std::string ToAnsi(std::string_view utf8);
// Copies text to a caller's buffer by the rules of MsiRecordGetStringA.
UINT CopyOut(const std::string& text, char* buffer, DWORD* size);
// A whole decimal integer (sign allowed, nothing else around it).
bool ParseInteger(const std::string& text, long long& value);

// The installer code of a libmsi error (the error is freed); fallback when
// libmsi failed without saying why.
UINT ResultOf(GError*& error, UINT fallback = ERROR_FUNCTION_FAILED);
// Sets the thread's last-error record: field 1 the number, then the texts
// (UTF-8) as fields 2, 3, ...
void SetLastErrorRecord(int number, std::vector<std::string> fields);
// The result of a libmsi call that answered `ok`: success (a stray error is
// freed), or the installer code of its error with a last-error record of
// `number` and `fields` (none when number is 0).
UINT Outcome(bool ok, GError*& error, int number = 0, std::vector<std::string> fields = {});

// The host path of a Windows-form path (relative paths are taken from the
// current directory); false when it cannot be mapped.
bool HostPath(const std::string& windowsPath, std::string& host);

// Text of a field of a libmsi record (UTF-8); empty for null fields.
std::string FieldText(LibmsiRecord* rec, UINT field);

// What a query is: a SELECT or not, the tables it names and its texts (UTF-8).
struct QueryShape {
  bool select = false;
  bool changesTables = false;
  std::vector<std::string> tables;
  std::vector<std::string> literals;  // the quoted texts and names it holds
};
QueryShape ParseQueryShape(const std::string& sql);

// Whether a table or column name may enter SQL: a letter or underscore, then
// letters, digits and underscores, at most 64 in all.
bool IsIdentifier(const std::string& name);
// Imports a table file (host path). ERROR_SUCCESS, or with the reason
// ERROR_INVALID_PARAMETER for a text too long for the database, else
// ERROR_FUNCTION_FAILED when the file is malformed or its table cannot be
// made; the database then as it was.
UINT ImportTableFile(LibmsiDatabase* db, const std::string& host, std::string& why);

// The kinds of a view's columns, for the records it fetches.
const std::vector<FieldKind>& ColumnKinds(View& view);
// Called for every record a view fetches: for a view over one table, notes
// the row's primary key values.
void NoteFetchedRecord(const std::shared_ptr<View>& view, Record& record);

}  // namespace Win::MsiImpl
