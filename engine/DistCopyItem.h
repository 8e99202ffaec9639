// One item of the distribution copy list: a source distribution and the
// products to take from it; and the statuses of its presence check.
#pragma once

#include <cstdint>
#include <string>

#include "deffile/DistributionSourceInfo.h"
#include "engine/DistributionBuildList.h"

namespace KVX {

enum class CopyItemStatus : int32_t {
  Present = 0,
  NotADistribution = 1,
  RemovableMediaNotPresent = 2,
  NetworkLocationInaccessible = 3,
  PathNotFound = 4,
  IncorrectDistribution = 5,
};

class DistCopyItem : public DistributionSourceInfo {
 public:
  DistCopyItem() = default;
  explicit DistCopyItem(const DistributionSourceInfo& source) : DistributionSourceInfo(source) {}
  ~DistCopyItem() override = default;
  DistCopyItem(const DistCopyItem&) = default;
  DistCopyItem& operator=(const DistCopyItem&) = default;

  // The status goes to status unless it is null.
  bool VerifyCopyItemPresent(int* status);
  // cacheLocation null: into each product's folder on its volume.
  void CopyItem(const char* cacheLocation);
  void GetCopyItemInfo(VornToolbox::StrictPath& outLocation, std::string& outTitle) const;
  // -41 for a path that is not an absolute directory; the location then
  // stays as it was.
  void UpdateCopyItemInfo(const char* newPath);

  // Copies of the build list's entries, in build-list order.
  DistributionBuildList products;

 private:
  CopyItemStatus CheckPresent();
  void CopyToCache(ProductBuild& copy, ProductBuild& build, const char* cacheLocation);
  // Under the product-cache lock: whether the registry now records an
  // existing folder of the product (another process cached it meanwhile);
  // the product's cache location then names it.
  static bool TakeRecordedFolder(ProductInfo& product);
  // Under the lock: "%s [%s]" of the product's name and its core part's
  // version in the cache location, or the first free of "-2", "-3", ...
  static VornToolbox::StrictPath FreeCacheFolder(ProductInfo& product, const VornToolbox::StrictPath& cache);
};

// The drive type of the volume root of an absolute path.
uint32_t GetVolumeDriveType(const VornToolbox::StrictPath& path);

}  // namespace KVX
