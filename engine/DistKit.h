// The MSI distribution kit (zmdk*) and the uniquifier (ZU*) as one table of
// their functions. The shipped libraries fill it on first use; a test puts a
// table of its own in their place.
#pragma once

#include <cstdint>

extern "C" {
// The kit's progress function: -1 asks the kit to stop, 0 to go on.
typedef int (*KVXDistKitCallback)(uint32_t value, uint32_t range, const char* text);
}

namespace KVX {

// What the kit returns when the progress function stopped it.
enum : int {
  KitCloseCancelled = 25250,
  KitAddFileCancelled = 26040,
  KitLoadMergeModuleCancelled = 26080,
};

struct DistKit {
  // Lifecycle.
  int (*zmdkInitLibrary)(int distributionPart);
  int (*zmdkSetPathToMergeModDll)(const char* path);
  int (*zmdkOpen)(const char* directory, const char* msiFileName, const char* cabFileName);
  // 3: the MSIHANDLE* of the open database; 4: the install-directory property.
  void* (*zmdkConstReturn)(int what);
  int (*zmdkClose)(KVXDistKitCallback callback);
  uint32_t (*zmdkGetMsiHandle)(void);
  int (*zmdkLastError)(void);
  int (*zmdkCommitChanges)(void);
  // Settings and entries.
  int (*zmdkSetDefaultInstallDir)(const char* parentFolder, const char* relativePath);
  int (*zmvuRurUrgradeInfo)(const char* upgradeCode, const char* version);
  int (*zmdkSetSummaryProperties)(const char* title, const char* subject, const char* author, const char* keywords,
                                  const char* comments, const char* lastSavedBy, const char* application);
  int (*zmdkSetAllowUsersSelectFeatures)(int allow);
  int (*zmdkSetProperty)(const char* name, const char* value);
  int (*zmdkSetZULImportOptions)(int mode, int options, const char* tag);
  int (*zmdkSetZULImportFiles)(const char* files);
  int (*zmdkScheduleRebootAfterInstall)(int schedule);
  int (*zmdkAddEntryToZqPathsRequested)(const char* entry);
  int (*zmdkAddRegKey)(int root, const char* component, const char* key, const char* name, const char* value,
                       int type);
  int (*zmdkAddShortcut)(const char* folder, const char* target, const char* arguments, const char* description,
                         const char* name, const char* workingDir, const char* icon, int show);
  int (*zmdkSetInformationalProperties)(const char* manufacturer, const char* productName);
  int (*zmdkSetArpProperties)(const char* contact, const char* helpLink, const char* aboutLink, const char* comments);
  int (*zmdkSetAllUsersType)(int type);
  int (*zmdkSetMainFeatureInfo)(const char* title, const char* description);
  int (*zmdk_JEXRTE_InstallRelocate)(int relocate);
  int (*zmdk_BENCHSUP_InstallRelocate)(int relocate);
  int (*zmdk_JEX_YWRT_InstallRelocate)(int relocate);
  int (*zmdk_TOLA_InstallRelocate)(int relocate);
  // Files.
  int (*zmdkAddFile)(const char* source, const char* folder, const char* name, const char* component,
                     const char* feature, const char* condition, int fileAttributes, int componentAttributes,
                     KVXDistKitCallback callback, char* key, int size);
  // The uniquifier.
  int (*ZUOpen)(void);
  int (*ZUSetInputMsi)(const char* path);
  int (*ZUSetKey)(const char* key);
  int (*ZUAutoKeyTrunc)(int enable);
  int (*ZUUniquify)(void);
  int (*ZUClose)(void);
};

// The table in use. The first call loads the two libraries (the caller's
// module directory, the data directory, then this module's directory); a
// missing library or function raises -40.
const DistKit& GetDistKit();
// Puts `kit` in place of the libraries' table (null: back to the libraries)
// and returns the table it replaces (null when that was the libraries').
const DistKit* SetDistKit(const DistKit* kit);

}  // namespace KVX
