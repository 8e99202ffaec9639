// Product sources from the installed system: the installed distribution that
// holds a product, a disc's installed record, and the product cache.
#include <cstdio>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "deffile/DefFileInternal.h"
#include "deffile/ProductInfo.h"
#include "deffile/SafePaths.h"
#include "resources/StringIds.h"
#include "sysinfo/DistributionInfo.h"
#include "sysinfo/IInstallerError.h"
#include "sysinfo/InstalledInfo.h"
#include "sysinfo/ProductCacheInfo.h"
#include "toolbox/ErrorContext.h"
#include "toolbox/Errors.h"
#include "toolbox/Log.h"
#include "toolbox/Strings.h"

namespace KVX {

using namespace VornToolbox;
using SP = VornToolbox::StrictPath;
using detail::EqualNoCase;
using detail::FoldKey;

namespace {

// Highest volume number that is counted. It also caps the length of an index row, which grows to
// the volume number found in the data.
constexpr uint32_t kMaxVolume = 255;

// Row i: the number of installed parts of distribution i per volume (entry
// v - 1), and its parts by product code (the first of each, as FindPart).
// Built once; freed with the library. holders: the distributions that list a
// product code, in order. Product codes are GUIDs and are keyed ignoring case,
// as a source distribution on disk compares them.
struct InstalledDistributionIndex {
  bool built = false;
  std::vector<std::vector<int32_t>> rows;
  std::vector<std::unordered_map<std::u16string, const CDistributionPartInfo*>> parts;
  std::unordered_map<std::u16string, std::vector<uint32_t>> holders;
};
InstalledDistributionIndex installedIndex;

// The distributions whose missing installed record was already reported.
std::unordered_set<std::u16string> reportedDistributions;

CDistributionInfo* DistributionAt(CDistributionInfoList* list, uint32_t index) {
  VORN_GUARD("Error getting distribution info at index %d from list.", static_cast<int>(index));
  return list->GetAt(index);
}

bool VersionsMatch(const VersionString& wanted, const std::string& installed) {
  return wanted.Compare(installed.c_str()) == 0;
}

// The index is checked before use because GetCorePartIndex supplies it unchecked to this function.
// The reference points into the product's own part list and lasts only as long as that list is
// unchanged.
const Part& CorePart(const ProductInfo& product) {
  const int index = product.parts.GetCorePartIndex();
  product.parts.CheckIndex(index);
  return product.parts[index];
}

// The best source found so far in LoadFromZQSysInfo. A null distribution means none has been
// accepted yet; the pointer is borrowed from the distribution list, while partPath is a copy.
struct Candidate {
  CDistributionInfo* distribution = nullptr;
  int32_t volume = 0;
  int32_t installedCount = 0;
  int missing = 0;
  std::string partPath;
};

const CDistributionPartInfo* FindIndexedPart(uint32_t distribution, const std::string& productCode) {
  const auto& parts = installedIndex.parts[distribution];
  auto found = parts.find(FoldKey(productCode));
  return found == parts.end() ? nullptr : found->second;
}

// Counts the parts of the product that the distribution does not list at all, whatever volume they
// are on. Whether they are installed plays no role here.
int CountMissingParts(const ProductInfo& product, uint32_t distribution) {
  int missing = 0;
  for (const Part& part : product.parts)
    if (!FindIndexedPart(distribution, part.productCode)) ++missing;
  return missing;
}

}  // namespace

// Accepts only a relative path that stays below its root. A colon is refused anywhere, not just
// after a drive letter, so "D:core.msi" fails although it has no leading slash; an empty text
// fails too.
bool IsContainedText(const std::string& text) {
  if (text.empty() || text[0] == '\\' || text[0] == '/' || text.find(':') != std::string::npos) return false;
  return !ClimbsOut(text);
}

void DistributionSourceInfo::ForgetReportedDistributions() { reportedDistributions.clear(); }

bool DistributionSourceInfo::FindInstalledDistribution(const char* packageGuid, const char* guid,
                                                       const VersionString& wantedVersion, const char* languages,
                                                       int32_t wantedVolume) {
  const char* package = packageGuid ? packageGuid : "";
  const char* id = guid ? guid : "";
  const char* langs = languages ? languages : "";
  VORN_GUARD("Distribution Package Guid: '%s' Guid: '%s'", package, id);
  VORN_GUARD("          Version: %s Language: %s Volume: %d", wantedVersion.GetText(), langs, wantedVolume);
  CDistributionInfoList* list = GetDistributionInfoList();
  for (uint32_t i = 0; i < list->GetCount(); ++i) {
    CDistributionInfo* d = DistributionAt(list, i);
    if (*package && !d->DistPackageGUID.empty() && !EqualNoCase(d->DistPackageGUID, package)) continue;
    if (EqualNoCase(d->DistributionGUID, id) && VersionsMatch(wantedVersion, d->DistributionVersion) &&
        LanguageListsEqual(langs, d->DistributionLanguage.c_str())) {
      LoadFromInstalledDistribution(*d, wantedVolume);
      return true;
    }
  }
  const std::u16string key = FoldKey(std::string(package) + '|' + id + '|' + wantedVersion.GetText() + '|' + langs + '|' +
                                     std::to_string(wantedVolume));
  if (!reportedDistributions.insert(key).second) return false;
  AddUserLogMessage(StringId::DistributionInfoNotFound);
  AddMessageToDebugLog("          Looking for package guid '%s', guid '%s', version %s, and languages %s", package, id,
                       wantedVersion.GetText(), langs);
  for (uint32_t i = 0; i < list->GetCount(); ++i) {
    CDistributionInfo* d = DistributionAt(list, i);
    if (*package && !d->DistPackageGUID.empty() && EqualNoCase(d->DistPackageGUID, package)) {
      AddUserLogMessage(StringId::RelatedDistributionMismatch, d->Title.c_str());
      AddMessageToDebugLog(
          "          Found matching package guid, but with dist guid '%s', version %s and languages %s",
          d->DistributionGUID.c_str(), d->DistributionVersion.c_str(), d->DistributionLanguage.c_str());
    } else if (EqualNoCase(d->DistributionGUID, id)) {
      AddUserLogMessage(StringId::RelatedDistributionMismatch, d->Title.c_str());
      AddMessageToDebugLog(
          "          Found matching dist guid, but with package guid '%s', version %s and languages %s",
          d->DistPackageGUID.c_str(), d->DistributionVersion.c_str(), d->DistributionLanguage.c_str());
    }
  }
  return false;
}

// Copies the identity of the distribution, then works out the root folder and title for one
// volume. A missing guid or version is reported as bad registry data, since the source could not
// be matched again without them.
void DistributionSourceInfo::LoadFromInstalledDistribution(const CDistributionInfo& distribution, int32_t forVolume) {
  DistPkgGUID = distribution.DistPackageGUID;
  GUID = distribution.DistributionGUID;
  if (GUID.empty()) ReportError(DataNotFound, "Registry information for distribution is invalid - no GUID found.");
  version = distribution.DistributionVersion.c_str();
  if (!version.IsSet())
    ReportError(DataNotFound, "Registry information for distribution is invalid - no distribution version found.");
  language = distribution.DistributionLanguage;
  SP root(SP::KindDirectory);
  if (const char* own = distribution.GetDistRootForVolume(forVolume)) {
    root.Assign(own, SP::KindDirectory);
  } else {
    // With no root recorded for this volume, the folder is derived from that of volume 1. For
    // volume 1 itself there is nothing to derive from, so that case is an error.
    const char* first = distribution.GetDistRootForVolume(1);
    if (forVolume == 1 || !first) ReportError(InternalError, "GetDistRootForVolume returned NULL for first volume!");
    root.Assign(first, SP::KindDirectory);
    std::string text = root.GetText();
    const std::string suffix = "-1\\";
    // The guess works only for folders numbered at the end: for volume 3, "E:\Kit-1\" becomes
    // "E:\Kit-3\". Any other ending is reported, as replacing its last three characters would
    // yield an unrelated path.
    if (text.size() < suffix.size() || text.compare(text.size() - suffix.size(), suffix.size(), suffix) != 0)
      ReportError(InternalError,
                  "Unable to guess path for volume %d because first volume path does not end in '-1\\': %s", forVolume,
                  text.c_str());
    char guessed[32];
    std::snprintf(guessed, sizeof guessed, "-%d\\", forVolume);
    text.replace(text.size() - suffix.size(), suffix.size(), guessed);
    root.Assign(text.c_str(), SP::KindDirectory);
  }
  location.Assign(root.GetText(), SP::KindDirectory);
  volume = forVolume;
  // Volume 1 carries the plain distribution title; for other volumes the title is formatted from a
  // string resource with the title and volume number inserted.
  if (forVolume == 1) {
    title = distribution.Title;
  } else {
    std::string format;
    LoadDefFileString(StringId::DistributionDisk, format);
    FormatWithInserts(title, format.c_str(), distribution.Title.c_str(), forVolume);
  }
}

void ProductSourceInfo::BuildInstalledDistributionIndex() {
  if (installedIndex.built) return;
  std::unordered_set<std::u16string> installed;
  CInstalledProductInfoList* products = GetInstalledProductInfoList();
  for (uint32_t i = 0; i < products->GetCount(); ++i) {
    VORN_GUARD("Error getting product info at index %d from list.", static_cast<int>(i));
    installed.insert(FoldKey(products->GetAt(i)->productCode));
  }
  CDistributionInfoList* list = GetDistributionInfoList();
  std::vector<std::vector<int32_t>> rows;
  std::vector<std::unordered_map<std::u16string, const CDistributionPartInfo*>> parts(list->GetCount());
  std::unordered_map<std::u16string, std::vector<uint32_t>> holders;
  for (uint32_t i = 0; i < list->GetCount(); ++i) {
    CDistributionInfo* d = DistributionAt(list, i);
    std::vector<int32_t> row;
    for (uint32_t p = 0; p < d->GetPartCount(); ++p) {
      VORN_GUARD("Error getting distribution part info at index %d from list.", static_cast<int>(p));
      const CDistributionPartInfo* part = d->GetPart(p);
      const std::u16string key = FoldKey(part->name);
      if (parts[i].emplace(key, part).second) holders[key].push_back(i);
      const uint32_t v = part->Volume;
      if (v < 1 || v > kMaxVolume || !installed.count(key)) continue;
      if (row.size() < v) row.resize(v, 0);
      ++row[v - 1];
    }
    rows.push_back(std::move(row));
  }
  installedIndex.rows.swap(rows);
  installedIndex.parts.swap(parts);
  installedIndex.holders.swap(holders);
  installedIndex.built = true;
}

void ProductSourceInfo::ResetInstalledDistributionIndex() {
  installedIndex.rows.clear();
  installedIndex.parts.clear();
  installedIndex.holders.clear();
  installedIndex.built = false;
}

void ProductSourceInfo::LoadFromZQSysInfo(const ProductInfo& product) {
  const std::string name = product.GetName();
  VORN_GUARD(StringId::SourceDistributionProblem, name.c_str());
  VORN_GUARD("Error in %s", "KVX::ProductSourceInfo::LoadFromZQSysInfo");
  BuildInstalledDistributionIndex();
  const Part& core = CorePart(product);
  CDistributionInfoList* list = GetDistributionInfoList();
  Candidate best;
  uint32_t bestIndex = 0;
  static const std::vector<uint32_t> noHolders;
  const auto holders = installedIndex.holders.find(FoldKey(core.productCode));
  for (uint32_t i : holders == installedIndex.holders.end() ? noHolders : holders->second) {
    if (i >= list->GetCount() || i >= installedIndex.parts.size()) break;
    CDistributionInfo* d = DistributionAt(list, i);
    const CDistributionPartInfo* part = FindIndexedPart(i, core.productCode);
    if (!part || !IsContainedText(part->PartRelativePath)) continue;
    const int missing = CountMissingParts(product, i);
    const int32_t v = part->Volume == 0 ? 1 : static_cast<int32_t>(part->Volume);
    const std::vector<int32_t>& row = installedIndex.rows[i];
    const int32_t count = static_cast<size_t>(v) <= row.size() ? row[v - 1] : 0;
    if (best.distribution && (missing > best.missing || (missing == best.missing && count <= best.installedCount)))
      continue;
    best = Candidate{d, v, count, missing, part->PartRelativePath};
    bestIndex = i;
  }
  if (!best.distribution) ReportErrorByResourceId(DataNotFound, StringId::NoSourceDistributionInfo, name.c_str());
  SP inProduct(core.inputRoot, SP::KindDirectory);
  inProduct.Append(detail::PathText(core.MSIName), SP::KindFile);
  SP root(SP::KindDirectory);
  ExtrapolateProductRoot(inProduct, SP(best.partPath.c_str(), SP::KindFile), root);
  LoadFromInstalledDistribution(*best.distribution, best.volume);
  productPath = root;
  missingParts.clear();
  std::string names;
  for (const Part& part : product.parts) {
    if (FindIndexedPart(bestIndex, part.productCode)) continue;
    missingParts.push_back(part.productCode);
    if (!names.empty()) names += ", ";
    names += detail::PathText(part.MSIName);
  }
  if (!missingParts.empty())
    AddMessageToDebugLog("WARNING! Distribution source for %s is missing parts: %s", name.c_str(), names.c_str());
}

// Both paths are emptied first, so a product without a cache entry ends with empty paths. An entry
// that cannot be used is treated the same way, with a warning in the debug log instead of an error
// to the caller.
void ProductCacheLocation::LoadFromProductCache(const ProductInfo& product) {
  const Part& core = CorePart(product);
  productPath.Assign("", SP::KindDirectory);
  userProductRoot.Assign("", SP::KindDirectory);
  const CProductCacheEntry* entry = GetProductCacheList()->Find(core.productCode.c_str());
  if (!entry) return;
  try {
    productPath.Assign(entry->FullProductPath.c_str(), SP::KindDirectory);
    userProductRoot.Assign(entry->UserProductRoot.c_str(), SP::KindDirectory);
    if (!productPath.IsAbsolute()) ReportError(BadInputData, "     Cached product path is not absolute.");
    return;
  } catch (...) {
    // A user abort must not be swallowed as a bad cache entry, so it is requested again and
    // checked here. Other exceptions fall through to the reset below.
    if (HandleException() == AbortRequested) {
      RequestAbort();
      CheckAbort();
    }
  }
  // The failure may come after one or both paths were assigned, so both are emptied again.
  productPath.Assign("", SP::KindDirectory);
  userProductRoot.Assign("", SP::KindDirectory);
  AddMessageToDebugLog("WARNING! Product cache entry of %s has no valid folder: %s; the product is not cached.",
                       product.GetName().c_str(), entry->FullProductPath.c_str());
}

// The source line of CVORNUNIST_CANNOT_ACCESS_REGISTRY for a key that could
// not be created (a value or the commit: 179).
constexpr int RegistryKeyLine = 145;

void ProductCacheLocation::AddToProductCache(const ProductInfo& product) {
  const Part& core = CorePart(product);
  const CProductCacheEntry entry(core.productCode.c_str(), productPath.GetText(), userProductRoot.GetText(), 1);
  try {
    GetProductCacheList()->AddOrReplace(entry);
  } catch (CVORNUNIST_CANNOT_ACCESS_REGISTRY& e) {
    // The registry's own failure (a full disk, access denied) is a system error.
    VORN_GUARD("%s", e.GetDebugMessage());
    ReportWindowsError(e.GetWin32Error(), e.GetLine() == RegistryKeyLine ? "RegCreateKeyEx" : "RegSetValueEx");
  }
}

}  // namespace KVX
