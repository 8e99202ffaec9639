#include "kits/builder/Distribution.h"

#include <cctype>

#include "kits/builder/VornBuilder.h"

namespace VornBuilder {

namespace {

[[noreturn]] void Refuse(int result, const std::string& reason) { throw Refusal{result, reason}; }

}  // namespace

Distribution& Distribution::Get() {
  static Distribution distribution;
  return distribution;
}

void Distribution::RequireOpen() const {
  if (!open_) Refuse(WB_ERROR_STATE, "no distribution is open");
}

void Distribution::Open() {
  if (open_) Refuse(WB_ERROR_STATE, "a distribution is open already");
  *this = Distribution();
  open_ = true;
}

void Distribution::Close() {
  RequireOpen();
  *this = Distribution();
}

void Distribution::SetOutputRoot(const char* path) {
  RequireOpen();
  CheckText("output root", path);
  if (!IsAbsoluteWindowsPath(path)) Refuse(WB_ERROR_ARGUMENT, std::string("not an absolute directory: ") + path);
  outputRoot_ = path;
  if (outputRoot_.back() != '\\') outputRoot_ += '\\';
}

void Distribution::SetGuid(const char* guid) {
  RequireOpen();
  CheckText("distribution GUID", guid);
  guid_ = guid;
}

void Distribution::SetVersion(const char* version) {
  RequireOpen();
  CheckText("distribution version", version);
  if (!IsDottedVersion(version)) Refuse(WB_ERROR_ARGUMENT, std::string("not a dotted version: ") + version);
  version_ = version;
}

void Distribution::SetIniTemplatePath(const char* path) {
  RequireOpen();
  CheckText("ini template path", path);
  iniTemplatePath_ = path;
}

void Distribution::SetEulaOutputRoot(const char* path) {
  RequireOpen();
  CheckText("licence-text output folder", path);
  eulaOutputRoot_ = path;
}

void Distribution::SetEulaInputRoot(const char* path) {
  RequireOpen();
  CheckText("licence-text input folder", path);
  eulaInputRoot_ = path;
}

void CheckText(const char* name, const char* text) {
  if (!text || !*text) Refuse(WB_ERROR_ARGUMENT, std::string("the ") + name + " is empty");
  for (const char* c = text; *c; ++c)
    if (*c == '\r' || *c == '\n') Refuse(WB_ERROR_ARGUMENT, std::string("the ") + name + " holds a line break");
}

bool IsDottedVersion(const std::string& text) {
  int fields = 0;
  size_t digits = 0;
  for (char c : text) {
    if (std::isdigit(static_cast<unsigned char>(c))) {
      if (++digits > 5) return false;
    } else if (c == '.' && digits > 0) {
      ++fields;
      digits = 0;
    } else {
      return false;
    }
  }
  return digits > 0 && fields < 4;
}

bool IsAbsoluteWindowsPath(const std::string& text) {
  if (text.size() >= 3 && std::isalpha(static_cast<unsigned char>(text[0])) && text[1] == ':' && text[2] == '\\')
    return true;
  if (text.size() < 5 || text.compare(0, 2, "\\\\") != 0) return false;
  size_t share = text.find('\\', 2);
  return share != std::string::npos && share > 2 && share + 1 < text.size() && text[share + 1] != '\\';
}

}  // namespace VornBuilder
