// The installer's table files: import into a fresh database, commit, export
// every table, import the export into another database and export again; the
// two exports must agree, row for row in any order.
#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "platform/Msi.h"
#include "platform/TextLines.h"

using namespace Win;

namespace {

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::vector<std::string> UserTables(MSIHANDLE db) {
  std::vector<std::string> names;
  MSIHANDLE view = 0, row = 0;
  if (MsiDatabaseOpenViewA(db, "SELECT `Name` FROM `_Tables`", &view) != ERROR_SUCCESS) return names;
  if (MsiViewExecute(view, 0) == ERROR_SUCCESS) {
    while (MsiViewFetch(view, &row) == ERROR_SUCCESS) {
      char name[256];
      DWORD size = sizeof name;
      if (MsiRecordGetStringA(row, 1, name, &size) == ERROR_SUCCESS) names.push_back(name);
      MsiCloseHandle(row);
    }
  }
  MsiCloseHandle(view);
  return names;
}

// Imports folder\file into a new database; the export of each of its tables
// (in the order of _Tables), or false when the import fails.
bool RoundTrip(const std::string& folder, const std::string& file, const std::string& dbName,
               std::vector<std::string>& exports) {
  MSIHANDLE db = 0;
  std::string dbPath = KvxFuzz::Win(KvxFuzz::ScratchDir() + "/" + dbName);
  if (MsiOpenDatabaseA(dbPath.c_str(), reinterpret_cast<const char*>(MSIDBOPEN_CREATE), &db) != ERROR_SUCCESS)
    KvxFuzz::Fault("a new database cannot be made");
  bool imported = MsiDatabaseImportA(db, folder.c_str(), file.c_str()) == ERROR_SUCCESS;
  if (imported) {
    if (MsiDatabaseCommit(db) != ERROR_SUCCESS) KvxFuzz::Fault("an imported table does not commit");
    for (const auto& table : UserTables(db)) {
      std::string out = dbName + "-" + std::to_string(exports.size()) + ".idt";
      if (MsiDatabaseExportA(db, table.c_str(), folder.c_str(), out.c_str()) != ERROR_SUCCESS)
        KvxFuzz::Fault("an imported table does not export");
      exports.push_back(Slurp(KvxFuzz::ScratchDir() + "/idt/" + out));
    }
  }
  MsiCloseHandle(db);
  return imported;
}

// A table file as its three header lines and the set of its rows: libmsi
// may give the rows of one table in another order.
std::vector<std::string> SortedRows(const std::string& idt) {
  std::vector<std::string> lines = Win::SplitLines(idt);
  if (lines.size() > 3) std::sort(lines.begin() + 3, lines.end());
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool made = [] {
    std::string dir = KvxFuzz::ScratchDir() + "/idt";
    return std::system(("mkdir -p '" + dir + "'").c_str()) == 0;
  }();
  if (!made) KvxFuzz::Fault("cannot make the table folder");
  KvxFuzz::WriteInput("idt/Input.idt", data, size);
  std::string folder = KvxFuzz::Win(KvxFuzz::ScratchDir() + "/idt");
  std::vector<std::string> first, second;
  if (!RoundTrip(folder, "Input.idt", "first.msi", first)) return 0;
  // The export of a table file is a table file that imports to the same table.
  for (size_t i = 0; i < first.size(); ++i) {
    KvxFuzz::WriteInput("idt/Again.idt", reinterpret_cast<const uint8_t*>(first[i].data()), first[i].size());
    std::vector<std::string> again;
    if (!RoundTrip(folder, "Again.idt", "second.msi", again)) KvxFuzz::Fault("an exported table does not import");
    if (again.empty() || SortedRows(again.back()) != SortedRows(first[i]))
      KvxFuzz::Fault("export, import and export differ");
  }
  return 0;
}
