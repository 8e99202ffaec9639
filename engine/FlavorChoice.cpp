// The dependent products of a selection list and the choice of their flavors.
#include "engine/FlavorChoice.h"

#include <algorithm>
#include <cstdint>
#include <memory>

#include "deffile/DefFileInternal.h"
#include "engine/Instance.h"
#include "engine/PartDependsWalker.h"
#include "engine/SelectionList.h"
#include "resources/StringIds.h"
#include "toolbox/Errors.h"
#include "toolbox/Log.h"

namespace KVX {

using namespace VornToolbox;

namespace {

const char* Name(const FlavorInfo* flavor) { return flavor->GetName().c_str(); }
const char* Name(const ProductInfo* product) { return product->GetName().c_str(); }
// A name for a debug line, looked up only when the line is written: a name
// is a walk of its language table, and the close runs the flavor choice for
// every product of every pass.
template <class T>
const char* LogName(const T* item, bool logged) {
  return logged ? Name(item) : "";
}

// The entries a later pass walks, owned by the list and the passes' lists:
// the list's own, then each pass's products, an entry of a product already
// there moving it from its place to the end.
class WalkList {
 public:
  void Add(const ProductSelection* entry, AvailableParts& available) {
    const size_t product = static_cast<size_t>(available.ProductId(entry->GetProduct()));
    if (product >= positionOf_.size()) positionOf_.resize(product + 1, -1);
    if (positionOf_[product] >= 0) entries_[static_cast<size_t>(positionOf_[product])] = nullptr;
    positionOf_[product] = static_cast<int>(entries_.size());
    entries_.push_back(entry);
  }
  // In order, with null for an entry that moved.
  const std::vector<const ProductSelection*>& Entries() const { return entries_; }

 private:
  std::vector<const ProductSelection*> entries_;
  std::vector<int> positionOf_;  // by product number, else -1
};

// Steps of one pass: walk the entries' parts, pick products and flavors for
// the included parts, drop those the entries hold with that flavor.
void RunDependentPass(const std::vector<const ProductSelection*>& entries, BaseProductSelectionList& result,
                      StringSet* dependencies, StringSet* features, AvailableParts& available,
                      PartDependsWalker& walker, FlavorChoices& choices) {
  AddMessageToDebugLog("Processing product selection list to get dependendent products...");
  walker.Reset();
  choices.Reset();
  AddMessageToDebugLog("Running part dependency walker.");
  // The entries and their flavors lie apart: each entry is asked for two
  // steps ahead of its flavor's look-up, which is asked for a few entries
  // ahead of its turn.
  constexpr size_t kAhead = 8;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i + 2 * kAhead < entries.size() && entries[i + 2 * kAhead]) __builtin_prefetch(entries[i + 2 * kAhead]);
    if (i + kAhead < entries.size() && entries[i + kAhead]) available.PrefetchFlavor(entries[i + kAhead]->PeekFlavor());
    const ProductSelection* entry = entries[i];
    if (!entry) continue;
    const AvailableParts::FlavorRecord& flavor = available.FlavorOf(entry->GetFlavor());
    const ProductInfo* product = entry->GetProduct();
    choices.NoteUserChoice(entry, product == flavor.product ? flavor.productId : available.ProductId(product));
    walker.AddSelectedParts(flavor);
  }
  const std::vector<PartSelection>& included = walker.Run(dependencies, features);
  AddMessageToDebugLog("Processing part dependencies to pick products and flavors.");
  choices.Pick(included, walker.IncludedKeys());
  // Only the picks the list does not hold become entries: most products of
  // a pass are the list's own.
  result.Clear();
  for (size_t i = 0; i < choices.Count(); ++i) {
    FlavorInfo* picked = choices.PickAt(i);
    const ProductSelection* own = choices.UserChoiceOf(choices.ProductIdAt(i));
    if (own && (own->GetFlavor() == picked || detail::EqualNoCase(own->GetFlavorId(), picked->id.c_str()))) continue;
    // A pick's product has deployment on and its flavor all its parts.
    result.AddCheckedProduct(choices.ProductAt(i), picked);
  }
}

// The catalogue's products plus their parts, plus one: more passes of the
// dependent-products step than this cannot settle.
int MaxDependentPasses(const AvailableParts& catalogue) {
  return GetInstance().productInfoList.GetCount() + 1 + static_cast<int>(catalogue.CataloguePartCount());
}

}  // namespace

// Pass n walks the list of pass n-1 with that pass's products added, until a
// pass finds nothing new; each pass's products are then followed by those of
// the passes after it.
void BaseProductSelectionList::GetDependentProducts(BaseProductSelectionList& result, StringSet* dependenciesToDisable,
                                                    StringSet* featuresToDisable) const {
  StringSet noDependencies, noFeatures;
  if (!dependenciesToDisable) dependenciesToDisable = &noDependencies;
  if (!featuresToDisable) featuresToDisable = &noFeatures;
  // The tables keep their room from close to close: a close faults in no
  // fresh pages for them.
  DependentProductsRoom& room = GetInstance().dependentProductsRoom;
  room.Restart();
  AvailableParts& available = room.available;
  available.Collect();
  const int maxPasses = MaxDependentPasses(available);
  PartDependsWalker& walker = room.walker;
  FlavorChoices& choices = room.choices;

  std::vector<BaseProductSelectionList*> found{&result};
  std::vector<std::unique_ptr<ProductSelectionList>> later;
  // The first pass walks the list as it is; the later ones its products,
  // each once, and those of the passes before.
  const std::vector<const ProductSelection*> own(begin(), end());
  WalkList list;
  for (int pass = 1;; ++pass) {
    if (pass > maxPasses) ReportError(InternalError, "Dependent products do not settle after %d passes.", maxPasses);
    RunDependentPass(pass == 1 ? own : list.Entries(), *found.back(), dependenciesToDisable, featuresToDisable,
                     available, walker, choices);
    if (found.back()->GetCount() == 0) break;
    if (pass == 1)
      for (const ProductSelection* entry : own) list.Add(entry, available);
    for (const ProductSelection* entry : *found.back()) list.Add(entry, available);
    later.push_back(std::make_unique<ProductSelectionList>());
    found.push_back(later.back().get());
  }
  // Each later pass's products appended once, in pass order: a product
  // picked again by a later pass takes that pass's place, as when each
  // pass's list is followed by those after it.
  int total = 0;
  for (const BaseProductSelectionList* passProducts : found) total += passProducts->GetCount();
  result.Reserve(total);
  for (size_t i = 1; i < found.size(); ++i) result.AppendChecked(*found[i]);
  for (size_t i = 0; i < found.size(); ++i) AddMessageToDebugLog("Done getting dependendent products.");
}

// FlavorChoices ------------------------------------------------------------------

void FlavorChoices::Restart() {
  Reset();
  outside_.Clear();
  outsideFacts_.clear();
  outsideOf_.clear();
  neededNames_.clear();
  choiceOfProduct_.clear();
  userChoices_.clear();
}

void FlavorChoices::Reset() {
  for (size_t i = 0; i < choiceCount_; ++i) choiceOfProduct_[static_cast<size_t>(choices_[i].product)] = -1;
  choiceCount_ = 0;
  candidates_.clear();
  for (int product : usedUserChoices_) userChoices_[static_cast<size_t>(product)] = nullptr;
  usedUserChoices_.clear();
}

void FlavorChoices::NoteUserChoice(const ProductSelection* entry, int productId) {
  const size_t product = static_cast<size_t>(productId);
  if (product >= userChoices_.size()) userChoices_.resize(product + 1, nullptr);
  if (userChoices_[product]) return;
  userChoices_[product] = entry;
  usedUserChoices_.push_back(static_cast<int>(product));
}

const ProductSelection* FlavorChoices::UserChoiceOf(int product) const {
  const size_t slot = static_cast<size_t>(product);
  return slot < userChoices_.size() ? userChoices_[slot] : nullptr;
}

int FlavorChoices::NeededNameId(const Choice& choice, const Part* part, const PartKeys& keys) {
  const size_t slot = static_cast<size_t>(keys.index);
  const CatalogueKeys& kept = catalogue_.Catalogue();
  if (slot < kept.PartCount()) return kept.PartName(slot);
  if (slot >= neededNames_.size()) neededNames_.resize(static_cast<size_t>(catalogue_.PartCount()), kNoNameYet);
  if (neededNames_[slot] == kNoNameYet) neededNames_[slot] = choice.table->NameOf(choice.facts, *part);
  return neededNames_[slot];
}

FlavorChoices::FactsRef FlavorChoices::FactsOf(int product) {
  const CatalogueKeys& kept = catalogue_.Catalogue();
  const size_t slot = static_cast<size_t>(product);
  if (slot < kept.Products().size()) return {kept.FactsOf(slot), kept.Flavors()};
  if (slot >= outsideOf_.size()) outsideOf_.resize(static_cast<size_t>(catalogue_.ProductCount()), -1);
  if (outsideOf_[slot] < 0) {
    outsideOf_[slot] = static_cast<int>(outsideFacts_.size());
    outsideFacts_.push_back(outside_.Add(*catalogue_.ProductAt(product)));
  }
  return {outsideFacts_[static_cast<size_t>(outsideOf_[slot])], outside_};
}

FlavorChoices::Choice& FlavorChoices::NewChoice(int product, FactsRef facts) {
  if (choiceCount_ == choices_.size()) choices_.emplace_back();
  Choice& choice = choices_[choiceCount_++];
  choice.product = product;
  choice.table = &facts.table;
  choice.facts = facts.product;
  choice.picked = nullptr;
  choice.firstCandidate = candidates_.size();
  choice.candidateCount = facts.product.flavorCount;
  for (uint32_t i = 0; i < facts.product.flavorCount; ++i) candidates_.push_back({facts.product.firstFlavor + i, true});
  const ProductInfo* info = catalogue_.ProductAt(product);
  for (size_t i = choice.candidateCount; i-- > 0;) {
    const FlavorFacts& flavor = facts.table.Flavor(CandidatesOf(choice)[i].flavor);
    if (!flavor.missingParts) continue;
    AddMessageToDebugLog(
        "     Eliminating flavor %s for product %s because source distribution does not have all of the parts.",
        LogName(facts.table.FlavorAt(CandidatesOf(choice)[i].flavor), logged_), LogName(info, logged_));
    RemoveCandidate(choice, i);
  }
  return choice;
}

void FlavorChoices::Pick(const std::vector<PartSelection>& included, const std::vector<PartKeys>& keys) {
  logged_ = IsDebugLogWritten();
  for (size_t n = 0; n < included.size(); ++n) {
    const int product = keys[n].product;
    if (product < 0)
      ReportError(InternalError, "Error in %s - the part %s belongs to no product.", "KVX::FlavorChoices::Pick",
                  detail::PathText(included[n].GetPart()->MSIName));
    const size_t slot = static_cast<size_t>(product);
    if (slot >= choiceOfProduct_.size()) choiceOfProduct_.resize(static_cast<size_t>(catalogue_.ProductCount()), -1);
    if (choiceOfProduct_[slot] >= 0) {
      EliminateFlavorsWithoutPart(choices_[static_cast<size_t>(choiceOfProduct_[slot])], included[n], keys[n]);
      continue;
    }
    const FactsRef facts = FactsOf(product);
    ProductInfo* info = catalogue_.ProductAt(product);
    if (!facts.product.anyComplete)
      ReportError(InternalError, "All of the flavors have missing parts! Product: %s", Name(info));
    Choice& choice = NewChoice(product, facts);
    EliminateFlavorsWithoutPart(choice, included[n], keys[n]);
    if (facts.product.deploymentDisabled)
      ReportErrorByResourceId(BadInputData, StringId::ProductDeploymentDisabled, info->GetName().c_str());
    choiceOfProduct_[slot] = static_cast<int>(choiceCount_ - 1);
  }
  for (size_t i = 0; i < choiceCount_; ++i) PickFlavor(choices_[i]);
}

void FlavorChoices::RemoveCandidate(Choice& choice, size_t index) {
  const std::span<Candidate> candidates = CandidatesOf(choice);
  std::copy(candidates.begin() + static_cast<std::ptrdiff_t>(index) + 1, candidates.end(),
            candidates.begin() + static_cast<std::ptrdiff_t>(index));
  --choice.candidateCount;
}

void FlavorChoices::EliminateFlavorsWithoutPart(Choice& choice, const PartSelection& needed, const PartKeys& keys) {
  const int name = NeededNameId(choice, needed.GetPart(), keys);
  const FlavorFactsTable& table = *choice.table;
  for (size_t i = choice.candidateCount; i-- > 0;) {
    Candidate& candidate = CandidatesOf(choice)[i];
    const FlavorFacts& flavor = table.Flavor(candidate.flavor);
    size_t found = SIZE_MAX;
    for (uint32_t s = 0; s < flavor.selectionCount && found == SIZE_MAX; ++s)
      if (table.Selection(flavor.firstSelection + s).name == name) found = flavor.firstSelection + s;
    if (found == SIZE_MAX) {
      AddMessageToDebugLog("     Eliminating flavor %s for product %s because it does not have a required part.",
                           LogName(table.FlavorAt(candidate.flavor), logged_),
                           LogName(catalogue_.ProductAt(choice.product), logged_));
      RemoveCandidate(choice, i);
      continue;
    }
    if (!table.Selection(found).hasFeatureSubsets) continue;
    for (const FeatureStateEntry& subset : table.SelectedPart(found).selection->featureSubsets) {
      if (!needed.IsFeatureSubsetLocal(subset.name.c_str())) {
        candidate.flag = false;
        break;
      }
    }
  }
}

// Whether candidate c is better than best: cheaper, then flagged, then
// visible; a full tie keeps best.
bool FlavorChoices::IsBetter(const FlavorFactsTable& table, const Candidate& c, const Candidate& best) {
  const FlavorFacts& cf = table.Flavor(c.flavor);
  const FlavorFacts& bf = table.Flavor(best.flavor);
  if (cf.mediaCost != bf.mediaCost) return cf.mediaCost < bf.mediaCost;
  if (c.flag != best.flag) return c.flag;
  return cf.visible && !bf.visible;
}

void FlavorChoices::PickFlavor(Choice& choice) {
  const ProductInfo* product = catalogue_.ProductAt(choice.product);
  const std::span<const Candidate> candidates = CandidatesOf(choice);
  const FlavorFactsTable& table = *choice.table;
  if (candidates.empty())
    ReportError(InternalError, "Product '%s' does not have any flavors that satisfy all dependencies.", Name(product));
  if (candidates.size() == 1) {
    FlavorInfo* only = table.FlavorAt(candidates[0].flavor);
    AddMessageToDebugLog(
        "     Picking flavor %s for product %s because it is the only flavor that satisfies all dependencies.",
        LogName(only, logged_), LogName(product, logged_));
    choice.picked = only;
    return;
  }
  AddMessageToDebugLog("     Multiple flavors found for product %s that have the required parts.",
                       LogName(product, logged_));
  if (const ProductSelection* userSelection = UserChoiceOf(choice.product)) {
    const FlavorInfo* user = userSelection->GetFlavor();
    for (const Candidate& candidate : candidates) {
      FlavorInfo* flavor = table.FlavorAt(candidate.flavor);
      // The user's flavor is most often the candidate itself: its record
      // is read only otherwise.
      if (flavor != user && !flavor->HasId(user->id.c_str())) continue;
      AddMessageToDebugLog("     Picking flavor %s because it was selected by the user and satisfies all dependencies.",
                           LogName(user, logged_));
      choice.picked = flavor;
      return;
    }
    AddMessageToDebugLog("     Flavor %s was selected by the user, but it does not have all of the required parts.",
                         LogName(user, logged_));
  }
  const Candidate* best = &candidates[0];
  for (size_t i = 1; i < candidates.size(); ++i)
    if (IsBetter(table, candidates[i], *best)) best = &candidates[i];
  AddMessageToDebugLog("     Picking flavor %s.", LogName(table.FlavorAt(best->flavor), logged_));
  choice.picked = table.FlavorAt(best->flavor);
}

}  // namespace KVX
