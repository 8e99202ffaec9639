// Language identifiers in text form and strings kept per language.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/WinTypes.h"

namespace VornToolbox {
class XmlFileItem;
}

namespace KVX {

using LANGID = Win::LANGID;

// "%04hu" of the text: at most four digits after leading white space. A text
// without a number raises -13.
LANGID ParseLangId(const char* text);
// Four decimal digits ("0009").
void LangIdToString(LANGID language, std::string& out);

// Languages in the order they were added; the values live in a derived class.
class LanguageMap {
 public:
  virtual ~LanguageMap() = default;
  virtual void ReadItem(int index, VornToolbox::XmlFileItem& element, uint32_t codePage) = 0;
  virtual void WriteItem(int index, VornToolbox::XmlFileItem& element, uint32_t codePage) const = 0;

  // The wanted language, else the fallback, else 0.
  int FindIndex(LANGID wanted, LANGID fallback) const;
  void AddLanguage(LANGID language) { languages.push_back(language); }
  int Size() const { return static_cast<int>(languages.size()); }

  // Appends the children `childName` (counts as for XmlFileItem::GetItems).
  void ReadFromXml(VornToolbox::XmlFileItem& parent, const char* childName, const char* languageAttribute, int minimum,
                   int maximum);
  // Only the children whose `typeAttribute` is exactly `typeValue`; the counts
  // apply to all children of the name.
  void ReadFromXml(VornToolbox::XmlFileItem& parent, const char* childName, const char* typeAttribute,
                   const char* typeValue, const char* languageAttribute, int minimum, int maximum);
  // One child per language, replacing a child of the same language.
  void WriteToXml(VornToolbox::XmlFileItem& parent, const char* childName, const char* languageAttribute) const;
  // One child per language, always appended.
  void WriteToXml(VornToolbox::XmlFileItem& parent, const char* childName, const char* typeAttribute,
                  const char* typeValue, const char* languageAttribute) const;

  std::vector<LANGID> languages;

 private:
  void ReadChildren(VornToolbox::XmlFileItem& parent, const char* childName, const char* typeAttribute,
                    const char* typeValue, const char* languageAttribute, int minimum, int maximum);
};

class LanguageStringMap : public LanguageMap {
 public:
  void ReadItem(int index, VornToolbox::XmlFileItem& element, uint32_t codePage) override;
  void WriteItem(int index, VornToolbox::XmlFileItem& element, uint32_t codePage) const override;

  // Index checked (-40).
  std::string& At(int index);
  const std::string& At(int index) const;
  std::string& Get(LANGID wanted, LANGID fallback) { return At(FindIndex(wanted, fallback)); }
  const std::string& Get(LANGID wanted, LANGID fallback) const { return At(FindIndex(wanted, fallback)); }
  // Replaces the string of a listed language, else adds the language.
  void Set(const char* text, LANGID language);

  bool operator==(const LanguageStringMap& other) const {
    return languages == other.languages && strings == other.strings;
  }

  std::vector<std::string> strings;
};

}  // namespace KVX
