// Copies a tree of 2,000 files (about 500 MB) with CopyFileIgnoreAttribs,
// walking it with FileSearch and creating its folders with
// CreateDirectoryRecurse, as the distribution builder does, and compares
// with `cp -r` of the same tree in the same run. Best of five rounds each,
// taken in turns, each after a sync so that neither pays for the other's
// write-back. Prints "ratio: X" (our throughput / cp's) last.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "platform/Files.h"
#include "toolbox/Errors.h"
#include "toolbox/Files.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Bench::Seconds;

namespace {

constexpr int kFolders = 20, kFilesPerFolder = 100;

uint64_t MakeTree(const fs::path& root) {
  std::mt19937_64 rng(42);
  std::vector<char> block(1 << 20);
  for (auto& c : block) c = static_cast<char>(rng());
  uint64_t total = 0;
  for (int d = 0; d < kFolders; ++d) {
    fs::path dir = root / ("folder" + std::to_string(d)) / "sub";
    fs::create_directories(dir);
    for (int f = 0; f < kFilesPerFolder; ++f) {
      // 8 KB to 492 KB, about 250 KB on average.
      size_t size = 8 * 1024 + (static_cast<size_t>(d * kFilesPerFolder + f) * 7919 % 484) * 1024;
      std::ofstream out(dir / ("file" + std::to_string(f) + ".bin"), std::ios::binary);
      size_t offset = (f * 4099) % (block.size() / 2);
      out.write(block.data() + offset, static_cast<std::streamsize>(size));
      total += size;
    }
  }
  return total;
}

// The tree copy of the builder: folders first, then each file.
void CopyTree(const std::string& from, const std::string& to) {
  VornToolbox::CreateDirectoryRecurse(to.c_str());
  VornToolbox::FileSearch search(from.c_str(), "*.*");
  while (search.Find(0)) {
    std::string name = search.findData.cFileName;
    if (search.findData.dwFileAttributes & Win::FILE_ATTRIBUTE_DIRECTORY)
      CopyTree(search.foundPath.GetText(), to + name + "\\");
    else
      VornToolbox::CopyFileIgnoreAttribs(search.foundPath.GetText(), (to + name).c_str(), false);
  }
}

double RunCp(const fs::path& from, const fs::path& to) {
  sync();
  return Bench::TimeProgram({"cp", "-r", from.string(), to.string()});
}

double RunOurs(const fs::path& from, const fs::path& to) {
  std::string src = Win::HostToWindows(from.string()) + "\\", dst = Win::HostToWindows(to.string()) + "\\";
  sync();
  auto start = Clock::now();
  try {
    CopyTree(src, dst);
  } catch (...) {
    std::fprintf(stderr, "CopyFileIgnoreAttribs failed with %d\n", VornToolbox::HandleException());
    std::exit(1);
  }
  return Seconds(start);
}

uint64_t TreeBytes(const fs::path& root, size_t& files) {
  uint64_t total = 0;
  files = 0;
  for (auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) {
      total += e.file_size();
      ++files;
    }
  return total;
}

}  // namespace

int main() {
  std::string tmpl = (fs::temp_directory_path() / "kvxbench-copy-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) return 1;
  fs::path base = tmpl, src = base / "src", ours = base / "ours", theirs = base / "cp";
  uint64_t bytes = MakeTree(src);
  std::printf("tree: %d files, %.1f MB\n", kFolders * kFilesPerFolder, bytes / 1e6);

  double bestOurs = 1e9, bestCp = 1e9;
  for (int round = 0; round < 5; ++round) {
    // Taken in turns, each starting every other round.
    double c, o;
    fs::remove_all(theirs);
    fs::remove_all(ours);
    if (round % 2) {
      c = RunCp(src, theirs);
      o = RunOurs(src, ours);
    } else {
      o = RunOurs(src, ours);
      c = RunCp(src, theirs);
    }
    bestCp = std::min(bestCp, c);
    bestOurs = std::min(bestOurs, o);
    std::printf("round %d: cp -r %.3f s, ours %.3f s\n", round + 1, c, o);
  }
  size_t files = 0;
  uint64_t copied = TreeBytes(ours, files);
  bool complete = copied == bytes && files == static_cast<size_t>(kFolders * kFilesPerFolder);
  fs::remove_all(base);
  if (!complete) {
    std::fprintf(stderr, "the copy is incomplete: %zu files, %llu bytes\n", files,
                 static_cast<unsigned long long>(copied));
    return 1;
  }
  std::printf("CopyFileIgnoreAttribs: %.3f s (%.0f MB/s)\n", bestOurs, bytes / 1e6 / bestOurs);
  std::printf("cp -r:                 %.3f s (%.0f MB/s)\n", bestCp, bytes / 1e6 / bestCp);
  std::printf("ratio: %.2f\n", bestCp / bestOurs);
  return 0;
}
