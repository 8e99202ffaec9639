// PE files loaded as data files: their resource section, read and rewritten.
// Internal to the layer; Modules.cpp routes data-file handles here.
#pragma once

#include <string>

#include "platform/Modules.h"

namespace Win::detail {

// Maps a PE file as data. Null with the last error set (ERROR_BAD_EXE_FORMAT
// for a file that is no PE file or whose resource section is damaged).
HMODULE LoadPeDataFile(const std::string& hostPath);
bool FreePeDataFile(HMODULE module);
HRSRC FindPeResource(HMODULE module, uintptr_t type, uintptr_t name, LANGID language);
const void* PeResourceData(HMODULE module, HRSRC resource, DWORD* size);

HANDLE BeginPeUpdate(const std::string& hostPath, bool deleteExisting);
bool UpdatePeResource(HANDLE update, uintptr_t type, uintptr_t name, LANGID language, const void* data, DWORD size);
bool EndPeUpdate(HANDLE update, bool discard);

}  // namespace Win::detail
