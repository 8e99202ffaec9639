#include "engine/BuildDistribution.h"

#include <cstdio>
#include <cstring>

#include "deffile/VolumeLabel.h"
#include "engine/Common.h"
#include "engine/Instance.h"
#include "engine/VornBuilderApi.h"
#include "platform/Files.h"
#include "platform/Profile.h"
#include "platform/Registry.h"
#include "platform/WinError.h"
#include "resources/StringIds.h"
#include "toolbox/ErrorContext.h"
#include "toolbox/Errors.h"
#include "toolbox/Files.h"
#include "toolbox/Log.h"

namespace KVX {

namespace {

using VornToolbox::StrictPath;

const char* const EulaKey = "SOFTWARE\\Morvane\\Common\\Installer\\KVX\\EULAs";
const char* const TempFolder = "temp";
const char* const DevPartFolder = "dp";
// The name serves twice: for the shipped template that is looked up and for its working copy in
// the temp folder.
const char* const IniTemplateName = "template.ini";

// Indexed by dialog id minus 1, so the order is part of the interface: id 1 is UserInfo and id 9
// is End. SetDialogEnabled takes its upper limit from the size of this array.
const char* const dialogKeys[] = {"UserInfo",         "FeatureInfo1", "SingleDirectory",
                                  "InstallationType", "FeatureTree",  "License",
                                  "License2",         "ConfirmStart", "End"};

// The build directory's folder of that name, as a directory.
StrictPath BuildDirFolder(const char* name) {
  StrictPath folder(GetInstance().config.GetBuildDir().c_str(), StrictPath::KindDirectory);
  folder.Append(name, StrictPath::KindDirectory);
  return folder;
}

// A missing directory counts as holding nothing, so the caller need not test for it first. One hit
// is enough; the search is not run to its end.
bool HoldsFiles(const StrictPath& directory) {
  if (!VornToolbox::DirectoryExists(directory.GetText())) return false;
  VornToolbox::FileSearch search(directory.GetText(), "*.*");
  return search.Find(0);
}

void RemoveEntry(const VornToolbox::FileSearch& search) {
  if (search.findData.dwFileAttributes & Win::FILE_ATTRIBUTE_DIRECTORY) {
    VornToolbox::EraseDirectoryContents(search.foundPath.GetText(), true);
  } else {
    // DeleteFile refuses a read-only file, so the attributes are reset first.
    Win::SetFileAttributesA(search.foundPath.GetText(), Win::FILE_ATTRIBUTE_NORMAL);
    if (!Win::DeleteFileA(search.foundPath.GetText())) VornToolbox::ReportLastWindowsError("DeleteFile");
  }
}

}  // namespace

// The file should be given with its full path: for a bare name the Windows profile functions use
// the Windows directory instead.
void WriteIniValue(const char* section, const char* key, const char* value, const char* file) {
  if (!Win::WritePrivateProfileStringA(section, key, value, file))
    VornToolbox::ReportLastWindowsError("WritePrivateProfileString");
}

bool HasLineBreak(const char* text) { return text && std::strpbrk(text, "\r\n") != nullptr; }

void CheckBuilderResult(const char* function, int result) {
  if (result < 0) VornToolbox::ReportToolFailure(function, result);
}

BuildDistribution::BuildDistribution() = default;

// The installer mutex is given up with the builder at the latest.
BuildDistribution::~BuildDistribution() { ReleaseInstallerMutex(); }

// WBOpen stands outside the try block because a failed start leaves no distribution to end. Once
// it has succeeded, a failure in the later steps has to close the library here: the state bit is
// not set yet, so Close would return without doing anything.
void BuildDistribution::Open(const char* distributionGUID, const char* distributionVersion) {
  VORN_GUARD("Error in %s.", "KVX::BuildDistribution::Open");
  Instance& instance = GetInstance();
  if (!instance.CheckOrder(static_cast<int32_t>(NotAfter | BuildDistOpen), true))
    throw VornToolbox::VornOutput::PrivateException();
  VornToolbox::AddUserLogMessage(StringId::ProgressPreparingBuild);
  const VornBuilderApi& builder = GetVornBuilder();
  CheckBuilderResult("WBOpen", builder.WBOpen(1));
  try {
    OpenSteps(distributionGUID, distributionVersion);
  } catch (...) {
    // The library's distribution ends with the failed opening, so that the
    // next opening can start one.
    builder.WBClose();
    // The error of the failed step goes on to the caller; the result of WBClose is not checked, so
    // it cannot take that error's place.
    throw;
  }
  instance.SetState(BuildDistOpen);
}

void BuildDistribution::OpenSteps(const char* distributionGUID, const char* distributionVersion) {
  Instance& instance = GetInstance();
  const VornBuilderApi& builder = GetVornBuilder();
  const std::string& buildDir = instance.config.GetBuildDir();
  uint16_t language = instance.config.distributionLanguage;
  SetResourceDllNames(language);
  VornToolbox::CreateDirectoryRecurse(buildDir.c_str());
  CheckBuilderResult("WBSetDistOutputRoot", builder.WBSetDistOutputRoot(buildDir.c_str()));
  CheckBuilderResult("WBSetDistGUID", builder.WBSetDistGUID(distributionGUID));
  CheckBuilderResult("WBSetDistVersion", builder.WBSetDistVersion(distributionVersion));

  StrictPath temp = BuildDirFolder(TempFolder);
  VornToolbox::CreateOwnDirectory(temp.GetText());
  std::string source;
  instance.config.GetKVXSourceFilePath(IniTemplateName, source, false);
  StrictPath ini(temp, StrictPath::KindDirectory);
  ini.Append(IniTemplateName, StrictPath::KindFile);
  iniPath_.Assign(ini.GetText(), StrictPath::KindFile);
  VornToolbox::CopyFileIgnoreAttribs(source.c_str(), iniPath_.GetText(), false);
  AddLangSupportInIniFile(language);
  CheckBuilderResult("WBSetDistIniTemplatePath", builder.WBSetDistIniTemplatePath(iniPath_.GetText()));
}

// Returns quietly when no distribution is open, so a repeated call does no harm.
void BuildDistribution::Close() {
  Instance& instance = GetInstance();
  if (!instance.CheckOrder(BuildDistOpen, false)) return;
  // The state changes before the steps run. If one of them fails, the distribution still counts as
  // closed and a second Close does not repeat them.
  instance.SetState(static_cast<int32_t>(NotAfter | BuildDistOpen));
  bool failed = false;
  // Runs one step and stores its exception instead of letting it out, so that the following steps
  // still get their turn.
  auto step = [&failed](auto body) {
    try {
      body();
    } catch (...) {
      VornToolbox::DeferException();
      failed = true;
    }
  };
  // Failures are raised in the order of the steps; every step runs.
  step([] { CheckBuilderResult("WBClose", GetVornBuilder().WBClose()); });
  step([this] { EraseTempFolder(); });
  step([&instance] { instance.config.ClearLaunchConditions(); });
  step([this] { CloseCopyList(); });
  // Runs whether or not a step failed; otherwise this process would go on shutting out other
  // installers after a failed close.
  ReleaseInstallerMutex();
  // Raised only now, with the cleanup finished. The message that the build is done is therefore
  // logged after a clean run of the steps only.
  if (failed) VornToolbox::ThrowPendingError();
  VornToolbox::AddUserLogMessage(StringId::ProgressDoneBuilding);
}

// temp\ goes, except the developer part's folder while it still holds the
// developer part: the build moves it out, and a later opening builds with it.
void BuildDistribution::EraseTempFolder() {
  StrictPath temp = BuildDirFolder(TempFolder);
  StrictPath devPart(temp, StrictPath::KindDirectory);
  devPart.Append(DevPartFolder, StrictPath::KindDirectory);
  // Links there go as links: what they point at is not the build's.
  if (VornToolbox::RemoveLink(temp.GetText())) return;
  VornToolbox::RemoveLink(devPart.GetText());
  if (!HoldsFiles(devPart)) {
    if (VornToolbox::DirectoryExists(temp.GetText())) VornToolbox::EraseDirectoryContents(temp.GetText(), true);
    return;
  }
  VornToolbox::FileSearch search(temp.GetText(), "*.*");
  while (search.Find(0)) {
    if (search.foundPath == devPart) continue;
    RemoveEntry(search);
  }
}

// Null templates are taken as empty. Both are checked before either member is assigned, so a
// refused call leaves the previous pair in force.
void BuildDistribution::SetVolumeInfo(const char* volumeLabelTemplate, const char* diskLabelTemplate) {
  VORN_GUARD("Error in %s.", "KVX::BuildDistribution::SetVolumeInfo");
  std::string volume = volumeLabelTemplate ? volumeLabelTemplate : "";
  std::string disk = diskLabelTemplate ? diskLabelTemplate : "";
  // Labels become folder names, so each must be one valid name; the empty
  // template leaves volume 1 in the build directory itself.
  if (!IsValidVolumeLabelTemplate(volume))
    VornToolbox::ReportError(VornToolbox::ImproperCall, "Volume label template is not a valid folder name: %s",
                             volume.c_str());
  if (HasLineBreak(disk.c_str()))
    VornToolbox::ReportError(VornToolbox::ImproperCall, "Disk label template holds a line break: %s", disk.c_str());
  volumeLabelTemplate_ = volume;
  diskLabelTemplate_ = disk;
}

// The size is in bytes, the unit of the volume costs it is compared with, and has no effect on
// that comparison while spanning is off.
void BuildDistribution::SetMediaSpanning(bool enable, uint64_t mediaSize) {
  mediaSpanning_ = enable;
  mediaSize_ = mediaSize;
}

// Needs the working ini of an opened distribution. Dialog 5 with enabled 0 becomes FeatureTree=0
// in the Dialogs section; the number is written as given, not reduced to 0 or 1.
void BuildDistribution::SetDialogEnabled(int dialogId, int enabled) {
  VORN_GUARD(StringId::ErrorEditingFile, iniPath_.GetText());
  VORN_GUARD("Error in %s (dialogName = %d; enabled = %d)", "KVX::BuildDistribution::SetDialogEnabled", dialogId,
             enabled);
  if (iniPath_.IsEmpty()) VornToolbox::ReportError(VornToolbox::InternalError, "     m_iniPath empty");
  if (dialogId < 1 || dialogId > static_cast<int>(std::size(dialogKeys)))
    VornToolbox::ReportError(VornToolbox::ImproperCall, "     Value passed for dialogName is invalid");
  char value[16];
  std::snprintf(value, sizeof value, "%d", enabled);
  WriteIniValue("Dialogs", dialogKeys[dialogId - 1], value, iniPath_.GetText());
}

// The first text set for an id stays, since emplace leaves an existing entry alone. A null text is
// stored as an empty one.
void BuildDistribution::SetString(uint32_t id, const char* text) { strings_.emplace(id, text ? text : ""); }

// The number is padded to four digits: language 7 gives zqres0007.dll and customResource0007.dll.
// Language 9 has no standard resource DLL, so that name is cleared, which also drops one left from
// an earlier language; its custom name is still made.
void BuildDistribution::SetResourceDllNames(uint16_t languageId) {
  VORN_GUARD("Error in %s (lang = %d)", "KVX::BuildDistribution::SetResourceDllNames", static_cast<int>(languageId));
  char name[64];
  if (languageId == 9) {
    standardResourceDllName_.Clear();
  } else {
    std::snprintf(name, sizeof name, "%s%04d%s", "zqres", static_cast<int>(languageId), ".dll");
    standardResourceDllName_.Assign(name, StrictPath::KindFileName);
  }
  std::snprintf(name, sizeof name, "%s%04d%s", "customResource", static_cast<int>(languageId), ".dll");
  customResourceDllName_.Assign(name, StrictPath::KindFileName);
}

// The keys come from the argument but the file names from the members, so SetResourceDllNames must
// have run for the same language. For 1031 the entries are Languages=1031, ForceLanguage=1031, and
// StandardRes1031 and CustomRes1031, each naming a DLL under supportfiles.
void BuildDistribution::AddLangSupportInIniFile(uint16_t languageId) {
  VORN_GUARD(StringId::ErrorEditingFile, iniPath_.GetText());
  VORN_GUARD("Error in %s (lang = %d)", "KVX::BuildDistribution::AddLangSupportInIniFile",
             static_cast<int>(languageId));
  const char* file = iniPath_.GetText();
  char language[16], key[32];
  std::snprintf(language, sizeof language, "%d", static_cast<int>(languageId));
  WriteIniValue("Localization", "Languages", language, file);
  WriteIniValue("Localization", "ForceLanguage", language, file);
  // Must match the test in SetResourceDllNames: for language 9 the standard name is empty, and the
  // entry would name a folder without a file.
  if (languageId != 9) {
    std::snprintf(key, sizeof key, "StandardRes%04d", static_cast<int>(languageId));
    std::string value = std::string("supportfiles\\") + standardResourceDllName_.GetText();
    WriteIniValue("Localization", key, value.c_str(), file);
  }
  std::snprintf(key, sizeof key, "CustomRes%04d", static_cast<int>(languageId));
  std::string value = std::string("supportfiles\\") + customResourceDllName_.GetText();
  WriteIniValue("Localization", key, value.c_str(), file);
}

// The output root is set in either case; the input root only when the registry value is a
// non-empty string. A missing key, another value type or a path too long for the buffer gives
// false.
bool BuildDistribution::SetupEulaDirInfo() {
  const VornBuilderApi& builder = GetVornBuilder();
  builder.WBSetEULAOutputRoot("license");
  Win::HKEY key = nullptr;
  if (Win::RegOpenKeyExA(Win::HKEY_LOCAL_MACHINE, EulaKey, 0, Win::KEY_READ, &key) != Win::ERROR_SUCCESS) return false;
  // The initialiser zeroes the whole buffer, so a value stored in the registry without its
  // terminator still ends properly.
  char path[260] = "";
  Win::DWORD size = sizeof path, type = 0;
  Win::LSTATUS status = Win::RegQueryValueExA(key, "Path", nullptr, &type, reinterpret_cast<Win::BYTE*>(path), &size);
  // Closed before the result is examined, so the returns below need no cleanup of their own.
  Win::RegCloseKey(key);
  if (status != Win::ERROR_SUCCESS || type != Win::REG_SZ) return false;
  // Covers a value that fills all 260 bytes and brings no terminator.
  path[sizeof path - 1] = 0;
  if (!*path) return false;
  builder.WBSetEULAInputRoot(path);
  return true;
}

std::string BuildDistribution::FormatVolumeLabel(uint32_t volume) const {
  // The qualification is needed: inside the class the member of the same name hides the free
  // function.
  return KVX::FormatVolumeLabel(volumeLabelTemplate_, volume);
}

// Guards the "volume - 1" indexing of the cost vector. Until SetVolumeCount has been called the
// vector is empty and every number is refused; with three volumes, 1 to 3 pass.
void BuildDistribution::CheckVolume(const char* function, uint32_t volume) const {
  if (volume < 1 || volume > volumeCosts_.size())
    VornToolbox::ReportError(VornToolbox::ImproperCall,
                             "Error in %s - Volume index invalid. Index: %d; Volume Count: %d", function,
                             static_cast<int>(volume), GetVolumeCount());
}

void BuildDistribution::GetVolumeLabel(uint32_t volume, std::string& label) const {
  CheckVolume("KVX::BuildDistribution::GetVolumeLabel", volume);
  label = FormatVolumeLabel(volume);
}

void BuildDistribution::GetDistRootForVolume(uint32_t volume, StrictPath& out) const {
  std::string label;
  GetVolumeLabel(volume, label);
  out.Assign(GetInstance().config.GetBuildDir().c_str(), StrictPath::KindDirectory);
  // An empty label means that the volume has no folder of its own and its root is the build
  // directory.
  if (!label.empty()) out.Append(label.c_str(), StrictPath::KindDirectory);
}

uint64_t BuildDistribution::GetVolumeFinalCost(uint32_t volume) const {
  CheckVolume("KVX::BuildDistribution::GetVolumeFinalCost", volume);
  return volumeCosts_[volume - 1];
}

// Needs the volume folders in their final state, as the sizes are read from disk. Exceeding the
// media size is only logged and does not stop the build; a volume of exactly that size gives no
// warning.
void BuildDistribution::ComputeVolumeFinalCosts() {
  for (uint32_t n = 1; n <= volumeCosts_.size(); ++n) {
    StrictPath root;
    GetDistRootForVolume(n, root);
    std::string label;
    GetVolumeLabel(n, label);
    uint64_t& cost = volumeCosts_[n - 1];
    // An unlabelled volume shares the build directory with temp and the other volumes, so a plain
    // folder size would count those too.
    cost = label.empty() ? MeasureBuildDirectoryVolume() : VornToolbox::GetDirectorySize(root.GetText(), ~0ull);
    if (mediaSpanning_ && cost > mediaSize_) {
      VornToolbox::AddUserLogText(" ");
      VornToolbox::AddUserLogMessage(StringId::WarningBanner);
      VornToolbox::AddUserLogMessage(StringId::VolumeExceedsMediaSize, label.c_str(),
                                     VornToolbox::ConvertFileSizeBytesToMB(cost),
                                     VornToolbox::ConvertFileSizeBytesToMB(mediaSize_));
      VornToolbox::AddUserLogText(" ");
    }
  }
}

// Everything in the build directory except temp\ and the other volumes'
// folders.
uint64_t BuildDistribution::MeasureBuildDirectoryVolume() const {
  const std::string& buildDir = GetInstance().config.GetBuildDir();
  VornToolbox::GetDirectorySize(buildDir.c_str(), 0);  // checks that it is a directory
  std::vector<StrictPath> skipped{BuildDirFolder(TempFolder)};
  // Starts at 2 because volume 1 is the one being measured. With three volumes the list holds temp
  // and the folders of volumes 2 and 3.
  for (uint32_t n = 2; n <= volumeCosts_.size(); ++n) {
    skipped.emplace_back(StrictPath::KindDirectory);
    GetDistRootForVolume(n, skipped.back());
  }
  uint64_t sum = 0;
  VornToolbox::FileSearch search(buildDir.c_str(), "*.*");
  while (search.Find(0)) {
    bool directory = (search.findData.dwFileAttributes & Win::FILE_ATTRIBUTE_DIRECTORY) != 0;
    bool skip = false;
    // Only directories are compared, so a file is counted whatever its name.
    for (auto& s : skipped) skip = skip || (directory && search.foundPath == s);
    if (skip) continue;
    // A 1000-byte file, a folder of 200 bytes and a volume 2 folder of 5000 bytes give 1200.
    sum += directory ? VornToolbox::GetDirectorySizeRecursive(search.foundPath.GetText(), ~0ull)
                     : VornToolbox::GetFileSize(search.foundPath.GetText(), ~0ull);
  }
  return sum;
}

}  // namespace KVX
