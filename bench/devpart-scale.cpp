// How the developer part grows: the files of DevPartSupport.h at 5,000
// (about 290 MB) and at 50,000 (about 2.96 GB, past one cabinet's 2 GiB),
// each built once in build mode 1 in a process of its own. Prints the
// seconds, the peak resident memory of that process and the cabinets it
// wrote (each listed by gcab), against `gcab -c -z` alone on the same files
// in cabinets of at most 2 GiB (the compression floor) and reading them.
// Also the cost per value of a part of 3,000 and of 30,000 registry values.
// "ratio:" is the cost per file at 5,000 over that at 50,000.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "DevPartSupport.h"

namespace {

using Bench::DevPartSource;
using Bench::Seconds;

namespace fs = std::filesystem;

constexpr int kSmall = 5000, kLarge = 50000;
constexpr int kRegistryValues[2] = {3000, 30000};
constexpr uint64_t kCabinetBytes = 0x80000000ull;

struct Build {
  double seconds = 0;
  long peakKiB = 0;
  std::vector<std::string> cabinets;
};

// The child: builds the first `count` files and exits.
int BuildChild(int count, const std::string& buildDir, const std::string& sourceDir) {
  std::vector<DevPartSource> sources;
  for (int i = 0; i < count; ++i) sources.push_back(Bench::DevPartFile(i));
  const std::string build = Bench::BuildDirectory();
  Bench::DevPartPhases t = Bench::BuildDevPart(1, build + "/data", build + "/lib", buildDir, sourceDir, sources);
  std::printf("%d files: opening %.2f s, adding %.2f s, closing %.2f s\n", count, t.open, t.add, t.close);
  return 0;
}

// Builds the first `count` files in a process of its own; lists every
// cabinet it wrote with gcab.
Build BuildInChild(int count, const std::string& buildDir, const std::string& sourceDir) {
  fs::remove_all(buildDir);
  std::string n = std::to_string(count);
  auto start = std::chrono::steady_clock::now();
  std::fflush(stdout);
  pid_t pid = fork();
  if (pid == 0) {
    execl("/proc/self/exe", "devpart-scale", "--build", n.c_str(), buildDir.c_str(), sourceDir.c_str(), nullptr);
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  Build b;
  b.seconds = Seconds(start);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "the build of %d files failed\n", count);
    std::exit(1);
  }
  b.peakKiB = usage.ru_maxrss;
  for (int k = 1;; ++k) {
    std::string cab = buildDir + "/temp/dp/bench" + (k == 1 ? "" : std::to_string(k)) + ".cab";
    if (!fs::exists(cab)) break;
    Bench::Run("gcab -l '" + cab + "' > /dev/null");
    b.cabinets.push_back(cab);
  }
  if (b.cabinets.empty()) {
    std::fprintf(stderr, "the build of %d files wrote no cabinet\n", count);
    std::exit(1);
  }
  return b;
}

// gcab on the first `count` files, a new cabinet before one would pass
// 2 GiB; the seconds of all of them.
double GcabFloor(const std::vector<DevPartSource>& sources, int count, const std::string& sourceDir,
                 const std::string& dir) {
  double seconds = 0;
  for (int i = 0; i < count;) {
    std::vector<std::string> argv = {"gcab", "-c", "-z", dir + "/floor.cab"};
    uint64_t bytes = 0;
    for (; i < count && bytes + sources[i].size <= kCabinetBytes; ++i) {
      bytes += sources[i].size;
      argv.push_back(sources[i].folder + "/" + sources[i].name);
    }
    seconds += Bench::TimeProgram(argv, sourceDir);
    fs::remove(dir + "/floor.cab");
  }
  return seconds;
}

double ReadAll(const std::vector<DevPartSource>& sources, int count, const std::string& sourceDir) {
  std::vector<char> buffer(1 << 20);
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < count; ++i) {
    int fd = open((sourceDir + "/" + sources[i].folder + "/" + sources[i].name).c_str(), O_RDONLY);
    while (fd >= 0 && read(fd, buffer.data(), buffer.size()) > 0) {
    }
    if (fd >= 0) close(fd);
  }
  return Seconds(start);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "--build") return BuildChild(std::atoi(argv[2]), argv[3], argv[4]);
  std::string dir = (fs::temp_directory_path() / "kvx-bench-devpart-scale-XXXXXX").string();
  if (!mkdtemp(dir.data())) return 1;
  setenv("KVX_REGISTRY", (dir + "/registry.reg").c_str(), 1);
  setenv("KVX_MUTEX_DIR", dir.c_str(), 1);
  const std::string sourceDir = dir + "/src";
  std::vector<DevPartSource> sources = Bench::MakeDevPartSources(sourceDir, kLarge);
  double perFile[2] = {0, 0};
  int sizes[2] = {kSmall, kLarge};
  for (int k = 0; k < 2; ++k) {
    int count = sizes[k];
    uint64_t bytes = 0;
    for (int i = 0; i < count; ++i) bytes += sources[i].size;
    double reading = ReadAll(sources, count, sourceDir);
    Build b = BuildInChild(count, dir + "/build", sourceDir);
    fs::remove_all(dir + "/build");
    double floor = GcabFloor(sources, count, sourceDir, dir);
    perFile[k] = b.seconds / count;
    std::printf("%d files, %.2f GB: build %.2f s, peak memory %.0f MiB, %zu cabinets (gcab lists each); "
                "gcab -c -z %.2f s; reading %.2f s\n",
                count, bytes / 1e9, b.seconds, b.peakKiB / 1024.0, b.cabinets.size(), floor, reading);
    std::fflush(stdout);
  }
  const std::string build = Bench::BuildDirectory();
  Bench::RegistryPhases values[2];
  for (int k = 0; k < 2; ++k) {
    values[k] = Bench::BuildRegistryPart(kRegistryValues[k], build + "/data", build + "/lib", dir + "/registry");
    std::printf("%d registry values: build %.2f s, %.1f us per value\n", kRegistryValues[k], values[k].total,
                values[k].total / kRegistryValues[k] * 1e6);
  }
  std::printf("registry values, cost per value at %d over %d: %.2f\n", kRegistryValues[0], kRegistryValues[1],
              (values[0].total / kRegistryValues[0]) / (values[1].total / kRegistryValues[1]));
  fs::remove_all(dir);
  std::printf("ratio: %.2f\n", perFile[0] / perFile[1]);
  return 0;
}
