// The developer part: the installer database of the caller's own
// application, built through the MSI distribution kit from the template of
// the distribution language, with its lifecycle (open, naming, close), its
// settings and entries, and its description as a product.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "deffile/ProductInfo.h"
#include "msidb/MsiObjects.h"
#include "platform/Msi.h"
#include "toolbox/StrictPath.h"

namespace KVX {

// The kit's progress function: shows the kit's text as progress and asks the
// kit to stop (-1) when an abort has been requested.
extern "C" int DistKitProgressCallback(uint32_t value, uint32_t range, const char* text);

// The relocation flags. Their kit results are only logged.
class BuildDevPartJEX {
 public:
  int JEXRTEInstallRelocate(bool relocate);
  int BENCHSUPInstallRelocate(bool relocate);
  int JEXYWRTInstallRelocate(bool relocate);
  int TOLAInstallRelocate(bool relocate);
};

class BuildDeveloperPart {
 public:
  BuildDeveloperPart();

  // Lifecycle.
  void Open();
  void SetFileNames(const char* msiFileName, const char* cabFileName);
  void Close();
  void CopyFilesToBuildDir();
  void NoteCabinets();
  void Uniquify();
  void WriteSetupIni();
  // Bytes of the database and its cabinet; 0 before the files are named.
  // A file not in the build folder is measured in movedDir when given.
  uint64_t GetMediaCost(const char* movedDir = nullptr);
  uint32_t GetMsiHandle();
  int GetMSIError();
  void CommitChanges();

  // Settings and entries, each one kit call unless said otherwise.
  void SetDefaultInstallDir(const char* parentFolder, const char* relativePath);
  void SetUpgradeInfo(const char* upgradeCode, const char* version);
  void SetSummaryProperties(const char* title, const char* subject, const char* author, const char* keywords,
                            const char* comments, const char* lastSavedBy, const char* application);
  // Only dialog 5 (the feature selection) exists; others raise -30.
  void SetDialogEnabled(int dialog, bool enabled);
  void SetProperty(const char* name, const char* value);
  void SetZULImportOptions(int mode, int options, const char* tag);
  void SetZULConfigFiles(const char* files);
  void ScheduleReboot(bool schedule);
  void AddEntryToZqPathsRequested(const char* entry);
  void AddRegKey(int root, const char* component, const char* key, const char* name, const char* value, int type);
  void AddShortcut(const char* folder, const char* target, const char* arguments, const char* description,
                   const char* name, const char* workingDir, const char* icon, int show);
  // Product texts, add/remove-programs texts, all-users type and the main
  // feature's texts. A title with a line break raises -30 before any call.
  void SetOtherProperties(const char* manufacturer, const char* title, const char* contact, const char* helpLink,
                          const char* aboutLink, const char* comments, int allUsersType);
  // Restricts the operating systems of one family (a version range, either
  // bound may be empty); the message, when given, is the distribution
  // language's text. A family restricted already raises -30.
  void AddOSLaunchCondition(const char* osFamily, const char* versionMin, const char* versionMax, const char* message);
  // Adds a file; `key` receives the File key the kit chose.
  void AddFile(const char* source, const char* folder, const char* name, const char* component, const char* feature,
               const char* condition, int fileAttributes, int componentAttributes, std::string& key);

  // Programs run by the installation (runTimeType 2 after it, 3 on removal).
  void RunInstalledProgram(const char* componentKey, const char* commandLineArguments, const char* condition,
                           const char* conditionOverride, int runFlags, int runTimeType);
  void RunExistingProgram(const char* fileToRun, const char* commandLineArguments, const char* condition,
                          const char* conditionOverride, int runFlags, int runTimeType);
  // installedProgram: fileToRun holds a component key.
  void RunProgramImpl(bool installedProgram, const char* fileToRun, const char* commandLineArguments,
                      const char* condition, const char* conditionOverride, int runFlags, int runTimeType);
  void RegisterActiveXServer(const char* componentKey);

  // Merge modules: the kit's answers as text.
  void GenerateMergeModuleMap(const char* folder, bool recurse, bool replace, std::string& map);
  void GetMergeModuleSignature(const char* path, std::string& signature);
  void CheckMergeModuleDepends(const char* path, std::string& text);
  void ListDirectMergeModuleDepends(const char* path, std::string& text);
  // why: empty when merged, else the kit's reason; log: what was merged.
  void LoadMergeModule(const char* path, bool flag, std::string& why, std::string& log);

  VornToolbox::StrictPath buildDir;
  VornToolbox::StrictPath msiName;
  VornToolbox::StrictPath cabName;
  // Every cabinet of the closed part, the first being cabName.
  std::vector<VornToolbox::StrictPath> cabinets;
  VornToolbox::StrictPath definitionFileName;
  std::string flavorId;
  bool msiNamed = false;
  std::string title;
  // Made afresh by each Open.
  std::unique_ptr<ProductInfo> product;
  std::string installDirProperty;
  uint32_t programCounter = 0;
  BuildDevPartJEX jex;

 private:
  void StartAfresh();
  void CheckFileNames() const;
  void NameCorePart(const char* msiFileName);
  // Merges the shipped utilities module ZQVornUtils.msm into the part.
  void MergeUtilities();
  // The distribution's product dependencies, written in build mode 1 into
  // the kit's open database: a ZQPartDependency row per product of the build
  // list, a ZQDependency row per top-level feature and product.
  void AddProductDependencies(const MsiSmartPtr<MsiDatabase>& database);
  void AddPartDependencyRows(const char* upgradeCode, const char* versionMin, const char* featureSubset,
                             const std::vector<std::string>& features, MsiView& dependencies,
                             MsiView& partDependencies);
  void CloseKit();
  void WriteSetupIniValue(const char* file, const char* key, const char* value);
};

// The only file of a component: its File key and long file name. -33 when
// the component has no file or more than one.
void GetFileKeyFromComponentKey(Win::MSIHANDLE database, const char* componentKey, std::string& fileKey,
                                std::string& longFileName);
// Writes (or replaces) a ZQCustomExecute row.
void AddCustomExecuteRow(Win::MSIHANDLE database, const char* executable, const char* name, const char* program,
                         const char* arguments, const char* condition, int customExecuteType, int attributes);

// The utilities module, merged into every developer part; callers may not
// pass it.
extern const char* const UtilitiesModuleName;

// The developer-part key that the uniquifier appends to every identifier.
extern const char* const DevPartUniquifierKey;

}  // namespace KVX
