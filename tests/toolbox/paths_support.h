// Runs a piece of toolbox code and keeps its error code and debug log.
#pragma once

#include <string>

#include "toolbox/ToolboxTestSupport.h"

namespace KvxTest {

struct Outcome {
  int code;
  std::string log;
  bool Says(const std::string& text) const { return log.find(text) != std::string::npos; }
};

template <class F>
Outcome Attempt(F f) {
  ScopedDebugLog log;
  int code = Guarded(f);
  DrainUserLog();
  return {code, log.Content()};
}

}  // namespace KvxTest
