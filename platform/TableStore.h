// The stored form of an installer database's tables: the string pool and
// its data, the table and column catalogs and every table's stream, read
// from a compound file, changed by bulk rows and written back as a whole new
// file in the form libmsi reads. Reading and writing are linear in the
// file's size; adding rows checks keys with hash sets. Internal to the
// layer; MsiDatabaseWriteRows (Msi.h) is its user, and the two functions at
// the end serve tests and the fuzz target.
//
// The format: "_StringPool" is a word of the code page (with 0x80000000
// when string references take 3 bytes), then per string id from 1 its
// length and reference count (16 bits each; a string of 64 KiB or more has
// length 0 and its count, then its length whole in the next entry; an empty
// slot is 0, 0, and a string with count 0 is no string); "_StringData" holds
// the strings of the pool one after another. A table's stream holds its rows
// column by column: string columns as string ids (2 or 3 bytes), stream
// columns as 2 bytes, integers of 2 bytes as value + 0x8000 and of 4 bytes as
// value + 0x80000000, 0 meaning null. Rows are kept in the order of their
// key columns' stored values; a table without rows has no stream.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/Msi.h"
#include "platform/WinTypes.h"

namespace Win {

class CompoundFile;

namespace TableFormat {

constexpr uint32_t kLongStringRefs = 0x80000000;
constexpr uint16_t kTypeString = 0x0800, kTypeNullable = 0x1000, kTypeKey = 0x2000, kTypeBinary = 0x0900;
constexpr char16_t kTableMark = 0x4840;
constexpr size_t kMaxStreamName = 31;  // UTF-16 units of a compound file's entry name

// Bytes of one value of a column of this type (as the column catalog keeps
// it) when string ids take `refBytes`.
size_t ColumnBytes(uint16_t type, size_t refBytes);
bool IsStreamColumn(uint16_t type);
bool IsStringColumn(uint16_t type);

// One entry of the string pool: where its string lies in the data, and its
// reference count (0: no string).
struct PoolSlot {
  uint64_t offset = 0;
  uint32_t length = 0;
  uint32_t refs = 0;
};
// Reads the pool's entries against the data's size, as libmsi reads them:
// slots[0] stands for id 0 (no string). False with `problem` when the pool
// is not whole or reaches past its data, or the data is longer than it.
bool ReadStringPool(const std::string& pool, uint64_t dataSize, std::vector<PoolSlot>& slots, const char*& problem);

}  // namespace TableFormat

// The table whose stream has this name, or "" for another stream; and the
// stream name of a table (ASCII names): 0x4840, then the name in pairs of
// characters of a base-64 alphabet.
KVX_EXPORT std::string TableOfStream(const std::u16string& name);
KVX_EXPORT std::u16string StreamOfTable(const std::string& table);

class TableStore {
 public:
  struct Column {
    std::string name;
    uint16_t type = 0;
    bool Key() const { return type & TableFormat::kTypeKey; }
    bool Nullable() const { return type & TableFormat::kTypeNullable; }
  };
  struct Table {
    std::string name;
    std::vector<Column> columns;
    // The stored values, column by column, row by row: string ids, integers
    // with their offset, 0 for null.
    std::vector<std::vector<uint32_t>> cells;
    size_t rows = 0;
  };
  // Why rows were refused: the table, the reason, and the installer error.
  struct Refusal {
    std::string table;
    std::string why;
    UINT code = ERROR_FUNCTION_FAILED;
  };
  // Turns a record's text (ANSI) into the bytes the database keeps, or
  // says why it cannot (`what` names the value).
  using TextConverter =
      std::function<bool(const std::string& text, const std::string& what, std::string& stored, std::string& why)>;

  // Reads the tables of the compound file. ERROR_INVALID_DATA with
  // `problem` when what it holds is not a sound set of tables.
  DWORD Read(const CompoundFile& file, std::string& problem);

  UINT CodePage() const { return codePage_; }
  // Bytes of a string id in the tables as read (2 or 3).
  size_t RefBytes() const { return refBytes_; }
  const std::vector<Table>& Tables() const { return tables_; }
  const Table* Find(const std::string& name) const;
  // The string of an id ("" when there is none).
  const std::string& String(uint32_t id) const;

  // Adds the rows of each table in turn (replacing its rows where asked),
  // after checking each row as an insert would. False with `refusal` when a
  // row or a table is refused; the store is then part-changed and is to be
  // read anew.
  bool AddRows(const std::vector<MsiBulkTable>& tables, const TextConverter& convert, Refusal& refusal);

  // The streams of the tables as they are now, by stream name: the pool,
  // its data, and each table that has rows. Reference counts are counted
  // from the cells (at most 65535), strings no cell refers to are left out,
  // and string ids take 3 bytes once an id passes 65535.
  std::map<std::u16string, std::string> Streams() const;
  // Whether a stream of the file read is one of the tables' (a new file
  // leaves it out: Streams has what takes its place).
  bool OwnsStream(const std::u16string& name) const;
  // The whole new file: every storage and stream of `file` (the file read),
  // with class ids and state bits, the tables' streams from Streams.
  std::string WriteFile(const CompoundFile& file) const;

 private:
  Table* FindTable(const std::string& name);
  uint32_t StringId(const std::string& stored);
  bool AddTableRows(Table& table, const MsiBulkTable& rows, const TextConverter& convert, Refusal& refusal);

  UINT codePage_ = 0;
  size_t refBytes_ = 2;
  bool hasTables_ = false;
  std::vector<std::string> strings_;  // by id; "" where there is none
  uint32_t nextId_ = 1;               // above every id a string or a cell has
  // Built by the first new string: the ids of the texts, the empty slots.
  std::unordered_map<std::string, uint32_t> ids_;
  std::vector<uint32_t> freeIds_;
  size_t nextFree_ = 0;
  std::vector<Table> tables_;  // the catalogs first
};

// For tests and the fuzz target. The tables of a database file as the store
// reads them: each row as a line "table<TAB>value<TAB>...", texts as stored,
// integers in decimal, null and stream values empty; and the table streams
// of the file by table name, as the file holds them.
struct StoredTables {
  UINT codePage = 0;
  size_t refBytes = 2;
  std::vector<std::string> rows;
  std::map<std::string, std::string> streams;
};
KVX_EXPORT DWORD ReadStoredTables(const std::string& hostPath, StoredTables& out, std::string* problem = nullptr);
// Reads the database file at `from` through the store and writes it whole as
// a new file at `to` (overwritten).
KVX_EXPORT DWORD RewriteStoredTables(const std::string& from, const std::string& to, std::string* problem = nullptr);

}  // namespace Win
