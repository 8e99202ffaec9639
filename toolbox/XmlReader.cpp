#include <xercesc/dom/DOM.hpp>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/internal/XMLScanner.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>
#include <xercesc/sax/SAXParseException.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/SecurityManager.hpp>
#include <xercesc/util/XMLEntityResolver.hpp>
#include <xercesc/util/XMLResourceIdentifier.hpp>
#include <xercesc/util/XMLString.hpp>
#include <xercesc/validators/DTD/DTDEntityDecl.hpp>

#include "platform/CodePage.h"
#include "platform/Files.h"
#include "platform/WinError.h"
#include "resources/StringIds.h"
#include "toolbox/ErrorContext.h"
#include "toolbox/Errors.h"
#include "toolbox/XmlFile.h"
#include "toolbox/XmlText.h"

using namespace xercesc;

namespace VornToolbox {

namespace {

// Entity expansions allowed in one document, and the characters all of them
// may produce together.
constexpr XMLSize_t EntityExpansionLimit = 10000;
constexpr XMLSize_t EntityTextLimit = XMLSize_t(4) << 20;
// Elements nested deeper are refused (the depth the Windows-era readers
// accept by default).
constexpr unsigned MaxElementDepth = 256;

// The first fatal error of a parse; Xerces goes on after it and hands out
// what it built so far, so the reader checks this before taking the
// document.
class ParseErrors : public ErrorHandler {
 public:
  void warning(const SAXParseException&) override {}
  void error(const SAXParseException&) override {}
  void fatalError(const SAXParseException& e) override {
    if (failed) return;
    failed = true;
    message = XmlText::PlainText(e.getMessage());
    line = static_cast<unsigned>(e.getLineNumber());
    column = static_cast<unsigned>(e.getColumnNumber());
  }
  void resetErrors() override {
    failed = false;
    message.clear();
    line = column = 0;
  }

  bool failed = false;
  std::string message;
  unsigned line = 0;
  unsigned column = 0;
};

}  // namespace

// Drops the white space between elements as it is parsed (documents carry
// no grammar that would mark it ignorable): a run of white space goes when
// an element (its start or end) stands on either side of it, and stays when
// it is the whole content of an element or touches other text.
class XmlReader::Parser : public XercesDOMParser {
 public:
  explicit Parser(MemoryManager* manager) : XercesDOMParser(nullptr, manager, nullptr) {}

  ParseErrors errors;
  SecurityManager security;

  // Before each document: the limits start afresh.
  void ResetLimits() {
    security.setEntityExpansionLimit(EntityExpansionLimit);
    longestEntity_ = 0;
    depth_ = 0;
  }

  void startDocument() override {
    pending_.clear();
    previous_ = Previous::ParentStart;
    XercesDOMParser::startDocument();
  }

  // Every expansion yields at most the longest entity's text: fewer
  // expansions are allowed the longer it is.
  void entityDecl(const DTDEntityDecl& decl, const bool isPEDecl, const bool isIgnored) override {
    XercesDOMParser::entityDecl(decl, isPEDecl, isIgnored);
    if (isPEDecl || decl.getValueLen() <= longestEntity_) return;
    longestEntity_ = decl.getValueLen();
    XMLSize_t allowed = std::max<XMLSize_t>(1, EntityTextLimit / longestEntity_);
    if (allowed >= security.getEntityExpansionLimit()) return;
    security.setEntityExpansionLimit(allowed);
    getScanner()->setSecurityManager(&security);
  }

  void docCharacters(const XMLCh* const chars, const XMLSize_t length, const bool cdataSection) override {
    if (!cdataSection && previous_ != Previous::Text && XmlText::IsWhiteSpace(chars, length)) {
      pending_.append(chars, length);
      return;
    }
    Flush();
    XercesDOMParser::docCharacters(chars, length, cdataSection);
    previous_ = Previous::Text;
  }

  void startElement(const XMLElementDecl& decl, const unsigned int urlId, const XMLCh* const prefix,
                    const RefVectorOf<XMLAttr>& attributes, const XMLSize_t attributeCount, const bool isEmpty,
                    const bool isRoot) override {
    if (previous_ == Previous::Text)
      Flush();
    else
      pending_.clear();
    if (!isEmpty && ++depth_ > MaxElementDepth) TooDeep();
    XercesDOMParser::startElement(decl, urlId, prefix, attributes, attributeCount, isEmpty, isRoot);
    previous_ = isEmpty ? Previous::Element : Previous::ParentStart;
  }

  void endElement(const XMLElementDecl& decl, const unsigned int urlId, const bool isRoot,
                  const XMLCh* const prefix) override {
    if (previous_ == Previous::Element)
      pending_.clear();
    else
      Flush();
    XercesDOMParser::endElement(decl, urlId, isRoot, prefix);
    previous_ = Previous::Element;
    if (depth_) --depth_;
  }

  void docPI(const XMLCh* const target, const XMLCh* const data) override {
    if (previous_ == Previous::Text)
      Flush();
    else
      pending_.clear();
    XercesDOMParser::docPI(target, data);
    previous_ = Previous::Element;
  }

 private:
  enum class Previous { ParentStart, Element, Text };

  // Ends the parse as a fatal error does.
  void TooDeep() {
    if (!errors.failed) {
      errors.failed = true;
      errors.message = "The document nests elements deeper than " + std::to_string(MaxElementDepth) + " levels.";
      errors.line = static_cast<unsigned>(getScanner()->getLocator()->getLineNumber());
      errors.column = static_cast<unsigned>(getScanner()->getLocator()->getColumnNumber());
    }
    getScanner()->emitError(XMLErrs::ExpectedEndOfTagX);
  }

  void Flush() {
    if (pending_.empty()) return;
    XercesDOMParser::docCharacters(pending_.data(), pending_.size(), false);
    pending_.clear();
  }

  std::u16string pending_;
  Previous previous_ = Previous::ParentStart;
  XMLSize_t longestEntity_ = 0;
  unsigned depth_ = 0;
};

// Serves every external entity, external DTD and schema reference of a
// document: nothing outside the document is read, except the schema file a
// validating reader was given.
class XmlReader::Resolver : public XMLEntityResolver {
 public:
  InputSource* resolveEntity(XMLResourceIdentifier* id) override {
    const XMLCh* systemId = id->getSystemId() ? id->getSystemId() : u"";
    if (!schemaUri.empty() && XMLString::equals(systemId, schemaUri.c_str())) {
      if (!Win::ReadWholeFile(schemaPath, schemaData)) schemaData.clear();
      return new MemBufInputSource(reinterpret_cast<const XMLByte*>(schemaData.data()), schemaData.size(), systemId,
                                   false);
    }
    static const XMLByte nothing[1] = {0};
    return new MemBufInputSource(nothing, 0, systemId, false);
  }

  std::string schemaPath;
  std::u16string schemaUri;
  std::string schemaData;
};

XmlReader::XmlReader(const char* schemaPath) : resolver_(new Resolver) {
  InitializeXml();
  try {
    InitializeParser(schemaPath);
  } catch (...) {
    delete parser_;
    parser_ = nullptr;
    UninitializeXml();
    throw;
  }
}

XmlReader::~XmlReader() {
  try {
    XercesExceptionReporter reporter;
    delete parser_;
    parser_ = nullptr;
  } catch (...) {
    try {
      if (HandleException() == AbortRequested) RequestAbort();
    } catch (...) {
    }
  }
  UninitializeXml();
}

namespace {

// The schema file's URI, with the characters that would split the location
// list (or read as escapes) escaped.
std::u16string SchemaUri(const std::string& path) {
  std::u16string wide = Win::ToUtf16(path, Win::CP_ACP);
  XMLCh* fixed = new XMLCh[wide.size() * 3 + 16];
  XMLString::fixURI(wide.c_str(), fixed);
  std::u16string uri;
  for (const XMLCh* p = fixed; *p; ++p) {
    if (*p == u' ')
      uri += u"%20";
    else if (*p == u'%')
      uri += u"%25";
    else
      uri += *p;
  }
  delete[] fixed;
  return uri;
}

}  // namespace

void XmlReader::InitializeParser(const char* schemaPath) {
  MemoryManager* manager = XMLPlatformUtils::fgMemoryManager;
  parser_ = new (manager) Parser(manager);
  if (schemaPath && *schemaPath) {
    schemaPath_ = schemaPath;
    resolver_->schemaPath = schemaPath_;
    resolver_->schemaUri = SchemaUri(schemaPath_);
    parser_->setValidationScheme(XercesDOMParser::Val_Always);
    parser_->setDoSchema(true);
    parser_->setDoNamespaces(true);
    parser_->setValidationSchemaFullChecking(false);
    validationErrors_.reset(new SchemaValidationErrorHandler);
    parser_->setErrorHandler(validationErrors_.get());
    std::u16string location = u"ZqDeployment " + resolver_->schemaUri;
    parser_->setExternalSchemaLocation(location.c_str());
  } else {
    parser_->setValidationScheme(XercesDOMParser::Val_Never);
    parser_->setDoSchema(false);
    parser_->setDoNamespaces(false);
    parser_->setValidationSchemaFullChecking(false);
    parser_->setErrorHandler(&parser_->errors);
  }
  parser_->setCreateEntityReferenceNodes(false);
  parser_->setIncludeIgnorableWhitespace(false);
  parser_->setCreateCommentNodes(false);
  // Outside input: nothing is fetched, expansion is bounded.
  parser_->setLoadExternalDTD(false);
  parser_->setDisableDefaultEntityResolution(true);
  parser_->setXMLEntityResolver(resolver_.get());
  parser_->security.setEntityExpansionLimit(EntityExpansionLimit);
  parser_->setSecurityManager(&parser_->security);
}

void XmlReader::Load(XmlFile& file, const char* path) {
  const char* name = path ? path : "";
  VORN_GUARD(StringId::XmlLoadFailed, name);
  VORN_GUARD("%s failed. SchemaPath='%s'", "VornToolbox::XmlReader::Load", schemaPath_.c_str());
  XercesExceptionReporter reporter;
  parser_->resetDocumentPool();
  parser_->errors.resetErrors();
  parser_->ResetLimits();

  std::string data;
  if (!Win::ReadWholeFile(name, data)) {
    Win::DWORD error = Win::GetLastError();
    std::string text;
    if (!Win::GetSystemMessage(error, 0, text)) text.clear();
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    ReportError(ToolOrLibraryError, "     The file \"%s\" could not be read: %s (error %u)", name, text.c_str(),
                static_cast<unsigned>(error));
    return;
  }
  std::u16string systemId = Win::ToUtf16(name, Win::CP_ACP);
  MemBufInputSource source(reinterpret_cast<const XMLByte*>(data.data()), data.size(), systemId.c_str(), false);
  parser_->parse(source);
  if (parser_->errors.failed) {
    parser_->resetDocumentPool();
    ReportError(ToolOrLibraryError, "     Error at line %u, column %u of \"%s\": %s", parser_->errors.line,
                parser_->errors.column, name, parser_->errors.message.c_str());
    return;
  }

  DOMDocument* doc = parser_->adoptDocument();
  if (!doc) {
    ReportError(InternalError, "             XmlParser::adoptDocument failed");
    return;
  }
  file.AdoptDocument(doc);
  DOMElement* root = doc->getDocumentElement();
  if (!root) {
    ReportError(InternalError, "             XmlDocumentPtr::getDocumentElement failed");
    return;
  }
  file.rootItem.ClearCache();
  file.rootItem.SetElement(root);
}

}  // namespace VornToolbox
