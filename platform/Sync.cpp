/*
 * Time, process and thread ids, message output and the error mode over Linux calls. The
 * performance counter and the tick count both read CLOCK_MONOTONIC, so setting the system clock
 * does not move them.
 */
#include "platform/Sync.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>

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
  // Cut to 32 bits, the count wraps to 0 after 2^32 ms, about 49.7 days; unsigned differences stay
  // right across one wrap.
  return static_cast<DWORD>(ts.tv_sec * 1000ULL + ts.tv_nsec / 1000000);
}

DWORD GetCurrentProcessId() { return static_cast<DWORD>(getpid()); }
DWORD GetCurrentThreadId() { return static_cast<DWORD>(syscall(SYS_gettid)); }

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
