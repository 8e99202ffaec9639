// The uniquifier's exported C functions. A failure of ZUUniquify is also
// recorded, as an error left pending, in the process's shared output object.
#include <string>

#include "kits/common/KitCall.h"
#include "kits/uniquifier/Uniquifier.h"
#include "kits/uniquifier/ZOZevadevi.h"
#include "toolbox/Errors.h"

using Uniquifier::Run;

namespace {

// Shared path of the exports that need just a result code: RunKitCall runs the body under the
// export's own name, passed in from __func__, and its code goes back to the C caller as an int.
int Call(const char* function, const std::function<void()>& body) {
  return static_cast<int>(Kits::RunKitCall(function, body));
}

void RecordFailure(uint32_t code, const std::string& reason) {
  try {
    VornToolbox::AddDiskFullMessageToUserLog(code);
    VornToolbox::ReportError(VornToolbox::InternalToolError, "     ZUUniquify failed with error %u: %s", code,
                             reason.c_str());
  } catch (...) {
    VornToolbox::DeferException();
  }
}

}  // namespace

extern "C" {

int ZUOpen(void) {
  return Call(__func__, [] { Run::Get().Open(); });
}

int ZUSetInputMsi(const char* path) {
  return Call(__func__, [&] { Run::Get().SetInputMsi(path); });
}

int ZUSetKey(const char* key) {
  return Call(__func__, [&] { Run::Get().SetKey(key); });
}

int ZUAutoKeyTrunc(int truncate) {
  return Call(__func__, [&] { Run::Get().AutoKeyTrunc(truncate); });
}

int ZUUniquify(void) {
  std::string reason;
  // Goes round Call because a failure's text is needed besides its code; code 0 records nothing.
  uint32_t code = Kits::RunKitCall(
      __func__, [] { Run::Get().Uniquify(); }, nullptr, &reason);
  if (code) RecordFailure(code, reason);
  return static_cast<int>(code);
}

int ZUClose(void) {
  return Call(__func__, [] { Run::Get().Close(); });
}

}  // extern "C"
