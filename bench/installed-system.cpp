// The installed-system lists at two sizes: a registry file of N products
// (each with its product key and code, installed part, dependency record with
// a feature subset, a part in one of N/100 distributions and its installer
// state; a cache entry for every tenth), read into the five lists by a fresh
// process with the debug log on, which then matches N/10 dependencies as the
// dependency walker does (installed parts by upgrade code, dependency
// records by product code; half fail the lower bound). No standard tool does
// this job: the ratio is the cost per product at N = 1,000 over that at
// 10,000 (1 is linear).
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "BenchSupport.h"
#include "deffile/PartDependency.h"
#include "sysinfo/DistributionInfo.h"
#include "sysinfo/InstalledInfo.h"
#include "sysinfo/ProductCacheInfo.h"
#include "toolbox/Log.h"

namespace fs = std::filesystem;

namespace {

using Bench::Seconds;

std::string Guid(char kind, int n) {
  char text[64];
  std::snprintf(text, sizeof text, "{%c%07X-0000-0000-0000-000000000001}", kind, n);
  return text;
}

void WriteRegistry(const std::string& path, int n) {
  const std::string root = "[HKEY_LOCAL_MACHINE\\Software\\Morvane\\Common\\Installer\\";
  std::string s = "Windows Registry Editor Version 5.00\r\n\r\n";
  for (int i = 0; i < n; ++i) {
    std::string part = Guid('A', i), upgrade = Guid('B', i), version = i % 2 ? "2.0.0" : "1.0.0";
    s += root + "Products\\" + Guid('F', i) + "]\r\n\"Name\"=\"Product " + std::to_string(i) + "\"\r\n\"Version\"=\"" +
         version + "\"\r\n\"Visible\"=dword:00000001\r\n\r\n";
    s += root + "Products\\" + Guid('F', i) + "\\" + part + "]\r\n\r\n";
    s += root + "Parts\\" + part + "]\r\n\"ProductName\"=\"Part " + std::to_string(i) + "\"\r\n\"PackageCode\"=\"" +
         Guid('C', i) + "\"\r\n\"ProductLanguage\"=\"1033\"\r\n\"ProductVersion\"=\"" + version +
         "\"\r\n\"UpgradeCode\"=\"" + upgrade + "\"\r\n\r\n";
    s += root + "Dependencies\\" + part + "]\r\n\"UpgradeCode\"=\"" + upgrade + "\"\r\n\"Version\"=\"" + version +
         "\"\r\n\"ProductLanguage\"=\"1033\"\r\n\r\n";
    s += root + "Dependencies\\" + part + "\\Subset]\r\n\"UpgradeCode\"=\"" + Guid('B', (i + 1) % n) +
         "\"\r\n\"VersionMin\"=\"1.5\"\r\n\"Feature_\"=\"Main\"\r\n\"ZQFeatureSubset\"=\"Runtime\"\r\n"
         "\"Languages\"=\"1033,1031\"\r\n\"Attributes\"=dword:00000100\r\n\r\n";
    std::string dist = root + "Distributions\\Dist" + std::to_string(i / 100);
    if (i % 100 == 0)
      s += dist + "]\r\n\"DistributionGUID\"=\"" + Guid('D', i) +
           "\"\r\n\"DistributionLanguage\"=\"1033\"\r\n\"DistributionVersion\"=\"1.0\"\r\n"
           "\"DistRoot\"=\"D:\\\\\"\r\n\"DistRootVol2\"=\"E:\\\\\"\r\n\r\n";
    s += dist + "\\" + part + "]\r\n\"PartRelativePath\"=\"p" + std::to_string(i) +
         "\\\\part.msi\"\r\n\"ProductVersion\"=\"" + version + "\"\r\n\"Volume\"=dword:00000001\r\n\r\n";
    s += "[HKEY_LOCAL_MACHINE\\SOFTWARE\\KvxPlatform\\Installer\\Products\\" + part +
         "]\r\n\"State\"=dword:00000005\r\n\"PackageName\"=\"part" + std::to_string(i) + ".msi\"\r\n\r\n";
    if (i % 10 == 0)
      s += root + "ProductCache\\" + part + "]\r\n\"FullProductPath\"=\"C:\\\\Cache\\\\P" + std::to_string(i) +
           "\"\r\n\"UserProductRoot\"=\"C:\\\\Cache\"\r\n\"DeleteOnUninstall\"=dword:00000001\r\n\r\n";
  }
  std::ofstream(path, std::ios::binary) << s;
}

// In a fresh process: the lists, then the matching; both times on out.
void Measure(int n, const std::string& logPath, FILE* out) {
  VornToolbox::SetDebugLogFile(logPath.c_str());
  VornToolbox::EnableDebugLog(true);
  auto start = std::chrono::steady_clock::now();
  size_t total = GetDistributionInfoList()->GetCount() + GetDependencyInfoList()->GetCount() +
                 GetInstalledPartInfoList()->GetCount() + GetInstalledProductInfoList()->GetCount() +
                 GetProductCacheList()->GetCount();
  double build = Seconds(start);
  start = std::chrono::steady_clock::now();
  CInstalledPartInfoList* parts = GetInstalledPartInfoList();
  CDependencyInfoList* deps = GetDependencyInfoList();
  int matched = 0;
  for (int k = 0; k < n / 10; ++k) {
    int i = k * 10 + k % 2;  // half the found versions are below the lower bound
    KVX::PartDependency d;
    d.upgradeCode = Guid('B', i);
    d.versionMin = "1.5";
    d.attributes = KVX::kVersionMinInclusive;
    for (uint32_t p : parts->FindByUpgradeCode(d.upgradeCode.c_str())) {
      CInstalledPartInfo* part = parts->GetAt(p);
      if (!d.MatchesInstalledProduct(part)) continue;
      for (uint32_t r : deps->FindByProductCode(part->GetProductCode()))
        for (uint32_t s = 0; s < deps->GetAt(r)->GetFeatureSubsetCount(); ++s)
          matched += d.MatchesInstalledDependency(deps->GetAt(r)->GetFeatureSubset(s)) ? 1 : 0;
      ++matched;
    }
  }
  double match = Seconds(start);
  std::fprintf(out, "%zu %d %.6f %.6f\n", total, matched, build, match);
}

struct Run {
  double build = 0, match = 0;
  size_t records = 0, bytes = 0;
};

Run RunSize(const fs::path& dir, int n) {
  std::string reg = (dir / ("registry" + std::to_string(n) + ".reg")).string();
  WriteRegistry(reg, n);
  Run run;
  run.bytes = fs::file_size(reg);
  int pipeFds[2];
  if (pipe(pipeFds) != 0) std::exit(1);
  pid_t child = fork();
  if (child == 0) {
    close(pipeFds[0]);
    setenv("KVX_REGISTRY", reg.c_str(), 1);
    FILE* out = fdopen(pipeFds[1], "w");
    Measure(n, "Z:" + (dir / ("debug" + std::to_string(n) + ".log")).string(), out);
    std::fclose(out);
    _exit(0);
  }
  close(pipeFds[1]);
  FILE* in = fdopen(pipeFds[0], "r");
  int matched = 0;
  if (std::fscanf(in, "%zu %d %lf %lf", &run.records, &matched, &run.build, &run.match) != 4) std::exit(1);
  std::fclose(in);
  waitpid(child, nullptr, 0);
  return run;
}

}  // namespace

int main() {
  fs::path dir = fs::temp_directory_path() / ("kvx-bench-installed-" + std::to_string(getpid()));
  fs::create_directories(dir);
  double perProduct[2] = {};
  int sizes[2] = {1000, 10000};
  for (int k = 0; k < 2; ++k) {
    Run r = RunSize(dir, sizes[k]);
    perProduct[k] = (r.build + r.match) / sizes[k];
    std::printf(
        "N=%d: registry %.1f MB, %zu records; lists %.1f us/product, matching %.1f us/dependency, total %.3f s\n",
        sizes[k], r.bytes / 1e6, r.records, 1e6 * r.build / sizes[k], 1e6 * r.match / (sizes[k] / 10),
        r.build + r.match);
  }
  fs::remove_all(dir);
  std::printf("ratio: %.2f\n", perProduct[0] / perProduct[1]);
  return 0;
}
