/*
** KvxCommon: the exported interface of the deployment library.
**
** A front end drives one build at a time through the flat C functions
** _KVX<Family>_<Op> declared here. Link with what `pkg-config --cflags --libs
** kvxcommon` gives (libKvxCommon and libKvxPlatform, which provides the BSTR
** and VARIANT functions of KvxVariant.h).
**
** RESULTS. Every _KVX* function returns an int: 0 (or, for counts, a number
** >= 0) on success, a negative KVX_* error code on failure (one exception:
** _KVXCommon_IncrementProductVersionStr). No C++ exception leaves the
** library. A failing call writes an error report in two forms. The user
** log (see _KVXCommon_GetNextLogMessage) receives the localized heading
** ("Error in KVX API function: %1" in the developer language) and the
** localized lines of the operations that were under way, such as "Error
** finding file "%1"."; the failure's own message (the system error's text,
** the offending value, "File not found.") goes to the debug log only, in
** "*** Error: " lines that read from the export ("Error in KVX API function:
** _KVXConfig_SetBuildDir") down to that message. Turn the debug log on
** (_KVXCommon_SetDebugLogFileName, _KVXCommon_EnableDebugLog) to see why a
** call failed.
**
** CALL ORDER. _KVXCommon_Open creates the one instance of the process and
** _KVXCommon_Close destroys it. Every other function needs an open instance:
** before _KVXCommon_Open and after _KVXCommon_Close it fails with
** KVX_UNKNOWN_INTERNAL_ERROR (-41); on an instance whose opening failed it
** fails with KVX_INCORRECT_CALL_ORDER (-31) until _KVXCommon_Close. Each build
** step checks the steps before it and fails with -31 ("Function cannot be
** called before %s" / "after %s") when the order is wrong.
**
** STRINGS AND PATHS. Inputs are 8-bit NUL-terminated texts in the process
** ANSI code page (default 1252, environment KVX_ANSI_CODEPAGE); the library
** keeps no pointer to them after the call returns. A path may be given in
** Windows form ("C:\dir\file", "\\server\share\dir") over the drive map of
** KVX_DRIVES, where Z: is "/", or as a host path starting with '/', which is
** taken as its Windows form ("/home/u/b" is "Z:\home\u\b"). A host path
** that is valid UTF-8 is taken as the host's own file name (as a front end
** on Linux passes it); any other is ANSI text, like a Windows-form path (as
** a front end written for Windows passes it). Paths are at
** most 259 bytes; relative parts "." and ".." are resolved and never climb
** above the root.
**
** OUTPUTS. A string output is a VARIANT* that receives a VT_BSTR, converted
** with the code page of the developer language (_KVXConfig_SetDeveloperLanguage).
** The caller owns the BSTR and frees it with VariantClear. A VARIANT output is
** overwritten without being freed: clear it before it is reused. Every
** VARIANT* output may be NULL (nothing is written) unless its function says
** otherwise; a failing call leaves its VARIANT outputs (not the in/out ones)
** VT_EMPTY. Number outputs (int*) are written through the pointer; those
** named optional may be NULL.
**
** THREADS. One call runs at a time. While a call runs, only
** _KVXCommon_Abort, _KVXCommon_YWGetProgress and _KVXCommon_GetNextLogMessage
** may be called, from any thread, from inside the progress callback too;
** they take a short lock of their own and never wait for the running call.
** Any other function called while a call runs, from another thread or from
** the progress callback, is refused with KVX_INCORRECT_CALL_ORDER (-31;
** "Function %s cannot be called while %s is running" in the debug log) and
** changes nothing of the running call: not its result, not its error report,
** not an abort requested for it. Between calls any thread may make the next
** one. The three functions return -41 while there is no instance and -31
** while it is being opened or closed; each thread's failure is reported on
** its own and never changes the result of another thread's call. Processor
** faults (access violations, division by zero, a stack overflow) inside the
** library on the thread that called _KVXCommon_Open become
** KVX_FATAL_RUNTIME_ERROR (-10), and the process goes on; make the build's
** calls on that thread.
**
** ENVIRONMENT. KVX_REGISTRY names the registry file the library reads and
** writes (default /var/lib/kvx/registry.reg); KVX_DRIVES adds roots to the
** drive map, e.g. "C=/srv/kvx/c:fixed;D=/media/cd:cdrom"; KVX_MUTEX_DIR is
** where named mutexes keep their lock files.
*/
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

/*
** Error codes. The user log's report gives the message of each, for example
** "Improper function call or command line argument. (Error code -30)".
*/
enum {
  KVX_NO_ERROR = 0,
  /* An exception of an unknown kind was caught. */
  KVX_UNKNOWN_EXCEPTION = -1,
  /* A processor fault (access violation, division by zero, ...) on the
     thread that opened the instance. */
  KVX_FATAL_RUNTIME_ERROR = -10,
  /* Memory ran out. */
  KVX_OUT_OF_MEMORY = -11,
  /* A system function failed (file, registry, installer database, text
     conversion); the report names the function and the system message. */
  KVX_WINDOWS_SDK_ERROR = -12,
  /* A C run-time function failed. */
  KVX_RUNTIME_LIBRARY_ERROR = -13,
  /* A tool or library the build uses returned an error. */
  KVX_TOOL_OR_LIBRARY_ERROR = -20,
  /* A sibling library of the build returned an error ("... returned error
     code %d"). */
  KVX_INTERNAL_TOOL_ERROR = -21,
  /* A bad argument: NULL where a value is needed, an index out of range, an
     unsupported language, a path too long for the build. */
  KVX_IMPROPER_CALL = -30,
  /* A function called before the step it needs, or after one that excludes
     it; also _KVXCommon_Open on an open instance, and a call made while
     another call runs (see THREADS). */
  KVX_INCORRECT_CALL_ORDER = -31,
  /* A file, directory or other piece of data could not be found. */
  KVX_DATA_NOT_FOUND = -32,
  /* Input data has errors (a version text, a product definition). */
  KVX_BAD_INPUT_DATA = -33,
  /* An internal error; also a file shipped with the library that is found
     neither in the caller's module directory nor in the data directory. */
  KVX_INTERNAL_ERROR = -40,
  /* No instance: a call before _KVXCommon_Open or after _KVXCommon_Close.
     Also a path text that the path rules refuse (too long, an invalid
     character or wildcard, a bad drive). */
  KVX_UNKNOWN_INTERNAL_ERROR = -41,
  /* Handling errors reported before. */
  KVX_PREVIOUS_ERRORS = -99,
  /* _KVXCommon_Abort was called while this call ran. */
  KVX_ABORT_REQUESTED = -100
};

/* The interface version this library implements: pass it to _KVXCommon_Open. */
#define KVX_API_VERSION "1.2"

/*
** Progress callback (_KVXCommon_SetCProgressCallback): the current value, the
** range it counts towards, the message of the current step (the callback's
** own copy, valid until it returns) and a reserved argument (always 0).
** Called on the thread that runs the build step, from inside the step, once
** per update and in their order, with no lock of the library held: it may
** hand the update over to another thread and wait for it, and meanwhile that
** thread (or the callback itself) may call _KVXCommon_YWGetProgress (which
** already shows this update), _KVXCommon_GetNextLogMessage and
** _KVXCommon_Abort (the step then returns -100). Any other function called
** from the callback is refused with -31 (see THREADS).
*/
typedef void (*KVXProgressCallback)(int value, int range, const char* message, int reserved);

/* Common: the instance, logs, progress, abort ---------------------------- */

/*
** Creates the instance and opens it. Call it first.
**
** apiVersion: the interface version the caller was written for (pass
**   KVX_API_VERSION); accepted from "1.2" up to, not including, "2.0".
**   NULL or "" fails with -30 ("KVX API Version parameter cannot be
**   empty!"), a lower one with -30 ("... too low!"), "2.0" or higher and
**   texts that are no version with -30 ("... too high!").
** dataDirectory: the directory of the user's state: the product catalogue
**   reads and writes KVXInfo.xml there (_KVXProdInfoList_Open,
**   _KVXProdInfo_SetDistributionPath), so it must be writable. It is also
**   searched for the shipped files, after callerModuleDirectory. Not NULL
**   (-30).
** callerModuleDirectory: the directory searched first for the shipped files
**   (templates, resource DLLs, template.ini, setup programs): the installed
**   data files (share/kvx under the prefix, `pkg-config --variable=kvxdatadir
**   kvxcommon`, which may be read-only), or the front end's own directory
**   holding them. Not NULL (-30). Either directory may be "".
**   A shipped file found in neither fails the call that needs it with -40;
**   the user log names the file and both folders searched.
**
** Reads the debug-log override from the registry file: when
** HKEY_LOCAL_MACHINE\SOFTWARE\Morvane\Common\Installer\KVX\Logging holds a
** non-zero dword EnableDebugLog and a string DebugLogPath, the debug log is
** written there for the instance's life and _KVXCommon_SetDebugLogFileName
** and _KVXCommon_EnableDebugLog are ignored; a non-zero dword Timestamp
** prefixes every debug-log line with the seconds since start.
**
** Returns 0; -31 ("KVXCommon_Open has already been called!") when an instance
** exists, which stays as it was; -30, -41 for a refused argument. When the
** version was accepted but a directory is refused, the instance exists
** without being open: only _KVXCommon_Close recovers.
*/
KVX_API int _KVXCommon_Open(const char* apiVersion, const char* dataDirectory, const char* callerModuleDirectory);

/*
** Closes what the caller left open (with a warning in the debug log for each
** step), closes the debug log and destroys the instance. The instance is
** destroyed even when a step fails; the first error met is returned. Returns
** 0 at once when there is no instance, so it may be called any number of
** times.
*/
KVX_API int _KVXCommon_Close(void);

/*
** Asks the running call to stop: it returns KVX_ABORT_REQUESTED (-100) at its
** next check. Meant for another thread while a long call runs, or for the
** progress callback; a request made while no call runs is forgotten by the
** next call (other than these three: _KVXCommon_Abort,
** _KVXCommon_YWGetProgress, _KVXCommon_GetNextLogMessage). Returns 0; -41
** without an instance, -31 while it is being opened or closed.
*/
KVX_API int _KVXCommon_Abort(void);

/*
** The progress of the running call, for polling from another thread or from
** the progress callback.
**
** value, range: receive the current value and the range it counts towards
**   (optional).
** message: receives the text of the current step as VT_BSTR (optional; the
**   caller frees it with VariantClear).
** reserved: receives 0 (optional).
**
** Returns 0; -41 without an instance, -31 while it is being opened or closed.
*/
KVX_API int _KVXCommon_YWGetProgress(int* value, int* range, VARIANT* message, int* reserved);

/*
** Registers a function that the library calls at each progress update, on
** the thread of the running call (see KVXProgressCallback). NULL removes it
** (progress is then only polled). The callback stays registered until
** replaced, also across _KVXCommon_Close. Returns 0; -31 while another call
** runs.
*/
KVX_API int _KVXCommon_SetCProgressCallback(KVXProgressCallback callback);

/*
** The next line of the user log: the library's messages for the user (notes,
** warnings and the lines of error reports), in the developer language, oldest
** first, each handed out once.
**
** message: receives the line as VT_BSTR, or VT_EMPTY when no line is left:
**   the end of the log is a result of 0 with VT_EMPTY. The caller frees a BSTR
**   with VariantClear. May be NULL (a line is then skipped).
**
** May be called from another thread while a long call runs, and from the
** progress callback. Returns 0; -41 without an instance, -31 while it is
** being opened or closed.
*/
KVX_API int _KVXCommon_GetNextLogMessage(VARIANT* message);

/*
** Sets the file of the debug log (Windows form or host path). The first
** opening in a process empties the file; later openings append. Lines end in
** CR LF.
**
** path: not NULL (-30 "Parameter 'path' cannot be NULL.").
**
** Returns 0; -30 while the debug log is open ("Cannot change the debug log
** file while it is open!"). Ignored (0) under the registry override.
*/
KVX_API int _KVXCommon_SetDebugLogFileName(const char* path);

/*
** Opens (enable non-zero) or closes (0) the debug log. The first opening
** writes "[BEGIN LOG]" with the time and the versions of the modules; later
** ones "[LOG ON]", closing "[LOG OFF]". Returns 0, or -12 when the file
** cannot be opened. Ignored (0) under the registry override.
*/
KVX_API int _KVXCommon_EnableDebugLog(int enable);

/*
** A new GUID in registry form: "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" with
** upper-case hexadecimal digits (38 characters).
**
** guid: receives the text as VT_BSTR (the caller frees it with VariantClear).
**
** Returns 0.
*/
KVX_API int _KVXCommon_GenerateGUID(VARIANT* guid);

/*
** The next product version: the third part of "major.minor.build" goes up by
** one; past 65535 it carries into the minor part ("1.0.65535" gives "1.1.0"),
** and the minor part past 255 into the major part. A carry puts "Note:
** Product Version rolled over from %1 to %2" into the user log.
**
** version: in and out: read as VT_BSTR (any other type reads as empty text),
**   then freed and replaced by the new text as VT_BSTR, which the caller frees
**   with VariantClear. May be NULL (then it fails as empty text).
**
** Returns 0; -33 ("Bad Version string: %1") for empty text, text that is no
** version or a major part above 255, the VARIANT then unchanged. When the
** input text cannot be converted to 8 bits, the (positive) system error code
** of the conversion.
*/
KVX_API int _KVXCommon_IncrementProductVersionStr(VARIANT* version);

/* Config: the settings of the build --------------------------------------- */

/*
** The language of the user log and of the BSTR outputs: 1031 (German), 1033
** (English), 1036 (French), 1041 (Japanese) or 1042 (Korean), or their
** primary language ids 7, 9 (the default), 12, 17 and 18. String outputs are
** then converted with the language's ANSI code page (1252, 932 for Japanese,
** 949 for Korean). Returns 0; -30 for any other language, which changes
** nothing.
*/
KVX_API int _KVXConfig_SetDeveloperLanguage(uint16_t languageId);

/*
** The language of the distribution. Its installer template
** "RIZerurodi%04d.msi" (e.g. RIZerurodi1036.msi) must be in the caller's
** module directory or the data directory; the library ships those of 1031,
** 1033, 1036, 1041, 1042 and of the default 9 (language-neutral English, code
** page 1252, with customResource0009.dll and no standard resource DLL).
** Returns 0; -30 when the template is missing, the language then back to the
** default 9.
*/
KVX_API int _KVXConfig_SetDistributionLanguage(uint16_t languageId);

/*
** The directory all build output goes to (Windows form or host path; need
** not exist yet). At most 238 bytes, so that the deployment's deeper paths
** stay within 260: a longer one fails with -30 ("Input build directory path
** is too long. ..."). Later calls replace it. Returns 0; -30 for NULL; -41 for
** a path the path rules refuse.
*/
KVX_API int _KVXConfig_SetBuildDir(const char* directory);

/*
** The build mode of the developer part: 1 (the default) builds the installer
** database under the build directory's temp folder, with its product
** definition; 0 a stand-alone installer in the build directory. Stored as
** given. Returns 0.
*/
KVX_API int _KVXConfig_SetBuildMode(int mode);

/*
** The directory value shown by directory dialog index (0 to 5) of the setup
** program, e.g. "[INSTALLDIR]". NULL or "" removes the entry. Returns 0; -30
** for an index outside 0 to 5.
*/
KVX_API int _KVXConfig_SetDirectoryDlgInfo(int index, const char* info);

/*
** The label text of directory dialog index (0 to 5). NULL or "" removes the
** entry. Returns 0; -30 for an index outside 0 to 5.
*/
KVX_API int _KVXConfig_SetDirectoryDlgString(int index, const char* text);

/*
** The licence text file of the developer part (Windows form or host path;
** read when the developer part is built). NULL or "" removes it. Returns 0;
** -41 for a path the path rules refuse.
*/
KVX_API int _KVXConfig_SetCustomLicense(const char* licenseFile);

/*
** Adds a condition that the distribution checks before it installs, and the
** text shown when it fails, e.g. "VersionNT>=600" and "Windows Vista or
** later". Conditions keep the order of the calls; duplicates stay. The list is
** emptied when a distribution is closed. Returns 0; -30 when either text is
** NULL or empty.
*/
KVX_API int _KVXConfig_AddLaunchCondition(const char* condition, const char* description);

/*
** Non-zero suppresses the reboot after installation, 0 asks for the normal
** reboot behaviour. Without a call the distribution states neither. Returns
** 0.
*/
KVX_API int _KVXConfig_SuppressReboot(int suppress);

/*
** The readme file of the distribution, stored as given (NULL stores "").
** Returns 0.
*/
KVX_API int _KVXConfig_SetReadme(const char* readmeFile);

/* ProdInfoList: the product catalogue ------------------------------------ */

/*
** Opens the product catalogue: loads one product per manifest file of the
** directory named by the registry value Path of
** HKEY_LOCAL_MACHINE\SOFTWARE\Morvane\Common\Installer\KVX\Manifests
** (subdirectories are not read). Each product's source distribution comes
** from KVXInfo.xml in the data directory, else from the distributions
** recorded as installed; its cache entry from the registry's product cache.
** A manifest whose product has neither (no entry in KVXInfo.xml, no
** installed distribution that holds its core part) is skipped like an
** invalid one, so _KVXProdInfo_SetDistributionPath cannot give a new product
** its first source. Give it one before opening: add the product's entry to
** KVXInfo.xml (a <manifest productID="..."> element holding a <distribution
** GUID="..." version="..." language="..." volume="1"> with <distLocation>,
** <distTitle> and <productPath>, as the distribution's zqdist.id and ini
** file say), or install a distribution that holds it.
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

/* ProdPreview: trying out a selection ------------------------------------ */
/*
** A trial selection: products with flavors, the further products their
** parts need through part dependencies, and the media cost of the lot.
** Nothing of it reaches the build. Product and flavor ids ignore letter
** case; a NULL id fails with -30 "Parameter '%s' cannot be NULL.". While the
** preview holds products, reopening the catalogue keeps the products loaded.
** Call from the thread that opened the instance.
*/

/*
** Adds a product with one of its flavors (loads the catalogue when it is not
** loaded); an entry of the same product is replaced. Call after
** _KVXCommon_Open, before _KVXProdPreview_AddProductDone and not while the
** build list is open (-31). Returns 0; -30 for an unknown product or flavor
** or a flavor whose parts the source distribution lacks (message 1201), -33
** for a product with deployment disabled (message 1202). A failure keeps the
** preview as it was.
*/
KVX_API int _KVXProdPreview_AddProduct(const char* productId, const char* flavorId);

/*
** Computes the dependent products of the products added, each with a picked
** flavor, and allows reading them. May be called again. Returns 0; -40 when
** a needed product is missing (message 1071 in the user log) or no flavor
** holds the needed parts.
*/
KVX_API int _KVXProdPreview_AddProductDone(void);

/*
** Empties the preview (its products and dependents); before
** _KVXProdPreview_AddProductDone a warning goes to the debug log as well.
** Returns 0.
*/
KVX_API int _KVXProdPreview_ClearProductList(void);

/*
** The number of dependent products (>= 0); -31 before
** _KVXProdPreview_AddProductDone.
*/
KVX_API int _KVXProdPreview_GetDependentProdCount(void);

/*
** The dependent product at index (0 to count - 1).
**
** productId, flavorId: emptied on entry, then receive the ids as VT_BSTR
**   (the caller frees them with VariantClear).
**
** Returns 0; -30 for an index below 0 or at least the count, -31 before
** _KVXProdPreview_AddProductDone.
*/
KVX_API int _KVXProdPreview_GetDependentProduct(int index, VARIANT* productId, VARIANT* flavorId);

/*
** The media cost of the products and their dependents in MiB, rounded down.
** Returns 0; -30 for a NULL costMB ("cost"), -40 for a cost above 32 bits,
** -31 before _KVXProdPreview_AddProductDone.
*/
KVX_API int _KVXProdPreview_GetMediaCost(uint32_t* costMB);

/* DistBuildList: the products of the distribution ------------------------ */
/*
** Open, add products with flavors, set their properties and feature states,
** close: closing adds the products they need, each with a picked flavor and
** its source folder, and records the dependencies and features the
** distribution switches off. Product ids ignore letter case; a NULL text
** fails with -30 "Parameter '%s' cannot be NULL." naming it. While the list
** holds products, reopening the catalogue keeps the products loaded. Call
** from the thread that opened the instance.
*/

/*
** Empties the list and loads the catalogue when it is not loaded. Call after
** _KVXCommon_Open, not while open and not after the developer part was
** closed (-31). Returns 0.
*/
KVX_API int _KVXDistBuildList_Open(void);

/*
** Closes the list and adds the dependent products: all of them, or none
** when it fails (the list is closed either way). Without an open list it does
** nothing. Returns 0; -40 when a needed product is missing (message 1071),
** no flavor holds the needed parts or no distribution has them, -33 for a
** needed product with deployment disabled. A needed flavor that replaces one
** of the caller's entries keeps its properties and feature states (message
** 1203 in the user log).
*/
KVX_API int _KVXDistBuildList_Close(void);

/*
** Adds a product with one of its flavors; an entry of the same product is
** replaced, and what was set on it is dropped. Needs the open list (-31).
** Returns 0; -30 for an unknown product or flavor or missing parts (1201),
** -33 for deployment disabled (1202); the list keeps its earlier entry.
*/
KVX_API int _KVXDistBuildList_AddProduct(const char* productId, const char* flavorId);

/*
** Adds a property name and value to the product's entry; every pair is kept
** in order, also repeats. Needs the open list (-31). Returns 0; -30 "Product
** with id %s not found." for a product not in the list, and -30 for a
** product that holds 32767 properties already (the most the distribution's
** merged database numbers).
*/
KVX_API int _KVXDistBuildList_SetProperty(const char* productId, const char* name, const char* value);

/*
** Adds a feature name and the installer state to give it (passed on as
** given) to the product's entry, in order. Needs the open list (-31).
** Returns 0; -30 "Product with id %s not found." for a product not in the
** list, and -30 for a product that holds 32767 feature states already.
*/
KVX_API int _KVXDistBuildList_SetFeatureState(const char* productId, const char* featureName, int state);

/* BuildDevPart: the developer part -------------------------------------- */

/*
** The developer part is the installer database of the caller's own
** application, written by the MSI distribution kit (libRoVavOvovOdi.so) and,
** in build mode 1, made unique by the uniquifier (libZOZevadevi.so); both are
** loaded at the first _KVXBuildDevPart_Open from the caller's module
** directory, the data directory or the library's own directory (-40 when
** missing).
**
** CALL ORDER. _KVXBuildDevPart_Open, _KVXBuildDevPart_SetFileNames, then any
** of the settings and entries below, then _KVXBuildDevPart_Close. Before
** _KVXBuildDevPart_SetFileNames, and after the close, the settings and
** entries fail with -31 ("Function cannot be called before
** KVXBuildDevPart_SetFileNames").
**
** ERRORS. A failure of the kit or the uniquifier is
** KVX_INTERNAL_TOOL_ERROR (-21), reported as "<function> returned error code
** %d" with the kit's Windows error code (2 a missing file, 87 a bad argument
** such as a name that is no identifier, 1627 a refused row); the kit's debug
** log line says why.
**
** PROGRESS AND ABORT. _KVXBuildDevPart_Close and _KVXBuildDevPart_AddFile
** show the kit's progress (see _KVXCommon_SetCProgressCallback); an
** _KVXCommon_Abort from another thread, or from the progress callback,
** stops them with -100.
**
** THREADS. Call from the thread that opened the instance.
*/

/*
** Opens the developer part. Takes the installer mutex without waiting (-30
** with the user message "The deployment cannot be built because an installer
** or uninstaller is running. ..." while another holder has it; it stays held
** until _KVXBuildDist_Close, or until the instance is closed when no
** distribution follows). Copies the installer template of the
** distribution language to devpart.msi in the working folder: temp\dp\ of
** the build directory in build mode 1 (emptied first), else the build
** directory itself; build mode 0 also copies setup.exe, setup.ini and
** instmsiw.exe there. Starts the part's description afresh.
**
** Returns 0; -31 when the part is open already or the build directory was
** never set; -40 with the user message "Error finding file "%1"." when a
** shipped file (the template, MergeMod.dll, VURurur.bin, VURurur.ini,
** instmsiw.exe) is missing.
*/
KVX_API int _KVXBuildDevPart_Open(void);

/*
** Closes the developer part. The kit writes the cabinet, the Media rows and
** the summary and closes the database. Then, in build mode 1, the uniquifier
** appends ".TRQ582" to every key and reference and DevPartDef.xml is written
** beside the database; in the other modes setup.ini receives the section
** Installer with Title (the title of _KVXBuildDevPart_SetOtherProperties) and
** Package (the database's name). A part whose files were never named has
** only its kit closed.
**
** Returns 0, also without an open part (a warning in the debug log only);
** -100 when an abort stopped the kit; -21 for a kit or uniquifier failure;
** -12 naming WritePrivateProfileString when setup.ini cannot be written. The
** part counts as closed even after a failure (a second close only warns, a
** new _KVXBuildDevPart_Open may start again), but only a close without error
** makes it ready for the distribution.
*/
KVX_API int _KVXBuildDevPart_Close(void);

/*
** Names the database and its cabinet and opens the database through the kit.
**
** msiFileName, cabFileName: plain file names (no folder), different from each
**   other and from setup.exe, setup.ini, instmsiw.exe and DevPartDef.xml
**   (letter case ignored). NULL, "" or a refused name fails with -30 (or -41
**   for a text the path rules refuse), with the user message "Error accessing
**   msi file name %1 or/and cab file name %2", before anything is renamed.
**
** Then merges the shipped utilities module ZQVornUtils.msm (its folder
** VornUtils in the common-files folder, one component that every developer
** part shares and the last one removed takes away): -40 when it is missing, -33 ("Failed to load %s
** (load path was %s)") when the kit refuses it, -21 for a kit failure; the
** names are not set then.
**
** CABINETS. The part's files go into cabinets beside the database, in File
** Sequence order, a new cabinet starting where the next file would pass 2 GiB
** of file data or 65535 files: the first is cabFileName, the n-th (n >= 2)
** cabFileName with n inserted before its last "." ("app.cab", "app2.cab",
** "app3.cab"; "app", "app2"), each with its Media row (DiskId n). The part's
** definition, its copy onto the volume and its media cost take every cabinet.
** A cabinet name that would be msiFileName fails the close with -21.
**
** Needs _KVXBuildDevPart_Open (-31); -31 also when the names are set already.
*/
KVX_API int _KVXBuildDevPart_SetFileNames(const char* msiFileName, const char* cabFileName);

/*
** The kit's handle of the open database. The kit owns it: never close it.
** Returns 0 when the call fails (the error is reported as usual, not
** returned), for instance before _KVXBuildDevPart_SetFileNames.
*/
KVX_API uint32_t _KVXBuildDevPart_GetMsiHandle(void);

/* Commits what the kit has written so far; the database stays open. */
KVX_API int _KVXBuildDevPart_CommitChanges(void);

/*
** The kit's last error code (0 when none), unchanged; an abort requested
** during the call is not reported.
*/
KVX_API int _KVXBuildDevPart_GetMSIError(void);

/* Settings and entries: each is handed to the MSI kit as given and returns 0;
   -21 ("zmdk... returned error code %d") when the kit refuses an argument
   (87 for a bad value, a missing key or component). */

/* INSTALLDIR := parentFolder (a standard folder, "ProgramFilesFolder") +
   relativePath ("Maker\App"). */
KVX_API int _KVXBuildDevPart_SetDefaultInstallDir(const char* parentFolder, const char* relativePath);

/* UpgradeCode and ProductVersion, with a major upgrade of older versions. */
KVX_API int _KVXBuildDevPart_SetUpgradeInfo(const char* upgradeCode, const char* version);

/*
** Manufacturer and product title; add/remove-programs texts (contact, help
** link, about link, comments); the all-users type (0 per user, 1 per machine,
** 2 per machine when allowed; always 1 in build mode 1). The main feature is
** titled "%1 Files" in the distribution language with the title inserted,
** and described by the title; the title is also setup.ini's Title and the
** name of the part. A title with a line break fails with -30 before anything
** changes. A failure at one step leaves the earlier steps done.
*/
KVX_API int _KVXBuildDevPart_SetOtherProperties(const char* manufacturer, const char* title, const char* contact,
                                                const char* helpLink, const char* aboutLink, const char* comments,
                                                int allUsersType);

/* The texts of the summary information; NULL keeps one. */
KVX_API int _KVXBuildDevPart_SetSummaryProperties(const char* title, const char* subject, const char* author,
                                                  const char* keywords, const char* comments, const char* lastSavedBy,
                                                  const char* application);

/* Only dialog 5, the feature selection, exists: enabled non-zero lets users
   choose features. Another dialog fails with -30 ("Invalid enumeration value
   %d for dialog"). */
KVX_API int _KVXBuildDevPart_SetDialogEnabled(int dialog, int enabled);

/* Property name (an identifier: letters, digits, '_' and '.', not starting
   with a digit) := value; an empty value removes the property. */
KVX_API int _KVXBuildDevPart_SetProperty(const char* name, const char* value);

/* Configuration-import options: mode, flags and tag. */
KVX_API int _KVXBuildDevPart_SetZULImportOptions(int mode, int options, const char* tag);

/* The configuration file to import at installation; it becomes a file of
   the part. */
KVX_API int _KVXBuildDevPart_SetZULConfigFiles(const char* files);

/* Non-zero: a reboot after the installation. */
KVX_API int _KVXBuildDevPart_ScheduleReboot(int schedule);

/* One entry of the paths the installation asks for. */
KVX_API int _KVXBuildDevPart_AddEntryToZqPathsRequested(const char* entry);

/*
** Restricts the operating systems the developer part installs on: osFamily
** (as the product definition names it, "WinNT", ...) from versionMin to
** versionMax; one of the bounds may be NULL or "" for an open range. message,
** when not NULL or "", is the text shown in the distribution language. -30
** when osFamily or both bounds are missing, or when osFamily (case ignored)
** is restricted already. The restrictions reach the distribution through the
** developer part's product definition (build mode 1).
*/
KVX_API int _KVXBuildDevPart_AddOSLaunchCondition(const char* osFamily, const char* versionMin,
                                                  const char* versionMax, const char* message);

/*
** A registry value. root: -1 (as ALLUSERS), 0 HKEY_CLASSES_ROOT, 1
** HKEY_CURRENT_USER, 2 HKEY_LOCAL_MACHINE, 3 HKEY_USERS; component: NULL or ""
** for the kit's own registry component (installed with the main feature),
** else a component of the part; key: a path below root ("Software\Maker");
** name NULL or "" for the default value. type and the text form of value:
**   1 REG_SZ         the text as it is;
**   2 REG_EXPAND_SZ  the text, stored as "#%text";
**   3 REG_BINARY     hexadecimal digits ("0A1B"), stored as "#x0A1B";
**   4 REG_DWORD      a decimal or 0x number ("42", "0x2A"), stored as "#42";
**   7 REG_MULTI_SZ   the texts separated by "\n", stored "[~]"-separated.
** Any other type, or a value that does not fit its type, fails with -21.
*/
KVX_API int _KVXBuildDevPart_AddRegKey(int root, const char* component, const char* key, const char* name,
                                       const char* value, int type);

/*
** A shortcut named name (a file name) in a standard folder
** ("ProgramMenuFolder", "DesktopFolder", "StartupFolder", "StartMenuFolder")
** to target, a File key that _KVXBuildDevPart_AddFile returned (the shortcut
** belongs to that file's component). arguments: the command line after the
** target; description: its tooltip; workingDir: a Directory key of the part
** (for instance "INSTALLDIR"); icon: the path of an icon file, stored in the
** part. Each of these four may be NULL or "". show: 1 normal, 3 maximized,
** 7 minimized.
*/
KVX_API int _KVXBuildDevPart_AddShortcut(const char* folder, const char* target, const char* arguments,
                                         const char* description, const char* name, const char* workingDir,
                                         const char* icon, int show);

/* Relocation flags, non-zero to set: they return 0 whatever the kit answers
   (its result goes to the debug log). */
KVX_API int _KVXBuildDevPartJEX_JEXRTEInstallRelocate(int relocate);
KVX_API int _KVXBuildDevPartJEX_BENCHSUPInstallRelocate(int relocate);
KVX_API int _KVXBuildDevPartJEX_JEXYWRTInstallRelocate(int relocate);
KVX_API int _KVXBuildDevPartJEX_TOLAInstallRelocate(int relocate);

/*
** Adds a file of the caller.
**
** source: the file (it must exist: else -21 with the kit's code 2 and the
**   user message "Error adding file: %1"; nothing is added).
** folder: a path below the install directory ("" the directory itself).
** name: the installed name (NULL or "": the source's name).
** component, feature, condition: NULL or "" for a new component of this file
**   in the main feature, installed without condition.
** fileAttributes, componentAttributes: the File and Component attributes.
** key: receives the File key the kit gave the file (VT_BSTR; the caller
**   frees it with VariantClear; may be NULL); reference it in shortcuts.
**
** Returns 0 (the string conversion's result); -100 when an abort stopped it.
*/
KVX_API int _KVXBuildDevPart_AddFile(const char* source, const char* folder, const char* name, const char* component,
                                     const char* feature, const char* condition, int fileAttributes,
                                     int componentAttributes, VARIANT* key);

/*
** Schedules a program that the developer part installs: the only file of
** the component componentKey, run with commandLineArguments (NULL or "": the
** program alone) when condition (Windows Installer condition syntax; NULL or
** "": always) holds and neither ZQVORNLAUNCHED nor ZQVORNUNINSTLAUNCHED is
** set. runTimeType 2 runs it right after the installation, 3 when the
** product is removed, before its files go. runFlags: 0x40 ignores the
** program's exit code, 0x80 does not wait for it. In build mode 1 the
** program is also a row of ZQCustomExecute (condition "($component = 3)"
** joined with the caller's). The texts are written as given.
**
** Returns 0; -30 for an empty component key or a run time other than 2 or
** 3; -33 ("Component '%s' has no file." or "Component has more than one
** file.") in build mode 1, nothing written then; -21 ("zmdkRunXXXProgram
** returned error code %d") when the kit refuses it, e.g. a component that is
** not there (87).
*/
KVX_API int _KVXBuildDevPart_RunInstalledProgram(const char* componentKey, const char* commandLineArguments,
                                                 const char* condition, int runFlags, int runTimeType);

/*
** Schedules a program that is on the target machine already: fileToRun, a
** path or formatted text such as "[System64Folder]cmd.exe", run with
** commandLineArguments (required) in the install directory. Condition, run
** time and flags as for _KVXBuildDevPart_RunInstalledProgram; the build mode
** 1 row keeps the caller's condition unchanged.
**
** Returns 0; -30 for an empty fileToRun or empty arguments or a run time
** other than 2 or 3; -21 when the kit refuses it.
*/
KVX_API int _KVXBuildDevPart_RunExistingProgram(const char* fileToRun, const char* commandLineArguments,
                                                const char* condition, int runFlags, int runTimeType);

/*
** Registers the ActiveX server that is the only file of componentKey when
** the component is installed and unregisters it when it is removed: an .exe
** (any letter case) is run with /RegServer and /UnregServer, any other file
** through "[SystemFolder]msiexec.exe" with /y and /z. Two programs as for
** _KVXBuildDevPart_RunInstalledProgram, flags 0x40; the second is not
** scheduled when the first fails.
**
** Returns 0; -21 for an empty component key or a kit failure; -33 for a
** component without exactly one file.
*/
KVX_API int _KVXBuildDevPart_RegisterActiveXServer(const char* componentKey);

/* BuildDevPartMerger: merge modules of the developer part ----------------- */

/*
** The merger asks the MSI distribution kit about merge modules and merges
** them into the developer part. Outputs are BSTRs (free them with
** VariantClear); they stay VT_EMPTY on failure. A kit failure is -21
** ("<kit function> returned error code %d", e.g. 2 for a missing module,
** 1620 for a file that is no merge module). All but
** _KVXBuildDevPartMerger_GetSignature need the part's files named (-31).
*/

/*
** Writes MergeModules.map in the working folder: a line
** "ModuleID;Language;Version;path" per module (*.msm) in folder, and in its
** folders when recurse is non-zero; replace non-zero starts the map afresh,
** 0 adds to it. map receives the map's path. Returns 0.
*/
KVX_API int _KVXBuildDevPartMerger_GenerateMap(const char* folder, int recurse, int replace, VARIANT* map);

/*
** The dependencies of the module that the modules merged so far do not
** meet, one "RequiredID;Language;Version" a line; "" when all are met.
*/
KVX_API int _KVXBuildDevPartMerger_CheckDepends(const char* mergeModulePath, VARIANT* text);

/*
** The module's ModuleID (at most 49 characters; a longer one fails with -21
** and error code 234). Callable right after _KVXCommon_Open.
*/
KVX_API int _KVXBuildDevPartMerger_GetSignature(const char* mergeModulePath, VARIANT* signature);

/* The module's own dependencies, one "RequiredID;Language;Version" a line. */
KVX_API int _KVXBuildDevPartMerger_ListDirectDepends(const char* mergeModulePath, VARIANT* text);

/*
** Merges the module, in its own language, into the developer part; flag
** non-zero moves its folders below TARGETDIR under the install directory
** (standard folders such as CommonFilesFolder, and what lies below them,
** stay: a module whose component several products share puts its folders
** there, so that the component keeps one path).
** text1 receives "" when merged, else why not (nothing merged then); text2
** what was merged. The utilities module "ZQVornUtils.msm" (any folder, any
** letter case) is merged into every part by itself and refused here with
** -30 before the kit is called. Returns 0; -100 when an abort stopped the
** merge; -21 for a kit failure, also for a stop without an abort.
*/
KVX_API int _KVXBuildDevPartMerger_Load(const char* mergeModulePath, int flag, VARIANT* text1, VARIANT* text2);

/* BuildDist: the distribution ------------------------------------------- */

/*
** Opens the distribution: creates the build directory, starts one
** distribution of the builder library (libVornBuilder) below it and makes
** the build directory's folder temp\ with a fresh copy of "template.ini"
** (found in the caller's module directory, then the data directory), whose
** section Localization names the distribution language's resource files.
** The GUID and the dotted version are handed to the builder as given. Needs
** the developer part closed (_KVXBuildDevPart_Close). Returns 0; -31 before
** that, while a distribution is open, or when the build directory was never
** set; -40 when template.ini is missing; -21 ("WBOpen returned error code
** %d" and so on) when the builder refuses a call, e.g. a version that is not
** dotted; -12 for a directory or file the system cannot create. A failed
** opening leaves the distribution closed.
*/
KVX_API int _KVXBuildDist_Open(const char* distributionGUID, const char* distributionVersion);

/*
** Closes the distribution: ends the builder's distribution, deletes the
** build directory's folder temp\ (except temp\dp\ while it still holds the
** developer part, which a new opening then builds with), empties the launch
** conditions (_KVXConfig_AddLaunchCondition), closes an open copy list and
** releases the installer mutex that _KVXBuildDevPart_Open took. Every step
** runs; the result is the first failure in step order (-21 "WBClose returned
** error code %d", a file error), else 0. Without an open distribution it
** only writes a warning to the debug log and returns 0. Settings, labels and
** volume costs stay for a later opening.
*/
KVX_API int _KVXBuildDist_Close(void);

/*
** The volume-label template ("Volume[Volume]" by default), where "[Volume]"
** stands for the volume number; a template without it gets the number
** appended from volume 2 on (Disk, Disk2, Disk3). Each label is the name of
** the volume's folder in the build directory, so each must be one valid
** folder name: no \ / : < > " | ? * or control character, not . or .., no
** trailing dot or blank, no device name (CON, COM1, ...). An empty template
** is kept: volume 1 is then the build directory itself, volumes 2, 3, ...
** its folders 2, 3, .... diskLabelTemplate ("[Volume]" by default) is the
** builder's default disk label. NULL stores "". Needs an open distribution.
** Returns 0; -30 ("Volume label template is not a valid folder name: %s")
** for a template whose labels are not, and for a disk-label template with a
** line break; nothing is stored then.
*/
KVX_API int _KVXBuildDist_SetVolumeInfo(const char* volumeLabelTemplate, const char* diskLabelTemplate);

/*
** Media spanning: with enable non-zero the products are laid out over
** volumes of mediaSizeMB megabytes (of 1048576 bytes) when the copy list is
** opened; with 0 everything goes on volume 1. Needs an open distribution.
** Returns 0.
*/
KVX_API int _KVXBuildDist_SetMediaSpanning(int enable, uint32_t mediaSizeMB);

/*
** Switches a dialog of the setup program on (1) or off (0): the value is
** written as given into section Dialogs of temp\template.ini under the key
** of dialogId: 1 UserInfo, 2 FeatureInfo1, 3 SingleDirectory, 4
** InstallationType, 5 FeatureTree, 6 License, 7 License2, 8 ConfirmStart, 9
** End. Needs an open distribution. Returns 0; -30 for another dialogId; -12
** when the file cannot be written.
*/
KVX_API int _KVXBuildDist_SetDialogEnabled(int dialogId, int enabled);

/*
** A text of the setup program's custom resource file, by string id; the
** build writes them. A second text for the same id is dropped (the first
** stays). NULL stores "". Needs an open distribution. Returns 0.
*/
KVX_API int _KVXBuildDist_SetString(uint32_t stringId, const char* text);

/*
** The number of volumes: 0 before the copy list was first opened
** (_KVXDistCopyList_Open lays the products out). Needs an open distribution.
** Returns the count (>= 0) or an error code.
*/
KVX_API int _KVXBuildDist_GetVolumeCount(void);

/*
** The label and the size of volume volumeIndex (0-based: 0 is volume 1).
** label receives the label as BSTR (free it with VariantClear); costMB
** (optional) the size in MB of what the build wrote into the volume's
** folder, 0 before the build. Both NULL: nothing is checked. Needs an open
** distribution. Returns 0; -30 ("... Volume index invalid. Index: %d; Volume
** Count: %d") for an index below 0 or at or past the count.
*/
KVX_API int _KVXBuildDist_GetVolumeInfo(int volumeIndex, VARIANT* label, uint32_t* costMB);

/*
** Builds the open distribution into its volumes, each a folder of the build
** directory named by its label. Call it after the copy list was opened
** (_KVXDistCopyList_Open lays the products out) and its items copied; the
** products are then taken from where the copy list left them. Into volume
** 1: setup.exe (a copy of "vrsetup.bin"), the readme (_KVXConfig_SetReadme)
** with section EndDialog of the setup ini, the developer part's build folder
** moved whole to bin\dp\ (when it was built in build mode 1), and, after the
** builder library (libVornBuilder) wrote supportfiles\merged.bin and the
** products: zqPie.exe, ZQSysInf.dll, instmsiw.exe and the resource DLLs into
** supportfiles\, the texts of _KVXBuildDist_SetString into the custom one,
** section Settings key Reboot of setup.ini (after _KVXConfig_SuppressReboot
** "Suppress" or "Normal", else none), the launch conditions and the disabled
** features and dependencies into merged.bin; then each volume's size is measured
** (_KVXBuildDist_GetVolumeInfo). Directory dialog i (0 to 5) gets key Dir<i+1>
** (the info text; "DevPartInstallDir" exactly stands for the developer
** part's install folder) and, with a label, Dir<i+1>EditLabel = i + 8 with
** the label as string id i + 8 unless that id was set first. A second call
** in the same opening builds again and keeps the developer part already in
** bin\dp\. Progress goes to _KVXCommon_YWGetProgress; _KVXCommon_Abort stops
** it. Needs an open distribution. Returns 0; -31 ("Function cannot be called
** before KVXDistCopyList_Open") when a product has no volume folder yet;
** -30 for a readme name or dialog info text holding a line break, and for a
** developer part built in another build mode (its folder is the build
** directory itself), each before anything is written; -40 ("File not
** found.") for a missing shipped file; -21 ("<WB function> returned error
** code %d") when the builder refuses a setting or fails without a reason of
** its own, else the builder's own error; -32 ("Directory does not exist:
** %s") when the builder made no supportfiles\; -12 for a file, folder or ini
** write the system refuses; -100 after an abort. A failed build ends at its
** first failure and leaves what it wrote, except each volume's zqdist.id:
** that is written last, once everything else is whole, and a failed or
** aborted build leaves none, so that its volumes never read as a source
** distribution.
*/
KVX_API int _KVXBuildDist_Build(void);

/* DistCopyList: laying out and copying the products ---------------------- */

/*
** Statuses of _KVXDistCopyList_VerifyItemPresent.
*/
enum {
  /* The distribution is at its location. */
  KVX_COPY_ITEM_PRESENT = 0,
  /* The location cannot be read as a distribution. */
  KVX_COPY_ITEM_NOT_A_DISTRIBUTION = 1,
  /* The location is on removable or CD-ROM media that is not in the drive. */
  KVX_COPY_ITEM_REMOVABLE_MEDIA_NOT_PRESENT = 2,
  /* The location is on a network drive that cannot be reached. */
  KVX_COPY_ITEM_NETWORK_LOCATION_INACCESSIBLE = 3,
  /* The location is not set or not found. */
  KVX_COPY_ITEM_PATH_NOT_FOUND = 4,
  /* Another distribution is at the location. */
  KVX_COPY_ITEM_INCORRECT_DISTRIBUTION = 5
};

/*
** Opens the copy list: lays the build list's products out on volumes (each
** in the folder bin\p<position>\ of its volume; the uninstaller product on
** volume 1; with media spanning a new volume when the media size is
** reached), then lists the source distributions that hold the products not
** yet cached, one item each, in this order: discs in their drive, drives of
** unknown type, missing discs, other missing locations, present folders
** (local or network). Needs an open distribution. Returns 0; -31 while the
** developer part or the copy list is open; -40 for a product without a core
** part or a source distribution without an absolute location; the list then
** stays closed.
*/
KVX_API int _KVXDistCopyList_Open(void);

/* Closes the copy list; the items stay for reading. Returns 0. */
KVX_API int _KVXDistCopyList_Close(void);

/* The number of items (>= 0), or an error code. Needs an open copy list. */
KVX_API int _KVXDistCopyList_GetCount(void);

/*
** Checks that item index (0-based) is at its location. status (optional)
** receives a KVX_COPY_ITEM_* status. Returns 1 when present, 0 when not;
** -30 for an index outside the list.
*/
KVX_API int _KVXDistCopyList_VerifyItemPresent(int index, int* status);

/*
** Copies the products of item index. With useCacheLocation non-zero and a
** non-empty cacheLocation (an absolute directory, created when missing):
** each product, all its parts, into its own folder "<name> [<core part
** version>]" there ("-2", "-3", ... appended when the name is taken),
** recorded in the registry's product cache, so that later builds find it
** and it is never listed again. The parts are copied into a work folder
** "~KvxCopy.<process id>.<host>" there, which takes the product's name once
** the record is written; both happen under a lock that every process of the
** machine takes, which also removes the work folders of this host's
** processes that ended. A product that another process recorded meanwhile,
** with its folder there, is taken from that folder and the copy dropped.
** Otherwise each product's selected parts go
** into its folder on its volume in the build directory; from a fixed disk
** nothing is copied and the product is taken from where it is. Returns 0;
** -30 for an index outside the list or a cache path too long; -32 when the
** distribution is not present; -33 for a manifest whose output root or file
** pattern leaves the destination (nothing of that part is copied); -40 for
** a part in a source-control depot; -100 when aborted. A product's cache
** folder that fails is deleted; products copied before stay.
*/
KVX_API int _KVXDistCopyList_CopyItem(int index, int useCacheLocation, const char* cacheLocation);

/*
** The last known location (path) and the title of item index, as BSTRs
** (free them with VariantClear). Returns 0; -30 for an index outside the
** list.
*/
KVX_API int _KVXDistCopyList_GetItemInfo(int index, VARIANT* path, VARIANT* title);

/*
** A new location of item index (an absolute directory, Windows form or host
** path), e.g. where the user found the distribution. Returns 0; -30 for an
** index outside the list; -41 for a path that is not an absolute directory,
** the location then unchanged.
*/
KVX_API int _KVXDistCopyList_UpdateItemInfo(int index, const char* newPath);

/* For sibling modules ----------------------------------------------------- */

/*
** Hands out this module's output object (the one the process shares: error
** state, logs, progress, abort), or NULL before it has one. Called by the
** sibling libraries of the build, not by front ends; it needs no instance.
** out: receives the object. Returns 0.
*/
KVX_API int ZQ_VornToolbox_VornOutput_GetSharedGlobalData(void** out);

#ifdef __cplusplus
}
#endif

#endif
