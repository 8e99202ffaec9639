// Where a source distribution is and what it is; where a product lies in it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "toolbox/StrictPath.h"
#include "toolbox/VersionString.h"

namespace KVX {

class DistributionSourceInfo {
 public:
  DistributionSourceInfo();
  virtual ~DistributionSourceInfo() = default;
  DistributionSourceInfo(const DistributionSourceInfo&) = default;
  DistributionSourceInfo& operator=(const DistributionSourceInfo&) = default;

  // The location := text as an absolute directory.
  void SetLocation(const char* path);
  bool IsAtLocation(const VornToolbox::StrictPath& path) const;

  VornToolbox::StrictPath location;
  std::string DistPkgGUID;
  std::string GUID;
  VornToolbox::VersionString version;
  std::string language;
  int32_t volume = 0;
  VornToolbox::StrictPath iniFile;
  std::string title;
};

class ProductSourceInfo : public DistributionSourceInfo {
 public:
  ProductSourceInfo();

  VornToolbox::StrictPath productPath;
  std::vector<std::string> missingParts;
};

}  // namespace KVX
