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

/* ProdInfoList: the product catalogue ------------------------------------ */

/*
** Opens the product catalogue: loads one product per manifest file of the
** directory named by the registry value Path of
** HKEY_LOCAL_MACHINE\SOFTWARE\Morvane\Common\Installer\KVX\Manifests
** (subdirectories are not read). Each product's source distribution comes
** from KVXInfo.xml in the data directory, else from the distributions
** recorded as installed; its cache entry from the registry's product cache.
** A file that is no valid manifest is skipped with "*** WARNING ***" and
** message 902 naming the file in the user log; the call still succeeds.
** Products already loaded are deleted and loaded again, except while the
** selection preview or the distribution build list holds them: they are then
** kept as loaded (a warning goes to the debug log).
**
** Call after _KVXCommon_Open; not again before _KVXProdInfoList_Close (-31).
** Returns 0. A missing Manifests key gives an empty catalogue (0, with the
** report in the logs). Fails with -12 (RegQueryValueEx) for an unreadable
** Path value, -32 for an empty one, -33 for a KVXInfo.xml whose root is not
** KVXInfo, -100 on abort. Resets the configuration files set for import.
*/
KVX_API int _KVXProdInfoList_Open(void);

/*
** Closes the catalogue: the products stay loaded and usable by the preview
** and the build list. Without an open catalogue it does nothing (a warning
** goes to the debug log). Returns 0; -41 without an instance.
*/
KVX_API int _KVXProdInfoList_Close(void);

/*
** The number of products of the open catalogue (>= 0); -31 when it is not
** open.
*/
KVX_API int _KVXProdInfoList_GetCount(void);

/*
** The id of the product at index (0 to count - 1, in the order the manifests
** were found).
**
** productId: receives the id as VT_BSTR (the caller frees it with
**   VariantClear).
**
** Returns 0; -30 for an index below 0 ("Index value %d is less than 0") or
** at least the count ("Index value %d is too high. The list size is %d."),
** -31 when the catalogue is not open.
*/
KVX_API int _KVXProdInfoList_GetItemId(int index, VARIANT* productId);

/* ProdInfo: one product of the catalogue --------------------------------- */
/*
** Every function here takes the product's id (letter case ignored; an
** unknown id fails with -30 "... product id '%s' does not exist!") and needs
** the open catalogue (-31).
*/

/*
** Points the product at a source distribution and records it in KVXInfo.xml
** (created when missing, written whole through a temporary file; the entry of
** the product is replaced).
**
** path: an absolute directory (Windows form or host path) holding zqdist.id,
**   or a zqsuite.xml that lists distributions.
**
** Returns 0; -30 for a cached product or a relative path, -33 when the path
** holds no distribution marker, no distribution with the product's core
** part, or a path that leaves the distribution. A failure changes neither
** the product nor KVXInfo.xml.
*/
KVX_API int _KVXProdInfo_SetDistributionPath(const char* productId, const char* path);

/* The number of flavors of the product (>= 0). */
KVX_API int _KVXProdInfo_GetFlavorCount(const char* productId);

/*
** The product's texts and where its files are taken from.
**
** name, description: in the developer language (else English).
** location: the root of the source distribution, or the cache folder for a
**   cached product.
** locationText: the distribution's title, or "Local Cache" when cached.
** locationType: receives 1 (source distribution) or 2 (cached); optional.
** VARIANT outputs receive VT_BSTR; the caller frees them with VariantClear.
**
** Returns 0 (or a non-zero conversion result).
*/
KVX_API int _KVXProdInfo_GetInfo(const char* productId, VARIANT* name, VARIANT* description, VARIANT* location,
                                 VARIANT* locationText, int* locationType);

/*
** Other information of the product into value (VT_BSTR; the caller frees it
** with VariantClear): infoType 1 the upgrade code of its core part, 2 the
** core part's version, 3 the extra flavor information ("{id}a;b" per
** flavor). Any other infoType leaves value VT_EMPTY. Returns 0; -40 when the
** product has no core part.
*/
KVX_API int _KVXProdInfo_GetOtherInfo(const char* productId, int infoType, VARIANT* value);

/*
** The flavor at flavorIndex (0 to the flavor count - 1) of the product.
**
** flavorId, name, description: VT_BSTR (the caller frees them with
**   VariantClear); texts in the developer language.
** visible: receives 1 when the flavor can be deployed, else 0; a flavor is
**   hidden when the product disables deployment or its source distribution
**   lacks one of the flavor's parts (a warning goes to the debug log);
**   optional.
** mediaCostMB: the flavor's media cost in MiB, rounded down; optional.
**
** Returns 0; -40 for an index outside the list ("Invalid index %d passed to
** flavor list (list size is %d)").
*/
KVX_API int _KVXProdInfo_GetFlavorInfo(const char* productId, int flavorIndex, VARIANT* flavorId, int* visible,
                                       VARIANT* name, VARIANT* description, uint32_t* mediaCostMB);

/*
** Configuration-import support: the products and flavors of the catalogue
** that a configuration-explorer (ZUL) data file needs for its import on the
** target machine. The caller adds each pair to the build list itself.
*/

/*
** Names the configuration file. Only its extension counts (the file is never
** opened): every file needs products tagged "ZQPCImportSupport", a ".WRB"
** file (any letter case) also "WRBImportSupport". Tags add up over calls.
** NULL or an empty text forgets every tag and pair; the count and pair
** exports then fail with -31 until a file is set again. Opening the catalogue
** also forgets them.
**
** Call after _KVXCommon_Open. Returns 0.
*/
KVX_API int _KVXProdInfoZULSupport_SetConfigFiles(const char* configFile);

/*
** Searches the catalogue (loading it when _KVXProdInfoList_Open has not) for
** one flavor per product carrying a needed tag, and returns how many
** products were found. -1 when a needed tag has no carrier: not a failure;
** the user log receives message 1052 and the debug log names the tag. The
** search runs once per set of tags: a later call returns the count of pairs
** found (so after -1 it gives the pairs that were found) without messages.
**
** Call after _KVXProdInfoZULSupport_SetConfigFiles (else -31). A failed
** catalogue load returns its error; the next call searches again.
*/
KVX_API int _KVXProdInfoZULSupport_GetCountProductIds(void);

/*
** The pair at index (0 to the count - 1): productId receives the product's
** id, flavorId the flavor's id (VT_BSTR; the caller frees them with
** VariantClear). Both are emptied first.
**
** Call after _KVXProdInfoZULSupport_SetConfigFiles (else -31). Returns 0;
** -30 for an index outside the pairs ("Index parameter is invalid. Product
** count = %u", 0 before a search) or a NULL output.
*/
KVX_API int _KVXProdInfoZULSupport_GetProductAndFlavorId(int index, VARIANT* productId, VARIANT* flavorId);

#ifdef __cplusplus
}
#endif

#endif
