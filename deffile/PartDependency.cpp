#include "deffile/PartDependency.h"

#include <cstring>

#include "deffile/DefFileXml.h"
#include "deffile/Part.h"
#include "sysinfo/InstalledInfo.h"
#include "toolbox/ErrorContext.h"
#include "toolbox/Errors.h"
#include "toolbox/Log.h"

namespace KVX {

using VornToolbox::VersionString;
using VornToolbox::XmlFileItem;

namespace {

bool IsEmpty(const char* text) { return !text || !*text; }

// Case counts here, unlike in detail::EqualNoCase; a null b is taken as an empty string.
bool EqualCase(const std::string& a, const char* b) { return a == (b ? b : ""); }

}  // namespace

// Returns a pointer to member, so the reader can pick the field by attribute name. Names other
// than "min" and "max" give null, which a caller must not dereference; ReadFromXml passes just
// these two.
VersionString PartDependency::*PartDependency::BoundOfVersionAttribute(const char* attribute) {
  if (std::strcmp(attribute, "min") == 0) return &PartDependency::versionMin;
  if (std::strcmp(attribute, "max") == 0) return &PartDependency::versionMax;
  return nullptr;
}

void PartDependency::ReadFromXml(XmlFileItem& element) {
  VORN_GUARD("Error in %s.", "KVX::PartDependency::ReadFromXml");
  dependencyKey = xml::ItemText(element, "dependencyKey");
  feature = xml::ItemText(element, "feature");
  XmlFileItem item;
  // Elements asked for with HasItem are optional: if one is absent, its field keeps the value it
  // had.
  if (xml::HasItem(element, "condition", item)) condition = xml::Text(item);
  upgradeCode = xml::ItemText(element, "upgradeCode");
  if (xml::HasItem(element, "ZQFeatureSubset", item)) zqFeatureSubset = xml::Text(item);
  if (xml::HasItem(element, "version", item)) {
    std::string text;
    for (const char* attribute : {"max", "min"})
      if (xml::HasAttr(item, attribute, text)) this->*BoundOfVersionAttribute(attribute) = text.c_str();
  }
  if (xml::HasItem(element, "languages", item)) languages = xml::Text(item);
  if (xml::HasItem(element, "attributes", item)) item.GetValue(attributes, 0);
}

bool PartDependency::Matches(const char* u, const char* v, const char* name, const char* productCode) const {
  // Wraps the ready name in a function to share the test with installed products, whose name is
  // fetched on demand.
  return MatchesVersion(
      u, v, [name] { return name; }, productCode);
}

bool PartDependency::MatchesVersion(const char* u, const char* v, const std::function<const char*()>& name,
                                    const char* productCode) const {
  if (IsEmpty(u) || IsEmpty(v)) return false;
  if (!detail::EqualNoCase(upgradeCode, u)) return false;
  VersionString found = v;
  if (!IsAboveMinimum(found.GetValue(), versionMin.GetValue(), attributes)) {
    const char* n = name();
    VornToolbox::AddMessageToDebugLog(
        "          this UC %s matches, but requested minimum version (%s) is greater than the found Product: %s PC: %s "
        "(%s) ",
        upgradeCode.c_str(), versionMin.GetText(), n ? n : "", productCode ? productCode : "", v);
    return false;
  }
  return IsBelowMaximum(found.GetValue(), versionMax.GetValue(), attributes);
}

// An unset version (0) lies within any bound.
bool PartDependency::IsAboveMinimum(uint64_t found, uint64_t minimum, uint32_t attributes) {
  if (found == 0 || minimum == 0 || found > minimum) return true;
  return found == minimum && (attributes & kVersionMinInclusive);
}

bool PartDependency::IsBelowMaximum(uint64_t found, uint64_t maximum, uint32_t attributes) {
  if (found == 0 || maximum == 0 || found < maximum) return true;
  return found == maximum && (attributes & kVersionMaxInclusive);
}

bool PartDependency::MatchesPart(const Part* part) const {
  if (!part) return false;
  return Matches(part->upgradeCode.c_str(), part->partVersion.c_str(), detail::PathText(part->MSIName),
                 part->productCode.c_str());
}

bool PartDependency::MatchesInstalledProduct(CInstalledPartInfo* part) const {
  if (!part) return false;
  return MatchesVersion(
      part->GetUpgradeCode(), part->GetProductVersion(), [part] { return part->GetPackageName(); },
      part->GetProductCode());
}

// Upgrade codes are compared ignoring case, condition and feature subset exactly, and the record's
// version texts are turned into VersionString first so that versions, not spellings, are compared.
bool PartDependency::MatchesInstalledDependency(const CFeatureSubsetInfo* r) const {
  if (!r) return false;
  return EqualCase(condition, r->Condition.c_str()) && detail::EqualNoCase(upgradeCode, r->UpgradeCode.c_str()) &&
         EqualCase(zqFeatureSubset, r->ZQFeatureSubset.c_str()) && versionMin == VersionString(r->VersionMin.c_str()) &&
         versionMax == VersionString(r->VersionMax.c_str()) && attributes == r->Attributes;
}

// Uses the same fields as MatchesInstalledDependency, so a new field that matters for identity
// belongs in both.
bool PartDependency::IsSameDependency(const PartDependency& o) const {
  return condition == o.condition && detail::EqualNoCase(upgradeCode, o.upgradeCode.c_str()) &&
         zqFeatureSubset == o.zqFeatureSubset && versionMin == o.versionMin && versionMax == o.versionMax &&
         attributes == o.attributes;
}

void PartDependencyList::ReadFromXml(XmlFileItem& element) {
  VORN_GUARD("Error in %s.", "KVX::PartDependencyList::ReadFromXml");
  for (XmlFileItem& child : xml::Items(element, "partDependency", 1, 0)) {
    // A new record for each child keeps optional values of one dependency from carrying over into
    // the next. It is added once fully read, so a failing child isn't stored, while those before
    // it remain.
    PartDependency record;
    record.ReadFromXml(child);
    Add(record);
  }
}

}  // namespace KVX
