// The interface of the process-wide output object. Other modules of the
// process call the object through this table, so the order of the operations
// and the types they pass are a contract between modules: never reorder, only
// append at the end.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>

#include "platform/Sync.h"

namespace VornToolbox {

// C progress callback (caller cleans the stack): message, value, range.
extern "C" typedef void (*ProgressCallback)(const char* message, uint32_t value, uint32_t range);
// Called inside a catch handler; reports the exceptions it knows.
typedef void (*ExceptionTranslator)();

typedef uint32_t LoggingMode;
enum : LoggingMode {
  QueueUserLogMessages = 0,
  OutputUserLogMessages = 1,
  OutputDebugLogMessages = 2,
};

class VornOutput {
 public:
  // The one exception that carries a reported error; the code and the
  // messages stay in the output object.
  class PrivateException {
   public:
    PrivateException();
    PrivateException(const PrivateException&);
    PrivateException& operator=(const PrivateException&) = default;
    ~PrivateException();
  };

  virtual Win::CRITICAL_SECTION* GetLock() = 0;                                    // 1
  virtual const std::string& GetDebugLogPath() = 0;                                // 2
  virtual void SetDebugLogPath(const char* path) = 0;                              // 3
  virtual Win::HANDLE GetDebugLogHandle() = 0;                                     // 4
  virtual void SetDebugLogHandle(Win::HANDLE handle) = 0;                          // 5
  virtual bool GetDebugLogCreated() = 0;                                           // 6
  virtual void SetDebugLogCreated(bool created) = 0;                               // 7
  virtual const std::string& GetProgressMessage() = 0;                             // 8
  virtual void SetProgressMessage(const char* text, va_list* args) = 0;            // 9
  virtual uint32_t GetProgressValue() = 0;                                         // 10
  virtual void SetProgressValue(uint32_t value) = 0;                               // 11
  virtual uint32_t GetProgressRange() = 0;                                         // 12
  virtual void SetProgressRange(uint32_t range) = 0;                               // 13
  virtual uint16_t GetLanguage() = 0;                                              // 14
  virtual void SetLanguage(uint16_t language) = 0;                                 // 15
  virtual bool GetTimestampNextLine() = 0;                                         // 16
  virtual void SetTimestampNextLine(bool on) = 0;                                  // 17
  virtual bool GetTimestampEveryLine() = 0;                                        // 18
  virtual void SetTimestampEveryLine(bool on) = 0;                                 // 19
  virtual int64_t GetStartCounter() = 0;                                           // 20
  virtual int64_t GetCounterFrequency() = 0;                                       // 21
  virtual LoggingMode GetLoggingMode() = 0;                                        // 22
  virtual void SetLoggingMode(LoggingMode mode) = 0;                               // 23
  virtual ProgressCallback GetCProgressCallback() = 0;                             // 24
  virtual void SetCProgressCallback(ProgressCallback callback) = 0;                // 25
  virtual int32_t GetErrorCode() = 0;                                              // 26
  virtual void SetErrorCode(int32_t code) = 0;                                     // 27
  virtual bool GetErrorPending() = 0;                                              // 28
  virtual void SetErrorPending(bool pending) = 0;                                  // 29
  virtual uint32_t GetExceptionCount() = 0;                                        // 30
  virtual void SetExceptionCount(uint32_t count) = 0;                              // 31
  virtual bool GetInUserLogBlock() = 0;                                            // 32
  virtual void SetInUserLogBlock(bool in) = 0;                                     // 33
  virtual bool GetAbortRequested() = 0;                                            // 34
  virtual void SetAbortRequested(bool requested) = 0;                              // 35
  virtual void PushUserLogMessage(const char* text) = 0;                           // 36
  virtual const char* GetUserLogMessage() = 0;                                     // 37
  virtual const char* GetErrorLogMessage() = 0;                                    // 38
  virtual void NextUserLogMessage() = 0;                                           // 39
  virtual void NextErrorLogMessage() = 0;                                          // 40
  virtual void PushFrontDebugErrorMessage(const char* format, va_list* args) = 0;  // 41
  virtual void PushBackDebugErrorMessage(const char* format, va_list* args) = 0;   // 42
  virtual bool IsDebugErrorQueueEmpty() = 0;                                       // 43
  virtual const std::string& FrontDebugErrorMessage() = 0;                         // 44
  virtual void PopDebugErrorMessage() = 0;                                         // 45
  virtual void PushFrontUserErrorMessage(const char* text, va_list* args) = 0;     // 46
  virtual void PushBackUserErrorMessage(const char* text, va_list* args) = 0;      // 47
  virtual bool IsUserErrorQueueEmpty() = 0;                                        // 48
  virtual const std::string& FrontUserErrorMessage() = 0;                          // 49
  virtual void PopUserErrorMessage() = 0;                                          // 50
  virtual uint32_t GetTranslatorCount() = 0;                                       // 51
  virtual ExceptionTranslator GetTranslator(uint32_t index) = 0;                   // 52
  virtual uint32_t GetTranslatorRefCount(uint32_t index) = 0;                      // 53
  virtual void AddTranslatorRef(uint32_t index) = 0;                               // 54
  virtual void ReleaseTranslatorRef(uint32_t index) = 0;                           // 55
  virtual void AppendTranslator(ExceptionTranslator translator) = 0;               // 56
  virtual void EraseTranslator(uint32_t index) = 0;                                // 57
  // Written once, here, so that whichever module calls them runs the code of
  // the module that owns the object.
  virtual const char* GetNextUserLogMessage();  // 58
  virtual const char* GetNextLogMessage();      // 59
  virtual ~VornOutput();                        // 60
};

// The output object of this module: found in another module or created on
// first use.
VornOutput* GetOutput();
// The search of the modules of the process for an object another module
// hands out; null when there is none.
VornOutput* FindSharedGlobalData();

// Scope lock of the output object's critical section.
class CriticalSectionLock {
 public:
  explicit CriticalSectionLock(Win::CRITICAL_SECTION* cs) : cs_(cs) { Win::EnterCriticalSection(cs_); }
  explicit CriticalSectionLock(VornOutput* out) : CriticalSectionLock(out->GetLock()) {}
  ~CriticalSectionLock() { Win::LeaveCriticalSection(cs_); }
  CriticalSectionLock(const CriticalSectionLock&) = delete;
  CriticalSectionLock& operator=(const CriticalSectionLock&) = delete;

 private:
  Win::CRITICAL_SECTION* cs_;
};

}  // namespace VornToolbox

// Every module that carries the toolbox exports this: stores the module's
// current output object (null before it has one) and returns 0.
extern "C" __attribute__((visibility("default"))) int ZQ_VornToolbox_VornOutput_GetSharedGlobalData(void** out);
