/*
 * Turns GUIDs into hexadecimal text and back, and creates new ones through UuidCreate. The readers
 * all end in Parse36, which gathers 16 bytes in text order and has FromBytes build the struct,
 * while the writers go through Format. No state is kept between calls, so they may come in any
 * order.
 */
#include "platform/Guid.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace Win {

namespace {

// The bytes in text order: the first three fields big-endian.
void FromBytes(const unsigned char* b, GUID& g) {
  // The cast comes before the shift because b[0] << 24 as a signed int could overflow. Text
  // starting with 01020304 gives Data1 the value 0x01020304 on a host of either byte order.
  g.Data1 = (DWORD(b[0]) << 24) | (DWORD(b[1]) << 16) | (DWORD(b[2]) << 8) | b[3];
  g.Data2 = static_cast<WORD>((b[4] << 8) | b[5]);
  g.Data3 = static_cast<WORD>((b[6] << 8) | b[7]);
  std::memcpy(g.Data4, b + 8, 8);
}

std::string Format(const GUID& g, const char* hexFormat) {
  char buf[40];
  std::snprintf(buf, sizeof buf, hexFormat, static_cast<unsigned>(g.Data1), g.Data2, g.Data3, g.Data4[0], g.Data4[1],
                g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return buf;
}

constexpr const char* kUpper = "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X";

int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// The 36-character form, hyphens at 8, 13, 18 and 23.
bool Parse36(const char* s, size_t n, GUID& g) {
  if (n != 36) return false;
  unsigned char bytes[16];
  int k = 0;
  for (size_t i = 0; i < 36;) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (s[i] != '-') return false;
      ++i;
      continue;
    }
    // The hyphens leave groups of 8, 4, 4, 4 and 12 digits, all even, so a pair never straddles a
    // hyphen and s[i + 1] stays within the 36 characters.
    int hi = Hex(s[i]), lo = Hex(s[i + 1]);
    if (hi < 0 || lo < 0) return false;
    bytes[k++] = static_cast<unsigned char>(hi << 4 | lo);
    i += 2;
  }
  // Reached only after all 16 bytes were read, so malformed text leaves the caller's GUID
  // untouched.
  FromBytes(bytes, g);
  return true;
}

}  // namespace

HRESULT CoCreateGuid(GUID* guid) {
  if (!guid) return static_cast<HRESULT>(0x80070057);                          // E_INVALIDARG
  return UuidCreate(guid) == RPC_S_OK ? 0 : static_cast<HRESULT>(0x8007000E);  // E_OUTOFMEMORY
}

RPC_STATUS UuidFromStringA(const unsigned char* text, UUID* uuid) {
  if (!uuid) return RPC_S_INVALID_STRING_UUID;
  if (!text) {
    // A null text is not an error: it yields the all-zero UUID.
    std::memset(uuid, 0, sizeof *uuid);
    return RPC_S_OK;
  }
  const char* s = reinterpret_cast<const char*>(text);
  return Parse36(s, std::strlen(s), *uuid) ? RPC_STATUS(RPC_S_OK) : RPC_STATUS(RPC_S_INVALID_STRING_UUID);
}

int StringFromGUID2(const GUID& guid, WCHAR* buffer, int size) {
  std::string s = GuidToString(guid, true);
  // The 38 characters and the terminator need room for 39; a smaller buffer is left unwritten.
  if (!buffer || size < static_cast<int>(s.size()) + 1) return 0;
  for (size_t i = 0; i < s.size(); ++i) buffer[i] = static_cast<WCHAR>(s[i]);
  buffer[s.size()] = 0;
  return static_cast<int>(s.size()) + 1;
}

std::string GuidToString(const GUID& guid, bool braces) {
  std::string s = Format(guid, kUpper);
  return braces ? "{" + s + "}" : s;
}

bool GuidFromString(const std::string& text, GUID& guid) {
  if (text.size() == 38 && text.front() == '{' && text.back() == '}') return Parse36(text.data() + 1, 36, guid);
  return Parse36(text.data(), text.size(), guid);
}

bool IsBracedGuid(const char* text) {
  GUID guid;
  return text && std::strlen(text) == 38 && text[0] == '{' && GuidFromString(text, guid);
}

}  // namespace Win
