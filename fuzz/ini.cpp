// Private-profile (ini) files: read every section and key through the
// profile functions, write a key, read it back, and check that every other
// key reads as before.
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <strings.h>

#include "fuzz/FuzzSupport.h"
#include "platform/Profile.h"

using namespace Win;

namespace {

// A whole answer of GetPrivateProfileStringA (a value or a NUL-separated
// list): the buffer grows until nothing is cut. A list without items is the
// default, so lists are read with an empty one.
std::string ReadString(const char* section, const char* key, const std::string& path) {
  const char* missing = key ? "\x01missing" : "";
  std::vector<char> buf(256);
  while (true) {
    DWORD n = GetPrivateProfileStringA(section, key, missing, buf.data(), static_cast<DWORD>(buf.size()), path.c_str());
    if (n + 2 < buf.size()) return std::string(buf.data(), n);
    buf.resize(buf.size() * 4);
  }
}

std::vector<std::string> SplitList(const std::string& list) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < list.size()) {
    size_t end = list.find('\0', start);
    if (end == std::string::npos) end = list.size();
    out.push_back(list.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// Every key of every section: section and key name to the value (and the
// number GetPrivateProfileIntA makes of it).
using Snapshot = std::map<std::pair<std::string, std::string>, std::string>;

Snapshot ReadAll(const std::string& path) {
  Snapshot seen;
  std::vector<char> buf(1 << 16);
  for (const std::string& section : SplitList(ReadString(nullptr, nullptr, path))) {
    GetPrivateProfileSectionA(section.c_str(), buf.data(), static_cast<DWORD>(buf.size()), path.c_str());
    for (const std::string& key : SplitList(ReadString(section.c_str(), nullptr, path))) {
      std::string value = ReadString(section.c_str(), key.c_str(), path);
      UINT number = GetPrivateProfileIntA(section.c_str(), key.c_str(), -1, path.c_str());
      seen[{section, key}] = value + "\n" + std::to_string(number);
    }
  }
  return seen;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Two file names in turn, so that no parse of the last input is reused.
  static int turn = 0;
  std::string path = KvxFuzz::Win(KvxFuzz::WriteInput(turn ? "input-1.ini" : "input-0.ini", data, size));
  turn ^= 1;
  Snapshot before = ReadAll(path);
  const char value[] = "fuzzed value";
  if (!WritePrivateProfileStringA("KvxFuzz", "Probe", value, path.c_str()))
    KvxFuzz::Fault("writing a key to an ini file failed");
  if (ReadString("KvxFuzz", "Probe", path) != value) KvxFuzz::Fault("a key written to an ini file does not read back");
  // The write keeps every other key as it was.
  Snapshot after = ReadAll(path);
  for (const auto& [where, what] : before) {
    if (strcasecmp(where.first.c_str(), "KvxFuzz") == 0 && strcasecmp(where.second.c_str(), "Probe") == 0) continue;
    auto it = after.find(where);
    if (it == after.end() || it->second != what) {
      std::fprintf(stderr, "section: %s\nkey: %s\nbefore: %s\nafter: %s\n", where.first.c_str(), where.second.c_str(),
                   what.c_str(), it == after.end() ? "(none)" : it->second.c_str());
      KvxFuzz::Fault("a write to an ini file lost a key");
    }
  }
  return 0;
}
