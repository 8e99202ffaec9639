// The kit's text values: StrPtr, a view of a terminated text, and StrBuf, an
// owned text buffer.
#pragma once

#include <cstring>
#include <string>

class StrPtr {
 public:
  StrPtr() = default;
  explicit StrPtr(const char* text) : text_(text ? text : "") {}
  const char* Text() const { return text_; }
  int Length() const { return static_cast<int>(std::strlen(text_)); }

 private:
  const char* text_ = "";
};

class StrBuf {
 public:
  StrBuf() = default;
  explicit StrBuf(const char* text) { Set(text); }
  void Clear() { text_.clear(); }
  void Set(const char* text) { text_ = text ? text : ""; }
  void Set(const std::string& text) { text_ = text; }
  void Append(const char* text) { text_ += text ? text : ""; }
  const char* Text() const { return text_.c_str(); }
  int Length() const { return static_cast<int>(text_.size()); }
  const std::string& Str() const { return text_; }

 private:
  std::string text_;
};
