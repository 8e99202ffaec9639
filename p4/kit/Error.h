// The kit's error value: a severity (0 empty, 1 information, 2 warning,
// 3 failed, 4 fatal), a generic code saying what kind of failure it is, and
// its text.
#pragma once

#include <string>

#include "p4/kit/StrBuf.h"

enum ErrorSeverity { E_EMPTY = 0, E_INFO = 1, E_WARN = 2, E_FAILED = 3, E_FATAL = 4 };

// Generic codes the kit and its backends use.
enum ErrorGeneric {
  EV_NONE = 0,
  EV_USAGE = 0x01,
  EV_UNKNOWN = 0x02,
  EV_CONTEXT = 0x03,
  EV_ILLEGAL = 0x04,
  EV_EMPTY = 0x11,  // nothing to do ("file(s) up-to-date.")
  EV_CLIENT = 0x23,
  EV_COMM = 0x26,
};

class Error {
 public:
  void Clear() {
    severity_ = E_EMPTY;
    generic_ = EV_NONE;
    text_.clear();
  }
  // Keeps the text; severity 0 empties the error.
  void SetSeverity(int severity) {
    if (severity == E_EMPTY)
      Clear();
    else
      severity_ = severity;
  }
  // printf-style text. A worse error replaces a milder one; the first error
  // of a severity is kept.
  void Set(int severity, int generic, const char* format, ...) __attribute__((format(printf, 4, 5)));

  int GetSeverity() const { return severity_; }
  int GetGeneric() const { return generic_; }
  // True for a warning and worse.
  bool Test() const { return severity_ >= E_WARN; }
  const char* Text() const { return text_.c_str(); }
  // The text as a client shows it.
  void Fmt(StrBuf* out) const { out->Set(text_); }

 private:
  int severity_ = E_EMPTY;
  int generic_ = EV_NONE;
  std::string text_;
};
