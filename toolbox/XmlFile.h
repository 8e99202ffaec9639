// XML documents over Xerces-C++: the reference-counted XML run time, the
// document object, its reader and writer, the translation of Xerces
// exceptions into error -20, and the conversion of text between the DOM's
// UTF-16 and 8-bit code-page text.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <xercesc/sax/ErrorHandler.hpp>
#include <xercesc/util/XercesDefs.hpp>

#include "toolbox/ExceptionTranslator.h"
#include "toolbox/XmlFileItem.h"

XERCES_CPP_NAMESPACE_BEGIN
class DOMDocument;
class DOMImplementation;
class SAXParseException;
XERCES_CPP_NAMESPACE_END

namespace VornToolbox {

// Run time ----------------------------------------------------------------

// Counts one more user; the first starts Xerces (-20 "Unable to initialize
// Xerces." when that fails, and the user is not counted).
void InitializeXml();
// Counts one user less; the last stops Xerces. Never raises.
void UninitializeXml();
// The number of users and whether Xerces is running (for diagnostics).
uint32_t GetXmlUserCount();
bool IsXmlRunning();

// Text conversion ----------------------------------------------------------

// UTF-16 to 8-bit text of the code page; the result ends at its first zero.
// A failing conversion is the Windows error naming "WideCharToMultiByte".
void TranscodeToMultiByte(const XMLCh* text, std::string& out, uint32_t codePage);
// 8-bit text of the code page to UTF-16 ("MultiByteToWideChar" on failure).
void TranscodeToWide(const char* text, std::u16string& out, uint32_t codePage);
std::u16string WideFromMultiByte(const char* text, uint32_t codePage);

// Exceptions ----------------------------------------------------------------

// Scope guard of every XML operation: Xerces' XML and DOM exceptions become
// error -20 while it is on the stack, and the run time stays up meanwhile.
class XercesExceptionReporter : public ExceptionReporter {
 public:
  XercesExceptionReporter();
  ~XercesExceptionReporter() override;
  static void ReportXercesException();
};

// The name of a DOM exception code ("unrecognized error code" outside 1-16).
const char* DomExceptionCodeName(int code);

// Error handler of a validating reader: warnings go to the debug log, errors
// end the parse with -20.
class SchemaValidationErrorHandler : public xercesc::ErrorHandler {
 public:
  ~SchemaValidationErrorHandler() override = default;
  void warning(const xercesc::SAXParseException& e) override;
  void error(const xercesc::SAXParseException& e) override;
  void fatalError(const xercesc::SAXParseException& e) override;
  void resetErrors() override {}
};

// Documents ----------------------------------------------------------------

class XmlReader;

class XmlFile {
 public:
  // Every caller uses code page 1252.
  explicit XmlFile(uint32_t codePage);
  ~XmlFile();
  XmlFile(const XmlFile&) = delete;
  XmlFile& operator=(const XmlFile&) = delete;

  // Replaces the document with the file's (no schema: no validation).
  void Load(const char* path, const char* schemaPath = nullptr);
  // Writes UTF-16 with a byte-order mark, indented, CR LF line ends. The old
  // file stays as it was when writing fails.
  void Save(const char* path);

  // Read by the callers directly.
  xercesc::DOMDocument* document = nullptr;
  xercesc::DOMImplementation* implementation = nullptr;
  XmlFileItem rootItem;
  uint32_t codePage;

 private:
  friend class XmlFileItem;
  friend class XmlReader;
  void InitializeXmlMembers();
  void AdoptDocument(xercesc::DOMDocument* doc);
  // Counts the changes of the element structure: an item's cache built in an
  // older generation is rebuilt before use, so it never names a released node.
  uint64_t generation_ = 0;
};

class XmlReader {
 public:
  explicit XmlReader(const char* schemaPath = nullptr);
  ~XmlReader();
  XmlReader(const XmlReader&) = delete;
  XmlReader& operator=(const XmlReader&) = delete;

  // May be called for several files in turn.
  void Load(XmlFile& file, const char* path);

  class Parser;
  class Resolver;

 private:
  void InitializeParser(const char* schemaPath);

  Parser* parser_ = nullptr;
  std::string schemaPath_;
  std::unique_ptr<Resolver> resolver_;
  std::unique_ptr<SchemaValidationErrorHandler> validationErrors_;
};

}  // namespace VornToolbox
