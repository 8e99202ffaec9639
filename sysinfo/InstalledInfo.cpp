/*
 * Builds three lists of what is installed: dependencies, parts and products. Each builder walks
 * the subkeys of its own registry branch and turns values into fields; dependencies and products
 * then gain entries from built-in legacy tables if Windows Installer reports the product as
 * present. Dependencies and parts finish with an index from a code to positions in items, which is
 * why indexing comes after the last append. The Find methods return such positions for use with
 * GetAt, and the list objects keep ownership of what GetAt returns.
 */
#include "sysinfo/InstalledInfo.h"

#include <stdexcept>

#include "platform/CodePage.h"
#include "platform/Msi.h"
#include "sysinfo/IInstallerError.h"
#include "sysinfo/SysInfo.h"
#include "sysinfo/SysInfoInternal.h"
#include "sysinfo/SystemInfoUtil.h"

// The tables are arrays of pointers ended by a null, so these two hold no entries.
const LegacyDependencyEntry* const LegacyDependencyTable[] = {nullptr};
const LegacyProductEntry* const LegacyProductTable[] = {nullptr};

namespace {

using SysInfo::RegReader;
using SysInfo::RegValue;

// Dependency keys are read with larger limits than the 400 used for parts and products.
constexpr uint32_t kDependencyChars = 1000;
constexpr uint32_t kDependencyBytes = 1000;
constexpr uint32_t kNameChars = 400;
constexpr uint32_t kDataBytes = 400;

// The builders read the tables through these pointers, so SetLegacyTablesForTests can swap them.
const LegacyDependencyEntry* const* legacyDependencies = LegacyDependencyTable;
const LegacyProductEntry* const* legacyProducts = LegacyProductTable;

std::string Text(const char* text) { return text ? text : ""; }

// Broken, advertised, local, source or default.
bool IsPresent(const char* productCode) {
  // Other states, such as unknown or absent, count as not present, and the legacy entry is then
  // left out of its list.
  switch (Win::MsiQueryProductStateA(productCode)) {
    case Win::INSTALLSTATE_BROKEN:
    case Win::INSTALLSTATE_ADVERTISED:
    case Win::INSTALLSTATE_LOCAL:
    case Win::INSTALLSTATE_SOURCE:
    case Win::INSTALLSTATE_DEFAULT: return true;
    default: return false;
  }
}

// Case is folded so that upgrade codes differing only in case share a key. Building the index and
// looking it up must both use this function. Null and empty text give the same key.
std::u16string UpgradeKey(const char* code) { return Win::FoldCase(code ? code : "", Win::CP_ACP); }

const std::vector<uint32_t>& NoIndices() {
  // A static vector, because the Find methods return a reference and need something that outlives
  // the call when nothing matches.
  static const std::vector<uint32_t> none;
  return none;
}

// Dependencies ------------------------------------------------------------

// Comma-separated LANGIDs; pieces without a number, or outside 0 to 65535,
// are left out.
std::vector<uint16_t> ParseLanguages(const std::string& text) {
  std::vector<uint16_t> list;
  size_t start = 0;
  // The <= lets the piece after a trailing comma be seen, and an empty text makes one pass with an
  // empty piece. After the last piece start is size + 1, which ends the loop. "1033,,70000,1031"
  // gives 1033 and 1031: the empty piece and the number above 65535 are left out.
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    std::string piece = text.substr(start, comma - start);
    long long n = 0;
    if (!piece.empty() && SysInfo::ReadLeadingNumber(piece.c_str(), n) && n >= 0 && n <= 65535)
      list.push_back(static_cast<uint16_t>(n));
    start = comma + 1;
  }
  return list;
}

void ReadSubset(CFeatureSubsetInfo& s, const RegReader& key) {
  for (const RegValue& v : key.Values(kDependencyChars, kDependencyBytes)) {
    const std::string& n = v.name;
    if (v.IsText()) {
      if (n == "Condition")
        s.Condition = v.Text();
      else if (n == "Feature_")
        s.Feature_ = v.Text();
      else if (n == "ZQFeatureSubset")
        s.ZQFeatureSubset = v.Text();
      else if (n == "Languages")
        s.Languages = v.Text();
      else if (n == "UpgradeCode")
        s.UpgradeCode = v.Text();
      else if (n == "VersionMax")
        s.VersionMax = v.Text();
      else if (n == "VersionMin")
        s.VersionMin = v.Text();
    } else if (v.IsNumber()) {
      if (n == "Attributes")
        s.Attributes = v.Number();
      else if (n == "ConditionEval")
        s.ConditionEval = v.Number() != 0;
    }
  }
  // Parsed after the loop because the registry may give the values in any order.
  s.languageList = ParseLanguages(s.Languages);
}

// The key's own values describe the dependency, and each subkey that opens becomes one feature
// subset. The subkey's name is used only to open it.
void ReadDependency(CDependencyInfo& d, const RegReader& key) {
  for (const RegValue& v : key.Values(kDependencyChars, kDependencyBytes)) {
    if (!v.IsText()) continue;
    if (v.name == "ProductLanguage")
      d.ProductLanguage = v.Text();
    else if (v.name == "UpgradeCode")
      d.UpgradeCode = v.Text();
    else if (v.name == "Version")
      d.Version = v.Text();
  }
  for (const std::string& name : key.SubkeyNames(kDependencyChars)) {
    RegReader subsetKey(key.Get(), name);
    if (!subsetKey.IsOpen()) continue;  // a name the code page cannot spell
    auto s = std::make_unique<CFeatureSubsetInfo>();
    ReadSubset(*s, subsetKey);
    d.featureSubsets.push_back(std::move(s));
  }
}

void AddLegacyDependency(CDependencyInfoList& list, const LegacyDependencyEntry& e) {
  auto d = std::make_unique<CDependencyInfo>();
  d->name = Text(e.productCode);
  d->UpgradeCode = Text(e.upgradeCode);
  d->Version = Text(e.version);
  d->ProductLanguage = Text(e.language);
  // The subsets form an array ended by a null pointer; a null array means none.
  for (const LegacySubsetEntry* const* s = e.subsets; s && *s; ++s) {
    auto subset = std::make_unique<CFeatureSubsetInfo>();
    subset->UpgradeCode = Text((*s)->upgradeCode);
    subset->VersionMin = Text((*s)->versionMin);
    subset->VersionMax = Text((*s)->versionMax);
    subset->Languages = Text((*s)->languages);
    subset->Feature_ = Text((*s)->feature);
    subset->ZQFeatureSubset = Text((*s)->featureSubset);
    subset->Attributes = (*s)->attributes;
    subset->Condition = Text((*s)->condition);
    d->featureSubsets.push_back(std::move(subset));
  }
  list.items.push_back(std::move(d));
}

void BuildDependencies(CDependencyInfoList& list) {
  RegReader root(Win::HKEY_LOCAL_MACHINE, std::string(SysInfo::kInstallerRoot) + "Dependencies\\");
  for (const std::string& name : root.SubkeyNames(kDependencyChars)) {
    // The entry is made before the key is opened and is kept even if opening fails, then with its
    // name alone. Parts and products skip such keys instead.
    auto d = std::make_unique<CDependencyInfo>();
    d->name = name;
    RegReader key(root.Get(), name);
    if (key.IsOpen()) ReadDependency(*d, key);
    list.items.push_back(std::move(d));
  }
  for (const LegacyDependencyEntry* const* e = legacyDependencies; e && *e; ++e)
    if (IsPresent((*e)->productCode)) AddLegacyDependency(list, **e);
  // Indexing waits until the legacy entries are in, so they can be found too. A product code that
  // occurs twice keeps both positions: if items 0 and 3 share a name, the lookup gives 0 and 3.
  // Removing or reordering items afterwards would make these numbers point at the wrong entries.
  for (uint32_t i = 0; i < list.items.size(); ++i) list.byProductCode[list.items[i]->name].push_back(i);
}

// Parts and products --------------------------------------------------------

void BuildParts(CInstalledPartInfoList& list) {
  RegReader root(Win::HKEY_LOCAL_MACHINE, std::string(SysInfo::kInstallerRoot) + "Parts\\");
  for (const std::string& name : root.SubkeyNames(kNameChars)) {
    RegReader key(root.Get(), name);
    if (!key.IsOpen()) continue;
    auto p = std::make_unique<CInstalledPartInfo>();
    p->name = name;
    for (const RegValue& v : key.Values(kNameChars, kDataBytes)) {
      if (!v.IsText()) continue;
      if (v.name == "ProductName")
        p->ProductName = v.Text();
      else if (v.name == "PackageCode")
        p->PackageCode = v.Text();
      else if (v.name == "ProductLanguage")
        p->ProductLanguage = v.Text();
      else if (v.name == "ProductVersion")
        p->ProductVersion = v.Text();
      else if (v.name == "UpgradeCode")
        p->UpgradeCode = v.Text();
    }
    list.items.push_back(std::move(p));
  }
  // Parts without an UpgradeCode are filed together under the key of the empty text, so a lookup
  // with null or "" finds them.
  for (uint32_t i = 0; i < list.items.size(); ++i)
    list.byUpgradeCode[UpgradeKey(list.items[i]->UpgradeCode.c_str())].push_back(i);
}

void AddLegacyProduct(CInstalledProductInfoList& list, const LegacyProductEntry& e) {
  auto p = std::make_unique<CInstalledProductInfo>();
  p->kind = e.kind;
  p->productCode = Text(e.productCode);
  p->upgradeCode = Text(e.upgradeCode);
  p->Version = Text(e.version);
  p->Name = Text(e.name);
  p->Visible = e.visible;
  p->language = Text(e.language);
  // The list of codes ends at a null pointer or at an empty string, whichever comes first.
  for (const char* const* c = e.codes; c && *c && **c; ++c) p->codes.emplace_back(*c);
  list.items.push_back(std::move(p));
}

void BuildProducts(CInstalledProductInfoList& list) {
  RegReader root(Win::HKEY_LOCAL_MACHINE, std::string(SysInfo::kInstallerRoot) + "Products\\");
  for (const std::string& name : root.SubkeyNames(kNameChars)) {
    RegReader key(root.Get(), name);
    if (!key.IsOpen()) continue;
    auto p = std::make_unique<CInstalledProductInfo>();
    p->productCode = name;
    for (const RegValue& v : key.Values(kNameChars, kDataBytes)) {
      if (v.IsText() && v.name == "Name") {
        p->Name = v.Text();
      } else if (v.IsText() && v.name == "Version") {
        p->Version = v.Text();
      } else if (v.IsNumber() && v.name == "Visible") {
        // The unsigned value is read as signed, so 0xFFFFFFFF becomes -1. Anything outside 0 to 2
        // is stored as 1: both -1 and 3 end up as 1. Without the value, the field keeps its
        // default.
        int32_t visible = static_cast<int32_t>(v.Number());
        p->Visible = visible < 0 || visible > 2 ? 1 : visible;
      }
    }
    // The names of the product's subkeys are its codes; the subkeys themselves are not opened.
    p->codes = key.SubkeyNames(kNameChars);
    list.items.push_back(std::move(p));
  }
  for (const LegacyProductEntry* const* e = legacyProducts; e && *e; ++e)
    if (IsPresent((*e)->productCode)) AddLegacyProduct(list, **e);
}

// Each list has its own holder and builder, so asking for one does not need the others.
SysInfo::detail::ProcessList<CDependencyInfoList> dependencies(BuildDependencies);
SysInfo::detail::ProcessList<CInstalledPartInfoList> parts(BuildParts);
SysInfo::detail::ProcessList<CInstalledProductInfoList> products(BuildProducts);

}  // namespace

CFeatureSubsetInfo* CDependencyInfo::GetFeatureSubset(uint32_t index) const {
  if (index >= featureSubsets.size()) throw std::out_of_range("Invalid dependency target index");
  return featureSubsets[index].get();
}

CDependencyInfo* CDependencyInfoList::GetAt(uint32_t index) const {
  if (index >= items.size()) throw std::out_of_range("Invalid dependent index");
  return items[index].get();
}

// The code is passed on without case folding, unlike the upgrade code lookup. Null is looked up as
// the empty text.
const std::vector<uint32_t>& CDependencyInfoList::FindByProductCode(const char* productCode) const {
  auto it = byProductCode.find(Text(productCode));
  return it == byProductCode.end() ? NoIndices() : it->second;
}

// The part's name serves as the product code for the Windows Installer query. A non-empty answer
// is cached and returned from then on, while an empty or failed one is asked for again on the next
// call. A failed query gives null, but an empty package name gives "". A pointer to an empty name
// lasts only until the next call, which resets the cache first.
const char* CInstalledPartInfo::GetPackageName() {
  if (PackageName && !PackageName->empty()) return PackageName->c_str();
  PackageName.reset();
  char* buffer = nullptr;
  try {
    SysInfo::GetMsiProductInfo(name.c_str(), "PackageName", &buffer);
    PackageName = std::string(buffer);
  } catch (const ZQInstallerError::IInstallerError&) {
  } catch (const std::bad_alloc&) {
  }
  // Reached after success and after the caught errors alike; deleting a buffer that is still null
  // does nothing.
  delete[] buffer;
  return PackageName ? PackageName->c_str() : nullptr;
}

CInstalledPartInfo* CInstalledPartInfoList::GetAt(uint32_t index) const {
  if (index >= items.size()) throw std::out_of_range("Invalid index");
  return items[index].get();
}

const std::vector<uint32_t>& CInstalledPartInfoList::FindByUpgradeCode(const char* upgradeCode) const {
  auto it = byUpgradeCode.find(UpgradeKey(upgradeCode));
  return it == byUpgradeCode.end() ? NoIndices() : it->second;
}

CInstalledProductInfo* CInstalledProductInfoList::GetAt(uint32_t index) const {
  if (index >= items.size()) throw std::out_of_range("Invalid dependent index");
  return items[index].get();
}

CDependencyInfoList* GetDependencyInfoList() { return dependencies.Get(); }
CInstalledPartInfoList* GetInstalledPartInfoList() { return parts.Get(); }
CInstalledProductInfoList* GetInstalledProductInfoList() { return products.Get(); }

namespace SysInfo {

// Null puts the built-in table back. The builders look at the tables only while they run, so a
// list that is already built does not change; call this before the list is first requested.
void SetLegacyTablesForTests(const LegacyDependencyEntry* const* dependencyTable,
                             const LegacyProductEntry* const* productTable) {
  legacyDependencies = dependencyTable ? dependencyTable : LegacyDependencyTable;
  legacyProducts = productTable ? productTable : LegacyProductTable;
}

}  // namespace SysInfo
