// The builder's exported C functions. A refused call writes why to the debug
// log and returns its result; it records no error.
#include <functional>
#include <new>

#include "kits/builder/Distribution.h"
#include "kits/builder/VornBuilder.h"
#include "toolbox/Log.h"

using VornBuilder::Distribution;

namespace {

void LogFailure(const char* function, int result, const char* reason) {
  try {
    VornToolbox::AddMessageToDebugLog("    [VORNBUILD]  %s returned %d: %s", function, result, reason);
  } catch (...) {
    // The debug log is best effort: the result still reaches the caller.
  }
}

int Call(const char* function, const std::function<void()>& body) {
  try {
    body();
    return WB_OK;
  } catch (const VornBuilder::Refusal& r) {
    LogFailure(function, r.result, r.reason.c_str());
    return r.result;
  } catch (const std::bad_alloc&) {
    LogFailure(function, WB_ERROR_STATE, "out of memory");
  } catch (...) {
    LogFailure(function, WB_ERROR_STATE, "unexpected exception");
  }
  return WB_ERROR_STATE;
}

int NotThereYet(const char* function) {
  LogFailure(function, WB_ERROR_STATE, "not part of this version");
  return WB_ERROR_STATE;
}

}  // namespace

extern "C" {

int WBOpen(int) {
  return Call(__func__, [] { Distribution::Get().Open(); });
}

int WBSetDistOutputRoot(const char* outputRoot) {
  return Call(__func__, [&] { Distribution::Get().SetOutputRoot(outputRoot); });
}

int WBSetDistGUID(const char* distributionGuid) {
  return Call(__func__, [&] { Distribution::Get().SetGuid(distributionGuid); });
}

int WBSetDistVersion(const char* distributionVersion) {
  return Call(__func__, [&] { Distribution::Get().SetVersion(distributionVersion); });
}

int WBSetDistIniTemplatePath(const char* iniTemplatePath) {
  return Call(__func__, [&] { Distribution::Get().SetIniTemplatePath(iniTemplatePath); });
}

int WBSetEULAOutputRoot(const char* outputRoot) {
  return Call(__func__, [&] { Distribution::Get().SetEulaOutputRoot(outputRoot); });
}

int WBSetEULAInputRoot(const char* inputRoot) {
  return Call(__func__, [&] { Distribution::Get().SetEulaInputRoot(inputRoot); });
}

int WBClose(void) {
  return Call(__func__, [] { Distribution::Get().Close(); });
}

int WBSetDistExeSourcePath(const char*) { return NotThereYet(__func__); }
int WBSetMergedOutputPath(const char*) { return NotThereYet(__func__); }
int WBSetMergedName(const char*) { return NotThereYet(__func__); }
int WBSetMergedLanguage(int) { return NotThereYet(__func__); }
int WBSetMergedDefaultLanguage(int) { return NotThereYet(__func__); }
int WBSetProductInfo(const char*, const char*, const char*, const char*, int) { return NotThereYet(__func__); }
int WBSetFeatureState(const char*, const char*, int) { return NotThereYet(__func__); }
int WBSetPropertyValue(const char*, const char*, const char*) { return NotThereYet(__func__); }
int WBSetVolumeLabelDefault(const char*) { return NotThereYet(__func__); }
int WBSetDiskLabelDefault(const char*) { return NotThereYet(__func__); }
int WBBuild(void) { return NotThereYet(__func__); }

}  // extern "C"
