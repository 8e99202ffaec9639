// The registry: one file in the registry editor's text format
// ("Windows Registry Editor Version 5.00" or "REGEDIT4"). Its path comes from
// KVX_REGISTRY, else /var/lib/kvx/registry.reg; a missing file is an empty
// registry. Keys compare ignoring case, value names as stored; subkeys
// enumerate in case-folded order, values in file order. REG_SZ ("...") and
// REG_DWORD (dword:) are understood; other values (hex:, hex(n):) are kept
// and handed out as their bytes. A section whose key path has an empty name
// or control characters names no key: it is kept, and read as nothing.
//
// Each parsed state of the file is indexed once (per key: its values in file
// order, its direct subkeys in folded order), so that opening, querying and
// enumerating cost the same at any size of the file.
//
// A write takes a lock beside the file, re-reads it, applies the change,
// writes a temporary file and renames it over the old one; lines the writer
// does not understand are kept as they were, the file's encoding and
// byte-order mark too. Temporary files left by writers that died before the
// rename are removed by the next write. Line breaks in names and texts are
// written as \r and \n.
#pragma once

#include <string>

#include "platform/Files.h"
#include "platform/WinTypes.h"

namespace Win {

using HKEY = HANDLE;
using REGSAM = DWORD;
using LSTATUS = LONG;

inline HKEY const HKEY_CLASSES_ROOT = reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000000u));
inline HKEY const HKEY_CURRENT_USER = reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000001u));
inline HKEY const HKEY_LOCAL_MACHINE = reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000002u));
inline HKEY const HKEY_USERS = reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000003u));
inline HKEY const HKEY_CURRENT_CONFIG = reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000005u));

enum : DWORD {
  REG_NONE = 0,
  REG_SZ = 1,
  REG_EXPAND_SZ = 2,
  REG_BINARY = 3,
  REG_DWORD = 4,
  REG_MULTI_SZ = 7,
  REG_QWORD = 11,
};

enum : REGSAM {
  KEY_QUERY_VALUE = 0x0001,
  KEY_SET_VALUE = 0x0002,
  KEY_CREATE_SUB_KEY = 0x0004,
  KEY_ENUMERATE_SUB_KEYS = 0x0008,
  KEY_READ = 0x20019,
  KEY_WRITE = 0x20006,
  KEY_ALL_ACCESS = 0xF003F,
};

enum : DWORD { REG_CREATED_NEW_KEY = 1, REG_OPENED_EXISTING_KEY = 2 };

enum : DWORD { ERROR_TRANSACTION_NOT_ACTIVE = 6701 };

// Where the registry file is (host path).
std::string RegistryFilePath();

// Opening a key reads the file once; the key sees that state until closed.
// Results are Windows error codes (ERROR_FILE_NOT_FOUND for a missing key or
// value, ERROR_MORE_DATA for a small buffer, ERROR_NO_MORE_ITEMS past the end
// of an enumeration, ERROR_INVALID_HANDLE for an unknown key).
LSTATUS RegOpenKeyExA(HKEY parent, const char* subKey, DWORD options, REGSAM access, HKEY* result);
LSTATUS RegCloseKey(HKEY key);
// REG_SZ values are handed out in the ANSI code page with their terminator.
// With data null only the type and size are given.
LSTATUS RegQueryValueExA(HKEY key, const char* valueName, DWORD* reserved, DWORD* type, BYTE* data, DWORD* size);
LSTATUS RegEnumKeyExA(HKEY key, DWORD index, char* name, DWORD* nameSize, DWORD* reserved, char* className,
                      DWORD* classSize, void* lastWriteTime);
LSTATUS RegEnumValueA(HKEY key, DWORD index, char* name, DWORD* nameSize, DWORD* reserved, DWORD* type, BYTE* data,
                      DWORD* dataSize);

// Writing: the key is created in the file when it is missing; each set is one
// locked, atomic rewrite of the file. A key path with an empty name or
// control characters is refused (ERROR_INVALID_PARAMETER). Keys opened or created under a
// transacted key belong to its transaction.
LSTATUS RegCreateKeyExA(HKEY parent, const char* subKey, DWORD reserved, char* className, DWORD options, REGSAM access,
                        SECURITY_ATTRIBUTES* security, HKEY* result, DWORD* disposition);
LSTATUS RegSetValueExA(HKEY key, const char* valueName, DWORD reserved, DWORD type, const BYTE* data, DWORD size);
LSTATUS RegDeleteValueA(HKEY key, const char* valueName);

// Transactions: keys created under one, and the values set and deleted
// through them, wait for CommitTransaction, which applies them all in one
// locked rewrite of the file (on failure nothing is written and the
// transaction stays open). RollbackTransaction, or closing the handle
// (CloseHandle) before the commit, drops them; later changes through its keys
// fail with ERROR_TRANSACTION_NOT_ACTIVE. Reads through a transacted key see
// the file as it was when the key was opened.
HANDLE CreateTransaction(SECURITY_ATTRIBUTES* attributes, void* unitOfWork, DWORD createOptions, DWORD isolationLevel,
                         DWORD isolationFlags, DWORD timeout, const WCHAR* description);
// Fails at once with the system's code when the registry's lock file cannot
// be opened (a missing directory, no access).
LSTATUS RegCreateKeyTransactedA(HKEY parent, const char* subKey, DWORD reserved, char* className, DWORD options,
                                REGSAM access, SECURITY_ATTRIBUTES* security, HKEY* result, DWORD* disposition,
                                HANDLE transaction, void* extended);
BOOL CommitTransaction(HANDLE transaction);
BOOL RollbackTransaction(HANDLE transaction);

}  // namespace Win
