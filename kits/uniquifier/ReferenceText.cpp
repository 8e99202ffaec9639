/*
 * Carries renamed keys into free text. Both rewriters copy the text piece by piece and swap just
 * the names that KeyMap has a new key for, so other properties, keywords and unpaired brackets
 * come out unchanged. In Formatted text the candidates are bracketed tokens, in conditions bare
 * names.
 */
#include "kits/uniquifier/ReferenceText.h"

namespace Uniquifier {

namespace {

bool IsNameStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool IsNameChar(char c) { return IsNameStart(c) || (c >= '0' && c <= '9') || c == '.'; }

// The token inside one pair of brackets, rewritten (or as it was).
std::string RewriteToken(const std::string& inner, const KeyMap& keys) {
  if (inner.empty()) return inner;
  const char* table = nullptr;
  std::string name = inner.substr(1);
  switch (inner[0]) {
    case '#':
    case '!': table = "File"; break;
    case '$': table = "Component"; break;
    default: table = "Directory"; name = inner;
  }
  // The prefix is off for the lookup and back on afterwards: with the key K, "#app" becomes
  // "#app.K".
  const std::string* fresh = keys.Find(table, name);
  if (!fresh) return inner;
  return table == std::string("Directory") ? *fresh : inner.substr(0, 1) + *fresh;
}

}  // namespace

std::string RewriteFormatted(const std::string& text, const KeyMap& keys) {
  std::string out;
  size_t open = std::string::npos;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '[') {
      // A second opening bracket turns the earlier one into plain text: in "[a [#f]" the token is
      // "#f".
      if (open != std::string::npos) out += text.substr(open, i - open);
      open = i;
    } else if (c == ']' && open != std::string::npos) {
      out += "[" + RewriteToken(text.substr(open + 1, i - open - 1), keys) + "]";
      open = std::string::npos;
    } else if (open == std::string::npos) {
      out += c;
    }
  }
  if (open != std::string::npos) out += text.substr(open);
  return out;
}

std::string RewriteCondition(const std::string& text, const KeyMap& keys) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    char c = text[i];
    if (c == '"') {
      size_t end = text.find('"', i + 1);
      end = end == std::string::npos ? text.size() : end + 1;
      out += text.substr(i, end - i);
      i = end;
    } else if (IsNameStart(c) || (c >= '0' && c <= '9')) {
      // A digit starts a run too, so "12AB" is taken whole and AB is not looked up as a name.
      size_t end = i;
      while (end < text.size() && IsNameChar(text[end])) ++end;
      std::string name = text.substr(i, end - i);
      char before = i ? text[i - 1] : ' ';
      // The character directly before the name picks the table: "$app=3" becomes "$app.K=3", while
      // a %name is an environment variable and stays.
      const char* table = before == '$' || before == '?'   ? "Component"
                          : before == '&' || before == '!' ? "Feature"
                          : before == '%'                  ? nullptr
                                                           : "Directory";
      const std::string* fresh = IsNameStart(c) && table ? keys.Find(table, name) : nullptr;
      out += fresh ? *fresh : name;
      i = end;
    } else {
      out += c;
      ++i;
    }
  }
  return out;
}

}  // namespace Uniquifier
