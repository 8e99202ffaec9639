// The builder's exported C functions. A refused call writes why to the debug
// log and returns its result; it records no error. Only a failing WBBuild
// records its error (left pending) in the shared output object.
#include <functional>
#include <new>

#include "kits/builder/Distribution.h"
#include "kits/builder/VornBuilder.h"
#include "msidb/MsiExceptionReporter.h"
#include "toolbox/Errors.h"
#include "toolbox/Log.h"

using VornBuilder::Distribution;

namespace {

void LogFailure(const char* function, int result, const char* reason) {
  // Logging runs inside the callers' catch handlers, so an exception from it would leave through
  // an extern "C" function. The try block drops it here, and the caller goes on to return the
  // result it already has.
  try {
    VornToolbox::AddMessageToDebugLog("    [VORNBUILD]  %s returned %d: %s", function, result, reason);
  } catch (...) {
    // The debug log is best effort: the result still reaches the caller.
  }
}

// Runs body at once and turns whatever it throws into a result code, so no C++ exception crosses
// the C boundary. A Refusal brings its own result. Everything else, including running out of
// memory, becomes WB_ERROR_STATE. Because body finishes before this returns, the setters' lambdas
// can capture their parameters by reference.
int Call(const char* function, const std::function<void()>& body) {
  try {
    body();
    return WB_OK;
  } catch (const VornBuilder::Refusal& r) {
    LogFailure(function, r.result, r.reason.c_str());
    return r.result;
  } catch (const std::bad_alloc&) {
    // No text is built here, only string literals are passed on, so this handler itself needs no
    // new memory before it logs.
    LogFailure(function, WB_ERROR_STATE, "out of memory");
  } catch (...) {
    LogFailure(function, WB_ERROR_STATE, "unexpected exception");
  }
  return WB_ERROR_STATE;
}

}  // namespace

extern "C" {

int WBOpen(int) {
  // __func__ is evaluated here as an argument, outside the lambda, so the log names the exported
  // function. Inside the lambda it would name the lambda's call operator.
  return Call(__func__, [] { Distribution::Get().Open(); });
}

int WBSetDistOutputRoot(const char* outputRoot) {
  // Arguments are not tested at this layer. The pointer goes on as the caller gave it, and a
  // Refusal from Distribution is what becomes an error result.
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

int WBSetDistExeSourcePath(const char* exePath) {
  return Call(__func__, [&] { Distribution::Get().SetExeSourcePath(exePath); });
}

int WBSetMergedOutputPath(const char* outputPath) {
  return Call(__func__, [&] { Distribution::Get().SetMergedOutputPath(outputPath); });
}

int WBSetMergedName(const char* name) {
  return Call(__func__, [&] { Distribution::Get().SetMergedName(name); });
}

int WBSetMergedLanguage(int languageId) {
  // Nothing on the way out tells one bad argument from another except the reason in the log, since
  // the caller sees only the number.
  return Call(__func__, [&] { Distribution::Get().SetMergedLanguage(languageId); });
}

int WBSetMergedDefaultLanguage(int languageId) {
  return Call(__func__, [&] { Distribution::Get().SetMergedDefaultLanguage(languageId); });
}

int WBSetProductInfo(const char* manifestPath, const char* flavorId, const char* sourceDirectory,
                     const char* destinationDirectory, int volume) {
  // One call hands over all five values, so a refusal covers the product as a whole and not a
  // single field.
  return Call(__func__, [&] {
    Distribution::Get().SetProductInfo(manifestPath, flavorId, sourceDirectory, destinationDirectory, volume);
  });
}

int WBSetFeatureState(const char* manifestPath, const char* featureName, int state) {
  return Call(__func__, [&] { Distribution::Get().SetFeatureState(manifestPath, featureName, state); });
}

int WBSetPropertyValue(const char* manifestPath, const char* propertyName, const char* value) {
  return Call(__func__, [&] { Distribution::Get().SetPropertyValue(manifestPath, propertyName, value); });
}

int WBSetVolumeLabelDefault(const char* labelTemplate) {
  return Call(__func__, [&] { Distribution::Get().SetVolumeLabelDefault(labelTemplate); });
}

int WBSetDiskLabelDefault(const char* labelTemplate) {
  return Call(__func__, [&] { Distribution::Get().SetDiskLabelDefault(labelTemplate); });
}

int WBSetVolumeMarkName(const char* fileName) {
  return Call(__func__, [&] { Distribution::Get().SetVolumeMarkName(fileName); });
}

// Does not go through Call, because its catch-all has to record the exception as well as log it.
// The two must agree on the rest: WB_OK on success, a Refusal's own result, WB_ERROR_STATE for
// anything else.
int WBBuild(void) {
  // Installer and system errors become recorded errors as they leave.
  MsiExceptionReporter reporter;
  try {
    Distribution::Get().Build();
    return WB_OK;
  } catch (const VornBuilder::Refusal& r) {
    // This handler has to stand before the catch-all. Otherwise a refused build would be recorded
    // as an error and lose its own result, for example WB_ERROR_ARGUMENT.
    LogFailure(__func__, r.result, r.reason.c_str());
    return r.result;
  } catch (...) {
    // Has to run inside the handler, while the exception is still the current one. It comes before
    // the log line, which states that the error is recorded.
    VornToolbox::DeferException();
    LogFailure(__func__, WB_ERROR_STATE, "the build failed; its error is recorded");
  }
  return WB_ERROR_STATE;
}

}  // extern "C"
