/*
 * Keeps the list of products for a distribution through its open phase and completes it at close.
 * While the state bit is set, callers add entries and attach properties and feature states;
 * closing clears the bit first and then pulls in the dependent products. Those are assembled in a
 * copy of the list that is swapped in at the end, while a shared record of the source
 * distributions already in use decides where hidden flavors are read from. Opening must come
 * first, since closing a list that is not open changes nothing.
 */
#include "engine/DistributionBuildList.h"

#include <memory>
#include <tuple>
#include <unordered_map>

#include "deffile/DefFileInternal.h"
#include "engine/Instance.h"
#include "kits/builder/VornBuilder.h"
#include "resources/StringIds.h"
#include "sysinfo/DistributionInfo.h"
#include "toolbox/ErrorContext.h"
#include "toolbox/Errors.h"
#include "toolbox/Log.h"

namespace KVX {

using namespace VornToolbox;
using SP = VornToolbox::StrictPath;

// The order check is fatal here: a second Open without a Close in between throws. The state bit is
// set last, so when loading the catalogue throws, the list is empty and still counts as not open.
void DistributionBuildList::Open() {
  Instance& instance = GetInstance();
  if (!instance.CheckOrder(static_cast<int32_t>(NotAfter | DistBuildListOpen), true))
    throw VornOutput::PrivateException();
  Clear();
  instance.productInfoList.Load();
  instance.SetState(DistBuildListOpen);
}

// The bit is cleared before the dependents are added, so a failure in that step still leaves the
// list closed and a later Open passes its order check. With an error already recorded, the
// dependents are skipped and the caller's entries stay as they are.
void DistributionBuildList::Close() {
  Instance& instance = GetInstance();
  if (!instance.CheckOrder(DistBuildListOpen, false)) return;
  instance.SetState(static_cast<int32_t>(NotAfter | DistBuildListOpen));
  if (GetErrorCode() == 0) AddDependentProducts();
}

// The downcast holds as long as each entry of this list is created as a ProductBuild. Code that
// puts plain ProductSelection objects into the list would break it.
ProductBuild* DistributionBuildList::GetProductBuild(const char* productId) const {
  ProductSelection* entry = Find(productId);
  if (!entry) ReportError(ImproperCall, "Product with id %s not found.", productId ? productId : "");
  return static_cast<ProductBuild*>(entry);
}

// The limit is tested before the value is handed on, and by count alone: once the product holds
// WB_MAX_PRODUCT_SETTINGS properties, setting one more is reported whatever its name is.
void DistributionBuildList::SetProperty(const char* productId, const char* name, const char* value) {
  ProductBuild* build = GetProductBuild(productId);
  if (build->GetPropertyCount() >= WB_MAX_PRODUCT_SETTINGS)
    ReportError(ImproperCall, "Could not set property %s of product %s: a product holds at most %d properties.",
                name ? name : "", productId, static_cast<int>(WB_MAX_PRODUCT_SETTINGS));
  build->SetProperty(name, value);
}

// Feature states have a count of their own, so a product may be full of properties and still
// accept feature states up to the same limit.
void DistributionBuildList::SetFeatureState(const char* productId, const char* feature, int state) {
  ProductBuild* build = GetProductBuild(productId);
  if (build->GetFeatureStateCount() >= WB_MAX_PRODUCT_SETTINGS)
    ReportError(ImproperCall,
                "Could not set the state of feature %s of product %s: a product holds at most %d feature states.",
                feature ? feature : "", productId, static_cast<int>(WB_MAX_PRODUCT_SETTINGS));
  build->SetFeatureState(feature, state);
}

bool DistributionBuildList::ContainsDistribution(const DistributionSourceInfo& distribution,
                                                 const std::vector<DistributionSourceInfo>& list) {
  for (const DistributionSourceInfo& entry : list)
    if (entry.IsSameDistribution(distribution, false)) return true;
  return false;
}

// Duplicates are judged against all that is in out, including what the caller put there before the
// call, so one vector can gather several lists. The first entry's copy of a source is the one
// kept.
void DistributionBuildList::CollectSourceDistributions(std::vector<DistributionSourceInfo>& out) const {
  for (const ProductSelection* entry : *this) {
    const ProductInfo* product = entry->GetProduct();
    if (product->IsCached() || ContainsDistribution(product->source, out)) continue;
    out.push_back(product->source);
  }
}

namespace {

// A dependent that replaces one of the caller's entries with another flavor
// takes over its properties and feature states.
void KeepCallersPairs(ProductBuild& build, const ProductBuildList& list) {
  // Matches on the product and not on the flavor, so the entry about to be replaced is found. It
  // has to run before the new build is adopted, while the old entry is still in the list.
  const ProductSelection* old = list.Find(build.GetProduct());
  if (!old) return;
  const auto& previous = static_cast<const ProductBuild&>(*old);
  // With the same flavor, ignoring case, nothing is replaced from the caller's view, so neither
  // the transfer nor the warning applies.
  if (detail::EqualNoCase(previous.GetFlavorId(), build.GetFlavorId().c_str())) return;
  build.TakePairsFrom(previous);
  AddUserLogText(" ");
  AddUserLogMessage(StringId::WarningBanner);
  AddUserLogMessage(StringId::DependentFlavorReplaced, build.GetProduct()->GetName().c_str(),
                    previous.GetFlavor()->GetName().c_str(), build.GetFlavor()->GetName().c_str());
  AddUserLogText(" ");
}

// Asks for the lines of a dependent's product and flavor that adding it
// reads: the products lie apart, and each would wait for its own.
void PrefetchForAdding(const ProductSelection& dependent) {
  // The peeking getters may give null, in which case the hint is dropped. The code below takes
  // only addresses inside the records and reads none of them, as a read here would wait for the
  // very memory it is meant to request early.
  const ProductInfo* product = dependent.PeekProduct();
  const FlavorInfo* flavor = dependent.PeekFlavor();
  if (!product || !flavor) return;
  for (const void* line :
       {static_cast<const void*>(&product->cacheLocation), static_cast<const void*>(&product->source),
        static_cast<const void*>(&product->source.productPath),
        static_cast<const void*>(&flavor->visibleForDeployment)})
    __builtin_prefetch(line);
}

// The source distributions a close has used, each with its catalogue
// number (-1 for one the catalogue does not know): a catalogue product's
// source is matched by numbers, and each pair of numbers compared once.
class UsedDistributions {
 public:
  // numbers_ runs parallel to used_, entry for entry. The vector is held by reference, so after
  // construction it must grow through Add alone; a direct push_back by the owner would leave an
  // entry without its number.
  UsedDistributions(std::vector<DistributionSourceInfo>& used, const CatalogueKeys& catalogue) : used_(used) {
    for (const DistributionSourceInfo& source : used) numbers_.push_back(catalogue.DistributionNumber(source));
  }
  bool Contains(const DistributionSourceInfo& source, int number) {
    for (size_t i = 0; i < used_.size(); ++i)
      if (IsSame(i, source, number)) return true;
    return false;
  }
  void Add(const DistributionSourceInfo& source, int number) {
    used_.push_back(source);
    numbers_.push_back(number);
  }

 private:
  // Without a number on either side there is no key to remember the answer under, so the sources
  // are compared directly. Otherwise the used number fills the upper 32 bits and the asked one the
  // lower: 2 and 5 give 8589934597. The first lookup inserts false and overwrites it with the real
  // answer, and later ones reuse it.
  bool IsSame(size_t i, const DistributionSourceInfo& source, int number) {
    if (number < 0 || numbers_[i] < 0) return used_[i].IsSameDistribution(source, false);
    const uint64_t pair =
        static_cast<uint64_t>(static_cast<uint32_t>(numbers_[i])) << 32 | static_cast<uint32_t>(number);
    const auto [found, added] = same_.try_emplace(pair, false);
    if (added) found->second = used_[i].IsSameDistribution(source, false);
    return found->second;
  }

  std::vector<DistributionSourceInfo>& used_;
  std::vector<int> numbers_;
  std::unordered_map<uint64_t, bool> same_;
};

// What adding reads of a product's source: the catalogue's facts when it
// has them, else the record's.
SourceFacts SourceFactsOf(const ProductInfo& product, const CatalogueKeys& catalogue) {
  // A negative number turns into a huge size_t, so the sign is tested before id is used. The slot
  // must also hold this very record; a number from some other numbering then falls back to the
  // record's own facts, with -1 forcing direct comparison.
  const size_t id = static_cast<size_t>(product.catalogueNumber);
  if (product.catalogueNumber >= 0 && id < catalogue.Products().size() && catalogue.Products()[id] == &product)
    return catalogue.SourceOf(id);
  return {-1, !product.source.missingParts.empty()};
}

}  // namespace

void DistributionBuildList::AddDependentProducts() {
  VORN_GUARD("Error in %s.", "KVX::DistributionBuildList::AddDependentProducts");
  std::vector<DistributionSourceInfo> used;
  // Taken from the caller's entries before any dependent is added, so their distributions are the
  // first choice for hidden flavors.
  CollectSourceDistributions(used);
  dependenciesToDisable.clear();
  featuresToDisable.clear();
  ProductSelectionList dependents;
  GetDependentProducts(dependents, &dependenciesToDisable, &featuresToDisable);

  // The close's numbering of the catalogue, which the dependents come from.
  const AvailableParts& numbered = GetInstance().dependentProductsRoom.available;
  // Shares the vector used with the calls to AdjustSourceDistribution below: a source added
  // through this object is seen by those calls too.
  UsedDistributions distributions(used, numbered.Catalogue());

  // Built aside, so that a failure adds none of them.
  ProductBuildList next;
  next.Assign(*this);
  next.Reserve(GetCount() + dependents.GetCount());
  constexpr int kAhead = 4;
  for (int i = 0; i < dependents.GetCount(); ++i) {
    // Looks four entries ahead. With six dependents, rounds 0 and 1 request entries 4 and 5, and
    // the later rounds find nothing left to request.
    if (i + kAhead < dependents.GetCount()) PrefetchForAdding(dependents.GetAt(i + kAhead));
    const ProductSelection* dependent = &dependents.GetAt(i);
    ProductInfo* product = dependent->GetProduct();
    FlavorInfo* flavor = dependent->GetFlavor();
    // The names are looked up only for the error line: most closes add
    // every dependent.
    const ErrorContext guard = MakeLazyErrorContext("     Error adding product '%s' with flavor '%s'.", [=] {
      return std::make_tuple(product->GetName().c_str(), flavor->GetName().c_str());
    });
    auto build = std::make_unique<ProductBuild>(product, flavor);
    // A dependent's flavor is one of its product's, whose source lacks no
    // part when the product's lacks none: the flavor's parts are read only
    // otherwise.
    const SourceFacts source = SourceFactsOf(*product, numbered.Catalogue());
    // A cached product skips all source handling: it gets no adjusted directory, no check for
    // missing parts, and does not count as a used distribution.
    if (!product->IsCached()) {
      if (!flavor->visibleForDeployment && !distributions.Contains(product->source, source.distribution))
        AdjustSourceDistribution(*build, used);
      if (source.lacksParts && flavor->HasMissingParts())
        ReportError(InternalError,
                    "     Could not find a distribution that has the product and all required parts for the flavor!");
      // Asked again because the first test runs for hidden flavors only. For numbered sources the
      // repeat costs little, since the pair's answer is remembered.
      if (!distributions.Contains(product->source, source.distribution))
        distributions.Add(product->source, source.distribution);
    }
    // Must come before Adopt, which takes the build away and leaves the pointer null. It searches
    // next and so also sees dependents adopted in earlier rounds.
    KeepCallersPairs(*build, next);
    next.Adopt(std::move(build), source.lacksParts);
  }
  // The commit point: an exception anywhere above leaves this list's entries untouched.
  Swap(next);
}

void DistributionBuildList::AdjustSourceDistribution(ProductBuild& build,
                                                     const std::vector<DistributionSourceInfo>& used) {
  ProductInfo* product = build.GetProduct();
  FlavorInfo* flavor = build.GetFlavor();
  VORN_GUARD("Error in %s. Product: %s Flavor: %s", "KVX::DistributionBuildList::AdjustSourceDistribution",
             product->GetName().c_str(), flavor->GetName().c_str());
  const Part& core = product->parts.At(product->parts.GetCorePartIndex());
  CDistributionInfoList* records = GetDistributionInfoList();
  DistributionSourceInfo taken;
  const CDistributionPartInfo* takenCore = nullptr;
  // Stops at the first record that qualifies, so the order of the installed distributions decides
  // between several candidates.
  for (uint32_t i = 0; i < records->GetCount() && !takenCore; ++i) {
    const CDistributionInfo* record = nullptr;
    {
      // The inner block limits this guard to fetching the record, so errors from the checks below
      // do not carry its text.
      VORN_GUARD("     Error getting distribution info at index %d from list.", static_cast<int>(i));
      record = records->GetAt(i);
    }
    // The core part's relative path later yields the product root, so a record without that part,
    // or with a path that fails the containment test, is of no use.
    const CDistributionPartInfo* corePart = record->FindPart(core.productCode.c_str());
    if (!corePart || !IsContainedText(corePart->PartRelativePath)) continue;
    bool holdsAll = true;
    for (const PartSelection& selection : flavor->partSelections)
      if (!record->FindPart(selection.GetPart()->productCode.c_str())) holdsAll = false;
    if (!holdsAll) continue;
    DistributionSourceInfo candidate;
    // A volume of 0 is read as volume 1; other values are passed on as they are.
    candidate.LoadFromInstalledDistribution(*record, corePart->Volume ? static_cast<int32_t>(corePart->Volume) : 1);
    if (!ContainsDistribution(candidate, used)) continue;
    taken = candidate;
    takenCore = corePart;
  }
  // Nothing has been written to the build up to here, so leaving now keeps the source directory it
  // already had.
  if (!takenCore) return;
  // The core part's place within the product is set against its place within the distribution to
  // work out the product's root there. Appending that root to the distribution's location gives
  // the new source directory.
  SP inProduct(core.inputRoot, SP::KindDirectory);
  inProduct.Append(detail::PathText(core.MSIName), SP::KindFile);
  SP root(SP::KindDirectory);
  ProductSourceInfo::ExtrapolateProductRoot(inProduct, SP(takenCore->PartRelativePath.c_str(), SP::KindFile), root);
  SP source(taken.location, SP::KindDirectory);
  source.Append(detail::PathText(root), SP::KindDirectory);
  build.sourceDirectory = source;
}

}  // namespace KVX
