/*
 * Reads and writes per-language child elements for any LanguageMap. The base class handles the
 * elements, the language attribute and the code page, and the virtual ReadItem and WriteItem move
 * the value itself. A derived class must add exactly one value per ReadItem call, or its values no
 * longer line up with the languages.
 */
#include "deffile/DefFileXml.h"
#include "deffile/LanguageStringMap.h"
#include "toolbox/Errors.h"
#include "toolbox/Strings.h"

namespace KVX {

using namespace VornToolbox;

// Shared by both ReadFromXml forms; a null typeAttribute turns the type filter off. Existing
// entries are kept and new ones are appended.
void LanguageMap::ReadChildren(XmlFileItem& parent, const char* childName, const char* typeAttribute,
                               const char* typeValue, const char* languageAttribute, int minimum, int maximum) {
  std::vector<XmlFileItem> children = xml::Items(parent, childName, minimum, maximum);
  for (size_t i = 0; i < children.size(); ++i) {
    XmlFileItem& child = children[i];
    if (typeAttribute) {
      std::string type;
      if (!xml::HasAttr(child, typeAttribute, type) || type != typeValue) continue;
    }
    const std::string text = xml::Attr(child, languageAttribute);
    const LANGID language = ParseLangId(text.c_str());
    const uint32_t codePage = GetCodePageForLangId(language);
    // The check covers languages that were in the map before this call, so reading a second group
    // into the same map also reports a repeat.
    for (LANGID known : languages)
      if (known == language)
        ReportError(BadInputData, "String list '%s' has duplicate langid: %s", xml::PathOf(child).c_str(),
                    text.c_str());
    // The language goes in first, so that Size() - 1 is the index of the item being read.
    AddLanguage(language);
    ReadItem(Size() - 1, child, codePage);
  }
}

void LanguageMap::ReadFromXml(XmlFileItem& parent, const char* childName, const char* languageAttribute, int minimum,
                              int maximum) {
  ReadChildren(parent, childName, nullptr, nullptr, languageAttribute, minimum, maximum);
}

void LanguageMap::ReadFromXml(XmlFileItem& parent, const char* childName, const char* typeAttribute,
                              const char* typeValue, const char* languageAttribute, int minimum, int maximum) {
  ReadChildren(parent, childName, typeAttribute, typeValue, languageAttribute, minimum, maximum);
}

void LanguageMap::WriteToXml(XmlFileItem& parent, const char* childName, const char* languageAttribute) const {
  for (int i = 0; i < Size(); ++i) {
    std::string text;
    LangIdToString(languages[i], text);
    XmlFileItem child = xml::AddOrReplace(parent, childName, languageAttribute, text);
    WriteItem(i, child, GetCodePageForLangId(languages[i]));
  }
}

void LanguageMap::WriteToXml(XmlFileItem& parent, const char* childName, const char* typeAttribute,
                             const char* typeValue, const char* languageAttribute) const {
  for (int i = 0; i < Size(); ++i) {
    std::string text;
    LangIdToString(languages[i], text);
    // The child is completed and added to the parent before WriteItem fills in its value.
    XmlFileItem child = xml::NewItem(parent);
    child.SetName(childName);
    xml::SetAttr(child, typeAttribute, typeValue);
    xml::SetAttr(child, languageAttribute, text);
    parent.AddItem(child);
    WriteItem(i, child, GetCodePageForLangId(languages[i]));
  }
}

// Ignores the index and appends, which fits because ReadChildren has just appended the matching
// language.
void LanguageStringMap::ReadItem(int, XmlFileItem& element, uint32_t codePage) {
  std::string text;
  element.GetValue(text, codePage);
  strings.push_back(text);
}

void LanguageStringMap::WriteItem(int index, XmlFileItem& element, uint32_t codePage) const {
  element.SetValue(At(index).c_str(), codePage);
}

}  // namespace KVX
