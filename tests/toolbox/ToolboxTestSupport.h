// Helpers for tests that look at the process's output object.
#pragma once

#include <string>
#include <vector>

#include "support/TestSupport.h"
#include "toolbox/Errors.h"
#include "toolbox/Log.h"
#include "toolbox/VornOutput.h"

namespace KvxTest {

// Every user-log message queued since the last drain.
inline std::vector<std::string> DrainUserLog() {
  std::vector<std::string> out;
  while (const char* m = VornToolbox::GetNextUserLogMessage()) out.push_back(m);
  return out;
}

// Runs f; returns the code HandleException gives for what it throws (0 when
// nothing was thrown).
template <class F>
int Guarded(F f) {
  try {
    f();
  } catch (...) {
    return VornToolbox::HandleException();
  }
  return 0;
}

// A debug log in a temporary directory for the life of the object.
class ScopedDebugLog {
 public:
  ScopedDebugLog() : path_(dir_.Win("debug.log")) {
    VornToolbox::EnableDebugLog(false);
    VornToolbox::SetDebugLogFile(path_.c_str());
    VornToolbox::EnableDebugLog(true);
    // Start the file at a known point.
    VornToolbox::EnableDebugLog(false);
    WriteFile(dir_ / "debug.log", "");
    VornToolbox::EnableDebugLog(true);
  }
  ~ScopedDebugLog() { VornToolbox::EnableDebugLog(false); }
  std::string Content() const { return ReadFile(dir_ / "debug.log"); }
  const std::string& WinPath() const { return path_; }
  std::string HostPath() const { return dir_ / "debug.log"; }

 private:
  TempDir dir_;
  std::string path_;
};

}  // namespace KvxTest
