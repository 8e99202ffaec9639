#include "engine/FlavorFacts.h"

#include "deffile/ProductInfo.h"

namespace KVX {

namespace {

int PartOfProduct(const ProductInfo& product, const Part* part) {
  int i = 0;
  for (const Part& own : product.parts) {
    if (&own == part) return i;
    ++i;
  }
  return -1;
}

uint32_t Count(size_t from, size_t to) { return static_cast<uint32_t>(to - from); }

}  // namespace

void FlavorFactsTable::Clear() {
  flavors_.clear();
  flavorObjects_.clear();
  flavorProducts_.clear();
  selections_.clear();
  selectedParts_.clear();
  names_.clear();
}

int FlavorFactsTable::NameOf(const ProductFacts& product, const Part& part) const {
  // No two names compare equal, so a part that is one of them has that name:
  // flavors mostly select the same parts.
  for (uint32_t i = 0; i < product.nameCount; ++i)
    if (names_[product.firstName + i] == &part) return static_cast<int>(i);
  for (uint32_t i = 0; i < product.nameCount; ++i)
    if (names_[product.firstName + i]->MSIName.Compare(part.MSIName) == 0) return static_cast<int>(i);
  return -1;
}

ProductFacts FlavorFactsTable::Add(const ProductInfo& product, int position) {
  ProductFacts facts;
  facts.deploymentDisabled = product.disableDeployment;
  facts.firstFlavor = static_cast<uint32_t>(flavors_.size());
  facts.firstName = static_cast<uint32_t>(names_.size());
  for (const FlavorInfo& flavor : product.flavors) {
    const size_t first = selections_.size();
    for (const PartSelection& selection : flavor.partSelections) {
      Part* part = selection.GetPart();
      int name = NameOf(facts, *part);
      if (name < 0) {
        name = static_cast<int>(facts.nameCount++);
        names_.push_back(part);
      }
      selections_.push_back({name, !selection.featureSubsets.empty()});
      selectedParts_.push_back({&selection, part, PartOfProduct(product, part), selection.defaultState,
                                selection.featureSubsets.empty() && selection.features.empty()});
    }
    const bool missing = flavor.HasMissingParts();
    flavors_.push_back({flavor.mediaCost, static_cast<uint32_t>(first), Count(first, selections_.size()),
                        flavor.visibleForDeployment, missing});
    flavorObjects_.push_back(const_cast<FlavorInfo*>(&flavor));
    flavorProducts_.push_back(position);
    if (!missing) facts.anyComplete = true;
  }
  facts.flavorCount = Count(facts.firstFlavor, flavors_.size());
  return facts;
}

bool FlavorFactsTable::Same(const ProductFacts& product, const FlavorFactsTable& other,
                            const ProductFacts& theirs) const {
  if (product.deploymentDisabled != theirs.deploymentDisabled || product.flavorCount != theirs.flavorCount ||
      product.nameCount != theirs.nameCount || product.anyComplete != theirs.anyComplete)
    return false;
  for (uint32_t i = 0; i < product.nameCount; ++i)
    if (names_[product.firstName + i] != other.names_[theirs.firstName + i]) return false;
  for (uint32_t i = 0; i < product.flavorCount; ++i) {
    const size_t f = product.firstFlavor + i, g = theirs.firstFlavor + i;
    const FlavorFacts& a = flavors_[f];
    const FlavorFacts& b = other.flavors_[g];
    if (flavorObjects_[f] != other.flavorObjects_[g] || flavorProducts_[f] != other.flavorProducts_[g] ||
        a.mediaCost != b.mediaCost || a.visible != b.visible || a.missingParts != b.missingParts ||
        a.selectionCount != b.selectionCount)
      return false;
    for (uint32_t s = 0; s < a.selectionCount; ++s) {
      const size_t x = a.firstSelection + s, y = b.firstSelection + s;
      const SelectedPartFacts& p = selectedParts_[x];
      const SelectedPartFacts& q = other.selectedParts_[y];
      if (selections_[x].name != other.selections_[y].name ||
          selections_[x].hasFeatureSubsets != other.selections_[y].hasFeatureSubsets || p.selection != q.selection ||
          p.part != q.part || p.partOfProduct != q.partOfProduct || p.defaultState != q.defaultState ||
          p.plain != q.plain)
        return false;
    }
  }
  return true;
}

}  // namespace KVX
