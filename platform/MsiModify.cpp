// MsiViewModify: libmsi has no record-level changes, so each mode becomes
// parameterised SQL on the view's table, located by the primary keys. Every
// value travels as a parameter; only column and table names, which come from
// the database's own schema, are written into the statements.
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "platform/MsiInternal.h"

namespace Win {

namespace MsiImpl {

// One column's type as ParseType reads it from libmsi's type string. The defaults (nullable text,
// size 0) also serve for a column whose type string is empty or absent.
struct ColumnType {
  FieldKind kind = FieldKind::Text;
  bool nullable = true;
  int size = 0;
};

// What a view knows of its table: the same for every view of one query text
// while the tables do not change.
struct ViewShape {
  UINT error = 0;                            // why the view cannot change its table (0: it can)
  std::string reason;                        // the same in words, for the error record
  std::vector<std::string> columns;          // index = field
  std::vector<ColumnType> types;             // index = field
  std::vector<FieldKind> kinds;              // index = field, for fetched records
  std::vector<UINT> keyFields;               // the view field of each primary key
  std::vector<bool> isKey;                   // index = field
  std::vector<std::string> missingRequired;  // required table columns the view lacks
};

struct ModifyInfo : ViewShape {
  ~ModifyInfo() {
    for (LibmsiQuery* q : {insert, insertTemporary, find, update, remove})
      if (q) g_object_unref(q);
    for (LibmsiRecord* r : {values, keys, updateValues})
      if (r) g_object_unref(r);
  }
  UINT codePage = 0;  // of the database's strings
  LibmsiQuery* insert = nullptr;
  LibmsiQuery* insertTemporary = nullptr;
  LibmsiQuery* find = nullptr;
  LibmsiQuery* update = nullptr;
  LibmsiQuery* remove = nullptr;
  // Parameter records, filled again for every change.
  LibmsiRecord* values = nullptr;
  LibmsiRecord* keys = nullptr;
  LibmsiRecord* updateValues = nullptr;
};

View::View() = default;

// The prepared statements and parameter records held in modify are let go before the view's own
// query.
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

// Splits on the few rules that matter here: backquotes make names, single quotes make literals,
// and runs of letters, digits, '_', '.' and bytes from 0x80 up make words. Any other character is
// a token of its own, so "T,U" gives T, "," and U.
std::vector<Token> Tokenize(const std::string& sql) {
  std::vector<Token> out;
  size_t i = 0, n = sql.size();
  while (i < n) {
    // The character tests of <cctype> are undefined for negative values, so bytes are widened as
    // unsigned.
    unsigned char c = static_cast<unsigned char>(sql[i]);
    if (std::isspace(c)) {
      ++i;
    } else if (c == '`' || c == '\'') {
      size_t j = sql.find(static_cast<char>(c), i + 1);
      // An unclosed quote runs to the end of the text; i then becomes n + 1, which ends the loop.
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

// The comparison folds only the token, so `word` must be given in upper case. A quoted token never
// matches, which lets a column be called `FROM` without being taken for the keyword.
bool IsWord(const Token& t, const char* word) {
  if (t.kind != Token::Word || t.text.size() != std::strlen(word)) return false;
  for (size_t i = 0; i < t.text.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(t.text[i])) != word[i]) return false;
  return true;
}

// A bare WHERE or ORDER ends a table list, but the same word in backquotes is still a name.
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

// The letter gives the kind and its case tells whether null is allowed; the digits give the size.
// "s72" is a required text of size 72, "I2" a nullable integer of size 2, and a type starting with
// 'v' or 'V' is a stream.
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

// Returns names or types with an empty entry at index 0, so that an index equals a libmsi field
// number. If libmsi gives no record, that entry is all there is, and callers see a view with no
// columns.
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

void Build(View& v, ViewShape& m) {
  m.columns = ColumnInfo(v.query, LIBMSI_COL_INFO_NAMES);
  std::vector<std::string> types = ColumnInfo(v.query, LIBMSI_COL_INFO_TYPES);
  size_t n = m.columns.size() - 1;
  m.types.assign(n + 1, ColumnType{});
  m.kinds.assign(n + 1, FieldKind::Text);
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
  // Names go into the statements built here.
  if (!IsIdentifier(v.table)) return refuse("the table name is not an identifier");
  for (size_t i = 1; i <= n; ++i)
    if (!IsIdentifier(m.columns[i])) return refuse("the view has a column whose name is not an identifier");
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

constexpr size_t kMaxViewShapes = 4096;

ModifyInfo& Info(View& v) {
  if (!v.modify) {
    v.modify = std::make_unique<ModifyInfo>();
    // Texts with values in them would each stay: the store is bounded.
    if (v.database->viewShapes.size() >= kMaxViewShapes) v.database->viewShapes.clear();
    std::shared_ptr<const ViewShape>& known = v.database->viewShapes[v.sql];
    if (!known) {
      auto shape = std::make_shared<ViewShape>();
      Build(v, *shape);
      known = std::move(shape);
    }
    static_cast<ViewShape&>(*v.modify) = *known;
  }
  v.modify->codePage = v.database->codePage;
  return *v.modify;
}

// Fills the slot on first use and hands back the same statement afterwards. The slot owns the
// query, so callers must not release it. While preparing fails the slot stays null, and the next
// call tries again.
LibmsiQuery* Prepare(View& v, LibmsiQuery*& slot, const std::string& sql) {
  if (!slot) {
    GError* err = nullptr;
    slot = libmsi_query_new(v.database->db, sql.c_str(), &err);
    if (err) g_clear_error(&err);
  }
  return slot;
}

// For keys A and B this gives "`A` = ? AND `B` = ?". Parameters must be bound in keyFields order.
std::string KeyCondition(const ModifyInfo& m) {
  std::string s;
  for (size_t i = 0; i < m.keyFields.size(); ++i) {
    if (i) s += " AND ";
    s += Quote(m.columns[m.keyFields[i]]) + " = ?";
  }
  return s;
}

// All view columns in field order, so that in an insert the parameter number equals the field
// number and fetched rows line up with the view's record.
std::string ColumnList(const ModifyInfo& m) {
  std::string s;
  for (size_t i = 1; i < m.columns.size(); ++i) {
    if (i > 1) s += ", ";
    s += Quote(m.columns[i]);
  }
  return s;
}

// For columns A and B of table T the text is INSERT INTO `T` (`A`, `B`) VALUES (?, ?), with
// TEMPORARY added for the other variant. The two are cached apart because they are different
// statements.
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

// Key columns appear only in the condition and are never set. With key A and columns A, B and C,
// the placeholders are B, C and then A, the order in which UpdateRow fills its parameters.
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

// Creates the record on first use; `count` is ignored after that. This works because each slot is
// asked for one size only, fixed by the columns and keys that Build found.
LibmsiRecord* Reused(LibmsiRecord*& slot, size_t count) {
  if (!slot) slot = libmsi_record_new(static_cast<guint>(count));
  return slot;
}

// Whether field `field` of the record fits its column: a text that is a
// number goes into an integer column (number gets its value), an integer
// into a text column. False with a reason when the value does not fit.
bool Fits(const ModifyInfo& m, const Record& r, UINT field, int& number, std::string& reason) {
  const ColumnType& type = m.types[field];
  const Field& f = r.At(field);
  // Null is settled before the kinds are compared, so a nullable column of any kind, streams
  // included, accepts it.
  if (f.kind == FieldKind::Null) {
    if (type.nullable) return true;
    reason = "the required column " + m.columns[field] + " is null";
    return false;
  }
  // Streams and other values do not convert into each other in either direction.
  if ((f.kind == FieldKind::Stream) != (type.kind == FieldKind::Stream)) {
    reason = type.kind == FieldKind::Stream ? "the column " + m.columns[field] + " takes a stream"
                                            : "the column " + m.columns[field] + " does not take a stream";
    return false;
  }
  if (type.kind != FieldKind::Int) return true;
  // An integer field brings its number along; for a text field ParseInteger replaces it, so "12"
  // ends up as 12.
  long long value = f.number;
  if (f.kind == FieldKind::Text && !ParseInteger(f.text, value)) {
    reason = "the column " + m.columns[field] + " takes an integer";
    return false;
  }
  // A column of size 2 takes -32767 to 32767, any other integer column -2147483647 to 2147483647.
  // The lowest number of each width is left out, so -32768 does not fit a size of 2.
  long long limit = type.size == 2 ? 32767 : 2147483647;
  if (value > limit || value < -limit) {
    reason = "the value of column " + m.columns[field] + " is out of range";
    return false;
  }
  number = static_cast<int>(value);
  return true;
}

// The field as its column holds it (for comparisons).
Field Converted(const ModifyInfo& m, const Record& r, UINT field) {
  Field out = r.At(field);
  std::string why;
  int number = 0;
  if (out.kind == FieldKind::Null || !Fits(m, r, field, number, why)) return out;
  if (m.types[field].kind == FieldKind::Int) {
    out.kind = FieldKind::Int;
    out.number = number;
    out.text.clear();
  } else if (m.types[field].kind == FieldKind::Text && out.kind == FieldKind::Int) {
    out.kind = FieldKind::Text;
    out.text = std::to_string(out.number);
  }
  return out;
}

// Field `field` of the record, as its column takes it, into a libmsi
// parameter record.
bool Put(const ModifyInfo& m, const Record& r, UINT field, LibmsiRecord* to, UINT toField, std::string& reason) {
  int number = 0;
  if (!Fits(m, r, field, number, reason)) return false;
  const Field& f = r.At(field);
  // A null string pointer is how libmsi is told to store null, whatever the column's kind.
  if (f.kind == FieldKind::Null) return libmsi_record_set_string(to, toField, nullptr);
  switch (m.types[field].kind) {
    case FieldKind::Int: return libmsi_record_set_int(to, toField, number);
    case FieldKind::Stream:
      if (PutField(r, field, to, toField, m.codePage)) return true;
      reason = "the stream of column " + m.columns[field] + " cannot be read";
      return false;
    default:
      if (f.kind == FieldKind::Int) return libmsi_record_set_string(to, toField, std::to_string(f.number).c_str());
      return libmsi_record_set_string(to, toField, StorableText(f.text, m.codePage).c_str());
  }
}

// Checks every field of the view, then whether the view could supply a complete row. Only the
// first problem is reported.
bool Validate(const ModifyInfo& m, const Record& r, std::string& reason) {
  int number = 0;
  for (UINT i = 1; i < m.columns.size(); ++i)
    if (!Fits(m, r, i, number, reason)) return false;
  if (!m.missingRequired.empty()) {
    reason = "the view lacks the required column " + m.missingRequired[0];
    return false;
  }
  return true;
}

// Two streams count as equal because their contents are not compared; Merge leaves stream columns
// out before it gets here.
bool SameValue(const Field& a, const Field& b) {
  if (a.kind != b.kind) return false;
  if (a.kind == FieldKind::Int) return a.number == b.number;
  return a.kind != FieldKind::Text || a.text == b.text;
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
  // Info may build the ModifyInfo here, so m_ refers to data that lives in the view, and view_
  // keeps the view alive as long as this object.
  Modifier(const std::shared_ptr<View>& view, Record& record) : view_(view), v_(*view), r_(record), m_(Info(*view)) {}

  // Sets the last error record and returns the code, so that a failing step can report and leave
  // in one statement.
  UINT Fail(const std::string& why, UINT code = ERROR_FUNCTION_FAILED) {
    SetLastErrorRecord(MSIERR_UPDATE_FAILED, {ToUtf8(v_.database->path.c_str()), v_.table, why});
    return code;
  }

  UINT Do(MSIMODIFY mode) {
    if (m_.error) return Fail(m_.reason, m_.error);
    std::string why;
    if (!TextsFitDatabase(r_, m_.codePage, m_.columns, why)) return Fail(why, ERROR_INVALID_PARAMETER);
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
  bool KeysNull(const Record& r) const {
    for (UINT f : m_.keyFields)
      if (r.IsNull(f)) return true;
    return false;
  }

  // The row that holds these key values: found (row set), absent (row
  // null), or an error.
  UINT Find(LibmsiRecord* keys, std::shared_ptr<Record>& row) {
    row.reset();
    LibmsiQuery* q = FindQuery(v_, m_);
    if (!q) return Fail(LibmsiDiagnostic());
    GError* err = nullptr;
    if (!libmsi_query_execute(q, keys, &err)) {
      UINT code = ResultOf(err);
      return Fail(LibmsiDiagnostic(), code);
    }
    LibmsiRecord* found = libmsi_query_fetch(q, &err);
    if (err) g_clear_error(&err);
    // The query is cached and will be executed again with other keys, so its result has to be
    // closed after each fetch.
    libmsi_query_close(q, &err);
    if (err) g_clear_error(&err);
    if (found) {
      row = FromLibmsi(found, m_.kinds);
      g_object_unref(found);
    }
    return ERROR_SUCCESS;
  }

  // The row with the record's keys.
  UINT Lookup(std::shared_ptr<Record>& row) {
    row.reset();
    if (KeysNull(r_)) return Fail("a primary key is null");
    LibmsiRecord* keys = Reused(m_.keys, m_.keyFields.size());
    std::string why;
    for (size_t i = 0; i < m_.keyFields.size(); ++i)
      if (!Put(m_, r_, m_.keyFields[i], keys, static_cast<UINT>(i + 1), why)) return Fail(why);
    return Find(keys, row);
  }

  UINT Checked() {
    std::string why;
    if (!Validate(m_, r_, why)) return Fail(why);
    // Validate lets a null pass in a nullable column, so a key column of that type needs this test
    // of its own.
    if (KeysNull(r_)) return Fail("a primary key is null");
    return ERROR_SUCCESS;
  }

  UINT Insert(bool temporary) {
    if (UINT e = Checked()) return e;
    return InsertChecked(temporary);
  }

  // Expects Checked to have passed. Update, Replace and Merge come here directly once they know
  // that the row is absent.
  UINT InsertChecked(bool temporary) {
    LibmsiRecord* values = Reused(m_.values, m_.columns.size() - 1);
    std::string why;
    for (UINT f = 1; f < m_.columns.size(); ++f)
      if (!Put(m_, r_, f, values, f, why)) return Fail(why);
    UINT code = Run(InsertQuery(v_, m_, temporary), values);
    if (code == ERROR_FUNCTION_FAILED) return Fail("a row with the same primary key exists");
    if (code) return Fail(LibmsiDiagnostic(), code);
    return ERROR_SUCCESS;
  }

  // The keys as fetched differ from the keys the record holds now.
  bool KeysChanged() {
    // Only a record fetched through this very view has old keys to compare with. A fresh record,
    // or one from another view, counts as unchanged.
    if (view_ != r_.fetchedFrom.lock() || r_.fetchedKeys.size() != m_.keyFields.size()) return false;
    for (size_t i = 0; i < m_.keyFields.size(); ++i)
      if (!SameValue(Converted(m_, r_, m_.keyFields[i]), r_.fetchedKeys[i])) return true;
    return false;
  }

  UINT UpdateRow() {
    LibmsiQuery* q = UpdateQuery(v_, m_);
    if (!q) return ERROR_SUCCESS;  // nothing but keys: the row is as it should be
    size_t nonKeys = 0;
    for (size_t i = 1; i < m_.columns.size(); ++i) nonKeys += m_.isKey[i] ? 0 : 1;
    LibmsiRecord* params = Reused(m_.updateValues, nonKeys + m_.keyFields.size());
    std::string why;
    // Runs on across both loops. With key A and columns A, B and C, B goes to 1, C to 2 and A to
    // 3. Because of the short circuit it does not advance for the key columns that the first loop
    // passes over.
    UINT at = 1;
    for (UINT f = 1; f < m_.columns.size(); ++f)
      if (!m_.isKey[f] && !Put(m_, r_, f, params, at++, why)) return Fail(why);
    for (UINT f : m_.keyFields)
      if (!Put(m_, r_, f, params, at++, why)) return Fail(why);
    UINT code = Run(q, params);
    if (code) return Fail(LibmsiDiagnostic(), code);
    return ERROR_SUCCESS;
  }

  // UPDATE demands an existing row and unchanged keys. ASSIGN skips the key test and inserts the
  // record when no row has its keys, so a record fetched under key 1 and now holding 2 writes row
  // 2 and leaves row 1 alone.
  UINT Update(bool insertWhenMissing) {
    if (UINT e = Checked()) return e;
    if (!insertWhenMissing && KeysChanged()) return Fail("an update cannot change a primary key");
    std::shared_ptr<Record> row;
    if (UINT e = Lookup(row)) return e;
    if (!row) {
      if (insertWhenMissing) return InsertChecked(false);
      return Fail("no row has these primary keys");
    }
    return UpdateRow();
  }

  // With unchanged keys this is the same as ASSIGN. With changed keys the row moves: fetched under
  // 1 and now holding 2, the record replaces row 1 by row 2, provided 2 is still free.
  UINT Replace() {
    if (UINT e = Checked()) return e;
    if (!KeysChanged()) return Update(true);
    std::shared_ptr<Record> row;
    if (UINT e = Lookup(row)) return e;
    // The new key is tested before the delete, so a clash leaves the old row in place.
    if (row) return Fail("a row with the same primary key exists");
    // Delete the row under its old keys, then insert the record.
    auto old = NewRecord(static_cast<UINT>(m_.keyFields.size()));
    for (size_t i = 0; i < m_.keyFields.size(); ++i) old->fields[i + 1] = r_.fetchedKeys[i];
    LibmsiRecord* oldKeys = ToLibmsi(*old, m_.codePage);
    if (!oldKeys) return Fail("the old primary key cannot be read");
    UINT code = Run(DeleteQuery(v_, m_), oldKeys);
    g_object_unref(oldKeys);
    if (code) return Fail(LibmsiDiagnostic(), code);
    return InsertChecked(false);
  }

  // Inserts a missing row, and accepts an existing one only when its values agree with the record;
  // it never changes a row that is there.
  UINT Merge() {
    if (UINT e = Checked()) return e;
    std::shared_ptr<Record> row;
    if (UINT e = Lookup(row)) return e;
    if (!row) return InsertChecked(false);
    for (UINT f = 1; f < m_.columns.size(); ++f) {
      if (m_.isKey[f] || m_.types[f].kind == FieldKind::Stream) continue;
      if (!SameValue(Converted(m_, r_, f), row->At(f)))
        return Fail("a row with the same primary key holds other values");
    }
    return ERROR_SUCCESS;
  }

  // Skips Checked on purpose of the mode: only the keys locate the row, so other fields of the
  // record may be null or unfit.
  UINT Delete() {
    std::shared_ptr<Record> row;
    if (UINT e = Lookup(row)) return e;
    if (!row) return Fail("no row has these primary keys");
    UINT code = Run(DeleteQuery(v_, m_), m_.keys);  // the keys Lookup filled
    if (code) return Fail(LibmsiDiagnostic(), code);
    return ERROR_SUCCESS;
  }

  // Serves both REFRESH and SEEK: the record's keys choose the row, and its fields are overwritten
  // with what the table holds now.
  UINT Refresh() {
    std::shared_ptr<Record> row;
    if (UINT e = Lookup(row)) return e;
    if (!row) return Fail("no row has these primary keys");
    for (UINT f = 1; f < m_.columns.size() && f <= r_.Count(); ++f) {
      // Anything still open for reading on this field belongs to the old value and is dropped
      // before the field is replaced.
      auto it = r_.reading.find(f);
      if (it != r_.reading.end()) {
        g_object_unref(it->second);
        r_.reading.erase(it);
      }
      r_.fields[f] = row->At(f);
    }
    if (row->row) {
      if (r_.row) g_object_unref(r_.row);
      // The record takes a reference of its own, beside the one that `row` holds.
      r_.row = static_cast<LibmsiRecord*>(g_object_ref(row->row));
    }
    return ERROR_SUCCESS;
  }

  UINT ValidateOnly(bool asNew) {
    std::string why;
    if (!Validate(m_, r_, why)) return Fail(why, ERROR_INVALID_DATA);
    if (!asNew) return ERROR_SUCCESS;
    std::shared_ptr<Record> row;
    // A validating mode answers with ERROR_INVALID_DATA, so the general failure from Lookup, for
    // instance for a null key, is translated; other codes pass through.
    if (UINT e = Lookup(row)) return e == ERROR_FUNCTION_FAILED ? ERROR_INVALID_DATA : e;
    if (row) return Fail("a row with the same primary key exists", ERROR_INVALID_DATA);
    return ERROR_SUCCESS;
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
  for (const Token& token : t)
    if (token.kind == Token::Literal || token.kind == Token::Quoted) shape.literals.push_back(token.text);
  if (t.empty()) return shape;
  shape.changesTables = IsWord(t[0], "CREATE") || IsWord(t[0], "DROP") || IsWord(t[0], "ALTER");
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

const std::vector<FieldKind>& ColumnKinds(View& view) { return Info(view).kinds; }

// Stores the key values as fetched, which KeysChanged later compares with the record's current
// ones. It has to run before the caller can edit the record, or a changed key would go unnoticed.
void NoteFetchedRecord(const std::shared_ptr<View>& view, Record& record) {
  ModifyInfo& m = Info(*view);
  if (m.error) return;
  record.fetchedFrom = view;
  record.fetchedKeys.clear();
  for (UINT f : m.keyFields) record.fetchedKeys.push_back(record.At(f));
}

}  // namespace MsiImpl

using namespace MsiImpl;

// Both handles are resolved before any work, so a bad one gives ERROR_INVALID_HANDLE and leaves
// the last error record to the changes themselves.
UINT MsiViewModify(MSIHANDLE view, MSIMODIFY mode, MSIHANDLE record) {
  Call call;
  auto v = Get<View>(view);
  if (!v) return ERROR_INVALID_HANDLE;
  auto r = Get<Record>(record);
  if (!r) return ERROR_INVALID_HANDLE;
  return Modifier(v, *r).Do(mode);
}

}  // namespace Win
