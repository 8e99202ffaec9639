// Merging one merge module into the kit's open database. Every check that
// can refuse the module runs before anything is written (the extraction of
// its files included); a failure or a stop while writing takes out what was
// written, so a refused module leaves the database as it was.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "kits/common/TableRows.h"
#include "msidb/MsiObjects.h"

namespace DistKit {

class ModuleMerge {
 public:
  struct Target {
    MsiDatabase* db = nullptr;
    int language = 0;              // the database's ProductLanguage
    int lastSequence = 0;          // the last File.Sequence of the database
    bool underInstallDir = false;  // folders whose parent is TARGETDIR move below INSTALLDIR
    std::string scratch;           // an existing folder for the extracted files
    std::string feature;           // the feature that gets the module's components
  };
  struct MergedFile {
    std::string key;
    std::string path;  // the extracted file (Windows form)
    std::string component;
    std::string directory;
    std::string longName;
  };
  struct Folder {
    std::string key;
    std::string parent;
    std::string defaultDir;
  };
  enum class Outcome { Ready, Refused, Stopped };
  // The kit's scratch folder could not take the module's files (a full
  // disk): no fault of the module, so it is thrown, not refused.
  struct ScratchFailure {
    uint32_t code;
    std::string why;
  };
  // Progress: false stops the merge.
  using Progress = std::function<bool(uint64_t done, uint64_t total)>;

  ModuleMerge(MsiDatabase& module, std::string moduleId, int moduleLanguage, Target target);
  ModuleMerge(const ModuleMerge&) = delete;
  ModuleMerge& operator=(const ModuleMerge&) = delete;
  // Removes the extracted files unless the merge was kept.
  ~ModuleMerge();

  // The checks and the extraction of the module's files. Refused: Why().
  // Throws ScratchFailure.
  Outcome Check(const Progress& progress);
  // Writes the rows. false: stopped by `step` (called after each table with
  // its name); it and a throw leave the database as it was.
  bool Write(const std::function<bool(const std::string& table)>& step);
  // Keeps the written rows and the extracted files for the caller.
  void Keep() { kept_ = true; }

  const std::string& Why() const { return why_; }
  const std::string& Log() const { return log_; }
  const std::vector<MergedFile>& Files() const { return files_; }
  const std::vector<Folder>& Folders() const { return folders_; }
  int LastSequence() const { return lastSequence_; }
  std::vector<std::string> Tables() const;
  // The tables the merge created that hold stream columns.
  std::vector<std::string> CreatedStreamTables() const;

 private:
  struct Plan {
    Kits::TableRows schema;  // of the database's table (the module's when created)
    bool create = false;
    std::vector<Kits::TableRow> rows;
  };
  struct Refusal {
    std::string why;
  };
  [[noreturn]] static void Refuse(const char* format, ...) __attribute__((format(printf, 1, 2)));

  void CheckSignature();
  void ReadModuleTables();
  void PlanTable(const Kits::TableRows& table);
  void PlanFeatureComponents();
  void PlanSequence(const Kits::TableRows& moduleSequence, const std::string& targetName);
  Plan& PlanFor(const std::string& table, const Kits::TableRows* moduleSchema);
  // Adds a row unless an identical one is there; refuses one whose key is
  // there with other content.
  void AddPlannedRow(Plan& plan, Kits::TableRow row);
  void MoveFoldersUnderInstallDir(Kits::TableRows& directory);
  void RenumberFiles(Kits::TableRows& file);
  void NoteFilesAndFolders();
  Outcome ExtractFiles(const Progress& progress);
  void Undo();
  void RemoveExtracted();

  MsiDatabase& module_;
  std::string moduleId_;
  int moduleLanguage_;
  Target target_;
  std::map<std::string, Kits::TableRows> moduleTables_;
  std::map<std::string, Plan> plans_;
  // The database's rows of each planned table, and the keys of those rows
  // and of the planned ones (indexes past the database's rows are planned).
  std::map<std::string, Kits::TableRows> existing_;
  std::map<std::string, std::unordered_map<std::string, size_t>> planKeys_;
  std::vector<MergedFile> files_;
  std::vector<Folder> folders_;
  std::vector<std::string> extracted_;
  int lastSequence_ = 0;
  std::string why_;
  std::string log_;
  // What Write did, for Undo: created tables and rows added to others.
  std::vector<std::string> created_;
  std::vector<std::pair<const Plan*, size_t>> written_;
  bool kept_ = false;
};

}  // namespace DistKit
