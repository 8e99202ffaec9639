// The distribution builder's copy list: the source distributions that hold
// the build list's products not yet cached, grouped by drive type.
#include <map>
#include <string>
#include <vector>

#include "engine/BuildDistribution.h"
#include "engine/Instance.h"
#include "platform/CodePage.h"
#include "platform/Files.h"
#include "resources/StringIds.h"
#include "toolbox/ErrorContext.h"
#include "toolbox/Errors.h"
#include "toolbox/Files.h"
#include "toolbox/Log.h"

namespace KVX {

namespace {

using VornToolbox::StrictPath;

// The groups of the list, in their order.
enum Group : int {
  // The numbers are the sort key: GenerateCopyList keeps the items in ascending order, so
  // distributions on media already inserted come first and those present on other drives last.
  PresentRemovable = 0,
  UnknownDrive = 1,
  MissingRemovable = 2,
  MissingOther = 3,
  PresentOther = 4,
};

bool IsRemovable(uint32_t type) { return type == Win::DRIVE_REMOVABLE || type == Win::DRIVE_CDROM; }

// An unknown drive is decided first and ignores present. Otherwise a CD that holds the
// distribution gives 0, and a fixed disk without it gives 3.
Group GroupOf(uint32_t type, bool present) {
  if (type == Win::DRIVE_UNKNOWN || type == Win::DRIVE_NO_ROOT_DIR) return UnknownDrive;
  if (IsRemovable(type)) return present ? PresentRemovable : MissingRemovable;
  return present ? PresentOther : MissingOther;
}

// What one generation learns about drives and distributions on disk.
class Survey {
 public:
  uint32_t DriveType(const StrictPath& location) {
    // GetVolume cuts the path down to its root in place, hence the copy.
    StrictPath root(location);
    root.GetVolume();
    std::u16string key = Win::FoldCase(root.GetText(), Win::CP_ACP);
    auto found = types_.find(key);
    if (found != types_.end()) return found->second;
    uint32_t type = Win::GetDriveTypeA(root.GetText());
    types_.emplace(key, type);
    return type;
  }

  bool IsPresent(const DistributionSourceInfo& wanted, uint32_t type) {
    // Distributions read earlier are compared first, which spares reading the disk again.
    for (auto& d : read_)
      if (d.IsSameDistribution(wanted, true)) return true;
    if (type == Win::DRIVE_UNKNOWN || type == Win::DRIVE_NO_ROOT_DIR) return false;
    if (!VornToolbox::DirectoryExists(wanted.location.GetText())) return false;
    try {
      DistributionSourceInfo onDisk;
      onDisk.LoadFromDistribution(wanted.location.GetText(), true);
      // Kept even when it is not the wanted one, since a later product may ask for it.
      read_.push_back(onDisk);
      return onDisk.IsSameDistribution(wanted, true);
    } catch (...) {
      // A folder that cannot be read as a distribution counts as not present, and the survey goes
      // on unless an abort is pending.
      VornToolbox::HandleException();
      VornToolbox::CheckAbort();
      return false;
    }
  }

 private:
  std::map<std::u16string, uint32_t> types_;
  std::vector<DistributionSourceInfo> read_;
};

}  // namespace

void BuildDistribution::OpenCopyList() {
  Instance& instance = GetInstance();
  // NotAfter turns the check round: the list must not be open already.
  if (!instance.CheckOrder(static_cast<int32_t>(NotAfter | DistCopyListOpen), true))
    throw VornToolbox::VornOutput::PrivateException();
  VornToolbox::AddUserLogMessage(StringId::ProgressCopyingProducts);
  // Must come before GenerateCopyList, whose items take copies of the build list's entries; a
  // layout calculated later would not reach those copies.
  instance.distributionBuildList.CalculateLayout();
  GenerateCopyList();
  // Set only once the list is complete, so a failure above does not leave it marked as open.
  instance.SetState(DistCopyListOpen);
}

void BuildDistribution::CloseCopyList() {
  Instance& instance = GetInstance();
  if (!instance.CheckOrder(DistCopyListOpen, false)) return;
  // The items themselves stay in copyList_; the next generation clears them.
  instance.SetState(static_cast<int32_t>(NotAfter | DistCopyListOpen));
  VornToolbox::AddMessageToDebugLog("Done copying products from distributions");
}

void BuildDistribution::GenerateCopyList() {
  VornToolbox::AddMessageToDebugLog("Generating list of distributions to copy...");
  copyList_.clear();
  // Holds the group of the item at the same index, so each insertion has to be made in both
  // vectors.
  std::vector<int> groups;  // beside copyList_
  Survey survey;
  DistributionBuildList& list = GetInstance().distributionBuildList;
  for (int i = 0; i < list.GetCount(); ++i) {
    ProductBuild& build = list.GetAt(i);
    ProductInfo* product = build.GetProduct();
    VornToolbox::AddMessageToDebugLog("Getting distribution information for %s", product->GetName().c_str());
    // A cached product needs no source distribution and gets no item.
    if (product->IsCached()) {
      VornToolbox::AddMessageToDebugLog("     This product is cached.");
      continue;
    }
    const DistributionSourceInfo& source = product->source;
    // Products from one distribution share an item, so its drive is examined only for the first of
    // them.
    int found = FindCopyItemForDistribution(source);
    if (found >= 0) {
      copyList_[static_cast<size_t>(found)].products.Add(build);
      continue;
    }
    VornToolbox::AddMessageToDebugLog("Adding distribution to list: %s", source.location.GetText());
    uint32_t type = survey.DriveType(source.location);
    int group = GroupOf(type, survey.IsPresent(source, type));
    // Walks past groups up to and including the new one, so equal groups keep build-list order:
    // with 0, 2, 4 in the list, another 2 goes in at index 2, before the 4.
    size_t at = 0;
    while (at < groups.size() && groups[at] <= group) ++at;
    DistCopyItem item(source);
    item.products.Add(build);
    copyList_.insert(copyList_.begin() + static_cast<std::ptrdiff_t>(at), item);
    groups.insert(groups.begin() + static_cast<std::ptrdiff_t>(at), group);
  }
  VornToolbox::AddMessageToDebugLog("Done generating list of distributions to copy");
}

void BuildDistribution::CheckCopyItemIndex(int index) const {
  // Tested before the cast below, which would turn -1 into a huge index.
  if (index < 0) VornToolbox::ReportError(VornToolbox::ImproperCall, "Index value %d is less than 0", index);
  if (static_cast<size_t>(index) >= copyList_.size())
    VornToolbox::ReportError(VornToolbox::ImproperCall, "Index value %d is too high. The list size is %d.", index,
                             GetCopyItemCount());
}

int BuildDistribution::FindCopyItemForDistribution(const DistributionSourceInfo& distribution) const {
  for (size_t i = 0; i < copyList_.size(); ++i)
    if (copyList_[i].IsSameDistribution(distribution, true)) return static_cast<int>(i);
  return -1;
}

}  // namespace KVX
