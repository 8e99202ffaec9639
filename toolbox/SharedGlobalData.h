// The one implementation of the output interface, and this module's holder.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "toolbox/VornOutput.h"

namespace VornToolbox {

// Holds the state behind the output interface: debug log, progress, user log, pending error texts,
// exception translators and flags. Most methods are plain accessors. None of them enters the lock,
// so callers that need several calls to act as one must hold it around them.
class SharedGlobalData : public VornOutput {
 public:
  SharedGlobalData();
  ~SharedGlobalData() override;

  // Hands out the address of the member itself, which is usable from the constructor until the
  // destructor deletes it.
  Win::CRITICAL_SECTION* GetLock() override { return &lock_; }
  const std::string& GetDebugLogPath() override { return debugLogPath_; }
  void SetDebugLogPath(const char* path) override { debugLogPath_ = path ? path : ""; }
  Win::HANDLE GetDebugLogHandle() override { return debugLogHandle_; }
  void SetDebugLogHandle(Win::HANDLE handle) override { debugLogHandle_ = handle; }
  bool GetDebugLogCreated() override { return debugLogCreated_; }
  void SetDebugLogCreated(bool created) override { debugLogCreated_ = created; }
  const std::string& GetProgressMessage() override {
    // Callers get a reference to the copy, so a later SetProgressMessage does not change the text
    // they hold. The next call of this method does overwrite it.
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
  int32_t GetErrorCode() override { return errorCode_; }
  void SetErrorCode(int32_t code) override { errorCode_ = code; }
  bool GetErrorPending() override { return errorPending_; }
  void SetErrorPending(bool pending) override { errorPending_ = pending; }
  uint32_t GetExceptionCount() override { return exceptionCount_; }
  void SetExceptionCount(uint32_t count) override { exceptionCount_ = count; }
  bool GetInUserLogBlock() override { return inUserLogBlock_; }
  void SetInUserLogBlock(bool in) override { inUserLogBlock_ = in; }
  bool GetAbortRequested() override { return abortRequested_; }
  void SetAbortRequested(bool requested) override { abortRequested_ = requested; }
  void PushUserLogMessage(const char* text) override;
  const char* GetUserLogMessage() override { return At(userLogCursor_); }
  const char* GetErrorLogMessage() override { return At(errorLogCursor_); }
  // Moves on without checking the end or the valid flag; At does both checks and answers null once
  // the index has passed the last message.
  void NextUserLogMessage() override { ++userLogCursor_.index; }
  void NextErrorLogMessage() override { ++errorLogCursor_.index; }
  void PushFrontDebugErrorMessage(const char* format, va_list* args) override;
  void PushBackDebugErrorMessage(const char* format, va_list* args) override;
  bool IsDebugErrorQueueEmpty() override { return debugErrorMessages_.empty(); }
  // The queue must not be empty here, since front() of an empty deque is undefined. Test
  // IsDebugErrorQueueEmpty first; the pop, in contrast, accepts an empty queue.
  const std::string& FrontDebugErrorMessage() override { return debugErrorMessages_.front(); }
  void PopDebugErrorMessage() override {
    if (!debugErrorMessages_.empty()) debugErrorMessages_.pop_front();
  }
  void PushFrontUserErrorMessage(const char* text, va_list* args) override;
  void PushBackUserErrorMessage(const char* text, va_list* args) override;
  bool IsUserErrorQueueEmpty() override { return userErrorMessages_.empty(); }
  // Has the same precondition as the debug queue: test IsUserErrorQueueEmpty before calling.
  const std::string& FrontUserErrorMessage() override { return userErrorMessages_.front(); }
  void PopUserErrorMessage() override {
    if (!userErrorMessages_.empty()) userErrorMessages_.pop_front();
  }
  uint32_t GetTranslatorCount() override { return static_cast<uint32_t>(translators_.size()); }
  // An index out of range throws std::out_of_range, as it does in the three count methods below,
  // whereas EraseTranslator ignores it.
  ExceptionTranslator GetTranslator(uint32_t index) override { return translators_.at(index); }
  uint32_t GetTranslatorRefCount(uint32_t index) override { return translatorRefCounts_.at(index); }
  void AddTranslatorRef(uint32_t index) override { ++translatorRefCounts_.at(index); }
  // Lowers the count and nothing more: an entry at 0 stays in the list until EraseTranslator is
  // called. The count is unsigned, so it must be above 0 here.
  void ReleaseTranslatorRef(uint32_t index) override { --translatorRefCounts_.at(index); }
  // A new entry starts with a count of 1, so the caller that appends it already holds a reference
  // and must not add another.
  void AppendTranslator(ExceptionTranslator translator) override {
    translators_.push_back(translator);
    translatorRefCounts_.push_back(1);
  }
  void EraseTranslator(uint32_t index) override;

 private:
  // A position in userLog_. While valid is false the index means nothing, which tells a cursor
  // that has not started from one at message 0.
  struct Cursor {
    uint32_t index = 0;
    bool valid = false;
  };
  // Gives null for a cursor that is not started or is past the end. The text pointer stays good
  // while messages are appended, because push_back on a deque leaves existing elements in place.
  const char* At(const Cursor& c) const {
    if (!c.valid || c.index >= userLog_.size()) return nullptr;
    return userLog_[c.index].c_str();
  }

  Win::CRITICAL_SECTION lock_;
  std::string debugLogPath_;
  // Null means that no log file is open. The holder closes the handle before it deletes the
  // object.
  Win::HANDLE debugLogHandle_ = nullptr;
  bool debugLogCreated_ = false;
  std::string progressMessage_;
  std::string progressMessageCopy_;
  uint32_t progressValue_ = 0;
  uint32_t progressRange_ = 0;
  // Grows at the back and is not trimmed by any method here; reading moves a cursor and keeps the
  // message, so both cursors can pass over the same text.
  std::deque<std::string> userLog_;
  Cursor userLogCursor_;
  Cursor errorLogCursor_;
  int32_t errorCode_ = 0;
  bool errorPending_ = false;
  // Both error queues can be filled at either end but are read and popped from the front.
  std::deque<std::string> debugErrorMessages_;
  std::deque<std::string> userErrorMessages_;
  uint16_t language_ = 9;
  bool timestampNextLine_ = false;
  bool timestampEveryLine_ = false;
  int64_t startCounter_ = 0;
  // When this is 0, startCounter_ holds GetTickCount milliseconds instead of performance counter
  // ticks.
  int64_t counterFrequency_ = 0;
  LoggingMode loggingMode_ = QueueUserLogMessages;
  ProgressCallback progressCallback_ = nullptr;
  std::vector<ExceptionTranslator> translators_;
  // Entry i counts the references to translators_[i], so the two vectors must keep the same length
  // and order.
  std::vector<uint32_t> translatorRefCounts_;
  uint32_t exceptionCount_ = 0;
  bool inUserLogBlock_ = false;
  bool abortRequested_ = false;
};

// The output object when one exists, without finding or creating it.
VornOutput* PeekOutput();

}  // namespace VornToolbox
