// Exception translators: registered for the time of some work, called by the
// catch-all to report foreign exceptions; and structured exceptions.
#pragma once

#include "platform/Seh.h"
#include "toolbox/VornOutput.h"

namespace VornToolbox {

bool AddExceptionTranslator(ExceptionTranslator translator);
void RemoveExceptionTranslator(ExceptionTranslator translator);
void PurgeExceptionTranslators();
void CallExceptionTranslators();
[[noreturn]] void TranslateCurrentException();

class ExceptionReporter {
 public:
  explicit ExceptionReporter(ExceptionTranslator translator);
  virtual ~ExceptionReporter();
  ExceptionReporter(const ExceptionReporter&) = delete;
  ExceptionReporter& operator=(const ExceptionReporter&) = delete;

 private:
  ExceptionTranslator translator_;
  bool registered_;
};

void EnableStructuredExceptionTranslation(bool enable);
void TranslateStructuredException(uint32_t exceptionCode, Win::EXCEPTION_POINTERS* pointers);

// Runs work. A stack overflow in it, on a thread that translates structured
// exceptions, becomes error -10: raised where the next guard is armed while
// the stack's reserve lasts (main thread), else here, once work's frames were
// left without unwinding and what they held of the output object (its lock,
// the exceptions in flight, a deferred error, translator registrations) was
// given back. Used where an export begins and where the library calls out to
// its caller.
void RunWithStackOverflowRecovery(void (*work)(void*), void* context);
template <class F>
void RunWithStackOverflowRecovery(F& work) {
  RunWithStackOverflowRecovery([](void* f) { (*static_cast<F*>(f))(); }, &work);
}

// Raises -10 for a stack overflow that was let go on in the stack's reserve
// (see Win::TakePendingStackOverflow). Error-context guards call it as they
// are armed.
void RaisePendingStackOverflow();

}  // namespace VornToolbox
