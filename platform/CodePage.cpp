/*
 * Converts text between Windows code pages, UTF-8 and UTF-16, and folds case for comparisons. The
 * conversion calls resolve the page number and hand the text to DecodeText or EncodeText, which
 * take one of three routes: direct coding for UTF-8, a table lookup for single-byte pages, iconv
 * for the double-byte ones. Tables are built under a lock and shared by the process, while iconv
 * descriptors belong to one thread because they carry conversion state. Folding works on decoded
 * UTF-16 units, and the shortcuts in CompareNoCase must order texts exactly as FoldCase does.
 */
#include "platform/CodePage.h"

#include <iconv.h>
#include <locale.h>
#include <wctype.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/Utf8.h"
#include "platform/WinError.h"

namespace Win {

namespace {

// A null result is what makes a code page unsupported: IsValidCodePage and the table loader both
// test for it. UTF-8 is not listed, so callers handle CP_UTF8 before they come here.
const char* IconvName(UINT cp) {
  switch (cp) {
    case 437: return "CP437";
    case 850: return "CP850";
    case 874: return "CP874";
    case 932: return "CP932";
    case 936: return "CP936";
    case 949: return "CP949";
    case 950: return "CP950";
    case 1250: return "CP1250";
    case 1251: return "CP1251";
    case 1252: return "CP1252";
    case 1253: return "CP1253";
    case 1254: return "CP1254";
    case 1255: return "CP1255";
    case 1256: return "CP1256";
    case 1257: return "CP1257";
    case 1258: return "CP1258";
    case 28591: return "ISO-8859-1";
    case 20127: return "ASCII";
    default: return nullptr;
  }
}

// A page added here also needs its lead bytes in LeadByte and a name in IconvName, since
// IconvCache::Get passes that name on without testing it.
bool IsDoubleByte(UINT cp) { return cp == 932 || cp == 936 || cp == 949 || cp == 950; }

// A single-byte code page as two tables. Bytes the code page leaves undefined
// map to the code point of the same value, as Windows does for 1252's holes.
struct SingleByteTable {
  std::array<char16_t, 256> toWide{};
  // The upper-cased form of toWide, kept so that CompareNoCase can compare bytes without decoding
  // the texts.
  std::array<char16_t, 256> folded{};
  std::unordered_map<char16_t, unsigned char> toByte;
};

// Declared ahead because the table loader folds with it, while the definition stands in the second
// unnamed namespace below.
char16_t FoldCharOf(char16_t c);

const SingleByteTable* LoadSingleByteTable(UINT cp);

// Tables live as long as the process: each thread keeps the last one it used.
const SingleByteTable* GetSingleByteTable(UINT cp) {
  thread_local UINT lastCodePage = 0;
  thread_local const SingleByteTable* last = nullptr;
  // Repeated use of one page skips the lock. A failed load is not remembered, so an unsupported
  // page takes the lock on each call.
  if (last && lastCodePage == cp) return last;
  const SingleByteTable* t = LoadSingleByteTable(cp);
  if (t) {
    lastCodePage = cp;
    last = t;
  }
  return t;
}

// Returns null when the page has no iconv name or iconv cannot open it. The map holds the tables
// by pointer, so an address handed out stays valid when the map grows.
const SingleByteTable* LoadSingleByteTable(UINT cp) {
  static std::mutex lock;
  static std::unordered_map<UINT, std::unique_ptr<SingleByteTable>> tables;
  // Held while a table is built, so two threads asking for the same new page do not both build it.
  std::lock_guard<std::mutex> g(lock);
  auto it = tables.find(cp);
  if (it != tables.end()) return it->second.get();
  const char* name = IconvName(cp);
  if (!name) return nullptr;
  iconv_t cd = iconv_open("UTF-16LE", name);
  if (cd == reinterpret_cast<iconv_t>(-1)) return nullptr;
  auto t = std::make_unique<SingleByteTable>();
  for (int b = 0; b < 256; ++b) {
    char in = static_cast<char>(b);
    unsigned char out[8];
    char* ip = &in;
    char* op = reinterpret_cast<char*>(out);
    size_t il = 1, ol = sizeof out;
    // Back to the initial state, so that the result for one byte does not depend on the byte
    // before it.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    // The byte's own value stands unless exactly one UTF-16 unit (two bytes) comes out. In 1252,
    // byte 0x80 yields AC 20 and becomes 0x20AC; the undefined 0x81 fails and stays 0x0081.
    char16_t w = static_cast<char16_t>(b);
    if (iconv(cd, &ip, &il, &op, &ol) != static_cast<size_t>(-1) && ol == sizeof out - 2)
      w = static_cast<char16_t>(out[0] | (out[1] << 8));
    t->toWide[b] = w;
  }
  iconv_close(cd);
  for (int b = 0; b < 256; ++b) t->folded[b] = FoldCharOf(t->toWide[b]);
  // Runs downward so that the lowest byte wins when several map to one unit: if 0x41 and 0x90 gave
  // the same unit, 0x90 would be stored first and then overwritten by 0x41.
  for (int b = 255; b >= 0; --b) t->toByte[t->toWide[b]] = static_cast<unsigned char>(b);
  auto* result = t.get();
  tables.emplace(cp, std::move(t));
  return result;
}

// A conversion descriptor per thread and direction.
struct IconvCache {
  std::unordered_map<uint64_t, iconv_t> descriptors;
  // Runs at thread exit, as the one instance is thread_local.
  ~IconvCache() {
    for (auto& [k, cd] : descriptors) iconv_close(cd);
  }
  // Called for double-byte pages only. The key keeps the two directions apart: 932 to UTF-16 is
  // 1865, 932 from UTF-16 is 1864.
  iconv_t Get(UINT cp, bool toWide) {
    uint64_t key = (static_cast<uint64_t>(cp) << 1) | (toWide ? 1 : 0);
    auto it = descriptors.find(key);
    if (it != descriptors.end()) {
      // The last conversion may have stopped in the middle of a text; the reset drops whatever
      // state it left.
      iconv(it->second, nullptr, nullptr, nullptr, nullptr);
      return it->second;
    }
    const char* name = IconvName(cp);
    iconv_t cd = toWide ? iconv_open("UTF-16LE", name) : iconv_open(name, "UTF-16LE");
    // Failure is not cached, so the next call tries to open the descriptor again.
    if (cd == reinterpret_cast<iconv_t>(-1)) return cd;
    descriptors.emplace(key, cd);
    return cd;
  }
};
thread_local IconvCache iconvCache;

// Expects a resolved page: CP_ACP itself would give false. In 932 the gap from 0xA0 to 0xDF holds
// single-byte characters, so those bytes do not start a pair.
bool LeadByte(UINT cp, unsigned char b) {
  switch (cp) {
    case 932: return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
    case 936:
    case 949:
    case 950: return b >= 0x81 && b <= 0xFE;
    default: return false;
  }
}

// Appends to out and only ever sets invalid, so the caller clears both first.
void EncodeUtf8(const char16_t* s, size_t n, std::string& out, bool& invalid) {
  for (size_t i = 0; i < n; ++i) {
    uint32_t cp = s[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < n && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      // Joins a surrogate pair: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600, written below
      // as F0 9F 98 80.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      // A surrogate without its partner has no UTF-8 form and becomes U+FFFD, the bytes EF BF BD.
      cp = 0xFFFD;
      invalid = true;
    }
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
}

// Text of a code page to UTF-16; false for an unknown code page.
bool DecodeText(UINT cp, const char* src, size_t n, std::u16string& out, bool& invalid) {
  out.clear();
  invalid = false;
  const auto* s = reinterpret_cast<const unsigned char*>(src);
  if (cp == CP_UTF8) {
    DecodeUtf8(s, n, out, invalid);
    return true;
  }
  // UTF-8 has to be handled before this test: it is not double-byte and would be looked up as a
  // table that does not exist.
  if (!IsDoubleByte(cp)) {
    const SingleByteTable* t = GetSingleByteTable(cp);
    if (!t) return false;
    out.resize(n);
    // One unit for each byte, and invalid stays false: undefined bytes have a mapping too, so
    // MB_ERR_INVALID_CHARS refuses nothing on a single-byte page.
    for (size_t i = 0; i < n; ++i) out[i] = t->toWide[s[i]];
    return true;
  }
  iconv_t cd = iconvCache.Get(cp, true);
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  // Must hold the output of the whole remaining text, because the loop takes every iconv failure
  // for a bad character, a full buffer included.
  std::vector<char> buf(n * 4 + 8);
  size_t i = 0;
  while (i < n) {
    char* ip = const_cast<char*>(src + i);
    size_t il = n - i;
    char* op = buf.data();
    size_t ol = buf.size();
    size_t r = iconv(cd, &ip, &il, &op, &ol);
    size_t produced = (buf.size() - ol) / 2;
    for (size_t k = 0; k < produced; ++k)
      out += static_cast<char16_t>(static_cast<unsigned char>(buf[2 * k]) |
                                   (static_cast<unsigned char>(buf[2 * k + 1]) << 8));
    // iconv lowers il by what it consumed, so i now stands on the first byte that did not convert;
    // the output before it is already kept.
    i = n - il;
    if (r != static_cast<size_t>(-1)) break;
    // A byte (or pair) that does not convert becomes '?'.
    invalid = true;
    out += u'?';
    // A lead byte is skipped together with the byte after it. If 932 text fails at 0x81 0x20, both
    // go and one '?' stands for them; a lone 0x81 at the end counts as one byte.
    i += (LeadByte(cp, s[i]) && i + 1 < n) ? 2 : 1;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  return true;
}

// Returns false only when the page has no converter. Characters the page lacks are reported
// through usedDefault; invalid is set only on the UTF-8 route.
bool EncodeText(UINT cp, const char16_t* src, size_t n, std::string& out, const char* defaultChar, bool& usedDefault,
                bool& invalid) {
  out.clear();
  usedDefault = false;
  invalid = false;
  const char* dflt = defaultChar ? defaultChar : "?";
  if (cp == CP_UTF8) {
    EncodeUtf8(src, n, out, invalid);
    return true;
  }
  if (!IsDoubleByte(cp)) {
    const SingleByteTable* t = GetSingleByteTable(cp);
    if (!t) return false;
    out.reserve(n);
    for (size_t i = 0; i < n; ++i) {
      auto it = t->toByte.find(src[i]);
      if (it != t->toByte.end()) {
        out += static_cast<char>(it->second);
      } else {
        out += dflt;
        usedDefault = true;
        // A surrogate pair is one character, so it gets one default: D83D DE00 becomes a single
        // "?" in 1252.
        if (src[i] >= 0xD800 && src[i] <= 0xDBFF && i + 1 < n && src[i + 1] >= 0xDC00 && src[i + 1] <= 0xDFFF) ++i;
      }
    }
    return true;
  }
  iconv_t cd = iconvCache.Get(cp, false);
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  std::vector<char> buf(n * 4 + 8);
  const char* bytes = reinterpret_cast<const char*>(src);
  // Offsets count bytes here, not units: offset 6 is src[3], and a step of 2 passes one unit.
  size_t total = n * 2, i = 0;
  while (i < total) {
    char* ip = const_cast<char*>(bytes + i);
    size_t il = total - i;
    char* op = buf.data();
    size_t ol = buf.size();
    size_t r = iconv(cd, &ip, &il, &op, &ol);
    // Appended before the failure is looked at, so that the default character lands where the
    // failing one stood.
    out.append(buf.data(), buf.size() - ol);
    i = total - il;
    if (r != static_cast<size_t>(-1)) break;
    out += dflt;
    usedDefault = true;
    char16_t u = src[i / 2];
    i += (u >= 0xD800 && u <= 0xDBFF && i + 2 < total) ? 4 : 2;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  return true;
}

// A fixed locale keeps folding independent of the process's own setting. It may be null when the
// system lacks C.UTF-8; FoldCharOf then folds ASCII only.
locale_t Utf8Locale() {
  static locale_t loc = [] {
    locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    return l;
  }();
  return loc;
}

}  // namespace

// The variable is read once, so later changes to it have no effect. The number must be a supported
// page with nothing after it: "932x" gives 1252, and so does "0", which is why the result never
// needs resolving again.
UINT GetACP() {
  static UINT acp = [] {
    const char* v = std::getenv("KVX_ANSI_CODEPAGE");
    if (v && *v) {
      char* end = nullptr;
      unsigned long n = std::strtoul(v, &end, 10);
      if (end && !*end && IsValidCodePage(static_cast<UINT>(n))) return static_cast<UINT>(n);
    }
    return static_cast<UINT>(1252);
  }();
  return acp;
}

UINT ResolveCodePage(UINT codePage) {
  if (codePage == CP_ACP || codePage == CP_THREAD_ACP) return GetACP();
  // The OEM page is fixed and does not follow the ANSI page.
  if (codePage == CP_OEMCP) return 437;
  return codePage;
}

// Takes a resolved number; CP_ACP gives false. Only the list is consulted and iconv is not opened,
// so a conversion can still fail for a page that passes here.
bool IsValidCodePage(UINT codePage) { return codePage == CP_UTF8 || IconvName(codePage) != nullptr; }

// The text is converted whole into a temporary first, so a size query costs as much as a
// conversion, and dst stays untouched when the result does not fit.
int MultiByteToWideChar(UINT codePage, DWORD flags, const char* src, int srcLength, WCHAR* dst, int dstSize) {
  UINT cp = ResolveCodePage(codePage);
  if (!src || srcLength == 0 || dstSize < 0 || (dstSize > 0 && !dst) || !IsValidCodePage(cp)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // The terminator counts as text here: "abc" with length -1 gives 4 units.
  size_t n = srcLength < 0 ? std::strlen(src) + 1 : static_cast<size_t>(srcLength);
  std::u16string out;
  bool invalid = false;
  if (!DecodeText(cp, src, n, out, invalid)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // Tested before the size query, so asking for the size of invalid text with this flag fails as
  // well.
  if (invalid && (flags & MB_ERR_INVALID_CHARS)) {
    SetLastError(ERROR_NO_UNICODE_TRANSLATION);
    return 0;
  }
  if (dstSize == 0) return static_cast<int>(out.size());
  if (out.size() > static_cast<size_t>(dstSize)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(dst, out.data(), out.size() * sizeof(WCHAR));
  return static_cast<int>(out.size());
}

// The flags are ignored. UTF-8 can encode every character, so asking for a default character or
// its report is a parameter error there, as on Windows.
int WideCharToMultiByte(UINT codePage, DWORD, const WCHAR* src, int srcLength, char* dst, int dstSize,
                        const char* defaultChar, BOOL* usedDefault) {
  UINT cp = ResolveCodePage(codePage);
  if (!src || srcLength == 0 || dstSize < 0 || (dstSize > 0 && !dst) || !IsValidCodePage(cp) ||
      (cp == CP_UTF8 && (defaultChar || usedDefault))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  size_t n = 0;
  if (srcLength < 0) {
    while (src[n]) ++n;
    ++n;
  } else {
    n = static_cast<size_t>(srcLength);
  }
  std::string out;
  bool used = false, invalid = false;
  if (!EncodeText(cp, src, n, out, defaultChar, used, invalid)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // Set before the size checks, so a size query or a too small buffer still reports it.
  if (usedDefault) *usedDefault = used ? TRUE : FALSE;
  if (dstSize == 0) return static_cast<int>(out.size());
  if (out.size() > static_cast<size_t>(dstSize)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(dst, out.data(), out.size());
  return static_cast<int>(out.size());
}

// A page that cannot be converted is read as 1252, so the caller gets text instead of an error.
std::u16string ToUtf16(std::string_view text, UINT codePage) {
  std::u16string out;
  bool invalid;
  if (!DecodeText(ResolveCodePage(codePage), text.data(), text.size(), out, invalid))
    DecodeText(1252, text.data(), text.size(), out, invalid);
  return out;
}

std::string FromUtf16(std::u16string_view text, UINT codePage, bool* usedDefault) {
  std::string out;
  bool used = false, invalid = false;
  // The second attempt starts by resetting the text and the flag, so *usedDefault describes the
  // 1252 result when that one is used.
  if (!EncodeText(ResolveCodePage(codePage), text.data(), text.size(), out, nullptr, used, invalid))
    EncodeText(1252, text.data(), text.size(), out, nullptr, used, invalid);
  if (usedDefault) *usedDefault = used;
  return out;
}

// With a UTF-8 page the bytes are returned as they are, without a check that they are well formed.
std::string ToUtf8(std::string_view text, UINT codePage) {
  if (ResolveCodePage(codePage) == CP_UTF8) return std::string(text);
  return Utf16ToUtf8(ToUtf16(text, codePage));
}

std::string FromUtf8(std::string_view utf8, UINT codePage, bool* usedDefault) {
  if (ResolveCodePage(codePage) == CP_UTF8) {
    if (usedDefault) *usedDefault = false;
    return std::string(utf8);
  }
  return FromUtf16(Utf8ToUtf16(utf8), codePage, usedDefault);
}

std::u16string Utf8ToUtf16(std::string_view utf8) {
  std::u16string out;
  bool invalid = false;
  DecodeUtf8(reinterpret_cast<const unsigned char*>(utf8.data()), utf8.size(), out, invalid);
  return out;
}

std::string Utf16ToUtf8(std::u16string_view text) {
  std::string out;
  bool invalid = false;
  EncodeUtf8(text.data(), text.size(), out, invalid);
  return out;
}

// The low 10 bits are the language, the rest the sublanguage: 0x0411 (1041) is language 0x11 with
// sublanguage 1 and gives 932.
UINT GetCodePageForLocale(LANGID language) {
  WORD primary = language & 0x3FF;
  WORD sub = language >> 10;
  switch (primary) {
    case 0x03:
    case 0x06:
    case 0x07:
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0F:
    case 0x10:
    case 0x13:
    case 0x14:
    case 0x16:
    case 0x1D:
    case 0x21:
    case 0x2D:
    case 0x36:
    case 0x38:
    case 0x3E:
    case 0x41:
    case 0x56: return 1252;
    case 0x05:
    case 0x0E:
    case 0x15:
    case 0x18:
    case 0x1B:
    case 0x1C:
    case 0x24: return 1250;
    case 0x1A:  // Croatian and Serbian (Latin) use 1250, Serbian Cyrillic 1251
      // 0x0C1A has sublanguage 3 and gives 1251; 0x041A has 1 and gives 1250.
      return (sub == 3 || sub == 7) ? 1251 : 1250;
    case 0x02:
    case 0x19:
    case 0x22:
    case 0x23:
    case 0x2F:
    case 0x3F:
    case 0x40:
    case 0x44: return 1251;
    case 0x08: return 1253;
    case 0x1F:
    case 0x2C:
    case 0x43: return 1254;
    case 0x0D: return 1255;
    case 0x01:
    case 0x20:
    case 0x29: return 1256;
    case 0x25:
    case 0x26:
    case 0x27: return 1257;
    case 0x2A: return 1258;
    case 0x1E: return 874;
    case 0x11: return 932;
    case 0x12: return 949;
    // Traditional Chinese sublanguages use 950: 0x0404 has sublanguage 1. 0x0804 has 2 and gives
    // 936, as does the bare language 0x04.
    case 0x04: return (sub == 1 || sub == 3 || sub == 5) ? 950 : 936;
    default: return 0;
  }
}

LANGID GetThreadLocale() {
  const UINT acp = GetACP();
  const LANGID english = 0x0409;
  // English is tried first because lower language numbers, such as 0x03, share 1252 and would win
  // the search.
  if (GetCodePageForLocale(english) == acp) return english;
  for (LANGID primary = 1; primary < 0x400; ++primary) {
    // Sublanguage 1 is the default one. For 1251, language 1 gives 1256 and language 2 matches, so
    // the result is 0x0402.
    const LANGID language = static_cast<LANGID>((1 << 10) | primary);
    if (GetCodePageForLocale(language) == acp) return language;
  }
  return english;
}

bool IsDBCSLeadByteEx(UINT codePage, BYTE byte) { return LeadByte(ResolveCodePage(codePage), byte); }

const char* CharNextExA(UINT codePage, const char* current) {
  if (!current || !*current) return current;
  // A lead byte right before the terminator moves one byte only, or the terminator would be
  // stepped over.
  if (IsDBCSLeadByteEx(codePage, static_cast<BYTE>(*current)) && current[1]) return current + 2;
  return current + 1;
}

char16_t FoldChar(char16_t c) { return FoldCharOf(c); }

bool IsAscii(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

namespace {

// Maps one unit to one unit, so folding never changes a text's length. ASCII needs no locale;
// surrogate halves, and characters whose upper case lies above 0xFFFF, stay as they are.
char16_t FoldCharOf(char16_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') ? static_cast<char16_t>(c - 32) : c;
  if (c >= 0xD800 && c <= 0xDFFF) return c;
  locale_t loc = Utf8Locale();
  if (!loc) return c;
  wint_t u = towupper_l(static_cast<wint_t>(c), loc);
  return u <= 0xFFFF ? static_cast<char16_t>(u) : c;
}

// Folded units compared in order, as std::u16string::compare orders them.
template <class Fold>
int CompareFolded(std::string_view a, std::string_view b, Fold fold) {
  // Only the common length is compared; after that the shorter text comes first, so "ab" sorts
  // before "abc".
  const size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    const char16_t x = fold(static_cast<unsigned char>(a[i])), y = fold(static_cast<unsigned char>(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

}  // namespace

std::u16string FoldCase(std::string_view text, UINT codePage) {
  std::u16string w;
  FoldCaseInto(text, codePage, w);
  return w;
}

// Falls back to 1252 as ToUtf16 does; the two must agree on how an unsupported page is read.
void FoldCaseInto(std::string_view text, UINT codePage, std::u16string& out) {
  bool invalid;
  if (!DecodeText(ResolveCodePage(codePage), text.data(), text.size(), out, invalid))
    DecodeText(1252, text.data(), text.size(), out, invalid);
  for (auto& c : out) c = FoldChar(c);
}

int CompareNoCase(std::string_view a, std::string_view b, UINT codePage) {
  // Single-byte code pages and plain ASCII UTF-8 convert unit for unit.
  const UINT cp = ResolveCodePage(codePage);
  if (cp == CP_UTF8) {
    if (IsAscii(a) && IsAscii(b))
      return CompareFolded(a, b, [](unsigned char c) { return FoldCharOf(static_cast<char16_t>(c)); });
  } else if (!IsDoubleByte(cp)) {
    // Without a table the code falls through to FoldCase, which then reads both texts as 1252.
    if (const SingleByteTable* t = GetSingleByteTable(cp))
      return CompareFolded(a, b, [t](unsigned char c) { return t->folded[c]; });
  }
  std::u16string fa = FoldCase(a, codePage), fb = FoldCase(b, codePage);
  return fa.compare(fb) < 0 ? -1 : (fa == fb ? 0 : 1);
}

}  // namespace Win
