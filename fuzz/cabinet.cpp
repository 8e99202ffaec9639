// Cabinets, one or a set of several: the input is cut before each "MSCF"
// after its start, each piece a cabinet file of its own (at most eight).
// Each cabinet is listed; the entries of the set are extracted into one
// folder, cabinet by cabinet, the first of each name in the set (each at its
// listed size, nothing left by a refusal); each cabinet's entries are renamed
// and listed again (same count, sizes and order, the new names); a refused
// rename leaves its cabinet as it was, and no call touches another cabinet.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "platform/Cabinet.h"
#include "platform/WinError.h"

namespace {

constexpr size_t kMaxCabinets = 8;
constexpr size_t kMaxTargets = 64;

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

size_t FileCount(const std::string& dir) {
  size_t count = 0;
  DIR* d = opendir(dir.c_str());
  while (dirent* e = d ? readdir(d) : nullptr) count += e->d_name[0] != '.';
  if (d) closedir(d);
  return count;
}

struct Cabinet {
  std::string host, path;
  std::string bytes;  // what the file holds now
  bool listed = false;
  std::vector<Win::CabinetEntry> entries;
};

// The input cut before each "MSCF" that does not start it.
std::vector<std::string> Pieces(const std::string& input) {
  std::vector<std::string> pieces;
  size_t from = 0;
  while (pieces.size() + 1 < kMaxCabinets) {
    size_t next = input.find("MSCF", from + 1);
    if (next == std::string::npos) break;
    pieces.push_back(input.substr(from, next - from));
    from = next;
  }
  pieces.push_back(input.substr(from));
  return pieces;
}

std::vector<Cabinet> WriteSet(const std::string& input) {
  std::vector<Cabinet> set;
  for (const std::string& piece : Pieces(input)) {
    Cabinet c;
    c.host = KvxFuzz::WriteInput("set" + std::to_string(set.size()) + ".cab",
                                 reinterpret_cast<const uint8_t*>(piece.data()), piece.size());
    c.path = KvxFuzz::Win(c.host);
    c.bytes = piece;
    set.push_back(std::move(c));
  }
  for (size_t i = set.size(); i < kMaxCabinets; ++i)
    unlink((KvxFuzz::ScratchDir() + "/set" + std::to_string(i) + ".cab").c_str());
  return set;
}

// Every cabinet of the set but `except` holds what it held.
void CheckOthersUntouched(const std::vector<Cabinet>& set, size_t except) {
  for (size_t i = 0; i < set.size(); ++i)
    if (i != except && Contents(set[i].host) != set[i].bytes) KvxFuzz::Fault("a call changed another cabinet");
}

void List(Cabinet& c) {
  c.listed = Win::ListCabinet(c.path, c.entries) == Win::ERROR_SUCCESS;
  if (!c.listed && !c.entries.empty()) KvxFuzz::Fault("a refused cabinet listed entries");
}

// Extracts, from each listed cabinet, the entries whose name no cabinet
// before it lists, each to a file of its own in one folder.
void CheckExtraction(const std::vector<Cabinet>& set) {
  std::string dir = KvxFuzz::ScratchDir() + "/out";
  mkdir(dir.c_str(), 0777);
  EmptyFolder(dir);
  std::set<std::string> taken;
  size_t expected = 0;
  for (size_t i = 0; i < set.size(); ++i) {
    if (!set[i].listed) continue;
    std::map<std::string, std::string> targets;
    std::map<std::string, uint64_t> sizes;
    for (auto& e : set[i].entries)
      if (targets.size() < kMaxTargets && !taken.count(e.name) && sizes.emplace(e.name, e.size).second)
        targets[e.name] = KvxFuzz::Win(dir + "/" + std::to_string(i) + "-" + std::to_string(targets.size()));
    for (auto& e : set[i].entries) taken.insert(e.name);
    Win::DWORD extracted = Win::ExtractCabinet(set[i].path, targets);
    size_t files = 0;
    for (auto& [name, target] : targets) {
      std::string host = dir + "/" + target.substr(target.rfind('\\') + 1);
      struct stat st;
      if (stat(host.c_str(), &st) != 0) continue;
      ++files;
      if (static_cast<uint64_t>(st.st_size) != sizes[name]) KvxFuzz::Fault("an entry extracted at another size");
    }
    if (extracted == Win::ERROR_SUCCESS && files != targets.size())
      KvxFuzz::Fault("an extraction left out one of its targets");
    if (extracted != Win::ERROR_SUCCESS && files != 0) KvxFuzz::Fault("a failed extraction left files");
    expected += files;
    if (FileCount(dir) != expected) KvxFuzz::Fault("an extraction left other files than its targets");
    CheckOthersUntouched(set, set.size());
  }
  EmptyFolder(dir);
}

// Renames the entries of cabinet `i` (name + ".K<i>") and lists it again.
void CheckRename(std::vector<Cabinet>& set, size_t i) {
  Cabinet& c = set[i];
  std::string suffix = ".K" + std::to_string(i);
  if (!c.listed) {
    if (Win::RenameCabinetEntries(c.path, {{"a", "b"}}) == Win::ERROR_SUCCESS)
      KvxFuzz::Fault("a refused cabinet renamed");
    if (Contents(c.host) != c.bytes) KvxFuzz::Fault("a refused cabinet was rewritten");
    CheckOthersUntouched(set, set.size());
    return;
  }
  std::map<std::string, std::string> renames;
  for (auto& e : c.entries)
    if (e.name.size() < 250) renames[e.name] = e.name + suffix;
  Win::DWORD renamed = Win::RenameCabinetEntries(c.path, renames);
  CheckOthersUntouched(set, i);
  std::string now = Contents(c.host);
  if (renamed != Win::ERROR_SUCCESS) {
    if (now != c.bytes) KvxFuzz::Fault("a failed rename changed the cabinet");
    return;
  }
  c.bytes = now;
  std::vector<Win::CabinetEntry> after;
  if (Win::ListCabinet(c.path, after) != Win::ERROR_SUCCESS) KvxFuzz::Fault("a renamed cabinet cannot be listed");
  if (after.size() != c.entries.size()) KvxFuzz::Fault("renaming changed the entry count");
  for (size_t k = 0; k < after.size(); ++k) {
    auto it = renames.find(c.entries[k].name);
    std::string expected = it != renames.end() ? it->second : c.entries[k].name;
    if (after[k].name != expected || after[k].size != c.entries[k].size) KvxFuzz::Fault("an entry was renamed wrongly");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<Cabinet> set = WriteSet(std::string(reinterpret_cast<const char*>(data), size));
  for (Cabinet& c : set) List(c);
  CheckOthersUntouched(set, set.size());
  CheckExtraction(set);
  for (size_t i = 0; i < set.size(); ++i) CheckRename(set, i);
  return 0;
}
