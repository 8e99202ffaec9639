// The one implementation of the output interface, and this module's holder.
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "toolbox/VornOutput.h"

namespace VornToolbox {

// The error being built and the translators registered, kept per thread:
// the code, the held-back flag, the two queues of report lines, the live
// copies of PrivateException and the translator list. A call refused on a
// second thread reports on its own; modules that share the object and run on
// one thread see one report. Each thread touches only its own.
struct ThreadErrorReport {
  int32_t errorCode = 0;
  bool errorPending = false;
  std::deque<std::string> debugErrorMessages;
  std::deque<std::string> userErrorMessages;
  std::vector<ExceptionTranslator> translators;
  std::vector<uint32_t> translatorRefCounts;
  uint32_t exceptionCount = 0;
};

class SharedGlobalData : public VornOutput {
 public:
  SharedGlobalData();
  ~SharedGlobalData() override;

  Win::CRITICAL_SECTION* GetLock() override { return &lock_; }
  const std::string& GetDebugLogPath() override { return debugLogPath_; }
  void SetDebugLogPath(const char* path) override { debugLogPath_ = path ? path : ""; }
  Win::HANDLE GetDebugLogHandle() override { return debugLogHandle_; }
  void SetDebugLogHandle(Win::HANDLE handle) override { debugLogHandle_ = handle; }
  bool GetDebugLogCreated() override { return debugLogCreated_; }
  void SetDebugLogCreated(bool created) override { debugLogCreated_ = created; }
  const std::string& GetProgressMessage() override {
    progressMessageCopy_ = progressMessage_;
    return progressMessageCopy_;
  }
  void SetProgressMessage(const char* text, va_list* args) override;
  uint32_t GetProgressValue() override { return progressValue_; }
  void SetProgressValue(uint32_t value) override { progressValue_ = value; }
  uint32_t GetProgressRange() override { return progressRange_; }
  void SetProgressRange(uint32_t range) override { progressRange_ = range; }
  uint16_t GetLanguage() override { return language_; }
  void SetLanguage(uint16_t language) override { language_ = language; }
  bool GetTimestampNextLine() override { return timestampNextLine_; }
  void SetTimestampNextLine(bool on) override { timestampNextLine_ = on; }
  bool GetTimestampEveryLine() override { return timestampEveryLine_; }
  void SetTimestampEveryLine(bool on) override { timestampEveryLine_ = on; }
  int64_t GetStartCounter() override { return startCounter_; }
  int64_t GetCounterFrequency() override { return counterFrequency_; }
  LoggingMode GetLoggingMode() override { return loggingMode_; }
  void SetLoggingMode(LoggingMode mode) override { loggingMode_ = mode; }
  ProgressCallback GetCProgressCallback() override { return progressCallback_; }
  void SetCProgressCallback(ProgressCallback callback) override { progressCallback_ = callback; }
  int32_t GetErrorCode() override { return Report().errorCode; }
  void SetErrorCode(int32_t code) override { Report().errorCode = code; }
  bool GetErrorPending() override { return Report().errorPending; }
  void SetErrorPending(bool pending) override { Report().errorPending = pending; }
  uint32_t GetExceptionCount() override { return Report().exceptionCount; }
  void SetExceptionCount(uint32_t count) override { Report().exceptionCount = count; }
  bool GetInUserLogBlock() override { return inUserLogBlock_; }
  void SetInUserLogBlock(bool in) override { inUserLogBlock_ = in; }
  bool GetAbortRequested() override { return abortRequested_; }
  void SetAbortRequested(bool requested) override { abortRequested_ = requested; }
  void PushUserLogMessage(const char* text) override;
  const char* GetUserLogMessage() override { return At(userLogCursor_); }
  const char* GetErrorLogMessage() override { return At(errorLogCursor_); }
  void NextUserLogMessage() override { ++userLogCursor_.index; }
  void NextErrorLogMessage() override { ++errorLogCursor_.index; }
  void PushFrontDebugErrorMessage(const char* format, va_list* args) override;
  void PushBackDebugErrorMessage(const char* format, va_list* args) override;
  bool IsDebugErrorQueueEmpty() override { return Report().debugErrorMessages.empty(); }
  const std::string& FrontDebugErrorMessage() override { return Report().debugErrorMessages.front(); }
  void PopDebugErrorMessage() override {
    auto& q = Report().debugErrorMessages;
    if (!q.empty()) q.pop_front();
  }
  void PushFrontUserErrorMessage(const char* text, va_list* args) override;
  void PushBackUserErrorMessage(const char* text, va_list* args) override;
  bool IsUserErrorQueueEmpty() override { return Report().userErrorMessages.empty(); }
  const std::string& FrontUserErrorMessage() override { return Report().userErrorMessages.front(); }
  void PopUserErrorMessage() override {
    auto& q = Report().userErrorMessages;
    if (!q.empty()) q.pop_front();
  }
  uint32_t GetTranslatorCount() override { return static_cast<uint32_t>(Report().translators.size()); }
  ExceptionTranslator GetTranslator(uint32_t index) override { return Report().translators.at(index); }
  uint32_t GetTranslatorRefCount(uint32_t index) override { return Report().translatorRefCounts.at(index); }
  void AddTranslatorRef(uint32_t index) override { ++Report().translatorRefCounts.at(index); }
  void ReleaseTranslatorRef(uint32_t index) override { --Report().translatorRefCounts.at(index); }
  void AppendTranslator(ExceptionTranslator translator) override {
    ThreadErrorReport& r = Report();
    r.translators.push_back(translator);
    r.translatorRefCounts.push_back(1);
  }
  void EraseTranslator(uint32_t index) override;

 private:
  struct Cursor {
    uint32_t index = 0;
    bool valid = false;
  };
  // The calling thread's report.
  ThreadErrorReport& Report();
  const char* At(const Cursor& c) const {
    if (!c.valid || c.index >= userLog_.size()) return nullptr;
    return userLog_[c.index].c_str();
  }

  Win::CRITICAL_SECTION lock_;
  std::string debugLogPath_;
  Win::HANDLE debugLogHandle_ = nullptr;
  bool debugLogCreated_ = false;
  std::string progressMessage_;
  std::string progressMessageCopy_;
  uint32_t progressValue_ = 0;
  uint32_t progressRange_ = 0;
  std::deque<std::string> userLog_;
  Cursor userLogCursor_;
  Cursor errorLogCursor_;
  uint16_t language_ = 9;
  bool timestampNextLine_ = false;
  bool timestampEveryLine_ = false;
  int64_t startCounter_ = 0;
  int64_t counterFrequency_ = 0;
  LoggingMode loggingMode_ = QueueUserLogMessages;
  ProgressCallback progressCallback_ = nullptr;
  bool inUserLogBlock_ = false;
  bool abortRequested_ = false;
  // Tells this object's reports apart from those of an object deleted before.
  const uint64_t serial_;
  // One report per thread that used the object, kept for the object's life
  // (a thread that ends leaves its report, empty, to a later thread of the
  // same id).
  std::mutex reportsLock_;
  std::map<std::thread::id, std::unique_ptr<ThreadErrorReport>> reports_;
};

// The output object when one exists, without finding or creating it.
VornOutput* PeekOutput();

}  // namespace VornToolbox
