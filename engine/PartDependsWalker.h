// The part-dependency walk: from the parts of selected flavors through the
// dependencies of every catalogue part, to the parts the selection needs and
// the dependencies and features that the build machine shows to be unneeded.
#pragma once

#include <cstdint>
#include <deque>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "deffile/ProductInfo.h"
#include "engine/CatalogueKeys.h"
#include "engine/ChainTable.h"
#include "engine/PointerTable.h"
#include "engine/SelectionList.h"
#include "platform/Msi.h"

namespace KVX {

// One distinct dependency being walked: the first part dependency of its
// kind; the parts that declare it are the walker's.
struct DepWalkerPartDepends {
  const PartDependency* dependency = nullptr;
  DependencyKeys keys{};
  bool satisfied = false;
};

// The catalogue as the walks of one close read it: each part of each product
// with its keys and positions by upgrade code, and each flavor's selected
// parts. The catalogue's parts, products, codes and dependencies carry the
// numbers of its keys; a part or product outside it is numbered after them
// on first use. Walk after walk compares numbers in flat tables instead of
// folding and hashing texts and reading the catalogue's objects again.
class AvailableParts {
 public:
  // A part selection of a flavor with its part's keys. A plain one has no
  // feature subsets or features: the walk makes it anew from part and state.
  struct SelectedPart {
    const PartSelection* selection;
    Part* part;
    PartKeys keys;
    FeatureState defaultState;
    bool plain;
  };

  // A flavor as the walks start from it: where its selected parts lie (in
  // the catalogue's flavor facts for one of its flavors, else in the close's
  // own table), and its product with that product's number.
  struct FlavorRecord {
    size_t firstPart;
    size_t partCount;
    const ProductInfo* product;
    int productId;
    // The catalogue flavor's number and the number of its product's first
    // part, else -1 and 0.
    int catalogueFlavor;
    size_t catalogueFirstPart;
  };

  // Empties the tables for another Collect, keeping their room.
  void Clear();
  // Takes the catalogue's keys (see ProductInfoList::Keys) and groups its
  // parts by upgrade code; before any part or product is numbered.
  void Collect();
  // Numbered on first use, also for a part outside the catalogue.
  PartKeys KeysOf(const Part* part);
  const DependencyKeys& KeysOfDependency(const PartKeys& keys, int index) const {
    const size_t slot = keys.firstDependency + static_cast<size_t>(index);
    return slot < catalogueDependencies_ ? catalogue_->Dependency(slot)
                                         : dependencyKeys_[slot - catalogueDependencies_];
  }
  // Taken on first use; valid until the next flavor is taken.
  const FlavorRecord& FlavorOf(const FlavorInfo* flavor);
  // Asks for the line where FlavorOf looks the flavor up.
  void PrefetchFlavor(const FlavorInfo* flavor) const {
    flavorIds_.Prefetch(flavor);
    if (catalogue_) catalogue_->PrefetchFlavor(flavor);
  }
  // The flavor's selected part at index (below partCount).
  SelectedPart SelectedPartAt(const FlavorRecord& flavor, size_t index);
  int PartCount() const { return static_cast<int>(catalogueParts_ + partKeys_.size()); }
  // The catalogue's parts, numbered first.
  size_t CataloguePartCount() const { return catalogueParts_; }
  // Numbered on first use: products outside the catalogue after its own.
  int ProductId(const ProductInfo* product);
  int CodeCount() const { return catalogue_->CodeCount(); }
  int ProductCount() const { return static_cast<int>(catalogueProducts_ + products_.size()); }
  // The catalogue's keys the last Collect took: its products and parts come
  // first, in its order.
  const CatalogueKeys& Catalogue() const { return *catalogue_; }
  ProductInfo* ProductAt(int id) const {
    const size_t slot = static_cast<size_t>(id);
    return slot < catalogueProducts_ ? catalogue_->Products()[slot] : products_[slot - catalogueProducts_];
  }

  // The numbers of the catalogue parts of an upgrade code, in its order.
  std::span<const size_t> PartsWithCode(int code) const {
    const size_t slot = static_cast<size_t>(code);
    if (slot + 1 >= codeStarts_.size()) return {};
    return {byCode_.data() + codeStarts_[slot], codeStarts_[slot + 1] - codeStarts_[slot]};
  }
  // A catalogue part and its keys by number.
  Part* PartAt(size_t index) const { return catalogue_->PartAt(index); }
  const PartKeys& KeysOfPart(size_t index) const { return catalogue_->KeysOfPart(index); }

 private:
  // The product's number if it has one, else -1.
  int FindProductId(const ProductInfo* product) const {
    if (catalogue_)
      if (const int kept = catalogue_->ProductNumber(product); kept >= 0) return kept;
    const int* found = productIds_.Find(product);
    return found ? *found : -1;
  }

  // The parts and products outside the catalogue: small slots, the records
  // themselves dense, numbered after the catalogue's.
  PointerTable<int> partIds_;
  std::vector<PartKeys> partKeys_;
  std::vector<DependencyKeys> dependencyKeys_;
  PointerTable<int> productIds_;
  std::vector<ProductInfo*> products_;
  PointerTable<int> flavorIds_;
  std::vector<FlavorRecord> flavors_;
  std::vector<SelectedPart> selectedParts_;
  const ProductInfo* lastProduct_ = nullptr;
  int lastProductId_ = -1;
  // The catalogue's keys, from the last Collect, and how many parts,
  // dependencies and products it had then.
  CatalogueKeys* catalogue_ = nullptr;
  size_t catalogueParts_ = 0;
  size_t catalogueDependencies_ = 0;
  size_t catalogueProducts_ = 0;
  // The catalogue parts' numbers grouped by upgrade code, and where each
  // code's group starts.
  std::vector<size_t> byCode_;
  std::vector<size_t> codeStarts_;
};

class PartDependsWalker {
 public:
  // shared: the catalogue's parts collected once for several walkers.
  explicit PartDependsWalker(AvailableParts* shared = nullptr) : shared_(shared) {}
  PartDependsWalker(const PartDependsWalker&) = delete;
  PartDependsWalker& operator=(const PartDependsWalker&) = delete;

  // Forgets the walk for another one of the same catalogue, keeping the
  // room its tables took: a walker that is run again and again frees no
  // large blocks.
  void Reset();
  // Reset for a walk of another numbering of the catalogue, the machine's
  // installed states asked afresh.
  void Restart();
  // Includes the selection and walks its part's dependencies.
  void AddSelectedPart(const PartSelection& selection);
  // AddSelectedPart of each of the flavor's part selections.
  void AddSelectedParts(const AvailableParts::FlavorRecord& flavor);
  void AddPartDependencies(const PartSelection& selection);
  // The catalogue's parts, unless shared ones were given.
  void CollectAvailableParts();
  // Once, after the selected parts; both sets must be valid. -40 with
  // message 1071 in the user log when a needed product is missing. Walks
  // between two Restarts that are given the same sets add to them: a
  // dependency that one of them disabled is not looked at again while the
  // debug log is off, so the sets must keep what the earlier walks added.
  const std::vector<PartSelection>& Run(StringSet* dependenciesToDisable, StringSet* featuresToDisable);
  // The keys of the parts Run returned, parallel to them.
  const std::vector<PartKeys>& IncludedKeys() const { return includedKeys_; }

 private:
  void ProcessDependsList();
  // The numbering of the catalogue, collected before any part is numbered:
  // the catalogue's parts come first.
  AvailableParts& Available() {
    CollectAvailableParts();
    return *shared_;
  }
  void AddPartDependencies(const Part* part, const PartKeys& keys);
  bool IsSatisfiedByIncludedPart(DepWalkerPartDepends& entry);
  bool IncludeAvailablePart(DepWalkerPartDepends& entry);
  // MatchesPart of the entry's dependency, on the numbers: the part comes
  // from the slot of the dependency's upgrade code.
  bool Matches(const DepWalkerPartDepends& entry, const PartKeys& keys, const Part* part) const;
  // index: the entry's position, by which its requesters are kept.
  bool CheckInstalledWithoutManifest(DepWalkerPartDepends& entry, int index);
  void FixupNotInstalled(DepWalkerPartDepends& entry, int index);
  // Disables the part's dependency i (the entry's kind) in the sets: false
  // when its feature is installed and its condition true.
  bool FixupDependency(const Part& part, const PartKeys& keys, int i);
  bool IsInstalledDependencyConditionTrue(const std::string& productCode, const PartDependency& dependency);
  // The machine's state of a product's feature, asked once per walker: a
  // walker that is reset and run again asks the same questions.
  Win::INSTALLSTATE InstalledFeatureState(const std::string& productCode, const std::string& feature);
  // The same for the feature of a part's dependency (i its place among the
  // part's), kept by the dependency's number too: a later walk of the
  // dependency builds no key and reads no record.
  Win::INSTALLSTATE InstalledFeatureState(const Part& part, const PartKeys& keys, int i);
  // Whether a part the machine has installed has the upgrade code, by its
  // number; the list by upgrade code is searched once per code.
  bool AnyInstalledWithCode(const DepWalkerPartDepends& entry);
  void Include(const PartSelection& selection, const PartKeys& keys);
  void AddMissing(const std::string& productName, const std::string& id);
  void ReportMissingProducts();

  AvailableParts own_;
  AvailableParts* shared_;
  std::vector<PartSelection> includedParts_;
  std::vector<PartKeys> includedKeys_;  // parallel to includedParts_
  // The dependencies walked: the first entryCount_ entries. A deque, so that
  // an entry stays put while the walk appends; Reset keeps the entries for
  // the next walk to overwrite.
  std::deque<DepWalkerPartDepends> entries_;
  size_t entryCount_ = 0;
  // The parts that declare each entry's dependency, by entry.
  ChainTable<const Part*> requesters_;
  StringSet* dependenciesToDisable_ = nullptr;
  StringSet* featuresToDisable_ = nullptr;
  // Whether the debug log is written, taken once per run: its lines' texts
  // are looked up only then.
  bool logged_ = false;
  std::vector<std::string> missingProductNames_;
  std::vector<std::string> missingProductIds_;

  // Positions of the included parts by upgrade code, in list order.
  ChainTable<size_t> includedByCode_;
  // The entry of each kind of dependency (its same number), else -1, and
  // the slots this walk filled, emptied by Reset.
  std::vector<int> entryOfSame_;
  std::vector<int> usedSames_;
  // Installed feature states by product code and feature, and by the
  // dependency's number (kUnasked when not asked yet); kept by Reset.
  std::unordered_map<std::string, Win::INSTALLSTATE> featureStates_;
  static constexpr int32_t kUnasked = INT32_MIN;
  std::vector<int32_t> featureStateOfDependency_;
  // By upgrade code number: 0 not searched yet, 1 none installed, 2 some;
  // kept by Reset.
  std::vector<uint8_t> installedWithCode_;
  // By dependency number: disabled into the sets below by a walk since the
  // last Restart; kept by Reset.
  std::vector<uint8_t> disabled_;
  const StringSet* disabledInto_[2] = {nullptr, nullptr};
};

}  // namespace KVX
