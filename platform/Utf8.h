// UTF-8 decoding into UTF-16: the one decoder of the code-page layer and of
// the build's string-table compiler.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace Win {

// Appends the UTF-16 form of the n bytes at s to out. Each bad sequence
// (stray or truncated, overlong, a surrogate, above U+10FFFF) gives one
// U+FFFD per byte it starts with and sets invalid. Not part of the
// library's interface (hidden).
[[gnu::visibility("hidden")]] inline void DecodeUtf8(const unsigned char* s, size_t n, std::u16string& out,
                                                     bool& invalid) {
  for (size_t i = 0; i < n;) {
    unsigned char c = s[i];
    uint32_t cp = 0;
    size_t len = 0;
    if (c < 0x80) {
      cp = c;
      len = 1;
    } else if (c >= 0xC2 && c <= 0xDF) {
      cp = c & 0x1F;
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      cp = c & 0x0F;
      len = 3;
    } else if (c >= 0xF0 && c <= 0xF4) {
      cp = c & 0x07;
      len = 4;
    }
    bool ok = len > 0 && i + len <= n;
    for (size_t k = 1; ok && k < len; ++k) {
      ok = (s[i + k] & 0xC0) == 0x80;
      cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    if (!ok || (len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
      out += u'\uFFFD';
      invalid = true;
      ++i;
      continue;
    }
    i += len;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
}

}  // namespace Win
