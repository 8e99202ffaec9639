/*
 * Keeps the list of dependent products in step with the trial selection and records in the
 * instance state whether the preview is calculated.
 */
#include "engine/ProductPreview.h"

#include "engine/Instance.h"
#include "toolbox/Log.h"

namespace KVX {

void ProductPreview::AddProductDone() {
  VornToolbox::AddMessageToDebugLog("Product Preview: Calculating dependent products");
  dependents_.Clear();
  GetDependentProducts(dependents_, nullptr, nullptr);
  GetInstance().SetState(PreviewDone);
}

// The inherited Assign and AssignProducts call this override, so they too drop the dependents and
// reset the state.
void ProductPreview::Clear() {
  Instance& instance = GetInstance();
  instance.CheckOrder(PreviewDone, false);
  ProductSelectionList::Clear();
  dependents_.Clear();
  instance.SetState(static_cast<int32_t>(NotAfter | PreviewDone));
}

uint64_t ProductPreview::GetMediaCost() const { return GetListMediaCost(*this) + GetListMediaCost(dependents_); }

}  // namespace KVX
