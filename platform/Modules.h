// Modules of the process: handles, names, exports, loading, and the resources
// they carry. A module handle is the module's load address. Two kinds of
// resource carriers exist: modules of the process, whose string tables were
// compiled in and registered at load (RegisterModuleResources), and PE files
// loaded as data files (LoadLibraryExA with LOAD_LIBRARY_AS_DATAFILE), whose
// resource section is read.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "platform/WinTypes.h"

namespace Win {

enum : DWORD {
  DONT_RESOLVE_DLL_REFERENCES = 0x00000001,
  LOAD_LIBRARY_AS_DATAFILE = 0x00000002,
  LOAD_WITH_ALTERED_SEARCH_PATH = 0x00000008,
};

enum : DWORD {
  GET_MODULE_HANDLE_EX_FLAG_PIN = 0x1,
  GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT = 0x2,
  GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS = 0x4,
};

// Resource types.
constexpr uintptr_t RT_STRING = 6;
constexpr uintptr_t RT_VERSION = 16;

// Loads a module. The names of the system libraries whose functions this layer
// provides ("kernel32.dll", "psapi.dll", "shlwapi.dll", "msi.dll", ...) load
// this layer itself. A Windows-form path is mapped to the host. Null with the
// last error set on failure.
HMODULE LoadLibraryA(const char* name);
HMODULE LoadLibraryExA(const char* name, HANDLE reserved, DWORD flags);
BOOL FreeLibrary(HMODULE module);
// An exported function of a module of the process; null (ERROR_PROC_NOT_FOUND)
// when the module itself does not export it.
void* GetProcAddress(HMODULE module, const char* name);
// The file name of a module (host form is turned into Windows form). Returns
// the length copied; a too small buffer is filled and terminated, with
// ERROR_INSUFFICIENT_BUFFER.
DWORD GetModuleFileNameA(HMODULE module, char* buffer, DWORD size);
// The module that holds an address.
HMODULE ModuleFromAddress(const void* address);
// Every module of the process, the executable included, ordered by handle.
std::set<HMODULE> SnapshotModules();

// Memory query, reduced to what the module lookups need.
struct MEMORY_BASIC_INFORMATION {
  void* BaseAddress;
  void* AllocationBase;
  DWORD AllocationProtect;
  size_t RegionSize;
  DWORD State;
  DWORD Protect;
  DWORD Type;
};
constexpr DWORD MEM_COMMIT = 0x1000;
size_t VirtualQuery(const void* address, MEMORY_BASIC_INFORMATION* info, size_t length);

// Resources ---------------------------------------------------------------

// One resource as compiled into a module: type, id, language and its bytes.
struct CompiledResource {
  uint16_t type;
  uint16_t id;
  uint16_t language;
  uint32_t size;
  const unsigned char* data;
};
struct CompiledResourceTable {
  size_t count;
  const CompiledResource* entries;
};
// Called at load by each module that carries compiled resources, with an
// address inside the module (the table itself will do).
void RegisterModuleResources(const CompiledResourceTable* table);
void UnregisterModuleResources(const CompiledResourceTable* table);

// FindResourceExA for numeric types and names (MAKEINTRESOURCE values).
// ERROR_RESOURCE_TYPE_NOT_FOUND / _NAME_NOT_FOUND / _LANG_NOT_FOUND on failure.
HRSRC FindResourceExA(HMODULE module, uintptr_t type, uintptr_t name, LANGID language);
HGLOBAL LoadResource(HMODULE module, HRSRC resource);
void* LockResource(HGLOBAL data);
DWORD SizeofResource(HMODULE module, HRSRC resource);

// A string resource in the ANSI code page, in the language-neutral table,
// else the 1033 one, else any the module holds. Copies at most size - 1
// bytes and the terminator; returns the count copied, 0 when the string is
// missing or empty.
int LoadStringA(HMODULE module, UINT id, char* buffer, int size);

// Resource update of a PE file: begin, update (data null deletes), end.
HANDLE BeginUpdateResourceA(const char* file, BOOL deleteExisting);
BOOL UpdateResourceA(HANDLE update, uintptr_t type, uintptr_t name, LANGID language, const void* data, DWORD size);
BOOL EndUpdateResourceA(HANDLE update, BOOL discard);

}  // namespace Win

// The entry points that callers bind at run time by name.
extern "C" {
KVX_EXPORT Win::BOOL GetModuleHandleExA(Win::DWORD flags, const char* moduleName, Win::HMODULE* module);
KVX_EXPORT Win::BOOL EnumProcessModules(Win::HANDLE process, Win::HMODULE* modules, Win::DWORD size,
                                        Win::DWORD* needed);
}

namespace Win {
HANDLE GetCurrentProcess();
}
