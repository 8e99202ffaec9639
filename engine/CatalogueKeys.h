// What every close reads of the catalogue's parts and their dependencies,
// kept apart from the records in dense tables: upgrade codes and the fields
// that make two dependencies the same as numbers of the catalogue's own, the
// versions parsed. A close numbers the catalogue from these tables instead
// of reading each part and dependency record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/TextNumbers.h"

namespace KVX {

class Part;
class PartDependency;
class ProductInfo;

// What a walk compares of a part's dependency, as small numbers: its
// case-folded upgrade code, the fields that make two dependencies the same,
// and its bounds. The catalogue's tables hold its own numbers, a close's
// tables the close's.
struct DependencyKeys {
  int code;
  int same;
  uint64_t minimum;
  uint64_t maximum;
  uint32_t attributes;
  bool hasFeatureSubset;
};

struct CataloguePartKeys {
  Part* part;
  uint64_t version;
  int code;
  // Its product's position among the products that have parts.
  int product;
  uint32_t dependencyCount;
  const PartDependency* dependencies;
  size_t firstDependency;
  bool matchable;
};

struct CatalogueKeys {
  // The catalogue's edit count they were taken at; 0 before the first.
  uint64_t generation = 0;
  std::vector<CataloguePartKeys> parts;
  std::vector<DependencyKeys> dependencies;
  // The products that have parts, in catalogue order.
  std::vector<ProductInfo*> products;
  // Case-folded upgrade codes and the same-dependency keys, numbered.
  TextNumbers<char16_t> codes;
  TextNumbers<char> sames;
  std::u16string codeKey;
  std::string sameKey;
};

}  // namespace KVX
