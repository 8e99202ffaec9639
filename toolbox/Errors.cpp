#include "toolbox/Errors.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>
#include <string>

#include "platform/Modules.h"
#include "platform/Sync.h"
#include "platform/WinError.h"
#include "resources/StringIds.h"
#include "toolbox/DynamicLibrary.h"
#include "toolbox/ErrorContext.h"
#include "toolbox/ExceptionTranslator.h"
#include "toolbox/Log.h"
#include "toolbox/SharedGlobalData.h"
#include "toolbox/Strings.h"

namespace VornToolbox {

// PrivateException ---------------------------------------------------------

VornOutput::PrivateException::PrivateException() {
  // The count covers the live exception objects, copies included, so that the last one can be
  // recognized when it is destroyed.
  if (VornOutput* out = PeekOutput()) out->SetExceptionCount(out->GetExceptionCount() + 1);
}

VornOutput::PrivateException::PrivateException(const PrivateException&) {
  if (VornOutput* out = PeekOutput()) out->SetExceptionCount(out->GetExceptionCount() + 1);
}

VornOutput::PrivateException::~PrivateException() {
  VornOutput* out = PeekOutput();
  if (!out) return;
  uint32_t n = out->GetExceptionCount();
  // This object is still counted, so 1 means it is the last. With one copy the count is 2:
  // destroying the first only lowers it, destroying the second writes the report. A pending error
  // keeps its report for ThrowPendingError.
  if (n == 1 && !out->GetErrorPending()) {
    // An exception must not leave this destructor, so a failure to write is dropped.
    try {
      FlushErrorReport();
    } catch (...) {
    }
  }
  out->SetExceptionCount(n == 0 ? 0 : n - 1);
}

// Raising ---------------------------------------------------------------

bool IsExceptionUnwinding() { return std::uncaught_exceptions() > 0; }

uint32_t ErrorCodeResourceId(ErrorCode code) {
  switch (code) {
    case NoError: return StringId::ErrorCodeNoError;
    case UnknownException: return StringId::ErrorCodeUnknownException;
    case FatalRuntimeError: return StringId::ErrorCodeFatalRuntimeError;
    case OutOfMemory: return StringId::ErrorCodeOutOfMemory;
    case WindowsSdkError: return StringId::ErrorCodeWindowsSdkError;
    case RuntimeLibraryError: return StringId::ErrorCodeRuntimeLibraryError;
    case ToolOrLibraryError: return StringId::ErrorCodeToolOrLibraryError;
    case InternalToolError: return StringId::ErrorCodeInternalToolError;
    case ImproperCall: return StringId::ErrorCodeImproperCall;
    case IncorrectCallOrder: return StringId::ErrorCodeIncorrectCallOrder;
    case DataNotFound: return StringId::ErrorCodeDataNotFound;
    case BadInputData: return StringId::ErrorCodeBadInputData;
    case InternalError: return StringId::ErrorCodeInternalError;
    case UnknownInternalError: return StringId::ErrorCodeUnknownInternalError;
    case PreviousErrors: return StringId::ErrorCodePreviousErrors;
    case AbortRequested: return StringId::ErrorCodeAbortRequested;
    default: return StringId::ErrorCodeUnknown;
  }
}

namespace {

void AddUserErrorLine(VornOutput* out, const char* text, va_list* args) {
  // Lines added during unwinding go in front, so the outermost context comes first: a cause
  // followed by an inner and an outer guard reads outer, inner, cause.
  if (IsExceptionUnwinding())
    out->PushFrontUserErrorMessage(text, args);
  else
    out->PushBackUserErrorMessage(text, args);
}

void AddUserErrorResource(VornOutput* out, uint32_t resourceId, va_list* args) {
  std::string text;
  LoadResourceString(out, resourceId, text);
  AddUserErrorLine(out, text.c_str(), args);
}

void AddAdditionalErrorLine(VornOutput* out) {
  // Failing to add this line must not start another report.
  try {
    AddUserErrorResource(out, StringId::ErrorWhileReporting, nullptr);
  } catch (...) {
  }
}

}  // namespace

void ReportErrorCode(ErrorCode code) {
  VornOutput* out = GetOutput();
  CriticalSectionLock lock(out);
  // An open report or a running unwind allows no second throw. The new error leaves an extra line
  // and the call returns normally.
  if (out->GetErrorCode() != 0 || IsExceptionUnwinding()) {
    if (code != 0) AddAdditionalErrorLine(out);
    return;
  }
  // Code 0 closes whatever is open and raises nothing.
  if (code == 0) {
    FlushErrorReport();
    return;
  }
  try {
    // The code is 0 here, so this writes no lines and keeps those the caller has just queued for
    // the new error. It takes the same lock again, which therefore has to be re-entrant.
    FlushErrorReport();
    // Set before any text is loaded, so an error reported while the header is built joins this
    // report instead of starting one.
    out->SetErrorCode(code);
    std::string templ, message;
    LoadResourceString(out, ErrorCodeResourceId(code), templ);
    FormatWithInserts(message, templ.c_str(), code);
    AddUserLogMessage(0, " ");
    AddUserLogMessage(StringId::ErrorReportBanner);
    if (code != AbortRequested)
      AddUserLogMessage(StringId::ErrorReportHeader, message.c_str());
    else
      AddUserLogMessage(0, message.c_str());
    ThrowIfError();
  } catch (const VornOutput::PrivateException&) {
    throw;
  } catch (...) {
    // A header that cannot be written costs only its text; the error is still raised with its
    // code.
    AddAdditionalErrorLine(out);
    ThrowIfError();
  }
}

// The line is queued before the raise because the raise normally does not return. If a report is
// already open, the line joins it.
void ReportError(ErrorCode code, const char* format, ...) {
  {
    VornOutput* out = GetOutput();
    CriticalSectionLock lock(out);
    va_list args;
    va_start(args, format);
    if (IsExceptionUnwinding())
      out->PushFrontDebugErrorMessage(format, &args);
    else
      out->PushBackDebugErrorMessage(format, &args);
    va_end(args);
  }
  ReportErrorCode(code);
}

void ReportErrorByResourceIdV(ErrorCode code, uint32_t resourceId, va_list* args) {
  {
    VornOutput* out = GetOutput();
    CriticalSectionLock lock(out);
    AddUserErrorResource(out, resourceId, args);
  }
  ReportErrorCode(code);
}

void ReportErrorByResourceId(ErrorCode code, uint32_t resourceId, ...) {
  va_list args;
  va_start(args, resourceId);
  // The raise normally leaves by an exception, so the argument list has to be closed on that path
  // too.
  try {
    ReportErrorByResourceIdV(code, resourceId, &args);
  } catch (...) {
    va_end(args);
    throw;
  }
  va_end(args);
}

void AddErrorMessageToDebugLogV(const char* format, va_list* args) {
  VornOutput* out = GetOutput();
  CriticalSectionLock lock(out);
  if (IsExceptionUnwinding())
    out->PushFrontDebugErrorMessage(format, args);
  else
    out->PushBackDebugErrorMessage(format, args);
}

void AddErrorMessageToDebugLog(const char* format, ...) {
  va_list args;
  va_start(args, format);
  AddErrorMessageToDebugLogV(format, &args);
  va_end(args);
}

void AddErrorMessageToUserLogV(uint32_t resourceId, va_list* args) {
  VornOutput* out = GetOutput();
  CriticalSectionLock lock(out);
  AddUserErrorResource(out, resourceId, args);
}

void AddErrorMessageToUserLog(uint32_t resourceId, ...) {
  va_list args;
  va_start(args, resourceId);
  try {
    AddErrorMessageToUserLogV(resourceId, &args);
  } catch (...) {
    va_end(args);
    throw;
  }
  va_end(args);
}

void ReportWindowsError(uint32_t systemErrorCode, const char* functionName) {
  VORN_GUARD("Windows function %s returned an error. Error code: %u", functionName, systemErrorCode);
  std::string text;
  if (Win::GetSystemMessage(systemErrorCode, GetFullLanguageId(GetLanguage()), text))
    ReportErrorByResourceId(WindowsSdkError, 0, text.c_str());
  else
    ReportErrorCode(WindowsSdkError);
}

void ReportLastWindowsError(const char* functionName) { ReportWindowsError(Win::GetLastError(), functionName); }

void AddDiskFullMessageToUserLog(uint32_t systemErrorCode) {
  if (systemErrorCode != Win::ERROR_DISK_FULL && systemErrorCode != Win::ERROR_HANDLE_DISK_FULL) return;
  std::string text;
  if (Win::GetSystemMessage(systemErrorCode, GetFullLanguageId(GetOutput()->GetLanguage()), text))
    AddErrorMessageToUserLog(0, text.c_str());
}

void ReportToolFailure(const char* functionName, int result) {
  AddDiskFullMessageToUserLog(static_cast<uint32_t>(result));
  ReportError(InternalToolError, "%s returned error code %d", functionName, result);
}

void ReportCRuntimeError(const char* functionName) {
  // Read first, because later calls here may change errno.
  int err = errno;
  VORN_GUARD("C Runtime function %s returned an error. Error code: %d", functionName, err);
  const char* text = err ? std::strerror(err) : nullptr;
  if (text && *text)
    ReportError(RuntimeLibraryError, "%s", text);
  else
    ReportErrorCode(RuntimeLibraryError);
}

void ThrowIfError() {
  if (GetOutput()->GetErrorCode() != 0) throw VornOutput::PrivateException();
}

// Handling ---------------------------------------------------------------

ErrorCode FlushErrorReport() {
  // Writes the user lines first, then the developer lines, and returns the code it closed, or 0 if
  // there was none. With no code set, queued lines stay in place.
  VornOutput* out = GetOutput();
  CriticalSectionLock lock(out);
  ErrorCode c = out->GetErrorCode();
  if (c != 0) {
    while (!out->IsUserErrorQueueEmpty()) {
      // The line is copied and removed before it is written, so a failed write cannot make it
      // appear twice.
      std::string m = out->FrontUserErrorMessage();
      out->PopUserErrorMessage();
      // An abort is not shown to the user as an error: its lines go to the debug log and the end
      // line is left out.
      if (c == AbortRequested)
        WriteToDebugLog(out, m.c_str(), nullptr, true);
      else
        AddUserLogText(m.c_str());
    }
    while (!out->IsDebugErrorQueueEmpty()) {
      std::string m = out->FrontDebugErrorMessage();
      out->PopDebugErrorMessage();
      WriteToDebugLog(out, m.c_str(), nullptr, false);
    }
    if (c != AbortRequested) AddUserLogMessage(StringId::ErrorReportEnd);
    AddUserLogMessage(StringId::ErrorReportFooter);
    AddUserLogText(" ");
  }
  // Translators kept alive only for the unwinding are no longer needed once the report is closed.
  PurgeExceptionTranslators();
  // Only a reported abort uses up the request. After another error the request stands for the next
  // CheckAbort.
  if (c == AbortRequested) out->SetAbortRequested(false);
  out->SetErrorCode(0);
  return c;
}

ErrorCode GetErrorCode() {
  VornOutput* out = GetOutput();
  CriticalSectionLock lock(out);
  return out->GetErrorCode();
}

ErrorCode HandleException() {
  VornOutput* out = GetOutput();
  // A recorded code means the exception has been translated already and only its report is left to
  // write.
  if (out->GetErrorCode() != 0) return FlushErrorReport();
  if (!std::current_exception()) return 0;
  try {
    // This leaves by throwing once the code is recorded. The flush in the handler runs before that
    // exception object is destroyed, so the object's own flush finds code 0 and writes nothing.
    TranslateCurrentException();
  } catch (const VornOutput::PrivateException&) {
    return FlushErrorReport();
  }
  return 0;
}

ErrorCode DeferException() {
  VornOutput* out = GetOutput();
  auto defer = [out] {
    CriticalSectionLock lock(out);
    // Has to be set while the exception object still exists, or its destructor would write the
    // report and clear the code.
    out->SetErrorPending(true);
    PurgeExceptionTranslators();
    return out->GetErrorCode();
  };
  if (out->GetErrorCode() != 0) return defer();
  if (!std::current_exception()) return 0;
  try {
    TranslateCurrentException();
  } catch (const VornOutput::PrivateException&) {
    return defer();
  }
  return 0;
}

void ThrowPendingError() {
  VornOutput* out = GetOutput();
  bool raise = false;
  {
    CriticalSectionLock lock(out);
    if (out->GetErrorPending()) {
      // Cleared before the throw, so the new exception object can write the report when it is
      // destroyed. If the code was flushed in the meantime, nothing is thrown.
      out->SetErrorPending(false);
      raise = out->GetErrorCode() != 0;
    }
  }
  if (raise) throw VornOutput::PrivateException();
}

// Abort ---------------------------------------------------------------

void RequestAbort() {
  VornOutput* out = GetOutput();
  CriticalSectionLock lock(out);
  out->SetAbortRequested(true);
}

bool IsAbortRequested() {
  VornOutput* out = GetOutput();
  CriticalSectionLock lock(out);
  return out->GetAbortRequested();
}

void ClearAbort() {
  VornOutput* out = GetOutput();
  CriticalSectionLock lock(out);
  out->SetAbortRequested(false);
}

void CheckAbort() {
  VornOutput* out = GetOutput();
  CriticalSectionLock lock(out);
  // A deferred error comes first; the abort request stays set until that error has been dealt
  // with.
  if (out->GetErrorPending()) return;
  // Thrown directly, because ReportErrorCode would only add a line while this code is set.
  if (out->GetErrorCode() == AbortRequested) throw VornOutput::PrivateException();
  if (out->GetAbortRequested()) ReportErrorCode(AbortRequested);
}

// Resource check ---------------------------------------------------------

namespace {

// Whether the module's string table answers; on failure, says so once.
bool ResourcesAnswer() {
  try {
    uint32_t size = 0;
    LoadStringFromResource(GetOwnModuleHandle(), StringId::ErrorReportBanner, nullptr, &size, 9);
    if (size > 0) return true;
  } catch (...) {
    char name[1024] = "";
    Win::GetModuleFileNameA(GetOwnModuleHandle(), name, sizeof name);
    std::string text;
    Format(text,
           "Error: '%s' missing VornToolbox resources! Project for DLL needs VornToolbox in its resource includes.\n",
           name);
    Win::MessageBoxA(nullptr, text.c_str(), "VornToolbox", Win::MB_OK | Win::MB_ICONERROR);
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
    HandleException();
  }
  return false;
}

}  // namespace

bool CheckResources() {
  enum State { Unchecked, Missing, Present };
  static std::atomic<State> state{Unchecked};
  // Another thread that asks while the first check runs waits for its
  // answer; the checking thread itself (reporting that they are missing)
  // is answered no.
  static std::mutex checking;
  static thread_local bool checkingHere = false;
  if (const State known = state.load(); known != Unchecked) return known == Present;
  if (checkingHere) return false;
  std::lock_guard<std::mutex> lock(checking);
  if (const State known = state.load(); known != Unchecked) return known == Present;
  checkingHere = true;
  bool present = false;
  try {
    present = ResourcesAnswer();
  } catch (...) {
    checkingHere = false;
    throw;
  }
  checkingHere = false;
  state = present ? Present : Missing;
  return present;
}

}  // namespace VornToolbox
