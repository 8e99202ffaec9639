// The stored tables of an installer database: read whole into string ids and
// stored values, rows added with hash sets for their keys and merged in key
// order, streams encoded anew with reference counts counted from the cells.
#include "platform/TableStore.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <numeric>
#include <stdexcept>
#include <unordered_set>

#include "platform/CompoundFile.h"
#include "platform/CompoundFileWriter.h"
#include "platform/FilesInternal.h"
#include "platform/MsiInternal.h"
#include "platform/WinError.h"

namespace Win {

namespace TableFormat {

namespace {

// The base-64 alphabet of stream names: two characters a code unit from
// 0x3800, one from 0x4800.
constexpr char kAlphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz._";

// The inverse of kAlphabet, which must keep the same order. -1 marks a character that a stream
// name carries as itself.
int AlphabetIndex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  if (c >= 'a' && c <= 'z') return c - 'a' + 36;
  if (c == '.') return 62;
  if (c == '_') return 63;
  return -1;
}

// Reads a little-endian number. There is no bounds check: callers must have made sure that at +
// bytes lies within b. The cast to uint8_t keeps a char of 0x80 or more from spreading its sign
// over the higher bytes.
uint32_t Get(const std::string& b, size_t at, size_t bytes) {
  uint32_t v = 0;
  for (size_t i = 0; i < bytes; ++i) v |= static_cast<uint32_t>(static_cast<uint8_t>(b[at + i])) << (8 * i);
  return v;
}

}  // namespace

// Stream columns must be tested first, since kTypeBinary contains the string bit and would
// otherwise get the width of a string id. For integers the low byte of the type is the width:
// 0x0502 gives 2 bytes, a low byte of 4 gives 4.
size_t ColumnBytes(uint16_t type, size_t refBytes) {
  if (IsStreamColumn(type)) return 2;
  if (type & kTypeString) return refBytes;
  return (type & 0xFF) <= 2 ? 2 : 4;
}

bool IsStreamColumn(uint16_t type) { return (type & ~kTypeNullable) == kTypeBinary; }
bool IsStringColumn(uint16_t type) { return (type & kTypeString) && !IsStreamColumn(type); }

bool ReadStringPool(const std::string& pool, uint64_t dataSize, std::vector<PoolSlot>& slots, const char*& problem) {
  // Slot 0 takes the place of the header word, so that a string's id is its index in slots.
  slots.assign(1, PoolSlot{});
  if (pool.size() % 4 != 0) {
    problem = "the string pool's length";
    return false;
  }
  uint64_t offset = 0;
  // An empty pool passes the length check and skips this loop; it is then accepted only with empty
  // data.
  for (size_t at = 4; at < pool.size();) {
    uint32_t length = Get(pool, at, 2), refs = Get(pool, at + 2, 2);
    at += 4;
    // A string of 70,000 bytes has length 0 and its count in the first entry and 0x00011170 in the
    // second. Both entries make one slot, so the ids that follow count strings, not entries.
    if (length == 0 && refs != 0) {
      // A long string: its count here, its length whole in the next entry.
      // libmsi writes the high word of the length here instead, so what it
      // saves of a string of 128 KiB or more reads back shorter and fails
      // the sum below.
      if (at + 4 > pool.size()) {
        problem = "the string pool ends inside an entry";
        return false;
      }
      length = Get(pool, at, 4);
      at += 4;
    }
    // The 64-bit offset keeps this sum from wrapping. Each slot is checked before it is stored, so
    // Read can cut its string from the data without another check.
    if (offset + length > dataSize) {
      problem = "the string pool reaches past its data";
      return false;
    }
    slots.push_back({offset, length, refs});
    // Slots with a count of 0 move the offset as well: their bytes still lie in the data even
    // though they give no string.
    offset += length;
  }
  if (offset != dataSize) {
    problem = "the string data is longer than its pool";
    return false;
  }
  return true;
}

}  // namespace TableFormat

using namespace TableFormat;

// Undoes StreamOfTable. An empty result means that the stream belongs to no table, which callers
// use as their test.
std::string TableOfStream(const std::u16string& name) {
  if (name.empty() || name[0] != kTableMark) return "";
  std::string out;
  for (size_t i = 1; i < name.size(); ++i) {
    char16_t c = name[i];
    if (c >= 0x3800 && c < 0x4800) {
      // The low six bits are the first character and the next six the second: 0x411D is 0x3800 +
      // 29 + (36 << 6), which gives "Ta".
      out += kAlphabet[(c - 0x3800) & 0x3F];
      out += kAlphabet[((c - 0x3800) >> 6) & 0x3F];
    } else if (c >= 0x4800 && c < kTableMark) {
      out += kAlphabet[c - 0x4800];
    } else if (c > 0 && c < 0x80) {
      out += static_cast<char>(c);
    } else {
      return "";  // not a name any table can have
    }
  }
  return out;
}

// Packs from the left, two characters at a time where both are in the alphabet. A character whose
// successor is missing or outside the alphabet gets a unit of its own: "Tab" becomes the mark,
// 0x411D and 0x4825.
std::u16string StreamOfTable(const std::string& table) {
  std::u16string out(1, kTableMark);
  for (size_t i = 0; i < table.size(); ++i) {
    int first = AlphabetIndex(table[i]);
    if (first < 0) {
      out += static_cast<char16_t>(static_cast<unsigned char>(table[i]));
      continue;
    }
    int second = i + 1 < table.size() ? AlphabetIndex(table[i + 1]) : -1;
    if (second < 0) {
      out += static_cast<char16_t>(0x4800 + first);
    } else {
      out += static_cast<char16_t>(0x3800 + first + (second << 6));
      // The pair used up the second character too, so the loop must step over it.
      ++i;
    }
  }
  return out;
}

namespace {

constexpr uint32_t kMaxShortId = 0xFFFF, kMaxLongId = 0xFFFFFF;
// The pool keeps a count in 16 bits, so a larger one has to stop here.
constexpr uint32_t kMaxRefCount = 0xFFFF;
constexpr size_t kMaxColumns = 255;
// The catalogs do not list their own columns, so the types are fixed here. The names have the
// string bit and are read as ids; the other two have a low byte of 2 and are read as 2-byte
// integers.
constexpr uint16_t kCatalogName = kTypeKey | 0x0D40, kCatalogNumber = kTypeKey | 0x0502, kCatalogType = 0x0502;
constexpr char kPoolTable[] = "_StringPool", kDataTable[] = "_StringData";
constexpr char kTablesTable[] = "_Tables", kColumnsTable[] = "_Columns";

// Thrown by the steps of Read and caught at its end. It holds a bare pointer, so the text must be
// a literal or live as long as one.
struct Refused {
  const char* what;
};

// The counterpart of Get: lowest byte first. Bits above the given width are dropped, so the caller
// must pick a width that holds the value.
void PutValue(std::string& b, uint32_t v, size_t bytes) {
  for (size_t i = 0; i < bytes; ++i) b += static_cast<char>((v >> (8 * i)) & 0xFF);
}

bool IsCatalog(const std::string& name) { return name == kTablesTable || name == kColumnsTable; }

// Reads a table's stream into its cells, column by column.
void ReadCells(TableStore::Table& t, const std::string& bytes, size_t refBytes) {
  size_t rowBytes = 0;
  for (auto& c : t.columns) rowBytes += ColumnBytes(c.type, refBytes);
  // The table catalog may name a table for which the column catalog has no entry. Its row size is
  // 0, and the division below must not be reached.
  if (rowBytes == 0) {
    if (!bytes.empty()) throw Refused{"a table without columns has rows"};
    t.cells.clear();
    t.rows = 0;
    return;
  }
  if (bytes.size() % rowBytes != 0) throw Refused{"a table stream's length"};
  // With a 2-byte and a 4-byte column a row takes 6 bytes, so 18 bytes are 3 rows: the first
  // column fills bytes 0 to 5, the second bytes 6 to 17.
  t.rows = bytes.size() / rowBytes;
  t.cells.assign(t.columns.size(), {});
  // Runs on across the columns without being reset, because each column starts where the one
  // before it ends.
  size_t at = 0;
  for (size_t c = 0; c < t.columns.size(); ++c) {
    size_t width = ColumnBytes(t.columns[c].type, refBytes);
    auto& column = t.cells[c];
    column.resize(t.rows);
    for (size_t r = 0; r < t.rows; ++r, at += width) column[r] = Get(bytes, at, width);
  }
}

// Writes the layout that ReadCells reads. refBytes may differ from the width the file was read
// with; Streams picks it so that the highest id fits.
std::string EncodeCells(const TableStore::Table& t, size_t refBytes) {
  std::string out;
  size_t rowBytes = 0;
  for (auto& c : t.columns) rowBytes += ColumnBytes(c.type, refBytes);
  out.reserve(rowBytes * t.rows);
  for (size_t c = 0; c < t.columns.size(); ++c) {
    size_t width = ColumnBytes(t.columns[c].type, refBytes);
    for (uint32_t v : t.cells[c]) PutValue(out, v, width);
  }
  return out;
}

// The key columns of a table, in column order.
std::vector<size_t> KeyColumns(const TableStore::Table& t) {
  std::vector<size_t> keys;
  for (size_t c = 0; c < t.columns.size(); ++c)
    if (t.columns[c].Key()) keys.push_back(c);
  return keys;
}

// The key of a row as bytes, for the hash sets.
std::string KeyOf(const std::vector<std::vector<uint32_t>>& cells, const std::vector<size_t>& keys, size_t row) {
  // Each value takes four bytes whatever its column's width, so two different keys cannot run
  // together into the same bytes.
  std::string key;
  key.reserve(keys.size() * 4);
  for (size_t c : keys) PutValue(key, cells[c][row], 4);
  return key;
}

// Orders rows as libmsi keeps them: by the stored values of the key
// columns, in column order.
struct KeyOrder {
  // Held by reference: the cells and keys must outlive the sort and stay unchanged during it.
  // Strings compare by id and not by text, so a row with id 3 for "Zebra" comes before one with id
  // 7 for "Apple".
  const std::vector<std::vector<uint32_t>>& cells;
  const std::vector<size_t>& keys;
  bool operator()(size_t a, size_t b) const {
    for (size_t c : keys)
      if (cells[c][a] != cells[c][b]) return cells[c][a] < cells[c][b];
    return false;
  }
};

}  // namespace

// The pointer goes into tables_ and is good only until a table is added or the store is read
// again.
const TableStore::Table* TableStore::Find(const std::string& name) const {
  for (auto& t : tables_)
    if (t.name == name) return &t;
  return nullptr;
}

TableStore::Table* TableStore::FindTable(const std::string& name) { return const_cast<Table*>(Find(name)); }

// Ids past the end are allowed, since cells may hold ids the pool lacks; they give the empty
// string. The reference may dangle once StringId has grown strings_.
const std::string& TableStore::String(uint32_t id) const {
  static const std::string none;
  return id < strings_.size() ? strings_[id] : none;
}

// The order is fixed: the pool gives the width of string ids, without which no cell can be read;
// the catalogs then give the columns, without which no other table can. Any failure empties the
// store, so no half-read tables remain.
DWORD TableStore::Read(const CompoundFile& file, std::string& problem) {
  *this = TableStore();
  std::map<std::string, const CompoundFile::Entry*> streams;
  for (auto& e : file.Entries()) {
    // Only streams directly under the root count as tables; one of the same name inside a storage
    // is left alone.
    if (e.type != CompoundFile::kStream || e.parent != 0) continue;
    std::string table = TableOfStream(e.name);
    if (!table.empty()) streams[table] = &e;
  }
  // A missing stream reads as empty, which is how a table without rows is stored. Only a stream
  // that is there but cannot be read is refused.
  auto read = [&](const char* table) {
    std::string bytes;
    auto it = streams.find(table);
    if (it != streams.end() && !file.Read(*it->second, bytes)) throw Refused{"a stream cannot be read"};
    return bytes;
  };
  try {
    // hasTables_ stays false here, so Streams gives nothing, OwnsStream claims nothing, and
    // WriteFile copies every stream as it is.
    if (streams.empty()) return ERROR_SUCCESS;  // no tables at all
    hasTables_ = true;
    if (!streams.count(kPoolTable) || !streams.count(kDataTable)) throw Refused{"a string pool without its data"};
    std::string pool = read(kPoolTable), data = read(kDataTable);
    std::vector<PoolSlot> slots;
    const char* why = nullptr;
    if (!ReadStringPool(pool, data.size(), slots, why)) throw Refused{why};
    // The top bit is the width flag and the rest the code page: 0x800004E4 means 3-byte ids and
    // code page 1252. An empty pool gives code page 0 and 2-byte ids.
    uint32_t word = pool.size() >= 4 ? Get(pool, 0, 4) : 0;
    refBytes_ = (word & kLongStringRefs) ? 3 : 2;
    codePage_ = word & ~kLongStringRefs;
    strings_.resize(slots.size());
    for (size_t id = 1; id < slots.size(); ++id)
      if (slots[id].refs > 0) strings_[id] = data.substr(slots[id].offset, slots[id].length);
    // Only a first value: the cells may hold higher ids, and the loop at the end of the try block
    // raises it past them.
    nextId_ = static_cast<uint32_t>(slots.size());

    auto name = [&](uint32_t id) {
      const std::string& s = String(id);
      if (s.empty()) throw Refused{"a catalog names a string that is not there"};
      // A NUL would cut the name short where it is passed on as a C string to fetch the stream,
      // and TableOfStream rejects bytes from 0x80 up.
      for (char c : s)
        if (c == 0 || static_cast<unsigned char>(c) >= 0x80) throw Refused{"a table or column name outside ASCII"};
      return s;
    };
    Table tables{kTablesTable, {{"Name", kCatalogName}}, {}, 0};
    Table columns{kColumnsTable,
                  {{"Table", kCatalogName}, {"Number", kCatalogNumber}, {"Name", kCatalogName}, {"Type", kCatalogType}},
                  {},
                  0};
    ReadCells(tables, read(kTablesTable), refBytes_);
    ReadCells(columns, read(kColumnsTable), refBytes_);
    // The catalogs must be tables 0 and 1: the code below reaches them by index and starts the
    // other tables at 2.
    tables_.push_back(std::move(tables));
    tables_.push_back(std::move(columns));

    // The tables the catalogs name, in the order of the table catalog, then
    // those that only the column catalog names.
    std::map<std::string, size_t> index;
    auto add = [&](uint32_t id) {
      std::string n = name(id);
      if (n == kPoolTable || n == kDataTable || IsCatalog(n)) throw Refused{"a table with the name of a catalog"};
      if (index.count(n)) return index[n];
      index[n] = tables_.size();
      tables_.push_back(Table{n, {}, {}, 0});
      return tables_.size() - 1;
    };
    // Copies: adding tables moves the catalogs.
    const std::vector<uint32_t> tableNames = tables_[0].cells.empty() ? std::vector<uint32_t>() : tables_[0].cells[0];
    for (uint32_t id : tableNames) {
      // Checked here and not in add, because the column catalog rightly names a table once for
      // each of its columns.
      if (index.count(name(id))) throw Refused{"a table is named twice"};
      add(id);
    }
    std::vector<std::vector<std::pair<uint32_t, Column>>> numbered(tables_.size());
    const std::vector<std::vector<uint32_t>> columnCells = tables_[1].cells;
    for (size_t r = 0; r < tables_[1].rows; ++r) {
      size_t t = add(columnCells[0][r]);
      // A table known only from the column catalog was added after numbered got its size.
      if (t >= numbered.size()) numbered.resize(t + 1);
      // The XOR takes off the 0x8000 offset of 2-byte integers: a stored 0x8001 is column number
      // 1. A null number turns into 0x8000 and fails the numbering check below.
      Column c{name(columnCells[2][r]), static_cast<uint16_t>(columnCells[3][r] ^ 0x8000)};
      numbered[t].push_back({columnCells[1][r] ^ 0x8000, c});
    }
    for (size_t t = 2; t < tables_.size(); ++t) {
      auto& cols = numbered[t];
      if (cols.size() > kMaxColumns) throw Refused{"a table of too many columns"};
      std::sort(cols.begin(), cols.end(), [](auto& a, auto& b) { return a.first < b.first; });
      for (size_t i = 0; i < cols.size(); ++i) {
        // After the sort the numbers must run 1, 2, 3 and on. This one test catches a gap, a
        // repeat and a start other than 1: with 1, 2, 2 the third column fails.
        if (cols[i].first != i + 1) throw Refused{"a table's column numbers"};
        tables_[t].columns.push_back(cols[i].second);
      }
      ReadCells(tables_[t], read(tables_[t].name.c_str()), refBytes_);
    }
    // New strings take ids above every id a cell holds.
    for (auto& t : tables_)
      for (size_t c = 0; c < t.columns.size(); ++c)
        if (IsStringColumn(t.columns[c].type))
          for (uint32_t v : t.cells[c]) nextId_ = std::max(nextId_, v + 1);
  } catch (const Refused& r) {
    *this = TableStore();
    // The text outlives the reset above, since r.what points to a literal and not into the store.
    problem = r.what;
    return ERROR_INVALID_DATA;
  } catch (const std::bad_alloc&) {
    *this = TableStore();
    problem = "out of memory";
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  return ERROR_SUCCESS;
}

// Gives the id of a text, making one if it is new. The caller must not pass an empty text, which
// stands for null and has id 0. The index is built on the first call only, as each call leaves at
// least one entry in ids_.
uint32_t TableStore::StringId(const std::string& stored) {
  if (ids_.empty()) {
    // As libmsi does, a new string takes the lowest empty slot that no cell
    // refers to, then an id past them all.
    std::vector<bool> referenced(strings_.size(), false);
    for (auto& t : tables_)
      for (size_t c = 0; c < t.columns.size(); ++c)
        if (IsStringColumn(t.columns[c].type))
          for (uint32_t v : t.cells[c])
            if (v < referenced.size()) referenced[v] = true;
    // Going upwards leaves freeIds_ sorted, so the lowest slot is used first. An empty slot that a
    // cell points to is passed over, or that cell would suddenly show the new text.
    for (uint32_t id = 1; id < strings_.size(); ++id) {
      if (!strings_[id].empty())
        ids_.emplace(strings_[id], id);  // the first id of a text
      else if (!referenced[id])
        freeIds_.push_back(id);
    }
  }
  auto [it, added] = ids_.emplace(stored, 0);
  if (added) {
    // With slots 2 and 4 free and nextId_ at 6, three new texts get 2, 4 and 6.
    uint32_t id = nextFree_ < freeIds_.size() ? freeIds_[nextFree_++] : nextId_++;
    // nextId_ may lie well past the end when cells hold ids the pool lacks; the slots in between
    // stay empty.
    if (strings_.size() <= id) strings_.resize(id + 1);
    strings_[id] = stored;
    it->second = id;
  }
  return it->second;
}

bool TableStore::AddRows(const std::vector<MsiBulkTable>& tables, const TextConverter& convert, Refusal& refusal) {
  for (auto& rows : tables) {
    // Filled in ahead, so that the checks on the table need only add the reason.
    refusal = Refusal{rows.name, "", ERROR_INVALID_TABLE};
    Table* t = IsCatalog(rows.name) ? nullptr : FindTable(rows.name);
    if (!t) {
      refusal.why = IsCatalog(rows.name) ? "a catalog takes no rows" : "no such table in the database's file";
      return false;
    }
    for (auto& c : t->columns) {
      if (IsStreamColumn(c.type)) {
        refusal.why = "the table has a stream column (" + c.name + ")";
        return false;
      }
    }
    // Without key columns KeyOf gives the same empty key for every row, and the second row would
    // look like a duplicate.
    if (KeyColumns(*t).empty()) {
      refusal.why = "the table has no primary key";
      return false;
    }
    // The mark takes one of the 31 units, so a name wholly in the alphabet may have up to 60
    // characters.
    if (StreamOfTable(t->name).size() > kMaxStreamName) {
      refusal.why = "the table's name is too long for its stream";
      return false;
    }
    // From here on a refusal concerns a row, not the table, and has a different code.
    refusal.code = ERROR_FUNCTION_FAILED;
    if (!AddTableRows(*t, rows, convert, refusal)) return false;
  }
  return true;
}

// Works in three steps: turn all rows into stored values, check their keys, merge. The table's
// cells change only at the very end, but texts met before a refusal keep the ids they were given.
bool TableStore::AddTableRows(Table& t, const MsiBulkTable& in, const TextConverter& convert, Refusal& refusal) {
  size_t columns = t.columns.size();
  // Laid out by column like Table::cells, so that KeyOf and KeyOrder work on both.
  std::vector<std::vector<uint32_t>> added(columns);
  for (auto& column : added) column.reserve(in.rows.size());
  auto fail = [&](size_t row, const std::string& why) {
    refusal.why = "row " + std::to_string(row + 1) + ": " + why;
    return false;
  };
  std::vector<std::string> what;
  for (auto& col : t.columns) what.push_back("the text of column " + col.name);
  for (size_t r = 0; r < in.rows.size(); ++r) {
    const auto& row = in.rows[r];
    if (row.size() != columns)
      return fail(r, std::to_string(row.size()) + " values for " + std::to_string(columns) + " columns");
    for (size_t c = 0; c < columns; ++c) {
      const Column& col = t.columns[c];
      const MsiBulkValue& v = row[c];
      uint32_t stored = 0;
      std::string text;
      // As an insert takes them: a text that is a number into an integer
      // column, an integer into a text column.
      if (IsStringColumn(col.type)) {
        std::string why;
        // Going through c_str() ends the text at its first NUL byte.
        std::string given = v.kind == MsiBulkValue::Int ? std::to_string(v.number) : v.text.c_str();
        if (v.kind != MsiBulkValue::Null && !convert(given, what[c], text, why)) return fail(r, why);
        // An empty text stays 0, the same as null, so a column that is not nullable refuses it
        // below.
        if (!text.empty()) stored = StringId(text);
        if (stored > kMaxLongId) return fail(r, "the database holds too many strings");
      } else if (v.kind != MsiBulkValue::Null) {
        long long number = v.number;
        if (v.kind == MsiBulkValue::Text && !MsiImpl::ParseInteger(v.text, number))
          return fail(r, "column " + col.name + " takes an integer");
        bool small = ColumnBytes(col.type, 2) == 2;
        // The range is symmetric because the lowest value is taken: -0x8000 + 0x8000 would be 0,
        // which means null. In a 2-byte column 5 is stored as 0x8005 and -1 as 0x7FFF.
        long long limit = small ? 0x7FFF : 0x7FFFFFFF;
        if (number > limit || number < -limit) return fail(r, "the value of column " + col.name + " is out of range");
        stored = small ? static_cast<uint32_t>(number + 0x8000) : static_cast<uint32_t>(number) ^ 0x80000000u;
      }
      if (stored == 0 && !col.Nullable()) return fail(r, "column " + col.name + " needs a value");
      added[c].push_back(stored);
    }
  }

  // Keys: those the table keeps (unless replaced) and the new ones, each once.
  std::vector<size_t> keys = KeyColumns(t);
  // When replacing, the old rows count as none, so they neither clash with new keys nor reach the
  // merged table.
  size_t kept = in.replace ? 0 : t.rows;
  std::unordered_map<std::string, size_t> seen;  // key -> its row: the kept ones first
  seen.reserve(kept + in.rows.size());
  // SIZE_MAX marks a kept row, as no row index of the input can be that large. The result of
  // emplace is ignored, so rows already in the table are not checked against each other.
  for (size_t r = 0; r < kept; ++r) seen.emplace(KeyOf(t.cells, keys, r), SIZE_MAX);
  for (size_t r = 0; r < in.rows.size(); ++r) {
    auto [it, fresh] = seen.emplace(KeyOf(added, keys, r), r);
    if (!fresh)
      return fail(r, it->second == SIZE_MAX ? "its key is already in the table"
                                            : "its key is that of row " + std::to_string(it->second + 1));
  }

  // The rows kept, in their order, merged with the new ones in key order.
  std::vector<size_t> order(in.rows.size());
  std::iota(order.begin(), order.end(), 0);
  // Sorts row numbers and not rows, since a row's values are spread over the columns.
  std::stable_sort(order.begin(), order.end(), KeyOrder{added, keys});
  std::vector<size_t> keptOrder(kept);
  std::iota(keptOrder.begin(), keptOrder.end(), 0);
  KeyOrder keptLess{t.cells, keys};
  // Rows read from a file may be out of key order, and the merge needs both sides sorted. The
  // check spares the sort where they are in order.
  if (!std::is_sorted(keptOrder.begin(), keptOrder.end(), keptLess))
    std::stable_sort(keptOrder.begin(), keptOrder.end(), keptLess);
  std::vector<std::vector<uint32_t>> merged(columns);
  for (auto& column : merged) column.reserve(kept + in.rows.size());
  size_t i = 0, j = 0;
  // KeyOrder compares rows within one set of cells; this compares across the new and the kept
  // ones.
  auto newBefore = [&](size_t a, size_t b) {  // new row a before kept row b
    for (size_t c : keys)
      if (added[c][a] != t.cells[c][b]) return added[c][a] < t.cells[c][b];
    return false;
  };
  while (i < keptOrder.size() || j < order.size()) {
    // Once the kept rows run out, the loop's condition ensures that a new one is left. Kept keys 2
    // and 5 with new keys 3 and 9 come out as 2, 3, 5, 9.
    bool takeNew = i == keptOrder.size() || (j < order.size() && newBefore(order[j], keptOrder[i]));
    for (size_t c = 0; c < columns; ++c) merged[c].push_back(takeNew ? added[c][order[j]] : t.cells[c][keptOrder[i]]);
    ++(takeNew ? j : i);
  }
  // Must come after the merge, because newBefore and the copying read t.cells until then.
  t.cells = std::move(merged);
  t.rows = kept + in.rows.size();
  return true;
}

// Counts first and encodes second: the pool needs each string's count, and the width of the ids
// depends on the highest one in use.
std::map<std::u16string, std::string> TableStore::Streams() const {
  std::map<std::u16string, std::string> out;
  if (!hasTables_) return out;
  // Reference counts from every cell of a string column.
  std::vector<uint32_t> refs(strings_.size(), 0);
  uint32_t highest = 0;
  for (auto& t : tables_) {
    for (size_t c = 0; c < t.columns.size(); ++c) {
      if (!IsStringColumn(t.columns[c].type)) continue;
      for (uint32_t v : t.cells[c]) {
        // Ids without a string count as well, since the cells that hold them are written at the
        // same width.
        highest = std::max(highest, v);
        if (v < refs.size() && refs[v] < kMaxRefCount) ++refs[v];
      }
    }
  }
  // At least 1, as Read makes slot 0 even for an empty pool, so slots - 1 cannot wrap. Unused
  // slots at the end are then dropped.
  size_t slots = strings_.size();
  while (slots > 1 && (strings_[slots - 1].empty() || refs[slots - 1] == 0)) --slots;
  highest = std::max<uint32_t>(highest, static_cast<uint32_t>(slots - 1));
  // Ids up to 65535 fit 2 bytes; 65536 needs 3, and then every table is written at that width.
  size_t refBytes = highest > kMaxShortId ? 3 : 2;

  std::string pool, data;
  PutValue(pool, codePage_ | (refBytes == 3 ? kLongStringRefs : 0), 4);
  for (size_t id = 1; id < slots; ++id) {
    const std::string& s = strings_[id];
    // An unused slot between others still needs its entry, because a string's id is its position
    // in the pool. The test also ensures a nonzero count in the long form below, where length 0
    // with count 0 would read as an empty slot.
    if (s.empty() || refs[id] == 0) {
      PutValue(pool, 0, 4);
    } else if (s.size() <= 0xFFFF) {
      PutValue(pool, static_cast<uint32_t>(s.size()), 2);
      PutValue(pool, refs[id], 2);
    } else {
      PutValue(pool, 0, 2);
      PutValue(pool, refs[id], 2);
      PutValue(pool, static_cast<uint32_t>(s.size()), 4);
    }
    // The data must hold exactly the strings whose lengths the pool gives, or ReadStringPool
    // refuses the sum.
    if (refs[id] > 0) data += s;
  }
  out[StreamOfTable(kPoolTable)] = std::move(pool);
  out[StreamOfTable(kDataTable)] = std::move(data);
  for (auto& t : tables_)
    if (t.rows > 0) out[StreamOfTable(t.name)] = EncodeCells(t, refBytes);
  return out;
}

// A stream with a table-like name that no catalog lists is not owned, so WriteFile carries it over
// unchanged.
bool TableStore::OwnsStream(const std::u16string& name) const {
  if (!hasTables_) return false;
  std::string table = TableOfStream(name);
  return table == kPoolTable || table == kDataTable || (!table.empty() && Find(table));
}

std::string TableStore::WriteFile(const CompoundFile& file) const {
  CompoundFileWriter writer;
  const auto& entries = file.Entries();
  // Maps an entry's index in the old file to its id in the new one. A parent must come before its
  // children, otherwise they would land in the root.
  std::vector<uint32_t> ids(entries.size(), CompoundFileWriter::kRoot);
  for (size_t i = 0; i < entries.size(); ++i) {
    const auto& e = entries[i];
    if (i > 0 && e.type == CompoundFile::kStream) {
      if (e.parent == 0 && OwnsStream(e.name)) continue;
      std::string bytes;
      if (!file.Read(e, bytes)) throw std::runtime_error("a stream cannot be read");
      ids[i] = writer.AddStream(ids[e.parent], e.name, std::move(bytes));
    } else {
      // Entry 0 is the root, which the writer already has; it only receives its class and state
      // bits.
      if (i > 0) ids[i] = writer.AddStorage(ids[e.parent], e.name);
      writer.SetClass(ids[i], e.clsid);
    }
    writer.SetStateBits(ids[i], e.stateBits);
  }
  for (auto& [name, bytes] : Streams()) writer.AddStream(CompoundFileWriter::kRoot, name, bytes);
  return writer.Bytes();
}

// For tests and the fuzz target -------------------------------------------

DWORD ReadStoredTables(const std::string& hostPath, StoredTables& out, std::string* problem) {
  out = StoredTables();
  std::string why;
  CompoundFile file;
  DWORD e = file.Open(hostPath);
  TableStore store;
  if (e == ERROR_SUCCESS)
    e = store.Read(file, why);
  else
    why = file.Problem();
  if (problem) *problem = why;
  if (e) return e;
  out.codePage = store.CodePage();
  out.refBytes = store.RefBytes();
  for (auto& t : store.Tables()) {
    for (size_t r = 0; r < t.rows; ++r) {
      std::string line = t.name;
      for (size_t c = 0; c < t.columns.size(); ++c) {
        line += '\t';
        uint32_t v = t.cells[c][r];
        uint16_t type = t.columns[c].type;
        // The tab is already written, so a null or stream value leaves an empty field and later
        // values keep their places.
        if (v == 0 || IsStreamColumn(type)) continue;
        if (type & kTypeString)
          line += store.String(v);
        else if (ColumnBytes(type, 2) == 2)
          line += std::to_string(static_cast<int>(v) - 0x8000);
        else
          line += std::to_string(static_cast<int32_t>(v ^ 0x80000000u));
      }
      out.rows.push_back(std::move(line));
    }
  }
  // Takes any root stream with a table's name, including the pool, its data and tables no catalog
  // lists.
  for (auto& entry : file.Entries()) {
    std::string table = TableOfStream(entry.name);
    if (entry.type != CompoundFile::kStream || entry.parent != 0 || table.empty()) continue;
    if (!file.Read(entry, out.streams[table])) return ERROR_INVALID_DATA;
  }
  return ERROR_SUCCESS;
}

// Each step runs only if those before it succeeded. The target is opened once the whole file is in
// memory, so a source that cannot be read leaves it untouched.
DWORD RewriteStoredTables(const std::string& from, const std::string& to, std::string* problem) {
  std::string why;
  CompoundFile file;
  TableStore store;
  DWORD e = file.Open(from);
  if (e) why = file.Problem();
  if (!e) e = store.Read(file, why);
  std::string bytes;
  if (!e) {
    try {
      bytes = store.WriteFile(file);
    } catch (const std::exception& x) {
      why = x.what();
      e = ERROR_INVALID_DATA;
    }
  }
  if (!e) {
    files::Fd fd(open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (fd.get() < 0 || !files::WriteAt(fd.get(), 0, bytes.data(), bytes.size())) {
      e = ErrorFromErrno(errno);
      why = "the file cannot be written";
    }
  }
  if (problem) *problem = why;
  return e;
}

}  // namespace Win
