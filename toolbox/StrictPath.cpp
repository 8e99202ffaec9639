/*
 * Keeps a Windows path in a fixed buffer together with an attribute word that says what the text
 * must be and how strictly it is checked. New text is checked raw, copied without splitting a
 * character, checked or repaired against the attributes, given a closing backslash if it is a
 * directory, and then freed of "." and ".." steps. Texts marked P4Path skip the checks and changes
 * after the copy. Appending resolves leading ".." steps against the directory first, and comparing
 * looks at the type before the text. Scans go character by character, because in a double-byte
 * code page the second byte of a character can equal a backslash.
 */
#include "toolbox/StrictPath.h"

#include <cstring>
#include <string_view>

#include "platform/CodePage.h"
#include "toolbox/ErrorContext.h"
#include "toolbox/Errors.h"

namespace VornToolbox {

namespace {

// One byte of the buffer is reserved for the terminating zero.
constexpr size_t MaxText = MaxPath - 1;

// Whether the process code page (read once) has lead bytes at all: without
// them every character is one byte.
bool HasLeadBytes() {
  static const bool has = [] {
    for (int b = 0x80; b < 0x100; ++b)
      if (Win::IsDBCSLeadByteEx(Win::CP_ACP, static_cast<Win::BYTE>(b))) return true;
    return false;
  }();
  return has;
}

// A lead byte directly before the terminator counts as a single byte, so that the zero is not
// taken for its second half.
bool IsLead(const char* p) {
  return HasLeadBytes() && Win::IsDBCSLeadByteEx(Win::CP_ACP, static_cast<Win::BYTE>(*p)) && p[1];
}
const char* Next(const char* p) {
  if (HasLeadBytes()) return Win::CharNextExA(Win::CP_ACP, p);
  // At the end of the text the pointer does not move, so a loop over it must test for the zero
  // itself.
  return !p || !*p ? p : p + 1;
}
char* Next(char* p) { return const_cast<char*>(Next(static_cast<const char*>(p))); }

// The start of the last character, null for an empty text.
const char* LastChar(const char* s) {
  const char* last = nullptr;
  for (const char* p = s; *p; p = Next(p)) last = p;
  return last;
}

// The last '\' that is a character of its own (not the second byte of a
// double-byte character) before `end` (null: the end of the text).
const char* LastBackslash(const char* s, const char* end = nullptr) {
  // The search has to start at the front: going backwards, a backslash byte cannot be told from
  // the second half of a character.
  const char* found = nullptr;
  for (const char* p = s; *p && (!end || p < end); p = Next(p))
    if (*p == '\\') found = p;
  return found;
}

// Copies at most max bytes (the buffers may overlap), never half a character.
void CopyCut(char* dst, const char* src, size_t max) {
  size_t n = 0;
  for (const char* p = src; *p;) {
    const char* q = Next(p);
    size_t len = static_cast<size_t>(q - p);
    // With max 2, a one-byte character followed by a two-byte one stops here at n = 1, since 1 + 2
    // exceeds 2. The target needs max + 1 bytes for the zero.
    if (n + len > max) break;
    n += len;
    p = q;
  }
  std::memmove(dst, src, n);
  dst[n] = 0;
}

bool IsAbsoluteText(const char* t) {
  if (!*t) return false;
  if (t[0] == '\\' && t[1] == '\\') return true;
  // A colon as second character is enough, so "C:a" counts as absolute here; Validate is what
  // refuses the missing backslash.
  return *Next(t) == ':';
}

// Length of the root part: "C:\" (or "C:"), "\\server\share\"; 0 for a
// relative text.
size_t RootLength(const char* t) {
  // "C:\a" gives 3 and "C:a" gives 2. "\\srv\share\x" gives 12, just past the backslash after the
  // share; with no such backslash the whole text is the root.
  if (!IsLead(t) && t[0] && t[1] == ':') return t[2] == '\\' ? 3 : 2;
  if (t[0] == '\\' && t[1] == '\\') {
    const char* p = t + 2;
    int seen = 0;
    for (; *p; p = Next(p))
      if (*p == '\\' && ++seen == 2) return static_cast<size_t>(p - t) + 1;
    return std::strlen(t);
  }
  return 0;
}

bool IsRootText(const char* t) {
  size_t r = RootLength(t);
  return r > 0 && t[r] == 0;
}

// Does the text end in the component ".." (with or without its '\').
bool EndsWithDotDot(const char* t) {
  size_t n = std::strlen(t);
  if (n && t[n - 1] == '\\' && LastChar(t) == t + n - 1) --n;
  // The component must be exactly "..": "a\.." and "..\" pass, while "a.." fails because the byte
  // before the dots is not a backslash.
  return n >= 2 && t[n - 1] == '.' && t[n - 2] == '.' && (n == 2 || t[n - 3] == '\\');
}

bool StartsWithDotDot(const char* t) { return t[0] == '.' && t[1] == '.' && t[2] == '\\'; }

// The extra byte moves the terminating zero along with the rest of the text.
void Erase(char* at, size_t count) { std::memmove(at, at + count, std::strlen(at + count) + 1); }

void ReportNull(const char* function) { ReportError(InternalError, "VornToolbox: Passed NULL string to %s", function); }

}  // namespace

// Text helpers --------------------------------------------------------------

uint32_t GetPathCharType(const char* character) {
  if (!character) return GCT_INVALID;
  if (IsLead(character)) return GCT_LFNCHAR | GCT_SHORTCHAR;
  unsigned char c = static_cast<unsigned char>(*character);
  // The terminating zero is below 0x20 and so counts as invalid; callers must stop before it.
  if (c < 0x20 || c == '"' || c == '<' || c == '>' || c == '|') return GCT_INVALID;
  if (c == ' ' || c == ',' || c == ';') return GCT_LFNCHAR;
  if (c == '*' || c == '?') return GCT_WILD;
  if (c == ':' || c == '\\' || c == '/') return GCT_SEPARATOR;
  return GCT_LFNCHAR | GCT_SHORTCHAR;
}

void AppendLastSlash(char* path) {
  if (!path) return ReportNull("VornToolbox::AppendLastSlash");
  size_t n = std::strlen(path);
  const char* last = LastBackslash(path);
  // The last backslash found by characters must also be the last byte. An empty path becomes "\",
  // and the buffer needs room for one more byte.
  if (!last || last != path + n - 1) {
    path[n] = '\\';
    path[n + 1] = 0;
  }
}

void RemoveLastSlash(char* path) {
  if (!path) return ReportNull("VornToolbox::RemoveLastSlash");
  const char* last = LastChar(path);
  if (last && *last == '\\') path[last - path] = 0;
}

void RemoveLastComponent(char* path) {
  if (!path) return;
  // The closing backslash goes first, or the search below would find it and remove nothing:
  // "C:\a\b\" becomes "C:\a\b" and then "C:\a\". A drive root or a bare name ends up empty.
  RemoveLastSlash(path);
  const char* last = LastBackslash(path);
  path[last ? last - path + 1 : 0] = 0;
}

// Construction and assignment -----------------------------------------------

StrictPath::StrictPath(uint32_t attributes) : attributes_(attributes) { text_[0] = 0; }

// The attributes are set before the body runs, because ValidateInput and the later steps read them
// to decide what is allowed.
StrictPath::StrictPath(const char* text, uint32_t attributes) : attributes_(attributes) {
  VORN_GUARD("VornToolbox: Error in %s function", "VornToolbox::StrictPath::StrictPath");
  text_[0] = 0;
  ValidateInput(text, "strPath");
  CopyCut(text_, text, MaxText);
  if (!(attributes_ & P4Path)) {
    Validate();
    AddBackslash();
  }
  Normalize();
}

// The text comes from another path, so the raw input check and Normalize are not repeated. The new
// attributes may still refuse it or add a backslash.
StrictPath::StrictPath(const StrictPath& other, uint32_t attributes) : attributes_(attributes) {
  VORN_GUARD("VornToolbox: Error in %s function", "VornToolbox::StrictPath::StrictPath");
  CopyCut(text_, other.text_, MaxText);
  if (!(attributes_ & P4Path)) {
    Validate();
    AddBackslash();
  }
}

// Text and attributes are taken over together, so they still fit each other and no check is
// needed.
StrictPath::StrictPath(const StrictPath& other) : attributes_(other.attributes_) {
  std::memcpy(text_, other.text_, sizeof text_);
}

StrictPath::~StrictPath() = default;

StrictPath& StrictPath::operator=(const StrictPath& other) {
  VORN_GUARD("VornToolbox: Error in %s function", "VornToolbox::StrictPath::operator`='");
  if (&other != this) {
    CopyCut(text_, other.text_, MaxText);
    // The type byte becomes the other's; the options of both are kept. The
    // text is checked against them also when the word stays the same: this
    // path's options may forbid what the other's allowed.
    uint32_t before = attributes_;
    // The mask leaves out bits 8 to 15, so they survive and the other's are added, while the low
    // byte is replaced and the high half cleared. For example 0x0102 assigned from 0x0204 becomes
    // 0x0304.
    ChangeAttributes(other.attributes_ & 0xFFFF, 0xFFFF00FF);
    if (attributes_ == before && !(attributes_ & P4Path)) Validate();
  }
  return *this;
}

StrictPath& StrictPath::operator+=(const StrictPath& other) {
  VORN_GUARD("VornToolbox: Error in %s function", "VornToolbox::StrictPath::operator`+='");
  // Unlike Append, this does not run Normalize afterwards, so "." and ".." steps inside the
  // appended text stay.
  AppendInternal(other.text_, other.attributes_ & 0xFFFF);
  return *this;
}

StrictPath StrictPath::operator+(const StrictPath& other) const {
  VORN_GUARD("VornToolbox: Error in %s function", "VornToolbox::StrictPath::operator`+'");
  StrictPath result(*this);
  result += other;
  return result;
}

// All six operators rest on Compare, so two paths with different type bits are unequal even when
// their texts match.
bool StrictPath::operator==(const StrictPath& other) const { return Compare(other) == 0; }
bool StrictPath::operator!=(const StrictPath& other) const { return Compare(other) != 0; }
bool StrictPath::operator<(const StrictPath& other) const { return Compare(other) < 0; }
bool StrictPath::operator>(const StrictPath& other) const { return Compare(other) > 0; }
bool StrictPath::operator<=(const StrictPath& other) const { return Compare(other) <= 0; }
bool StrictPath::operator>=(const StrictPath& other) const { return Compare(other) >= 0; }

void StrictPath::Assign(const char* text, uint32_t attributes) {
  VORN_GUARD("VornToolbox: Error in %s function", "VornToolbox::StrictPath::Assign");
  ValidateInput(text, "strPath");
  CopyCut(text_, text, MaxText);
  // The bits in OptionMask stay with this path and the rest is replaced by the argument, to which
  // further options may be added.
  attributes_ = (attributes_ & OptionMask) | attributes;
  if (!(attributes_ & P4Path)) {
    Validate();
    AddBackslash();
  }
  Normalize();
}

void StrictPath::Append(const char* text, uint32_t attributes) {
  VORN_GUARD("VornToolbox: Error in %s function", "VornToolbox::StrictPath::Append");
  ValidateInput(text, "pathToAppend");
  AppendInternal(text, attributes);
  // AppendInternal resolves only leading ".." steps; those further inside, as in "a\..\b", are
  // resolved here.
  Normalize();
}

void StrictPath::Clear() { text_[0] = 0; }

bool StrictPath::IsEmpty() const { return text_[0] == 0; }

size_t StrictPath::GetLength() const { return std::strlen(text_); }

void StrictPath::ChangeAttributes(uint32_t value, uint32_t mask) {
  VORN_GUARD("VornToolbox: Error in %s function", "VornToolbox::StrictPath::ChangeAttributes");
  // When the masked bits already match, nothing is checked, so a caller that changed the text
  // itself cannot count on validation here. Bits of value outside the mask defeat this shortcut
  // and are simply added.
  if ((attributes_ & mask) == value) return;
  attributes_ = (attributes_ & ~mask) | value;
  if (!(attributes_ & P4Path)) {
    Validate();
    AddBackslash();
  }
}

void StrictPath::ReleaseBuffer(uint32_t attributes) {
  VORN_GUARD("VornToolbox: Error in %s function", "VornToolbox::StrictPath::ReleaseBuffer");
  // The caller may have filled the buffer to its last byte; this zero keeps the scans below inside
  // it.
  text_[MaxText] = 0;
  CopyCut(text_, text_, MaxText);
  attributes_ = (attributes_ & OptionMask) | attributes;
  if (!(attributes_ & P4Path)) {
    Validate();
    AddBackslash();
  }
  Normalize();
}

// Queries -------------------------------------------------------------------

bool StrictPath::IsAbsolute() const { return IsAbsoluteText(text_); }

int StrictPath::Compare(const StrictPath& other) const {
  int mine = static_cast<int>(attributes_ & TypeMask), theirs = static_cast<int>(other.attributes_ & TypeMask);
  // A type difference settles the order, so paths sort by type first and by text, ignoring case,
  // within one type.
  if (mine != theirs) return mine - theirs;
  return Win::CompareNoCase(text_, other.text_, Win::CP_ACP);
}

// Finds the nearest ancestor of base that is a prefix of this path and puts one "..\" in front for
// each level climbed. For "C:\a\x.txt" and base "C:\a\b\" the parent "C:\a\" matches, the rest is
// "x.txt" and the result "..\x.txt". With no common ancestor, as on different drives, out stays
// empty.
void StrictPath::GetRelativePath(const StrictPath& base, StrictPath& out) const {
  out.Clear();
  size_t n = std::strlen(base.text_);
  bool boundary = false;  // the prefix ends between two characters of this text
  // Comparing n bytes is allowed only if this text is at least that long and byte n starts a
  // character; the walk establishes both.
  for (const char* p = text_; p <= text_ + n; p = Next(p)) {
    if (p == text_ + n) {
      boundary = true;
      break;
    }
    if (!*p) break;
  }
  if (boundary && Win::CompareNoCase(std::string_view(text_, n), base.text_, Win::CP_ACP) == 0) {
    // The rest is relative, whatever this path had to be.
    out.Assign(text_ + n, attributes_ & 0xFFFF & ~MustBeAbsolute);
    return;
  }
  StrictPath parent(base);
  parent.GetParentDirectory();
  // A root's parent is empty, which ends the recursion.
  if (parent.IsEmpty()) return;
  StrictPath rest(out.attributes_);
  GetRelativePath(parent, rest);
  if (!rest.IsEmpty()) {
    // The steps collect as the recursion returns: "..\" plus "..\x" gives "..\..\x", because
    // AppendInternal does not climb over a "..".
    out.Assign("..\\", KindDirectory);
    out += rest;
  }
}

// Changes of the text ---------------------------------------------------------

void StrictPath::GetParentDirectory() {
  VORN_GUARD("VornToolbox: Error in %s function", "VornToolbox::StrictPath::GetParentDirectory");
  if (attributes_ & P4Path)
    ReportError(InternalError, "             StrictPath does not support getting parent directory of P4 paths %s",
                text_);
  // The text is cut before the attributes change, so that the check inside ChangeAttributes sees
  // the parent with its closing backslash. A path that has no parent becomes empty.
  RemoveLastComponent(text_);
  ChangeAttributes(KindDirectory, KindMask);
}

void StrictPath::GetVolume() {
  static const char* const name = "VornToolbox::StrictPath::GetVolume";
  if (!IsAbsolute()) ReportError(InternalError, "VornToolbox: Non-absolute path '%s' passed to %s", text_, name);
  if (!IsLead(text_) && text_[1] == ':') {
    // Three characters are the drive, the colon and the backslash, so "C:\a\b" becomes "C:\".
    if (std::strlen(text_) > 3) text_[3] = 0;
  } else {
    // \\server\share\ : up to the backslash that ends the share name.
    const char* serverEnd = nullptr;
    const char* shareEnd = nullptr;
    for (const char* p = text_ + 2; *p; p = Next(p))
      if (*p == '\\') {
        if (!serverEnd) {
          serverEnd = p;
        } else {
          shareEnd = p;
          break;
        }
      }
    // A double-byte character followed by a colon also passes IsAbsolute, hence the test of the
    // first byte. "\\\share\" is refused for its empty server name and "\\srv\\" for its empty
    // share name.
    if (text_[0] != '\\' || !serverEnd || !shareEnd || serverEnd == text_ + 2 || shareEnd == serverEnd + 1)
      ReportError(InternalError, "VornToolbox: Invalid path '%s' passed to %s", text_, name);
    text_[shareEnd - text_ + 1] = 0;
  }
  // The root is a directory, as the system function would make it.
  ChangeAttributes(KindDirectory, KindMask);
}

void StrictPath::ChangeFileExtension(const char* extension) {
  VORN_GUARD("VornToolbox: Error in %s function", "VornToolbox::StrictPath::ChangeFileExtension");
  if (attributes_ & KindDirectory)
    ReportError(InternalError, "             Cannot change extension of directory: %s", text_);
  if (!extension) extension = "";
  // "txt" and ".txt" mean the same, since the dot is supplied by the text that is kept.
  if (*extension == '.') ++extension;
  // The last '.' of the file name, not of a directory above it.
  const char* nameStart = LastBackslash(text_);
  nameStart = nameStart ? nameStart + 1 : text_;
  const char* dot = nullptr;
  for (const char* p = nameStart; *p; p = Next(p))
    if (*p == '.') dot = p;
  // Counts the bytes up to and including the dot: 2 for "a.txt", and 3 for "ab", where the dot is
  // still to be written. A null or empty extension therefore leaves the name ending in a dot.
  size_t keep = dot ? static_cast<size_t>(dot - text_) + 1 : std::strlen(text_) + 1;
  size_t add = std::strlen(extension);
  if (keep + add > MaxText)
    ReportError(UnknownInternalError,
                "             Path too long: current length is %d; append length is %d; MAX_PATH is %d",
                static_cast<int>(std::strlen(text_)), static_cast<int>(add), static_cast<int>(MaxPath));
  if (!dot) text_[keep - 1] = '.';
  std::memcpy(text_ + keep, extension, add + 1);
}

// Checks ------------------------------------------------------------------------

void StrictPath::ValidateInput(const char* text, const char* parameterName) const {
  if (!text) ReportError(InternalError, "             Input path %s is NULL", parameterName);
  // With AllowLongPath an overlong text passes and the copy that follows cuts it to MaxText bytes.
  if (std::strlen(text) > MaxText && !(attributes_ & AllowLongPath))
    ReportError(UnknownInternalError, "             Input path %s is longer than MAX_PATH: %s", parameterName, text);
  // "\a" is refused because it depends on the current drive, while "\\srv\share" passes.
  if (!(attributes_ & P4Path) && text[0] == '\\' && text[1] != '\\')
    ReportError(UnknownInternalError,
                "             Input path %s has a leading backslash; leading backslashes are not supported: %s",
                parameterName, text);
}

// Checks the text against the attributes and, with ReplaceInvalidChars, repairs single characters
// in place instead of reporting them. Repairs keep the length, so the scan can go on. An empty
// text is accepted whatever the attributes say.
void StrictPath::Validate() {
  if (!text_[0]) return;
  bool absolute = IsAbsoluteText(text_);
  if ((attributes_ & MustBeAbsolute) && !absolute)
    ReportError(UnknownInternalError, "             Invalid path - must be absolute: %s", text_);
  // If both requirements are set, MustBeAbsolute decides and this test is skipped.
  if (!(attributes_ & MustBeAbsolute) && (attributes_ & MustBeRelative) && absolute)
    ReportError(UnknownInternalError, "             Invalid path - must be relative: %s", text_);
  bool repair = attributes_ & ReplaceInvalidChars;
  uint32_t kind = attributes_ & KindMask;
  bool trailingSeparator = false;
  int index = 0;
  for (char* p = text_; *p; p = Next(p), ++index) {
    // Reset for each character, so after the loop it tells whether the last one was an accepted
    // separator.
    trailingSeparator = false;
    uint32_t type = GetPathCharType(p);
    if (type == GCT_INVALID) {
      if (!repair)
        ReportError(UnknownInternalError, "             Path has invalid character at index %d: %s", index, text_);
      *p = '_';
    } else if (type == GCT_WILD) {
      if (attributes_ & AllowWildcards) continue;
      if (!repair)
        ReportError(UnknownInternalError, "             Invalid path - wild character at index %d not allowed: %s",
                    index, text_);
      *p = '_';
    } else if (type == GCT_SEPARATOR) {
      // A bare file name may hold no separator at all. Elsewhere a colon belongs only at index 1:
      // with repair on, "C:\a:b" becomes "C:\a-b".
      bool misplaced = kind == KindFileName || (*p == ':' && index != 1);
      if (!misplaced) {
        trailingSeparator = true;
        continue;
      }
      if (!repair)
        ReportError(UnknownInternalError, "             Path has invalid character at index %d: %s", index, text_);
      *p = '-';
    }
  }
  if (trailingSeparator && !(attributes_ & KindDirectory)) {
    if (!repair)
      ReportError(UnknownInternalError, "             Path has a trailing backslash but is not a directory: %s", text_);
    // The last character is a one-byte separator here, so replacing the last byte cannot split a
    // character: "a\b\" becomes "a\b-".
    text_[std::strlen(text_) - 1] = '-';
  }
  // The colon is tested again because a repair above may have replaced it: as a file name, "C:\x"
  // has become "C--x" and has no drive left to check.
  if (absolute && text_[1] == ':' && !IsLead(text_)) {
    unsigned char d = static_cast<unsigned char>(text_[0]);
    if (!((d >= 'A' && d <= 'Z') || (d >= 'a' && d <= 'z')))
      ReportError(UnknownInternalError, "             Path has an invalid drive letter: %s", text_);
    // "C:" alone and "C:\a" pass; "C:a", which is relative to the drive's current directory, does
    // not.
    if (text_[2] != '\\' && text_[2] != 0)
      ReportError(UnknownInternalError, "             Path is missing a backslash after the drive letter: %s", text_);
  }
}

void StrictPath::AddBackslash() {
  // An empty directory path stays empty; a backslash would turn it into a root. This also means
  // that LastChar below cannot return null.
  if (!(attributes_ & KindDirectory) || !text_[0]) return;
  const char* last = LastChar(text_);
  if (*last == '\\') return;
  size_t n = std::strlen(text_);
  // No room for the backslash: the text is refused as too long.
  if (n >= MaxText)
    ReportError(UnknownInternalError, "             Input path %s is longer than MAX_PATH: %s", "strPath", text_);
  text_[n] = '\\';
  text_[n + 1] = 0;
}

// Removes "." steps and doubled backslashes and resolves ".." against the component before it. It
// runs after AddBackslash, since a step counts only when a backslash closes it: the directory
// "C:\a\.." becomes "C:\a\..\" and then "C:\". After each removal the scan looks again at the same
// or an earlier backslash, because the text behind it has changed.
void StrictPath::Normalize() {
  if (attributes_ & P4Path) return;
  char* t = text_;
  while (t[0] == '.' && t[1] == '\\') Erase(t, 2);
  size_t root = RootLength(t);
  for (char* p = t; *p;) {
    if (*p != '\\') {
      p = Next(p);
      continue;
    }
    size_t i = static_cast<size_t>(p - t);
    // The pair at the very start is kept, as it marks a server path.
    if (p[1] == '\\' && i != 0) {
      Erase(p + 1, 1);
      continue;
    }
    if (p[1] == '.' && p[2] == '\\') {
      Erase(p + 1, 2);
      continue;
    }
    if (p[1] == '.' && p[2] == '.' && p[3] == '\\') {
      // This backslash is part of the root: in "C:\..\a" i is 2 and root is 3, so the step is
      // dropped and "C:\a" remains.
      if (i + 1 <= root) {
        // Above the root: the root stays.
        Erase(p + 1, 3);
        continue;
      }
      const char* prev = LastBackslash(t, p);
      size_t start = prev ? static_cast<size_t>(prev - t) + 1 : 0;
      bool dotDot = i - start == 2 && t[start] == '.' && t[start + 1] == '.';
      if (dotDot) {
        // A leading run of "..\" cannot be resolved.
        ++p;
        continue;
      }
      if (prev && prev != t) {
        // In "C:\a\..\b" i is 4 and start is 3, so 5 bytes go, "a\..\", leaving "C:\b". The scan
        // resumes at the backslash before the removed part.
        Erase(t + start, i + 4 - start);
        p = t + (prev - t);
        continue;
      }
      if (StartsWithDotDot(t)) {
        ++p;
        continue;
      }
      // The first component itself is cancelled: "a\..\b" loses 5 bytes and becomes "b". The text
      // now starts differently, so the scan and the root length start over.
      Erase(t, i + 4);
      p = t;
      root = RootLength(t);
      continue;
    }
    ++p;
  }
}

void StrictPath::AppendInternal(const char* text, uint32_t attributes) {
  VORN_GUARD("             Cannot append %s with %s", text_, text);
  if ((attributes_ & P4Path) || (attributes & P4Path))
    ReportError(InternalError, "             StrictPath does not support appending with/to P4 paths.");
  // A file cannot have anything below it, so the left side must be a directory, which also ensures
  // that a text that is not empty ends in a backslash.
  if (!(attributes_ & KindDirectory))
    ReportError(InternalError, "             First path does not have directory attribute");
  if (!*text) return;
  // A text of this very object is copied before this one changes.
  char own[MaxPath];
  if (text >= text_ && text < text_ + MaxPath) {
    CopyCut(own, text, MaxText);
    text = own;
  }
  // Leading "..\" steps climb from this directory, but never above its root
  // and never over a ".." this path cannot resolve.
  while (StartsWithDotDot(text)) {
    // At the root the step is dropped: "C:\" with "..\a" gives "C:\a".
    if (IsRootText(text_)) {
      text += 3;
      continue;
    }
    // The step stays in the text when there is nothing to climb from: "..\" with "..\a" gives
    // "..\..\a".
    if (!text_[0] || EndsWithDotDot(text_)) break;
    text += 3;
    GetParentDirectory();
  }
  // Measured after the climbing, which shortens this path and moves the start of the text.
  size_t n = std::strlen(text_), m = std::strlen(text);
  bool appendedDirectory = attributes & KindDirectory;
  const char* lastAppended = LastChar(text);
  bool endsInSlash = lastAppended && *lastAppended == '\\';
  auto tooLong = [&] {
    ReportError(UnknownInternalError,
                "             Path too long: current length is %d; append length is %d; MAX_PATH is %d",
                static_cast<int>(n), static_cast<int>(m), static_cast<int>(MaxPath));
  };
  // With a single byte left, a directory that lacks its closing backslash would have room for that
  // backslash and nothing else.
  if (n >= MaxText || (n == MaxText - 1 && appendedDirectory && !endsInSlash)) tooLong();
  if (n + m >= MaxText) {
    if (!(attributes_ & AllowLongPath)) tooLong();
    // A directory leaves one byte for the backslash that AddBackslash may add: with 10 bytes free
    // it takes at most 9, a file up to 10.
    m = appendedDirectory ? MaxText - 1 - n : MaxText - n;
  }
  CopyCut(text_ + n, text, m);
  // The joined text has separators, which Validate refuses for KindFileName, so the result gets no
  // kind from the appended name.
  if ((attributes & KindMask) == KindFileName) attributes = 0;
  // The appended part decides the kind: after a directory the result can be appended to again,
  // after a file it cannot.
  attributes_ = (attributes_ & ~KindMask) | attributes;
  if (!(attributes_ & P4Path)) {
    Validate();
    AddBackslash();
  }
}

}  // namespace VornToolbox
