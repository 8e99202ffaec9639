// Helpers the benchmarks share: wall-clock seconds, running a command and
// checking what an export returned.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "KvxCommon.h"

namespace Bench {

// Seconds since `since`.
inline double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Runs a shell command and returns what it wrote; a failing command ends the
// benchmark with its output.
inline std::string Run(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  char buf[65536];
  size_t n;
  while (p && (n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int status = p ? pclose(p) : -1;
  if (status != 0) {
    std::fprintf(stderr, "failed (%d): %s\n%s", status, command.c_str(), out.c_str());
    std::exit(1);
  }
  return out;
}

// Ends the benchmark when an export failed, with what it wrote to the user
// log.
inline void Check(int result, const char* what) {
  if (result == 0) return;
  std::fprintf(stderr, "%s failed: %d\n", what, result);
  for (;;) {
    VARIANT v;
    VariantInit(&v);
    if (_KVXCommon_GetNextLogMessage(&v) != 0 || v.vt != VT_BSTR) break;
    std::string line;
    for (BSTR b = v.bstrVal; *b; ++b) line += *b < 128 ? static_cast<char>(*b) : '?';
    std::fprintf(stderr, "  %s\n", line.c_str());
    VariantClear(&v);
  }
  std::exit(1);
}

}  // namespace Bench
