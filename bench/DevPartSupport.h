// What the developer-part benchmarks share: the generated files (log-normal
// sizes around 16 KiB up to 8 MiB; a third each incompressible, repetitive
// and text) in ten folders, and one build of them through the exports.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "KvxCommon.h"

namespace Bench {

constexpr int kDevPartFolders = 10;

struct DevPartSource {
  std::string folder;  // "dir3"
  std::string name;    // "f01234.bin"
  uint64_t size;
};

// The folder and name of file number i.
inline DevPartSource DevPartFile(int i) {
  DevPartSource s;
  s.folder = "dir" + std::to_string(i % kDevPartFolders);
  char name[32];
  std::snprintf(name, sizeof name, "f%05d.%s", i, i % 3 == 0 ? "bin" : i % 3 == 1 ? "dat" : "txt");
  s.name = name;
  s.size = 0;
  return s;
}

// Writes `count` files under `root`; the first n of any count are the same
// files.
inline std::vector<DevPartSource> MakeDevPartSources(const std::string& root, int count) {
  namespace fs = std::filesystem;
  constexpr uint64_t kMaxSize = 8u << 20;
  std::mt19937_64 random(20261227);
  std::lognormal_distribution<double> sizes(std::log(16384.0), 1.6);
  std::vector<DevPartSource> sources;
  std::string text =
      "The quick brown fox jumps over the lazy dog; installer tables, cabinets and folders follow one another.\n";
  std::string data;
  for (int i = 0; i < count; ++i) {
    DevPartSource s = DevPartFile(i);
    s.size = std::min<uint64_t>(kMaxSize, static_cast<uint64_t>(sizes(random)) + 1);
    fs::create_directories(root + "/" + s.folder);
    data.assign(s.size, '\0');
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
  sync();  // the builds do not wait for the writing of the files
  return sources;
}

struct DevPartPhases {
  double open = 0, add = 0, close = 0;
  double Total() const { return open + add + close; }
};

// Builds the files as a developer part "bench.msi" with "bench.cab" in
// `buildDir` (emptied first), in build mode `mode`.
inline DevPartPhases BuildDevPart(int mode, const std::string& dataDir, const std::string& libDir,
                                  const std::string& buildDir, const std::string& sourceDir,
                                  const std::vector<DevPartSource>& sources) {
  std::filesystem::remove_all(buildDir);
  DevPartPhases t;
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
  for (const DevPartSource& s : sources) {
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

struct RegistryPhases {
  double add = 0, total = 0;
};

// A developer part of `values` registry values on the kit's own registry
// component (100 keys), closed in build mode 1 (kit, uniquifier).
inline RegistryPhases BuildRegistryPart(int values, const std::string& dataDir, const std::string& libDir,
                                        const std::string& buildDir) {
  std::filesystem::remove_all(buildDir);
  auto start = std::chrono::steady_clock::now();
  Check(_KVXCommon_Open(KVX_API_VERSION, dataDir.c_str(), libDir.c_str()), "_KVXCommon_Open");
  Check(_KVXConfig_SetDistributionLanguage(1033), "_KVXConfig_SetDistributionLanguage");
  Check(_KVXConfig_SetBuildDir(buildDir.c_str()), "_KVXConfig_SetBuildDir");
  Check(_KVXConfig_SetBuildMode(1), "_KVXConfig_SetBuildMode");
  Check(_KVXBuildDevPart_Open(), "_KVXBuildDevPart_Open");
  Check(_KVXBuildDevPart_SetFileNames("bench.msi", "bench.cab"), "_KVXBuildDevPart_SetFileNames");
  Check(_KVXBuildDevPart_SetOtherProperties("Maker", "Bench", "", "", "", "", 1), "SetOtherProperties");
  auto addStart = std::chrono::steady_clock::now();
  for (int i = 0; i < values; ++i) {
    std::string key = "Software\\Maker\\Bench\\Key" + std::to_string(i % 100);
    std::string name = "Value" + std::to_string(i);
    Check(_KVXBuildDevPart_AddRegKey(2, nullptr, key.c_str(), name.c_str(), std::to_string(i).c_str(), 4),
          "_KVXBuildDevPart_AddRegKey");
  }
  RegistryPhases t;
  t.add = Seconds(addStart);
  Check(_KVXBuildDevPart_Close(), "_KVXBuildDevPart_Close");
  Check(_KVXCommon_Close(), "_KVXCommon_Close");
  t.total = Seconds(start);
  return t;
}

}  // namespace Bench
