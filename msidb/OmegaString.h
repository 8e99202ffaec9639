// OmegaString: the 8-bit text in which the installer layer exchanges names,
// queries, values and error texts. Copies share one buffer with a reference
// count; the first change to a shared copy gives it a buffer of its own.
// The text knows double-byte code pages: a lead byte of the string's code
// page starts a two-byte character, and searching and filling step over
// whole characters. Bad positions raise OmegaOutOfRange and leave the string
// as it was.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <stdexcept>

class OmegaOutOfRange : public std::out_of_range {
 public:
  OmegaOutOfRange() : std::out_of_range("OmegaString position index out of bounds.") {}
};

class OmegaMismatchedCOWs : public std::invalid_argument {
 public:
  OmegaMismatchedCOWs() : std::invalid_argument("Attempt to assign mismatched IOmegaStringCOW derived objects.") {}
};

class OmegaString {
 public:
  static constexpr uint32_t npos = 0xFFFFFFFFu;

  OmegaString();
  OmegaString(int character, uint32_t count);
  OmegaString(const char* text, uint32_t position = 0, uint32_t count = npos);
  OmegaString(const OmegaString& other, uint32_t position, uint32_t count = npos);
  // Copies share the representation.
  OmegaString(const OmegaString& other);
  OmegaString& operator=(const OmegaString& other);
  OmegaString& operator=(const char* text);
  ~OmegaString();

  const char* CStr() const;
  uint32_t Length() const;
  bool IsEmpty() const { return Length() == 0; }
  bool operator==(const char* text) const { return Compare(text) == 0; }
  bool operator!=(const char* text) const { return Compare(text) != 0; }
  bool operator==(const OmegaString& other) const { return Compare(other.CStr()) == 0; }

  // The code page whose lead bytes the string follows, taken from the
  // process-wide setting when the string is made.
  uint32_t CodePage() const { return codePage_; }
  // Sets the process-wide code page for strings made from now on (0: the
  // process ANSI code page); returns the previous one.
  static uint32_t SetGlobalCodePage(uint32_t codePage);

  // Gives the string a representation of its own when it shares one.
  void Detach();
  void Clear();

  // count characters of text from position (npos: the rest); returns the
  // count copied.
  uint32_t Assign(const char* text, uint32_t position = 0, uint32_t count = npos);
  // count copies of a character (a value above 0xFF is a lead byte and a
  // trail byte); returns the bytes per character.
  uint32_t Assign(int character, uint32_t count);
  // The whole other string is shared, a part of it copied; returns the length.
  uint32_t Assign(const OmegaString& other, uint32_t position = 0, uint32_t count = npos);

  uint32_t Append(const char* text, uint32_t position = 0, uint32_t count = npos);
  uint32_t Append(int character, uint32_t count);
  uint32_t Append(const OmegaString& other) { return Append(other.CStr()); }

  // printf into the string or at its end; the length written.
  int Format(const char* format, ...) __attribute__((format(printf, 2, 3)));
  int FormatV(const char* format, va_list args);
  int AppendFormat(const char* format, ...) __attribute__((format(printf, 2, 3)));
  int AppendFormatV(const char* format, va_list args);

  // Keeps count characters from position (npos: to the end).
  void KeepRange(uint32_t position, uint32_t count = npos);
  // Unsigned byte comparison over count bytes (npos: the whole texts): -1, 0, 1.
  int Compare(const char* text, uint32_t count = npos) const;
  // Replaces count characters at position (npos: to the end) with text.
  void Replace(const char* text, uint32_t position, uint32_t count);
  // The first occurrence at or after position that starts on a character;
  // npos when there is none.
  uint32_t Find(const char* text, uint32_t position = 0) const;
  // Replaces occurrences from position on, at most count of them (-1: all);
  // the search goes on after each inserted replacement. Returns the count.
  uint32_t ReplaceAll(const char* find, const char* replacement, uint32_t position = 0, int count = -1);

  // The bytes of a character: a lead byte and the low byte when bits 8 to 15
  // are set, else the low byte; zero-terminated, new[] allocated.
  static char* EncodeChar(int character);

  // Room and growth step of printf formatting into the string.
  uint32_t formatGrowth = 64;

  // How many strings share the representation (for tests).
  uint32_t RefCount() const;
  bool SharesWith(const OmegaString& other) const { return rep_ == other.rep_; }

 private:
  struct Rep;
  static Rep* NewRep();
  static void Release(Rep* rep);
  // Makes the text `data` of `length` bytes, which may lie in this string.
  void SetText(const char* data, uint32_t length);
  void AppendText(const char* data, uint32_t length);
  // Room for n bytes of text; detaches first.
  char* Reserve(uint32_t n);
  void SetLength(uint32_t length);
  bool IsLeadByte(unsigned char byte) const;

  Rep* rep_;
  uint32_t codePage_;
};
