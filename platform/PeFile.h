// PE files loaded as data files: their resource section, read and rewritten.
// Internal to the layer; Modules.cpp routes data-file handles here.
#pragma once

#include <string>
#include <vector>

#include "platform/Modules.h"

namespace Win {

// The resources of a data file whose type and name are ids, in the order of
// the resource tree (empty for another handle).
struct PeResourceId {
  uintptr_t type, name;
  LANGID language;
};
KVX_EXPORT std::vector<PeResourceId> ListPeResources(HMODULE module);

}  // namespace Win

namespace Win::detail {

// Reads a PE file (PE32 or PE32+) and its resource tree. Null with the last
// error set: the file's own error when it cannot be read, ERROR_BAD_EXE_FORMAT
// for a file that is no PE file or whose headers or resource section are
// damaged. The handle has its low bit set.
HMODULE LoadPeDataFile(const std::string& hostPath);
bool FreePeDataFile(HMODULE module);
// Exact lookup of type, name and language. Types and names are ids
// (MAKEINTRESOURCE values) or texts ("#123" is id 123; other texts compare
// ignoring case).
HRSRC FindPeResource(HMODULE module, uintptr_t type, uintptr_t name, LANGID language);
// The lowest language of a type and name (for lookups in any language).
bool FirstPeResourceLanguage(HMODULE module, uintptr_t type, uintptr_t name, LANGID& language);
// The bytes of a found resource; size (when not null) receives their count.
const void* PeResourceData(HMODULE module, HRSRC resource, DWORD* size);

// Resource update. Begin reads the file and its resources (none when
// deleteExisting); a read-only file gives ERROR_ACCESS_DENIED. Update replaces,
// adds or (data null, size 0) deletes one resource. End writes the file with
// the new resource section: every other byte of the file is kept, except the
// header fields that describe the section; the file is written to a temporary
// file beside it and renamed over it, so a failure leaves it as it was. The
// handle is closed by End in every case.
HANDLE BeginPeUpdate(const std::string& hostPath, bool deleteExisting);
bool UpdatePeResource(HANDLE update, uintptr_t type, uintptr_t name, LANGID language, const void* data, DWORD size);
bool EndPeUpdate(HANDLE update, bool discard);

}  // namespace Win::detail
