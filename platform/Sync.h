// Critical sections, time and small process services.
#pragma once

#include <mutex>

#include "platform/WinTypes.h"

namespace Win {

// A re-entrant lock, as the Windows critical section.
struct CRITICAL_SECTION {
  std::recursive_mutex mutex;
};
inline void InitializeCriticalSection(CRITICAL_SECTION*) {}
inline void DeleteCriticalSection(CRITICAL_SECTION*) {}
inline void EnterCriticalSection(CRITICAL_SECTION* cs) { cs->mutex.lock(); }
inline void LeaveCriticalSection(CRITICAL_SECTION* cs) { cs->mutex.unlock(); }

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
