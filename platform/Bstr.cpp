// BSTR: UTF-16 text preceded by its byte length and followed by a zero unit.
#include <cstdlib>
#include <cstring>

#include "KvxVariant.h"

extern "C" {

// The returned pointer addresses the text, four bytes past the start of the allocation, so it must
// be released with SysFreeString, not with free.
BSTR SysAllocStringLen(const OLECHAR* text, uint32_t length) {
  // Keeps the byte length, two per unit, from overflowing the 32-bit prefix.
  if (length > 0x3FFFFFF0u) return nullptr;
  auto* mem = static_cast<unsigned char*>(std::malloc(sizeof(uint32_t) + (length + 1) * sizeof(OLECHAR)));
  if (!mem) return nullptr;
  uint32_t bytes = length * sizeof(OLECHAR);
  std::memcpy(mem, &bytes, sizeof bytes);
  auto* s = reinterpret_cast<OLECHAR*>(mem + sizeof(uint32_t));
  if (text)
    std::memcpy(s, text, bytes);
  else
    std::memset(s, 0, bytes);
  s[length] = 0;
  return s;
}

BSTR SysAllocString(const OLECHAR* text) {
  if (!text) return nullptr;
  uint32_t n = 0;
  while (text[n]) ++n;
  return SysAllocStringLen(text, n);
}

void SysFreeString(BSTR text) {
  if (text) std::free(reinterpret_cast<unsigned char*>(text) - sizeof(uint32_t));
}

// Reads the prefix instead of scanning, so zero units inside the text are counted; null counts as
// an empty string.
uint32_t SysStringLen(BSTR text) {
  if (!text) return 0;
  uint32_t bytes;
  std::memcpy(&bytes, reinterpret_cast<unsigned char*>(text) - sizeof(uint32_t), sizeof bytes);
  return bytes / sizeof(OLECHAR);
}

void VariantInit(VARIANT* value) {
  if (value) std::memset(value, 0, sizeof *value);
}

int32_t VariantClear(VARIANT* value) {
  if (!value) return 0;
  // Only a VT_BSTR is released here; a value of another type is just zeroed.
  if (value->vt == VT_BSTR) SysFreeString(value->bstrVal);
  std::memset(value, 0, sizeof *value);
  return 0;
}

}  // extern "C"
