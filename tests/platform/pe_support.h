// Helpers of the resource-module tests: the PE fixtures, wrestool as an
// independent reader, string-table blocks and the PE checksum.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "support/TestSupport.h"

namespace KvxTest::Pe {

inline std::string Fixture(const std::string& name) {
  return std::string(KVX_BUILD_DIR) + "/tests/fixtures/pe/" + name;
}
// A resource DLL shipped beside the library.
inline std::string Shipped(const std::string& name) { return std::string(KVX_BUILD_DIR) + "/data/" + name; }

// Standard output only: extracted resources are binary.
inline std::string Shell(const std::string& command) { return RunCommand(command, false); }

// wrestool's view of a module: every resource by its listing line, with its
// bytes.
inline std::map<std::string, std::string> WrestoolResources(const std::string& file) {
  std::map<std::string, std::string> all;
  std::string list = Shell("wrestool -l '" + file + "' 2>/dev/null");
  size_t pos = 0;
  while (pos < list.size()) {
    size_t end = list.find('\n', pos);
    std::string line = list.substr(pos, end - pos);
    pos = end == std::string::npos ? list.size() : end + 1;
    size_t bracket = line.find(" [");
    if (bracket == std::string::npos) continue;
    std::string selector = line.substr(0, bracket);
    // wrestool lists a named resource with its type's name as the name:
    // extract those by type and language (the fixtures have one name each).
    std::string extract = selector;
    size_t name = extract.find(" --name='");
    if (name != std::string::npos) extract.erase(name, extract.find(' ', name + 1) - name);
    all[selector] = Shell("wrestool -x --raw " + extract + " '" + file + "' 2>/dev/null");
  }
  return all;
}

// The PE checksum as the linker computes it, and the one the file holds.
inline std::pair<uint32_t, uint32_t> CheckSums(const std::string& f) {
  auto u32 = [&](size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | uint8_t(f[at + i]);
    return v;
  };
  size_t at = u32(0x3C) + 4 + 20 + 64;
  uint64_t sum = 0;
  for (size_t i = 0; i < f.size(); i += 2) {
    if (i == at || i == at + 2) continue;
    sum += uint8_t(f[i]) | (i + 1 < f.size() ? uint8_t(f[i + 1]) << 8 : 0);
    sum = (sum & 0xFFFF) + (sum >> 16);
  }
  sum = (sum & 0xFFFF) + (sum >> 16);
  return {uint32_t(sum + f.size()), u32(at)};
}

inline std::string Bytes(const void* p, size_t n) { return std::string(static_cast<const char*>(p), n); }

inline std::vector<std::u16string> ParseBlock(const std::string& data) {
  std::vector<std::u16string> strings;
  size_t at = 0;
  for (int i = 0; i < 16 && at + 2 <= data.size(); ++i) {
    uint16_t n = uint8_t(data[at]) | (uint8_t(data[at + 1]) << 8);
    at += 2;
    std::u16string s;
    for (uint16_t k = 0; k < n && at + 2 <= data.size(); ++k, at += 2)
      s += char16_t(uint8_t(data[at]) | (uint8_t(data[at + 1]) << 8));
    strings.push_back(s);
  }
  return strings;
}

inline std::string Block(const std::vector<std::u16string>& strings) {
  std::string out;
  for (auto& s : strings) {
    out += char(s.size() & 0xFF);
    out += char(s.size() >> 8);
    for (char16_t c : s) {
      out += char(c & 0xFF);
      out += char(c >> 8);
    }
  }
  return out;
}

}  // namespace KvxTest::Pe
