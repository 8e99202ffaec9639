// The string-interface library: IString, a reference-counted 8-bit string
// behind an abstract interface, the owning pointer IStringPtr, and the
// factories that create strings of each kind, registered by the string
// class's run-time type. Multibyte operations go by character of the process
// ANSI code page: a double-byte character is never split.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>

#include "msidb/RefCount.h"
#include "platform/WinTypes.h"

class IStringPtr;

class IString : public virtual RefCount {
 public:
  static constexpr size_t npos = std::string::npos;

  virtual size_t Capacity() const = 0;
  virtual size_t Length() const = 0;
  virtual void Empty() = 0;
  // Positions past the end throw std::out_of_range.
  virtual char* At(size_t index) = 0;
  virtual void SetAt(size_t index, char c) = 0;
  virtual const char* CStr() const = 0;
  virtual std::string& Std() = 0;
  virtual IString& Assign(const char* text) = 0;
  // UTF-16, converted with the process ANSI code page.
  virtual IString& AssignWide(const Win::WCHAR* text) = 0;
  virtual IString& Set(const char* text) = 0;
  virtual IString& AssignChar(char c) = 0;
  virtual IString& AssignString(const IString& other) = 0;
  virtual IString& Append(const char* text) = 0;
  virtual IString& AppendChar(char c) = 0;
  virtual IString& AppendString(const IString& other) = 0;
  // Byte order: <0, 0, >0.
  virtual int Compare(const char* text) const = 0;
  virtual int CompareNoCase(const char* text) const = 0;
  virtual int CompareText(const char* text) const = 0;
  // By Unicode code point (no collation tables).
  virtual int Collate(const char* text) const = 0;
  // count npos: up to the end.
  virtual IStringPtr Mid(size_t position, size_t count) const = 0;
  virtual IStringPtr SpanIncluding(const char* set) const = 0;
  virtual IStringPtr SpanExcluding(const char* set) const = 0;
  // Single-byte letters only.
  virtual void MakeUpper() = 0;
  virtual void MakeLower() = 0;
  virtual void MakeReverse() = 0;
  virtual void TrimLeft() = 0;
  virtual void TrimRight() = 0;
  // Replaces every occurrence, searching on after each replacement; the
  // count (0 for an empty search text).
  virtual size_t Replace(const char* search, const char* replacement) = 0;
  virtual size_t Remove(char c) = 0;
  // The new length.
  virtual size_t Insert(size_t position, const char* text) = 0;
  virtual size_t Delete(size_t position, size_t count) = 0;
  // Positions, npos when not found.
  virtual size_t ReverseFind(const char* text, size_t position) const = 0;
  virtual size_t Find(const char* text, size_t position) const = 0;
  virtual size_t FindOneOf(const char* set, size_t position) const = 0;
  // printf into the text.
  virtual void FormatV(const char* format, va_list args) = 0;
  // FormatMessage inserts (%1, %2!d!) into the text; false on a bad insert.
  virtual bool FormatMessageV(const char* format, va_list* args) = 0;
  // String id of the resource module in a language, converted with that
  // language's ANSI code page; false (text unchanged) when there is none.
  virtual bool LoadString(uint32_t id, Win::LANGID language) = 0;
  // Sets the length (NUL-padded or cut) and returns the buffer.
  virtual char* GetBuffer(size_t length) = 0;
  // Sets the length to the C-string length of the buffer.
  virtual void ReleaseBuffer() = 0;
  virtual char* GetBufferSetLength(size_t length) = 0;
  virtual void FreeExtra() = 0;
  virtual Win::HMODULE GetResourceModule() const = 0;
  virtual Win::LANGID GetLocale() const = 0;

  void Format(const char* format, ...) __attribute__((format(printf, 2, 3)));
  bool FormatMessage(const char* format, ...);
};

// Owns one reference to a string.
class IStringPtr : public SmartPtr<IString> {
 public:
  using SmartPtr<IString>::SmartPtr;
  IStringPtr() = default;
};

class IStringFactory {
 public:
  virtual ~IStringFactory() = default;
  // A new string of the factory's kind, held by the one pointer returned.
  virtual IStringPtr Create() = 0;
};

// Registers factory under the run-time type of prototype; an entry already
// present for that type stays. The first factory registered becomes the
// default.
void RegisterStringFactory(const IString& prototype, IStringFactory* factory);
// Removes the entry for the prototype's type (only when it is `only`, if
// given). The default passes to the first remaining factory.
void UnregisterStringFactory(const IString& prototype, const IStringFactory* only = nullptr);
// Null when none is registered.
IStringFactory* GetDefaultStringFactory();
IStringFactory* FindStringFactory(const IString& prototype);

// Creates strings of class T and registers itself under T for its life.
template <class T>
class XStringFactory : public IStringFactory {
 public:
  XStringFactory() { RegisterStringFactory(T(), this); }
  ~XStringFactory() override { UnregisterStringFactory(T(), this); }
  XStringFactory(const XStringFactory&) = delete;
  XStringFactory& operator=(const XStringFactory&) = delete;
  IStringPtr Create() override { return IStringPtr(new T); }
};
