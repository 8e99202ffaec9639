// The kit's merge-module queries: signature, language, dependencies and the
// map of a folder of modules. Modules are opened read-only; their values
// never enter query text.
#include <cstring>
#include <string>
#include <vector>

#include "kits/common/KitCall.h"
#include "kits/common/Names.h"
#include "kits/distkit/DistKit.h"
#include "msidb/InstallerError.h"
#include "platform/Files.h"
#include "platform/Handles.h"

namespace DistKit {

using Kits::Fail;

namespace {

// Includes the terminating null, so the longest ModuleID that fits has 49 characters.
constexpr size_t kSignatureBuffer = 50;

// Copies the text, so it stays valid after the row is gone.
std::string Field(MsiRecord& row, uint32_t field) { return row.GetString(field).CStr(); }

// Dotted versions compared part by part; a missing part counts as 0.
int CompareVersions(const std::string& a, const std::string& b) {
  // Parts are compared as numbers, not as text: "1.2" is below "1.10" because 2 < 10.
  size_t i = 0, j = 0;
  // Runs until both texts are used up. For "1.0" and "1" the second round compares 0 with 0, so
  // they are equal.
  while (i < a.size() || j < b.size()) {
    unsigned long x = 0, y = 0;
    while (i < a.size() && a[i] != '.') x = x * 10 + static_cast<unsigned long>(a[i++] - '0');
    while (j < b.size() && b[j] != '.') y = y * 10 + static_cast<unsigned long>(b[j++] - '0');
    if (x != y) return x < y ? -1 : 1;
    // Steps over the dot. At the end of a text this goes past its length, which the "<" tests
    // allow for.
    ++i;
    ++j;
  }
  return 0;
}

}  // namespace

// Returns the identity together with the open database, which Depends and LoadMergeModule go on
// reading.
Kit::Module Kit::OpenModule(const char* path) {
  if (!path || !*path) Fail(ZMDK_ERROR_BAD_ARGUMENT, "no merge module given");
  Module m;
  m.path = Win::ArgumentPath(path);
  // Tested first, so that a missing file gets its own code and is not reported as a file of the
  // wrong kind.
  Win::DWORD attributes = Win::GetFileAttributesA(m.path.c_str());
  if (attributes == Win::INVALID_FILE_ATTRIBUTES || (attributes & Win::FILE_ATTRIBUTE_DIRECTORY))
    Fail(ZMDK_ERROR_FILE_NOT_FOUND, "the merge module %s does not exist", m.path.c_str());
  try {
    m.db = MsiDatabase::Open(m.path.c_str(), Win::MSIDBOPEN_READONLY);
    // This failure and the next are caught below and thrown again with the path in front, keeping
    // their code.
    if (!m.db->TableExists("ModuleSignature")) Fail(ZMDK_ERROR_NOT_A_TEMPLATE, "no ModuleSignature table");
    MsiSmartPtr<MsiView> view = m.db->OpenView("SELECT `ModuleID`,`Language`,`Version` FROM `ModuleSignature`");
    view->Execute();
    MsiSmartPtr<MsiRecord> row = view->Fetch();
    // The second Fetch must come back empty: no row and more than one row are both refused.
    if (!row || view->Fetch()) Fail(ZMDK_ERROR_NOT_A_TEMPLATE, "not exactly one ModuleSignature row");
    m.id = Field(*row, 1);
    m.language = row->GetInteger(2);
    m.version = Field(*row, 3);
  } catch (const MsiInstallerError& e) {
    // Thrown from inside a handler, so the KitFailure handler beside it does not wrap it a second
    // time.
    Fail(ZMDK_ERROR_NOT_A_TEMPLATE, "%s is not a merge module (error %u)", m.path.c_str(), e.GetCode());
  } catch (const Kits::KitFailure& f) {
    Fail(f.code, "%s is not a merge module: %s", m.path.c_str(), f.reason.c_str());
  }
  return m;
}

int Kit::ModuleLanguage(const char* path) { return OpenModule(path).language; }

void Kit::ModuleSignature(const char* path, char* signature) {
  if (!signature) Fail(ZMDK_ERROR_BAD_ARGUMENT, "no signature buffer given");
  *signature = 0;
  Module m = OpenModule(path);
  // 50 or more is refused, as the copy below also needs room for the terminating null.
  if (m.id.size() >= kSignatureBuffer)
    Fail(ZMDK_ERROR_MORE_DATA, "the ModuleID of %s is longer than %zu characters", m.path.c_str(),
         kSignatureBuffer - 1);
  std::memcpy(signature, m.id.c_str(), m.id.size() + 1);
}

std::vector<Kit::Dependency> Kit::Depends(const Module& m) {
  std::vector<Dependency> out;
  // A module without the table has no dependencies, which is not an error.
  if (!m.db->TableExists("ModuleDependency")) return out;
  MsiSmartPtr<MsiView> view =
      m.db->OpenView("SELECT `RequiredID`,`RequiredLanguage`,`RequiredVersion` FROM `ModuleDependency`");
  view->Execute();
  while (MsiSmartPtr<MsiRecord> row = view->Fetch()) {
    int language = row->GetInteger(2);
    // A null language becomes 0, which CheckDepends takes as any language.
    out.push_back({Field(*row, 1), language == Win::MSI_NULL_INTEGER ? 0 : language, Field(*row, 3)});
  }
  return out;
}

// Writes one "id;language;version" line for each entry and returns a pointer into moduleText_,
// valid until that string changes. An empty list gives an empty text.
const char* Kit::DependsText(const std::vector<Dependency>& depends) {
  moduleText_.clear();
  for (const Dependency& d : depends) moduleText_ += d.id + ";" + std::to_string(d.language) + ";" + d.version + "\n";
  return moduleText_.c_str();
}

const char* Kit::ListDirectDepends(const char* path) { return DependsText(Depends(OpenModule(path))); }

const char* Kit::CheckDepends(const char* path) {
  RequireOpen();
  std::vector<Dependency> missing;
  std::vector<Dependency> present;
  // A database without this table holds no module yet, so each dependency of the new one counts as
  // missing.
  if (Db().TableExists("ModuleSignature")) {
    MsiSmartPtr<MsiView> view = Db().OpenView("SELECT `ModuleID`,`Language`,`Version` FROM `ModuleSignature`");
    view->Execute();
    while (MsiSmartPtr<MsiRecord> row = view->Fetch())
      present.push_back({Field(*row, 1), row->GetInteger(2), Field(*row, 3)});
  }
  for (const Dependency& d : Depends(OpenModule(path))) {
    bool met = false;
    // The ID must match apart from case, the language must match unless 0 was asked for, and the
    // version must be at least the required one: 2.1 meets 2.0.5. An empty required version counts
    // as 0, so it excludes nothing.
    for (const Dependency& p : present)
      met = met || (Kits::FoldCase(p.id) == Kits::FoldCase(d.id) && (d.language == 0 || d.language == p.language) &&
                    CompareVersions(p.version, d.version) >= 0);
    if (!met) missing.push_back(d);
  }
  return DependsText(missing);
}

// Appends to lines, so the recursive calls add to one text. A folder that can't be searched adds
// nothing.
void Kit::CollectModules(const std::string& folder, bool recurse, std::string& lines) {
  Win::WIN32_FIND_DATAA data;
  Win::HANDLE search = Win::FindFirstFileA(JoinPath(folder, "*").c_str(), &data);
  if (search == Win::INVALID_HANDLE_VALUE) return;
  std::vector<std::string> folders;
  do {
    std::string name = data.cFileName;
    // Without this, the recursion would enter the same folder and its parent again and again.
    if (name == "." || name == "..") continue;
    std::string path = JoinPath(folder, name);
    if (data.dwFileAttributes & Win::FILE_ATTRIBUTE_DIRECTORY) {
      // Only noted here and visited after FindClose, so that a deep tree does not keep a search
      // handle open for each level.
      if (recurse) folders.push_back(path);
    } else if (name.size() > 4 && Kits::FoldCase(name.substr(name.size() - 4)) == ".MSM") {
      try {
        Module m = OpenModule(path.c_str());
        lines += m.id + ";" + std::to_string(m.language) + ";" + m.version + ";" + path + "\n";
      } catch (const Kits::KitFailure&) {
        // Not a module: not on the map.
      }
    }
  } while (Win::FindNextFileA(search, &data));
  Win::FindClose(search);
  for (const std::string& f : folders) CollectModules(f, recurse, lines);
}

void Kit::GenerateMergeModuleMap(const char* folder, int recurse, int replace, char* mapPath, int size) {
  RequireOpen();
  if (!folder || !*folder) Fail(ZMDK_ERROR_BAD_ARGUMENT, "no folder given");
  std::string map = JoinPath(Folder(), "MergeModules.map");
  if (!mapPath || size <= static_cast<int>(map.size()))
    Fail(ZMDK_ERROR_MORE_DATA, "the map path needs %zu characters", map.size() + 1);
  std::string lines;
  CollectModules(Win::ArgumentPath(folder), recurse != 0, lines);
  // Added to what the map holds unless it is replaced; written whole, so a
  // failure leaves the old map as it was.
  std::string text;
  if (!replace && !Win::ReadWholeFile(map, text) && Win::GetLastError() != Win::ERROR_FILE_NOT_FOUND)
    Fail(Win::GetLastError(), "the map %s cannot be read", map.c_str());
  if (!Win::WriteWholeFileAtomic(map, text + lines))
    Fail(Win::GetLastError(), "the map %s could not be written", map.c_str());
  std::memcpy(mapPath, map.c_str(), map.size() + 1);
}

}  // namespace DistKit
