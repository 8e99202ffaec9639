/*
 * Turns Windows-form paths into host paths through a map of roots, and runs Win32-style file calls
 * on the files found there. An ANSI path becomes UTF-8, is split into a root and components, has
 * its root looked up in the map, and is then matched against the host's directories, where an
 * exact name wins over one that differs in case. The map is shared state: mapLock guards it, the
 * first lookup loads it from the environment, and ReloadDriveMap rebuilds it. Open files are
 * FileHandle objects, found again by handle. A path that cannot be mapped leaves the reason in the
 * last error.
 */
#include "platform/Files.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/CodePage.h"
#include "platform/FilesInternal.h"
#include "platform/Handles.h"
#include "platform/Utf8.h"
#include "platform/WinError.h"

namespace Win {

namespace files {

namespace {

struct Root {
  RootInfo info;
  std::u16string fold;  // folded name for lookups
};

std::mutex mapLock;
// Null until the first lookup or reload; read and changed only with mapLock held.
std::vector<Root>* roots = nullptr;

// DRIVE_UNKNOWN doubles as "not a type word", which LoadMap relies on to tell a type suffix from a
// colon that belongs to the host path.
UINT ParseType(const std::string& t) {
  if (t == "fixed") return DRIVE_FIXED;
  if (t == "removable") return DRIVE_REMOVABLE;
  if (t == "cdrom") return DRIVE_CDROM;
  if (t == "remote") return DRIVE_REMOTE;
  if (t == "ramdisk") return DRIVE_RAMDISK;
  return DRIVE_UNKNOWN;
}

// "/srv/c//" becomes "/srv/c", while a lone "/" stays. HostToWindowsUtf8 expects a '/' right after
// the root's host path, so a trailing one left here would break its prefix match.
std::string TrimHost(std::string h) {
  while (h.size() > 1 && h.back() == '/') h.pop_back();
  return h;
}

// Rebuilds the map from scratch; the caller holds mapLock. A malformed entry is skipped without an
// error and the entries after it still count.
void LoadMap(std::vector<Root>& out) {
  out.clear();
  out.push_back({{"Z:", "/", DRIVE_FIXED}, FoldCase("Z:", CP_UTF8)});
  const char* env = std::getenv("KVX_DRIVES");
  if (!env) return;
  std::string all = env;
  size_t start = 0;
  while (start <= all.size()) {
    size_t end = all.find(';', start);
    if (end == std::string::npos) end = all.size();
    std::string entry = all.substr(start, end - start);
    // Advanced before the checks below, so that each "continue" moves on to the next entry. After
    // the last entry start is size + 1, which ends the loop.
    start = end + 1;
    size_t eq = entry.find('=');
    if (eq == std::string::npos || eq == 0) continue;
    std::string name = entry.substr(0, eq), host = entry.substr(eq + 1);
    UINT type = DRIVE_UNKNOWN;
    size_t colon = host.rfind(':');
    if (colon != std::string::npos) {
      type = ParseType(host.substr(colon + 1));
      // The suffix is cut off only when it names a type: "/srv/a:cdrom" gives "/srv/a", but
      // "/srv/a:b" keeps its colon and gets the default type.
      if (type != DRIVE_UNKNOWN) host.resize(colon);
    }
    if (host.empty() || host[0] != '/') continue;
    bool share = name.size() > 2 && (name[0] == '\\' || name[0] == '/') && (name[1] == '\\' || name[1] == '/');
    if (share) {
      for (auto& c : name)
        if (c == '/') c = '\\';
      while (!name.empty() && name.back() == '\\') name.pop_back();
      // A share root is "\\server\share": exactly one separator after the server.
      size_t s1 = name.find('\\', 2);
      // "//srv/share/" has become "\\srv\share" by now, with s1 = 5. "\\srv" (no share),
      // "\\\share" (empty server) and "\\srv\a\b" (too deep) are dropped.
      if (s1 == std::string::npos || s1 == 2 || s1 + 1 >= name.size() || name.find('\\', s1 + 1) != std::string::npos)
        continue;
      if (type == DRIVE_UNKNOWN) type = DRIVE_REMOTE;
    } else {
      // The colon is optional: "c" and "c:" both end up as "C:".
      if (name.size() == 1) name += ':';
      if (name.size() != 2 || name[1] != ':' || !std::isalpha(static_cast<unsigned char>(name[0]))) continue;
      name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
      if (type == DRIVE_UNKNOWN) type = DRIVE_FIXED;
    }
    Root r{{name, TrimHost(host), type}, FoldCase(name, CP_UTF8)};
    bool replaced = false;
    for (auto& existing : out)
      if (existing.fold == r.fold) {
        // A later entry for the same root wins and takes the earlier one's place: "C=/a;c=/b"
        // leaves a single C: at /b.
        existing = r;
        replaced = true;
      }
    if (!replaced) out.push_back(r);
  }
}

// Returns a copy, so callers can walk the roots without the lock while a reload replaces the map.
// mapLock is not recursive: do not call this with it held.
std::vector<Root> Roots() {
  std::lock_guard<std::mutex> g(mapLock);
  if (!roots) {
    roots = new std::vector<Root>;
    LoadMap(*roots);
  }
  return *roots;
}

// The extension and the blanks before it do not count: "nul.txt" and "COM1 .log" are devices.
// "COM0" and "COM10" are not, since just one digit from 1 to 9 is accepted.
bool IsDeviceName(const std::string& component) {
  std::string base = component.substr(0, component.find('.'));
  while (!base.empty() && base.back() == ' ') base.pop_back();
  for (auto& c : base) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL" || base == "CONIN$" || base == "CONOUT$")
    return true;
  if (base.size() == 4 && (base.compare(0, 3, "COM") == 0 || base.compare(0, 3, "LPT") == 0) && base[3] >= '1' &&
      base[3] <= '9')
    return true;
  return false;
}

// Characters Windows refuses inside a name.
bool HasInvalidNameChar(const std::string& component) {
  // Taken as unsigned, since with a signed char the bytes of a UTF-8 character would be negative
  // and pass for control characters.
  for (unsigned char c : component)
    if (c < 0x20 || c == '<' || c == '>' || c == ':' || c == '"' || c == '|' || c == '?' || c == '*') return true;
  return false;
}

bool Exists(const std::string& host) {
  struct stat st;
  // lstat, so a symbolic link whose target is gone still counts as an existing name.
  return lstat(host.c_str(), &st) == 0;
}

// The name of a directory's entry that folds like `name`, or `name` itself.
std::string FindCaseVariant(const std::string& dir, const struct stat& dirStat, const std::string& name) {
  std::string found = FindNameIgnoringCase(dir, dirStat, name);
  return found.empty() ? name : found;
}

// The entry of a host directory whose name folds like `name`; the exact name
// first.
std::string ResolveComponent(const std::string& dir, const std::string& name) {
  if (Exists(JoinHost(dir, name))) return name;
  struct stat st;
  // Below a component that does not exist there is nothing to search, so the rest of a missing
  // path keeps its spelling.
  if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return name;
  return FindCaseVariant(dir, st, name);
}

}  // namespace

std::string JoinHost(const std::string& dir, const std::string& name) {
  return dir == "/" ? "/" + name : dir + "/" + name;
}

bool SameNameIgnoringCase(const std::string& a, const std::string& b) {
  // Two ASCII names need no folding to UTF-16; the sizes are compared first because strcasecmp
  // stops at a NUL.
  if (IsAscii(a) && IsAscii(b)) return a.size() == b.size() && strcasecmp(a.c_str(), b.c_str()) == 0;
  return FoldCase(a, CP_UTF8) == FoldCase(b, CP_UTF8);
}

// Windows tells a missing file from a missing directory, while ENOENT covers both. For "/a/b" the
// answer depends on whether "/a" is a directory. The stat here may change errno, so callers must
// read errno beforehand.
DWORD ErrorForMissing(const std::string& host) {
  size_t slash = host.find_last_of('/');
  std::string parent = slash == std::string::npos || slash == 0 ? std::string("/") : host.substr(0, slash);
  struct stat st;
  return (stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
}

void SetLastErrorForPath(int err, const std::string& host) {
  SetLastError(err == ENOENT ? ErrorForMissing(host) : ErrorFromErrno(err));
}

// Splits at '\\' only, so '/' must have been turned already. Empty components and "." vanish and
// ".." removes the one before: "\a\\b\..\c" gives a, c. Without asFileNames, names are kept
// untrimmed and are not checked for device names or refused characters. On failure, parts holds
// the components read so far.
bool SplitComponents(const std::string& rest, std::vector<std::string>& parts, bool asFileNames) {
  parts.clear();
  size_t i = 0;
  while (i <= rest.size()) {
    size_t j = rest.find('\\', i);
    if (j == std::string::npos) j = rest.size();
    std::string c = rest.substr(i, j - i);
    i = j + 1;
    // Windows drops trailing dots and blanks of a component.
    if (asFileNames)
      while (!c.empty() && (c.back() == '.' || c.back() == ' ') && c != "." && c != "..") c.pop_back();
    if (c.empty() || c == ".") continue;
    if (c == "..") {
      // Never above the root.
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    if (asFileNames && (IsDeviceName(c) || HasInvalidNameChar(c))) {
      SetLastError(ERROR_INVALID_NAME);
      return false;
    }
    parts.push_back(c);
  }
  return true;
}

// Separates the text without asking whether the root is mapped. "C:a\b" gives "C:" and "a\b", so
// ParsePath reads it from the root of the drive. "\\srv\share\x" gives "\\srv\share" and "\x".
// Returns false, leaving the outputs alone, when the path names no root.
bool SplitRoot(const std::string& path, std::string& root, std::string& rest) {
  if (path.size() >= 2 && path[1] == ':') {
    root = path.substr(0, 2);
    rest = path.substr(2);
    return true;
  }
  if (path.rfind("\\\\", 0) == 0) {
    size_t s1 = path.find('\\', 2);
    // The test matters: npos + 1 wraps to 0, and the search would then find the leading '\\'.
    size_t s2 = s1 == std::string::npos ? std::string::npos : path.find('\\', s1 + 1);
    // With no second separator s2 is npos and the whole path is the root.
    root = path.substr(0, s2);
    rest = s2 == std::string::npos ? "" : path.substr(s2);
    return true;
  }
  return false;
}

bool FindMappedRoot(const std::string& rootName, RootInfo& root) {
  // Folded before the lock is taken, so the lock covers just the load and the search.
  std::u16string f = FoldCase(rootName, CP_UTF8);
  // Searched in place: no copy of the map per path.
  std::lock_guard<std::mutex> g(mapLock);
  if (!roots) {
    roots = new std::vector<Root>;
    LoadMap(*roots);
  }
  for (auto& r : *roots)
    if (r.fold == f) {
      root = r.info;
      return true;
    }
  return false;
}

// Compares resolved paths, so a symbolic link or a ".." that leads to a root is recognised too. A
// root whose directory is missing cannot be resolved and is passed over.
bool IsRootHostDirectory(const std::string& hostPath) {
  char real[PATH_MAX];
  if (!realpath(hostPath.c_str(), real)) return false;
  std::string p = real;
  if (p == "/") return true;
  for (auto& r : Roots()) {
    char rr[PATH_MAX];
    if (realpath(r.info.host.c_str(), rr) && p == rr) return true;
  }
  return false;
}

std::string CurrentDirectoryUtf8() {
  char cwd[PATH_MAX];
  if (!getcwd(cwd, sizeof cwd)) return "Z:\\";
  return HostToWindowsUtf8(cwd);
}

namespace {

// The mapped root's host directory and the components of a Windows path,
// "." and ".." resolved (never above the root); false with the last error
// set as MapToHost sets it.
bool ParsePath(const std::string& windowsPath, std::string& rootHost, std::vector<std::string>& parts) {
  std::string p = windowsPath;
  for (auto& c : p)
    if (c == '/') c = '\\';
  // Checked after '/' is turned, so "//?/" is refused as well, and before SplitRoot, which would
  // take "\\?" for a server name.
  if (p.rfind("\\\\?\\", 0) == 0 || p.rfind("\\\\.\\", 0) == 0) {
    SetLastError(ERROR_INVALID_NAME);
    return false;
  }
  if (p.empty()) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return false;
  }
  std::string rootName, rest;
  if (!SplitRoot(p, rootName, rest)) {
    // Relative to the current directory (a leading '\\' to its root).
    std::string base = CurrentDirectoryUtf8(), baseRoot, baseRest;
    SplitRoot(base, baseRoot, baseRest);
    // The base begins with a root, so the second call gets past this branch and the recursion is
    // one level deep. A doubled '\\' from joining onto "Z:\" disappears in SplitComponents.
    return ParsePath(p[0] == '\\' ? baseRoot + p : base + "\\" + p, rootHost, parts);
  }
  RootInfo root;
  if (!FindMappedRoot(rootName, root)) {
    SetLastError(rootName[0] == '\\' ? ERROR_BAD_NETPATH : ERROR_PATH_NOT_FOUND);
    return false;
  }
  struct stat st;
  // A root can be mapped while its directory is absent, as with an unmounted disc; that gets an
  // error fitting the drive type. For DRIVE_REMOTE the name tells a share from a drive letter.
  if (root.host != "/" && (stat(root.host.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))) {
    switch (root.type) {
      case DRIVE_REMOVABLE:
      case DRIVE_CDROM: SetLastError(ERROR_NOT_READY); break;
      case DRIVE_REMOTE: SetLastError(root.name[0] == '\\' ? ERROR_BAD_NETPATH : ERROR_NOT_READY); break;
      default: SetLastError(ERROR_PATH_NOT_FOUND); break;
    }
    return false;
  }
  if (!SplitComponents(rest, parts, true)) return false;
  rootHost = root.host;
  return true;
}

}  // namespace

// Joins the names as spelled, with no look at the disk beyond the check of the root. The result
// need not exist and may differ in case from the real entry.
bool ExactHostPath(const std::string& windowsPath, std::string& hostPath) {
  std::string host;
  std::vector<std::string> parts;
  if (!ParsePath(windowsPath, host, parts)) return false;
  for (auto& c : parts) host = JoinHost(host, c);
  hostPath = host;
  return true;
}

namespace {

// Tries the cheapest lookup first: the full path as given, then a search of the last parent only,
// then a walk down from the root. With missingAsGiven the caller already knows that the exact path
// is absent, so that check is skipped.
bool Resolve(const std::string& windowsPath, std::string& hostPath, bool missingAsGiven) {
  std::string rootHost;
  std::vector<std::string> parts;
  if (!ParsePath(windowsPath, rootHost, parts)) return false;
  // The names as given, when they exist, are the answer: the exact name of
  // every component comes first. Else the parent as given, when it exists,
  // leaves only the last component to look up.
  std::string exact = rootHost, parent;
  for (size_t k = 0; k < parts.size(); ++k) {
    // For root /srv/c and parts Dir, A.TXT, parent ends as /srv/c/Dir and exact as
    // /srv/c/Dir/A.TXT. With no parts, parent stays empty and exact is the root itself.
    if (k + 1 == parts.size()) parent = exact;
    exact = JoinHost(exact, parts[k]);
  }
  if (!missingAsGiven && Exists(exact)) {
    hostPath = exact;
    return true;
  }
  struct stat st;
  if (!parts.empty() && stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    hostPath = JoinHost(parent, FindCaseVariant(parent, st, parts.back()));
    return true;
  }
  std::string host = rootHost;
  // Each lookup runs in the directory found by the previous one, so a wrong case in one component
  // does not spoil those below it.
  for (auto& c : parts) host = JoinHost(host, ResolveComponent(host, c));
  hostPath = host;
  return true;
}

}  // namespace

bool MapUtf8ToHost(const std::string& windowsPath, std::string& hostPath) {
  return Resolve(windowsPath, hostPath, false);
}

bool MapMissingUtf8ToHost(const std::string& windowsPath, std::string& hostPath) {
  return Resolve(windowsPath, hostPath, true);
}

// For a host path already built whose last name was not found: only that name is searched, in a
// parent taken as spelled. Returns false without setting the last error when the path ends in '/'
// or the parent is not a directory.
bool MapMissingInExactParent(const std::string& exactHost, std::string& hostPath) {
  size_t slash = exactHost.find_last_of('/');
  if (slash == std::string::npos || slash + 1 == exactHost.size()) return false;
  std::string parent = slash == 0 ? std::string("/") : exactHost.substr(0, slash);
  struct stat st;
  if (stat(parent.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  hostPath = JoinHost(parent, FindCaseVariant(parent, st, exactHost.substr(slash + 1)));
  return true;
}

std::string HostToWindowsUtf8(const std::string& hostPath) {
  // best points into this copy, so it has to live until the return.
  std::vector<Root> all = Roots();
  const RootInfo* best = nullptr;
  for (auto& r : all) {
    const RootInfo& ri = r.info;
    // The byte after the prefix must be '/', or a root at /srv/c would also claim /srv/cache.
    if (ri.host == "/" || hostPath == ri.host ||
        (hostPath.size() > ri.host.size() && hostPath.compare(0, ri.host.size(), ri.host) == 0 &&
         hostPath[ri.host.size()] == '/')) {
      // The longest host path wins. At equal length a root other than Z: is preferred, so with C=/
      // the path "/x" becomes "C:\x".
      if (!best || ri.host.size() > best->host.size() || (ri.host.size() == best->host.size() && ri.name != "Z:"))
        best = &ri;
    }
  }
  // The root "/" keeps its slash in rest; others leave "/..." or nothing.
  std::string rest = hostPath.substr(best->host == "/" ? 0 : best->host.size());
  // Separators turned and doubled ones collapsed in UTF-8, where no byte of
  // a character can be taken for one.
  std::string clean = "\\";
  for (char c : rest) {
    if (c == '/') c = '\\';
    if (!(c == '\\' && clean.back() == '\\')) clean += c;
  }
  return best->name + clean;
}

}  // namespace files

using namespace files;

// Paths mapped earlier are not touched; only lookups after this see the new roots.
void ReloadDriveMap() {
  std::lock_guard<std::mutex> g(mapLock);
  if (!roots) roots = new std::vector<Root>;
  LoadMap(*roots);
}

bool MapToHost(const std::string& windowsPath, std::string& hostPath) {
  // Converted before any splitting: in some double-byte code pages the second byte of a character
  // can equal '\\' and would be taken for a separator.
  return MapUtf8ToHost(ToUtf8(windowsPath, CP_ACP), hostPath);
}

std::string HostToWindows(const std::string& hostPath) { return FromUtf8(HostToWindowsUtf8(hostPath), CP_ACP); }

std::string ArgumentPath(const char* path) {
  if (!path) return std::string();
  if (path[0] != '/') return path;
  // A front end on this host names files in UTF-8; one written for Windows
  // passes ANSI text, which is seldom valid UTF-8 beyond ASCII.
  std::string text = path;
  std::u16string ignored;
  bool invalid = false;
  // Only the verdict counts; the decoded text is dropped.
  DecodeUtf8(reinterpret_cast<const unsigned char*>(text.data()), text.size(), ignored, invalid);
  return HostToWindows(invalid ? ToUtf8(text, CP_ACP) : text);
}

// Refuses what SplitComponents would quietly trim: "a." is invalid here, though as part of a path
// it means "a". Separators need their own test because HasInvalidNameChar does not cover them.
bool IsValidComponentName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  if (name.back() == '.' || name.back() == ' ') return false;
  if (name.find_first_of("\\/") != std::string::npos) return false;
  return !HasInvalidNameChar(name) && !IsDeviceName(name);
}

namespace {

// Owns the descriptor, which is closed when the last shared_ptr to the object goes. -1 means
// nothing to close.
struct FileHandle : HandleObject {
  int fd = -1;
  ~FileHandle() override {
    if (fd >= 0) close(fd);
  }
};

}  // namespace

// Sharing mode, security, flags and template are accepted but have no effect.
HANDLE CreateFileA(const char* path, DWORD access, DWORD, SECURITY_ATTRIBUTES*, DWORD disposition, DWORD, HANDLE) {
  std::string host;
  if (!path) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  if (!MapToHost(path, host)) return INVALID_HANDLE_VALUE;
  int flags = O_CLOEXEC;
  bool wantRead = access & GENERIC_READ, wantWrite = access & (GENERIC_WRITE | FILE_APPEND_DATA);
  // Access with neither read nor write bits opens read-only. FILE_APPEND_DATA alone counts as
  // writing.
  flags |= wantRead && wantWrite ? O_RDWR : (wantWrite ? O_WRONLY : O_RDONLY);
  // Noted before open, which does not tell whether O_CREAT made the file or found it.
  bool existed = Exists(host);
  switch (disposition) {
    case CREATE_NEW: flags |= O_CREAT | O_EXCL; break;
    case CREATE_ALWAYS: flags |= O_CREAT | O_TRUNC; break;
    case OPEN_EXISTING: break;
    case OPEN_ALWAYS: flags |= O_CREAT; break;
    case TRUNCATE_EXISTING: flags |= O_TRUNC; break;
    default: SetLastError(ERROR_INVALID_PARAMETER); return INVALID_HANDLE_VALUE;
  }
  // Makes the host put each write at the end, wherever SetFilePointer has moved to.
  if (access & FILE_APPEND_DATA) flags |= O_APPEND;
  struct stat st;
  // open would accept a directory for reading, so it is refused beforehand.
  if (stat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  int fd = open(host.c_str(), flags, 0666);
  if (fd < 0) {
    // Saved first, since the calls below may change errno.
    int err = errno;
    if (err == ENOENT)
      SetLastError(ErrorForMissing(host));
    else if (err == EEXIST)
      SetLastError(ERROR_FILE_EXISTS);
    else
      SetLastErrorFromErrno(err);
    return INVALID_HANDLE_VALUE;
  }
  auto h = std::make_shared<FileHandle>();
  h->fd = fd;
  HANDLE handle = RegisterHandle(h);
  // The last error is set on success too: ERROR_ALREADY_EXISTS comes with a valid handle, so
  // callers must judge failure by the handle.
  SetLastError(existed && (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS) ? ERROR_ALREADY_EXISTS
                                                                                       : ERROR_SUCCESS);
  return handle;
}

// Repeats short and interrupted writes until all is written. On an error, written tells how much
// got out before it; a size of 0 succeeds without a write.
BOOL WriteFile(HANDLE file, const void* data, DWORD size, DWORD* written, void*) {
  auto h = LookupHandleAs<FileHandle>(file);
  if (written) *written = 0;
  if (!h) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  const char* p = static_cast<const char*>(data);
  DWORD done = 0;
  while (done < size) {
    ssize_t n = write(h->fd, p + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      SetLastErrorFromErrno();
      if (written) *written = done;
      return FALSE;
    }
    done += static_cast<DWORD>(n);
  }
  if (written) *written = done;
  return TRUE;
}

// Makes one successful read, so fewer bytes than asked may come back. TRUE with a count of 0 is
// the end of the file.
BOOL ReadFile(HANDLE file, void* data, DWORD size, DWORD* read, void*) {
  auto h = LookupHandleAs<FileHandle>(file);
  if (read) *read = 0;
  if (!h) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  ssize_t n;
  do {
    // The parameter named read hides the function, hence the "::".
    n = ::read(h->fd, data, size);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    SetLastErrorFromErrno();
    return FALSE;
  }
  if (read) *read = static_cast<DWORD>(n);
  return TRUE;
}

DWORD SetFilePointer(HANDLE file, LONG distance, LONG* distanceHigh, DWORD method) {
  auto h = LookupHandleAs<FileHandle>(file);
  if (!h) {
    SetLastError(ERROR_INVALID_HANDLE);
    return INVALID_SET_FILE_POINTER;
  }
  // The low half goes through uint32_t, or a negative value would be sign-extended over the high
  // half: high 1 and low -1 mean 0x1FFFFFFFF. Without distanceHigh the distance is signed, and -10
  // moves back.
  off_t offset = distanceHigh ? (static_cast<off_t>(*distanceHigh) << 32) | static_cast<uint32_t>(distance) : distance;
  int whence = method == FILE_BEGIN ? SEEK_SET : (method == FILE_CURRENT ? SEEK_CUR : SEEK_END);
  off_t r = lseek(h->fd, offset, whence);
  if (r < 0) {
    SetLastErrorFromErrno();
    return INVALID_SET_FILE_POINTER;
  }
  if (distanceHigh) *distanceHigh = static_cast<LONG>(r >> 32);
  // A position whose low half is 0xFFFFFFFF looks like INVALID_SET_FILE_POINTER; the cleared last
  // error tells it from a failure.
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(r & 0xFFFFFFFF);
}

BOOL GetFileSizeEx(HANDLE file, LONGLONG* size) {
  auto h = LookupHandleAs<FileHandle>(file);
  struct stat st;
  if (!h || fstat(h->fd, &st) != 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  *size = st.st_size;
  return TRUE;
}

BOOL FlushFileBuffers(HANDLE file) {
  auto h = LookupHandleAs<FileHandle>(file);
  if (!h) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return fsync(h->fd) == 0 ? TRUE : FALSE;
}

// Tries the spelling as given and searches directories only when that fails, so the usual case
// costs no scan. host receives the last path tried, and st follows symbolic links.
bool files::StatWindowsPath(const std::string& windowsPath, std::string& host, struct stat& st) {
  std::string path = ToUtf8(windowsPath, CP_ACP);
  if (!ExactHostPath(path, host)) return false;
  if (stat(host.c_str(), &st) == 0) return true;
  if (errno == ENOENT || errno == ENOTDIR) {
    // A component may differ in case only.
    if (!MapMissingUtf8ToHost(path, host)) return false;
    if (stat(host.c_str(), &st) == 0) return true;
  }
  // errno is from the stat that failed last, and host is the path it was given.
  SetLastErrorForPath(errno, host);
  return false;
}

DWORD GetFileAttributesA(const char* path) {
  std::string host;
  struct stat st;
  if (!path || !StatWindowsPath(path, host, st)) return INVALID_FILE_ATTRIBUTES;
  DWORD a = S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
  // Read-only is judged by the owner's write bit alone, whoever is asking.
  if (!(st.st_mode & S_IWUSR)) a |= FILE_ATTRIBUTE_READONLY;
  return a;
}

BOOL SetFileAttributesA(const char* path, DWORD attributes) {
  std::string host;
  struct stat st;
  if (!path || !StatWindowsPath(path, host, st)) return FALSE;
  mode_t m = st.st_mode & 07777;
  // Setting read-only clears all three write bits, while clearing it gives back the owner's only:
  // 0664 becomes 0444 and then 0644. Other attributes are ignored.
  m = (attributes & FILE_ATTRIBUTE_READONLY) ? (m & ~(S_IWUSR | S_IWGRP | S_IWOTH)) : (m | S_IWUSR);
  // No chmod when the mode already fits, so a request that changes nothing cannot fail for lack of
  // ownership.
  if (m != (st.st_mode & 07777) && chmod(host.c_str(), m) != 0) {
    SetLastErrorFromErrno();
    return FALSE;
  }
  return TRUE;
}

BOOL DeleteFileA(const char* path) {
  std::string host;
  if (!path || !MapToHost(path, host)) return FALSE;
  struct stat st;
  // lstat, so a link to a directory is not refused here and is removed as a link.
  if (lstat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (unlink(host.c_str()) != 0) {
    SetLastError(errno == ENOENT ? ErrorForMissing(host) : ErrorFromErrno(errno));
    return FALSE;
  }
  return TRUE;
}

// data is untouched when the file cannot be opened, but holds the part read so far when a read
// fails midway.
bool ReadWholeFile(const std::string& windowsPath, std::string& data) {
  std::string host;
  if (!MapToHost(windowsPath, host)) return false;
  int fd = open(host.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    SetLastError(errno == ENOENT ? ErrorForMissing(host) : ErrorFromErrno(errno));
    return false;
  }
  data.clear();
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Before close, which may change errno.
      SetLastErrorFromErrno();
      close(fd);
      return false;
    }
    if (n == 0) break;
    data.append(buf, n);
  }
  close(fd);
  return true;
}

bool WriteWholeFileAtomic(const std::string& windowsPath, const std::string& data) {
  std::string host;
  if (!MapToHost(windowsPath, host)) return false;
  // A new file gets the mode every created file gets (0666 through the
  // umask); a replaced one keeps its own.
  files::Fd fd;
  files::TempFile temp;
  if (!files::CreateTempBeside(host, 0666, "kvxtmp", fd, temp)) {
    // ENOENT here is about the directory meant to hold the temporary file, so it is the path that
    // is missing, not the file.
    SetLastError(errno == ENOENT ? ERROR_PATH_NOT_FOUND : ErrorFromErrno(errno));
    return false;
  }
  struct stat st;
  // Done before the rename, so the target's name does not show the new content with another mode.
  if (stat(host.c_str(), &st) == 0) fchmod(fd.get(), st.st_mode & 07777);
  // The order matters: the data is flushed before the rename, so the target's name is not given to
  // content that has not reached the disk, and the first step that fails skips the rest. close is
  // called here on the released descriptor because it can report a late write error.
  if (!files::WriteAt(fd.get(), 0, data.data(), data.size()) || fsync(fd.get()) != 0 || close(fd.release()) != 0 ||
      rename(temp.path.c_str(), host.c_str()) != 0) {
    SetLastErrorFromErrno();
    return false;
  }
  // Set only once the rename has succeeded; the failing returns above leave it unset.
  temp.keep = true;
  return true;
}

}  // namespace Win
