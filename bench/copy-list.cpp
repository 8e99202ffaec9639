// The copy list copying one source distribution on a drive mapped as a
// CD-ROM: 2 products of 3 parts each, about 3,000 files and 1 GB (seeded: 80%
// of the files 1-64 KB, 18% up to 1 MB, 2% 4-16 MB), through
// _KVXDistCopyList_CopyItem into the build directory, against `cp -r` of the
// same product folders in the same run. Best of five rounds each, taken in
// turns, each after a sync. Prints "ratio: X" (our throughput / cp's) last.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "KvxCommon.h"
#include "engine/Instance.h"
#include "platform/Files.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Bench::Seconds;
using VornToolbox::StrictPath;

namespace {

// The 3,000 files spread evenly: 500 to each of the 6 parts, and as 6 and 5 have no common factor,
// 100 to each of the 30 folders. RunCp names the folders p0 and p1 itself, so a change of
// kProducts must be made there too.
constexpr int kProducts = 2, kPartsPerProduct = 3, kFoldersPerPart = 5, kFiles = 3000;

// The three ranges join without overlap up to 1 MiB: 1024 to 65535, then 65536 to 1048575. The
// last runs from 4 MiB to one byte below 16 MiB, and MakeDistribution relies on that upper end.
size_t PickSize(std::mt19937_64& rng) {
  uint64_t r = rng() % 100;
  if (r < 80) return 1024 + rng() % (63 * 1024);
  if (r < 98) return 64 * 1024 + rng() % (960 * 1024);
  return (4 << 20) + rng() % (12 << 20);
}

// dist/p<product>/part<k>/sub<j>/file<n>.bin; the total bytes.
uint64_t MakeDistribution(const fs::path& dist) {
  std::mt19937_64 rng(7);
  // One block of 16 MiB of random bytes serves as the source for the files, which are slices of
  // it, so there is no need to generate a gigabyte.
  std::vector<char> block(16 << 20);
  for (auto& c : block) c = static_cast<char>(rng());
  uint64_t total = 0;
  for (int n = 0; n < kFiles; ++n) {
    // For n = 17 the part number is 17 % 6 = 5, which gives product 5 / 3 = 1, part 5 % 3 = 2 and
    // folder 17 % 5 = 2: dist/p1/part2/sub2/file17.bin.
    int part = n % (kProducts * kPartsPerProduct);
    fs::path dir = dist / ("p" + std::to_string(part / kPartsPerProduct)) /
                   ("part" + std::to_string(part % kPartsPerProduct)) / ("sub" + std::to_string(n % kFoldersPerPart));
    fs::create_directories(dir);
    size_t size = PickSize(rng);
    std::ofstream out(dir / ("file" + std::to_string(n) + ".bin"), std::ios::binary);
    // Starts the slice at a random offset that leaves room for `size` bytes. The divisor is at
    // least 1 because PickSize stays below the block's 16 MiB.
    out.write(block.data() + (rng() % (block.size() - size)), static_cast<std::streamsize>(size));
    total += size;
  }
  // Lies beside the product folders and is left out of the total, which has to match the copied
  // trees. GUID, version, language and volume repeat what AddProducts sets as the products'
  // source; keep the two in step.
  std::ofstream(dist / "zqdist.id") << "[Volume Id]\r\nDistributionGUID={BENCH}\r\nDistributionVersion=1.0\r\n"
                                       "DistributionLanguage=1033\r\nVolume=1\r\n";
  return total;
}

void AddProducts() {
  KVX::Instance& instance = KVX::GetInstance();
  for (int p = 0; p < kProducts; ++p) {
    auto product = std::make_unique<KVX::ProductInfo>();
    std::string id = "P" + std::to_string(p);
    product->productID = id;
    product->SetName(id.c_str(), 9);
    product->source.SetLocation("D:\\dist");
    product->source.GUID = "{BENCH}";
    product->source.version = "1.0";
    product->source.language = "1033";
    product->source.volume = 1;
    product->source.productPath.Assign(("p" + std::to_string(p)).c_str(), StrictPath::KindDirectory);
    KVX::ProductInfo* info = product.get();
    info->flavors.items.emplace_back();
    KVX::FlavorInfo& flavor = info->flavors.items.back();
    flavor.owner = &info->flavors;
    flavor.id = "Full";
    for (int k = 0; k < kPartsPerProduct; ++k) {
      KVX::Part part;
      part.isCore = k == 0;
      std::string name = "part" + std::to_string(k);
      part.MSIName.Assign((name + ".msi").c_str(), StrictPath::KindFileName);
      part.upgradeCode = "{UC-" + id + name + "}";
      part.partVersion = "1.0";
      part.inputRoot.Assign(name.c_str(), StrictPath::KindDirectory);
      part.outputRoot.Assign(name.c_str(), StrictPath::KindDirectory);
      for (int j = 0; j < kFoldersPerPart; ++j)
        part.files.emplace_back(("sub" + std::to_string(j) + "\\*.*").c_str(),
                                StrictPath::KindFile | StrictPath::AllowWildcards);
      part.owner = &info->parts;
      info->parts.Add(part);
      flavor.partSelections.items.emplace_back(&info->parts.items.back());
    }
    instance.productInfoList.AddForTests(std::move(product));
    instance.distributionBuildList.AddProduct(info, &flavor);
  }
}

// The target is created before the sync, because cp needs an existing folder when it gets two
// sources. The sync writes out what earlier steps left pending, so that this run does not pay for
// it.
double RunCp(const fs::path& dist, const fs::path& to) {
  fs::create_directories(to);
  sync();
  return Bench::TimeProgram({"cp", "-r", (dist / "p0").string(), (dist / "p1").string(), to.string()});
}

double RunOurs() {
  sync();
  auto start = Clock::now();
  // Index 0 is the whole job: main has checked that the list holds one item. Source and target
  // come from the engine's state.
  int result = _KVXDistCopyList_CopyItem(0, 0, nullptr);
  double t = Seconds(start);
  if (result != 0) {
    std::fprintf(stderr, "_KVXDistCopyList_CopyItem failed with %d\n", result);
    std::exit(1);
  }
  return t;
}

// Counts regular files and leaves folders out, so the result compares directly with the total from
// MakeDistribution.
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

// Differs from Bench::Check: a positive result passes, and a failure is returned to the caller
// instead of ending the program.
bool Check(int result, const char* what) {
  if (result >= 0) return true;
  std::fprintf(stderr, "%s failed with %d\n", what, result);
  return false;
}

}  // namespace

int main() {
  std::string tmpl = (fs::temp_directory_path() / "kvxbench-copylist-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) return 1;
  fs::path base = tmpl, cd = base / "cd", out = base / "out", theirs = base / "cp";
  // The mapping must be in the environment before ReloadDriveMap reads it, and the products refer
  // to drive D.
  setenv("KVX_DRIVES", ("D=" + cd.string() + ":cdrom").c_str(), 1);
  setenv("KVX_REGISTRY", (base / "registry.reg").c_str(), 1);
  setenv("KVX_MUTEX_DIR", base.c_str(), 1);
  Win::ReloadDriveMap();
  uint64_t bytes = MakeDistribution(cd / "dist");
  fs::create_directories(base / "data");
  std::ofstream(base / "data" / "template.ini") << "[Setup]\r\n";
  std::printf("distribution: %d files, %.1f MB\n", kFiles, bytes / 1e6);

  std::string data = Win::HostToWindows((base / "data").string());
  if (!Check(_KVXCommon_Open("1.2", data.c_str(), data.c_str()), "_KVXCommon_Open") ||
      !Check(_KVXConfig_SetBuildDir(out.c_str()), "_KVXConfig_SetBuildDir"))
    return 1;
  KVX::GetInstance().SetState(KVX::BuildDevPartClosed);  // no developer part in this measure
  AddProducts();
  // The order matters: the products are in the build list before the copy list opens. Both share
  // one distribution and volume, so a single item is expected; the count is turned into 0 or -1 to
  // fit Check.
  if (!Check(_KVXBuildDist_Open("{D}", "1.0"), "_KVXBuildDist_Open") ||
      !Check(_KVXDistCopyList_Open(), "_KVXDistCopyList_Open") ||
      !Check(_KVXDistCopyList_GetCount() == 1 ? 0 : -1, "one item"))
    return 1;

  double bestOurs = 1e9, bestCp = 1e9;
  fs::path copied = out / "Volume1" / "bin";
  for (int round = 0; round < 5; ++round) {
    double c, o;
    // Both targets are removed so that each round copies into an empty place.
    fs::remove_all(theirs);
    fs::remove_all(copied);
    // The order alternates, so the advantage of source files already in the cache does not stay
    // with one side.
    if (round % 2) {
      c = RunCp(cd / "dist", theirs);
      o = RunOurs();
    } else {
      o = RunOurs();
      c = RunCp(cd / "dist", theirs);
    }
    bestCp = std::min(bestCp, c);
    bestOurs = std::min(bestOurs, o);
    std::printf("round %d: cp -r %.3f s, ours %.3f s\n", round + 1, c, o);
  }
  size_t ourFiles = 0, cpFiles = 0;
  // Measures the trees of the last round, before the folder is removed. Bytes and file counts must
  // match exactly, so an extra file below `copied` fails the run as a lost one does.
  uint64_t ourBytes = TreeBytes(copied, ourFiles), cpBytes = TreeBytes(theirs, cpFiles);
  _KVXBuildDist_Close();
  _KVXCommon_Close();
  fs::remove_all(base);
  if (ourBytes != bytes || cpBytes != bytes || ourFiles != static_cast<size_t>(kFiles) || cpFiles != ourFiles) {
    std::fprintf(stderr, "the copies differ: ours %zu files %llu bytes, cp %zu files %llu bytes\n", ourFiles,
                 static_cast<unsigned long long>(ourBytes), cpFiles, static_cast<unsigned long long>(cpBytes));
    return 1;
  }
  std::printf("copy list: %.3f s (%.0f MB/s)\n", bestOurs, bytes / 1e6 / bestOurs);
  std::printf("cp -r:     %.3f s (%.0f MB/s)\n", bestCp, bytes / 1e6 / bestCp);
  // Both sides copied the same number of bytes, so the quotient of the times equals the quotient
  // of the throughputs.
  std::printf("ratio: %.2f\n", bestCp / bestOurs);
  return 0;
}
