// The distribution builder behind the _KVXBuildDist_* exports: its settings,
// the working setup ini template, the volume labels and folders, and its
// opening and closing around one distribution of the builder library.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "engine/DistCopyItem.h"
#include "toolbox/StrictPath.h"

class MsiDatabase;

namespace KVX {

class BuildDistribution {
 public:
  BuildDistribution();
  ~BuildDistribution();
  BuildDistribution(const BuildDistribution&) = delete;
  BuildDistribution& operator=(const BuildDistribution&) = delete;

  void Open(const char* distributionGUID, const char* distributionVersion);
  void Close();

  void SetVolumeInfo(const char* volumeLabelTemplate, const char* diskLabelTemplate);
  void SetMediaSpanning(bool enable, uint64_t mediaSize);
  void SetDialogEnabled(int dialogId, int enabled);
  void SetString(uint32_t id, const char* text);
  void SetResourceDllNames(uint16_t languageId);
  void AddLangSupportInIniFile(uint16_t languageId);
  // Hands the licence-text folders to the builder library; true when the
  // registry names the input folder.
  bool SetupEulaDirInfo();

  // Volumes are numbered from 1; others raise -30.
  void GetVolumeLabel(uint32_t volume, std::string& label) const;
  void GetDistRootForVolume(uint32_t volume, VornToolbox::StrictPath& out) const;
  int GetVolumeCount() const { return static_cast<int>(volumeCosts_.size()); }
  uint64_t GetVolumeFinalCost(uint32_t volume) const;
  // The layout sets the count; entries already there keep their values.
  void SetVolumeCount(uint32_t count) { volumeCosts_.resize(count, 0); }
  // Each volume's entry := the size of its folder.
  void ComputeVolumeFinalCosts();

  const std::string& GetVolumeLabelTemplate() const { return volumeLabelTemplate_; }
  const std::string& GetDiskLabelTemplate() const { return diskLabelTemplate_; }
  bool IsMediaSpanning() const { return mediaSpanning_; }
  uint64_t GetMediaSize() const { return mediaSize_; }
  // The copy list: opening lays the build list out and lists its sources.
  void OpenCopyList();
  void CloseCopyList();
  void GenerateCopyList();
  // -30 for an index outside the list.
  void CheckCopyItemIndex(int index) const;
  // The first item that is the same distribution at the same location, or -1.
  int FindCopyItemForDistribution(const DistributionSourceInfo& distribution) const;
  int GetCopyItemCount() const { return static_cast<int>(copyList_.size()); }
  DistCopyItem& GetCopyItem(int index) {
    CheckCopyItemIndex(index);
    return copyList_[static_cast<size_t>(index)];
  }

  // Builds the open distribution into its volumes: needs the copy list
  // opened and copied (-31 otherwise).
  void Build();
  // After the builder library: the support files and the strings into
  // volume 1's supportfiles\ (-32 when the library did not make it).
  void CopyAdditionalSetupFiles(const VornToolbox::StrictPath& vol1);
  // A shipped file (-40 when missing) into volume 1's supportfiles\.
  void CopySupportFile(const VornToolbox::StrictPath& vol1, const char* name);

  // Edits of volume 1's supportfiles\merged.bin after the builder library
  // wrote it: the configured launch conditions, then the dependencies and
  // features the dependency walk disabled.
  void AddLaunchConditionsToMerged();
  void DisableItemsInMerged();

  const VornToolbox::StrictPath& GetIniPath() const { return iniPath_; }
  const VornToolbox::StrictPath& GetCustomResourceDllName() const { return customResourceDllName_; }
  const VornToolbox::StrictPath& GetStandardResourceDllName() const { return standardResourceDllName_; }
  const std::map<uint32_t, std::string>& GetStrings() const { return strings_; }

 private:
  void GetMergedPath(VornToolbox::StrictPath& out) const;
  void CheckBuildInputs() const;
  void BuildVolumes();
  VornToolbox::StrictPath VolumeMark(int volume, const char* name) const;
  void RemoveVolumeMarks() const;
  void PlaceVolumeMarks() const;
  void CopySetupProgram(const VornToolbox::StrictPath& vol1);
  void CopyReadme(const VornToolbox::StrictPath& vol1);
  void SetProductInfos();
  void MoveDeveloperPart(const VornToolbox::StrictPath& dp);
  void WriteDirectoryDialogs();
  void WriteRebootSetting(const VornToolbox::StrictPath& vol1);
  void DisableDependencyInMerged(MsiDatabase& database, const char* dependency);
  void DisableFeatureInMerged(MsiDatabase& database, const char* feature);
  std::string FormatVolumeLabel(uint32_t volume) const;
  void CheckVolume(const char* function, uint32_t volume) const;
  void OpenSteps(const char* distributionGUID, const char* distributionVersion);
  void EraseTempFolder();
  // The size of volume 1 when it is the build directory itself.
  uint64_t MeasureBuildDirectoryVolume() const;

  std::vector<DistCopyItem> copyList_;
  std::string volumeLabelTemplate_ = "Volume[Volume]";
  std::string diskLabelTemplate_ = "[Volume]";
  bool mediaSpanning_ = false;
  uint64_t mediaSize_ = 0;
  std::vector<uint64_t> volumeCosts_;
  VornToolbox::StrictPath iniPath_{VornToolbox::StrictPath::KindFile};
  VornToolbox::StrictPath customResourceDllName_{VornToolbox::StrictPath::KindFileName};
  VornToolbox::StrictPath standardResourceDllName_{VornToolbox::StrictPath::KindFileName};
  std::map<uint32_t, std::string> strings_;
};

// A private-profile entry; a failed write is a Windows error of
// "WritePrivateProfileString".
void WriteIniValue(const char* section, const char* key, const char* value, const char* file);
// Whether a text (null: none) holds a CR or LF, which would start another
// ini line.
bool HasLineBreak(const char* text);

// The text of a WB* call's failure: -21 "<function> returned error code %d".
void CheckBuilderResult(const char* function, int result);

}  // namespace KVX
