#include "engine/Paths.h"

#include "platform/Files.h"
#include "platform/Modules.h"
#include "toolbox/DynamicLibrary.h"
#include "toolbox/Errors.h"
#include "toolbox/Files.h"
#include "toolbox/StrictPath.h"

namespace KVX {

namespace {

// The text validated as a path of the given kind; a host path ('/...') is
// taken in its Windows form. Empty when the validation raised and returned.
std::string Validated(const char* text, uint32_t kind) {
  if (!text) {
    VornToolbox::ReportError(VornToolbox::ImproperCall, "     Path cannot be NULL.");
    return std::string();
  }
  std::string windows = Win::ArgumentPath(text);
  VornToolbox::StrictPath path(windows.c_str(), kind);
  return path.GetText();
}

}  // namespace

std::string MakeDirectoryPath(const char* text) { return Validated(text, VornToolbox::StrictPath::KindDirectory); }

std::string MakeFilePath(const char* text) { return Validated(text, VornToolbox::StrictPath::KindFile); }

bool IsValidFilePath(const char* text) {
  if (!text || !*text) return false;
  try {
    VornToolbox::StrictPath path(Win::ArgumentPath(text).c_str(), VornToolbox::StrictPath::KindFile);
    return !path.IsEmpty();
  } catch (const VornToolbox::VornOutput::PrivateException&) {
    // Only asked, not reported: the report is written out and dropped.
    VornToolbox::FlushErrorReport();
    return false;
  }
}

bool FileExists(const std::string& path) { return VornToolbox::FileExists(path.c_str()); }

std::string JoinPath(const std::string& directory, const char* name) {
  std::string path = directory;
  if (!path.empty() && path.back() != '\\') path += '\\';
  return path + (name ? name : "");
}

std::string OwnModuleDirectory() {
  char path[VornToolbox::MaxPath] = "";
  Win::DWORD length = Win::GetModuleFileNameA(VornToolbox::GetOwnModuleHandle(), path, sizeof path);
  if (length == 0 || length >= sizeof path) return std::string();
  std::string text(path, length);
  size_t slash = text.find_last_of('\\');
  return slash == std::string::npos ? std::string() : text.substr(0, slash + 1);
}

}  // namespace KVX
