// Cabinet writer, lister and renamer.
#include "platform/Cabinet.h"

#include "platform/WinError.h"

namespace Win {

DWORD CreateCabinet(const std::string&, const std::vector<CabinetSource>&, const CabinetProgress&) {
  SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return ERROR_CALL_NOT_IMPLEMENTED;
}

DWORD ListCabinet(const std::string&, std::vector<CabinetEntry>& entries) {
  entries.clear();
  SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return ERROR_CALL_NOT_IMPLEMENTED;
}

DWORD RenameCabinetEntries(const std::string&, const std::map<std::string, std::string>&) {
  SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return ERROR_CALL_NOT_IMPLEMENTED;
}

}  // namespace Win
