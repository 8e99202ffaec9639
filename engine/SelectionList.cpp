#include "engine/SelectionList.h"

#include <new>

#include "engine/Instance.h"
#include "resources/StringIds.h"
#include "toolbox/ErrorContext.h"
#include "toolbox/Errors.h"

namespace KVX {

using namespace VornToolbox;
using SP = VornToolbox::StrictPath;

namespace {

// Allocation failure of a selection copy: -11.
template <class T>
T* CopyOrOutOfMemory(const T& original) {
  // The nothrow form yields null instead of throwing when the object itself cannot be allocated,
  // so the failure can be reported with the engine's own code.
  T* copy = new (std::nothrow) T(original);
  if (!copy) ReportError(OutOfMemory, "     operator new returned NULL - out of memory!!");
  return copy;
}

void CheckPairIndex(int index, size_t size, const char* what) {
  // Valid indexes run from 0 to size - 1, so an empty list rejects every index.
  if (index < 0 || static_cast<size_t>(index) >= size)
    ReportError(InternalError, "Index %d passed to %s list is invalid (list size is %d)", index, what,
                static_cast<int>(size));
}

}  // namespace

// ProductSelection -------------------------------------------------------------

ProductInfo* ProductSelection::GetProduct() const {
  if (!product_)
    ReportError(InternalError, "Error in %s - Product member is NULL!", "KVX::ProductSelection::GetProduct");
  return product_;
}

FlavorInfo* ProductSelection::GetFlavor() const {
  if (!flavor_) ReportError(InternalError, "Error in %s - Flavor member is NULL!", "KVX::ProductSelection::GetFlavor");
  return flavor_;
}

void ProductSelection::Set(const char* productId, const char* flavorId) {
  // Both lookups come before either setter, so an unknown flavor id leaves the selection as it
  // was.
  ProductInfo* product = GetInstance().productInfoList.GetProduct(productId);
  FlavorInfo* flavor = &product->flavors.GetFlavor(flavorId);
  SetProduct(product);
  SetFlavor(flavor);
}

ProductSelection* ProductSelection::NewCopy() const { return CopyOrOutOfMemory(*this); }

// ProductBuild -----------------------------------------------------------------

ProductBuild::ProductBuild(ProductInfo* product, FlavorInfo* flavor) : ProductSelection(product, flavor) {
  // The base constructor stores the product without going through the SetProduct override, so the
  // directory must be derived here.
  UpdateSourceDirectory();
}

ProductBuild::ProductBuild(const char* productId, const char* flavorId) {
  Set(productId, flavorId);
  UpdateSourceDirectory();
}

void ProductBuild::SetProduct(ProductInfo* product) {
  ProductSelection::SetProduct(product);
  UpdateSourceDirectory();
}

void ProductBuild::UpdateSourceDirectory() {
  // Without a product the directory keeps its previous value; asking GetProduct here would report
  // an error instead.
  if (!HasProduct()) return;
  ProductInfo* product = GetProduct();
  if (product->IsCached()) {
    sourceDirectory = SP(product->cacheLocation.productPath, SP::KindDirectory);
    return;
  }
  SP source(product->source.location, SP::KindDirectory);
  // An empty product path means that the source location itself is the product's folder.
  if (!product->source.productPath.IsEmpty()) source.Append(product->source.productPath.GetText(), SP::KindDirectory);
  sourceDirectory = source;
}

void ProductBuild::SetProperty(const char* name, const char* value) {
  // Names and values are parallel vectors matched by index. If storing the value throws, the name
  // is taken back so that later pairs do not shift. A repeated name is not replaced but added as a
  // further pair.
  propertyNames.emplace_back(name ? name : "");
  try {
    propertyValues.emplace_back(value ? value : "");
  } catch (...) {
    propertyNames.pop_back();
    throw;
  }
}

void ProductBuild::SetFeatureState(const char* feature, int state) {
  featureNames.emplace_back(feature ? feature : "");
  try {
    featureStates.push_back(state);
  } catch (...) {
    featureNames.pop_back();
    throw;
  }
}

void ProductBuild::GetProperty(int index, std::string& name, std::string& value) const {
  CheckPairIndex(index, propertyNames.size(), "property");
  name = propertyNames[static_cast<size_t>(index)];
  value = propertyValues[static_cast<size_t>(index)];
}

int ProductBuild::GetFeatureState(int index, std::string& feature) const {
  CheckPairIndex(index, featureNames.size(), "feature state");
  feature = featureNames[static_cast<size_t>(index)];
  return featureStates[static_cast<size_t>(index)];
}

void ProductBuild::TakePairsFrom(const ProductBuild& other) {
  propertyNames.insert(propertyNames.end(), other.propertyNames.begin(), other.propertyNames.end());
  propertyValues.insert(propertyValues.end(), other.propertyValues.begin(), other.propertyValues.end());
  featureNames.insert(featureNames.end(), other.featureNames.begin(), other.featureNames.end());
  featureStates.insert(featureStates.end(), other.featureStates.begin(), other.featureStates.end());
}

ProductBuild* ProductBuild::NewCopy() const {
  ProductBuild* copy = new (std::nothrow) ProductBuild(*this);
  if (!copy) ReportError(RuntimeLibraryError, "Error in %s: operator new returned NULL", "KVX::ProductBuild::NewCopy");
  return copy;
}

FlavorCandidate* FlavorCandidate::NewCopy() const { return CopyOrOutOfMemory(*this); }

// BaseProductSelectionList -----------------------------------------------------

BaseProductSelectionList::BaseProductSelectionList(const BaseProductSelectionList& other) : items_(other.items_) {
  // The map is rebuilt from this list's own entries; a copied map would point at the entries of
  // the other list.
  Reindex();
}

BaseProductSelectionList& BaseProductSelectionList::operator=(const BaseProductSelectionList& other) {
  if (this != &other) {
    // Clearing would destroy the source on self-assignment, hence the test above. AppendCopy keeps
    // several entries of one product, which Add would merge in most lists.
    Clear();
    for (const ProductSelection* entry : other) AppendCopy(*entry);
  }
  return *this;
}

ProductSelection* BaseProductSelectionList::Find(const ProductInfo* product) const {
  auto found = first_.find(product);
  return found == first_.end() ? nullptr : found->second;
}

ProductSelection* BaseProductSelectionList::Find(const char* productId) const {
  // An empty list answers without consulting the catalogue.
  if (first_.empty()) return nullptr;
  const ProductInfo* product = GetInstance().productInfoList.Find(productId);
  return product ? Find(product) : nullptr;
}

int BaseProductSelectionList::FindIndex(const char* productId) const { return IndexOf(Find(productId)); }

int BaseProductSelectionList::IndexOf(const ProductSelection* entry) const {
  // Null is accepted so that the result of Find can be passed on directly, found or not.
  if (!entry) return -1;
  int index = 0;
  for (const ProductSelection* e : items_) {
    if (e == entry) return index;
    ++index;
  }
  return -1;
}

ProductSelection& BaseProductSelectionList::GetProductSelection(const char* productId) const {
  VORN_GUARD("Error in %s. Product id: %s", "KVX::BaseProductSelectionList::GetProductSelection",
             productId ? productId : "");
  ProductSelection* entry = Find(productId);
  if (!entry) ReportError(ImproperCall, "Product selection could not be found in the list!");
  return *entry;
}

void BaseProductSelectionList::CheckElement(const ProductSelection& selection) const {
  // A derived kind passes too: a ProductSelectionList accepts a ProductBuild, and NewCopy keeps it
  // one, while a ProductBuildList rejects a plain ProductSelection.
  if (!IsElement(&selection))
    ReportError(InternalError, "Error in %s - the entry is not of this list's kind.",
                "KVX::BaseProductSelectionList::Add");
}

void BaseProductSelectionList::CheckAddable(const ProductSelection& selection, bool sourceLacksParts) const {
  CheckElement(selection);
  ProductInfo* product = selection.GetProduct();
  FlavorInfo* flavor = selection.GetFlavor();
  if (product->disableDeployment)
    ReportErrorByResourceId(BadInputData, StringId::ProductDeploymentDisabled, product->GetName().c_str());
  if (sourceLacksParts && flavor->HasMissingParts())
    ReportErrorByResourceId(ImproperCall, StringId::ProductTypeNotOnSource, product->GetName().c_str(),
                            flavor->GetName().c_str());
}

void BaseProductSelectionList::Add(const ProductSelection& selection) {
  CheckAddable(selection);
  Replace(std::unique_ptr<ProductSelection>(selection.NewCopy()));
}

void BaseProductSelectionList::Adopt(std::unique_ptr<ProductSelection> selection) {
  Adopt(std::move(selection), true);
}

void BaseProductSelectionList::Adopt(std::unique_ptr<ProductSelection> selection, bool sourceLacksParts) {
  CheckAddable(*selection, sourceLacksParts);
  Replace(std::move(selection));
}

void BaseProductSelectionList::Replace(std::unique_ptr<ProductSelection> selection) {
  ProductInfo* product = selection->GetProduct();
  const int old = IndexOf(Find(product));
  if (old >= 0) RemoveAt(old);
  ProductSelection* entry = selection.release();
  items_.Adopt(entry);
  first_.emplace(product, entry);
}

void BaseProductSelectionList::AppendCopy(const ProductSelection& selection) {
  CheckElement(selection);
  const ProductInfo* product = selection.GetProduct();
  ProductSelection* entry = selection.NewCopy();
  items_.Adopt(entry);
  // emplace does not overwrite, so with two flavors of one product Find keeps returning the one
  // appended first.
  first_.emplace(product, entry);
}

void BaseProductSelectionList::AddProduct(ProductInfo* product, FlavorInfo* flavor) {
  // The element made here is temporary; Add stores a copy of it.
  Add(*MakeElement(product, flavor));
}

void BaseProductSelectionList::AddProduct(const char* productId, const char* flavorId) {
  Add(*MakeElement(productId, flavorId));
}

void BaseProductSelectionList::RemoveAt(int index) {
  ProductSelection* entry = items_.GetAt(index);
  // The key is read while the entry still exists; after the removal below, entry serves only as an
  // address to compare.
  const ProductInfo* key = entry->GetProduct();
  items_.RemoveAt(index);
  auto found = first_.find(key);
  // The removed entry was not the first of its product, so the map is still right.
  if (found == first_.end() || found->second != entry) return;
  first_.erase(found);
  // A later entry of the same product (candidate lists) becomes the first.
  for (int i = index; i < items_.GetCount(); ++i) {
    ProductSelection* later = items_.GetAt(i);
    if (later->GetProduct() == key) {
      first_.emplace(key, later);
      return;
    }
  }
}

void BaseProductSelectionList::Clear() {
  items_.Clear();
  first_.clear();
}

void BaseProductSelectionList::ClearKeepingRoom() {
  items_.ClearKeepingRoom();
  first_.clear();
}

void BaseProductSelectionList::Reindex() {
  first_.clear();
  // Walking in list order lets the first entry of each product win, as emplace ignores the later
  // ones.
  for (ProductSelection* entry : items_) first_.emplace(entry->GetProduct(), entry);
}

void BaseProductSelectionList::AssignProducts(const BaseProductSelectionList& other) {
  Clear();
  AppendProducts(other);
}

void BaseProductSelectionList::Assign(const BaseProductSelectionList& other) {
  Clear();
  Append(other);
}

void BaseProductSelectionList::Reserve(int count) {
  items_.Reserve(count);
  first_.reserve(static_cast<size_t>(count));
}

void BaseProductSelectionList::Swap(BaseProductSelectionList& other) noexcept {
  items_.Swap(other.items_);
  first_.swap(other.first_);
}

void BaseProductSelectionList::AppendProducts(const BaseProductSelectionList& other) {
  // Builds new elements from product and flavor alone, so extras such as a build entry's
  // properties are not carried over; Append keeps them by copying whole entries.
  for (const ProductSelection* entry : other) AddProduct(entry->GetProduct(), entry->GetFlavor());
}

void BaseProductSelectionList::Append(const BaseProductSelectionList& other) {
  for (const ProductSelection* entry : other) Add(*entry);
}

void BaseProductSelectionList::AddCheckedProduct(ProductInfo* product, FlavorInfo* flavor) {
  Replace(MakeElement(product, flavor));
}

void BaseProductSelectionList::AppendChecked(const BaseProductSelectionList& other) {
  for (const ProductSelection* entry : other) {
    CheckElement(*entry);
    Replace(std::unique_ptr<ProductSelection>(entry->NewCopy()));
  }
}

// Bypasses the deployment and missing-parts checks as well as the replacement, so unusable flavors
// can be listed first and eliminated later.
void FlavorCandidateList::Add(const ProductSelection& selection) { AppendCopy(selection); }

// Sums per entry, so two candidates of one product both count; an entry without a flavor reports
// an error.
uint64_t GetListMediaCost(const BaseProductSelectionList& list) {
  uint64_t total = 0;
  for (const ProductSelection* entry : list) total += entry->GetFlavor()->mediaCost;
  return total;
}

}  // namespace KVX
