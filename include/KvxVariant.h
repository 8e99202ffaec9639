/* BSTR and VARIANT as the exported interface passes them. */
#ifndef KVX_VARIANT_H
#define KVX_VARIANT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__cplusplus) && __cplusplus >= 201103L
typedef char16_t OLECHAR;
#else
typedef uint16_t OLECHAR;
#endif

/* A BSTR points at UTF-16 text that is preceded by its byte length (u32) and
   followed by a zero code unit. */
typedef OLECHAR* BSTR;

typedef uint16_t VARTYPE;
enum {
  VT_EMPTY = 0,
  VT_NULL = 1,
  VT_I2 = 2,
  VT_I4 = 3,
  VT_BSTR = 8,
  VT_BOOL = 11,
  VT_UI4 = 19,
  VT_INT = 22,
  VT_UINT = 23
};

typedef struct tagVARIANT {
  VARTYPE vt;
  uint16_t wReserved1;
  uint16_t wReserved2;
  uint16_t wReserved3;
  union {
    int64_t llVal;
    int32_t lVal;
    uint32_t ulVal;
    int16_t iVal;
    int16_t boolVal;
    double dblVal;
    BSTR bstrVal;
    void* byref;
    struct {
      void* pvRecord;
      void* pRecInfo;
    } rec;
  };
} VARIANT;

#if defined(__GNUC__)
#define KVX_PLATFORM_API __attribute__((visibility("default")))
#else
#define KVX_PLATFORM_API
#endif

/* Provided by libKvxPlatform.so. */
KVX_PLATFORM_API BSTR SysAllocString(const OLECHAR* text);
KVX_PLATFORM_API BSTR SysAllocStringLen(const OLECHAR* text, uint32_t length);
KVX_PLATFORM_API void SysFreeString(BSTR text);
KVX_PLATFORM_API uint32_t SysStringLen(BSTR text);
KVX_PLATFORM_API void VariantInit(VARIANT* value);
/* Frees what the VARIANT owns (a BSTR) and makes it empty; returns 0. */
KVX_PLATFORM_API int32_t VariantClear(VARIANT* value);

#ifdef __cplusplus
}
#endif

#endif
