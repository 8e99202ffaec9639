#include "platform/Mutex.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <glib.h>

#include "platform/Handles.h"
#include "platform/WinError.h"

namespace Win {

namespace {

// The state of one mutex in this process. fd is the lock file of a named
// mutex (-1 for an unnamed one); its flock is held while a thread owns it,
// and a shared record lock of its first byte while the process has it open
// (so that others see that it exists). The file's first kMarkSize bytes hold
// the owner's process id while owned and blanks after release, so a new
// owner that finds an id there knows the mutex was abandoned.
struct MutexState {
  std::mutex lock;
  std::condition_variable released;
  std::thread::id owner;
  unsigned count = 0;
  int fd = -1;
  ~MutexState() {
    if (fd >= 0) {
      // Owned when the last handle goes: the mark stays, the next owner
      // sees the mutex abandoned.
      if (count) ::flock(fd, LOCK_UN);
      ::close(fd);
    }
  }
};

class MutexObject : public HandleObject {
 public:
  std::shared_ptr<MutexState> state;
};

std::mutex namesLock;
std::map<std::string, std::weak_ptr<MutexState>> names;

std::string LockDirectory() {
  if (const char* env = std::getenv("KVX_MUTEX_DIR"); env && *env) return env;
  if (::access("/dev/shm", W_OK) == 0) return "/dev/shm";
  return "/tmp";
}

constexpr size_t kMarkSize = 16;
constexpr size_t kReadablePrefix = 40;

// A readable prefix of the name, then a hash of all of it: distinct names
// get distinct files, and every name a short one.
std::string LockFileName(const std::string& name) {
  std::string file = "kvx-mutex-";
  for (char c : name.substr(0, kReadablePrefix)) file += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  gchar* hash =
      g_compute_checksum_for_data(G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(name.data()), name.size());
  file += "-";
  file.append(hash, 32);
  g_free(hash);
  return LockDirectory() + "/" + file;
}

// Opens the lock file without following a link, and takes it only when it is
// a regular file of ours or root's with no other name. -1 with the last error
// set otherwise.
int OpenLockFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0666);
  if (fd < 0) {
    SetLastErrorFromErrno();
    return -1;
  }
  struct stat st {};
  uid_t me = ::geteuid();
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 || (st.st_uid != me && st.st_uid != 0)) {
    ::close(fd);
    SetLastError(ERROR_ACCESS_DENIED);
    return -1;
  }
  // Other users of the mutex must be able to mark it.
  if (st.st_uid == me) ::fchmod(fd, 0666);
  return fd;
}

bool RecordLock(int fd, short type, int command) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 1;
  while (::fcntl(fd, command, &lock) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

// Marks the file open by this process; whether another process has it open.
bool MarkOpen(int fd) {
  if (RecordLock(fd, F_WRLCK, F_OFD_SETLK)) {
    RecordLock(fd, F_RDLCK, F_OFD_SETLK);  // a lock of one's own converts at once
    return false;
  }
  RecordLock(fd, F_RDLCK, F_OFD_SETLKW);  // waits out a check in progress
  return true;
}

void WriteMark(int fd, const std::string& text) {
  std::string mark = text;
  mark.resize(kMarkSize, ' ');
  if (::pwrite(fd, mark.data(), mark.size(), 0) < 0) {
    // The lock is held all the same; only the abandoned mark is lost.
  }
}

// Takes the mutex for the calling thread, with st.lock held.
DWORD TakeFreeMutex(MutexState& st) {
  bool abandoned = false;
  if (st.fd >= 0) {
    char mark[kMarkSize];
    ssize_t n = ::pread(st.fd, mark, sizeof mark, 0);
    for (ssize_t i = 0; i < n; ++i)
      if (mark[i] != ' ' && mark[i] != 0) abandoned = true;
    WriteMark(st.fd, std::to_string(::getpid()));
  }
  st.owner = std::this_thread::get_id();
  st.count = 1;
  return abandoned ? WAIT_ABANDONED : WAIT_OBJECT_0;
}

DWORD Acquire(MutexState& st, DWORD timeout) {
  using Clock = std::chrono::steady_clock;
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout == INFINITE ? 0 : timeout);
  std::unique_lock<std::mutex> lock(st.lock);
  auto me = std::this_thread::get_id();
  if (st.owner == me) {
    ++st.count;
    return WAIT_OBJECT_0;
  }
  auto free = [&] { return st.owner == std::thread::id(); };
  if (timeout == INFINITE)
    st.released.wait(lock, free);
  else if (!st.released.wait_until(lock, deadline, free))
    return WAIT_TIMEOUT;
  if (st.fd < 0) return TakeFreeMutex(st);
  while (::flock(st.fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) {
      SetLastErrorFromErrno();
      return WAIT_FAILED;
    }
    if (timeout != INFINITE && Clock::now() >= deadline) return WAIT_TIMEOUT;
    lock.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    lock.lock();
    if (st.owner == me) {  // cannot happen: only this thread takes it for itself
      ++st.count;
      return WAIT_OBJECT_0;
    }
    if (!free()) {
      if (timeout == INFINITE)
        st.released.wait(lock, free);
      else if (!st.released.wait_until(lock, deadline, free))
        return WAIT_TIMEOUT;
    }
  }
  return TakeFreeMutex(st);
}

}  // namespace

HANDLE CreateMutexA(SECURITY_ATTRIBUTES*, BOOL initialOwner, const char* name) {
  std::shared_ptr<MutexState> state;
  bool existed = false;
  if (name && *name) {
    std::lock_guard<std::mutex> guard(namesLock);
    auto& slot = names[name];
    state = slot.lock();
    existed = state != nullptr;
    if (!state) {
      state = std::make_shared<MutexState>();
      state->fd = OpenLockFile(LockFileName(name));
      if (state->fd < 0) return nullptr;
      existed = MarkOpen(state->fd);
      slot = state;
    }
  } else {
    state = std::make_shared<MutexState>();
  }
  auto obj = std::make_shared<MutexObject>();
  obj->state = state;
  HANDLE h = RegisterHandle(obj);
  if (initialOwner) Acquire(*state, 0);
  SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return h;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD timeout) {
  auto obj = LookupHandleAs<MutexObject>(handle);
  if (!obj) {
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  return Acquire(*obj->state, timeout);
}

BOOL ReleaseMutex(HANDLE handle) {
  auto obj = LookupHandleAs<MutexObject>(handle);
  if (!obj) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  MutexState& st = *obj->state;
  std::lock_guard<std::mutex> lock(st.lock);
  if (st.owner != std::this_thread::get_id() || st.count == 0) {
    SetLastError(ERROR_NOT_OWNER);
    return FALSE;
  }
  if (--st.count == 0) {
    if (st.fd >= 0) {
      WriteMark(st.fd, "");
      ::flock(st.fd, LOCK_UN);
    }
    st.owner = std::thread::id();
    st.released.notify_one();
  }
  return TRUE;
}

}  // namespace Win
