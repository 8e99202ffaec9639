// FindFirstFileA / FindNextFileA over host directories, with Windows'
// wildcard rules and names compared ignoring case.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/CodePage.h"
#include "platform/Files.h"
#include "platform/FilesInternal.h"
#include "platform/Handles.h"
#include "platform/WinError.h"

namespace Win {

namespace {

// The pattern in the form the matcher runs: kernel32 turns '?' into a
// "DOS question mark", a '*' before a '.' into a "DOS star" and a '.' before
// a wildcard or at the end into a "DOS dot".
// The wildcard codes lie above every UTF-16 unit.
enum : char32_t { kStar = 0x110001, kDosStar, kDosQm, kDosDot };

// Each UTF-16 unit of the input becomes one code, so "a*.txt" compiles to folded 'a', kDosStar,
// then '.', 't', 'x' and 't' as plain folded characters. Only that form suits Matcher, which
// compares plain codes against an already folded name.
std::u32string CompilePattern(const std::u16string& raw) {
  std::u32string p;
  // A shortcut: the rules below would turn this into kDosStar, kDosDot, kStar, which also accepts
  // every name, with or without a dot.
  if (raw == u"*.*") return std::u32string(1, kStar);
  for (size_t i = 0; i < raw.size(); ++i) {
    char16_t c = raw[i], next = i + 1 < raw.size() ? raw[i + 1] : 0;
    if (c == u'?')
      p += kDosQm;
    else if (c == u'*')
      p += next == u'.' ? kDosStar : kStar;
    else if (c == u'.' && (next == u'?' || next == u'*' || next == 0))
      p += kDosDot;
    else
      p += FoldChar(c);
  }
  return p;
}

bool HasWildcards(const std::u16string& s) { return s.find_first_of(u"*?") != std::u16string::npos; }

// Memoised match of the folded name against the compiled pattern.
class Matcher {
 public:
  // Both arguments are held by reference and must outlive the Matcher. The table has one extra row
  // and column because either index may stand just past its end.
  Matcher(const std::u32string& pattern, const std::u16string& name)
      : p_(pattern), n_(name), memo_((pattern.size() + 1) * (name.size() + 1), 0) {
    size_t d = n_.rfind(u'.');
    lastDot_ = d == std::u16string::npos ? -1 : static_cast<long>(d);
  }
  bool Run() { return At(0, 0); }

 private:
  // A memo cell is 0 while unknown, 1 for a match and 2 for a mismatch. Each pair of positions is
  // thus worked out once; without this, a pattern with several stars could retry the same tails
  // exponentially often.
  bool At(size_t pi, size_t ni) {
    char& m = memo_[pi * (n_.size() + 1) + ni];
    if (m) return m == 1;
    bool r = Step(pi, ni);
    m = r ? 1 : 2;
    return r;
  }
  // Every recursive call advances the pattern, the name or both, so the recursion ends. Its depth
  // can reach the two lengths added together.
  bool Step(size_t pi, size_t ni) {
    if (pi == p_.size()) return ni == n_.size();
    bool end = ni == n_.size();
    switch (p_[pi]) {
      case kStar: return At(pi + 1, ni) || (!end && At(pi, ni + 1));
      // For "*.txt" on "a.b.txt" lastDot_ is 3, so the star can take "a.b" and leave the last dot
      // to the pattern's own '.'. In a name without a dot it can take everything.
      case kDosStar:
        // Any run that stops before the last '.' of the name.
        return At(pi + 1, ni) || (!end && (lastDot_ < 0 || static_cast<long>(ni) < lastDot_) && At(pi, ni + 1));
      case kDosQm:
        if (end || n_[ni] == u'.') return At(pi + 1, ni);
        return At(pi + 1, ni + 1);
      // The end of the name counts as a dot here, which is how "a.*" also finds plain "a".
      case kDosDot:
        if (end) return At(pi + 1, ni);
        return n_[ni] == u'.' && At(pi + 1, ni + 1);
      default: return !end && static_cast<char32_t>(n_[ni]) == p_[pi] && At(pi + 1, ni + 1);
    }
  }
  const std::u32string& p_;
  const std::u16string& n_;
  std::vector<char> memo_;
  long lastDot_;
};

std::u16string Fold(std::u16string s) {
  for (auto& c : s) c = FoldChar(c);
  return s;
}

// The folded temporary lives until the end of this full expression, long enough for Run to use it
// by reference.
bool Match(const std::u32string& compiled, const std::u16string& name) { return Matcher(compiled, Fold(name)).Run(); }

struct Entry {
  std::string name;  // host (UTF-8)
  std::u16string fold;
};

// The names are a snapshot taken by FindFirstFileA; attributes, sizes and times are read only when
// an entry is handed out. next indexes the entry to try next.
struct SearchHandle : HandleObject {
  std::string dir;  // host directory
  std::vector<Entry> entries;
  size_t next = 0;
};

void ToFileTime(const timespec& t, FILETIME& ft) {
  // 100-ns intervals since 1601-01-01.
  uint64_t v = (static_cast<uint64_t>(t.tv_sec) + 11644473600ULL) * 10000000ULL + t.tv_nsec / 100;
  // Unix time 0 gives 116444736000000000, or 0x019DB1DED53E8000: the low half is 0xD53E8000 and
  // the high half 0x019DB1DE.
  ft.dwLowDateTime = static_cast<DWORD>(v);
  ft.dwHighDateTime = static_cast<DWORD>(v >> 32);
}

// Fills the find data of one entry; false when it vanished or its name has
// no room.
bool Fill(const std::string& dir, const std::string& name, WIN32_FIND_DATAA* data) {
  std::string host = files::JoinHost(dir, name);
  struct stat lst, st;
  if (lstat(host.c_str(), &lst) != 0) return false;
  DWORD attributes = 0;
  // A link carries the reparse attribute, but its type, size and times come from what it points
  // to.
  if (S_ISLNK(lst.st_mode)) {
    attributes |= FILE_ATTRIBUTE_REPARSE_POINT;
    if (stat(host.c_str(), &st) != 0) st = lst;  // a broken link is listed as a file
  } else {
    st = lst;
  }
  std::string ansi = FromUtf8(name, CP_ACP);
  // The comparison is >= because the terminating zero needs a byte too. Both failure returns come
  // before data is touched, so a skipped entry leaves the caller's buffer unchanged.
  if (ansi.size() >= sizeof data->cFileName) return false;
  std::memset(data, 0, sizeof *data);
  bool isDir = S_ISDIR(st.st_mode);
  attributes |= isDir ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
  // This looks at the owner's write bit alone, not at whether this process may write the file.
  if (!(st.st_mode & S_IWUSR)) attributes |= FILE_ATTRIBUTE_READONLY;
  data->dwFileAttributes = attributes;
  // struct stat has no creation time, so the last-write time is reported for both.
  ToFileTime(st.st_mtim, data->ftCreationTime);
  ToFileTime(st.st_atim, data->ftLastAccessTime);
  ToFileTime(st.st_mtim, data->ftLastWriteTime);
  uint64_t size = isDir ? 0 : static_cast<uint64_t>(st.st_size);
  data->nFileSizeHigh = static_cast<DWORD>(size >> 32);
  data->nFileSizeLow = static_cast<DWORD>(size);
  std::memcpy(data->cFileName, ansi.c_str(), ansi.size() + 1);
  return true;
}

// next moves on before Fill is tried, so an entry deleted since the listing, or too long to
// report, is passed over once and not retried.
bool NextMatch(SearchHandle& h, WIN32_FIND_DATAA* data) {
  while (h.next < h.entries.size()) {
    const Entry& e = h.entries[h.next++];
    if (Fill(h.dir, e.name, data)) return true;
  }
  return false;
}

}  // namespace

// Names come back in readdir order, unsorted, and without "." and "..". The pattern is compiled as
// given: trailing blanks and dots are not dropped as in FindFirstFileA.
bool files::ListMatching(const std::string& hostDir, const std::string& pattern, std::vector<std::string>& names) {
  names.clear();
  DIR* d = opendir(hostDir.c_str());
  if (!d) {
    SetLastErrorForPath(errno, hostDir);
    return false;
  }
  std::u32string compiled = CompilePattern(Utf8ToUtf16(pattern));
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name != "." && name != ".." && Match(compiled, Utf8ToUtf16(name))) names.push_back(name);
  }
  closedir(d);
  return true;
}

bool MatchesFilePattern(const char* name, const char* pattern) {
  if (!name || !pattern) return false;
  return Match(CompilePattern(ToUtf16(pattern, CP_ACP)), ToUtf16(name, CP_ACP));
}

HANDLE FindFirstFileA(const char* pattern, WIN32_FIND_DATAA* data) {
  if (!pattern || !data) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  // Splitting happens on UTF-8, where a '\\' byte is always a real backslash; in some ANSI code
  // pages it can be the second half of a character.
  std::string p = ToUtf8(pattern, CP_ACP);
  for (auto& c : p)
    if (c == '/') c = '\\';
  // The directory part is mapped; the last component is the pattern.
  size_t slash = p.rfind('\\');
  std::string dirPart, namePart;
  if (slash == std::string::npos) {
    std::string root, rest;
    if (files::SplitRoot(p, root, rest)) {
      dirPart = root;
      namePart = rest;
    } else {
      dirPart = files::CurrentDirectoryUtf8();
      namePart = p;
    }
  } else {
    // The backslash stays with the directory, so "C:\\dir\\*.txt" splits into "C:\\dir\\" and
    // "*.txt".
    dirPart = p.substr(0, slash + 1);
    namePart = p.substr(slash + 1);
  }
  std::string dir;
  if (!files::MapUtf8ToHost(dirPart, dir)) return INVALID_HANDLE_VALUE;
  struct stat st;
  if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  // Windows drops trailing blanks (and dots of a name without wildcards).
  std::u16string raw = Utf8ToUtf16(namePart);
  while (!raw.empty() && raw.back() == u' ') raw.pop_back();
  // With wildcards a final dot has meaning: "*." compiles to kDosStar, kDosDot and finds names
  // without an extension, so it must not be cut to "*".
  if (!HasWildcards(raw))
    while (!raw.empty() && raw.back() == u'.') raw.pop_back();
  // Empty here means the path ended in a backslash or its last part was only blanks or dots, such
  // as "..".
  if (raw.empty() || raw.find_first_of(u"<>\"|:") != std::u16string::npos) {
    SetLastError(raw.empty() ? ERROR_FILE_NOT_FOUND : ERROR_INVALID_NAME);
    return INVALID_HANDLE_VALUE;
  }
  auto h = std::make_shared<SearchHandle>();
  h->dir = dir;
  if (!HasWildcards(raw)) {
    // One name: the entry of that name, whatever its case.
    std::string host;
    if (files::MapUtf8ToHost(dirPart + Utf16ToUtf8(raw), host)) {
      struct stat lst;
      if (lstat(host.c_str(), &lst) == 0) {
        // Taken from the mapped path, so the caller sees the name as mapped, not as typed. If
        // mapping or lstat fails, entries stays empty and NextMatch below leads to
        // ERROR_FILE_NOT_FOUND.
        std::string name = host.substr(host.find_last_of('/') + 1);
        h->entries.push_back({name, Fold(Utf8ToUtf16(name))});
      }
    }
  } else {
    DIR* d = opendir(dir.c_str());
    if (!d) {
      files::SetLastErrorForPath(errno, dir);
      return INVALID_HANDLE_VALUE;
    }
    std::u32string compiled = CompilePattern(raw);
    // Kept apart so that "." and ".." head the listing whatever the other names sort as; a root
    // directory lists neither.
    std::vector<Entry> dots;
    bool root = files::IsRootHostDirectory(dir);
    while (dirent* e = readdir(d)) {
      std::string name = e->d_name;
      bool dot = name == "." || name == "..";
      // A '\\' inside a host name would read as a separator in Windows form.
      if ((dot && root) || name.find('\\') != std::string::npos) continue;
      std::u16string wide = Utf8ToUtf16(name);
      if (!Match(compiled, wide)) continue;
      (dot ? dots : h->entries).push_back({name, Fold(wide)});
    }
    closedir(d);
    // The host name breaks ties, giving names that differ only in case a fixed order.
    std::sort(h->entries.begin(), h->entries.end(),
              [](const Entry& a, const Entry& b) { return a.fold != b.fold ? a.fold < b.fold : a.name < b.name; });
    std::sort(dots.begin(), dots.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
    h->entries.insert(h->entries.begin(), dots.begin(), dots.end());
  }
  // The first entry is fetched before a handle is registered, so a search that finds nothing
  // leaves no handle to close.
  if (!NextMatch(*h, data)) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  HANDLE handle = RegisterHandle(h);
  SetLastError(ERROR_SUCCESS);
  return handle;
}

BOOL FindNextFileA(HANDLE search, WIN32_FIND_DATAA* data) {
  auto h = LookupHandleAs<SearchHandle>(search);
  if (!h || !data) {
    SetLastError(h ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // next stays at the end once the entries run out, so further calls keep failing with
  // ERROR_NO_MORE_FILES.
  if (!NextMatch(*h, data)) {
    SetLastError(ERROR_NO_MORE_FILES);
    return FALSE;
  }
  return TRUE;
}

BOOL FindClose(HANDLE search) {
  // The lookup by type comes first, so that only a search handle gets as far as ReleaseHandle.
  if (!LookupHandleAs<SearchHandle>(search)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return ReleaseHandle(search) ? TRUE : FALSE;
}

}  // namespace Win
