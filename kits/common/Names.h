// Names of installer databases: identifiers (keys, properties), file and
// folder names, and the 8.3 short names that Windows Installer pairs with
// long names ("SHORT~1.TXT|Long name.txt").
#pragma once

#include <cstddef>
#include <set>
#include <string>
#include <vector>

namespace Kits {

// The longest identifier Windows Installer keeps in a key column.
constexpr size_t kMaxIdentifier = 72;

// Letters, digits, "_" and "."; starting with a letter or "_"; 1..maxLength.
bool IsIdentifier(const char* text, size_t maxLength = kMaxIdentifier);
// An identifier made from any text: other characters become "_", a leading
// digit or "." gets a "_" in front, cut to maxLength (empty text: "_").
std::string MakeIdentifier(const std::string& text, size_t maxLength);

// One file or folder name: not empty, not "." or "..", none of \/:*?"<>|
// and no control characters, no trailing blank or ".".
bool IsNameComponent(const std::string& name);
// Splits a relative folder path at "\" (and "/"); false when a component is
// not a name. An empty path gives no components.
bool SplitRelativePath(const std::string& path, std::vector<std::string>& components);

// Upper-case ASCII copy, for names that compare ignoring case.
std::string FoldCase(const std::string& text);
// True when text ends with tail.
bool EndsWith(const std::string& text, const std::string& tail);

// The short names of one folder, so that each one is unique in it.
class ShortNameSet {
 public:
  // "long" when it is a valid 8.3 name not yet used, else "SHORT~N.EXT|long".
  // Records the short name.
  std::string Assign(const std::string& longName);
  // Records a name already in the folder (the short part of "short|long").
  void Reserve(const std::string& defaultName);

 private:
  std::set<std::string> used_;
};

// Folders that Windows Installer resolves itself (ProgramFilesFolder, ...).
bool IsStandardFolder(const char* name);

// True for a name that is already an 8.3 short name.
bool IsShortName(const std::string& name);

}  // namespace Kits
