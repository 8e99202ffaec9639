// Database file check: the compound file's structure, then what libmsi
// reads when it opens a database and its tables: the summary information,
// the string pool against its data, the table and column catalogs (names
// that are strings, column numbers 1..n once each) and each table stream's
// length against its row size.
#include "platform/DatabaseCheck.h"

#include <map>
#include <set>
#include <utility>

#include "platform/CompoundFile.h"
#include "platform/TableStore.h"
#include "platform/WinError.h"

namespace Win {

namespace {

using namespace TableFormat;

constexpr size_t kSmallStringRefBytes = 2, kLongStringRefBytes = 3;

uint32_t Get(const std::string& b, size_t at, size_t bytes) {
  uint32_t v = 0;
  for (size_t i = 0; i < bytes; ++i) v |= static_cast<uint32_t>(static_cast<uint8_t>(b[at + i])) << (8 * i);
  return v;
}

struct Refused {
  const char* what;
};

// The strings of the pool, by id; an absent id (0, an empty slot, a string
// nothing refers to) is not a name.
class StringPool {
 public:
  StringPool(const std::string& pool, std::string data) : data_(std::move(data)) {
    const char* problem = nullptr;
    if (!ReadStringPool(pool, data_.size(), slots_, problem)) throw Refused{problem};
    if (pool.size() >= 4) refBytes_ = (Get(pool, 0, 4) & kLongStringRefs) ? kLongStringRefBytes : kSmallStringRefBytes;
  }
  size_t RefBytes() const { return refBytes_; }
  // A name of the catalogs: libmsi's texts end at a zero byte, so a name
  // holding one would read as another name.
  std::string Name(uint32_t id) const {
    if (id >= slots_.size() || slots_[id].refs == 0 || slots_[id].length == 0)
      throw Refused{"a catalog names a string that is not there"};
    std::string name = data_.substr(slots_[id].offset, slots_[id].length);
    if (name.find('\0') != std::string::npos) throw Refused{"a catalog name holds a zero byte"};
    return name;
  }

 private:
  std::string data_;
  size_t refBytes_ = kSmallStringRefBytes;
  std::vector<PoolSlot> slots_;
};

// One column of the catalog.
struct Column {
  uint32_t number = 0;
  uint16_t type = 0;
};

// The summary information: the first property set of the stream, as libmsi
// reads it, inside the stream, each property's value inside the set.
constexpr char16_t kSummaryStream[] = u"\x05SummaryInformation";
constexpr size_t kSetListAt = 28, kSetEntrySize = 20, kSectionHeaderSize = 8;
enum : uint32_t { kEmpty = 0, kNull = 1, kI2 = 2, kI4 = 3, kText = 30, kFileTime = 64 };

// The type class of a summary property's value: 0 for ids without one.
uint32_t KindOf(uint32_t type) { return type == kI2 ? kI4 : type; }
uint32_t KindOfProperty(uint32_t id) {
  if (id == 1 || id == 14 || id == 15 || id == 16 || id == 19) return kI4;  // code page, counts, security
  if ((id >= 2 && id <= 9) || id == 18) return kText;
  if (id >= 10 && id <= 13) return kFileTime;
  return 0;
}

void CheckSummary(const std::string& b) {
  if (b.size() < kSetListAt + kSetEntrySize || Get(b, 0, 2) != 0xFFFE)
    throw Refused{"the summary information's header"};
  uint64_t at = Get(b, kSetListAt + 16, 4);
  if (at + kSectionHeaderSize > b.size()) throw Refused{"the summary information's section"};
  uint64_t size = Get(b, at, 4), count = Get(b, at + 4, 4);
  if (size < kSectionHeaderSize || at + size > b.size() || kSectionHeaderSize + 8 * count > size)
    throw Refused{"the summary information's section"};
  for (uint64_t i = 0; i < count; ++i) {
    uint32_t id = Get(b, at + kSectionHeaderSize + 8 * i, 4);
    uint64_t offset = Get(b, at + kSectionHeaderSize + 8 * i + 4, 4);
    if (offset + 4 > size) throw Refused{"a summary property outside its section"};
    uint32_t type = Get(b, at + offset, 4);
    uint64_t need = 4;
    switch (type) {
      case kEmpty:
      case kNull: break;
      case kI2:
      case kI4: need += 4; break;
      case kFileTime: need += 8; break;
      case kText: {
        if (offset + 8 > size) throw Refused{"a summary property outside its section"};
        uint64_t length = Get(b, at + offset + 4, 4);
        need += 4 + length;
        // Its length counts the terminator: libmsi keeps that many bytes.
        if (offset + need > size || b.find('\0', at + offset + 8) >= at + offset + need)
          throw Refused{"a summary text without its terminator"};
        break;
      }
      default: throw Refused{"a summary property of an unknown type"};
    }
    if (offset + need > size) throw Refused{"a summary property outside its section"};
    // libmsi reads a value by the type its id has.
    if (KindOfProperty(id) && type != kEmpty && KindOf(type) != KindOfProperty(id))
      throw Refused{"a summary property of another type than its id's"};
  }
}

// Checks the summary information, reads the catalogs and checks every table
// stream against them.
void CheckContents(const CompoundFile& file) {
  std::map<std::string, const CompoundFile::Entry*> streams;  // table name -> its stream
  const CompoundFile::Entry* pool = nullptr;
  const CompoundFile::Entry* data = nullptr;
  const CompoundFile::Entry* summary = nullptr;
  for (auto& e : file.Entries()) {
    if (e.type != CompoundFile::kStream || e.parent != 0) continue;
    if (e.name == kSummaryStream) summary = &e;
    std::string table = TableOfStream(e.name);
    if (table == "_StringPool")
      pool = &e;
    else if (table == "_StringData")
      data = &e;
    else if (!table.empty())
      streams[table] = &e;
  }
  auto read = [&](const CompoundFile::Entry* e) {
    std::string bytes;
    if (e && !file.Read(*e, bytes)) throw Refused{"a stream cannot be read"};
    return bytes;
  };
  if (summary) CheckSummary(read(summary));
  if (!pool && !data && streams.empty()) return;  // no tables at all
  if (!pool || !data) throw Refused{"a string pool without its data"};
  StringPool strings(read(pool), read(data));
  size_t ref = strings.RefBytes();

  auto it = streams.find("_Tables");
  std::string tables = read(it == streams.end() ? nullptr : it->second);
  if (tables.size() % ref != 0) throw Refused{"the table catalog's length"};
  std::set<std::string> tableNames;
  for (size_t at = 0; at < tables.size(); at += ref) tableNames.insert(strings.Name(Get(tables, at, ref)));

  it = streams.find("_Columns");
  std::string columns = read(it == streams.end() ? nullptr : it->second);
  size_t row = 2 * ref + 4, rows = columns.size() / row;
  if (columns.size() % row != 0) throw Refused{"the column catalog's length"};
  std::map<std::string, std::vector<Column>> byTable;
  for (size_t i = 0; i < rows; ++i) {
    // Stored by columns: table names, numbers, names, types.
    std::string table = strings.Name(Get(columns, i * ref, ref));
    Column c;
    c.number = Get(columns, rows * ref + i * 2, 2) ^ 0x8000;
    strings.Name(Get(columns, rows * (ref + 2) + i * ref, ref));
    c.type = static_cast<uint16_t>(Get(columns, rows * (2 * ref + 2) + i * 2, 2) ^ 0x8000);
    byTable[table].push_back(c);
  }
  for (auto& [table, cols] : byTable) {
    std::vector<bool> seen(cols.size() + 1, false);
    size_t rowBytes = 0;
    for (auto& c : cols) {
      if (c.number < 1 || c.number > cols.size() || seen[c.number]) throw Refused{"a table's column numbers"};
      seen[c.number] = true;
      rowBytes += ColumnBytes(c.type, ref);
    }
    auto s = streams.find(table);
    if (s != streams.end() && s->second->size % rowBytes != 0) throw Refused{"a table stream's length"};
  }
  for (auto& [table, stream] : streams)
    if (tableNames.count(table) && !byTable.count(table) && stream->size > 0) throw Refused{"a table without columns"};
}

}  // namespace

DWORD CheckDatabaseFile(const std::string& hostPath, std::string* problem) {
  CompoundFile file;
  DWORD e = file.Open(hostPath);
  std::string why = file.Problem();
  if (e == ERROR_SUCCESS) {
    try {
      CheckContents(file);
    } catch (const Refused& r) {
      why = r.what;
      e = ERROR_INVALID_DATA;
    }
  }
  if (problem) *problem = why;
  return e;
}

}  // namespace Win
