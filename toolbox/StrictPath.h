// A Windows file-system path held with an attribute word that says what kind
// of path it is and which rules its text follows. Every change is checked
// against the word (and repaired where the word asks for it); a directory
// always ends in '\'; "." and ".." components are resolved, never above the
// root. The text is 8-bit text of the process ANSI code page, at most
// MAX_PATH - 1 bytes; double-byte characters are never split.
#pragma once

#include <cstddef>
#include <cstdint>

namespace VornToolbox {

constexpr uint32_t MaxPath = 260;

// Character classes of a path character.
enum : uint32_t {
  GCT_INVALID = 0x0,
  GCT_LFNCHAR = 0x1,
  GCT_SHORTCHAR = 0x2,
  GCT_WILD = 0x4,
  GCT_SEPARATOR = 0x8,
};
// The class of the character that begins at `character`.
uint32_t GetPathCharType(const char* character);
// Appends '\' unless the text already ends in one.
void AppendLastSlash(char* path);
// Removes a trailing '\'.
void RemoveLastSlash(char* path);
// Cuts the last component: C:\a\b\ and C:\a\b become C:\a\, C:\a becomes C:\,
// C:\ and a bare name become empty.
void RemoveLastComponent(char* path);

class StrictPath {
 public:
  typedef uint32_t Attributes;
  enum : uint32_t {
    P4Path = 0x0001,
    KindMask = 0x00F0,
    KindFile = 0x0000,
    KindDirectory = 0x0010,
    KindFileName = 0x0020,
    ReplaceInvalidChars = 0x0100,
    AllowWildcards = 0x0200,
    AllowLongPath = 0x0400,
    MustBeAbsolute = 0x0800,
    MustBeRelative = 0x1000,
    TypeMask = 0x00FF,
    OptionMask = 0xFF00,
  };

  explicit StrictPath(uint32_t attributes = KindFile);
  StrictPath(const char* text, uint32_t attributes);
  StrictPath(const StrictPath& other, uint32_t attributes);
  StrictPath(const StrictPath& other);
  virtual ~StrictPath();

  virtual StrictPath& operator=(const StrictPath& other);
  virtual StrictPath& operator+=(const StrictPath& other);
  virtual StrictPath operator+(const StrictPath& other) const;
  virtual bool operator==(const StrictPath& other) const;
  virtual bool operator!=(const StrictPath& other) const;
  virtual bool operator<(const StrictPath& other) const;
  virtual bool operator>(const StrictPath& other) const;
  virtual bool operator<=(const StrictPath& other) const;
  virtual bool operator>=(const StrictPath& other) const;
  virtual void Assign(const char* text, uint32_t attributes);
  virtual void Append(const char* text, uint32_t attributes);
  virtual void Clear();
  virtual bool IsEmpty() const;
  // The attribute kinds first (file < directory < file name, a depot path
  // after the others), then the texts ignoring case. Not reduced to -1/0/1.
  virtual int Compare(const StrictPath& other) const;
  virtual void GetParentDirectory();
  // This path relative to base ("..\" steps where needed); empty when it is
  // base or above it, or on another volume.
  virtual void GetRelativePath(const StrictPath& base, StrictPath& out) const;

  void ChangeAttributes(uint32_t value, uint32_t mask);
  // After the text buffer was written directly (GetBuffer).
  void ReleaseBuffer(uint32_t attributes);
  // Replaces an absolute path by the root of its volume (C:\, \\server\share\).
  void GetVolume();
  void ChangeFileExtension(const char* extension);
  bool IsAbsolute() const;

  const char* GetText() const { return text_; }
  const char* c_str() const { return text_; }
  size_t GetLength() const;
  uint32_t GetAttributes() const { return attributes_; }
  // The MaxPath-byte buffer, to be followed by ReleaseBuffer.
  char* GetBuffer() { return text_; }

 protected:
  void ValidateInput(const char* text, const char* parameterName) const;
  void Validate();
  void AddBackslash();
  void Normalize();
  void AppendInternal(const char* text, uint32_t attributes);

  uint32_t attributes_;
  char text_[MaxPath];
};

}  // namespace VornToolbox
