// Cabinets: list the entries; extract them into a folder of the scratch
// directory (each entry at its listed size, or nothing left on a refusal);
// rename each of them and list again (same count, sizes and order, the new
// names); a refused rename leaves the file as it was.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "platform/Cabinet.h"
#include "platform/WinError.h"

namespace {

std::string Contents(const std::string& hostPath) {
  std::ifstream in(hostPath, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Removes the files of a folder; how many there were.
size_t EmptyFolder(const std::string& dir) {
  size_t count = 0;
  DIR* d = opendir(dir.c_str());
  while (dirent* e = d ? readdir(d) : nullptr) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    unlink((dir + "/" + name).c_str());
    ++count;
  }
  if (d) closedir(d);
  return count;
}

// Extracts every entry (the first of each name) to a file of its own.
void CheckExtraction(const std::string& path, const std::vector<Win::CabinetEntry>& entries) {
  std::string dir = KvxFuzz::ScratchDir() + "/out";
  mkdir(dir.c_str(), 0777);
  EmptyFolder(dir);
  std::map<std::string, std::string> targets;
  std::map<std::string, uint64_t> sizes;
  for (auto& e : entries)
    if (targets.size() < 64 && sizes.emplace(e.name, e.size).second)
      targets[e.name] = KvxFuzz::Win(dir + "/" + std::to_string(targets.size()));
  Win::DWORD extracted = Win::ExtractCabinet(path, targets);
  size_t files = 0;
  for (auto& [name, target] : targets) {
    std::string host = dir + "/" + target.substr(target.rfind('\\') + 1);
    struct stat st;
    if (stat(host.c_str(), &st) != 0) continue;
    ++files;
    if (static_cast<uint64_t>(st.st_size) != sizes[name]) KvxFuzz::Fault("an entry extracted at another size");
  }
  size_t left = EmptyFolder(dir);
  if (extracted == Win::ERROR_SUCCESS && (files != targets.size() || left != files))
    KvxFuzz::Fault("an extraction left other files than its targets");
  if (extracted != Win::ERROR_SUCCESS && left != 0) KvxFuzz::Fault("a failed extraction left files");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string host = KvxFuzz::WriteInput("input.cab", data, size);
  std::string path = KvxFuzz::Win(host);
  std::vector<Win::CabinetEntry> before;
  std::string input(reinterpret_cast<const char*>(data), size);
  if (Win::ListCabinet(path, before) != Win::ERROR_SUCCESS) {
    if (!before.empty()) KvxFuzz::Fault("a refused cabinet listed entries");
    if (Win::RenameCabinetEntries(path, {{"a", "b"}}) == Win::ERROR_SUCCESS)
      KvxFuzz::Fault("a refused cabinet renamed");
    if (Contents(host) != input) KvxFuzz::Fault("a refused cabinet was rewritten");
    return 0;
  }
  CheckExtraction(path, before);
  std::map<std::string, std::string> renames;
  for (auto& e : before)
    if (e.name.size() < 250) renames[e.name] = e.name + ".K";
  Win::DWORD renamed = Win::RenameCabinetEntries(path, renames);
  if (renamed != Win::ERROR_SUCCESS) {
    if (Contents(host) != input) KvxFuzz::Fault("a failed rename changed the cabinet");
    return 0;
  }
  std::vector<Win::CabinetEntry> after;
  if (Win::ListCabinet(path, after) != Win::ERROR_SUCCESS) KvxFuzz::Fault("a renamed cabinet cannot be listed");
  if (after.size() != before.size()) KvxFuzz::Fault("renaming changed the entry count");
  for (size_t i = 0; i < after.size(); ++i) {
    auto it = renames.find(before[i].name);
    std::string expected = it != renames.end() ? it->second : before[i].name;
    if (after[i].name != expected || after[i].size != before[i].size) KvxFuzz::Fault("an entry was renamed wrongly");
  }
  return 0;
}
