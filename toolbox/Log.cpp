#include "toolbox/Log.h"

#include <cstdio>
#include <string>

#include "platform/Files.h"
#include "platform/Handles.h"
#include "platform/WinError.h"
#include "resources/StringIds.h"
#include "toolbox/ErrorContext.h"
#include "toolbox/Errors.h"
#include "toolbox/Strings.h"

namespace VornToolbox {

namespace {

// The start counter must be in the unit chosen here: performance counts when a frequency is set,
// else milliseconds. With a frequency of 10000000, 25000000 counts are 2.5 seconds.
double SecondsSinceStart(VornOutput* out) {
  if (out->GetCounterFrequency() != 0) {
    Win::LONGLONG now = 0;
    Win::QueryPerformanceCounter(&now);
    return static_cast<double>(now - out->GetStartCounter()) / static_cast<double>(out->GetCounterFrequency());
  }
  return static_cast<double>(static_cast<int64_t>(Win::GetTickCount()) - out->GetStartCounter()) * 0.001;
}

// Records -10 without a report head and throws.
[[noreturn]] void FailLine(VornOutput* out) {
  if (out->GetErrorCode() == 0) out->SetErrorCode(FatalRuntimeError);
  throw VornOutput::PrivateException();
}

// Only makes an empty file, replacing an old one, and notes that it was made. OpenDebugLog then
// opens it for writing.
void CreateDebugLog(VornOutput* out) {
  const char* path = out->GetDebugLogPath().c_str();
  VORN_GUARD(StringId::DebugLogCreateFailed, path);
  Win::HANDLE h = Win::CreateFileA(path, Win::GENERIC_WRITE, Win::FILE_SHARE_READ, nullptr, Win::CREATE_ALWAYS,
                                   Win::FILE_ATTRIBUTE_ARCHIVE, nullptr);
  if (h == Win::INVALID_HANDLE_VALUE) {
    ReportLastWindowsError("CreateFile");
    return;
  }
  Win::CloseHandle(h);
  out->SetDebugLogCreated(true);
}

// The file is emptied on the first opening only; when the log is switched off and on again, new
// lines are added to it. A log already open is left alone.
void OpenDebugLog(VornOutput* out) {
  if (!out->GetDebugLogCreated()) {
    CreateDebugLog(out);
    if (!out->GetDebugLogCreated()) return;
  }
  if (out->GetDebugLogHandle()) return;
  const char* path = out->GetDebugLogPath().c_str();
  VORN_GUARD(StringId::DebugLogOpenFailed, path);
  // Makes the handle inheritable, so child processes started with handle inheritance receive it.
  Win::SECURITY_ATTRIBUTES sa{sizeof(Win::SECURITY_ATTRIBUTES), nullptr, Win::TRUE};
  Win::HANDLE h = Win::CreateFileA(path, Win::GENERIC_WRITE, Win::FILE_SHARE_READ, &sa, Win::OPEN_ALWAYS,
                                   Win::FILE_ATTRIBUTE_ARCHIVE, nullptr);
  if (h == Win::INVALID_HANDLE_VALUE) {
    ReportLastWindowsError("CreateFile");
    return;
  }
  // The file opens at offset 0, where new lines would overwrite the old ones.
  Win::SetFilePointer(h, 0, nullptr, Win::FILE_END);
  out->SetDebugLogHandle(h);
}

}  // namespace

void WriteToConsole(VornOutput* out, const char* text, va_list* args, bool userMessage) {
  CriticalSectionLock lock(out);
  std::string line;
  // Without args the text is taken literally, percent signs included. A text that cannot be
  // formatted is printed raw.
  if (args) {
    if (FormatV(line, text, args) < 0) line = text ? text : "";
  } else {
    line = text ? text : "";
  }
  bool ok = true;
  if (out->GetTimestampNextLine() || out->GetTimestampEveryLine()) {
    out->SetTimestampNextLine(false);
    ok = std::printf("[%f] ", SecondsSinceStart(out)) >= 0;
  }
  if (ok && userMessage) ok = std::fputs("> ", stdout) >= 0;
  if (ok) ok = std::fwrite(line.data(), 1, line.size(), stdout) == line.size();
  // A line break is added only when the end has none. The user message done with a time stamp
  // prints as [2.500000] > done.
  if (ok && !line.empty() && line.back() != '\r' && line.back() != '\n') ok = std::fputs("\n", stdout) >= 0;
  std::fflush(stdout);
  if (!ok) {
    std::printf("_tprintf failed while trying to output message!\n");
    FailLine(out);
  }
}

void WriteToDebugLog(VornOutput* out, const char* text, va_list* args, bool userMessage) {
  CriticalSectionLock lock(out);
  // One empty line sets off a run of user messages. The nested call clears the block flag, so the
  // flag is set only after it.
  if (userMessage && !out->GetInUserLogBlock()) {
    WriteToDebugLog(out, "", nullptr, false);
    out->SetInUserLogBlock(true);
  } else if (!userMessage) {
    out->SetInUserLogBlock(false);
  }
  // Comes before the handle test, so this mode prints even when no log file is open.
  if (out->GetLoggingMode() == OutputDebugLogMessages) {
    WriteToConsole(out, text, args, userMessage);
    return;
  }
  Win::HANDLE handle = out->GetDebugLogHandle();
  if (!handle) return;
  std::string line;
  if (args) {
    if (FormatV(line, text, args) < 0) {
      std::printf("PrintfV failed while trying to write message to debug log:\n%s\n", text ? text : "");
      FailLine(out);
    }
  } else {
    line = text ? text : "";
  }
  // Brings the end of the line to CR LF, whether the text ended in CR, LF, both or neither. Breaks
  // inside the text stay as they are.
  size_t n = line.size();
  if (n >= 2 && line[n - 2] == '\r' && line[n - 1] == '\n') {
  } else if (n >= 1 && line[n - 1] == '\r') {
    line += '\n';
  } else if (n >= 1 && line[n - 1] == '\n') {
    line.insert(n - 1, 1, '\r');
  } else {
    line += "\r\n";
  }
  std::string prefix;
  if (out->GetTimestampNextLine() || out->GetTimestampEveryLine()) {
    out->SetTimestampNextLine(false);
    Format(prefix, "[%f] ", SecondsSinceStart(out));
  }
  if (userMessage) prefix += "> ";
  line.insert(0, prefix);
  Win::DWORD written = 0;
  // A short write counts as a failure too. It is printed but, unlike a formatting failure, does
  // not throw.
  if (!Win::WriteFile(handle, line.data(), static_cast<Win::DWORD>(line.size()), &written, nullptr) ||
      written != line.size()) {
    std::printf("WriteFile failed while trying to write message to debug log:\n%s", line.c_str());
    std::fflush(stdout);
  }
}

void SetDebugLogFile(const char* path) {
  VornOutput* out = GetOutput();
  CriticalSectionLock lock(out);
  if (out->GetDebugLogHandle()) {
    ReportError(ImproperCall, "Cannot change the debug log file while it is open!");
    return;
  }
  out->SetDebugLogPath(path);
}

void EnableDebugLog(bool enable) {
  VornOutput* out = GetOutput();
  CriticalSectionLock lock(out);
  if (enable) {
    OpenDebugLog(out);
  } else if (Win::HANDLE h = out->GetDebugLogHandle()) {
    Win::CloseHandle(h);
    // Clearing it lets a later enable open the file again; until then lines meant for the file are
    // dropped.
    out->SetDebugLogHandle(nullptr);
  }
}

bool IsDebugLogOpen() {
  VornOutput* out = GetOutput();
  CriticalSectionLock lock(out);
  return out->GetDebugLogHandle() != nullptr;
}

bool IsDebugLogWritten() {
  VornOutput* out = GetOutput();
  CriticalSectionLock lock(out);
  return out->GetLoggingMode() == OutputDebugLogMessages || out->GetDebugLogHandle() != nullptr;
}

bool WasDebugLogCreated() {
  VornOutput* out = GetOutput();
  CriticalSectionLock lock(out);
  return out->GetDebugLogCreated();
}

void SetTimestampEveryLine(bool on) {
  VornOutput* out = GetOutput();
  CriticalSectionLock lock(out);
  out->SetTimestampEveryLine(on);
}

void SetTimestampNextLine(bool on) {
  VornOutput* out = GetOutput();
  CriticalSectionLock lock(out);
  out->SetTimestampNextLine(on);
}

void AddMessageToDebugLogV(const char* format, va_list* args) {
  VornOutput* out = GetOutput();
  CriticalSectionLock lock(out);
  WriteToDebugLog(out, format, args, false);
}

void AddMessageToDebugLog(const char* format, ...) {
  va_list args;
  va_start(args, format);
  // Writing can throw, and va_end must run on that way out too.
  try {
    AddMessageToDebugLogV(format, &args);
  } catch (...) {
    va_end(args);
    throw;
  }
  va_end(args);
}

void AddUserLogText(const char* text) {
  VornOutput* out = GetOutput();
  CriticalSectionLock lock(out);
  WriteToDebugLog(out, text, nullptr, true);
  // In this mode the text is shown at once and is queued for GetNextUserLogMessage only when an
  // error has been recorded. In the other modes it is queued regardless.
  if (out->GetLoggingMode() == OutputUserLogMessages) {
    WriteToConsole(out, text, nullptr, false);
    if (out->GetErrorCode() == 0) return;
  }
  out->PushUserLogMessage(text);
}

void AddUserLogMessageV(uint32_t resourceId, va_list* args) {
  VornOutput* out = GetOutput();
  CriticalSectionLock lock(out);
  std::string templ, message;
  LoadResourceString(out, resourceId, templ);
  FormatWithInsertsV(message, templ.c_str(), args);
  // The message is complete now and goes on as plain text, so percent signs brought in by the
  // inserts are not read again.
  AddUserLogText(message.c_str());
}

void AddUserLogMessage(uint32_t resourceId, ...) {
  va_list args;
  va_start(args, resourceId);
  try {
    AddUserLogMessageV(resourceId, &args);
  } catch (...) {
    va_end(args);
    throw;
  }
  va_end(args);
}

const char* GetNextUserLogMessage() {
  VornOutput* out = GetOutput();
  CriticalSectionLock lock(out);
  return out->GetNextUserLogMessage();
}

void UpdateProgress(VornOutput* out, uint32_t value, uint32_t range, const char* text, va_list* args) {
  ProgressCallback callback;
  std::string message;
  {
    CriticalSectionLock lock(out);
    out->SetProgressValue(value);
    out->SetProgressRange(range);
    out->SetProgressMessage(text, args);
    callback = out->GetCProgressCallback();
    if (callback) message = out->GetProgressMessage();
  }
  // Without the lock: a callback may wait for another thread that polls or
  // aborts. Its text is its own copy, valid until it returns.
  if (callback) callback(message.c_str(), value, range);
}

void SetProgress(uint32_t value, uint32_t range, uint32_t resourceId, ...) {
  VornOutput* out = GetOutput();
  std::string templ;
  LoadResourceString(out, resourceId, templ);
  va_list args;
  va_start(args, resourceId);
  try {
    UpdateProgress(out, value, range, templ.c_str(), &args);
  } catch (...) {
    va_end(args);
    throw;
  }
  va_end(args);
}

const char* GetProgress(uint32_t* value, uint32_t* range) {
  VornOutput* out = GetOutput();
  CriticalSectionLock lock(out);
  if (value) *value = out->GetProgressValue();
  if (range) *range = out->GetProgressRange();
  return out->GetProgressMessage().c_str();
}

void SetCProgressCallback(ProgressCallback callback) {
  VornOutput* out = GetOutput();
  CriticalSectionLock lock(out);
  // Null turns the callback off, as UpdateProgress tests for it.
  out->SetCProgressCallback(callback);
}

void SetLanguage(uint16_t languageId) {
  VornOutput* out = GetOutput();
  CriticalSectionLock lock(out);
  out->SetLanguage(languageId);
}

uint16_t GetLanguage() {
  VornOutput* out = GetOutput();
  CriticalSectionLock lock(out);
  return out->GetLanguage();
}

}  // namespace VornToolbox
