// Closing the distribution build list: the dependent products of every head
// of a catalogue in groups of ten, at 1,000 and at 10,000 products. A group:
// its head; a chain of four, each link through a part that only the picked
// flavor brings in (one pass each); a diamond of three under the chain's end;
// a product of two flavors (300 and 500 MB); one product outside the head's
// version range; every head also needs one shared product. The catalogue is
// built untimed in memory, the debug log is off; timed (best of 3):
// _KVXDistBuildList_Open, _KVXDistBuildList_AddProduct of every head and
// _KVXDistBuildList_Close. No standard tool does this work, so the benchmark
// measures growth: `ratio: X` is the cost per product at 1,000 over that at
// 10,000 (1 is linear).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "BenchSupport.h"
#include "KvxCommon.h"
#include "engine/Instance.h"
#include "platform/Files.h"

namespace fs = std::filesystem;

namespace {

constexpr int Rounds = 3;

struct Catalogue {
  unsigned parts = 0;
  // Built in memory, then joined whole, as a loaded manifest joins.
  std::vector<std::unique_ptr<KVX::ProductInfo>> pending;

  KVX::ProductInfo* Product(const std::string& id) {
    auto product = std::make_unique<KVX::ProductInfo>();
    product->productID = id;
    product->SetName(id.c_str(), 9);
    product->source.SetLocation("D:\\");
    product->source.GUID = "{DIST}";
    product->source.version = "1.0";
    product->source.language = "1033";
    product->source.volume = 1;
    product->source.productPath.Assign(id.c_str(), VornToolbox::StrictPath::KindDirectory);
    pending.push_back(std::move(product));
    return pending.back().get();
  }
  void Join() {
    for (std::unique_ptr<KVX::ProductInfo>& product : pending)
      KVX::GetInstance().productInfoList.AddForTests(std::move(product));
    pending.clear();
  }
  KVX::Part* AddPart(KVX::ProductInfo* product, const std::string& upgradeCode, const char* version = "1.0") {
    KVX::Part part;
    part.isCore = product->parts.IsEmpty();
    const std::string name = "p" + std::to_string(product->parts.Size());
    part.MSIName.Assign((name + ".msi").c_str(), VornToolbox::StrictPath::KindFileName);
    char code[64];
    std::snprintf(code, sizeof code, "{%08X-0000-4000-8000-%012X}", ++parts, 0);
    part.productCode = code;
    part.upgradeCode = upgradeCode;
    part.partVersion = version;
    part.owner = &product->parts;
    product->parts.Add(part);
    return &product->parts.items.back();
  }
  void Flavor(KVX::ProductInfo* product, const char* id, std::initializer_list<KVX::Part*> selected, uint64_t cost) {
    product->flavors.items.emplace_back();
    KVX::FlavorInfo& flavor = product->flavors.items.back();
    flavor.owner = &product->flavors;
    flavor.id = id;
    flavor.SetName(id, 9);
    flavor.mediaCost = cost;
    flavor.visibleForDeployment = true;
    for (KVX::Part* part : selected) flavor.partSelections.items.emplace_back(part);
  }
  static void Need(KVX::Part* part, const std::string& upgradeCode, const char* min = "1.0", const char* max = "2.0") {
    KVX::PartDependency d;
    d.upgradeCode = upgradeCode;
    d.versionMin = min;
    d.versionMax = max;
    d.attributes = KVX::kVersionMinInclusive;
    d.dependencyKey = "k" + upgradeCode;
    d.feature = "Main";
    part->dependencies.Add(d);
  }

  // Ten products; returns the head's id.
  std::string Group(int g) {
    const std::string p = "G" + std::to_string(g) + "-";
    auto uc = [&p](const char* name) { return "{" + p + name + "}"; };
    KVX::ProductInfo* head = Product(p + "head");
    KVX::Part* h = AddPart(head, uc("H"));
    Need(h, uc("M1"));
    Need(h, uc("T"));
    Need(h, "{SHARED}");
    Need(h, uc("O"), "1.0", "2.0");
    Flavor(head, "full", {h}, 1);
    for (int i = 1; i <= 4; ++i) {
      KVX::ProductInfo* link = Product(p + "chain" + std::to_string(i));
      KVX::Part* m = AddPart(link, uc(("M" + std::to_string(i)).c_str()));
      KVX::Part* n = AddPart(link, uc(("N" + std::to_string(i)).c_str()));
      if (i < 4) {
        Need(n, uc(("M" + std::to_string(i + 1)).c_str()));
      } else {
        Need(n, uc("D1"));
        Need(n, uc("D2"));
      }
      Flavor(link, "linked", {m, n}, 1);
      Flavor(link, "lite", {m}, 2);
    }
    KVX::Part* d[3];
    for (int i = 0; i < 3; ++i) {
      KVX::ProductInfo* node = Product(p + "diamond" + std::to_string(i + 1));
      d[i] = AddPart(node, uc(("D" + std::to_string(i + 1)).c_str()));
      Flavor(node, "one", {d[i]}, 1);
    }
    Need(d[0], uc("D3"));
    Need(d[1], uc("D3"));
    KVX::ProductInfo* two = Product(p + "two");
    KVX::Part* t = AddPart(two, uc("T"));
    Flavor(two, "big", {t}, 500ull << 20);
    Flavor(two, "small", {t}, 300ull << 20);
    // Version 2.0 lies outside the head's [1.0, 2.0): the head's need of it
    // is fixed up as not installed.
    KVX::ProductInfo* out = Product(p + "outside");
    Flavor(out, "one", {AddPart(out, uc("O"), "2.0")}, 1);
    const std::string id = head->productID;
    Join();
    return id;
  }
};

struct Result {
  double seconds;
  int passes;
};

Result Run(int products, const std::string& data) {
  if (_KVXCommon_Open(KVX_API_VERSION, data.c_str(), data.c_str()) != 0) std::exit(2);
  Catalogue catalogue;
  KVX::ProductInfo* shared = catalogue.Product("shared");
  catalogue.Flavor(shared, "one", {catalogue.AddPart(shared, "{SHARED}")}, 1);
  catalogue.Join();
  std::vector<std::string> heads;
  for (int g = 0; g < products / 10; ++g) heads.push_back(catalogue.Group(g));
  const int expected = products / 10 * 9 + 1;
  double best = 1e30;
  for (int round = 0; round < Rounds; ++round) {
    const auto start = std::chrono::steady_clock::now();
    bool ok = _KVXDistBuildList_Open() == 0;
    for (const std::string& head : heads) ok = ok && _KVXDistBuildList_AddProduct(head.c_str(), "full") == 0;
    ok = ok && _KVXDistBuildList_Close() == 0;
    const double seconds = Bench::Seconds(start);
    const int count = KVX::GetInstance().distributionBuildList.GetCount();
    if (!ok || count != expected) {
      std::fprintf(stderr, "build list of %d products: %d entries, expected %d\n", products, count, expected);
      std::exit(1);
    }
    best = std::min(best, seconds);
  }
  // Passes counted in one more, untimed run with the debug log on.
  const std::string log = (fs::path(data).parent_path() / "debug.log").string();
  _KVXCommon_SetDebugLogFileName(log.c_str());
  _KVXCommon_EnableDebugLog(1);
  _KVXDistBuildList_Open();
  for (const std::string& head : heads) _KVXDistBuildList_AddProduct(head.c_str(), "full");
  _KVXDistBuildList_Close();
  _KVXCommon_EnableDebugLog(0);
  _KVXCommon_Close();
  int passes = 0;
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);)
    if (line.find("Processing product selection list to get dependendent products...") != std::string::npos) ++passes;
  fs::remove(log);
  return {best, passes};
}

}  // namespace

int main() {
  char dir[] = "/tmp/kvx-bench-build-list-XXXXXX";
  if (!mkdtemp(dir)) return 2;
  const fs::path root = dir;
  fs::create_directories(root / "data");
  setenv("KVX_REGISTRY", (root / "registry.reg").c_str(), 1);
  setenv("KVX_MUTEX_DIR", dir, 1);
  setenv("KVX_DRIVES", "", 1);
  Win::ReloadDriveMap();
  const std::string data = (root / "data").string();
  const Result small = Run(1000, data);
  const Result large = Run(10000, data);
  const double perSmall = small.seconds / 1000 * 1e6, perLarge = large.seconds / 10000 * 1e6;
  std::printf("1000 products: %.2f us per product, %d passes\n", perSmall, small.passes);
  std::printf("10000 products: %.2f us per product, %d passes\n", perLarge, large.passes);
  fs::remove_all(root);
  std::printf("ratio: %.3f\n", perSmall / perLarge);
  return 0;
}
