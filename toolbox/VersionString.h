// A dotted version held as text and as a packed 64-bit value
// (major << 48 | minor << 32 | build << 16 | revision). 0 means not set and
// passes every ordering test.
#pragma once

#include <cstdint>

namespace VornToolbox {

class VersionString {
 public:
  VersionString() = default;
  VersionString(const char* text) { Assign(text); }
  VersionString& operator=(const char* text) {
    Assign(text);
    return *this;
  }

  void Clear();
  static uint64_t Parse(const char* text);

  const char* GetText() const { return text_; }
  uint64_t GetValue() const { return value_; }
  bool IsSet() const { return value_ != 0; }

  bool operator==(const VersionString& other) const { return value_ == other.value_; }
  bool operator<(const VersionString& other) const;
  bool operator>(const VersionString& other) const;
  int Compare(const char* text) const;
  bool Increment(bool threePart, bool* rolledOver);

 private:
  void Assign(const char* text);
  // The value first: comparisons read only its line.
  uint64_t value_ = 0;
  char text_[50] = {};
};

}  // namespace VornToolbox
