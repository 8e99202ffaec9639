/*
 * Starting from the parts a caller selects, the walk finds which further catalogue parts their
 * dependencies pull in and which dependencies and features can be disabled instead. Parts are
 * added first, and each distinct dependency they declare becomes one entry in a work list. Run
 * then goes through that list, which grows while it is read because a part included to satisfy an
 * entry queues its own dependencies. An entry that neither an included nor a catalogue part
 * satisfies is checked against the installed products, and ends either disabled in the caller's
 * sets or recorded as missing, which is reported after the list is done. Both classes work on
 * shared numbers for parts, dependencies and upgrade codes, so the catalogue has to be collected
 * before anything else is numbered.
 */
#include "engine/PartDependsWalker.h"

#include "deffile/DefFileInternal.h"
#include "engine/Instance.h"
#include "platform/CodePage.h"
#include "platform/Msi.h"
#include "resources/StringIds.h"
#include "sysinfo/InstalledInfo.h"
#include "toolbox/ErrorContext.h"
#include "toolbox/Errors.h"
#include "toolbox/Log.h"

namespace KVX {

using namespace VornToolbox;

namespace {

// The part needs an owner here, whereas AvailableParts::KeysOf accepts one without and gives it
// product number -1.
ProductInfo* ProductOf(const Part& part) { return part.GetOwner()->GetProduct(); }

const char* PartName(const Part& part) { return part.MSIName.GetText(); }

}  // namespace

// Reset has to come first: it writes -1 through the positions in usedSames_, which would lie past
// the end of entryOfSame_ if that were cleared before.
void PartDependsWalker::Restart() {
  Reset();
  entryOfSame_.clear();
  featureStates_.clear();
  featureStateOfDependency_.clear();
  installedWithCode_.clear();
  disabled_.clear();
}

// The cached answers about the machine and the disabled_ flags are left alone, so a repeated walk
// asks less. Setting entryCount_ to 0 is enough to drop the entries, as AddPartDependencies
// overwrites every field of a reused one.
void PartDependsWalker::Reset() {
  includedParts_.clear();
  includedKeys_.clear();
  entryCount_ = 0;
  missingProductNames_.clear();
  missingProductIds_.clear();
  includedByCode_.Clear();
  requesters_.Clear();
  // Only the slots this walk filled are put back, so the cost follows the size of the walk and not
  // the number of known dependencies.
  for (int same : usedSames_) entryOfSame_[static_cast<size_t>(same)] = -1;
  usedSames_.clear();
}

void PartDependsWalker::Include(const PartSelection& selection, const PartKeys& keys) {
  includedParts_.push_back(selection);
  includedKeys_.push_back(keys);
  // The position is taken after the push, hence the minus one. It indexes both includedParts_ and
  // includedKeys_, so the two must grow together.
  includedByCode_.Append(keys.code, includedParts_.size() - 1);
}

void PartDependsWalker::AddSelectedPart(const PartSelection& selection) {
  const PartKeys keys = Available().KeysOf(selection.GetPart());
  Include(selection, keys);
  AddPartDependencies(selection.GetPart(), keys);
}

// The order matches the flavor's selections: each part is included and its dependencies queued
// before the next part is read.
void PartDependsWalker::AddSelectedParts(const AvailableParts::FlavorRecord& flavor) {
  for (size_t i = 0; i < flavor.partCount; ++i) {
    const AvailableParts::SelectedPart selected = Available().SelectedPartAt(flavor, i);
    if (selected.plain) {
      // A plain selection holds nothing beyond part and state, so building it here avoids reading
      // the flavor's own object. Any other is copied whole to keep its features and subsets.
      PartSelection selection(selected.part);
      selection.defaultState = selected.defaultState;
      Include(selection, selected.keys);
    } else {
      Include(*selected.selection, selected.keys);
    }
    AddPartDependencies(selected.part, selected.keys);
  }
}

// The part itself is not included, so it cannot satisfy a dependency unless it also gets in by
// another way.
void PartDependsWalker::AddPartDependencies(const PartSelection& selection) {
  AddPartDependencies(selection.GetPart(), Available().KeysOf(selection.GetPart()));
}

// Dependencies with the same number share one entry. If parts A and B both declare number 7 and A
// comes first, A creates entry 0 and sets entryOfSame_[7] to 0; B is then only appended to the
// requesters of entry 0. The requesters matter later, when an unsatisfied entry is settled for
// each declaring part.
void PartDependsWalker::AddPartDependencies(const Part* part, const PartKeys& keys) {
  for (uint32_t i = 0; i < keys.dependencyCount; ++i) {
    const DependencyKeys& dependencyKeys = Available().KeysOfDependency(keys, static_cast<int>(i));
    const size_t same = static_cast<size_t>(dependencyKeys.same);
    if (same >= entryOfSame_.size()) entryOfSame_.resize(same + 1, -1);
    if (entryOfSame_[same] >= 0) {
      requesters_.Append(entryOfSame_[same], part);
      continue;
    }
    // A new entry is made only when no leftover from an earlier walk can be reused.
    if (entryCount_ == entries_.size()) entries_.emplace_back();
    DepWalkerPartDepends& entry = entries_[entryCount_];
    entry.dependency = keys.dependencies + i;
    entry.keys = dependencyKeys;
    entry.satisfied = false;
    requesters_.Append(static_cast<int>(entryCount_), part);
    // The old count is the new entry's position, the same one its requester was just stored under;
    // the increment then makes the entry visible to ProcessDependsList.
    entryOfSame_[same] = static_cast<int>(entryCount_++);
    usedSames_.push_back(dependencyKeys.same);
  }
}

// The last answer is kept because neighbouring calls tend to ask for the same product. Clear must
// therefore forget lastProduct_, or a number from the old catalogue could be returned.
int AvailableParts::ProductId(const ProductInfo* product) {
  // A product's parts come one after the other.
  if (product == lastProduct_) return lastProductId_;
  lastProduct_ = product;
  if (const int kept = FindProductId(product); kept >= 0) return lastProductId_ = kept;
  // The number is taken before the push. With 10 catalogue products and 2 others known, the next
  // gets 12, and ProductAt(12) finds it at products_[2].
  const int id = static_cast<int>(catalogueProducts_ + products_.size());
  products_.push_back(const_cast<ProductInfo*>(product));
  productIds_.Insert(product, id);
  return lastProductId_ = id;
}

// The catalogue is asked first, then the table of parts met earlier, and only then is a new number
// given. The keys are returned by value, so a caller's copy survives later growth of partKeys_.
PartKeys AvailableParts::KeysOf(const Part* part) {
  if (catalogue_)
    if (const int kept = catalogue_->PartNumber(part); kept >= 0)
      return catalogue_->KeysOfPart(static_cast<size_t>(kept));
  // Stored numbers count the catalogue's parts too, so their count is subtracted to reach the slot
  // in partKeys_.
  if (const int* found = partIds_.Find(part)) return partKeys_[static_cast<size_t>(*found) - catalogueParts_];
  CatalogueKeys& catalogue = catalogue_ ? *catalogue_ : GetInstance().productInfoList.Keys();
  const ProductInfo* product = part->GetOwner() ? part->GetOwner()->GetProduct() : nullptr;
  const PartKeys keys =
      catalogue.KeysOf(*part, static_cast<int>(catalogueParts_ + partKeys_.size()), product ? ProductId(product) : -1,
                       catalogueDependencies_ + dependencyKeys_.size());
  // These must follow in record order right after the start position was handed out above, since
  // KeysOfDependency finds dependency i at firstDependency + i.
  for (const PartDependency& d : part->dependencies.records) dependencyKeys_.push_back(catalogue.KeysOf(d));
  partIds_.Insert(part, keys.index);
  partKeys_.push_back(keys);
  return keys;
}

// The reference points into flavors_, so taking another new flavor may move the record it refers
// to.
const AvailableParts::FlavorRecord& AvailableParts::FlavorOf(const FlavorInfo* flavor) {
  if (const int* found = flavorIds_.Find(flavor)) return flavors_[static_cast<size_t>(*found)];
  const int kept = catalogue_ ? catalogue_->FlavorNumber(flavor) : -1;
  FlavorRecord record{};
  if (kept >= 0) {
    // A catalogue flavor: its facts were taken when its product joined.
    const FlavorFactsTable& table = catalogue_->Flavors();
    const FlavorFacts& facts = table.Flavor(static_cast<size_t>(kept));
    const int owner = table.ProductOfFlavor(static_cast<size_t>(kept));
    record = {facts.firstSelection,
              facts.selectionCount,
              catalogue_->Products()[static_cast<size_t>(owner)],
              owner,
              kept,
              catalogue_->FirstPartOf(static_cast<size_t>(owner))};
  } else {
    // The start is noted before the loop so that the flavor's parts form one run: with 5 entries
    // already in the table and 3 selections, firstPart is 5 and partCount 3. The entries point at
    // the flavor's own selections, which must stay in place while the table is used.
    const size_t first = selectedParts_.size();
    for (const PartSelection& selection : flavor->partSelections) {
      Part* part = selection.GetPart();
      selectedParts_.push_back({&selection, part, KeysOf(part), selection.defaultState,
                                selection.featureSubsets.empty() && selection.features.empty()});
    }
    const ProductInfo* product = flavor->GetProduct();
    record = {first, selectedParts_.size() - first, product, product ? ProductId(product) : -1, -1, 0};
  }
  flavorIds_.Insert(flavor, static_cast<int>(flavors_.size()));
  flavors_.push_back(record);
  return flavors_.back();
}

// firstPart counts in one of two tables, and the sign of catalogueFlavor tells which.
AvailableParts::SelectedPart AvailableParts::SelectedPartAt(const FlavorRecord& flavor, size_t index) {
  if (flavor.catalogueFlavor < 0) return selectedParts_[flavor.firstPart + index];
  const SelectedPartFacts& selection = catalogue_->Flavors().SelectedPart(flavor.firstPart + index);
  // A part of the flavor's own product is found by adding its place to the product's first part
  // number: first part 40 and place 3 give part 43. A negative place means there is no such
  // shortcut, so the part is looked up.
  const PartKeys keys =
      selection.partOfProduct >= 0
          ? catalogue_->KeysOfPart(flavor.catalogueFirstPart + static_cast<size_t>(selection.partOfProduct))
          : KeysOf(selection.part);
  return {selection.selection, selection.part, keys, selection.defaultState, selection.plain};
}

// Emptying partKeys_ and products_ is also what lets Collect run again, as it reports an error if
// either holds anything.
void AvailableParts::Clear() {
  partIds_.Clear();
  partKeys_.clear();
  dependencyKeys_.clear();
  productIds_.Clear();
  products_.clear();
  flavorIds_.Clear();
  flavors_.clear();
  selectedParts_.clear();
  lastProduct_ = nullptr;
  catalogue_ = nullptr;
  catalogueParts_ = catalogueDependencies_ = catalogueProducts_ = 0;
  byCode_.clear();
  codeStarts_.clear();
}

// Parts are grouped by a counting sort that keeps catalogue order within a code. For three parts
// with codes 1, 0, 1, the counts {0, 1, 2} become the starts {0, 1, 3}, and byCode_ becomes {1, 0,
// 2}: code 0 has part 1, code 1 has parts 0 and 2.
void AvailableParts::Collect() {
  // The catalogue's parts and products take the first numbers, the ones
  // they have in its keys.
  if (!partKeys_.empty() || !products_.empty())
    ReportError(InternalError, "Error in %s - parts were numbered before the catalogue.",
                "KVX::AvailableParts::Collect");
  catalogue_ = &GetInstance().productInfoList.Keys();
  const CatalogueKeys& keys = *catalogue_;
  catalogueParts_ = keys.PartCount();
  catalogueDependencies_ = keys.DependencyCount();
  catalogueProducts_ = keys.Products().size();
  // The numbers by upgrade code, in catalogue order: codes numbered
  // afterwards have no catalogue part.
  codeStarts_.assign(static_cast<size_t>(keys.CodeCount()) + 1, 0);
  // Counting one slot higher makes the running sum below yield starts, with the total in the last
  // slot as the end of the last group.
  for (size_t i = 0; i < catalogueParts_; ++i) ++codeStarts_[static_cast<size_t>(keys.KeysOfPart(i).code) + 1];
  for (size_t i = 1; i < codeStarts_.size(); ++i) codeStarts_[i] += codeStarts_[i - 1];
  // Filling moves these cursors forward, so they are a copy; codeStarts_ itself must keep the
  // starts for PartsWithCode.
  std::vector<size_t> next(codeStarts_.begin(), codeStarts_.end() - 1);
  byCode_.resize(catalogueParts_);
  for (size_t i = 0; i < catalogueParts_; ++i) byCode_[next[static_cast<size_t>(keys.KeysOfPart(i).code)]++] = i;
}

// shared_ doubles as the mark that collecting is done. A table passed to the constructor is used
// as it stands, so whoever passes it has to collect it.
void PartDependsWalker::CollectAvailableParts() {
  if (shared_) return;
  own_.Collect();
  shared_ = &own_;
}

// The returned list is the walker's own and is emptied by the next Reset or Restart.
const std::vector<PartSelection>& PartDependsWalker::Run(StringSet* dependenciesToDisable,
                                                         StringSet* featuresToDisable) {
  CollectAvailableParts();
  dependenciesToDisable_ = dependenciesToDisable;
  featuresToDisable_ = featuresToDisable;
  // The flags in disabled_ only say what was put into these particular sets. The comparison is by
  // address, so other sets start with no flags, while the same sets emptied in between would not
  // be noticed.
  if (disabledInto_[0] != dependenciesToDisable || disabledInto_[1] != featuresToDisable) {
    disabled_.clear();
    disabledInto_[0] = dependenciesToDisable;
    disabledInto_[1] = featuresToDisable;
  }
  logged_ = IsDebugLogWritten();
  ProcessDependsList();
  return includedParts_;
}

void PartDependsWalker::ProcessDependsList() {
  VORN_GUARD("PartDependsWalker encountered an error processing the depends list.");
  // entryCount_ is read afresh each round because IncludeAvailablePart can append entries. The
  // reference stays valid meanwhile, as appending to a deque does not move its elements. The order
  // of the checks matters: an included part is preferred over adding one, and disabling is the
  // last resort.
  for (size_t i = 0; i < entryCount_; ++i) {
    DepWalkerPartDepends& entry = entries_[i];
    if (IsSatisfiedByIncludedPart(entry)) continue;
    if (IncludeAvailablePart(entry)) continue;
    if (CheckInstalledWithoutManifest(entry, static_cast<int>(i))) continue;
    FixupNotInstalled(entry, static_cast<int>(i));
  }
  if (missingProductNames_.empty()) {
    AddMessageToDebugLog("Successfully completed %s", "KVX::PartDependsWalker::ProcessDependsList");
    return;
  }
  AddMessageToDebugLog("*** About to dump pretty-printed error messages to the UserLog");
  // The user log lines are written while the error is on its way out, and the same exception then
  // continues to the caller.
  try {
    ReportErrorCode(InternalError);
  } catch (...) {
    ReportMissingProducts();
    throw;
  }
}

// Later duplicates are marked by emptying their name, which keeps the order of first occurrence.
// Both name and id must agree: (P, u1), (Q, u1), (P, u1) gives two messages, one for P and one for
// Q.
void PartDependsWalker::ReportMissingProducts() {
  const size_t count = missingProductNames_.size();
  for (size_t i = 0; i < count; ++i) {
    if (missingProductNames_[i].empty()) continue;
    for (size_t j = i + 1; j < count; ++j)
      if (missingProductNames_[j] == missingProductNames_[i] && missingProductIds_[j] == missingProductIds_[i])
        missingProductNames_[j].clear();
  }
  for (size_t i = 0; i < count; ++i) {
    if (missingProductNames_[i].empty()) continue;
    AddUserLogText(" ");
    AddUserLogMessage(StringId::DependencyNotFound, missingProductNames_[i].c_str(), missingProductIds_[i].c_str());
  }
}

// The upgrade code is not compared here, so callers must pass only parts found under the entry's
// code. The part pointer may be null while logged_ is false.
bool PartDependsWalker::Matches(const DepWalkerPartDepends& entry, const PartKeys& keys, const Part* part) const {
  if (!keys.matchable) return false;
  if (!PartDependency::IsAboveMinimum(keys.version, entry.keys.minimum, entry.keys.attributes)) {
    // For its debug line.
    if (logged_) entry.dependency->MatchesPart(part);
    return false;
  }
  return PartDependency::IsBelowMaximum(keys.version, entry.keys.maximum, entry.keys.attributes);
}

// The search does not stop at the first match: each matching included part receives the
// dependency's feature subset, in state local.
bool PartDependsWalker::IsSatisfiedByIncludedPart(DepWalkerPartDepends& entry) {
  if (entry.satisfied) return true;
  if (logged_) AddMessageToDebugLog("  Processing dependency UC: %s", entry.dependency->upgradeCode.c_str());
  bool result = false;
  includedByCode_.ForEach(entry.keys.code, [&](size_t index) {
    // The selection is read only for a match or a debug line.
    if (!Matches(entry, includedKeys_[index], logged_ ? includedParts_[index].GetPart() : nullptr)) return;
    PartSelection& included = includedParts_[index];
    const Part* part = included.GetPart();
    entry.satisfied = true;
    if (logged_)
      AddMessageToDebugLog("     is already satisified by Part: %s PC: %s", PartName(*part), part->productCode.c_str());
    if (entry.keys.hasFeatureSubset)
      included.AddFeatureSubset(entry.dependency->zqFeatureSubset.c_str(), FeatureState::local);
    result = true;
  });
  return result;
}

// All matching catalogue parts are included, not just the first. None of them is in the list yet,
// because IsSatisfiedByIncludedPart applied the same test to the included parts just before.
bool PartDependsWalker::IncludeAvailablePart(DepWalkerPartDepends& entry) {
  bool result = false;
  for (size_t index : shared_->PartsWithCode(entry.keys.code)) {
    const PartKeys keys = shared_->KeysOfPart(index);
    Part* part = shared_->PartAt(index);
    if (!Matches(entry, keys, part)) continue;
    PartSelection selection(part);
    if (entry.keys.hasFeatureSubset)
      selection.AddFeatureSubset(entry.dependency->zqFeatureSubset.c_str(), FeatureState::default_);
    // This may append entries behind the current one; the loop in ProcessDependsList reaches them
    // later.
    AddPartDependencies(part, keys);
    Include(selection, keys);
    entry.satisfied = true;
    if (logged_)
      AddMessageToDebugLog("     is satisified by Part: %s PC: %s", PartName(*part), part->productCode.c_str());
    result = true;
  }
  return result;
}

void PartDependsWalker::AddMissing(const std::string& productName, const std::string& id) {
  missingProductNames_.push_back(productName);
  missingProductIds_.push_back(id);
}

bool PartDependsWalker::AnyInstalledWithCode(const DepWalkerPartDepends& entry) {
  const size_t code = static_cast<size_t>(entry.keys.code);
  // Codes can be numbered after an earlier resize, so the table is brought up to the current
  // count; the added slots start at 0, not searched.
  if (code >= installedWithCode_.size()) installedWithCode_.resize(static_cast<size_t>(Available().CodeCount()), 0);
  if (installedWithCode_[code] == 0) {
    const bool any = !GetInstalledPartInfoList()->FindByUpgradeCode(entry.dependency->upgradeCode.c_str()).empty();
    installedWithCode_[code] = any ? 2 : 1;
  }
  return installedWithCode_[code] == 2;
}

// True means the entry is settled as an error: a matching product is installed, so the dependency
// may not be quietly disabled, and each requester's product is recorded as missing.
bool PartDependsWalker::CheckInstalledWithoutManifest(DepWalkerPartDepends& entry, int index) {
  // Codes are numbered as the installed list folds them.
  if (!AnyInstalledWithCode(entry)) return false;
  CInstalledPartInfoList* installed = GetInstalledPartInfoList();
  CInstalledPartInfo* record = nullptr;
  const PartDependency& dependency = *entry.dependency;
  // Inside this loop index is a place in the installed list and hides the parameter; the
  // requesters below are again looked up by the entry's position.
  for (uint32_t index : installed->FindByUpgradeCode(dependency.upgradeCode.c_str())) {
    CInstalledPartInfo* candidate = installed->GetAt(index);
    if (dependency.MatchesInstalledProduct(candidate)) {
      record = candidate;
      break;
    }
  }
  if (!record) return false;
  const char* package = record->GetPackageName();
  AddMessageToDebugLog(
      "     *** Error: ProdName '%s' ProductCode '%s' PackageName '%s' with this UC installed on system, but missing "
      "manifest!",
      record->GetProductName(), record->GetProductCode(), package ? package : "");
  char id[1024];
  // The text is cut to fit the buffer if the names are long. It takes the form 'product name' -
  // upgrade code, while FixupNotInstalled records the bare code, so ReportMissingProducts does not
  // merge the two kinds.
  std::snprintf(id, sizeof id, "'%s' - %s", record->GetProductName(), dependency.upgradeCode.c_str());
  requesters_.ForEach(index, [&](const Part* part) {
    const std::string& name = ProductOf(*part)->GetName();
    AddMessageToDebugLog("     UC requested by Part: %s PC: %s contained in Product '%s'", PartName(*part),
                         part->productCode.c_str(), name.c_str());
    AddMissing(name, id);
  });
  return true;
}

// The entry counts as satisfied only if the dependency could be disabled for every requester. One
// failure does not end the loop, so all the products concerned are recorded.
void PartDependsWalker::FixupNotInstalled(DepWalkerPartDepends& entry, int index) {
  bool ok = true;
  requesters_.ForEach(index, [&](const Part* part) {
    const PartKeys keys = Available().KeysOf(part);
    // The part's record is read only for a debug line, a dependency not
    // disabled yet or a missing product.
    if (logged_)
      AddMessageToDebugLog("     This UC is NOT installed. Requested by Part: %s PC: %s contained in Product '%s'",
                           PartName(*part), part->productCode.c_str(), ProductOf(*part)->GetName().c_str());
    for (uint32_t i = 0; i < keys.dependencyCount; ++i) {
      // The loop goes on after a match, since one part may declare several dependencies of the
      // same kind, each with its own feature and key.
      if (Available().KeysOfDependency(keys, static_cast<int>(i)).same != entry.keys.same) continue;
      const size_t slot = keys.firstDependency + i;
      // With the debug log on, the dependency is examined again so that its lines are written for
      // this walk as well.
      if (!logged_ && slot < disabled_.size() && disabled_[slot]) continue;
      if (FixupDependency(*part, keys, static_cast<int>(i))) {
        // Growing by an extra half avoids a resize for each higher slot: slot 10 makes the table
        // 16 long.
        if (slot >= disabled_.size()) disabled_.resize(slot + 1 + slot / 2, 0);
        disabled_[slot] = 1;
        continue;
      }
      AddMissing(ProductOf(*part)->GetName(), entry.dependency->upgradeCode);
      ok = false;
    }
  });
  if (ok) entry.satisfied = true;
}

// A feature in any state but local disables both feature and dependency. A local feature with a
// false condition loses only the dependency and stays enabled. An empty condition counts as true,
// so a local feature then makes the dependency required and the result false.
bool PartDependsWalker::FixupDependency(const Part& part, const PartKeys& keys, int i) {
  const PartDependency& d = part.dependencies.records[static_cast<size_t>(i)];
  if (InstalledFeatureState(part, keys, i) != Win::INSTALLSTATE_LOCAL) {
    dependenciesToDisable_->insert(d.dependencyKey);
    featuresToDisable_->insert(d.feature);
    AddMessageToDebugLog("     OK to fixup: feature '%s' is not installed, so disabling it and dependency '%s'",
                         d.feature.c_str(), d.dependencyKey.c_str());
    return true;
  }
  if (!d.condition.empty() && !IsInstalledDependencyConditionTrue(part.productCode, d)) {
    dependenciesToDisable_->insert(d.dependencyKey);
    AddMessageToDebugLog(
        "     OK to fixup: feature '%s' is installed, but dependency '%s' condition is false - so only disabling "
        "dependency",
        d.feature.c_str(), d.dependencyKey.c_str());
    return true;
  }
  AddMessageToDebugLog(
      "     *** Error: feature '%s' is installed and dependency '%s' condition is true - so we're missing this "
      "UC!",
      d.feature.c_str(), d.dependencyKey.c_str());
  return false;
}

// Two caches work together: this one by dependency number spares building a text key, and the one
// by product code and feature serves different dependencies that name the same feature.
Win::INSTALLSTATE PartDependsWalker::InstalledFeatureState(const Part& part, const PartKeys& keys, int i) {
  const size_t slot = keys.firstDependency + static_cast<size_t>(i);
  if (slot >= featureStateOfDependency_.size()) featureStateOfDependency_.resize(slot + 1 + slot / 2, kUnasked);
  if (featureStateOfDependency_[slot] == kUnasked)
    featureStateOfDependency_[slot] =
        InstalledFeatureState(part.productCode, part.dependencies.records[static_cast<size_t>(i)].feature);
  return static_cast<Win::INSTALLSTATE>(featureStateOfDependency_[slot]);
}

Win::INSTALLSTATE PartDependsWalker::InstalledFeatureState(const std::string& productCode, const std::string& feature) {
  std::string key = productCode;
  // The separator keeps pairs apart that would otherwise join to the same text, such as AB with C
  // and A with BC.
  key.push_back('\0');
  key += feature;
  // The unknown state is only a placeholder, replaced at once when the key is new, so Windows
  // Installer is asked once per key.
  auto [found, added] = featureStates_.try_emplace(std::move(key), Win::INSTALLSTATE_UNKNOWN);
  if (added) found->second = Win::MsiQueryFeatureStateA(productCode.c_str(), feature.c_str());
  return found->second;
}

// The first matching subset among the product's records decides, using the condition result stored
// with it.
bool PartDependsWalker::IsInstalledDependencyConditionTrue(const std::string& productCode,
                                                           const PartDependency& dependency) {
  CDependencyInfoList* records = GetDependencyInfoList();
  for (uint32_t index : records->FindByProductCode(productCode.c_str())) {
    const CDependencyInfo* record = records->GetAt(index);
    for (uint32_t s = 0; s < record->GetFeatureSubsetCount(); ++s) {
      const CFeatureSubsetInfo* subset = record->GetFeatureSubset(s);
      if (dependency.MatchesInstalledDependency(subset)) return subset->ConditionEval;
    }
  }
  AddMessageToDebugLog(
      "     *** Warning: Looking for dependency in registry for PC %s having an outbound dependency on UC %s - but it "
      "cannot be found! (assuming true)",
      productCode.c_str(), dependency.upgradeCode.c_str());
  // Without a record the dependency is treated as needed, so FixupDependency reports it as missing
  // instead of disabling it.
  return true;
}

}  // namespace KVX
