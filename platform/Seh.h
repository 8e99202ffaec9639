// Processor faults as structured exceptions. A thread that installs a
// translator gets its SIGSEGV, SIGBUS, SIGFPE and SIGILL turned into a call of
// the translator with the Windows exception code, on the faulting thread, in
// the handler; the translator throws a C++ exception that unwinds out of the
// faulting code (which is compiled with -fnon-call-exceptions). Threads
// without a translator keep the default behaviour.
//
// A stack overflow cannot be thrown where it happens: what would unwind it
// runs on the exhausted stack, and the fault may lie where no exception is
// expected (a prologue, a library without unwind tables for it). It goes back
// to the innermost running CallWithStackOverflowRecovery instead, or, on the
// main thread, it is first let go on in a reserve and raised at a safe point.
#pragma once

#include "platform/WinTypes.h"

namespace Win {

enum : DWORD {
  EXCEPTION_ACCESS_VIOLATION = 0xC0000005,
  EXCEPTION_INVALID_HANDLE = 0xC0000008,
  EXCEPTION_ILLEGAL_INSTRUCTION = 0xC000001D,
  EXCEPTION_ARRAY_BOUNDS_EXCEEDED = 0xC000008C,
  EXCEPTION_FLT_DIVIDE_BY_ZERO = 0xC000008E,
  EXCEPTION_FLT_OVERFLOW = 0xC0000091,
  EXCEPTION_FLT_UNDERFLOW = 0xC0000093,
  EXCEPTION_INT_DIVIDE_BY_ZERO = 0xC0000094,
  EXCEPTION_INT_OVERFLOW = 0xC0000095,
  EXCEPTION_STACK_OVERFLOW = 0xC00000FD,
  EXCEPTION_DELAYLOAD_MODULE = 0xC06D007E,
  EXCEPTION_DELAYLOAD_PROC = 0xC06D007F,
};

struct EXCEPTION_RECORD {
  DWORD ExceptionCode;
  DWORD ExceptionFlags;
  void* ExceptionAddress;
  DWORD NumberParameters;
  uintptr_t ExceptionInformation[15];
};
struct EXCEPTION_POINTERS {
  EXCEPTION_RECORD* ExceptionRecord;
  void* ContextRecord;
};

using SeTranslator = void (*)(DWORD code, EXCEPTION_POINTERS* pointers);

// Installs the translator for the calling thread and returns the previous one
// (null removes it). The first installation in the process sets up the signal
// handlers, and each thread gets an alternate signal stack so that a stack
// overflow can be reported.
SeTranslator SetSeTranslator(SeTranslator translator);

// Calls work(context) and returns true, or false after a stack overflow in it
// on this thread while a translator is installed: the handler then leaves the
// frames below this call without unwinding them (none of their destructors
// runs) and puts back the signal mask and the C++ run time's record of
// exceptions in flight as they were at the call. An exception thrown by work
// passes through. Calls nest: an overflow returns to the innermost call still
// running, which is disarmed by it, so that an overflow while it is handled
// returns to the next one out. With no call running, an overflow is
// translated where it happens, as every other fault.
bool CallWithStackOverflowRecovery(void (*work)(void*), void* context);

// On the main thread the first overflow under such a call lets the faulting
// code go on in a reserve below the stack and is left pending: true once
// when one is, for the caller to raise it where an exception may be thrown.
bool TakePendingStackOverflow();

}  // namespace Win

namespace Win {
// The record a delay-load failure passes as its first exception parameter.
struct DelayLoadProc {
  BOOL fImportByName;
  union {
    const char* szProcName;
    DWORD dwOrdinal;
  };
};
struct DelayLoadInfo {
  DWORD cb;
  const void* pidd;
  void** ppfn;
  const char* szDll;
  DelayLoadProc dlp;
  HMODULE hmodCur;
  void* pfnCur;
  DWORD dwLastError;
};
}  // namespace Win
