// The copy of one part or baseline provider of a product: its file patterns,
// found below its input root, go below its output root in a destination.
#pragma once

#include <vector>

#include "deffile/InputPath.h"
#include "toolbox/StrictPath.h"

namespace KVX {

class ProductInfo;

// What is copied; kind names it in the messages ("part", "zul baseline
// provider"), heading is its debug-log line ("Copying part").
struct PartFiles {
  const char* kind;
  const char* heading;
  const VornToolbox::StrictPath& msiName;
  const InputPath& inputRoot;
  const VornToolbox::StrictPath& outputRoot;
  const std::vector<VornToolbox::StrictPath>& patterns;
};

// -40 for an input root in a depot, -33 for an output root or pattern that
// leaves the destination (checked before anything is copied); a relative
// input root is taken from sourceDirectory.
void CopyPartFiles(const ProductInfo& product, const PartFiles& part, const VornToolbox::StrictPath& sourceDirectory,
                   const VornToolbox::StrictPath& destination);

}  // namespace KVX
