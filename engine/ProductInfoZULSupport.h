// KVX::ProductInfoZULSupport: the catalogue's products and flavors that a
// configuration-explorer (ZUL) data file needs for its import. A flavor
// declares support by listing a product tag among its extraFlavorInfo
// entries; the configuration file is never opened, only its name's
// extension counts.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "deffile/ProductInfo.h"

namespace KVX {

class ProductInfoZULSupport {
 public:
  // NULL or empty: Reset. Otherwise adds the tags the file needs and sets
  // ZULConfigFilesSet; a tag not asked for before makes the next count
  // search again.
  void SetConfigFiles(const char* configFile);
  // Searches the catalogue (loading it when needed) once per set of tags:
  // the number of products found, or -1 (user-log message 1052) when a tag
  // has no carrier. After -1 the next call returns the pairs found.
  int GetCountProductIDs();
  // -30 for an index not below the count or a NULL output.
  void GetProductAndFlavorId(int index, ProductInfo** product, FlavorInfo** flavor);
  // Forgets tags and pairs; clears ZULConfigFilesSet.
  void Reset();

 private:
  void Search();

  std::vector<std::pair<ProductInfo*, FlavorInfo*>> pairs_;
  std::map<std::string, bool> tags_;
  bool searched_ = false;
};

}  // namespace KVX
