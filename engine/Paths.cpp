#include "engine/Paths.h"

#include <cstring>

#include "platform/Files.h"
#include "toolbox/Errors.h"

namespace KVX {

namespace {

// The reason a path text is refused, or null.
const char* Refusal(const char* text) {
  if (!text) return "     Path cannot be NULL.";
  if (!*text) return "     Path cannot be empty.";
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p)
    if (*p < 32 || std::strchr("<>\"|?*", *p)) return "     Path contains an invalid character.";
  return nullptr;
}

std::string CheckedPath(const char* text) {
  if (const char* why = Refusal(text)) {
    VornToolbox::ReportError(VornToolbox::ImproperCall, "%s Path: '%s'", why, text ? text : "(null)");
    return std::string();
  }
  return Win::ArgumentPath(text);
}

}  // namespace

std::string MakeDirectoryPath(const char* text) {
  std::string path = CheckedPath(text);
  if (!path.empty() && path.back() != '\\') path += '\\';
  return path;
}

std::string MakeFilePath(const char* text) { return CheckedPath(text); }

bool IsValidFilePath(const char* text) { return Refusal(text) == nullptr; }

bool FileExists(const std::string& path) {
  Win::DWORD attributes = Win::GetFileAttributesA(path.c_str());
  return attributes != Win::INVALID_FILE_ATTRIBUTES && !(attributes & Win::FILE_ATTRIBUTE_DIRECTORY);
}

std::string JoinPath(const std::string& directory, const char* name) {
  std::string path = directory;
  if (!path.empty() && path.back() != '\\') path += '\\';
  return path + (name ? name : "");
}

}  // namespace KVX
