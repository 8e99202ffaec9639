// Splitting a text file's content into its lines.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace Win {

// The lines of a text one by one, split at '\n', each without the '\r' that
// ends it. A text that ends in '\n' has no empty last line; an empty text has
// none. Not part of the library's interface (hidden).
class [[gnu::visibility("hidden")]] LineReader {
 public:
  explicit LineReader(std::string_view text) : text_(text) {}
  bool AtEnd() const { return pos_ >= text_.size(); }
  // False at the end.
  bool Next(std::string_view & line) {
    if (AtEnd()) return false;
    size_t end = text_.find('\n', pos_);
    if (end == std::string_view::npos) end = text_.size();
    line = text_.substr(pos_, end - pos_);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    pos_ = end + 1;
    return true;
  }

 private:
  std::string_view text_;
  size_t pos_ = 0;
};

[[gnu::visibility("hidden")]] inline std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> lines;
  LineReader reader(text);
  for (std::string_view line; reader.Next(line);) lines.emplace_back(line);
  return lines;
}

}  // namespace Win
