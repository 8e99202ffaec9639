// The MSI kit's one database: its lifecycle (init, open, commit, close) and
// what the settings and entries write into it. Every operation throws
// Kits::KitFailure or an installer error; the exports turn them into codes.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "kits/common/Names.h"
#include "kits/common/Rows.h"
#include "kits/distkit/RoVavOvovOdi.h"
#include "msidb/MsiObjects.h"

namespace DistKit {

class ModuleMerge;

// dir\name, one backslash between.
std::string JoinPath(const std::string& dir, const std::string& name);

// The most file data of one cabinet; 0 restores the format's limit.
void SetCabinetLimit(uint64_t bytes);
// The name of cabinet `number` (from 1) of a part whose first is `first`.
std::string CabinetName(const std::string& first, size_t number);

class Kit {
 public:
  static Kit& Get();

  // Lifecycle (DistKit.cpp).
  void InitLibrary(int inDistribution);
  void SetPathToMergeModDll(const char* path);
  void Open(const char* dir, const char* msiFileName, const char* cabFileName);
  void CommitChanges();
  // Returns ZMDK_CLOSE_STOPPED when the callback stopped it.
  int Close(ZmdkProgressCallback callback);
  bool IsOpen() const { return phase_ == Phase::Open; }
  // The cabinets of the last close that succeeded: NUL-ended names, then "".
  const char* CabinetNames() const { return cabinetNames_.c_str(); }
  uint32_t* HandleSlot() { return &handle_; }
  // Writes the rows the kit keeps into the database, so that queries through
  // the handle see them (the kit's own queries answer from its indexes).
  void WriteKeptRows();
  uint32_t lastError = 0;

  // Settings (KitSettings.cpp).
  void SetDefaultInstallDir(const char* parentFolder, const char* relativePath);
  void SetUpgradeInfo(const char* upgradeCode, const char* version);
  void SetSummaryProperties(const char* const texts[7]);
  void SetAllowUsersSelectFeatures(int allow);
  void SetProperty(const char* name, const char* value);
  void SetZULImportOptions(int mode, int flags, const char* tag);
  void SetZULImportFiles(const char* path);
  void ScheduleReboot(int schedule);
  void AddEntryToZqPathsRequested(const char* path);
  void SetInformationalProperties(const char* manufacturer, const char* productName);
  void SetArpProperties(const char* contact, const char* helpLink, const char* aboutLink, const char* comments);
  void SetAllUsersType(int type);
  void SetMainFeatureInfo(const char* title, const char* description);
  void SetFlagProperty(const char* name, int on);

  // Entries (KitEntries.cpp). AddFile returns ZMDK_ADDFILE_STOPPED when the
  // callback stopped it.
  struct FileRequest {
    const char* source;
    const char* folder;
    const char* name;
    const char* component;
    const char* feature;
    const char* condition;
    int fileAttributes;
    int componentAttributes;
  };
  int AddFile(const FileRequest& request, ZmdkProgressCallback callback, char* key, int size);
  void AddRegKey(int root, const char* component, const char* key, const char* name, const char* value, int type);
  void AddShortcut(const char* folder, const char* target, const char* arguments, const char* description,
                   const char* name, const char* workingDir, const char* icon, int show);

  // Programs (KitPrograms.cpp).
  void RunInstalledProgram(const char* component, const char* arguments, const char* condition, int runFlags,
                           int runTimeType);
  void RunExistingProgram(const char* file, const char* arguments, const char* condition, int runFlags,
                          int runTimeType);

  // Merge modules (KitModules.cpp). The texts stay the kit's until its next
  // module call.
  int ModuleLanguage(const char* path);
  void ModuleSignature(const char* path, char* signature);
  const char* ListDirectDepends(const char* path);
  const char* CheckDepends(const char* path);
  void GenerateMergeModuleMap(const char* folder, int recurse, int replace, char* mapPath, int size);
  // Returns ZMDK_LOADMM_STOPPED when the callback stopped it.
  int LoadMergeModule(const char* path, int language, int flag, ZmdkProgressCallback callback);
  const char* ModuleText() const { return moduleText_.c_str(); }
  const char* ModuleLog() const { return moduleLog_.c_str(); }

 private:
  struct Module {
    std::string path;
    MsiSmartPtr<MsiDatabase> db;
    std::string id;
    int language = 0;
    std::string version;
  };
  struct Dependency {
    std::string id;
    int language;
    std::string version;
  };
  Module OpenModule(const char* path);
  std::vector<Dependency> Depends(const Module& module);
  const char* DependsText(const std::vector<Dependency>& depends);
  void CollectModules(const std::string& folder, bool recurse, std::string& lines);
  // The folder of the files extracted from modules, made on first use.
  const std::string& Scratch();
  void RemoveScratch();
  void AdoptMerge(ModuleMerge& merge);
  const std::string& Folder() const { return folder_; }

  enum class Phase { Fresh, Initialized, Open };
  struct AddedFile {
    std::string key;
    std::string source;  // Windows form
    std::string component;
  };

  void RequireOpen() const;
  MsiDatabase& Db() { return *database_.Get(); }
  void CheckTemplate();
  void LoadDirectories();
  void NoteDirectory(const std::string& key, const std::string& parent, const std::string& defaultDir);
  void PutProperty(const char* name, const char* value);
  void DropProperty(const char* name);
  std::string PropertyValue(const char* name);
  // Directory rows: the key of parentKey\components, each missing level added.
  std::string EnsureDirectory(const std::string& parentKey, const std::vector<std::string>& components);
  std::string EnsureStandardFolder(const std::string& name);
  Kits::ShortNameSet& ShortNames(const std::string& directoryKey);
  std::string UniqueKey(const char* table, const char* column, const std::string& base);
  bool FeatureExists(const char* feature);
  // The KeyPath of a component the database or the kit's rows hold; found
  // tells whether there is one.
  std::string ComponentKeyPath(const char* component, bool& found);
  bool FileOfComponent(const std::string& file, const char* component);
  // The component of registry values added without one: its key, chosen on
  // first use, and its rows, written with its first value.
  std::string RegistryComponent();
  void WriteRegistryComponent();
  std::string AddIcon(const char* path);
  int SequenceOf(const char* action);
  int FreeSequence(int start, int step);
  void AddProgram(int type, const char* source, const std::string& target, const char* condition, int runFlags,
                  int runTimeType);
  void WriteSummary();
  // Each cabinet: the index in files_ past its last file, and its bytes.
  struct CabinetPlan {
    std::vector<size_t> ends;
    std::vector<uint64_t> bytes;
  };
  CabinetPlan PlanCabinets() const;
  void WriteCabinets(const CabinetPlan& plan, ZmdkProgressCallback callback, bool& stopped);
  void RemoveCabinets(size_t count);
  void WriteMedia(const CabinetPlan& plan);
  void DiscardDatabase();
  void Commit();
  // The installer library's need after a commit (Commit in DistKit.cpp).
  void ReadStreamTables();

  Phase phase_ = Phase::Fresh;
  int inDistribution_ = 0;
  std::string mergeModDll_;
  MsiSmartPtr<MsiDatabase> database_;
  uint32_t handle_ = 0;
  std::string cabinetName_;
  std::string databaseName_;
  std::string cabinetNames_;
  std::string summary_[7];
  std::vector<AddedFile> files_;
  std::map<std::string, Kits::ShortNameSet> shortNames_;
  // Directory key -> folded long name of a child -> the child's key.
  std::map<std::string, std::map<std::string, std::string>> children_;
  // The folded keys a table holds (loaded on first use), and per base the
  // number from which the next free numbered key is searched.
  struct TableKeys {
    std::set<std::string> taken;
    std::map<std::string, unsigned> nextNumber;
  };
  std::map<std::string, TableKeys> keys_;
  std::map<std::string, size_t> fileIndex_;
  // Directory key -> folded long names of the files added to it.
  std::map<std::string, std::set<std::string>> fileNames_;
  // Component key -> its Directory key.
  std::map<std::string, std::string> componentDirectory_;
  int lastSequence_ = 0;
  std::string registryComponent_;
  bool registryComponentWritten_ = false;
  int programCount_ = 0;
  std::string folder_;
  std::string moduleText_;
  std::string moduleLog_;
  std::string scratch_;
  // Tables created with stream columns since the database was opened.
  std::set<std::string> reloadAfterCommit_;
  // The rows added for files and registry values, written at once.
  Kits::BulkTable fileRows_{
      "File", {"File", "Component_", "FileName", "FileSize", "Version", "Language", "Attributes", "Sequence"}, 1};
  Kits::BulkTable componentRows_{
      "Component", {"Component", "ComponentId", "Directory_", "Attributes", "Condition", "KeyPath"}, 1};
  Kits::BulkTable featureComponentRows_{"FeatureComponents", {"Feature_", "Component_"}, 2};
  Kits::BulkTable registryRows_{"Registry", {"Registry", "Root", "Key", "Name", "Value", "Component_"}, 1};
  std::vector<Kits::BulkTable*> BulkTables() {
    return {&componentRows_, &fileRows_, &featureComponentRows_, &registryRows_};
  }
  // Features known to be in the database.
  std::set<std::string> features_;
};

}  // namespace DistKit
