// The RPC run time's UUID functions, over libuuid.
#pragma once

#include "platform/WinTypes.h"

namespace Win {

struct UUID {
  DWORD Data1;
  WORD Data2;
  WORD Data3;
  BYTE Data4[8];
};

using RPC_STATUS = LONG;
enum : RPC_STATUS {
  RPC_S_OK = 0,
  RPC_S_OUT_OF_MEMORY = 14,
};

// A new random UUID.
RPC_STATUS UuidCreate(UUID* uuid);
// Its text form "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx" (lower case), to be
// freed with RpcStringFreeA.
RPC_STATUS UuidToStringA(const UUID* uuid, unsigned char** text);
RPC_STATUS RpcStringFreeA(unsigned char** text);

}  // namespace Win
