// Building a distribution: 40 products laid out by mkdist (two parts each,
// about 100 rows per part in the tables the merged database takes, about
// 6 MB of incompressible files per product) in a folder on a fixed disk, so
// that the builder copies them; _KVXBuildDist_Build of 4 and of 40 of them,
// against the sum of the standard tools doing its two jobs in the same run:
// `cp -r` of the product folders and msibuild of the merged database's rows
// (exported with msiinfo). Best of 5 rounds, alternating. Prints the time
// per product at 4 and 40 products and their growth, the same for the tools,
// then the time per product of 40 and of 400 light products (the same rows,
// one small file per part: the merged database's share), then the ratio of
// the tools' time over ours at 40.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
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

constexpr int kProducts = 40;
constexpr int kSmall = 4;
constexpr int kRounds = 5;
constexpr int kFilesPerPart = 30;
constexpr size_t kFileSize = 100 * 1024;  // 30 x 100 KiB x 2 parts: 6 MB per product
constexpr int kLightProducts = 400;
constexpr int kLightRounds = 2;
constexpr size_t kLightFileSize = 1024;
// Files and dependencies are attached to features by index, so this must not be less than either
// of their counts. With 50 features, the first 30 have a file, the first 25 also a dependency, and
// the last 20 have neither.
constexpr int kFeaturesPerPart = 50;
constexpr int kDependenciesPerPart = 25;  // a ZQPartDependency and a ZQDependency row each
// The product file's Parts line repeats these names as text and the loop in MakeProduct runs to 2,
// so a third part needs changes there too.
const char* const kParts[] = {"core", "child"};

// Creates the missing parent folders and replaces an existing file. Binary mode keeps line ends
// exactly as given.
void Write(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// "{BE0C0000-0000-4000-8000-0000PPPPKKKK}" of product p and kind k.
std::string Guid(int product, int kind) {
  // Two zero-padded fields of four digits complete the last group of twelve: product 3, kind 11
  // ends in 000000030011. Numbers above 9999 would make the group too long. Products stay below
  // 40, so 9998 and 9999 are free for the distributions.
  char text[64];
  std::snprintf(text, sizeof text, "{BE0C0000-0000-4000-8000-0000%04d%04d}", product, kind);
  return text;
}

// Turns an absolute host path into a drive path: /tmp/a becomes Z:\tmp\a.
std::string WindowsForm(const std::string& host) {
  std::string out = "Z:" + host;
  for (char& c : out)
    if (c == '/') c = '\\';
  return out;
}

// Product p: its product file for mkdist, its payload and its manifest.
void MakeProduct(const std::string& src, int p, int files, size_t fileSize, std::mt19937_64& random) {
  std::ostringstream ini;
  ini << "[Product]\nName=Bench Product " << p << "\nManufacturer=Bench\nVersion=1.0.0\nInstallDir=Bench\\Product " << p
      << "\nFolder=Product" << p << "\nParts=core,child\n\n[Distribution]\nRoot=fixed\nGUID=" << Guid(9999, 1)
      << "\nVersion=1.0\nPackage=" << Guid(9999, 2) << "\n";
  std::string parts, partInfo, selections;
  for (int k = 0; k < 2; ++k) {
    const std::string part = kParts[k];
    ini << "\n[" << part << "]\nMSIName=" << part << ".msi\nCabinet=" << part << ".cab\nOutputRoot=" << part
        << "\nProductCode=" << Guid(p, 10 + k) << "\nUpgradeCode=" << Guid(p, 20 + k) << "\n";
    ini << "\n[" << part << ".Features]\n";
    for (int f = 0; f < kFeaturesPerPart; ++f) ini << part << "Feature" << f << "=Feature " << f << "\n";
    ini << "\n[" << part << ".Files]\n";
    for (int f = 0; f < files; ++f) {
      std::string name = "p" + std::to_string(p) + "/" + part + "/f" + std::to_string(f) + ".bin";
      std::string data(fileSize, '\0');
      for (auto& c : data) c = static_cast<char>(random());
      Write(src + "/files/" + name, data);
      ini << "f" << f << "=" << part << "Feature" << f << ";data;" << name << "\n";
    }
    ini << "\n[" << part << ".Dependencies]\n";
    for (int d = 0; d < kDependenciesPerPart; ++d)
      ini << part << "Needs" << d << "=" << part << "Feature" << d << ";" << Guid(p, 20) << ";1.0.0;;256\n";
    const char* element = k == 0 ? "corePart" : "childPart";
    parts += std::string("<") + element + " MSIName=\"" + part + ".msi\"><inputRoot>" + part +
             "</inputRoot><outputRoot>" + part + "</outputRoot><file>" + part + ".msi</file><file>" + part +
             ".cab</file></" + element + ">";
    partInfo += std::string("<") + element + " MSIName=\"" + part + ".msi\" productCode=\"" + Guid(p, 10 + k) +
                "\"><upgradeCode>" + Guid(p, 20 + k) + "</upgradeCode><partVersion>1.0.0</partVersion><mediaCost>" +
                std::to_string(files * fileSize) + "</mediaCost></" + element + ">";
    selections += "<partSelection MSIName=\"" + part + ".msi\"/>";
  }
  Write(src + "/products/p" + std::to_string(p) + ".ini", ini.str());
  Write(src + "/manifests/p" + std::to_string(p) + ".xml",
        "<?xml version=\"1.0\"?>\n<manifest schemaVersion=\"1.0.0.0\" productID=\"P" + std::to_string(p) +
            "\"><productDefinition><name language=\"1033\">Bench Product " + std::to_string(p) +
            "</name><description language=\"1033\">d</description><parts>" + parts +
            "</parts><flavor id=\"Full\"><name language=\"1033\">Full</name><description "
            "language=\"1033\">d</description><EULA>BenchEULA</EULA><visibleForDeployment>true</"
            "visibleForDeployment>" +
            selections + "</flavor></productDefinition><parts>" + partInfo +
            "</parts><flavorInfo id=\"Full\"><mediaCost>" + std::to_string(2 * files * fileSize) +
            "</mediaCost></flavorInfo></manifest>\n");
}

// When the build's progress texts first said "Copying" and "Writing the
// merged database", since the build started.
std::chrono::steady_clock::time_point buildStart;
// Seconds since buildStart, where 0 means not seen yet. They are globals because the progress
// callback has no parameter to carry its own data.
double copyingAt = 0, mergingAt = 0, setupFilesAt = 0;

// Records only the first occurrence of each stage, since later messages find the value already
// set. Stages are recognized by message text, so a changed wording leaves its time at 0 without an
// error.
void Phases(int, int, const char* message, int) {
  double t = Seconds(buildStart);
  // A null message counts as an empty text.
  std::string text = message ? message : "";
  if (copyingAt == 0 && text.rfind("Copying ", 0) == 0) copyingAt = t;
  if (mergingAt == 0 && text == "Writing the merged database") mergingAt = t;
  // The first different message after the merge began marks its end. The text comparison is needed
  // because mergingAt may have been set one line above, by this same message.
  if (mergingAt != 0 && setupFilesAt == 0 && text != "Writing the merged database") setupFilesAt = t;
}

// One distribution of the first count products; the time of the build alone.
double Ours(const std::string& dir, const std::string& libDir, int count) {
  // Both sizes build into the same folder, so main must export a merged database before the next
  // call clears it.
  const std::string out = dir + "/out";
  fs::remove_all(out);
  // Uses the copied data folder, whose KVXInfo.xml lists the benchmark's products, and not the one
  // in the build tree.
  Check(_KVXCommon_Open(KVX_API_VERSION, (dir + "/data").c_str(), libDir.c_str()), "_KVXCommon_Open");
  Check(_KVXConfig_SetDistributionLanguage(1033), "_KVXConfig_SetDistributionLanguage");
  Check(_KVXConfig_SetBuildDir(out.c_str()), "_KVXConfig_SetBuildDir");
  Check(_KVXConfig_SetBuildMode(1), "_KVXConfig_SetBuildMode");
  Check(_KVXDistBuildList_Open(), "_KVXDistBuildList_Open");
  for (int p = 0; p < count; ++p)
    Check(_KVXDistBuildList_AddProduct(("P" + std::to_string(p)).c_str(), "Full"), "_KVXDistBuildList_AddProduct");
  Check(_KVXDistBuildList_Close(), "_KVXDistBuildList_Close");
  // The distribution's own part holds a single small text file. It is finished before the clock
  // starts, so its cost isn't in the result.
  Check(_KVXBuildDevPart_Open(), "_KVXBuildDevPart_Open");
  Check(_KVXBuildDevPart_SetFileNames("app.msi", "app.cab"), "_KVXBuildDevPart_SetFileNames");
  Check(_KVXBuildDevPart_SetUpgradeInfo(Guid(9998, 2).c_str(), "1.0.0"), "_KVXBuildDevPart_SetUpgradeInfo");
  Check(_KVXBuildDevPart_SetOtherProperties("Bench", "Bench App", "", "", "", "", 1), "SetOtherProperties");
  Check(_KVXBuildDevPart_AddFile((dir + "/src/readme.txt").c_str(), "", "readme.txt", nullptr, nullptr, nullptr, 0, 0,
                                 nullptr),
        "_KVXBuildDevPart_AddFile");
  Check(_KVXBuildDevPart_Close(), "_KVXBuildDevPart_Close");
  Check(_KVXBuildDist_Open(Guid(9998, 1).c_str(), "1.0"), "_KVXBuildDist_Open");
  Check(_KVXDistCopyList_Open(), "_KVXDistCopyList_Open");
  // The copy list is worked through before the timing too; only _KVXBuildDist_Build is measured.
  for (int i = 0; i < _KVXDistCopyList_GetCount(); ++i)
    Check(_KVXDistCopyList_CopyItem(i, 0, nullptr), "_KVXDistCopyList_CopyItem");
  Check(_KVXDistCopyList_Close(), "_KVXDistCopyList_Close");
  // Without this reset the second build would keep the stage times of the first, because Phases
  // ignores values that aren't 0.
  copyingAt = mergingAt = setupFilesAt = 0;
  Check(_KVXCommon_SetCProgressCallback(Phases), "_KVXCommon_SetCProgressCallback");
  // Phases reads this on every message, so it must be set before the build starts.
  buildStart = std::chrono::steady_clock::now();
  Check(_KVXBuildDist_Build(), "_KVXBuildDist_Build");
  double t = Seconds(buildStart);
  // Goes to stderr so that stdout holds only the summary. A stage that was never seen shows as
  // 0.000.
  std::fprintf(stderr, "%d products: %.3f s; copying from %.3f, merged database from %.3f to %.3f\n", count, t,
               copyingAt, mergingAt, setupFilesAt);
  // Closing comes after the time was taken and isn't counted.
  Check(_KVXBuildDist_Close(), "_KVXBuildDist_Close");
  Check(_KVXCommon_Close(), "_KVXCommon_Close");
  return t;
}

// The merged database's tables as msiinfo exports them, for msibuild.
std::vector<std::string> ExportMerged(const std::string& merged, const std::string& folder) {
  // Starting from an empty folder keeps tables of an earlier export out.
  fs::remove_all(folder);
  fs::create_directories(folder);
  std::vector<std::string> files;
  std::istringstream tables(Run("msiinfo tables '" + merged + "'"));
  for (std::string table; std::getline(tables, table);) {
    // Names with a leading underscore are internal to the database format, not tables with rows to
    // import.
    if (table.empty() || table[0] == '_') continue;
    std::string file = folder + "/" + table + ".idt";
    Write(file, Run("msiinfo export '" + merged + "' '" + table + "'"));
    // The returned list keeps the order in which msiinfo named the tables, and Tools imports them
    // in that order.
    files.push_back(file);
  }
  return files;
}

// cp -r of the product folders and msibuild of the same rows.
double Tools(const std::string& dir, int count, const std::vector<std::string>& idts) {
  // The folder must exist, since cp with several sources needs a directory as its target, and it
  // must be empty so that msibuild starts a new database each time.
  const std::string out = dir + "/tools";
  fs::remove_all(out);
  fs::create_directories(out);
  std::string copy = "cp -r";
  // The same folders that the builder reads through drive E:, so both sides copy identical files.
  for (int p = 0; p < count; ++p) copy += " '" + dir + "/src-out/fixed/Product" + std::to_string(p) + "'";
  copy += " '" + out + "/'";
  std::string build = "msibuild '" + out + "/merged.bin'";
  // One import option per table, all in a single msibuild call, so process start is paid once.
  // Both command lines are put together before the clock starts.
  for (const std::string& idt : idts) build += " -i '" + idt + "'";
  auto start = std::chrono::steady_clock::now();
  Run(copy);
  double copied = Seconds(start);
  Run(build);
  // The second figure is the time since the start less the copy, so it covers msibuild alone.
  std::fprintf(stderr, "tools: cp -r %.3f s, msibuild %.3f s\n", copied, Seconds(start) - copied);
  return Seconds(start);
}

// count products laid out by mkdist under dir (src-out/fixed, the root of
// drive), with their catalogue (data/) and registry; the shipped files from
// build.
void MakeSet(const std::string& dir, char drive, const std::string& build, int count, int files, size_t fileSize) {
  const std::string dataDir = build + "/data", src = dir + "/src";
  std::mt19937_64 random(20261227);
  for (int p = 0; p < count; ++p) MakeProduct(src, p, files, fileSize, random);
  Write(src + "/readme.txt", "Read me.\r\n");
  std::string products;
  for (int p = 0; p < count; ++p) products += " '" + src + "/products/p" + std::to_string(p) + ".ini'";
  Run("KVX_REGISTRY='" + dir + "/mkdist.reg' KVX_MUTEX_DIR='" + dir + "' '" + build + "/bin/kvx_mkdist' '" + dataDir +
      "' '" + src + "/files' '" + dir + "/src-out'" + products);
  std::string entries;
  for (int p = 0; p < count; ++p)
    entries += "<manifest productID=\"P" + std::to_string(p) + "\"><distribution GUID=\"" + Guid(9999, 1) +
               "\" version=\"1.0\" language=\"1033\" volume=\"1\"><distLocation>" + drive +
               ":\\</distLocation><distTitle>Bench"
               "</distTitle><productPath>Product" +
               std::to_string(p) + "</productPath></distribution></manifest>";
  // The data folder: the shipped files and the products' sources.
  fs::copy(dataDir, dir + "/data", fs::copy_options::recursive);
  Write(dir + "/data/KVXInfo.xml", "<KVXInfo>" + entries + "</KVXInfo>");
  std::string manifests = WindowsForm(src + "/manifests"), escaped;
  for (char c : manifests) escaped += c == '\\' ? std::string("\\\\") : std::string(1, c);
  Write(dir + "/registry.reg",
        "Windows Registry Editor Version 5.00\r\n\r\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Morvane\\Common\\Installer\\KVX\\Manifests]\r\n\"Path\"=\"" +
            escaped + "\"\r\n");
}

// The registry of the set in dir (the drive map is read once: every set has
// its drive in it from the start).
void UseSet(const std::string& dir) { setenv("KVX_REGISTRY", (dir + "/registry.reg").c_str(), 1); }

}  // namespace

int main() {
  std::string dir = (fs::temp_directory_path() / "kvx-bench-distbuild-XXXXXX").string();
  if (!mkdtemp(dir.data())) return 1;
  const std::string build = BuildDirectory(), libDir = build + "/lib", light = dir + "/light";
  MakeSet(dir, 'E', build, kProducts, kFilesPerPart, kFileSize);
  MakeSet(light, 'F', build, kLightProducts, 1, kLightFileSize);
  setenv("KVX_MUTEX_DIR", dir.c_str(), 1);
  setenv("KVX_DRIVES", ("E=" + dir + "/src-out/fixed:fixed;F=" + light + "/src-out/fixed:fixed").c_str(), 1);

  // The tools at 4 products too: how their own time per product grows.
  double small = 1e9, large = 1e9, toolsSmall = 1e9, tools = 1e9;
  const std::string merged = dir + "/out/Volume1/supportfiles/merged.bin";
  std::vector<std::string> idtsSmall, idts;
  UseSet(dir);
  for (int round = 0; round < kRounds; ++round) {
    small = std::min(small, Ours(dir, libDir, kSmall));
    if (idtsSmall.empty()) idtsSmall = ExportMerged(merged, dir + "/idt-small");
    large = std::min(large, Ours(dir, libDir, kProducts));
    if (idts.empty()) idts = ExportMerged(merged, dir + "/idt");
    toolsSmall = std::min(toolsSmall, Tools(dir, kSmall, idtsSmall));
    tools = std::min(tools, Tools(dir, kProducts, idts));
  }
  double lightTenth = 1e9, lightAll = 1e9;
  UseSet(light);
  for (int round = 0; round < kLightRounds; ++round) {
    lightTenth = std::min(lightTenth, Ours(light, libDir, kLightProducts / 10));
    lightAll = std::min(lightAll, Ours(light, libDir, kLightProducts));
  }
  uintmax_t bytes = 0;
  for (const auto& entry : fs::recursive_directory_iterator(dir + "/src-out/fixed"))
    if (entry.is_regular_file()) bytes += entry.file_size();
  fs::remove_all(dir);
  const double perSmall = small / kSmall, perLarge = large / kProducts;
  std::printf("products: %d (%.1f MB), 2 parts each, best of %d rounds\n", kProducts, bytes / 1e6, kRounds);
  std::printf("_KVXBuildDist_Build, %2d products: %.3f s (%.1f ms per product)\n", kSmall, small, 1e3 * perSmall);
  std::printf("_KVXBuildDist_Build, %2d products: %.3f s (%.1f ms per product)\n", kProducts, large, 1e3 * perLarge);
  std::printf("growth per product (40 over 4): %.2f\n", perLarge / perSmall);
  std::printf("cp -r + msibuild, %2d products: %.3f s (%.1f ms per product)\n", kSmall, toolsSmall,
              1e3 * toolsSmall / kSmall);
  std::printf("cp -r + msibuild, %2d products: %.3f s (%.1f ms per product)\n", kProducts, tools,
              1e3 * tools / kProducts);
  std::printf("their growth per product (40 over 4): %.2f\n", (tools / kProducts) / (toolsSmall / kSmall));
  const double perTenth = lightTenth / (kLightProducts / 10), perAll = lightAll / kLightProducts;
  std::printf("light products, best of %d: %3d: %.3f s (%.2f ms per product), %d: %.3f s (%.2f ms per product)\n",
              kLightRounds, kLightProducts / 10, lightTenth, 1e3 * perTenth, kLightProducts, lightAll, 1e3 * perAll);
  std::printf("per product at %d over %d (at most 2): %.2f\n", kLightProducts, kLightProducts / 10, perAll / perTenth);
  std::printf("ratio: %.2f\n", tools / large);
  return 0;
}
