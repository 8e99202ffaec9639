// The deployment data model: a product with its parts, flavors and
// configuration-explorer baseline providers. Includes the headers of each.
#pragma once

#include <cstdint>
#include <string>

#include "deffile/DistributionSourceInfo.h"
#include "deffile/FlavorInfo.h"
#include "deffile/LanguageStringMap.h"
#include "deffile/Part.h"
#include "deffile/Selection.h"
#include "deffile/ZulBaseProvider.h"
#include "toolbox/StrictPath.h"

namespace VornToolbox {
class XmlFileItem;
}

namespace KVX {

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
