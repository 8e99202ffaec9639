/*
 * Copies the files that a part's patterns match below its resolved input root to the matching
 * folders below a destination. CopyPartFiles first refuses depot roots and paths that leave the
 * destination, then resolves the root and hands the patterns one by one to CopyPattern. That
 * function builds the source pattern and the target folder from the same pattern text, so the
 * folder layout of the source is kept.
 */
#include "deffile/PartCopy.h"

#include <string>

#include "deffile/SafePaths.h"
#include "toolbox/Errors.h"
#include "toolbox/Files.h"
#include "toolbox/Log.h"

namespace KVX {

namespace {

using VornToolbox::StrictPath;

// The folder part of a path: everything up to its last backslash.
StrictPath FolderOf(const StrictPath& path, uint32_t extra) {
  // Works on a copy, because GetParentDirectory changes the path it is called on.
  StrictPath folder(path, StrictPath::KindFile | extra);
  folder.GetParentDirectory();
  return folder;
}

// With output root "app", pattern "bin\*.dll" and destination "D:\out", it searches "bin\*.dll"
// below the root and copies what it finds to "D:\out\app\bin".
void CopyPattern(const StrictPath& root, const StrictPath& outputRoot, const StrictPath& pattern,
                 const StrictPath& destination) {
  VornToolbox::AddMessageToDebugLog("     Copying file(s): %s", pattern.GetText());
  StrictPath sourcePattern(root, StrictPath::KindDirectory | StrictPath::AllowWildcards);
  sourcePattern.Append(pattern.GetText(), StrictPath::KindFile | StrictPath::AllowWildcards);
  StrictPath relative(outputRoot, StrictPath::KindDirectory | StrictPath::AllowWildcards);
  // The pattern's last component, wildcard or not, is joined here just to be cut off again by
  // FolderOf; what remains is the output root plus the pattern's own folders.
  relative.Append(pattern.GetText(), StrictPath::KindFile | StrictPath::AllowWildcards);
  StrictPath target(destination, StrictPath::KindDirectory);
  StrictPath relativeFolder = FolderOf(relative, StrictPath::AllowWildcards);
  // With an empty output root and a pattern without folders nothing is left to append, and the
  // files go into the destination itself.
  if (!relativeFolder.IsEmpty()) target.Append(relativeFolder.GetText(), StrictPath::KindDirectory);
  VornToolbox::AddMessageToDebugLog("          To: %s", target.GetText());
  // The folder is made before the search, so it exists even when no file matches.
  VornToolbox::CreateDirectoryRecurse(target.GetText());
  VornToolbox::FileSearch search(sourcePattern.GetText());
  while (search.Find(VornToolbox::FileSearch::FilesOnly | VornToolbox::FileSearch::ReportFailures)) {
    StrictPath file(target, StrictPath::KindDirectory);
    // The bare file name is enough, since the pattern's folders are already part of target.
    file.Append(search.findData.cFileName, StrictPath::KindFile);
    VornToolbox::CopyFileIgnoreAttribs(search.foundPath.GetText(), file.GetText(), false);
  }
}

}  // namespace

void CopyPartFiles(const ProductInfo& product, const PartFiles& part, const StrictPath& sourceDirectory,
                   const StrictPath& destination) {
  if (part.inputRoot.IsP4())
    VornToolbox::ReportError(VornToolbox::InternalError, "Manifest error! KVX found a P4 path in %s %s", part.kind,
                             part.msiName.GetText());
  // Every target stays inside the destination.
  CheckContainedPath(&product, part.outputRoot);
  for (auto& pattern : part.patterns) CheckContainedPath(&product, pattern);
  StrictPath root;
  std::string errorText;
  part.inputRoot.Resolve(sourceDirectory.GetText(), root, errorText);
  VornToolbox::AddMessageToDebugLog("%s", part.heading);
  VornToolbox::AddMessageToDebugLog("     Relative path: %s", part.inputRoot.GetText());
  VornToolbox::AddMessageToDebugLog("     Full path: %s", root.GetText());
  for (auto& pattern : part.patterns) CopyPattern(root, part.outputRoot, pattern, destination);
}

}  // namespace KVX
