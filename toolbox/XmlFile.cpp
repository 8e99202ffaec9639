/*
 * Keeps Xerces running while somebody uses it and, on top of that, creates, swaps, tidies and
 * saves the DOM document of an XmlFile. A process-wide user count starts the library with its
 * first user and stops it with its last; XmlFile objects and XercesExceptionReporter scopes both
 * hold such a count. An XmlFile begins with a document that has nothing but a root element,
 * AdoptDocument swaps in another one, and Save serializes the current one into memory before it
 * touches the disk. Xerces exceptions are turned into toolbox errors by ReportXercesException, and
 * failing Windows calls are reported under the name of the call.
 */
#include "toolbox/XmlFile.h"

#include <cstring>

#include <xercesc/dom/DOM.hpp>
#include <xercesc/framework/MemBufFormatTarget.hpp>
#include <xercesc/internal/MemoryManagerImpl.hpp>
#include <xercesc/sax/SAXParseException.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/XMLException.hpp>
#include <xercesc/util/XMLUni.hpp>

#include "platform/CodePage.h"
#include "platform/Files.h"
#include "platform/WinError.h"
#include "resources/StringIds.h"
#include "toolbox/ErrorContext.h"
#include "toolbox/Errors.h"
#include "toolbox/Log.h"
#include "toolbox/XmlText.h"

using namespace xercesc;

namespace VornToolbox {

// Run time ----------------------------------------------------------------

namespace {

// Both change together with the run time: the count says how many users still need Xerces, the
// flag whether Initialize succeeded, so a user arriving while the flag is false tries the start
// again.
uint32_t g_xmlUsers = 0;
bool g_xmlRunning = false;

// Xerces runs on a memory manager that outlives it: an exception object of
// Xerces that is still being reported after the run time stopped frees its
// message through it.
MemoryManager* RunTimeMemoryManager() {
  // Created on the first call and not deleted, so memory handed out by it can still be given back
  // after Terminate.
  static MemoryManager* manager = new MemoryManagerImpl;
  return manager;
}

}  // namespace

void InitializeXml() {
  // The user is counted before the start is tried; the handler below takes the count back before
  // it reports, because ReportError may leave by an exception.
  ++g_xmlUsers;
  if (g_xmlRunning) return;
  try {
    XMLPlatformUtils::Initialize(XMLUni::fgXercescDefaultLocale, nullptr, nullptr, RunTimeMemoryManager());
    g_xmlRunning = true;
  } catch (...) {
    --g_xmlUsers;
    ReportError(ToolOrLibraryError, "Unable to initialize Xerces.");
  }
}

void UninitializeXml() {
  // A call without a matching InitializeXml is ignored here; decrementing the unsigned count from
  // 0 would wrap it to a huge number and Xerces would not be stopped again.
  if (g_xmlUsers == 0) return;
  if (--g_xmlUsers > 0 || !g_xmlRunning) return;
  // Cleared before Terminate, so that even a failing stop counts as stopped and the next
  // InitializeXml starts Xerces anew.
  g_xmlRunning = false;
  try {
    XMLPlatformUtils::Terminate();
  } catch (...) {
    // Writing the log can raise as well. Destructors call this function, and an exception leaving
    // one of them would end the process.
    try {
      AddMessageToDebugLog("%s failed.", "VornToolbox::UninitializeXml");
    } catch (...) {
    }
  }
}

uint32_t GetXmlUserCount() { return g_xmlUsers; }
bool IsXmlRunning() { return g_xmlRunning; }

// Text conversion ----------------------------------------------------------

void TranscodeToMultiByte(const XMLCh* text, std::string& out, uint32_t codePage) {
  if (!text) text = u"";
  // When the shortcut returns true it has already filled the result, and the two Windows calls are
  // skipped.
  if (XmlText::AsciiToNarrow(text, codePage, out)) return;
  // The length -1 makes Windows read up to the terminating zero and count it in the size: "abc" in
  // code page 1252 gives 4, the buffer gets 4 bytes, and the final resize cuts it back to 3.
  int size = Win::WideCharToMultiByte(codePage, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 0) {
    ReportLastWindowsError("WideCharToMultiByte");
    out.clear();
    return;
  }
  out.assign(static_cast<size_t>(size), '\0');
  if (Win::WideCharToMultiByte(codePage, 0, text, -1, out.data(), size, nullptr, nullptr) <= 0) {
    ReportLastWindowsError("WideCharToMultiByte");
    out.clear();
    return;
  }
  out.resize(std::strlen(out.c_str()));
}

// Mirror image of TranscodeToMultiByte: null counts as empty text, the first Windows call
// measures, the second converts, and a failure of either leaves the result empty after the report.
void TranscodeToWide(const char* text, std::u16string& out, uint32_t codePage) {
  if (!text) text = "";
  if (XmlText::AsciiToWide(text, codePage, out)) return;
  int size = Win::MultiByteToWideChar(codePage, 0, text, -1, nullptr, 0);
  if (size <= 0) {
    ReportLastWindowsError("MultiByteToWideChar");
    out.clear();
    return;
  }
  out.assign(static_cast<size_t>(size), u'\0');
  if (Win::MultiByteToWideChar(codePage, 0, text, -1, out.data(), size) <= 0) {
    ReportLastWindowsError("MultiByteToWideChar");
    out.clear();
    return;
  }
  // Drops the terminating zero that the conversion wrote into the buffer.
  out.resize(std::char_traits<char16_t>::length(out.c_str()));
}

std::u16string WideFromMultiByte(const char* text, uint32_t codePage) {
  std::u16string out;
  TranscodeToWide(text, out, codePage);
  return out;
}

// Exceptions ----------------------------------------------------------------

XercesExceptionReporter::XercesExceptionReporter() : ExceptionReporter(&ReportXercesException) { InitializeXml(); }

// Gives its reference back also while an exception unwinds: what the
// translator reads of a Xerces exception does not need the run time, and
// the exception's memory outlives it (RunTimeMemoryManager).
XercesExceptionReporter::~XercesExceptionReporter() { UninitializeXml(); }

const char* DomExceptionCodeName(int code) {
  static const char* const names[] = {
      "unrecognized error code",
      "INDEX_SIZE_ERR",
      "DOMSTRING_SIZE_ERR",
      "HIERARCHY_REQUEST_ERR",
      "WRONG_DOCUMENT_ERR",
      "INVALID_CHARACTER_ERR",
      "NO_DATA_ALLOWED_ERR",
      "NO_MODIFICATION_ALLOWED_ERR",
      "NOT_FOUND_ERR",
      "NOT_SUPPORTED_ERR",
      "INUSE_ATTRIBUTE_ERR",
      "INVALID_STATE_ERR",
      "SYNTAX_ERR",
      "INVALID_MODIFICATION_ERR",
      "NAMESPACE_ERR",
      "INVALID_ACCESS_ERR",
      "VALIDATION_ERR",
  };
  // Index 0 serves every code without a name: 8 gives "NOT_FOUND_ERR", while 0, -1 and 17 give
  // "unrecognized error code".
  return names[code >= 1 && code <= 16 ? code : 0];
}

// Must run inside a catch handler, since it throws the current exception again to learn its type.
// An exception that is neither an XMLException nor a DOMException passes through to the caller.
void XercesExceptionReporter::ReportXercesException() {
  static const char* const name = "VornToolbox::XercesExceptionReporter::ReportXercesException";
  try {
    throw;
  } catch (const XMLException& e) {
    unsigned line = static_cast<unsigned>(e.getSrcLine());
    // Declared ahead of the guards that use its characters, so it is destroyed after them.
    std::string message = XmlText::PlainText(e.getMessage());
    VORN_GUARD("%s: Error at line %u:", name, line);
    VORN_GUARD("%s", message.c_str());
    ReportErrorCode(ToolOrLibraryError);
  } catch (const DOMException& e) {
    int code = e.code;
    std::string message = XmlText::PlainText(e.getMessage());
    VORN_GUARD("%s: Xerces DomException code %d (%s)", name, code, DomExceptionCodeName(code));
    if (message.empty())
      ReportErrorCode(ToolOrLibraryError);
    else
      ReportError(ToolOrLibraryError, "%s", message.c_str());
  }
}

// Validation messages ---------------------------------------------------------

void SchemaValidationErrorHandler::warning(const SAXParseException& e) {
  // Returns normally after logging, which lets the parser carry on; error and fatalError report an
  // error instead.
  std::string message = XmlText::PlainText(e.getMessage());
  AddMessageToDebugLog("**************");
  AddMessageToDebugLog("*** Warning:");
  AddMessageToDebugLog("%s: Warning at line %u:", "VornToolbox::SchemaValidationErrorHandler::warning",
                       static_cast<unsigned>(e.getLineNumber()));
  AddMessageToDebugLog("%s", message.c_str());
  AddMessageToDebugLog("*** End Warning");
  AddMessageToDebugLog("**************");
}

namespace {

void RaiseValidationError(const char* name, const SAXParseException& e) {
  std::string message = XmlText::PlainText(e.getMessage());
  unsigned line = static_cast<unsigned>(e.getLineNumber());
  VORN_GUARD("%s: Error at line %u:", name, line);
  VORN_GUARD("%s", message.c_str());
  ReportErrorCode(ToolOrLibraryError);
}

}  // namespace

void SchemaValidationErrorHandler::error(const SAXParseException& e) {
  RaiseValidationError("VornToolbox::SchemaValidationErrorHandler::error", e);
}

void SchemaValidationErrorHandler::fatalError(const SAXParseException& e) {
  RaiseValidationError("VornToolbox::SchemaValidationErrorHandler::fatalError", e);
}

// Documents ----------------------------------------------------------------

namespace {

// Inside a catch handler of a destructor: report, and keep an abort visible.
void HandleDestructorException() {
  try {
    if (HandleException() == AbortRequested) RequestAbort();
  } catch (...) {
  }
}

template <class T>
struct Releaser {
  // DOM objects of this kind are given back with release(); deleting them would bypass the memory
  // manager they came from.
  void operator()(T* p) const { p->release(); }
};

}  // namespace

// The run time must be up before the first DOM call. When the setup raises, the destructor does
// not run, so the handler itself releases the document and gives the user count back.
XmlFile::XmlFile(uint32_t codePage) : rootItem(this), codePage(codePage) {
  InitializeXml();
  try {
    InitializeXmlMembers();
  } catch (...) {
    if (document) document->release();
    document = nullptr;
    UninitializeXml();
    throw;
  }
}

XmlFile::~XmlFile() {
  try {
    if (document) {
      XercesExceptionReporter reporter;
      DOMDocument* doc = document;
      // Cleared before the release, so the member does not name a half-released document if
      // release() raises.
      document = nullptr;
      doc->release();
    }
  } catch (...) {
    HandleDestructorException();
  }
  rootItem.ClearCache();
  // Comes last because releasing the document needs Xerces running; it is also reached when the
  // release failed.
  UninitializeXml();
}

void XmlFile::InitializeXmlMembers() {
  static const char* const name = "VornToolbox::XmlFile::InitializeXmlMembers";
  XercesExceptionReporter reporter;
  // "LS" asks for an implementation with the load and save feature, which Save later needs for its
  // serializer.
  implementation = DOMImplementationRegistry::getDOMImplementation(u"LS");
  if (!implementation) {
    ReportError(InternalError, "%s: DOMImplementationRegistry::getDOMImplementation failed on input '%s'", name, "LS");
    return;
  }
  // Null for namespace, name and document type gives a document without a root element; the root
  // is created and appended below.
  document = implementation->createDocument(nullptr, nullptr, nullptr, XMLPlatformUtils::fgMemoryManager);
  if (!document) {
    ReportError(InternalError, "%s: XmlImplementationPtr::createDocument failed", name);
    return;
  }
  DOMElement* element = document->createElement(u"XmlFile");
  if (!element) {
    ReportError(InternalError, "%s: XmlDocumentPtr::createElement failed on element name '%s'.", name, "XmlFile");
    return;
  }
  document->appendChild(element);
  rootItem.ClearCache();
  // From here on rootItem can be used without loading a file first.
  rootItem.SetElement(element);
}

namespace {

// The serializer puts each child element and processing instruction on a
// line of its own, indented. White space it would otherwise copy (text nodes
// of white space between them, and the one line break and indentation that
// end a text before them or before the end tag) is taken out first, so that
// a document read and written again comes out byte for byte as before. Done
// once, as a document is read: saving never changes it.
bool OnOwnLine(const DOMNode* node) {
  return node->getNodeType() == DOMNode::ELEMENT_NODE || node->getNodeType() == DOMNode::PROCESSING_INSTRUCTION_NODE;
}

bool HasChildOnOwnLine(const DOMElement* element) {
  for (DOMNode* child = element->getFirstChild(); child; child = child->getNextSibling())
    if (OnOwnLine(child)) return true;
  return false;
}

// Works through a list of pending elements instead of calling itself, so deep nesting does not use
// up the stack. An element without children on their own line is skipped whole: the blanks in <b>
// </b> are content and stay, while those around <b/> in <a> <b/> </a> go.
void TidyForIndentation(DOMElement* root) {
  std::vector<DOMElement*> pending{root};
  while (!pending.empty()) {
    DOMElement* element = pending.back();
    pending.pop_back();
    if (!HasChildOnOwnLine(element)) continue;
    for (DOMNode* child = element->getFirstChild(); child;) {
      // Fetched first, because the child may be removed and released below.
      DOMNode* next = child->getNextSibling();
      if (child->getNodeType() == DOMNode::ELEMENT_NODE) {
        pending.push_back(static_cast<DOMElement*>(child));
      } else if (child->getNodeType() == DOMNode::TEXT_NODE) {
        DOMText* text = static_cast<DOMText*>(child);
        const XMLCh* data = text->getData();
        XMLSize_t length = XMLString::stringLen(data);
        if (XmlText::IsWhiteSpace(data, length)) {
          element->removeChild(child)->release();
        } else if (!next || OnOwnLine(next)) {
          // Text with real content loses just its tail: with a length of 6 and 3 characters to
          // keep, deleteData(3, 3) removes the rest.
          XMLSize_t keep = XmlText::LengthWithoutLineBreakTail(data, length);
          if (keep < length) text->deleteData(keep, length - keep);
        }
      }
      child = next;
    }
  }
}

}  // namespace

// Takes ownership of doc, which may be null, and releases the old document. The generation is
// raised first, so caches built on the old nodes count as stale. Afterwards rootItem has no
// element; the caller has to set it.
void XmlFile::AdoptDocument(DOMDocument* doc) {
  ++generation_;
  rootItem.ClearCache();
  rootItem.SetElement(nullptr);
  DOMDocument* old = document;
  document = doc;
  if (old) old->release();
  if (DOMElement* root = doc ? doc->getDocumentElement() : nullptr) TidyForIndentation(root);
}

void XmlFile::Load(const char* path, const char* schemaPath) {
  // Lives for this one call; a caller with many files can keep an XmlReader of its own and load
  // them in turn.
  XmlReader reader(schemaPath);
  reader.Load(*this, path);
}

void XmlFile::Save(const char* path) {
  const char* name = path ? path : "";
  VORN_GUARD(StringId::XmlSaveFailed, name);
  VORN_GUARD("%s failed.", "VornToolbox::XmlFile::Save");
  XercesExceptionReporter reporter;
  MemoryManager* manager = XMLPlatformUtils::fgMemoryManager;
  // Stays null if there is no implementation; the missing writer is then reported below instead of
  // a null pointer being used.
  DOMImplementationLS* ls = implementation;
  std::unique_ptr<DOMLSSerializer, Releaser<DOMLSSerializer>> writer(ls ? ls->createLSSerializer(manager) : nullptr);
  if (!writer) {
    ReportError(InternalError, "             XmlImplementationPtr::createDOMWriter failed");
    return;
  }
  DOMConfiguration* config = writer->getDomConfig();
  config->setParameter(XMLUni::fgDOMWRTFormatPrettyPrint, true);
  // Xerces 3 would put an empty line between the children of the root.
  if (config->canSetParameter(XMLUni::fgDOMWRTXercesPrettyPrint, false))
    config->setParameter(XMLUni::fgDOMWRTXercesPrettyPrint, false);
  config->setParameter(XMLUni::fgDOMWRTBOM, true);
  writer->setNewLine(u"\r\n");
  std::unique_ptr<DOMLSOutput, Releaser<DOMLSOutput>> output(ls->createLSOutput(manager));
  // Collects the whole output in memory, growing from 65536 bytes, so a serializer failure is
  // noticed before the file is touched.
  MemBufFormatTarget target(65536, manager);
  output->setByteStream(&target);
  output->setEncoding(u"UTF-16");
  if (!writer->write(document, output.get())) {
    ReportError(InternalError, "             XmlWriterPtr::write failed");
    return;
  }
  // setNewLine governs the line breaks the serializer adds; this pass over the finished bytes
  // covers the text content too, where a parsed document holds bare line feeds.
  std::string bytes = XmlText::WithCrLfLineEnds(target.getRawBuffer(), target.getLen());
  if (!Win::WriteWholeFileAtomic(name, bytes)) ReportLastWindowsError("WriteFile");
}

}  // namespace VornToolbox
