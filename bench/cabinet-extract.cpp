// Extracts every entry of one MSZIP cabinet of 300 generated files (about
// 100 MB: random, repeated and text data, sizes from 1 KiB to 2 MiB)
// with ExtractCabinet, and compares with `gcab -x` on the same cabinet in
// the same run. Best of three rounds each, taken in turns. Prints
// "ratio: X" (gcab's time / ours) last.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "platform/Cabinet.h"
#include "platform/Files.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Bench::Seconds;

namespace {

// 300 is a multiple of 12, so the twelve size classes of FileData come up 25 times apiece. Since
// 12 is a multiple of 3, a size class also keeps one kind of data: the 2 MiB class (i % 12 == 11)
// is text throughout, as 11 % 3 is 2.
constexpr int kFiles = 300;

// File i: 1 KiB doubled i % 12 times, plus up to 4 KiB.
std::string FileData(int i, std::mt19937_64& rng) {
  // For i = 14 the shift is 2, so the size lies between 4096 and 8191 bytes.
  size_t size = (size_t{1024} << (i % 12)) + rng() % 4096;
  std::string s;
  // The loop overshoots by less than one piece, and the longest piece has 10 bytes ("entry 299;"),
  // so the spare 32 bytes avoid a reallocation at the end.
  s.reserve(size + 32);
  while (s.size() < size) {
    switch (i % 3) {
      case 0: {
        uint64_t v = rng();
        s.append(reinterpret_cast<const char*>(&v), sizeof v);
        break;
      }
      case 1: s += "entry " + std::to_string(i) + ";"; break;
      default: s += "word" + std::to_string(rng() % 50) + (rng() % 9 ? " " : "\r\n");
    }
  }
  s.resize(size);
  return s;
}

// The seconds include starting the gcab process; ExtractCabinet runs inside this one.
double RunGcab(const fs::path& cab, const fs::path& out) {
  return Bench::TimeProgram({"gcab", "-x", "-C", out.string(), cab.string()});
}

double RunOurs(const fs::path& cab, const std::vector<std::string>& names, const fs::path& out) {
  std::map<std::string, std::string> targets;
  // Maps the name stored in the cabinet to the Windows path to write, before the clock starts.
  for (auto& n : names) targets[n] = Win::HostToWindows((out / n).string());
  auto start = Clock::now();
  if (Win::DWORD e = Win::ExtractCabinet(Win::HostToWindows(cab.string()), targets)) {
    std::fprintf(stderr, "ExtractCabinet failed with %u\n", e);
    std::exit(1);
  }
  return Seconds(start);
}

}  // namespace

int main() {
  std::string tmpl = (fs::temp_directory_path() / "kvxbench-cabextract-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) return 1;
  fs::path base = tmpl, src = base / "src", cab = base / "in.cab";
  fs::create_directories(src);
  // The fixed seed gives the same files on every run, so results of two runs can be compared.
  std::mt19937_64 rng(11);
  std::vector<std::string> names;
  std::vector<Win::CabinetSource> sources;
  uint64_t bytes = 0;
  for (int i = 0; i < kFiles; ++i) {
    std::string name = "f" + std::to_string(i) + ".dat", data = FileData(i, rng);
    std::ofstream(src / name, std::ios::binary) << data;
    bytes += data.size();
    names.push_back(name);
    sources.push_back({Win::HostToWindows((src / name).string()), name});
  }
  if (Win::CreateCabinet(Win::HostToWindows(cab.string()), sources) != 0) return 1;
  std::printf("files: %d, %.1f MB, cabinet %.1f MB\n", kFiles, bytes / 1e6, fs::file_size(cab) / 1e6);

  double bestOurs = 1e9, bestGcab = 1e9;
  for (int round = 0; round < 3; ++round) {
    // Both targets start out empty, so no round overwrites files of the round before.
    fs::remove_all(base / "gcab");
    fs::remove_all(base / "ours");
    fs::create_directories(base / "gcab");
    fs::create_directories(base / "ours");
    double g, o;
    // Swapping the order keeps one side from always running second, with the cabinet already in
    // the file cache: ours goes first in rounds 1 and 3, gcab in round 2.
    if (round % 2) {
      g = RunGcab(cab, base / "gcab");
      o = RunOurs(cab, names, base / "ours");
    } else {
      o = RunOurs(cab, names, base / "ours");
      g = RunGcab(cab, base / "gcab");
    }
    bestGcab = std::min(bestGcab, g);
    bestOurs = std::min(bestOurs, o);
    std::printf("round %d: gcab %.3f s, ours %.3f s\n", round + 1, g, o);
  }
  // Looks at what the last round left behind, and compares sizes, not contents.
  for (auto& n : names)
    if (fs::file_size(base / "ours" / n) != fs::file_size(src / n) ||
        fs::file_size(base / "gcab" / n) != fs::file_size(src / n)) {
      std::fprintf(stderr, "%s extracted at another size\n", n.c_str());
      fs::remove_all(base);
      return 1;
    }
  fs::remove_all(base);
  std::printf("ExtractCabinet: %.3f s (%.0f MB/s)\n", bestOurs, bytes / 1e6 / bestOurs);
  std::printf("gcab -x:        %.3f s (%.0f MB/s)\n", bestGcab, bytes / 1e6 / bestGcab);
  std::printf("ratio: %.2f\n", bestGcab / bestOurs);
  return 0;
}
