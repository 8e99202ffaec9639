/*
 * Opens and closes the instance, runs the debug log with its registry override, passes progress to
 * the caller and holds the named installer mutex. Open prepares the configuration before it marks
 * the instance open; Close does nothing unless that mark is set, and closes the steps left open
 * before it turns the log off. Once the registry override is taken, the caller's own log settings
 * are ignored. The progress callback and the mutex handle belong to the whole process, not to a
 * Common object.
 */
#include "engine/Common.h"

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>

#include <xercesc/util/XercesVersion.hpp>

#include "deffile/DistributionSourceInfo.h"
#include "engine/Instance.h"
#include "engine/Paths.h"
#include "platform/Handles.h"
#include "platform/Msi.h"
#include "platform/Mutex.h"
#include "platform/Registry.h"
#include "platform/WinError.h"
#include "resources/StringIds.h"
#include "toolbox/ErrorContext.h"
#include "toolbox/Errors.h"
#include "toolbox/ExceptionTranslator.h"
#include "toolbox/Log.h"

namespace KVX {

namespace {

const char* const LoggingKey = "SOFTWARE\\Morvane\\Common\\Installer\\KVX\\Logging";
const char* const InstallerMutexName = "_ZQVornInstallerMutex";

ProgressCallback progressCallback = nullptr;
Win::HANDLE installerMutex = nullptr;

// A stack overflow in the caller's callback is raised here, so that the
// frames between the export and the callback (a cabinet's writer with its
// threads) unwind as for any error.
extern "C" void ProgressTrampoline(const char* message, uint32_t value, uint32_t range) {
  // Read once into a local, so that the test and the call use the same pointer even if the
  // callback is replaced in between.
  if (ProgressCallback callback = progressCallback) {
    auto call = [&] { callback(static_cast<int>(value), static_cast<int>(range), message, 0); };
    VornToolbox::RunWithStackOverflowRecovery(call);
  }
}

// True only if the value was read and is exactly as large as a DWORD; its type is not compared. On
// false the output may not be used.
bool ReadDword(Win::HKEY key, const char* name, Win::DWORD& value) {
  Win::DWORD size = sizeof value, type = 0;
  return Win::RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<Win::BYTE*>(&value), &size) ==
             Win::ERROR_SUCCESS &&
         size == sizeof value;
}

// Pairs the state bit of a step with the call that closes it.
struct OpenStep {
  StateBit bit;
  void (*close)(Instance&);
};

// The steps that closing the instance closes when the caller left them open,
// in this order.
const OpenStep openSteps[] = {
    {ProdInfoListOpen, [](Instance& i) { i.productInfoList.Close(); }},
    {DistBuildListOpen, [](Instance& i) { i.distributionBuildList.Close(); }},
    {BuildDevPartOpen, [](Instance& i) { i.buildDevPart.Close(); }},
    {BuildDistOpen, [](Instance& i) { i.buildDist.Close(); }},
};

// The test is negated: it asks that the step not be open, so a false answer means it is open and
// must be closed. Steps already closed are passed over, which lets Close run this twice.
void CloseOpenSteps(Instance& instance) {
  for (auto& step : openSteps)
    if (!instance.CheckOrder(static_cast<int32_t>(NotAfter | step.bit), false)) step.close(instance);
}

}  // namespace

// The text lies in the C library's static buffer and holds only until the next such time call, so
// use or copy it at once. A failed conversion gives an empty text.
const char* LocalTimeText() {
  std::time_t now = std::time(nullptr);
  const char* text = std::ctime(&now);
  return text ? text : "";
}

void RequireArgument(const void* value, const char* name) {
  if (!value) VornToolbox::ReportError(VornToolbox::ImproperCall, "Parameter '%s' cannot be NULL.", name);
}

void Common::Open(const char* dataDirectory, const char* callerModuleDirectory) {
  Instance& instance = GetInstance();
  // COM needs no initialisation here.
  VornToolbox::EnableStructuredExceptionTranslation(true);
  instance.config.SetDataDirectory(dataDirectory);
  instance.config.SetCallerModuleDirectory(callerModuleDirectory);
  ReadLoggingOverride();
  DistributionSourceInfo::ForgetReportedDistributions();
  // Set last: if an earlier step throws, the instance is not marked open and Close returns at
  // once.
  instance.SetState(CommonOpen);
}

// The override needs a nonzero EnableDebugLog and a valid path in DebugLogPath; if either is
// missing, the caller's log settings stay in force. Timestamp is read independently of both.
void Common::ReadLoggingOverride() {
  Win::HKEY key = nullptr;
  if (Win::RegOpenKeyExA(Win::HKEY_LOCAL_MACHINE, LoggingKey, 0, Win::KEY_READ, &key) != Win::ERROR_SUCCESS) return;
  // Closes the key on every way out, also when a log call throws.
  struct KeyCloser {
    Win::HKEY key;
    ~KeyCloser() { Win::RegCloseKey(key); }
  } closer{key};
  Win::DWORD enable = 0;
  if (ReadDword(key, "EnableDebugLog", enable) && enable != 0) {
    char path[260] = "";
    Win::DWORD size = sizeof path, type = 0;
    if (Win::RegQueryValueExA(key, "DebugLogPath", nullptr, &type, reinterpret_cast<Win::BYTE*>(path), &size) ==
            Win::ERROR_SUCCESS &&
        type == Win::REG_SZ) {
      // Registry text may come without its terminator. The array starts zeroed, so shorter text
      // ends by itself; only text that fills all 260 bytes needs this, and loses its last
      // character.
      path[sizeof path - 1] = 0;
      if (IsValidFilePath(path)) {
        // From here on SetDebugLogFileName and EnableDebugLog of this object return at once, so
        // this function calls the toolbox directly.
        logOverride_ = true;
        VornToolbox::SetDebugLogFile(path);
        VornToolbox::EnableDebugLog(true);
        VornToolbox::AddMessageToDebugLog("[BEGIN LOG OVERRIDE]  %s", LocalTimeText());
        LogModuleVersions();
      }
    }
  }
  Win::DWORD timestamp = 0;
  if (ReadDword(key, "Timestamp", timestamp) && timestamp != 0) VornToolbox::SetTimestampEveryLine(true);
}

void Common::Close() {
  Instance& instance = GetInstance();
  if (!instance.CheckOrder(CommonOpen, false)) return;
  // Changed before any step is closed, so that an error further down does not leave the instance
  // marked as open.
  instance.SetState(static_cast<int32_t>(NotAfter | CommonOpen));
  bool deferred = false;
  try {
    // If closing the second step throws, the third and fourth have not been tried; the pass after
    // the catch goes through the table again to reach them.
    CloseOpenSteps(instance);
    // Goes past the member function of the same name, which would do nothing under the override.
    // It comes last so that the closing steps can still write to the log.
    VornToolbox::EnableDebugLog(false);
  } catch (...) {
    VornToolbox::DeferException();
    deferred = true;
  }
  if (deferred) {
    // Close what is still open; the first error stays the one raised.
    try {
      CloseOpenSteps(instance);
    } catch (...) {
      VornToolbox::DeferException();
    }
    try {
      VornToolbox::EnableDebugLog(false);
    } catch (...) {
      VornToolbox::DeferException();
    }
  }
  // COM needs no uninitialisation here.
  if (deferred) VornToolbox::ThrowPendingError();
}

void Common::Abort() { VornToolbox::RequestAbort(); }

void Common::SetDebugLogFileName(const char* path) {
  // Tested before the argument, so under the override even a null path goes unreported.
  if (logOverride_) return;
  if (!path) {
    RequireArgument(path, "path");
    return;
  }
  VornToolbox::SetDebugLogFile(Win::ArgumentPath(path).c_str());
}

void Common::EnableDebugLog(bool enable) {
  if (logOverride_) return;
  // Both answers must be taken before the log is switched, since they choose the line to write.
  // The first enabling writes the BEGIN LOG header and the module list, enabling after a pause
  // writes LOG ON, and enabling an open log adds nothing.
  bool wasCreated = VornToolbox::WasDebugLogCreated();
  bool wasOpen = VornToolbox::IsDebugLogOpen();
  if (enable) {
    VornToolbox::EnableDebugLog(true);
    if (!wasCreated) {
      VornToolbox::AddMessageToDebugLog("[BEGIN LOG]  %s", LocalTimeText());
      LogModuleVersions();
    } else if (!wasOpen) {
      VornToolbox::AddMessageToDebugLog("%s", "");
      VornToolbox::AddMessageToDebugLog("    [LOG ON]  %s", LocalTimeText());
    }
  } else {
    // The closing line has to be written while the log is still on.
    if (wasOpen) {
      VornToolbox::AddMessageToDebugLog("%s", "");
      VornToolbox::AddMessageToDebugLog("    [LOG OFF]  %s", LocalTimeText());
    }
    VornToolbox::EnableDebugLog(false);
  }
}

// The modules of this system under their names on this host: the shipped
// libraries, looked up beside this one, carry this build's version; the
// libraries from the system carry the version they were built against.
void Common::LogModuleVersions() {
  VornToolbox::AddMessageToDebugLog("%s", "");
  VornToolbox::AddMessageToDebugLog("%s", "    KVX modules:");
  std::string own = OwnModuleDirectory();
  for (const char* name :
       {"libKvxCommon.so", "libKvxPlatform.so", "libRoVavOvovOdi.so", "libVornBuilder.so", "libZOZevadevi.so"})
    LogModuleVersion(name, FileExists(JoinPath(own, name)) ? KVX_LIBRARY_VERSION : nullptr);
  LogModuleVersion("libxerces-c", XERCES_FULLVERSIONDOT);
  LogModuleVersion("libmsi", KVX_LIBMSI_VERSION);
  LogModuleVersion("libgcab", KVX_LIBGCAB_VERSION);
}

void Common::LogModuleVersion(const char* moduleName, const char* version) {
  // A version text longer than 99 characters is cut.
  char text[100] = "";
  std::snprintf(text, sizeof text, "%s", version ? version : "MODULE NOT FOUND");
  VornToolbox::AddMessageToDebugLog("        %s [%s]", moduleName, text);
}

// A null callback leaves the trampoline registered; it then simply returns.
void SetProgressCallback(ProgressCallback callback) {
  VornToolbox::SetCProgressCallback(ProgressTrampoline);
  progressCallback = callback;
}

void AcquireInstallerMutex() {
  if (installerMutex) return;  // this instance holds it already
  Win::HANDLE handle = Win::CreateMutexA(nullptr, Win::FALSE, InstallerMutexName);
  if (!handle) {
    VornToolbox::ReportLastWindowsError("CreateMutex");
    return;
  }
  installerMutex = handle;
  // The mutex was created unowned, so this wait of zero length is what takes it. A mutex abandoned
  // by a holder that ended without releasing it does not give a timeout and counts as acquired.
  if (Win::WaitForSingleObject(handle, 0) == Win::WAIT_TIMEOUT) {
    Win::CloseHandle(handle);
    // Reset before the report, so that if the report throws, IsInstallerMutexHeld already answers
    // false.
    installerMutex = nullptr;
    VornToolbox::ReportErrorByResourceId(VornToolbox::ImproperCall, StringId::InstallerRunning);
  }
}

// Without a held mutex it does nothing, so it may be called repeatedly.
void ReleaseInstallerMutex() {
  if (!installerMutex) return;
  Win::ReleaseMutex(installerMutex);
  Win::CloseHandle(installerMutex);
  installerMutex = nullptr;
}

bool IsInstallerMutexHeld() { return installerMutex != nullptr; }

}  // namespace KVX
