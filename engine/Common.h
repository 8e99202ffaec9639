// The common operations behind the _KVXCommon_* exports: opening and closing
// the instance, the debug log and its registry override, progress, and the
// installer mutex.
#pragma once

extern "C" {
// The caller's progress function: value, range, message, reserved (0).
typedef void (*KVXProgressCallback)(int value, int range, const char* message, int reserved);
}

namespace KVX {

using ProgressCallback = KVXProgressCallback;

class Common {
 public:
  void Open(const char* dataDirectory, const char* callerModuleDirectory);
  void Close();
  // Any thread: asks the running call to stop.
  static void Abort();
  void SetDebugLogFileName(const char* path);
  void EnableDebugLog(bool enable);
  void LogModuleVersions();
  // One line of the module list; a null version: the module was not found.
  void LogModuleVersion(const char* moduleName, const char* version);
  bool IsLogOverridden() const { return logOverride_; }

 private:
  void ReadLoggingOverride();
  bool logOverride_ = false;
};

// Registers the caller's progress function (null: progress is polled).
void SetProgressCallback(ProgressCallback callback);

// Taken without waiting when the developer part opens; -30 with the user
// message when another holder has it. Holding it already is kept as it is.
void AcquireInstallerMutex();
void ReleaseInstallerMutex();
bool IsInstallerMutexHeld();

// The local time as the C library's ctime writes it (with its line feed).
const char* LocalTimeText();

// -30 naming the parameter when a caller's argument is null.
void RequireArgument(const void* value, const char* name);

}  // namespace KVX
