/*
 * Converts between UTF-16 and 8-bit text, normalises white space and line ends, and parses
 * unsigned numbers. The conversion shortcuts first scan for a non-ASCII character and only then
 * ask AsciiCompatible about the code page, so they decline before touching the output. That answer
 * comes from a fixed list or from a trial conversion, whose results are shared by the threads
 * under a lock. WideName uses the same test to choose between its own buffer and a real
 * conversion.
 */
#include "toolbox/XmlText.h"

#include <mutex>
#include <unordered_map>

#include "platform/CodePage.h"
#include "toolbox/XmlFile.h"

namespace VornToolbox::XmlText {

namespace {

// Whether the code page converts every ASCII character to itself both ways,
// tried once per code page (the double-byte ones do).
bool ConvertsAsciiToItself(uint32_t cp) {
  // Keeps a repeated question for the same code page off the lock. The initial pair answers false
  // for 0, which AsciiCompatible rules out before calling.
  thread_local uint32_t lastCodePage = 0;
  thread_local bool lastResult = false;
  if (lastCodePage == cp) return lastResult;
  static std::mutex lock;
  static std::unordered_map<uint32_t, bool> known;
  bool result = false;
  {
    std::lock_guard<std::mutex> guard(lock);
    auto it = known.find(cp);
    if (it != known.end()) {
      result = it->second;
    } else {
      std::string bytes;
      std::u16string wide;
      // Starts at 1, so the zero character is not part of the trial.
      for (int c = 1; c < 0x80; ++c) {
        bytes += static_cast<char>(c);
        wide += static_cast<char16_t>(c);
      }
      bool usedDefault = false;
      // Both directions must match, and a character replaced by the default one counts as a
      // failure. The lock is held throughout, so two threads cannot try the same page at once.
      result = Win::IsValidCodePage(cp) && Win::ToUtf16(bytes, cp) == wide &&
               Win::FromUtf16(wide, cp, &usedDefault) == bytes && !usedDefault;
      known.emplace(cp, result);
    }
  }
  lastCodePage = cp;
  lastResult = result;
  return result;
}

bool AsciiCompatible(uint32_t codePage) {
  uint32_t cp = Win::ResolveCodePage(codePage);
  if (cp == 1252 || cp == Win::CP_UTF8 || (cp >= 1250 && cp <= 1258) || cp == 28591 || cp == 20127) return true;
  return cp != 0 && ConvertsAsciiToItself(cp);
}

}  // namespace

bool AsciiToNarrow(const XMLCh* text, uint32_t codePage, std::string& out) {
  const XMLCh* p = text;
  while (*p && *p < 0x80) ++p;
  if (*p || !AsciiCompatible(codePage)) return false;
  out.resize(static_cast<size_t>(p - text));
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<char>(text[i]);
  return true;
}

bool AsciiToWide(const char* text, uint32_t codePage, std::u16string& out) {
  const char* p = text;
  while (*p && static_cast<unsigned char>(*p) < 0x80) ++p;
  if (*p || !AsciiCompatible(codePage)) return false;
  out.resize(static_cast<size_t>(p - text));
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<char16_t>(text[i]);
  return true;
}

std::string PlainText(const XMLCh* text) {
  if (!text) return std::string();
  return Win::FromUtf16(std::u16string_view(text), 1252);
}

bool IsWhiteSpace(const XMLCh* text, size_t length) {
  for (size_t i = 0; i < length; ++i)
    if (!IsWhiteSpace(text[i])) return false;
  return true;
}

size_t LengthWithoutLineBreakTail(const XMLCh* text, size_t length) {
  // Example: "a\r\n" plus two spaces has length 5; the blanks go (3), then LF (2), then CR (1).
  // Without a line feed before the blanks, the full length is returned and the blanks stay.
  size_t keep = length;
  while (keep > 0 && (text[keep - 1] == u' ' || text[keep - 1] == u'\t')) --keep;
  if (keep == 0 || text[keep - 1] != u'\n') return length;
  --keep;
  if (keep > 0 && text[keep - 1] == u'\r') --keep;
  return keep;
}

// Works in place: a space is written only after at least one white-space character was read, so w
// never overtakes the reading position.
void CollapseWhiteSpace(std::u16string& text) {
  size_t w = 0;
  bool space = false;
  for (char16_t c : text) {
    if (IsWhiteSpace(c)) {
      // Remembers the gap instead of writing it, so a trailing run vanishes; with w still 0 a
      // leading run does too.
      space = w > 0;
      continue;
    }
    if (space) text[w++] = u' ';
    space = false;
    text[w++] = c;
  }
  text.resize(w);
}

bool CollapsedAsciiToNarrow(const XMLCh* text, uint32_t codePage, std::string& out) {
  const XMLCh* p = text;
  while (*p && *p < 0x80) ++p;
  if (*p || !AsciiCompatible(codePage)) return false;
  out.clear();
  out.reserve(static_cast<size_t>(p - text));
  bool space = false;
  for (p = text; *p; ++p) {
    if (IsWhiteSpace(*p)) {
      space = !out.empty();
      continue;
    }
    if (space) out += ' ';
    space = false;
    out += static_cast<char>(*p);
  }
  return true;
}

std::string WithCrLfLineEnds(const uint8_t* bytes, size_t length) {
  bool bigEndian = length >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF;
  auto unit = [&](size_t i) -> char16_t {
    return bigEndian ? static_cast<char16_t>(bytes[i] << 8 | bytes[i + 1])
                     : static_cast<char16_t>(bytes[i] | bytes[i + 1] << 8);
  };
  const char* cr = bigEndian ? "\0\r" : "\r\0";
  const char* lf = bigEndian ? "\0\n" : "\n\0";
  std::string out;
  out.reserve(length + length / 16);
  // Rounds down to whole 16-bit units; an odd last byte is not copied.
  size_t n = length & ~static_cast<size_t>(1);
  for (size_t i = 0; i < n; i += 2) {
    char16_t c = unit(i);
    if (c == u'\n') {
      out.append(cr, 2);
      out.append(lf, 2);
    } else if (c == u'\r') {
      out.append(cr, 2);
      out.append(lf, 2);
      // Takes the LF of a CR LF pair along with its CR, otherwise the pair would come out as two
      // line ends.
      if (i + 2 < n && unit(i + 2) == u'\n') i += 2;
    } else {
      out.append(reinterpret_cast<const char*>(bytes + i), 2);
    }
  }
  return out;
}

NumberResult ParseUnsigned(const XMLCh* text, uint64_t max, uint64_t& value) {
  const XMLCh* p = text ? text : u"";
  while (*p == u' ' || (*p >= u'\t' && *p <= u'\r')) ++p;
  if (!*p) return NumberResult::Empty;
  if (*p == u'+') ++p;
  if (*p < u'0' || *p > u'9') return NumberResult::NotANumber;
  uint64_t v = 0;
  for (; *p >= u'0' && *p <= u'9'; ++p) {
    uint64_t digit = static_cast<uint64_t>(*p - u'0');
    // Tests before multiplying, so v cannot wrap. With max 255 and v 25, digit 5 gives a limit of
    // 25 and passes, digit 6 gives 24 and is out of range.
    if (v > (max - digit) / 10) return NumberResult::OutOfRange;
    v = v * 10 + digit;
  }
  value = v;
  return NumberResult::Ok;
}

WideName::WideName(const char* name, uint32_t codePage) {
  if (!name) name = "";
  size_t i = 0;
  // Stops at 63 characters to leave room for the terminator; a longer name or a non-ASCII
  // character leaves name[i] nonzero and leads to the heap.
  for (; name[i] && i < 63 && static_cast<unsigned char>(name[i]) < 0x80; ++i) inline_[i] = static_cast<XMLCh>(name[i]);
  if (!name[i] && AsciiCompatible(codePage)) {
    inline_[i] = 0;
    ptr_ = inline_;
    return;
  }
  TranscodeToWide(name, heap_, codePage);
  ptr_ = heap_.c_str();
}

}  // namespace VornToolbox::XmlText
