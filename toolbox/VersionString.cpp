/*
 * Parses dotted version text into one 64-bit number, compares such numbers and steps them up by
 * one. Assign keeps text and value together, the comparisons use only the value, and Increment
 * works on the value and then rewrites the text from it.
 */
#include "toolbox/VersionString.h"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace VornToolbox {

void VersionString::Clear() {
  text_[0] = 0;
  value_ = 0;
}

void VersionString::Assign(const char* text) {
  Clear();
  if (!text || !*text) return;
  std::strncpy(text_, text, sizeof text_ - 1);
  text_[sizeof text_ - 1] = 0;
  // Parses the caller's full text, although the stored copy is cut to 49 characters.
  value_ = Parse(text);
}

// Reads up to four parts and stops at the first character that does not fit; the remaining parts
// stay 0. "1.2b.3" gives 1.2.0.0.
uint64_t VersionString::Parse(const char* text) {
  if (!text || !*text) return 0;
  uint64_t parts[4] = {0, 0, 0, 0};
  const char* p = text;
  for (int i = 0; i < 4; ++i) {
    if (i > 0) {
      if (*p != '.') break;
      ++p;
    }
    while (std::isspace(static_cast<unsigned char>(*p))) ++p;
    if (!std::isdigit(static_cast<unsigned char>(*p))) break;
    uint64_t v = 0;
    while (std::isdigit(static_cast<unsigned char>(*p))) {
      // Further digits are consumed but ignored once v exceeds 65535, so v stays below 655360 and
      // a long run cannot wrap.
      if (v < 0x10000) v = v * 10 + (*p - '0');
      ++p;
    }
    // A part that does not fit 16 bits is clamped, so it cannot spill into
    // the next part.
    parts[i] = v > 0xFFFF ? 0xFFFF : v;
  }
  return parts[0] << 48 | parts[1] << 32 | parts[2] << 16 | parts[3];
}

bool VersionString::operator<(const VersionString& other) const {
  // With an unset side both < and > are true, so these operators are unsuitable for sorting or
  // ordered containers.
  if (value_ == 0 || other.value_ == 0) return true;
  return value_ < other.value_;
}

bool VersionString::operator>(const VersionString& other) const {
  if (value_ == 0 || other.value_ == 0) return true;
  return value_ > other.value_;
}

int VersionString::Compare(const char* text) const {
  uint64_t other = Parse(text);
  // An unset side counts as equal here.
  if (value_ == 0 || other == 0) return 0;
  return value_ < other ? -1 : (value_ > other ? 1 : 0);
}

// Three-part mode raises build, with major and minor limited to 255: 1.255.65535 becomes 2.0.0.
// Otherwise revision is raised: 1.0.0.65535 becomes 1.0.1.0. An unset version returns false
// without writing rolledOver.
bool VersionString::Increment(bool threePart, bool* rolledOver) {
  if (value_ == 0 || text_[0] == 0) return false;
  uint64_t major = value_ >> 48, minor = (value_ >> 32) & 0xFFFF, build = (value_ >> 16) & 0xFFFF,
           revision = value_ & 0xFFFF;
  bool carry = false, failed = false;
  if (threePart) {
    if (++build > 65535) {
      build = 0;
      carry = true;
      ++minor;
    }
    if (minor >= 256) {
      minor = 0;
      ++major;
      carry = true;
    }
    if (major > 255) {
      carry = true;
      failed = true;
    }
  } else {
    if (++revision > 65535) {
      revision = 0;
      ++build;
      carry = true;
    }
    if (build > 65535) {
      build = 0;
      ++minor;
      carry = true;
    }
    if (minor > 65535) {
      minor = 0;
      ++major;
      carry = true;
    }
    if (major > 65535) {
      carry = true;
      failed = true;
    }
  }
  if (rolledOver) *rolledOver = carry;
  // Past the highest version, value and text stay unchanged, though rolledOver is already true.
  if (failed) return false;
  value_ = major << 48 | minor << 32 | build << 16 | revision;
  // A non-zero revision is kept in three-part mode and printed as a fourth part.
  if (threePart && revision == 0)
    std::snprintf(text_, sizeof text_, "%llu.%llu.%llu", static_cast<unsigned long long>(major),
                  static_cast<unsigned long long>(minor), static_cast<unsigned long long>(build));
  else
    std::snprintf(text_, sizeof text_, "%llu.%llu.%llu.%llu", static_cast<unsigned long long>(major),
                  static_cast<unsigned long long>(minor), static_cast<unsigned long long>(build),
                  static_cast<unsigned long long>(revision));
  return true;
}

}  // namespace VornToolbox
