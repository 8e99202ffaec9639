// One dependency of a part on a part of another product, and a part's list:
// read from a manifest's `dependencies` element and matched against parts,
// installed parts and the dependency records of the installed system.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "toolbox/VersionString.h"

namespace VornToolbox {
class XmlFileItem;
}
class CInstalledPartInfo;
class CFeatureSubsetInfo;

namespace KVX {

class Part;

// Bits of attributes: the bounds are inclusive.
enum : uint32_t { kVersionMinInclusive = 0x100, kVersionMaxInclusive = 0x200 };

class PartDependency {
 public:
  virtual ~PartDependency() = default;

  // A `partDependency` element: -40 for missing or repeated children, -13
  // for an `attributes` text that is no number.
  void ReadFromXml(VornToolbox::XmlFileItem& element);

  // Whether a part of upgrade code u and version v satisfies the dependency
  // (u compared ignoring case, v within the bounds). A version below the
  // lower bound writes a debug-log line with name and product code.
  bool Matches(const char* upgradeCode, const char* version, const char* name, const char* productCode) const;
  bool MatchesPart(const Part* part) const;
  // The installed part's package name is asked only for the debug line.
  bool MatchesInstalledProduct(CInstalledPartInfo* part) const;
  bool MatchesInstalledDependency(const CFeatureSubsetInfo* record) const;
  // Condition, upgrade code (ignoring case), feature subset, both bounds and
  // attributes equal; key, feature and languages take no part.
  bool IsSameDependency(const PartDependency& other) const;
  // The bounds' rules of Matches on parsed versions (VersionString values).
  static bool IsAboveMinimum(uint64_t found, uint64_t minimum, uint32_t attributes);
  static bool IsBelowMaximum(uint64_t found, uint64_t maximum, uint32_t attributes);

  // The bound an attribute of the `version` element fills ("min" the lower,
  // "max" the upper), as the system's own writer stores them.
  static VornToolbox::VersionString PartDependency::*BoundOfVersionAttribute(const char* attribute);

  // What a walk compares comes first, together: it reads a few lines of each
  // dependency of every part.
  std::string upgradeCode;
  std::string condition;
  std::string zqFeatureSubset;
  uint32_t attributes = 0;
  VornToolbox::VersionString versionMin;
  VornToolbox::VersionString versionMax;
  std::string dependencyKey;
  std::string feature;
  std::string languages;

 private:
  bool MatchesVersion(const char* upgradeCode, const char* version, const std::function<const char*()>& name,
                      const char* productCode) const;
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
  // A `dependencies` element: one record per `partDependency` child (at
  // least one, else -40), appended in order.
  void ReadFromXml(VornToolbox::XmlFileItem& element);
};

}  // namespace KVX
