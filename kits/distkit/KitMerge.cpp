// The kit's loading of a merge module: the checks and writes of
// ModuleMerge, then the kit's own account of what the module brought
// (files for the cabinet, folders, the last file sequence).
#include <cstdlib>

#include "kits/common/KitCall.h"
#include "kits/distkit/DistKit.h"
#include "kits/distkit/ModuleMerge.h"
#include "msidb/InstallerError.h"
#include "msidb/MsiTableInformation.h"
#include "platform/Files.h"

namespace DistKit {

using Kits::Fail;

namespace {

// Merged modules go under the feature that AddFile falls back to.
constexpr const char* kMainFeature = "MainFeature";

}  // namespace

// Makes the folder on first use and returns the same one afterwards. The GUID in the name keeps it
// apart from folders already there.
const std::string& Kit::Scratch() {
  if (!scratch_.empty()) return scratch_;
  OmegaString key;
  MsiTableInformation::MakeGuidKey(key);
  std::string folder = JoinPath(Folder(), std::string("zmdk_") + key.CStr());
  if (!Win::CreateDirectoryA(folder.c_str(), nullptr))
    Fail(Win::GetLastError(), "the folder %s could not be made", folder.c_str());
  // Stored only once the folder exists, so a failed attempt is repeated on the next call.
  scratch_ = folder;
  return scratch_;
}

// Deletes the files directly in the folder, then the folder itself; it does not go down into
// subfolders. Clearing scratch_ lets Scratch make a new folder later.
void Kit::RemoveScratch() {
  if (scratch_.empty()) return;
  Win::WIN32_FIND_DATAA data;
  Win::HANDLE search = Win::FindFirstFileA(JoinPath(scratch_, "*").c_str(), &data);
  if (search != Win::INVALID_HANDLE_VALUE) {
    do {
      std::string name = data.cFileName;
      if (name != "." && name != "..") Win::DeleteFileA(JoinPath(scratch_, name).c_str());
    } while (Win::FindNextFileA(search, &data));
    // Closed before the removal, because an open search handle keeps the folder in use.
    Win::FindClose(search);
  }
  Win::RemoveDirectoryA(scratch_.c_str());
  scratch_.clear();
}

int Kit::LoadMergeModule(const char* path, int language, int flag, ZmdkProgressCallback callback) {
  RequireOpen();
  moduleText_.clear();
  moduleLog_.clear();
  Module m = OpenModule(path);
  auto stopped = [&](uint64_t done, uint64_t total, const std::string& what) {
    return callback && callback(static_cast<uint32_t>(done), static_cast<uint32_t>(total), what.c_str()) == -1;
  };
  if (stopped(0, 1, "Merging " + m.id)) return ZMDK_LOADMM_STOPPED;
  if (language != m.language) {
    moduleText_ = "the module's language is " + std::to_string(m.language) + ", not " + std::to_string(language);
    return 0;
  }
  // The merge reads the tables it joins from the database.
  WriteKeptRows();
  std::string productLanguage = PropertyValue("ProductLanguage");
  ModuleMerge::Target target;
  target.db = &Db();
  target.language = productLanguage.empty() ? 1033 : std::atoi(productLanguage.c_str());
  target.lastSequence = lastSequence_;
  target.underInstallDir = flag != 0;
  target.scratch = Scratch();
  target.feature = kMainFeature;
  ModuleMerge merge(*m.db, m.id, m.language, target);
  ModuleMerge::Outcome checked;
  try {
    checked = merge.Check([&](uint64_t done, uint64_t total) { return !stopped(done, total, "Extracting " + m.id); });
  } catch (const ModuleMerge::ScratchFailure& f) {
    Kits::Fail(f.code, "%s", f.why.c_str());
  }
  switch (checked) {
    case ModuleMerge::Outcome::Refused: moduleText_ = merge.Why(); return 0;
    case ModuleMerge::Outcome::Stopped: return ZMDK_LOADMM_STOPPED;
    case ModuleMerge::Outcome::Ready: break;
  }
  try {
    if (!merge.Write([&](const std::string& table) { return !stopped(1, 1, "Merging " + table); }))
      return ZMDK_LOADMM_STOPPED;
  } catch (const Kits::KitFailure& f) {
    moduleText_ = f.reason;
    throw;
  } catch (const MsiInstallerError& e) {
    moduleText_ = "the module could not be written (installer error " + std::to_string(e.GetCode()) + ")";
    throw;
  }
  AdoptMerge(merge);
  moduleLog_ = merge.Log();
  return 0;
}

void Kit::AdoptMerge(ModuleMerge& merge) {
  merge.Keep();
  lastSequence_ = merge.LastSequence();
  for (const ModuleMerge::Folder& f : merge.Folders()) NoteDirectory(f.key, f.parent, f.defaultDir);
  for (const ModuleMerge::MergedFile& f : merge.Files()) {
    fileNames_[f.directory].insert(Kits::FoldCase(f.longName));
    fileIndex_[f.key] = files_.size();
    files_.push_back({f.key, f.path, f.component});
  }
  for (const std::string& table : merge.CreatedStreamTables()) reloadAfterCommit_.insert(table);
  // Key sets of UniqueKey and of the kit's rows are read again on next use.
  for (const std::string& table : merge.Tables()) {
    keys_.erase(table);
    for (Kits::BulkTable* t : BulkTables())
      if (t->Name() == table) t->Reload();
  }
  features_.clear();
}

}  // namespace DistKit
