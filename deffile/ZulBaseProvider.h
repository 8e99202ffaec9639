// A product's configuration-explorer baseline providers and the list of
// them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "deffile/InputPath.h"
#include "deffile/LanguageStringMap.h"
#include "deffile/ModelList.h"
#include "toolbox/StrictPath.h"

namespace VornToolbox {
class XmlFileItem;
}

namespace KVX {

class ProductInfo;
class ZulBaseProviderList;

struct DriverVersion {
  std::string property, min, max, versions;
};
struct SecondaryDriverVersion {
  std::string property, min, max;
};

// Plain data of one provider. The owner pointer refers back to the list and is not deleted here;
// an implicit copy carries the same pointer along.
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
  // Starts at 0; the list's ReadManifestInfo takes the cost from the manifest root, apart from the
  // provider's own element.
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
  // Runs CheckIndex before the subscript and returns the element itself, so changes made through
  // the reference reach the list.
  ZulBaseProvider& At(int index) {
    CheckIndex(index);
    return (*this)[index];
  }

  void ReadFromXml(VornToolbox::XmlFileItem& productElement);
  void WriteToXml(VornToolbox::XmlFileItem& productElement) const;
  // The media cost of each provider from its `ZULBaseProviderInfo` (-40 when
  // a provider has none).
  void ReadManifestInfo(VornToolbox::XmlFileItem& root);

  // Refers back to the product without owning it, and is null until someone sets it.
  ProductInfo* owner = nullptr;
};

}  // namespace KVX
