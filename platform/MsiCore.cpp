// Installer handles, databases, views and records over libmsi.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/CodePage.h"
#include "platform/DatabaseCheck.h"
#include "platform/Files.h"
#include "platform/MsiInternal.h"

namespace Win {

namespace MsiImpl {

namespace {

// Every Call holds this lock for its whole life, so the entry points below run one at a time,
// whatever thread they come from. It is not recursive: code that already runs under a Call must
// not make a second one, which is why shared work sits in helpers that take no Call.
std::mutex& LibmsiLock() {
  static std::mutex* lock = new std::mutex;  // lives to the end of the process
  return *lock;
}

// MsiGetLastErrorRecord turns this into a record with the number in field 1 and the texts from
// field 2 on.
struct LastError {
  int number = 0;
  std::vector<std::string> fields;
};

// What a thread's installer calls keep.
struct ThreadState {
  // Tells LogHandler whether a message belongs to one of our calls or to other GLib users on this
  // thread.
  bool inCall = false;
  // Holds the last message that was not blank; a newer one replaces it, and the next Call clears
  // it.
  std::string diagnostic;
  // Null when no error waits to be fetched. Fetching moves it out, so an error is handed over
  // once.
  std::unique_ptr<LastError> lastError;
};

// The state is per thread, so a failure on one thread is neither seen nor cleared by calls on
// another.
ThreadState& State() {
  static thread_local ThreadState state;
  return state;
}

// libmsi reports its troubles through GLib's log without a domain (and its
// storage reader under its own). Inside our calls they are kept as the
// diagnostic of the call; elsewhere they go to the default handler.
void LogHandler(const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer data) {
  ThreadState& state = State();
  if (!state.inCall) {
    g_log_default_handler(domain, level, message, data);
    return;
  }
  std::string text = message ? message : "";
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  if (!text.empty()) state.diagnostic = text;
}

// Called with the lock held.
void InstallLogHandler() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  // G_LOG_LEVEL_ERROR is left out, so GLib's fatal errors still reach the default handler.
  auto levels = static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_MESSAGE |
                                            G_LOG_LEVEL_INFO | G_LOG_LEVEL_DEBUG);
  g_log_set_handler(nullptr, levels, LogHandler, nullptr);
  g_log_set_handler("libgsf:msole", levels, LogHandler, nullptr);  // the storage reader under libmsi
}

}  // namespace

// The lock is taken in the initializer list because InstallLogHandler relies on it for its static
// flag. With clearLastError false, the error of the previous call survives, as
// MsiGetLastErrorRecord and MsiCloseHandle need.
Call::Call(bool clearLastError) : lock_(LibmsiLock()) {
  InstallLogHandler();
  ThreadState& state = State();
  state.inCall = true;
  state.diagnostic.clear();
  if (clearLastError) state.lastError.reset();
}

// The body runs before the members are destroyed, so the flag drops while the lock is still held.
Call::~Call() { State().inCall = false; }

std::string LibmsiDiagnostic() { return State().diagnostic; }

Database::~Database() {
  if (db) g_object_unref(db);
}

// Each entry in `reading` and the row own one reference. The open streams go first, then the row
// they may have come from.
Record::~Record() {
  for (auto& r : reading) g_object_unref(r.second);
  if (row) g_object_unref(row);
}

// An index past the end gives a shared default field instead of failing, so callers can look at a
// field's kind without a range check.
const Field& Record::At(UINT i) const {
  static const Field none;
  return i < fields.size() ? fields[i] : none;
}

// Null fields and streams both come out as an empty string; a caller that must tell them apart has
// to look at the kind first.
std::string Record::Text(UINT i) const {
  const Field& f = At(i);
  switch (f.kind) {
    case FieldKind::Int: return std::to_string(f.number);
    case FieldKind::Text: return f.text;
    default: return std::string();
  }
}

Summary::~Summary() {
  if (si) g_object_unref(si);
}

// The handle value travels through uintptr_t into an MSIHANDLE and back again in MsiCloseHandle,
// so it has to fit the narrower of the two types.
MSIHANDLE Register(std::shared_ptr<Object> object) {
  HANDLE h = RegisterHandle(std::move(object));
  return static_cast<MSIHANDLE>(reinterpret_cast<uintptr_t>(h));
}

// Field 0 exists beside the counted ones: a count of 3 makes four slots, 0 to 3. The count is
// widened before 1 is added, so the largest UINT does not wrap to 0.
std::shared_ptr<Record> NewRecord(UINT count) {
  auto r = std::make_shared<Record>();
  r->fields.resize(static_cast<size_t>(count) + 1);
  return r;
}

// Copies a libmsi row field by field under the same numbers. `rec` stays the caller's to release:
// integers and texts are copied, and streams are kept reachable through a reference to the row.
std::shared_ptr<Record> FromLibmsi(LibmsiRecord* rec, const std::vector<FieldKind>& kinds) {
  UINT count = libmsi_record_get_field_count(rec);
  auto r = NewRecord(count);
  for (UINT i = 0; i <= count; ++i) {
    if (libmsi_record_is_null(rec, i)) continue;
    Field& f = r->fields[i];
    // `kinds` is indexed by field number. Fields past its end are read as text, so with no kinds
    // at all the whole record becomes text.
    FieldKind kind = i < kinds.size() ? kinds[i] : FieldKind::Text;
    if (kind == FieldKind::Int) {
      f.kind = FieldKind::Int;
      f.number = libmsi_record_get_int(rec, i);
    } else if (kind == FieldKind::Stream) {
      f.kind = FieldKind::Stream;
      // One reference to the row serves all stream fields of the record; OpenStream later asks the
      // row for the stream by field number.
      if (!r->row) r->row = static_cast<LibmsiRecord*>(g_object_ref(rec));
    } else {
      gchar* s = libmsi_record_get_string(rec, i);
      f.kind = FieldKind::Text;
      f.text = s ? s : "";
      g_free(s);
    }
  }
  return r;
}

// A stream field has one of two sources: a non-empty text is the host path of a file set by
// MsiRecordSetStreamA, an empty one means the stream lies in the libmsi row. The caller owns the
// stream it gets and must unreference it; null means the field is no stream or cannot be opened.
GInputStream* OpenStream(const Record& r, UINT field) {
  const Field& f = r.At(field);
  if (f.kind != FieldKind::Stream) return nullptr;
  if (f.text.empty()) return r.row ? libmsi_record_get_stream(r.row, field) : nullptr;
  GFile* file = g_file_new_for_path(f.text.c_str());
  GFileInputStream* in = g_file_read(file, nullptr, nullptr);
  g_object_unref(file);
  return in ? G_INPUT_STREAM(in) : nullptr;
}

// Measures by seeking to the end and back, so the read position is the same afterwards. At byte
// 100 of 300 the answer is 200. A stream that cannot seek counts as 0.
goffset StreamRemaining(GInputStream* in) {
  if (!G_IS_SEEKABLE(in)) return 0;
  GSeekable* s = G_SEEKABLE(in);
  goffset here = g_seekable_tell(s);
  if (!g_seekable_seek(s, 0, G_SEEK_END, nullptr, nullptr)) return 0;
  goffset end = g_seekable_tell(s);
  g_seekable_seek(s, here, G_SEEK_SET, nullptr, nullptr);
  return end > here ? end - here : 0;
}

int OpenMemoryFile() { return static_cast<int>(::memfd_create("kvx-codepage", MFD_CLOEXEC)); }

// The path leads to the memory file only within this process and only while `fd` is open.
std::string MemoryFilePath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// libmsi is asked for the code page by exporting the special table "_ForceCodepage" into a memory
// file. A failure at any step gives 0, the value that the text checks below treat as 1252.
UINT DatabaseCodePage(LibmsiDatabase* db) {
  int fd = OpenMemoryFile();
  if (fd < 0) return 0;
  GError* err = nullptr;
  bool ok = libmsi_database_export(db, "_ForceCodepage", fd, &err);
  if (err) g_clear_error(&err);
  std::string contents;
  char buffer[256];
  ssize_t n = 0;
  // The export leaves the offset at the end, so it is set back before reading. The loop ends with
  // n at 0 at the end of the file and at -1 on an error, which discards what was read. For
  // "\r\n\r\n1252\t_ForceCodepage\r\n", strtoul skips the line breaks and stops at the tab, giving
  // 1252.
  if (ok && ::lseek(fd, 0, SEEK_SET) == 0)
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) contents.append(buffer, static_cast<size_t>(n));
  ::close(fd);
  // The export is "\r\n\r\n<code page>\t_ForceCodepage\r\n".
  return ok && n == 0 ? static_cast<UINT>(std::strtoul(contents.c_str(), nullptr, 10)) : 0;
}

namespace {

// ASCII is the same in the code pages used here and UTF-8 holds every character, so only other
// text needs a trial conversion. g_convert gives null as soon as one character has no place in the
// target, or when it does not know the charset.
bool StorableBytes(const char* utf8, size_t size, UINT codePage) {
  bool ascii = true;
  for (size_t i = 0; i < size && ascii; ++i) ascii = static_cast<unsigned char>(utf8[i]) < 0x80;
  if (ascii || codePage == CP_UTF8) return true;
  // Code page 0 is tested as CP1252; 1250 becomes "CP1250".
  std::string charset = "CP" + std::to_string(codePage ? codePage : 1252);
  gchar* converted = g_convert(utf8, static_cast<gssize>(size), charset.c_str(), "UTF-8", nullptr, nullptr, nullptr);
  g_free(converted);
  return converted != nullptr;
}

}  // namespace

bool Storable(const std::string& utf8, UINT codePage) { return StorableBytes(utf8.data(), utf8.size(), codePage); }

// Characters the code page lacks become '?', the rest stay as they are. For code page 1252, "a€ж"
// becomes "a€?". The result is still UTF-8.
std::string StorableText(const std::string& utf8, UINT codePage) {
  if (Storable(utf8, codePage)) return utf8;
  // Character by character: the code pages libmsi writes keep no state.
  std::string out;
  const char* end = utf8.data() + utf8.size();
  for (const char* c = utf8.data(); c < end;) {
    // GLib returns null when the next character would start at `end`, so the last character is
    // taken to run up to there.
    const char* next = g_utf8_find_next_char(c, end);
    if (!next) next = end;
    if (StorableBytes(c, static_cast<size_t>(next - c), codePage))
      out.append(c, next);
    else
      out += '?';
    c = next;
  }
  return out;
}

// The limit counts bytes in the database's code page, not in UTF-8. In 1251, 1000 Cyrillic letters
// take 2000 bytes as UTF-8 but count as 1000. `why` is written only when the answer is false.
bool FitsDatabase(const std::string& utf8, UINT codePage, const std::string& what, std::string& why) {
  // No code page of a database takes more than twice the bytes of UTF-8 for a text.
  if (utf8.size() <= kLongestDatabaseText / 2) return true;
  // For ASCII text and for UTF-8 databases this is already the stored length. Other text is
  // converted with its '?' replacements first, so the length is that of what PutField would store.
  size_t length = utf8.size();
  if (codePage != CP_UTF8 && !IsAscii(utf8))
    length = Win::FromUtf8(StorableText(utf8, codePage), codePage ? codePage : 1252).size();
  if (length <= kLongestDatabaseText) return true;
  why = what + " is " + std::to_string(length) + " bytes long; a database keeps texts of at most " +
        std::to_string(kLongestDatabaseText) + " bytes";
  return false;
}

// Starts at field 1 and stops at the first text that is too long. `names` is indexed by field
// number, so with {"", "Id"} field 1 is reported as column Id and field 2 by its number.
bool TextsFitDatabase(const Record& r, UINT codePage, const std::vector<std::string>& names, std::string& why) {
  for (UINT i = 1; i <= r.Count(); ++i) {
    const Field& f = r.At(i);
    if (f.kind != FieldKind::Text) continue;
    std::string what = i < names.size() && !names[i].empty() ? "the text of column " + names[i]
                                                              : "the text of field " + std::to_string(i);
    if (!FitsDatabase(f.text, codePage, what, why)) return false;
  }
  return true;
}

// Copies one field into a libmsi record, where it may get another number. False means that libmsi
// refused the value or that a stream could not be opened.
bool PutField(const Record& r, UINT from, LibmsiRecord* to, UINT toField, UINT codePage) {
  const Field& f = r.At(from);
  switch (f.kind) {
    case FieldKind::Null: return libmsi_record_set_string(to, toField, nullptr);
    case FieldKind::Int: return libmsi_record_set_int(to, toField, f.number);
    case FieldKind::Text:
      // An empty text is stored as null. The converted copy is a temporary that lives until the
      // call has returned, so its c_str() stays valid for libmsi.
      return libmsi_record_set_string(to, toField, f.text.empty() ? nullptr : StorableText(f.text, codePage).c_str());
    case FieldKind::Stream: {
      if (!f.text.empty()) return libmsi_record_load_stream(to, toField, f.text.c_str());
      GInputStream* in = OpenStream(r, from);
      if (!in) return false;
      // libmsi has to be told the size, so it is measured before the stream is handed over.
      goffset size = StreamRemaining(in);
      bool ok = libmsi_record_set_stream(to, toField, in, static_cast<gsize>(size), nullptr, nullptr);
      g_object_unref(in);
      return ok;
    }
  }
  return false;
}

// All or nothing: the first field that cannot be set frees the new record and gives null.
// Otherwise the caller owns the result. Field 0 is copied too.
LibmsiRecord* ToLibmsi(const Record& r, UINT codePage) {
  LibmsiRecord* rec = libmsi_record_new(r.Count());
  for (UINT i = 0; i <= r.Count(); ++i) {
    if (!PutField(r, i, rec, i, codePage)) {
      g_object_unref(rec);
      return nullptr;
    }
  }
  return rec;
}

// The whole text must be a number: "12" and "-7" pass, while "", " 12" and "12a" do not. strtoll
// would skip leading blanks, hence the test before it. `value` may have been changed even when the
// answer is false.
bool ParseInteger(const std::string& text, long long& value) {
  if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return false;
  char* end = nullptr;
  // strtoll sets errno on overflow but never clears it, so an old value would look like a failure.
  errno = 0;
  value = std::strtoll(text.c_str(), &end, 10);
  return errno == 0 && end && !*end;
}

std::string ToUtf8(const char* ansi) {
  if (!ansi) return std::string();
  size_t n = std::strlen(ansi);
  if (IsAscii(std::string_view(ansi, n))) return std::string(ansi, n);
  return Win::ToUtf8(std::string_view(ansi, n), CP_ACP);
}

std::string ToAnsi(std::string_view utf8) {
  if (IsAscii(utf8)) return std::string(utf8);
  return Win::FromUtf8(utf8, CP_ACP);
}

// `size` comes in as the buffer's room with the terminator and goes out as the full length without
// it. For "abcde", room 6 takes all of it; room 5 takes "abcd" and a terminator, sets the size to
// 5 and returns ERROR_MORE_DATA. The caller then needs a buffer of size plus 1.
UINT CopyOut(const std::string& text, char* buffer, DWORD* size) {
  if (!size) return ERROR_INVALID_PARAMETER;
  DWORD length = static_cast<DWORD>(text.size());
  if (!buffer) {
    *size = length;
    return ERROR_SUCCESS;
  }
  // The room is read before the length overwrites it.
  DWORD room = *size;
  *size = length;
  // Equal is not enough, because the terminator needs a byte of its own.
  if (room > length) {
    std::memcpy(buffer, text.data(), length);
    buffer[length] = '\0';
    return ERROR_SUCCESS;
  }
  // With no room nothing is written; room - 1 would wrap around to a huge count.
  if (room > 0) {
    std::memcpy(buffer, text.data(), room - 1);
    buffer[room - 1] = '\0';
  }
  return ERROR_MORE_DATA;
}

// Maps a libmsi error to a Windows code, frees it and sets the caller's pointer to null. The
// fallback stands in for a null error, an error from another domain such as GIO's, and a code not
// listed here.
UINT ResultOf(GError*& error, UINT fallback) {
  UINT code = fallback;
  if (error && error->domain == LIBMSI_RESULT_ERROR) {
    switch (error->code) {
      // An error that carries the success code still comes from a failed call, so it must not turn
      // into ERROR_SUCCESS.
      case LIBMSI_RESULT_SUCCESS: code = fallback; break;
      case LIBMSI_RESULT_ACCESS_DENIED: code = ERROR_ACCESS_DENIED; break;
      case LIBMSI_RESULT_INVALID_HANDLE: code = ERROR_INVALID_HANDLE; break;
      case LIBMSI_RESULT_NOT_ENOUGH_MEMORY: code = ERROR_NOT_ENOUGH_MEMORY; break;
      case LIBMSI_RESULT_INVALID_DATA: code = ERROR_INVALID_DATA; break;
      case LIBMSI_RESULT_OUTOFMEMORY: code = ERROR_OUTOFMEMORY; break;
      case LIBMSI_RESULT_INVALID_PARAMETER: code = ERROR_INVALID_PARAMETER; break;
      case LIBMSI_RESULT_OPEN_FAILED: code = ERROR_OPEN_FAILED; break;
      case LIBMSI_RESULT_CALL_NOT_IMPLEMENTED: code = ERROR_CALL_NOT_IMPLEMENTED; break;
      case LIBMSI_RESULT_MORE_DATA: code = ERROR_MORE_DATA; break;
      case LIBMSI_RESULT_NOT_FOUND: code = ERROR_NO_MORE_ITEMS; break;
      case LIBMSI_RESULT_CONTINUE: code = ERROR_CONTINUE; break;
      case LIBMSI_RESULT_UNKNOWN_PROPERTY: code = ERROR_UNKNOWN_PROPERTY; break;
      case LIBMSI_RESULT_BAD_QUERY_SYNTAX: code = ERROR_BAD_QUERY_SYNTAX; break;
      case LIBMSI_RESULT_INVALID_FIELD: code = ERROR_INVALID_FIELD; break;
      case LIBMSI_RESULT_FUNCTION_FAILED: code = ERROR_FUNCTION_FAILED; break;
      case LIBMSI_RESULT_INVALID_TABLE: code = ERROR_INVALID_TABLE; break;
      case LIBMSI_RESULT_DATATYPE_MISMATCH: code = ERROR_DATATYPE_MISMATCH; break;
      case LIBMSI_RESULT_INVALID_DATATYPE: code = ERROR_INVALID_DATATYPE; break;
      default: code = fallback; break;
    }
  }
  if (error) g_clear_error(&error);
  return code;
}

void SetLastErrorRecord(int number, std::vector<std::string> fields) {
  auto e = std::make_unique<LastError>();
  e->number = number;
  e->fields = std::move(fields);
  State().lastError = std::move(e);
}

// Ends an operation that gave a flag and perhaps an error, and frees the error either way. A
// `number` of 0 returns the code without leaving an error record.
UINT Outcome(bool ok, GError*& error, int number, std::vector<std::string> fields) {
  if (ok) {
    if (error) g_clear_error(&error);
    return ERROR_SUCCESS;
  }
  UINT code = ResultOf(error);
  if (number) SetLastErrorRecord(number, std::move(fields));
  return code;
}

bool HostPath(const std::string& windowsPath, std::string& host) {
  if (windowsPath.empty()) return false;
  return MapToHost(windowsPath, host);
}

std::string FieldText(LibmsiRecord* rec, UINT field) {
  if (libmsi_record_is_null(rec, field)) return std::string();
  gchar* s = libmsi_record_get_string(rec, field);
  std::string out = s ? s : "";
  g_free(s);
  return out;
}

namespace {

// libmsi is asked for the table's primary keys, and getting them proves the table exists. Names
// that are no identifiers are turned down before libmsi sees them.
bool TableKnown(LibmsiDatabase* db, const std::string& table) {
  if (!IsIdentifier(table)) return false;
  GError* err = nullptr;
  LibmsiRecord* keys = libmsi_database_get_primary_keys(db, table.c_str(), &err);
  // With an error set, what comes back is no record.
  if (err) {
    g_clear_error(&err);
    return false;
  }
  if (!keys) return false;
  g_object_unref(keys);
  return true;
}

// Symbolic links are followed; a folder or a device does not count as a file.
bool FileExists(const std::string& host) {
  struct stat st;
  return stat(host.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

// `path` is the caller's spelling for messages, `host` the file to open, and `output`, when not
// empty, the file that takes the changes. `out` is set only when everything worked, including a
// first commit.
UINT OpenLibmsiDatabase(const std::string& path, const std::string& host, guint flags, const std::string& output,
                        std::shared_ptr<Database>& out) {
  GError* err = nullptr;
  LibmsiDatabase* db = libmsi_database_new(host.c_str(), flags, output.empty() ? nullptr : output.c_str(), &err);
  if (!db) {
    // Called only to free the error; the caller gets ERROR_OPEN_FAILED whatever libmsi gave as the
    // reason.
    ResultOf(err);
    SetLastErrorRecord(MSIERR_OPEN_DATABASE, {ToUtf8(path.c_str()), std::to_string(ERROR_INVALID_DATA)});
    return ERROR_OPEN_FAILED;
  }
  if (err) g_clear_error(&err);
  auto object = std::make_shared<Database>();
  object->db = db;
  object->path = path;
  // Commits are checked on the file that libmsi writes, which is the output when there is one.
  object->host = output.empty() ? host : output;
  object->flags = flags;
  if (!(flags & LIBMSI_DB_FLAGS_READONLY)) {
    struct stat st;
    // When the target does not exist yet, a commit creates it at once, so a folder that cannot be
    // written shows up at opening. If that fails, the object closes the database as it goes out of
    // scope.
    if (stat(object->host.c_str(), &st) != 0) {
      if (UINT e = CommitDatabase(*object)) return e;
    } else {
      // The file there belongs to someone else until the first commit succeeds. A database opened
      // in place is its own file, so its flag stays false.
      object->overOlderFile = (flags & LIBMSI_DB_FLAGS_CREATE) || !output.empty();
    }
  }
  out = std::move(object);
  return ERROR_SUCCESS;
}

}  // namespace MsiImpl

using namespace MsiImpl;

// Databases -----------------------------------------------------------

UINT MsiOpenDatabaseA(const char* path, const char* persist, MSIHANDLE* database) {
  Call call;
  if (!path || !database) return ERROR_INVALID_PARAMETER;
  *database = 0;
  // `persist` is either a small number cast to a pointer or a real path. Values below 0x10000 are
  // taken as modes and must not be read as strings.
  uintptr_t mode = reinterpret_cast<uintptr_t>(persist);
  guint flags = 0;
  std::string outputHost;
  bool create = false;
  if (mode < 0x10000) {
    if (mode & MSIDBOPEN_PATCHFILE) flags |= LIBMSI_DB_FLAGS_PATCH;
    // The patch bit can come with any mode, so it is taken off before the modes are compared.
    switch (mode & ~static_cast<uintptr_t>(MSIDBOPEN_PATCHFILE)) {
      case MSIDBOPEN_READONLY: flags |= LIBMSI_DB_FLAGS_READONLY; break;
      case MSIDBOPEN_TRANSACT: flags |= LIBMSI_DB_FLAGS_TRANSACT; break;
      case MSIDBOPEN_DIRECT: break;
      case MSIDBOPEN_CREATE:
        flags |= LIBMSI_DB_FLAGS_CREATE | LIBMSI_DB_FLAGS_TRANSACT;
        create = true;
        break;
      case MSIDBOPEN_CREATEDIRECT:
        flags |= LIBMSI_DB_FLAGS_CREATE;
        create = true;
        break;
      default: return ERROR_INVALID_PARAMETER;
    }
  } else {
    // The changes go to another file; the source stays as it is.
    flags |= LIBMSI_DB_FLAGS_TRANSACT;
    if (!HostPath(persist, outputHost)) {
      SetLastErrorRecord(MSIERR_OPEN_DATABASE, {ToUtf8(persist), std::to_string(GetLastError())});
      return ERROR_OPEN_FAILED;
    }
  }
  std::string host;
  if (!HostPath(path, host)) {
    SetLastErrorRecord(MSIERR_OPEN_DATABASE, {ToUtf8(path), std::to_string(GetLastError())});
    return ERROR_OPEN_FAILED;
  }
  // Only a create mode may name a file that does not exist yet.
  if (!create && !FileExists(host)) {
    SetLastErrorRecord(MSIERR_OPEN_DATABASE, {ToUtf8(path), std::to_string(ERROR_FILE_NOT_FOUND)});
    return ERROR_OPEN_FAILED;
  }
  if (!create) {
    // libmsi trusts the structure of what it opens: a damaged file is refused
    // before it reads it.
    if (DWORD e = CheckDatabaseFile(host)) {
      SetLastErrorRecord(MSIERR_OPEN_DATABASE, {ToUtf8(path), std::to_string(e)});
      return ERROR_OPEN_FAILED;
    }
  }
  std::shared_ptr<Database> object;
  if (UINT e = OpenLibmsiDatabase(path, host, flags, outputHost, object)) return e;
  // Kept with the database because queries and parameters are checked against it before libmsi
  // gets them.
  object->codePage = DatabaseCodePage(object->db);
  *database = Register(object);
  return ERROR_SUCCESS;
}

// The Call is made here and not in CommitDatabase, since OpenLibmsiDatabase also commits with the
// lock already held.
UINT MsiDatabaseCommit(MSIHANDLE database) {
  Call call;
  auto db = Get<Database>(database);
  if (!db) return ERROR_INVALID_HANDLE;
  return CommitDatabase(*db);
}

// Checks and parses the query without running it; MsiViewExecute does that. Texts that are too
// long are caught first, and when libmsi refuses the query, its tables are looked up to tell an
// unknown table from bad syntax.
UINT MsiDatabaseOpenViewA(MSIHANDLE database, const char* query, MSIHANDLE* view) {
  Call call;
  if (!query || !view) return ERROR_INVALID_PARAMETER;
  *view = 0;
  auto db = Get<Database>(database);
  if (!db) return ERROR_INVALID_HANDLE;
  std::string sql = ToUtf8(query);
  // libmsi would fault saving such a literal; values can go in bound.
  if (!Storable(sql, db->codePage)) {
    SetLastErrorRecord(MSIERR_BAD_QUERY,
                       {ToUtf8(db->path.c_str()), "the query holds text the database's code page lacks", sql});
    return ERROR_BAD_QUERY_SYNTAX;
  }
  QueryShape shape = ParseQueryShape(sql);
  std::string why;
  for (const auto& literal : shape.literals) {
    if (!FitsDatabase(literal, db->codePage, "a text in the query", why)) {
      // The query holds the overlong text itself, so at most its first 200 bytes go into the error
      // record.
      SetLastErrorRecord(MSIERR_BAD_QUERY, {ToUtf8(db->path.c_str()), why, sql.substr(0, 200)});
      return ERROR_INVALID_PARAMETER;
    }
  }
  GError* err = nullptr;
  LibmsiQuery* q = libmsi_query_new(db->db, sql.c_str(), &err);
  if (!q) {
    UINT code = ResultOf(err, ERROR_BAD_QUERY_SYNTAX);
    // Taken before the table lookups, whose own libmsi messages would replace it.
    std::string hint = LibmsiDiagnostic();
    for (const auto& t : shape.tables) {
      if (!TableKnown(db->db, t)) {
        // The first unknown table gives the record its number and name; the code returned is still
        // the one from libmsi.
        SetLastErrorRecord(MSIERR_UNKNOWN_TABLE, {ToUtf8(db->path.c_str()), t, sql});
        return code;
      }
    }
    SetLastErrorRecord(MSIERR_BAD_QUERY, {ToUtf8(db->path.c_str()), hint, sql});
    return code;
  }
  if (err) g_clear_error(&err);
  auto v = std::make_shared<View>();
  v->database = db;
  v->query = q;
  v->sql = sql;
  v->select = shape.select;
  v->changesTables = shape.changesTables;
  // With several tables the name stays empty, and error records for this view then have a null
  // field in its place.
  if (shape.tables.size() == 1) v->table = shape.tables[0];
  *view = Register(v);
  return ERROR_SUCCESS;
}

UINT MsiDatabaseImportA(MSIHANDLE database, const char* folder, const char* file) {
  Call call;
  if (!folder || !file || !*file) return ERROR_INVALID_PARAMETER;
  auto db = Get<Database>(database);
  if (!db) return ERROR_INVALID_HANDLE;
  std::string path = folder;
  // "C:\data" and "a.idt" give "C:\data\a.idt". An empty folder adds no separator, so the file
  // name is used alone.
  if (!path.empty() && path.back() != '\\' && path.back() != '/') path += '\\';
  path += file;
  std::string host;
  if (!HostPath(path, host) || !FileExists(host)) {
    SetLastErrorRecord(MSIERR_UPDATE_FAILED, {ToUtf8(db->path.c_str()), ToUtf8(path.c_str()), "file not found"});
    return ERROR_BAD_PATHNAME;
  }
  std::string why;
  UINT code = ImportTableFile(db->db, host, why);
  // Done before the result is looked at: an import can change tables or the code page, and what
  // was remembered from before must not outlive it.
  db->viewShapes.clear();
  db->codePage = DatabaseCodePage(db->db);
  if (code) {
    SetLastErrorRecord(MSIERR_UPDATE_FAILED, {ToUtf8(db->path.c_str()), ToUtf8(path.c_str()), why});
    return code;
  }
  return ERROR_SUCCESS;
}

UINT MsiDatabaseExportA(MSIHANDLE database, const char* table, const char* folder, const char* file) {
  Call call;
  if (!table || !folder || !file || !*file) return ERROR_INVALID_PARAMETER;
  auto db = Get<Database>(database);
  if (!db) return ERROR_INVALID_HANDLE;
  std::string path = folder;
  if (!path.empty() && path.back() != '\\' && path.back() != '/') path += '\\';
  path += file;
  std::string name = ToUtf8(table);
  // Checked before the file is opened, so a bad table name does not empty a file that is already
  // there.
  if (!IsIdentifier(name)) return ERROR_INVALID_TABLE;
  std::string host;
  if (!HostPath(path, host)) return ERROR_BAD_PATHNAME;
  int fd = ::open(host.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return ERROR_BAD_PATHNAME;
  GError* err = nullptr;
  bool ok = libmsi_database_export(db->db, name.c_str(), fd, &err);
  ::close(fd);
  // What a failed export wrote so far is removed, so no partial table file stays behind.
  if (!ok) ::unlink(host.c_str());
  return Outcome(ok, err);
}

UINT MsiDatabaseGetPrimaryKeysA(MSIHANDLE database, const char* table, MSIHANDLE* record) {
  Call call;
  if (!table || !record) return ERROR_INVALID_PARAMETER;
  *record = 0;
  auto db = Get<Database>(database);
  if (!db) return ERROR_INVALID_HANDLE;
  std::string name = ToUtf8(table);
  if (!IsIdentifier(name)) return ERROR_INVALID_TABLE;
  GError* err = nullptr;
  LibmsiRecord* keys = libmsi_database_get_primary_keys(db->db, name.c_str(), &err);
  // As in TableKnown, the pointer is not used when an error is set.
  if (err || !keys) return ResultOf(err, ERROR_INVALID_TABLE);
  auto r = FromLibmsi(keys);
  g_object_unref(keys);
  *record = Register(r);
  return ERROR_SUCCESS;
}

MSICONDITION MsiDatabaseIsTablePersistentA(MSIHANDLE database, const char* table) {
  Call call;
  auto db = Get<Database>(database);
  if (!db || !table) return MSICONDITION_ERROR;
  std::string name = ToUtf8(table);
  // An unknown table is an answer of its own, distinct from the error given for a bad handle or a
  // null name.
  if (!TableKnown(db->db, name)) return MSICONDITION_NONE;
  GError* err = nullptr;
  gboolean persistent = libmsi_database_is_table_persistent(db->db, name.c_str(), &err);
  if (err) {
    g_clear_error(&err);
    return MSICONDITION_ERROR;
  }
  return persistent ? MSICONDITION_TRUE : MSICONDITION_FALSE;
}

// Views ---------------------------------------------------------------

UINT MsiViewExecute(MSIHANDLE view, MSIHANDLE parameters) {
  Call call;
  auto v = Get<View>(view);
  if (!v) return ERROR_INVALID_HANDLE;
  std::shared_ptr<Record> params;
  if (parameters) {
    params = Get<Record>(parameters);
    if (!params) return ERROR_INVALID_HANDLE;
  }
  std::string why;
  // Lengths are checked on our own record first, so the message can name the field that is too
  // long.
  if (params && !TextsFitDatabase(*params, v->database->codePage, {}, why)) {
    SetLastErrorRecord(MSIERR_UPDATE_FAILED, {ToUtf8(v->database->path.c_str()), v->table, why});
    return ERROR_INVALID_PARAMETER;
  }
  LibmsiRecord* values = nullptr;
  // ToLibmsi gives null when a field cannot be passed on, for example a stream whose file can no
  // longer be opened.
  if (params && !(values = ToLibmsi(*params, v->database->codePage))) return ERROR_INVALID_DATATYPE;
  GError* err = nullptr;
  bool ok = libmsi_query_execute(v->query, values, &err);
  if (values) g_object_unref(values);
  // Cleared even after a failure, since the statement may have got part of the way.
  if (v->changesTables) v->database->viewShapes.clear();
  // A failed run also ends an earlier successful one, so MsiViewFetch refuses until the next
  // success.
  v->executed = ok;
  return Outcome(ok, err, MSIERR_UPDATE_FAILED, {ToUtf8(v->database->path.c_str()), v->table, LibmsiDiagnostic()});
}

UINT MsiViewFetch(MSIHANDLE view, MSIHANDLE* record) {
  Call call;
  if (!record) return ERROR_INVALID_PARAMETER;
  *record = 0;
  auto v = Get<View>(view);
  if (!v) return ERROR_INVALID_HANDLE;
  if (!v->select || !v->executed) return ERROR_FUNCTION_FAILED;
  GError* err = nullptr;
  LibmsiRecord* rec = libmsi_query_fetch(v->query, &err);
  // Null without an error is the normal end of the rows.
  if (!rec) {
    if (err) return ResultOf(err);
    return ERROR_NO_MORE_ITEMS;
  }
  if (err) g_clear_error(&err);
  // libmsi's row does not tell integers and streams from text here, so the kinds come from the
  // view's columns.
  auto r = FromLibmsi(rec, ColumnKinds(*v));
  g_object_unref(rec);
  NoteFetchedRecord(v, *r);
  *record = Register(r);
  return ERROR_SUCCESS;
}

UINT MsiViewGetColumnInfo(MSIHANDLE view, MSICOLINFO info, MSIHANDLE* record) {
  Call call;
  if (!record) return ERROR_INVALID_PARAMETER;
  *record = 0;
  if (info != MSICOLINFO_NAMES && info != MSICOLINFO_TYPES) return ERROR_INVALID_PARAMETER;
  auto v = Get<View>(view);
  if (!v) return ERROR_INVALID_HANDLE;
  GError* err = nullptr;
  LibmsiRecord* rec = libmsi_query_get_column_info(
      v->query, info == MSICOLINFO_NAMES ? LIBMSI_COL_INFO_NAMES : LIBMSI_COL_INFO_TYPES, &err);
  if (!rec) return ResultOf(err);
  if (err) g_clear_error(&err);
  auto r = FromLibmsi(rec);
  g_object_unref(rec);
  *record = Register(r);
  return ERROR_SUCCESS;
}

UINT MsiViewClose(MSIHANDLE view) {
  Call call;
  auto v = Get<View>(view);
  if (!v) return ERROR_INVALID_HANDLE;
  // Only an executed query is closed in libmsi, so closing twice succeeds. The handle stays
  // registered and the view can be executed again.
  if (v->executed) {
    GError* err = nullptr;
    if (!libmsi_query_close(v->query, &err)) {
      // Cleared on failure as well, so a second close does not ask libmsi again.
      v->executed = false;
      return ResultOf(err);
    }
    if (err) g_clear_error(&err);
  }
  v->executed = false;
  return ERROR_SUCCESS;
}

// Records -------------------------------------------------------------

MSIHANDLE MsiCreateRecord(UINT fieldCount) {
  Call call;
  // Keeps a caller's count from asking for a huge allocation; 0 is no valid handle and tells of
  // the refusal.
  if (fieldCount > 65535) return 0;
  return Register(NewRecord(fieldCount));
}

UINT MsiRecordGetFieldCount(MSIHANDLE record) {
  Call call;
  auto r = Get<Record>(record);
  if (!r) return static_cast<UINT>(-1);
  return r->Count();
}

namespace {

// Sets a field, dropping a stream that was being read from it.
UINT SetField(Record& r, UINT field, Field value) {
  if (field > r.Count()) return ERROR_INVALID_PARAMETER;
  // MsiRecordReadStream looks in `reading` first, so a stream left there would go on supplying the
  // old value.
  auto it = r.reading.find(field);
  if (it != r.reading.end()) {
    g_object_unref(it->second);
    r.reading.erase(it);
  }
  r.fields[field] = std::move(value);
  return ERROR_SUCCESS;
}

}  // namespace

UINT MsiRecordSetStringA(MSIHANDLE record, UINT field, const char* value) {
  Call call;
  auto r = Get<Record>(record);
  if (!r) return ERROR_INVALID_HANDLE;
  Field f;
  f.text = ToUtf8(value);
  // A null pointer and an empty string both make the field null.
  f.kind = f.text.empty() ? FieldKind::Null : FieldKind::Text;
  return SetField(*r, field, std::move(f));
}

UINT MsiRecordGetStringA(MSIHANDLE record, UINT field, char* buffer, DWORD* size) {
  Call call;
  if (!size) return ERROR_INVALID_PARAMETER;
  auto r = Get<Record>(record);
  if (!r) return ERROR_INVALID_HANDLE;
  const Field& f = r->At(field);
  if (f.kind == FieldKind::Stream) return ERROR_INVALID_DATATYPE;
  // The size counts bytes in the ANSI code page, not in UTF-8. Integers come out in decimal, and a
  // null field or one past the end as an empty string.
  return CopyOut(f.kind == FieldKind::Text ? ToAnsi(f.text) : r->Text(field), buffer, size);
}

UINT MsiRecordSetInteger(MSIHANDLE record, UINT field, int value) {
  Call call;
  auto r = Get<Record>(record);
  if (!r) return ERROR_INVALID_HANDLE;
  Field f;
  // The null integer leaves the field at its default, so it is stored as null and not as a number.
  if (value != MSI_NULL_INTEGER) {
    f.kind = FieldKind::Int;
    f.number = value;
  }
  return SetField(*r, field, std::move(f));
}

int MsiRecordGetInteger(MSIHANDLE record, UINT field) {
  Call call;
  auto r = Get<Record>(record);
  if (!r) return MSI_NULL_INTEGER;
  const Field& f = r->At(field);
  if (f.kind == FieldKind::Int) return f.number;
  long long value = 0;
  // Text counts when all of it is a number within 32 bits: "42" gives 42, while "3000000000" and
  // "4x" give the null integer.
  if (f.kind == FieldKind::Text && ParseInteger(f.text, value) && value >= INT32_MIN && value <= INT32_MAX)
    return static_cast<int>(value);
  return MSI_NULL_INTEGER;
}

BOOL MsiRecordIsNull(MSIHANDLE record, UINT field) {
  Call call;
  auto r = Get<Record>(record);
  if (!r) return FALSE;
  return r->IsNull(field) ? TRUE : FALSE;
}

UINT MsiRecordDataSize(MSIHANDLE record, UINT field) {
  Call call;
  auto r = Get<Record>(record);
  if (!r) return 0;
  switch (r->At(field).kind) {
    case FieldKind::Int: return sizeof(int);
    // Measured after conversion and without the terminator, so it matches the size from
    // MsiRecordGetStringA.
    case FieldKind::Text: return static_cast<UINT>(ToAnsi(r->At(field).text).size());
    case FieldKind::Stream: {
      GInputStream* in = OpenStream(*r, field);
      if (!in) return 0;
      goffset n = StreamRemaining(in);
      g_object_unref(in);
      return static_cast<UINT>(n);
    }
    default: return 0;
  }
}

UINT MsiRecordClearData(MSIHANDLE record) {
  Call call;
  auto r = Get<Record>(record);
  if (!r) return ERROR_INVALID_HANDLE;
  // The fields are emptied but not removed, so the field count stays the same.
  for (auto& f : r->fields) f = Field();
  for (auto& s : r->reading) g_object_unref(s.second);
  r->reading.clear();
  return ERROR_SUCCESS;
}

UINT MsiRecordSetStreamA(MSIHANDLE record, UINT field, const char* filePath) {
  Call call;
  auto r = Get<Record>(record);
  if (!r) return ERROR_INVALID_HANDLE;
  if (!filePath || field == 0 || field > r->Count()) return ERROR_INVALID_PARAMETER;
  Field f;
  // Only the path is kept, not the contents. The file must stay in place until the field is read
  // or stored.
  if (!HostPath(filePath, f.text) || !FileExists(f.text)) return ERROR_BAD_PATHNAME;
  f.kind = FieldKind::Stream;
  return SetField(*r, field, std::move(f));
}

// Reads in pieces, with the position kept in the open stream between calls. With 300 bytes and a
// buffer of 200, the calls give 200, then 100, then 0, each with ERROR_SUCCESS; a size of 0 marks
// the end.
UINT MsiRecordReadStream(MSIHANDLE record, UINT field, char* buffer, DWORD* size) {
  Call call;
  if (!size) return ERROR_INVALID_PARAMETER;
  auto r = Get<Record>(record);
  if (!r) return ERROR_INVALID_HANDLE;
  if (field == 0 || field > r->Count()) return ERROR_INVALID_PARAMETER;
  if (r->IsNull(field)) {
    *size = 0;
    return ERROR_SUCCESS;
  }
  auto it = r->reading.find(field);
  if (it == r->reading.end()) {
    GInputStream* in = OpenStream(*r, field);
    if (!in) return ERROR_INVALID_DATATYPE;
    // The record now owns the stream and releases it when the field is set again, the record is
    // cleared or it is destroyed.
    it = r->reading.emplace(field, in).first;
  }
  // Without a buffer the caller learns how many bytes are left from the current position, and
  // nothing is consumed.
  if (!buffer) {
    *size = static_cast<DWORD>(StreamRemaining(it->second));
    return ERROR_SUCCESS;
  }
  gsize read = 0;
  if (!g_input_stream_read_all(it->second, buffer, *size, &read, nullptr, nullptr)) return ERROR_FUNCTION_FAILED;
  *size = static_cast<DWORD>(read);
  return ERROR_SUCCESS;
}

MSIHANDLE MsiGetLastErrorRecord() {
  // A clearing Call would throw away the very error that is asked for.
  Call call(false);
  std::unique_ptr<LastError> e = std::move(State().lastError);
  if (!e) return 0;
  // Two texts make a record of 3 fields: the number in field 1 and the texts in 2 and 3.
  auto r = NewRecord(static_cast<UINT>(e->fields.size() + 1));
  r->fields[1].kind = FieldKind::Int;
  r->fields[1].number = e->number;
  for (size_t i = 0; i < e->fields.size(); ++i) {
    // An empty text leaves its field null but keeps its place, so later texts do not move up.
    if (e->fields[i].empty()) continue;
    r->fields[i + 2].kind = FieldKind::Text;
    r->fields[i + 2].text = std::move(e->fields[i]);
  }
  return Register(r);
}

UINT MsiCloseHandle(MSIHANDLE handle) {
  // Closing handles after a failure keeps its error, so a caller can clean up first and ask for
  // the record afterwards.
  Call call(false);
  if (!handle) return ERROR_SUCCESS;
  // Only installer objects are released here; another kind of handle is refused. The release runs
  // under the lock, which covers the libmsi objects let go when this was the last reference.
  if (!Get<Object>(handle)) return ERROR_INVALID_HANDLE;
  ReleaseHandle(reinterpret_cast<HANDLE>(static_cast<uintptr_t>(handle)));
  return ERROR_SUCCESS;
}

}  // namespace Win
