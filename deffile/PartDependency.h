// One dependency of a part on a part of another product, and a part's list.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "toolbox/VersionString.h"

namespace KVX {

class PartDependency {
 public:
  virtual ~PartDependency() = default;

  std::string dependencyKey;
  std::string feature;
  std::string condition;
  std::string upgradeCode;
  std::string zqFeatureSubset;
  VornToolbox::VersionString versionMin;
  VornToolbox::VersionString versionMax;
  std::string languages;
  uint32_t attributes = 0;
};

class PartDependencyListBase {
 public:
  virtual ~PartDependencyListBase() = default;
  virtual void Add(const PartDependency& dependency) { records.push_back(dependency); }
  // Index checked (-40).
  PartDependency& GetAt(int index);
  int Size() const { return static_cast<int>(records.size()); }

  std::vector<PartDependency> records;
};

class PartDependencyList : public PartDependencyListBase {
 public:
  void Add(const PartDependency& dependency) override { PartDependencyListBase::Add(dependency); }
};

}  // namespace KVX
