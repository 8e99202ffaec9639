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
class XmlReader;
}  // namespace VornToolbox

namespace KVX {

class ProductCacheLocation {
 public:
  ProductCacheLocation();
  void SetProductPath(const char* path);
  void SetUserProductRoot(const char* path);
  // A cache folder that no longer exists makes the product not cached.
  void Validate();
  // The product's entry in the product cache (by the core part's product
  // code, letter case ignored), or both paths empty.
  // A recorded path that is no valid absolute directory leaves the product
  // uncached, with a warning in the debug log.
  void LoadFromProductCache(const ProductInfo& product);
  // Records the two paths in the product cache under the core part's code.
  void AddToProductCache(const ProductInfo& product);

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
  // Fills this new product from a manifest file: -33 for a file that is no
  // manifest (or a schema version outside 1.x), the reader's codes else.
  void LoadManifest(VornToolbox::XmlReader& reader, const char* path);
  // As LoadManifest, and also a product definition file (root
  // `productDefinition`, as the developer part's DevPartDef.xml).
  void LoadManifestOrDefinition(VornToolbox::XmlReader& reader, const char* path);
  static bool HasValidSchemaVersion(VornToolbox::XmlFileItem& root);
  // The root's own attributes and children, after the definition.
  void ReadManifestInfo(VornToolbox::XmlFileItem& root);
  // Points the product at the distribution at path (absolute): -30 for a
  // cached product or a relative path, -33 when the path does not hold the
  // product. A failure leaves the product's source as it was.
  void SetDistributionPath(const char* path);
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
  // Its place among the catalogue's products that have parts, given when it
  // joins the catalogue; else -1.
  int catalogueNumber = -1;
  // Beside the flag and the number: a close reads all three of every product
  // it adds.
  ProductCacheLocation cacheLocation;
  ProductSourceInfo source;
  VornToolbox::StrictPath manifestPath;

 private:
  void Load(VornToolbox::XmlReader& reader, const char* path, bool definitionAllowed);
};

bool CheckDefFileResources();
void LoadDefFileString(uint32_t id, std::string& out);

}  // namespace KVX
