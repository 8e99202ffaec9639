/*
 * Gives a DOM element a small value-like handle that reads and writes its name, text, attributes
 * and child elements. An item refers to its element and XmlFile without owning either, so both
 * must outlive its use. Reads check that element, file, document and code page are present, while
 * changes first create a detached element if there is none. Child lookups go through FindRun,
 * which is tuned for reading children in document order by a cursor, with a map of names as
 * fallback. Changes of structure raise the file's generation number, which makes the caches of
 * other items on the same file stale. Overloads taking 8-bit names widen them in the file's code
 * page and forward to the UTF-16 form.
 */
#include "toolbox/XmlFileItem.h"

#include <cerrno>
#include <cstdio>

#include <xercesc/dom/DOM.hpp>
#include <xercesc/dom/DOMMemoryManager.hpp>
#include <xercesc/util/XMLString.hpp>
#include <xercesc/util/XMLUni.hpp>

#include "platform/CodePage.h"
#include "toolbox/ErrorContext.h"
#include "toolbox/Errors.h"
#include "toolbox/XmlFile.h"
#include "toolbox/XmlText.h"

using namespace xercesc;

namespace VornToolbox {

namespace {

// Shared with CheckInitialized, so a missing file is reported in the same words from both places.
const char* const GetFileName = "VornToolbox::XmlFileItem::GetFile";

// Case matters here, unlike in EqualsNoCase. Equal pointers, two nulls included, settle the
// question without reading the text.
bool SameName(const XMLCh* a, const XMLCh* b) { return a == b || XMLString::equals(a, b); }

// Equality ignoring case, with the one case fold of the platform.
bool EqualsNoCase(const XMLCh* a, const XMLCh* b) {
  for (; *a && *b; ++a, ++b)
    if (*a != *b && Win::FoldChar(*a) != Win::FoldChar(*b)) return false;
  // The loop ends with the shorter text, so both must be at their end: "tru" against "true" stops
  // at the e and is unequal.
  return !*a && !*b;
}

bool IsOneOf(const XMLCh* text, const XMLCh* first, const XMLCh* second) {
  return EqualsNoCase(text, first) || EqualsNoCase(text, second);
}

// The C run time's failure to read or write a number: errno says why.
void RaiseNumberError(const char* function, XmlText::NumberResult result) {
  // Set right before the report, so that no other call can overwrite it in between.
  errno = result == XmlText::NumberResult::OutOfRange ? ERANGE : EINVAL;
  ReportCRuntimeError(function);
}

bool IsTextNode(const DOMNode* node) {
  short type = node->getNodeType();
  return type == DOMNode::TEXT_NODE || type == DOMNode::CDATA_SECTION_NODE;
}

// The text content of an element (every descendant text), without the
// recursion of the DOM's own.
void AppendTextContent(const DOMNode* root, std::u16string& out) {
  // Goes down to a first child where there is one, otherwise on to the next sibling, climbing as
  // long as there is none. For <a>x<b>y</b>z</a> it takes x, enters b for y, climbs back to b and
  // moves on to z, giving "xyz".
  const DOMNode* node = root->getFirstChild();
  while (node) {
    if (IsTextNode(node)) {
      out += static_cast<const DOMCharacterData*>(node)->getData();
    } else if (node->getNodeType() == DOMNode::ELEMENT_NODE && node->getFirstChild()) {
      // An element with children is entered at once; an empty one falls through to the step to its
      // sibling.
      node = node->getFirstChild();
      continue;
    }
    while (node != root && !node->getNextSibling()) node = node->getParentNode();
    if (node == root) break;
    node = node->getNextSibling();
  }
}

// The element's text when it is one text node (the usual case), else null.
const XMLCh* SingleText(const DOMElement* element) {
  const DOMNode* first = element->getFirstChild();
  // An element without children has an empty value, not a null one: null tells the caller to
  // collect the text with AppendTextContent.
  if (!first) return u"";
  if (!first->getNextSibling() && IsTextNode(first)) return static_cast<const DOMCharacterData*>(first)->getData();
  return nullptr;
}

// An attribute's text as DOMAttr::getValue gives it, without its cast for the
// usual single text child.
const XMLCh* AttributeValue(const DOMAttr* attribute) {
  const DOMNode* first = attribute->getFirstChild();
  if (!first) return XMLUni::fgZeroLenString;
  if (!first->getNextSibling() && first->getNodeType() == DOMNode::TEXT_NODE) return first->getNodeValue();
  return attribute->getValue();
}

// Without an entity reference among its children, an element's element
// children are its own: walked as siblings, without Xerces' parent casts.
bool HasPlainChildren(const DOMElement* element) {
  for (const DOMNode* n = element->getFirstChild(); n; n = n->getNextSibling())
    if (n->getNodeType() == DOMNode::ENTITY_REFERENCE_NODE) return false;
  return true;
}

// Returns the node itself if it is an element, else the nearest element after it. Null is
// accepted, so callers can pass the result of getFirstChild or getNextSibling directly.
DOMElement* ElementFrom(DOMNode* node) {
  for (; node; node = node->getNextSibling())
    if (node->getNodeType() == DOMNode::ELEMENT_NODE) return static_cast<DOMElement*>(node);
  return nullptr;
}

// The tag names of the element and of its element ancestors, innermost first.
std::vector<const XMLCh*> NamesUpToTheRoot(const DOMElement* element) {
  // Holds pointers into the DOM, not copies, so the list is good only while the elements keep
  // their names. The walk ends at the document node, or at null for an element that was not put
  // into the tree.
  std::vector<const XMLCh*> names;
  for (const DOMNode* node = element; node && node->getNodeType() == DOMNode::ELEMENT_NODE;
       node = node->getParentNode())
    names.push_back(static_cast<const DOMElement*>(node)->getTagName());
  return names;
}

}  // namespace

bool XmlFileItem::NameLess::operator()(const XMLCh* a, const XMLCh* b) const {
  // Orders the map of children by the text of the names, not by address, so a caller's own string
  // finds the DOM's key. Case matters, as in SameName.
  return a != b && XMLString::compareString(a, b) < 0;
}

// Copies and lifetime --------------------------------------------------------

XmlFileItem::XmlFileItem(const XmlFileItem& other)
    : element_(other.element_), runStart_(other.runStart_), cursor_(other.cursor_), file_(other.file_) {}

// The map is not copied. With cached_ false, the next CacheElements starts over and resets the
// copied cursor and run start too.
XmlFileItem& XmlFileItem::operator=(const XmlFileItem& other) {
  if (this != &other) {
    cache_.reset();
    cached_ = false;
    element_ = other.element_;
    runStart_ = other.runStart_;
    cursor_ = other.cursor_;
    file_ = other.file_;
  }
  return *this;
}

// The map moves along with its generation, so the new item can go on reading where the old one
// stood. The source still names its element; FirstChildNamed builds its map again if needed.
XmlFileItem::XmlFileItem(XmlFileItem&& other) noexcept
    : element_(other.element_),
      cache_(std::move(other.cache_)),
      runStart_(other.runStart_),
      cursor_(other.cursor_),
      file_(other.file_),
      cacheGeneration_(other.cacheGeneration_),
      cached_(other.cached_),
      plainChildren_(other.plainChildren_) {}

XmlFileItem& XmlFileItem::operator=(XmlFileItem&& other) noexcept {
  if (this != &other) {
    element_ = other.element_;
    cache_ = std::move(other.cache_);
    runStart_ = other.runStart_;
    cursor_ = other.cursor_;
    file_ = other.file_;
    cacheGeneration_ = other.cacheGeneration_;
    cached_ = other.cached_;
    plainChildren_ = other.plainChildren_;
  }
  return *this;
}

XmlFileItem::~XmlFileItem() = default;

// Leaves cursor, map and generation alone; whoever points an item at another element has to call
// ClearCache as well, as XmlFile does for rootItem.
void XmlFileItem::SetElement(DOMElement* element) { element_ = element; }

// Structure ------------------------------------------------------------------

XmlFile* XmlFileItem::GetFile() const {
  // ReportError may come back, in which case null is returned; callers test the result before they
  // use the file.
  if (!file_) ReportError(InternalError, "%s failed because item does not have a file", GetFileName);
  return file_;
}

uint32_t XmlFileItem::ResolveCodePage(uint32_t codePage) const {
  // FileCodePage is a placeholder for the code page of the file. Without a file it is passed on
  // unchanged, and any other value is taken as given.
  return codePage == FileCodePage && file_ ? file_->codePage : codePage;
}

// Names given as 8-bit text: the file's code page; without one the primary
// form reports what is missing.
uint32_t XmlFileItem::NameCodePage() const { return file_ && file_->codePage != FileCodePage ? file_->codePage : 1252; }

// Used for putting names and values into error messages; null gives an empty string.
std::string XmlFileItem::NameText(const XMLCh* name) const {
  if (!name) return std::string();
  return Win::FromUtf16(std::u16string_view(name), NameCodePage());
}

// The read accessors register the Xerces translator only where they raise: a
// raise leaves the translator list as a reporter over the whole call did.
bool XmlFileItem::CheckInitialized(const char* operationName) const {
  // The usual case, where nothing is missing, ends here without setting up a reporter. Below, the
  // first missing part is reported, in the order element, file, document, code page.
  if (element_ && file_ && file_->document && file_->codePage != FileCodePage) return true;
  XercesExceptionReporter reporter;
  if (!element_) {
    ReportError(InternalError, "%s failed because item does not have an XML element. Item='%s'", operationName, "");
    return false;
  }
  if (!file_) {
    ReportError(InternalError, "%s failed because item does not have a file", GetFileName);
    return false;
  }
  if (!file_->document) {
    ReportError(InternalError, "%s failed because item does not have an XML document. Item='%s'", operationName, "");
    return false;
  }
  if (file_->codePage == FileCodePage) {
    ReportError(InternalError, "%s failed because code page was not set. Item='%s'", operationName, "");
    return false;
  }
  return true;
}

// Gives an item that has just a file an element to work on. The element belongs to the document
// but is not in its tree yet, and its name XmlFileItem is provisional: SetItem and
// AddOrReplaceItem rename it before they insert it.
void XmlFileItem::InitializeXmlElement() {
  static const char* const name = "VornToolbox::XmlFileItem::InitializeXmlElement";
  if (element_) return;
  if (!GetFile()) return;
  if (!file_->document) {
    ReportError(InternalError, "%s failed because item does not have an XML document", name);
    return;
  }
  XercesExceptionReporter reporter;
  DOMElement* element = file_->document->createElement(u"XmlFileItem");
  if (!element) {
    ReportError(InternalError, "%s: XmlDocumentPtr::createElement failed on input '%s'", name, "XmlFileItem");
    return;
  }
  ClearCache();
  element_ = element;
}

// Entry check of the changing methods. Reading methods call CheckInitialized alone, so reading an
// item without an element is an error while writing to it creates one.
bool XmlFileItem::PrepareChange(const char* operationName) {
  InitializeXmlElement();
  return CheckInitialized(operationName);
}

void XmlFileItem::NoteStructureChange() {
  // Touches the number in the file, not this item's cache, so callers also use ClearCache on the
  // item they change. An item without a file has no shared number to raise.
  if (file_) ++file_->generation_;
}

void XmlFileItem::GetPath(std::string& out) const {
  out.clear();
  if (!element_) {
    ReportError(InternalError, "%s failed because item does not have an XML element. Item='%s'",
                "VornToolbox::XmlFileItem::GetPath", "");
    return;
  }
  if (!GetFile()) return;
  // The names come innermost first and are therefore read backwards: b, a, XmlFile becomes
  // "XmlFile.a.b", with a dot after each name except the one at index 0.
  std::vector<const XMLCh*> names = NamesUpToTheRoot(element_);
  std::string name;
  for (size_t i = names.size(); i-- > 0;) {
    TranscodeToMultiByte(names[i], name, file_->codePage);
    out += name;
    if (i > 0) out += '.';
  }
}

// The form of GetPath for error messages: an incomplete item gives an empty path instead of a
// second report in the middle of the first.
std::string XmlFileItem::PathOrEmpty() const {
  std::string path;
  if (!element_ || !file_ || !file_->document || file_->codePage == FileCodePage) return path;
  std::vector<const XMLCh*> names = NamesUpToTheRoot(element_);
  for (size_t i = names.size(); i-- > 0;) {
    path += NameText(names[i]);
    if (i > 0) path += '.';
  }
  return path;
}

// A cache built at generation 4 is stale once an item of the same file is added, replaced or
// renamed, since the file then stands at 5. Without a file, cached_ alone decides.
bool XmlFileItem::IsCacheCurrent() const { return cached_ && (!file_ || cacheGeneration_ == file_->generation_); }

namespace {

const char* const CacheElementsName = "VornToolbox::XmlFileItem::CacheElements";

}  // namespace

// The cursor starts at the first element child; the map of first children by
// name is built when a request misses cursor and run.
void XmlFileItem::CacheElements() {
  // A current cache is left untouched, cursor included; resetting it here would throw away the
  // position that makes reading in order cheap.
  if (IsCacheCurrent()) return;
  if (!element_) {
    ReportError(InternalError, "%s failed because item does not have an XML element. Item='%s'", CacheElementsName, "");
    return;
  }
  cache_.reset();
  cached_ = true;
  // Remembers the state of the file the cursor belongs to. IsCacheCurrent compares against it
  // before nodes are followed again.
  cacheGeneration_ = file_ ? file_->generation_ : 0;
  runStart_ = nullptr;
  // Must be known before FirstElement is called, which picks its way of walking by it.
  plainChildren_ = HasPlainChildren(element_);
  cursor_ = FirstElement();
}

DOMElement* XmlFileItem::FirstElement() const {
  return plainChildren_ ? ElementFrom(element_->getFirstChild()) : element_->getFirstElementChild();
}

// Has to choose the same way of walking as FirstElement; plainChildren_ is set once per cache, so
// one pass does not mix the two.
DOMElement* XmlFileItem::NextElement(DOMElement* child) const {
  return plainChildren_ ? ElementFrom(child->getNextSibling()) : child->getNextElementSibling();
}

DOMElement* XmlFileItem::FirstChildNamed(const XMLCh* name) {
  // Built on the first request that misses both cursor and run start, so an item read strictly in
  // order does without the map.
  if (!cache_) {
    cache_.reset(new (std::nothrow) Cache);
    if (!cache_) {
      // Marks the failure for FindRun, which could not otherwise tell it from a name that does not
      // exist.
      cached_ = false;
      XercesExceptionReporter reporter;
      ReportError(RuntimeLibraryError, "%s failed because operator new returned NULL", CacheElementsName);
      return nullptr;
    }
    // Since emplace does not overwrite, the first child of a repeated name stays in the map. The
    // keys are the DOM's own strings, which is why SetName has to make such maps stale.
    for (DOMElement* child = FirstElement(); child; child = NextElement(child))
      cache_->emplace(child->getTagName(), child);
  }
  auto it = cache_->find(name);
  return it != cache_->end() ? it->second : nullptr;
}

// Forgets what was learned about the children and keeps element and file. Needed before the item
// is pointed at another element and whenever its children change.
void XmlFileItem::ClearCache() {
  cache_.reset();
  cached_ = false;
  runStart_ = nullptr;
  cursor_ = nullptr;
}

// Names ------------------------------------------------------------------

bool XmlFileItem::HasThisName(const XMLCh* name) {
  // False therefore means either another name or, if the report came back, an incomplete item.
  if (!CheckInitialized("VornToolbox::XmlFileItem::HasThisName")) return false;
  return SameName(element_->getTagName(), name ? name : u"");
}

bool XmlFileItem::HasThisName(const char* name) { return HasThisName(XmlText::WideName(name, NameCodePage())); }

void XmlFileItem::GetName(std::string& out) {
  XercesExceptionReporter reporter;
  if (!CheckInitialized("VornToolbox::XmlFileItem::GetName")) return;
  TranscodeToMultiByte(element_->getTagName(), out, file_->codePage);
}

// Creates the element if the item has none. The generation rises because the parent's map is
// sorted by the old name.
void XmlFileItem::SetName(const XMLCh* name) {
  XercesExceptionReporter reporter;
  if (!PrepareChange("VornToolbox::XmlFileItem::SetName")) return;
  ClearCache();
  NoteStructureChange();
  DOMNode* renamed = file_->document->renameNode(element_, nullptr, name);
  // The DOM may answer a rename with a new node in place of the old one, so the item follows the
  // returned node.
  if (renamed) element_ = static_cast<DOMElement*>(renamed);
}

void XmlFileItem::SetName(const char* name) { SetName(XmlText::WideName(name, NameCodePage())); }

// Values ------------------------------------------------------------------

void XmlFileItem::GetValueText(std::u16string& out) const {
  out.clear();
  if (const XMLCh* single = SingleText(element_))
    out = single;
  else
    AppendTextContent(element_, out);
}

// The result belongs to the document and must not be freed. It may be the text node's own buffer,
// so do not keep it across a SetValue, which releases that node.
const XMLCh* XmlFileItem::GetRawValue() {
  XercesExceptionReporter reporter;
  if (!CheckInitialized("VornToolbox::XmlFileItem::GetRawValue")) return u"";
  if (const XMLCh* single = SingleText(element_)) return single;
  std::u16string text;
  AppendTextContent(element_, text);
  // Kept with the document, as the DOM keeps its own text content.
  auto* memory =
      static_cast<DOMMemoryManager*>(file_->document->getFeature(XMLUni::fgXercescInterfaceDOMMemoryManager, nullptr));
  return memory->cloneString(text.c_str());
}

// Tries the cheapest way first: a single ASCII text node is collapsed and narrowed in one go,
// other text is collected and collapsed, and Windows converts just what is not plain ASCII. Text
// spread over several nodes or CDATA sections is joined before its white space is collapsed.
void XmlFileItem::GetValue(std::string& out, uint32_t codePage) {
  if (!CheckInitialized("VornToolbox::XmlFileItem::GetRawValue")) return;
  const uint32_t resolved = ResolveCodePage(codePage);
  if (const XMLCh* single = SingleText(element_))
    if (XmlText::CollapsedAsciiToNarrow(single, resolved, out)) return;
  std::u16string text;
  GetValueText(text);
  XmlText::CollapseWhiteSpace(text);
  if (XmlText::AsciiToNarrow(text.c_str(), resolved, out)) return;
  XercesExceptionReporter reporter;
  TranscodeToMultiByte(text.c_str(), out, resolved);
}

void XmlFileItem::GetValue(bool& out) {
  VORN_GUARD("%s failed.", "VornToolbox::XmlFileItem::GetValue");
  std::string text;
  GetValue(text, FileCodePage);
  // Widening byte by byte is enough here, because the words compared against are plain ASCII.
  std::u16string wide(text.begin(), text.end());
  // Case is ignored, and surrounding white space has been dealt with by the string form: "TRUE"
  // and "1" are true. For other text, empty text included, an error is reported and the result
  // stays as it was.
  if (IsOneOf(wide.c_str(), u"true", u"1"))
    out = true;
  else if (IsOneOf(wide.c_str(), u"false", u"0"))
    out = false;
  else
    ReportError(BadInputData, "          The string '%s' is not a boolean value.", text.c_str());
}

// The element's text read as "%lu" or "%I64u" would read it; false when the
// item failed its checks.
bool XmlFileItem::ReadNumber(uint64_t max, XmlText::NumberResult& result, uint64_t& value) {
  // Returning false keeps a failed check apart from a bad number, so the caller does not report a
  // second error for the same item.
  if (!CheckInitialized("VornToolbox::XmlFileItem::GetRawValue")) return false;
  std::u16string text;
  GetValueText(text);
  result = XmlText::ParseUnsigned(text.c_str(), max, value);
  return true;
}

// Empty text yields the default and is no error. OutOfRange, for a number above 4294967295, is
// reported as ERANGE, other failures as EINVAL, and the result then stays unchanged.
void XmlFileItem::GetValue(uint32_t& out, uint32_t defaultValue) {
  VORN_GUARD("%s failed.", "VornToolbox::XmlFileItem::GetValue");
  XmlText::NumberResult result;
  uint64_t value = 0;
  if (!ReadNumber(UINT32_MAX, result, value)) return;
  if (result == XmlText::NumberResult::Empty)
    out = defaultValue;
  else if (result == XmlText::NumberResult::Ok)
    out = static_cast<uint32_t>(value);
  else
    RaiseNumberError("swscanf", result);
}

// Has no default to fall back on, so empty text is reported as EINVAL here.
void XmlFileItem::GetValue(uint64_t& out) {
  VORN_GUARD("%s failed.", "VornToolbox::XmlFileItem::GetValue");
  XmlText::NumberResult result;
  uint64_t value = 0;
  if (!ReadNumber(UINT64_MAX, result, value)) return;
  if (result == XmlText::NumberResult::Ok)
    out = value;
  else
    RaiseNumberError("swscanf", result);
}

// Replaces the text directly below the element and keeps child elements and attributes. The
// generation stays as it is, because no element is added, removed or renamed.
void XmlFileItem::SetValue(const char* value, uint32_t codePage) {
  XercesExceptionReporter reporter;
  if (!PrepareChange("VornToolbox::XmlFileItem::SetValue")) return;
  ClearCache();
  std::u16string text;
  // Done before the old text is removed, so a conversion that raises leaves the old value in
  // place.
  TranscodeToWide(value, text, ResolveCodePage(codePage));
  for (DOMNode* child = element_->getFirstChild(); child;) {
    // Taken before the release, after which the child can no longer be asked for its sibling.
    DOMNode* next = child->getNextSibling();
    if (IsTextNode(child)) element_->removeChild(child)->release();
    child = next;
  }
  // The new text goes behind any child elements that were kept. An empty value still adds a text
  // node, with no characters in it.
  element_->appendChild(file_->document->createTextNode(text.c_str()));
}

void XmlFileItem::SetValue(bool value) { SetValue(value ? "true" : "false", FileCodePage); }

// Attributes ------------------------------------------------------------------

const XMLCh* XmlFileItem::GetAttributeStringPtr(const XMLCh* name) {
  if (!CheckInitialized("VornToolbox::XmlFileItem::GetAttributeStringPtr")) return nullptr;
  const DOMAttr* attribute = element_->getAttributeNode(name ? name : u"");
  return attribute ? AttributeValue(attribute) : nullptr;
}

const XMLCh* XmlFileItem::GetAttributeStringPtr(const char* name) {
  return GetAttributeStringPtr(XmlText::WideName(name, NameCodePage()));
}

// An existing attribute with an empty value returns true and gives an empty string. If the
// attribute is missing, the output is not touched.
bool XmlFileItem::HasAttribute(const XMLCh* name, std::string& out, uint32_t codePage) {
  const XMLCh* value = GetAttributeStringPtr(name);
  if (!value) return false;
  TranscodeToMultiByte(value, out, ResolveCodePage(codePage));
  return true;
}

bool XmlFileItem::HasAttribute(const char* name, std::string& out, uint32_t codePage) {
  return HasAttribute(XmlText::WideName(name, NameCodePage()), out, codePage);
}

// Compares the attribute text as the DOM holds it. Element values are collapsed first, attributes
// are not, so " true" with a leading blank is reported as bad input here.
bool XmlFileItem::HasAttribute(const XMLCh* name, bool& out) {
  // Built before the guard, which uses its characters, so it is destroyed after the guard.
  std::string name8 = NameText(name);
  VORN_GUARD("%s failed. AttributeName='%s'", "VornToolbox::XmlFileItem::HasAttribute", name8.c_str());
  const XMLCh* value = GetAttributeStringPtr(name);
  if (!value) return false;
  if (IsOneOf(value, u"true", u"1")) {
    out = true;
  } else if (IsOneOf(value, u"false", u"0")) {
    out = false;
  } else {
    std::string text = NameText(value);
    ReportError(BadInputData, "         The string '%s' is not a boolean value.", text.c_str());
    return false;
  }
  return true;
}

bool XmlFileItem::HasAttribute(const char* name, bool& out) {
  return HasAttribute(XmlText::WideName(name, NameCodePage()), out);
}

bool XmlFileItem::HasAttribute(const XMLCh* name, uint32_t& out) {
  std::string name8 = NameText(name);
  VORN_GUARD("%s failed. AttributeName='%s'", "VornToolbox::XmlFileItem::HasAttribute", name8.c_str());
  const XMLCh* value = GetAttributeStringPtr(name);
  if (!value) return false;
  uint64_t number = 0;
  auto result = XmlText::ParseUnsigned(value, UINT32_MAX, number);
  // Empty counts as a failure too: an attribute that is present without a number is an error,
  // whereas a missing one merely returns false.
  if (result != XmlText::NumberResult::Ok) {
    RaiseNumberError("swscanf", result);
    return false;
  }
  out = static_cast<uint32_t>(number);
  return true;
}

bool XmlFileItem::HasAttribute(const char* name, uint32_t& out) {
  return HasAttribute(XmlText::WideName(name, NameCodePage()), out);
}

namespace {

const char* const MissingAttribute = "%s failed because the attribute could not be found. Element='%s' Attribute='%s'";

}  // namespace

void XmlFileItem::GetAttribute(const XMLCh* name, std::string& out, uint32_t codePage) {
  // Without an element HasAttribute has already reported that, so a second message about a missing
  // attribute would mislead.
  if (HasAttribute(name, out, codePage) || !element_) return;
  ReportError(InternalError, MissingAttribute, "VornToolbox::XmlFileItem::GetAttribute", PathOrEmpty().c_str(),
              NameText(name).c_str());
}

void XmlFileItem::GetAttribute(const char* name, std::string& out, uint32_t codePage) {
  GetAttribute(XmlText::WideName(name, NameCodePage()), out, codePage);
}

void XmlFileItem::GetAttribute(const XMLCh* name, uint32_t& out) {
  // HasAttribute returns false both for a missing attribute and for an unreadable number. Looking
  // it up first separates the two, and the number error is then reported by HasAttribute alone.
  if (GetAttributeStringPtr(name)) {
    HasAttribute(name, out);
    return;
  }
  if (!element_) return;
  ReportError(InternalError, MissingAttribute, "VornToolbox::XmlFileItem::GetAttribute", PathOrEmpty().c_str(),
              NameText(name).c_str());
}

void XmlFileItem::GetAttribute(const char* name, uint32_t& out) {
  GetAttribute(XmlText::WideName(name, NameCodePage()), out);
}

// Adds the attribute or overwrites its value. The value is converted before the DOM is changed, so
// a conversion that raises leaves the old one standing.
void XmlFileItem::SetAttribute(const XMLCh* name, const char* value, uint32_t codePage) {
  XercesExceptionReporter reporter;
  if (!PrepareChange("VornToolbox::XmlFileItem::SetAttribute")) return;
  ClearCache();
  std::u16string text;
  TranscodeToWide(value, text, ResolveCodePage(codePage));
  element_->setAttribute(name ? name : u"", text.c_str());
}

void XmlFileItem::SetAttribute(const char* name, const char* value, uint32_t codePage) {
  SetAttribute(XmlText::WideName(name, NameCodePage()), value, codePage);
}

void XmlFileItem::SetAttribute(const XMLCh* name, uint32_t value) {
  std::string name8 = NameText(name);
  VORN_GUARD("%s failed. AttributeName='%s'", "VornToolbox::XmlFileItem::SetAttribute", name8.c_str());
  // Large enough for the longest value, 4294967295, which takes 10 digits and the terminating
  // zero.
  char text[16];
  if (std::snprintf(text, sizeof text, "%u", value) < 0) {
    ReportCRuntimeError("_stprintf");
    return;
  }
  SetAttribute(name, text, FileCodePage);
}

void XmlFileItem::SetAttribute(const char* name, uint32_t value) {
  SetAttribute(XmlText::WideName(name, NameCodePage()), value);
}

void XmlFileItem::SetAttribute(const XMLCh* name, bool value) {
  SetAttribute(name, value ? "true" : "false", FileCodePage);
}

void XmlFileItem::SetAttribute(const char* name, bool value) {
  SetAttribute(XmlText::WideName(name, NameCodePage()), value);
}

// Children ------------------------------------------------------------------

void XmlFileItem::RaiseItemCount(const XMLCh* name, int count, int lowerBound, int upperBound) const {
  XercesExceptionReporter reporter;
  // Path and name are prepared ahead of the guard that refers to them and must stay declared
  // before it.
  std::string path = PathOrEmpty();
  std::string name8 = NameText(name);
  VORN_GUARD("%s failed because wrong number of items found. Element='%s' ItemName='%s'",
             "VornToolbox::XmlFileItem::GetItems", path.c_str(), name8.c_str());
  ReportError(InternalError, "          NumItems=%d MinSize=%d MaxSize=%d", count, lowerBound, upperBound);
}

// A bound of zero or less is not checked: 0 and -1 accept any number of children, 1 and 1 ask for
// exactly one.
int XmlFileItem::GetItems(const XMLCh* name, std::vector<XmlFileItem>& out, int lowerBound, int upperBound) {
  return FindRun(name, &out, nullptr, lowerBound, upperBound);
}

// The run of children `name` into `all`, or its first element into `first`.
int XmlFileItem::FindRun(const XMLCh* name, std::vector<XmlFileItem>* all, DOMElement** first, int lowerBound,
                         int upperBound) {
  // Callers pass either a list or a place for the first element. The empty list stands in for the
  // missing one, so the clearing below needs no test.
  std::vector<XmlFileItem> none;
  std::vector<XmlFileItem>& out = all ? *all : none;
  if (!file_ || !element_) {
    XercesExceptionReporter reporter;
    if (!GetFile()) return 0;
    out.clear();
    ReportError(InternalError, "%s failed because item does not have an XML element. Item='%s'",
                "VornToolbox::XmlFileItem::GetItems", "");
    return 0;
  }
  out.clear();
  CacheElements();
  // CacheElements leaves the flag false when it had to report an error; then there is no cursor to
  // rely on.
  if (!cached_) return 0;
  if (!name) name = u"";

  DOMElement* element = nullptr;
  // Tries the cursor, then the run found last, then the map. With children a, a, b, c, asking for
  // a takes both and puts the cursor on b; b is then found at the cursor, b once more at the run
  // start, and a after that through the map.
  if (cursor_ && SameName(cursor_->getTagName(), name)) {
    element = cursor_;
  } else if (runStart_ && SameName(runStart_->getTagName(), name)) {
    element = runStart_;
  } else {
    element = FirstChildNamed(name);
    if (!cached_) return 0;
  }

  // Counts neighbours of one name, not all children of that name. With a, b, a, asking for a gives
  // the first one; after asking for b the cursor stands on the last a, and asking for a again
  // gives that one.
  int count = 0;
  if (element) {
    runStart_ = element;
    for (;;) {
      if (all) {
        // The new item starts without a cache and builds its own when its children are asked for.
        out.emplace_back(file_);
        out.back().element_ = element;
      } else if (count == 0) {
        *first = element;
      }
      ++count;
      // Stops at the first element too many: five children with an upper bound of 1 are reported
      // as NumItems=2, and 2 is returned, so callers that compare with 1 see the failure.
      if (upperBound > 0 && count > upperBound) {
        RaiseItemCount(name, count, lowerBound, upperBound);
        return count;
      }
      DOMElement* next = NextElement(element);
      // Moves on even when the next child has another name, which places it at the start of the
      // following run; null means the end was reached.
      cursor_ = next;
      if (!next || !SameName(next->getTagName(), element->getTagName())) break;
      element = next;
    }
  }
  if (lowerBound > 0 && count < lowerBound) RaiseItemCount(name, count, lowerBound, upperBound);
  return count;
}

int XmlFileItem::GetItems(const char* name, std::vector<XmlFileItem>& out, int lowerBound, int upperBound) {
  return GetItems(XmlText::WideName(name, NameCodePage()), out, lowerBound, upperBound);
}

// The output changes just when exactly one child was found. None, or more than one in a row, is
// reported by FindRun.
void XmlFileItem::GetItem(const XMLCh* name, XmlFileItem& out) {
  DOMElement* found = nullptr;
  if (FindRun(name, nullptr, &found, 1, 1) == 1) out = ItemOf(found);
}

XmlFileItem XmlFileItem::ItemOf(DOMElement* element) const {
  XmlFileItem item(file_);
  item.element_ = element;
  return item;
}

void XmlFileItem::GetItem(const char* name, XmlFileItem& out) { GetItem(XmlText::WideName(name, NameCodePage()), out); }

// With a lower bound of 0 a missing child is no error and gives false. Two or more in a row are
// still reported, and false is returned if the report comes back.
bool XmlFileItem::HasItem(const XMLCh* name, XmlFileItem& out) {
  DOMElement* found = nullptr;
  if (FindRun(name, nullptr, &found, 0, 1) != 1) return false;
  out = ItemOf(found);
  return true;
}

bool XmlFileItem::HasItem(const char* name, XmlFileItem& out) {
  return HasItem(XmlText::WideName(name, NameCodePage()), out);
}

// Searches one run of neighbours as GetItems finds it, and the first match wins. Item and
// attribute names must match exactly, while the attribute value is compared without regard to
// case.
bool XmlFileItem::FindItem(const XMLCh* itemName, const XMLCh* attributeName, const char* attributeValue,
                           XmlFileItem& out) {
  std::vector<XmlFileItem> items;
  GetItems(itemName, items, 0, -1);
  // Also guards the next use of file_: without a file GetItems finds nothing, so this return is
  // taken.
  if (items.empty()) return false;
  std::u16string value;
  TranscodeToWide(attributeValue, value, file_->codePage);
  XercesExceptionReporter reporter;
  for (XmlFileItem& item : items) {
    const DOMAttr* attribute = item.element_->getAttributeNode(attributeName ? attributeName : u"");
    if (attribute && EqualsNoCase(AttributeValue(attribute), value.c_str())) {
      // The output may have been used for another element, whose cursor and map must not be
      // applied to this one.
      out.ClearCache();
      out.element_ = item.element_;
      out.file_ = file_;
      return true;
    }
  }
  return false;
}

bool XmlFileItem::FindItem(const char* itemName, const char* attributeName, const char* attributeValue,
                           XmlFileItem& out) {
  uint32_t cp = NameCodePage();
  return FindItem(XmlText::WideName(itemName, cp), XmlText::WideName(attributeName, cp), attributeValue, out);
}

void XmlFileItem::GetItem(const XMLCh* itemName, const XMLCh* attributeName, const char* attributeValue,
                          XmlFileItem& out) {
  // Turns a plain "not found" into an error; use FindItem where the item may be absent.
  if (FindItem(itemName, attributeName, attributeValue, out)) return;
  ReportError(InternalError,
              "%s failed because the item/attribute combo could not be found. Element='%s' ItemName='%s' "
              "Attribute='%s' AttributeVal='%s'",
              "VornToolbox::XmlFileItem::GetItem", PathOrEmpty().c_str(), NameText(itemName).c_str(),
              NameText(attributeName).c_str(), attributeValue ? attributeValue : "");
}

void XmlFileItem::GetItem(const char* itemName, const char* attributeName, const char* attributeValue,
                          XmlFileItem& out) {
  uint32_t cp = NameCodePage();
  GetItem(XmlText::WideName(itemName, cp), XmlText::WideName(attributeName, cp), attributeValue, out);
}

void XmlFileItem::GetItemValue(const XMLCh* name, std::string& out, uint32_t codePage) {
  XmlFileItem child;
  GetItem(name, child);
  // The child has no element if GetItem reported a failure and came back. The error is out by
  // then, and the output stays as it was. The overloads for bool and 64-bit numbers work alike.
  if (child.element_) child.GetValue(out, codePage);
}

void XmlFileItem::GetItemValue(const char* name, std::string& out, uint32_t codePage) {
  GetItemValue(XmlText::WideName(name, NameCodePage()), out, codePage);
}

void XmlFileItem::GetItemValue(const XMLCh* name, bool& out) {
  XmlFileItem child;
  GetItem(name, child);
  if (child.element_) child.GetValue(out);
}

void XmlFileItem::GetItemValue(const char* name, bool& out) {
  GetItemValue(XmlText::WideName(name, NameCodePage()), out);
}

void XmlFileItem::GetItemValue(const XMLCh* name, uint64_t& out) {
  XmlFileItem child;
  GetItem(name, child);
  if (child.element_) child.GetValue(out);
}

void XmlFileItem::GetItemValue(const char* name, uint64_t& out) {
  GetItemValue(XmlText::WideName(name, NameCodePage()), out);
}

void XmlFileItem::AddItem(XmlFileItem& child) {
  static const char* const name = "VornToolbox::XmlFileItem::AddItem";
  XercesExceptionReporter reporter;
  // This item may get its element created here, but the child must bring one along: adding an item
  // that was not filled is an error.
  if (!PrepareChange(name) || !child.CheckInitialized(name)) return;
  ClearCache();
  NoteStructureChange();
  child.file_ = file_;
  // An element already in the tree is moved, not copied, so its former parent loses it. The raised
  // generation keeps that parent's cache from being used further.
  DOMNode* appended = element_->appendChild(child.element_);
  child.ClearCache();
  child.element_ = static_cast<DOMElement*>(appended);
}

// The replaced element is taken out of the tree but not released: items that
// still name it (copies of oldChild) stay harmless, and the document frees it.
void XmlFileItem::ReplaceItem(XmlFileItem& oldChild, XmlFileItem& newChild) {
  static const char* const name = "VornToolbox::XmlFileItem::ReplaceItem";
  XercesExceptionReporter reporter;
  // Both children need an element before anything changes, so a failed check leaves the tree as it
  // was.
  if (!PrepareChange(name) || !newChild.CheckInitialized(name) || !oldChild.CheckInitialized(name)) return;
  ClearCache();
  newChild.file_ = file_;
  newChild.ClearCache();
  // Happens when an item that is already in place is set again and finds itself. There is nothing
  // to swap, and oldChild keeps its element.
  if (newChild.element_ == oldChild.element_) return;
  NoteStructureChange();
  // oldChild has to be a direct child of this element; otherwise the DOM raises NOT_FOUND_ERR,
  // which the reporter turns into a toolbox error.
  element_->replaceChild(newChild.element_, oldChild.element_);
  oldChild.ClearCache();
  // Leaves oldChild empty: reading it is now reported as a missing element, and writing to it
  // would create a new one.
  oldChild.element_ = nullptr;
}

void XmlFileItem::SetItem(const XMLCh* name, XmlFileItem& item) {
  // The file comes first, because SetName needs it to create an element for an item that has none.
  item.file_ = file_;
  item.SetName(name);
  XmlFileItem found;
  // The lookup allows one child of the name, so two or more in a row are reported instead of one
  // of them being replaced.
  if (HasItem(name, found))
    ReplaceItem(found, item);
  else
    AddItem(item);
}

void XmlFileItem::SetItem(const char* name, XmlFileItem& item) {
  SetItem(XmlText::WideName(name, NameCodePage()), item);
}

void XmlFileItem::AddOrReplaceItem(const XMLCh* itemName, const XMLCh* attributeName, const char* attributeValue,
                                   XmlFileItem& item) {
  item.file_ = file_;
  item.SetName(itemName);
  // Written before the search, so the item carries the identifying attribute whichever way it is
  // inserted. The value is read in the file's code page, just as FindItem reads it.
  item.SetAttribute(attributeName, attributeValue, FileCodePage);
  XmlFileItem found;
  // The match ignores the case of the value: setting "Main" replaces an item stored as "main".
  if (FindItem(itemName, attributeName, attributeValue, found))
    ReplaceItem(found, item);
  else
    AddItem(item);
}

void XmlFileItem::AddOrReplaceItem(const char* itemName, const char* attributeName, const char* attributeValue,
                                   XmlFileItem& item) {
  uint32_t cp = NameCodePage();
  AddOrReplaceItem(XmlText::WideName(itemName, cp), XmlText::WideName(attributeName, cp), attributeValue, item);
}

void XmlFileItem::SetItemValue(const XMLCh* name, const char* value, uint32_t codePage) {
  XmlFileItem found;
  if (HasItem(name, found)) {
    // An existing child is changed in place and so keeps its position, its attributes and its own
    // child elements.
    found.SetValue(value, codePage);
    return;
  }
  if (!GetFile()) return;
  // Starts without an element; SetValue creates one under the provisional name, and SetItem then
  // renames it and inserts it.
  XmlFileItem item(file_);
  item.SetValue(value, codePage);
  SetItem(name, item);
}

void XmlFileItem::SetItemValue(const char* name, const char* value, uint32_t codePage) {
  SetItemValue(XmlText::WideName(name, NameCodePage()), value, codePage);
}

void XmlFileItem::SetItemValue(const XMLCh* name, bool value) {
  SetItemValue(name, value ? "true" : "false", FileCodePage);
}

void XmlFileItem::SetItemValue(const char* name, bool value) {
  SetItemValue(XmlText::WideName(name, NameCodePage()), value);
}

}  // namespace VornToolbox
