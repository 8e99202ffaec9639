// Splitting a text file's content into its lines.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace Win {

// The lines of a text, split at '\n', each without the '\r' that ends it.
// A text that ends in '\n' has no empty last line; an empty text has none.
// Not part of the library's interface (hidden).
[[gnu::visibility("hidden")]] inline std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.emplace_back(line);
    start = end + 1;
  }
  return lines;
}

}  // namespace Win
