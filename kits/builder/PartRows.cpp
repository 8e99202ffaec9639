#include "kits/builder/PartRows.h"

#include <cctype>
#include <set>
#include <utility>

#include "msidb/MsiObjects.h"
#include "platform/Seh.h"

namespace VornBuilder {

const char* const PartTables[4] = {"Feature", "Condition", "ZQDependency", "ZQPartDependency"};

namespace {

std::vector<std::string> Fields(MsiRecord& record) {
  std::vector<std::string> out;
  for (uint32_t i = 1; i <= record.GetFieldCount(); ++i) out.push_back(record.GetString(i).CStr());
  return out;
}

char Kind(const std::string& type) { return type.empty() ? 's' : static_cast<char>(std::tolower(type[0])); }

PartRows::Table ReadTable(MsiDatabase& part, const char* name) {
  PartRows::Table table;
  table.name = name;
  MsiSmartPtr<MsiView> view = part.OpenView("SELECT * FROM `%s`", name);
  view->Execute();
  table.names = Fields(*view->GetColumnNames());
  table.types = Fields(*view->GetColumnTypes());
  table.keys = Fields(*part.GetPrimaryKeys(name));
  while (MsiSmartPtr<MsiRecord> row = view->Fetch()) {
    std::vector<Win::MsiBulkValue>& values = table.rows.emplace_back(table.types.size());
    for (uint32_t i = 1; i <= values.size(); ++i) {
      char kind = Kind(table.types[i - 1]);
      if (kind == 'v' || Win::MsiRecordIsNull(row->GetHandle(), i)) continue;
      if (kind == 'i')
        values[i - 1] = Win::MsiBulkValue(row->GetInteger(i));
      else
        values[i - 1] = Win::MsiBulkValue(std::string(row->GetString(i).CStr()));
    }
  }
  return table;
}

// A processor fault while the reader's thread reads ends its reading.
struct ProcessorFault {};
[[noreturn]] void ThrowFault(Win::DWORD, Win::EXCEPTION_POINTERS*) { throw ProcessorFault(); }

}  // namespace

PartRows ReadPartRows(const std::string& databasePath) {
  MsiSmartPtr<MsiDatabase> part = MsiDatabase::Open(databasePath.c_str(), Win::MSIDBOPEN_READONLY);
  std::set<std::string> present;
  MsiSmartPtr<MsiView> tables = part->OpenView("SELECT `Name` FROM `_Tables`");
  tables->Execute();
  while (MsiSmartPtr<MsiRecord> row = tables->Fetch()) present.insert(row->GetString(1).CStr());
  PartRows rows;
  for (const char* name : PartTables)
    if (present.count(name)) rows.tables.push_back(ReadTable(*part, name));
  if (present.count("Property")) {
    MsiSmartPtr<MsiView> view =
        part->OpenBoundView({"ProductCode"}, "SELECT `Value` FROM `Property` WHERE `Property` = ?");
    if (MsiSmartPtr<MsiRecord> row = view->Fetch()) rows.productCode = row->GetString(1).CStr();
  }
  return rows;
}

PartReader::PartReader() {
  try {
    thread_ = std::thread([this] { Run(); });
  } catch (...) {
    stopped_ = true;  // no thread: Take reads every database itself
  }
}

PartReader::~PartReader() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    stop_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void PartReader::Add(const std::string& databasePath) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    paths_.push_back(databasePath);
  }
  changed_.notify_all();
}

PartRows PartReader::Take(size_t index) {
  std::string path;
  {
    std::unique_lock<std::mutex> hold(lock_);
    changed_.wait(hold, [&] { return rows_.size() > index || stopped_; });
    if (rows_.size() > index) return std::move(rows_[index]);
    path = paths_.at(index);
  }
  return ReadPartRows(path);
}

void PartReader::Run() {
  Win::SetSeTranslator(&ThrowFault);
  try {
    for (;;) {
      std::string path;
      {
        std::unique_lock<std::mutex> hold(lock_);
        changed_.wait(hold, [&] { return stop_ || rows_.size() < paths_.size(); });
        if (stop_) break;
        path = paths_[rows_.size()];
      }
      PartRows rows = ReadPartRows(path);
      {
        std::lock_guard<std::mutex> hold(lock_);
        rows_.push_back(std::move(rows));
      }
      changed_.notify_all();
    }
  } catch (...) {
    // Take reads this database and the later ones itself.
  }
  Win::SetSeTranslator(nullptr);
  {
    std::lock_guard<std::mutex> hold(lock_);
    stopped_ = true;
  }
  changed_.notify_all();
}

}  // namespace VornBuilder
