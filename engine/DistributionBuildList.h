// The products that go into the distribution, each with its flavor, the
// caller's properties and feature states and its source directory; closing
// adds the products they need and the dependencies and features to switch
// off in the merged database.
#pragma once

#include <cstdint>
#include <vector>

#include "deffile/DistributionSourceInfo.h"
#include "engine/SelectionList.h"

namespace KVX {

// The upgrade code of the uninstaller product VornUninstaller.
extern const char* const VornUninstallerUpgradeCode;

class DistributionBuildList : public ProductBuildList {
 public:
  // -31 while open; empties the list and loads the catalogue.
  void Open();
  // Nothing (a warning in the debug log) when not open. Adds the dependent
  // products unless an error is recorded: all of them, or none on failure.
  void Close();
  // -30 "Product with id %s not found.".
  ProductBuild* GetProductBuild(const char* productId) const;
  void SetProperty(const char* productId, const char* name, const char* value);
  void SetFeatureState(const char* productId, const char* feature, int state);

  // The source distributions of the entries that are not cached, each once.
  void CollectSourceDistributions(std::vector<DistributionSourceInfo>& out) const;
  void AddDependentProducts();
  // A hidden flavor's source from an installed distribution that is one of
  // used and holds all of its parts; else unchanged.
  static void AdjustSourceDistribution(ProductBuild& build, const std::vector<DistributionSourceInfo>& used);
  static bool ContainsDistribution(const DistributionSourceInfo& distribution,
                                   const std::vector<DistributionSourceInfo>& list);

  // Media layout: every entry gets a volume and a folder under bin\, the
  // uninstaller product volume 1; the builder's volume count follows.
  void CalculateLayout();
  // What volume 1 holds besides the products, in bytes.
  uint64_t EstimateInitialMediaCost() const;
  static void SetDestinationInfoForProduct(ProductBuild& product, int index, uint32_t volume);

  StringSet dependenciesToDisable;
  StringSet featuresToDisable;
};

}  // namespace KVX
