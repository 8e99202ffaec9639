// The product catalogue: one product per manifest of the manifest directory
// that the registry names, with each product's source (KVXInfo.xml, else the
// installed distributions) and its product-cache entry. Owns its products.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "deffile/ProductInfo.h"
#include "engine/CatalogueKeys.h"

namespace KVX {

class ProductInfoList {
 public:
  ProductInfoList() = default;
  ProductInfoList(const ProductInfoList&) = delete;
  ProductInfoList& operator=(const ProductInfoList&) = delete;

  // -31 when open; reloads unless the preview or the build list holds the
  // products (then they stay as loaded, with a warning in the debug log).
  void Open();
  // Nothing (a warning in the debug log) when not open; the products stay.
  void Close();
  // Loads once until the next Open. A manifest that fails is skipped with a
  // warning in the user log.
  void Load();

  int GetCount() const { return static_cast<int>(products_.size()); }
  // -30 for an index outside the list.
  void CheckIndex(int index) const;
  ProductInfo* GetAt(int index) const;
  // Letter case ignored; -30 when there is none.
  ProductInfo* GetProduct(const char* productId) const;
  // Letter case ignored; null when there is none.
  ProductInfo* Find(const char* productId) const;
  // Points the product at the distribution at path and records it in
  // KVXInfo.xml; a failure changes neither.
  void SetDistributionPath(const char* productId, const char* path);
  // Writes the product's source into KVXInfo.xml, replacing its old entry.
  void SaveProductEntry(ProductInfo* product);
  // Tests: appends a product built in memory (its id set) and counts the
  // catalogue as loaded.
  ProductInfo* AddForTests(std::unique_ptr<ProductInfo> product);
  // Counts an edit of a product already in the catalogue (a new source, or a
  // test changing a part, dependency or flavor in memory): the next Keys()
  // takes them anew. The products' records are otherwise written only while
  // a product is read, before it joins the catalogue.
  void NoteEdited() { keysEdited_ = true; }
  // The dense copy of what closes read of the catalogue's products, up to
  // date.
  // With KVX_CHECK_CATALOGUE_KEYS set in the environment (the tests), keys
  // that no longer say what the records say abort: an edit went without
  // NoteEdited.
  CatalogueKeys& Keys();

 private:
  std::string KvxInfoPath() const;

  void Clear();
  // Appends a product read whole and gives it its keys.
  ProductInfo* Join(std::unique_ptr<ProductInfo> product);

  std::vector<std::unique_ptr<ProductInfo>> products_;
  // Each product by its case-folded id (ids are unique in the catalogue).
  std::unordered_map<std::u16string, ProductInfo*> byId_;
  bool loaded_ = false;
  CatalogueKeys keys_;
  bool keysEdited_ = false;
};

// The one writer of a boolean export output: 1 or 0; a null out is skipped
// when optional, else -30 naming the parameter.
void SetOptionalBoolOut(bool value, int* out, const char* name, bool optional);

}  // namespace KVX
