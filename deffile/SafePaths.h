// Paths read from manifests and definitions that must stay inside the folder
// they are relative to.
#pragma once

#include <string>

#include "toolbox/StrictPath.h"

namespace KVX {

class ProductInfo;

// True when the path is relative and no component climbs with "..".
bool IsContainedPath(const VornToolbox::StrictPath& path);
// True when a component of the text is "..".
bool ClimbsOut(const std::string& text);
// Raises -33 naming the product and the path unless IsContainedPath.
void CheckContainedPath(const ProductInfo* product, const VornToolbox::StrictPath& path);

}  // namespace KVX
