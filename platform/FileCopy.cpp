// CopyFileExA and MoveFileExA. A copy that replaces a file is written to a
// temporary file beside it, flushed to the disk and renamed over it only when
// it is complete; a new file is written under its own name and removed when
// the copy fails.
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

std::string ParentOf(const std::string& host) {
  size_t s = host.find_last_of('/');
  return s == 0 ? "/" : host.substr(0, s);
}

void Fd::reset() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

TempFile::~TempFile() {
  if (!path.empty() && !keep) unlink(path.c_str());
}

namespace {

// Makes a new hidden name beside `target` with `make` (which fails with
// EEXIST when the name is taken) and hands it to `temp`.
template <typename Make>
bool MakeBeside(const std::string& target, const char* tag, TempFile& temp, Make make) {
  static std::atomic<unsigned> counter{0};
  static const int pid = static_cast<int>(getpid());
  std::string dir = ParentOf(target);
  std::string name = target.substr(target.find_last_of('/') + 1);
  for (int attempt = 0;; ++attempt) {
    char suffix[64];
    std::snprintf(suffix, sizeof suffix, ".%s-%d-%u", tag, pid, counter++);
    std::string t = JoinHost(dir, "." + name.substr(0, 180) + suffix);
    if (make(t)) {
      temp.path = t;
      temp.keep = false;
      return true;
    }
    if (errno != EEXIST || attempt > 100) return false;
  }
}

}  // namespace

bool CreateTempBeside(const std::string& target, mode_t mode, const char* tag, Fd& out, TempFile& temp) {
  return MakeBeside(target, tag, temp, [&](const std::string& t) {
    int fd = open(t.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) return false;
    out = Fd(fd);
    return true;
  });
}

namespace {

bool CopyAs(const std::string& target, const std::string& name) {
  Fd in(open(target.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st;
  if (in.get() < 0 || fstat(in.get(), &st) != 0) return false;
  Fd out(open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 0777));
  if (out.get() < 0) return false;
  bool kernelCopy = true;
  std::vector<char> buffer;
  ssize_t n;
  while ((n = CopyChunk(in.get(), out.get(), kernelCopy, buffer)) > 0) {
  }
  if (n == 0 && fchmod(out.get(), st.st_mode & 07777) == 0 && SyncAndClose(out)) return true;
  int err = errno;
  unlink(name.c_str());
  errno = err;
  return false;
}

}  // namespace

bool SecondName(const std::string& target, const std::string& name) {
  if (link(target.c_str(), name.c_str()) == 0) return true;
  // File systems without hard links (FAT, some network shares) refuse them so.
  if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS && errno != EMLINK) return false;
  return CopyAs(target, name);
}

bool SecondNameBeside(const std::string& target, const char* tag, TempFile& kept) {
  return MakeBeside(target, tag, kept, [&](const std::string& t) { return SecondName(target, t); });
}

bool SyncAndClose(Fd& fd) {
  int f = fd.release();
  if (fsync(f) != 0) {
    int err = errno;
    close(f);
    errno = err;
    return false;
  }
  return close(f) == 0;
}

namespace {

template <typename Io, typename Byte>
bool AllAt(Io io, int fd, uint64_t at, Byte* p, size_t size) {
  while (size > 0) {
    ssize_t n = io(fd, p, size, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    at += static_cast<uint64_t>(n);
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

bool ReadAt(int fd, uint64_t at, void* data, size_t size) {
  return AllAt(pread, fd, at, static_cast<uint8_t*>(data), size);
}
bool WriteAt(int fd, uint64_t at, const void* data, size_t size) {
  return AllAt(pwrite, fd, at, static_cast<const uint8_t*>(data), size);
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
using files::ParentOf;
using files::TempFile;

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

// The steps of CopyFileExA ------------------------------------------------------

// One copy under way. The file being written goes (temp) unless committed,
// after its descriptor (out) is closed.
struct CopyJob {
  std::string from, to;  // host paths
  Fd in;
  struct stat src {};
  bool targetExists = false;
  bool inPlace = false;  // a new target, written under its own name
  TempFile temp;
  Fd out;
};

// The names as given first; mapped without regard to case when one is missing.
BOOL OpenSource(const std::string& from8, CopyJob& job) {
  if (!files::ExactHostPath(from8, job.from)) return FALSE;
  job.in = Fd(open(job.from.c_str(), O_RDONLY | O_CLOEXEC));
  if (job.in.get() < 0 && (errno == ENOENT || errno == ENOTDIR)) {
    if (!files::MapMissingUtf8ToHost(from8, job.from)) return FALSE;
    job.in = Fd(open(job.from.c_str(), O_RDONLY | O_CLOEXEC));
  }
  if (job.in.get() < 0) return FailErrno(errno, job.from);
  if (fstat(job.in.get(), &job.src) != 0) return FailErrno(errno, job.from);
  if (S_ISDIR(job.src.st_mode)) return Fail(ERROR_ACCESS_DENIED);
  return TRUE;
}

BOOL CheckTarget(const std::string& to8, DWORD flags, CopyJob& job) {
  if (!files::ExactHostPath(to8, job.to)) return FALSE;
  struct stat dst;
  job.targetExists = stat(job.to.c_str(), &dst) == 0;
  if (!job.targetExists) {
    if (errno != ENOENT && errno != ENOTDIR) return FailErrno(errno, job.to);
    std::string exact = job.to;
    if (!files::MapMissingInExactParent(exact, job.to) && !files::MapMissingUtf8ToHost(to8, job.to)) return FALSE;
    job.targetExists = job.to != exact && stat(job.to.c_str(), &dst) == 0;
  }
  if (!job.targetExists) return TRUE;
  // The same file under another name (or case): copying would only destroy
  // it, so it is refused as Windows refuses it.
  if (dst.st_dev == job.src.st_dev && dst.st_ino == job.src.st_ino) return Fail(ERROR_SHARING_VIOLATION);
  if (S_ISDIR(dst.st_mode)) return Fail(ERROR_ACCESS_DENIED);
  if (flags & COPY_FILE_FAIL_IF_EXISTS) return Fail(ERROR_FILE_EXISTS);
  if (!(dst.st_mode & S_IWUSR)) return Fail(ERROR_ACCESS_DENIED);
  return TRUE;
}

BOOL FailCreating(int err, const std::string& dir) {
  return err == ENOENT || err == ENOTDIR ? Fail(ERROR_PATH_NOT_FOUND) : FailErrno(err, dir);
}

// A hidden file beside the target, of a name no other copy uses.
mode_t TargetMode(DWORD flags, const CopyJob& job) {
  mode_t mode = job.src.st_mode & 0777;
  return (flags & KVX_COPY_FILE_WRITABLE) ? mode | S_IWUSR : mode;
}

BOOL CreateTemporary(const std::string& dir, DWORD flags, CopyJob& job) {
  if (!files::CreateTempBeside(job.to, TargetMode(flags, job), "kvxcopy", job.out, job.temp))
    return FailCreating(errno, dir);
  return TRUE;
}

// Files are created with the source's permissions (as cp does, through the
// umask). A new target is written under its own name and removed when the
// copy fails; an existing one is replaced by a complete temporary file.
BOOL CreateTarget(DWORD flags, CopyJob& job) {
  std::string dir = ParentOf(job.to);
  job.inPlace = !job.targetExists;
  if (job.inPlace) {
    int fd = open(job.to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, TargetMode(flags, job));
    if (fd >= 0) {
      job.out = Fd(fd);
      job.temp.path = job.to;
      return TRUE;
    }
    if (errno == EEXIST && (flags & COPY_FILE_FAIL_IF_EXISTS)) return Fail(ERROR_FILE_EXISTS);
    if (errno != EEXIST) return FailCreating(errno, dir);
    job.inPlace = false;  // it appeared meanwhile
  }
  return CreateTemporary(dir, flags, job);
}

// The bytes, with the progress routine called before the first chunk and
// after each; the target keeps the source's last-write time, as on Windows.
BOOL CopyContent(CopyJob& job, LPPROGRESS_ROUTINE progress, void* data, BOOL* cancel) {
  uint64_t total = static_cast<uint64_t>(job.src.st_size), done = 0;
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
    ssize_t n = CopyChunk(job.in.get(), job.out.get(), kernelCopy, buffer);
    if (n < 0) return FailErrno(errno, job.to);
    if (n == 0) break;
    done += static_cast<uint64_t>(n);
    if (!report(CALLBACK_CHUNK_FINISHED)) return Fail(ERROR_REQUEST_ABORTED);
  }
  struct timespec times[2] = {job.src.st_atim, job.src.st_mtim};
  futimens(job.out.get(), times);
  // A file that replaces another is on the disk before it does.
  bool closed = job.inPlace ? close(job.out.release()) == 0 : files::SyncAndClose(job.out);
  if (!closed) return FailErrno(errno, job.to);
  return TRUE;
}

// Puts the complete file in place of the target.
BOOL CommitTarget(DWORD flags, CopyJob& job) {
  if (job.inPlace) {
    job.temp.keep = true;
    return TRUE;
  }
  if (flags & COPY_FILE_FAIL_IF_EXISTS) {
    // Never replaces a file that appeared meanwhile.
    int r = renameat2(AT_FDCWD, job.temp.path.c_str(), AT_FDCWD, job.to.c_str(), RENAME_NOREPLACE);
    job.temp.keep = r == 0;
    // Without that flag: a second name, and the temporary one goes.
    if (r != 0 && errno == EINVAL) r = link(job.temp.path.c_str(), job.to.c_str());
    if (r != 0) return errno == EEXIST ? Fail(ERROR_FILE_EXISTS) : FailErrno(errno, job.to);
    return TRUE;
  }
  if (rename(job.temp.path.c_str(), job.to.c_str()) != 0) return FailErrno(errno, job.to);
  job.temp.keep = true;
  return TRUE;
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
  CopyJob job;
  if (!OpenSource(ToUtf8(existing, CP_ACP), job) || !CheckTarget(ToUtf8(target, CP_ACP), flags, job) ||
      !CreateTarget(flags, job) || !CopyContent(job, progress, data, cancel) || !CommitTarget(flags, job))
    return FALSE;
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}
