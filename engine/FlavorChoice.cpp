// The dependent products of a selection list and the choice of their flavors.
#include <memory>
#include <new>

#include "deffile/DefFileInternal.h"
#include "engine/Instance.h"
#include "engine/PartDependsWalker.h"
#include "engine/SelectionList.h"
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
const char* LogName(const T* item) {
  return IsDebugLogWritten() ? Name(item) : "";
}

// Steps of one pass: walk the list's parts, pick products and flavors for the
// included parts, drop those the list holds with that flavor.
void RunDependentPass(const BaseProductSelectionList& list, BaseProductSelectionList& result, StringSet* dependencies,
                      StringSet* features, PartDependsWalker& walker, ProductFlavorChoiceList& choices) {
  AddMessageToDebugLog("Processing product selection list to get dependendent products...");
  walker.Reset();
  AddMessageToDebugLog("Running part dependency walker.");
  for (const ProductSelection* entry : list)
    for (const PartSelection& selection : entry->GetFlavor()->partSelections) walker.AddSelectedPart(selection);
  const std::vector<PartSelection>& included = walker.Run(dependencies, features);
  AddMessageToDebugLog("Processing part dependencies to pick products and flavors.");
  choices.ClearKeepingRoom();
  choices.PickFlavors(included, list);
  // Only the picks the list does not hold become entries: most products of
  // a pass are the list's own.
  result.Clear();
  for (const ProductSelection* picked : choices) {
    const ProductSelection* own = list.Find(picked->GetProduct());
    if (!own || !detail::EqualNoCase(own->GetFlavorId(), picked->GetFlavorId().c_str()))
      result.AddProduct(picked->GetProduct(), picked->GetFlavor());
  }
}

}  // namespace

int MaxDependentPasses() {
  const ProductInfoList& catalogue = GetInstance().productInfoList;
  int count = catalogue.GetCount() + 1;
  for (int i = 0; i < catalogue.GetCount(); ++i) count += catalogue.GetAt(i)->parts.Size();
  return count;
}

// Pass n walks the list of pass n-1 with that pass's products added, until a
// pass finds nothing new; each pass's products are then followed by those of
// the passes after it.
void BaseProductSelectionList::GetDependentProducts(BaseProductSelectionList& result, StringSet* dependenciesToDisable,
                                                    StringSet* featuresToDisable) const {
  StringSet noDependencies, noFeatures;
  if (!dependenciesToDisable) dependenciesToDisable = &noDependencies;
  if (!featuresToDisable) featuresToDisable = &noFeatures;
  const int maxPasses = MaxDependentPasses();
  AvailableParts available;
  available.Collect();
  PartDependsWalker walker(&available);
  // Kept from pass to pass with their room: no large blocks are freed
  // between passes.
  ProductFlavorChoiceList choices;

  std::vector<BaseProductSelectionList*> found{&result};
  std::vector<std::unique_ptr<ProductSelectionList>> later;
  // The list's products, taken once; each pass adds its products to it.
  std::unique_ptr<ProductSelectionList> work;
  const BaseProductSelectionList* list = this;
  for (int pass = 1;; ++pass) {
    if (pass > maxPasses) ReportError(InternalError, "Dependent products do not settle after %d passes.", maxPasses);
    RunDependentPass(*list, *found.back(), dependenciesToDisable, featuresToDisable, walker, choices);
    if (found.back()->GetCount() == 0) break;
    if (!work) {
      work = std::make_unique<ProductSelectionList>();
      work->AssignProducts(*this);
    }
    for (const ProductSelection* entry : *found.back()) work->Add(*entry);
    list = work.get();
    later.push_back(std::make_unique<ProductSelectionList>());
    found.push_back(later.back().get());
  }
  for (size_t i = found.size() - 1; i > 0; --i)
    if (found[i]->GetCount() > 0) found[i - 1]->Append(*found[i]);
  for (size_t i = 0; i < found.size(); ++i) AddMessageToDebugLog("Done getting dependendent products.");
}

void ProductFlavorChoiceList::PickFlavors(const std::vector<PartSelection>& included,
                                          const BaseProductSelectionList& userChoices) {
  for (const PartSelection& selection : included) {
    ProductInfo* product = selection.GetPart()->GetOwner()->GetProduct();
    if (ProductSelection* found = Find(product)) {
      auto& choice = static_cast<ProductFlavorChoice&>(*found);
      choice.neededParts.push_back(selection);
      choice.EliminateFlavorsWithoutPart(selection);
      continue;
    }
    FlavorInfo* first = nullptr;
    for (FlavorInfo& flavor : product->flavors) {
      if (!flavor.HasMissingParts()) {
        first = &flavor;
        break;
      }
    }
    if (!first) ReportError(InternalError, "All of the flavors have missing parts! Product: %s", Name(product));
    auto choice = std::make_unique<ProductFlavorChoice>(product, first);
    choice->neededParts.push_back(selection);
    choice->EliminateFlavorsWithoutPart(selection);
    Adopt(std::move(choice));
  }
  for (ProductSelection* entry : *this) {
    auto& choice = static_cast<ProductFlavorChoice&>(*entry);
    const ProductSelection* user = userChoices.Find(choice.GetProduct());
    choice.PickFlavor(user);
  }
}

// ProductFlavorChoice ------------------------------------------------------------

ProductFlavorChoice::ProductFlavorChoice(ProductInfo* product, FlavorInfo* flavor) : ProductSelection(product, flavor) {
  EliminateFlavorsWithMissingParts();
}

ProductFlavorChoice::ProductFlavorChoice(const char* productId, const char* flavorId)
    : ProductSelection(productId, flavorId) {
  EliminateFlavorsWithMissingParts();
}

ProductFlavorChoice* ProductFlavorChoice::NewCopy() const {
  auto* copy = new (std::nothrow) ProductFlavorChoice(*this);
  if (!copy) ReportError(OutOfMemory, "     operator new returned NULL - out of memory!!");
  return copy;
}

void ProductFlavorChoice::SetCandidatesToAllFlavors(FlavorList& flavors) {
  candidates.Clear();
  for (FlavorInfo& flavor : flavors) candidates.AddProduct(GetProduct(), &flavor);
}

void ProductFlavorChoice::EliminateFlavorsWithMissingParts() {
  SetCandidatesToAllFlavors(GetProduct()->flavors);
  for (int i = candidates.GetCount() - 1; i >= 0; --i) {
    const FlavorInfo* flavor = candidates.GetAt(i).GetFlavor();
    if (!flavor->HasMissingParts()) continue;
    AddMessageToDebugLog(
        "     Eliminating flavor %s for product %s because source distribution does not have all of the parts.",
        LogName(flavor), LogName(GetProduct()));
    candidates.RemoveAt(i);
  }
}

void ProductFlavorChoice::EliminateFlavorsWithoutPart(const PartSelection& needed) {
  for (int i = candidates.GetCount() - 1; i >= 0; --i) {
    FlavorCandidate& candidate = candidates.GetAt(i);
    PartSelectionList& selections = candidate.GetFlavor()->partSelections;
    const int found = selections.FindByMSIName(needed.GetPart()->MSIName);
    if (found < 0) {
      AddMessageToDebugLog("     Eliminating flavor %s for product %s because it does not have a required part.",
                           LogName(candidate.GetFlavor()), LogName(GetProduct()));
      candidates.RemoveAt(i);
      continue;
    }
    for (const FeatureStateEntry& subset : selections[found].featureSubsets) {
      if (!needed.IsFeatureSubsetLocal(subset.name.c_str())) {
        candidate.flag = false;
        break;
      }
    }
  }
}

int ProductFlavorChoice::FindCandidate(const char* flavorId) const {
  for (int i = 0; i < candidates.GetCount(); ++i)
    if (candidates.GetAt(i).GetFlavor()->HasId(flavorId)) return i;
  return -1;
}

namespace {

// Whether candidate c is better than best: cheaper, then flagged, then
// visible; a full tie keeps best.
bool IsBetterCandidate(const FlavorCandidate& c, const FlavorCandidate& best) {
  const FlavorInfo* cf = c.GetFlavor();
  const FlavorInfo* bf = best.GetFlavor();
  if (cf->mediaCost != bf->mediaCost) return cf->mediaCost < bf->mediaCost;
  if (c.flag != best.flag) return c.flag;
  return cf->visibleForDeployment && !bf->visibleForDeployment;
}

}  // namespace

void ProductFlavorChoice::PickFlavor(const ProductSelection* userSelection) {
  const int count = candidates.GetCount();
  if (count == 0)
    ReportError(InternalError, "Product '%s' does not have any flavors that satisfy all dependencies.",
                Name(GetProduct()));
  if (count == 1) {
    FlavorInfo* only = candidates.GetAt(0).GetFlavor();
    AddMessageToDebugLog(
        "     Picking flavor %s for product %s because it is the only flavor that satisfies all dependencies.",
        LogName(only), LogName(GetProduct()));
    SetFlavor(only);
    return;
  }
  AddMessageToDebugLog("     Multiple flavors found for product %s that have the required parts.", LogName(GetProduct()));
  if (userSelection) {
    const FlavorInfo* user = userSelection->GetFlavor();
    const int index = FindCandidate(user->id.c_str());
    if (index >= 0) {
      AddMessageToDebugLog("     Picking flavor %s because it was selected by the user and satisfies all dependencies.",
                           LogName(user));
      SetFlavor(candidates.GetAt(index).GetFlavor());
      return;
    }
    AddMessageToDebugLog("     Flavor %s was selected by the user, but it does not have all of the required parts.",
                         LogName(user));
  }
  const FlavorCandidate* best = &candidates.GetAt(0);
  for (int i = 1; i < count; ++i) {
    const FlavorCandidate& c = candidates.GetAt(i);
    if (IsBetterCandidate(c, *best)) best = &c;
  }
  AddMessageToDebugLog("     Picking flavor %s.", LogName(best->GetFlavor()));
  SetFlavor(best->GetFlavor());
}

}  // namespace KVX
