// Registry values of a developer part: 3,000 and 30,000 values added through
// _KVXBuildDevPart_AddRegKey to the kit's own registry component, closed in
// build mode 1 (kit, uniquifier). Best of 3 rounds. Prints the time per value
// of adding and of the whole build at both sizes; the ratio is the time per
// value at 3,000 over that at 30,000 (1 when a value costs the same at both).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "DevPartSupport.h"

namespace {

using Bench::BuildDirectory;
using Bench::BuildRegistryPart;
using Phases = Bench::RegistryPhases;

namespace fs = std::filesystem;

constexpr int kSmall = 3000;
constexpr int kLarge = 30000;
constexpr int kRounds = 3;

}  // namespace

int main() {
  std::string dir = (fs::temp_directory_path() / "kvx-bench-registry-XXXXXX").string();
  if (!mkdtemp(dir.data())) return 1;
  setenv("KVX_REGISTRY", (dir + "/registry.reg").c_str(), 1);
  setenv("KVX_MUTEX_DIR", dir.c_str(), 1);
  const std::string build = BuildDirectory(), dataDir = build + "/data", libDir = build + "/lib";
  Phases small{1e9, 1e9}, large{1e9, 1e9};
  for (int round = 0; round < kRounds; ++round) {
    Phases s = BuildRegistryPart(kSmall, dataDir, libDir, dir + "/small");
    if (s.total < small.total) small = s;
    Phases l = BuildRegistryPart(kLarge, dataDir, libDir, dir + "/large");
    if (l.total < large.total) large = l;
  }
  fs::remove_all(dir);
  std::printf("registry values, best of %d rounds (build mode 1)\n", kRounds);
  std::printf("%6d values: add %.2f s, build %.2f s (%.1f us per value)\n", kSmall, small.add, small.total,
              small.total / kSmall * 1e6);
  std::printf("%6d values: add %.2f s, build %.2f s (%.1f us per value)\n", kLarge, large.add, large.total,
              large.total / kLarge * 1e6);
  std::printf("ratio: %.2f\n", (small.total / kSmall) / (large.total / kLarge));
  return 0;
}
