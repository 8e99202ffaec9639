// What the flavor choice reads of a product's flavors, in flat tables: each
// flavor's cost, visibility and whether its source lacks parts, and its part
// selections with their MSI names as numbers among the product's names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "deffile/Selection.h"

namespace KVX {

class FlavorInfo;
class Part;
class ProductInfo;

struct FlavorFacts {
  FlavorInfo* flavor;
  // The position given to its product's Add.
  int product;
  uint64_t mediaCost;
  bool visible;
  bool missingParts;
  size_t firstSelection;
  size_t selectionCount;
};

struct SelectionFacts {
  int name;
  const PartSelection* selection;
  Part* part;
  // The part's place among its product's parts, else -1.
  int partOfProduct;
  FeatureState defaultState;
  bool hasFeatureSubsets;
  // No feature subsets or features: a walk makes it anew from part and state.
  bool plain;
};

struct ProductFacts {
  bool deploymentDisabled = false;
  size_t firstFlavor = 0;
  size_t flavorCount = 0;
  // The distinct MSI names of its flavors' parts: one part of each.
  size_t firstName = 0;
  size_t nameCount = 0;
  bool anyComplete = false;
};

class FlavorFactsTable {
 public:
  void Clear();
  // Appends the facts of the product's flavors, position its number for
  // the caller.
  ProductFacts Add(const ProductInfo& product, int position = -1);
  // The part's MSI name as a number among the names of the product's
  // flavors' parts: equal for names that Compare finds equal, -1 for a name
  // none of them has.
  int NameOf(const ProductFacts& product, const Part& part) const;
  // Whether a product's facts here say what other's say of its own.
  bool Same(const ProductFacts& product, const FlavorFactsTable& other, const ProductFacts& theirs) const;

  const FlavorFacts& Flavor(size_t index) const { return flavors_[index]; }
  const SelectionFacts& Selection(size_t index) const { return selections_[index]; }

 private:
  std::vector<FlavorFacts> flavors_;
  std::vector<SelectionFacts> selections_;
  std::vector<const Part*> names_;
};

}  // namespace KVX
