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

/* BuildDevPart: the developer part, the installer database of the caller's
   own application. Call order: _KVXBuildDevPart_Open, then
   _KVXBuildDevPart_SetFileNames, then the settings and entries below, then
   _KVXBuildDevPart_Close. Every function runs on the caller's thread; the
   kit's progress reaches the callback of _KVXCommon_SetCProgressCallback,
   and _KVXCommon_Abort from another thread stops a running call (-100).
   Before _KVXBuildDevPart_SetFileNames (or after the close) the settings
   and entries fail with -31. A failure of the MSI distribution kit or of the
   uniquifier is -21 naming the kit's function and its result. */

/* Opens the developer part: takes the installer mutex (-30 while another
   installer runs), starts the kit and copies the distribution language's
   template into the working folder: temp\dp\ of the build directory in
   build mode 1 (emptied first), else the build directory, with setup.exe,
   setup.ini and instmsiw.exe in build mode 0. -31 when already open or the
   build directory was never set; -40 when a shipped file is missing. */
KVX_API int _KVXBuildDevPart_Open(void);
/* Closes the developer part: the kit writes the database and its cabinet;
   build mode 1 then makes its identifiers unique and saves DevPartDef.xml
   beside it, other modes write Title and Package into setup.ini. A close
   without an open part only warns in the debug log and returns 0. */
KVX_API int _KVXBuildDevPart_Close(void);
/* Names the database and its cabinet: plain file names, different from each
   other and from setup.exe, setup.ini, instmsiw.exe and DevPartDef.xml
   (letter case ignored), else -30. Needs _KVXBuildDevPart_Open (-31). */
KVX_API int _KVXBuildDevPart_SetFileNames(const char* msiFileName, const char* cabFileName);
/* The kit's handle of the open database (owned by the kit: never close it);
   0 when the call fails, the error being reported as usual. */
KVX_API uint32_t _KVXBuildDevPart_GetMsiHandle(void);
/* Commits what the kit has written so far. */
KVX_API int _KVXBuildDevPart_CommitChanges(void);
/* The kit's last error code; a pending abort is not reported. */
KVX_API int _KVXBuildDevPart_GetMSIError(void);

/* Settings and entries, each handed to the kit; texts may be NULL where the
   kit takes an empty text. */
KVX_API int _KVXBuildDevPart_SetDefaultInstallDir(const char* parentFolder, const char* relativePath);
KVX_API int _KVXBuildDevPart_SetUpgradeInfo(const char* upgradeCode, const char* version);
/* Manufacturer and product title, add/remove-programs texts and the
   all-users type (always 1 in build mode 1). The title names the main
   feature ("%1 Files" in the distribution language) and becomes setup.ini's
   Title; a title with a line break fails with -30 before anything changes. */
KVX_API int _KVXBuildDevPart_SetOtherProperties(const char* manufacturer, const char* title, const char* contact,
                                                const char* helpLink, const char* aboutLink, const char* comments,
                                                int allUsersType);
KVX_API int _KVXBuildDevPart_SetSummaryProperties(const char* title, const char* subject, const char* author,
                                                  const char* keywords, const char* comments, const char* lastSavedBy,
                                                  const char* application);
/* Only dialog 5 (the feature selection) exists; other values fail with -30. */
KVX_API int _KVXBuildDevPart_SetDialogEnabled(int dialog, int enabled);
KVX_API int _KVXBuildDevPart_SetProperty(const char* name, const char* value);
KVX_API int _KVXBuildDevPart_SetZULImportOptions(int mode, int options, const char* tag);
KVX_API int _KVXBuildDevPart_SetZULConfigFiles(const char* files);
KVX_API int _KVXBuildDevPart_ScheduleReboot(int schedule);
KVX_API int _KVXBuildDevPart_AddEntryToZqPathsRequested(const char* entry);
/* root: the registry root (as the kit numbers them); type: the value's type. */
KVX_API int _KVXBuildDevPart_AddRegKey(int root, const char* component, const char* key, const char* name,
                                       const char* value, int type);
KVX_API int _KVXBuildDevPart_AddShortcut(const char* folder, const char* target, const char* arguments,
                                         const char* description, const char* name, const char* workingDir,
                                         const char* icon, int show);
/* Relocation flags: they return 0 whatever the kit answers. */
KVX_API int _KVXBuildDevPartJEX_JEXRTEInstallRelocate(int relocate);
KVX_API int _KVXBuildDevPartJEX_BENCHSUPInstallRelocate(int relocate);
KVX_API int _KVXBuildDevPartJEX_JEXYWRTInstallRelocate(int relocate);
KVX_API int _KVXBuildDevPartJEX_TOLAInstallRelocate(int relocate);

/* Adds a file of the caller to the developer part; key receives the File
   key the kit gave it (VT_BSTR; free it with VariantClear; NULL allowed).
   The result is that of the string conversion. A missing source file fails
   with -21 and adds nothing. */
KVX_API int _KVXBuildDevPart_AddFile(const char* source, const char* folder, const char* name, const char* component,
                                     const char* feature, const char* condition, int fileAttributes,
                                     int componentAttributes, VARIANT* key);

#ifdef __cplusplus
}
#endif

#endif
