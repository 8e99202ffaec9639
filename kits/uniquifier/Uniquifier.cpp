#include "kits/uniquifier/Uniquifier.h"

#include <map>
#include <vector>

#include "kits/common/KitCall.h"
#include "kits/common/TableRows.h"
#include "kits/uniquifier/KeyMap.h"
#include "kits/uniquifier/TableRewriter.h"
#include "kits/uniquifier/ZOZevadevi.h"
#include "platform/Cabinet.h"
#include "platform/Files.h"

namespace Uniquifier {

using Kits::Fail;

namespace {

constexpr size_t kMaxKeyLength = 16;

// Tests plain ASCII ranges, so the answer does not depend on the locale. A key of 16 characters
// passes, one of 17 does not.
bool IsKeyText(const char* key) {
  if (!key || !*key) return false;
  size_t n = 0;
  for (const char* p = key; *p; ++p, ++n) {
    char c = *p;
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return n <= kMaxKeyLength;
}

// Keeps the trailing backslash so that a cabinet name can be appended directly: "C:\in\a.msi"
// gives "C:\in\". A bare file name gives the empty string, and cabinets are then looked up in the
// current directory.
std::string FolderOf(const std::string& path) {
  size_t cut = path.find_last_of('\\');
  return cut == std::string::npos ? "" : path.substr(0, cut + 1);
}

// The external cabinets of the Media table, as paths beside the database.
std::vector<std::string> ExternalCabinets(MsiDatabase& db, const std::string& folder, bool filesRenamed) {
  std::vector<std::string> cabinets;
  if (!db.TableExists("Media")) return cabinets;
  MsiSmartPtr<MsiView> view = db.OpenView("SELECT `Cabinet` FROM `Media`");
  view->Execute();
  while (MsiSmartPtr<MsiRecord> row = view->Fetch()) {
    std::string cabinet = row->GetString(1).CStr();
    if (cabinet.empty()) continue;
    if (cabinet[0] == '#') {
      // An embedded cabinet is a stream in the database, not a file to rename. It is acceptable
      // only while no File key changes, because its entry names then still match.
      if (filesRenamed) Fail(ZU_ERROR_BAD_ARGUMENT, "the embedded cabinet %s cannot be re-keyed", cabinet.c_str());
      continue;
    }
    std::string path = folder + cabinet;
    if (Win::GetFileAttributesA(path.c_str()) == Win::INVALID_FILE_ATTRIBUTES)
      Fail(ZU_ERROR_FILE_NOT_FOUND, "the cabinet %s does not exist", path.c_str());
    bool seen = false;
    for (const std::string& c : cabinets) seen |= c == path;
    if (!seen) cabinets.push_back(path);
  }
  return cabinets;
}

// Turns F1 -> F1.KEY into F1.KEY -> F1. This restores every name only if the new names are
// distinct; of two equal ones, the last wins.
std::map<std::string, std::string> Inverse(const std::map<std::string, std::string>& renames) {
  std::map<std::string, std::string> out;
  for (const auto& [from, to] : renames) out[to] = from;
  return out;
}

}  // namespace

Run& Run::Get() {
  static Run run;
  return run;
}

void Run::RequireOpen() const {
  if (!open_) Fail(ZU_ERROR_CALL_ORDER, "call ZUOpen first");
}

// Close only clears the flag, so the assignment here drops the old path, key and truncation. The
// flag is set after it, as the assignment clears that too.
void Run::Open() {
  if (open_) Fail(ZU_ERROR_CALL_ORDER, "a run is open (call ZUClose first)");
  *this = Run();
  open_ = true;
}

void Run::SetInputMsi(const char* path) {
  RequireOpen();
  if (!path || !*path) Fail(ZU_ERROR_BAD_ARGUMENT, "no database given");
  path_ = Win::ArgumentPath(path);
}

void Run::SetKey(const char* key) {
  RequireOpen();
  if (!IsKeyText(key)) Fail(ZU_ERROR_BAD_ARGUMENT, "the key must be 1 to 16 letters, digits or \"_\"");
  key_ = key;
}

void Run::AutoKeyTrunc(int truncate) {
  RequireOpen();
  truncate_ = truncate != 0;
}

void Run::Close() {
  RequireOpen();
  open_ = false;
}

void Run::Uniquify() {
  RequireOpen();
  if (path_.empty() || key_.empty()) Fail(ZU_ERROR_CALL_ORDER, "call ZUSetInputMsi and ZUSetKey first");
  if (Win::GetFileAttributesA(path_.c_str()) == Win::INVALID_FILE_ATTRIBUTES)
    Fail(ZU_ERROR_FILE_NOT_FOUND, "the database %s does not exist", path_.c_str());
  // The work is done on a copy beside the database, which takes its place
  // last: the tables go in two writes (those with streams through libmsi,
  // then the others at once), and the database changes whole or not at all.
  const std::string work = path_ + ".zu.msi";
  struct WorkFile {
    const std::string& path;
    ~WorkFile() { Win::DeleteFileA(path.c_str()); }
  } workFile{work};
  if (!Win::CopyFileA(path_.c_str(), work.c_str(), 0))
    Fail(Win::GetLastError(), "the database %s could not be copied to %s", path_.c_str(), work.c_str());
  KeyMap keys;
  std::vector<std::string> cabinets;
  {
    MsiSmartPtr<MsiDatabase> db = MsiDatabase::Open(work.c_str(), Win::MSIDBOPEN_TRANSACT);
    keys.Build(*db, key_, truncate_);
    cabinets = ExternalCabinets(*db, FolderOf(path_), !keys.Renames("File").empty());
    Rewrite(*db, keys);
  }
  const std::map<std::string, std::string>& fileRenames = keys.Renames("File");

  // The cabinets, each undone when a later step fails; the database last.
  std::vector<std::string> renamed;
  auto undo = [&] {
    std::map<std::string, std::string> back = Inverse(fileRenames);
    for (const std::string& cab : renamed) Win::RenameCabinetEntries(cab, back);
  };
  for (const std::string& cab : cabinets) {
    if (fileRenames.empty()) break;
    if (Win::DWORD r = Win::RenameCabinetEntries(cab, fileRenames)) {
      undo();
      Fail(r, "the entries of the cabinet %s could not be renamed", cab.c_str());
    }
    renamed.push_back(cab);
  }
  if (!Win::MoveFileExA(work.c_str(), path_.c_str(), Win::MOVEFILE_REPLACE_EXISTING)) {
    Win::DWORD code = Win::GetLastError();
    undo();
    Fail(code, "the database %s could not be replaced", path_.c_str());
  }
}

void Run::Rewrite(MsiDatabase& db, const KeyMap& keys) {
  TableRewriter rewriter(db, keys, path_ + ".zu");
  struct TempFiles {
    const TableRewriter& r;
    ~TempFiles() {
      for (const std::string& f : r.TempFiles()) Win::DeleteFileA(f.c_str());
    }
  } cleanup{rewriter};
  std::vector<std::string> tables;
  MsiSmartPtr<MsiView> view = db.OpenView("SELECT `Name` FROM `_Tables`");
  view->Execute();
  while (MsiSmartPtr<MsiRecord> row = view->Fetch())
    if (row->GetString(1).CStr()[0] != '_') tables.push_back(row->GetString(1).CStr());
  view = MsiSmartPtr<MsiView>();
  Kits::OrderForInsert(tables);
  for (const std::string& table : tables) rewriter.Rewrite(table);
  rewriter.WriteKept();
}

}  // namespace Uniquifier
