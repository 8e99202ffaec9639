// What every close reads of the catalogue's products, kept apart from the
// records in dense tables: of their parts and dependencies the upgrade codes
// and the fields that make two dependencies the same as numbers of the
// catalogue's own and the versions parsed; the facts of their flavors; of
// their sources what adding them to the build list compares. A product's
// keys are taken when it joins the catalogue, and a close reads these tables
// instead of each part, dependency, flavor and source record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/FlavorFacts.h"
#include "engine/IndexTable.h"
#include "engine/TextNumbers.h"

namespace KVX {

class DistributionSourceInfo;
class FlavorInfo;
class Part;
class PartDependency;
class ProductInfo;
class ProductInfoList;

// What a walk compares of a part's dependency, as small numbers: its
// case-folded upgrade code, the fields that make two dependencies the same,
// and its bounds. The catalogue's tables hold its own numbers, a close's
// tables the close's.
struct DependencyKeys {
  int code;
  int same;
  uint64_t minimum;
  uint64_t maximum;
  uint32_t attributes;
  bool hasFeatureSubset;
};

// A part's number, its case-folded upgrade code and its product as numbers,
// its parsed version, its dependencies and where their keys start.
struct PartKeys {
  int index;
  int code;
  int product;
  uint32_t dependencyCount;
  uint64_t version;
  const PartDependency* dependencies;
  size_t firstDependency;
  // Both upgrade code and version are set: only such a part satisfies.
  bool matchable;
};

// What adding a product to the build list reads of its source: the number
// of its distribution's identity (the fields that say whether two sources
// are the same distribution), and whether the source lacks parts.
struct SourceFacts {
  int distribution;
  bool lacksParts;
};

class CatalogueKeys {
 public:
  void Clear();
  // Appends the keys of a product that joins the catalogue, its records
  // complete.
  void Append(ProductInfo& product);
  // Clears and appends every product of the catalogue.
  void Take(const ProductInfoList& catalogue);
  // Whether the keys still say what the catalogue's records say.
  bool Match(const ProductInfoList& catalogue);

  // The catalogue's number of a case-folded upgrade code, and of the fields
  // that make a dependency the same as another; numbered on first use, also
  // for a part outside the catalogue.
  int Code(const std::string& upgradeCode);
  DependencyKeys KeysOf(const PartDependency& dependency);
  // The keys of a part numbered index, of product number product, whose
  // dependencies' keys start at firstDependency.
  PartKeys KeysOf(const Part& part, int index, int product, size_t firstDependency);

  // The parts of the products, in catalogue order, by their number.
  size_t PartCount() const { return parts_.size(); }
  Part* PartAt(size_t part) const { return parts_[part]; }
  const PartKeys& KeysOfPart(size_t part) const { return partKeys_[part]; }
  size_t DependencyCount() const { return dependencies_.size(); }
  const DependencyKeys& Dependency(size_t dependency) const { return dependencies_[dependency]; }
  // How many upgrade codes the tables have numbered.
  int CodeCount() const { return static_cast<int>(codes_.Size()); }
  // The products that have parts, in catalogue order, and the facts of
  // their flavors by the same position.
  const std::vector<ProductInfo*>& Products() const { return products_; }
  const ProductFacts& FactsOf(size_t product) const { return facts_[product]; }
  const FlavorFactsTable& Flavors() const { return flavors_; }
  // A catalogue flavor's place in Flavors(), else -1.
  int FlavorNumber(const FlavorInfo* flavor) const;
  // Asks for the line FlavorNumber reads, for a look-up soon after.
  void PrefetchFlavor(const FlavorInfo* flavor) const { flavorNumbers_.Prefetch(flavor); }
  // A catalogue part's number and a product's place in Products(), else -1.
  int PartNumber(const Part* part) const;
  int ProductNumber(const ProductInfo* product) const;
  // The number of a product's first part.
  size_t FirstPartOf(size_t product) const { return firstParts_[product]; }
  const SourceFacts& SourceOf(size_t product) const { return sources_[product]; }
  // A part's MSI name among the names of its product's flavors' parts (see
  // FlavorFactsTable::NameOf).
  int PartName(size_t part) const { return partNames_[part]; }
  // The number of a source's distribution identity, else -1: sources with
  // one number are the same distribution to the same sources.
  int DistributionNumber(const DistributionSourceInfo& source) const;

 private:
  SourceFacts SourceFactsOf(const ProductInfo& product);

  std::vector<Part*> parts_;
  std::vector<PartKeys> partKeys_;
  std::vector<DependencyKeys> dependencies_;
  std::vector<ProductInfo*> products_;
  std::vector<ProductFacts> facts_;
  std::vector<size_t> firstParts_;
  std::vector<int> partNames_;
  std::vector<SourceFacts> sources_;
  // Distribution identities, numbered; each key is made in its buffer.
  std::unordered_map<std::string, int> distributions_;
  mutable std::string distributionKey_;
  FlavorFactsTable flavors_;
  IndexTable<FlavorInfo> flavorNumbers_{flavors_.FlavorObjects()};
  IndexTable<Part> partNumbers_{parts_};
  IndexTable<ProductInfo> productNumbers_{products_};
  TextNumbers<char16_t> codes_;
  TextNumbers<char> sames_;
  // Each key is made in its buffer.
  std::u16string codeKey_;
  std::string sameKey_;
};

}  // namespace KVX
