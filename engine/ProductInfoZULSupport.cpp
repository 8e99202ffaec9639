/*
 * Finds the catalogue products, and one flavor of each, that an import from a config file needs.
 * SetConfigFiles turns the file's extension into tags, GetCountProductIDs runs Search when the
 * tags have changed, and GetProductAndFlavorId hands out the resulting pairs by index. The pairs
 * are plain pointers into the catalogue, so they are valid only while its products live; Reset
 * drops them.
 */
#include "engine/ProductInfoZULSupport.h"

#include <cstdint>

#include "engine/Instance.h"
#include "resources/StringIds.h"
#include "toolbox/ErrorContext.h"
#include "toolbox/Errors.h"
#include "toolbox/Log.h"
#include "toolbox/Strings.h"

namespace KVX {

using namespace VornToolbox;

namespace {

const char kImportTag[] = "ZQPCImportSupport";
const char kWrbTag[] = "WRBImportSupport";

// A pointer as the messages print it: its low 32 bits.
unsigned LowBits(const void* p) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p)); }

}  // namespace

void ProductInfoZULSupport::SetConfigFiles(const char* configFile) {
  const char* name = "KVX::ProductInfoZULSupport::SetConfigFiles";
  if (!configFile || !*configFile) {
    AddMessageToDebugLog("%s called to reset list!!!", name);
    Reset();
    return;
  }
  AddMessageToDebugLog("%s called with ZUL config file: %s", name, configFile);
  const std::string file = configFile;
  // The last dot counts wherever it stands: setup.wrb gives wrb and so both tags, while
  // C:\v1.2\setup gives 2\setup and gets just the general tag.
  const size_t dot = file.rfind('.');
  const std::string extension = dot == std::string::npos ? std::string() : file.substr(dot + 1);
  // Tags add up over several calls until Reset. A tag already present keeps its found flag and
  // doesn't force a new search.
  auto addTag = [this](const char* tag) {
    if (tags_.emplace(tag, false).second) searched_ = false;  // a new tag was never searched for
  };
  if (CompareNoCase(extension, "WRB") == 0) addTag(kWrbTag);
  addTag(kImportTag);
  GetInstance().SetState(ZULConfigFilesSet);
}

void ProductInfoZULSupport::Search() {
  AddMessageToDebugLog("About to search for needed products for ZUL import %s ...",
                       "KVX::ProductInfoZULSupport::GetCountProductIDs");
  ProductInfoList& catalogue = GetInstance().productInfoList;
  // Returns at once if the catalogue is already loaded.
  catalogue.Load();
  for (auto& [tag, found] : tags_) {
    for (int p = 0; p < catalogue.GetCount(); ++p) {
      ProductInfo* product = catalogue.GetAt(p);
      for (int f = 0; f < product->flavors.Size(); ++f) {
        FlavorInfo* flavor = &product->flavors[f];
        for (const std::string& entry : flavor->extraFlavorInfo) {
          if (CompareNoCase(entry, tag.c_str()) != 0) continue;
          // Each product gets at most one pair, with the first matching flavor met. If another
          // flavor of that product carries a different tag, it is not paired and doesn't mark that
          // tag as found.
          const std::pair<ProductInfo*, FlavorInfo*>* paired = nullptr;
          for (const auto& pair : pairs_)
            if (pair.first->productID == product->productID) paired = &pair;
          if (!paired) {
            AddMessageToDebugLog("Found prod: %s id: %s flavor: %s", product->GetName().c_str(),
                                 product->productID.c_str(), flavor->id.c_str());
            pairs_.emplace_back(product, flavor);
            found = true;
          } else if (paired->second == flavor) {
            found = true;  // the flavor already paired carries this tag too
          }
        }
      }
    }
  }
}

int ProductInfoZULSupport::GetCountProductIDs() {
  if (searched_) return static_cast<int>(pairs_.size());
  Search();
  // Only a completed search counts: a failed load searches again next time.
  searched_ = true;
  // Each missing tag is logged before the single user message. With no tags set nothing is
  // missing, and the count is 0.
  bool missing = false;
  for (const auto& [tag, found] : tags_) {
    if (found) continue;
    AddMessageToDebugLog("Warning: Cannot find product with tag: %s", tag.c_str());
    missing = true;
  }
  if (!missing) return static_cast<int>(pairs_.size());
  AddUserLogMessage(StringId::ZulImportProductsMissing);
  return -1;
}

void ProductInfoZULSupport::GetProductAndFlavorId(int index, ProductInfo** product, FlavorInfo** flavor) {
  std::string context;
  Format(context, "Error in %s. Index: %u; ProductInfo **: %u; FlavorInfo **: %u",
         "KVX::ProductInfoZULSupport::GetProductAndFlavorId", static_cast<unsigned>(index), LowBits(product),
         LowBits(flavor));
  VORN_GUARD("%s", context.c_str());
  // The cast lets one comparison cover both ends: -1 becomes 4294967295 and is rejected as too
  // large.
  if (static_cast<unsigned>(index) >= pairs_.size())
    ReportError(ImproperCall, "     Index parameter is invalid. Product count = %u",
                static_cast<unsigned>(pairs_.size()));
  if (!product || !flavor) ReportError(ImproperCall, "     ProductInfo and FlavorInfo parameters cannot be NULL!");
  *product = pairs_[static_cast<size_t>(index)].first;
  *flavor = pairs_[static_cast<size_t>(index)].second;
}

void ProductInfoZULSupport::Reset() {
  pairs_.clear();
  tags_.clear();
  // Makes the next count search afresh, since the pairs of the last search are gone.
  searched_ = false;
  GetInstance().SetState(static_cast<int32_t>(NotAfter | ZULConfigFilesSet));
}

}  // namespace KVX
