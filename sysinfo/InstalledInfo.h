// What the installers recorded as installed, under
// HKEY_LOCAL_MACHINE\Software\Morvane\Common\Installer: the dependency
// records of installed products with their feature subsets (Dependencies),
// the installed parts (Parts) and the installed products (Products), each a
// process-wide list read on first use; and the built-in tables of earlier
// products, taken when Windows Installer reports them present.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

// Built-in tables: null-terminated arrays.
struct LegacySubsetEntry {
  const char* upgradeCode;
  const char* versionMin;
  const char* versionMax;
  const char* languages;
  const char* feature;
  const char* featureSubset;
  uint32_t attributes;
  const char* condition;
};
struct LegacyDependencyEntry {
  const char* productCode;
  const char* upgradeCode;
  const char* version;
  const char* language;
  const LegacySubsetEntry* const* subsets;
};
struct LegacyProductEntry {
  const char* productCode;
  const char* upgradeCode;
  const char* version;
  const char* name;
  int32_t visible;
  const char* language;
  const char* const* codes;  // ended by an empty text
  int32_t kind;              // 1 or 2
};
extern const LegacyDependencyEntry* const LegacyDependencyTable[];
extern const LegacyProductEntry* const LegacyProductTable[];

class CFeatureSubsetInfo {
 public:
  uint32_t Attributes = 0;
  bool ConditionEval = true;
  std::string Condition;
  std::string Feature_;
  std::string Languages;
  std::vector<uint16_t> languageList;  // from Languages (registry records only)
  std::string ZQFeatureSubset;
  std::string UpgradeCode;
  std::string VersionMax;
  std::string VersionMin;
};

class CDependencyInfo {
 public:
  // Index checked: std::out_of_range "Invalid dependency target index".
  CFeatureSubsetInfo* GetFeatureSubset(uint32_t index) const;
  uint32_t GetFeatureSubsetCount() const { return static_cast<uint32_t>(featureSubsets.size()); }

  std::string name;  // the product code whose dependencies these are
  std::string UpgradeCode;
  std::string Version;
  std::string ProductLanguage;
  std::vector<std::unique_ptr<CFeatureSubsetInfo>> featureSubsets;
};

class CDependencyInfoList {
 public:
  // Index checked: std::out_of_range "Invalid dependent index".
  CDependencyInfo* GetAt(uint32_t index) const;
  uint32_t GetCount() const { return static_cast<uint32_t>(items.size()); }
  // Indices of the records of a product code (exact), in list order.
  const std::vector<uint32_t>& FindByProductCode(const char* productCode) const;

  std::vector<std::unique_ptr<CDependencyInfo>> items;
  std::unordered_map<std::string, std::vector<uint32_t>> byProductCode;
};

class CInstalledPartInfo {
 public:
  const char* GetProductCode() const { return name.c_str(); }
  const char* GetProductName() const { return ProductName.c_str(); }
  const char* GetProductVersion() const { return ProductVersion.c_str(); }
  const char* GetUpgradeCode() const { return UpgradeCode.c_str(); }
  // Asked of Windows Installer on first use; null when it does not know the
  // part (asked again next time).
  const char* GetPackageName();

  std::string name;  // the part's product code
  std::string PackageCode;
  std::string ProductLanguage;
  std::string ProductName;
  std::string ProductVersion;
  std::string UpgradeCode;
  std::optional<std::string> PackageName;
};

class CInstalledPartInfoList {
 public:
  // Index checked: std::out_of_range "Invalid index".
  CInstalledPartInfo* GetAt(uint32_t index) const;
  uint32_t GetCount() const { return static_cast<uint32_t>(items.size()); }
  // Indices of the parts of an upgrade code (ignoring case), in list order.
  const std::vector<uint32_t>& FindByUpgradeCode(const char* upgradeCode) const;

  std::vector<std::unique_ptr<CInstalledPartInfo>> items;
  std::unordered_map<std::u16string, std::vector<uint32_t>> byUpgradeCode;
};

class CInstalledProductInfo {
 public:
  int32_t kind = 0;  // 0 registry record; 1 or 2 built in
  std::string productCode;
  std::string upgradeCode;  // built-in entries only
  std::string Version;
  std::string Name;
  int32_t Visible = 1;
  std::string language;  // built-in entries only
  std::vector<std::string> codes;
};

class CInstalledProductInfoList {
 public:
  // Index checked: std::out_of_range "Invalid dependent index".
  CInstalledProductInfo* GetAt(uint32_t index) const;
  uint32_t GetCount() const { return static_cast<uint32_t>(items.size()); }

  std::vector<std::unique_ptr<CInstalledProductInfo>> items;
};

CDependencyInfoList* GetDependencyInfoList();
CInstalledPartInfoList* GetInstalledPartInfoList();
CInstalledProductInfoList* GetInstalledProductInfoList();
