/*
 * Answers Win32 clock, process, name and error calls with POSIX ones. The calls stand alone; the
 * error mode is the only state kept between them.
 */
#include "platform/Sync.h"

#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "platform/WinError.h"

namespace Win {

BOOL QueryPerformanceFrequency(LONGLONG* frequency) {
  *frequency = 1000000000LL;
  return TRUE;
}

BOOL QueryPerformanceCounter(LONGLONG* counter) {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  *counter = static_cast<LONGLONG>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
  return TRUE;
}

DWORD GetTickCount() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // The cast keeps the low 32 bits, so the count wraps after about 49.7 days; compare ticks by
  // unsigned difference.
  return static_cast<DWORD>(ts.tv_sec * 1000ULL + ts.tv_nsec / 1000000);
}

DWORD GetCurrentProcessId() { return static_cast<DWORD>(getpid()); }
DWORD GetCurrentThreadId() { return static_cast<DWORD>(syscall(SYS_gettid)); }

BOOL IsProcessRunning(DWORD processId) {
  const pid_t pid = static_cast<pid_t>(processId);
  // kill() takes 0 and negative ids as process groups, so ids above INT_MAX, negative here, must
  // stop too.
  if (pid <= 0) return FALSE;
  // Signal 0 delivers nothing and only checks; EPERM still proves that the process exists.
  return ::kill(pid, 0) == 0 || errno == EPERM;
}

BOOL GetComputerNameA(char* buffer, DWORD* size) {
  char name[HOST_NAME_MAX + 1] = {};
  if (!size || ::gethostname(name, sizeof name - 1) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const DWORD length = static_cast<DWORD>(std::strlen(name));
  // The terminator needs room too: a name of 5 characters takes a size of 6.
  if (!buffer || *size <= length) {
    *size = length + 1;
    SetLastError(ERROR_BUFFER_OVERFLOW);
    return FALSE;
  }
  std::memcpy(buffer, name, length + 1);
  *size = length;
  return TRUE;
}

int MessageBoxA(void*, const char* text, const char* caption, UINT) {
  std::fprintf(stderr, "[%s] %s\n", caption ? caption : "", text ? text : "");
  std::fflush(stderr);
  return 1;
}

namespace {
std::atomic<UINT> errorMode{0};
}

UINT SetErrorMode(UINT mode) { return errorMode.exchange(mode); }

}  // namespace Win
