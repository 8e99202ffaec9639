// Helpers for the data-model tests: the code and the report of a failure.
#pragma once

#include <string>

#include "toolbox/ToolboxTestSupport.h"

namespace KvxTest {

struct Failure {
  int code = 0;
  std::string report;
  bool Mentions(const std::string& text) const { return report.find(text) != std::string::npos; }
};

// Runs f with a fresh debug log; the code it fails with and the report.
template <class F>
Failure Fails(F f) {
  ScopedDebugLog log;
  Failure failure;
  failure.code = Guarded(f);
  failure.report = log.Content();
  return failure;
}

}  // namespace KvxTest
