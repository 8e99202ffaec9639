/* RoVavOvovOdi: the MSI distribution kit. It fills one installer database,
   copied from an installer template, with the caller's settings, files,
   registry values and shortcuts, then writes its cabinet and closes it.

   Results: every int function returns 0 on success or a Windows error code:
     ZMDK_ERROR_CALL_ORDER (1)      called out of the order below
     ZMDK_ERROR_FILE_NOT_FOUND (2)  a file to read is missing
     ZMDK_ERROR_BAD_ARGUMENT (87)   a null, empty or malformed argument
     ZMDK_ERROR_NOT_A_TEMPLATE (1620) the database is no installer template
     ZMDK_ERROR_ROW_REFUSED (1627)  the database refused a row or a write
     ZMDK_CLOSE_STOPPED, ZMDK_ADDFILE_STOPPED, ZMDK_LOADMM_STOPPED: the
       progress callback returned -1 and the operation stopped (only then).
     any other code: that of the installer, the file system or the cabinet
       writer (8 out of memory, 223 more files or data than a cabinet holds).
   Each failure also adds a line saying why to the debug log of the process's
   shared output object (when there is one). zmdkLastError gives the result of
   the last failed call.

   Call order for one database: zmdkInitLibrary, zmdkSetPathToMergeModDll
   (optional), zmdkOpen, any number of settings, entries and queries, then
   zmdkClose. zmdkClose without an open database returns 0; a later
   zmdkInitLibrary starts the next database.

   Texts are 8-bit in the process ANSI code page; paths are Windows-form or
   host paths starting with "/". The kit keeps one database for the process:
   call it from one thread at a time.

   The rows of files and registry values (File, Component,
   FeatureComponents, Registry) are kept by the kit and written into the
   database at once: when a merge module is loaded, at zmdkCommitChanges, at
   zmdkClose, and when the database's handle is handed out
   (zmdkConstReturn(ZMDK_CONST_DATABASE_HANDLE), zmdkGetMsiHandle). So a
   caller that queries the database through the handle sees every row the
   kit added before it asked for the handle; it asks again after adding
   more. Writing them commits the database, and no view of the database may
   be open then: a failure is the call's last error (zmdkLastError), the rows
   stay kept, and the next of those calls tries again (zmdkClose fails with
   the code). A text past 64 KiB goes into the database at once, so that the
   database's refusal of a text it cannot keep comes from the call that
   gives it. */
#ifndef RO_VAV_OVOV_ODI_H
#define RO_VAV_OVOV_ODI_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define ZMDK_API __attribute__((visibility("default")))
#else
#define ZMDK_API
#endif

enum {
  ZMDK_OK = 0,
  ZMDK_ERROR_CALL_ORDER = 1,
  ZMDK_ERROR_FILE_NOT_FOUND = 2,
  ZMDK_ERROR_BAD_ARGUMENT = 87,
  ZMDK_ERROR_MORE_DATA = 234,
  ZMDK_ERROR_NOT_A_TEMPLATE = 1620,
  ZMDK_ERROR_ROW_REFUSED = 1627,
  ZMDK_CLOSE_STOPPED = 25250,
  ZMDK_ADDFILE_STOPPED = 26040,
  ZMDK_LOADMM_STOPPED = 26080
};

/* What zmdkConstReturn hands out. */
enum {
  ZMDK_CONST_DATABASE_HANDLE = 3,      /* uint32_t*: the open database's MSIHANDLE (0 when none) */
  ZMDK_CONST_INSTALL_DIR_PROPERTY = 4, /* const char*: "INSTALLDIR" */
  ZMDK_CONST_CABINET_NAMES = 5         /* const char*: the cabinets of the last zmdkClose that
                                          succeeded, each name ended by a NUL, the list by an empty
                                          name; an empty list before such a close */
};

/* Progress of a long operation, called on the caller's thread: value out of
   range, and a text naming the step. Return 0 to go on, -1 to stop. */
typedef int (*ZmdkProgressCallback)(uint32_t value, uint32_t range, const char* text);

/* Starts a database: forgets every earlier one and the last error.
   inDistribution: 1 for a developer part inside a distribution, 0 for a
   stand-alone installer. */
ZMDK_API int zmdkInitLibrary(int inDistribution);

/* Records the path of the merge-module helper; nothing is read. */
ZMDK_API int zmdkSetPathToMergeModDll(const char* path);

/* Opens dir + msiFileName (a copy of an installer template) transacted,
   checks that it is one (1620 otherwise), gives it a fresh ProductCode, and
   remembers dir + cabFileName as its cabinet. The install directory is the
   Directory key "INSTALLDIR". Names are single file names. */
ZMDK_API int zmdkOpen(const char* dir, const char* msiFileName, const char* cabFileName);

/* One of the ZMDK_CONST_* values (above);
   NULL for other values. The kit owns what it points at; the handle is the
   kit's: never close it. The database handle comes with the kit's rows
   written (see above). */
ZMDK_API void* zmdkConstReturn(int what);

/* The open database's MSIHANDLE, with the kit's rows written (see above);
   0 when none is open. */
ZMDK_API uint32_t zmdkGetMsiHandle(void);

/* The result of the last failed call since zmdkInitLibrary; 0 when none. */
ZMDK_API int zmdkLastError(void);

/* Writes the kit's rows and commits what was written so far; the database
   stays open. */
ZMDK_API int zmdkCommitChanges(void);

/* Writes the cabinets (the files in File Sequence order), one Media row per
   cabinet and the summary information, commits and closes. A cabinet takes
   files until the next would pass the cabinet limit (zmdkSetCabinetLimit)
   or 65535 files; then the next cabinet starts. The first cabinet has the
   name given to zmdkOpen, the n-th (n >= 2) that name with n inserted before
   its last "." ("dp.cab", "dp2.cab", "dp3.cab"; "dp", "dp2"), all beside the
   database; Media row n has DiskId n and the sequence of its last file. A
   name that would be the database's own fails with ZMDK_ERROR_BAD_ARGUMENT
   before any cabinet is written. The callback may stop it
   (ZMDK_CLOSE_STOPPED): then no cabinet is left and nothing is committed;
   nor after a failure. Returns 0 when no database is open. The database is
   closed on every path. */
ZMDK_API int zmdkClose(ZmdkProgressCallback callback);

/* The most file data one cabinet of zmdkClose takes, in bytes; 0 restores
   the cabinet format's limit (2 GiB), which is also the largest value
   accepted (ZMDK_ERROR_BAD_ARGUMENT above it). Kept for the process, across
   databases; may be called at any time. Lets tests build several cabinets
   from a few megabytes. */
ZMDK_API int zmdkSetCabinetLimit(uint64_t bytes);

/* Settings. Each writes rows or properties of the open database. */

/* INSTALLDIR := parentFolder (a standard folder such as
   "ProgramFilesFolder") + relativePath (folders separated by "\"). */
ZMDK_API int zmdkSetDefaultInstallDir(const char* parentFolder, const char* relativePath);
/* UpgradeCode and ProductVersion, with an Upgrade row for a major upgrade
   (older versions of the same UpgradeCode are removed). */
ZMDK_API int zmvuRurUrgradeInfo(const char* upgradeCode, const char* version);
/* Texts of the summary information, written by zmdkClose; NULL keeps one. */
ZMDK_API int zmdkSetSummaryProperties(const char* title, const char* subject, const char* author, const char* keywords,
                                      const char* comments, const char* lastSavedBy, const char* application);
/* 1 shows the feature-selection dialog and lets users change MainFeature. */
ZMDK_API int zmdkSetAllowUsersSelectFeatures(int allow);
/* Property name (an identifier) := value (empty removes it). */
ZMDK_API int zmdkSetProperty(const char* name, const char* value);
/* Configuration-import options: ZQZULIMPORTMODE, ZQZULIMPORTFLAGS, ZQZULTAG. */
ZMDK_API int zmdkSetZULImportOptions(int mode, int flags, const char* tag);
/* The configuration file to import: added like a file of zmdkAddFile (in
   the install directory, MainFeature), ZQZULIMPORTFILE := "[#<its key>]". */
ZMDK_API int zmdkSetZULImportFiles(const char* path);
/* 1: REBOOT=Force after the installation. */
ZMDK_API int zmdkScheduleRebootAfterInstall(int schedule);
/* One row of ZQPathsRequested. */
ZMDK_API int zmdkAddEntryToZqPathsRequested(const char* path);
/* Manufacturer and ProductName. */
ZMDK_API int zmdkSetInformationalProperties(const char* manufacturer, const char* productName);
/* ARPCONTACT, ARPHELPLINK, ARPURLINFOABOUT, ARPCOMMENTS; empty leaves one out. */
ZMDK_API int zmdkSetArpProperties(const char* contact, const char* helpLink, const char* aboutLink,
                                  const char* comments);
/* ALLUSERS: 0 per user, 1 per machine, 2 per machine when allowed. */
ZMDK_API int zmdkSetAllUsersType(int type);
/* Title and Description of MainFeature. */
ZMDK_API int zmdkSetMainFeatureInfo(const char* title, const char* description);
/* Relocation flags: each sets its property (ZQJEXRTERELOCATE,
   ZQBENCHSUPRELOCATE, ZQJEXYWRTRELOCATE, ZQTOLARELOCATE) to 1 or removes it. */
ZMDK_API int zmdk_JEXRTE_InstallRelocate(int relocate);
ZMDK_API int zmdk_BENCHSUP_InstallRelocate(int relocate);
ZMDK_API int zmdk_JEX_YWRT_InstallRelocate(int relocate);
ZMDK_API int zmdk_TOLA_InstallRelocate(int relocate);

/* Entries. */

/* A Registry row. root: -1 (per user or machine, as ALLUSERS), 0
   HKEY_CLASSES_ROOT, 1 HKEY_CURRENT_USER, 2 HKEY_LOCAL_MACHINE, 3 HKEY_USERS.
   key: a path below root; name: the value name (NULL or empty: the default
   value). type: REG_SZ 1, REG_EXPAND_SZ 2 ("#%"), REG_BINARY 3 ("#x", value
   in hexadecimal digits), REG_DWORD 4 ("#n", value a decimal or 0x number),
   REG_MULTI_SZ 7 ("[~]"-separated, value holds the texts separated by "\n"). component: an existing component, or
   NULL/empty for the kit's own registry component (installed with MainFeature). */
ZMDK_API int zmdkAddRegKey(int root, const char* component, const char* key, const char* name, const char* value,
                           int type);

/* A Shortcut row named name (a file name) in the standard folder folder
   ("ProgramMenuFolder", "DesktopFolder", "StartupFolder", "StartMenuFolder"),
   target the key of a file added with zmdkAddFile (the shortcut belongs to
   its component). arguments, description, workingDir (a Directory key) and
   icon (the path of an icon file, stored in the Icon table) may be NULL or
   empty. show: 1 normal, 3 maximized, 7 minimized. */
ZMDK_API int zmdkAddShortcut(const char* folder, const char* target, const char* arguments, const char* description,
                             const char* name, const char* workingDir, const char* icon, int show);

/* Adds the file source (it must exist) as name (NULL/empty: the source's
   file name) in folder, a path below the install directory (folders
   separated by "\", NULL/empty: the install directory itself; each missing
   level becomes a Directory row). component: a component of that folder to
   add the file to (created, with this file as its KeyPath, when new);
   NULL/empty: a new component for this file alone. feature: NULL/empty for
   MainFeature. condition: the new component's Condition (NULL/empty: none).
   fileAttributes and componentAttributes: the File and Component Attributes
   (0 to 32767; every file is compressed, so 8192 is refused).
   The file's key (an identifier of at most 65 characters) is written to key,
   a buffer of size characters (at least 66). The callback may stop the call
   (ZMDK_ADDFILE_STOPPED): then nothing is added. */
ZMDK_API int zmdkAddFile(const char* source, const char* folder, const char* name, const char* component,
                         const char* feature, const char* condition, int fileAttributes, int componentAttributes,
                         ZmdkProgressCallback callback, char* key, int size);

/* Programs run by the installation. Each is a CustomAction named
   "ZQRun%05d" with runFlags (0, 0x40 ignore the exit code, 0x80 do not wait,
   0xC0 both) added to its type, and an InstallExecuteSequence row whose
   condition is condition (NULL/empty: none) joined with the run time:
   runTimeType 2 runs it right after InstallFinalize unless the product is
   being removed; 3 runs it deferred, before RemoveFiles, when REMOVE~="ALL",
   while its file is still there. zmdkRunInstalledProgram runs the key file
   of component (type 18) with arguments; zmdkRunExistingProgram runs "file
   arguments" (file a path or formatted text, type 34) in INSTALLDIR. */
ZMDK_API int zmdkRunInstalledProgram(const char* component, const char* arguments, const char* condition, int runFlags,
                                     int runTimeType);
ZMDK_API int zmdkRunExistingProgram(const char* file, const char* arguments, const char* condition, int runFlags,
                                    int runTimeType);

/* Merge modules. A module is an installer database with one ModuleSignature
   row; a path that is no such database fails with ZMDK_ERROR_NOT_A_TEMPLATE,
   a missing one with ZMDK_ERROR_FILE_NOT_FOUND. Returned texts stay the
   kit's until its next call. */

/* The module's ModuleSignature.Language. */
ZMDK_API int zmdkGetMMLangID(const char* path, int* language);

/* The module's ModuleID into signature, a buffer of 50 characters; a longer
   ModuleID fails with ZMDK_ERROR_MORE_DATA and writes "". */
ZMDK_API int zmdkGetMMSignature(const char* path, char* signature);

/* The module's ModuleDependency rows, one "RequiredID;Language;Version" a
   line ("\n" after each); "" when it has none. */
ZMDK_API int zmdkListDirectMergeModuleDepends(const char* path, char** text);

/* The dependencies of the module that the ModuleSignature rows of the open
   database do not meet (same ModuleID, language 0 or equal, version at
   least the required one), as zmdkListDirectMergeModuleDepends lists them;
   "" when all are met. */
ZMDK_API int zmdkCheckDependsMergeModule(const char* path, char** text);

/* Writes MergeModules.map beside the open database: a line per module
   (*.msm) in folder (and its folders with recurse non-zero),
   "ModuleID;Language;Version;path". replace non-zero starts the map afresh,
   0 adds to it. mapPath (size characters) receives the map's path. */
ZMDK_API int zmdkGenerateMergeModuleMap(const char* folder, int recurse, int replace, char* mapPath, int size);

/* Merges the module into the open database. language: the module's (see
   zmdkGetMMLangID). flag non-zero moves the module's folders below
   TARGETDIR under INSTALLDIR; the standard folders (CommonFilesFolder,
   SystemFolder, ...) and the folders below them stay where they are, so a
   component shared by several products keeps one path. why receives "" when merged, else the reason
   it was not (nothing is written then); log the tables, rows and files
   merged. The callback may stop it (ZMDK_LOADMM_STOPPED, nothing merged).
   Before writing anything the kit checks: one ModuleSignature row; the
   module's language 0 or the database's; the ModuleID not merged yet; table
   and column names identifiers; columns equal to those of the database's
   tables of the same names; no row whose key the database holds with other
   values (identical rows are skipped); a MergeModule.CABinet stream holding
   exactly the module's File keys. Then the module's tables are merged (the
   missing ones created), its ModuleComponents also become FeatureComponents
   of MainFeature, its File.Sequence continues after the part's files and its
   Module*Sequence rows go into the five sequence tables (placed after or
   before their BaseAction, else at their Sequence). Its files join the
   cabinet at zmdkClose under their File keys. A refused, stopped or failed
   load leaves the database as it was. */
ZMDK_API int zmdkLoadMergeModule(const char* path, int language, int flag, char** why, char** log,
                                 ZmdkProgressCallback callback);

#ifdef __cplusplus
}
#endif

#endif
