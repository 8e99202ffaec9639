// The installed distributions recorded in the registry, with their parts and
// the roots of their volumes: CDistributionInfo, CDistributionPartInfo and
// the process-wide CDistributionInfoList, under
// HKEY_LOCAL_MACHINE\Software\Morvane\Common\Installer\Distributions.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

class CDistributionPartInfo {
 public:
  std::string name;  // the subkey name: the part's product code
  std::string PackageCode;
  uint32_t PartOfVisibleProduct = 0;
  std::string PartRelativePath;
  std::string ProductLanguage;
  std::string ProductVersion;
  uint32_t Volume = 0;  // 1 to 255; 0 when absent or out of range
};

class CDistributionInfo {
 public:
  // Index checked: std::out_of_range "Invalid index".
  CDistributionPartInfo* GetPart(uint32_t index) const;
  uint32_t GetPartCount() const { return static_cast<uint32_t>(parts.size()); }
  // The first part of this product code (exact), or null.
  CDistributionPartInfo* FindPart(const char* productCode) const;
  // The root of a volume, or null.
  const char* GetDistRootForVolume(int32_t volume) const;

  std::string keyName;  // the distribution's subkey
  std::string DistributionGUID;
  std::string DistPackageGUID;
  std::string DistributionLanguage;
  std::string DistributionVersion;
  std::string ExePath;
  std::string Title;
  std::vector<std::unique_ptr<CDistributionPartInfo>> parts;
  std::map<int32_t, std::string> volumeRoots;  // volumes 1 to 255
};

class CDistributionInfoList {
 public:
  // Index checked: std::out_of_range "Invalid index".
  CDistributionInfo* GetAt(uint32_t index) const;
  uint32_t GetCount() const { return static_cast<uint32_t>(items.size()); }

  std::vector<std::unique_ptr<CDistributionInfo>> items;
};

// The process-wide list, read from the registry on the first call.
CDistributionInfoList* GetDistributionInfoList();
