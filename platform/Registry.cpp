#include "platform/Registry.h"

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
  bool isValue = false;
  std::string name;  // UTF-8; "" is the default value (@)
  DWORD type = REG_NONE;
  std::string data;  // REG_SZ: UTF-8 text; REG_DWORD: 4 bytes; others: bytes
  std::string raw;   // the line(s) as in the file, without the final line end
};

struct Section {
  std::string header;  // the raw "[...]" line
  std::string path;    // full key path, UTF-8, without trailing backslash
  std::u16string folded;
  bool deletion = false;
  std::vector<Entry> entries;
};

struct RegFile {
  std::vector<std::string> preamble;  // lines before the first section
  std::vector<Section> sections;
  bool utf16 = false;
};

std::u16string Fold(const std::string& utf8) { return FoldCase(utf8, CP_UTF8); }

std::string TrimRight(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.pop_back();
  return s;
}

std::string NormalizePath(std::string p) {
  while (!p.empty() && p.back() == '\\') p.pop_back();
  while (!p.empty() && p.front() == '\\') p.erase(0, 1);
  return p;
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

std::string Quote(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out + '"';
}

bool ParseHexBytes(const std::string& s, std::string& out) {
  out.clear();
  std::string digits;
  for (char c : s) {
    if (c == ',' || c == ' ' || c == '\t' || c == '\\' || c == '\r' || c == '\n') {
      if (!digits.empty()) {
        if (digits.size() > 2) return false;
        out += static_cast<char>(std::strtoul(digits.c_str(), nullptr, 16));
        digits.clear();
      }
    } else if (std::isxdigit(static_cast<unsigned char>(c))) {
      digits += c;
    } else {
      return false;
    }
  }
  if (!digits.empty()) {
    if (digits.size() > 2) return false;
    out += static_cast<char>(std::strtoul(digits.c_str(), nullptr, 16));
  }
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
  std::string v = TrimRight(s.substr(i));
  if (!v.empty() && v[0] == '"') {
    size_t j = 0;
    if (!ParseQuoted(v, j, e.data)) return false;
    e.type = REG_SZ;
  } else if (v.compare(0, 6, "dword:") == 0) {
    std::string d = v.substr(6);
    if (d.empty() || d.size() > 8 || d.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return false;
    uint32_t x = static_cast<uint32_t>(std::strtoul(d.c_str(), nullptr, 16));
    e.data.assign(reinterpret_cast<const char*>(&x), 4);
    e.type = REG_DWORD;
  } else if (v.compare(0, 4, "hex:") == 0) {
    if (!ParseHexBytes(v.substr(4), e.data)) return false;
    e.type = REG_BINARY;
  } else if (v.compare(0, 4, "hex(") == 0) {
    size_t close = v.find("):");
    if (close == std::string::npos) return false;
    e.type = static_cast<DWORD>(std::strtoul(v.substr(4, close - 4).c_str(), nullptr, 16));
    if (!ParseHexBytes(v.substr(close + 2), e.data)) return false;
  } else {
    return false;  // deletions ("=-") and anything else
  }
  e.name = name;
  e.isValue = true;
  return true;
}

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
      std::snprintf(buf, sizeof buf, k ? ",%02x" : "%02x", static_cast<unsigned char>(data[k]));
      line += buf;
    }
  }
  return line;
}

std::string DecodeFile(const std::string& bytes, bool& utf16) {
  utf16 = false;
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
      static_cast<unsigned char>(bytes[1]) == 0xFE) {
    utf16 = true;
    std::u16string w((bytes.size() - 2) / 2, u'\0');
    std::memcpy(w.data(), bytes.data() + 2, w.size() * 2);
    return Utf16ToUtf8(w);
  }
  if (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) return bytes.substr(3);
  return bytes;
}

RegFile ParseFile(const std::string& bytes) {
  RegFile f;
  std::string text = DecodeFile(bytes, f.utf16);
  std::vector<std::string> lines = SplitLines(text);
  Section* current = nullptr;
  for (size_t k = 0; k < lines.size(); ++k) {
    const std::string& line = lines[k];
    std::string t = TrimRight(line);
    if (!t.empty() && t[0] == '[' && t.back() == ']') {
      Section s;
      s.header = line;
      std::string inner = t.substr(1, t.size() - 2);
      if (!inner.empty() && inner[0] == '-') {
        s.deletion = true;
        inner.erase(0, 1);
      }
      s.path = NormalizePath(inner);
      s.folded = Fold(s.path);
      f.sections.push_back(std::move(s));
      current = &f.sections.back();
      continue;
    }
    if (!current) {
      f.preamble.push_back(line);
      continue;
    }
    Entry e;
    e.raw = line;
    // hex values continue over lines that end in a backslash
    while (!TrimRight(e.raw).empty() && TrimRight(e.raw).back() == '\\' && k + 1 < lines.size() &&
           e.raw.find("=hex") != std::string::npos) {
      e.raw += '\n';
      e.raw += lines[++k];
    }
    ParseValue(e);
    current->entries.push_back(std::move(e));
  }
  return f;
}

std::string SerializeFile(const RegFile& f) {
  std::string out;
  auto add = [&out](const std::string& l) {
    size_t start = 0;
    while (true) {
      size_t nl = l.find('\n', start);
      out += l.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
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
  if (!f.utf16) return out;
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
  char buf[65536];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) data.append(buf, static_cast<size_t>(n));
  ::close(fd);
  return true;
}

// The state of the file, shared by the keys opened while it did not change.
struct Snapshot {
  std::string path;
  struct timespec mtime {};
  off_t size = -1;
  ino_t inode = 0;
  std::shared_ptr<const RegFile> file;
};
std::mutex snapshotLock;
Snapshot lastSnapshot;

std::shared_ptr<const RegFile> LoadRegistry() {
  std::string path = RegistryFilePath();
  struct stat st {};
  std::lock_guard<std::mutex> lock(snapshotLock);
  if (::stat(path.c_str(), &st) != 0) return std::make_shared<RegFile>();
  if (lastSnapshot.file && lastSnapshot.path == path && lastSnapshot.size == st.st_size &&
      lastSnapshot.inode == st.st_ino && lastSnapshot.mtime.tv_sec == st.st_mtim.tv_sec &&
      lastSnapshot.mtime.tv_nsec == st.st_mtim.tv_nsec)
    return lastSnapshot.file;
  std::string data;
  DWORD error = 0;
  if (!ReadHostFile(path, data, error)) return std::make_shared<RegFile>();
  auto file = std::make_shared<const RegFile>(ParseFile(data));
  lastSnapshot = Snapshot{path, st.st_mtim, st.st_size, st.st_ino, file};
  return file;
}

class RegKeyObject : public HandleObject {
 public:
  std::shared_ptr<const RegFile> file;
  std::string path;  // UTF-8
  std::u16string folded;
};

bool IsUnder(const std::u16string& sectionPath, const std::u16string& key) {
  return sectionPath.size() > key.size() && sectionPath.compare(0, key.size(), key) == 0 &&
         sectionPath[key.size()] == u'\\';
}

bool KeyExists(const RegFile& f, const std::u16string& folded) {
  for (auto& s : f.sections)
    if (!s.deletion && (s.folded == folded || IsUnder(s.folded, folded))) return true;
  return false;
}

const char* RootName(HKEY key) {
  if (key == HKEY_CLASSES_ROOT) return "HKEY_CLASSES_ROOT";
  if (key == HKEY_CURRENT_USER) return "HKEY_CURRENT_USER";
  if (key == HKEY_LOCAL_MACHINE) return "HKEY_LOCAL_MACHINE";
  if (key == HKEY_USERS) return "HKEY_USERS";
  if (key == HKEY_CURRENT_CONFIG) return "HKEY_CURRENT_CONFIG";
  return nullptr;
}

// The full UTF-8 path of parent joined with subKey; false for an unknown key.
bool JoinKey(HKEY parent, const char* subKey, std::string& path) {
  if (const char* root = RootName(parent)) {
    path = root;
  } else {
    auto obj = LookupHandleAs<RegKeyObject>(parent);
    if (!obj) return false;
    path = obj->path;
  }
  std::string sub = NormalizePath(subKey ? ToUtf8(subKey, CP_ACP) : std::string());
  if (!sub.empty()) path += "\\" + sub;
  return true;
}

HKEY MakeKey(std::shared_ptr<const RegFile> file, const std::string& path) {
  auto obj = std::make_shared<RegKeyObject>();
  obj->file = std::move(file);
  obj->path = path;
  obj->folded = Fold(path);
  return RegisterHandle(obj);
}

std::shared_ptr<RegKeyObject> KeyObject(HKEY key, std::shared_ptr<const RegFile>& rootFile) {
  if (RootName(key)) {
    auto obj = std::make_shared<RegKeyObject>();
    obj->file = rootFile = LoadRegistry();
    obj->path = RootName(key);
    obj->folded = Fold(obj->path);
    return obj;
  }
  return LookupHandleAs<RegKeyObject>(key);
}

// The values of a key in file order (a later line of the same name wins).
std::vector<const Entry*> KeyValues(const RegKeyObject& key) {
  std::vector<const Entry*> values;
  for (auto& s : key.file->sections) {
    if (s.deletion || s.folded != key.folded) continue;
    for (auto& e : s.entries) {
      if (!e.isValue) continue;
      auto it = std::find_if(values.begin(), values.end(), [&](const Entry* v) { return v->name == e.name; });
      if (it != values.end())
        *it = &e;
      else
        values.push_back(&e);
    }
  }
  return values;
}

// The data of a value as the "A" functions hand it out.
std::string OutputData(const Entry& e) {
  if (e.type == REG_SZ || e.type == REG_EXPAND_SZ) {
    std::string s = e.type == REG_SZ ? FromUtf8(e.data, CP_ACP) : e.data;
    s += '\0';
    return s;
  }
  return e.data;
}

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

// Runs change on the current content of the file under the file lock and
// saves the result atomically.
template <class F>
LSTATUS UpdateFile(F change) {
  std::lock_guard<std::mutex> guard(writeLock);
  std::string path = RegistryFilePath();
  std::string lockPath = path + ".lock";
  int lockFd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (lockFd < 0) return static_cast<LSTATUS>(ErrorFromErrno(errno));
  while (::flock(lockFd, LOCK_EX) != 0 && errno == EINTR) {
  }
  auto unlock = [&] {
    ::flock(lockFd, LOCK_UN);
    ::close(lockFd);
  };
  std::string data;
  DWORD error = 0;
  RegFile f;
  if (ReadHostFile(path, data, error)) {
    f = ParseFile(data);
  } else if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) {
    unlock();
    return static_cast<LSTATUS>(error);
  }
  if (f.preamble.empty() && f.sections.empty()) f.preamble = {"Windows Registry Editor Version 5.00", ""};
  change(f);
  std::string out = SerializeFile(f);
  std::string tmp = path + ".tmp." + std::to_string(::getpid());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    error = ErrorFromErrno(errno);
    unlock();
    return static_cast<LSTATUS>(error);
  }
  size_t done = 0;
  while (done < out.size()) {
    ssize_t n = ::write(fd, out.data() + done, out.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    done += static_cast<size_t>(n);
  }
  bool ok = done == out.size() && ::fsync(fd) == 0;
  int savedErrno = errno;
  ::close(fd);
  if (ok && ::rename(tmp.c_str(), path.c_str()) != 0) {
    ok = false;
    savedErrno = errno;
  }
  if (!ok) {
    ::unlink(tmp.c_str());
    unlock();
    return static_cast<LSTATUS>(ErrorFromErrno(savedErrno ? savedErrno : EIO));
  }
  unlock();
  return ERROR_SUCCESS;
}

Section& FindOrAddSection(RegFile& f, const std::string& path) {
  std::u16string folded = Fold(path);
  for (auto it = f.sections.rbegin(); it != f.sections.rend(); ++it)
    if (!it->deletion && it->folded == folded) return *it;
  if (!f.sections.empty()) {
    auto& last = f.sections.back().entries;
    if (last.empty() || !TrimRight(last.back().raw).empty()) last.push_back(Entry{});
  } else if (!f.preamble.empty() && !TrimRight(f.preamble.back()).empty()) {
    f.preamble.push_back("");
  }
  Section s;
  s.header = "[" + path + "]";
  s.path = path;
  s.folded = folded;
  f.sections.push_back(std::move(s));
  return f.sections.back();
}

}  // namespace

std::string RegistryFilePath() {
  const char* env = std::getenv("KVX_REGISTRY");
  return env && *env ? std::string(env) : std::string("/var/lib/kvx/registry.reg");
}

LSTATUS RegOpenKeyExA(HKEY parent, const char* subKey, DWORD, REGSAM, HKEY* result) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  std::string path;
  if (!JoinKey(parent, subKey, path)) return ERROR_INVALID_HANDLE;
  std::shared_ptr<const RegFile> file;
  if (RootName(parent))
    file = LoadRegistry();
  else
    file = LookupHandleAs<RegKeyObject>(parent)->file;
  if (path.find('\\') != std::string::npos && !KeyExists(*file, Fold(path))) return ERROR_FILE_NOT_FOUND;
  *result = MakeKey(file, path);
  return ERROR_SUCCESS;
}

LSTATUS RegCloseKey(HKEY key) {
  if (RootName(key)) return ERROR_SUCCESS;
  if (!LookupHandleAs<RegKeyObject>(key)) return ERROR_INVALID_HANDLE;
  ReleaseHandle(key);
  return ERROR_SUCCESS;
}

LSTATUS RegQueryValueExA(HKEY key, const char* valueName, DWORD*, DWORD* type, BYTE* data, DWORD* size) {
  std::shared_ptr<const RegFile> hold;
  auto obj = KeyObject(key, hold);
  if (!obj) return ERROR_INVALID_HANDLE;
  std::string name = valueName ? ToUtf8(valueName, CP_ACP) : std::string();
  for (const Entry* e : KeyValues(*obj)) {
    if (e->name != name) continue;
    if (type) *type = e->type;
    return CopyOut(OutputData(*e), data, size);
  }
  return ERROR_FILE_NOT_FOUND;
}

LSTATUS RegEnumKeyExA(HKEY key, DWORD index, char* name, DWORD* nameSize, DWORD*, char* className, DWORD* classSize,
                      void*) {
  std::shared_ptr<const RegFile> hold;
  auto obj = KeyObject(key, hold);
  if (!obj) return ERROR_INVALID_HANDLE;
  std::map<std::u16string, std::string> children;  // folded -> first spelling
  for (auto& s : obj->file->sections) {
    if (s.deletion || !IsUnder(s.folded, obj->folded)) continue;
    // the next component after the key's own path (the fold keeps lengths)
    std::u16string rest = Utf8ToUtf16(s.path).substr(obj->folded.size() + 1);
    std::string child = Utf16ToUtf8(rest.substr(0, rest.find(u'\\')));
    children.emplace(Fold(child), child);
  }
  if (index >= children.size()) return ERROR_NO_MORE_ITEMS;
  auto it = children.begin();
  std::advance(it, index);
  if (className && classSize && *classSize) className[0] = 0;
  if (classSize) *classSize = 0;
  return CopyName(FromUtf8(it->second, CP_ACP), name, nameSize);
}

LSTATUS RegEnumValueA(HKEY key, DWORD index, char* name, DWORD* nameSize, DWORD*, DWORD* type, BYTE* data,
                      DWORD* dataSize) {
  std::shared_ptr<const RegFile> hold;
  auto obj = KeyObject(key, hold);
  if (!obj) return ERROR_INVALID_HANDLE;
  auto values = KeyValues(*obj);
  if (index >= values.size()) return ERROR_NO_MORE_ITEMS;
  const Entry& e = *values[index];
  LSTATUS r = CopyName(FromUtf8(e.name, CP_ACP), name, nameSize);
  if (r != ERROR_SUCCESS) return r;
  if (type) *type = e.type;
  return CopyOut(OutputData(e), data, dataSize);
}

LSTATUS RegCreateKeyExA(HKEY parent, const char* subKey, DWORD, char*, DWORD, REGSAM, SECURITY_ATTRIBUTES*,
                        HKEY* result, DWORD* disposition) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  std::string path;
  if (!JoinKey(parent, subKey, path)) return ERROR_INVALID_HANDLE;
  bool created = false;
  LSTATUS r = UpdateFile([&](RegFile& f) {
    if (!KeyExists(f, Fold(path))) {
      FindOrAddSection(f, path);
      created = true;
    }
  });
  if (r != ERROR_SUCCESS) return r;
  if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  *result = MakeKey(LoadRegistry(), path);
  return ERROR_SUCCESS;
}

LSTATUS RegSetValueExA(HKEY key, const char* valueName, DWORD, DWORD type, const BYTE* data, DWORD size) {
  auto obj = LookupHandleAs<RegKeyObject>(key);
  if (!obj) return ERROR_INVALID_HANDLE;
  if (!data && size) return ERROR_INVALID_PARAMETER;
  std::string name = valueName ? ToUtf8(valueName, CP_ACP) : std::string();
  std::string bytes(reinterpret_cast<const char*>(data), data ? size : 0);
  if (type == REG_SZ) {
    bytes = bytes.substr(0, std::strlen(bytes.c_str()));
    bytes = ToUtf8(bytes, CP_ACP);
  } else if (type == REG_DWORD && bytes.size() != 4) {
    return ERROR_INVALID_PARAMETER;
  }
  LSTATUS r = UpdateFile([&](RegFile& f) {
    std::u16string folded = Fold(obj->path);
    Entry* found = nullptr;
    for (auto& s : f.sections)
      if (!s.deletion && s.folded == folded)
        for (auto& e : s.entries)
          if (e.isValue && e.name == name) found = &e;
    if (!found) {
      Section& s = FindOrAddSection(f, obj->path);
      // before the blank lines that close the section
      auto pos = s.entries.end();
      while (pos != s.entries.begin() && !(pos - 1)->isValue && TrimRight((pos - 1)->raw).empty()) --pos;
      found = &*s.entries.insert(pos, Entry{});
    }
    found->isValue = true;
    found->name = name;
    found->type = type;
    found->data = bytes;
    found->raw = FormatValue(name, type, bytes);
  });
  if (r == ERROR_SUCCESS) obj->file = LoadRegistry();
  return r;
}

LSTATUS RegDeleteValueA(HKEY key, const char* valueName) {
  auto obj = LookupHandleAs<RegKeyObject>(key);
  if (!obj) return ERROR_INVALID_HANDLE;
  std::string name = valueName ? ToUtf8(valueName, CP_ACP) : std::string();
  bool found = false;
  LSTATUS r = UpdateFile([&](RegFile& f) {
    std::u16string folded = Fold(obj->path);
    for (auto& s : f.sections) {
      if (s.deletion || s.folded != folded) continue;
      auto& v = s.entries;
      auto before = v.size();
      v.erase(std::remove_if(v.begin(), v.end(), [&](const Entry& e) { return e.isValue && e.name == name; }), v.end());
      found = found || v.size() != before;
    }
  });
  if (r != ERROR_SUCCESS) return r;
  obj->file = LoadRegistry();
  return found ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
}

}  // namespace Win
