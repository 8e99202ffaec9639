// A product's parts (its installer packages) and the list of them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "deffile/InputPath.h"
#include "deffile/LanguageStringMap.h"
#include "deffile/ModelList.h"
#include "deffile/PartDependency.h"
#include "toolbox/StrictPath.h"

namespace VornToolbox {
class XmlFileItem;
}

namespace KVX {

class ProductInfo;
class PartList;

// Neutral is the default and is written as no attribute at all; the other two are stored by name,
// not by number.
enum class Platform : int32_t { Neutral = 0, Win64Exclusive = 1, Win32Exclusive = 2 };

class Part {
 public:
  Part();

  PartList* GetOwner() const { return owner; }
  bool HasUpgradeCode(const char* code) const;

  void ReadFromXml(VornToolbox::XmlFileItem& element);
  void WriteToXml(VornToolbox::XmlFileItem& element) const;
  // The manifest's `corePart` or `childPart`.
  void ReadManifestInfo(VornToolbox::XmlFileItem& element);

  // What the dependency walk reads of every part comes first, together.
  PartDependencyList dependencies;
  PartList* owner = nullptr;
  bool isCore = false;
  std::string upgradeCode;
  std::string partVersion;
  std::string productCode;
  VornToolbox::StrictPath MSIName;
  Platform platform = Platform::Neutral;
  InputPath inputRoot;
  VornToolbox::StrictPath outputRoot;
  uint64_t mediaCost = 0;
  LanguageStringMap xfmLanguageFiles;
  LanguageStringMap dbLanguageFiles;
  std::vector<VornToolbox::StrictPath> files;
};

class PartList : public ModelList<Part> {
 public:
  void CheckIndex(int index) const;
  ProductInfo* GetProduct() const { return owner; }
  // The stored copy keeps the owner pointer of the part passed in; it isn't redirected to this
  // list.
  void Add(const Part& part) { items.push_back(part); }
  int FindByMSIName(const VornToolbox::StrictPath& name) const;
  int FindByProductCode(const char* code) const;
  int GetCorePartIndex() const;
  // Reports an index outside the list, which plain operator[] doesn't check.
  Part& At(int index) {
    CheckIndex(index);
    return (*this)[index];
  }

  void ReadFromXml(VornToolbox::XmlFileItem& partsElement);
  void WriteToXml(VornToolbox::XmlFileItem& partsElement) const;
  // The manifest's `parts`: matched with the definition's parts by position.
  void ReadManifestInfo(VornToolbox::XmlFileItem& partsElement);

  // Set by the constructor of ProductInfo; without it messages carry an empty product name.
  ProductInfo* owner = nullptr;
};

}  // namespace KVX
