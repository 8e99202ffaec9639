// GUIDs: creation (over the RPC run time's UUIDs), the registry text form
// "{XXXXXXXX-XXXX-...}", and reading the RPC text form "xxxxxxxx-xxxx-...".
#pragma once

#include <string>

#include "platform/Rpc.h"
#include "platform/WinTypes.h"

namespace Win {

using HRESULT = int32_t;
// The GUID of COM is the UUID of the RPC run time.
using GUID = UUID;

enum : RPC_STATUS {
  RPC_S_INVALID_STRING_UUID = 1705,
};

inline bool operator==(const GUID& a, const GUID& b) {
  return a.Data1 == b.Data1 && a.Data2 == b.Data2 && a.Data3 == b.Data3 &&
         std::char_traits<char>::compare(reinterpret_cast<const char*>(a.Data4), reinterpret_cast<const char*>(b.Data4),
                                         8) == 0;
}

// A new random GUID. 0 (S_OK) on success.
HRESULT CoCreateGuid(GUID* guid);
// Reads the RPC text form (without braces; case ignored).
RPC_STATUS UuidFromStringA(const unsigned char* text, UUID* uuid);
// The registry form with braces and upper-case digits (38 characters and the
// terminator). Returns the count of characters written with the terminator,
// 0 when the buffer is too small.
int StringFromGUID2(const GUID& guid, WCHAR* buffer, int size);

// The registry form as 8-bit text, upper case, with or without the braces.
std::string GuidToString(const GUID& guid, bool braces = true);
// Reads "{...}" or the form without braces; false for anything else.
bool GuidFromString(const std::string& text, GUID& guid);
// Exactly the registry form "{8-4-4-4-12}" of hexadecimal digits.
bool IsBracedGuid(const char* text);

}  // namespace Win
