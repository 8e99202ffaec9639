/*
 * Implements the string operations over one held std::string, whose bytes are in the ANSI code
 * page. Null text arguments are read as empty through Safe. Operations that must not split
 * double-byte characters step through the text with CharNextExA, and case mapping uses tables
 * built once per code page. Substring operations leave the text alone and return new strings from
 * ResultFactory, while formatting and resource loading build their result apart before replacing
 * the held text.
 */
#include "sysinfo/StlIString.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "platform/CodePage.h"
#include "platform/Modules.h"
#include "platform/WinError.h"
#include "toolbox/DynamicLibrary.h"
#include "toolbox/Strings.h"

void IString::Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  FormatV(format, args);
  va_end(args);
}

bool IString::FormatMessage(const char* format, ...) {
  va_list args;
  va_start(args, format);
  // Passes the address of the argument list, since FormatMessageV takes a pointer to it, unlike
  // FormatV.
  bool ok = FormatMessageV(format, &args);
  va_end(args);
  return ok;
}

namespace StringInterface {

namespace {

const char* Safe(const char* text) { return text ? text : ""; }

int Sign(int n) { return n < 0 ? -1 : n > 0 ? 1 : 0; }

// Upper and lower case of the single-byte characters of a code page.
struct CaseTables {
  std::array<unsigned char, 256> upper, lower;
};

// Both tables start as the identity, so a byte without a usable case partner maps to itself. A
// byte is converted to UTF-16, folded and converted back; the folded form counts as its upper
// case. Where 'a' (97) folds to 'A' (65), upper[97] becomes 65 and lower[65] becomes 97.
CaseTables BuildCaseTables(Win::UINT codePage) {
  CaseTables t;
  for (int b = 0; b < 256; ++b) t.upper[b] = t.lower[b] = static_cast<unsigned char>(b);
  for (int b = 1; b < 256; ++b) {
    // A lead byte is only half a character and has no case of its own.
    if (Win::IsDBCSLeadByteEx(codePage, static_cast<Win::BYTE>(b))) continue;
    const char c = static_cast<char>(b);
    std::u16string wide = Win::ToUtf16(std::string_view(&c, 1), codePage);
    if (wide.size() != 1) continue;
    const char16_t up = Win::FoldChar(wide[0]);
    if (up == wide[0]) continue;
    bool usedDefault = false;
    std::string back = Win::FromUtf16(std::u16string(1, up), codePage, &usedDefault);
    // The folded character may not exist in this code page, or may need two bytes; neither fits a
    // table of single bytes.
    if (usedDefault || back.size() != 1) continue;
    const auto u = static_cast<unsigned char>(back[0]);
    t.upper[b] = u;
    // Several bytes can fold to the same upper case; the lowest of them becomes its lower case,
    // because later ones find the slot taken.
    if (t.lower[u] == u) t.lower[u] = static_cast<unsigned char>(b);
  }
  return t;
}

// The reference stays valid after the lock is released: map nodes do not move when others are
// added, and no entry is erased or changed.
const CaseTables& CaseTablesFor(Win::UINT codePage) {
  static std::mutex lock;
  static std::map<Win::UINT, CaseTables> tables;
  std::lock_guard<std::mutex> g(lock);
  auto it = tables.find(codePage);
  if (it == tables.end()) it = tables.emplace(codePage, BuildCaseTables(codePage)).first;
  return it->second;
}

// Applies a byte table to each single-byte character of a multibyte text.
void MapSingleBytes(std::string& text, const std::array<unsigned char, 256>& table) {
  const char* begin = text.c_str();
  for (const char* p = begin; *p;) {
    const char* next = Win::CharNextExA(Win::CP_ACP, p);
    // Only a character one byte long is mapped; a trail byte can have the value of a letter and
    // must stay as it is. One byte replaces one byte, so the length and the pointers hold.
    if (next == p + 1) text[p - begin] = static_cast<char>(table[static_cast<unsigned char>(*p)]);
    p = next;
  }
}

bool IsBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Writes through Std() so that the whole std::string is taken over, including any null characters
// inside it.
IStringPtr Result(const std::string& text) {
  IStringPtr s = ResultFactory().Create();
  s->Std() = text;
  return s;
}

}  // namespace

// Here and in SetAt, an index at or past the length throws std::out_of_range.
char* StdIString::At(size_t index) { return &text_.at(index); }
void StdIString::SetAt(size_t index, char c) { text_.at(index) = c; }

IString& StdIString::Assign(const char* text) {
  text_ = Safe(text);
  return *this;
}

IString& StdIString::AssignWide(const Win::WCHAR* text) {
  text_ = text ? Win::FromUtf16(text, Win::CP_ACP) : std::string();
  return *this;
}

IString& StdIString::AssignChar(char c) {
  text_.assign(1, c);
  return *this;
}

IString& StdIString::AssignString(const IString& other) {
  if (&other != this) text_ = other.CStr();
  return *this;
}

IString& StdIString::Append(const char* text) {
  text_ += Safe(text);
  return *this;
}

IString& StdIString::AppendChar(char c) {
  text_ += c;
  return *this;
}

IString& StdIString::AppendString(const IString& other) {
  // Uses the other string's length, so embedded nulls are kept. The temporary copy also allows a
  // string to be appended to itself.
  text_ += std::string(other.CStr(), other.Length());
  return *this;
}

// Sign reduces the result to -1, 0 or 1, since strcmp promises only its sign.
int StdIString::Compare(const char* text) const { return Sign(std::strcmp(text_.c_str(), Safe(text))); }

int StdIString::CompareNoCase(const char* text) const {
  return Sign(Win::CompareNoCase(text_, Safe(text), Win::CP_ACP));
}

int StdIString::Collate(const char* text) const {
  // UTF-8 byte order is code point order.
  return Sign(Win::ToUtf8(text_, Win::CP_ACP).compare(Win::ToUtf8(Safe(text), Win::CP_ACP)));
}

// The count is cut at the end of the text, but a position past the end throws std::out_of_range:
// on "hello", Mid(3, 10) gives "lo", Mid(5, 1) is empty and Mid(6, 1) throws.
IStringPtr StdIString::Mid(size_t position, size_t count) const { return Result(text_.substr(position, count)); }

IStringPtr StdIString::SpanIncluding(const char* set) const {
  // When every character is in the set the search returns npos, which min turns into the full
  // length. An empty set gives an empty result here, but the whole text in SpanExcluding.
  return Result(text_.substr(0, std::min(text_.find_first_not_of(Safe(set)), text_.size())));
}

IStringPtr StdIString::SpanExcluding(const char* set) const {
  return Result(text_.substr(0, std::min(text_.find_first_of(Safe(set)), text_.size())));
}

// GetACP supplies the actual code page number, which serves as the key of the cached tables.
void StdIString::MakeUpper() { MapSingleBytes(text_, CaseTablesFor(Win::GetACP()).upper); }
void StdIString::MakeLower() { MapSingleBytes(text_, CaseTablesFor(Win::GetACP()).lower); }

// Reverses whole characters, so a double-byte one keeps its lead byte first. The views point into
// the held text, which is why the result is built separately and moved in last.
void StdIString::MakeReverse() {
  std::vector<std::string_view> characters;
  for (const char* p = text_.c_str(); *p;) {
    const char* next = Win::CharNextExA(Win::CP_ACP, p);
    characters.emplace_back(p, static_cast<size_t>(next - p));
    p = next;
  }
  std::string reversed;
  reversed.reserve(text_.size());
  for (auto it = characters.rbegin(); it != characters.rend(); ++it) reversed += *it;
  text_ = std::move(reversed);
}

void StdIString::TrimLeft() {
  size_t n = 0;
  while (n < text_.size() && IsBlank(text_[n])) ++n;
  text_.erase(0, n);
}

void StdIString::TrimRight() {
  size_t n = text_.size();
  while (n > 0 && IsBlank(text_[n - 1])) --n;
  text_.resize(n);
}

size_t StdIString::Replace(const char* search, const char* replacement) {
  const std::string from = Safe(search), to = Safe(replacement);
  // An empty search text would match at every position and the loop would not end.
  if (from.empty()) return 0;
  size_t count = 0;
  // Goes on after the inserted text, so a replacement that contains the search text is not
  // replaced again: "a" to "aa" in "aa" gives "aaaa" and returns 2.
  for (size_t at = text_.find(from); at != std::string::npos; at = text_.find(from, at + to.size())) {
    text_.replace(at, from.size(), to);
    ++count;
  }
  return count;
}

size_t StdIString::Remove(char c) {
  const size_t before = text_.size();
  std::erase(text_, c);
  return before - text_.size();
}

// Returns the new length, as Delete does; in both, a position past the end throws
// std::out_of_range.
size_t StdIString::Insert(size_t position, const char* text) {
  text_.insert(position, Safe(text));
  return text_.size();
}

size_t StdIString::Delete(size_t position, size_t count) {
  text_.erase(position, count);
  return text_.size();
}

// The position is the last place where a match may start, and the search runs towards the front;
// npos means no match.
size_t StdIString::ReverseFind(const char* text, size_t position) const { return text_.rfind(Safe(text), position); }
size_t StdIString::Find(const char* text, size_t position) const { return text_.find(Safe(text), position); }
size_t StdIString::FindOneOf(const char* set, size_t position) const {
  return text_.find_first_of(Safe(set), position);
}

// Formats into a separate buffer, so the arguments may point into the held text. A result of 200
// characters does not fit the first 128 bytes; vsnprintf returns 200, the buffer grows to 201 and
// the second attempt fits. A formatting error empties the text.
void StdIString::FormatV(const char* format, va_list args) {
  const size_t kLimit = size_t{1} << 30;
  std::vector<char> buffer(128);
  for (;;) {
    va_list attempt;
    va_copy(attempt, args);  // each attempt reads the arguments afresh
    const int n = std::vsnprintf(buffer.data(), buffer.size(), Safe(format), attempt);
    va_end(attempt);
    if (n < 0) {
      text_.clear();
      return;
    }
    if (static_cast<size_t>(n) < buffer.size()) {
      text_.assign(buffer.data(), static_cast<size_t>(n));
      return;
    }
    if (static_cast<size_t>(n) >= kLimit) throw std::length_error("IString::FormatV");
    buffer.resize(static_cast<size_t>(n) + 1);
  }
}

bool StdIString::FormatMessageV(const char* format, va_list* args) {
  std::string out;
  if (!Win::FormatMessageToString(Safe(format), out, args)) return false;
  text_ = std::move(out);
  return true;
}

// String resources are stored in blocks of 16 numbered from 1: id 100 is in block 7 (100 / 16 + 1)
// at index 4. An absent or empty string, or an exception, gives false and leaves the held text
// unchanged.
bool StdIString::LoadString(uint32_t id, Win::LANGID language) {
  try {
    Win::HMODULE module = GetResourceModule();
    const Win::LANGID full = VornToolbox::GetFullLanguageId(language);
    Win::HRSRC res = Win::FindResourceExA(module, Win::RT_STRING, (id >> 4) + 1, full);
    Win::HGLOBAL data = res ? Win::LoadResource(module, res) : nullptr;
    const void* bytes = data ? Win::LockResource(data) : nullptr;
    if (!bytes) return false;
    // The parser frees the block itself when it throws.
    auto* block = new VornToolbox::StringBlock;
    VornToolbox::ParseStringBlock(bytes, Win::SizeofResource(module, res), block);
    const Win::WCHAR* s = block->strings[id & 15];
    const bool found = s && *s;
    if (found) text_ = Win::FromUtf16(s, Win::GetCodePageForLocale(full));
    VornToolbox::DeleteStringBlock(block);
    return found;
  } catch (...) {
    return false;
  }
}

// Sets the length at once, cutting a longer text or filling up with nulls. After writing a shorter
// text, call ReleaseBuffer, which cuts at the first null: GetBuffer(260) filled with "abc" has
// length 260 until then, and 3 afterwards.
char* StdIString::GetBuffer(size_t length) {
  text_.resize(length);
  return text_.data();
}

void StdIString::ReleaseBuffer() { text_.resize(std::strlen(text_.c_str())); }

Win::HMODULE StdIString::GetResourceModule() const { return VornToolbox::GetOwnModuleHandle(); }
Win::LANGID StdIString::GetLocale() const { return Win::GetThreadLocale(); }

}  // namespace StringInterface
