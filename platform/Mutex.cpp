#include "platform/Mutex.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/Handles.h"
#include "platform/WinError.h"

namespace Win {

namespace {

// The state of one mutex in this process. fd is the lock file of a named
// mutex (-1 for an unnamed one); its flock is held while a thread owns it.
// The file holds the owner's process id while owned and is emptied on
// release, so a new owner that finds an id there knows the mutex was
// abandoned.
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

std::string LockFileName(const std::string& name) {
  std::string file = "kvx-mutex-";
  for (char c : name) file += (c == '/' || c == '\\' || c == 0) ? '_' : c;
  return LockDirectory() + "/" + file;
}

// Takes the mutex for the calling thread, with st.lock held.
DWORD TakeFreeMutex(MutexState& st) {
  bool abandoned = false;
  if (st.fd >= 0) {
    char mark[32];
    ssize_t n = ::pread(st.fd, mark, sizeof mark, 0);
    abandoned = n > 0;
    std::string pid = std::to_string(::getpid());
    if (::ftruncate(st.fd, 0) != 0 || ::pwrite(st.fd, pid.data(), pid.size(), 0) < 0) {
      // The lock is held all the same; only the abandoned mark is lost.
    }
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
      std::string path = LockFileName(name);
      state->fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
      if (state->fd < 0) {
        SetLastErrorFromErrno();
        return nullptr;
      }
      ::fchmod(state->fd, 0666);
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
      if (::ftruncate(st.fd, 0) != 0) {
      }
      ::flock(st.fd, LOCK_UN);
    }
    st.owner = std::thread::id();
    st.released.notify_one();
  }
  return TRUE;
}

}  // namespace Win
