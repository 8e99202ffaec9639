// The uniquifier over tables from outside: the input holds table files
// (split at form feeds) imported into a fresh database. A refused run leaves
// the file as it was; a run that succeeds gives every defined key the key
// and a second run changes nothing.
#include <fstream>
#include <iterator>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "kits/uniquifier/ZOZevadevi.h"
#include "platform/Msi.h"
#include "toolbox/VornOutput.h"

using namespace Win;

namespace {

std::string Contents(const std::string& hostPath) {
  std::ifstream in(hostPath, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The database of the input's tables; false when none imports.
bool MakeDatabase(const std::string& host, const uint8_t* data, size_t size) {
  std::remove(host.c_str());
  MSIHANDLE db = 0;
  if (MsiOpenDatabaseA(KvxFuzz::Win(host).c_str(), MSIDBOPEN_CREATE, &db) != ERROR_SUCCESS)
    KvxFuzz::Fault("a new database cannot be made");
  std::string input(reinterpret_cast<const char*>(data), size), folder = KvxFuzz::Win(KvxFuzz::ScratchDir());
  bool any = false;
  size_t start = 0;
  for (int n = 0; start <= input.size() && n < 8; ++n) {
    size_t end = input.find('\f', start);
    if (end == std::string::npos) end = input.size();
    std::string name = "table" + std::to_string(n) + ".idt";
    KvxFuzz::WriteInput(name, reinterpret_cast<const uint8_t*>(input.data() + start), end - start);
    any |= MsiDatabaseImportA(db, folder.c_str(), name.c_str()) == ERROR_SUCCESS;
    start = end + 1;
  }
  bool committed = any && MsiDatabaseCommit(db) == ERROR_SUCCESS;
  MsiCloseHandle(db);
  return committed;
}

std::string Text(MSIHANDLE record, UINT field) {
  char buffer[4096];
  DWORD size = sizeof buffer;
  return MsiRecordGetStringA(record, field, buffer, &size) == ERROR_SUCCESS ? buffer : "<long>";
}

// Every row of every table as text, in the order the database gives them.
std::string Dump(const std::string& host) {
  MSIHANDLE db = 0, tables = 0, name = 0;
  if (MsiOpenDatabaseA(KvxFuzz::Win(host).c_str(), MSIDBOPEN_READONLY, &db) != ERROR_SUCCESS)
    KvxFuzz::Fault("a re-keyed database cannot be opened");
  std::string out;
  MsiDatabaseOpenViewA(db, "SELECT `Name` FROM `_Tables`", &tables);
  MsiViewExecute(tables, 0);
  while (MsiViewFetch(tables, &name) == ERROR_SUCCESS) {
    std::string table = Text(name, 1);
    MsiCloseHandle(name);
    MSIHANDLE view = 0, row = 0;
    if (MsiDatabaseOpenViewA(db, ("SELECT * FROM `" + table + "`").c_str(), &view) != ERROR_SUCCESS) continue;
    MsiViewExecute(view, 0);
    while (MsiViewFetch(view, &row) == ERROR_SUCCESS) {
      out += table;
      for (UINT i = 1; i <= MsiRecordGetFieldCount(row); ++i) out += "\t" + Text(row, i);
      out += "\n";
      MsiCloseHandle(row);
    }
    MsiCloseHandle(view);
  }
  MsiCloseHandle(tables);
  MsiCloseHandle(db);
  return out;
}

int Uniquify(const std::string& host) {
  ZUOpen();
  ZUSetInputMsi(KvxFuzz::Win(host).c_str());
  ZUSetKey("K");
  ZUAutoKeyTrunc(1);
  int r = ZUUniquify();
  ZUClose();
  // A failure is recorded in the output object: start the next run clean.
  VornToolbox::VornOutput* out = VornToolbox::GetOutput();
  out->SetErrorCode(0);
  out->SetErrorPending(false);
  while (!out->IsDebugErrorQueueEmpty()) out->PopDebugErrorMessage();
  while (!out->IsUserErrorQueueEmpty()) out->PopUserErrorMessage();
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string host = KvxFuzz::ScratchDir() + "/input.msi";
  if (!MakeDatabase(host, data, size)) return 0;
  std::string before = Contents(host);
  if (Uniquify(host) != 0) {
    if (Contents(host) != before) KvxFuzz::Fault("a refused run changed the database");
    return 0;
  }
  std::string once = Dump(host);
  if (Uniquify(host) != 0) KvxFuzz::Fault("a re-keyed database is refused");
  if (Dump(host) != once) KvxFuzz::Fault("a second run changed a re-keyed database");
  return 0;
}
