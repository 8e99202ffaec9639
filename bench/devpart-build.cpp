// Building a developer part: 5,000 generated files (about 290 MB, log-normal
// sizes around 16 KiB up to 8 MiB; a third each incompressible, repetitive
// and text) in ten folders, added through the exports and closed in build
// mode 1 (kit, cabinet, uniquifier), against wixl on a .wxs of the same files
// with an embedded cabinet. Best of 3 rounds, alternating; both databases
// hold 5,000 File rows of these files (ours one more: the utilities
// module's). Also the mode-0 build (no uniquifier) for comparison.
#include <sys/wait.h>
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
#include <vector>

#include "BenchSupport.h"
#include "KvxCommon.h"

namespace {

using Bench::Check;
using Bench::Run;
using Bench::BuildDirectory;
using Bench::Seconds;

namespace fs = std::filesystem;

constexpr int kFiles = 5000;
constexpr int kFolders = 10;
constexpr int kRounds = 3;
constexpr uint64_t kMaxSize = 8u << 20;

struct Source {
  std::string folder;  // "dir3"
  std::string name;    // "f01234.bin"
  uint64_t size;
};

// The files, written once: sizes log-normal around 16 KiB, capped at 8 MiB.
std::vector<Source> MakeSources(const std::string& root) {
  std::mt19937_64 random(20261227);
  std::lognormal_distribution<double> sizes(std::log(16384.0), 1.6);
  std::vector<Source> sources;
  std::string text =
      "The quick brown fox jumps over the lazy dog; installer tables, cabinets and folders follow one another.\n";
  for (int i = 0; i < kFiles; ++i) {
    Source s;
    s.folder = "dir" + std::to_string(i % kFolders);
    char name[32];
    std::snprintf(name, sizeof name, "f%05d.%s", i, i % 3 == 0 ? "bin" : i % 3 == 1 ? "dat" : "txt");
    s.name = name;
    s.size = std::min<uint64_t>(kMaxSize, static_cast<uint64_t>(sizes(random)) + 1);
    fs::create_directories(root + "/" + s.folder);
    std::string data(s.size, '\0');
    if (i % 3 == 0) {
      for (auto& c : data) c = static_cast<char>(random());
    } else if (i % 3 == 1) {
      for (size_t k = 0; k < data.size(); ++k) data[k] = static_cast<char>("ABCDEFGH"[(k / 64) % 8]);
    } else {
      for (size_t k = 0; k < data.size(); ++k) data[k] = text[(k + i) % text.size()];
    }
    std::ofstream(root + "/" + s.folder + "/" + s.name, std::ios::binary).write(data.data(), data.size());
    sources.push_back(s);
  }
  return sources;
}

struct Phases {
  double open = 0, add = 0, close = 0;
  double Total() const { return open + add + close; }
};

Phases Ours(int mode, const std::string& dataDir, const std::string& libDir, const std::string& buildDir,
            const std::string& sourceDir, const std::vector<Source>& sources) {
  fs::remove_all(buildDir);
  Phases t;
  auto start = std::chrono::steady_clock::now();
  Check(_KVXCommon_Open(KVX_API_VERSION, dataDir.c_str(), libDir.c_str()), "_KVXCommon_Open");
  Check(_KVXConfig_SetDistributionLanguage(1033), "_KVXConfig_SetDistributionLanguage");
  Check(_KVXConfig_SetBuildDir(buildDir.c_str()), "_KVXConfig_SetBuildDir");
  Check(_KVXConfig_SetBuildMode(mode), "_KVXConfig_SetBuildMode");
  Check(_KVXBuildDevPart_Open(), "_KVXBuildDevPart_Open");
  Check(_KVXBuildDevPart_SetFileNames("bench.msi", "bench.cab"), "_KVXBuildDevPart_SetFileNames");
  Check(_KVXBuildDevPart_SetOtherProperties("Maker", "Bench", "", "", "", "", 1), "SetOtherProperties");
  t.open = Seconds(start);
  start = std::chrono::steady_clock::now();
  for (const Source& s : sources) {
    std::string path = sourceDir + "/" + s.folder + "/" + s.name;
    Check(_KVXBuildDevPart_AddFile(path.c_str(), s.folder.c_str(), s.name.c_str(), nullptr, nullptr, nullptr, 0, 0,
                                   nullptr),
          "_KVXBuildDevPart_AddFile");
  }
  t.add = Seconds(start);
  start = std::chrono::steady_clock::now();
  Check(_KVXBuildDevPart_Close(), "_KVXBuildDevPart_Close");
  Check(_KVXCommon_Close(), "_KVXCommon_Close");
  t.close = Seconds(start);
  return t;
}

// Sources relative to the source folder, where wixl runs.
void WriteWxs(const std::string& path, const std::vector<Source>& sources) {
  std::ofstream out(path);
  out << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
         "<Wix xmlns=\"http://schemas.microsoft.com/wix/2006/wi\">\n"
         " <Product Id=\"*\" Name=\"Bench\" Language=\"1033\" Version=\"1.0.0\" Manufacturer=\"Maker\" "
         "UpgradeCode=\"6F1B2A3C-4D5E-4F60-8172-93A4B5C6D7E8\">\n"
         "  <Package InstallerVersion=\"200\" Compressed=\"yes\"/>\n"
         "  <Media Id=\"1\" Cabinet=\"bench.cab\" EmbedCab=\"yes\"/>\n"
         "  <Directory Id=\"TARGETDIR\" Name=\"SourceDir\">\n"
         "   <Directory Id=\"ProgramFilesFolder\">\n"
         "    <Directory Id=\"INSTALLDIR\" Name=\"Bench\">\n";
  for (int f = 0; f < kFolders; ++f) {
    out << "     <Directory Id=\"D" << f << "\" Name=\"dir" << f << "\">\n";
    for (int i = f; i < kFiles; i += kFolders)
      out << "      <Component Id=\"C" << i << "\" Guid=\"*\"><File Id=\"F" << i << "\" Source=\"" << sources[i].folder
          << "/" << sources[i].name << "\" KeyPath=\"yes\"/></Component>\n";
    out << "     </Directory>\n";
  }
  out << "    </Directory>\n   </Directory>\n  </Directory>\n  <Feature Id=\"Main\" Level=\"1\">\n";
  for (int i = 0; i < kFiles; ++i) out << "   <ComponentRef Id=\"C" << i << "\"/>\n";
  out << "  </Feature>\n </Product>\n</Wix>\n";
}

double Wixl(const std::string& sourceDir, const std::string& wxs, const std::string& msi) {
  fs::remove(msi);
  auto start = std::chrono::steady_clock::now();
  Run("cd '" + sourceDir + "' && wixl -o '" + msi + "' '" + wxs + "' 2>&1");
  return Seconds(start);
}

size_t FileRows(const std::string& msi) {
  std::string rows = Run("msiinfo export '" + msi + "' File");
  return static_cast<size_t>(std::count(rows.begin(), rows.end(), '\n')) - 3;
}

}  // namespace

int main() {
  std::string dir = (fs::temp_directory_path() / "kvx-bench-devpart-XXXXXX").string();
  if (!mkdtemp(dir.data())) return 1;
  setenv("KVX_REGISTRY", (dir + "/registry.reg").c_str(), 1);
  setenv("KVX_MUTEX_DIR", dir.c_str(), 1);
  const std::string build = BuildDirectory(), dataDir = build + "/data", libDir = build + "/lib";
  const std::string sourceDir = dir + "/src";
  std::vector<Source> sources = MakeSources(sourceDir);
  uint64_t bytes = 0;
  for (const Source& s : sources) bytes += s.size;
  WriteWxs(dir + "/bench.wxs", sources);

  Phases best1{1e9, 1e9, 1e9}, best0{1e9, 1e9, 1e9};
  double bestTool = 1e9;
  for (int round = 0; round < kRounds; ++round) {
    Phases t1 = Ours(1, dataDir, libDir, dir + "/mode1", sourceDir, sources);
    if (t1.Total() < best1.Total()) best1 = t1;
    bestTool = std::min(bestTool, Wixl(sourceDir, dir + "/bench.wxs", dir + "/wixl.msi"));
    Phases t0 = Ours(0, dataDir, libDir, dir + "/mode0", sourceDir, sources);
    if (t0.Total() < best0.Total()) best0 = t0;
  }
  const std::string ours = dir + "/mode1/temp/dp/bench.msi";
  size_t ourRows = FileRows(ours), toolRows = FileRows(dir + "/wixl.msi");
  uintmax_t ourSize = fs::file_size(ours) + fs::file_size(dir + "/mode1/temp/dp/bench.cab");
  uintmax_t toolSize = fs::file_size(dir + "/wixl.msi");
  fs::remove_all(dir);
  // Ours also holds the utilities module's file.
  if (ourRows != kFiles + 1 || toolRows != kFiles) {
    std::fprintf(stderr, "File rows: ours %zu, wixl %zu; %d and %d expected\n", ourRows, toolRows, kFiles + 1, kFiles);
    return 1;
  }
  std::printf("files: %d in %d folders, %.1f MB; best of %d rounds\n", kFiles, kFolders, bytes / 1e6, kRounds);
  std::printf("mode 1: open %.2f s, add files %.2f s, close (cabinet, uniquifier) %.2f s: %.2f s\n", best1.open,
              best1.add, best1.close, best1.Total());
  std::printf("mode 0: open %.2f s, add files %.2f s, close (cabinet) %.2f s: %.2f s\n", best0.open, best0.add,
              best0.close, best0.Total());
  std::printf("wixl:   %.2f s\n", bestTool);
  std::printf("sizes: ours %.1f MB (database and cabinet), wixl %.1f MB\n", ourSize / 1e6, toolSize / 1e6);
  std::printf("mode-0 ratio: %.2f\n", bestTool / best0.Total());
  std::printf("ratio: %.2f\n", bestTool / best1.Total());
  return 0;
}
