// Text helpers of the XML layer: plain-ASCII shortcuts of the code-page
// conversion, white space, line ends of written files, and the strict
// number reader that stands for the C run time's "%lu" and "%I64u".
#pragma once

#include <cstdint>
#include <string>

#include <xercesc/util/XercesDefs.hpp>

namespace VornToolbox::XmlText {

// Plain ASCII text converts to itself in the code pages whose lower half is
// ASCII; these return false (out untouched) when the shortcut does not apply.
bool AsciiToNarrow(const XMLCh* text, uint32_t codePage, std::string& out);
bool AsciiToWide(const char* text, uint32_t codePage, std::u16string& out);

// A Xerces message as 8-bit text for the logs (1252; never fails).
std::string PlainText(const XMLCh* text);

inline bool IsWhiteSpace(XMLCh c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r'; }
bool IsWhiteSpace(const XMLCh* text, size_t length);
// The length of the text without its last line break and the spaces and tabs
// after it, when they end it (what the serializer adds before a child).
size_t LengthWithoutLineBreakTail(const XMLCh* text, size_t length);
// The XML Schema collapse: tab, CR and LF become spaces, runs of spaces one,
// leading and trailing spaces go.
void CollapseWhiteSpace(std::u16string& text);
// AsciiToNarrow of the collapsed text, without a copy of it.
bool CollapsedAsciiToNarrow(const XMLCh* text, uint32_t codePage, std::string& out);

// UTF-16 output of the serializer (with its byte-order mark) with every line
// end as CR LF: a lone LF or CR becomes CR LF.
std::string WithCrLfLineEnds(const uint8_t* bytes, size_t length);

enum class NumberResult { Ok, Empty, NotANumber, OutOfRange };
// Leading white space skipped, an optional '+', decimal digits (at least
// one), trailing text ignored; values above max are out of range.
NumberResult ParseUnsigned(const XMLCh* text, uint64_t max, uint64_t& value);

// A UTF-16 form of an 8-bit name, without allocation for short ASCII names.
class WideName {
 public:
  WideName(const char* name, uint32_t codePage);
  const XMLCh* c_str() const { return ptr_; }
  operator const XMLCh*() const { return ptr_; }

 private:
  XMLCh inline_[64];
  std::u16string heap_;
  const XMLCh* ptr_;
};

}  // namespace VornToolbox::XmlText
