// The listings of host directories that lookups ignoring case consult when a
// name does not exist as given. A listing is read once and then kept current
// by inotify: every creation, removal and rename in the directory (this
// process's own ones too) is applied before the listing is used, so it is
// never stale. Only directories of local file systems, where the kernel
// reports every change, are kept; others are read at each lookup.
#include <dirent.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>

#include "platform/CodePage.h"
#include "platform/FilesInternal.h"

namespace Win::files {

namespace {

constexpr uint32_t kEvents =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
constexpr size_t kMaxListings = 256;

std::u16string FoldKey(const std::string& name) {
  std::u16string key;
  key.reserve(name.size());
  for (unsigned char c : name) {
    if (c >= 0x80) return FoldCase(name, CP_UTF8);
    key += static_cast<char16_t>(c >= 'a' && c <= 'z' ? c - 32 : c);
  }
  return key;
}

bool IsLocalFileSystem(const std::string& dir) {
  struct statfs fs;
  if (statfs(dir.c_str(), &fs) != 0) return false;
  switch (static_cast<unsigned long>(fs.f_type)) {
    case 0xEF53:      // ext2, ext3, ext4
    case 0x58465342:  // xfs
    case 0x9123683E:  // btrfs
    case 0x01021994:  // tmpfs
      return true;
    default: return false;
  }
}

// Reads the names of a directory; false when it cannot be read or is not
// the directory st describes.
template <class F>
bool ReadNames(const std::string& dir, const struct stat* st, F add) {
  DIR* d = opendir(dir.c_str());
  if (!d) return false;
  struct stat now;
  if (st && (fstat(dirfd(d), &now) != 0 || now.st_dev != st->st_dev || now.st_ino != st->st_ino)) {
    closedir(d);
    return false;
  }
  while (dirent* e = readdir(d))
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) add(std::string(e->d_name));
  closedir(d);
  return true;
}

struct Listing {
  std::string path;
  dev_t device;
  ino_t inode;
  int watch;
  std::unordered_map<std::u16string, std::set<std::string>> names;  // by folded name

  void Add(const std::string& n) { names[FoldKey(n)].insert(n); }
  void Remove(const std::string& n) {
    auto it = names.find(FoldKey(n));
    if (it == names.end()) return;
    it->second.erase(n);
    if (it->second.empty()) names.erase(it);
  }
};

class Listings {
 public:
  // The smallest name of the directory that folds like `name` ("" when none);
  // false when the directory cannot be kept (the caller reads it itself).
  bool Find(const std::string& dir, const struct stat& st, const std::string& name, std::string& found) {
    std::lock_guard<std::mutex> g(lock_);
    if (forked_.exchange(false) || (fd_ < 0 && pid_ == 0)) Restart();
    if (fd_ < 0) return false;
    Drain();
    Listing* l = nullptr;
    auto it = byPath_.find(dir);
    if (it != byPath_.end()) {
      l = it->second.get();
      if (l->device != st.st_dev || l->inode != st.st_ino) {
        Drop(l);
        l = nullptr;
      }
    }
    if (!l && !(l = Read(dir, st))) return false;
    auto f = l->names.find(FoldKey(name));
    if (f == l->names.end())
      found.clear();
    else
      found = f->second.count(name) ? name : *f->second.begin();
    return true;
  }

 private:
  // A new process (after fork) starts afresh: the inherited events are the
  // parent's.
  void Restart() {
    if (fd_ >= 0) close(fd_);
    byWatch_.clear();
    byPath_.clear();
    pid_ = getpid();
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    static std::once_flag once;
    std::call_once(once, [] { pthread_atfork(nullptr, nullptr, [] { forked_ = true; }); });
  }

  Listing* Read(const std::string& dir, const struct stat& st) {
    if (!IsLocalFileSystem(dir)) return nullptr;
    if (byPath_.size() >= kMaxListings) DropAll();
    // Watched before it is read: a change meanwhile arrives as an event,
    // and applying it again is harmless.
    int watch = inotify_add_watch(fd_, dir.c_str(), kEvents);
    if (watch < 0) return nullptr;
    if (byWatch_.count(watch)) return nullptr;  // the same directory under another path
    auto l = std::make_unique<Listing>();
    l->path = dir;
    l->device = st.st_dev;
    l->inode = st.st_ino;
    l->watch = watch;
    if (!ReadNames(dir, &st, [&](const std::string& n) { l->Add(n); })) {
      inotify_rm_watch(fd_, watch);
      return nullptr;
    }
    Listing* raw = l.get();
    byWatch_[watch] = raw;
    byPath_[dir] = std::move(l);
    Drain();
    auto it = byPath_.find(dir);
    return it == byPath_.end() ? nullptr : it->second.get();
  }

  void Drain() {
    alignas(inotify_event) char buffer[16384];
    for (;;) {
      ssize_t n = read(fd_, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      for (char* p = buffer; p < buffer + n;) {
        auto* e = reinterpret_cast<inotify_event*>(p);
        p += sizeof(inotify_event) + e->len;
        if (e->mask & IN_Q_OVERFLOW) {
          DropAll();
          continue;
        }
        auto w = byWatch_.find(e->wd);
        if (w == byWatch_.end()) continue;
        Listing* l = w->second;
        if (e->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT | IN_IGNORED)) {
          Drop(l, !(e->mask & IN_IGNORED));
          continue;
        }
        if (!e->len) continue;
        std::string name = e->name;
        if (e->mask & (IN_CREATE | IN_MOVED_TO)) l->Add(name);
        if (e->mask & (IN_DELETE | IN_MOVED_FROM)) l->Remove(name);
      }
      // A read takes every event that fits: room left for the largest one
      // means the queue was empty.
      if (sizeof buffer - static_cast<size_t>(n) >= sizeof(inotify_event) + NAME_MAX + 1) return;
    }
  }

  void Drop(Listing* l, bool removeWatch = true) {
    int watch = l->watch;
    std::string path = l->path;
    if (removeWatch) inotify_rm_watch(fd_, watch);
    byWatch_.erase(watch);
    byPath_.erase(path);  // l goes with it
  }

  void DropAll() {
    for (auto& [watch, l] : byWatch_) inotify_rm_watch(fd_, watch);
    byWatch_.clear();
    byPath_.clear();
  }

  static inline std::atomic<bool> forked_{false};
  std::mutex lock_;
  int fd_ = -1;
  pid_t pid_ = 0;
  std::unordered_map<std::string, std::unique_ptr<Listing>> byPath_;
  std::unordered_map<int, Listing*> byWatch_;
};

Listings& TheListings() {
  static Listings* listings = new Listings;  // kept to the end of the process
  return *listings;
}

}  // namespace

std::string FindNameIgnoringCase(const std::string& dir, const struct stat& dirStat, const std::string& name) {
  // The exact name first, else the smallest that folds alike.
  std::string found;
  if (TheListings().Find(dir, dirStat, name, found)) return found;
  std::u16string want = FoldKey(name);
  bool exact = false;
  ReadNames(dir, nullptr, [&](const std::string& n) {
    if (exact || FoldKey(n) != want) return;
    exact = n == name;
    if (exact || found.empty() || n < found) found = n;
  });
  return found;
}

}  // namespace Win::files
