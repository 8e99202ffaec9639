// A product's flavors (the variants a deployment picks from) with their
// records, and the list of them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "deffile/InputPath.h"
#include "deffile/LanguageStringMap.h"
#include "deffile/ModelList.h"
#include "deffile/Selection.h"

namespace VornToolbox {
class XmlFileItem;
}

namespace KVX {

class ProductInfo;
// Declared ahead because FlavorInfo points back at its list, while the list is built from complete
// FlavorInfo records.
class FlavorList;

struct EULAInfo {
  // The id a flavor without a licence agreement is written with.
  static constexpr const char* NoLicenceId = "None";

  EULAInfo();
  // True for the record that says "no licence" (the id "None", letter case
  // ignored): it names no licence text.
  bool MeansNoLicence() const;
  bool isOEM = false;
  std::string id;
  InputPath oemLicense;
  LANGID language = 0;
};

struct SetupIniItem {
  std::string name;
  std::string value;
  // Equality is exact, so names that differ only in letter case are unequal here, although reading
  // a flavor treats them as duplicates.
  bool operator==(const SetupIniItem&) const = default;
};

// Item order counts in the comparison. A section without items cannot be written:
// FlavorInfo::WriteToXml raises an error for it.
struct SetupIniSection {
  std::string name;
  std::vector<SetupIniItem> items;
  bool operator==(const SetupIniSection&) const = default;
};

// A flavor read from XML has at most one entry for an OSFamily. The limits are compared as text,
// so "5.0" and "5.00" differ.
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
  // An empty name means the flavor has no property, and the value is then not written.
  std::string flavorPropertyName;
  std::string flavorPropertyValue;
  std::string coreFeatureSubsetDepTarget;
  // Selections point at records of the product's part list, as the next field's do at its baseline
  // providers, so those records must stay in place while the flavor is used.
  PartSelectionList partSelections;
  ZulBaseSelectionList zulBaseSelections;
  std::vector<std::string> beautification;
  std::vector<EULAInfo> eulas;
  std::vector<OSVersionRestriction> osRestrictions;
  LanguageStringMap osRestrictionMessage;
  std::vector<std::string> extraFlavorInfo;
  std::vector<SetupIniSection> setupIniSections;
  // A back pointer, not owned, that FlavorList::ReadFromXml sets. Copying a flavor copies it too,
  // so the copy still names the old list.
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
  // The manifest's `flavorInfo` children, matched by position and id.
  void ReadManifestInfo(ProductInfo& product, VornToolbox::XmlFileItem& root);

  // Null until set from outside; ReadFromXml does not store its product argument here.
  ProductInfo* owner = nullptr;
};

}  // namespace KVX
