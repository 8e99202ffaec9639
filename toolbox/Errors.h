// Error codes, raising and handling of error reports, and abort.
#pragma once

#include <cstdint>

#include "toolbox/VornOutput.h"

namespace VornToolbox {

typedef int32_t ErrorCode;
enum : ErrorCode {
  NoError = 0,
  UnknownException = -1,
  FatalRuntimeError = -10,
  OutOfMemory = -11,
  WindowsSdkError = -12,
  RuntimeLibraryError = -13,
  ToolOrLibraryError = -20,
  InternalToolError = -21,
  ImproperCall = -30,
  IncorrectCallOrder = -31,
  DataNotFound = -32,
  BadInputData = -33,
  InternalError = -40,
  UnknownInternalError = -41,
  PreviousErrors = -99,
  AbortRequested = -100,
};

// The string resource of a code's message (StringId::ErrorCodeUnknown for a
// code without one).
uint32_t ErrorCodeResourceId(ErrorCode code);

// Raising: record the code and throw VornOutput::PrivateException. They
// return normally only while another error is reported or an exception
// unwinds; code after a raise must not depend on that return.
void ReportErrorCode(ErrorCode code);
void ReportError(ErrorCode code, const char* format, ...) __attribute__((format(printf, 2, 3)));
void ReportErrorByResourceId(ErrorCode code, uint32_t resourceId, ...);
void ReportErrorByResourceIdV(ErrorCode code, uint32_t resourceId, va_list* args);
void AddErrorMessageToDebugLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
void AddErrorMessageToDebugLogV(const char* format, va_list* args);
void AddErrorMessageToUserLog(uint32_t resourceId, ...);
void AddErrorMessageToUserLogV(uint32_t resourceId, va_list* args);
void ReportWindowsError(uint32_t systemErrorCode, const char* functionName);
// A full disk is named in the user log whichever layer met it: for a system
// error code of a full disk, its system message joins the report's user
// lines; any other code adds nothing.
void AddDiskFullMessageToUserLog(uint32_t systemErrorCode);
// A non-zero result of a sibling library's function: -21 "%s returned error
// code %d", the user log naming a full disk.
void ReportToolFailure(const char* functionName, int result);
void ReportLastWindowsError(const char* functionName);
void ReportCRuntimeError(const char* functionName);
void ThrowIfError();

// Handling, inside a catch handler with the caught exception current.
ErrorCode HandleException();
ErrorCode DeferException();
void ThrowPendingError();
ErrorCode FlushErrorReport();
ErrorCode GetErrorCode();

// Abort.
void RequestAbort();
bool IsAbortRequested();
void ClearAbort();
void CheckAbort();

// True while destructors run during the propagation of an exception.
bool IsExceptionUnwinding();

// Whether this module's string tables are present (checked once per module;
// a thread that asks while another one checks waits for its answer).
bool CheckResources();

}  // namespace VornToolbox
