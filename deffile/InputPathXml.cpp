/*
 * Moves an input path between an XML element and its attributes plus server and client fields.
 * Reading collects the type and directory flags first and assigns them together with the text,
 * because the later IsP4 check reads them back from the path.
 */
#include "deffile/DefFileXml.h"
#include "deffile/InputPath.h"
#include "toolbox/ErrorContext.h"
#include "toolbox/Errors.h"

namespace KVX {

using namespace VornToolbox;
using SP = VornToolbox::StrictPath;

void InputPath::ReadFromXml(XmlFileItem& element) {
  // Clears the old type bits, so an element without pathType, or with an empty one, is read as a
  // file-system path even if this object held a depot path before.
  uint32_t attributes = detail::PathAttributes(*this) & ~0x0Fu;
  const std::string text = xml::Text(element);
  std::string type;
  if (xml::HasAttr(element, "pathType", type) && !type.empty()) {
    if (detail::EqualNoCase(type, "P4")) {
      attributes |= SP::P4Path;
    } else if (!detail::EqualNoCase(type, "FilePath")) {
      const std::string path = xml::PathOf(element);
      VORN_GUARD("Error in XML node %s", path.c_str());
      ReportError(InternalError, "Invalid input path type '%s' in file. Value is: %s", type.c_str(), text.c_str());
    }
  }
  bool isDirectory = false;
  if (element.HasAttribute("isDirectory", isDirectory) && isDirectory) attributes |= SP::KindDirectory;
  Assign(text.c_str(), attributes);

  std::string port, client;
  xml::HasAttr(element, "p4Port", port);
  xml::HasAttr(element, "p4ClientSpec", client);
  if (!IsP4() && (!port.empty() || !client.empty()))
    ReportError(BadInputData, "For <%s ...>%s -- attribute %ls or %ls used, but %ls is not %s type!", "inputRoot",
                text.c_str(), L"p4Port", L"p4ClientSpec", L"pathType", "P4");
  SetP4Port(port.c_str());
  SetP4ClientSpec(client.c_str());
}

// File-system paths get no pathType, which ReadFromXml takes as the default; an empty port or
// client is likewise left out.
void InputPath::WriteToXml(XmlFileItem& element) const {
  xml::SetText(element, detail::PathText(*this));
  if (!IsP4()) return;
  xml::SetAttr(element, "pathType", "P4");
  if (!p4Port.empty()) xml::SetAttr(element, "p4Port", p4Port);
  if (!p4ClientSpec.empty()) xml::SetAttr(element, "p4ClientSpec", p4ClientSpec);
}

}  // namespace KVX
