// Database file check: the compound file's structure.
#include "platform/DatabaseCheck.h"

#include "platform/CompoundFile.h"

namespace Win {

DWORD CheckDatabaseFile(const std::string& hostPath, std::string* problem) {
  CompoundFile file;
  DWORD e = file.Open(hostPath);
  if (problem) *problem = file.Problem();
  return e;
}

}  // namespace Win
