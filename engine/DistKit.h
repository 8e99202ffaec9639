// The MSI distribution kit (zmdk*) and the uniquifier (ZU*) as one table of
// their functions. The shipped libraries fill it on first use; a test puts a
// table of its own in their place.
#pragma once

#include <cstdint>

#include "kits/distkit/RoVavOvovOdi.h"
#include "kits/uniquifier/ZOZevadevi.h"

namespace KVX {

// What the kit returns when the progress function stopped it.
enum : int {
  KitCloseCancelled = ZMDK_CLOSE_STOPPED,
  KitAddFileCancelled = ZMDK_ADDFILE_STOPPED,
  KitLoadMergeModuleCancelled = ZMDK_LOADMM_STOPPED,
};

// One field per function, named and typed as the libraries' headers declare it.
#define KVX_KIT_FUNCTION(name) decltype(&::name) name
struct DistKit {
  // Lifecycle.
  KVX_KIT_FUNCTION(zmdkInitLibrary);
  KVX_KIT_FUNCTION(zmdkSetPathToMergeModDll);
  KVX_KIT_FUNCTION(zmdkOpen);
  KVX_KIT_FUNCTION(zmdkConstReturn);
  KVX_KIT_FUNCTION(zmdkClose);
  KVX_KIT_FUNCTION(zmdkGetMsiHandle);
  KVX_KIT_FUNCTION(zmdkLastError);
  KVX_KIT_FUNCTION(zmdkCommitChanges);
  // Settings and entries.
  KVX_KIT_FUNCTION(zmdkSetDefaultInstallDir);
  KVX_KIT_FUNCTION(zmvuRurUrgradeInfo);
  KVX_KIT_FUNCTION(zmdkSetSummaryProperties);
  KVX_KIT_FUNCTION(zmdkSetAllowUsersSelectFeatures);
  KVX_KIT_FUNCTION(zmdkSetProperty);
  KVX_KIT_FUNCTION(zmdkSetZULImportOptions);
  KVX_KIT_FUNCTION(zmdkSetZULImportFiles);
  KVX_KIT_FUNCTION(zmdkScheduleRebootAfterInstall);
  KVX_KIT_FUNCTION(zmdkAddEntryToZqPathsRequested);
  KVX_KIT_FUNCTION(zmdkAddRegKey);
  KVX_KIT_FUNCTION(zmdkAddShortcut);
  KVX_KIT_FUNCTION(zmdkSetInformationalProperties);
  KVX_KIT_FUNCTION(zmdkSetArpProperties);
  KVX_KIT_FUNCTION(zmdkSetAllUsersType);
  KVX_KIT_FUNCTION(zmdkSetMainFeatureInfo);
  KVX_KIT_FUNCTION(zmdk_JEXRTE_InstallRelocate);
  KVX_KIT_FUNCTION(zmdk_BENCHSUP_InstallRelocate);
  KVX_KIT_FUNCTION(zmdk_JEX_YWRT_InstallRelocate);
  KVX_KIT_FUNCTION(zmdk_TOLA_InstallRelocate);
  // Files.
  KVX_KIT_FUNCTION(zmdkAddFile);
  // Programs.
  KVX_KIT_FUNCTION(zmdkRunInstalledProgram);
  KVX_KIT_FUNCTION(zmdkRunExistingProgram);
  // Merge modules.
  KVX_KIT_FUNCTION(zmdkGetMMLangID);
  KVX_KIT_FUNCTION(zmdkGetMMSignature);
  KVX_KIT_FUNCTION(zmdkListDirectMergeModuleDepends);
  KVX_KIT_FUNCTION(zmdkCheckDependsMergeModule);
  KVX_KIT_FUNCTION(zmdkGenerateMergeModuleMap);
  KVX_KIT_FUNCTION(zmdkLoadMergeModule);
  // The uniquifier.
  KVX_KIT_FUNCTION(ZUOpen);
  KVX_KIT_FUNCTION(ZUSetInputMsi);
  KVX_KIT_FUNCTION(ZUSetKey);
  KVX_KIT_FUNCTION(ZUAutoKeyTrunc);
  KVX_KIT_FUNCTION(ZUUniquify);
  KVX_KIT_FUNCTION(ZUClose);
};
#undef KVX_KIT_FUNCTION

// The table in use. The first call loads the two libraries (the caller's
// module directory, the data directory, then this module's directory); a
// missing library or function raises -40.
const DistKit& GetDistKit();
// Puts `kit` in place of the libraries' table (null: back to the libraries)
// and returns the table it replaces (null when that was the libraries').
const DistKit* SetDistKit(const DistKit* kit);

}  // namespace KVX
