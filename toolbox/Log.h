// The debug log (a file for developers), the user log (a queue of localized
// messages for the caller) and progress.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "toolbox/VornOutput.h"

namespace VornToolbox {

// Debug log.
void SetDebugLogFile(const char* path);
void EnableDebugLog(bool enable);
bool IsDebugLogOpen();
// Whether a debug line reaches a file or the console now: callers skip
// costly arguments of lines that go nowhere.
bool IsDebugLogWritten();
bool WasDebugLogCreated();
void SetTimestampEveryLine(bool on);
void SetTimestampNextLine(bool on);
void AddMessageToDebugLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
void AddMessageToDebugLogV(const char* format, va_list* args);
// The line writer: with args null the text is taken as it stands.
void WriteToDebugLog(VornOutput* out, const char* text, va_list* args, bool userMessage);
void WriteToConsole(VornOutput* out, const char* text, va_list* args, bool userMessage);

// User log.
void AddUserLogMessage(uint32_t resourceId, ...);
void AddUserLogMessageV(uint32_t resourceId, va_list* args);
// Adds an already formatted text (the user-message steps only).
void AddUserLogText(const char* text);
const char* GetNextUserLogMessage();

// Progress.
void SetProgress(uint32_t value, uint32_t range, uint32_t resourceId, ...);
void UpdateProgress(VornOutput* out, uint32_t value, uint32_t range, const char* text, va_list* args);
const char* GetProgress(uint32_t* value, uint32_t* range);
void SetCProgressCallback(ProgressCallback callback);

// Language of resource strings and system messages (default 9).
void SetLanguage(uint16_t languageId);
uint16_t GetLanguage();

}  // namespace VornToolbox
