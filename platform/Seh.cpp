#include "platform/Seh.h"

#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cxxabi.h>
#include <setjmp.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace Win {

namespace {

thread_local SeTranslator threadTranslator = nullptr;
thread_local void* altStack = nullptr;

// The alternate stack allocated here for a thread, given back as it ends.
struct OwnAltStack {
  void* stack = nullptr;
  ~OwnAltStack() {
    if (!stack) return;
    stack_t ss{};
    ss.ss_flags = SS_DISABLE;
    sigaltstack(&ss, nullptr);
    std::free(stack);
  }
};
thread_local OwnAltStack ownAltStack;
thread_local uintptr_t stackLow = 0, stackHigh = 0;

// The C++ run time's per-thread record of exceptions (the Itanium C++ ABI's
// __cxa_eh_globals): frames left by a jump must not stay counted in it.
struct ExceptionGlobals {
  void* caughtExceptions;
  unsigned int uncaughtExceptions;
};
ExceptionGlobals& CurrentExceptionGlobals() { return *reinterpret_cast<ExceptionGlobals*>(abi::__cxa_get_globals()); }

struct RecoveryPoint {
  sigjmp_buf jump;
  RecoveryPoint* outer;
  ExceptionGlobals exceptions;
};
thread_local RecoveryPoint* recoveryPoint = nullptr;

// The main thread's stack ends where the stack limit says. At the first
// overflow under a recovery point the limit is raised by a reserve and the
// faulting code goes on, so that it leaves what it holds (a lock of the C
// library's allocator, say) as usual; the overflow is raised at the next safe
// point (TakePendingStackOverflow) or when the recovery point is reached. A
// second overflow in the reserve jumps back. The limit is put back when the
// recovery point is left.
const rlim_t kStackReserve = 128 * 1024;
thread_local bool overflowPending = false;
thread_local bool reserveOpen = false;
rlim_t armedStackLimit = 0;

bool OpenStackReserve(uintptr_t faultAddress) {
  if (getpid() != static_cast<pid_t>(syscall(SYS_gettid)) || !stackHigh || faultAddress >= stackHigh) return false;
  struct rlimit limit;
  if (getrlimit(RLIMIT_STACK, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return false;
  rlim_t wanted = (stackHigh - faultAddress) + kStackReserve;
  if (limit.rlim_max != RLIM_INFINITY && wanted > limit.rlim_max) return false;
  armedStackLimit = limit.rlim_cur;
  limit.rlim_cur = wanted;
  if (setrlimit(RLIMIT_STACK, &limit) != 0) return false;
  // Later overflows fault below the part of the reserve used now.
  if (faultAddress < stackLow) stackLow = faultAddress & ~static_cast<uintptr_t>(4095);
  return true;
}

void CloseStackReserve() {
  if (!reserveOpen) return;
  reserveOpen = false;
  overflowPending = false;
  struct rlimit limit;
  if (getrlimit(RLIMIT_STACK, &limit) != 0) return;
  limit.rlim_cur = armedStackLimit;
  setrlimit(RLIMIT_STACK, &limit);
}

struct sigaction previous[NSIG];
std::once_flag installOnce;

DWORD CodeForSignal(int sig, const siginfo_t* info) {
  switch (sig) {
    case SIGFPE:
      switch (info->si_code) {
        case FPE_INTDIV: return EXCEPTION_INT_DIVIDE_BY_ZERO;
        case FPE_INTOVF: return EXCEPTION_INT_OVERFLOW;
        case FPE_FLTDIV: return EXCEPTION_FLT_DIVIDE_BY_ZERO;
        case FPE_FLTOVF: return EXCEPTION_FLT_OVERFLOW;
        case FPE_FLTUND: return EXCEPTION_FLT_UNDERFLOW;
        default: return EXCEPTION_INT_DIVIDE_BY_ZERO;
      }
    case SIGILL: return EXCEPTION_ILLEGAL_INSTRUCTION;
    case SIGSEGV: {
      uintptr_t a = reinterpret_cast<uintptr_t>(info->si_addr);
      // A fault just below the thread's stack is the guard page: an overflow.
      if (stackLow && a < stackLow && a + 256 * 1024 >= stackLow) return EXCEPTION_STACK_OVERFLOW;
      // The lowest 64 KB of the stack count as overflow too. With stackLow at 0x100000, the two
      // tests together cover 0xC0000 to 0x10FFFF.
      if (stackLow && a >= stackLow && a < stackLow + 64 * 1024 && a < stackHigh) return EXCEPTION_STACK_OVERFLOW;
      return EXCEPTION_ACCESS_VIOLATION;
    }
    case SIGBUS:
    default: return EXCEPTION_ACCESS_VIOLATION;
  }
}

void Handler(int sig, siginfo_t* info, void* context) {
  SeTranslator t = threadTranslator;
  if (!t || info->si_code <= 0) {
    // Not ours: the behaviour the process had before.
    struct sigaction& old = previous[sig];
    if (old.sa_flags & SA_SIGINFO) {
      if (old.sa_sigaction) {
        old.sa_sigaction(sig, info, context);
        return;
      }
    } else if (old.sa_handler != SIG_DFL && old.sa_handler != SIG_IGN) {
      old.sa_handler(sig);
      return;
    }
    signal(sig, SIG_DFL);
    if (info->si_code <= 0) raise(sig);
    return;  // the fault repeats with the default action
  }
  // The handler does not return: unblock the signal for the next fault.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);

  EXCEPTION_RECORD record{};
  record.ExceptionCode = CodeForSignal(sig, info);
  if (record.ExceptionCode == EXCEPTION_STACK_OVERFLOW && recoveryPoint) {
    if (!reserveOpen && OpenStackReserve(reinterpret_cast<uintptr_t>(info->si_addr))) {
      reserveOpen = overflowPending = true;
      return;  // the faulting instruction runs again, with room
    }
    RecoveryPoint* point = recoveryPoint;
    recoveryPoint = point->outer;
    siglongjmp(point->jump, 1);
  }
  record.ExceptionAddress = info->si_addr;
  EXCEPTION_POINTERS pointers{&record, context};
  t(record.ExceptionCode, &pointers);
}

void InstallHandlers() {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_sigaction = Handler;
  // SA_ONSTACK is what lets the handler run when the normal stack is used up.
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL}) sigaction(sig, &sa, &previous[sig]);
}

void PrepareThread() {
  // A thread that has an alternate stack already (a sanitizer's, which it
  // unmaps itself as the thread ends) keeps it.
  stack_t current{};
  if (!altStack && sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE)) altStack = current.ss_sp;
  if (!altStack) {
    size_t size = 64 * 1024;
    altStack = std::malloc(size);
    if (altStack) {
      stack_t ss{};
      ss.ss_sp = altStack;
      ss.ss_size = size;
      sigaltstack(&ss, nullptr);
      ownAltStack.stack = altStack;
    }
  }
  if (!stackLow) {
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
      void* addr = nullptr;
      size_t size = 0;
      if (pthread_attr_getstack(&attr, &addr, &size) == 0) {
        stackLow = reinterpret_cast<uintptr_t>(addr);
        stackHigh = stackLow + size;
      }
      pthread_attr_destroy(&attr);
    }
  }
}

}  // namespace

SeTranslator SetSeTranslator(SeTranslator translator) {
  // Once only: a second run would save Handler itself in previous, and Handler would then call
  // itself without end.
  std::call_once(installOnce, InstallHandlers);
  if (translator) PrepareThread();
  SeTranslator old = threadTranslator;
  threadTranslator = translator;
  return old;
}

bool CallWithStackOverflowRecovery(void (*work)(void*), void* context) {
  RecoveryPoint point;
  point.outer = recoveryPoint;
  point.exceptions = CurrentExceptionGlobals();
  struct Disarm {
    RecoveryPoint* outer;
    ~Disarm() {
      recoveryPoint = outer;
      CloseStackReserve();
    }
  } disarm{point.outer};
  if (sigsetjmp(point.jump, 1) != 0) {
    CurrentExceptionGlobals() = point.exceptions;
    return false;
  }
  recoveryPoint = &point;
  work(context);
  return !TakePendingStackOverflow();
}

bool TakePendingStackOverflow() {
  if (!overflowPending) return false;
  overflowPending = false;
  return true;
}

}  // namespace Win
