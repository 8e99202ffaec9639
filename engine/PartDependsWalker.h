// The part-dependency walk: from the parts of selected flavors through the
// dependencies of every catalogue part, to the parts the selection needs and
// the dependencies and features that the build machine shows to be unneeded.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "deffile/ProductInfo.h"
#include "engine/PointerList.h"
#include "engine/SelectionList.h"

namespace KVX {

// One distinct dependency being walked, with the selections that declare it.
class DepWalkerPartDepends : public PartDependency {
 public:
  explicit DepWalkerPartDepends(const PartDependency& dependency) : PartDependency(dependency) {}
  DepWalkerPartDepends* NewCopy() const;

  bool satisfied = false;
  std::vector<PartSelection> requesters;
};

// One selection (no feature subsets) of each part of each catalogue product,
// with their positions by the case-folded upgrade code.
struct AvailableParts {
  void Collect();

  std::vector<PartSelection> parts;
  std::unordered_map<std::u16string, std::vector<size_t>> byCode;
};

class PartDependsWalker {
 public:
  // shared: the catalogue's parts collected once for several walkers.
  explicit PartDependsWalker(const AvailableParts* shared = nullptr) : shared_(shared) {}
  PartDependsWalker(const PartDependsWalker&) = delete;
  PartDependsWalker& operator=(const PartDependsWalker&) = delete;

  // Forgets the walk for another one of the same catalogue, keeping the
  // room its tables took: a walker that is run again and again frees no
  // large blocks.
  void Reset();
  // Includes the selection and walks its part's dependencies.
  void AddSelectedPart(const PartSelection& selection);
  void AddPartDependencies(const PartSelection& selection);
  // The catalogue's parts, unless shared ones were given.
  void CollectAvailableParts();
  // Once, after the selected parts; both sets must be valid. -40 with
  // message 1071 in the user log when a needed product is missing.
  const std::vector<PartSelection>& Run(StringSet* dependenciesToDisable, StringSet* featuresToDisable);

 private:
  void ProcessDependsList();
  bool IsSatisfiedByIncludedPart(DepWalkerPartDepends& entry);
  bool IncludeAvailablePart(DepWalkerPartDepends& entry);
  bool CheckInstalledWithoutManifest(DepWalkerPartDepends& entry);
  void FixupNotInstalled(DepWalkerPartDepends& entry);
  bool IsInstalledDependencyConditionTrue(const std::string& productCode, const PartDependency& dependency);
  void Include(const PartSelection& selection);
  void AddMissing(const std::string& productName, const std::string& id);
  void ReportMissingProducts();

  AvailableParts own_;
  const AvailableParts* shared_;
  std::vector<PartSelection> includedParts_;
  PointerList<DepWalkerPartDepends> dependencies_;
  StringSet* dependenciesToDisable_ = nullptr;
  StringSet* featuresToDisable_ = nullptr;
  std::vector<std::string> missingProductNames_;
  std::vector<std::string> missingProductIds_;

  // Positions by the case-folded upgrade code, in list order.
  std::unordered_map<std::u16string, std::vector<size_t>> includedByCode_;
  // Entries by the fields that make two dependencies the same.
  std::unordered_map<std::u16string, std::vector<int>> dependencyIndex_;
};

}  // namespace KVX
