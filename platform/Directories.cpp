// Directories, drive types, the current directory, full path names and the
// shell's delete operation.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "platform/CodePage.h"
#include "platform/Files.h"
#include "platform/FilesInternal.h"
#include "platform/WinError.h"

namespace Win {

namespace {

// Serves Windows directory calls from POSIX ones: a path is converted to UTF-8 or mapped to a host
// path, the host call is made, and an errno is turned into a Windows error. The BOOL calls report
// failure as FALSE with the last error set, while the delete operation returns its error code
// directly. Deletion runs from the caller's list through wildcard matching to a recursive walk
// relative to open directories. No state is kept here: the current directory is the process's own,
// so a change made through chdir is what later queries and relative names see.
BOOL Fail(DWORD code) {
  SetLastError(code);
  return FALSE;
}

std::string Backslashes(std::string p) {
  for (auto& c : p)
    if (c == '/') c = '\\';
  return p;
}

bool HasWildcards(const std::string& s) { return s.find_first_of("*?") != std::string::npos; }

// Copies a text into a caller's buffer as the Windows calls do: the length
// written, or the size needed (terminator included) when it does not fit.
DWORD CopyOut(const std::string& text, DWORD size, char* buffer) {
  // The size must cover the terminator: for the three characters of "C:\", a size of 3 writes
  // nothing and returns 4, while a size of 4 copies and returns 3.
  if (!buffer || size <= text.size()) return static_cast<DWORD>(text.size() + 1);
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  return static_cast<DWORD>(text.size());
}

// Removes one entry of an open directory with all it holds. Links are
// removed as links; a directory of another file system is not entered.
// 0 or an errno value.
int RemoveEntry(int dirFd, const char* name, dev_t device) {
  struct stat st;
  if (fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  if (!S_ISDIR(st.st_mode)) return unlinkat(dirFd, name, 0) == 0 ? 0 : errno;
  if (st.st_dev != device) return unlinkat(dirFd, name, AT_REMOVEDIR) == 0 ? 0 : errno;
  // Entries can be removed only from a directory we may write and search.
  if ((st.st_mode & S_IRWXU) != S_IRWXU) fchmodat(dirFd, name, (st.st_mode & 07777) | S_IRWXU, 0);
  // O_NOFOLLOW makes the open fail if the name has become a link since the check above, so the
  // walk can't be led out of the tree.
  int fd = openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno;
  DIR* d = fdopendir(fd);
  if (!d) {
    // Saved first because close may change errno. After a successful fdopendir the descriptor
    // belongs to the stream, and closedir closes it.
    int err = errno;
    close(fd);
    return err;
  }
  // The names are collected before anything is removed, since readdir need not give a consistent
  // listing of a directory that changes under it.
  std::vector<std::string> names;
  while (dirent* e = readdir(d))
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
  int err = 0;
  // The first failure ends the walk; entries already removed stay removed, and the directory
  // itself is left.
  for (auto& n : names)
    if ((err = RemoveEntry(fd, n.c_str(), device)) != 0) break;
  closedir(d);
  if (err) return err;
  return unlinkat(dirFd, name, AT_REMOVEDIR) == 0 ? 0 : errno;
}

// Removes a host path (file, link or tree). 0 or a Windows error.
DWORD RemoveHostTree(const std::string& host) {
  struct stat st;
  if (lstat(host.c_str(), &st) != 0) return ErrorFromErrno(errno);
  if (S_ISDIR(st.st_mode) && files::IsRootHostDirectory(host)) return ERROR_ACCESS_DENIED;
  size_t slash = host.find_last_of('/');
  // "/a/b" splits into "/a" and "b"; for "/a" the slash is at 0 and the parent would come out
  // empty, hence the explicit "/".
  std::string parent = slash == 0 ? "/" : host.substr(0, slash), name = host.substr(slash + 1);
  int dirFd = open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) return ErrorFromErrno(errno);
  // The device passed is that of the entry itself, so the top directory passes the device test and
  // only directories below it can differ.
  int err = RemoveEntry(dirFd, name.c_str(), st.st_dev);
  close(dirFd);
  return err ? ErrorFromErrno(err) : ERROR_SUCCESS;
}

bool IsDriveRoot(const std::string& windowsPath) {
  std::string root, rest;
  return files::SplitRoot(windowsPath, root, rest) && (rest.empty() || rest == "\\");
}

DWORD DeleteOne(const std::string& windowsPath) {
  // Separators are changed after the conversion to UTF-8, where a slash or backslash byte is never
  // part of a longer character, as a backslash can be in double-byte code pages.
  std::string p = Backslashes(ToUtf8(windowsPath, CP_ACP));
  while (p.size() > 1 && p.back() == '\\') p.pop_back();
  size_t slash = p.rfind('\\');
  std::string last = slash == std::string::npos ? p : p.substr(slash + 1);
  if (!HasWildcards(last)) {
    std::string host;
    if (!files::MapUtf8ToHost(p, host)) return GetLastError();
    struct stat st;
    if (lstat(host.c_str(), &st) != 0) return files::ErrorForMissing(host);
    return RemoveHostTree(host);
  }
  // The backslash stays on the folder part, so "C:\*.txt" gives "C:\", which the drive root test
  // below accepts. A bare pattern applies to the current directory.
  std::string dirPart = slash == std::string::npos ? files::CurrentDirectoryUtf8() : p.substr(0, slash + 1);
  std::string dir;
  if (!files::MapUtf8ToHost(dirPart, dir)) return GetLastError();
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  struct stat st;
  // The pattern's folder being a link (other than a drive's root), the link
  // goes, never what it points at.
  if (!IsDriveRoot(dirPart) && lstat(dir.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
    return unlink(dir.c_str()) == 0 ? ERROR_SUCCESS : ErrorFromErrno(errno);
  // stat follows links, so a drive root that is itself a link to a directory gets through.
  if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return ERROR_PATH_NOT_FOUND;
  if (files::IsRootHostDirectory(dir)) return ERROR_ACCESS_DENIED;
  std::vector<std::string> names;
  if (!files::ListMatching(dir, last, names)) return GetLastError();
  // Matches are removed one by one up to the first error, with directories removed along with
  // their contents.
  for (auto& n : names)
    if (DWORD e = RemoveHostTree(files::JoinHost(dir, n))) return e;
  return ERROR_SUCCESS;
}

}  // namespace

BOOL CreateDirectoryA(const char* path, SECURITY_ATTRIBUTES*) {
  std::string host;
  if (!path) return Fail(ERROR_INVALID_PARAMETER);
  if (!MapToHost(path, host)) return FALSE;
  if (mkdir(host.c_str(), 0777) == 0) return TRUE;
  int err = errno;
  if (err == EEXIST) return Fail(ERROR_ALREADY_EXISTS);
  // mkdir doesn't create missing parents, so these errors mean that the path leading to the new
  // directory is absent or passes through something that isn't a directory.
  if (err == ENOENT || err == ENOTDIR) return Fail(ERROR_PATH_NOT_FOUND);
  return Fail(ErrorFromErrno(err));
}

BOOL RemoveDirectoryA(const char* path) {
  std::string host;
  if (!path) return Fail(ERROR_INVALID_PARAMETER);
  if (!MapToHost(path, host)) return FALSE;
  struct stat lst, st;
  if (lstat(host.c_str(), &lst) != 0) return Fail(files::ErrorForMissing(host));
  if (S_ISLNK(lst.st_mode)) {
    // A link counts as a directory only if it leads to one; then just the link is removed and its
    // target stays. A dangling link is refused.
    if (stat(host.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return Fail(ERROR_DIRECTORY);
    return unlink(host.c_str()) == 0 ? TRUE : Fail(ErrorFromErrno(errno));
  }
  if (!S_ISDIR(lst.st_mode)) return Fail(ERROR_DIRECTORY);
  if (files::IsRootHostDirectory(host)) return Fail(ERROR_ACCESS_DENIED);
  if (rmdir(host.c_str()) == 0) return TRUE;
  // POSIX lets rmdir report a directory that still has entries with either errno value.
  return Fail(errno == ENOTEMPTY || errno == EEXIST ? ERROR_DIR_NOT_EMPTY : ErrorFromErrno(errno));
}

UINT GetDriveTypeA(const char* rootPath) {
  std::string p = rootPath ? Backslashes(ToUtf8(rootPath, CP_ACP)) : files::CurrentDirectoryUtf8();
  std::string root, rest;
  if (!files::SplitRoot(p, root, rest)) return DRIVE_NO_ROOT_DIR;
  // With no path given, only the drive of the current directory matters: in "C:\Temp" the answer
  // is for C:, whereas "C:\Temp" passed by the caller is not a root and is refused below.
  if (!rootPath) rest.clear();
  if (!rest.empty() && rest != "\\") return DRIVE_NO_ROOT_DIR;
  files::RootInfo info;
  return files::FindMappedRoot(root, info) ? info.type : DRIVE_NO_ROOT_DIR;
}

DWORD GetCurrentDirectoryA(DWORD size, char* buffer) {
  char cwd[PATH_MAX];
  if (!getcwd(cwd, sizeof cwd)) {
    SetLastErrorFromErrno();
    return 0;
  }
  return CopyOut(HostToWindows(cwd), size, buffer);
}

BOOL SetCurrentDirectoryA(const char* path) {
  std::string host;
  if (!path) return Fail(ERROR_INVALID_PARAMETER);
  if (!MapToHost(path, host)) return FALSE;
  struct stat st;
  // stat follows links, so a link to a directory is accepted as the new current directory.
  if (stat(host.c_str(), &st) != 0) return Fail(files::ErrorForMissing(host));
  if (!S_ISDIR(st.st_mode)) return Fail(ERROR_DIRECTORY);
  return chdir(host.c_str()) == 0 ? TRUE : Fail(ErrorFromErrno(errno));
}

DWORD GetFullPathNameA(const char* path, DWORD size, char* buffer, char** filePart) {
  if (filePart) *filePart = nullptr;
  if (!path || !*path) {
    SetLastError(ERROR_INVALID_NAME);
    return 0;
  }
  std::string p = Backslashes(ToUtf8(path, CP_ACP)), root, rest;
  if (!files::SplitRoot(p, root, rest)) {
    std::string cwd = files::CurrentDirectoryUtf8(), cwdRest;
    files::SplitRoot(cwd, root, cwdRest);
    // A leading backslash takes only the drive from the current directory; other names are
    // appended to it. In "C:\Data", "\a.txt" stays as it is and "a.txt" becomes "\Data\a.txt".
    rest = p[0] == '\\' ? p : cwdRest + "\\" + p;
  }
  std::vector<std::string> parts;
  // Noted before the split, because the joining loop puts separators only between components and
  // the final one has to be added back.
  bool trailing = !rest.empty() && rest.back() == '\\';
  files::SplitComponents(rest, parts, false);
  std::string full = root + "\\";
  for (size_t k = 0; k < parts.size(); ++k) full += parts[k] + (k + 1 < parts.size() ? "\\" : "");
  if (trailing && !parts.empty()) full += "\\";
  std::string out = FromUtf8(full, CP_ACP);
  DWORD r = CopyOut(out, size, buffer);
  // A result below size means the text was copied, since a buffer that is too small yields a value
  // above size. A path that is a bare root or ends in a backslash has no file part, so the pointer
  // stays null.
  if (r < size && buffer && filePart && !parts.empty() && !trailing) {
    const char* last = buffer;
    // Stepping by whole characters keeps the second byte of a double-byte character from being
    // taken for a backslash. For "C:\Data\a.txt" the pointer ends at offset 8, on "a.txt".
    for (const char* q = buffer; *q; q = CharNextExA(CP_ACP, q))
      if (*q == '\\') last = q + 1;
    *filePart = const_cast<char*>(last);
  }
  return r;
}

int SHFileOperationA(SHFILEOPSTRUCTA* op) {
  if (!op || !op->pFrom) return ERROR_INVALID_PARAMETER;
  op->fAnyOperationsAborted = FALSE;
  if (op->wFunc != FO_DELETE) return ERROR_INVALID_FUNCTION;
  // pFrom holds names one after another, each with its own terminator, and an empty name ends the
  // list, so it needs two zero bytes at its end. The first failure stops the loop and leaves later
  // names untouched.
  for (const char* name = op->pFrom; *name; name += std::strlen(name) + 1)
    if (DWORD e = DeleteOne(name)) return static_cast<int>(e);
  return 0;
}

}  // namespace Win
