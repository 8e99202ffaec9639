// Comparing source records and their `distribution` element.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include "deffile/DefFileXml.h"
#include "deffile/ProductInfo.h"
#include "deffile/SafePaths.h"
#include "toolbox/Errors.h"
#include "toolbox/Log.h"

namespace KVX {

using namespace VornToolbox;
using SP = VornToolbox::StrictPath;
using detail::EqualNoCase;

namespace {

// The LANGIDs of a comma-separated list; false when a number has no digits.
bool ReadLanguageIds(const char* text, std::vector<uint16_t>& out) {
  // A null text counts as empty, and an empty text fails at the first number.
  const char* p = text ? text : "";
  for (;;) {
    char* end = nullptr;
    long value = std::strtol(p, &end, 10);
    // Each comma must be followed by a number, so "1033," fails on its second round, when nothing
    // is left to convert.
    if (end == p) return false;
    out.push_back(static_cast<uint16_t>(value));
    // Text between a number and the next comma is skipped without an error.
    const char* comma = std::strchr(end, ',');
    if (!comma) return true;
    p = comma + 1;
  }
}

bool VersionsMatch(const VersionString& a, const VersionString& b) { return a.Compare(b.GetText()) == 0; }

constexpr uint32_t kMaxVolume = 255;

void CheckVolume(uint32_t volume, const char* where) {
  if (volume < 1 || volume > kMaxVolume)
    ReportError(BadInputData, "Source distribution '%s' has an invalid volume number %u (valid: 1 to %u).", where,
                volume, kMaxVolume);
}

}  // namespace

// The map holds the distinct ids of first, and each id of second must find its entry and remove
// it. "1033,1033,1031" against "1031,1033" empties the map and is equal. With the arguments
// swapped, the second 1033 finds its entry gone and the result is false, so the argument order
// matters.
bool LanguageListsEqual(const char* first, const char* second) {
  std::vector<uint16_t> a, b;
  if (!ReadLanguageIds(first, a) || !ReadLanguageIds(second, b)) return false;
  std::unordered_map<uint16_t, int> counts;
  for (uint16_t id : a) ++counts[id];
  for (uint16_t id : b) {
    auto found = counts.find(id);
    if (found == counts.end()) return false;
    counts.erase(found);
  }
  return counts.empty();
}

void CheckDistributionPath(const char* distribution, const SP& path) {
  // The check itself is left to IsContainedPath; a null distribution name only shows as empty text
  // in the message.
  if (IsContainedPath(path)) return;
  ReportError(BadInputData, "Source distribution '%s' has a path that is absolute or leaves the distribution: %s",
              distribution ? distribution : "", detail::PathText(path));
}

bool DistributionSourceInfo::IsSameDistribution(const DistributionSourceInfo& other, bool compareLocation) const {
  // The package GUID counts only when both records have one. GUID below has no such exception: a
  // record without it differs from one that has it.
  if (!DistPkgGUID.empty() && !other.DistPkgGUID.empty() && !EqualNoCase(DistPkgGUID, other.DistPkgGUID.c_str()))
    return false;
  if (!EqualNoCase(GUID, other.GUID.c_str())) return false;
  if (!VersionsMatch(version, other.version)) return false;
  if (!LanguageListsEqual(language.c_str(), other.language.c_str())) return false;
  if (volume != other.volume) return false;
  return !compareLocation || location.Compare(other.location) == 0;
}

bool DistributionSourceInfo::HasLanguages(const char* languages) const {
  // The record's own list goes first, so repeats are tolerated there but not in languages.
  return LanguageListsEqual(language.c_str(), languages);
}

// iniFile is not part of the element. The volume must be 1 to 255 by now, since ReadFromXml
// refuses any other number; a default record still has 0.
void DistributionSourceInfo::WriteToXml(XmlFileItem& element) const {
  xml::SetAttr(element, "DistPkgGUID", DistPkgGUID);
  xml::SetAttr(element, "GUID", GUID);
  xml::SetAttr(element, "version", version.GetText());
  xml::SetAttr(element, "language", language);
  element.SetAttribute("volume", static_cast<uint32_t>(volume));
  xml::SetItemText(element, "distLocation", detail::PathText(location));
  xml::SetItemText(element, "distTitle", title);
}

void DistributionSourceInfo::ReadFromXml(XmlFileItem& element) {
  // The package GUID is optional, so it is cleared first to keep an earlier value from surviving
  // in a reused record.
  DistPkgGUID.clear();
  xml::HasAttr(element, "DistPkgGUID", DistPkgGUID);
  GUID = xml::Attr(element, "GUID");
  version = xml::Attr(element, "version").c_str();
  language = xml::Attr(element, "language");
  // Starts at 0, which CheckVolume rejects, so a volume that GetAttribute does not fill in cannot
  // pass as valid.
  uint32_t number = 0;
  element.GetAttribute("volume", number);
  // Read before the volume is checked because the error message names the distribution by its
  // location.
  location.Assign(xml::ItemText(element, "distLocation").c_str(), SP::KindDirectory);
  CheckVolume(number, detail::PathText(location));
  volume = static_cast<int32_t>(number);
  title = xml::ItemText(element, "distTitle");
  // The element carries no ini file, so a path left from an earlier load is dropped.
  iniFile.Assign("", SP::KindFile);
}

// This hides the base method, which is not virtual: a call through a DistributionSourceInfo
// reference writes the base fields alone.
void ProductSourceInfo::WriteToXml(XmlFileItem& element) const {
  DistributionSourceInfo::WriteToXml(element);
  xml::SetItemText(element, "productPath", detail::PathText(productPath));
  for (const std::string& code : missingParts) {
    XmlFileItem child = xml::AppendItem(element, "missingPart");
    xml::SetText(child, code);
  }
}

void ProductSourceInfo::ReadFromXml(const ProductInfo& product, XmlFileItem& element) {
  // The base goes first because the check of productPath names the location it has just read.
  DistributionSourceInfo::ReadFromXml(element);
  productPath.Assign(xml::ItemText(element, "productPath").c_str(), SP::KindDirectory);
  CheckDistributionPath(detail::PathText(location), productPath);
  missingParts.clear();
  std::string names;
  for (XmlFileItem& child : xml::Items(element, "missingPart", 0, 0)) {
    const std::string code = xml::Text(child);
    const int index = product.parts.FindByProductCode(code.c_str());
    if (index < 0)
      ReportError(InternalError,
                  "Error in KVXInfo.xml - the list of missing parts for '%s' has an incorrect product code: %s",
                  product.GetName().c_str(), code.c_str());
    const Part& part = product.parts[index];
    // Keeps the code as the product's own part list spells it, not as the element does. The MSI
    // names gathered beside it serve only the log message.
    missingParts.push_back(part.productCode);
    if (!names.empty()) names += ", ";
    names += detail::PathText(part.MSIName);
  }
  if (!missingParts.empty())
    AddMessageToDebugLog("WARNING! Distribution source for %s is missing parts: %s", product.GetName().c_str(),
                         names.c_str());
}

}  // namespace KVX
