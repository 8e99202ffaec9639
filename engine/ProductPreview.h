// The selection preview: a trial selection of products with flavors, the
// products it pulls in through part dependencies, and its media cost.
#pragma once

#include <cstdint>

#include "engine/SelectionList.h"

namespace KVX {

class ProductPreview : public ProductSelectionList {
 public:
  // Recomputes the dependents of the caller's list; sets PreviewDone.
  void AddProductDone();
  // Empties both lists and clears PreviewDone; before PreviewDone a warning
  // goes to the debug log too.
  void Clear() override;
  const ProductSelectionList& GetDependents() const { return dependents_; }
  // Bytes: the caller's flavors plus the dependents'.
  uint64_t GetMediaCost() const;
  bool HoldsProducts() const { return GetCount() > 0 || dependents_.GetCount() > 0; }

 private:
  ProductSelectionList dependents_;
};

}  // namespace KVX
