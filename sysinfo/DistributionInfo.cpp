/*
 * Turns the installer's distribution subkeys into objects that hold their texts, their parts and a
 * map from volume number to root path. BuildList opens a subkey and passes it to ReadDistribution,
 * which takes the key's own values first and then makes one part for each subkey it can open.
 * Volume numbers go through one range check, and those that fail it are logged and not kept.
 * ProcessList receives BuildList as its builder, and the pointers given out by the lookups stay
 * owned by the list.
 */
#include "sysinfo/DistributionInfo.h"

#include <cstring>
#include <stdexcept>

#include "platform/CodePage.h"
#include "sysinfo/SysInfoInternal.h"
#include "sysinfo/SystemInfoUtil.h"
#include "toolbox/Log.h"

namespace {

constexpr uint32_t kNameChars = 400;
constexpr uint32_t kDataBytes = 400;

// The cast matches the %d in the format, which takes an int from the variable arguments.
void WarnVolume(const std::string& distribution, long long volume, const std::string& what) {
  VornToolbox::AddMessageToDebugLog(
      "     *** Warning: installed distribution '%s': volume %d of '%s' is outside 1 to 255; ignored",
      distribution.c_str(), static_cast<int>(volume), what.c_str());
}

bool IsVolumeNumber(long long volume) { return volume >= 1 && volume <= 255; }

// The volume of a DistRoot name other than DistRoot itself: the number that
// starts after its first 11 characters ("DistRoot" and "Vol"); 0 when there
// is none.
long long VolumeOfRootName(const std::string& name) {
  const char* p = name.c_str();
  for (int i = 0; i < 11; ++i) {
    if (!*p) return 0;
    p = Win::CharNextExA(Win::CP_ACP, p);
  }
  // "DistRootVol2" leaves p at "2" and gives 2. "DistRoot2" ends before 11 characters and gives 0,
  // which AddRoot then rejects with a warning.
  long long volume = 0;
  return SysInfo::ReadLeadingNumber(p, volume) ? volume : 0;
}

void AddRoot(CDistributionInfo& d, const SysInfo::RegValue& v, long long volume) {
  if (!IsVolumeNumber(volume)) {
    WarnVolume(d.keyName, volume, v.name);
    return;
  }
  // The range check comes before the cast, so narrowing cannot change the number. "DistRoot" and
  // "DistRootVol1" both stand for volume 1, and emplace ignores whichever of them is read second.
  d.volumeRoots.emplace(static_cast<int32_t>(volume), v.Text());  // the first one stays
}

// The exact name "DistRoot" has to be tested before the substring search, which it would also
// pass. VolumeOfRootName would find it too short and return 0, and the root of volume 1 would be
// lost.
void ReadDistributionValue(CDistributionInfo& d, const SysInfo::RegValue& v) {
  if (!v.IsText()) return;
  const std::string& n = v.name;
  if (n == "DistributionGUID")
    d.DistributionGUID = v.Text();
  else if (n == "DistPackageGUID")
    d.DistPackageGUID = v.Text();
  else if (n == "DistributionLanguage")
    d.DistributionLanguage = v.Text();
  else if (n == "DistributionVersion")
    d.DistributionVersion = v.Text();
  else if (n == "ExePath")
    d.ExePath = v.Text();
  else if (n == "DistRoot")
    AddRoot(d, v, 1);
  else if (n.find("DistRoot") != std::string::npos)
    AddRoot(d, v, VolumeOfRootName(n));
  else if (n == "Title")
    d.Title = v.Text();
}

void ReadPart(const CDistributionInfo& d, CDistributionPartInfo& part, const SysInfo::RegReader& key) {
  for (const SysInfo::RegValue& v : key.Values(kNameChars, kDataBytes)) {
    const std::string& n = v.name;
    if (v.IsText()) {
      if (n == "PartRelativePath")
        part.PartRelativePath = v.Text();
      else if (n == "ProductLanguage")
        part.ProductLanguage = v.Text();
      else if (n == "ProductVersion")
        part.ProductVersion = v.Text();
      else if (n == "PackageCode")
        part.PackageCode = v.Text();
    } else if (v.IsNumber()) {
      if (n == "PartOfVisibleProduct") {
        part.PartOfVisibleProduct = v.Number();
      } else if (n == "Volume") {
        part.Volume = v.Number();
        // A stored 0 is warned about as well, while a missing value silently keeps the default 0.
        // The cast for the log shows a stored 0xFFFFFFFF as -1.
        if (!IsVolumeNumber(part.Volume)) {
          WarnVolume(d.keyName, static_cast<int32_t>(part.Volume), part.name);
          part.Volume = 0;
        }
      }
    }
  }
}

void ReadDistribution(CDistributionInfo& d, const SysInfo::RegReader& key) {
  for (const SysInfo::RegValue& v : key.Values(kNameChars, kDataBytes)) ReadDistributionValue(d, v);
  for (const std::string& name : key.SubkeyNames(kNameChars)) {
    if (name.empty()) continue;
    SysInfo::RegReader partKey(key.Get(), name);
    if (!partKey.IsOpen()) continue;  // a name the code page cannot spell
    auto part = std::make_unique<CDistributionPartInfo>();
    // Set before ReadPart, whose volume warning quotes the part's name.
    part->name = name;
    ReadPart(d, *part, partKey);
    d.parts.push_back(std::move(part));
  }
}

void BuildList(CDistributionInfoList& list) {
  SysInfo::RegReader root(Win::HKEY_LOCAL_MACHINE, std::string(SysInfo::kInstallerRoot) + "Distributions\\");
  for (const std::string& name : root.SubkeyNames(kNameChars)) {
    SysInfo::RegReader key(root.Get(), name);
    if (!key.IsOpen()) continue;
    auto d = std::make_unique<CDistributionInfo>();
    d->keyName = name;
    ReadDistribution(*d, key);
    // The three texts are known only after the values are read, so a distribution dropped here may
    // already have left volume warnings in the log.
    if (d->DistributionGUID.empty() || d->DistributionLanguage.empty() || d->DistributionVersion.empty()) continue;
    list.items.push_back(std::move(d));
  }
}

SysInfo::detail::ProcessList<CDistributionInfoList> distributions(BuildList);

}  // namespace

CDistributionPartInfo* CDistributionInfo::GetPart(uint32_t index) const {
  if (index >= parts.size()) throw std::out_of_range("Invalid index");
  return parts[index].get();
}

CDistributionPartInfo* CDistributionInfo::FindPart(const char* productCode) const {
  if (!productCode) return nullptr;
  for (auto& p : parts)
    if (p->name == productCode) return p.get();
  return nullptr;
}

// The result points into the map's own string and lasts as long as that entry. AddRoot stores
// nothing outside 1 to 255, so volume 0 gives null.
const char* CDistributionInfo::GetDistRootForVolume(int32_t volume) const {
  auto it = volumeRoots.find(volume);
  return it == volumeRoots.end() ? nullptr : it->second.c_str();
}

CDistributionInfo* CDistributionInfoList::GetAt(uint32_t index) const {
  if (index >= items.size()) throw std::out_of_range("Invalid index");
  return items[index].get();
}

CDistributionInfoList* GetDistributionInfoList() { return distributions.Get(); }
