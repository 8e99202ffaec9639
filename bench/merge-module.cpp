// Merging a merge module into a developer part: a generated module of 500
// and of 5,000 small files (msibuild and gcab) merged through the kit into
// parts that hold as many files of their own. No Linux tool merges modules,
// so this measures growth: "ratio: X" is the cost per file at 500 over the
// cost per file at 5,000 (1 is linear). Best of 3 rounds each.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "BenchSupport.h"
#include "kits/distkit/RoVavOvovOdi.h"
#include "platform/Files.h"

namespace {

using Bench::BuildDirectory;
using Bench::Seconds;

namespace fs = std::filesystem;

// Generates two module and part sizes, merges each module into a fresh part and prints the
// timings. main has MakeModule build both modules once, then calls MergeOnce for each size in
// every round. MakeModule writes table files and payload files and runs the external tools through
// Run, while MergeOnce drives the kit in the order init, open, add files, merge, close. The
// zmdkLoadMergeModule call is what the clock covers. Run and Check end the process on a failed
// step, so a printed time comes from steps that reported success.
constexpr int kSmall = 500;
constexpr int kLarge = 5000;
constexpr int kRounds = 3;

// The command goes through a shell, so callers quote paths and can use cd, && and $(...). The
// tools' output is discarded, which leaves the status as the sign of failure; -1, when no child
// could be started, counts as one too.
void Run(const std::string& command) {
  if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) {
    std::fprintf(stderr, "failed: %s\n", command.c_str());
    std::exit(1);
  }
}

// The temporary stream closes at the end of the statement, so the file is complete before a later
// command reads it.
void Write(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

void Check(int result, const char* what) {
  if (result != 0) {
    std::fprintf(stderr, "%s failed with %d\n", what, result);
    std::exit(1);
  }
}

// The module of `files` files in ten folders below TARGETDIR, one component
// each, with a cabinet of them.
std::string MakeModule(const std::string& dir, int files) {
  fs::create_directories(dir + "/files");
  // The id, such as "Bench.M500", goes into ModuleSignature and each ModuleComponents row; both
  // must carry the same text.
  const std::string id = "Bench.M" + std::to_string(files);
  // Each table text opens with the three header lines of an .idt file: column names, column types,
  // then the table name with its primary keys.
  std::string directory =
      "Directory\tDirectory_Parent\tDefaultDir\r\ns72\tS72\tl255\r\nDirectory\tDirectory\r\n"
      "TARGETDIR\t\tSourceDir\r\n";
  // Gives D0.B to D9.B. The `i % 10` in the component rows picks from these, so the two tens must
  // change together.
  for (int d = 0; d < 10; ++d) directory += "D" + std::to_string(d) + ".B\tTARGETDIR\tmod" + std::to_string(d) + "\r\n";
  std::string component =
      "Component\tComponentId\tDirectory_\tAttributes\tCondition\tKeyPath\r\ns72\tS38\ts72\ti2\tS255\tS72\r\n"
      "Component\tComponent\r\n";
  std::string file =
      "File\tComponent_\tFileName\tFileSize\tVersion\tLanguage\tAttributes\tSequence\r\n"
      "s72\ts72\tl255\ti4\tS72\tS20\tI2\ti4\r\nFile\tFile\r\n";
  std::string modules =
      "Component\tModuleID\tLanguage\r\ns72\ts72\ti2\r\nModuleComponents\tComponent\tModuleID\tLanguage\r\n";
  std::string names;
  for (int i = 0; i < files; ++i) {
    // One key, such as F7.B, serves as File key, as the component's KeyPath and as the file name
    // on disk. The cabinet members thus carry the File keys, as a merge module requires.
    std::string n = std::to_string(i), key = "F" + n + ".B";
    char guid[40];
    // Padding to twelve digits keeps the GUID at 38 characters with braces, the width of the S38
    // column; component 42 ends in 000000000042.
    std::snprintf(guid, sizeof guid, "{6C4F0D4E-1A2B-4C3D-8E9F-%012d}", i);
    component += "C" + n + ".B\t" + guid + "\tD" + std::to_string(i % 10) + ".B\t0\t\t" + key + "\r\n";
    file += key + "\tC" + n + ".B\tf" + n + ".txt\t16\t\t\t0\t" + std::to_string(i + 1) + "\r\n";
    modules += "C" + n + ".B\t" + id + "\t0\r\n";
    Write(dir + "/files/" + key, "module file " + n);
    names += " " + key;
  }
  Write(dir + "/ModuleSignature.idt",
        "ModuleID\tLanguage\tVersion\r\ns72\ti2\ts32\r\n"
        "ModuleSignature\tModuleID\tLanguage\r\n" +
            id + "\t0\t1.0\r\n");
  Write(dir + "/Directory.idt", directory);
  Write(dir + "/Component.idt", component);
  Write(dir + "/File.idt", file);
  Write(dir + "/ModuleComponents.idt", modules);
  Write(dir + "/names", names);
  // The names come from a file in the order of the Sequence numbers, which start at 1. Running
  // inside `files` stores them without a folder.
  Run("cd '" + dir + "/files' && gcab -c -z ../module.cab $(cat ../names)");
  // The cabinet must exist by now. MergeModule.CABinet is the stream name the merge module format
  // prescribes for it.
  Run("cd '" + dir +
      "' && msibuild module.msm -i ModuleSignature.idt -i Directory.idt -i Component.idt -i File.idt "
      "-i ModuleComponents.idt -a MergeModule.CABinet module.cab");
  return dir + "/module.msm";
}

// A part with `files` files of its own, then the module merged: the merge's time.
double MergeOnce(const std::string& dir, const std::string& templ, const std::string& module, int files) {
  // Every call starts from a new copy of the template, so earlier merges do not add to the part's
  // size.
  fs::remove_all(dir + "/part");
  fs::create_directories(dir + "/part/src");
  fs::copy_file(templ, dir + "/part/app.msi");
  Check(zmdkInitLibrary(0), "zmdkInitLibrary");
  Check(zmdkOpen(Win::HostToWindows(dir + "/part").c_str(), "app.msi", "app.cab"), "zmdkOpen");
  for (int i = 0; i < files; ++i) {
    std::string source = dir + "/part/src/own" + std::to_string(i) + ".txt";
    Write(source, "own file " + std::to_string(i));
    char key[144];
    Check(zmdkAddFile(Win::HostToWindows(source).c_str(), ("d" + std::to_string(i % 10)).c_str(), nullptr, nullptr,
                      nullptr, nullptr, 0, 0, nullptr, key, sizeof key),
          "zmdkAddFile");
  }
  char* why = nullptr;
  char* log = nullptr;
  // The clock starts after the part's own files are in, which keeps their cost out of the result.
  auto start = std::chrono::steady_clock::now();
  Check(zmdkLoadMergeModule(Win::HostToWindows(module).c_str(), 0, 1, &why, &log, nullptr), "zmdkLoadMergeModule");
  double seconds = Seconds(start);
  // A zero result is not enough: the merge counts as done when `why` was set and is empty.
  if (!why || *why) {
    std::fprintf(stderr, "the module was refused: %s\n", why ? why : "");
    std::exit(1);
  }
  Check(zmdkClose(nullptr), "zmdkClose");
  return seconds;
}

}  // namespace

int main() {
  std::string dir = (fs::temp_directory_path() / "kvx-bench-merge-XXXXXX").string();
  // mkdtemp replaces the X characters in place, hence the writable string.
  if (!mkdtemp(dir.data())) return 1;
  // Both variables must be set before the first zmdk call, which comes in MergeOnce.
  setenv("KVX_REGISTRY", (dir + "/registry.reg").c_str(), 1);
  setenv("KVX_MUTEX_DIR", dir.c_str(), 1);
  const std::string templ = BuildDirectory() + "/data/RIZerurodi1033.msi";
  std::string small = MakeModule(dir + "/small", kSmall), large = MakeModule(dir + "/large", kLarge);
  double bestSmall = 1e9, bestLarge = 1e9;
  for (int round = 0; round < kRounds; ++round) {
    bestSmall = std::min(bestSmall, MergeOnce(dir, templ, small, kSmall));
    bestLarge = std::min(bestLarge, MergeOnce(dir, templ, large, kLarge));
  }
  fs::remove_all(dir);
  std::printf("merge of %d files into a part of %d: %.3f s (%.1f us per file)\n", kSmall, kSmall, bestSmall,
              bestSmall / kSmall * 1e6);
  std::printf("merge of %d files into a part of %d: %.3f s (%.1f us per file)\n", kLarge, kLarge, bestLarge,
              bestLarge / kLarge * 1e6);
  // With 0.5 s for 500 files and 10 s for 5,000, the costs are 1 ms and 2 ms per file and the
  // ratio is 0.50: the cost per file doubled.
  std::printf("ratio: %.2f\n", (bestSmall / kSmall) / (bestLarge / kLarge));
  return 0;
}
