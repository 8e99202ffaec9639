/*
 * LoadProfile compares the file's current stamp with the kept entries and returns the parsed text
 * without opening the file when an entry matches and was not racy. Otherwise it reads the file
 * again and uses a hash of the bytes to decide whether the old parse can be reused. The mutex
 * guards only the list; reading and parsing run outside it, so several threads may load the same
 * file at once. Texts are shared and constant, so evicting an entry does not disturb a caller
 * still using it.
 */
#include "platform/ProfileCache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <functional>
#include <list>
#include <mutex>

#include "platform/FilesInternal.h"
#include "platform/WinError.h"

namespace Win::profile {

namespace {

constexpr size_t kCacheFiles = 8;
// Counts file bytes, not the memory of the parsed text.
constexpr size_t kCacheBytes = size_t{32} << 20;
// Longer than the tick of the kernel's coarse clock, which file times use.
constexpr long kRacyWindowNs = 20'000'000;

struct Stamp {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = -1;
  timespec mtime{}, ctime{};
};

bool SameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }
bool SameFile(const Stamp& a, const Stamp& b) { return a.dev == b.dev && a.ino == b.ino; }
// The ctime is compared as well because a program can set the mtime back to an old value.
bool SameState(const Stamp& a, const Stamp& b) {
  return SameFile(a, b) && a.size == b.size && SameTime(a.mtime, b.mtime) && SameTime(a.ctime, b.ctime);
}

Stamp StampOf(const struct stat& st) { return Stamp{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim}; }

timespec Now() {
  timespec t{};
  clock_gettime(CLOCK_REALTIME, &t);
  return t;
}

// Could the file change again and keep these times: was it changed within
// the window before `readStart`.
bool IsRacy(const Stamp& s, const timespec& readStart) {
  const timespec& m = SameTime(s.mtime, s.ctime) || s.mtime.tv_sec > s.ctime.tv_sec ? s.mtime : s.ctime;
  // A change 5 ms before the read gives 5,000,000, below the window, and is racy; 30 ms is not. A
  // file time in the future gives a negative difference and counts as racy too.
  long long diff =
      (static_cast<long long>(readStart.tv_sec) - m.tv_sec) * 1'000'000'000LL + (readStart.tv_nsec - m.tv_nsec);
  return diff < kRacyWindowNs;
}

// The racy flag is fixed when the file is read; only a later read, which stores a new entry, can
// clear it.
struct Cached {
  Stamp stamp;
  bool racy = false;
  size_t hash = 0;
  std::shared_ptr<const ProfileText> text;
};

std::mutex cacheLock;
std::list<Cached> cache;  // most recently used first

DWORD ErrorOfOpen(int err, const std::string& hostPath) {
  return err == ENOENT || err == ENOTDIR ? files::ErrorForMissing(hostPath) : ErrorFromErrno(err);
}

DWORD ReadOpenFile(int fd, const struct stat& st, std::string& bytes) {
  // A directory can be opened for reading, so it has to be refused here.
  if (S_ISDIR(st.st_mode)) return ERROR_ACCESS_DENIED;
  if (static_cast<size_t>(st.st_size) > kMaxProfileSize) return ERROR_FILE_TOO_LARGE;
  bytes.clear();
  bytes.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return ErrorFromErrno(errno);
    if (n == 0) return ERROR_SUCCESS;
    // Checked again while reading, since the file can grow after its size was taken.
    if (bytes.size() + static_cast<size_t>(n) > kMaxProfileSize) return ERROR_FILE_TOO_LARGE;
    bytes.append(buf, static_cast<size_t>(n));
  }
}

// Reads a file with the stamp it had when opened.
DWORD ReadWithStamp(const std::string& hostPath, std::string& bytes, Stamp& stamp) {
  int fd = ::open(hostPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return ErrorOfOpen(errno, hostPath);
  struct stat st;
  // The stamp comes from the open descriptor, so it belongs to the file being read even if the
  // path is renamed over. It is taken before the bytes, so a change during the read shows up as a
  // newer state later.
  DWORD error = ::fstat(fd, &st) == 0 ? ReadOpenFile(fd, st, bytes) : ErrorFromErrno(errno);
  ::close(fd);
  stamp = StampOf(st);
  return error;
}

size_t HashOf(const std::string& bytes) { return std::hash<std::string_view>()(bytes); }

void Remember(Cached entry) {
  std::lock_guard<std::mutex> g(cacheLock);
  // Keeps at most one entry per file, whatever state the old one was in.
  cache.remove_if([&](const Cached& c) { return SameFile(c.stamp, entry.stamp); });
  cache.push_front(std::move(entry));
  size_t bytes = 0, count = 0;
  // Walks from newest to oldest and never drops the first. Dropped sizes stay in the sum, so
  // everything older goes as well: with three files of 16 MiB the sums are 16, 32 and 48, and only
  // the third is erased.
  for (auto it = cache.begin(); it != cache.end();) {
    bytes += static_cast<size_t>(it->stamp.size);
    if (++count > kCacheFiles || (count > 1 && bytes > kCacheBytes))
      it = cache.erase(it);
    else
      ++it;
  }
}

}  // namespace

DWORD ReadProfileBytes(const std::string& hostPath, std::string& bytes) {
  Stamp stamp;
  return ReadWithStamp(hostPath, bytes, stamp);
}

std::shared_ptr<const ProfileText> LoadProfile(const std::string& hostPath, DWORD& error) {
  struct stat st;
  if (::stat(hostPath.c_str(), &st) != 0) {
    error = ErrorOfOpen(errno, hostPath);
    return nullptr;
  }
  Stamp now = StampOf(st);
  Cached found;
  {
    std::lock_guard<std::mutex> g(cacheLock);
    for (auto it = cache.begin(); it != cache.end(); ++it) {
      if (!SameState(it->stamp, now)) continue;
      if (!it->racy) {
        // Moves the node without copying it, so the iterator stays valid for the return below.
        cache.splice(cache.begin(), cache, it);
        error = ERROR_SUCCESS;
        return it->text;
      }
      // Copied because another thread may erase the entry once the lock is released.
      found = *it;
      break;
    }
  }
  // Taken before the file is opened, so a slow read cannot make a recent change look old.
  timespec readStart = Now();
  std::string bytes;
  Stamp stamp;
  error = ReadWithStamp(hostPath, bytes, stamp);
  if (error != ERROR_SUCCESS) return nullptr;
  size_t hash = HashOf(bytes);
  std::shared_ptr<const ProfileText> text;
  // The stamp is compared again because the file may have changed between the stat and the open.
  if (found.text && SameState(found.stamp, stamp) && found.hash == hash)
    text = found.text;
  else
    text = std::make_shared<const ProfileText>(ProfileText::Parse(bytes));
  if (bytes.size() <= kCacheBytes) Remember(Cached{stamp, IsRacy(stamp, readStart), hash, text});
  return text;
}

void ForgetProfile(const std::string& hostPath) {
  // The entry is found through the file the path leads to now; when there is none, nothing is
  // dropped.
  struct stat st;
  bool known = ::stat(hostPath.c_str(), &st) == 0;
  std::lock_guard<std::mutex> g(cacheLock);
  if (known) {
    Stamp s = StampOf(st);
    cache.remove_if([&](const Cached& c) { return SameFile(c.stamp, s); });
  }
}

}  // namespace Win::profile
