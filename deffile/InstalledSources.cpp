// Product sources from the installed system.
#include "deffile/ProductInfo.h"

namespace KVX {

// The installed-system lists are not part of the library yet: no installed
// distribution is known.
bool DistributionSourceInfo::FindInstalledDistribution(const char*, const char*, const VornToolbox::VersionString&,
                                                       const char*, int32_t) {
  return false;
}

}  // namespace KVX
