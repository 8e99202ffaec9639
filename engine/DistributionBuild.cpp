// The distribution build: the setup program and the working template of
// volume 1, the hand-over of every product and the developer part to the
// builder library, its build, and what volume 1 gets afterwards (support
// files, the caller's strings, the reboot setting, the merged-database edits
// and the measured volume costs).
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/BuildDeveloperPart.h"
#include "engine/BuildDistribution.h"
#include "engine/Instance.h"
#include "engine/VornBuilderApi.h"
#include "platform/Files.h"
#include "resources/StringIds.h"
#include "toolbox/ErrorContext.h"
#include "toolbox/Errors.h"
#include "toolbox/Files.h"
#include "toolbox/Log.h"
#include "toolbox/Strings.h"

namespace KVX {

namespace {

using VornToolbox::StrictPath;

const char* const SetupProgramSource = "vrsetup.bin";
const char* const SetupProgramName = "setup.exe";
const char* const SupportFolder = "supportfiles";
const char* const MergedName = "merged.bin";
// What makes a volume folder a source distribution, and its name while the
// build is not done.
const char* const VolumeMarkName = "zqdist.id";
const char* const PendingVolumeMarkName = "zqdist.id.kvxtmp";
const char* const DevPartRelativeDir = "bin\\dp\\";
// Given by the caller as a dialog's info text, this word stands for the developer part's install
// directory. WriteDirectoryDialogs compares it exactly, case included, and writes the property
// name in its place.
const char* const DevPartInstallDirWord = "DevPartInstallDir";
// Joined straight onto the readme's file name, hence the leading semicolon: "notes.rtf" is written
// as "notes.rtf;7,43,377,205;RTF".
const char* const ReadmePosition = ";7,43,377,205;RTF";
// The helpers volume 1's support folder holds, in the order they are copied.
const char* const supportPrograms[] = {"zqPie.exe", "ZQSysInf.dll", "instmsiw.exe"};
// Dialogs are indexed 0 to 5 here and numbered from 1 in the ini, so their keys run from Dir1 to
// Dir6.
constexpr int DirectoryDialogs = 6;
// The custom resource id of directory dialog i's label: i + this.
constexpr uint32_t FirstLabelStringId = 8;
constexpr Win::DWORD MoveReplacingAcrossVolumes = Win::MOVEFILE_REPLACE_EXISTING | Win::MOVEFILE_COPY_ALLOWED;

// -30 for a text that would end its ini line early and start another.
void RefuseLineBreak(const std::string& text, const char* what) {
  // CheckBuildInputs calls this for each text that later goes into an ini value unchanged, so a
  // refusal comes before the first file is written.
  if (HasLineBreak(text.c_str()))
    VornToolbox::ReportError(VornToolbox::ImproperCall, "     The %s holds a line break: %s", what, text.c_str());
}

// ExtractFileName works on the character buffer itself, so the path is copied into a vector with a
// terminating zero first. The returned string ends at the first zero in that buffer.
std::string ReadmeFileName(const std::string& readme) {
  std::vector<char> name(readme.begin(), readme.end());
  name.push_back(0);
  VornToolbox::ExtractFileName(name.data());
  return name.data();
}

// Prepares a directory path for MoveFileExA, which gets both names without the closing backslash:
// "D:\out\bin\dp\" becomes "D:\out\bin\dp". One backslash is removed at most, and a text that is
// nothing but a backslash stays, because of the size test.
std::string WithoutTrailingBackslash(const char* directory) {
  std::string text = directory;
  if (text.size() > 1 && text.back() == '\\') text.pop_back();
  return text;
}

// What the developer part hands the builder: its definition in dp.
void SetDeveloperPartInfo(const BuildDeveloperPart& part, const StrictPath& dp) {
  // The arguments follow the same order as in SetProductInfos: manifest, flavor, source directory,
  // destination directory, volume. The definition path points into dp, so the move into dp has to
  // be done before this call.
  StrictPath definition = dp + StrictPath(part.definitionFileName.GetText(), StrictPath::KindFileName);
  CheckBuilderResult("WBSetProductInfo", GetVornBuilder().WBSetProductInfo(definition.GetText(), part.flavorId.c_str(),
                                                                           dp.GetText(), DevPartRelativeDir, 1));
}

}  // namespace

void BuildDistribution::Build() {
  VORN_GUARD("Error in %s.", "KVX::BuildDistribution::Build");
  CheckBuildInputs();
  // The volumes read as a distribution only from the end of a whole build
  // on: their marks go first, come back last, and go again on a failure.
  RemoveVolumeMarks();
  try {
    BuildVolumes();
    VornToolbox::CheckAbort();
    PlaceVolumeMarks();
  } catch (...) {
    try {
      RemoveVolumeMarks();
    } catch (...) {
      // The build's own failure is the one reported.
    }
    throw;
  }
}

void BuildDistribution::BuildVolumes() {
  Instance& instance = GetInstance();
  const VornBuilderApi& builder = GetVornBuilder();
  VornToolbox::AddUserLogMessage(StringId::ProgressBuilding);
  VornToolbox::AddUserLogMessage(StringId::ProgressCopyingSetupFiles);
  StrictPath vol1;
  GetDistRootForVolume(1, vol1);
  CopySetupProgram(vol1);
  CopyReadme(vol1);

  VornToolbox::AddUserLogMessage(StringId::ProgressSettingMergedInfo);
  int language = instance.config.distributionLanguage;
  CheckBuilderResult("WBSetMergedOutputPath", builder.WBSetMergedOutputPath(SupportFolder));
  CheckBuilderResult("WBSetMergedName", builder.WBSetMergedName(MergedName));
  CheckBuilderResult("WBSetMergedLanguage", builder.WBSetMergedLanguage(language));
  CheckBuilderResult("WBSetMergedDefaultLanguage", builder.WBSetMergedDefaultLanguage(language));
  CheckBuilderResult("WBSetVolumeMarkName", builder.WBSetVolumeMarkName(PendingVolumeMarkName));

  VornToolbox::AddUserLogMessage(StringId::ProgressSettingProductInfo);
  SetProductInfos();
  if (instance.buildDevPart.msiNamed) {
    VornToolbox::AddUserLogMessage(StringId::ProgressSettingDeveloperPartInfo);
    StrictPath dp(vol1, StrictPath::KindDirectory);
    dp.Append(DevPartRelativeDir, StrictPath::KindDirectory);
    MoveDeveloperPart(dp);
    SetDeveloperPartInfo(instance.buildDevPart, dp);
  }
  if (!volumeLabelTemplate_.empty())
    CheckBuilderResult("WBSetVolumeLabelDefault", builder.WBSetVolumeLabelDefault(volumeLabelTemplate_.c_str()));
  if (!diskLabelTemplate_.empty())
    CheckBuilderResult("WBSetDiskLabelDefault", builder.WBSetDiskLabelDefault(diskLabelTemplate_.c_str()));
  if (!SetupEulaDirInfo())
    VornToolbox::AddMessageToDebugLog("SetupEulaDirInfo: Could not read and/or find EULA reg keys in this location: %s",
                                      "SOFTWARE\\Morvane\\Common\\Installer\\KVX\\EULAs");
  WriteDirectoryDialogs();

  VornToolbox::AddUserLogMessage(StringId::ProgressStartingFinalBuild);
  if (int result = builder.WBBuild(); result < 0) {
    // The library leaves its reason in the shared output object; a failure
    // without one is still a failure.
    VornToolbox::ThrowPendingError();
    VornToolbox::ThrowIfError();
    CheckBuilderResult("WBBuild", result);
  }
  VornToolbox::CheckAbort();
  CopyAdditionalSetupFiles(vol1);
  WriteRebootSetting(vol1);
  AddLaunchConditionsToMerged();
  DisableItemsInMerged();
  ComputeVolumeFinalCosts();
}

// The mark of a volume under its final or its pending name.
StrictPath BuildDistribution::VolumeMark(int volume, const char* name) const {
  StrictPath mark(StrictPath::KindDirectory);
  GetDistRootForVolume(static_cast<uint32_t>(volume), mark);
  mark.Append(name, StrictPath::KindFileName);
  return mark;
}

void BuildDistribution::RemoveVolumeMarks() const {
  for (int n = 1; n <= GetVolumeCount(); ++n)
    for (const char* name : {VolumeMarkName, PendingVolumeMarkName}) {
      StrictPath mark = VolumeMark(n, name);
      if (VornToolbox::FileExists(mark.GetText()) && !Win::DeleteFileA(mark.GetText()))
        VornToolbox::ReportLastWindowsError("DeleteFile");
    }
}

// The builder wrote each volume's mark under the pending name.
void BuildDistribution::PlaceVolumeMarks() const {
  for (int n = 1; n <= GetVolumeCount(); ++n) {
    StrictPath pending = VolumeMark(n, PendingVolumeMarkName);
    StrictPath mark = VolumeMark(n, VolumeMarkName);
    if (!VornToolbox::FileExists(pending.GetText())) continue;
    if (!Win::MoveFileExA(pending.GetText(), mark.GetText(), Win::MOVEFILE_REPLACE_EXISTING))
      VornToolbox::ReportLastWindowsError("MoveFileEx");
  }
}

// Everything the steps take from the caller, checked before anything is
// written.
void BuildDistribution::CheckBuildInputs() const {
  Instance& instance = GetInstance();
  const DistributionBuildList& list = instance.distributionBuildList;
  // Whether the layout has run is judged by its results: at least one volume, and a destination
  // directory for every entry. The loop stops at the first entry without one. With an empty list
  // the volume count decides alone.
  bool laidOut = GetVolumeCount() > 0;
  for (int i = 0; i < list.GetCount() && laidOut; ++i) laidOut = !list.GetAt(i).destinationDirectory.IsEmpty();
  if (!laidOut)
    VornToolbox::ReportError(VornToolbox::IncorrectCallOrder, "Function cannot be called before %s",
                             GetStateFunctionName(DistCopyListOpen));
  const std::string readme = instance.config.GetReadme();
  // The file name alone is checked, because CopyReadme writes the name without its directory into
  // the ini.
  if (!readme.empty()) RefuseLineBreak(ReadmeFileName(readme), "readme file name");
  // The info texts are checked because they can reach the ini as they are. The labels are left
  // out: WriteDirectoryDialogs writes their numeric resource id there, not their text.
  for (int i = 0; i < DirectoryDialogs; ++i) RefuseLineBreak(instance.config.GetDirectoryDlgInfo(i), "dialog text");
  const BuildDeveloperPart& part = instance.buildDevPart;
  StrictPath buildDir(instance.config.GetBuildDir().c_str(), StrictPath::KindDirectory);
  // Moving it would move the build directory into one of its own folders.
  if (part.msiNamed && part.buildDir == buildDir)
    VornToolbox::ReportError(VornToolbox::ImproperCall,
                             "     The developer part was built in build mode %d into the build directory itself; "
                             "a distribution takes one built in build mode 1",
                             instance.config.buildMode);
}

// Puts vrsetup.bin on volume 1 under the name setup.exe and gives the builder the path of that
// copy, not of the source. The directory is created first, as this is the first file written to
// the volume.
void BuildDistribution::CopySetupProgram(const StrictPath& vol1) {
  std::string source;
  GetInstance().config.GetKVXSourceFilePath(SetupProgramSource, source, false);
  VornToolbox::CreateDirectoryRecurse(vol1.GetText());
  StrictPath setup = vol1 + StrictPath(SetupProgramName, StrictPath::KindFileName);
  VornToolbox::CopyFileIgnoreAttribs(source.c_str(), setup.GetText(), false);
  CheckBuilderResult("WBSetDistExeSourcePath", GetVornBuilder().WBSetDistExeSourcePath(setup.GetText()));
}

void BuildDistribution::CopyReadme(const StrictPath& vol1) {
  const std::string readme = GetInstance().config.GetReadme();
  if (readme.empty()) return;
  std::string name = ReadmeFileName(readme);
  StrictPath target = vol1 + StrictPath(name.c_str(), StrictPath::KindFileName);
  VornToolbox::CopyFileIgnoreAttribs(readme.c_str(), target.GetText(), false);
  // The guard starts after the copy, so a failed copy is not reported as an error in editing the
  // ini file.
  VORN_GUARD(StringId::ErrorEditingFile, iniPath_.GetText());
  WriteIniValue("EndDialog", "Readme", (name + ReadmePosition).c_str(), iniPath_.GetText());
}

// Hands each entry to the builder, then its feature states and properties. The manifest path
// identifies the product in all three calls, so WBSetProductInfo comes first and the same text is
// passed each time.
void BuildDistribution::SetProductInfos() {
  const VornBuilderApi& builder = GetVornBuilder();
  const DistributionBuildList& list = GetInstance().distributionBuildList;
  for (int i = 0; i < list.GetCount(); ++i) {
    const ProductBuild& build = list.GetAt(i);
    const char* manifest = build.GetProduct()->manifestPath.GetText();
    CheckBuilderResult("WBSetProductInfo",
                       builder.WBSetProductInfo(manifest, build.GetFlavorId().c_str(), build.sourceDirectory.GetText(),
                                                build.destinationDirectory.GetText(), static_cast<int>(build.volume)));
    // GetFeatureState and GetProperty both fill this string, so it holds the current pair's name
    // and is overwritten on each pass.
    std::string name;
    for (int f = 0; f < build.GetFeatureStateCount(); ++f) {
      int state = build.GetFeatureState(f, name);
      CheckBuilderResult("WBSetFeatureState", builder.WBSetFeatureState(manifest, name.c_str(), state));
    }
    std::string value;
    for (int p = 0; p < build.GetPropertyCount(); ++p) {
      build.GetProperty(p, name, value);
      CheckBuilderResult("WBSetPropertyValue", builder.WBSetPropertyValue(manifest, name.c_str(), value.c_str()));
    }
  }
}

// A build folder that is gone, with its definition already in dp, was moved
// by an earlier build of this distribution: dp stays as it is. Otherwise dp
// is replaced by the build folder, and is deleted only when one is there.
void BuildDistribution::MoveDeveloperPart(const StrictPath& dp) {
  const BuildDeveloperPart& part = GetInstance().buildDevPart;
  StrictPath definition = dp + StrictPath(part.definitionFileName.GetText(), StrictPath::KindFileName);
  bool source = VornToolbox::DirectoryExists(part.buildDir.GetText());
  if (!source && VornToolbox::FileExists(definition.GetText())) return;
  std::string from = WithoutTrailingBackslash(part.buildDir.GetText());
  std::string to = WithoutTrailingBackslash(dp.GetText());
  VORN_GUARD(StringId::ErrorMovingFile, from.c_str(), to.c_str());
  VORN_GUARD("Could not move the developer part");
  // Moving a link would make bin\dp point out of the distribution.
  if (source && VornToolbox::IsLink(from.c_str()))
    VornToolbox::ReportError(VornToolbox::ImproperCall, "     The developer part's folder is a link: %s", from.c_str());
  if (source) VornToolbox::RemoveLink(to.c_str());
  if (source && VornToolbox::DirectoryExists(dp.GetText())) {
    VornToolbox::EraseDirectoryContents(dp.GetText(), true);
  } else if (source) {
    StrictPath parent(dp);
    parent.GetParentDirectory();
    VornToolbox::CreateDirectoryRecurse(parent.GetText());
  }
  if (!Win::MoveFileExA(from.c_str(), to.c_str(), MoveReplacingAcrossVolumes))
    VornToolbox::ReportLastWindowsError("MoveFileEx");
}

// Info and label are independent, so a dialog can have either one, both or none. For i = 2 the
// info goes under "Dir3"; the label goes under "Dir3EditLabel" as the number 8 + 2 = 10, and its
// text is passed to SetString under id 10.
void BuildDistribution::WriteDirectoryDialogs() {
  Instance& instance = GetInstance();
  const Config& config = instance.config;
  VORN_GUARD(StringId::ErrorEditingFile, iniPath_.GetText());
  for (int i = 0; i < DirectoryDialogs; ++i) {
    char key[32];
    std::string info = config.GetDirectoryDlgInfo(i);
    if (!info.empty()) {
      // The longest key built in this buffer is "Dir6EditLabel", 13 characters and the terminating
      // zero, well within the 32.
      std::snprintf(key, sizeof key, "%s%d", "Dir", i + 1);
      std::string value = info;
      if (info == DevPartInstallDirWord) value = instance.buildDevPart.installDirProperty + "." + DevPartUniquifierKey;
      WriteIniValue("SingleDirectoryDialog", key, value.c_str(), iniPath_.GetText());
    }
    std::string label = config.GetDirectoryDlgString(i);
    if (!label.empty()) {
      uint32_t id = FirstLabelStringId + static_cast<uint32_t>(i);
      std::snprintf(key, sizeof key, "%s%d%s", "Dir", i + 1, "EditLabel");
      WriteIniValue("SingleDirectoryDialog", key, std::to_string(id).c_str(), iniPath_.GetText());
      SetString(id, label.c_str());
    }
  }
}

// Runs after WBBuild and does not create the support folder: a missing one is reported as an
// error. The strings go in last, because they are written into the copied custom resource DLL and
// not into its source.
void BuildDistribution::CopyAdditionalSetupFiles(const StrictPath& vol1) {
  VORN_GUARD("Error in %s.", "KVX::BuildDistribution::CopyAdditionalSetupFiles");
  VornToolbox::AddUserLogMessage(StringId::ProgressCopyingAdditionalSetupFiles);
  StrictPath support(vol1, StrictPath::KindDirectory);
  support.Append(SupportFolder, StrictPath::KindDirectory);
  if (!VornToolbox::DirectoryExists(support.GetText()))
    VornToolbox::ReportError(VornToolbox::DataNotFound, "Directory does not exist: %s", support.GetText());
  for (const char* name : supportPrograms) CopySupportFile(vol1, name);
  // The standard resource DLL is optional and skipped when no name is set. The custom one is
  // copied in every case, since the strings below need it.
  if (!standardResourceDllName_.IsEmpty()) CopySupportFile(vol1, standardResourceDllName_.GetText());
  CopySupportFile(vol1, customResourceDllName_.GetText());
  StrictPath custom = support + customResourceDllName_;
  uint16_t language = GetInstance().config.distributionLanguage;
  for (const auto& [id, text] : strings_)
    VornToolbox::UpdateResourceString(custom.GetText(), id, text.c_str(), language);
}

// The file keeps its name: GetKVXSourceFilePath finds the source by it, and the copy in the
// support folder is called the same.
void BuildDistribution::CopySupportFile(const StrictPath& vol1, const char* name) {
  VORN_GUARD("Error in %s.", "KVX::BuildDistribution::CopySupportFile");
  std::string source;
  GetInstance().config.GetKVXSourceFilePath(name, source, false);
  StrictPath target(vol1, StrictPath::KindDirectory);
  target.Append(SupportFolder, StrictPath::KindDirectory);
  target.Append(name, StrictPath::KindFileName);
  VornToolbox::CopyFileIgnoreAttribs(source.c_str(), target.GetText(), false);
}

void BuildDistribution::WriteRebootSetting(const StrictPath& vol1) {
  int setting = GetInstance().config.rebootSetting;
  // Setting 1 is written as "Suppress" and 0 as "Normal". With another value nothing is written,
  // so setup.ini keeps what it has.
  if (setting != 0 && setting != 1) return;
  StrictPath ini = vol1 + StrictPath("setup.ini", StrictPath::KindFileName);
  VORN_GUARD(StringId::ErrorEditingFile, ini.GetText());
  WriteIniValue("Settings", "Reboot", setting == 1 ? "Suppress" : "Normal", ini.GetText());
}

}  // namespace KVX
