/*
 * Works out new names for the first-column keys of a fixed set of installer tables, reading the
 * database without changing it. Build starts afresh and fills one old-to-new map for each listed
 * table that is present, keeping the new keys of a table distinct. Find and Renames answer from
 * those maps, so Build has to run before them.
 */
#include "kits/uniquifier/KeyMap.h"

#include <algorithm>
#include <cstdlib>
#include <set>

#include "kits/common/KitCall.h"
#include "kits/common/Names.h"
#include "kits/uniquifier/ZOZevadevi.h"

namespace Uniquifier {

namespace {

// IsRekeyedTable reads this list too, and the table rewriter uses it to recognise columns such as
// Component_, so a new entry here also changes which references are followed.
const char* const kRekeyedTables[] = {"Directory",        "Component",      "File",         "Feature", "Registry",
                                      "Shortcut",         "RemoveFile",     "CustomAction", "Binary",  "Icon",
                                      "ZQPartDependency", "ModuleSignature"};

// An icon's key keeps its extension last: the shell reads the extracted
// icon file by it.
std::string IconExtension(const std::string& table, const std::string& key) {
  // Five characters at least, so that one is left in front of the extension.
  if (table != "Icon" || key.size() < 5) return "";
  std::string ext = Kits::FoldCase(key.substr(key.size() - 4));
  return ext == ".ICO" || ext == ".EXE" || ext == ".DLL" ? key.substr(key.size() - 4) : "";
}

bool KeepsItsKey(const std::string& table, const std::string& old) {
  // The installer knows these directories by their fixed names; with a suffix they would become
  // ordinary folders.
  return table == "Directory" && (old == "TARGETDIR" || Kits::IsStandardFolder(old.c_str()));
}

}  // namespace

bool KeyMap::IsRekeyedTable(const std::string& table) {
  for (const char* t : kRekeyedTables)
    if (table == t) return true;
  return false;
}

void KeyMap::Build(MsiDatabase& db, const std::string& key, bool truncate) {
  renames_.clear();
  for (const char* table : kRekeyedTables)
    if (db.TableExists(table)) AddTable(db, table, key, truncate);
}

void KeyMap::AddTable(MsiDatabase& db, const std::string& table, const std::string& key, bool truncate) {
  const std::string tail = "." + key;
  std::vector<std::string> keys;
  MsiSmartPtr<MsiView> view = db.OpenView("SELECT * FROM `%s`", table.c_str());
  view->Execute();
  // The key column's width ("s38" for features), else an identifier's.
  size_t width = std::strtoul(view->GetColumnTypes()->GetString(1).CStr() + 1, nullptr, 10);
  const size_t maxLength = width ? std::min(width, Kits::kMaxIdentifier) : Kits::kMaxIdentifier;
  while (MsiSmartPtr<MsiRecord> row = view->Fetch()) keys.push_back(row->GetString(1).CStr());
  // Kept keys first, so that a new key never takes one of theirs.
  std::set<std::string> used;
  auto kept = [&](const std::string& old) {
    // The extension comes off before the test: with the key K, "app.K.ico" counts as done, so a
    // second run with K leaves it alone.
    std::string ext = IconExtension(table, old);
    return Kits::EndsWith(old.substr(0, old.size() - ext.size()), tail) || KeepsItsKey(table, old);
  };
  for (const std::string& old : keys)
    if (kept(old)) used.insert(old);
  std::map<std::string, std::string>& renames = renames_[table];
  for (const std::string& old : keys) {
    if (kept(old)) continue;
    std::string ext = IconExtension(table, old);
    std::string stem = old.substr(0, old.size() - ext.size());
    std::string fresh = stem + tail + ext;
    if (fresh.size() > maxLength || used.count(fresh)) {
      if (!truncate)
        Kits::Fail(ZU_ERROR_BAD_ARGUMENT, "the %s key %s cannot take the key %s: %s", table.c_str(), old.c_str(),
                   key.c_str(), used.count(fresh) ? "the new key exists" : "too long");
      // Past this test a one-digit number still leaves room for at least one character of the old
      // key.
      if (tail.size() + ext.size() + 1 >= maxLength)
        Kits::Fail(ZU_ERROR_BAD_ARGUMENT, "the %s keys are too short for the key %s", table.c_str(), key.c_str());
      for (unsigned n = 1; fresh.size() > maxLength || used.count(fresh); ++n) {
        std::string number = std::to_string(n);
        // The number gains a digit at 10, 100 and so on; without this test the unsigned
        // subtraction below could wrap round.
        if (tail.size() + ext.size() + number.size() > maxLength)
          Kits::Fail(ZU_ERROR_BAD_ARGUMENT, "no %s key is left for %s", table.c_str(), old.c_str());
        // With a width of 38, the key ABCDEFGH (a tail of 9) and a 35-character stem, the plain
        // key would take 44. Room is 38 - 9 - 1 = 28, so 28 characters, "1" and the tail make 38.
        size_t room = maxLength - tail.size() - number.size() - ext.size();
        fresh = stem.substr(0, room) + number + tail + ext;
      }
    }
    used.insert(fresh);
    renames[old] = fresh;
  }
}

const std::string* KeyMap::Find(const std::string& table, const std::string& old) const {
  auto t = renames_.find(table);
  if (t == renames_.end()) return nullptr;
  auto k = t->second.find(old);
  // Null stands for a kept key as well as an unknown one; callers leave the name as it is in both
  // cases.
  return k == t->second.end() ? nullptr : &k->second;
}

const std::map<std::string, std::string>& KeyMap::Renames(const std::string& table) const {
  // Static, so that the returned reference outlives the call.
  static const std::map<std::string, std::string> none;
  auto t = renames_.find(table);
  return t == renames_.end() ? none : t->second;
}

}  // namespace Uniquifier
