#include "engine/DistCopyItem.h"

#include <cstdio>
#include <cstring>

#include "deffile/PartCopy.h"
#include "engine/CacheFolder.h"
#include "engine/Instance.h"
#include "platform/CodePage.h"
#include "platform/Files.h"
#include "resources/StringIds.h"
#include "sysinfo/ProductCacheInfo.h"
#include "toolbox/ErrorContext.h"
#include "toolbox/Errors.h"
#include "toolbox/Files.h"
#include "toolbox/Log.h"

namespace KVX {

namespace {

using VornToolbox::StrictPath;

// Room a cache folder's name leaves in a path of MAX_PATH, with "-%d\".
constexpr size_t CacheNameRoom = 253;

// Files count as well as folders, so either one makes a cache folder's name taken.
bool PathExists(const StrictPath& path) {
  return Win::GetFileAttributesA(path.GetText()) != Win::INVALID_FILE_ATTRIBUTES;
}

// The first `bytes` bytes of text, never half of a double-byte character.
std::string CutOnCharacter(const std::string& text, size_t bytes) {
  const char* begin = text.c_str();
  const char* end = begin;
  // Advances by whole characters and stops before the one that would pass the limit. For a
  // single-byte character followed by two double-byte ones, a limit of 4 returns 3 bytes, since
  // the next stop would be 5.
  while (*end) {
    const char* next = Win::CharNextExA(Win::CP_ACP, end);
    if (static_cast<size_t>(next - begin) > bytes) break;
    end = next;
  }
  return std::string(begin, end);
}

// A failure inside a presence check is reported and the check goes on,
// unless an abort is pending.
void ReportAndGoOn() {
  // Called inside catch blocks, because it deals with the exception being handled.
  VornToolbox::HandleException();
  VornToolbox::CheckAbort();
}

}  // namespace

uint32_t GetVolumeDriveType(const StrictPath& path) {
  StrictPath root(path);
  root.GetVolume();
  return Win::GetDriveTypeA(root.GetText());
}

bool DistCopyItem::VerifyCopyItemPresent(int* status) {
  VORN_GUARD(StringId::ErrorVerifyingDistribution, location.GetText());
  CopyItemStatus result = CheckPresent();
  // Written for a failed check too; if CheckPresent throws, as on a pending abort, status stays as
  // it was.
  if (status) *status = static_cast<int>(result);
  return result == CopyItemStatus::Present;
}

// Tells apart why a distribution cannot be used. The reasons are tested from the outside in: no
// path, no folder, then a folder with the wrong content or none that can be read.
CopyItemStatus DistCopyItem::CheckPresent() {
  using VornToolbox::AddMessageToDebugLog;
  AddMessageToDebugLog("Verifying distribution present: %s", location.GetText());
  if (location.IsEmpty()) {
    AddMessageToDebugLog("     Missing: Path not set");
    return CopyItemStatus::PathNotFound;
  }
  if (!VornToolbox::DirectoryExists(location.GetText())) {
    StrictPath root(location);
    uint32_t type = 0;
    try {
      root.GetVolume();
      type = Win::GetDriveTypeA(root.GetText());
    } catch (...) {
      AddMessageToDebugLog("     Missing: Unable to get media type");
      ReportAndGoOn();
      return CopyItemStatus::PathNotFound;
    }
    // A readable root means the medium is inserted or the share answers, so only the folder is
    // missing and the drive type no longer matters. With a CD in E: but no E:\Setup the answer is
    // PathNotFound; with the drive empty it is RemovableMediaNotPresent.
    if (VornToolbox::DirectoryExists(root.GetText())) {
      AddMessageToDebugLog("     Missing: Path not found");
      return CopyItemStatus::PathNotFound;
    }
    switch (type) {
      case Win::DRIVE_REMOVABLE:
      case Win::DRIVE_CDROM:
        AddMessageToDebugLog("     Missing: Removable media not present");
        return CopyItemStatus::RemovableMediaNotPresent;
      case Win::DRIVE_FIXED:
      case Win::DRIVE_RAMDISK:
        AddMessageToDebugLog("     Missing: Path not found");
        return CopyItemStatus::PathNotFound;
      case Win::DRIVE_REMOTE:
        AddMessageToDebugLog("     Missing: Network location inaccessible");
        return CopyItemStatus::NetworkLocationInaccessible;
      default:
        AddMessageToDebugLog("     Missing: Path not found (Unexpected media type)");
        return CopyItemStatus::PathNotFound;
    }
  }
  try {
    // What the disk holds is loaded into a separate object and matched against this item.
    DistributionSourceInfo found;
    if (found.FindAndLoadFromDistribution(location.GetText(), *this, true)) {
      AddMessageToDebugLog("     Success: Distribution present.");
      return CopyItemStatus::Present;
    }
    AddMessageToDebugLog("     Missing: Incorrect distribution");
    return CopyItemStatus::IncorrectDistribution;
  } catch (...) {
    // The folder exists but could not be read as a distribution; that is an answer for the caller,
    // not a failure, unless an abort is pending.
    AddMessageToDebugLog("     Missing: Location is not a distribution");
    ReportAndGoOn();
    return CopyItemStatus::NotADistribution;
  }
}

void DistCopyItem::CopyItem(const char* cacheLocation) {
  Instance& instance = GetInstance();
  std::string cache = cacheLocation ? Win::ArgumentPath(cacheLocation) : std::string();
  // GetBuildDir is evaluated only without a cache location, so copying to a cache does not require
  // the build directory to be set.
  const std::string& to = cacheLocation ? cache : instance.config.GetBuildDir();
  VornToolbox::AddUserLogMessage(StringId::ProgressCopyingDistribution, title.c_str(), location.GetText(), to.c_str());
  // Checked here whatever the caller did before, since media can be changed between an earlier
  // check and the copy.
  if (!VerifyCopyItemPresent(nullptr))
    VornToolbox::ReportError(VornToolbox::DataNotFound,
                             "Could not copy distribution because it is missing. Next time please call "
                             "KVXDistCopyList_VerifyItemPresent before calling KVXDistCopyList_CopyItem.");
  // Asked once, as all products of the item come from the same location.
  uint32_t driveType = GetVolumeDriveType(location);
  for (int i = 0; i < products.GetCount(); ++i) {
    ProductBuild& copy = products.GetAt(i);
    // The item holds copies, so the build list's entry must be updated separately. The result is
    // dereferenced at once: the product has to be in the build list still.
    ProductBuild& build = *instance.distributionBuildList.GetProductBuild(copy.GetProductId().c_str());
    StrictPath source(location, StrictPath::KindDirectory);
    const StrictPath& productPath = copy.GetProduct()->source.productPath;
    // The product path is relative to the distribution; an empty one means the product lies at its
    // root.
    if (!productPath.IsEmpty()) source.Append(productPath.GetText(), StrictPath::KindDirectory);
    copy.sourceDirectory = source;
    build.sourceDirectory = source;
    VornToolbox::AddMessageToDebugLog("Copying product: %s", copy.GetProduct()->GetName().c_str());
    // Without a cache location, a source on a fixed drive is not copied at all: the build list's
    // entry keeps pointing at the source. From other drives the selected parts are copied.
    if (cacheLocation) {
      CopyToCache(copy, build, cache.c_str());
    } else if (driveType != Win::DRIVE_FIXED) {
      StrictPath destination(StrictPath::KindDirectory);
      instance.buildDist.GetDistRootForVolume(copy.volume, destination);
      destination += copy.destinationDirectory;
      copy.CopyProductFromSource(destination.GetText(), true);
      // Redirected only after the copy has succeeded; the item's own entry keeps the original
      // source.
      build.sourceDirectory = destination;
    }
  }
}

void DistCopyItem::CopyToCache(ProductBuild& copy, ProductBuild& build, const char* cacheLocation) {
  ProductInfo& product = *copy.GetProduct();
  StrictPath cache(cacheLocation, StrictPath::KindDirectory | StrictPath::MustBeAbsolute | StrictPath::AllowLongPath);
  VornToolbox::CreateDirectoryRecurse(cache.GetText());
  CacheWorkFolder work(cache);
  copy.CopyProductFromSource(work.GetPath().GetText(), false);
  ProductCacheLocation previous = product.cacheLocation;
  try {
    ProductCacheLock lock;
    RemoveWorkFoldersOfDeadWriters(cache);
    if (TakeRecordedFolder(product)) {
      VornToolbox::AddMessageToDebugLog("     Taken from the product cache: %s",
                                        product.cacheLocation.productPath.GetText());
    } else {
      StrictPath destination = FreeCacheFolder(product, cache);
      VornToolbox::AddMessageToDebugLog("     Copying to cache location: %s", destination.GetText());
      // Recorded first: a kill before the rename leaves a record of a missing
      // folder, which counts as no record, and a work folder the next writer
      // removes; never a folder that nothing records.
      product.cacheLocation.productPath = destination;
      product.cacheLocation.userProductRoot.Assign(cacheLocation, StrictPath::KindDirectory);
      product.cacheLocation.AddToProductCache(product);
      work.MoveTo(destination);
    }
  } catch (...) {
    product.cacheLocation = previous;
    throw;
  }
  copy.UpdateSourceDirectory();
  build.UpdateSourceDirectory();
}

bool DistCopyItem::TakeRecordedFolder(ProductInfo& product) {
  const Part& core = product.parts.At(product.parts.GetCorePartIndex());
  if (!GetProductCacheList()->Reread(core.productCode.c_str())) return false;
  product.cacheLocation.LoadFromProductCache(product);
  product.cacheLocation.Validate();
  return product.IsCached();
}

StrictPath DistCopyItem::FreeCacheFolder(ProductInfo& product, const StrictPath& cache) {
  const Part& core = product.parts.At(product.parts.GetCorePartIndex());
  std::string name = product.GetName() + " [" + core.partVersion + "]";
  // One component, whatever the manifest's product name holds.
  StrictPath folder(name.c_str(), StrictPath::KindFileName | StrictPath::ReplaceInvalidChars);
  StrictPath destination(cache, StrictPath::KindDirectory | StrictPath::AllowLongPath);
  destination.Append(folder.GetText(), StrictPath::KindDirectory);
  if (!PathExists(destination)) return destination;
  std::string base = folder.GetText();
  size_t cacheLength = cache.GetLength();
  if (cacheLength + base.size() >= CacheNameRoom) {
    if (cacheLength > CacheNameRoom)
      VornToolbox::ReportError(VornToolbox::ImproperCall,
                               "Could not copy distribution because destination path too long.");
    base = CutOnCharacter(base, CacheNameRoom - cacheLength);
  }
  for (int n = 2; PathExists(destination); ++n) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "-%d", n);
    destination = cache;
    destination.Append((base + suffix).c_str(), StrictPath::KindDirectory);
  }
  return destination;
}

void ProductBuild::CopyProductFromSource(const char* destination, bool selectedOnly) {
  VornToolbox::AddMessageToDebugLog("Copying product from source location: %s", sourceDirectory.GetText());
  ProductInfo& product = *GetProduct();
  FlavorInfo& flavor = *GetFlavor();
  StrictPath target(destination, StrictPath::KindDirectory | StrictPath::AllowLongPath);
  auto copyPart = [&](const Part& part) {
    CopyPartFiles(product, {"part", "Copying part", part.MSIName, part.inputRoot, part.outputRoot, part.files},
                  sourceDirectory, target);
  };
  auto copyProvider = [&](const ZulBaseProvider& provider) {
    CopyPartFiles(product,
                  {"zul baseline provider", "Copying ZUL baseline provider", provider.MSIName, provider.inputRoot,
                   provider.outputRoot, provider.files},
                  sourceDirectory, target);
  };
  // Copying to a build volume takes only what the flavor selects. The cache gets every part and
  // provider of the product, so its content does not depend on the flavor being built.
  if (selectedOnly) {
    for (auto& selection : flavor.partSelections) copyPart(*selection.GetPart());
    for (auto& selection : flavor.zulBaseSelections) copyProvider(*selection.GetProvider());
  } else {
    for (auto& part : product.parts) copyPart(part);
    for (auto& provider : product.zulBaseProviders) copyProvider(provider);
  }
}

void DistCopyItem::GetCopyItemInfo(StrictPath& outLocation, std::string& outTitle) const {
  outLocation = location;
  outTitle = title;
}

void DistCopyItem::UpdateCopyItemInfo(const char* newPath) {
  VORN_GUARD("Error in %s.", "KVX::DistCopyItem::UpdateCopyItemInfo");
  RequireArgument(newPath, "newPath");
  std::string text = Win::ArgumentPath(newPath);
  // Requires an absolute path but does not look at the disk; whether the distribution is there is
  // found out by the next presence check.
  StrictPath path(text.c_str(), StrictPath::KindDirectory | StrictPath::MustBeAbsolute);
  location = path;
}

}  // namespace KVX
