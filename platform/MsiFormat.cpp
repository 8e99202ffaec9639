// MsiFormatRecordA without an installation. The work is done on libmsi's
// UTF-8 texts, where '[' ']' '{' '}' never occur inside a multibyte
// character; the result is converted once at the end. Values put in for
// fields are not formatted again.
#include <cstdlib>

#include "platform/MsiInternal.h"

namespace Win {

namespace MsiImpl {

namespace {

class Formatter {
 public:
  explicit Formatter(const Record& rec) : rec_(rec) {}

  // Formats text[from, to). `empty` is set when a bracketed part came out
  // empty, `bracketed` when there was one.
  std::string Range(const std::string& text, size_t from, size_t to, bool& empty, bool& bracketed) {
    std::string out;
    size_t i = from;
    while (i < to) {
      char c = text[i];
      if (c == '[') {
        size_t close = Match(text, i, to, '[', ']');
        if (close == std::string::npos) {
          out.append(text, i, to - i);
          break;
        }
        bracketed = true;
        std::string value = Bracket(text, i + 1, close);
        if (value.empty()) empty = true;
        out += value;
        i = close + 1;
      } else if (c == '{') {
        size_t close = Match(text, i, to, '{', '}');
        if (close == std::string::npos) {
          out.append(text, i, to - i);
          break;
        }
        bool groupEmpty = false, groupBracketed = false;
        std::string inner = Range(text, i + 1, close, groupEmpty, groupBracketed);
        if (!groupBracketed)
          out += "{" + inner + "}";
        else if (!groupEmpty)
          out += inner;
        i = close + 1;
      } else {
        out += c;
        ++i;
      }
    }
    return out;
  }

 private:
  // The position of the bracket that closes the one at `open`, nesting
  // counted; "[\x]" escapes x.
  static size_t Match(const std::string& text, size_t open, size_t to, char o, char c) {
    int depth = 0;
    for (size_t i = open; i < to; ++i) {
      if (text[i] == '[' && i + 3 < to && text[i + 1] == '\\' && text[i + 3] == ']') {
        // "[\x]" is one escaped character, whatever x is.
        if (o == '[' && depth == 0) return i + 3;
        i += 3;
        continue;
      }
      if (text[i] == o)
        ++depth;
      else if (text[i] == c && --depth == 0)
        return i;
    }
    return std::string::npos;
  }

  std::string Bracket(const std::string& text, size_t from, size_t to) {
    if (to - from == 2 && text[from] == '\\') return std::string(1, text[from + 1]);
    if (to - from == 1 && text[from] == '~') return std::string(1, '\0');
    // A nested reference names what the outer one looks up; only a literal
    // number is a field.
    bool empty = false, bracketed = false;
    std::string name = Range(text, from, to, empty, bracketed);
    if (name.empty()) return std::string();
    bool digits = !bracketed;
    for (char ch : name) digits = digits && ch >= '0' && ch <= '9';
    if (digits) {
      unsigned long field = std::strtoul(name.c_str(), nullptr, 10);
      return field > rec_.Count() ? std::string() : rec_.Text(static_cast<UINT>(field));
    }
    if (name[0] == '%') {
      const char* env = std::getenv(name.c_str() + 1);
      return env ? env : "";
    }
    // Properties, file, component and directory references need an
    // installation: without one they are empty.
    return std::string();
  }

  const Record& rec_;
};

}  // namespace

}  // namespace MsiImpl

using namespace MsiImpl;

UINT MsiFormatRecordA(MSIHANDLE install, MSIHANDLE record, char* buffer, DWORD* size) {
  Call call;
  if (install) return ERROR_INVALID_HANDLE;
  auto r = Get<Record>(record);
  if (!r) return ERROR_INVALID_HANDLE;
  if (!size) return ERROR_INVALID_PARAMETER;
  std::string tmpl = r->Text(0);
  if (tmpl.empty()) {
    for (UINT i = 1; i <= r->Count(); ++i) tmpl += std::to_string(i) + ": [" + std::to_string(i) + "] ";
  }
  bool empty = false, bracketed = false;
  std::string text = Formatter(*r).Range(tmpl, 0, tmpl.size(), empty, bracketed);
  return CopyOut(ToAnsi(text), buffer, size);
}

}  // namespace Win
