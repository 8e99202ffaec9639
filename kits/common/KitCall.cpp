/*
 * Turns the exceptions of a kit function into a Windows error code and a reason. A check deep
 * inside the body calls Fail, which throws; RunKitCall catches that or any other exception, fills
 * in the optional outputs, logs the reason and returns the code.
 */
#include "kits/common/KitCall.h"

#include <cstdarg>
#include <new>

#include "msidb/InstallerError.h"
#include "toolbox/Log.h"

namespace Kits {

namespace {

constexpr uint32_t kOutOfMemory = 8;
constexpr uint32_t kFunctionFailed = 1627;

void LogFailure(const char* function, uint32_t code, const std::string& reason) {
  try {
    VornToolbox::AddMessageToDebugLog("%s failed with error %u: %s", function, code, reason.c_str());
  } catch (...) {
    // The debug log is best effort: the code still reaches the caller.
  }
}

}  // namespace

void Fail(uint32_t code, const char* format, ...) {
  va_list args;
  va_start(args, format);
  char buffer[1024];
  // A reason longer than 1023 characters is cut off, not refused.
  vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  throw KitFailure{code, buffer};
}

uint32_t RunKitCall(const char* function, const std::function<void()>& body, uint32_t* lastError,
                    std::string* reasonOut) {
  uint32_t code = 0;
  std::string reason;
  try {
    body();
    return 0;
  } catch (const KitFailure& f) {
    code = f.code;
    reason = f.reason;
  } catch (const MsiInstallerError& e) {
    OmegaString text;
    code = e.GetCode();
    reason = e.Format(text).CStr();
  } catch (const WindowsError& e) {
    OmegaString text;
    code = e.GetCode();
    reason = e.Format(text).CStr();
  } catch (const std::bad_alloc&) {
    // Stands before the std::exception handler, which would also match bad_alloc and give 1627
    // instead of 8.
    code = kOutOfMemory;
    reason = "out of memory";
  } catch (const std::exception& e) {
    code = kFunctionFailed;
    reason = e.what();
  } catch (...) {
    code = kFunctionFailed;
    reason = "unexpected exception";
  }
  // Zero means success to the caller, so a failure that carries code 0 is reported as 1627.
  if (code == 0) code = kFunctionFailed;
  // Reached only on failure; a successful call leaves both outputs untouched.
  if (lastError) *lastError = code;
  if (reasonOut) *reasonOut = reason;
  LogFailure(function, code, reason);
  return code;
}

}  // namespace Kits
