// Critical sections, time and small process services.
#pragma once

#include <pthread.h>

#include <atomic>
#include <mutex>

#include "platform/WinTypes.h"

namespace Win {

// A re-entrant lock, as the Windows critical section, with its owning thread
// and how often that thread has entered it.
struct CRITICAL_SECTION {
  std::recursive_mutex mutex;
  std::atomic<pthread_t> owner{};
  LONG recursion = 0;
};
inline void InitializeCriticalSection(CRITICAL_SECTION*) {}
inline void DeleteCriticalSection(CRITICAL_SECTION*) {}
inline void EnterCriticalSection(CRITICAL_SECTION* cs) {
  cs->mutex.lock();
  if (cs->recursion++ == 0) cs->owner.store(pthread_self(), std::memory_order_relaxed);
}
inline void LeaveCriticalSection(CRITICAL_SECTION* cs) {
  if (--cs->recursion == 0) cs->owner.store(pthread_t{}, std::memory_order_relaxed);
  cs->mutex.unlock();
}
// How often the calling thread holds the lock (0 when it does not own it).
inline LONG GetCriticalSectionRecursion(CRITICAL_SECTION* cs) {
  return pthread_equal(cs->owner.load(std::memory_order_relaxed), pthread_self()) ? cs->recursion : 0;
}

BOOL QueryPerformanceFrequency(LONGLONG* frequency);
BOOL QueryPerformanceCounter(LONGLONG* counter);
DWORD GetTickCount();

DWORD GetCurrentProcessId();
DWORD GetCurrentThreadId();
// Whether a process of that id runs on this host, as OpenProcess and
// GetExitCodeProcess tell it; one of another user counts as running.
BOOL IsProcessRunning(DWORD processId);

enum : DWORD { MAX_COMPUTERNAME_LENGTH = 15 };
// The host's name; *size is the buffer's size in bytes and becomes the
// name's length. A buffer too small: FALSE, ERROR_BUFFER_OVERFLOW and *size
// the size needed.
BOOL GetComputerNameA(char* buffer, DWORD* size);

// A message box has no screen here: the text goes to standard error with its
// caption. Returns IDOK (1).
enum : UINT { MB_OK = 0, MB_ICONERROR = 0x10 };
int MessageBoxA(void* owner, const char* text, const char* caption, UINT type);

// SetErrorMode: kept as a value only (there are no critical-error boxes).
enum : UINT { SEM_FAILCRITICALERRORS = 0x0001, SEM_NOOPENFILEERRORBOX = 0x8000 };
UINT SetErrorMode(UINT mode);

}  // namespace Win
