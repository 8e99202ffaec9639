// Database files from outside through the table store: a file the store
// reads is written back whole, read again, and must hold the same rows (and
// pass the database check when the input did).
#include <string>

#include "fuzz/FuzzSupport.h"
#include "platform/DatabaseCheck.h"
#include "platform/TableStore.h"

using namespace Win;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string in = KvxFuzz::WriteInput("input.msi", data, size);
  std::string out = KvxFuzz::ScratchDir() + "/again.msi";
  StoredTables first, second;
  if (ReadStoredTables(in, first) != ERROR_SUCCESS) return 0;
  // The writer refuses what no compound file may hold (two entries of one
  // name, names it cannot write): such an input is not written back.
  if (RewriteStoredTables(in, out) != ERROR_SUCCESS) return 0;
  if (ReadStoredTables(out, second) != ERROR_SUCCESS) KvxFuzz::Fault("a rewritten database cannot be read back");
  if (first.rows != second.rows || first.codePage != second.codePage)
    KvxFuzz::Fault("a rewritten database holds other rows");
  if (CheckDatabaseFile(in) == ERROR_SUCCESS && CheckDatabaseFile(out) != ERROR_SUCCESS)
    KvxFuzz::Fault("a rewritten database fails the check");
  return 0;
}
