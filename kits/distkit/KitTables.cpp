// The kit's bookkeeping of the open database: properties, the folder tree
// of the Directory table, unique keys and short names per folder.
#include <cstring>

#include "kits/common/KitCall.h"
#include "kits/common/Rows.h"
#include "kits/distkit/DistKit.h"

namespace DistKit {

using Kits::Fail;

namespace {

// The target long name of a DefaultDir value ("short|long:source").
std::string TargetLongName(const std::string& defaultDir) {
  // The source part after the colon is cut first, so a bar in it cannot be taken for the target's.
  // "PROGRA~1|Program Files:src" gives "Program Files", and a plain "bin" is returned unchanged.
  std::string target = defaultDir.substr(0, defaultDir.find(':'));
  size_t bar = target.find('|');
  return bar == std::string::npos ? target : target.substr(bar + 1);
}

}  // namespace

// Assign mode replaces the value of an existing property and adds a missing one, so callers need
// not look first.
void Kit::PutProperty(const char* name, const char* value) {
  Kits::WriteRow(Db(), "Property", "`Property`,`Value`", {name, value}, Win::MSIMODIFY_ASSIGN);
}

void Kit::DropProperty(const char* name) { Db().OpenBoundView({name}, "DELETE FROM `Property` WHERE `Property`=?"); }

std::string Kit::PropertyValue(const char* name) {
  return Kits::QueryText(Db(), {name}, "SELECT `Value` FROM `Property` WHERE `Property`=?", nullptr);
}

// Fills the folder tree from the rows already in the database. EnsureDirectory looks up folders
// only in that tree, so without this it would create existing folders a second time.
void Kit::LoadDirectories() {
  MsiSmartPtr<MsiView> view = Db().OpenView("SELECT `Directory`,`Directory_Parent`,`DefaultDir` FROM `Directory`");
  view->Execute();
  while (MsiSmartPtr<MsiRecord> row = view->Fetch()) {
    NoteDirectory(row->GetString(1).CStr(), row->GetString(2).CStr(), row->GetString(3).CStr());
  }
}

void Kit::NoteDirectory(const std::string& key, const std::string& parent, const std::string& defaultDir) {
  // A root has no parent or names itself as parent. It has no siblings, so there is neither a name
  // to look up nor a short name to reserve.
  if (parent.empty() || parent == key) return;
  // The name is folded because Windows folder names ignore case: "Bin" and "bin" must lead to the
  // same key.
  children_[parent][Kits::FoldCase(TargetLongName(defaultDir))] = key;
  ShortNames(parent).Reserve(defaultDir);
}

// The first request for a folder creates its empty set, so new folders need no setup.
Kits::ShortNameSet& Kit::ShortNames(const std::string& directoryKey) { return shortNames_[directoryKey]; }

std::string Kit::UniqueKey(const char* table, const char* column, const std::string& base) {
  auto [it, loaded] = keys_.try_emplace(table);
  TableKeys& keys = it->second;
  if (loaded) {
    MsiSmartPtr<MsiView> view = Db().OpenView("SELECT `%s` FROM `%s`", column, table);
    view->Execute();
    while (MsiSmartPtr<MsiRecord> row = view->Fetch()) keys.taken.insert(Kits::FoldCase(row->GetString(1).CStr()));
  }
  std::string plain = Kits::MakeIdentifier(base, 40);
  if (keys.taken.insert(Kits::FoldCase(plain)).second) return plain;
  // Keys are never given back, so every number below nextNumber is taken.
  unsigned& n = keys.nextNumber.try_emplace(Kits::FoldCase(plain), 2).first->second;
  for (;;) {
    std::string key = plain + "_" + std::to_string(n++);
    if (keys.taken.insert(Kits::FoldCase(key)).second) return key;
  }
}

bool Kit::FeatureExists(const char* feature) {
  if (features_.count(feature)) return true;
  bool found = false;
  Kits::QueryText(Db(), {feature}, "SELECT `Feature` FROM `Feature` WHERE `Feature`=?", &found);
  if (found) features_.insert(feature);
  return found;
}

std::string Kit::ComponentKeyPath(const char* component, bool& found) {
  if (const Kits::BulkTable::Row* row = componentRows_.Kept({component})) {
    found = true;
    return row->back().text;
  }
  return Kits::QueryText(Db(), {component}, "SELECT `KeyPath` FROM `Component` WHERE `Component`=?", &found);
}

bool Kit::FileOfComponent(const std::string& file, const char* component) {
  if (const Kits::BulkTable::Row* row = fileRows_.Kept({file.c_str()})) return row->at(1).text == component;
  bool found = false;
  Kits::QueryText(Db(), {file.c_str(), component}, "SELECT `File` FROM `File` WHERE `File`=? AND `Component_`=?",
                  &found);
  return found;
}

// A key already in the Directory table is accepted even if it is no standard folder. Otherwise the
// name must be one the installer knows, and "." is enough as its DefaultDir because the installer
// sets the path itself.
std::string Kit::EnsureStandardFolder(const std::string& name) {
  if (!Kits::IsIdentifier(name.c_str())) Fail(ZMDK_ERROR_BAD_ARGUMENT, "%s is not a folder key", name.c_str());
  bool found = false;
  Kits::QueryText(Db(), {name.c_str()}, "SELECT `Directory` FROM `Directory` WHERE `Directory`=?", &found);
  if (found) return name;
  if (!Kits::IsStandardFolder(name.c_str())) Fail(ZMDK_ERROR_BAD_ARGUMENT, "%s is no standard folder", name.c_str());
  Kits::WriteRow(Db(), "Directory", "`Directory`,`Directory_Parent`,`DefaultDir`", {name.c_str(), "TARGETDIR", "."},
                 Win::MSIMODIFY_INSERT);
  return name;
}

// Walks down one name at a time, reusing known folders and creating the rest, and returns the key
// of the last. An empty list returns parentKey itself.
std::string Kit::EnsureDirectory(const std::string& parentKey, const std::vector<std::string>& components) {
  std::string key = parentKey;
  for (const std::string& name : components) {
    std::map<std::string, std::string>& siblings = children_[key];
    auto it = siblings.find(Kits::FoldCase(name));
    if (it != siblings.end()) {
      key = it->second;
      continue;
    }
    // A prefix keeps folder keys apart from property names ([Name] tokens).
    std::string child = UniqueKey("Directory", "Directory", "dir_" + name);
    std::string defaultDir = ShortNames(key).Assign(name);
    Kits::WriteRow(Db(), "Directory", "`Directory`,`Directory_Parent`,`DefaultDir`",
                   {child.c_str(), key.c_str(), defaultDir.c_str()}, Win::MSIMODIFY_INSERT);
    // The folder enters the tree after its row is written, so a failed insert does not leave a key
    // that has no row.
    siblings[Kits::FoldCase(name)] = child;
    key = child;
  }
  return key;
}

}  // namespace DistKit
