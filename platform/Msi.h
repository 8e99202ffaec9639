// The Windows Installer database functions over libmsi. Handles are numbers
// from the process-wide handle table; texts of the "A" functions are in the
// process ANSI code page (libmsi itself works in UTF-8). Every function except
// MsiGetLastErrorRecord and MsiCloseHandle clears the calling thread's
// last-error record on entry; a failure that has more to say leaves a new one
// (field 1 the installer's internal error number, field 2 the database).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/WinError.h"
#include "platform/WinTypes.h"

namespace Win {

using MSIHANDLE = DWORD;

// The persist argument of MsiOpenDatabaseA: one of these modes (passed as a
// pointer value, as Windows does) or the path of an output database.
enum : uintptr_t {
  MSIDBOPEN_READONLY = 0,
  MSIDBOPEN_TRANSACT = 1,
  MSIDBOPEN_DIRECT = 2,
  MSIDBOPEN_CREATE = 3,
  MSIDBOPEN_CREATEDIRECT = 4,
  MSIDBOPEN_PATCHFILE = 32,
};
inline const char* MsiPersistMode(uintptr_t mode) { return reinterpret_cast<const char*>(mode); }

// Installer codes that WinError.h does not carry.
enum : UINT {
  ERROR_BAD_PATHNAME = 161,
  ERROR_CONTINUE = 1246,
  ERROR_NOT_FOUND = 1168,
  ERROR_INVALID_FIELD = 1616,
  ERROR_INVALID_DATATYPE = 1804,
};

constexpr int MSI_NULL_INTEGER = static_cast<int>(0x80000000u);

enum MSIMODIFY : int {
  MSIMODIFY_SEEK = -1,
  MSIMODIFY_REFRESH = 0,
  MSIMODIFY_INSERT = 1,
  MSIMODIFY_UPDATE = 2,
  MSIMODIFY_ASSIGN = 3,
  MSIMODIFY_REPLACE = 4,
  MSIMODIFY_MERGE = 5,
  MSIMODIFY_DELETE = 6,
  MSIMODIFY_INSERT_TEMPORARY = 7,
  MSIMODIFY_VALIDATE = 8,
  MSIMODIFY_VALIDATE_NEW = 9,
  MSIMODIFY_VALIDATE_FIELD = 10,
  MSIMODIFY_VALIDATE_DELETE = 11,
};

enum MSICOLINFO : int {
  MSICOLINFO_NAMES = 0,
  MSICOLINFO_TYPES = 1,
};

enum MSICONDITION : int {
  MSICONDITION_FALSE = 0,
  MSICONDITION_TRUE = 1,
  MSICONDITION_NONE = 2,
  MSICONDITION_ERROR = 3,
};

// Internal error numbers of the last-error record (its field 1).
enum : int {
  MSIERR_OPEN_DATABASE = 2203,  // 2: database, 3: system error code
  MSIERR_SAVE_DATABASE = 2213,  // 2: database
  MSIERR_UNKNOWN_TABLE = 2228,  // 2: database, 3: table, 4: query
  MSIERR_BAD_QUERY = 2232,      // 2: database, 3: what the parser said, 4: query
  MSIERR_UPDATE_FAILED = 2259,  // 2: database, 3: table or file, 4: why
};

// Databases -----------------------------------------------------------

UINT MsiOpenDatabaseA(const char* path, const char* persist, MSIHANDLE* database);
inline UINT MsiOpenDatabaseA(const char* path, uintptr_t mode, MSIHANDLE* database) {
  return MsiOpenDatabaseA(path, MsiPersistMode(mode), database);
}
UINT MsiDatabaseCommit(MSIHANDLE database);
// A quoted text or name in the query longer than the longest text a database
// keeps is ERROR_INVALID_PARAMETER with a last-error record.
UINT MsiDatabaseOpenViewA(MSIHANDLE database, const char* query, MSIHANDLE* view);
// Imports folder\file, a table in the installer's text archive format. A
// relative folder is taken from the current directory. The file is checked in
// full first: names that are identifiers, known column types, as many fields
// as columns, values of their column's type, no repeated key, text the
// database can store, stream files (folder\<table>\<name>) by plain name.
// A table that exists with the same columns gets the file's rows instead of
// its own. A file that fails gives ERROR_FUNCTION_FAILED with the last-error
// record (ERROR_INVALID_PARAMETER when a value is longer than the longest
// text a database keeps, 131071 bytes in its code page), and the database
// stays as it was.
UINT MsiDatabaseImportA(MSIHANDLE database, const char* folder, const char* file);
// The column definition of CREATE TABLE for an installer column type ("s72"
// gives "CHAR(72) NOT NULL", "L0" "LONGCHAR LOCALIZABLE"); false for a text
// that is no column type.
bool MsiColumnSql(const std::string& type, std::string& sql);
// Writes one table to folder\file in the same format (ERROR_INVALID_TABLE for
// a name that is no identifier).
UINT MsiDatabaseExportA(MSIHANDLE database, const char* table, const char* folder, const char* file);
// A record of the table's primary key column names (field 0: the table).
UINT MsiDatabaseGetPrimaryKeysA(MSIHANDLE database, const char* table, MSIHANDLE* record);
MSICONDITION MsiDatabaseIsTablePersistentA(MSIHANDLE database, const char* table);

// Bulk rows -----------------------------------------------------------

// One value of a bulk row: null, an integer or a text (ANSI, as records).
struct MsiBulkValue {
  enum Kind : unsigned char { Null, Int, Text };
  Kind kind = Null;
  int number = 0;
  std::string text;
  MsiBulkValue() = default;
  MsiBulkValue(int n) : kind(n == MSI_NULL_INTEGER ? Null : Int), number(n) {}
  MsiBulkValue(const char* t) : kind(t && *t ? Text : Null), text(t ? t : "") {}
  MsiBulkValue(std::string t) : kind(t.empty() ? Null : Text), text(std::move(t)) {}
};

// The rows for one table: a value for every column of the table, in the
// table's column order. With `replace` they take the place of the table's
// rows, otherwise they join them.
struct MsiBulkTable {
  std::string name;
  bool replace = false;
  std::vector<std::vector<MsiBulkValue>> rows;
};

// Writes many rows at a cost per row that does not grow with the tables.
// Commits the database (as MsiDatabaseCommit), writes the rows of every
// table of `tables` into its file in one rewrite, and reads the database on
// from the new file; the handle stays valid. Each table must exist, be
// persistent and have no stream column. Every row is checked before anything
// is written, as an insert checks it: one value per column, values of the
// column's type (a text that is a whole number goes into an integer column,
// an integer into a text column, as MsiViewModify takes them), no null in a
// required column, texts the database can store, no key the table keeps
// (unless replaced) or that two rows give. A refused row is
// ERROR_FUNCTION_FAILED with a last-error record 2259 (the table, why); a
// table that is unknown, temporary, a catalog or has a stream column
// ERROR_INVALID_TABLE with the same record; views or summary information of
// the database still open are ERROR_INVALID_HANDLE_STATE; a read-only
// database ERROR_ACCESS_DENIED; a file that cannot be written whole (a full
// disk: ERROR_DISK_FULL) a last-error record 2213. On any error the database
// and its file are as the commit left them. Texts go in as the database's
// code page keeps them (characters it lacks as '?'); new strings take the
// pool's free slots first, and rows are kept in key order, as libmsi's own
// inserts leave them.
UINT MsiDatabaseWriteRows(MSIHANDLE database, const std::vector<MsiBulkTable>& tables);

// Views ---------------------------------------------------------------

// Texts that reach a database, as parameters here and in the records of
// MsiViewModify, are at most 131071 bytes long in its code page: a longer
// one is ERROR_INVALID_PARAMETER with a last-error record 2259 naming the
// field, and nothing is changed.
UINT MsiViewExecute(MSIHANDLE view, MSIHANDLE parameters);
// ERROR_NO_MORE_ITEMS after the last row.
UINT MsiViewFetch(MSIHANDLE view, MSIHANDLE* record);
// Changes the view's table through the primary keys of the record's row:
// the view must be a SELECT over one table that includes every primary key
// column. A refused change (duplicate key, missing row, null in a required
// column, a value the column's type cannot hold) is ERROR_FUNCTION_FAILED
// with a last-error record 2259; the table is left as it was.
UINT MsiViewModify(MSIHANDLE view, MSIMODIFY mode, MSIHANDLE record);
UINT MsiViewGetColumnInfo(MSIHANDLE view, MSICOLINFO info, MSIHANDLE* record);
UINT MsiViewClose(MSIHANDLE view);

// Records -------------------------------------------------------------

// 0 when the count is above 65535 or memory is short.
MSIHANDLE MsiCreateRecord(UINT fieldCount);
// (UINT)-1 for an invalid handle.
UINT MsiRecordGetFieldCount(MSIHANDLE record);
// An empty or NULL text makes the field null.
UINT MsiRecordSetStringA(MSIHANDLE record, UINT field, const char* value);
// With a buffer of *size bytes: copies the text (cut to fit, terminated),
// sets *size to the text's length and returns ERROR_MORE_DATA when it did not
// fit. Without a buffer, only the length. Integer fields give their decimal
// text, null fields and fields beyond the count the empty text.
UINT MsiRecordGetStringA(MSIHANDLE record, UINT field, char* buffer, DWORD* size);
// MSI_NULL_INTEGER makes the field null.
UINT MsiRecordSetInteger(MSIHANDLE record, UINT field, int value);
// MSI_NULL_INTEGER for a null field, a text that is not a number, an invalid
// handle or field.
int MsiRecordGetInteger(MSIHANDLE record, UINT field);
BOOL MsiRecordIsNull(MSIHANDLE record, UINT field);
// Length of a text (ANSI bytes), 4 for an integer, the size of a stream.
UINT MsiRecordDataSize(MSIHANDLE record, UINT field);
UINT MsiRecordClearData(MSIHANDLE record);
// The field takes the content of a file (a stream column's value).
UINT MsiRecordSetStreamA(MSIHANDLE record, UINT field, const char* filePath);
// Reads the next *size bytes of a stream field; *size gets the count read.
// Without a buffer, *size gets the bytes left.
UINT MsiRecordReadStream(MSIHANDLE record, UINT field, char* buffer, DWORD* size);

// Formats a record without an installation (install must be 0): field 0 is
// the template, "[n]" the text of field n, "[\x]" the character x, "[~]" a
// NUL, "[%NAME]" an environment variable; other bracketed names (properties,
// file and component keys) are empty without an installation. A "{...}"
// group whose bracketed parts are all empty disappears, otherwise it loses
// its braces; a group without brackets stays as written. Without a template
// the fields are listed as "1: [1] 2: [2] ...". Buffer rules as
// MsiRecordGetStringA.
UINT MsiFormatRecordA(MSIHANDLE install, MSIHANDLE record, char* buffer, DWORD* size);

// The calling thread's last-error record, handed out once (0 when there is
// none); the caller closes it.
MSIHANDLE MsiGetLastErrorRecord();

UINT MsiCloseHandle(MSIHANDLE handle);

// The version ("a.b.c.d") and language (decimal LANGID, "" when none) of a
// PE file's version resource; either buffer may be left out (null size).
// ERROR_FILE_NOT_FOUND for a missing file, ERROR_FILE_INVALID for a file
// without a version. Buffer rules as MsiRecordGetStringA.
UINT MsiGetFileVersionA(const char* path, char* versionBuffer, DWORD* versionSize, char* languageBuffer,
                        DWORD* languageSize);

// Installed products --------------------------------------------------
//
// What the installer knows of installed products is read from the registry
// file, under HKEY_LOCAL_MACHINE\SOFTWARE\KvxPlatform\Installer\Products,
// one key per product code ({...}): its dword State, its properties as REG_SZ (or dwords, given
// in decimal) and, in its subkey Features, one dword state per feature.

enum INSTALLSTATE : int {
  INSTALLSTATE_NOTUSED = -7,
  INSTALLSTATE_BADCONFIG = -6,
  INSTALLSTATE_INCOMPLETE = -5,
  INSTALLSTATE_SOURCEABSENT = -4,
  INSTALLSTATE_MOREDATA = -3,
  INSTALLSTATE_INVALIDARG = -2,
  INSTALLSTATE_UNKNOWN = -1,
  INSTALLSTATE_BROKEN = 0,
  INSTALLSTATE_ADVERTISED = 1,
  INSTALLSTATE_ABSENT = 2,
  INSTALLSTATE_LOCAL = 3,
  INSTALLSTATE_SOURCE = 4,
  INSTALLSTATE_DEFAULT = 5,
};

// The product's State; INSTALLSTATE_DEFAULT for a product key without one,
// INSTALLSTATE_UNKNOWN without the key, INSTALLSTATE_INVALIDARG for null.
INSTALLSTATE MsiQueryProductStateA(const char* productCode);
// The dword named after the feature in the product's Features key, else
// INSTALLSTATE_UNKNOWN; INSTALLSTATE_INVALIDARG for null arguments.
INSTALLSTATE MsiQueryFeatureStateA(const char* productCode, const char* feature);
// A property of an installed product. ERROR_UNKNOWN_PRODUCT without the
// product's key, ERROR_UNKNOWN_PROPERTY without the value,
// ERROR_INVALID_PARAMETER for null arguments (or a buffer without size).
// Without a buffer: ERROR_SUCCESS and *size the length. A buffer of *size
// bytes too short for the text: ERROR_MORE_DATA, the text cut to fit and
// terminated, *size the length.
UINT MsiGetProductInfoA(const char* productCode, const char* property, char* buffer, DWORD* size);

// Summary information --------------------------------------------------

enum : UINT {
  PID_DICTIONARY = 0,
  PID_CODEPAGE = 1,
  PID_TITLE = 2,
  PID_SUBJECT = 3,
  PID_AUTHOR = 4,
  PID_KEYWORDS = 5,
  PID_COMMENTS = 6,
  PID_TEMPLATE = 7,
  PID_LASTAUTHOR = 8,
  PID_REVNUMBER = 9,
  PID_EDITTIME = 10,
  PID_LASTPRINTED = 11,
  PID_CREATE_DTM = 12,
  PID_LASTSAVE_DTM = 13,
  PID_PAGECOUNT = 14,
  PID_WORDCOUNT = 15,
  PID_CHARCOUNT = 16,
  PID_THUMBNAIL = 17,
  PID_APPNAME = 18,
  PID_SECURITY = 19,
};

// Property types of the summary information (VT_EMPTY, VT_I2 and VT_I4 are
// those of VARIANT).
enum : UINT {
  VT_LPSTR = 30,
  VT_FILETIME = 64,
};

// With an open database, its summary information (written by
// MsiSummaryInfoPersist and then the database's commit); with database 0,
// that of the file at path (persisted straight into the file). updateCount 0
// opens it for reading.
UINT MsiGetSummaryInformationA(MSIHANDLE database, const char* path, UINT updateCount, MSIHANDLE* summary);
UINT MsiSummaryInfoGetPropertyCount(MSIHANDLE summary, UINT* count);
// type gets VT_EMPTY, VT_I2, VT_I4, VT_LPSTR or VT_FILETIME; texts follow the
// buffer rules of MsiRecordGetStringA.
UINT MsiSummaryInfoGetPropertyA(MSIHANDLE summary, UINT property, UINT* type, int* intValue, FILETIME* time,
                                char* buffer, DWORD* size);
UINT MsiSummaryInfoSetPropertyA(MSIHANDLE summary, UINT property, UINT type, int intValue, FILETIME* time,
                                const char* value);
UINT MsiSummaryInfoPersist(MSIHANDLE summary);

}  // namespace Win
