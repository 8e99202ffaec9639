// The kit's variable dictionary: named values and the argument vector of the
// next command. A tagged record reaches a client as one of these.
#pragma once

#include <string>
#include <utility>
#include <vector>

class StrDict {
 public:
  virtual ~StrDict() = default;

  // Copies argc arguments; a null argument is taken as empty.
  void SetArgv(int argc, const char* const* argv) {
    argv_.clear();
    for (int i = 0; i < argc; ++i) argv_.emplace_back(argv[i] ? argv[i] : "");
  }
  const std::vector<std::string>& GetArgv() const { return argv_; }

  void SetVar(const char* name, const char* value);
  // Null when the name is not set.
  const char* GetVar(const char* name) const;
  // The i-th variable; false past the last.
  bool GetVar(int i, std::string& name, std::string& value) const;
  void ClearVars() { vars_.clear(); }

 private:
  std::vector<std::string> argv_;
  std::vector<std::pair<std::string, std::string>> vars_;
};

inline void StrDict::SetVar(const char* name, const char* value) {
  for (auto& v : vars_) {
    if (v.first == name) {
      v.second = value ? value : "";
      return;
    }
  }
  vars_.emplace_back(name, value ? value : "");
}

inline const char* StrDict::GetVar(const char* name) const {
  for (const auto& v : vars_)
    if (v.first == name) return v.second.c_str();
  return nullptr;
}

inline bool StrDict::GetVar(int i, std::string& name, std::string& value) const {
  if (i < 0 || static_cast<size_t>(i) >= vars_.size()) return false;
  name = vars_[i].first;
  value = vars_[i].second;
  return true;
}
