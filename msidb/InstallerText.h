// The two-call pattern of the installer's text functions, shared by the
// installer objects and their errors.
#pragma once

#include <vector>

#include "msidb/OmegaString.h"
#include "platform/Msi.h"

// Asks with an empty buffer of size 0, then reads with a buffer of the
// reported size + 1; the text is cut at its first NUL. False when either
// call fails otherwise (ERROR_MORE_DATA is no failure of the first call);
// code gets the result.
template <class Call>
bool ReadInstallerText(Call call, OmegaString& out, Win::UINT& code) {
  char empty[1] = "";
  Win::DWORD size = 0;
  code = call(empty, &size);
  if (code != Win::ERROR_SUCCESS && code != Win::ERROR_MORE_DATA) return false;
  std::vector<char> buffer(static_cast<size_t>(size) + 1, '\0');
  Win::DWORD room = size + 1;
  code = call(buffer.data(), &room);
  if (code != Win::ERROR_SUCCESS) return false;
  out.Assign(buffer.data());
  return true;
}
