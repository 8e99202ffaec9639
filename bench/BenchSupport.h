// Helpers the benchmarks share: wall-clock seconds, running a command or a
// timed program and checking what an export returned.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "KvxCommon.h"

namespace Bench {

// The build folder of the running benchmark (build/bench/bench_x -> build).
inline std::string BuildDirectory() {
  std::error_code error;
  return std::filesystem::read_symlink("/proc/self/exe", error).parent_path().parent_path().string();
}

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

// Runs a program (argv[0] found on PATH, no shell) in folder `dir` (empty:
// this one) and returns its wall-clock seconds; a failing program ends the
// benchmark with "<argv[0]> <argv[1]> failed".
inline double TimeProgram(const std::vector<std::string>& argv, const std::string& dir = "") {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    if (!dir.empty() && chdir(dir.c_str()) != 0) _exit(126);
    execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  double t = Seconds(start);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s %s failed\n", argv[0].c_str(), argv.size() > 1 ? argv[1].c_str() : "");
    std::exit(1);
  }
  return t;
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
