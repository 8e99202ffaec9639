// Reading an ini file key by key, as the source-distribution readers do:
// every key of files of 1,000 and 10,000 keys (sections of 50 keys), one
// GetPrivateProfileStringA call each. No standard tool does the same job, so
// this measures growth: "ratio: X" is the cost per key at 1,000 keys over
// the cost per key at 10,000 (1 is flat; below 1 grows with the file).
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/Files.h"
#include "platform/Profile.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kKeysPerSection = 50;
constexpr int kRounds = 5;

std::string SectionName(int k) { return "Part" + std::to_string(k / kKeysPerSection); }
std::string KeyName(int k) { return "ProductCode" + std::to_string(k); }

void MakeFile(const fs::path& path, int keys) {
  std::ofstream out(path, std::ios::binary);
  for (int k = 0; k < keys; ++k) {
    if (k % kKeysPerSection == 0) out << "\r\n[" << SectionName(k) << "]\r\n";
    out << KeyName(k) << "={" << 10000000 + k << "-1234-5678-9ABC-DEF012345678}\r\n";
  }
}

// Seconds per key of reading every key once; the checksum keeps the reads.
double ReadEveryKey(const std::string& path, int keys, size_t& checksum) {
  char value[128];
  auto start = Clock::now();
  for (int k = 0; k < keys; ++k) {
    checksum += Win::GetPrivateProfileStringA(SectionName(k).c_str(), KeyName(k).c_str(), "", value, sizeof value,
                                              path.c_str());
  }
  return std::chrono::duration<double>(Clock::now() - start).count() / keys;
}

}  // namespace

int main() {
  fs::path dir = fs::temp_directory_path() / ("kvx-bench-profile-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const int sizes[2] = {1000, 10000};
  std::string paths[2];
  for (int i = 0; i < 2; ++i) {
    fs::path p = dir / ("keys" + std::to_string(sizes[i]) + ".ini");
    MakeFile(p, sizes[i]);
    paths[i] = Win::HostToWindows(p.string());
  }
  // Files just written are compared by content until their times are safely past.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  size_t checksum = 0;
  double best[2] = {1e9, 1e9};
  for (int i = 0; i < 2; ++i) {
    double first = ReadEveryKey(paths[i], sizes[i], checksum);
    std::printf("%d keys, first pass (with the parse): %.2f us per key\n", sizes[i], first * 1e6);
  }
  for (int r = 0; r < kRounds; ++r)
    for (int i = 0; i < 2; ++i) best[i] = std::min(best[i], ReadEveryKey(paths[i], sizes[i], checksum));
  for (int i = 0; i < 2; ++i) std::printf("%d keys: %.2f us per key\n", sizes[i], best[i] * 1e6);
  std::printf("checksum: %zu\n", checksum);
  fs::remove_all(dir);
  std::printf("ratio: %.2f\n", best[0] / best[1]);
  return 0;
}
