// Product sources from the installed system.
#include "deffile/ProductInfo.h"
#include "resources/StringIds.h"
#include "toolbox/ErrorContext.h"
#include "toolbox/Errors.h"

namespace KVX {

using namespace VornToolbox;
using SP = VornToolbox::StrictPath;

// The installed-system lists are not part of the library yet: no installed
// distribution is known.
bool DistributionSourceInfo::FindInstalledDistribution(const char*, const char*, const VersionString&, const char*,
                                                       int32_t) {
  return false;
}

void ProductSourceInfo::LoadFromZQSysInfo(const ProductInfo& product) {
  const std::string name = product.GetName();
  VORN_GUARD(StringId::SourceDistributionProblem, name.c_str());
  VORN_GUARD("Error in %s", "KVX::ProductSourceInfo::LoadFromZQSysInfo");
  ReportErrorByResourceId(DataNotFound, StringId::NoSourceDistributionInfo, name.c_str());
}

void ProductCacheLocation::LoadFromProductCache(const ProductInfo&) {
  productPath.Assign("", SP::KindDirectory);
  userProductRoot.Assign("", SP::KindDirectory);
}

}  // namespace KVX
