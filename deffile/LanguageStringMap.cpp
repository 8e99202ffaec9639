/*
 * Converts language identifiers to and from text and looks up strings by language. The vectors
 * languages and strings run in parallel, and Set extends both together so that one index serves
 * both.
 */
#include "deffile/LanguageStringMap.h"

#include <cctype>

#include "toolbox/Errors.h"
#include "toolbox/Strings.h"

namespace KVX {

using namespace VornToolbox;

LANGID ParseLangId(const char* text) {
  const char* p = text ? text : "";
  while (std::isspace(static_cast<unsigned char>(*p))) ++p;
  // Signs and letters are refused, as is an empty or null text.
  if (!std::isdigit(static_cast<unsigned char>(*p))) {
    ReportError(RuntimeLibraryError, "String '%s' could not be converted to LANGID.", text ? text : "");
    return 0;
  }
  unsigned value = 0;
  // Stops after four digits, so "10334" gives 1033 and the largest value, 9999, fits a 16-bit
  // LANGID.
  for (int i = 0; i < 4 && std::isdigit(static_cast<unsigned char>(p[i])); ++i) value = value * 10 + (p[i] - '0');
  return static_cast<LANGID>(value);
}

void LangIdToString(LANGID language, std::string& out) {
  if (Format(out, "%04d", static_cast<int>(language)) < 0)
    ReportError(RuntimeLibraryError, "Error converting LANGID %d to string", static_cast<int>(language));
}

// Returns 0 when neither language is listed, meaning the first entry. On an empty map that index
// is invalid, which At reports.
int LanguageMap::FindIndex(LANGID wanted, LANGID fallback) const {
  for (size_t i = 0; i < languages.size(); ++i)
    if (languages[i] == wanted) return static_cast<int>(i);
  for (size_t i = 0; i < languages.size(); ++i)
    if (languages[i] == fallback) return static_cast<int>(i);
  return 0;
}

const std::string& LanguageStringMap::At(int index) const {
  // Checks both vectors, since languages is public and can grow without a matching string.
  if (index < 0 || index >= Size() || index >= static_cast<int>(strings.size()))
    ReportError(InternalError, "Language index %d is invalid; LanguageStringMap has %d languages", index, Size());
  return strings[index];
}

std::string& LanguageStringMap::At(int index) {
  return const_cast<std::string&>(static_cast<const LanguageStringMap*>(this)->At(index));
}

void LanguageStringMap::Set(const char* text, LANGID language) {
  const char* t = text ? text : "";
  for (size_t i = 0; i < languages.size(); ++i) {
    if (languages[i] == language) {
      strings[i] = t;
      return;
    }
  }
  AddLanguage(language);
  strings.emplace_back(t);
}

}  // namespace KVX
