// The string classes of the string-interface library, all over a held
// std::string: stltIString erases its characters when emptied, stlIString
// (basic_stlIString<char>) releases its storage.
#pragma once

#include <string>

#include "sysinfo/IString.h"

namespace StringInterface {

// Every operation but emptying, shared by the string classes.
class StdIString : public IString {
 public:
  size_t Capacity() const override { return text_.capacity(); }
  // Counts bytes, not characters: a double-byte character adds two. Positions and counts in the
  // other operations are bytes as well.
  size_t Length() const override { return text_.size(); }
  char* At(size_t index) override;
  void SetAt(size_t index, char c) override;
  // The pointer is into the held text, so an operation that changes the string can invalidate it.
  const char* CStr() const override { return text_.c_str(); }
  // Hands out the held string itself, not a copy; changes made through the reference are changes
  // to this object.
  std::string& Std() override { return text_; }
  IString& Assign(const char* text) override;
  IString& AssignWide(const Win::WCHAR* text) override;
  IString& Set(const char* text) override { return Assign(text); }
  IString& AssignChar(char c) override;
  IString& AssignString(const IString& other) override;
  IString& Append(const char* text) override;
  IString& AppendChar(char c) override;
  IString& AppendString(const IString& other) override;
  int Compare(const char* text) const override;
  int CompareNoCase(const char* text) const override;
  // The same case-sensitive byte comparison as Compare, with no locale applied.
  int CompareText(const char* text) const override { return Compare(text); }
  int Collate(const char* text) const override;
  IStringPtr Mid(size_t position, size_t count) const override;
  IStringPtr SpanIncluding(const char* set) const override;
  IStringPtr SpanExcluding(const char* set) const override;
  void MakeUpper() override;
  void MakeLower() override;
  void MakeReverse() override;
  void TrimLeft() override;
  void TrimRight() override;
  size_t Replace(const char* search, const char* replacement) override;
  size_t Remove(char c) override;
  size_t Insert(size_t position, const char* text) override;
  size_t Delete(size_t position, size_t count) override;
  size_t ReverseFind(const char* text, size_t position) const override;
  size_t Find(const char* text, size_t position) const override;
  size_t FindOneOf(const char* set, size_t position) const override;
  void FormatV(const char* format, va_list args) override;
  bool FormatMessageV(const char* format, va_list* args) override;
  bool LoadString(uint32_t id, Win::LANGID language) override;
  char* GetBuffer(size_t length) override;
  void ReleaseBuffer() override;
  // Needs nothing beyond GetBuffer, which already sets the length exactly. When the whole length
  // is filled, no ReleaseBuffer is needed.
  char* GetBufferSetLength(size_t length) override { return GetBuffer(length); }
  // Does nothing: spare capacity stays with the string.
  void FreeExtra() override {}
  Win::HMODULE GetResourceModule() const override;
  Win::LANGID GetLocale() const override;

 protected:
  // Protected so that the derived classes can each define Empty, the one operation left to them.
  std::string text_;
};

// The factory of substring results (XStringFactory<stlIString>).
IStringFactory& ResultFactory();

}  // namespace StringInterface

class stltIString : public StringInterface::StdIString {
 public:
  // Erasing normally keeps the capacity, so refilling the string to a similar size needs no new
  // allocation.
  void Empty() override { text_.erase(); }
};

template <class C>
class basic_stlIString : public StringInterface::StdIString {
 public:
  // The temporary takes over the old storage and frees it at the end of the statement; clearing
  // alone would normally keep it allocated.
  void Empty() override { std::string().swap(text_); }
};

class stlIString : public basic_stlIString<char> {};
