/* KvxCommon: the exported interface of the deployment library.
   Every function returns a 32-bit int: 0 (or a count) on success, a negative
   error code on failure. String inputs are 8-bit NUL-terminated texts;
   string outputs are BSTRs in a VARIANT (free them with VariantClear). */
#ifndef KVX_COMMON_H
#define KVX_COMMON_H

#include <stdint.h>

#include "KvxVariant.h"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define KVX_API __attribute__((visibility("default")))
#else
#define KVX_API
#endif

/* Error codes. */
enum {
  KVX_NO_ERROR = 0,
  KVX_UNKNOWN_EXCEPTION = -1,
  KVX_FATAL_RUNTIME_ERROR = -10,
  KVX_OUT_OF_MEMORY = -11,
  KVX_WINDOWS_SDK_ERROR = -12,
  KVX_RUNTIME_LIBRARY_ERROR = -13,
  KVX_TOOL_OR_LIBRARY_ERROR = -20,
  KVX_INTERNAL_TOOL_ERROR = -21,
  KVX_IMPROPER_CALL = -30,
  KVX_INCORRECT_CALL_ORDER = -31,
  KVX_DATA_NOT_FOUND = -32,
  KVX_BAD_INPUT_DATA = -33,
  KVX_INTERNAL_ERROR = -40,
  KVX_UNKNOWN_INTERNAL_ERROR = -41,
  KVX_PREVIOUS_ERRORS = -99,
  KVX_ABORT_REQUESTED = -100
};

/* The interface version this library implements. */
#define KVX_API_VERSION "1.2"

/* Progress callback: value, range, message, reserved (always 0). */
typedef void (*KVXProgressCallback)(int value, int range, const char* message, int reserved);

/* Common */
KVX_API int _KVXCommon_Open(const char* apiVersion, const char* dataDirectory, const char* callerModuleDirectory);
KVX_API int _KVXCommon_Close(void);
KVX_API int _KVXCommon_Abort(void);
KVX_API int _KVXCommon_YWGetProgress(int* value, int* range, VARIANT* message, int* reserved);
KVX_API int _KVXCommon_SetCProgressCallback(KVXProgressCallback callback);
KVX_API int _KVXCommon_GetNextLogMessage(VARIANT* message);
KVX_API int _KVXCommon_SetDebugLogFileName(const char* path);
KVX_API int _KVXCommon_EnableDebugLog(int enable);
KVX_API int _KVXCommon_GenerateGUID(VARIANT* guid);
KVX_API int _KVXCommon_IncrementProductVersionStr(VARIANT* version);

/* Config */
KVX_API int _KVXConfig_SetDeveloperLanguage(uint16_t languageId);
KVX_API int _KVXConfig_SetDistributionLanguage(uint16_t languageId);
KVX_API int _KVXConfig_SetBuildDir(const char* directory);
KVX_API int _KVXConfig_SetBuildMode(int mode);
KVX_API int _KVXConfig_SetDirectoryDlgInfo(int index, const char* info);
KVX_API int _KVXConfig_SetDirectoryDlgString(int index, const char* text);
KVX_API int _KVXConfig_SetCustomLicense(const char* licenseFile);
KVX_API int _KVXConfig_AddLaunchCondition(const char* condition, const char* description);
KVX_API int _KVXConfig_SuppressReboot(int suppress);
KVX_API int _KVXConfig_SetReadme(const char* readmeFile);

#ifdef __cplusplus
}
#endif

#endif
