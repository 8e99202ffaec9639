// An ini file's text, built section by section with CR LF line ends, and the
// checks that keep a name or value from starting a key or section of its own.
#pragma once

#include <string>

namespace VornBuilder {

class IniText {
 public:
  IniText() = default;
  explicit IniText(std::string start);

  // Raises -33 naming `what` for a name or value that would change what the
  // file says: CR or LF anywhere, "]" in a section name, "=" in a key or a
  // key starting with "[" or ";", an empty section name or key.
  void Section(const std::string& name, const char* what);
  void Item(const std::string& key, const std::string& value, const char* what);
  void Item(const std::string& key, long long value) { Item(key, std::to_string(value), "setting"); }

  const std::string& Text() const { return text_; }

 private:
  std::string text_;
};

}  // namespace VornBuilder
