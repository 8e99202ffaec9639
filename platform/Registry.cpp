/*
 * Answers registry calls from one text file in the registry editor's format. A read parses the
 * file and indexes its keys into a Snapshot; the last one is cached, and open handles share it
 * read-only. A write goes through UpdateFile, which rereads the file under a process lock and a
 * file lock, edits its sections and renames a new copy over it, so lines it does not understand
 * survive. Transacted keys queue changes on their transaction, and the commit applies them in one
 * such update. Locks nest in the order transaction, writeLock, snapshotLock.
 */
#include "platform/Registry.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/CodePage.h"
#include "platform/Handles.h"
#include "platform/TextLines.h"
#include "platform/WinError.h"

namespace Win {

namespace {

// One line of a key's section: a value or anything else (comments, blank
// lines, deletions), kept as it was read.
struct Entry {
  // Readers use the parsed fields, while saving writes only raw, so whoever changes one has to
  // change the other.
  bool isValue = false;
  std::string name;  // UTF-8; "" is the default value (@)
  DWORD type = REG_NONE;
  std::string data;  // REG_SZ: UTF-8 text; REG_DWORD: 4 bytes; others: bytes
  std::string raw;   // the line(s) as in the file, without the final line end
};

struct Section {
  std::string header;  // the raw "[...]" line
  std::string path;    // full key path, UTF-8, without trailing backslash
  // Fold of path. Lookups compare this one, so it must be set wherever path is.
  std::u16string folded;
  // A key of the file: not a deletion, its path a root and names that are
  // well formed. Other sections are kept as they are and read as nothing.
  bool live = false;
  std::vector<Entry> entries;
};

// Remembered from reading, so that the file is written back in the same form; a new file is UTF-8
// without a mark.
enum class Encoding { Utf8, Utf8Bom, Utf16 };

struct RegFile {
  std::vector<std::string> preamble;  // lines before the first section
  std::vector<Section> sections;
  Encoding encoding = Encoding::Utf8;
};

// What one key of a parsed file holds, found without scanning the file.
struct KeyIndex {
  // The pointers lead into Snapshot::file and hold only while that file is neither changed nor
  // destroyed.
  std::vector<const Entry*> values;  // file order; a later line of a name replaces the earlier
  // Name to position in values; the default value is under the empty name.
  std::unordered_map<std::string, size_t> byName;
  std::vector<std::string> children;  // spellings of the direct subkeys, in folded order
};

// A parsed file with the index of its keys. Entries are never moved once
// indexed.
struct Snapshot {
  RegFile file;
  // Ancestors of a section have an entry here even when no section names them, so a missing entry
  // means the key does not exist.
  std::unordered_map<std::u16string, KeyIndex> keys;

  const KeyIndex* Find(const std::u16string& folded) const {
    auto it = keys.find(folded);
    return it == keys.end() ? nullptr : &it->second;
  }
};

std::u16string Fold(const std::string& utf8) { return FoldCase(utf8, CP_UTF8); }

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::string_view TrimRight(std::string_view s) {
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// The last character that is not blank, or 0.
char LastNonBlank(std::string_view s) {
  size_t n = s.size();
  while (n > 0 && IsBlank(s[n - 1])) --n;
  return n ? s[n - 1] : 0;
}

// Names of keys are not empty and hold no control characters.
bool WellFormedKeyPath(const std::string& path) {
  // A doubled backslash would mean an empty name between two keys, one at either end an empty
  // first or last name.
  if (path.empty() || path.front() == '\\' || path.back() == '\\' || path.find("\\\\") != std::string::npos)
    return false;
  // The cast keeps the bytes of multi-byte UTF-8 characters, 0x80 and up, from comparing as
  // negative and being refused as control characters.
  for (char c : path)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
  return true;
}

std::string NormalizePath(std::string p) {
  while (!p.empty() && p.back() == '\\') p.pop_back();
  size_t lead = 0;
  while (lead < p.size() && p[lead] == '\\') ++lead;
  return p.substr(lead);
}

// A quoted string starting at s[i] == '"'; i ends after the closing quote.
bool ParseQuoted(const std::string& s, size_t& i, std::string& out) {
  out.clear();
  if (i >= s.size() || s[i] != '"') return false;
  for (++i; i < s.size(); ++i) {
    char c = s[i];
    if (c == '\\' && i + 1 < s.size()) {
      char n = s[++i];
      if (n == 'n')
        out += '\n';
      else if (n == 'r')
        out += '\r';
      else if (n == 't')
        out += '\t';
      else
        out += n;
    } else if (c == '"') {
      ++i;
      return true;
    } else {
      out += c;
    }
  }
  return false;
}

// Line breaks are escaped as the registry editors of Wine write them, so
// that a value stays on its line.
std::string Quote(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '\\' || c == '"')
      out += '\\', out += c;
    else if (c == '\r')
      out += "\\r";
    else if (c == '\n')
      out += "\\n";
    else
      out += c;
  }
  return out + '"';
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Each separator ends a byte and repeated ones add nothing, so the backslash, line break and
// indent of a continued line are skipped like a comma. "1,2f" gives the bytes 01 2f, "123" fails
// at its third digit, and no digits at all give empty data and success.
bool ParseHexBytes(const std::string& s, size_t from, std::string& out) {
  out.clear();
  int digits = 0, byte = 0;
  for (size_t i = from; i < s.size(); ++i) {
    char c = s[i];
    if (c == ',' || c == ' ' || c == '\t' || c == '\\' || c == '\r' || c == '\n') {
      if (digits) out += static_cast<char>(byte);
      digits = byte = 0;
      continue;
    }
    int d = HexDigit(c);
    if (d < 0 || ++digits > 2) return false;
    byte = byte * 16 + d;
  }
  if (digits) out += static_cast<char>(byte);
  return true;
}

// Fills the value fields of an entry from its raw text; false leaves the
// entry as a line that is kept but not understood.
bool ParseValue(Entry& e) {
  const std::string& s = e.raw;
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  std::string name;
  if (i < s.size() && s[i] == '@') {
    ++i;
  } else if (!ParseQuoted(s, i, name)) {
    return false;
  }
  while (i < s.size() && s[i] == ' ') ++i;
  if (i >= s.size() || s[i] != '=') return false;
  ++i;
  while (i < s.size() && s[i] == ' ') ++i;
  if (i < s.size() && s[i] == '"') {
    std::string v(TrimRight(std::string_view(s).substr(i)));
    size_t j = 0;
    // A failure may leave e.data partly filled. isValue is still false then, and readers look at
    // that first.
    if (!ParseQuoted(v, j, e.data)) return false;
    e.type = REG_SZ;
  } else if (s.compare(i, 6, "dword:") == 0) {
    std::string d(TrimRight(std::string_view(s).substr(i + 6)));
    // Eight digits are what 32 bits hold. The character check also keeps out a sign or a 0x
    // prefix, which strtoul would accept.
    if (d.empty() || d.size() > 8 || d.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return false;
    uint32_t x = static_cast<uint32_t>(std::strtoul(d.c_str(), nullptr, 16));
    // Kept in the machine's byte order, the way FormatValue reads it back and callers receive it.
    e.data.assign(reinterpret_cast<const char*>(&x), 4);
    e.type = REG_DWORD;
  } else if (s.compare(i, 4, "hex:") == 0) {
    if (!ParseHexBytes(s, i + 4, e.data)) return false;
    e.type = REG_BINARY;
  } else if (s.compare(i, 4, "hex(") == 0) {
    size_t close = s.find("):", i);
    // "hex(" takes four characters, so a distance of 12 leaves eight digits for the type, the most
    // a DWORD holds.
    if (close == std::string::npos || close - i > 12) return false;
    std::string t = s.substr(i + 4, close - i - 4);
    if (t.empty() || t.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return false;
    e.type = static_cast<DWORD>(std::strtoul(t.c_str(), nullptr, 16));
    if (!ParseHexBytes(s, close + 2, e.data)) return false;
  } else {
    return false;  // deletions ("=-") and anything else
  }
  e.name = name;
  e.isValue = true;
  return true;
}

// Writes one line that ParseValue can read back. A REG_DWORD of 255 named n becomes
// "n"=dword:000000ff, and the bytes 61 00 of type 7 become hex(7):61,00. Hex data stays on a
// single line however long it is.
std::string FormatValue(const std::string& name, DWORD type, const std::string& data) {
  std::string line = name.empty() ? "@" : Quote(name);
  line += '=';
  if (type == REG_SZ) {
    line += Quote(data);
  } else if (type == REG_DWORD && data.size() == 4) {
    uint32_t x;
    std::memcpy(&x, data.data(), 4);
    char buf[16];
    std::snprintf(buf, sizeof buf, "dword:%08x", x);
    line += buf;
  } else {
    char buf[16];
    if (type == REG_BINARY)
      line += "hex:";
    else {
      std::snprintf(buf, sizeof buf, "hex(%x):", type);
      line += buf;
    }
    for (size_t k = 0; k < data.size(); ++k) {
      // Without the cast a byte such as 0xFF could be sign-extended and print as ffffffff.
      std::snprintf(buf, sizeof buf, k ? ",%02x" : "%02x", static_cast<unsigned char>(data[k]));
      line += buf;
    }
  }
  return line;
}

// The file's text in UTF-8 after its byte-order mark; a UTF-16 file is
// converted into `converted`.
std::string_view DecodeFile(const std::string& bytes, Encoding& encoding, std::string& converted) {
  encoding = Encoding::Utf8;
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
      static_cast<unsigned char>(bytes[1]) == 0xFE) {
    encoding = Encoding::Utf16;
    // The division drops an odd last byte: a file of 7 bytes gives (7 - 2) / 2 = 2 units. Copying
    // the bytes straight into units relies on a little-endian machine.
    std::u16string w((bytes.size() - 2) / 2, u'\0');
    std::memcpy(w.data(), bytes.data() + 2, w.size() * 2);
    converted = Utf16ToUtf8(w);
    return converted;
  }
  // This view points into bytes, the one above into converted, so both have to outlive the reading
  // of the lines.
  std::string_view text = bytes;
  if (text.substr(0, 3) == "\xEF\xBB\xBF") {
    encoding = Encoding::Utf8Bom;
    text.remove_prefix(3);
  }
  return text;
}

// A value line that names hex data ("name"=hex: or hex(n):), which may go on
// over lines that end in a backslash.
bool StartsHexValue(std::string_view line) {
  size_t eq = line.find("=hex");
  return eq != std::string_view::npos && line.find_first_not_of(" \t") != eq;
}

RegFile ParseFile(const std::string& bytes) {
  RegFile f;
  std::string converted;
  LineReader lines(DecodeFile(bytes, f.encoding, converted));
  Section* current = nullptr;
  for (std::string_view line; lines.Next(line);) {
    // Blanks may follow the bracket. A line that opens with '[' but does not end in ']' is kept as
    // an ordinary line.
    if (!line.empty() && line[0] == '[' && LastNonBlank(line) == ']') {
      Section s;
      std::string_view t = TrimRight(line);
      std::string_view inner = t.substr(1, t.size() - 2);
      // [-KEY] is the format's way to delete a key. Such a section keeps its lines but is not
      // live, so lookups pass over it and its values are not read.
      bool deletion = !inner.empty() && inner[0] == '-';
      if (deletion) inner.remove_prefix(1);
      s.header = line;
      s.path = NormalizePath(std::string(inner));
      s.folded = Fold(s.path);
      s.live = !deletion && WellFormedKeyPath(s.path);
      f.sections.push_back(std::move(s));
      // Taken anew after each push_back, because a growing vector moves its sections and the old
      // pointer would dangle.
      current = &f.sections.back();
      continue;
    }
    if (!current) {
      f.preamble.emplace_back(line);
      continue;
    }
    Entry e;
    e.raw = line;
    if (LastNonBlank(line) == '\\' && StartsHexValue(line)) {
      // Continuation lines: each is looked at once.
      std::string_view next;
      while (lines.Next(next)) {
        // The line break stays in raw, so SerializeFile can write the value over the same lines
        // again. The end of the file also ends the value.
        e.raw += '\n';
        e.raw += next;
        if (LastNonBlank(next) != '\\') break;
      }
    }
    // The result can be ignored: a line that is not understood stays an entry with isValue false
    // and its raw text.
    ParseValue(e);
    current->entries.push_back(std::move(e));
  }
  return f;
}

// The index of every key the sections name, their ancestors included.
void IndexFile(Snapshot& snap) {
  // Subkeys by parent. The inner map drops duplicates, sorts by folded name and keeps the spelling
  // met first, as emplace does not overwrite.
  std::unordered_map<std::u16string, std::map<std::u16string, std::string>> children;
  for (const Section& s : snap.file.sections) {
    if (!s.live) continue;
    // Sections with the same folded path share one KeyIndex, so a key split over several sections
    // reads as one.
    KeyIndex& key = snap.keys[s.folded];
    for (const Entry& e : s.entries) {
      if (!e.isValue) continue;
      // A repeated name keeps the position of its first line but takes the entry of its last: a=1,
      // b=2, a=3 is listed as a=3, b=2.
      auto [it, added] = key.byName.emplace(e.name, key.values.size());
      if (added)
        key.values.push_back(&e);
      else
        key.values[it->second] = &e;
    }
    // Ancestors exist, each listing the next component (the fold keeps lengths).
    std::u16string spelled = Utf8ToUtf16(s.path);
    // Walks up from the key. For R\A\B the first cut is at 3 and lists B under R\A, the next at 1
    // lists A under R, and then no backslash is left.
    size_t end = s.folded.size();
    while (end > 0) {
      size_t cut = s.folded.rfind(u'\\', end - 1);
      if (cut == std::u16string::npos) break;
      std::u16string parent = s.folded.substr(0, cut);
      // Has to be asked before keys[parent] below creates the entry, or the walk would stop at the
      // first parent.
      bool known = snap.keys.count(parent) != 0;
      children[parent].emplace(s.folded.substr(cut + 1, end - cut - 1),
                               Utf16ToUtf8(spelled.substr(cut + 1, end - cut - 1)));
      snap.keys[parent];
      if (known) break;  // its own ancestors are listed already
      end = cut;
    }
  }
  for (auto& [folded, set] : children) {
    auto& list = snap.keys[folded].children;
    list.clear();
    for (auto& [k, spelling] : set) list.push_back(spelling);
  }
}

std::string SerializeFile(const RegFile& f) {
  std::string out;
  // An entry that spans several lines is split at its line breaks, each part getting its own CR
  // LF; an empty string gives one blank line.
  auto add = [&out](const std::string& l) {
    size_t start = 0;
    while (true) {
      size_t nl = l.find('\n', start);
      out.append(l, start, nl == std::string::npos ? std::string::npos : nl - start);
      out += "\r\n";
      if (nl == std::string::npos) break;
      start = nl + 1;
    }
  };
  for (auto& l : f.preamble) add(l);
  for (auto& s : f.sections) {
    add(s.header);
    for (auto& e : s.entries) add(e.raw);
  }
  if (f.encoding == Encoding::Utf8Bom) return "\xEF\xBB\xBF" + out;
  if (f.encoding == Encoding::Utf8) return out;
  std::u16string w = Utf8ToUtf16(out);
  std::string bytes = "\xFF\xFE";
  bytes.append(reinterpret_cast<const char*>(w.data()), w.size() * 2);
  return bytes;
}

bool ReadHostFile(const std::string& path, std::string& data, DWORD& error) {
  data.clear();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = ErrorFromErrno(errno);
    return false;
  }
  struct stat st {};
  // The size only saves reallocations; the loop below reads on to the end whatever fstat said.
  if (::fstat(fd, &st) == 0 && st.st_size > 0) data.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) data.append(buf, static_cast<size_t>(n));
  ::close(fd);
  return true;
}

// The file is moved to its final place before it is indexed, since the index points at its
// entries. Afterwards it is handed out as const, so threads and handles can share it without a
// lock.
std::shared_ptr<const Snapshot> MakeSnapshot(RegFile file) {
  auto snap = std::make_shared<Snapshot>();
  snap->file = std::move(file);
  IndexFile(*snap);
  return snap;
}

// The last snapshot read, kept while the file does not change.
struct CachedSnapshot {
  std::string path;
  struct timespec mtime {};
  off_t size = -1;
  ino_t inode = 0;
  std::shared_ptr<const Snapshot> snap;

  // The inode helps to notice a file replaced by a rename even if size and time agree. The path is
  // compared as well because RegistryFilePath reads the environment on each call.
  bool Matches(const std::string& p, const struct stat& st) const {
    return snap && path == p && size == st.st_size && inode == st.st_ino && mtime.tv_sec == st.st_mtim.tv_sec &&
           mtime.tv_nsec == st.st_mtim.tv_nsec;
  }
};
// Guards lastSnapshot and is held just to compare or copy it, not while a file is parsed.
std::mutex snapshotLock;
CachedSnapshot lastSnapshot;

// Stands in for a registry file that cannot be opened, so callers of LoadRegistry get no null and
// may call Find at once.
std::shared_ptr<const Snapshot> EmptySnapshot() {
  static const auto empty = std::make_shared<const Snapshot>();
  return empty;
}

void Remember(const std::string& path, const struct stat& st, std::shared_ptr<const Snapshot> snap) {
  std::lock_guard<std::mutex> lock(snapshotLock);
  lastSnapshot = CachedSnapshot{path, st.st_mtim, st.st_size, st.st_ino, std::move(snap)};
}

std::shared_ptr<const Snapshot> LoadRegistry() {
  std::string path = RegistryFilePath();
  // Taken before the read. If the file is replaced in between, the new content is stored with the
  // old stamp, and the next call sees a mismatch and reads again; in the other order old content
  // could pass as current.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return EmptySnapshot();
  {
    std::lock_guard<std::mutex> lock(snapshotLock);
    if (lastSnapshot.Matches(path, st)) return lastSnapshot.snap;
  }
  // Parsed outside the lock, so two threads may both do the work; the last to finish is
  // remembered.
  std::string data;
  DWORD error = 0;
  if (!ReadHostFile(path, data, error)) return EmptySnapshot();
  auto snap = MakeSnapshot(ParseFile(data));
  Remember(path, st, snap);
  return snap;
}

// Transactions -------------------------------------------------------------

// A change that waits for its transaction's commit.
struct PendingChange {
  enum Kind { CreateKey, SetValue, DeleteValue } kind;
  std::string path;  // UTF-8 key path
  std::string name;
  DWORD type = REG_NONE;
  std::string data;
};

// The lock guards both active and changes. Once active is false no change may be queued; a commit
// holds the lock through its file update, so nothing slips in between applying the queue and
// clearing it.
class TransactionObject : public HandleObject {
 public:
  std::mutex lock;
  bool active = true;
  std::vector<PendingChange> changes;
};

// An open key is a path and the snapshot it was opened on. Reads answer from that snapshot, so
// changes made elsewhere do not show until a direct write through this handle replaces it. index
// points into snap, so the two must change together.
class RegKeyObject : public HandleObject {
 public:
  std::shared_ptr<const Snapshot> snap;
  const KeyIndex* index = nullptr;  // null: the snapshot does not hold the key
  std::string path;                 // UTF-8
  std::u16string folded;
  std::weak_ptr<TransactionObject> transaction;
  // Tells a key whose transaction is gone from one that never had any; the weak pointer yields
  // null in both cases.
  bool transacted = false;
};

const char* RootName(HKEY key) {
  if (key == HKEY_CLASSES_ROOT) return "HKEY_CLASSES_ROOT";
  if (key == HKEY_CURRENT_USER) return "HKEY_CURRENT_USER";
  if (key == HKEY_LOCAL_MACHINE) return "HKEY_LOCAL_MACHINE";
  if (key == HKEY_USERS) return "HKEY_USERS";
  if (key == HKEY_CURRENT_CONFIG) return "HKEY_CURRENT_CONFIG";
  return nullptr;
}

std::shared_ptr<RegKeyObject> NewKeyObject(std::shared_ptr<const Snapshot> snap, const std::string& path) {
  auto obj = std::make_shared<RegKeyObject>();
  obj->snap = std::move(snap);
  obj->path = path;
  obj->folded = Fold(path);
  // Null for a key the snapshot does not hold. That is no failure here: each caller decides
  // whether such a key may be used.
  obj->index = obj->snap->Find(obj->folded);
  return obj;
}

// A root key or an open key; null for an unknown handle.
std::shared_ptr<RegKeyObject> KeyObject(HKEY key) {
  if (const char* root = RootName(key)) return NewKeyObject(LoadRegistry(), root);
  return LookupHandleAs<RegKeyObject>(key);
}

// The full UTF-8 path of parent joined with subKey; false for an unknown key.
bool JoinKey(const RegKeyObject& parent, const char* subKey, std::string& path) {
  path = parent.path;
  // A null or empty subKey leaves the parent's own path, so opening it gives another handle to the
  // same key.
  std::string sub = NormalizePath(subKey ? ToUtf8(subKey, CP_ACP) : std::string());
  if (!sub.empty()) path += "\\" + sub;
  return true;
}

// The data of a value as the "A" functions hand it out.
std::string OutputData(const Entry& e) {
  if (e.type == REG_SZ || e.type == REG_EXPAND_SZ) {
    std::string s = e.type == REG_SZ ? FromUtf8(e.data, CP_ACP) : e.data;
    // REG_SZ is held in the file without a terminator, so one is added and counted: the text ab is
    // handed out as 3 bytes.
    s += '\0';
    return s;
  }
  return e.data;
}

// With a null data pointer this only reports the size needed. A buffer that is too small gets
// nothing copied, just the needed size and ERROR_MORE_DATA.
LSTATUS CopyOut(const std::string& bytes, BYTE* data, DWORD* size) {
  if (!size) return data ? ERROR_INVALID_PARAMETER : ERROR_SUCCESS;
  DWORD need = static_cast<DWORD>(bytes.size());
  if (data) {
    if (*size < need) {
      *size = need;
      return ERROR_MORE_DATA;
    }
    std::memcpy(data, bytes.data(), need);
  }
  *size = need;
  return ERROR_SUCCESS;
}

// On entry the size counts the terminator, on success it does not: abc needs a size of 4 and
// returns 3. A size of 3 fails and is set to 4.
LSTATUS CopyName(const std::string& name, char* out, DWORD* size) {
  if (!out || !size) return ERROR_INVALID_PARAMETER;
  if (*size <= name.size()) {
    *size = static_cast<DWORD>(name.size() + 1);
    return ERROR_MORE_DATA;
  }
  std::memcpy(out, name.c_str(), name.size() + 1);
  *size = static_cast<DWORD>(name.size());
  return ERROR_SUCCESS;
}

// Writing ------------------------------------------------------------------

std::mutex writeLock;

std::string LockFilePath(const std::string& path) { return path + ".lock"; }
std::string TempFilePrefix(const std::string& path) { return path + ".tmp."; }

// Under the lock no writer is between its temporary file and the rename, so
// every temporary file of the registry that is left is a dead writer's.
void RemoveStaleTempFiles(const std::string& path) {
  // For /var/lib/kvx/registry.reg this searches /var/lib/kvx for names that begin with
  // registry.reg.tmp. and go on in digits only, the form SaveFile gives them. The lock file does
  // not match and stays.
  std::string prefix = TempFilePrefix(path);
  size_t slash = prefix.rfind('/');
  std::string dir = slash == std::string::npos ? "." : prefix.substr(0, slash == 0 ? 1 : slash);
  std::string base = slash == std::string::npos ? prefix : prefix.substr(slash + 1);
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  while (dirent* de = ::readdir(d)) {
    std::string name = de->d_name;
    if (name.size() <= base.size() || name.compare(0, base.size(), base) != 0) continue;
    if (name.find_first_not_of("0123456789", base.size()) != std::string::npos) continue;
    ::unlinkat(::dirfd(d), name.c_str(), 0);
  }
  ::closedir(d);
}

bool WriteAll(int fd, const std::string& out) {
  size_t done = 0;
  while (done < out.size()) {
    // A write may take fewer bytes than asked, so the loop goes on from where it stopped; one
    // interrupted by a signal is repeated.
    ssize_t n = ::write(fd, out.data() + done, out.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

// Writes the file through a temporary file renamed over it; the written
// state becomes the current snapshot.
DWORD SaveFile(const std::string& path, RegFile f) {
  std::string out = SerializeFile(f);
  // The process id keeps the names of different processes apart, and writeLock lets only one
  // thread of a process get here at a time.
  std::string tmp = TempFilePrefix(path) + std::to_string(::getpid());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return ErrorFromErrno(errno);
  struct stat st {};
  // fsync comes before the rename, so the registry's name is not given to data that has yet to
  // reach the disk. The stat of the temporary file serves for the final one too: a rename keeps
  // inode, size and modification time, which Matches compares.
  bool ok = WriteAll(fd, out) && ::fsync(fd) == 0 && ::fstat(fd, &st) == 0;
  // Saved before close, which may set errno itself.
  int savedErrno = errno;
  ::close(fd);
  if (ok && ::rename(tmp.c_str(), path.c_str()) != 0) {
    ok = false;
    savedErrno = errno;
  }
  if (!ok) {
    ::unlink(tmp.c_str());
    return ErrorFromErrno(savedErrno ? savedErrno : EIO);
  }
  // Done only after the rename, so a failed save leaves the cached snapshot as it was, like the
  // file.
  Remember(path, st, MakeSnapshot(std::move(f)));
  return ERROR_SUCCESS;
}

// The lock beside the file, held while the object lives.
class FileLock {
 public:
  explicit FileLock(const std::string& path) {
    // A file of its own is locked because SaveFile replaces the registry file: a lock on that one
    // would stay with the old inode, and the next writer would lock the new one.
    fd_ = ::open(LockFilePath(path).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd_ < 0) {
      error_ = ErrorFromErrno(errno);
      return;
    }
    // Waits until the present holder lets go; a wait broken by a signal starts again.
    while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  ~FileLock() {
    if (fd_ >= 0) {
      ::flock(fd_, LOCK_UN);
      ::close(fd_);
    }
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  DWORD Error() const { return error_; }

 private:
  int fd_ = -1;
  DWORD error_ = ERROR_SUCCESS;
};

// Whether the lock file of the registry can be opened (a writer's first step).
DWORD CheckLockFile() {
  // Creates the file if need be but takes no lock. CreateKey uses this to report an unusable lock
  // file at once instead of at the commit.
  int fd = ::open(LockFilePath(RegistryFilePath()).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) return ErrorFromErrno(errno);
  ::close(fd);
  return ERROR_SUCCESS;
}

// Runs change on the current content of the file under the file lock and
// saves the result atomically.
template <class F>
LSTATUS UpdateFile(F change) {
  // Queues the threads of this process; the file lock below keeps out other processes.
  std::lock_guard<std::mutex> guard(writeLock);
  std::string path = RegistryFilePath();
  FileLock lock(path);
  if (lock.Error() != ERROR_SUCCESS) return static_cast<LSTATUS>(lock.Error());
  RemoveStaleTempFiles(path);
  std::string data;
  DWORD error = 0;
  RegFile f;
  // Reads the file itself, not the cached snapshot, so that changes other processes have saved are
  // kept. A missing file counts as empty, but any other open error ends the update, since going on
  // would replace the registry with a nearly empty file.
  if (ReadHostFile(path, data, error)) {
    f = ParseFile(data);
  } else if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) {
    return static_cast<LSTATUS>(error);
  }
  if (f.preamble.empty() && f.sections.empty()) f.preamble = {"Windows Registry Editor Version 5.00", ""};
  change(f);
  return static_cast<LSTATUS>(SaveFile(path, std::move(f)));
}

// True for the key's own section and for those below it. The backslash test matters: R\AB begins
// with R\A but is not under it, while R\A\B is.
bool SectionHoldsKey(const Section& s, const std::u16string& folded) {
  return s.live &&
         (s.folded == folded || (s.folded.size() > folded.size() && s.folded.compare(0, folded.size(), folded) == 0 &&
                                 s.folded[folded.size()] == u'\\'));
}

bool KeyExists(const RegFile& f, const std::u16string& folded) {
  for (auto& s : f.sections)
    if (SectionHoldsKey(s, folded)) return true;
  return false;
}

Section& FindOrAddSection(RegFile& f, const std::string& path) {
  std::u16string folded = Fold(path);
  // Searched from the end to get the last section of the path, whose lines win over earlier ones.
  // Deletion sections are not live and so are not reused.
  for (auto it = f.sections.rbegin(); it != f.sections.rend(); ++it)
    if (it->live && it->folded == folded) return *it;
  if (!f.sections.empty()) {
    auto& last = f.sections.back().entries;
    // Sets the new section off with a blank line unless one is there already; the default Entry
    // has empty raw text and is written as such a line.
    if (last.empty() || !TrimRight(last.back().raw).empty()) last.push_back(Entry{});
  } else if (!f.preamble.empty() && !TrimRight(f.preamble.back()).empty()) {
    f.preamble.push_back("");
  }
  Section s;
  s.header = "[" + path + "]";
  s.path = path;
  s.folded = folded;
  s.live = true;
  f.sections.push_back(std::move(s));
  return f.sections.back();
}

// True when the key was created.
bool ApplyCreateKey(RegFile& f, const std::string& path) {
  // A key exists as soon as some section lies below it, and then it gets no section of its own.
  if (KeyExists(f, Fold(path))) return false;
  FindOrAddSection(f, path);
  return true;
}

void ApplySetValue(RegFile& f, const std::string& path, const std::string& name, DWORD type, const std::string& bytes) {
  std::u16string folded = Fold(path);
  Entry* found = nullptr;
  // The search goes on past the first match, because with repeated lines the last one is what
  // IndexFile reads and so the one to change.
  for (auto& s : f.sections)
    if (s.live && s.folded == folded)
      for (auto& e : s.entries)
        if (e.isValue && e.name == name) found = &e;
  if (!found) {
    Section& s = FindOrAddSection(f, path);
    // before the blank lines that close the section
    auto pos = s.entries.end();
    while (pos != s.entries.begin() && !(pos - 1)->isValue && TrimRight((pos - 1)->raw).empty()) --pos;
    // With the entries a, b and a blank line, the new one goes in at index 2 and the blank line
    // stays last. The pointer comes from insert's result, as inserting may move the entries.
    found = &*s.entries.insert(pos, Entry{});
  }
  found->isValue = true;
  found->name = name;
  found->type = type;
  found->data = bytes;
  found->raw = FormatValue(name, type, bytes);
}

// True when a value was there.
bool ApplyDeleteValue(RegFile& f, const std::string& path, const std::string& name) {
  std::u16string folded = Fold(path);
  bool found = false;
  // Removes each line of the name in all sections of the path; taking out just the last would
  // bring an earlier one back into effect.
  for (auto& s : f.sections) {
    if (!s.live || s.folded != folded) continue;
    auto& v = s.entries;
    auto before = v.size();
    v.erase(std::remove_if(v.begin(), v.end(), [&](const Entry& e) { return e.isValue && e.name == name; }), v.end());
    found = found || v.size() != before;
  }
  return found;
}

void Apply(RegFile& f, const PendingChange& c) {
  switch (c.kind) {
    case PendingChange::CreateKey: ApplyCreateKey(f, c.path); break;
    case PendingChange::SetValue: ApplySetValue(f, c.path, c.name, c.type, c.data); break;
    case PendingChange::DeleteValue: ApplyDeleteValue(f, c.path, c.name); break;
  }
}

// Queues a change of a transacted key; false when its transaction ended.
bool Enqueue(const RegKeyObject& key, PendingChange change) {
  // A transaction that is destroyed and one that has ended look the same to the caller. active is
  // tested under the lock, or a commit could finish between the test and the push and the change
  // would be lost.
  auto tx = key.transaction.lock();
  if (!tx) return false;
  std::lock_guard<std::mutex> g(tx->lock);
  if (!tx->active) return false;
  tx->changes.push_back(std::move(change));
  return true;
}

// A value's bytes as the file holds them; false for a size that does not fit
// the type.
bool StoredValue(DWORD type, const BYTE* data, DWORD size, std::string& bytes) {
  bytes.assign(reinterpret_cast<const char*>(data), data ? size : 0);
  if (type == REG_SZ) {
    // Text ends at its first NUL: ab, NUL, cd is stored as ab. The terminator is not kept, since
    // OutputData adds one.
    bytes = ToUtf8(bytes.substr(0, std::strlen(bytes.c_str())), CP_ACP);
  } else if (type == REG_DWORD && bytes.size() != 4) {
    return false;
  }
  return true;
}

LSTATUS CreateKey(const std::shared_ptr<RegKeyObject>& parent, const char* subKey,
                  std::shared_ptr<TransactionObject> tx, HKEY* result, DWORD* disposition) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  if (!parent) return ERROR_INVALID_HANDLE;
  std::string path;
  JoinKey(*parent, subKey, path);
  // Checked on the joined path because it becomes a section header, where a line break would split
  // the line.
  if (!WellFormedKeyPath(path)) return ERROR_INVALID_PARAMETER;
  // A key created below a transacted key joins its parent's transaction unless the caller named
  // one.
  if (!tx && parent->transacted) {
    tx = parent->transaction.lock();
    if (!tx) return ERROR_TRANSACTION_NOT_ACTIVE;
  }
  bool created = false;
  if (tx) {
    DWORD check = CheckLockFile();
    if (check != ERROR_SUCCESS) return static_cast<LSTATUS>(check);
    // Whether the key counts as new is judged by the saved file, since the creation itself is only
    // queued.
    auto snap = LoadRegistry();
    created = !snap->Find(Fold(path));
    std::lock_guard<std::mutex> g(tx->lock);
    if (!tx->active) return ERROR_TRANSACTION_NOT_ACTIVE;
    tx->changes.push_back(PendingChange{PendingChange::CreateKey, path, {}, REG_NONE, {}});
  } else {
    // created is settled inside the update, under the locks, so two processes creating the same
    // key are not both told that it was new.
    LSTATUS r = UpdateFile([&](RegFile& f) { created = ApplyCreateKey(f, path); });
    if (r != ERROR_SUCCESS) return r;
  }
  if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  // A key newly created in a transaction is not in the file yet. Its index is null and reads find
  // nothing, but the handle can already queue values.
  auto obj = NewKeyObject(LoadRegistry(), path);
  if (tx) {
    obj->transaction = tx;
    obj->transacted = true;
  }
  *result = RegisterHandle(obj);
  return ERROR_SUCCESS;
}

}  // namespace

std::string RegistryFilePath() {
  // Read on each call; a variable that is set but empty counts as unset.
  const char* env = std::getenv("KVX_REGISTRY");
  return env && *env ? std::string(env) : std::string("/var/lib/kvx/registry.reg");
}

LSTATUS RegOpenKeyExA(HKEY parent, const char* subKey, DWORD, REGSAM, HKEY* result) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  auto base = KeyObject(parent);
  if (!base) return ERROR_INVALID_HANDLE;
  std::string path;
  JoinKey(*base, subKey, path);
  // Opened on the parent's snapshot, so a tree walked down from one open key is seen in one state.
  // Below a root key it is the file as it stands now.
  auto obj = NewKeyObject(base->snap, path);
  // Only a path with a backslash can be missing: a bare root opens even if the file holds nothing
  // of it.
  if (path.find('\\') != std::string::npos && !obj->index) return ERROR_FILE_NOT_FOUND;
  obj->transaction = base->transaction;
  obj->transacted = base->transacted;
  *result = RegisterHandle(obj);
  return ERROR_SUCCESS;
}

LSTATUS RegCloseKey(HKEY key) {
  // Root keys are fixed handle values with no object to release, so closing one does nothing and
  // succeeds.
  if (RootName(key)) return ERROR_SUCCESS;
  if (!LookupHandleAs<RegKeyObject>(key)) return ERROR_INVALID_HANDLE;
  ReleaseHandle(key);
  return ERROR_SUCCESS;
}

LSTATUS RegQueryValueExA(HKEY key, const char* valueName, DWORD*, DWORD* type, BYTE* data, DWORD* size) {
  auto obj = KeyObject(key);
  if (!obj) return ERROR_INVALID_HANDLE;
  if (!obj->index) return ERROR_FILE_NOT_FOUND;
  // A null name and an empty one both mean the default value.
  auto it = obj->index->byName.find(valueName ? ToUtf8(valueName, CP_ACP) : std::string());
  if (it == obj->index->byName.end()) return ERROR_FILE_NOT_FOUND;
  // The entry lives in the snapshot that obj holds, so obj has to stay until the data is copied
  // out.
  const Entry& e = *obj->index->values[it->second];
  if (type) *type = e.type;
  return CopyOut(OutputData(e), data, size);
}

LSTATUS RegEnumKeyExA(HKEY key, DWORD index, char* name, DWORD* nameSize, DWORD*, char* className, DWORD* classSize,
                      void*) {
  auto obj = KeyObject(key);
  if (!obj) return ERROR_INVALID_HANDLE;
  // Subkeys come in folded order. For an open key its snapshot keeps the indexes steady; a root
  // key is looked up afresh on each call, so a change of the file in between can shift them.
  if (!obj->index || index >= obj->index->children.size()) return ERROR_NO_MORE_ITEMS;
  // No class is stored with a key, so an empty one is reported, its terminator written only if the
  // buffer has room.
  if (className && classSize && *classSize) className[0] = 0;
  if (classSize) *classSize = 0;
  return CopyName(FromUtf8(obj->index->children[index], CP_ACP), name, nameSize);
}

LSTATUS RegEnumValueA(HKEY key, DWORD index, char* name, DWORD* nameSize, DWORD*, DWORD* type, BYTE* data,
                      DWORD* dataSize) {
  auto obj = KeyObject(key);
  if (!obj) return ERROR_INVALID_HANDLE;
  if (!obj->index || index >= obj->index->values.size()) return ERROR_NO_MORE_ITEMS;
  const Entry& e = *obj->index->values[index];
  // The name goes first: if it does not fit, type and data are left untouched.
  LSTATUS r = CopyName(FromUtf8(e.name, CP_ACP), name, nameSize);
  if (r != ERROR_SUCCESS) return r;
  if (type) *type = e.type;
  return CopyOut(OutputData(e), data, dataSize);
}

LSTATUS RegCreateKeyExA(HKEY parent, const char* subKey, DWORD, char*, DWORD, REGSAM, SECURITY_ATTRIBUTES*,
                        HKEY* result, DWORD* disposition) {
  return CreateKey(KeyObject(parent), subKey, nullptr, result, disposition);
}

LSTATUS RegCreateKeyTransactedA(HKEY parent, const char* subKey, DWORD, char*, DWORD, REGSAM, SECURITY_ATTRIBUTES*,
                                HKEY* result, DWORD* disposition, HANDLE transaction, void*) {
  auto tx = LookupHandleAs<TransactionObject>(transaction);
  // Refused here because CreateKey takes a null transaction to mean none and would write straight
  // to the file.
  if (!tx) {
    if (result) *result = nullptr;
    return ERROR_INVALID_HANDLE;
  }
  return CreateKey(KeyObject(parent), subKey, tx, result, disposition);
}

LSTATUS RegSetValueExA(HKEY key, const char* valueName, DWORD, DWORD type, const BYTE* data, DWORD size) {
  auto obj = LookupHandleAs<RegKeyObject>(key);
  if (!obj) return ERROR_INVALID_HANDLE;
  if (!data && size) return ERROR_INVALID_PARAMETER;
  std::string name = valueName ? ToUtf8(valueName, CP_ACP) : std::string();
  std::string bytes;
  if (!StoredValue(type, data, size, bytes)) return ERROR_INVALID_PARAMETER;
  // A transacted key only queues the value. Its snapshot stays the same, so a query on this handle
  // does not show the new value.
  if (obj->transacted)
    return Enqueue(*obj, PendingChange{PendingChange::SetValue, obj->path, name, type, bytes})
               ? static_cast<LSTATUS>(ERROR_SUCCESS)
               : static_cast<LSTATUS>(ERROR_TRANSACTION_NOT_ACTIVE);
  LSTATUS r = UpdateFile([&](RegFile& f) { ApplySetValue(f, obj->path, name, type, bytes); });
  if (r == ERROR_SUCCESS) {
    // snap and index are renewed together, since the old index points into the snapshot that this
    // assignment may free.
    obj->snap = LoadRegistry();
    obj->index = obj->snap->Find(obj->folded);
  }
  return r;
}

LSTATUS RegDeleteValueA(HKEY key, const char* valueName) {
  auto obj = LookupHandleAs<RegKeyObject>(key);
  if (!obj) return ERROR_INVALID_HANDLE;
  std::string name = valueName ? ToUtf8(valueName, CP_ACP) : std::string();
  if (obj->transacted)
    return Enqueue(*obj, PendingChange{PendingChange::DeleteValue, obj->path, name, REG_NONE, {}})
               ? static_cast<LSTATUS>(ERROR_SUCCESS)
               : static_cast<LSTATUS>(ERROR_TRANSACTION_NOT_ACTIVE);
  bool found = false;
  LSTATUS r = UpdateFile([&](RegFile& f) { found = ApplyDeleteValue(f, obj->path, name); });
  if (r != ERROR_SUCCESS) return r;
  obj->snap = LoadRegistry();
  obj->index = obj->snap->Find(obj->folded);
  return found ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
}

HANDLE CreateTransaction(SECURITY_ATTRIBUTES*, void*, DWORD, DWORD, DWORD, DWORD, const WCHAR*) {
  return RegisterHandle(std::make_shared<TransactionObject>());
}

BOOL CommitTransaction(HANDLE transaction) {
  auto tx = LookupHandleAs<TransactionObject>(transaction);
  if (!tx) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  std::lock_guard<std::mutex> g(tx->lock);
  if (!tx->active) {
    SetLastError(ERROR_TRANSACTION_NOT_ACTIVE);
    return FALSE;
  }
  // The changes are applied in the order they were queued and saved by a single rename, so the
  // file gets all of them or none.
  LSTATUS r = UpdateFile([&](RegFile& f) {
    for (const PendingChange& c : tx->changes) Apply(f, c);
  });
  // After a failed save the transaction stays active with its queue intact, so the commit can be
  // tried again.
  if (r != ERROR_SUCCESS) {
    SetLastError(static_cast<DWORD>(r));
    return FALSE;
  }
  tx->active = false;
  tx->changes.clear();
  return TRUE;
}

BOOL RollbackTransaction(HANDLE transaction) {
  auto tx = LookupHandleAs<TransactionObject>(transaction);
  if (!tx) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Nothing reaches the file before a commit, so dropping the queue is all there is to undo. Keys
  // of the transaction that are still open can queue no more changes.
  std::lock_guard<std::mutex> g(tx->lock);
  tx->active = false;
  tx->changes.clear();
  return TRUE;
}

}  // namespace Win
