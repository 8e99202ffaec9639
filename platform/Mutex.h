// Named mutexes held across processes. The lock behind a name is an flock on
// a file named after it (in KVX_MUTEX_DIR, else /dev/shm, else /tmp), so the
// system drops it when its holder dies; the next owner then gets
// WAIT_ABANDONED. Ownership is per thread and recursive, as on Windows.
#pragma once

#include "platform/Files.h"
#include "platform/WinTypes.h"

namespace Win {

enum : DWORD {
  WAIT_OBJECT_0 = 0x00000000,
  WAIT_ABANDONED = 0x00000080,
  WAIT_TIMEOUT = 0x00000102,
  WAIT_FAILED = 0xFFFFFFFF,
  INFINITE = 0xFFFFFFFF,
};
enum : DWORD { ERROR_NOT_OWNER = 288 };

// A handle to the named mutex (unnamed: private to the process); with
// initialOwner the calling thread takes it at once when it is free. The last
// error is ERROR_ALREADY_EXISTS when the mutex already existed (open in this
// or another process). A lock file that is a link, not a regular file, or
// not owned by the user or root gives ERROR_ACCESS_DENIED.
HANDLE CreateMutexA(SECURITY_ATTRIBUTES* security, BOOL initialOwner, const char* name);
// Waits up to timeout milliseconds (INFINITE: no limit) for a mutex.
DWORD WaitForSingleObject(HANDLE handle, DWORD timeout);
// False with ERROR_NOT_OWNER when the calling thread does not own it.
BOOL ReleaseMutex(HANDLE handle);

}  // namespace Win
