// CopyFileExA and MoveFileExA. A copy is written to a temporary file beside
// its target and renamed over the target only when it is complete.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/CodePage.h"
#include "platform/Files.h"
#include "platform/FilesInternal.h"
#include "platform/WinError.h"

namespace Win {

namespace files {

constexpr size_t kChunk = 1 << 20;

void Fd::reset() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

TempFile::~TempFile() {
  if (!path.empty() && !keep) unlink(path.c_str());
}

bool CreateTempBeside(const std::string& target, mode_t mode, const char* tag, Fd& out, TempFile& temp) {
  static std::atomic<unsigned> counter{0};
  static const int pid = static_cast<int>(getpid());
  size_t slash = target.find_last_of('/');
  std::string dir = slash == 0 ? "/" : target.substr(0, slash);
  std::string name = target.substr(slash + 1);
  for (int attempt = 0;; ++attempt) {
    char suffix[64];
    std::snprintf(suffix, sizeof suffix, ".%s-%d-%u", tag, pid, counter++);
    std::string t = JoinHost(dir, "." + name.substr(0, 180) + suffix);
    int fd = open(t.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0) {
      out = Fd(fd);
      temp.path = t;
      temp.keep = false;
      return true;
    }
    if (errno != EEXIST || attempt > 100) return false;
  }
}

ssize_t CopyChunk(int in, int out, bool& kernelCopy, std::vector<char>& buffer) {
  if (kernelCopy) {
    ssize_t n = copy_file_range(in, nullptr, out, nullptr, kChunk, 0);
    if (n >= 0) return n;
    if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP && errno != EBADF) return -1;
    kernelCopy = false;
  }
  if (buffer.empty()) buffer.resize(kChunk);
  ssize_t n;
  do {
    n = read(in, buffer.data(), buffer.size());
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return n;
  for (ssize_t done = 0; done < n;) {
    ssize_t w = write(out, buffer.data() + done, n - done);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) return -1;
    done += w;
  }
  return n;
}

}  // namespace files

namespace {

using files::CopyChunk;
using files::Fd;

std::string ParentOf(const std::string& host) {
  size_t s = host.find_last_of('/');
  return s == 0 ? "/" : host.substr(0, s);
}

LARGE_INTEGER Large(uint64_t v) {
  LARGE_INTEGER l;
  l.QuadPart = static_cast<LONGLONG>(v);
  return l;
}

BOOL Fail(DWORD code) {
  SetLastError(code);
  return FALSE;
}

BOOL FailErrno(int err, const std::string& host) {
  files::SetLastErrorForPath(err, host);
  return FALSE;
}

}  // namespace

BOOL CopyFileA(const char* existing, const char* target, BOOL failIfExists) {
  return CopyFileExA(existing, target, nullptr, nullptr, nullptr,
                     failIfExists ? DWORD(COPY_FILE_FAIL_IF_EXISTS) : DWORD(0));
}

BOOL MoveFileExA(const char* existing, const char* target, DWORD flags) {
  std::string from, to;
  if (!existing) return Fail(ERROR_INVALID_PARAMETER);
  if (!MapToHost(existing, from)) return FALSE;
  struct stat src;
  if (lstat(from.c_str(), &src) != 0) return FailErrno(errno, from);
  if (!target) {
    if (S_ISDIR(src.st_mode)) return Fail(ERROR_ACCESS_DENIED);
    return unlink(from.c_str()) == 0 ? TRUE : FailErrno(errno, from);
  }
  if (!MapToHost(target, to)) return FALSE;
  struct stat dst;
  bool exists = lstat(to.c_str(), &dst) == 0;
  bool same = exists && dst.st_dev == src.st_dev && dst.st_ino == src.st_ino;
  if (exists && !same) {
    if (!(flags & MOVEFILE_REPLACE_EXISTING) || S_ISDIR(dst.st_mode) || S_ISDIR(src.st_mode))
      return Fail(ERROR_ALREADY_EXISTS);
  }
  if (rename(from.c_str(), to.c_str()) == 0) return TRUE;
  if (errno != EXDEV) return FailErrno(errno, to);
  if (!(flags & MOVEFILE_COPY_ALLOWED) || S_ISDIR(src.st_mode)) return Fail(ERROR_NOT_SAME_DEVICE);
  if (!CopyFileExA(existing, target, nullptr, nullptr, nullptr, 0)) return FALSE;
  if (unlink(from.c_str()) != 0) return FailErrno(errno, from);
  return TRUE;
}

}  // namespace Win

extern "C" Win::BOOL CopyFileExA(const char* existing, const char* target, Win::LPPROGRESS_ROUTINE progress, void* data,
                                 Win::BOOL* cancel, Win::DWORD flags) {
  using namespace Win;
  if (!existing || !target) return Fail(ERROR_INVALID_PARAMETER);
  std::string from8 = ToUtf8(existing, CP_ACP), to8 = ToUtf8(target, CP_ACP), from, to;
  // The names as given first; mapped without regard to case when one is missing.
  if (!files::ExactHostPath(from8, from)) return FALSE;
  Fd in(open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0 && (errno == ENOENT || errno == ENOTDIR)) {
    if (!files::MapMissingUtf8ToHost(from8, from)) return FALSE;
    in = Fd(open(from.c_str(), O_RDONLY | O_CLOEXEC));
  }
  if (in.get() < 0) return FailErrno(errno, from);
  struct stat src;
  if (fstat(in.get(), &src) != 0) return FailErrno(errno, from);
  if (S_ISDIR(src.st_mode)) return Fail(ERROR_ACCESS_DENIED);

  if (!files::ExactHostPath(to8, to)) return FALSE;
  struct stat dst;
  bool exists = stat(to.c_str(), &dst) == 0;
  if (!exists) {
    if (errno != ENOENT && errno != ENOTDIR) return FailErrno(errno, to);
    std::string exact = to;
    if (!files::MapMissingUtf8ToHost(to8, to)) return FALSE;
    exists = to != exact && stat(to.c_str(), &dst) == 0;
  }
  if (exists) {
    // The same file under another name (or case): copying would only
    // destroy it, so it is refused as Windows refuses it.
    if (dst.st_dev == src.st_dev && dst.st_ino == src.st_ino) return Fail(ERROR_SHARING_VIOLATION);
    if (S_ISDIR(dst.st_mode)) return Fail(ERROR_ACCESS_DENIED);
    if (flags & COPY_FILE_FAIL_IF_EXISTS) return Fail(ERROR_FILE_EXISTS);
    if (!(dst.st_mode & S_IWUSR)) return Fail(ERROR_ACCESS_DENIED);
  }

  // Files are created with the source's permissions (as cp does, through
  // the umask). A new target is written under its own name and removed when
  // the copy fails; an existing one is replaced by a complete temporary file.
  std::string dir = ParentOf(to);
  files::TempFile temp;
  files::Fd out;
  bool inPlace = !exists;
  if (inPlace) {
    int fd = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, src.st_mode & 0777);
    if (fd >= 0) {
      out = files::Fd(fd);
      temp.path = to;
    } else if (errno == EEXIST && !(flags & COPY_FILE_FAIL_IF_EXISTS)) {
      inPlace = false;  // it appeared meanwhile
    } else {
      if (errno == EEXIST) return Fail(ERROR_FILE_EXISTS);
      return errno == ENOENT || errno == ENOTDIR ? Fail(ERROR_PATH_NOT_FOUND) : FailErrno(errno, dir);
    }
  }
  if (!inPlace) {
    if (!files::CreateTempBeside(to, src.st_mode & 0777, "kvxcopy", out, temp))
      return errno == ENOENT || errno == ENOTDIR ? Fail(ERROR_PATH_NOT_FOUND) : FailErrno(errno, dir);
  }

  uint64_t total = static_cast<uint64_t>(src.st_size), done = 0;
  bool quiet = progress == nullptr;
  auto report = [&](DWORD reason) -> bool {
    if (quiet) return true;
    DWORD r = progress(Large(total), Large(done), Large(total), Large(done), 1, reason, nullptr, nullptr, data);
    if (r == PROGRESS_QUIET) quiet = true;
    return r != PROGRESS_CANCEL && r != PROGRESS_STOP;
  };
  auto cancelled = [&] { return cancel && *cancel; };
  if (cancelled() || !report(CALLBACK_STREAM_SWITCH)) return Fail(ERROR_REQUEST_ABORTED);
  bool kernelCopy = true;
  std::vector<char> buffer;
  for (;;) {
    if (cancelled()) return Fail(ERROR_REQUEST_ABORTED);
    ssize_t n = CopyChunk(in.get(), out.get(), kernelCopy, buffer);
    if (n < 0) return FailErrno(errno, to);
    if (n == 0) break;
    done += static_cast<uint64_t>(n);
    if (!report(CALLBACK_CHUNK_FINISHED)) return Fail(ERROR_REQUEST_ABORTED);
  }
  // Windows keeps the last-write time of the source.
  struct timespec times[2] = {src.st_atim, src.st_mtim};
  futimens(out.get(), times);
  if (close(out.release()) != 0) return FailErrno(errno, to);
  if (inPlace) {
    temp.keep = true;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
  }
  if (flags & COPY_FILE_FAIL_IF_EXISTS) {
    // Never replaces a file that appeared meanwhile.
    int r = renameat2(AT_FDCWD, temp.path.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
    temp.keep = r == 0;
    // Without that flag: a second name, and the temporary one goes.
    if (r != 0 && errno == EINVAL) r = link(temp.path.c_str(), to.c_str());
    if (r != 0) return errno == EEXIST ? Fail(ERROR_FILE_EXISTS) : FailErrno(errno, to);
  } else {
    if (rename(temp.path.c_str(), to.c_str()) != 0) return FailErrno(errno, to);
    temp.keep = true;
  }
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}
