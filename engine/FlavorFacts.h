// What the flavor choice reads of a product's flavors, in flat tables: each
// flavor's cost, visibility and whether its source lacks parts, and its part
// selections with their MSI names as numbers among the product's names. What
// the choice reads of every candidate lies in small records of its own; the
// flavors' and selections' objects, which only picks and walks need, apart.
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
  uint64_t mediaCost;
  uint32_t firstSelection;
  uint32_t selectionCount;
  bool visible;
  bool missingParts;
};

struct SelectionFacts {
  int32_t name;
  bool hasFeatureSubsets;
};

// A selection as a walk starts from it.
struct SelectedPartFacts {
  const PartSelection* selection;
  Part* part;
  // The part's place among its product's parts, else -1.
  int partOfProduct;
  FeatureState defaultState;
  // No feature subsets or features: a walk makes it anew from part and state.
  bool plain;
};

struct ProductFacts {
  uint32_t firstFlavor = 0;
  uint32_t flavorCount = 0;
  // The distinct MSI names of its flavors' parts: one part of each.
  uint32_t firstName = 0;
  uint32_t nameCount = 0;
  bool deploymentDisabled = false;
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
  FlavorInfo* FlavorAt(size_t index) const { return flavorObjects_[index]; }
  const std::vector<FlavorInfo*>& FlavorObjects() const { return flavorObjects_; }
  // The position given to the Add of the flavor's product.
  int ProductOfFlavor(size_t index) const { return flavorProducts_[index]; }
  const SelectionFacts& Selection(size_t index) const { return selections_[index]; }
  const SelectedPartFacts& SelectedPart(size_t index) const { return selectedParts_[index]; }

 private:
  std::vector<FlavorFacts> flavors_;
  std::vector<FlavorInfo*> flavorObjects_;
  std::vector<int> flavorProducts_;
  std::vector<SelectionFacts> selections_;
  std::vector<SelectedPartFacts> selectedParts_;
  std::vector<const Part*> names_;
};

}  // namespace KVX
