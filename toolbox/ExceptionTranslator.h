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

}  // namespace VornToolbox
