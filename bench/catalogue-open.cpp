// Opening the product catalogue: 1,000 generated manifests of about 20 KB
// (24 parts with dependencies, 6 flavors, 4 languages), half of them sourced
// from KVXInfo.xml, half from 50 installed distributions, 20 cached; opened
// and listed through the exports. Against our bare XmlFile load and
// `xmllint --noout` of the same files in the same run. Prints
// `catalogue/bare` (time over the bare load), `growth` (cost per manifest at
// 1,000 over 100, everything scaled) and last `ratio: X` (xmllint's time
// over ours: above 1 is faster).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "KvxCommon.h"
#include "deffile/ProductInfo.h"
#include "platform/Files.h"
#include "platform/Registry.h"
#include "sysinfo/SysInfo.h"
#include "toolbox/Errors.h"
#include "toolbox/XmlFile.h"

namespace fs = std::filesystem;

namespace {

// The catalogue, the bare load and xmllint run this many times apiece, and the best time counts.
constexpr int Rounds = 5;
constexpr int Languages[] = {1031, 1033, 1036, 1041};

std::string Id(int n) { return "Product" + std::to_string(n); }
// Makes a GUID from two numbers, the first block from `n` and the last from `part`: Code(11, 3) is
// {0000000B-0000-4000-8000-000000000003}. Callers keep kinds of code apart by offsets on n: plain
// for product codes, 100000 for upgrade codes, 200000 for dependencies, 800000 and 900000 for
// distributions. With at most 1,000 manifests these ranges do not meet.
std::string Code(int n, int part) {
  char text[64];
  std::snprintf(text, sizeof text, "{%08X-0000-4000-8000-%012X}", n, part);
  return text;
}

// The text depends on n alone, so the first 100 manifests of the large set equal those of the
// small one and the growth figure compares like with like. Parts and flavors appear twice: in the
// product definition, and again after it with codes, versions and costs. The MSIName and id values
// of both places must stay the same.
std::string Manifest(int n) {
  std::string s =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<manifest schemaVersion=\"1.0.0.0\" "
      "vornBuilderVersion=\"2.1.0.17\" productID=\"" +
      Id(n) + "\">\n  <productDefinition pdfVersion=\"1.2\">\n";
  for (int l : Languages)
    s += "    <name language=\"" + std::to_string(l) + "\">Product " + std::to_string(n) + "</name>\n";
  for (int l : Languages)
    s += "    <description language=\"" + std::to_string(l) +
         "\">A product that is deployed with its parts and flavors.</description>\n";
  s += "    <parts>\n";
  for (int p = 0; p < 24; ++p) {
    const char* kind = p == 0 ? "corePart" : "childPart";
    s += std::string("      <") + kind + " MSIName=\"Part" + std::to_string(p) + ".msi\">\n";
    s += "        <inputRoot>bin\\part" + std::to_string(p) + "</inputRoot>\n";
    s += "        <outputRoot>p" + std::to_string(p) + "</outputRoot>\n";
    s += "        <langFile type=\"Xfm\" language=\"1033\">en" + std::to_string(p) + ".mst</langFile>\n";
    s += std::string("      </") + kind + ">\n";
  }
  s += "    </parts>\n";
  for (int f = 0; f < 6; ++f) {
    s += "    <flavor id=\"Flavor" + std::to_string(f) + "\">\n";
    for (int l : Languages)
      s += "      <name language=\"" + std::to_string(l) + "\">Flavor " + std::to_string(f) + "</name>\n";
    s += "      <description language=\"1033\">Flavor " + std::to_string(f) + "</description>\n";
    s += "      <EULA>license</EULA>\n      <visibleForDeployment>true</visibleForDeployment>\n";
    // Neighbouring flavors overlap: flavor f selects parts f to f + 5, so flavor 0 has parts 0 to
    // 5 and flavor 5 has parts 5 to 10. Parts 11 to 23 are in no flavor.
    for (int p = 0; p < 6; ++p) s += "      <partSelection MSIName=\"Part" + std::to_string(f + p) + ".msi\"/>\n";
    s += "    </flavor>\n";
  }
  s += "  </productDefinition>\n  <parts>\n";
  for (int p = 0; p < 24; ++p) {
    const char* kind = p == 0 ? "corePart" : "childPart";
    s += std::string("    <") + kind + " MSIName=\"Part" + std::to_string(p) + ".msi\" productCode=\"" + Code(n, p) +
         "\">\n";
    s += "      <upgradeCode>" + Code(n + 100000, p) + "</upgradeCode>\n";
    s += "      <partVersion>1.2." + std::to_string(p) + ".0</partVersion>\n";
    s += "      <mediaCost>" + std::to_string(1048576 * (p + 1)) + "</mediaCost>\n";
    // The upgrade code asked for lies in the 200000 range while the generated parts carry codes
    // from the 100000 range, so no part in the set fulfils a dependency.
    s += "      <dependencies><partDependency><dependencyKey>D" + std::to_string(p) +
         "</dependencyKey><feature>Main</feature><upgradeCode>" + Code(n + 200000, p) +
         "</upgradeCode><version min=\"1.0.0.0\" max=\"2.0.0.0\"/></partDependency></dependencies>\n";
    s += std::string("    </") + kind + ">\n";
  }
  s += "  </parts>\n";
  for (int f = 0; f < 6; ++f)
    s += "  <flavorInfo id=\"Flavor" + std::to_string(f) + "\"><mediaCost>" + std::to_string(5000000 + f) +
         "</mediaCost></flavorInfo>\n";
  s += "</manifest>\n";
  return s;
}

// Doubles backslashes, as string values in a .reg file require: D:\data becomes D:\\data. Paths
// written to KVXInfo.xml go in as they are, since XML gives a backslash no meaning.
std::string Escaped(const std::string& text) {
  std::string out;
  for (char c : text) out += c == '\\' ? std::string("\\\\") : std::string(1, c);
  return out;
}

// What Generate leaves on disk. The same manifests are listed under two spellings, host paths for
// xmllint and Windows paths for XmlReader; `registry` and `data` are host paths that TimeCatalogue
// hands to the library.
struct Setup {
  fs::path dir;
  std::vector<std::string> hostPaths, windowsPaths;
  std::string registry, data;
};

// count manifests: even ones in KVXInfo.xml, odd ones in count / 20 installed
// distributions (volume 1, ten products each), count / 50 of them cached.
Setup Generate(int count) {
  Setup s;
  // The process id keeps parallel runs apart, the count keeps the two sets of one run apart.
  s.dir = fs::temp_directory_path() / ("kvx-bench-catalogue-" + std::to_string(getpid()) + "-" + std::to_string(count));
  fs::create_directories(s.dir / "manifests");
  fs::create_directories(s.dir / "data");
  fs::create_directories(s.dir / "cache");
  std::string kvxInfo = "<?xml version=\"1.0\"?>\n<KVXInfo kvxVersion=\"1.2\" schemaVersion=\"1.0.0.1\">\n";
  // No folder is created here; the path just appears as a location in the registry file and in
  // KVXInfo.xml.
  const std::string root = Win::HostToWindows((s.dir / "dist").string());
  std::string reg =
      "Windows Registry Editor Version 5.00\r\n\r\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Morvane\\Common\\Installer\\KVX\\Manifests]\r\n\"Path\"=\"" +
      Escaped(Win::HostToWindows((s.dir / "manifests").string())) + "\"\r\n\r\n";
  // 100 manifests give 5 distributions and 1,000 give 50, so the number grows with the set and the
  // growth figure covers the work on distributions too.
  const int distributions = std::max(1, count / 20);
  for (int d = 0; d < distributions; ++d) {
    // The closing bracket is left off on purpose: the distribution's own key adds it directly, and
    // the part keys below first append their product code as a subkey.
    const std::string key =
        "[HKEY_LOCAL_MACHINE\\Software\\Morvane\\Common\\Installer\\Distributions\\D" + std::to_string(d);
    reg += key + "]\r\n\"DistributionGUID\"=\"" + Code(900000 + d, 0) +
           "\"\r\n\"DistributionLanguage\"=\"1033\"\r\n\"DistributionVersion\"=\"1.0\"\r\n\"Title\"=\"Distribution " +
           std::to_string(d) + "\"\r\n\"DistRoot\"=\"" + Escaped(root) + "-" + std::to_string(d) + "-1\\\\\"\r\n\r\n";
    // Walks the ten odd numbers of this distribution: d = 3 takes 61, 63 and so on to 79. Each
    // product writes 24 part keys, whose codes are the productCode values of its manifest.
    for (int n = 2 * d * 10 + 1; n < 2 * (d + 1) * 10 && n < count; n += 2)
      for (int p = 0; p < 24; ++p)
        reg += key + "\\" + Code(n, p) + "]\r\n\"PartRelativePath\"=\"Products\\\\" + Id(n) + "\\\\bin\\\\part" +
               std::to_string(p) + "\\\\Part" + std::to_string(p) + ".msi\"\r\n\"Volume\"=dword:00000001\r\n\r\n";
  }
  // Marks the odd products as installed, by the product code of their core part (part 0).
  for (int n = 1; n < count; n += 2)
    reg += "[HKEY_LOCAL_MACHINE\\Software\\Morvane\\Common\\Installer\\Products\\" + Code(n, 0) + "]\r\n\"Name\"=\"" +
           Id(n) + "\"\r\n\r\n";
  // 2 of 100 and 20 of 1,000. The numbers count up from 0, so the cached products come from both
  // sources, the even and the odd ones.
  const int cached = std::max(1, count / 50);
  for (int c = 0; c < cached; ++c) {
    const fs::path folder = s.dir / "cache" / Id(c);
    fs::create_directories(folder);
    reg += "[HKEY_LOCAL_MACHINE\\Software\\Morvane\\Common\\Installer\\ProductCache\\" + Code(c, 0) +
           "]\r\n\"FullProductPath\"=\"" + Escaped(Win::HostToWindows(folder.string())) +
           "\"\r\n\"UserProductRoot\"=\"" + Escaped(Win::HostToWindows(folder.string())) +
           "\"\r\n\"DeleteOnUninstall\"=dword:00000001\r\n\r\n";
  }
  for (int n = 0; n < count; ++n) {
    const fs::path p = s.dir / "manifests" / ("manifest" + std::to_string(n) + ".xml");
    std::ofstream(p, std::ios::binary) << Manifest(n);
    s.hostPaths.push_back(p.string());
    s.windowsPaths.push_back(Win::HostToWindows(p.string()));
    // The even products share one distribution GUID and differ in product path. The odd ones get
    // no entry here, as their source is in the registry.
    if (n % 2 == 0)
      kvxInfo += "  <manifest productID=\"" + Id(n) + "\"><distribution DistPkgGUID=\"\" GUID=\"" + Code(800000, 0) +
                 "\" version=\"1.0\" language=\"1033\" volume=\"1\"><distLocation>" + root +
                 "\\</distLocation><distTitle>Disc</distTitle><productPath>Products\\" + Id(n) +
                 "\\</productPath></distribution></manifest>\n";
  }
  kvxInfo += "</KVXInfo>\n";
  std::ofstream(s.dir / "data" / "KVXInfo.xml", std::ios::binary) << kvxInfo;
  std::ofstream(s.dir / "registry.reg", std::ios::binary) << reg;
  s.registry = (s.dir / "registry.reg").string();
  s.data = (s.dir / "data").string();
  return s;
}

// One catalogue open and a listing of every product and flavor; the number of
// products listed, or -1.
int OpenAndList() {
  // Goes the way a client of the exports would: open, count, then by index to the product id, and
  // by that id to the details and flavors. The variants are cleared after each call that fills
  // them, so freeing the strings is part of the measured time.
  if (_KVXProdInfoList_Open() != 0) return -1;
  const int count = _KVXProdInfoList_GetCount();
  for (int i = 0; i < count; ++i) {
    VARIANT id, name, description, location, text, flavor;
    VariantInit(&id);
    _KVXProdInfoList_GetItemId(i, &id);
    std::string productId;
    // Narrowing a character to one byte is enough because the generated ids are plain ASCII. A
    // null string gives an empty id.
    for (const OLECHAR* c = id.bstrVal; c && *c; ++c) productId += static_cast<char>(*c);
    VariantClear(&id);
    int type = 0;
    _KVXProdInfo_GetInfo(productId.c_str(), &name, &description, &location, &text, &type);
    for (VARIANT* v : {&name, &description, &location, &text}) VariantClear(v);
    const int flavors = _KVXProdInfo_GetFlavorCount(productId.c_str());
    for (int f = 0; f < flavors; ++f) {
      int visible = 0;
      uint32_t mb = 0;
      _KVXProdInfo_GetFlavorInfo(productId.c_str(), f, &flavor, &visible, &name, &description, &mb);
      for (VARIANT* v : {&flavor, &name, &description}) VariantClear(v);
    }
  }
  // Closing here makes the next round open the catalogue again.
  _KVXProdInfoList_Close();
  return count;
}

// Best time of the catalogue at this size; the count listed.
double TimeCatalogue(const Setup& s, int& listed) {
  // The variables must point at this set before _KVXCommon_Open below, since both sets are
  // measured in one process.
  setenv("KVX_REGISTRY", s.registry.c_str(), 1);
  setenv("KVX_MUTEX_DIR", s.dir.c_str(), 1);
  // The installed-system lists are read once per process: read this size's.
  SysInfo::ResetForTests();
  KVX::ProductSourceInfo::ResetInstalledDistributionIndex();
  // Opened once, outside the clock: a round measures opening, listing and closing the product
  // list. A result of -1 is caught by the check for values of 0 or less in main.
  if (_KVXCommon_Open(KVX_API_VERSION, s.data.c_str(), s.data.c_str()) != 0) return -1;
  double best = 1e9;
  for (int round = 0; round < Rounds; ++round) {
    auto start = std::chrono::steady_clock::now();
    listed = OpenAndList();
    best = std::min(best, Bench::Seconds(start));
  }
  _KVXCommon_Close();
  return best;
}

// The lower bound for the catalogue: the same files go through the same XML reader, but nothing is
// built from them.
double TimeBare(const Setup& s) {
  double best = 1e9;
  for (int round = 0; round < Rounds; ++round) {
    auto start = std::chrono::steady_clock::now();
    try {
      VornToolbox::XmlReader reader;
      for (const std::string& path : s.windowsPaths) {
        // One document per file, built and destroyed inside the loop, so releasing it is timed as
        // well.
        VornToolbox::XmlFile doc(1252);
        reader.Load(doc, path.c_str());
      }
    } catch (...) {
      VornToolbox::HandleException();
      return -1;
    }
    best = std::min(best, Bench::Seconds(start));
  }
  return best;
}

// One xmllint process gets the whole list of files, so its start, and that of the shell, counts
// once per round and not once per file. The quotes keep a path with spaces in one piece.
double TimeXmllint(const Setup& s) {
  std::string command = "xmllint --noout";
  for (const std::string& p : s.hostPaths) command += " '" + p + "'";
  double best = 1e9;
  for (int round = 0; round < Rounds; ++round) {
    auto start = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0) return -1;
    best = std::min(best, Bench::Seconds(start));
  }
  return best;
}

}  // namespace

int main() {
  // Both sets are written before the first measurement, so no generating falls between the timed
  // parts.
  Setup small = Generate(100), large = Generate(1000);
  int listedSmall = 0, listedLarge = 0;
  const double catalogueSmall = TimeCatalogue(small, listedSmall);
  const double catalogueLarge = TimeCatalogue(large, listedLarge);
  const double bare = TimeBare(large);
  const double xmllint = TimeXmllint(large);
  // The folders go before the check, so a failed run leaves nothing behind either.
  fs::remove_all(small.dir);
  fs::remove_all(large.dir);
  if (catalogueSmall <= 0 || catalogueLarge <= 0 || bare <= 0 || xmllint <= 0) {
    std::fprintf(stderr, "catalogue-open: a run failed\n");
    return 1;
  }
  std::printf("products listed: %d of 100, %d of 1000\n", listedSmall, listedLarge);
  std::printf("catalogue %.3f s, bare load %.3f s, xmllint %.3f s (1,000 manifests, best of %d)\n", catalogueLarge,
              bare, xmllint, Rounds);
  std::printf("catalogue/bare: %.2f\n", catalogueLarge / bare);
  // Cost per manifest, large over small: 0.02 s for 100 and 0.3 s for 1,000 make 0.3 ms over 0.2
  // ms, a growth of 1.5. A value of 1 means linear.
  std::printf("growth: %.2f\n", (catalogueLarge / 1000) / (catalogueSmall / 100));
  std::printf("ratio: %.2f\n", xmllint / catalogueLarge);
  return 0;
}
