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
** until the instance is closed). Copies the installer template of the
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

/* Settings and entries: each is handed to the kit, which says what the
   arguments mean (kits/distkit/RoVavOvovOdi.h); each returns 0. */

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

/* Property name (an identifier) := value. */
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
** A registry value. root: -1 (as ALLUSERS), 0 HKEY_CLASSES_ROOT, 1
** HKEY_CURRENT_USER, 2 HKEY_LOCAL_MACHINE, 3 HKEY_USERS; component: NULL or ""
** for the kit's own; key below root; name NULL or "" for the default value;
** type 1 REG_SZ, 2 REG_EXPAND_SZ, 4 REG_DWORD, 7 REG_MULTI_SZ.
*/
KVX_API int _KVXBuildDevPart_AddRegKey(int root, const char* component, const char* key, const char* name,
                                       const char* value, int type);

/*
** A shortcut named name in a standard folder ("ProgramMenuFolder",
** "DesktopFolder", ...) to target, a File key that _KVXBuildDevPart_AddFile
** returned; arguments, description, workingDir and icon may be NULL; show 1
** normal, 3 maximized, 7 minimized.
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

#ifdef __cplusplus
}
#endif

#endif
