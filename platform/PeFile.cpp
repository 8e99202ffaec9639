#include "platform/PeFile.h"

#include "platform/WinError.h"

namespace Win::detail {

HMODULE LoadPeDataFile(const std::string&) {
  SetLastError(ERROR_BAD_EXE_FORMAT);
  return nullptr;
}
bool FreePeDataFile(HMODULE) {
  SetLastError(ERROR_INVALID_HANDLE);
  return false;
}
HRSRC FindPeResource(HMODULE, uintptr_t, uintptr_t, LANGID) {
  SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
  return nullptr;
}
const void* PeResourceData(HMODULE, HRSRC, DWORD*) {
  SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
  return nullptr;
}
HANDLE BeginPeUpdate(const std::string&, bool) {
  SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return nullptr;
}
bool UpdatePeResource(HANDLE, uintptr_t, uintptr_t, LANGID, const void*, DWORD) {
  SetLastError(ERROR_INVALID_HANDLE);
  return false;
}
bool EndPeUpdate(HANDLE, bool) {
  SetLastError(ERROR_INVALID_HANDLE);
  return false;
}

}  // namespace Win::detail
