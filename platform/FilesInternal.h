// What the file calls of the layer share: the drive map in UTF-8 form and
// the mapping of host errors to Windows codes. Not for use outside platform/.
#pragma once

#include <string>
#include <vector>

#include "platform/WinTypes.h"

namespace Win::files {

struct RootInfo {
  std::string name;  // "Z:" or "\\server\share" (UTF-8)
  std::string host;  // host directory, without trailing '/' (except "/")
  UINT type = 0;
};

// MapToHost for a Windows-form path held in UTF-8.
bool MapUtf8ToHost(const std::string& path, std::string& hostPath);
// HostToWindows giving UTF-8.
std::string HostToWindowsUtf8(const std::string& hostPath);
// The current directory in Windows form (UTF-8).
std::string CurrentDirectoryUtf8();

// Splits a Windows path (UTF-8, '\' separators) into its root ("X:" or
// "\\server\share") and the rest. False for a relative path.
bool SplitRoot(const std::string& path, std::string& root, std::string& rest);
// The mapped root of that name; false when it is not mapped.
bool FindMappedRoot(const std::string& rootName, RootInfo& root);
// Is this host directory "/" or the directory of a mapped root.
bool IsRootHostDirectory(const std::string& hostPath);

// The error of a name that does not exist: ERROR_FILE_NOT_FOUND when its
// directory exists, else ERROR_PATH_NOT_FOUND.
DWORD ErrorForMissing(const std::string& hostPath);
// Sets the last error for a failed call on a host path.
void SetLastErrorForPath(int err, const std::string& hostPath);

// The names (UTF-8) of a host directory's entries that match a pattern
// (UTF-8) by Windows' wildcard rules, "." and ".." left out. False with the
// last error when the directory cannot be read.
bool ListMatching(const std::string& hostDir, const std::string& pattern, std::vector<std::string>& names);

std::string JoinHost(const std::string& dir, const std::string& name);
// Case-insensitive equality of two UTF-8 names (the layer's one fold).
bool SameNameIgnoringCase(const std::string& a, const std::string& b);

}  // namespace Win::files
