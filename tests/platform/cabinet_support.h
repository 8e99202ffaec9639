// Contents for cabinet tests: random bytes (which do not compress) and
// repeating text (which does).
#pragma once

#include <random>
#include <string>

namespace CabinetData {

inline std::string Random(size_t size, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(size, '\0');
  for (auto& c : s) c = static_cast<char>(gen());
  return s;
}

inline std::string Text(size_t size) {
  std::string s;
  for (int i = 0; s.size() < size; ++i) s += "line " + std::to_string(i * 7919 % 1000) + " of the text\r\n";
  s.resize(size);
  return s;
}

}  // namespace CabinetData
