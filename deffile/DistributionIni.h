// Reading the ini files of a source distribution: one key, the part sections
// of its `Parts` section, the part that holds a product code, and the parts
// of a product that the distribution lacks.
#pragma once

#include <string>
#include <vector>

#include "toolbox/StrictPath.h"

namespace KVX {

class ProductInfo;

// The key's value ("" when missing), grown until it fits; returns the length.
unsigned long ReadIniString(const char* file, const char* section, const char* key, std::string& out);
// The key names of section `Parts` in file order (-12 when there are none).
void ReadDistributionPartKeys(const char* file, std::vector<std::string>& out);
// The part section whose ProductCode equals code (letter case ignored): its
// Path, which must stay inside the distribution (-33, also when missing).
bool FindPartOnDistribution(const char* file, VornToolbox::StrictPath& out, const char* productCode);
// The product codes of the product's parts that no part section names.
void FindMissingParts(const char* file, const ProductInfo& product, std::vector<std::string>& out);

}  // namespace KVX
