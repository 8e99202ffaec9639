#include "fuzz/FuzzSupport.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "platform/Files.h"

namespace KvxFuzz {

const std::string& ScratchDir() {
  // Never destroyed: the exit handler that removes it still needs its name.
  static const std::string& dir = *new std::string([] {
    // In memory where possible: the writers sync every file they write.
    const char* tmp = std::getenv("TMPDIR");
    std::string base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : tmp && *tmp ? tmp : "/tmp";
    std::string pattern = base + "/kvx-fuzz-XXXXXX";
    if (!mkdtemp(pattern.data())) Fault("cannot make the scratch directory");
    setenv("KVX_REGISTRY", (pattern + "/registry.reg").c_str(), 1);
    setenv("KVX_MUTEX_DIR", pattern.c_str(), 1);
    setenv("KVX_DRIVES", "", 1);
    Win::ReloadDriveMap();
    std::string dir = pattern;
    // The directory goes with the process.
    std::atexit([] {
      std::string command = "rm -rf '" + ScratchDir() + "'";
      if (std::system(command.c_str()) != 0) {
      }
    });
    return dir;
  }());
  return dir;
}

std::string WriteInput(const std::string& name, const uint8_t* data, size_t size) {
  std::string path = ScratchDir() + "/" + name;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  if (!out) Fault("cannot write the input file");
  return path;
}

std::string Win(const std::string& hostPath) { return Win::HostToWindows(hostPath); }

void Fault(const char* what) {
  std::fprintf(stderr, "fuzz fault: %s\n", what);
  std::abort();
}

}  // namespace KvxFuzz
