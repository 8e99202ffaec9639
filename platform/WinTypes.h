// Basic types and constants of the platform layer. Windows-form names, our own
// definitions; every function of the layer lives in namespace Win.
#pragma once

#include <cstddef>
#include <cstdint>

#include "KvxVariant.h"

#define KVX_EXPORT __attribute__((visibility("default")))

namespace Win {

using BYTE = uint8_t;
using WORD = uint16_t;
using DWORD = uint32_t;
using UINT = uint32_t;
using LONG = int32_t;
using BOOL = int;
using LANGID = uint16_t;
using WCHAR = char16_t;
using LONGLONG = int64_t;
using ULONGLONG = uint64_t;

// Every handle of the layer (files, searches, mutexes, resource updates,
// installer objects) is a small number from one process-wide table.
using HANDLE = void*;
// A module handle is the load address of the module; a module loaded as a
// data file has the low bit set, as on Windows.
using HMODULE = void*;
using HRSRC = void*;
using HGLOBAL = void*;

inline HANDLE const INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1));

// 100-nanosecond intervals since 1601-01-01 (UTC).
struct FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
};

constexpr BOOL TRUE = 1;
constexpr BOOL FALSE = 0;

}  // namespace Win
