// The import of table files (the installer's text archive format): the file
// is read and checked here in full, then its table is made and its rows are
// inserted through bound queries. libmsi's own reader never sees the file.
#include <sys/stat.h>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <optional>
#include <set>

#include "platform/CodePage.h"
#include "platform/MsiInternal.h"
#include "platform/TextLines.h"

namespace Win {

namespace MsiImpl {

namespace {

// Turns a text table file into a table of an open libmsi database. The bytes are first parsed into
// one in-memory description, with names, types, keys and values checked on the way; the database
// is changed only after the whole file has passed. Control then splits: a code page file goes to
// libmsi's own import as a small text written here, while a table file becomes CREATE TABLE, or a
// DELETE on an existing table, followed by one bound INSERT per row. Failures travel back as false
// plus a reason in `why`, and the entry point turns them into an installer code.
constexpr size_t kMaxColumns = 32;

// One column's type, filled by ParseColumnType. SqlType builds the SQL from the decoded members,
// while SameTypes compares the token as written with what the database reports.
struct ColumnType {
  std::string token;  // as written, e.g. "s72", "I2", "L0", "v0"
  char kind = 's';    // s (text), i (integer), v (stream)
  bool nullable = false, localizable = false;
  unsigned width = 0;
};

// The parsed file. `columns` and `types` run in parallel, and each row holds one entry per column
// in the same order. When `forceCodepage` is set, only `codePage` counts and the table members
// stay empty.
struct TableFile {
  bool forceCodepage = false;
  UINT codePage = 0;
  std::string table;
  std::vector<std::string> columns;
  std::vector<ColumnType> types;
  std::vector<std::string> keys;
  std::vector<std::vector<std::optional<std::string>>> rows;  // UTF-8, nullopt for an empty field
  UINT refusal = ERROR_FUNCTION_FAILED;  // the code of a file that is refused
};

// Splits at each tab and keeps empty fields, so n tabs give n + 1 fields: "a\t\tb\t" gives "a",
// "", "b", "". An empty line gives one empty field, so the result has at least one element.
std::vector<std::string> SplitTabs(const std::string& line) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    size_t tab = line.find('\t', start);
    fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) return fields;
    start = tab + 1;
  }
}

// The length limit also protects the callers' std::stoul: at most 5 digits reach it, so it can
// neither throw nor overflow.
bool AllDigits(const std::string& s, size_t maxLength) {
  if (s.empty() || s.size() > maxLength) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// s, l (localizable) and i with their width, v0; upper case allows null.
bool ParseColumnType(const std::string& token, ColumnType& type) {
  if (token.size() < 2 || !AllDigits(token.substr(1), 3)) return false;
  char c = token[0];
  char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // For "L0" this gives kind 's', nullable, localizable and width 0; for "i2" kind 'i', not
  // nullable, width 2. The members are filled before the width is judged, so a caller must not use
  // `type` after false.
  type.token = token;
  type.nullable = c != lower;
  type.localizable = lower == 'l';
  type.kind = lower == 'l' ? 's' : lower;
  type.width = static_cast<unsigned>(std::stoul(token.substr(1)));
  switch (type.kind) {
    case 's': return type.width <= 255;
    case 'i': return type.width == 2 || type.width == 4;
    case 'v': return type.width == 0;
    default: return false;
  }
}

// Text of the file in UTF-8: as it is when it is UTF-8, else from the code
// page it names (or the ANSI code page).
std::string AsUtf8(const std::string& text, UINT codePage) {
  if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return text;
  return Win::ToUtf8(text, codePage ? codePage : CP_ACP);
}

// Only integers are checked for range; text and stream names pass here and are judged by the other
// checks on the row. The range is symmetric: for width 2, -32767 passes and -32768 does not. At
// width 4 this keeps out the lowest 32-bit value, which the installer uses for a null integer.
bool ValueFits(const ColumnType& type, const std::string& value) {
  if (type.kind != 'i') return true;
  long long v = 0;
  if (!ParseInteger(value, v)) return false;
  long long limit = type.width == 2 ? 32767 : 2147483647;
  return v >= -limit && v <= limit;
}

// A stream field names a file in the folder of the table's name beside the
// table file: a plain file name, nothing that leaves that folder.
bool PlainFileName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\:") == std::string::npos;
}

bool ParseTableFile(const std::string& data, UINT databaseCodePage, TableFile& t, std::string& why) {
  // Values are later handed to libmsi as C strings, which would end at a zero byte and lose the
  // rest.
  if (data.find('\0') != std::string::npos) {
    why = "the file holds a zero byte";
    return false;
  }
  std::vector<std::string> lines = SplitLines(data);
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].find('\r') != std::string::npos) {
      why = "line " + std::to_string(i + 1) + " holds a carriage return";
      return false;
    }
  }
  if (lines.size() < 3) {
    why = "the file has no table header";
    return false;
  }
  std::vector<std::string> third = SplitTabs(lines[2]);
  // Two empty lines and a third such as "1252\t_ForceCodepage" set the database's code page and
  // carry no table. Here 0 is accepted without asking IsValidCodePage.
  if (third.size() == 2 && third[1] == "_ForceCodepage" && lines[0].empty() && lines[1].empty()) {
    if (!AllDigits(third[0], 5) || (std::stoul(third[0]) != 0 && !IsValidCodePage(std::stoul(third[0])))) {
      why = "the code page is not known";
      return false;
    }
    t.forceCodepage = true;
    t.codePage = static_cast<UINT>(std::stoul(third[0]));
    return true;
  }
  // The third line may start with the code page of the file's text.
  if (!third.empty() && AllDigits(third[0], 5)) {
    // A table name cannot start with a digit, so an all-digit first field can only be the code
    // page. It is removed below, which leaves the table name at index 0 in both forms.
    t.codePage = static_cast<UINT>(std::stoul(third[0]));
    if (!IsValidCodePage(t.codePage)) {
      why = "the code page is not known";
      return false;
    }
    third.erase(third.begin());
  }
  // Two fields are the least: the table and one key column.
  if (third.size() < 2 || !IsIdentifier(third[0])) {
    why = "the third line does not name the table and its keys";
    return false;
  }
  t.table = third[0];
  t.columns = SplitTabs(lines[0]);
  std::vector<std::string> types = SplitTabs(lines[1]);
  if (t.columns.size() > kMaxColumns || types.size() != t.columns.size()) {
    why = "the column names and types do not match";
    return false;
  }
  // Catches a column name that occurs twice; the comparison is case-sensitive.
  std::set<std::string> names;
  for (size_t i = 0; i < t.columns.size(); ++i) {
    ColumnType type;
    if (!IsIdentifier(t.columns[i]) || !names.insert(t.columns[i]).second || !ParseColumnType(types[i], type)) {
      why = "column " + std::to_string(i + 1) + " has no valid name and type";
      return false;
    }
    t.types.push_back(type);
  }
  // The keys' positions in a row, in key order: with columns A, B, C and keys C, A this holds 2,
  // 0.
  std::vector<size_t> keyColumns;
  std::set<std::string> keys;
  for (size_t k = 1; k < third.size(); ++k) {
    auto at = std::find(t.columns.begin(), t.columns.end(), third[k]);
    if (at == t.columns.end() || !keys.insert(third[k]).second) {
      why = "the key " + third[k] + " is no column of the table";
      return false;
    }
    t.keys.push_back(third[k]);
    keyColumns.push_back(static_cast<size_t>(at - t.columns.begin()));
  }
  std::set<std::vector<std::optional<std::string>>> seenKeys;
  for (size_t i = 3; i < lines.size(); ++i) {
    // Blank lines are passed over but still counted, so the line numbers in `why` match the file.
    if (lines[i].empty()) continue;
    std::string where = "line " + std::to_string(i + 1);
    std::vector<std::string> fields = SplitTabs(lines[i]);
    if (fields.size() != t.columns.size()) {
      why = where + " does not have " + std::to_string(t.columns.size()) + " fields";
      return false;
    }
    std::vector<std::optional<std::string>> row;
    for (size_t c = 0; c < fields.size(); ++c) {
      const ColumnType& type = t.types[c];
      // An empty field means null, so it is accepted only where the type letter was upper case.
      if (fields[c].empty()) {
        if (!type.nullable) {
          why = where + " has no value for " + t.columns[c];
          return false;
        }
        row.emplace_back();
        continue;
      }
      std::string value = AsUtf8(fields[c], t.codePage);
      // Asked before the other checks because a text that is too long has its own result code; the
      // refusals below keep ERROR_FUNCTION_FAILED.
      if (!FitsDatabase(value, databaseCodePage, where + ": the value of " + t.columns[c], why)) {
        t.refusal = ERROR_INVALID_PARAMETER;
        return false;
      }
      // Storable has to hold before anything is inserted: libmsi faults at commit on a string it
      // cannot convert to the database's code page.
      if (!ValueFits(type, value) || (type.kind == 'v' && !PlainFileName(value)) ||
          !Storable(value, databaseCodePage)) {
        why = where + " has no valid value for " + t.columns[c];
        return false;
      }
      row.emplace_back(std::move(value));
    }
    std::vector<std::optional<std::string>> key;
    // The key is copied out before the row is moved into `t.rows`. Two null key fields compare
    // equal, so rows that match in all key columns, nulls included, count as a repeat.
    for (size_t c : keyColumns) key.push_back(row[c]);
    if (!seenKeys.insert(key).second) {
      why = where + " repeats the key of an earlier row";
      return false;
    }
    t.rows.push_back(std::move(row));
  }
  return true;
}

// Does no escaping: the names passed here have met IsIdentifier, which admits no backtick. A new
// caller must check its name first.
std::string Quoted(const std::string& identifier) { return "`" + identifier + "`"; }

// Expects a type that ParseColumnType accepted. "s72" becomes CHAR(72) NOT NULL, "L0" becomes
// LONGCHAR LOCALIZABLE and "i2" becomes SHORT NOT NULL.
std::string SqlType(const ColumnType& type) {
  std::string sql;
  switch (type.kind) {
    case 'i': sql = type.width == 2 ? "SHORT" : "LONG"; break;
    case 'v': sql = "OBJECT"; break;
    default: sql = type.width ? "CHAR(" + std::to_string(type.width) + ")" : "LONGCHAR"; break;
  }
  if (!type.nullable) sql += " NOT NULL";
  if (type.localizable) sql += " LOCALIZABLE";
  return sql;
}

// Runs one statement with its parameters (may be null).
bool Execute(LibmsiDatabase* db, const std::string& sql, LibmsiRecord* parameters, std::string& why) {
  GError* err = nullptr;
  LibmsiQuery* q = libmsi_query_new(db, sql.c_str(), &err);
  bool ok = q && libmsi_query_execute(q, parameters, &err);
  if (q) {
    // Closing gets its own error variable, so that it cannot disturb the statement's error, which
    // is still to be read below.
    GError* closeErr = nullptr;
    libmsi_query_close(q, &closeErr);
    if (closeErr) g_clear_error(&closeErr);
    g_object_unref(q);
  }
  if (!ok) why = err && err->message ? err->message : LibmsiDiagnostic();
  if (err) g_clear_error(&err);
  return ok;
}

// The column names and type tokens of a table of the database.
bool TableColumns(LibmsiDatabase* db, const std::string& table, std::vector<std::string>& names,
                  std::vector<std::string>& types) {
  GError* err = nullptr;
  // The query is only prepared, not run. Failure here is how MakeTable learns that the table does
  // not exist.
  LibmsiQuery* q = libmsi_query_new(db, ("SELECT * FROM " + Quoted(table)).c_str(), &err);
  if (!q) {
    if (err) g_clear_error(&err);
    return false;
  }
  LibmsiRecord* n = libmsi_query_get_column_info(q, LIBMSI_COL_INFO_NAMES, &err);
  // GLib expects an error variable to be null when it is passed in, so it is cleared before the
  // next call uses it.
  if (err) g_clear_error(&err);
  LibmsiRecord* y = libmsi_query_get_column_info(q, LIBMSI_COL_INFO_TYPES, &err);
  if (err) g_clear_error(&err);
  if (n && y) {
    for (UINT i = 1; i <= libmsi_record_get_field_count(n); ++i) {
      names.push_back(FieldText(n, i));
      types.push_back(FieldText(y, i));
    }
  }
  if (n) g_object_unref(n);
  if (y) g_object_unref(y);
  g_object_unref(q);
  return !names.empty();
}

bool SameTypes(const std::vector<std::string>& stored, const std::vector<ColumnType>& file) {
  if (stored.size() != file.size()) return false;
  for (size_t i = 0; i < file.size(); ++i)
    if (g_ascii_strcasecmp(stored[i].c_str(), file[i].token.c_str()) != 0) return false;
  return true;
}

// Runs one parameterised statement per row, such as INSERT INTO `T` (`A`, `B`) VALUES (?, ?), and
// stops at the first failure. Values travel as parameters, so quotes in them need no escaping.
bool InsertRows(LibmsiDatabase* db, const TableFile& t, const std::string& streamFolder, std::string& why) {
  std::string sql = "INSERT INTO " + Quoted(t.table) + " (";
  for (size_t i = 0; i < t.columns.size(); ++i) sql += (i ? ", " : "") + Quoted(t.columns[i]);
  sql += ") VALUES (";
  for (size_t i = 0; i < t.columns.size(); ++i) sql += i ? ", ?" : "?";
  sql += ")";
  for (const auto& row : t.rows) {
    LibmsiRecord* rec = libmsi_record_new(static_cast<guint>(row.size()));
    bool ok = true;
    for (size_t c = 0; c < row.size() && ok; ++c) {
      guint field = static_cast<guint>(c + 1);
      // A new record's fields start out null, so a null value is simply left unset.
      if (!row[c]) continue;
      if (t.types[c].kind == 'i') {
        // ValueFits has already kept the number within the range of int, so the cast loses
        // nothing.
        ok = libmsi_record_set_int(rec, field, static_cast<int>(std::stoll(*row[c])));
      } else if (t.types[c].kind == 'v') {
        std::string file = streamFolder + "/" + *row[c];
        struct stat st {};
        // Only a regular file is loaded; a folder or a pipe of that name is refused before libmsi
        // opens it.
        ok = ::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
             libmsi_record_load_stream(rec, field, file.c_str());
        if (!ok) why = "the stream file " + *row[c] + " cannot be read";
      } else {
        ok = libmsi_record_set_string(rec, field, row[c]->c_str());
      }
    }
    ok = ok && Execute(db, sql, rec, why);
    g_object_unref(rec);
    if (!ok) return false;
  }
  return true;
}

bool ForceCodepage(LibmsiDatabase* db, UINT codePage, std::string& why) {
  // libmsi reads a code page file that we write.
  int fd = OpenMemoryFile();
  if (fd < 0) {
    why = "no memory file for the code page";
    return false;
  }
  // The same three-line form that ParseTableFile recognises, written afresh from the checked
  // number.
  std::string text = "\r\n\r\n" + std::to_string(codePage) + "\t_ForceCodepage\r\n";
  // A short write counts as failure, so libmsi is not given a truncated file.
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  GError* err = nullptr;
  ok = ok && libmsi_database_import(db, MemoryFilePath(fd).c_str(), &err);
  if (!ok) why = err && err->message ? err->message : "the code page cannot be set";
  if (err) g_clear_error(&err);
  ::close(fd);
  return ok;
}

bool MakeTable(LibmsiDatabase* db, const std::string& host, const TableFile& t, std::string& why) {
  if (t.forceCodepage) return ForceCodepage(db, t.codePage, why);

  size_t slash = host.rfind('/');
  // For "/tmp/in/Binary.idt" with table Binary this is "/tmp/in/Binary"; a path without a slash
  // gives "./Binary".
  std::string streamFolder = (slash == std::string::npos ? std::string(".") : host.substr(0, slash)) + "/" + t.table;
  std::vector<std::string> names, types;
  bool exists = TableColumns(db, t.table, names, types);
  if (exists) {
    // Its rows are replaced; its columns must be the file's.
    if (names != t.columns || !SameTypes(types, t.types)) {
      why = "the table " + t.table + " exists with other columns";
      return false;
    }
    // The old rows go first, because an inserted row with the same primary key would collide with
    // them.
    return Execute(db, "DELETE FROM " + Quoted(t.table), nullptr, why) && InsertRows(db, t, streamFolder, why);
  }
  std::string sql = "CREATE TABLE " + Quoted(t.table) + " (";
  for (size_t i = 0; i < t.columns.size(); ++i)
    sql += (i ? ", " : "") + Quoted(t.columns[i]) + " " + SqlType(t.types[i]);
  sql += " PRIMARY KEY ";
  for (size_t k = 0; k < t.keys.size(); ++k) sql += (k ? ", " : "") + Quoted(t.keys[k]);
  sql += ")";
  if (!Execute(db, sql, nullptr, why)) return false;
  if (InsertRows(db, t, streamFolder, why)) return true;
  // The table was created just above, so it is dropped again when its rows fail. The drop's own
  // error goes to `ignored`, which keeps the insert's reason in `why`.
  std::string ignored;
  Execute(db, "DROP TABLE " + Quoted(t.table), nullptr, ignored);
  return false;
}

}  // namespace

// The GLib tests look at ASCII only and do not depend on the locale, so accented letters are
// refused.
bool IsIdentifier(const std::string& name) {
  if (name.empty() || name.size() > 64) return false;
  if (!g_ascii_isalpha(name[0]) && name[0] != '_') return false;
  for (char c : name)
    if (!g_ascii_isalnum(c) && c != '_') return false;
  return true;
}

UINT ImportTableFile(LibmsiDatabase* db, const std::string& host, std::string& why) {
  gchar* contents = nullptr;
  gsize size = 0;
  if (!g_file_get_contents(host.c_str(), &contents, &size, nullptr)) {
    why = "the file cannot be read";
    return ERROR_FUNCTION_FAILED;
  }
  // Built with the explicit size, so that zero bytes survive for ParseTableFile to find.
  std::string data(contents, size);
  g_free(contents);
  TableFile t;
  // Up to here the database has only been asked for its code page, so a file refused by the parser
  // changes nothing in it.
  if (!ParseTableFile(data, DatabaseCodePage(db), t, why)) return t.refusal;
  return MakeTable(db, host, t, why) ? ERROR_SUCCESS : ERROR_FUNCTION_FAILED;
}

}  // namespace MsiImpl

// Gives the column SQL for a type token by the import's own rules, so both agree on what is valid.
// `sql` is left untouched when the token is refused.
bool MsiColumnSql(const std::string& type, std::string& sql) {
  MsiImpl::ColumnType parsed;
  if (!MsiImpl::ParseColumnType(type, parsed)) return false;
  sql = MsiImpl::SqlType(parsed);
  return true;
}

}  // namespace Win
