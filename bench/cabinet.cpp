// Writes one MSZIP cabinet of 1,500 generated files (about 60 MB; a third
// each incompressible, repetitive and text, sizes log-normal around 16 KiB
// up to 8 MiB) with CreateCabinet, and compares with `gcab -c -z` on the same
// files in the same run. Best of three rounds each, taken in turns. Prints
// "ratio: X" (gcab's time / ours) last.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "platform/Cabinet.h"
#include "platform/Files.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Bench::Seconds;

namespace {

constexpr int kFiles = 1500;

// Builds `size` bytes by appending whole pieces until the length is reached, then cutting off the
// excess, so the last piece may end in the middle. A size of 0 gives an empty string.
std::string Content(int kind, size_t size, std::mt19937_64& rng) {
  std::string s;
  s.reserve(size);
  if (kind == 0) {
    while (s.size() < size) {
      uint64_t v = rng();
      s.append(reinterpret_cast<const char*>(&v), sizeof v);
    }
  } else if (kind == 1) {
    // Drawn once per file: the whole content repeats this one unit, while two files of this kind
    // mostly differ in the number.
    std::string unit = "record " + std::to_string(rng() % 1000) + ";";
    while (s.size() < size) s += unit;
  } else {
    // One word in twelve, on average, is followed by a line break instead of a space.
    static const char* words[] = {"install", "the", "product", "folder", "setup", "of", "file", "and", "key"};
    while (s.size() < size) s += std::string(words[rng() % 9]) + (rng() % 12 ? " " : "\r\n");
  }
  s.resize(size);
  return s;
}

uint64_t MakeFiles(const fs::path& dir, std::vector<std::string>& names) {
  std::mt19937_64 rng(7);
  // The parameters are those of the logarithm: the median is 16384 bytes, and one standard
  // deviation up is 16384 * e^1.3, about 60 KB. The long tail lifts the mean to about 38 KB, which
  // for 1,500 files makes some 57 MB.
  std::lognormal_distribution<double> sizes(std::log(16384.0), 1.3);
  uint64_t total = 0;
  fs::create_directories(dir);
  for (int i = 0; i < kFiles; ++i) {
    // The tail has no upper end, so rare huge draws are cut to 8 MiB.
    size_t size = std::min<size_t>(8u << 20, static_cast<size_t>(sizes(rng)));
    std::string name = "file" + std::to_string(i) + ".dat";
    std::ofstream(dir / name, std::ios::binary) << Content(i % 3, size, rng);
    names.push_back(name);
    total += size;
  }
  return total;
}

// The child changes into `dir` before gcab starts, so the bare names resolve there and are stored
// without folders. `cab` must therefore be an absolute path.
double RunGcab(const fs::path& dir, const std::vector<std::string>& names, const fs::path& cab) {
  std::vector<std::string> argv = {"gcab", "-c", "-z", cab.string()};
  argv.insert(argv.end(), names.begin(), names.end());
  return Bench::TimeProgram(argv, dir.string());
}

double RunOurs(const fs::path& dir, const std::vector<std::string>& names, const fs::path& cab) {
  std::vector<Win::CabinetSource> files;
  // Pairs the path on disk with the name to store. The list is built before the clock starts.
  for (auto& n : names) files.push_back({Win::HostToWindows((dir / n).string()), n});
  auto start = Clock::now();
  if (Win::DWORD e = Win::CreateCabinet(Win::HostToWindows(cab.string()), files)) {
    std::fprintf(stderr, "CreateCabinet failed with %u\n", e);
    std::exit(1);
  }
  return Seconds(start);
}

}  // namespace

int main() {
  std::string tmpl = (fs::temp_directory_path() / "kvxbench-cabinet-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) return 1;
  fs::path base = tmpl, src = base / "src";
  std::vector<std::string> names;
  uint64_t bytes = MakeFiles(src, names);
  std::printf("files: %d, %.1f MB, %u threads\n", kFiles, bytes / 1e6, std::thread::hardware_concurrency());

  double bestOurs = 1e9, bestGcab = 1e9;
  for (int round = 0; round < 3; ++round) {
    double g, o;
    // Both sides create their cabinet anew in each round. In the first round there is nothing to
    // remove, which is no error.
    fs::remove(base / "gcab.cab");
    fs::remove(base / "ours.cab");
    // The order alternates so that neither side always finds the source files already read by the
    // other.
    if (round % 2) {
      g = RunGcab(src, names, base / "gcab.cab");
      o = RunOurs(src, names, base / "ours.cab");
    } else {
      o = RunOurs(src, names, base / "ours.cab");
      g = RunGcab(src, names, base / "gcab.cab");
    }
    bestGcab = std::min(bestGcab, g);
    bestOurs = std::min(bestOurs, o);
    std::printf("round %d: gcab %.3f s, ours %.3f s\n", round + 1, g, o);
  }
  // Reads our last cabinet back, so that a fast run that lost files does not count as a result.
  // The check covers the number of entries, not their data.
  std::vector<Win::CabinetEntry> entries;
  Win::DWORD listed = Win::ListCabinet(Win::HostToWindows((base / "ours.cab").string()), entries);
  std::printf("sizes: gcab %.1f MB, ours %.1f MB\n", fs::file_size(base / "gcab.cab") / 1e6,
              fs::file_size(base / "ours.cab") / 1e6);
  // The sizes were printed and the entries read before this, so the folder can go ahead of the
  // check and a failed check leaves nothing behind.
  fs::remove_all(base);
  if (listed != 0 || entries.size() != names.size()) {
    std::fprintf(stderr, "the cabinet lists %zu files\n", entries.size());
    return 1;
  }
  std::printf("CreateCabinet: %.3f s (%.0f MB/s)\n", bestOurs, bytes / 1e6 / bestOurs);
  std::printf("gcab -c -z:    %.3f s (%.0f MB/s)\n", bestGcab, bytes / 1e6 / bestGcab);
  std::printf("ratio: %.2f\n", bestGcab / bestOurs);
  return 0;
}
