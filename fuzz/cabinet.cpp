// Cabinets: list the entries; rename each of them and list again (same
// count, sizes and order, the new names); a refused rename leaves the file
// as it was.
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
