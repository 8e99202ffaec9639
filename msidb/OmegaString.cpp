/*
 * Keeps text in a counted buffer that copies share until one of them changes. Assigning,
 * formatting, trimming and replacing build their result apart and pass it to SetText, while
 * appending goes through AppendText; both then call Reserve for an unshared buffer and SetLength
 * to terminate and measure the text. Because the incoming bytes are copied before the buffer is
 * touched, a source may lie inside the string itself. Searching uses the string's code page to
 * step over whole characters, and replacing all occurrences is built on that search.
 */
#include "msidb/OmegaString.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "platform/CodePage.h"

namespace {

// A string reads this once, when it is constructed; a later change does not reach existing
// strings.
std::atomic<uint32_t> globalCodePage{0};

// Carries a message that std::bad_alloc has no room for. Only the pointer is kept, so the text
// must outlive the exception; the callers here pass literals.
class OmegaBadAlloc : public std::bad_alloc {
 public:
  explicit OmegaBadAlloc(const char* text) : text_(text) {}
  const char* what() const noexcept override { return text_; }

 private:
  const char* text_;
};

// A text buffer could not be had.
[[noreturn]] void OutOfMemory() { throw OmegaBadAlloc("String Memory Alloc Failed"); }
// An object could not be had.
[[noreturn]] void BadAllocation() { throw OmegaBadAlloc("bad allocation"); }

uint32_t TextLength(const char* text) { return text ? static_cast<uint32_t>(std::strlen(text)) : 0; }

}  // namespace

// The shared representation: a heap buffer (null while empty) of `size`
// bytes holding `length` bytes of text and the terminator.
struct OmegaString::Rep {
  char* buffer = nullptr;
  uint32_t size = 0;
  uint32_t length = 0;
  // A plain integer without locking, so strings that share a representation must not be copied,
  // changed or destroyed on different threads at once.
  int32_t refs = 0;
};

OmegaString::Rep* OmegaString::NewRep() {
  Rep* r = new (std::nothrow) Rep;
  if (!r) BadAllocation();
  r->refs = 1;
  return r;
}

void OmegaString::Release(Rep* rep) {
  if (rep && --rep->refs <= 0) {
    std::free(rep->buffer);
    delete rep;
  }
}

uint32_t OmegaString::SetGlobalCodePage(uint32_t codePage) { return globalCodePage.exchange(codePage); }

OmegaString::OmegaString() : rep_(NewRep()), codePage_(Win::ResolveCodePage(globalCodePage.load())) {}

OmegaString::OmegaString(int character, uint32_t count) : OmegaString() { Assign(character, count); }

OmegaString::OmegaString(const char* text, uint32_t position, uint32_t count) : OmegaString() {
  try {
    Assign(text, position, count);
  } catch (...) {
    Release(rep_);
    throw;
  }
}

OmegaString::OmegaString(const OmegaString& other, uint32_t position, uint32_t count) : OmegaString() {
  try {
    Assign(other, position, count);
  } catch (...) {
    Release(rep_);
    throw;
  }
}

OmegaString::OmegaString(const OmegaString& other)
    : formatGrowth(other.formatGrowth), rep_(other.rep_), codePage_(other.codePage_) {
  ++rep_->refs;
}

OmegaString& OmegaString::operator=(const OmegaString& other) {
  Assign(other);
  return *this;
}

OmegaString& OmegaString::operator=(const char* text) {
  Assign(text);
  return *this;
}

OmegaString::~OmegaString() { Release(rep_); }

// The pointer holds only until the string is next changed or destroyed, as the buffer may be moved
// or freed then.
const char* OmegaString::CStr() const { return rep_->buffer ? rep_->buffer : ""; }

uint32_t OmegaString::Length() const { return rep_->length; }

uint32_t OmegaString::RefCount() const { return static_cast<uint32_t>(rep_->refs); }

bool OmegaString::IsLeadByte(unsigned char byte) const { return Win::IsDBCSLeadByteEx(codePage_, byte); }

void OmegaString::Detach() {
  if (rep_->refs < 2) return;
  Rep* copy = NewRep();
  if (rep_->buffer) {
    copy->buffer = static_cast<char*>(std::malloc(rep_->length + 1));
    if (!copy->buffer) {
      // The new representation is dropped before the throw, and rep_ still points to the shared
      // one, so the string keeps its text.
      delete copy;
      OutOfMemory();
    }
    std::memcpy(copy->buffer, rep_->buffer, rep_->length + 1);
    copy->size = rep_->length + 1;
    copy->length = rep_->length;
  }
  Release(rep_);
  rep_ = copy;
}

// Keeps the present text, which AppendText relies on. The capacity only grows here; SetLength is
// what gives memory back.
char* OmegaString::Reserve(uint32_t n) {
  Detach();
  if (rep_->size < n + 1) {
    char* grown = static_cast<char*>(std::realloc(rep_->buffer, static_cast<size_t>(n) + 1));
    if (!grown) OutOfMemory();
    if (!rep_->buffer) grown[0] = '\0';
    // Stored only after realloc has succeeded: on failure the old buffer is still valid and still
    // owned.
    rep_->buffer = grown;
    rep_->size = n + 1;
  }
  return rep_->buffer;
}

// Needs a buffer that is unshared and has room for length + 1 bytes, so callers go through Reserve
// first or, as in Clear, check for a buffer.
void OmegaString::SetLength(uint32_t length) {
  rep_->buffer[length] = '\0';
  // Measured again because the data may hold a zero byte: the text ends at the first one, whatever
  // length was passed. With a size of 65 and 10 bytes of text, 10 is below 32 and the buffer
  // shrinks to 11.
  rep_->length = static_cast<uint32_t>(std::strlen(rep_->buffer));
  // Give back a buffer that is more than twice what the text needs.
  if (rep_->length < rep_->size / 2) {
    char* shrunk = static_cast<char*>(std::realloc(rep_->buffer, rep_->length + 1));
    if (shrunk) {
      rep_->buffer = shrunk;
      rep_->size = rep_->length + 1;
    }
  }
}

void OmegaString::SetText(const char* data, uint32_t length) {
  // The source may lie in our own buffer, shared or not: copy it first.
  std::string copy(data, length);
  // The old text is about to be replaced, so a shared representation is simply let go; leaving
  // this to Reserve would copy that text for nothing.
  if (rep_->refs > 1) {
    Release(rep_);
    rep_ = NewRep();
  }
  char* b = Reserve(length);
  std::memcpy(b, copy.data(), length);
  SetLength(length);
}

void OmegaString::AppendText(const char* data, uint32_t length) {
  // Growing the buffer can move it, which would leave data dangling when a string is appended to
  // itself.
  std::string copy(data, length);
  uint32_t old = rep_->length;
  char* b = Reserve(old + length);
  std::memcpy(b + old, copy.data(), length);
  SetLength(old + length);
}

void OmegaString::Clear() {
  if (rep_->refs > 1) {
    Release(rep_);
    rep_ = NewRep();
  }
  if (rep_->buffer) SetLength(0);
}

namespace {

// The range [position, position + count) of a text of `length` bytes;
// npos as count is the rest.
uint32_t CheckedRange(uint32_t length, uint32_t position, uint32_t count) {
  if (position > length) throw OmegaOutOfRange();
  if (count == OmegaString::npos) return length - position;
  // Written as a subtraction, which cannot wrap once position is known to be within length;
  // position + count could.
  if (count > length - position) throw OmegaOutOfRange();
  return count;
}

}  // namespace

uint32_t OmegaString::Assign(const char* text, uint32_t position, uint32_t count) {
  if (!text) text = "";
  count = CheckedRange(TextLength(text), position, count);
  SetText(text + position, count);
  return count;
}

uint32_t OmegaString::Append(const char* text, uint32_t position, uint32_t count) {
  if (!text) text = "";
  count = CheckedRange(TextLength(text), position, count);
  AppendText(text + position, count);
  return count;
}

// For example, 0x8140 gives the bytes 81 40, and 0x41 gives the single byte 41. The caller frees
// the result with delete[].
char* OmegaString::EncodeChar(int character) {
  char* out = new (std::nothrow) char[3];
  if (!out) BadAllocation();
  unsigned high = (static_cast<unsigned>(character) >> 8) & 0xFF;
  unsigned low = static_cast<unsigned>(character) & 0xFF;
  // A plain char that arrived sign-extended is one byte.
  if (character < 0 && character >= -128) high = 0;
  int i = 0;
  if (high) out[i++] = static_cast<char>(high);
  out[i++] = static_cast<char>(low);
  out[i] = '\0';
  return out;
}

namespace {

// The bytes of one character to repeat: two when there is a high byte (a
// lead byte of a double-byte character, or two single bytes), else one.
std::string CharBytes(int character) {
  char* encoded = OmegaString::EncodeChar(character);
  // The size is given explicitly so that character 0 still yields one byte. SetLength later ends
  // the text at that byte, so filling with 0 leaves an empty string.
  std::string bytes(encoded, encoded[1] && encoded[0] ? 2 : 1);
  delete[] encoded;
  return bytes;
}

std::string Repeat(const std::string& unit, uint32_t count) {
  std::string out;
  out.reserve(unit.size() * count);
  for (uint32_t i = 0; i < count; ++i) out += unit;
  return out;
}

}  // namespace

uint32_t OmegaString::Assign(int character, uint32_t count) {
  std::string unit = CharBytes(character);
  std::string text = Repeat(unit, count);
  SetText(text.data(), static_cast<uint32_t>(text.size()));
  return static_cast<uint32_t>(unit.size());
}

uint32_t OmegaString::Append(int character, uint32_t count) {
  std::string unit = CharBytes(character);
  std::string text = Repeat(unit, count);
  AppendText(text.data(), static_cast<uint32_t>(text.size()));
  return static_cast<uint32_t>(unit.size());
}

uint32_t OmegaString::Assign(const OmegaString& other, uint32_t position, uint32_t count) {
  uint32_t length = other.Length();
  count = CheckedRange(length, position, count);
  if (position != 0 || count < length) {
    SetText(other.CStr() + position, count);
    return Length();
  }
  // Only the representation is taken over; the code page and formatGrowth stay those of this
  // string, whereas the copy constructor takes them along. The new reference is counted before the
  // old one is released.
  if (other.rep_ != rep_) {
    ++other.rep_->refs;
    Release(rep_);
    rep_ = other.rep_;
  }
  return Length();
}

// Formats into a separate buffer, so arguments may point into this string, and a negative result
// from vsnprintf leaves the text unchanged.
int OmegaString::FormatV(const char* format, va_list args) {
  std::string text;
  uint32_t step = formatGrowth ? formatGrowth : 64;
  size_t room = step;
  for (;;) {
    text.resize(room);
    va_list copy;
    // A va_list is used up by one pass, and a second pass is needed when the first buffer was too
    // small.
    va_copy(copy, args);
    int n = std::vsnprintf(text.data(), room, format, copy);
    va_end(copy);
    if (n < 0) return n;
    if (static_cast<size_t>(n) < room) {
      text.resize(static_cast<size_t>(n));
      break;
    }
    // Rounds up to a multiple of step that also holds the terminator: with a step of 64, a result
    // of 64 characters does not fit in 64 bytes and gets 128.
    room = (static_cast<size_t>(n) / step + 1) * step;
  }
  SetText(text.data(), static_cast<uint32_t>(text.size()));
  return static_cast<int>(text.size());
}

int OmegaString::Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  int n = FormatV(format, args);
  va_end(args);
  return n;
}

int OmegaString::AppendFormatV(const char* format, va_list args) {
  OmegaString tail;
  tail.formatGrowth = formatGrowth;
  int n = tail.FormatV(format, args);
  if (n > 0) AppendText(tail.CStr(), tail.Length());
  return n;
}

int OmegaString::AppendFormat(const char* format, ...) {
  va_list args;
  va_start(args, format);
  int n = AppendFormatV(format, args);
  va_end(args);
  return n;
}

void OmegaString::KeepRange(uint32_t position, uint32_t count) {
  uint32_t length = Length();
  if (position > length) throw OmegaOutOfRange();
  // A count that is too large is cut to what is left, unlike in Assign and Append, where it
  // throws; only a bad position throws here.
  if (count == npos || count > length - position) count = length - position;
  if (position == 0 && count == length) return;
  SetText(CStr() + position, count);
}

int OmegaString::Compare(const char* text, uint32_t count) const {
  if (!text) text = "";
  // One more than the longer text, so that the terminator takes part and a prefix compares as
  // smaller.
  if (count == npos) count = std::max(Length(), TextLength(text)) + 1;
  int r = std::strncmp(CStr(), text, count);
  return r < 0 ? -1 : r > 0 ? 1 : 0;
}

void OmegaString::Replace(const char* text, uint32_t position, uint32_t count) {
  uint32_t length = Length();
  if (position > length) throw OmegaOutOfRange();
  if (count == npos || count > length - position) count = length - position;
  std::string result(CStr(), position);
  // A null text inserts nothing, so the range is just removed.
  result += text ? text : "";
  result.append(CStr() + position + count, length - position - count);
  SetText(result.data(), static_cast<uint32_t>(result.size()));
}

uint32_t OmegaString::Find(const char* text, uint32_t position) const {
  if (!text) return npos;
  uint32_t length = Length(), n = TextLength(text);
  if (position > length) return npos;
  const char* s = CStr();
  // Walk character by character from the start, so that a match inside a
  // double-byte character is never taken; a lead byte at the very end is a
  // character of its own.
  uint32_t i = 0;
  // The walk starts at 0 even for a later position, since only the bytes before it tell whether a
  // byte is a trail byte. In code page 932, searching 83 5C 5C for 5C gives 2, because the first
  // 5C belongs to the character begun by 83. An empty search text matches at the first character
  // boundary from position on, the end included.
  while (i <= length) {
    if (i >= position && n <= length - i && std::memcmp(s + i, text, n) == 0) return i;
    if (i == length) break;
    i += IsLeadByte(static_cast<unsigned char>(s[i])) && i + 1 < length ? 2 : 1;
  }
  return npos;
}

uint32_t OmegaString::ReplaceAll(const char* find, const char* replacement, uint32_t position, int count) {
  // An empty search text would match again after each replacement and never finish.
  if (!find || !*find || count == 0) return 0;
  uint32_t findLength = TextLength(find), replacementLength = TextLength(replacement);
  uint32_t done = 0;
  uint32_t at = Find(find, position);
  while (at != npos) {
    Replace(replacement, at, findLength);
    ++done;
    if (count > 0 && done >= static_cast<uint32_t>(count)) break;
    // Going on behind the inserted text keeps a replacement that contains the search text, such as
    // "a" by "aa", from being replaced again. Neither find nor replacement may point into this
    // string, as the first Replace rewrites the buffer they would be read from.
    at = Find(find, at + replacementLength);
  }
  return done;
}
