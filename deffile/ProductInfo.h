// The deployment data model: a product with its parts, flavors and
// configuration-explorer baseline providers, and the records of a flavor.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "deffile/DistributionSourceInfo.h"
#include "deffile/InputPath.h"
#include "deffile/LanguageStringMap.h"
#include "deffile/PartDependency.h"
#include "toolbox/StrictPath.h"

namespace VornToolbox {
class XmlFileItem;
}

namespace KVX {

class ProductInfo;
class PartList;
class FlavorList;
class ZulBaseProviderList;

enum class Platform : int32_t { Neutral = 0, Win64Exclusive = 1, Win32Exclusive = 2 };

enum class FeatureState : int32_t { absent = 0, local = 1, default_ = 2 };

FeatureState ParseFeatureState(const std::string& text);
void FeatureStateToString(FeatureState state, std::string& out);

struct FeatureStateEntry {
  std::string name;
  FeatureState state = FeatureState::default_;
  bool operator==(const FeatureStateEntry&) const = default;
};

// Elements are held in a deque so that pointers to them (selections, owners)
// stay valid when the list grows.
template <class T>
class ModelList {
 public:
  int Size() const { return static_cast<int>(items.size()); }
  bool IsEmpty() const { return items.empty(); }
  T& operator[](int index) { return items[static_cast<size_t>(index)]; }
  const T& operator[](int index) const { return items[static_cast<size_t>(index)]; }
  void Resize(int size) { items.resize(static_cast<size_t>(size)); }
  auto begin() { return items.begin(); }
  auto end() { return items.end(); }
  auto begin() const { return items.begin(); }
  auto end() const { return items.end(); }

  std::deque<T> items;

 protected:
  void CheckIndexWith(const char* format, int index) const;
};

class Part {
 public:
  Part();

  PartList* GetOwner() const { return owner; }
  bool HasUpgradeCode(const char* code) const;

  void ReadFromXml(VornToolbox::XmlFileItem& element);
  void WriteToXml(VornToolbox::XmlFileItem& element) const;

  bool isCore = false;
  VornToolbox::StrictPath MSIName;
  Platform platform = Platform::Neutral;
  InputPath inputRoot;
  VornToolbox::StrictPath outputRoot;
  std::string productCode;
  std::string upgradeCode;
  std::string partVersion;
  uint64_t mediaCost = 0;
  LanguageStringMap xfmLanguageFiles;
  LanguageStringMap dbLanguageFiles;
  std::vector<VornToolbox::StrictPath> files;
  PartDependencyList dependencies;
  PartList* owner = nullptr;
};

class PartList : public ModelList<Part> {
 public:
  void CheckIndex(int index) const;
  ProductInfo* GetProduct() const { return owner; }
  void Add(const Part& part) { items.push_back(part); }
  int FindByMSIName(const VornToolbox::StrictPath& name) const;
  int FindByProductCode(const char* code) const;
  int GetCorePartIndex() const;
  Part& At(int index) {
    CheckIndex(index);
    return (*this)[index];
  }

  void ReadFromXml(VornToolbox::XmlFileItem& partsElement);
  void WriteToXml(VornToolbox::XmlFileItem& partsElement) const;

  ProductInfo* owner = nullptr;
};

struct DriverVersion {
  std::string property, min, max, versions;
};
struct SecondaryDriverVersion {
  std::string property, min, max;
};

class ZulBaseProvider {
 public:
  ZulBaseProvider();

  void ReadFromXml(VornToolbox::XmlFileItem& element);
  void WriteToXml(VornToolbox::XmlFileItem& element) const;

  VornToolbox::StrictPath MSIName;
  std::string setupIniSection;
  DriverVersion driverVersion;
  SecondaryDriverVersion secondaryDriverVersion;
  InputPath inputRoot;
  VornToolbox::StrictPath outputRoot;
  std::string upgradeCode;
  std::string zulBaseProviderVersion;
  uint64_t mediaCost = 0;
  LanguageStringMap xfmLanguageFiles;
  LanguageStringMap dbLanguageFiles;
  std::vector<VornToolbox::StrictPath> files;
  ZulBaseProviderList* owner = nullptr;
};

class ZulBaseProviderList : public ModelList<ZulBaseProvider> {
 public:
  void CheckIndex(int index) const;
  int FindByMSIName(const VornToolbox::StrictPath& name) const;
  ZulBaseProvider& At(int index) {
    CheckIndex(index);
    return (*this)[index];
  }

  void ReadFromXml(VornToolbox::XmlFileItem& productElement);
  void WriteToXml(VornToolbox::XmlFileItem& productElement) const;

  ProductInfo* owner = nullptr;
};

class PartSelection {
 public:
  explicit PartSelection(Part* selected = nullptr) : part(selected) {}

  void SetPart(Part* selected) { part = selected; }
  Part* GetPart() const;
  void AddFeatureSubset(const char* name, FeatureState state);
  bool IsFeatureSubsetLocal(const char* name) const;

  void ReadFromXml(PartList& parts, VornToolbox::XmlFileItem& element);
  void WriteToXml(const PartList& parts, VornToolbox::XmlFileItem& element) const;

  Part* part = nullptr;
  FeatureState defaultState = FeatureState::default_;
  std::vector<FeatureStateEntry> featureSubsets;
  std::vector<FeatureStateEntry> features;
};

class PartSelectionList : public ModelList<PartSelection> {
 public:
  void CheckIndex(int index) const;
  int FindByMSIName(const VornToolbox::StrictPath& name) const;

  void ReadFromXml(PartList& parts, VornToolbox::XmlFileItem& flavorElement);
  void WriteToXml(const PartList& parts, VornToolbox::XmlFileItem& flavorElement) const;
};

class ZulBaseSelection {
 public:
  explicit ZulBaseSelection(ZulBaseProvider* selected = nullptr) : provider(selected) {}
  // Copying a selection without provider raises -40.
  ZulBaseSelection(const ZulBaseSelection& other);
  ZulBaseSelection(ZulBaseSelection&& other) noexcept : provider(other.provider) {}
  ZulBaseSelection& operator=(const ZulBaseSelection& other);
  ZulBaseSelection& operator=(ZulBaseSelection&& other) noexcept {
    provider = other.provider;
    return *this;
  }

  ZulBaseProvider* GetProvider() const;

  void ReadFromXml(ZulBaseProviderList& providers, VornToolbox::XmlFileItem& element);

  ZulBaseProvider* provider = nullptr;
};

class ZulBaseSelectionList : public ModelList<ZulBaseSelection> {
 public:
  void CheckIndex(int index) const;

  void ReadFromXml(ZulBaseProviderList& providers, VornToolbox::XmlFileItem& flavorElement);
  void WriteToXml(const ZulBaseProviderList& providers, VornToolbox::XmlFileItem& flavorElement) const;
};

struct EULAInfo {
  EULAInfo();
  bool isOEM = false;
  std::string id;
  InputPath oemLicense;
  LANGID language = 0;
};

struct SetupIniItem {
  std::string name;
  std::string value;
  bool operator==(const SetupIniItem&) const = default;
};

struct SetupIniSection {
  std::string name;
  std::vector<SetupIniItem> items;
  bool operator==(const SetupIniSection&) const = default;
};

struct OSVersionRestriction {
  std::string OSFamily;
  std::string min;
  std::string max;
  bool operator==(const OSVersionRestriction&) const = default;
};

class FlavorInfo {
 public:
  FlavorInfo() { Init(); }
  void Init();

  const std::string& GetName() const;
  const std::string& GetDescription() const;
  void SetName(const char* text, LANGID language) { name.Set(text, language); }
  void SetDescription(const char* text, LANGID language) { description.Set(text, language); }
  bool HasId(const char* text) const;
  bool HasMissingParts() const;
  void AddOEMLicense(const char* path, LANGID language);
  ProductInfo* GetProduct() const;

  void ReadFromXml(ProductInfo& product, VornToolbox::XmlFileItem& element);
  void WriteToXml(const ProductInfo& product, VornToolbox::XmlFileItem& element) const;

  std::string id;
  LanguageStringMap name;
  LanguageStringMap description;
  uint64_t mediaCost = 0;
  bool visibleForDeployment = false;
  std::string flavorPropertyName;
  std::string flavorPropertyValue;
  std::string coreFeatureSubsetDepTarget;
  PartSelectionList partSelections;
  ZulBaseSelectionList zulBaseSelections;
  std::vector<std::string> beautification;
  std::vector<EULAInfo> eulas;
  std::vector<OSVersionRestriction> osRestrictions;
  LanguageStringMap osRestrictionMessage;
  std::vector<std::string> extraFlavorInfo;
  std::vector<SetupIniSection> setupIniSections;
  FlavorList* owner = nullptr;
};

class FlavorList : public ModelList<FlavorInfo> {
 public:
  void CheckIndex(int index) const;
  ProductInfo* GetProduct() const { return owner; }
  // The flavor with that id (letter case ignored); none raises -30.
  FlavorInfo& GetFlavor(const char* id);

  void ReadFromXml(ProductInfo& product, VornToolbox::XmlFileItem& productElement);
  void WriteToXml(const ProductInfo& product, VornToolbox::XmlFileItem& productElement) const;

  ProductInfo* owner = nullptr;
};

class ProductCacheLocation {
 public:
  ProductCacheLocation();
  void SetProductPath(const char* path);
  void SetUserProductRoot(const char* path);
  // A cache folder that no longer exists makes the product not cached.
  void Validate();

  VornToolbox::StrictPath productPath;
  VornToolbox::StrictPath userProductRoot;
};

class ProductInfo {
 public:
  ProductInfo();
  ProductInfo(const ProductInfo&) = delete;
  ProductInfo& operator=(const ProductInfo&) = delete;

  const std::string& GetName() const { return name.Get(displayLanguage, 9); }
  const std::string& GetDescription() const { return description.Get(displayLanguage, 9); }
  void SetName(const char* text, LANGID language) { name.Set(text, language); }
  void SetDescription(const char* text, LANGID language) { description.Set(text, language); }
  bool HasProductID(const char* id) const;
  void GetProductLocation(VornToolbox::StrictPath& out) const;
  void GetLocationText(std::string& out) const;
  void GetExtraFlavorInfo(std::string& out) const;
  bool IsCached() const { return !cacheLocation.productPath.IsEmpty(); }

  void ReadFromXml(VornToolbox::XmlFileItem& element);
  void WriteToXml(VornToolbox::XmlFileItem& element) const;
  // Checks the product as the reader would, then writes the definition file.
  void SaveProductDefinition(const char* path) const;
  // Raises -33 (or the reader's code) for what the reader would refuse.
  void CheckDefinition() const;

  std::string pdfVersion;
  std::string vornBuilderVersion;
  std::string productID;
  LanguageStringMap name;
  LanguageStringMap description;
  PartList parts;
  FlavorList flavors;
  ZulBaseProviderList zulBaseProviders;
  LANGID displayLanguage = 9;
  bool disableDeployment = false;
  ProductSourceInfo source;
  ProductCacheLocation cacheLocation;
  VornToolbox::StrictPath manifestPath;
};

bool CheckDefFileResources();
void LoadDefFileString(uint32_t id, std::string& out);

}  // namespace KVX
