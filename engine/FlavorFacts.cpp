#include "engine/FlavorFacts.h"

#include "deffile/ProductInfo.h"

namespace KVX {

void FlavorFactsTable::Clear() {
  flavors_.clear();
  selections_.clear();
  names_.clear();
}

int FlavorFactsTable::NameOf(const ProductFacts& product, const Part& part) const {
  for (size_t i = 0; i < product.nameCount; ++i)
    if (names_[product.firstName + i]->MSIName.Compare(part.MSIName) == 0) return static_cast<int>(i);
  return -1;
}

namespace {

int PartOfProduct(const ProductInfo& product, const Part* part) {
  int i = 0;
  for (const Part& own : product.parts) {
    if (&own == part) return i;
    ++i;
  }
  return -1;
}

}  // namespace

ProductFacts FlavorFactsTable::Add(const ProductInfo& product, int position) {
  ProductFacts facts;
  facts.deploymentDisabled = product.disableDeployment;
  facts.firstFlavor = flavors_.size();
  facts.firstName = names_.size();
  for (const FlavorInfo& flavor : product.flavors) {
    FlavorFacts f{const_cast<FlavorInfo*>(&flavor), position, flavor.mediaCost, flavor.visibleForDeployment,
                  flavor.HasMissingParts(), selections_.size(), 0};
    for (const PartSelection& selection : flavor.partSelections) {
      const Part* part = selection.GetPart();
      int name = NameOf(facts, *part);
      if (name < 0) {
        name = static_cast<int>(facts.nameCount++);
        names_.push_back(part);
      }
      selections_.push_back({name, &selection, selection.GetPart(), PartOfProduct(product, part), selection.defaultState,
                             !selection.featureSubsets.empty(),
                             selection.featureSubsets.empty() && selection.features.empty()});
    }
    f.selectionCount = selections_.size() - f.firstSelection;
    if (!f.missingParts) facts.anyComplete = true;
    flavors_.push_back(f);
  }
  facts.flavorCount = flavors_.size() - facts.firstFlavor;
  return facts;
}

bool FlavorFactsTable::Same(const ProductFacts& product, const FlavorFactsTable& other,
                            const ProductFacts& theirs) const {
  if (product.deploymentDisabled != theirs.deploymentDisabled || product.flavorCount != theirs.flavorCount ||
      product.nameCount != theirs.nameCount || product.anyComplete != theirs.anyComplete)
    return false;
  for (size_t i = 0; i < product.nameCount; ++i)
    if (names_[product.firstName + i] != other.names_[theirs.firstName + i]) return false;
  for (size_t i = 0; i < product.flavorCount; ++i) {
    const FlavorFacts& a = flavors_[product.firstFlavor + i];
    const FlavorFacts& b = other.flavors_[theirs.firstFlavor + i];
    if (a.flavor != b.flavor || a.product != b.product || a.mediaCost != b.mediaCost || a.visible != b.visible ||
        a.missingParts != b.missingParts || a.selectionCount != b.selectionCount)
      return false;
    for (size_t s = 0; s < a.selectionCount; ++s) {
      const SelectionFacts& x = selections_[a.firstSelection + s];
      const SelectionFacts& y = other.selections_[b.firstSelection + s];
      if (x.name != y.name || x.selection != y.selection || x.part != y.part || x.partOfProduct != y.partOfProduct ||
          x.defaultState != y.defaultState || x.hasFeatureSubsets != y.hasFeatureSubsets || x.plain != y.plain)
        return false;
    }
  }
  return true;
}

}  // namespace KVX
