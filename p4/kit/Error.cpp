/*
 * Formats an error's text and stores it if it outranks the one held.
 */
#include "p4/kit/Error.h"

#include <cstdarg>
#include <cstdio>

void Error::Set(int severity, int generic, const char* format, ...) {
  if (severity <= severity_) return;
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  // The first pass only measures; it uses a copy because a va_list cannot be walked twice.
  int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string text(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  if (n > 0) std::vsnprintf(text.data(), text.size() + 1, format, args);
  va_end(args);
  severity_ = severity;
  generic_ = generic;
  text_ = std::move(text);
}
