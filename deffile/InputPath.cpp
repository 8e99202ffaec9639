/*
 * Resolves an input path to a local one and syncs depot content. The low four bits of the path's
 * attributes choose the branch: file-system paths are handled here, while depot paths go to the
 * DepotAccess object held in a file-level pointer. SetDepotAccess must install that object before
 * a depot path can be resolved or synced; until then both calls fail with a message. Both check
 * the depot text first, so a malformed path is reported as such even with no access installed.
 */
#include "deffile/InputPath.h"

#include "deffile/DefFileInternal.h"
#include "deffile/DepotAccess.h"
#include "toolbox/Errors.h"
#include "toolbox/Strings.h"

namespace KVX {

using namespace VornToolbox;
using SP = VornToolbox::StrictPath;

namespace {
DepotAccess* depotAccess = nullptr;
}

DepotAccess* GetDepotAccess() { return depotAccess; }

// Hands back the previous pointer and deletes nothing, so ownership stays with the callers and a
// temporary replacement can be undone by passing the old value in again.
DepotAccess* SetDepotAccess(DepotAccess* access) {
  DepotAccess* old = depotAccess;
  depotAccess = access;
  return old;
}

InputPath& InputPath::operator=(const InputPath& other) {
  if (this == &other) return *this;
  SP::operator=(other);
  p4Port = other.p4Port;
  p4ClientSpec = other.p4ClientSpec;
  return *this;
}

// Masks off the higher attribute bits; comparing the unmasked value with FilePath or P4 would fail
// as soon as another flag is set.
uint32_t InputPath::GetPathType() const { return detail::PathAttributes(*this) & 0x0F; }

void InputPath::SetP4Port(const char* port) { AssignString(p4Port, port && *port ? port : ""); }
void InputPath::SetP4ClientSpec(const char* clientSpec) {
  AssignString(p4ClientSpec, clientSpec && *clientSpec ? clientSpec : "");
}

namespace {

bool NoDepotAccess(const char* path, std::string& errorText) {
  Format(errorText, "Depot path '%s' cannot be resolved: no source-control access is available.", path);
  return false;
}

// A depot path starts with "//" and holds no control character; another is
// refused before it reaches the depot.
bool RefusedDepotPath(const char* path, std::string& errorText) {
  bool valid = path[0] == '/' && path[1] == '/';
  // The cast keeps bytes from 0x80 up, as in UTF-8 names, from turning negative where char is
  // signed and being refused as control characters.
  for (const char* p = path; valid && *p; ++p) valid = static_cast<unsigned char>(*p) >= 0x20 && *p != 0x7F;
  if (valid) return false;
  Format(errorText, "Depot path '%s' is not valid: a depot path starts with \"//\".", path);
  return true;
}

}  // namespace

bool InputPath::Resolve(const char* baseDirectory, SP& result, std::string& errorText) const {
  result.Clear();
  errorText.clear();
  const uint32_t type = GetPathType();
  if (type == FilePath) {
    if (IsAbsolute()) {
      result = *this;
    } else {
      result.Assign(baseDirectory ? baseDirectory : "", SP::KindDirectory);
      result += *this;
    }
    return true;
  }
  if (type != P4) {
    ReportError(InternalError, "InputPath class has an unknown path type: %d", static_cast<int>(type));
    return false;
  }
  if (RefusedDepotPath(detail::PathText(*this), errorText)) return false;
  DepotAccess* access = GetDepotAccess();
  if (!access) return NoDepotAccess(detail::PathText(*this), errorText);
  std::string local;
  if (!access->GetLocalPath(p4Port, p4ClientSpec, detail::PathText(*this), local, errorText)) return false;
  // A depot wildcard names a whole folder: "C:\ws\src\..." becomes the directory "C:\ws\src",
  // while "C:\ws\src\a.xml" stays a file.
  const size_t slash = local.rfind('\\');
  if (slash != std::string::npos && local.compare(slash, std::string::npos, "\\...") == 0)
    result.Assign(local.substr(0, slash).c_str(), SP::KindDirectory);
  else
    result.Assign(local.c_str(), SP::KindFile);
  return true;
}

bool InputPath::Sync(std::string& text) const {
  text.clear();
  const uint32_t type = GetPathType();
  if (type == FilePath) return true;
  if (type != P4) {
    ReportError(InternalError, "InputPath class has an unknown path type: %d", static_cast<int>(type));
    return false;
  }
  if (RefusedDepotPath(detail::PathText(*this), text)) return false;
  DepotAccess* access = GetDepotAccess();
  if (!access) return NoDepotAccess(detail::PathText(*this), text);
  std::string error;
  if (!access->Sync(p4Port, p4ClientSpec, detail::PathText(*this), text, error)) {
    // On failure the caller gets the error in place of whatever the sync had put into text.
    text = error;
    return false;
  }
  return true;
}

}  // namespace KVX
