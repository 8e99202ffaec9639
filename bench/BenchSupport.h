// Helpers every benchmark uses: wall-clock seconds and running a command.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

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

}  // namespace Bench
