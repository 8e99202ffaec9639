/*
 * Makes random UUIDs with libuuid and turns them into malloc'ed text; the string from
 * UuidToStringA belongs to the caller until RpcStringFreeA frees it and nulls the pointer.
 */
#include "platform/Rpc.h"

#include <uuid/uuid.h>

#include <cstdio>
#include <cstdlib>

namespace Win {

RPC_STATUS UuidCreate(UUID* uuid) {
  uuid_t bytes;
  uuid_generate_random(bytes);
  // libuuid keeps its bytes in text order, so the first fields are built high byte first: bytes 12
  // 34 56 78 give Data1 0x12345678.
  uuid->Data1 = static_cast<DWORD>(bytes[0]) << 24 | static_cast<DWORD>(bytes[1]) << 16 |
                static_cast<DWORD>(bytes[2]) << 8 | bytes[3];
  uuid->Data2 = static_cast<WORD>(bytes[4] << 8 | bytes[5]);
  uuid->Data3 = static_cast<WORD>(bytes[6] << 8 | bytes[7]);
  for (int i = 0; i < 8; ++i) uuid->Data4[i] = bytes[8 + i];
  return RPC_S_OK;
}

RPC_STATUS UuidToStringA(const UUID* uuid, unsigned char** text) {
  char* out = static_cast<char*>(std::malloc(37));
  if (!out) return RPC_S_OUT_OF_MEMORY;
  const BYTE* d = uuid->Data4;
  std::snprintf(out, 37, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", uuid->Data1, uuid->Data2, uuid->Data3,
                d[0], d[1], d[2], d[3], d[4], d[5], d[6], d[7]);
  *text = reinterpret_cast<unsigned char*>(out);
  return RPC_S_OK;
}

RPC_STATUS RpcStringFreeA(unsigned char** text) {
  if (text) {
    std::free(*text);
    *text = nullptr;
  }
  return RPC_S_OK;
}

}  // namespace Win
