// A light handle on one element of an XmlFile: typed access to its text and
// attributes, and to its child elements by tag name. Children are read in
// document order: a cursor after the last run read, and a map of the first
// child per name built when a request misses it, make a sequence of requests
// linear.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <xercesc/util/XercesDefs.hpp>

#include "toolbox/XmlText.h"

XERCES_CPP_NAMESPACE_BEGIN
class DOMElement;
XERCES_CPP_NAMESPACE_END

namespace VornToolbox {

class XmlFile;

// As a code page argument of an item operation: the file's code page.
constexpr uint32_t FileCodePage = 0xFFFFFFFFu;

class XmlFileItem {
 public:
  XmlFileItem() = default;
  // An item of the file without element; the changing operations create one.
  explicit XmlFileItem(XmlFile* file) : file_(file) {}
  // A copy takes element, run start, cursor and file, never the cache.
  XmlFileItem(const XmlFileItem& other);
  XmlFileItem& operator=(const XmlFileItem& other);
  XmlFileItem(XmlFileItem&& other) noexcept;
  XmlFileItem& operator=(XmlFileItem&& other) noexcept;
  ~XmlFileItem();

  xercesc::DOMElement* GetElement() const { return element_; }

  // Structure and names.
  XmlFile* GetFile() const;
  void InitializeXmlElement();
  // The common precondition test; false when it raised.
  bool CheckInitialized(const char* operationName) const;
  void GetPath(std::string& out) const;
  void CacheElements();
  void ClearCache();

  bool HasThisName(const XMLCh* name);
  bool HasThisName(const char* name);
  void GetName(std::string& out);
  void SetName(const XMLCh* name);
  void SetName(const char* name);

  // Values: the text content; the 8-bit forms collapse its white space.
  const XMLCh* GetRawValue();
  void GetValue(std::string& out, uint32_t codePage = FileCodePage);
  void GetValue(bool& out);
  void GetValue(uint32_t& out, uint32_t defaultValue);
  void GetValue(uint64_t& out);
  void SetValue(const char* value, uint32_t codePage = FileCodePage);
  void SetValue(bool value);

  // Attributes.
  const XMLCh* GetAttributeStringPtr(const XMLCh* name);
  const XMLCh* GetAttributeStringPtr(const char* name);
  bool HasAttribute(const XMLCh* name, std::string& out, uint32_t codePage = FileCodePage);
  bool HasAttribute(const char* name, std::string& out, uint32_t codePage = FileCodePage);
  bool HasAttribute(const XMLCh* name, bool& out);
  bool HasAttribute(const char* name, bool& out);
  bool HasAttribute(const XMLCh* name, uint32_t& out);
  bool HasAttribute(const char* name, uint32_t& out);
  void GetAttribute(const XMLCh* name, std::string& out, uint32_t codePage = FileCodePage);
  void GetAttribute(const char* name, std::string& out, uint32_t codePage = FileCodePage);
  void GetAttribute(const XMLCh* name, uint32_t& out);
  void GetAttribute(const char* name, uint32_t& out);
  void SetAttribute(const XMLCh* name, const char* value, uint32_t codePage = FileCodePage);
  void SetAttribute(const char* name, const char* value, uint32_t codePage = FileCodePage);
  void SetAttribute(const XMLCh* name, uint32_t value);
  void SetAttribute(const char* name, uint32_t value);
  void SetAttribute(const XMLCh* name, int value) { SetAttribute(name, static_cast<uint32_t>(value)); }
  void SetAttribute(const char* name, int value) { SetAttribute(name, static_cast<uint32_t>(value)); }
  void SetAttribute(const XMLCh* name, bool value);
  void SetAttribute(const char* name, bool value);

  // Children. A bound of 0 or less is no bound.
  int GetItems(const XMLCh* name, std::vector<XmlFileItem>& out, int lowerBound, int upperBound);
  int GetItems(const char* name, std::vector<XmlFileItem>& out, int lowerBound, int upperBound);
  void GetItem(const XMLCh* name, XmlFileItem& out);
  void GetItem(const char* name, XmlFileItem& out);
  bool HasItem(const XMLCh* name, XmlFileItem& out);
  bool HasItem(const char* name, XmlFileItem& out);
  bool FindItem(const XMLCh* itemName, const XMLCh* attributeName, const char* attributeValue, XmlFileItem& out);
  bool FindItem(const char* itemName, const char* attributeName, const char* attributeValue, XmlFileItem& out);
  void GetItem(const XMLCh* itemName, const XMLCh* attributeName, const char* attributeValue, XmlFileItem& out);
  void GetItem(const char* itemName, const char* attributeName, const char* attributeValue, XmlFileItem& out);
  void GetItemValue(const XMLCh* name, std::string& out, uint32_t codePage = FileCodePage);
  void GetItemValue(const char* name, std::string& out, uint32_t codePage = FileCodePage);
  void GetItemValue(const XMLCh* name, bool& out);
  void GetItemValue(const char* name, bool& out);
  void GetItemValue(const XMLCh* name, uint64_t& out);
  void GetItemValue(const char* name, uint64_t& out);
  void AddItem(XmlFileItem& child);
  // The old child's element is released; oldChild is left without element.
  void ReplaceItem(XmlFileItem& oldChild, XmlFileItem& newChild);
  void SetItem(const XMLCh* name, XmlFileItem& item);
  void SetItem(const char* name, XmlFileItem& item);
  void AddOrReplaceItem(const XMLCh* itemName, const XMLCh* attributeName, const char* attributeValue,
                        XmlFileItem& item);
  void AddOrReplaceItem(const char* itemName, const char* attributeName, const char* attributeValue, XmlFileItem& item);
  void SetItemValue(const XMLCh* name, const char* value, uint32_t codePage = FileCodePage);
  void SetItemValue(const char* name, const char* value, uint32_t codePage = FileCodePage);
  void SetItemValue(const XMLCh* name, bool value);
  void SetItemValue(const char* name, bool value);

 private:
  friend class XmlFile;
  friend class XmlReader;

  struct NameLess {
    bool operator()(const XMLCh* a, const XMLCh* b) const;
  };
  // Keys are the tag names held by the document.
  using Cache = std::map<const XMLCh*, xercesc::DOMElement*, NameLess>;

  void SetElement(xercesc::DOMElement* element);
  uint32_t ResolveCodePage(uint32_t codePage) const;
  uint32_t NameCodePage() const;
  bool IsCacheCurrent() const;
  xercesc::DOMElement* FirstElement() const;
  xercesc::DOMElement* NextElement(xercesc::DOMElement* child) const;
  xercesc::DOMElement* FirstChildNamed(const XMLCh* name);
  int FindRun(const XMLCh* name, std::vector<XmlFileItem>* all, xercesc::DOMElement** first, int lowerBound,
              int upperBound);
  XmlFileItem ItemOf(xercesc::DOMElement* element) const;
  bool PrepareChange(const char* operationName);
  void NoteStructureChange();
  void GetValueText(std::u16string& out) const;
  bool ReadNumber(uint64_t max, XmlText::NumberResult& result, uint64_t& value);
  std::string PathOrEmpty() const;
  std::string NameText(const XMLCh* name) const;
  void RaiseItemCount(const XMLCh* name, int count, int lowerBound, int upperBound) const;

  xercesc::DOMElement* element_ = nullptr;
  std::unique_ptr<Cache> cache_;
  xercesc::DOMElement* runStart_ = nullptr;
  xercesc::DOMElement* cursor_ = nullptr;
  XmlFile* file_ = nullptr;
  uint64_t cacheGeneration_ = 0;
  // The cursor state belongs to cacheGeneration_; the map is built on demand.
  bool cached_ = false;
  bool plainChildren_ = true;
};

}  // namespace VornToolbox
