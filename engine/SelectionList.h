// The selection family: a product with one of its flavors, its records
// (build entry, flavor candidate, flavor choice) and the lists that hold
// them, at most one entry per product except the candidate list. Elements
// refer to the catalogue's products and flavors and never own them.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "deffile/ProductInfo.h"
#include "engine/PointerList.h"
#include "toolbox/StrictPath.h"

namespace KVX {

using StringSet = std::set<std::string>;

class ProductSelection {
 public:
  ProductSelection() = default;
  ProductSelection(ProductInfo* product, FlavorInfo* flavor) : product_(product), flavor_(flavor) {}
  ProductSelection(const char* productId, const char* flavorId) { Set(productId, flavorId); }
  ProductSelection(const ProductSelection&) = default;
  ProductSelection& operator=(const ProductSelection&) = default;
  virtual ~ProductSelection() = default;

  // -40 while not set.
  ProductInfo* GetProduct() const;
  FlavorInfo* GetFlavor() const;
  // The product and flavor or null, without the checks: for look-ups asked
  // for ahead of their turn.
  const ProductInfo* PeekProduct() const { return product_; }
  const FlavorInfo* PeekFlavor() const { return flavor_; }
  bool HasProduct() const { return product_ != nullptr; }
  virtual void SetProduct(ProductInfo* product) { product_ = product; }
  void SetFlavor(FlavorInfo* flavor) { flavor_ = flavor; }
  // The catalogue's product and its flavor (ids ignore case); -30 for either
  // unknown.
  void Set(const char* productId, const char* flavorId);
  const std::string& GetProductId() const { return GetProduct()->productID; }
  const std::string& GetFlavorId() const { return GetFlavor()->id; }
  // A heap copy of the same kind; -11 or -13 when out of memory.
  virtual ProductSelection* NewCopy() const;

 private:
  ProductInfo* product_ = nullptr;
  FlavorInfo* flavor_ = nullptr;
};

// One product of the distribution with what the builder needs of it.
class ProductBuild : public ProductSelection {
 public:
  ProductBuild(ProductInfo* product, FlavorInfo* flavor);
  ProductBuild(const char* productId, const char* flavorId);
  ProductBuild(const ProductBuild&) = default;
  ProductBuild& operator=(const ProductBuild&) = default;

  void SetProduct(ProductInfo* product) override;
  // The cache folder of a cached product, else its folder on its source
  // distribution.
  void UpdateSourceDirectory();
  void SetProperty(const char* name, const char* value);
  void SetFeatureState(const char* feature, int state);
  int GetPropertyCount() const { return static_cast<int>(propertyNames.size()); }
  int GetFeatureStateCount() const { return static_cast<int>(featureNames.size()); }
  // Index checked (-40).
  void GetProperty(int index, std::string& name, std::string& value) const;
  int GetFeatureState(int index, std::string& feature) const;
  // Takes over the pairs of another entry, after its own.
  void TakePairsFrom(const ProductBuild& other);
  ProductBuild* NewCopy() const override;
  // Copies the product's parts and baseline providers from its source
  // directory into destination: all of them, or with selectedOnly those of
  // its flavor.
  void CopyProductFromSource(const char* destination, bool selectedOnly);

  std::vector<std::string> propertyNames;
  std::vector<std::string> propertyValues;
  std::vector<std::string> featureNames;
  std::vector<int> featureStates;
  VornToolbox::StrictPath sourceDirectory{VornToolbox::StrictPath::KindDirectory};
  VornToolbox::StrictPath destinationDirectory{VornToolbox::StrictPath::KindDirectory};
  uint32_t volume = 1;
  bool dependencyFlag = true;
};

// A flavor still possible for a product during the flavor choice.
class FlavorCandidate : public ProductSelection {
 public:
  using ProductSelection::ProductSelection;
  FlavorCandidate* NewCopy() const override;

  // Cleared when a needed part selection does not install one of the
  // flavor's feature subsets locally.
  bool flag = true;
};

class BaseProductSelectionList {
 public:
  BaseProductSelectionList() = default;
  BaseProductSelectionList(const BaseProductSelectionList& other);
  BaseProductSelectionList& operator=(const BaseProductSelectionList& other);
  virtual ~BaseProductSelectionList() = default;

  int GetCount() const { return items_.GetCount(); }
  // -30 when the list holds no entry for the product.
  ProductSelection& GetProductSelection(const char* productId) const;
  // Index checked (-30).
  ProductSelection& GetAt(int index) const { return *items_.GetAt(index); }
  bool Contains(const char* productId) const { return Find(productId) != nullptr; }
  // The first entry of the product (id ignoring case), else -1.
  int FindIndex(const char* productId) const;
  // The first entry of the product, else null.
  ProductSelection* Find(const char* productId) const;
  ProductSelection* Find(const ProductInfo* product) const;

  // The products with flavors that this list's flavors need through part
  // dependencies and that it does not hold with that flavor. Null sets: the
  // dependencies and features to disable are not kept.
  void GetDependentProducts(BaseProductSelectionList& result, StringSet* dependenciesToDisable,
                            StringSet* featuresToDisable) const;

  // -33 (1202) for a product with deployment disabled, -30 (1201) for a
  // flavor with missing parts; else replaces the product's entry, which
  // moves to the end.
  virtual void Add(const ProductSelection& selection);
  // Add of an entry already made, of this list's kind, without copying it.
  void Adopt(std::unique_ptr<ProductSelection> selection);
  // Adopt, the caller knowing whether the product's source lacks parts: when
  // it lacks none, no flavor of the product does, and the flavor (one of the
  // product's) is not read for it.
  void Adopt(std::unique_ptr<ProductSelection> selection, bool sourceLacksParts);
  void AddProduct(ProductInfo* product, FlavorInfo* flavor);
  // AddProduct of a product and flavor that the caller has checked as Add
  // would (the flavor choice's picks): the product's entry is replaced
  // without reading product and flavor again.
  void AddCheckedProduct(ProductInfo* product, FlavorInfo* flavor);
  void AddProduct(const char* productId, const char* flavorId);
  void RemoveAt(int index);
  virtual void Clear();
  // Clear that keeps the room of the entries' table and index, for a list
  // filled again and again.
  void ClearKeepingRoom();
  // Replaces the entries with this list's kind of element for each of
  // other's products and flavors.
  void AssignProducts(const BaseProductSelectionList& other);
  void Assign(const BaseProductSelectionList& other);
  // Room for count entries in all, without growing on the way.
  void Reserve(int count);
  // Exchanges the entries of two lists of one kind of element.
  void Swap(BaseProductSelectionList& other) noexcept;
  void AppendProducts(const BaseProductSelectionList& other);
  // other must hold this list's kind of element (-40).
  void Append(const BaseProductSelectionList& other);
  // Append of entries that passed Add's checks in a list of this kind.
  void AppendChecked(const BaseProductSelectionList& other);
  auto begin() const { return items_.begin(); }
  auto end() const { return items_.end(); }

 protected:
  virtual std::unique_ptr<ProductSelection> MakeElement(ProductInfo* product, FlavorInfo* flavor) const = 0;
  virtual std::unique_ptr<ProductSelection> MakeElement(const char* productId, const char* flavorId) const = 0;
  virtual bool IsElement(const ProductSelection* selection) const = 0;
  // Appends a copy without checks or replacement.
  void AppendCopy(const ProductSelection& selection);
  void CheckElement(const ProductSelection& selection) const;
  // The checks of Add: the kind, then -33 (1202) and -30 (1201).
  void CheckAddable(const ProductSelection& selection, bool sourceLacksParts = true) const;

 private:
  // Puts the entry at the end, in place of the product's entry.
  void Replace(std::unique_ptr<ProductSelection> selection);
  void Reindex();
  int IndexOf(const ProductSelection* entry) const;

  PointerList<ProductSelection> items_;
  // The first entry of each product. Ids are unique in the catalogue, so
  // an id names one product.
  std::unordered_map<const ProductInfo*, ProductSelection*> first_;
};

// A list over one element type E.
template <class E>
class SelectionListOf : public BaseProductSelectionList {
 public:
  E& GetAt(int index) const { return static_cast<E&>(BaseProductSelectionList::GetAt(index)); }

 protected:
  std::unique_ptr<ProductSelection> MakeElement(ProductInfo* product, FlavorInfo* flavor) const override {
    return std::make_unique<E>(product, flavor);
  }
  std::unique_ptr<ProductSelection> MakeElement(const char* productId, const char* flavorId) const override {
    return std::make_unique<E>(productId, flavorId);
  }
  bool IsElement(const ProductSelection* selection) const override {
    return dynamic_cast<const E*>(selection) != nullptr;
  }
};

class ProductSelectionList : public SelectionListOf<ProductSelection> {};

class ProductBuildList : public SelectionListOf<ProductBuild> {};

// Keeps every candidate, also several of one product.
class FlavorCandidateList : public SelectionListOf<FlavorCandidate> {
 public:
  void Add(const ProductSelection& selection) override;
};

// The sum of the media costs (bytes) of the entries' flavors.
uint64_t GetListMediaCost(const BaseProductSelectionList& list);

}  // namespace KVX
