/*
 * Builds ini text by appending to a single string: a section call opens a header, and the item
 * calls after it add lines that belong to that header. Each call checks its input before it
 * appends, so a refused name or value adds nothing to the text.
 */
#include "kits/builder/IniText.h"

#include "toolbox/Errors.h"

namespace VornBuilder {

namespace {

bool HasLineBreak(const std::string& text) { return text.find_first_of("\r\n") != std::string::npos; }

void Refuse(const char* what, const char* kind, const std::string& text) {
  VornToolbox::ReportError(VornToolbox::BadInputData, "The %s holds an ini %s that is not allowed: %s", what, kind,
                           text.c_str());
}

}  // namespace

// Closes an unfinished last line, so "a=1" becomes "a=1" plus CR LF and the next header cannot run
// into it.
IniText::IniText(std::string start) : text_(std::move(start)) {
  if (!text_.empty() && text_.back() != '\n') text_ += "\r\n";
}

void IniText::Section(const std::string& name, const char* what) {
  if (name.empty() || HasLineBreak(name) || name.find(']') != std::string::npos) Refuse(what, "section name", name);
  // Puts a blank line before each header except one that starts the text.
  if (!text_.empty()) text_ += "\r\n";
  text_ += "[" + name + "]\r\n";
}

void IniText::Item(const std::string& key, const std::string& value, const char* what) {
  // The empty test comes first, so key[0] is read only when there is one. A value may be empty or
  // hold "=".
  if (key.empty() || HasLineBreak(key) || key.find('=') != std::string::npos || key[0] == '[' || key[0] == ';')
    Refuse(what, "key", key);
  if (HasLineBreak(value)) Refuse(what, "value", value);
  text_ += key + "=" + value + "\r\n";
}

}  // namespace VornBuilder
