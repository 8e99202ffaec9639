// What the file calls of the layer share: the drive map in UTF-8 form and
// the mapping of host errors to Windows codes. Not for use outside platform/.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/WinTypes.h"

namespace Win::files {

struct RootInfo {
  std::string name;  // "Z:" or "\\server\share" (UTF-8)
  std::string host;  // host directory, without trailing '/' (except "/")
  UINT type = 0;
};

// MapToHost for a Windows-form path held in UTF-8.
bool MapUtf8ToHost(const std::string& path, std::string& hostPath);
// The same, for a caller that found the path missing as given.
bool MapMissingUtf8ToHost(const std::string& path, std::string& hostPath);
// The last component of a host path made of the names as given, looked up
// without regard to case in its parent; false when that parent is missing.
bool MapMissingInExactParent(const std::string& exactHost, std::string& hostPath);
// The entry of a host directory whose name folds like `name`: `name` itself
// when it is there, else the smallest such name, else "". dirStat is the
// directory's stat().
std::string FindNameIgnoringCase(const std::string& dir, const struct stat& dirStat, const std::string& name);
// The host path with every component as given; only the root is checked.
// It is what MapUtf8ToHost gives when the path exists as given, so a call
// may try it first and map only when a component is missing.
bool ExactHostPath(const std::string& path, std::string& hostPath);
// stat() of a Windows-form path (ANSI code page), trying the exact host path
// first; false with the last error set.
bool StatWindowsPath(const std::string& windowsPath, std::string& hostPath, struct stat& st);
// HostToWindows giving UTF-8.
std::string HostToWindowsUtf8(const std::string& hostPath);
// The current directory in Windows form (UTF-8).
std::string CurrentDirectoryUtf8();

// Splits a Windows path (UTF-8, '\' separators) into its root ("X:" or
// "\\server\share") and the rest. False for a relative path.
bool SplitRoot(const std::string& path, std::string& root, std::string& rest);
// The components of the text after a root ('\' separators), empty ones and
// "." left out, ".." taking the one before it (never above the root). As
// file names: trailing dots and blanks dropped, and device names and
// characters Windows refuses fail (ERROR_INVALID_NAME).
bool SplitComponents(const std::string& rest, std::vector<std::string>& parts, bool asFileNames);
// The mapped root of that name; false when it is not mapped.
bool FindMappedRoot(const std::string& rootName, RootInfo& root);
// Is this host directory "/" or the directory of a mapped root.
bool IsRootHostDirectory(const std::string& hostPath);

// The error of a name that does not exist: ERROR_FILE_NOT_FOUND when its
// directory exists, else ERROR_PATH_NOT_FOUND.
DWORD ErrorForMissing(const std::string& hostPath);
// Sets the last error for a failed call on a host path.
void SetLastErrorForPath(int err, const std::string& hostPath);

// The names (UTF-8) of a host directory's entries that match a pattern
// (UTF-8) by Windows' wildcard rules, "." and ".." left out. False with the
// last error when the directory cannot be read.
bool ListMatching(const std::string& hostDir, const std::string& pattern, std::vector<std::string>& names);

std::string JoinHost(const std::string& dir, const std::string& name);
// Case-insensitive equality of two UTF-8 names (the layer's one fold).
bool SameNameIgnoringCase(const std::string& a, const std::string& b);

// Files written under a temporary name ----------------------------------

// Owns a file descriptor.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = other.release();
    }
    return *this;
  }
  int get() const { return fd_; }
  int release() {
    int f = fd_;
    fd_ = -1;
    return f;
  }
  void reset();

 private:
  int fd_;
};

// Removes the file at `path` unless it was kept.
struct TempFile {
  std::string path;
  bool keep = false;
  TempFile() = default;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile();
};

// Creates a new file beside the host path `target` under a hidden name of
// its own ("." + name + "." + tag + a number), open for writing. False with
// errno set.
bool CreateTempBeside(const std::string& target, mode_t mode, const char* tag, Fd& out, TempFile& temp);
// Gives the existing file `target` the second name `name` (a new name): a
// hard link, or a flushed copy with its permissions where the file system
// has no links. Its bytes then stay reachable whatever happens to its own
// name. False with errno set.
bool SecondName(const std::string& target, const std::string& name);
// The same under a hidden name beside it (named as above) that goes with
// `kept` unless kept.
bool SecondNameBeside(const std::string& target, const char* tag, TempFile& kept);
// Flushes the file's data to the disk and closes it; false with errno set
// (the descriptor is closed in every case). A file system that allocates
// late reports a full disk here rather than at the write.
bool SyncAndClose(Fd& fd);

// Reads or writes all `size` bytes at the file offset `at` (retrying short
// transfers and EINTR); false on failure or at the end of the file.
bool ReadAt(int fd, uint64_t at, void* data, size_t size);
bool WriteAt(int fd, uint64_t at, const void* data, size_t size);

// Copies up to 1 MiB from `in` to `out` at their file offsets: in the kernel
// where it can, else through `buffer`. Returns the bytes copied, 0 at the end
// of `in`, -1 with errno.
ssize_t CopyChunk(int in, int out, bool& kernelCopy, std::vector<char>& buffer);

}  // namespace Win::files
