// The layout of the build list's products on volumes, and the initial media
// cost of volume 1.
#include <cinttypes>
#include <vector>

#include "engine/DistributionBuildList.h"
#include "engine/Instance.h"
#include "resources/StringIds.h"
#include "toolbox/ErrorContext.h"
#include "toolbox/Errors.h"
#include "toolbox/Files.h"
#include "toolbox/Log.h"
#include "toolbox/Strings.h"

namespace KVX {

const char* const VornUninstallerUpgradeCode = "{6F0C3B52-9D14-4A7E-B8C1-2E5A7D9F3C40}";

namespace {

using VornToolbox::StrictPath;

// The source files volume 1 holds beside the products, in this order.
const char* const supportFiles[] = {"vrsetup.bin", "zqPie.exe", "ZQSysInf.dll", "instmsiw.exe"};
// The merged database's reserve: (part selections + this) x MergedBytesPerPart.
constexpr uint64_t MergedReserveParts = 80;
// With 20 part selections the reserve is (20 + 80) x 200000 = 20000000 bytes; an empty list still
// reserves 16000000.
constexpr uint64_t MergedBytesPerPart = 200000;

// The developer part's database and cabinet, in its build folder or, after
// a build moved them, in volume 1's bin\dp\ (volumes exist once laid out).
uint64_t DeveloperPartMediaCost() {
  Instance& instance = GetInstance();
  // CalculateLayout sets the volume count only at its end, after it has asked for this cost, so a
  // first layout takes this branch.
  if (instance.buildDist.GetVolumeCount() == 0) return instance.buildDevPart.GetMediaCost();
  VornToolbox::StrictPath moved(VornToolbox::StrictPath::KindDirectory);
  instance.buildDist.GetDistRootForVolume(1, moved);
  moved.Append("bin\\", VornToolbox::StrictPath::KindDirectory);
  moved.Append("dp\\", VornToolbox::StrictPath::KindDirectory);
  return instance.buildDevPart.GetMediaCost(moved.GetText());
}

uint64_t SourceFileSize(const char* name) {
  std::string path;
  GetInstance().config.GetKVXSourceFilePath(name, path, true);
  // An empty path adds nothing to the total instead of failing the estimate.
  return path.empty() ? 0 : VornToolbox::GetFileSize(path.c_str(), UINT64_MAX);
}

bool IsUninstaller(const ProductBuild& build) {
  PartList& parts = build.GetProduct()->parts;
  // Only the core part's upgrade code identifies the product; the other parts are not looked at.
  Part& core = parts.At(parts.GetCorePartIndex());
  return VornToolbox::CompareNoCase(core.upgradeCode, VornUninstallerUpgradeCode) == 0;
}

// Only a warning: the product still gets a volume from PickVolume.
void WarnProductTooLarge(const ProductBuild& build, uint64_t cost, uint64_t mediaSize) {
  VornToolbox::AddUserLogText(" ");
  VornToolbox::AddUserLogMessage(StringId::WarningBanner);
  VornToolbox::AddUserLogMessage(StringId::ProductExceedsMediaSize, build.GetProduct()->GetName().c_str(),
                                 VornToolbox::ConvertFileSizeBytesToMB(cost),
                                 VornToolbox::ConvertFileSizeBytesToMB(mediaSize));
  VornToolbox::AddUserLogText(" ");
}

// The lowest volume with room for cost, else a new one. The test cannot wrap
// around, whatever the manifest gives as cost.
uint32_t PickVolume(std::vector<uint64_t>& running, uint64_t cost, uint64_t mediaSize) {
  for (size_t v = 0; v < running.size(); ++v) {
    // The first comparison keeps the unsigned subtraction from wrapping. With a media size of 700
    // and volumes at 600 and 300, a cost of 200 needs a volume at 500 or less, so it goes to
    // volume 2, which is then at 500.
    if (cost <= mediaSize && running[v] <= mediaSize - cost) {
      running[v] += cost;
      return static_cast<uint32_t>(v + 1);
    }
  }
  // A product larger than the medium fails on every volume and lands here. Its volume is then over
  // the size, so nothing else joins it.
  running.push_back(cost);
  return static_cast<uint32_t>(running.size());
}

}  // namespace

uint64_t DistributionBuildList::EstimateInitialMediaCost() const {
  VORN_GUARD("Error in %s.", "KVX::DistributionBuildList::EstimateInitialMediaCost");
  const BuildDistribution& dist = GetInstance().buildDist;
  uint64_t total = DeveloperPartMediaCost();
  {
    VORN_GUARD("Error getting size of support files.");
    for (const char* name : supportFiles) total += SourceFileSize(name);
    if (!dist.GetStandardResourceDllName().IsEmpty())
      total += SourceFileSize(dist.GetStandardResourceDllName().GetText());
    total += SourceFileSize(dist.GetCustomResourceDllName().GetText());
  }
  {
    VORN_GUARD("Error estimating size of merged msi.");
    uint64_t selections = 0;
    for (int i = 0; i < GetCount(); ++i)
      selections += static_cast<uint64_t>(GetAt(i).GetFlavor()->partSelections.Size());
    total += (selections + MergedReserveParts) * MergedBytesPerPart;
  }
  return total;
}

void DistributionBuildList::CalculateLayout() {
  BuildDistribution& dist = GetInstance().buildDist;
  bool spanning = dist.IsMediaSpanning();
  uint64_t mediaSize = dist.GetMediaSize();
  VornToolbox::AddMessageToDebugLog("Calculating layout of products on volumes.");
  if (spanning)
    VornToolbox::AddMessageToDebugLog("Media spanning is enabled. Media size: %" PRIu64, mediaSize);
  else
    VornToolbox::AddMessageToDebugLog("Media spanning is not enabled.");
  // Volume 1 starts with the support files, the developer part and the merged database already
  // counted, so products get only what is left.
  std::vector<uint64_t> running{EstimateInitialMediaCost()};

  VornToolbox::AddMessageToDebugLog("Assigning VornUninstaller to the first volume.");
  int uninstaller = -1;
  // The uninstaller goes first so that its cost is charged to volume 1 before other products
  // compete for the room. It is put there without a test of the media size, and the search ends at
  // the first match.
  for (int i = 0; i < GetCount() && uninstaller < 0; ++i) {
    ProductBuild& build = GetAt(i);
    if (!IsUninstaller(build)) continue;
    SetDestinationInfoForProduct(build, i, 1);
    running[0] += build.GetFlavor()->mediaCost;
    uninstaller = i;
  }
  VornToolbox::AddMessageToDebugLog("Done assigning VornUninstaller to the first volume.");

  VornToolbox::AddMessageToDebugLog("Assigning each remaining product to a volume.");
  for (int i = 0; i < GetCount(); ++i) {
    // Skipped by index, so a second product with the same upgrade code is placed like any other.
    if (i == uninstaller) continue;
    ProductBuild& build = GetAt(i);
    // Without spanning, running keeps its single entry, so the volume count set below is 1.
    if (!spanning) {
      SetDestinationInfoForProduct(build, i, 1);
      continue;
    }
    uint64_t cost = build.GetFlavor()->mediaCost;
    if (cost > mediaSize) WarnProductTooLarge(build, cost, mediaSize);
    SetDestinationInfoForProduct(build, i, PickVolume(running, cost, mediaSize));
  }
  VornToolbox::AddMessageToDebugLog("Done assigning products to volumes.");
  dist.SetVolumeCount(static_cast<uint32_t>(running.size()));
  VornToolbox::AddMessageToDebugLog("Done calculating layout. Volume Count: %u", static_cast<unsigned>(running.size()));
}

// The folder number is the product's index in the whole list, not within its volume, so folders
// differ even across volumes: index 3 gives p3 under bin. The path has no volume root; the volume
// number is kept beside it. After a change of the list order the numbers match again only with a
// new layout.
void DistributionBuildList::SetDestinationInfoForProduct(ProductBuild& product, int index, uint32_t volume) {
  VORN_GUARD("Error in %s.", "KVX::DistributionBuildList::SetDestinationInfoForProduct");
  VORN_GUARD("    Product: %s Product Index: %d Volume: %u", product.GetProduct()->GetName().c_str(), index,
             static_cast<unsigned>(volume));
  char folder[32];
  std::snprintf(folder, sizeof folder, "p%d", index);
  StrictPath destination("bin\\", StrictPath::KindDirectory);
  destination.Append(folder, StrictPath::KindDirectory);
  product.destinationDirectory = destination;
  product.volume = volume;
}

}  // namespace KVX
