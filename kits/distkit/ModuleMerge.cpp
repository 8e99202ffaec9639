#include "kits/distkit/ModuleMerge.h"

#include <algorithm>
#include <cstdarg>
#include <set>
#include <unordered_set>

#include "kits/common/KitCall.h"
#include "kits/common/Names.h"
#include "kits/common/Rows.h"
#include "kits/distkit/DistKit.h"
#include "msidb/InstallerError.h"
#include "platform/Cabinet.h"
#include "platform/Files.h"
#include "platform/Msi.h"

namespace DistKit {

using Kits::TableField;
using Kits::TableRow;
using Kits::TableRows;

namespace {

constexpr const char* kCabinetStream = "MergeModule.CABinet";
// The Sequence column is a signed 16-bit integer, and this is its largest value.
constexpr int kMaxSequence = 32767;
constexpr int kFileNoncompressed = 8192;  // msidbFileAttributesNoncompressed
// The module's sequence tables; each becomes the table named without "Module".
const char* const kModuleSequences[] = {"ModuleInstallExecuteSequence", "ModuleInstallUISequence",
                                        "ModuleAdminExecuteSequence", "ModuleAdminUISequence",
                                        "ModuleAdvtExecuteSequence"};

// These tables have columns the database's sequence tables lack, so they go through PlanSequence
// and not PlanTable.
bool IsModuleSequence(const std::string& table) {
  for (const char* s : kModuleSequences)
    if (table == s) return true;
  return false;
}

// Empty text leaves the field in its default state, because an installer database does not tell an
// empty string from null.
TableField Text(const std::string& text) {
  TableField f;
  if (!text.empty()) {
    f.kind = TableField::Text;
    f.text = text;
  }
  return f;
}

TableField Number(int n) {
  TableField f;
  f.kind = TableField::Integer;
  f.number = n;
  return f;
}

// The text of a column of a row; "" for a null or missing column.
std::string TextOf(const TableRows& t, const TableRow& row, const std::string& column) {
  // The bounds test covers a missing column, for which Column returns an index past the end.
  size_t i = t.Column(column);
  return i < row.size() && row[i].kind == TableField::Text ? row[i].text : std::string();
}

// A row for the columns of schema, each value taken by column name.
TableRow RowFor(const TableRows& schema, const std::map<std::string, TableField>& values) {
  // Columns without a given value keep a default field, and values for columns the schema lacks
  // are dropped.
  TableRow row(schema.columns.size());
  for (size_t i = 0; i < row.size(); ++i) {
    auto v = values.find(schema.columns[i]);
    if (v != values.end()) row[i] = v->second;
  }
  return row;
}

// The columns of a sequence table the module's sequence rows go into.
TableRows SequenceSchema(const std::string& name) {
  // Used when the database lacks the table. The module's own layout would not do, since it also
  // has BaseAction and After, which serve only to find a number.
  TableRows t;
  t.name = name;
  t.columns = {"Action", "Condition", "Sequence"};
  t.types = {"s72", "S255", "I2"};
  t.keys = {0};
  return t;
}

std::string LongName(const std::string& fileName) {
  size_t bar = fileName.find('|');
  return bar == std::string::npos ? fileName : fileName.substr(bar + 1);
}

// The counter is shared by all merges in the process, so several merges into one scratch folder
// get different file names.
unsigned NextSerial() {
  static unsigned serial = 0;
  return ++serial;
}

}  // namespace

// The last initialiser reads target_ and not the parameter, which has been moved from by then.
// Members are initialised in the order of their declaration, so target_ must be declared before
// lastSequence_.
ModuleMerge::ModuleMerge(MsiDatabase& module, std::string moduleId, int moduleLanguage, Target target)
    : module_(module),
      moduleId_(std::move(moduleId)),
      moduleLanguage_(moduleLanguage),
      target_(std::move(target)),
      lastSequence_(target_.lastSequence) {}

ModuleMerge::~ModuleMerge() {
  if (!kept_) RemoveExtracted();
}

// Throws and so does not return; callers rely on that and go on without an else. A text longer
// than 1023 characters is cut.
void ModuleMerge::Refuse(const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  throw Refusal{text};
}

// Applies the same test as Write, so the list holds the tables Write will work on. A table to be
// created counts even if it gets no rows.
std::vector<std::string> ModuleMerge::Tables() const {
  std::vector<std::string> out;
  for (const auto& [name, plan] : plans_)
    if (plan.create || !plan.rows.empty()) out.push_back(name);
  return out;
}

// Lists those tables created by Write that have a stream column, whose type begins with v or V;
// setting bit 0x20 folds the two cases. The break keeps a table with several such columns from
// appearing twice.
std::vector<std::string> ModuleMerge::CreatedStreamTables() const {
  std::vector<std::string> out;
  for (const std::string& name : created_) {
    const Kits::TableRows& schema = plans_.at(name).schema;
    for (const std::string& type : schema.types)
      if (!type.empty() && (type[0] | 0x20) == 'v') {
        out.push_back(name);
        break;
      }
  }
  return out;
}

// The order matters: the module's tables are adjusted before they are planned, and the folder list
// is taken from the finished Directory plan. Extraction comes last, so a conflict between tables
// costs no unpacking.
ModuleMerge::Outcome ModuleMerge::Check(const Progress& progress) {
  try {
    CheckSignature();
    ReadModuleTables();
    for (const auto& [name, table] : moduleTables_)
      if (!IsModuleSequence(name)) PlanTable(table);
    PlanFeatureComponents();
    // Cutting the first six characters drops "Module": ModuleAdminUISequence is planned into
    // AdminUISequence.
    for (const char* s : kModuleSequences) {
      auto t = moduleTables_.find(s);
      if (t != moduleTables_.end()) PlanSequence(t->second, std::string(s).substr(6));
    }
    NoteFilesAndFolders();
    return ExtractFiles(progress);
  } catch (const Refusal& r) {
    why_ = r.why;
  } catch (const Kits::KitFailure& f) {
    why_ = f.reason;
  } catch (const MsiInstallerError& e) {
    why_ = "the module cannot be read (installer error " + std::to_string(e.GetCode()) + ")";
  }
  // Reached after a caught failure only. Any scratch files noted so far are deleted before the
  // refusal is reported.
  RemoveExtracted();
  return Outcome::Refused;
}

void ModuleMerge::CheckSignature() {
  // Language 0 marks a neutral module, which fits a database of any language.
  if (moduleLanguage_ != 0 && moduleLanguage_ != target_.language)
    Refuse("the module's language is %d, the database's %d", moduleLanguage_, target_.language);
  // Without this table no module has been merged yet. The module's own ModuleSignature row is
  // planned like any other row, and that is what a second merge finds here.
  if (!target_.db->TableExists("ModuleSignature")) return;
  bool merged = false;
  Kits::QueryText(*target_.db, {moduleId_.c_str()}, "SELECT `ModuleID` FROM `ModuleSignature` WHERE `ModuleID`=?",
                  &merged);
  if (merged) Refuse("the module %s is merged already", moduleId_.c_str());
}

// Folders are moved and files renumbered in the copies held in memory, before any planning, so all
// later steps see the final values. The module itself is not changed.
void ModuleMerge::ReadModuleTables() {
  std::vector<std::string> names;
  MsiSmartPtr<MsiView> view = module_.OpenView("SELECT `Name` FROM `_Tables`");
  view->Execute();
  while (MsiSmartPtr<MsiRecord> row = view->Fetch()) names.push_back(row->GetString(1).CStr());
  // Assigning an empty pointer releases the view on the table list before the tables themselves
  // are read.
  view = MsiSmartPtr<MsiView>();
  for (const std::string& name : names)
    moduleTables_.emplace(name, Kits::ReadTableRows(module_, name, true, ZMDK_ERROR_NOT_A_TEMPLATE));
  auto directory = moduleTables_.find("Directory");
  if (directory != moduleTables_.end() && target_.underInstallDir) MoveFoldersUnderInstallDir(directory->second);
  auto file = moduleTables_.find("File");
  if (file != moduleTables_.end()) RenumberFiles(file->second);
}

// Changing the folders directly below TARGETDIR is enough, since deeper ones follow through their
// parents. TARGETDIR itself is left out because a root may name itself as parent.
void ModuleMerge::MoveFoldersUnderInstallDir(TableRows& directory) {
  size_t key = directory.Column("Directory"), parent = directory.Column("Directory_Parent");
  // Column returns the number of columns for a name it does not find.
  if (key == directory.columns.size() || parent == directory.columns.size()) return;
  for (TableRow& row : directory.rows) {
    const std::string& name = row[key].text;
    // The installer's own folders stay where it resolves them.
    if (row[parent].text == "TARGETDIR" && name != "TARGETDIR" && !Kits::IsStandardFolder(name.c_str()))
      row[parent] = Text("INSTALLDIR");
  }
}

// Continues the numbering behind the database's last file, in the module's own order: with the
// last number at 40, module files 1, 2 and 5 become 41, 42 and 43.
void ModuleMerge::RenumberFiles(TableRows& file) {
  size_t sequence = file.Column("Sequence");
  if (sequence == file.columns.size()) Refuse("the module's File table has no Sequence column");
  std::vector<TableRow*> order;
  for (TableRow& row : file.rows) order.push_back(&row);
  // Pointers are sorted, so the rows stay where they are. The stable sort keeps files with equal
  // numbers in table order.
  std::stable_sort(order.begin(), order.end(),
                   [&](const TableRow* a, const TableRow* b) { return (*a)[sequence].number < (*b)[sequence].number; });
  for (TableRow* row : order) (*row)[sequence] = Number(++lastSequence_);
  // The module's files join the part's cabinet, so none stays marked uncompressed.
  size_t attributes = file.Column("Attributes");
  if (attributes == file.columns.size()) return;
  // Clears just that bit and keeps the others: 8704 becomes 512.
  for (TableRow& row : file.rows)
    if (row[attributes].kind == TableField::Integer && (row[attributes].number & kFileNoncompressed))
      row[attributes] = Number(row[attributes].number & ~kFileNoncompressed);
}

// The first call for a table builds its plan, and later calls return the same one, so rows from
// several sources collect in one place. A null schema skips the column comparison, which sequence
// tables need because the module's version is laid out differently.
ModuleMerge::Plan& ModuleMerge::PlanFor(const std::string& table, const TableRows* moduleSchema) {
  auto found = plans_.find(table);
  if (found != plans_.end()) return found->second;
  Plan plan;
  std::unordered_map<std::string, size_t>& keys = planKeys_[table];
  if (target_.db->TableExists(table.c_str())) {
    TableRows& existing = existing_[table] = Kits::ReadTableRows(*target_.db, table, true, ZMDK_ERROR_NOT_A_TEMPLATE);
    if (moduleSchema) {
      const TableRows& m = *moduleSchema;
      bool same = m.columns == existing.columns && m.keys == existing.keys;
      for (size_t i = 0; same && i < m.types.size(); ++i) same = Kits::SameColumnType(m.types[i], existing.types[i]);
      if (!same) Refuse("the module's table %s has other columns than the database's", table.c_str());
    }
    plan.schema = existing;
    plan.schema.rows.clear();
    keys.reserve(existing.rows.size());
    // Existing rows are indexed from 0 by key; AddPlannedRow numbers the planned rows from where
    // these end.
    for (size_t i = 0; i < existing.rows.size(); ++i) keys.emplace(KeyText(existing, existing.rows[i]), i);
  } else {
    plan.create = true;
    plan.schema = moduleSchema ? *moduleSchema : SequenceSchema(table);
    std::string column;
    // The types are tried now, so that one which cannot be expressed in SQL is refused before
    // Write has changed anything.
    for (const std::string& type : plan.schema.types)
      if (!Win::MsiColumnSql(type, column))
        Refuse("the module's table %s has a column of type \"%s\"", table.c_str(), type.c_str());
    plan.schema.rows.clear();
    existing_[table].name = table;
  }
  return plans_.emplace(table, std::move(plan)).first->second;
}

// One index covers both kinds of rows: with 10 existing and 2 planned, the next new row gets 12,
// and index 11 means plan.rows[1]. A duplicate key is therefore noticed against the database and
// within the plan alike.
void ModuleMerge::AddPlannedRow(Plan& plan, TableRow row) {
  const std::string& table = plan.schema.name;
  const TableRows& existing = existing_[table];
  std::string key = KeyText(plan.schema, row);
  auto [it, added] = planKeys_[table].emplace(key, existing.rows.size() + plan.rows.size());
  if (added) {
    plan.rows.push_back(std::move(row));
    return;
  }
  // emplace left the earlier entry in place, so its index leads to the row that already has this
  // key.
  const TableRow& there =
      it->second < existing.rows.size() ? existing.rows[it->second] : plan.rows[it->second - existing.rows.size()];
  // The database's validation rows describe its own tables: they stay.
  if (there == row || table == "_Validation") return;
  // Names the row by its key values, joined with semicolons, for the message.
  std::string shown;
  for (size_t k : plan.schema.keys)
    shown +=
        (shown.empty() ? "" : ";") + (row[k].kind == TableField::Integer ? std::to_string(row[k].number) : row[k].text);
  Refuse("the row %s of table %s is in the database with other values", shown.c_str(), table.c_str());
}

void ModuleMerge::PlanTable(const TableRows& table) {
  Plan& plan = PlanFor(table.name, &table);
  for (const TableRow& row : table.rows) AddPlannedRow(plan, row);
}

// A component is installed only through a feature, so each component of the module is linked to
// the target feature. If the module brings a FeatureComponents table of its own, PlanTable has
// already built this plan and the links are added to it.
void ModuleMerge::PlanFeatureComponents() {
  auto components = moduleTables_.find("ModuleComponents");
  if (components == moduleTables_.end()) return;
  auto own = moduleTables_.find("FeatureComponents");
  Plan& plan = PlanFor("FeatureComponents", own == moduleTables_.end() ? nullptr : &own->second);
  if (plan.create) Refuse("the database has no FeatureComponents table");
  for (const TableRow& row : components->second.rows)
    AddPlannedRow(plan, RowFor(plan.schema, {{"Feature_", Text(target_.feature)},
                                             {"Component_", Text(TextOf(components->second, row, "Component"))}}));
}

// Gives the module's actions numbers in the database's sequence. A row either carries its own
// number or names a base action and a side, and the base may itself be an action of the module
// that has yet to be placed.
void ModuleMerge::PlanSequence(const TableRows& rows, const std::string& targetName) {
  Plan& plan = PlanFor(targetName, nullptr);
  const TableRows& existing = existing_[targetName];
  size_t action = plan.schema.Column("Action"), number = plan.schema.Column("Sequence");
  if (action == plan.schema.columns.size() || number == plan.schema.columns.size())
    Refuse("the table %s is no sequence table", targetName.c_str());
  // One map finds an action's number, the set shows which numbers are held; both grow as actions
  // are placed.
  std::map<std::string, int> sequenceOf;
  std::set<int> used;
  auto note = [&](const TableRow& row) {
    // An action without a number is not scheduled, so it can be neither a base nor an obstacle.
    if (row[number].kind != TableField::Integer) return;
    sequenceOf[row[action].text] = row[number].number;
    used.insert(row[number].number);
  };
  for (const TableRow& row : existing.rows) note(row);
  for (const TableRow& row : plan.rows) note(row);

  struct Pending {
    const TableRow* row;
    std::string action;
  };
  std::vector<Pending> pending;
  for (const TableRow& row : rows.rows) {
    std::string name = TextOf(rows, row, "Action");
    // An action the database schedules already keeps its place.
    if (!sequenceOf.count(name)) pending.push_back({&row, name});
  }
  size_t sequenceColumn = rows.Column("Sequence"), afterColumn = rows.Column("After");
  // Works in rounds, because a row may come before its base. If B follows A but is listed first, B
  // is passed over in the first round and placed in the second, once A has a number.
  while (!pending.empty()) {
    size_t before = pending.size();
    for (auto p = pending.begin(); p != pending.end();) {
      const TableRow& row = *p->row;
      std::string base = TextOf(rows, row, "BaseAction");
      int sequence = 0;
      if (base.empty()) {
        if (sequenceColumn == row.size() || row[sequenceColumn].kind != TableField::Integer)
          Refuse("the action %s of %s has neither a sequence nor a base action", p->action.c_str(), rows.name.c_str());
        // A number the module gives is used as it stands, even if another action already holds it.
        sequence = row[sequenceColumn].number;
      } else {
        auto b = sequenceOf.find(base);
        if (b == sequenceOf.end()) {
          ++p;
          continue;
        }
        // Non-zero means after the base; zero, null or a missing column means before it.
        bool after =
            afterColumn < row.size() && row[afterColumn].kind == TableField::Integer && row[afterColumn].number != 0;
        int step = after ? 1 : -1;
        // Moves away from the base until a number is free. With the base at 1000 and 1001 held,
        // "after" gives 1002 and "before" gives 999.
        sequence = b->second + step;
        while (used.count(sequence)) sequence += step;
      }
      // The search can run off either end: an action placed before a base at 1 would get 0 and is
      // refused.
      if (sequence < 1 || sequence > kMaxSequence)
        Refuse("the action %s of %s finds no place in %s", p->action.c_str(), rows.name.c_str(), targetName.c_str());
      // Recorded at once, so that later rows in the same round can use this action as their base
      // and do not take its number.
      sequenceOf[p->action] = sequence;
      used.insert(sequence);
      AddPlannedRow(plan, RowFor(plan.schema, {{"Action", Text(p->action)},
                                               {"Condition", Text(TextOf(rows, row, "Condition"))},
                                               {"Sequence", Number(sequence)}}));
      p = pending.erase(p);
    }
    // A round that placed nothing would repeat forever. The remaining actions wait for a base that
    // is scheduled nowhere, or for one another.
    if (pending.size() == before)
      Refuse("the action %s of %s follows an action that no sequence holds", pending.front().action.c_str(),
             rows.name.c_str());
  }
}

// Collects what the caller needs to know of the merged files and folders. The paths stay empty
// here and are filled in by ExtractFiles.
void ModuleMerge::NoteFilesAndFolders() {
  auto file = moduleTables_.find("File");
  if (file != moduleTables_.end()) {
    std::map<std::string, std::string> directoryOf;
    auto component = moduleTables_.find("Component");
    if (component != moduleTables_.end())
      for (const TableRow& row : component->second.rows)
        directoryOf[TextOf(component->second, row, "Component")] = TextOf(component->second, row, "Directory_");
    const TableRows& f = file->second;
    std::vector<const TableRow*> order;
    for (const TableRow& row : f.rows) order.push_back(&row);
    size_t sequence = f.Column("Sequence");
    // RenumberFiles has made the numbers unique, so a plain sort gives a definite order.
    std::sort(order.begin(), order.end(),
              [&](const TableRow* a, const TableRow* b) { return (*a)[sequence].number < (*b)[sequence].number; });
    for (const TableRow* row : order) {
      std::string componentKey = TextOf(f, *row, "Component_");
      files_.push_back({TextOf(f, *row, "File"), "", componentKey, directoryOf[componentKey],
                        LongName(TextOf(f, *row, "FileName"))});
    }
  }
  // Taken from the plan and not from the module's table, so folders the database already has are
  // left out.
  auto directory = plans_.find("Directory");
  if (directory != plans_.end())
    for (const TableRow& row : directory->second.rows)
      folders_.push_back({TextOf(directory->second.schema, row, "Directory"),
                          TextOf(directory->second.schema, row, "Directory_Parent"),
                          TextOf(directory->second.schema, row, "DefaultDir")});
}

ModuleMerge::Outcome ModuleMerge::ExtractFiles(const Progress& progress) {
  std::string cabinet;
  bool found = false;
  {
    MsiSmartPtr<MsiView> view = module_.OpenBoundView({kCabinetStream}, "SELECT `Data` FROM `_Streams` WHERE `Name`=?");
    if (MsiSmartPtr<MsiRecord> row = view->Fetch()) {
      found = true;
      cabinet = Kits::ReadStreamField(*row, 1);
    }
  }
  if (!found) {
    if (files_.empty()) return Outcome::Ready;
    Refuse("the module has files but no %s stream", kCabinetStream);
  }
  std::string cabinetPath = JoinPath(target_.scratch, "m" + std::to_string(NextSerial()) + ".cab");
  extracted_.push_back(cabinetPath);
  if (!Win::WriteWholeFileAtomic(cabinetPath, cabinet)) {
    const Win::DWORD code = Win::GetLastError();
    throw ScratchFailure{code, "the module's cabinet could not be written to " + cabinetPath + " (error " +
                                   std::to_string(code) + ")"};
  }
  std::vector<Win::CabinetEntry> entries;
  if (Win::DWORD r = Win::ListCabinet(cabinetPath, entries)) Refuse("the module's cabinet is damaged (error %u)", r);
  std::unordered_set<std::string> keys, seen;
  for (const MergedFile& f : files_) keys.insert(f.key);
  for (const Win::CabinetEntry& e : entries) {
    if (!keys.count(e.name)) Refuse("the module's cabinet holds %s, which is no file of the module", e.name.c_str());
    if (!seen.insert(e.name).second) Refuse("the module's cabinet holds %s twice", e.name.c_str());
  }
  for (const MergedFile& f : files_)
    if (!seen.count(f.key)) Refuse("the module's cabinet lacks the file %s", f.key.c_str());
  if (files_.empty()) return Outcome::Ready;
  // Generated names: the entries' names never become paths.
  std::map<std::string, std::string> targets;
  for (MergedFile& f : files_) {
    f.path = JoinPath(target_.scratch, "f" + std::to_string(NextSerial()) + ".bin");
    targets[f.key] = f.path;
  }
  Win::DWORD r = Win::ExtractCabinet(cabinetPath, targets, progress);
  Win::DeleteFileA(cabinetPath.c_str());
  extracted_.pop_back();
  if (r == Win::ERROR_REQUEST_ABORTED) return Outcome::Stopped;
  if (r == Win::ERROR_DISK_FULL || r == Win::ERROR_HANDLE_DISK_FULL)
    throw ScratchFailure{r, "the files of the module's cabinet could not be written to " + target_.scratch +
                                " (error " + std::to_string(r) + ")"};
  if (r) Refuse("the files of the module's cabinet could not be extracted (error %u)", r);
  for (const MergedFile& f : files_) extracted_.push_back(f.path);
  return Outcome::Ready;
}

bool ModuleMerge::Write(const std::function<bool(const std::string& table)>& step) {
  std::string tempBase = JoinPath(target_.scratch, "s" + std::to_string(NextSerial()) + "_");
  // Stream files stay in the scratch folder, which goes with the database.
  std::vector<std::string> streamFiles;
  try {
    log_ = "Merged " + moduleId_ + "\n";
    std::vector<std::string> order;
    for (const auto& entry : plans_) order.push_back(entry.first);
    Kits::OrderForInsert(order);
    for (const std::string& name : order) {
      const Plan& plan = plans_.at(name);
      if (!plan.create && plan.rows.empty()) continue;
      if (plan.create) {
        CreateTable(*target_.db, plan.schema);
        created_.push_back(name);
      }
      std::vector<const TableRow*> rows;
      for (size_t i = 0; i < plan.rows.size(); ++i) {
        rows.push_back(&plan.rows[i]);
        written_.push_back({&plan, i});
      }
      InsertRows(*target_.db, plan.schema, rows, tempBase, streamFiles);
      log_ += "Table " + name + ": " + std::to_string(plan.rows.size()) + " rows" +
              (plan.create ? " (new table)" : "") + "\n";
      if (!step(name)) {
        Undo();
        return false;
      }
    }
  } catch (...) {
    Undo();
    throw;
  }
  for (const MergedFile& f : files_) log_ += "File " + f.key + "\n";
  return true;
}

// Goes backwards, rows before tables. A row noted but not inserted may fail to delete, and the
// empty handler lets the rest go on. Clearing the lists makes a second call do nothing.
void ModuleMerge::Undo() {
  // Best effort: each step runs even when one before it failed.
  for (auto w = written_.rbegin(); w != written_.rend(); ++w) {
    try {
      DeleteRow(*target_.db, w->first->schema, w->first->rows[w->second]);
    } catch (...) {
    }
  }
  for (auto c = created_.rbegin(); c != created_.rend(); ++c) {
    try {
      target_.db->OpenView("DROP TABLE `%s`", c->c_str())->Execute();
    } catch (...) {
    }
  }
  written_.clear();
  created_.clear();
  log_.clear();
}

// The list is emptied afterwards, so the destructor finds nothing left to delete after a refused
// Check.
void ModuleMerge::RemoveExtracted() {
  for (const std::string& f : extracted_) Win::DeleteFileA(f.c_str());
  extracted_.clear();
}

}  // namespace DistKit
