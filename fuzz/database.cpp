// Database files from outside: the structure check, then, for a file that
// passes, libmsi opens it and every row of every table and the summary
// information are read. A file the
// check refuses is refused by MsiOpenDatabaseA too.
#include <string>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "platform/DatabaseCheck.h"
#include "platform/Msi.h"

using namespace Win;

namespace {

// Runs a query and reads each field of each row as text.
std::vector<std::string> ReadAll(MSIHANDLE db, const std::string& sql) {
  std::vector<std::string> firsts;
  MSIHANDLE view = 0, row = 0;
  if (MsiDatabaseOpenViewA(db, sql.c_str(), &view) != ERROR_SUCCESS) return firsts;
  if (MsiViewExecute(view, 0) == ERROR_SUCCESS) {
    for (int rows = 0; rows < 10000 && MsiViewFetch(view, &row) == ERROR_SUCCESS; ++rows) {
      UINT fields = MsiRecordGetFieldCount(row);
      for (UINT f = 1; f <= fields; ++f) {
        char text[512];
        DWORD size = sizeof text;
        UINT r = MsiRecordGetStringA(row, f, text, &size);
        if (f == 1 && r == ERROR_SUCCESS) firsts.push_back(text);
      }
      MsiCloseHandle(row);
    }
  }
  MsiCloseHandle(view);
  return firsts;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string host = KvxFuzz::WriteInput("input.msi", data, size);
  std::string path = KvxFuzz::Win(host);
  bool sound = CheckDatabaseFile(host) == ERROR_SUCCESS;
  MSIHANDLE db = 0;
  UINT opened = MsiOpenDatabaseA(path.c_str(), MSIDBOPEN_READONLY, &db);
  if (!sound) {
    if (opened == ERROR_SUCCESS) KvxFuzz::Fault("a refused file was opened");
    return 0;
  }
  if (opened != ERROR_SUCCESS) return 0;
  for (const auto& table : ReadAll(db, "SELECT `Name` FROM `_Tables`"))
    if (table.find('`') == std::string::npos) ReadAll(db, "SELECT * FROM `" + table + "`");
  ReadAll(db, "SELECT * FROM `_Columns`");
  MSIHANDLE summary = 0;
  if (MsiGetSummaryInformationA(db, nullptr, 0, &summary) == ERROR_SUCCESS) {
    for (UINT p = 0; p < 20; ++p) {
      UINT type = 0;
      int number = 0;
      FILETIME time{};
      char text[256];
      DWORD size = sizeof text;
      MsiSummaryInfoGetPropertyA(summary, p, &type, &number, &time, text, &size);
    }
    MsiCloseHandle(summary);
  }
  MsiCloseHandle(db);
  return 0;
}
