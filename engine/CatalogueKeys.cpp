/*
 * Reduces a catalogue's products, parts, dependencies and sources to small numbers in parallel
 * tables, and later tells whether those tables still agree with the records. Append fills them for
 * one product; Take clears them and appends a whole list. Match walks a list in the same order,
 * makes the keys afresh through the same functions and compares. The tables point at the records
 * instead of copying them, so the records must stay in place while the tables are used.
 */
#include "engine/CatalogueKeys.h"

#include "deffile/DistributionSourceInfo.h"
#include "deffile/ProductInfo.h"
#include "engine/ProductInfoList.h"
#include "platform/CodePage.h"
#include "toolbox/VersionString.h"

namespace KVX {

namespace {

// The fields that make two dependencies the same, into key: the upgrade code
// as its number.
void SameDependencyKey(const PartDependency& d, int code, std::string& key) {
  auto bytes = [&key](const auto& value) { key.append(reinterpret_cast<const char*>(&value), sizeof value); };
  // The caller's buffer is reused from key to key, so the previous key must go first.
  key.clear();
  bytes(code);
  key += d.condition;
  // The zero keeps neighbouring texts apart: condition "A" with subset "B" and condition "AB" with
  // no subset would otherwise give the same key.
  key.push_back('\0');
  key += d.zqFeatureSubset;
  key.push_back('\0');
  bytes(d.versionMin.GetValue());
  bytes(d.versionMax.GetValue());
  bytes(d.attributes);
}

// The fields of a source that IsSameDistribution compares, without its
// location.
void DistributionKey(const DistributionSourceInfo& source, std::string& key) {
  key.assign(source.DistPkgGUID);
  key.push_back('\0');
  key += source.GUID;
  key.push_back('\0');
  key += source.version.GetText();
  key.push_back('\0');
  key += source.language;
  key.push_back('\0');
  key.append(reinterpret_cast<const char*>(&source.volume), sizeof source.volume);
}

bool SameKeys(const DependencyKeys& a, const DependencyKeys& b) {
  return a.code == b.code && a.same == b.same && a.minimum == b.minimum && a.maximum == b.maximum &&
         a.attributes == b.attributes && a.hasFeatureSubset == b.hasFeatureSubset;
}

// The dependencies are compared by address, not content, so a part whose records moved in memory
// counts as changed.
bool SameKeys(const PartKeys& a, const PartKeys& b) {
  return a.index == b.index && a.code == b.code && a.product == b.product && a.dependencyCount == b.dependencyCount &&
         a.version == b.version && a.dependencies == b.dependencies && a.firstDependency == b.firstDependency &&
         a.matchable == b.matchable;
}

}  // namespace

void CatalogueKeys::Clear() {
  parts_.clear();
  partKeys_.clear();
  dependencies_.clear();
  products_.clear();
  facts_.clear();
  firstParts_.clear();
  partNames_.clear();
  sources_.clear();
  distributions_.clear();
  flavors_.Clear();
  flavorNumbers_.Clear();
  partNumbers_.Clear();
  productNumbers_.Clear();
  codes_.Clear();
  sames_.Clear();
}

// Folding first gives codes that differ only in case, such as "ab" and "AB", one number.
int CatalogueKeys::Code(const std::string& upgradeCode) {
  Win::FoldCaseInto(upgradeCode, Win::CP_ACP, codeKey_);
  return codes_.Number(codeKey_);
}

DependencyKeys CatalogueKeys::KeysOf(const PartDependency& d) {
  const int code = Code(d.upgradeCode);
  // The key holds the code's number instead of its text, so the code must be numbered first;
  // dependencies whose codes differ only in case then still count as the same.
  SameDependencyKey(d, code, sameKey_);
  return {code,         sames_.Number(sameKey_),   d.versionMin.GetValue(), d.versionMax.GetValue(),
          d.attributes, !d.zqFeatureSubset.empty()};
}

PartKeys CatalogueKeys::KeysOf(const Part& part, int index, int product, size_t firstDependency) {
  const std::vector<PartDependency>& records = part.dependencies.records;
  return {index,
          Code(part.upgradeCode),
          product,
          static_cast<uint32_t>(records.size()),
          VornToolbox::VersionString::Parse(part.partVersion.c_str()),
          records.data(),
          firstDependency,
          !part.upgradeCode.empty() && !part.partVersion.empty()};
}

SourceFacts CatalogueKeys::SourceFactsOf(const ProductInfo& product) {
  DistributionKey(product.source, distributionKey_);
  // A new identity gets the map's size before insertion, a known one keeps its number: with three
  // identities known, the next new one becomes 3.
  const int number =
      distributions_.try_emplace(distributionKey_, static_cast<int>(distributions_.size())).first->second;
  return {number, !product.source.missingParts.empty()};
}

// Only looks up, never numbers. Although const, it overwrites the shared key buffer.
int CatalogueKeys::DistributionNumber(const DistributionSourceInfo& source) const {
  DistributionKey(source, distributionKey_);
  const auto found = distributions_.find(distributionKey_);
  return found == distributions_.end() ? -1 : found->second;
}

// A product without parts gets no number, so numbers can differ from list positions: products with
// 2, 0 and 3 parts give the first number 0 and the third number 1, their parts starting at 0 and
// 2.
void CatalogueKeys::Append(ProductInfo& product) {
  if (product.parts.IsEmpty()) return;
  const int id = static_cast<int>(products_.size());
  products_.push_back(&product);
  product.catalogueNumber = id;
  productNumbers_.Insert(&product, static_cast<uint32_t>(id));
  facts_.push_back(flavors_.Add(product, id));
  // Must run before the loop below adds this product's parts.
  firstParts_.push_back(parts_.size());
  sources_.push_back(SourceFactsOf(product));
  const ProductFacts& facts = facts_.back();
  for (size_t f = facts.firstFlavor; f < facts.firstFlavor + facts.flavorCount; ++f)
    flavorNumbers_.Insert(flavors_.FlavorAt(f), static_cast<uint32_t>(f));
  for (Part& part : product.parts) {
    // Both sizes are read before this part and its dependencies are added, so they are the part's
    // own number and the place where its dependency keys will start.
    partKeys_.push_back(KeysOf(part, static_cast<int>(parts_.size()), id, dependencies_.size()));
    parts_.push_back(&part);
    partNumbers_.Insert(&part, static_cast<uint32_t>(parts_.size() - 1));
    partNames_.push_back(flavors_.NameOf(facts, part));
    for (const PartDependency& d : part.dependencies.records) dependencies_.push_back(KeysOf(d));
  }
}

void CatalogueKeys::Take(const ProductInfoList& catalogue) {
  Clear();
  for (int p = 0; p < catalogue.GetCount(); ++p) Append(*catalogue.GetAt(p));
}

int CatalogueKeys::PartNumber(const Part* part) const { return partNumbers_.Find(part); }

int CatalogueKeys::ProductNumber(const ProductInfo* product) const { return productNumbers_.Find(product); }

int CatalogueKeys::FlavorNumber(const FlavorInfo* flavor) const { return flavorNumbers_.Find(flavor); }

// Stops at the first difference. It is not const because changed content may be given a new
// number, which then differs from the kept one. Products without parts are skipped as in Append.
bool CatalogueKeys::Match(const ProductInfoList& catalogue) {
  size_t part = 0, dependency = 0, products = 0;
  // Numbering the records again adds no number a kept key lacks.
  const size_t dependencyCount = dependencies_.size();
  for (int p = 0; p < catalogue.GetCount(); ++p) {
    ProductInfo* product = catalogue.GetAt(p);
    if (product->parts.IsEmpty()) continue;
    if (products >= products_.size() || products_[products] != product) return false;
    // A separate table for each product leaves the kept flavor facts untouched while the two are
    // compared.
    FlavorFactsTable flavors;
    const ProductFacts facts = flavors.Add(*product, static_cast<int>(products));
    if (firstParts_[products] != part) return false;
    const SourceFacts source = SourceFactsOf(*product);
    if (sources_[products].distribution != source.distribution || sources_[products].lacksParts != source.lacksParts)
      return false;
    if (!flavors_.Same(facts_[products], flavors, facts)) return false;
    for (Part& record : product->parts) {
      if (part >= parts_.size()) return false;
      const PartKeys now = KeysOf(record, static_cast<int>(part), static_cast<int>(products), dependency);
      if (parts_[part] != &record || !SameKeys(partKeys_[part], now) ||
          partNames_[part] != flavors.NameOf(facts, record))
        return false;
      ++part;
      // The bound is tested before the index moves on, so extra dependencies end in false instead
      // of a read past the table.
      for (const PartDependency& d : record.dependencies.records)
        if (dependency >= dependencyCount || !SameKeys(dependencies_[dependency++], KeysOf(d))) return false;
    }
    ++products;
  }
  // Catches records that vanished from the end, which the loops never reach.
  return products == products_.size() && part == parts_.size() && dependency == dependencyCount;
}

}  // namespace KVX
