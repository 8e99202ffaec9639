// Building a developer part: 5,000 generated files (about 290 MB, log-normal
// sizes around 16 KiB up to 8 MiB; a third each incompressible, repetitive
// and text) in ten folders, through the MSI kit and the uniquifier as a
// build-mode-1 part, against wixl on a .wxs of the same files (EmbedCab:
// wixl writes no external cabinet). Best of 3 rounds, alternating. Prints
// the phases, the sizes and the ratio without the uniquifier (a build-mode-0
// part), then "ratio: X": wixl's time over ours.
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

#include "kits/distkit/RoVavOvovOdi.h"
#include "kits/uniquifier/ZOZevadevi.h"
#include "platform/Files.h"
#include "platform/Msi.h"

namespace fs = std::filesystem;

namespace {

constexpr int kFiles = 5000;
constexpr int kFolders = 10;
constexpr int kRounds = 3;
constexpr uint64_t kMaxSize = 8u << 20;

struct Phases {
  double add = 0, close = 0, uniquify = 0;
  double Total() const { return add + close + uniquify; }
};

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

std::string Folder(int i) { return "d" + std::to_string(i % kFolders); }
std::string Name(int i) { return "file" + std::to_string(i) + (i % 3 == 2 ? ".txt" : ".bin"); }

// The files: sizes log-normal around 16 KiB, content by i % 3.
uint64_t MakeFiles(const fs::path& src) {
  std::mt19937_64 random(42);
  std::lognormal_distribution<double> size(std::log(16384.0), 1.61);
  static const char* const words[] = {"installer ", "database ", "cabinet ",  "component ", "feature ",
                                      "file ",      "registry ", "shortcut ", "product ",   "version "};
  uint64_t total = 0;
  std::string data;
  for (int i = 0; i < kFiles; ++i) {
    fs::create_directories(src / Folder(i));
    uint64_t n = std::min<uint64_t>(kMaxSize, static_cast<uint64_t>(size(random)) + 1);
    data.clear();
    data.reserve(n);
    if (i % 3 == 0) {
      while (data.size() < n) {
        uint64_t r = random();
        data.append(reinterpret_cast<const char*>(&r), 8);
      }
    } else if (i % 3 == 1) {
      while (data.size() < n) data += "repetitive block " + std::to_string(i % 7) + "\n";
    } else {
      while (data.size() < n) data += words[random() % 10];
    }
    data.resize(n);
    std::ofstream(src / Folder(i) / Name(i), std::ios::binary) << data;
    total += n;
  }
  return total;
}

std::string TemplatePath() {
  return (fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "data" / "RIZerurodi1033.msi").string();
}

int FileRows(const fs::path& msi) {
  Win::MSIHANDLE db = 0, view = 0, row = 0;
  if (Win::MsiOpenDatabaseA(Win::HostToWindows(msi.string()).c_str(), Win::MSIDBOPEN_READONLY, &db)) return -1;
  int n = 0;
  Win::MsiDatabaseOpenViewA(db, "SELECT `File` FROM `File`", &view);
  Win::MsiViewExecute(view, 0);
  while (Win::MsiViewFetch(view, &row) == 0) {
    ++n;
    Win::MsiCloseHandle(row);
  }
  Win::MsiCloseHandle(view);
  Win::MsiCloseHandle(db);
  return n;
}

void Check(int result, const char* what) {
  if (result) {
    std::fprintf(stderr, "%s failed (%d)\n", what, result);
    std::exit(1);
  }
}

Phases Ours(const fs::path& src, const fs::path& out, bool uniquify) {
  fs::remove_all(out);
  fs::create_directories(out);
  fs::copy_file(TemplatePath(), out / "dp.msi");
  Phases p;
  auto start = std::chrono::steady_clock::now();
  Check(zmdkInitLibrary(uniquify ? 1 : 0), "zmdkInitLibrary");
  Check(zmdkOpen(out.c_str(), "dp.msi", "dp.cab"), "zmdkOpen");
  Check(zmdkSetDefaultInstallDir("ProgramFilesFolder", "Bench"), "zmdkSetDefaultInstallDir");
  char key[144];
  for (int i = 0; i < kFiles; ++i) {
    std::string source = (src / Folder(i) / Name(i)).string();
    Check(zmdkAddFile(source.c_str(), Folder(i).c_str(), nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr, key, 144),
          "zmdkAddFile");
  }
  p.add = Seconds(start);
  start = std::chrono::steady_clock::now();
  Check(zmdkClose(nullptr), "zmdkClose");
  p.close = Seconds(start);
  if (uniquify) {
    start = std::chrono::steady_clock::now();
    Check(ZUOpen(), "ZUOpen");
    Check(ZUSetInputMsi((out / "dp.msi").c_str()), "ZUSetInputMsi");
    Check(ZUSetKey("TRQ582"), "ZUSetKey");
    Check(ZUAutoKeyTrunc(1), "ZUAutoKeyTrunc");
    Check(ZUUniquify(), "ZUUniquify");
    Check(ZUClose(), "ZUClose");
    p.uniquify = Seconds(start);
  }
  return p;
}

// Sources are named relative to the .wxs: wixl takes no absolute ones.
void WriteWxs(const fs::path& wxs) {
  std::ofstream w(wxs);
  w << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Wix xmlns=\"http://schemas.microsoft.com/wix/2006/wi\">\n"
       "<Product Id=\"*\" Name=\"Bench\" Language=\"1033\" Version=\"1.0.0\" Manufacturer=\"Bench\" "
       "UpgradeCode=\"8D3F1A52-1111-2222-3333-444455556666\">\n"
       "<Package InstallerVersion=\"200\" Compressed=\"yes\" />\n"
       "<Media Id=\"1\" Cabinet=\"bench.cab\" EmbedCab=\"yes\" />\n"
       "<Directory Id=\"TARGETDIR\" Name=\"SourceDir\"><Directory Id=\"ProgramFilesFolder\">"
       "<Directory Id=\"INSTALLDIR\" Name=\"Bench\">\n";
  for (int d = 0; d < kFolders; ++d) {
    w << "<Directory Id=\"d" << d << "\" Name=\"d" << d << "\">\n";
    for (int i = d; i < kFiles; i += kFolders)
      w << "<Component Id=\"c" << i << "\" Guid=\"*\"><File Id=\"f" << i << "\" Source=\""
        << "src/" << Folder(i) << "/" << Name(i) << "\" Name=\"" << Name(i) << "\" KeyPath=\"yes\"/></Component>\n";
    w << "</Directory>\n";
  }
  w << "</Directory></Directory></Directory>\n<Feature Id=\"MainFeature\" Level=\"1\">\n";
  for (int i = 0; i < kFiles; ++i) w << "<ComponentRef Id=\"c" << i << "\"/>\n";
  w << "</Feature>\n</Product>\n</Wix>\n";
}

double Wixl(const fs::path& wxs, const fs::path& msi) {
  fs::remove(msi);
  std::string command =
      "cd '" + wxs.parent_path().string() + "' && wixl -o '" + msi.string() + "' '" + wxs.string() + "'";
  auto start = std::chrono::steady_clock::now();
  int status = std::system(command.c_str());
  double t = Seconds(start);
  if (status != 0) {
    std::fprintf(stderr, "wixl failed (%d)\n", status);
    std::exit(1);
  }
  return t;
}

uint64_t Size(const fs::path& p) { return fs::exists(p) ? fs::file_size(p) : 0; }

}  // namespace

int main() {
  char pattern[] = "/tmp/kvx-devpart-bench-XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  fs::path dir = pattern, src = dir / "src";
  uint64_t bytes = MakeFiles(src);
  WriteWxs(dir / "bench.wxs");
  std::printf("%d files, %.1f MB in %d folders\n", kFiles, bytes / 1e6, kFolders);

  Phases best1{1e9, 1e9, 1e9}, best0{1e9, 1e9, 1e9};
  double bestWixl = 1e9;
  for (int round = 0; round < kRounds; ++round) {
    Phases p1 = Ours(src, dir / "mode1", true);
    if (p1.Total() < best1.Total()) best1 = p1;
    bestWixl = std::min(bestWixl, Wixl(dir / "bench.wxs", dir / "wixl.msi"));
    Phases p0 = Ours(src, dir / "mode0", false);
    if (p0.Total() < best0.Total()) best0 = p0;
  }
  int ourRows = FileRows(dir / "mode1" / "dp.msi"), wixlRows = FileRows(dir / "wixl.msi");
  std::printf("ours, mode 1: add %.2f s, close (cabinet, commit) %.2f s, uniquify %.2f s: %.2f s\n", best1.add,
              best1.close, best1.uniquify, best1.Total());
  std::printf("ours, mode 0: add %.2f s, close %.2f s: %.2f s\n", best0.add, best0.close, best0.Total());
  std::printf("wixl: %.2f s\n", bestWixl);
  std::printf("sizes: ours %.1f MB database + %.1f MB cabinet, wixl %.1f MB database\n",
              Size(dir / "mode1" / "dp.msi") / 1e6, Size(dir / "mode1" / "dp.cab") / 1e6, Size(dir / "wixl.msi") / 1e6);
  std::printf("File rows: ours %d, wixl %d\n", ourRows, wixlRows);
  fs::remove_all(dir);
  if (ourRows != kFiles || wixlRows != kFiles) {
    std::fprintf(stderr, "a database does not hold %d File rows\n", kFiles);
    return 1;
  }
  std::printf("mode-0 ratio: %.2f\n", bestWixl / best0.Total());
  std::printf("ratio: %.2f\n", bestWixl / best1.Total());
  return 0;
}
