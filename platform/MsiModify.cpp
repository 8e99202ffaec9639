// MsiViewModify: libmsi has no record-level changes, so each mode becomes
// parameterised SQL on the view's table, located by the primary keys. Every
// value travels as a parameter; only column and table names, which come from
// the database's own schema, are written into the statements.
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/MsiInternal.h"

namespace Win {

namespace MsiImpl {

struct ColumnType {
  FieldKind kind = FieldKind::Text;
  bool nullable = true;
  int size = 0;
};

struct ModifyInfo {
  ~ModifyInfo() {
    for (LibmsiQuery* q : {insert, insertTemporary, find, update, remove})
      if (q) g_object_unref(q);
  }
  UINT error = 0;      // why the view cannot change its table (0: it can)
  std::string reason;  // the same in words, for the error record
  std::vector<std::string> columns;  // index = field
  std::vector<ColumnType> types;     // index = field
  std::vector<FieldKind> kinds;      // index = field, for fetched records
  std::vector<UINT> keyFields;       // the view field of each primary key
  std::vector<bool> isKey;           // index = field
  std::vector<std::string> missingRequired;  // required table columns the view lacks
  LibmsiQuery* insert = nullptr;
  LibmsiQuery* insertTemporary = nullptr;
  LibmsiQuery* find = nullptr;
  LibmsiQuery* update = nullptr;
  LibmsiQuery* remove = nullptr;
};

View::View() = default;

View::~View() {
  modify.reset();
  if (query) g_object_unref(query);
}

namespace {

// Tokens of a query, enough to find the tables it names.
struct Token {
  enum Kind { Word, Quoted, Literal, Punct } kind;
  std::string text;
};

std::vector<Token> Tokenize(const std::string& sql) {
  std::vector<Token> out;
  size_t i = 0, n = sql.size();
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(sql[i]);
    if (std::isspace(c)) {
      ++i;
    } else if (c == '`' || c == '\'') {
      size_t j = sql.find(static_cast<char>(c), i + 1);
      if (j == std::string::npos) j = n;
      out.push_back({c == '`' ? Token::Quoted : Token::Literal, sql.substr(i + 1, j - i - 1)});
      i = j + 1;
    } else if (std::isalnum(c) || c == '_' || c == '.' || c >= 0x80) {
      size_t j = i;
      while (j < n) {
        unsigned char d = static_cast<unsigned char>(sql[j]);
        if (!(std::isalnum(d) || d == '_' || d == '.' || d >= 0x80)) break;
        ++j;
      }
      out.push_back({Token::Word, sql.substr(i, j - i)});
      i = j;
    } else {
      out.push_back({Token::Punct, std::string(1, static_cast<char>(c))});
      ++i;
    }
  }
  return out;
}

bool IsWord(const Token& t, const char* word) {
  if (t.kind != Token::Word || t.text.size() != std::strlen(word)) return false;
  for (size_t i = 0; i < t.text.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(t.text[i])) != word[i]) return false;
  return true;
}

bool IsName(const Token& t) {
  return t.kind == Token::Quoted || (t.kind == Token::Word && !IsWord(t, "WHERE") && !IsWord(t, "ORDER"));
}

// A name list after position i: name [, name]...
void TableList(const std::vector<Token>& tokens, size_t i, std::vector<std::string>& tables) {
  while (i < tokens.size() && IsName(tokens[i])) {
    tables.push_back(tokens[i].text);
    ++i;
    if (i < tokens.size() && tokens[i].kind == Token::Punct && tokens[i].text == ",")
      ++i;
    else
      break;
  }
}

ColumnType ParseType(const std::string& type) {
  ColumnType t;
  if (type.empty()) return t;
  char letter = type[0];
  t.nullable = std::isupper(static_cast<unsigned char>(letter)) != 0;
  switch (std::tolower(static_cast<unsigned char>(letter))) {
    case 'i':
    case 'j': t.kind = FieldKind::Int; break;
    case 'v': t.kind = FieldKind::Stream; break;
    default: t.kind = FieldKind::Text; break;
  }
  t.size = std::atoi(type.c_str() + 1);
  return t;
}

std::vector<std::string> ColumnInfo(LibmsiQuery* q, LibmsiColInfo which) {
  std::vector<std::string> out(1);
  GError* err = nullptr;
  LibmsiRecord* rec = libmsi_query_get_column_info(q, which, &err);
  if (err) g_clear_error(&err);
  if (!rec) return out;
  guint n = libmsi_record_get_field_count(rec);
  for (guint i = 1; i <= n; ++i) out.push_back(FieldText(rec, i));
  g_object_unref(rec);
  return out;
}

std::string Quote(const std::string& name) { return "`" + name + "`"; }

void Build(View& v, ModifyInfo& m) {
  m.columns = ColumnInfo(v.query, LIBMSI_COL_INFO_NAMES);
  std::vector<std::string> types = ColumnInfo(v.query, LIBMSI_COL_INFO_TYPES);
  size_t n = m.columns.size() - 1;
  m.types.assign(n + 1, ColumnType{});
  m.kinds.assign(n + 1, FieldKind::Unknown);
  m.isKey.assign(n + 1, false);
  for (size_t i = 1; i <= n && i < types.size(); ++i) {
    m.types[i] = ParseType(types[i]);
    m.kinds[i] = m.types[i].kind;
  }
  auto refuse = [&m](const std::string& why) {
    m.error = ERROR_FUNCTION_FAILED;
    m.reason = why;
  };
  if (!v.select || v.table.empty()) return refuse("the view is not a SELECT over one table");
  for (size_t i = 1; i <= n; ++i)
    if (m.columns[i].empty() || m.columns[i].find('`') != std::string::npos)
      return refuse("the view has a column without a name");
  GError* err = nullptr;
  LibmsiRecord* keys = libmsi_database_get_primary_keys(v.database->db, v.table.c_str(), &err);
  if (err || !keys) {
    if (err) g_clear_error(&err);  // what came back is no record
    return refuse("the table has no primary key");
  }
  guint k = libmsi_record_get_field_count(keys);
  for (guint i = 1; i <= k; ++i) {
    std::string key = FieldText(keys, i);
    UINT field = 0;
    for (size_t c = 1; c <= n; ++c)
      if (m.columns[c] == key) field = static_cast<UINT>(c);
    if (!field) {
      g_object_unref(keys);
      return refuse("the view lacks the primary key column " + key);
    }
    m.keyFields.push_back(field);
    m.isKey[field] = true;
  }
  g_object_unref(keys);
  if (m.keyFields.empty()) return refuse("the table has no primary key");
  // Required columns of the table that the view does not show: an insert
  // through the view cannot fill them.
  LibmsiQuery* all = libmsi_query_new(v.database->db, ("SELECT * FROM " + Quote(v.table)).c_str(), &err);
  if (err) g_clear_error(&err);
  if (all) {
    std::vector<std::string> names = ColumnInfo(all, LIBMSI_COL_INFO_NAMES);
    std::vector<std::string> allTypes = ColumnInfo(all, LIBMSI_COL_INFO_TYPES);
    for (size_t i = 1; i < names.size() && i < allTypes.size(); ++i) {
      if (ParseType(allTypes[i]).nullable) continue;
      bool shown = false;
      for (size_t c = 1; c <= n; ++c) shown = shown || m.columns[c] == names[i];
      if (!shown) m.missingRequired.push_back(names[i]);
    }
    g_object_unref(all);
  }
}

ModifyInfo& Info(View& v) {
  if (!v.modify) {
    v.modify = std::make_unique<ModifyInfo>();
    Build(v, *v.modify);
  }
  return *v.modify;
}

LibmsiQuery* Prepare(View& v, LibmsiQuery*& slot, const std::string& sql) {
  if (!slot) {
    GError* err = nullptr;
    slot = libmsi_query_new(v.database->db, sql.c_str(), &err);
    if (err) g_clear_error(&err);
  }
  return slot;
}

std::string KeyCondition(const ModifyInfo& m) {
  std::string s;
  for (size_t i = 0; i < m.keyFields.size(); ++i) {
    if (i) s += " AND ";
    s += Quote(m.columns[m.keyFields[i]]) + " = ?";
  }
  return s;
}

std::string ColumnList(const ModifyInfo& m) {
  std::string s;
  for (size_t i = 1; i < m.columns.size(); ++i) {
    if (i > 1) s += ", ";
    s += Quote(m.columns[i]);
  }
  return s;
}

LibmsiQuery* InsertQuery(View& v, ModifyInfo& m, bool temporary) {
  if (LibmsiQuery* q = temporary ? m.insertTemporary : m.insert) return q;
  std::string sql = "INSERT INTO " + Quote(v.table) + " (" + ColumnList(m) + ") VALUES (";
  for (size_t i = 1; i < m.columns.size(); ++i) sql += i > 1 ? ", ?" : "?";
  sql += ")";
  if (temporary) return Prepare(v, m.insertTemporary, sql + " TEMPORARY");
  return Prepare(v, m.insert, sql);
}

LibmsiQuery* FindQuery(View& v, ModifyInfo& m) {
  if (m.find) return m.find;
  return Prepare(v, m.find, "SELECT " + ColumnList(m) + " FROM " + Quote(v.table) + " WHERE " + KeyCondition(m));
}

LibmsiQuery* UpdateQuery(View& v, ModifyInfo& m) {
  if (m.update) return m.update;
  std::string set;
  for (size_t i = 1; i < m.columns.size(); ++i) {
    if (m.isKey[i]) continue;
    if (!set.empty()) set += ", ";
    set += Quote(m.columns[i]) + " = ?";
  }
  if (set.empty()) return nullptr;
  return Prepare(v, m.update, "UPDATE " + Quote(v.table) + " SET " + set + " WHERE " + KeyCondition(m));
}

LibmsiQuery* DeleteQuery(View& v, ModifyInfo& m) {
  if (m.remove) return m.remove;
  return Prepare(v, m.remove, "DELETE FROM " + Quote(v.table) + " WHERE " + KeyCondition(m));
}

bool ParseInteger(const std::string& text, long long& value) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  value = std::strtoll(text.c_str(), &end, 10);
  return errno == 0 && end && !*end && !std::isspace(static_cast<unsigned char>(text[0]));
}

// Copies a whole stream into memory, as a new stream a record can take.
bool CopyStream(LibmsiRecord* from, UINT fromField, LibmsiRecord* to, UINT toField) {
  GInputStream* in = libmsi_record_get_stream(from, fromField);
  if (!in) return false;
  GByteArray* bytes = g_byte_array_new();
  char chunk[65536];
  bool ok = true;
  for (;;) {
    gssize n = g_input_stream_read(in, chunk, sizeof chunk, nullptr, nullptr);
    if (n < 0) ok = false;
    if (n <= 0) break;
    g_byte_array_append(bytes, reinterpret_cast<const guint8*>(chunk), static_cast<guint>(n));
  }
  g_object_unref(in);
  if (ok) {
    gsize size = bytes->len;
    GBytes* data = g_byte_array_free_to_bytes(bytes);
    GInputStream* copy = g_memory_input_stream_new_from_bytes(data);
    g_bytes_unref(data);
    ok = libmsi_record_set_stream(to, toField, copy, size, nullptr, nullptr);
    g_object_unref(copy);
  } else {
    g_byte_array_unref(bytes);
  }
  return ok;
}

// The value of field `from` of the record, converted to the column's type,
// into field `to` of a parameter record. False with a reason when the value
// does not fit the column.
bool PutValue(const ModifyInfo& m, const Record& r, UINT field, LibmsiRecord* to, UINT toField,
              std::string& reason) {
  const ColumnType& type = m.types[field];
  const std::string& name = m.columns[field];
  LibmsiRecord* rec = r.rec;
  guint count = libmsi_record_get_field_count(rec);
  if (field > count || libmsi_record_is_null(rec, field)) {
    if (!type.nullable) {
      reason = "the required column " + name + " is null";
      return false;
    }
    return true;  // stays null
  }
  FieldKind kind = r.Kind(field);
  switch (type.kind) {
    case FieldKind::Stream:
      if (kind == FieldKind::Int || kind == FieldKind::Text) {
        reason = "the column " + name + " takes a stream";
        return false;
      }
      if (!CopyStream(rec, field, to, toField)) {
        reason = "the stream of column " + name + " cannot be read";
        return false;
      }
      return true;
    case FieldKind::Int: {
      long long value = 0;
      if (kind == FieldKind::Stream) {
        reason = "the column " + name + " takes an integer";
        return false;
      }
      if (kind == FieldKind::Text) {
        if (!ParseInteger(FieldText(rec, field), value)) {
          reason = "the column " + name + " takes an integer";
          return false;
        }
      } else {
        value = libmsi_record_get_int(rec, field);
      }
      long long limit = type.size == 2 ? 32767 : 2147483647;
      if (value > limit || value < -limit) {
        reason = "the value of column " + name + " is out of range";
        return false;
      }
      if (to) libmsi_record_set_int(to, toField, static_cast<gint>(value));
      return true;
    }
    default:
      if (kind == FieldKind::Stream) {
        reason = "the column " + name + " takes a text";
        return false;
      }
      if (to) {
        std::string text = FieldText(rec, field);
        libmsi_record_set_string(to, toField, text.empty() ? nullptr : text.c_str());
      }
      return true;
  }
}

// Checks every field against its column; true when libmsi can take the
// record as it is (every value already has its column's type).
bool Validate(const ModifyInfo& m, const Record& r, bool& asIs, std::string& reason) {
  asIs = true;
  guint count = libmsi_record_get_field_count(r.rec);
  for (UINT f = 1; f < m.columns.size(); ++f) {
    if (f > count || libmsi_record_is_null(r.rec, f)) {
      if (!m.types[f].nullable) {
        reason = "the required column " + m.columns[f] + " is null";
        return false;
      }
      continue;
    }
    FieldKind kind = r.Kind(f);
    FieldKind want = m.types[f].kind;
    if (kind != FieldKind::Unknown && kind != want) asIs = false;
    if (want == FieldKind::Stream) {
      if (kind == FieldKind::Int || kind == FieldKind::Text) {
        reason = "the column " + m.columns[f] + " takes a stream";
        return false;
      }
      continue;
    }
    if (!PutValue(m, r, f, nullptr, 0, reason)) return false;
  }
  if (!m.missingRequired.empty()) {
    reason = "the view lacks the required column " + m.missingRequired[0];
    return false;
  }
  return true;
}

// The record's values in view order, ready for the insert statement.
LibmsiRecord* ValuesOf(const ModifyInfo& m, const Record& r, bool asIs, std::string& reason) {
  if (asIs) return static_cast<LibmsiRecord*>(g_object_ref(r.rec));
  UINT n = static_cast<UINT>(m.columns.size() - 1);
  LibmsiRecord* values = libmsi_record_new(n);
  for (UINT f = 1; f <= n; ++f) {
    if (!PutValue(m, r, f, values, f, reason)) {
      g_object_unref(values);
      return nullptr;
    }
  }
  return values;
}

bool KeysNull(const ModifyInfo& m, const Record& r) {
  guint count = libmsi_record_get_field_count(r.rec);
  for (UINT f : m.keyFields)
    if (f > count || libmsi_record_is_null(r.rec, f)) return true;
  return false;
}

// The primary key values of the record, as parameters of a WHERE.
LibmsiRecord* KeysOf(const ModifyInfo& m, const Record& r, std::string& reason) {
  LibmsiRecord* keys = libmsi_record_new(static_cast<guint>(m.keyFields.size()));
  for (size_t i = 0; i < m.keyFields.size(); ++i) {
    if (!PutValue(m, r, m.keyFields[i], keys, static_cast<UINT>(i + 1), reason)) {
      g_object_unref(keys);
      return nullptr;
    }
  }
  return keys;
}

// The row with these keys, or null when there is none (error set when the
// lookup itself failed).
LibmsiRecord* FindRow(View& v, ModifyInfo& m, LibmsiRecord* keys, UINT& error) {
  error = ERROR_SUCCESS;
  LibmsiQuery* q = FindQuery(v, m);
  if (!q) {
    error = ERROR_FUNCTION_FAILED;
    return nullptr;
  }
  GError* err = nullptr;
  if (!libmsi_query_execute(q, keys, &err)) {
    error = ResultOf(err);
    return nullptr;
  }
  LibmsiRecord* row = libmsi_query_fetch(q, &err);
  if (err) g_clear_error(&err);
  libmsi_query_close(q, &err);
  if (err) g_clear_error(&err);
  return row;
}

// Runs a statement that returns no rows (executing it again needs no close).
UINT Run(LibmsiQuery* q, LibmsiRecord* params) {
  if (!q) return ERROR_FUNCTION_FAILED;
  GError* err = nullptr;
  bool ok = libmsi_query_execute(q, params, &err);
  UINT code = ok ? ERROR_SUCCESS : ResultOf(err);
  if (ok && err) g_clear_error(&err);
  return code;
}

class Modifier {
 public:
  Modifier(const std::shared_ptr<View>& view, Record& record)
      : view_(view), v_(*view), r_(record), m_(Info(*view)) {}

  UINT Fail(const std::string& why, UINT code = ERROR_FUNCTION_FAILED) {
    SetLastErrorRecord(MSIERR_UPDATE_FAILED, {ToUtf8(v_.database->path.c_str()), v_.table, why});
    return code;
  }

  UINT Do(MSIMODIFY mode) {
    if (m_.error) return Fail(m_.reason, m_.error);
    switch (mode) {
      case MSIMODIFY_INSERT: return Insert(false);
      case MSIMODIFY_INSERT_TEMPORARY: return Insert(true);
      case MSIMODIFY_UPDATE: return Update(false);
      case MSIMODIFY_ASSIGN: return Update(true);
      case MSIMODIFY_REPLACE: return Replace();
      case MSIMODIFY_MERGE: return Merge();
      case MSIMODIFY_DELETE: return Delete();
      case MSIMODIFY_REFRESH:
      case MSIMODIFY_SEEK: return Refresh();
      case MSIMODIFY_VALIDATE:
      case MSIMODIFY_VALIDATE_FIELD: return ValidateOnly(false);
      case MSIMODIFY_VALIDATE_NEW: return ValidateOnly(true);
      case MSIMODIFY_VALIDATE_DELETE: return ERROR_CALL_NOT_IMPLEMENTED;
      default: return ERROR_INVALID_PARAMETER;
    }
  }

 private:
  // The row that holds the record's keys: found (row set), absent, or an error.
  UINT Lookup(LibmsiRecord*& row) {
    row = nullptr;
    if (KeysNull(m_, r_)) return Fail("a primary key is null");
    std::string why;
    LibmsiRecord* keys = KeysOf(m_, r_, why);
    if (!keys) return Fail(why);
    UINT error = ERROR_SUCCESS;
    row = FindRow(v_, m_, keys, error);
    g_object_unref(keys);
    if (error) return Fail(LibmsiDiagnostic(), error);
    return ERROR_SUCCESS;
  }

  UINT Checked(bool& asIs) {
    std::string why;
    if (!Validate(m_, r_, asIs, why)) return Fail(why);
    if (KeysNull(m_, r_)) return Fail("a primary key is null");
    return ERROR_SUCCESS;
  }

  UINT Insert(bool temporary) {
    bool asIs = true;
    if (UINT e = Checked(asIs)) return e;
    return InsertChecked(temporary, asIs);
  }

  UINT InsertChecked(bool temporary, bool asIs) {
    std::string why;
    LibmsiRecord* values = ValuesOf(m_, r_, asIs, why);
    if (!values) return Fail(why);
    UINT code = Run(InsertQuery(v_, m_, temporary), values);
    g_object_unref(values);
    if (code == ERROR_FUNCTION_FAILED) return Fail("a row with the same primary key exists");
    if (code) return Fail(LibmsiDiagnostic(), code);
    return ERROR_SUCCESS;
  }

  // The keys as fetched differ from the keys the record holds now.
  bool KeysChanged() {
    if (view_ != r_.fetchedFrom.lock() || r_.fetchedKeys.size() != m_.keyFields.size()) return false;
    guint count = libmsi_record_get_field_count(r_.rec);
    for (size_t i = 0; i < m_.keyFields.size(); ++i) {
      UINT f = m_.keyFields[i];
      bool null = f > count || libmsi_record_is_null(r_.rec, f);
      if (null != r_.fetchedKeyNull[i] || (!null && FieldText(r_.rec, f) != r_.fetchedKeys[i])) return true;
    }
    return false;
  }

  UINT UpdateRow() {
    LibmsiQuery* q = UpdateQuery(v_, m_);
    if (!q) return ERROR_SUCCESS;  // nothing but keys: the row is as it should be
    size_t nonKeys = 0;
    for (size_t i = 1; i < m_.columns.size(); ++i) nonKeys += m_.isKey[i] ? 0 : 1;
    LibmsiRecord* params = libmsi_record_new(static_cast<guint>(nonKeys + m_.keyFields.size()));
    std::string why;
    UINT at = 1;
    bool ok = true;
    for (UINT f = 1; ok && f < m_.columns.size(); ++f)
      if (!m_.isKey[f]) ok = PutValue(m_, r_, f, params, at++, why);
    for (UINT f : m_.keyFields)
      if (ok) ok = PutValue(m_, r_, f, params, at++, why);
    if (!ok) {
      g_object_unref(params);
      return Fail(why);
    }
    UINT code = Run(q, params);
    g_object_unref(params);
    if (code) return Fail(LibmsiDiagnostic(), code);
    return ERROR_SUCCESS;
  }

  UINT Update(bool insertWhenMissing) {
    bool asIs = true;
    if (UINT e = Checked(asIs)) return e;
    if (!insertWhenMissing && KeysChanged()) return Fail("an update cannot change a primary key");
    LibmsiRecord* row = nullptr;
    if (UINT e = Lookup(row)) return e;
    if (!row) {
      if (insertWhenMissing) return InsertChecked(false, asIs);
      return Fail("no row has these primary keys");
    }
    g_object_unref(row);
    return UpdateRow();
  }

  UINT Replace() {
    bool asIs = true;
    if (UINT e = Checked(asIs)) return e;
    if (!KeysChanged()) return Update(true);
    LibmsiRecord* row = nullptr;
    if (UINT e = Lookup(row)) return e;
    if (row) {
      g_object_unref(row);
      return Fail("a row with the same primary key exists");
    }
    // Delete the row under its old keys, then insert the record.
    LibmsiRecord* oldKeys = libmsi_record_new(static_cast<guint>(m_.keyFields.size()));
    for (size_t i = 0; i < m_.keyFields.size(); ++i) {
      if (r_.fetchedKeyNull[i]) continue;
      if (m_.types[m_.keyFields[i]].kind == FieldKind::Int)
        libmsi_record_set_int(oldKeys, static_cast<guint>(i + 1), std::atoi(r_.fetchedKeys[i].c_str()));
      else
        libmsi_record_set_string(oldKeys, static_cast<guint>(i + 1), r_.fetchedKeys[i].c_str());
    }
    UINT code = Run(DeleteQuery(v_, m_), oldKeys);
    g_object_unref(oldKeys);
    if (code) return Fail(LibmsiDiagnostic(), code);
    return InsertChecked(false, asIs);
  }

  UINT Merge() {
    bool asIs = true;
    if (UINT e = Checked(asIs)) return e;
    LibmsiRecord* row = nullptr;
    if (UINT e = Lookup(row)) return e;
    if (!row) return InsertChecked(false, asIs);
    bool same = true;
    guint count = libmsi_record_get_field_count(r_.rec);
    for (UINT f = 1; same && f < m_.columns.size(); ++f) {
      if (m_.isKey[f] || m_.types[f].kind == FieldKind::Stream) continue;
      bool null = f > count || libmsi_record_is_null(r_.rec, f);
      bool rowNull = libmsi_record_is_null(row, f);
      same = null == rowNull && (null || FieldText(r_.rec, f) == FieldText(row, f));
    }
    g_object_unref(row);
    return same ? ERROR_SUCCESS : Fail("a row with the same primary key holds other values");
  }

  UINT Delete() {
    LibmsiRecord* row = nullptr;
    if (UINT e = Lookup(row)) return e;
    if (!row) return Fail("no row has these primary keys");
    g_object_unref(row);
    std::string why;
    LibmsiRecord* keys = KeysOf(m_, r_, why);
    if (!keys) return Fail(why);
    UINT code = Run(DeleteQuery(v_, m_), keys);
    g_object_unref(keys);
    if (code) return Fail(LibmsiDiagnostic(), code);
    return ERROR_SUCCESS;
  }

  UINT Refresh() {
    LibmsiRecord* row = nullptr;
    if (UINT e = Lookup(row)) return e;
    if (!row) return Fail("no row has these primary keys");
    guint count = libmsi_record_get_field_count(r_.rec);
    for (UINT f = 1; f < m_.columns.size() && f <= count; ++f) {
      if (libmsi_record_is_null(row, f)) {
        libmsi_record_set_string(r_.rec, f, nullptr);
        r_.SetKind(f, FieldKind::Unknown);
      } else if (m_.types[f].kind == FieldKind::Stream) {
        CopyStream(row, f, r_.rec, f);
        r_.SetKind(f, FieldKind::Stream);
      } else if (m_.types[f].kind == FieldKind::Int) {
        libmsi_record_set_int(r_.rec, f, libmsi_record_get_int(row, f));
        r_.SetKind(f, FieldKind::Int);
      } else {
        libmsi_record_set_string(r_.rec, f, FieldText(row, f).c_str());
        r_.SetKind(f, FieldKind::Text);
      }
    }
    g_object_unref(row);
    return ERROR_SUCCESS;
  }

  UINT ValidateOnly(bool asNew) {
    bool asIs = true;
    std::string why;
    if (!Validate(m_, r_, asIs, why)) return Fail(why, ERROR_INVALID_DATA);
    if (!asNew) return ERROR_SUCCESS;
    LibmsiRecord* row = nullptr;
    if (UINT e = Lookup(row)) return e == ERROR_FUNCTION_FAILED ? ERROR_INVALID_DATA : e;
    if (!row) return ERROR_SUCCESS;
    g_object_unref(row);
    return Fail("a row with the same primary key exists", ERROR_INVALID_DATA);
  }

  std::shared_ptr<View> view_;
  View& v_;
  Record& r_;
  ModifyInfo& m_;
};

}  // namespace

QueryShape ParseQueryShape(const std::string& sql) {
  QueryShape shape;
  std::vector<Token> t = Tokenize(sql);
  if (t.empty()) return shape;
  if (IsWord(t[0], "SELECT")) {
    shape.select = true;
    for (size_t i = 1; i < t.size(); ++i)
      if (IsWord(t[i], "FROM")) {
        TableList(t, i + 1, shape.tables);
        break;
      }
  } else if (IsWord(t[0], "DELETE") && t.size() > 1 && IsWord(t[1], "FROM")) {
    TableList(t, 2, shape.tables);
  } else if (IsWord(t[0], "INSERT") && t.size() > 1 && IsWord(t[1], "INTO")) {
    if (t.size() > 2 && IsName(t[2])) shape.tables.push_back(t[2].text);
  } else if (IsWord(t[0], "UPDATE")) {
    TableList(t, 1, shape.tables);
  }
  return shape;
}

void NoteFetchedRecord(const std::shared_ptr<View>& view, Record& record) {
  ModifyInfo& m = Info(*view);
  for (size_t f = 1; f < m.kinds.size(); ++f) record.SetKind(static_cast<UINT>(f), m.kinds[f]);
  if (m.error) return;
  record.fetchedFrom = view;
  record.fetchedKeys.clear();
  record.fetchedKeyNull.clear();
  for (UINT f : m.keyFields) {
    bool null = libmsi_record_is_null(record.rec, f);
    record.fetchedKeyNull.push_back(null);
    record.fetchedKeys.push_back(null ? std::string() : FieldText(record.rec, f));
  }
}

}  // namespace MsiImpl

using namespace MsiImpl;

UINT MsiViewModify(MSIHANDLE view, MSIMODIFY mode, MSIHANDLE record) {
  Call call;
  auto v = Get<View>(view);
  if (!v) return ERROR_INVALID_HANDLE;
  auto r = Get<Record>(record);
  if (!r) return ERROR_INVALID_HANDLE;
  return Modifier(v, *r).Do(mode);
}

}  // namespace Win
