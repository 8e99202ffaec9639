// Building a developer part: 5,000 generated files (about 290 MB, the
// generator of DevPartSupport.h) in ten folders, added through the exports
// and closed in build mode 1 (kit, cabinet, uniquifier), against wixl on a
// .wxs of the same files with an embedded cabinet. Best of 3 rounds,
// alternating; both databases hold a File row for each file (ours one more:
// the utilities module's). Also the mode-0 build (no uniquifier), and the
// same at 500 of the files, best of 5.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "DevPartSupport.h"

namespace {

using Bench::DevPartPhases;
using Bench::DevPartSource;
using Bench::Run;
using Bench::Seconds;

namespace fs = std::filesystem;

constexpr int kFiles = 5000, kSmallFiles = 500;
constexpr int kFolders = Bench::kDevPartFolders;
constexpr int kRounds = 3, kSmallRounds = 5;

// Sources relative to the source folder, where wixl runs.
void WriteWxs(const std::string& path, const std::vector<DevPartSource>& sources) {
  const int files = static_cast<int>(sources.size());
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
    for (int i = f; i < files; i += kFolders)
      out << "      <Component Id=\"C" << i << "\" Guid=\"*\"><File Id=\"F" << i << "\" Source=\"" << sources[i].folder
          << "/" << sources[i].name << "\" KeyPath=\"yes\"/></Component>\n";
    out << "     </Directory>\n";
  }
  out << "    </Directory>\n   </Directory>\n  </Directory>\n  <Feature Id=\"Main\" Level=\"1\">\n";
  for (int i = 0; i < files; ++i) out << "   <ComponentRef Id=\"C" << i << "\"/>\n";
  out << "  </Feature>\n </Product>\n</Wix>\n";
}

// Times the whole command, shell start included. The old database is removed first, outside the
// timing.
double Wixl(const std::string& sourceDir, const std::string& wxs, const std::string& msi) {
  fs::remove(msi);
  auto start = std::chrono::steady_clock::now();
  // The cd is needed because the .wxs names its sources relative to this folder.
  Run("cd '" + sourceDir + "' && wixl -o '" + msi + "' '" + wxs + "' 2>&1");
  return Seconds(start);
}

// An exported table starts with three header lines (column names, column types, table name with
// keys), so 5,003 line ends mean 5,000 rows. With no output the subtraction wraps to a huge
// number, which still fails the comparison in main.
size_t FileRows(const std::string& msi) {
  std::string rows = Run("msiinfo export '" + msi + "' File");
  return static_cast<size_t>(std::count(rows.begin(), rows.end(), '\n')) - 3;
}

// Our builds and wixl's on the files, best of kRounds each; the ratios.
struct Comparison {
  DevPartPhases mode1{1e9, 1e9, 1e9}, mode0{1e9, 1e9, 1e9};
  double tool = 1e9;
  double Ratio() const { return tool / mode1.Total(); }
};

Comparison Compare(const std::string& dir, const std::string& sourceDir, const std::vector<DevPartSource>& sources,
                   int rounds) {
  const std::string build = Bench::BuildDirectory(), dataDir = build + "/data", libDir = build + "/lib";
  WriteWxs(dir + "/bench.wxs", sources);
  Comparison c;
  for (int round = 0; round < rounds; ++round) {
    DevPartPhases t1 = Bench::BuildDevPart(1, dataDir, libDir, dir + "/mode1", sourceDir, sources);
    if (t1.Total() < c.mode1.Total()) c.mode1 = t1;
    c.tool = std::min(c.tool, Wixl(sourceDir, dir + "/bench.wxs", dir + "/wixl.msi"));
    DevPartPhases t0 = Bench::BuildDevPart(0, dataDir, libDir, dir + "/mode0", sourceDir, sources);
    if (t0.Total() < c.mode0.Total()) c.mode0 = t0;
  }
  // Ours also holds the utilities module's file.
  size_t ourRows = FileRows(dir + "/mode1/temp/dp/bench.msi"), toolRows = FileRows(dir + "/wixl.msi");
  if (ourRows != sources.size() + 1 || toolRows != sources.size()) {
    std::fprintf(stderr, "File rows: ours %zu, wixl %zu; %zu and %zu expected\n", ourRows, toolRows,
                 sources.size() + 1, sources.size());
    std::exit(1);
  }
  return c;
}

}  // namespace

int main() {
  std::string dir = (fs::temp_directory_path() / "kvx-bench-devpart-XXXXXX").string();
  if (!mkdtemp(dir.data())) return 1;
  setenv("KVX_REGISTRY", (dir + "/registry.reg").c_str(), 1);
  setenv("KVX_MUTEX_DIR", dir.c_str(), 1);
  const std::string sourceDir = dir + "/src";
  std::vector<DevPartSource> sources = Bench::MakeDevPartSources(sourceDir, kFiles);
  std::vector<DevPartSource> small(sources.begin(), sources.begin() + kSmallFiles);
  uint64_t bytes = 0;
  for (const DevPartSource& s : sources) bytes += s.size;

  Comparison atSmall = Compare(dir, sourceDir, small, kSmallRounds);
  Comparison c = Compare(dir, sourceDir, sources, kRounds);
  const std::string ours = dir + "/mode1/temp/dp/bench.msi";
  uintmax_t ourSize = fs::file_size(ours) + fs::file_size(dir + "/mode1/temp/dp/bench.cab");
  uintmax_t toolSize = fs::file_size(dir + "/wixl.msi");
  fs::remove_all(dir);
  std::printf("at %d files: mode 1 %.3f s, mode 0 %.3f s, wixl %.3f s; ratio %.2f\n", kSmallFiles,
              atSmall.mode1.Total(), atSmall.mode0.Total(), atSmall.tool, atSmall.Ratio());
  std::printf("files: %d in %d folders, %.1f MB; best of %d rounds\n", kFiles, kFolders, bytes / 1e6, kRounds);
  std::printf("mode 1: open %.2f s, add files %.2f s, close (cabinet, uniquifier) %.2f s: %.2f s\n", c.mode1.open,
              c.mode1.add, c.mode1.close, c.mode1.Total());
  std::printf("mode 0: open %.2f s, add files %.2f s, close (cabinet) %.2f s: %.2f s\n", c.mode0.open, c.mode0.add,
              c.mode0.close, c.mode0.Total());
  std::printf("wixl:   %.2f s\n", c.tool);
  std::printf("sizes: ours %.1f MB (database and cabinet), wixl %.1f MB\n", ourSize / 1e6, toolSize / 1e6);
  std::printf("mode-0 ratio: %.2f\n", c.tool / c.mode0.Total());
  std::printf("ratio: %.2f\n", c.Ratio());
  return 0;
}
