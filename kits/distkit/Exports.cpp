// The kit's exported C functions: each runs one operation of the kit's
// database and turns its failure into a Windows code.
#include "kits/common/KitCall.h"
#include "kits/distkit/DistKit.h"
#include "kits/distkit/RoVavOvovOdi.h"

using DistKit::Kit;

namespace {

// Shared by the exports that change or query the kit through a body. The body works on the one
// Kit::Get() instance and signals failure by throwing, and RunKitCall turns that into the returned
// code. It is handed the address of lastError, the same field that zmdkLastError reads.
int Run(const char* function, const std::function<void()>& body) {
  return static_cast<int>(Kits::RunKitCall(function, body, &Kit::Get().lastError));
}

// For the calls whose body may answer a stop code instead of 0.
int RunWithResult(const char* function, const std::function<int()>& body) {
  // Stays 0 when the body throws before it answers, so a failure and a stop code can't be mixed
  // up.
  int result = 0;
  int failed = Run(function, [&] { result = body(); });
  // A thrown failure wins over the body's own answer.
  if (failed) return failed;
  // A stop code is a normal return, so Run sees success. It has to be stored here, or
  // zmdkLastError would not report the code that the caller just got.
  if (result) Kit::Get().lastError = static_cast<uint32_t>(result);
  return result;
}

// Before the caller queries the database through its handle. A failure is
// the last error; the rows stay kept, and the close that writes them fails.
void WriteKeptRows(const char* function) {
  Run(function, [] { Kit::Get().WriteKeptRows(); });
}

}  // namespace

extern "C" {

int zmdkInitLibrary(int inDistribution) {
  return Run(__func__, [&] { Kit::Get().InitLibrary(inDistribution); });
}

int zmdkSetPathToMergeModDll(const char* path) {
  return Run(__func__, [&] { Kit::Get().SetPathToMergeModDll(path); });
}

int zmdkOpen(const char* dir, const char* msiFileName, const char* cabFileName) {
  return Run(__func__, [&] { Kit::Get().Open(dir, msiFileName, cabFileName); });
}

void* zmdkConstReturn(int what) {
  static const char installDir[] = "INSTALLDIR";
  switch (what) {
    case ZMDK_CONST_DATABASE_HANDLE:
      WriteKeptRows(__func__);
      return Kit::Get().HandleSlot();
    case ZMDK_CONST_INSTALL_DIR_PROPERTY: return const_cast<char*>(installDir);
    case ZMDK_CONST_CABINET_NAMES: return const_cast<char*>(Kit::Get().CabinetNames());
    default: return nullptr;
  }
}

uint32_t zmdkGetMsiHandle(void) {
  WriteKeptRows(__func__);
  return *Kit::Get().HandleSlot();
}

// Reads the field directly instead of through Run, so asking for the last error does not count as
// a new operation.
int zmdkLastError(void) { return static_cast<int>(Kit::Get().lastError); }

int zmdkCommitChanges(void) {
  return Run(__func__, [&] { Kit::Get().CommitChanges(); });
}

// Uses RunWithResult because Close answers an int of its own, which has to reach the caller next
// to any thrown failure.
int zmdkClose(ZmdkProgressCallback callback) {
  return RunWithResult(__func__, [&] { return Kit::Get().Close(callback); });
}

int zmdkSetCabinetLimit(uint64_t bytes) {
  return Run(__func__, [&] { DistKit::SetCabinetLimit(bytes); });
}

int zmdkSetDefaultInstallDir(const char* parentFolder, const char* relativePath) {
  return Run(__func__, [&] { Kit::Get().SetDefaultInstallDir(parentFolder, relativePath); });
}

int zmvuRurUrgradeInfo(const char* upgradeCode, const char* version) {
  return Run(__func__, [&] { Kit::Get().SetUpgradeInfo(upgradeCode, version); });
}

int zmdkSetSummaryProperties(const char* title, const char* subject, const char* author, const char* keywords,
                             const char* comments, const char* lastSavedBy, const char* application) {
  // SetSummaryProperties gets the texts by position only, so this order is a contract with it:
  // swapping two entries would silently swap two properties.
  const char* const texts[7] = {title, subject, author, keywords, comments, lastSavedBy, application};
  return Run(__func__, [&] { Kit::Get().SetSummaryProperties(texts); });
}

int zmdkSetAllowUsersSelectFeatures(int allow) {
  return Run(__func__, [&] { Kit::Get().SetAllowUsersSelectFeatures(allow); });
}

int zmdkSetProperty(const char* name, const char* value) {
  return Run(__func__, [&] { Kit::Get().SetProperty(name, value); });
}

int zmdkSetZULImportOptions(int mode, int flags, const char* tag) {
  return Run(__func__, [&] { Kit::Get().SetZULImportOptions(mode, flags, tag); });
}

int zmdkSetZULImportFiles(const char* path) {
  return Run(__func__, [&] { Kit::Get().SetZULImportFiles(path); });
}

int zmdkScheduleRebootAfterInstall(int schedule) {
  return Run(__func__, [&] { Kit::Get().ScheduleReboot(schedule); });
}

int zmdkAddEntryToZqPathsRequested(const char* path) {
  return Run(__func__, [&] { Kit::Get().AddEntryToZqPathsRequested(path); });
}

int zmdkSetInformationalProperties(const char* manufacturer, const char* productName) {
  return Run(__func__, [&] { Kit::Get().SetInformationalProperties(manufacturer, productName); });
}

int zmdkSetArpProperties(const char* contact, const char* helpLink, const char* aboutLink, const char* comments) {
  return Run(__func__, [&] { Kit::Get().SetArpProperties(contact, helpLink, aboutLink, comments); });
}

int zmdkSetAllUsersType(int type) {
  return Run(__func__, [&] { Kit::Get().SetAllUsersType(type); });
}

int zmdkSetMainFeatureInfo(const char* title, const char* description) {
  return Run(__func__, [&] { Kit::Get().SetMainFeatureInfo(title, description); });
}

// The four relocate exports share SetFlagProperty and differ only in the property name, which has
// to match the name that the database uses.
int zmdk_JEXRTE_InstallRelocate(int relocate) {
  return Run(__func__, [&] { Kit::Get().SetFlagProperty("ZQJEXRTERELOCATE", relocate); });
}

int zmdk_BENCHSUP_InstallRelocate(int relocate) {
  return Run(__func__, [&] { Kit::Get().SetFlagProperty("ZQBENCHSUPRELOCATE", relocate); });
}

int zmdk_JEX_YWRT_InstallRelocate(int relocate) {
  return Run(__func__, [&] { Kit::Get().SetFlagProperty("ZQJEXYWRTRELOCATE", relocate); });
}

int zmdk_TOLA_InstallRelocate(int relocate) {
  return Run(__func__, [&] { Kit::Get().SetFlagProperty("ZQTOLARELOCATE", relocate); });
}

int zmdkAddRegKey(int root, const char* component, const char* key, const char* name, const char* value, int type) {
  return Run(__func__, [&] { Kit::Get().AddRegKey(root, component, key, name, value, type); });
}

int zmdkAddShortcut(const char* folder, const char* target, const char* arguments, const char* description,
                    const char* name, const char* workingDir, const char* icon, int show) {
  return Run(__func__,
             [&] { Kit::Get().AddShortcut(folder, target, arguments, description, name, workingDir, icon, show); });
}

int zmdkAddFile(const char* source, const char* folder, const char* name, const char* component, const char* feature,
                const char* condition, int fileAttributes, int componentAttributes, ZmdkProgressCallback callback,
                char* key, int size) {
  // Filled by position, so the values must stay in the order in which FileRequest declares its
  // members. Several neighbours have the same type, and the compiler would not notice a swap.
  Kit::FileRequest request{source, folder, name, component, feature, condition, fileAttributes, componentAttributes};
  // The answer is 0 or ZMDK_ADDFILE_STOPPED. The new file's key comes back through the key buffer,
  // and zmdkAddShortcut takes that key as its target.
  return RunWithResult(__func__, [&] { return Kit::Get().AddFile(request, callback, key, size); });
}

int zmdkRunInstalledProgram(const char* component, const char* arguments, const char* condition, int runFlags,
                            int runTimeType) {
  return Run(__func__, [&] { Kit::Get().RunInstalledProgram(component, arguments, condition, runFlags, runTimeType); });
}

int zmdkRunExistingProgram(const char* file, const char* arguments, const char* condition, int runFlags,
                           int runTimeType) {
  return Run(__func__, [&] { Kit::Get().RunExistingProgram(file, arguments, condition, runFlags, runTimeType); });
}

int zmdkGetMMLangID(const char* path, int* language) {
  return Run(__func__, [&] {
    // Checked inside the body, so that a null pointer is reported like other failures. If the
    // module can't be opened, the assignment below is not reached and the caller's value stays as
    // it was.
    if (!language) Kits::Fail(ZMDK_ERROR_BAD_ARGUMENT, "no language pointer given");
    *language = Kit::Get().ModuleLanguage(path);
  });
}

// There is no size parameter: the caller's buffer must hold 50 characters, the limit that
// ModuleSignature enforces before it copies.
int zmdkGetMMSignature(const char* path, char* signature) {
  return Run(__func__, [&] { Kit::Get().ModuleSignature(path, signature); });
}

// The text belongs to the kit: it points into moduleText_, so the caller must not free it and
// should copy it before the next call that refills that string, such as a dependency check or a
// module load.
int zmdkListDirectMergeModuleDepends(const char* path, char** text) {
  return Run(__func__, [&] {
    if (!text) Kits::Fail(ZMDK_ERROR_BAD_ARGUMENT, "no text pointer given");
    *text = nullptr;
    *text = const_cast<char*>(Kit::Get().ListDirectDepends(path));
  });
}

// Lists only the dependencies that the open database does not meet, so an empty text with result 0
// means that none is missing. The text has the same owner and lifetime as in
// zmdkListDirectMergeModuleDepends.
int zmdkCheckDependsMergeModule(const char* path, char** text) {
  return Run(__func__, [&] {
    if (!text) Kits::Fail(ZMDK_ERROR_BAD_ARGUMENT, "no text pointer given");
    *text = nullptr;
    *text = const_cast<char*>(Kit::Get().CheckDepends(path));
  });
}

int zmdkGenerateMergeModuleMap(const char* folder, int recurse, int replace, char* mapPath, int size) {
  return Run(__func__, [&] { Kit::Get().GenerateMergeModuleMap(folder, recurse, replace, mapPath, size); });
}

// A result of 0 does not prove that the module was merged: a refused module also gives 0, with the
// reason in why. Callers have to look at both.
int zmdkLoadMergeModule(const char* path, int language, int flag, char** why, char** log,
                        ZmdkProgressCallback callback) {
  // Done before the checks and one pointer at a time, so that whichever pointer was given is null
  // even when the other is missing and the call fails.
  if (why) *why = nullptr;
  if (log) *log = nullptr;
  int result = RunWithResult(__func__, [&] {
    if (!why || !log) Kits::Fail(ZMDK_ERROR_BAD_ARGUMENT, "no text pointers given");
    return Kit::Get().LoadMergeModule(path, language, flag, callback);
  });
  // Filled after failures too, because LoadMergeModule stores the reason before it passes an
  // exception on. Both texts stay the kit's property.
  if (why && log) {
    *why = const_cast<char*>(Kit::Get().ModuleText());
    *log = const_cast<char*>(Kit::Get().ModuleLog());
  }
  return result;
}

}  // extern "C"
