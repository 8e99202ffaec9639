#include "engine/DistKit.h"

#include <string>

#include "engine/Instance.h"
#include "engine/Paths.h"
#include "platform/Modules.h"
#include "toolbox/DynamicLibrary.h"
#include "toolbox/ErrorContext.h"
#include "toolbox/Errors.h"
#include "toolbox/StrictPath.h"

namespace KVX {

namespace {

const char* const KitLibraryName = "libRoVavOvovOdi.so";
const char* const UniquifierLibraryName = "libZOZevadevi.so";

// Not owned: the caller's table must stay alive for as long as it is set here.
const DistKit* replacement = nullptr;

// The folder that holds a shipped library: where the other shipped files are
// looked up, else beside this module; -40 when it is in neither.
std::string FindLibraryDirectory(const char* name) {
  const Config& config = GetInstance().config;
  std::string path;
  // Optional, so a miss leaves path empty instead of raising an error, and the module's own folder
  // can still be tried.
  config.GetKVXSourceFilePath(name, path, true);
  if (path.empty()) {
    std::string own = OwnModuleDirectory();
    if (!own.empty() && FileExists(JoinPath(own, name))) return own;
    // Repeats the lookup as a required one, to raise its error with the file's name in it.
    config.GetKVXSourceFilePath(name, path, false);
  }
  return path.substr(0, path.find_last_of('\\') + 1);
}

template <class F>
void Bind(VornToolbox::DynamicLibrary& library, const char* name, F& slot) {
  // The cast takes the type of the table's member and nothing checks it against the library, so
  // the declarations in DistKit must match the exported functions exactly.
  slot = reinterpret_cast<F>(Win::GetProcAddress(library.GetHandle(), name));
  if (!slot)
    VornToolbox::ReportError(VornToolbox::InternalError, "Function %s not found in %s.", name, library.GetName());
}

// One name serves as both export and member, so the two cannot drift apart. The macro expects a
// variable called table where it is used.
#define KVX_BIND(library, function) Bind(library, #function, table.function)

// Every function listed is required: one missing export is reported as an error, even if a build
// would not call it.
void BindKit(VornToolbox::DynamicLibrary& kit, DistKit& table) {
  KVX_BIND(kit, zmdkInitLibrary);
  KVX_BIND(kit, zmdkSetPathToMergeModDll);
  KVX_BIND(kit, zmdkOpen);
  KVX_BIND(kit, zmdkConstReturn);
  KVX_BIND(kit, zmdkClose);
  KVX_BIND(kit, zmdkGetMsiHandle);
  KVX_BIND(kit, zmdkLastError);
  KVX_BIND(kit, zmdkCommitChanges);
  KVX_BIND(kit, zmdkSetDefaultInstallDir);
  KVX_BIND(kit, zmvuRurUrgradeInfo);
  KVX_BIND(kit, zmdkSetSummaryProperties);
  KVX_BIND(kit, zmdkSetAllowUsersSelectFeatures);
  KVX_BIND(kit, zmdkSetProperty);
  KVX_BIND(kit, zmdkSetZULImportOptions);
  KVX_BIND(kit, zmdkSetZULImportFiles);
  KVX_BIND(kit, zmdkScheduleRebootAfterInstall);
  KVX_BIND(kit, zmdkAddEntryToZqPathsRequested);
  KVX_BIND(kit, zmdkAddRegKey);
  KVX_BIND(kit, zmdkAddShortcut);
  KVX_BIND(kit, zmdkSetInformationalProperties);
  KVX_BIND(kit, zmdkSetArpProperties);
  KVX_BIND(kit, zmdkSetAllUsersType);
  KVX_BIND(kit, zmdkSetMainFeatureInfo);
  KVX_BIND(kit, zmdk_JEXRTE_InstallRelocate);
  KVX_BIND(kit, zmdk_BENCHSUP_InstallRelocate);
  KVX_BIND(kit, zmdk_JEX_YWRT_InstallRelocate);
  KVX_BIND(kit, zmdk_TOLA_InstallRelocate);
  KVX_BIND(kit, zmdkAddFile);
  KVX_BIND(kit, zmdkRunInstalledProgram);
  KVX_BIND(kit, zmdkRunExistingProgram);
  KVX_BIND(kit, zmdkGetMMLangID);
  KVX_BIND(kit, zmdkGetMMSignature);
  KVX_BIND(kit, zmdkListDirectMergeModuleDepends);
  KVX_BIND(kit, zmdkCheckDependsMergeModule);
  KVX_BIND(kit, zmdkGenerateMergeModuleMap);
  KVX_BIND(kit, zmdkLoadMergeModule);
}

void BindUniquifier(VornToolbox::DynamicLibrary& uniquifier, DistKit& table) {
  KVX_BIND(uniquifier, ZUOpen);
  KVX_BIND(uniquifier, ZUSetInputMsi);
  KVX_BIND(uniquifier, ZUSetKey);
  KVX_BIND(uniquifier, ZUAutoKeyTrunc);
  KVX_BIND(uniquifier, ZUUniquify);
  KVX_BIND(uniquifier, ZUClose);
}

#undef KVX_BIND

// The libraries stay loaded for the life of the process: the kit keeps its
// state between the calls of a build.
const DistKit& LoadLibraries() {
  static DistKit table;
  static bool loaded = false;
  if (loaded) return table;
  VORN_GUARD("Error in %s.", "KVX::GetDistKit");
  static VornToolbox::DynamicLibrary kit(KitLibraryName);
  static VornToolbox::DynamicLibrary uniquifier(UniquifierLibraryName);
  // Bound into a local table first. If a library or function is missing, the error leaves the
  // shared table empty and loaded false, so the next call tries again and nobody gets a table
  // filled by half.
  DistKit bound = {};
  kit.Load(FindLibraryDirectory(KitLibraryName).c_str());
  BindKit(kit, bound);
  uniquifier.Load(FindLibraryDirectory(UniquifierLibraryName).c_str());
  BindUniquifier(uniquifier, bound);
  table = bound;
  loaded = true;
  return table;
}

}  // namespace

// The replacement is looked at on each call, and while one is set this does not load the real
// libraries. References handed out earlier keep pointing at their old table.
const DistKit& GetDistKit() { return replacement ? *replacement : LoadLibraries(); }

// Returns the table set before so that the caller can put it back; null goes back to the real
// libraries.
const DistKit* SetDistKit(const DistKit* kit) {
  const DistKit* previous = replacement;
  replacement = kit;
  return previous;
}

}  // namespace KVX
