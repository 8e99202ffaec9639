/*
 * Builds one Windows Installer developer part by driving a kit library through the function table
 * that GetDistKit returns. Open fills the build folder and starts the kit, SetFileNames turns the
 * copied template into the named database and has the kit open it, the setting and entry methods
 * feed the kit, and Close shuts the kit and records what came out. Build mode 1 ends in a
 * uniquified database with a saved product definition, while other modes end in setup.ini values.
 * Progress through these steps is kept as state bits in the shared Instance, which Open,
 * SetFileNames and Close check on entry. Non-zero kit codes mostly become errors; those of the
 * relocation setters are only logged and returned.
 */
#include "engine/BuildDeveloperPart.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include "engine/DistKit.h"
#include "engine/Instance.h"
#include "engine/Paths.h"
#include "msidb/MsiExceptionReporter.h"
#include "platform/CodePage.h"
#include "platform/Files.h"
#include "platform/Profile.h"
#include "resources/StringIds.h"
#include "toolbox/DynamicLibrary.h"
#include "toolbox/ErrorContext.h"
#include "toolbox/Errors.h"
#include "toolbox/Files.h"
#include "toolbox/Log.h"
#include "toolbox/Strings.h"

namespace KVX {

const char* const DevPartUniquifierKey = "TRQ582";

namespace {

using VornToolbox::StrictPath;

// Exists in the build folder only between CopyFilesToBuildDir and SetFileNames, which renames it
// to the caller's msi name.
const char* const TemplateCopyName = "devpart.msi";
// Written by Close in build mode 1. The same name stands in ReservedFileNames, so a change here
// has to be made there too.
const char* const DefinitionName = "DevPartDef.xml";
const char* const FullFlavorId = "_full_";
// What the kit's file buffer holds, the NUL included.
constexpr int FileKeyBufferSize = 144;
// MoveFileEx flags: 1 (replace an existing target) + 8 (return only once the move is on disk) = 9.
constexpr Win::DWORD MoveReplaceWriteThrough = 9;
// The one dialog value that SetDialogEnabled accepts.
constexpr int FeatureSelectionDialog = 5;

// Names the working folder holds for other purposes.
const char* const ReservedFileNames[] = {"setup.exe", "setup.ini", "instmsiw.exe", "DevPartDef.xml"};

struct ShippedCopy {
  const char* shippedName;
  const char* copyName;
};
// The stand-alone installer's setup files, in the order they are copied.
const ShippedCopy setupFiles[] = {
    {"VURurur.bin", "setup.exe"},
    {"VURurur.ini", "setup.ini"},
    {"instmsiw.exe", "instmsiw.exe"},
};

Config& GetConfig() { return GetInstance().config; }
int BuildMode() { return GetConfig().buildMode; }
LANGID DistributionLanguage() { return GetConfig().distributionLanguage; }
// Lets a null argument be used where a real string is needed, such as a %s insert or a
// std::string.
const char* TextOrEmpty(const char* text) { return text ? text : ""; }

// A non-zero result of a sibling library's function raises -21.
void CheckToolResult(const char* function, int result) {
  if (result != 0) VornToolbox::ReportToolFailure(function, result);
}

// A call that the progress function can stop: its stop result is an abort
// when one was requested, and otherwise a failure like any other.
void CheckCancellableResult(const char* function, int result, int cancelled) {
  if (result == cancelled) VornToolbox::CheckAbort();
  CheckToolResult(function, result);
}

void RequireText(const char* text, const char* parameterName) {
  if (!text || !*text)
    VornToolbox::ReportError(VornToolbox::ImproperCall, "     Parameter '%s' cannot be NULL or empty.", parameterName);
}

// A shipped file copied into the folder, replacing what is there.
void CopyShippedFile(const std::string& source, const StrictPath& folder, const char* copyName) {
  std::string target = JoinPath(folder.GetText(), copyName);
  VornToolbox::CopyFileIgnoreAttribs(source.c_str(), target.c_str(), false);
}

// Resource 201 of the distribution language with the title in place of %1,
// in the ANSI code page that the kit takes its texts in (the resource comes
// in the language's own).
std::string MainFeatureTitle(const char* title) {
  Win::HMODULE module = VornToolbox::GetOwnModuleHandle();
  uint32_t size = 0;
  // Called without a buffer, this only fetches the text's length. The second call gets a buffer
  // one larger for the terminating NUL, so a length of 20 leads to a capacity of 21.
  VornToolbox::LoadStringFromResource(module, StringId::FileCount, nullptr, &size, DistributionLanguage());
  std::string text;
  {
    // The inner block ends the writer's life before text is read for the conversion below.
    VornToolbox::StringBufferWriter writer(text, size + 1);
    uint32_t capacity = size + 1;
    VornToolbox::LoadStringFromResource(module, StringId::FileCount, writer.Buffer(), &capacity,
                                        DistributionLanguage());
  }
  uint32_t codePage = VornToolbox::GetCodePageForLangId(DistributionLanguage());
  // The conversion goes through UTF-8 because source and target code pages can differ. Only the
  // resource text is converted; the title is inserted afterwards exactly as the caller passed it.
  std::string ansi = Win::FromUtf8(Win::ToUtf8(text, codePage), Win::CP_ACP);
  std::string featureTitle;
  VornToolbox::FormatWithInserts(featureTitle, ansi.c_str(), title);
  return featureTitle;
}

// Unlike CheckToolResult, this never raises on a non-zero code: it leaves a trace in the debug log
// and gives the code back for the caller to judge.
int LogIgnoredResult(const char* function, int result) {
  if (result != 0) VornToolbox::AddMessageToDebugLog("%s returned error code %d (ignored)", function, result);
  return result;
}

}  // namespace

// Passed to zmdkAddFile and zmdkClose. Returning 0 lets the kit go on and -1 tells it to stop,
// after which CheckCancellableResult sorts out what the kit call returned.
extern "C" int DistKitProgressCallback(uint32_t value, uint32_t range, const char* text) {
  // Runs inside the kit: nothing may be thrown back into it.
  try {
    VornToolbox::SetProgress(value, range, 0, TextOrEmpty(text));
    return VornToolbox::IsAbortRequested() ? -1 : 0;
  } catch (...) {
    // The exception is handed over here and ends here. The kit sees the same -1 as for a requested
    // abort, which is why a stop result alone does not prove that someone asked for an abort.
    VornToolbox::HandleException();
    return -1;
  }
}

// The product is created here as well as in StartAfresh, so the pointer is usable even before the
// first Open.
BuildDeveloperPart::BuildDeveloperPart()
    : buildDir(StrictPath::KindDirectory),
      msiName(StrictPath::KindFileName),
      cabName(StrictPath::KindFileName),
      definitionFileName(0),
      product(std::make_unique<ProductInfo>()) {}

// Lifecycle -------------------------------------------------------------------

void BuildDeveloperPart::StartAfresh() {
  // Clears what an earlier build with this object left behind, so that no name, cabinet or title
  // leaks into the next part. Replacing the product destroys the old one, and with it whatever
  // pointers into its parts and flavors refer to. The dependency key counter is deliberately not
  // among the values reset.
  buildDir.Clear();
  msiName.Clear();
  cabName.Clear();
  cabinets.clear();
  definitionFileName.Clear();
  flavorId.clear();
  msiNamed = false;
  title.clear();
  product = std::make_unique<ProductInfo>();
  installDirProperty.clear();
  programCounter = 0;
}

// The order check comes before anything is touched, so a refused call leaves an already open part
// as it is. StartAfresh must precede CopyFilesToBuildDir, which sets buildDir, and the product
// entries, which go into the new ProductInfo.
void BuildDeveloperPart::Open() {
  VORN_GUARD("Error in %s.", "KVX::BuildDeveloperPart::Open");
  Instance& instance = GetInstance();
  instance.CheckOrder(static_cast<int32_t>(NotAfter | BuildDevPartOpen), true);
  VornToolbox::AddUserLogMessage(StringId::ProgressAddingFiles);
  AcquireInstallerMutex();
  StartAfresh();
  const DistKit& kit = GetDistKit();
  CheckToolResult("zmdkInitLibrary", kit.zmdkInitLibrary(BuildMode() == 1 ? 1 : 0));
  CopyFilesToBuildDir();
  std::string mergeModDll;
  GetConfig().GetKVXSourceFilePath("MergeMod.dll", mergeModDll, false);
  kit.zmdkSetPathToMergeModDll(mergeModDll.c_str());

  // The product starts with one core part and one flavor, both at index 0. NameCorePart,
  // NoteCabinets and AddOSLaunchCondition rely on those positions.
  Part core;
  core.isCore = true;
  core.owner = &product->parts;
  product->parts.Add(core);
  flavorId = FullFlavorId;
  // The flavor is a local that is added to the product at the end, so its fields have to be filled
  // before the push_back.
  FlavorInfo flavor;
  flavor.id = flavorId;
  flavor.SetDescription("Full flavor", DistributionLanguage());
  flavor.visibleForDeployment = false;
  // Points at the element held by the product, not at the local core, which is gone once Open
  // returns.
  flavor.partSelections.items.emplace_back(&product->parts[0]);
  flavor.AddOEMLicense(GetConfig().customLicense.c_str(), DistributionLanguage());
  flavor.owner = &product->flavors;
  product->flavors.items.push_back(flavor);
  // Set last: if a step above raises, the part does not count as open and Close returns at once.
  instance.SetState(BuildDevPartOpen);
}

void BuildDeveloperPart::CopyFilesToBuildDir() {
  VORN_GUARD(StringId::ErrorAccessingBuildPath, buildDir.GetText());
  VORN_GUARD("Error in %s.", "KVX::BuildDeveloperPart::CopyFilesToBuildDir");
  Config& config = GetConfig();
  buildDir.Assign(config.GetBuildDir().c_str(), StrictPath::KindDirectory);
  VornToolbox::CreateDirectoryRecurse(buildDir.GetText());
  if (BuildMode() == 1) {
    // The build's own folders: a link planted there is removed, never
    // written through.
    buildDir.Append("temp\\", StrictPath::KindDirectory);
    VornToolbox::CreateOwnDirectory(buildDir.GetText());
    buildDir.Append("dp\\", StrictPath::KindDirectory);
    VornToolbox::CreateOwnDirectory(buildDir.GetText());
    // A crashed build's files would otherwise travel with this one.
    VornToolbox::EraseDirectoryContents(buildDir.GetText(), false);
  }
  std::string templatePath;
  config.GetMsiTemplatePath(templatePath);
  // Has to follow the emptying of the folder in build mode 1, which would otherwise delete the
  // fresh copy.
  CopyShippedFile(templatePath, buildDir, TemplateCopyName);
  // Only mode 0 gets the stand-alone installer's files. WriteSetupIni later puts its values into
  // the setup.ini copied here.
  if (BuildMode() != 0) return;
  for (const ShippedCopy& file : setupFiles) {
    std::string source;
    config.GetKVXSourceFilePath(file.shippedName, source, false);
    CopyShippedFile(source, buildDir, file.copyName);
  }
}

// Validates both names first, then renames the template, opens it in the kit and merges the
// utilities. Each step needs the one before: the kit is given the new name, so the renamed file
// must already be there.
void BuildDeveloperPart::SetFileNames(const char* msiFileName, const char* cabFileName) {
  VORN_GUARD(StringId::ErrorAccessingMsiOrCabName, TextOrEmpty(msiFileName), TextOrEmpty(cabFileName));
  VORN_GUARD("Error in %s.", "KVX::BuildDeveloperPart::SetFileNames");
  Instance& instance = GetInstance();
  instance.CheckOrder(static_cast<int32_t>(NotAfter | BuildDevPartFileNamesSet), true);
  // Set before the names are checked, so it records an attempt, not a success. Close compares it
  // with the state bit set at the end to tell a failed naming from a part that was never named.
  msiNamed = true;
  RequireText(msiFileName, "msiFileName");
  RequireText(cabFileName, "cabFileName");
  msiName.Assign(msiFileName, StrictPath::KindFileName);
  cabName.Assign(cabFileName, StrictPath::KindFileName);
  CheckFileNames();
  {
    std::string source = JoinPath(buildDir.GetText(), TemplateCopyName);
    // With an msi name of app.msi, devpart.msi becomes app.msi in the same folder, replacing an
    // app.msi left from before.
    std::string target = JoinPath(buildDir.GetText(), msiName.GetText());
    VORN_GUARD("     Could not rename msi (source = %s; destination = %s)", source.c_str(), target.c_str());
    if (!Win::MoveFileExA(source.c_str(), target.c_str(), MoveReplaceWriteThrough))
      VornToolbox::ReportLastWindowsError("MoveFileEx");
  }
  CheckToolResult("zmdkOpen", GetDistKit().zmdkOpen(buildDir.GetText(), msiName.GetText(), cabName.GetText()));
  MergeUtilities();
  NameCorePart(msiFileName);
  // Reached only when naming, opening and merging all succeeded. Close takes this bit as proof
  // that there is a database to finish.
  instance.SetState(BuildDevPartFileNamesSet);
}

// Later writes into the folder must not overwrite the database or cabinet.
void BuildDeveloperPart::CheckFileNames() const {
  if (msiName == cabName)
    VornToolbox::ReportError(VornToolbox::ImproperCall, "     The msi and cab file names are the same: %s",
                             msiName.GetText());
  // Compared without regard to case, as Windows file names are, so SETUP.EXE is refused just like
  // setup.exe.
  for (const char* reserved : ReservedFileNames)
    for (const StrictPath* name : {&msiName, &cabName})
      if (VornToolbox::CompareNoCase(name->GetText(), reserved) == 0)
        VornToolbox::ReportError(VornToolbox::ImproperCall, "     The build writes a file of this name itself: %s",
                                 name->GetText());
}

// Every developer part carries the utilities module, its folders under
// INSTALLDIR.
void BuildDeveloperPart::MergeUtilities() {
  std::string path;
  GetConfig().GetKVXSourceFilePath(UtilitiesModuleName, path, false);
  std::string why, log;
  // Failure is read from why: any text in it means that the module was not loaded, and the build
  // cannot go on without it.
  LoadMergeModule(path.c_str(), true, why, log);
  if (!why.empty())
    VornToolbox::ReportError(VornToolbox::BadInputData, "Failed to load %s (load path was %s)", UtilitiesModuleName,
                             path.c_str());
}

void BuildDeveloperPart::NameCorePart(const char* msiFileName) {
  Part& core = product->parts.At(0);
  // Gives the core part and the full flavor the msi's name. The file list begun here assumes a
  // single cabinet; NoteCabinets replaces it once the real cabinets are known.
  core.MSIName.Assign(msiFileName, 0);
  core.files.push_back(msiName);
  core.files.push_back(cabName);
  product->flavors.CheckIndex(0);
  product->flavors[0].SetName(msiFileName, DistributionLanguage());
}

// Finishes the part in a fixed order: read what needs the open database, close the kit, then work
// on the files left on disk. Errors in the first stage are held back so that the kit is closed
// regardless.
void BuildDeveloperPart::Close() {
  VORN_GUARD("Error in %s.", "KVX::BuildDeveloperPart::Close");
  MsiExceptionReporter reporter;
  Instance& instance = GetInstance();
  // A part that is not open makes this a silent no-op, so a second Close, or one after a failed
  // Open, does no harm to the state.
  if (!instance.CheckOrder(BuildDevPartOpen, false)) return;
  // Must be read before the two SetState calls below withdraw the open and named bits.
  bool named = (instance.GetState() & BuildDevPartFileNamesSet) != 0;
  instance.SetState(static_cast<int32_t>(NotAfter | BuildDevPartOpen));
  instance.SetState(static_cast<int32_t>(NotAfter | BuildDevPartFileNamesSet));
  // After an earlier error, and for a part that has no database, only the
  // kit is closed.
  bool complete = named && VornToolbox::GetErrorCode() == 0;
  if (complete) {
    // An exception here is deferred instead of leaving the method, because CloseKit must still
    // run. ThrowPendingError raises it again afterwards.
    try {
      // Dependency rows go in while the kit still has the database open, and only in build mode 1.
      if (BuildMode() == 1) {
        // The kit's open database; the kit closes it.
        auto handle = static_cast<const Win::MSIHANDLE*>(GetDistKit().zmdkConstReturn(3));
        AddProductDependencies(MsiDatabase::Attach(handle ? *handle : 0, false));
      }
      // Fetched before the kit closes and kept in the member for later use; a null answer becomes
      // empty text.
      installDirProperty = TextOrEmpty(static_cast<const char*>(GetDistKit().zmdkConstReturn(4)));
    } catch (...) {
      VornToolbox::DeferException();
    }
  }
  // Runs for incomplete parts too, since Open has started the kit in any case.
  CloseKit();
  if (complete) {
    VornToolbox::ThrowPendingError();
    // Comes before the product is saved, so that the core part already lists the final set of
    // cabinets.
    NoteCabinets();
    if (BuildMode() == 1) {
      // Works on the msi by its path, so it runs only after the kit has let go of the database.
      Uniquify();
      StrictPath definition = buildDir + StrictPath(DefinitionName, StrictPath::KindFileName);
      VornToolbox::AddMessageToDebugLog("Saving PDF for developer part: \"%s\"", definition.GetText());
      product->SaveProductDefinition(definition.GetText());
      definitionFileName.Assign(DefinitionName, 0);
    } else {
      WriteSetupIni();
    }
  }
  VornToolbox::AddUserLogMessage(StringId::ProgressDoneAddingFiles);
  // A part whose naming failed is not a developer part the distribution can
  // take; nor is one whose close met an error.
  if (VornToolbox::GetErrorCode() == 0 && (named || !msiNamed)) instance.SetState(BuildDevPartClosed);
}

namespace {

// The dependency keys' number: never reset, so that the keys of every
// developer part the process builds stay distinct.
int dependencyNumber = 0;

}  // namespace

// Writes one part dependency for each product in the distribution's build list and links every
// top-level feature to it. With 3 products and 2 top-level features that makes 3 rows in
// ZQPartDependency and 3 x 2 = 6 in ZQDependency.
void BuildDeveloperPart::AddProductDependencies(const MsiSmartPtr<MsiDatabase>& database) {
  MsiExceptionReporter reporter;
  VornToolbox::AddMessageToDebugLog("Adding product dependencies to developer part");
  std::vector<std::string> features;
  // A feature without a parent is a top-level one. The names are collected once, because the same
  // list is used again for each dependency.
  MsiSmartPtr<MsiView> topLevel = database->OpenView("SELECT Feature FROM Feature WHERE Feature_Parent IS NULL");
  topLevel->Execute();
  while (MsiSmartPtr<MsiRecord> row = topLevel->Fetch()) features.push_back(row->GetString(1).CStr());
  MsiSmartPtr<MsiView> dependencies =
      database->OpenView("SELECT Feature_,Dependency_,Type,Condition FROM ZQDependency");
  dependencies->Execute();
  // No rows are fetched from this view or the one above; they serve as targets for inserting.
  // Their column order fixes the field numbers in AddPartDependencyRows, so Dependency is field 1
  // and Attributes is field 7.
  MsiSmartPtr<MsiView> partDependencies = database->OpenView(
      "SELECT Dependency,UpgradeCode,ZQFeatureSubset,VersionMin,VersionMax,Languages,Attributes FROM "
      "ZQPartDependency");
  partDependencies->Execute();
  const DistributionBuildList& list = GetInstance().distributionBuildList;
  for (int i = 0; i < list.GetCount(); ++i) {
    const ProductSelection& build = list.GetAt(i);
    ProductInfo* dependency = build.GetProduct();
    // The other product's core part is looked up by index instead of taken as the first. Its own
    // version becomes the minimum version required.
    Part& core = dependency->parts.At(dependency->parts.GetCorePartIndex());
    AddPartDependencyRows(core.upgradeCode.c_str(), core.partVersion.c_str(),
                          build.GetFlavor()->coreFeatureSubsetDepTarget.c_str(), features, *dependencies,
                          *partDependencies);
  }
}

void BuildDeveloperPart::AddPartDependencyRows(const char* upgradeCode, const char* versionMin,
                                               const char* featureSubset, const std::vector<std::string>& features,
                                               MsiView& dependencies, MsiView& partDependencies) {
  // Incremented before use, so the process's first key is Dependency1. The same key ties the
  // feature links below to this row.
  std::string key = "Dependency" + std::to_string(++dependencyNumber);
  MsiSmartPtr<MsiRecord> row = MsiRecord::Create(7);
  row->SetString(1, key.c_str());
  row->SetString(2, upgradeCode);
  row->SetString(3, featureSubset);
  row->SetString(4, versionMin);
  row->SetString(5, "");
  row->SetString(6, "");
  // An empty subset adds the bit 4: "" gives 0x104 and any other text gives 0x100. The text is
  // dereferenced, so it must not be null; the caller passes a c_str().
  row->SetInteger(7, *featureSubset ? 0x100 : 0x104);
  // MSIMODIFY_ASSIGN inserts the row, or updates the one with the same primary key if it exists.
  partDependencies.Modify(Win::MSIMODIFY_ASSIGN, *row);
  // Without top-level features the loop adds nothing, and the part dependency stands without
  // links.
  for (const std::string& feature : features) {
    MsiSmartPtr<MsiRecord> link = MsiRecord::Create(4);
    link->SetString(1, feature.c_str());
    link->SetString(2, key.c_str());
    link->SetInteger(3, 1);
    link->SetString(4, "");
    dependencies.Modify(Win::MSIMODIFY_ASSIGN, *link);
  }
}

void BuildDeveloperPart::CloseKit() {
  VornToolbox::AddMessageToDebugLog("Closing dist kit");
  CheckCancellableResult("zmdkClose", GetDistKit().zmdkClose(DistKitProgressCallback), KitCloseCancelled);
}

// The kit starts another cabinet when one is full: the part carries every
// cabinet the kit wrote.
void BuildDeveloperPart::NoteCabinets() {
  cabinets.clear();
  // The names come as NUL-terminated strings in a row, ended by an empty one. For
  // "a.cab\0b.cab\0\0" the first step moves 5 + 1 = 6 characters to b.cab, the next 6 more to the
  // empty string, and the loop stops. A null answer yields no names.
  const char* names = static_cast<const char*>(GetDistKit().zmdkConstReturn(ZMDK_CONST_CABINET_NAMES));
  for (; names && *names; names += std::strlen(names) + 1) cabinets.emplace_back(names, StrictPath::KindFileName);
  // If the kit names no cabinet, the one chosen in SetFileNames stands in, so the list is never
  // empty from here on.
  if (cabinets.empty()) cabinets.push_back(cabName);
  std::vector<StrictPath>& files = product->parts.At(0).files;
  // Emptied first, because NameCorePart already entered the msi and the first cabinet and they
  // would appear twice.
  files.clear();
  files.push_back(msiName);
  files.insert(files.end(), cabinets.begin(), cabinets.end());
}

// Runs the uniquifier over the finished msi. Its calls depend on each other in this order: open,
// input file, key, key truncation, run, close; the first failing one raises and ends the sequence.
void BuildDeveloperPart::Uniquify() {
  VORN_GUARD("Error in %s.", "KVX::BuildDeveloperPart::Uniquify");
  VornToolbox::AddMessageToDebugLog("%s", "");
  VornToolbox::AddMessageToDebugLog("    [UNIQUIFY]  %s", LocalTimeText());
  VornToolbox::AddMessageToDebugLog("%s", "");
  VornToolbox::AddMessageToDebugLog("Uniquifying developer part");
  const DistKit& kit = GetDistKit();
  CheckToolResult("ZUOpen", kit.ZUOpen());
  std::string fullPathToMsi = JoinPath(buildDir.GetText(), msiName.GetText());
  // Reported here instead of through CheckToolResult so that the message carries the path as well
  // as the code.
  if (int result = kit.ZUSetInputMsi(fullPathToMsi.c_str()))
    VornToolbox::ReportError(VornToolbox::InternalToolError,
                             "ZUSetInputMsi returned error code %d (fullPathToMsi = %s)", result,
                             fullPathToMsi.c_str());
  if (int result = kit.ZUSetKey(DevPartUniquifierKey))
    VornToolbox::ReportError(VornToolbox::InternalToolError,
                             "ZUSetKey returned error code %d (DEVPART_UNIQUIFER_KEY = %s)", result,
                             DevPartUniquifierKey);
  CheckToolResult("ZUAutoKeyTrunc", kit.ZUAutoKeyTrunc(1));
  if (int result = kit.ZUUniquify()) {
    // The uniquifier leaves its reason in the shared output object.
    VornToolbox::ThrowPendingError();
    VornToolbox::ThrowIfError();
    // Reached only if neither check above raised, so a failure without a recorded reason is still
    // reported by its code.
    CheckToolResult("ZUUniquify", result);
  }
  CheckToolResult("ZUClose", kit.ZUClose());
}

void BuildDeveloperPart::WriteSetupIni() {
  StrictPath file = buildDir + StrictPath("setup.ini", StrictPath::KindFileName);
  // The title comes from SetOtherProperties and is empty if that was not called since Open. Other
  // entries already in the file are kept.
  WriteSetupIniValue(file.GetText(), "Title", title.c_str());
  WriteSetupIniValue(file.GetText(), "Package", msiName.GetText());
}

void BuildDeveloperPart::WriteSetupIniValue(const char* file, const char* key, const char* value) {
  // The file must be given with its folder: for a bare name, Windows would use the file of that
  // name in its own directory.
  if (!Win::WritePrivateProfileStringA("Installer", key, value, file))
    VornToolbox::ReportLastWindowsError("WritePrivateProfileString");
}

// Adds up the sizes of the msi and its cabinets. An msi of 2 MB with cabinets of 50, 50 and 10 MB
// gives 112 MB.
uint64_t BuildDeveloperPart::GetMediaCost(const char* movedDir) {
  VORN_GUARD("Error in %s.", "KVX::BuildDeveloperPart::GetMediaCost");
  // Nothing has been named since the last Open, so there are no files to measure.
  if (!msiNamed) return 0;
  const uint64_t noLimit = std::numeric_limits<uint64_t>::max();
  // Each file where it is: the build folder, else where the build moved it.
  auto size = [&](const StrictPath& name) {
    std::string path = JoinPath(buildDir.GetText(), name.GetText());
    // The second folder is tried only if one was given and the file has left the build folder. If
    // neither holds it, path still names the build folder, and GetFileSize is asked about that.
    if (movedDir && *movedDir && !VornToolbox::FileExists(path.c_str())) {
      std::string moved = JoinPath(movedDir, name.GetText());
      if (VornToolbox::FileExists(moved.c_str())) path = moved;
    }
    return VornToolbox::GetFileSize(path.c_str(), noLimit);
  };
  uint64_t total = size(msiName);
  // The list is filled by NoteCabinets during Close; until then only the cabinet named in
  // SetFileNames is counted.
  if (cabinets.empty()) return total + size(cabName);
  for (const StrictPath& cabinet : cabinets) total += size(cabinet);
  return total;
}

// This and GetMSIError pass on the kit's value without checking it, so the caller has to interpret
// it.
uint32_t BuildDeveloperPart::GetMsiHandle() { return GetDistKit().zmdkGetMsiHandle(); }

int BuildDeveloperPart::GetMSIError() { return GetDistKit().zmdkLastError(); }

void BuildDeveloperPart::CommitChanges() { CheckToolResult("zmdkCommitChanges", GetDistKit().zmdkCommitChanges()); }

// Settings and entries ----------------------------------------------------------

void BuildDeveloperPart::AddOSLaunchCondition(const char* osFamily, const char* versionMin, const char* versionMax,
                                              const char* message) {
  VORN_GUARD("Error in %s:", "KVX::BuildDeveloperPart::AddOSLaunchCondition");
  VORN_GUARD("         OS family: %s Version Min: %s Version Max: %s", TextOrEmpty(osFamily), TextOrEmpty(versionMin),
             TextOrEmpty(versionMax));
  VORN_GUARD("         Error Message String: \"%s\"", TextOrEmpty(message));
  // A family and at least one version bound are required: a family with just a minimum passes, one
  // with neither bound is refused.
  auto empty = [](const char* text) { return !text || !*text; };
  if (empty(osFamily) || (empty(versionMin) && empty(versionMax)))
    VornToolbox::ReportError(VornToolbox::ImproperCall,
                             "Parameters osFamily, versionMin, and versionMax cannot be empty.");
  // Flavor 0 is the full flavor that Open adds, so the index is checked before it is used.
  product->flavors.CheckIndex(0);
  FlavorInfo& flavor = product->flavors[0];
  // The product-definition reader takes one restriction per family.
  for (const OSVersionRestriction& r : flavor.osRestrictions)
    if (VornToolbox::CompareNoCase(r.OSFamily, osFamily) == 0)
      VornToolbox::ReportError(VornToolbox::ImproperCall, "OS family '%s' has a launch condition already.", osFamily);
  // A bound that was left out is stored as empty text.
  flavor.osRestrictions.push_back({osFamily, TextOrEmpty(versionMin), TextOrEmpty(versionMax)});
  // The message belongs to the flavor as a whole, not to one family. A call without a message
  // leaves the existing one in place.
  if (!empty(message)) flavor.osRestrictionMessage.Set(message, DistributionLanguage());
}

// The arguments reach the kit as they come and no copy is kept in this object, so judging them is
// up to the kit and a non-zero code raises. The plain forwarding methods down to AddShortcut
// follow the same pattern.
void BuildDeveloperPart::SetDefaultInstallDir(const char* parentFolder, const char* relativePath) {
  CheckToolResult("zmdkSetDefaultInstallDir", GetDistKit().zmdkSetDefaultInstallDir(parentFolder, relativePath));
}

void BuildDeveloperPart::SetUpgradeInfo(const char* upgradeCode, const char* version) {
  CheckToolResult("zmvuRurUrgradeInfo", GetDistKit().zmvuRurUrgradeInfo(upgradeCode, version));
}

void BuildDeveloperPart::SetSummaryProperties(const char* title, const char* subject, const char* author,
                                              const char* keywords, const char* comments, const char* lastSavedBy,
                                              const char* application) {
  CheckToolResult(
      "zmdkSetSummaryProperties",
      GetDistKit().zmdkSetSummaryProperties(title, subject, author, keywords, comments, lastSavedBy, application));
}

void BuildDeveloperPart::SetDialogEnabled(int dialog, bool enabled) {
  // Any value but 5 raises before the kit is called.
  if (dialog != FeatureSelectionDialog)
    VornToolbox::ReportError(VornToolbox::ImproperCall, "Invalid enumeration value %d for dialog", dialog);
  CheckToolResult("zmdkSetAllowUsersSelectFeatures", GetDistKit().zmdkSetAllowUsersSelectFeatures(enabled ? 1 : 0));
}

void BuildDeveloperPart::SetProperty(const char* name, const char* value) {
  CheckToolResult("zmdkSetProperty", GetDistKit().zmdkSetProperty(name, value));
}

void BuildDeveloperPart::SetZULImportOptions(int mode, int options, const char* tag) {
  CheckToolResult("zmdkSetZULImportOptions", GetDistKit().zmdkSetZULImportOptions(mode, options, tag));
}

void BuildDeveloperPart::SetZULConfigFiles(const char* files) {
  CheckToolResult("zmdkSetZULImportFiles", GetDistKit().zmdkSetZULImportFiles(files));
}

void BuildDeveloperPart::ScheduleReboot(bool schedule) {
  CheckToolResult("zmdkScheduleRebootAfterInstall", GetDistKit().zmdkScheduleRebootAfterInstall(schedule ? 1 : 0));
}

void BuildDeveloperPart::AddEntryToZqPathsRequested(const char* entry) {
  CheckToolResult("zmdkAddEntryToZqPathsRequested", GetDistKit().zmdkAddEntryToZqPathsRequested(entry));
}

void BuildDeveloperPart::AddRegKey(int root, const char* component, const char* key, const char* name,
                                   const char* value, int type) {
  CheckToolResult("zmdkAddRegKey", GetDistKit().zmdkAddRegKey(root, component, key, name, value, type));
}

void BuildDeveloperPart::AddShortcut(const char* folder, const char* target, const char* arguments,
                                     const char* description, const char* name, const char* workingDir,
                                     const char* icon, int show) {
  CheckToolResult("zmdkAddShortcut",
                  GetDistKit().zmdkAddShortcut(folder, target, arguments, description, name, workingDir, icon, show));
}

void BuildDeveloperPart::SetOtherProperties(const char* manufacturer, const char* title, const char* contact,
                                            const char* helpLink, const char* aboutLink, const char* comments,
                                            int allUsersType) {
  VORN_GUARD("Error in %s.", "KVX::BuildDeveloperPart::SetOtherProperties");
  // For this object's own use, where null must not occur. The kit calls below still receive title
  // itself, null included.
  const char* productTitle = TextOrEmpty(title);
  // setup.ini receives the title as one line.
  if (std::strpbrk(productTitle, "\r\n"))
    VornToolbox::ReportError(VornToolbox::ImproperCall, "     The product title cannot contain a line break.");
  const DistKit& kit = GetDistKit();
  CheckToolResult("zmdkSetInformationalProperties", kit.zmdkSetInformationalProperties(manufacturer, title));
  CheckToolResult("zmdkSetArpProperties", kit.zmdkSetArpProperties(contact, helpLink, aboutLink, comments));
  // Build mode 1 passes 1 whatever the caller asked for; allUsersType counts only in the other
  // modes.
  CheckToolResult("zmdkSetAllUsersType", kit.zmdkSetAllUsersType(BuildMode() == 1 ? 1 : allUsersType));
  // The parameter hides the member of the same name, hence this->. WriteSetupIni reads the value
  // during Close.
  this->title = productTitle;
  std::string featureTitle = MainFeatureTitle(productTitle);
  // The feature's title is the localized text built around the product title, while its
  // description is the bare product title.
  if (int result = kit.zmdkSetMainFeatureInfo(featureTitle.c_str(), title))
    VornToolbox::ReportError(VornToolbox::InternalToolError,
                             "zmdkSetMainFeatureInfo returned error code %d. Feature Title: \"%s\" Feature "
                             "Description: \"%s\"",
                             result, featureTitle.c_str(), productTitle);
  product->SetName(productTitle, DistributionLanguage());
  product->SetDescription(productTitle, DistributionLanguage());
}

void BuildDeveloperPart::AddFile(const char* source, const char* folder, const char* name, const char* component,
                                 const char* feature, const char* condition, int fileAttributes,
                                 int componentAttributes, std::string& key) {
  // Cleared first, so that a key from an earlier call cannot be mistaken for this file's.
  key.clear();
  int result;
  {
    // The kit writes the file's key straight into the caller's string. The result is checked only
    // after this block, when the writer is gone and key is in its final form, even if the check
    // raises.
    VornToolbox::StringBufferWriter buffer(key, FileKeyBufferSize);
    result = GetDistKit().zmdkAddFile(source, folder, name, component, feature, condition, fileAttributes,
                                      componentAttributes, DistKitProgressCallback, buffer.Buffer(), FileKeyBufferSize);
  }
  CheckCancellableResult("zmdkAddFile", result, KitAddFileCancelled);
}

// Relocation flags ---------------------------------------------------------------

int BuildDevPartJEX::JEXRTEInstallRelocate(bool relocate) {
  // The flag reaches the kit as 1 or 0, and a failure does not stop the build. The other three
  // setters differ only in the kit function they call.
  return LogIgnoredResult("zmdk_JEXRTE_InstallRelocate", GetDistKit().zmdk_JEXRTE_InstallRelocate(relocate ? 1 : 0));
}

int BuildDevPartJEX::BENCHSUPInstallRelocate(bool relocate) {
  return LogIgnoredResult("zmdk_BENCHSUP_InstallRelocate",
                          GetDistKit().zmdk_BENCHSUP_InstallRelocate(relocate ? 1 : 0));
}

int BuildDevPartJEX::JEXYWRTInstallRelocate(bool relocate) {
  return LogIgnoredResult("zmdk_JEX_YWRT_InstallRelocate",
                          GetDistKit().zmdk_JEX_YWRT_InstallRelocate(relocate ? 1 : 0));
}

int BuildDevPartJEX::TOLAInstallRelocate(bool relocate) {
  return LogIgnoredResult("zmdk_TOLA_InstallRelocate", GetDistKit().zmdk_TOLA_InstallRelocate(relocate ? 1 : 0));
}

}  // namespace KVX
